// SPDX-License-Identifier: MIT
// The system services on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lookahead_posix.h"
#include "system.h"

const PathStyle kSystemPathStyle = kPosixPaths;

namespace {

// The page being written: its name, and the temporary file that takes its
// place at the end. The signal handler reads the temporary name, so it is a
// fixed array, and temporaryExists changes only while the interrupts are
// blocked.
char pageName[256];
char temporaryName[sizeof pageName + 16];
volatile sig_atomic_t temporaryExists = 0;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void SetInterruptsBlocked(bool blocked) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal : kInterrupts) sigaddset(&interrupts, signal);
  sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &interrupts, nullptr);
}

// Only async-signal-safe calls: the run is stopped anywhere, inside stdio too.
// SA_RESETHAND has restored the default action, so the signal raised again
// ends the process as it would have without this handler, once it returns.
void RemoveTemporaryAndStop(int signal) {
  if (temporaryExists) unlink(temporaryName);
  raise(signal);
}

void CatchInterrupts() {
  for (const int signal : kInterrupts) {
    struct sigaction current;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = RemoveTemporaryAndStop;
    sigemptyset(&action.sa_mask);
    for (const int other : kInterrupts) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

void RemoveTemporary() {
  SetInterruptsBlocked(true);
  unlink(temporaryName);
  temporaryExists = 0;
  SetInterruptsBlocked(false);
}

std::FILE* StreamOnDescriptor(int fd) {
  std::FILE* page = fdopen(fd, "w");
  if (page == nullptr) return nullptr;
  // Large blocks: a page for thousands of files is megabytes long.
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  return page;
}

// A new file beside the page, exclusively created, whose name begins with a
// dot so that no shell pattern picks it up. It gets the page's owner and
// permission bits where there is a page, else the mode a plain create gives.
std::FILE* CreateTemporary(const struct stat* page) {
  if (std::strchr(pageName, '/') != nullptr) return nullptr;
  std::strcpy(temporaryName, ".");
  std::strcat(temporaryName, pageName);
  std::strcat(temporaryName, ".XXXXXX");
  CatchInterrupts();
  SetInterruptsBlocked(true);
  const int fd = mkstemp(temporaryName);
  temporaryExists = fd >= 0;
  SetInterruptsBlocked(false);
  if (fd < 0) return nullptr;

  mode_t mode = 0;
  if (page != nullptr) {
    // Root keeps the owner; anyone else at least the group where allowed.
    if (fchown(fd, page->st_uid, page->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), page->st_gid) != 0) {
      // The page becomes this user's, as any new file would.
    }
    mode = page->st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::FILE* stream = fchmod(fd, mode) == 0 ? StreamOnDescriptor(fd) : nullptr;
  if (stream == nullptr) {
    close(fd);
    RemoveTemporary();
  }
  return stream;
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

NameKind KindOfStatus(const struct stat& status) {
  return S_ISREG(status.st_mode) ? kNameRegularFile : kNameOther;
}

int OpenRegular(const char* name, struct stat* status) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    if (got <= 0) break;
    count += got;
  }
  return count;
}

bool TableFull(int error) { return error == EMFILE || error == ENFILE; }

NameKind KindOfName(const char* name) {
  struct stat status;
  if (stat(name, &status) != 0) return kNameMissing;
  return KindOfStatus(status);
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  struct stat status;
  const int fd = OpenRegular(name, &status);
  if (fd < 0) return -1;
  // Plain reads, not stdio, which would read a 4096-byte block and then
  // another for a window of 4196. The size known from fstat ends the loop
  // without a last read that returns 0.
  const off_t wanted = status.st_size < size ? status.st_size : size;
  const off_t count = ReadUpTo(fd, buffer, 0, wanted);
  close(fd);
  return static_cast<int>(count);
}

// The turns are the look-ahead's, in lookahead_posix.cc.
void ExpectNames(int count, char* const* names) { LookAheadExpectNames(count, names); }
NameKind KindOfTurn(int turn) { return LookAheadKindOfTurn(turn); }
int ReadTurnStart(int turn, unsigned char* buffer, int size) { return LookAheadReadTurnStart(turn, buffer, size); }

std::FILE* CreatePage(const char* name) {
  if (std::strlen(name) >= sizeof pageName) return nullptr;
  std::strcpy(pageName, name);
  struct stat status;
  if (lstat(name, &status) != 0) {
    if (errno != ENOENT) return nullptr;
    return CreateTemporary(nullptr);
  }
  if (S_ISDIR(status.st_mode)) return nullptr;
  if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
    // Renaming would replace even a page this user may not write.
    if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return nullptr;
    if (std::FILE* page = CreateTemporary(&status)) return page;
  }
  return OpenInPlace();
}

bool FinishPage(std::FILE* page) {
  const bool writeFailed = std::ferror(page) != 0;
  const bool written = std::fclose(page) == 0 && !writeFailed;
  if (!temporaryExists) return written;
  if (!written) {
    RemoveTemporary();
    return false;
  }
  SetInterruptsBlocked(true);
  const bool renamed = rename(temporaryName, pageName) == 0;
  if (renamed) temporaryExists = 0;
  SetInterruptsBlocked(false);
  if (!renamed) RemoveTemporary();
  return renamed;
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
