// SPDX-License-Identifier: MIT
// The system services of the Windows console build.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "startup_args.h"
#include "system.h"

// The C runtime's own expansion stays off: the list is built from the raw
// command line by the rules of this tool, not by the runtime's.
extern "C" {
int _dowildcard = 0;
}

const PathStyle kSystemPathStyle = kDosPaths;

namespace {

// The page being written and the temporary file that replaces it at the end;
// the interrupt handler reads the temporary name.
char pageName[MAX_PATH];
char temporaryName[MAX_PATH + 32];
volatile std::sig_atomic_t temporaryExists = 0;
// The empty page made up front when there was none, by volume and file index,
// so that only that file is removed again when the run fails.
volatile std::sig_atomic_t madePage = 0;
BY_HANDLE_FILE_INFORMATION madeFile;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Another run may have moved its whole page over the one made here.
void RemoveMadePage() {
  if (!madePage) return;
  madePage = 0;
  const HANDLE file = CreateFileA(pageName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information;
  const bool same = GetFileInformationByHandle(file, &information) && SameFile(information, madeFile);
  CloseHandle(file);
  if (same) DeleteFileA(pageName);
}

// No page yet: an empty one, so that the page exists from the start of the
// run. False when there is none to make or it cannot be made.
bool MakeEmptyPage() {
  const HANDLE file = CreateFileA(pageName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &madeFile);
  CloseHandle(file);
  if (!known) DeleteFileA(pageName);
  madePage = known;
  return known;
}

const int kInterrupts[] = {SIGINT, SIGTERM, SIGBREAK};

void RemoveTemporaryAndStop(int signal) {
  if (temporaryExists) DeleteFileA(temporaryName);
  RemoveMadePage();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::FILE* StreamOnHandle(HANDLE file) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_TEXT);
  if (fd < 0) return nullptr;
  std::FILE* page = _fdopen(fd, "w");
  if (page == nullptr) {
    _close(fd);
    return nullptr;
  }
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  return page;
}

// A new file beside the page whose name begins with a dot, created only if
// no file of that name exists. It may be deleted while open, so that an
// interrupt can remove it.
std::FILE* CreateTemporary() {
  if (std::strpbrk(pageName, "\\/:") != nullptr) return nullptr;
  for (const int signal : kInterrupts) std::signal(signal, RemoveTemporaryAndStop);
  const unsigned long process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(temporaryName, sizeof temporaryName, ".%s.%lx-%lx-%u", pageName, process,
                  static_cast<unsigned long>(GetTickCount()), attempt);
    const HANDLE file = CreateFileA(temporaryName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    temporaryExists = 1;
    std::FILE* page = StreamOnHandle(file);
    if (page == nullptr) {
      CloseHandle(file);
      DeleteFileA(temporaryName);
      temporaryExists = 0;
    }
    return page;
  }
  return nullptr;
}

std::FILE* OpenInPlace() {
  std::FILE* page = std::fopen(pageName, "w");
  if (page == nullptr) return nullptr;
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  return page;
}

void SearchDirectory(void* /*context*/, const char* pattern, FoundFileSink sink, void* sinkContext) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD attributes = entry.dwFileAttributes;
    const FoundFile found{entry.cFileName, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_SYSTEM) != 0};
    if (!sink(sinkContext, found)) break;
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

}  // namespace

// The console run-time gives a program its standard handles.
void GuardStandardStreams() {}

void UseSystemArguments(int& argc, char**& argv) {
  const char* commandLine = GetCommandLineA();
  // The arena doubles until the list fits: memory is no concern here, and the
  // list lives until the process ends.
  for (std::size_t size = std::size_t{1} << 16;; size *= 2) {
    char** arena = new (std::nothrow) char*[size / sizeof(char*)];
    if (arena == nullptr) break;
    ArgumentList list;
    StartArgumentList(&list, arena, size);
    if (BuildArgumentList(commandLine != nullptr ? commandLine : "", {SearchDirectory, nullptr}, &list)) {
      argc = list.count;
      argv = list.names;
      return;
    }
    delete[] arena;
  }
  std::fputs(kTooManyNamesMessage, stderr);
  std::exit(kTooManyNamesStatus);
}

// Each file is read at its turn.
void ExpectNames(int /*count*/, char* const* /*names*/) {}

NameKind KindOfName(const char* name) {
  struct _stat64 status;
  if (_stat64(name, &status) != 0) return kNameMissing;
  return (status.st_mode & _S_IFMT) == _S_IFREG ? kNameRegularFile : kNameOther;
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  // Only disk files: the console, printers and pipes are never read.
  int count = -1;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    count = 0;
    while (count < size) {
      DWORD got = 0;
      if (!ReadFile(file, buffer + count, static_cast<DWORD>(size - count), &got, nullptr) || got == 0) break;
      count += static_cast<int>(got);
    }
  }
  CloseHandle(file);
  return count;
}

std::FILE* CreatePage(const char* name) {
  if (std::strlen(name) >= sizeof pageName) return nullptr;
  std::strcpy(pageName, name);
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    if (MakeEmptyPage()) {
      std::FILE* page = CreateTemporary();
      if (page == nullptr) RemoveMadePage();
      return page;
    }
    // Another run made the page first: it is taken as found.
    if (GetLastError() != ERROR_FILE_EXISTS || (attributes = GetFileAttributesA(name)) == INVALID_FILE_ATTRIBUTES) {
      return nullptr;
    }
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return nullptr;
  // Opening for writing without changing anything tells whether this user
  // may write the page; moving would replace even a read-only one.
  const HANDLE existing = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  const bool singleDiskFile = GetFileType(existing) == FILE_TYPE_DISK &&
                              GetFileInformationByHandle(existing, &information) &&
                              information.nNumberOfLinks == 1 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  CloseHandle(existing);
  if (singleDiskFile) {
    if (std::FILE* page = CreateTemporary()) return page;
  }
  return OpenInPlace();
}

bool FinishPage(std::FILE* page) {
  const bool writeFailed = std::ferror(page) != 0;
  const bool written = std::fclose(page) == 0 && !writeFailed;
  if (!temporaryExists) return written;
  // The C run-time's rename refuses an existing target.
  const bool moved = written && MoveFileExA(temporaryName, pageName, MOVEFILE_REPLACE_EXISTING);
  if (!moved) DeleteFileA(temporaryName);
  temporaryExists = 0;
  if (moved) madePage = 0;
  RemoveMadePage();
  return moved;
}

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (const std::tm* converted = std::localtime(&now)) local = *converted;
  return {local.tm_year + 1900, local.tm_mon, local.tm_mday, local.tm_wday,
          local.tm_hour, local.tm_min, local.tm_sec};
}
