// SPDX-License-Identifier: MIT
// The gallery's services on POSIX systems: the thumbnail folder by its
// descriptor, and the pictures read whole.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "gallery/gallery_system.h"

namespace {

int folderDescriptor = -1;

// A thumbnail the run may reuse, replace or remove: a regular file of this
// user, never a link, nor a file with another name elsewhere.
bool OursToTouch(const struct stat& entry) {
  return S_ISREG(entry.st_mode) && entry.st_uid == geteuid() && entry.st_nlink == 1;
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool OpenThumbnailFolder(const char* name, const char** why) {
  // Never writable by others, whatever the umask: they could swap its files.
  if (mkdirat(AT_FDCWD, name, 0755) != 0 && errno != EEXIST) {
    *why = std::strerror(errno);
    return false;
  }
  // Whatever stands under the name now is what the run uses, by descriptor.
  const int fd = openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ELOOP || errno == ENOTDIR ? "it is a link or no folder" : std::strerror(errno);
    return false;
  }
  struct stat folder{};
  if (fstat(fd, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    *why = "it is no folder";
    close(fd);
    return false;
  }
  // Another user's folder could have its files swapped while the run writes.
  if (folder.st_uid != geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "it is a folder that others may write";
    close(fd);
    return false;
  }
  folderDescriptor = fd;
  return true;
}

void CloseThumbnailFolder() {
  if (folderDescriptor >= 0) close(folderDescriptor);
  folderDescriptor = -1;
}

void ListThumbnailFolder(void (*each)(void* context, const char* name), void* context) {
  // A descriptor of its own for the listing: closedir closes it.
  const int fd = openat(folderDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(folder)) {
    // The folder is this user's alone (OpenThumbnailFolder), so a regular
    // file in it is one of the user's; a removal looks again.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat status{};
    if (entry->d_type == DT_UNKNOWN &&
        (fstatat(folderDescriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !OursToTouch(status))) {
      continue;
    }
    each(context, entry->d_name);
  }
  closedir(folder);
}

bool WriteThumbnailFile(const char* name, const unsigned char* bytes, std::size_t size) {
  // Hidden, so that no shell pattern picks it up, and numbered, so that two
  // workers writing the same thumbnail (one picture under two names) never
  // share one.
  static std::atomic<unsigned> written{0};
  std::string part;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    part = std::string(".") + name + "." + std::to_string(getpid()) + "-" + std::to_string(written++) +
           kThumbnailPartSuffix;
    fd = openat(folderDescriptor, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const bool whole = WriteAll(fd, bytes, size);
  const bool closed = close(fd) == 0;
  if (!whole || !closed || renameat(folderDescriptor, part.c_str(), folderDescriptor, name) != 0) {
    unlinkat(folderDescriptor, part.c_str(), 0);
    return false;
  }
  return true;
}

void RemoveThumbnailFile(const char* name) {
  struct stat status{};
  if (fstatat(folderDescriptor, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && OursToTouch(status)) {
    unlinkat(folderDescriptor, name, 0);
  }
}

int OpenPicture(const char* name, PictureIdentity* identity) {
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status{};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  identity->size = static_cast<std::uint64_t>(status.st_size);
  identity->seconds = status.st_mtim.tv_sec;
  identity->nanoseconds = status.st_mtim.tv_nsec;
  return fd;
}

bool ReadPicture(int picture, std::uint64_t size, std::vector<unsigned char>* bytes) {
  bytes->resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t got = pread(picture, bytes->data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

void ClosePicture(int picture) { close(picture); }

void* LibraryFunction(const char* library, const char* symbol) {
  // dlopen counts its handles: loading again gives the same one.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? dlsym(handle, symbol) : nullptr;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }
