// SPDX-License-Identifier: MIT
// The plain file calls of the POSIX build: each name looked up, or opened,
// read and closed, when it is asked for, and reads at an offset of a file
// kept open.
#include "posix/files_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The error of the last read's want of a resource; 0 when it had none.
int shortage = 0;

}  // namespace

NameKind KindOfStatus(const struct stat& status) {
  return S_ISREG(status.st_mode) ? kNameRegularFile : kNameOther;
}

int OpenRegular(const char* name, struct stat* status) {
  const int fd = open(name, kOpenForReading);
  if (fd < 0) return -1;
  if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    close(fd);
    errno = 0;
    return -1;
  }
  return fd;
}

off_t ReadUpTo(int fd, unsigned char* buffer, off_t count, off_t wanted) {
  while (count < wanted) {
    const ssize_t got = read(fd, buffer + count, static_cast<std::size_t>(wanted - count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && ShortOfResources(errno)) {
      NoteReadFailure(errno);
      return -1;
    }
    if (got <= 0) break;
    count += got;
  }
  return count;
}

int ReadAt(int fd, off_t fileSize, long offset, unsigned char* buffer, int size) {
  // The size ends the loop without a last read that returns 0.
  const off_t left = fileSize > offset ? fileSize - offset : 0;
  const int wanted = left < size ? static_cast<int>(left) : size;
  int count = 0;
  while (count < wanted) {
    const ssize_t got = pread(fd, buffer + count, static_cast<std::size_t>(wanted - count), offset + count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    count += static_cast<int>(got);
  }
  return count;
}

bool ShortOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS; }

void NoteReadFailure(int error) { shortage = ShortOfResources(error) ? error : 0; }

const char* LastReadShortage() { return shortage != 0 ? std::strerror(shortage) : nullptr; }

NameKind KindOfName(const char* name) {
  struct stat status;
  if (stat(name, &status) != 0) return kNameMissing;
  return KindOfStatus(status);
}

int OpenFileStart(const char* name, int size, struct stat* status, off_t* wanted) {
  const int fd = OpenRegular(name, status);
  if (fd < 0) {
    NoteReadFailure(errno);
    return -1;
  }
  *wanted = status->st_size < size ? status->st_size : size;
  return fd;
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  NoteReadFailure(0);
  struct stat status;
  off_t wanted;
  const int fd = OpenFileStart(name, size, &status, &wanted);
  if (fd < 0) return -1;
  // Plain reads, not stdio, which would read a 4096-byte block and then
  // another for a window of 4196. The size known from fstat ends the loop
  // without a last read that returns 0.
  const off_t count = ReadUpTo(fd, buffer, 0, wanted);
  close(fd);
  return static_cast<int>(count);
}
