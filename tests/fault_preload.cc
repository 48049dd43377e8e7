// Loaded with LD_PRELOAD into the program under test by the end-to-end tests.
//   ZARVEN_FAULT_PATH and ZARVEN_FAULT (remove, fifo or dir): the first time
//     the program opens that path, the file is first removed, or replaced by a
//     FIFO or a directory, as another process could do between the program's
//     existence check and its probe.
//   ZARVEN_COUNT_PATH and ZARVEN_COUNT_LOG: counts the bytes that the program
//     reads from that path, by read or through a stream, and writes the total
//     to the log at exit.
//   ZARVEN_WRITE_FAIL_AFTER=N: a stream opened on a descriptor for writing
//     (the page) takes N bytes, after which every write fails with ENOSPC.
//   ZARVEN_PAUSE_AFTER=N and ZARVEN_PAUSED_FLAG: once such a stream has taken
//     N bytes, the flag file is created and the program waits for a signal.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMostFds = 1024;
bool counted[kMostFds];
unsigned long long bytesPulled = 0;
bool faultDone = false;

bool Names(const char* variable, const char* path) {
  const char* wanted = getenv(variable);
  return wanted != nullptr && path != nullptr && strcmp(wanted, path) == 0;
}

void InjectFault(const char* path) {
  if (faultDone || !Names("ZARVEN_FAULT_PATH", path)) return;
  faultDone = true;
  const char* fault = getenv("ZARVEN_FAULT");
  if (fault == nullptr || unlink(path) != 0) return;
  if (strcmp(fault, "fifo") == 0) mkfifo(path, 0644);
  if (strcmp(fault, "dir") == 0) mkdir(path, 0755);
}

int Open(const char* symbol, const char* path, int flags, mode_t mode) {
  using OpenFunction = int (*)(const char*, int, ...);
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
  InjectFault(path);
  const int fd = real(path, flags, mode);
  if (fd >= 0 && fd < kMostFds) counted[fd] = Names("ZARVEN_COUNT_PATH", path);
  return fd;
}

mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Goes through read below, which does the counting.
ssize_t CountingRead(void* cookie, char* buffer, size_t size) {
  return read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
}

int CountingSeek(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek64(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int CountingClose(void* cookie) { return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

unsigned long long Setting(const char* variable, unsigned long long otherwise) {
  const char* value = getenv(variable);
  return value != nullptr ? strtoull(value, nullptr, 10) : otherwise;
}

unsigned long long pageBytes = 0;

ssize_t FaultyWrite(void* cookie, const char* buffer, size_t size) {
  const unsigned long long pauseAfter = Setting("ZARVEN_PAUSE_AFTER", ~0ull);
  if (pageBytes >= pauseAfter) {
    if (const char* flag = getenv("ZARVEN_PAUSED_FLAG")) close(open(flag, O_WRONLY | O_CREAT, 0644));
    for (;;) pause();
  }
  const unsigned long long failAfter = Setting("ZARVEN_WRITE_FAIL_AFTER", ~0ull);
  if (pageBytes >= failAfter) {
    errno = ENOSPC;
    return 0;  // a cookie stream's way of saying that nothing was written
  }
  if (size > failAfter - pageBytes) size = static_cast<size_t>(failAfter - pageBytes);
  if (size > pauseAfter - pageBytes) size = static_cast<size_t>(pauseAfter - pageBytes);
  const ssize_t done = write(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
  if (done <= 0) return 0;
  pageBytes += static_cast<unsigned long long>(done);
  return done;
}

__attribute__((destructor)) void WriteCount() {
  const char* log = getenv("ZARVEN_COUNT_LOG");
  if (log == nullptr) return;
  if (FILE* out = fopen(log, "w")) {
    fprintf(out, "%llu\n", bytesPulled);
    fclose(out);
  }
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open("open64", path, flags, mode);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using ReadFunction = ssize_t (*)(int, void*, size_t);
  static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  const ssize_t got = real(fd, buffer, size);
  if (got > 0 && fd >= 0 && fd < kMostFds && counted[fd]) bytesPulled += static_cast<unsigned long long>(got);
  return got;
}

// A counted descriptor gets a stream whose reads go through CountingRead, as
// stdio's own reads cannot be interposed.
extern "C" FILE* fdopen(int fd, const char* mode) {
  if (fd >= 0 && fd < kMostFds && counted[fd]) {
    const cookie_io_functions_t functions{CountingRead, nullptr, CountingSeek, CountingClose};
    return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
  }
  if (mode[0] == 'w' && (getenv("ZARVEN_WRITE_FAIL_AFTER") != nullptr || getenv("ZARVEN_PAUSE_AFTER") != nullptr)) {
    const cookie_io_functions_t functions{nullptr, FaultyWrite, nullptr, CountingClose};
    return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
  }
  using FdopenFunction = FILE* (*)(int, const char*);
  return reinterpret_cast<FdopenFunction>(dlsym(RTLD_NEXT, "fdopen"))(fd, mode);
}
