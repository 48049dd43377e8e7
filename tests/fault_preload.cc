// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD into the program under test by the end-to-end tests.
//   ZARVEN_FAULT_PATH and ZARVEN_FAULT (remove, fifo, dir, replace, rewrite
//     or mapwrite): the first time the program opens that path, the file is
//     first removed, or replaced by a FIFO, a directory or (replace) the file
//     ZARVEN_FAULT_SOURCE renamed over it, or (rewrite) overwritten in place
//     with that file's bytes, or (mapwrite) those bytes written through a
//     shared writable mapping of it, as another process could do between the
//     program's existence check and its probe. For a rewrite, the first open
//     of the path gives the file its own mode again first, so that its change
//     time is that moment; for a mapwrite, the first open maps the file and
//     writes its first byte back through the mapping, so that its page is
//     written to (and its times moved) then, and the later write through it
//     makes no page fault. Either is traced as "fault NAME ctime kept" or
//     "fault NAME ctime changed". With ZARVEN_FAULT_WHEN set, the fault comes
//     instead the first time the program reads from that other path; with
//     ZARVEN_FAULT_AT_LOOKUP=N, right before the Nth look-up of the path (by
//     stat, or through the ring).
//   ZARVEN_COUNT_PATH and ZARVEN_COUNT_LOG: counts the bytes that the program
//     reads from that path, by read, preadv2 or through a stream, or asks of
//     it through the ring, and writes the total to the log at exit.
//   ZARVEN_COLD_PATH: a read with RWF_NOWAIT from that path (every path that
//     begins with PREFIX for PREFIX*, any path for *)
//     fails with EAGAIN, and mincore finds no page of a mapping of it
//     resident, as when its first bytes are not in the page cache; once the
//     program has asked for them (a read, a hint or a read through the ring
//     from its start), such a read takes them.
//   ZARVEN_SLOW_LOOKUP_PATH (PREFIX* or * as above): a look-up by stat of
//     that path takes a millisecond more, as when its directory entry and
//     inode must be read from the device.
//   ZARVEN_MARKED_PATH: a read with RWF_NOWAIT from that path fails with
//     EAGAIN although its pages are cached, as when the first one is marked
//     for the next read-ahead.
//   ZARVEN_TRACE_LOG: at exit, writes one line per open ("open NAME", or
//     "open NAME failed EMFILE" and the like), read ("read NAME"), refused
//     cache-only read ("cold NAME"), read-ahead hint ("advise NAME"), read
//     submitted through the ring ("ring NAME", which counts as a read of it
//     for ZARVEN_FAULT_WHEN), read-ahead turned off through the ring ("random
//     NAME") and close ("close NAME") of the files the
//     program opened itself for reading, in order (the page and its temporary
//     file are left out); a read asked of such a descriptor that is no
//     regular file, in any of those ways, adds "nonregular NAME". Through the
//     ring, a look-up is traced as "lookup NAME" when it is submitted, an open
//     as "open NAME" when its completion is taken (and faults and errors are
//     injected into it as into a plain open: ZARVEN_FAULT before it is
//     submitted, ZARVEN_FAIL_CALL=open in its result), a close as "close
//     NAME" when it is submitted.
//   Reads past a file's first bytes are traced with their offset: "pread NAME
//     at N" (pread), "ring NAME at N" (through the ring, in place of "ring
//     NAME"), "advise NAME at N" (a hint for bytes from N on).
//   ZARVEN_RING_FAIL_PATH: a read of that path submitted through the ring is
//     given a descriptor that is not open, so that it completes with EBADF.
//   ZARVEN_FAIL_PATH, ZARVEN_FAIL_CALL (open or read) and ZARVEN_FAIL_ERROR
//     (EMFILE, ENFILE, ENOMEM, ENOBUFS or EACCES): every open for reading of
//     that path, or every read from it (read or preadv2), fails with that
//     error.
//   The ring taken down is traced as "exit ring".
//   ZARVEN_RING_REFUSE_AT=N and ZARVEN_RING_REFUSE_ERROR (EBUSY, EAGAIN,
//     ENOMEM or EINTR): the Nth submission through the ring that carries
//     entries is refused with that error, its entries left queued, and traced
//     as "refused submit".
//   At exit, every descriptor still open but the standard streams is traced
//     as "left NAME" (a file the program opened to read), "left ring" (a
//     ring's) or "left other".
//   ZARVEN_WRITE_FAIL_AFTER=N: a stream opened on a descriptor for writing
//     (the page) takes N bytes, after which every write fails with ENOSPC.
//   ZARVEN_PAUSE_AFTER=N and ZARVEN_PAUSED_FLAG: once such a stream has taken
//     N bytes, the flag file is created and the program waits for a signal.
//   ZARVEN_HOLD_FLAG with ZARVEN_HOLD_AT=N: the Nth call that touches the
//     page or its folder is held before it is made: the flag file is written
//     with the call's number, name and path, and the program waits until a
//     file of the flag's name with ".go" added exists. The calls: an open of
//     ".", of the page (imgindex.htm) or of its temporary files, of the
//     thumbnail folder (imgindex.thumbs), every openat, fstatat, statx,
//     readlinkat, renameat, renameat2 and unlinkat
//     in the current directory or a descriptor so opened, fstat, the xattr
//     calls, fchown, fchmod, ftruncate, fsync and dup of one, and the calls
//     by name (stat, lstat, faccessat, listxattr, getxattr, rename, unlink)
//     of the page or a temporary file.
//   ZARVEN_CLOCK_AHEAD=SECONDS: the real-time clock reads that much later,
//     as it does for files last changed that long ago.
//   ZARVEN_HOLD_FLAG with ZARVEN_HOLD_FILE=NAME and ZARVEN_HOLD_STEP (lookup
//     or open): the first look-up (stat, or statx through the ring) or the
//     first open for reading (plain, or through the ring) of NAME is held in
//     the same way before it is made; through the ring, the submission that
//     carries it. The flag then holds "1 lookup NAME" or "1 open NAME".
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#if defined(ZARVEN_HAS_RING)
#include <liburing.h>
#endif

namespace {

constexpr int kMostFds = 1024;
constexpr int kMostName = 128;
bool counted[kMostFds];
char fdName[kMostFds][kMostName];  // empty: not a file the program opened itself
unsigned long long bytesPulled = 0;
bool faultDone = false;
char trace[1 << 20];
size_t traceLength = 0;

bool Names(const char* variable, const char* path) {
  const char* wanted = getenv(variable);
  return wanted != nullptr && path != nullptr && strcmp(wanted, path) == 0;
}

// The path itself, or every path that begins with what stands before a
// closing *.
bool Matches(const char* variable, const char* name) {
  const char* pattern = getenv(variable);
  if (name == nullptr || pattern == nullptr || *pattern == '\0') return false;
  const size_t length = strlen(pattern);
  if (pattern[length - 1] == '*') return strncmp(pattern, name, length - 1) == 0;
  return strcmp(pattern, name) == 0;
}

const char* NameOf(int fd) { return fd >= 0 && fd < kMostFds && fdName[fd][0] != '\0' ? fdName[fd] : nullptr; }

// The names whose first bytes the program has asked for.
char fetched[1024][kMostName];
int fetchedCount = 0;

bool Fetched(const char* name) {
  for (int i = 0; name != nullptr && i < fetchedCount; ++i) {
    if (strcmp(fetched[i], name) == 0) return true;
  }
  return false;
}

void Fetch(const char* name) {
  if (name == nullptr || Fetched(name) || fetchedCount == 1024) return;
  snprintf(fetched[fetchedCount++], kMostName, "%s", name);
}

void Trace(const char* event, const char* name, const char* detail = nullptr) {
  if (name == nullptr || getenv("ZARVEN_TRACE_LOG") == nullptr) return;
  const int room = static_cast<int>(sizeof trace - traceLength);
  const int length = snprintf(trace + traceLength, static_cast<size_t>(room), "%s %s%s%s\n", event, name,
                              detail != nullptr ? " " : "", detail != nullptr ? detail : "");
  if (length > 0 && length < room) traceLength += static_cast<size_t>(length);
}

// The same inode, the same size when the source has it: only the bytes and
// perhaps the change time differ.
void Rewrite(const char* path, const char* source) {
  char bytes[1 << 16];
  const int from = static_cast<int>(syscall(SYS_openat, AT_FDCWD, source, O_RDONLY | O_CLOEXEC));
  if (from < 0) return;
  const ssize_t length = syscall(SYS_read, from, bytes, sizeof bytes);
  syscall(SYS_close, from);
  struct stat before;
  struct stat after;
  const int to = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC));
  if (length < 0 || to < 0 || fstat(to, &before) != 0) return;
  const bool written = syscall(SYS_pwrite64, to, bytes, length, 0) == length;
  const bool stated = fstat(to, &after) == 0;
  syscall(SYS_close, to);
  const bool kept = before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
  if (written && stated) Trace("fault", path, kept ? "ctime kept" : "ctime changed");
}

// The shared writable mapping of ZARVEN_FAULT_PATH for a mapwrite, whose
// page has been written to once.
unsigned char* faultMap = nullptr;
size_t faultMapLength = 0;

void MapForWriting(const char* path) {
  struct stat status;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
  if (fd < 0) return;
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    faultMapLength = static_cast<size_t>(status.st_size);
    void* map = mmap(nullptr, faultMapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    faultMap = map != MAP_FAILED ? static_cast<unsigned char*>(map) : nullptr;
  }
  syscall(SYS_close, fd);
  if (faultMap != nullptr) {
    volatile unsigned char* first = faultMap;
    *first = *first;
  }
}

// The source's bytes through the mapping, as far as the file reaches.
void WriteThroughMapping(const char* path, const char* source) {
  char bytes[1 << 16];
  const int from = static_cast<int>(syscall(SYS_openat, AT_FDCWD, source, O_RDONLY | O_CLOEXEC));
  if (from < 0 || faultMap == nullptr) return;
  const ssize_t length = syscall(SYS_read, from, bytes, sizeof bytes);
  syscall(SYS_close, from);
  struct stat before;
  struct stat after;
  if (length <= 0 || syscall(SYS_newfstatat, AT_FDCWD, path, &before, 0) != 0) return;
  memcpy(faultMap, bytes, static_cast<size_t>(length) < faultMapLength ? static_cast<size_t>(length) : faultMapLength);
  if (syscall(SYS_newfstatat, AT_FDCWD, path, &after, 0) != 0) return;
  const bool kept = before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
  Trace("fault", path, kept ? "ctime kept" : "ctime changed");
}

void DoFault() {
  if (faultDone) return;
  faultDone = true;
  const char* path = getenv("ZARVEN_FAULT_PATH");
  const char* fault = getenv("ZARVEN_FAULT");
  if (path == nullptr || fault == nullptr) return;
  if (strcmp(fault, "rewrite") == 0) {
    if (const char* source = getenv("ZARVEN_FAULT_SOURCE")) Rewrite(path, source);
    return;
  }
  if (strcmp(fault, "mapwrite") == 0) {
    if (const char* source = getenv("ZARVEN_FAULT_SOURCE")) WriteThroughMapping(path, source);
    return;
  }
  if (strcmp(fault, "replace") == 0) {
    const char* source = getenv("ZARVEN_FAULT_SOURCE");
    if (source != nullptr) rename(source, path);
    return;
  }
  if (unlink(path) != 0) return;
  if (strcmp(fault, "fifo") == 0) mkfifo(path, 0644);
  if (strcmp(fault, "dir") == 0) mkdir(path, 0755);
}

bool touched = false;

// One more look-up of a path: perhaps the one the fault comes before.
void LookedUp(const char* path) {
  static unsigned long long lookups = 0;
  const char* at = getenv("ZARVEN_FAULT_AT_LOOKUP");
  if (at != nullptr && Names("ZARVEN_FAULT_PATH", path) && ++lookups == strtoull(at, nullptr, 10)) DoFault();
}

void InjectFault(const char* path) {
  if (!Names("ZARVEN_FAULT_PATH", path)) return;
  const char* fault = getenv("ZARVEN_FAULT");
  struct stat status;
  if (!touched && fault != nullptr && strcmp(fault, "rewrite") == 0 &&
      syscall(SYS_newfstatat, AT_FDCWD, path, &status, 0) == 0) {
    touched = true;
    chmod(path, status.st_mode & 07777);
  }
  if (!touched && fault != nullptr && strcmp(fault, "mapwrite") == 0) {
    touched = true;
    MapForWriting(path);
  }
  if (getenv("ZARVEN_FAULT_WHEN") == nullptr && getenv("ZARVEN_FAULT_AT_LOOKUP") == nullptr) DoFault();
}

// A read asked of a descriptor of a file the program opened to read, which
// must be a regular one.
void CheckRegular(int fd, const char* name) {
  struct stat status;
  if (name != nullptr && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) Trace("nonregular", name);
}

void BeforeRead(int fd) {
  const char* name = NameOf(fd);
  Trace("read", name);
  CheckRegular(fd, name);
  if (name != nullptr && Names("ZARVEN_FAULT_WHEN", name)) DoFault();
}

// The error that ZARVEN_FAIL_CALL call on path is to fail with; 0 for none.
int InjectedError(const char* call, const char* path) {
  const char* wanted = getenv("ZARVEN_FAIL_CALL");
  const char* error = getenv("ZARVEN_FAIL_ERROR");
  if (wanted == nullptr || error == nullptr || strcmp(wanted, call) != 0 || !Names("ZARVEN_FAIL_PATH", path)) return 0;
  for (const int known : {EMFILE, ENFILE, ENOMEM, ENOBUFS, EACCES}) {
    if (strcmp(error, strerrorname_np(known)) == 0) return known;
  }
  return 0;
}

const char* ErrorName(int error) {
  switch (error) {
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOENT: return "ENOENT";
    case ENOMEM: return "ENOMEM";
    default: return "other";
  }
}

// The descriptors of the page, its temporary files, its folder and whatever
// was opened through one of them.
bool pageRelated[kMostFds];
int pageCalls = 0;

// The current directory is the folder of a page named without one.
bool Related(int fd) { return fd == AT_FDCWD || (fd >= 0 && fd < kMostFds && pageRelated[fd]); }

void MarkRelated(int fd, bool related) {
  if (fd >= 0 && fd < kMostFds) pageRelated[fd] = related;
}

// ".", the page or one of its temporary files (".imgindex.htm.XXXXXX"), or
// the gallery's thumbnail folder.
bool PagePath(const char* path) {
  if (path == nullptr) return false;
  const char page[] = "imgindex.htm";
  const char* slash = strrchr(path, '/');
  const char* leaf = slash != nullptr ? slash + 1 : path;
  const size_t length = strlen(page);
  return strcmp(path, ".") == 0 || strcmp(leaf, page) == 0 || strcmp(path, "imgindex.thumbs") == 0 ||
         (leaf[0] == '.' && strncmp(leaf + 1, page, length) == 0 && leaf[1 + length] == '.');
}

// Writes the flag and waits until the test lets the program go on.
void Hold(const char* flag, int number, const char* call, const char* path) {
  char go[512];
  snprintf(go, sizeof go, "%s.go", flag);
  char written[512];
  snprintf(written, sizeof written, "%s.new", flag);
  // Renamed into place, so that the flag is never seen empty.
  if (FILE* out = fopen(written, "w")) {
    fprintf(out, "%d %s %s\n", number, call, path != nullptr ? path : "-");
    fclose(out);
    rename(written, flag);
  }
  // Until the test lets it go, or is gone: then the program is its parent's
  // no more.
  const pid_t test = getppid();
  while (access(go, F_OK) != 0 && getppid() == test) usleep(1000);
}

// One more call on the page or its folder: the one to hold, perhaps.
void PageCall(const char* call, const char* path) {
  const char* flag = getenv("ZARVEN_HOLD_FLAG");
  if (flag == nullptr) return;
  ++pageCalls;
  const char* at = getenv("ZARVEN_HOLD_AT");
  static bool held = false;
  if (held || at == nullptr || atoi(at) != pageCalls) return;
  held = true;
  Hold(flag, pageCalls, call, path);
}

// A look-up or an open of a file to be read: the one to hold, perhaps.
void FileStep(const char* step, const char* path) {
  const char* flag = getenv("ZARVEN_HOLD_FLAG");
  static bool held = false;
  if (held || flag == nullptr || !Names("ZARVEN_HOLD_FILE", path) || !Names("ZARVEN_HOLD_STEP", step)) return;
  held = true;
  Hold(flag, 1, step, path);
}


template <typename Function>
Function Real(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

void NameDescriptor(int fd, const char* path) {
  if (fd >= 0 && fd < kMostFds) {
    counted[fd] = Names("ZARVEN_COUNT_PATH", path);
    snprintf(fdName[fd], kMostName, "%s", path);
  }
}

int Open(const char* symbol, const char* path, int flags, mode_t mode) {
  using OpenFunction = int (*)(const char*, int, ...);
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
  if ((flags & O_ACCMODE) == O_RDONLY) FileStep("open", path);
  InjectFault(path);
  const bool related = PagePath(path);
  if (related) PageCall("open", path);
  const int injected = (flags & O_ACCMODE) == O_RDONLY ? InjectedError("open", path) : 0;
  if (injected != 0) errno = injected;
  const int fd = injected != 0 ? -1 : real(path, flags, mode);
  MarkRelated(fd, related);
  // A folder, or a page looked at and not read, is no file the program reads.
  if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_PATH | O_DIRECTORY)) != 0) return fd;
  if (fd < 0) {
    const int error = errno;
    char detail[32];
    snprintf(detail, sizeof detail, "failed %s", ErrorName(error));
    Trace("open", path, detail);
    errno = error;
  } else {
    Trace("open", path);
  }
  NameDescriptor(fd, path);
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

// What the program left open at exit.
void TraceLeftOpen() {
  if (getenv("ZARVEN_TRACE_LOG") == nullptr) return;
  for (int fd = 3; fd < kMostFds; ++fd) {
    char link[64];
    char target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) continue;
    target[length] = '\0';
    if (NameOf(fd) != nullptr) {
      Trace("left", NameOf(fd));
    } else {
      Trace("left", strstr(target, "io_uring") != nullptr ? "ring" : "other");
    }
  }
}

__attribute__((destructor)) void WriteCount() {
  TraceLeftOpen();
  if (const char* log = getenv("ZARVEN_COUNT_LOG")) {
    if (FILE* out = fopen(log, "w")) {
      fprintf(out, "%llu\n", bytesPulled);
      fclose(out);
    }
  }
  if (const char* log = getenv("ZARVEN_TRACE_LOG")) {
    if (FILE* out = fopen(log, "w")) {
      fwrite(trace, 1, traceLength, out);
      fclose(out);
    }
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

namespace {

using OpenAtFunction = int (*)(int, const char*, int, ...);

int OpenAt(OpenAtFunction real, int folder, const char* path, int flags, mode_t mode) {
  const bool related = (folder != AT_FDCWD && Related(folder)) || PagePath(path);
  if (related) PageCall("openat", path);
  const int fd = real(folder, path, flags, mode);
  MarkRelated(fd, related);
  return fd;
}

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  static const auto real = Real<OpenAtFunction>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(real, folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  static const auto real = Real<OpenAtFunction>("openat64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(real, folder, path, flags, mode);
}

extern "C" int fstat(int fd, struct stat* status) {
  static const auto real = Real<int (*)(int, struct stat*)>("fstat");
  if (Related(fd)) PageCall("fstat", nullptr);
  return real(fd, status);
}

extern "C" int fstat64(int fd, struct stat64* status) {
  static const auto real = Real<int (*)(int, struct stat64*)>("fstat64");
  if (Related(fd)) PageCall("fstat", nullptr);
  return real(fd, status);
}

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) {
  static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (Related(folder)) PageCall("fstatat", path);
  return real(folder, path, status, flags);
}

extern "C" int fstatat64(int folder, const char* path, struct stat64* status, int flags) {
  static const auto real = Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  if (Related(folder)) PageCall("fstatat", path);
  return real(folder, path, status, flags);
}

extern "C" ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
  if (Related(folder)) PageCall("readlinkat", path);
  return real(folder, path, buffer, size);
}

extern "C" int renameat(int from, const char* fromPath, int to, const char* toPath) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (Related(from) || Related(to)) PageCall("renameat", toPath);
  return real(from, fromPath, to, toPath);
}

extern "C" int renameat2(int from, const char* fromPath, int to, const char* toPath, unsigned flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (Related(from) || Related(to)) PageCall("renameat2", toPath);
  return real(from, fromPath, to, toPath, flags);
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  if (Related(folder)) PageCall("unlinkat", path);
  return real(folder, path, flags);
}

extern "C" ssize_t flistxattr(int fd, char* names, size_t size) {
  static const auto real = Real<ssize_t (*)(int, char*, size_t)>("flistxattr");
  if (Related(fd)) PageCall("flistxattr", nullptr);
  return real(fd, names, size);
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr");
  if (Related(fd)) PageCall("fgetxattr", name);
  return real(fd, name, value, size);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  if (Related(fd)) PageCall("fsetxattr", name);
  return real(fd, name, value, size, flags);
}

extern "C" int fremovexattr(int fd, const char* name) {
  static const auto real = Real<int (*)(int, const char*)>("fremovexattr");
  if (Related(fd)) PageCall("fremovexattr", name);
  return real(fd, name);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  static const auto real = Real<int (*)(int, uid_t, gid_t)>("fchown");
  if (Related(fd)) PageCall("fchown", nullptr);
  return real(fd, owner, group);
}

extern "C" int fchmod(int fd, mode_t mode) {
  static const auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (Related(fd)) PageCall("fchmod", nullptr);
  return real(fd, mode);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  if (Related(fd)) PageCall("ftruncate", nullptr);
  return real(fd, length);
}

extern "C" int ftruncate64(int fd, off64_t length) {
  static const auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  if (Related(fd)) PageCall("ftruncate", nullptr);
  return real(fd, length);
}

extern "C" int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  if (Related(fd)) PageCall("fsync", nullptr);
  return real(fd);
}

extern "C" int dup(int fd) {
  static const auto real = Real<int (*)(int)>("dup");
  const bool related = Related(fd);
  if (related) PageCall("dup", nullptr);
  const int copy = real(fd);
  MarkRelated(copy, related);
  return copy;
}

// The calls by name, which follow a link the name has become.
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  using ClockFunction = int (*)(clockid_t, struct timespec*);
  static const auto real = reinterpret_cast<ClockFunction>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, now);
  const char* ahead = getenv("ZARVEN_CLOCK_AHEAD");
  if (result == 0 && ahead != nullptr && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    now->tv_sec += atol(ahead);
  }
  return result;
}

extern "C" int stat(const char* path, struct stat* status) {
  static const auto real = Real<int (*)(const char*, struct stat*)>("stat");
  if (PagePath(path)) PageCall("stat", path);
  FileStep("lookup", path);
  LookedUp(path);
  if (Matches("ZARVEN_SLOW_LOOKUP_PATH", path)) usleep(1000);
  return real(path, status);
}

extern "C" int lstat(const char* path, struct stat* status) {
  static const auto real = Real<int (*)(const char*, struct stat*)>("lstat");
  if (PagePath(path)) PageCall("lstat", path);
  return real(path, status);
}

extern "C" int faccessat(int folder, const char* path, int mode, int flags) {
  static const auto real = Real<int (*)(int, const char*, int, int)>("faccessat");
  if (PagePath(path)) PageCall("faccessat", path);
  return real(folder, path, mode, flags);
}

extern "C" int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) {
  static const auto real = Real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  if (Related(folder) && (PagePath(path) || path[0] == '\0')) PageCall("statx", path);
  return real(folder, path, flags, mask, status);
}

extern "C" ssize_t listxattr(const char* path, char* names, size_t size) {
  static const auto real = Real<ssize_t (*)(const char*, char*, size_t)>("listxattr");
  if (PagePath(path)) PageCall("listxattr", path);
  return real(path, names, size);
}

extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  static const auto real = Real<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr");
  if (PagePath(path)) PageCall("getxattr", path);
  return real(path, name, value, size);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  if (PagePath(to)) PageCall("rename", to);
  return real(from, to);
}

extern "C" int unlink(const char* path) {
  static const auto real = Real<int (*)(const char*)>("unlink");
  if (PagePath(path)) PageCall("unlink", path);
  return real(path);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using ReadFunction = ssize_t (*)(int, void*, size_t);
  static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  BeforeRead(fd);
  if (const int injected = InjectedError("read", NameOf(fd))) {
    errno = injected;
    return -1;
  }
  Fetch(NameOf(fd));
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

namespace {

bool Cold(const char* name) { return Matches("ZARVEN_COLD_PATH", name) && !Fetched(name); }

// The one mapping of a cold file that the program may hold at a time.
void* coldMap = nullptr;
size_t coldLength = 0;

ssize_t Preadv2(const char* symbol, int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  using PreadvFunction = ssize_t (*)(int, const struct iovec*, int, off_t, int);
  const auto real = reinterpret_cast<PreadvFunction>(dlsym(RTLD_NEXT, symbol));
  const char* name = NameOf(fd);
  if ((flags & RWF_NOWAIT) != 0 && (Cold(name) || Names("ZARVEN_MARKED_PATH", name))) {
    Trace("cold", name);
    errno = EAGAIN;
    return -1;
  }
  BeforeRead(fd);
  if (const int injected = InjectedError("read", name)) {
    errno = injected;
    return -1;
  }
  if ((flags & RWF_NOWAIT) == 0) Fetch(name);
  const ssize_t got = real(fd, parts, count, offset, flags);
  if (got > 0 && fd >= 0 && fd < kMostFds && counted[fd]) bytesPulled += static_cast<unsigned long long>(got);
  return got;
}

// A descriptor being closed, by a call or through the ring.
void ForgetDescriptor(int fd) {
  if (const char* name = NameOf(fd)) {
    Trace("close", name);
    fdName[fd][0] = '\0';
    counted[fd] = false;
  }
  MarkRelated(fd, false);
}

// " at N", the offset of a read past a file's first bytes.
const char* At(long long offset, char* text, size_t size) {
  snprintf(text, size, "at %lld", offset);
  return text;
}

int Advise(const char* symbol, int fd, off_t offset, off_t length, int advice) {
  using AdviseFunction = int (*)(int, off_t, off_t, int);
  const auto real = reinterpret_cast<AdviseFunction>(dlsym(RTLD_NEXT, symbol));
  char at[32];
  if (advice == POSIX_FADV_WILLNEED) Trace("advise", NameOf(fd), offset != 0 ? At(offset, at, sizeof at) : nullptr);
  if (advice == POSIX_FADV_WILLNEED && offset == 0) Fetch(NameOf(fd));
  return real(fd, offset, length, advice);
}

ssize_t Pread(const char* symbol, int fd, void* buffer, size_t size, off_t offset) {
  using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
  const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, symbol));
  char at[32];
  Trace("pread", NameOf(fd), At(offset, at, sizeof at));
  CheckRegular(fd, NameOf(fd));
  return real(fd, buffer, size, offset);
}

}  // namespace

extern "C" ssize_t preadv2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  return Preadv2("preadv2", fd, parts, count, offset, flags);
}

extern "C" ssize_t preadv64v2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  return Preadv2("preadv64v2", fd, parts, count, offset, flags);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  return Pread("pread", fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  return Pread("pread64", fd, buffer, size, offset);
}

extern "C" int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  return Advise("posix_fadvise", fd, offset, length, advice);
}

extern "C" int posix_fadvise64(int fd, off_t offset, off_t length, int advice) {
  return Advise("posix_fadvise64", fd, offset, length, advice);
}

extern "C" int close(int fd) {
  using CloseFunction = int (*)(int);
  static const auto real = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  ForgetDescriptor(fd);
  return real(fd);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  using MmapFunction = void* (*)(void*, size_t, int, int, int, off_t);
  static const auto real = reinterpret_cast<MmapFunction>(dlsym(RTLD_NEXT, "mmap"));
  void* map = real(address, length, protection, flags, fd, offset);
  if (map != MAP_FAILED && Cold(NameOf(fd))) {
    coldMap = map;
    coldLength = length;
  }
  return map;
}

extern "C" int mincore(void* address, size_t length, unsigned char* resident) {
  using MincoreFunction = int (*)(void*, size_t, unsigned char*);
  static const auto real = reinterpret_cast<MincoreFunction>(dlsym(RTLD_NEXT, "mincore"));
  const int result = real(address, length, resident);
  if (result == 0 && coldMap != nullptr && address == coldMap && length <= coldLength) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    memset(resident, 0, (length + static_cast<size_t>(pageSize) - 1) / static_cast<size_t>(pageSize));
  }
  return result;
}

#if defined(ZARVEN_HAS_RING)
namespace {

// The opens submitted through the ring whose completions have not been seen.
struct RingOpen {
  bool pending;
  __u64 tag;
  char path[kMostName];
};
RingOpen ringOpens[1024];

void RememberOpen(__u64 tag, const char* path) {
  for (RingOpen& open : ringOpens) {
    if (open.pending) continue;
    open = RingOpen{true, tag, {}};
    snprintf(open.path, sizeof open.path, "%s", path);
    return;
  }
}

// An open's completion, as a plain open's result is: traced, its descriptor
// named, or an error injected in its place.
void OpenCompleted(struct io_uring_cqe* completion) {
  for (RingOpen& open : ringOpens) {
    if (!open.pending || open.tag != completion->user_data) continue;
    open.pending = false;
    int fd = completion->res;
    if (const int injected = InjectedError("open", open.path)) {
      if (fd >= 0) syscall(SYS_close, fd);
      fd = -injected;
      completion->res = fd;
    }
    if (fd < 0) {
      char detail[32];
      snprintf(detail, sizeof detail, "failed %s", ErrorName(-fd));
      Trace("open", open.path, detail);
    } else {
      Trace("open", open.path);
      NameDescriptor(fd, open.path);
    }
    return;
  }
}

// The reads queued on the ring and not yet handed to the kernel, as the
// kernel will see them.
void BeforeSubmit(struct io_uring* ring) {
  for (unsigned entry = ring->sq.sqe_head; entry != ring->sq.sqe_tail; ++entry) {
    struct io_uring_sqe& queued = ring->sq.sqes[entry & ring->sq.ring_mask];
    if (queued.opcode == IORING_OP_FADVISE && queued.fadvise_advice == POSIX_FADV_RANDOM) {
      Trace("random", NameOf(queued.fd));
    }
    if (queued.opcode == IORING_OP_STATX) {
      const char* path = reinterpret_cast<const char*>(queued.addr);
      FileStep("lookup", path);
      LookedUp(path);
      Trace("lookup", path);
    }
    if (queued.opcode == IORING_OP_OPENAT && (queued.open_flags & O_ACCMODE) == O_RDONLY) {
      const char* path = reinterpret_cast<const char*>(queued.addr);
      FileStep("open", path);
      InjectFault(path);
      RememberOpen(queued.user_data, path);
    }
    if (queued.opcode == IORING_OP_CLOSE) {
      ForgetDescriptor(queued.fd);
      continue;
    }
    if (queued.opcode != IORING_OP_READ) continue;
    const char* name = NameOf(queued.fd);
    char at[32];
    Trace("ring", name, queued.off != 0 ? At(static_cast<long long>(queued.off), at, sizeof at) : nullptr);
    if (queued.off == 0) Fetch(name);
    CheckRegular(queued.fd, name);
    if (name != nullptr && Names("ZARVEN_FAULT_WHEN", name)) DoFault();
    if (name != nullptr && counted[queued.fd]) bytesPulled += queued.len;
    if (Names("ZARVEN_RING_FAIL_PATH", name)) queued.fd = -1;
  }
}

// The error with which this submission is to be refused; 0 for none.
int Refusal(struct io_uring* ring) {
  static unsigned long long submissions = 0;
  if (ring->sq.sqe_head == ring->sq.sqe_tail) return 0;
  const char* error = getenv("ZARVEN_RING_REFUSE_ERROR");
  if (++submissions != Setting("ZARVEN_RING_REFUSE_AT", 0) || error == nullptr) return 0;
  for (const int known : {EBUSY, EAGAIN, ENOMEM, EINTR}) {
    if (strcmp(error, strerrorname_np(known)) == 0) {
      Trace("refused", "submit");
      return known;
    }
  }
  return 0;
}

}  // namespace

extern "C" int io_uring_submit(struct io_uring* ring) {
  using SubmitFunction = int (*)(struct io_uring*);
  static const auto real = reinterpret_cast<SubmitFunction>(dlsym(RTLD_NEXT, "io_uring_submit"));
  if (const int refused = Refusal(ring)) return -refused;
  BeforeSubmit(ring);
  return real(ring);
}

extern "C" unsigned io_uring_peek_batch_cqe(struct io_uring* ring, struct io_uring_cqe** completions, unsigned count) {
  using PeekFunction = unsigned (*)(struct io_uring*, struct io_uring_cqe**, unsigned);
  static const auto real = reinterpret_cast<PeekFunction>(dlsym(RTLD_NEXT, "io_uring_peek_batch_cqe"));
  const unsigned got = real(ring, completions, count);
  for (unsigned i = 0; i < got; ++i) OpenCompleted(completions[i]);
  return got;
}

extern "C" void io_uring_queue_exit(struct io_uring* ring) {
  using ExitFunction = void (*)(struct io_uring*);
  static const auto real = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "io_uring_queue_exit"));
  Trace("exit", "ring");
  real(ring);
}

extern "C" int io_uring_submit_and_wait(struct io_uring* ring, unsigned wanted) {
  using SubmitFunction = int (*)(struct io_uring*, unsigned);
  static const auto real = reinterpret_cast<SubmitFunction>(dlsym(RTLD_NEXT, "io_uring_submit_and_wait"));
  if (const int refused = Refusal(ring)) return -refused;
  BeforeSubmit(ring);
  return real(ring, wanted);
}
#endif
