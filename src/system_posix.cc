// SPDX-License-Identifier: MIT
// The system services on POSIX systems, but for the file calls
// (files_posix.cc) and the turns (lookahead_posix.cc).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system.h"

const PathStyle kSystemPathStyle = kPosixPaths;

namespace {

// The page being written: its name, the temporary file that takes its place
// at the end, and the empty page made up front when there was none. The
// signal handler reads these, so the names are fixed arrays, and the flags
// change only while the ending signals are blocked.
char pageName[256];
char temporaryName[sizeof pageName + 16];
volatile sig_atomic_t temporaryExists = 0;
volatile sig_atomic_t madePage = 0;
dev_t madeDevice;
ino_t madeInode;
int pageDescriptor = -1;

// Whether the default action of signal ends the process: all but those that
// are ignored or stop it, and the two that cannot be caught.
bool EndsProcess(int signal) {
  switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
    case SIGTSTP: case SIGTTIN: case SIGTTOU:
#if defined(SIGINFO)
    case SIGINFO:
#endif
      return false;
    default:
      return true;
  }
}

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (EndsProcess(signal)) sigaddset(&signals, signal);
  }
  return signals;
}

// Blocks them, or restores the mask the blocking found: a signal the caller
// had blocked stays blocked.
void SetEndingSignalsBlocked(bool blocked) {
  static sigset_t before;
  if (blocked) {
    const sigset_t signals = EndingSignals();
    sigprocmask(SIG_BLOCK, &signals, &before);
  } else {
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
}

// Removes the page made up front, as long as that file still holds the name:
// another run may have put its whole page there since.
void RemoveMadePage() {
  struct stat status;
  if (madePage && lstat(pageName, &status) == 0 && status.st_dev == madeDevice && status.st_ino == madeInode) {
    unlink(pageName);
  }
  madePage = 0;
}

// Only async-signal-safe calls: the run is stopped anywhere, inside stdio too.
// SA_RESETHAND has restored the default action, so the signal raised again
// ends the process as it would have without this handler, once it returns.
void RemoveTemporaryAndStop(int signal) {
  if (temporaryExists) unlink(temporaryName);
  RemoveMadePage();
  raise(signal);
}

void CatchEndingSignals() {
  const sigset_t signals = EndingSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!EndsProcess(signal)) continue;
    struct sigaction current;
    // A signal the caller ignores (nohup, a background job) stays ignored;
    // the few the C library keeps for itself refuse to be read or set.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = RemoveTemporaryAndStop;
    action.sa_mask = signals;
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

void RemoveTemporary() {
  SetEndingSignalsBlocked(true);
  unlink(temporaryName);
  temporaryExists = 0;
  SetEndingSignalsBlocked(false);
}

void ForgetMadePage() {
  SetEndingSignalsBlocked(true);
  RemoveMadePage();
  SetEndingSignalsBlocked(false);
}

std::FILE* StreamOnDescriptor(int fd) {
  std::FILE* page = fdopen(fd, "w");
  if (page == nullptr) return nullptr;
  // Large blocks: a page for thousands of files is megabytes long.
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  pageDescriptor = fd;
  return page;
}

// Where the directory takes no new file from this user, the page can still
// be written where it stands; any other refusal (no space, no inodes, a quota)
// leaves the page as it was.
bool DirectoryRefuses(int error) { return error == EACCES || error == EPERM; }

// A new file beside the page, made for this run alone with the mode a plain
// create gives at most, whose name begins with a dot so that no shell pattern
// picks it up. -1 and errno when none can be made.
int CreateTemporaryFile(mode_t mode) {
  if (std::strchr(pageName, '/') != nullptr) {
    errno = EPERM;
    return -1;
  }
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long state = static_cast<unsigned long long>(now.tv_nsec) ^
                             static_cast<unsigned long long>(now.tv_sec) << 20 ^
                             static_cast<unsigned long long>(getpid()) << 40;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::strcpy(temporaryName, ".");
    std::strcat(temporaryName, pageName);
    std::strcat(temporaryName, ".");
    char* suffix = temporaryName + std::strlen(temporaryName);
    for (int i = 0; i < 6; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      suffix[i] = kLetters[state % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
    SetEndingSignalsBlocked(true);
    const int fd = open(temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    const int error = errno;
    temporaryExists = fd >= 0;
    SetEndingSignalsBlocked(false);
    if (fd >= 0 || error != EEXIST) {
      errno = error;
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// The names of the extended attributes of a file: path when fd is -1.
ssize_t AttributeNames(const char* path, int fd, char* names, std::size_t room) {
  const ssize_t length = fd >= 0 ? flistxattr(fd, names, room) : listxattr(path, names, room);
  if (length < 0 && (errno == ENOTSUP || errno == ENOSYS)) return 0;
  return length;
}

// Gives the temporary file the page's extended attributes, its access ACL
// among them, and no others. False when one cannot be read or set.
bool CopyAttributes(const char* page, int fd) {
  static char names[1 << 16];
  static char ours[1 << 16];
  static char value[1 << 16];
  static char current[1 << 16];
  const ssize_t length = AttributeNames(page, -1, names, sizeof names);
  const ssize_t ourLength = AttributeNames(nullptr, fd, ours, sizeof ours);
  if (length < 0 || ourLength < 0) return false;
  // One the new file got from the directory (a default ACL) but the page has not.
  for (const char* name = ours; name < ours + ourLength; name += std::strlen(name) + 1) {
    if (getxattr(page, name, nullptr, 0) >= 0 || errno != ENODATA) continue;
    if (fremovexattr(fd, name) != 0) return false;
  }
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    const ssize_t size = getxattr(page, name, value, sizeof value);
    if (size < 0) return false;
    const ssize_t ourSize = fgetxattr(fd, name, current, sizeof current);
    if (ourSize == size && std::memcmp(current, value, static_cast<std::size_t>(size)) == 0) continue;
    if (fsetxattr(fd, name, value, static_cast<std::size_t>(size), 0) != 0) return false;
  }
  return true;
}

// Gives the temporary file what the page has: owner, group, extended
// attributes and mode. False when the file system or this user's rights
// cannot give one of them.
bool MatchPage(int fd, const struct stat& page) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != page.st_uid || made.st_gid != page.st_gid) &&
      fchown(fd, made.st_uid != page.st_uid ? page.st_uid : static_cast<uid_t>(-1),
             made.st_gid != page.st_gid ? page.st_gid : static_cast<gid_t>(-1)) != 0) {
    return false;
  }
  if (!CopyAttributes(pageName, fd) || fstat(fd, &made) != 0) return false;
  // Only a mode that differs is set: a file system whose mount options fix the
  // mode refuses even a change to the same bits.
  return (made.st_mode & 07777) == (page.st_mode & 07777) || fchmod(fd, page.st_mode & 07777) == 0;
}

// Writes the page where it stands, as a plain create would: the target of a
// link, a file with several names, a device. Never waits on a FIFO that has
// no reader.
std::FILE* OpenInPlace() {
  const int fd = open(pageName, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* page = flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? StreamOnDescriptor(fd) : nullptr;
  if (page == nullptr) close(fd);
  return page;
}

// The stream on a temporary file that is ready to be written.
std::FILE* TemporaryStream(int fd) {
  std::FILE* stream = StreamOnDescriptor(fd);
  if (stream == nullptr) {
    close(fd);
    RemoveTemporary();
  }
  return stream;
}

// No page yet: an empty one is made now, with what a plain create gives, so
// that the page exists from the start of the run, and the temporary file is
// made the same way. nullptr with errno EEXIST when another run made the page
// first.
std::FILE* CreateNewPage() {
  CatchEndingSignals();
  SetEndingSignalsBlocked(true);
  const int made = open(pageName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  const int error = errno;
  struct stat status;
  if (made >= 0 && fstat(made, &status) == 0) {
    madeDevice = status.st_dev;
    madeInode = status.st_ino;
    madePage = 1;
  }
  SetEndingSignalsBlocked(false);
  if (made < 0) {
    errno = error;
    return nullptr;
  }
  close(made);
  if (!madePage) {
    unlink(pageName);
    return nullptr;
  }
  const int fd = CreateTemporaryFile(0666);
  std::FILE* page = fd >= 0 ? TemporaryStream(fd) : DirectoryRefuses(errno) ? OpenInPlace() : nullptr;
  if (page == nullptr) ForgetMadePage();
  return page;
}

// The rule of the kernel's protected symlinks, applied whether or not the
// system has it on: in a sticky directory that anyone may write, a link is
// followed only when it belongs to this user or to the directory's owner.
bool MayFollow(const struct stat& link) {
  char directory[sizeof pageName];
  std::strcpy(directory, pageName);
  char* slash = std::strrchr(directory, '/');
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    slash[slash == directory ? 1 : 0] = '\0';
  }
  struct stat status;
  if (stat(directory, &status) != 0) return false;
  const bool shared = (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

// An append-only or immutable page can be neither replaced nor rewritten.
bool Unchangeable(const char* name) {
#if defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
  struct statx status;
  if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, 0, &status) != 0) return false;
  return (status.stx_attributes & status.stx_attributes_mask & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
#else
  (void)name;
  return false;
#endif
}

// An existing page with one name: written to a temporary file given the
// page's owner, group, attributes and mode, which the rename then puts in
// place. Where the temporary file cannot be given them, where this user could
// not rename over the page, or where the directory takes no new file, the
// page is written where it stands.
std::FILE* ReplacePage(const struct stat& page) {
  // Renaming would replace even a page this user may not write.
  if (faccessat(AT_FDCWD, pageName, W_OK, AT_EACCESS) != 0 || Unchangeable(pageName)) return nullptr;
  // Only root can give a file another user's ownership; in a sticky directory
  // the kernel would refuse the rename too.
  if (geteuid() != 0 && page.st_uid != geteuid()) return OpenInPlace();
  CatchEndingSignals();
  const int fd = CreateTemporaryFile(page.st_mode & 0666);
  if (fd < 0) return DirectoryRefuses(errno) ? OpenInPlace() : nullptr;
  if (!MatchPage(fd, page)) {
    close(fd);
    RemoveTemporary();
    return OpenInPlace();
  }
  return TemporaryStream(fd);
}

}  // namespace

void GuardStandardStreams() {
  // Ascending, so the lowest free descriptor is the one being filled.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void UseSystemArguments(int& /*argc*/, char**& /*argv*/) {}

std::FILE* CreatePage(const char* name) {
  if (std::strlen(name) >= sizeof pageName) return nullptr;
  std::strcpy(pageName, name);
  // A second try when another run made the page between the look and the create.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat status;
    if (lstat(name, &status) != 0) {
      if (errno != ENOENT) return nullptr;
      std::FILE* page = CreateNewPage();
      if (page != nullptr || errno != EEXIST) return page;
      continue;
    }
    if (S_ISDIR(status.st_mode)) return nullptr;
    if (S_ISLNK(status.st_mode) && !MayFollow(status)) return nullptr;
    if (S_ISREG(status.st_mode) && status.st_nlink == 1) return ReplacePage(status);
    return OpenInPlace();
  }
  return nullptr;
}

bool FinishPage(std::FILE* page) {
  bool written = std::fflush(page) == 0 && std::ferror(page) == 0;
  // The data reach the disk before the name does: after a crash the page is
  // the old one or the new one, never an empty file.
  if (written && temporaryExists && fsync(pageDescriptor) != 0 && errno != EINVAL) written = false;
  written = std::fclose(page) == 0 && written;
  pageDescriptor = -1;
  bool done = written;
  if (temporaryExists) {
    if (written) {
      SetEndingSignalsBlocked(true);
      done = rename(temporaryName, pageName) == 0;
      if (done) temporaryExists = 0;
      if (done) madePage = 0;
      SetEndingSignalsBlocked(false);
    }
    if (!done) RemoveTemporary();
  }
  if (done) {
    madePage = 0;
  } else {
    ForgetMadePage();
  }
  return done;
}

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon, local.tm_mday, local.tm_wday,
          local.tm_hour, local.tm_min, local.tm_sec};
}

// Terminals take the bytes of names as they are.
void PrintMessage(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}

int ReadFileAt(const char* name, long offset, unsigned char* buffer, int size) {
  if (offset < 0) return -1;
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  int count = -1;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // The size ends the loop without a last read that returns 0.
    const off_t left = status.st_size > offset ? status.st_size - offset : 0;
    const int wanted = left < size ? static_cast<int>(left) : size;
    count = 0;
    while (count < wanted) {
      const ssize_t got = pread(fd, buffer + count, static_cast<std::size_t>(wanted - count), offset + count);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      count += static_cast<int>(got);
    }
  }
  close(fd);
  return count;
}
