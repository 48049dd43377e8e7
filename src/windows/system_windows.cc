// SPDX-License-Identifier: MIT
// The system services of the Windows console build.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "path_style.h"
#include "startup_args.h"
#include "system.h"
#include "turns_by_name/turn_files.h"
#include "windows/wide_names.h"

// The C runtime's own expansion stays off: the list is built from the raw
// command line by the rules of this tool, not by the runtime's.
extern "C" {
int _dowildcard = 0;
}

const PathStyle kSystemPathStyle = kDosPaths;

namespace {

// Names are UTF-8 inside the tool and UTF-16 only at the system's calls
// (wide_names.h), where a wchar_t is one UTF-16 unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "a wide character is one UTF-16 unit");
constexpr std::size_t kLongestWideName = 32768;

// The UTF-16 of a name in the caller's room, for the calls that take one;
// null when it has none.
const wchar_t* Wide(const char* name, wchar_t (&room)[kLongestWideName]) {
  return WideFromUtf8(name, reinterpret_cast<char16_t*>(room), kLongestWideName) ? room : nullptr;
}

// The page being written and the temporary file that replaces it at the end;
// the interrupt handler reads the temporary name.
char pageName[MAX_PATH];
wchar_t widePageName[MAX_PATH];
char temporaryName[MAX_PATH + 32];
wchar_t wideTemporaryName[MAX_PATH + 32];
volatile std::sig_atomic_t temporaryExists = 0;
// The empty page made up front when there was none, by volume and file index,
// so that only that file is removed again when the run fails.
volatile std::sig_atomic_t madePage = 0;
BY_HANDLE_FILE_INFORMATION madeFile;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Another run may have moved its whole page over the one made here, or
// written into it: only the very file made, still empty and unchanged since,
// is removed.
void RemoveMadePage() {
  if (!madePage) return;
  madePage = 0;
  const HANDLE file = CreateFileW(widePageName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information;
  const bool same = GetFileInformationByHandle(file, &information) && SameFile(information, madeFile) &&
                    information.nFileSizeHigh == 0 && information.nFileSizeLow == 0 &&
                    CompareFileTime(&information.ftLastWriteTime, &madeFile.ftLastWriteTime) == 0;
  CloseHandle(file);
  if (same) DeleteFileW(widePageName);
}

// No page yet: an empty one, so that the page exists from the start of the
// run. False when there is none to make or it cannot be made.
bool MakeEmptyPage() {
  const HANDLE file = CreateFileW(widePageName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &madeFile);
  CloseHandle(file);
  if (!known) DeleteFileW(widePageName);
  madePage = known;
  return known;
}

const int kInterrupts[] = {SIGINT, SIGTERM, SIGBREAK};

void RemoveTemporaryAndStop(int signal) {
  if (temporaryExists) DeleteFileW(wideTemporaryName);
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
// no file of that name exists, with the attributes the page is to keep. It
// may be deleted while open, so that an interrupt can remove it.
std::FILE* CreateTemporary(DWORD keptAttributes) {
  if (std::strpbrk(pageName, "\\/:") != nullptr) return nullptr;
  for (const int signal : kInterrupts) std::signal(signal, RemoveTemporaryAndStop);
  const unsigned long process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(temporaryName, sizeof temporaryName, ".%s.%lx-%lx-%u", pageName, process,
                  static_cast<unsigned long>(GetTickCount()), attempt);
    if (!WideFromUtf8(temporaryName, reinterpret_cast<char16_t*>(wideTemporaryName), MAX_PATH + 32)) return nullptr;
    const HANDLE file = CreateFileW(wideTemporaryName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, keptAttributes != 0 ? keptAttributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    temporaryExists = 1;
    std::FILE* page = StreamOnHandle(file);
    if (page == nullptr) {
      CloseHandle(file);
      DeleteFileW(wideTemporaryName);
      temporaryExists = 0;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return page;
  }
  return nullptr;
}

// Opened as it is and emptied through the handle, so that a hidden or system
// page stays so (creating over one would be refused, and would drop them).
std::FILE* OpenInPlace() {
  const HANDLE file = CreateFileW(widePageName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  std::FILE* page = nullptr;
  if (GetFileType(file) != FILE_TYPE_DISK || SetEndOfFile(file)) page = StreamOnHandle(file);
  if (page == nullptr) CloseHandle(file);
  return page;
}

// A name that still holds a wildcard past a device path's prefix names no
// file; the system would take it for the first file that matches.
bool HasWildcard(const char* name) { return std::strpbrk(name + DevicePathPrefixLength(name), "*?") != nullptr; }

void SearchDirectory(void* /*context*/, const char* pattern, FoundFileSink sink, void* sinkContext) {
  wchar_t room[kLongestWideName];
  const wchar_t* widePattern = Wide(pattern, room);
  if (widePattern == nullptr) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(widePattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  char name[3 * MAX_PATH + 1];
  do {
    Utf8FromWide(reinterpret_cast<const char16_t*>(entry.cFileName), wcsnlen(entry.cFileName, MAX_PATH), name);
    const DWORD attributes = entry.dwFileAttributes;
    const FoundFile found{name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_SYSTEM) != 0};
    if (!sink(sinkContext, found)) break;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

// A console shows characters, which reach it as UTF-16; pipes and files take
// the UTF-8 bytes.
void WriteText(std::FILE* stream, const char* text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  const std::size_t length = std::strlen(text);
  wchar_t* wide = nullptr;
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) &&
      length < 0x10000000) {
    wide = new (std::nothrow) wchar_t[length + 1];
  }
  const int wideLength = wide == nullptr ? 0 : MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length),
                                                                   wide, static_cast<int>(length));
  DWORD written = 0;
  const bool shown = wideLength > 0 && std::fflush(stream) == 0 &&
                     WriteConsoleW(handle, wide, static_cast<DWORD>(wideLength), &written, nullptr);
  if (!shown) std::fputs(text, stream);
  delete[] wide;
}

// What the last open for reading lacked, when it failed for want of a
// resource of the run.
const char* shortage = nullptr;

}  // namespace

void PrintMessage(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  char* text = length < 0 ? nullptr : new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
  char* readable = text == nullptr ? nullptr : new (std::nothrow) char[3 * static_cast<std::size_t>(length) + 1];
  if (readable != nullptr) {
    std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
    ReadableText(text, readable);
    WriteText(stream, readable);
  } else {
    std::vfprintf(stream, format, again);
  }
  va_end(again);
  delete[] readable;
  delete[] text;
}

// The console run-time gives a program its standard handles.
void GuardStandardStreams() {}

void UseSystemArguments(int& argc, char**& argv) {
  // The rules that split and expand the line see only ASCII bytes, which
  // UTF-8 keeps as they are.
  const wchar_t* wideLine = GetCommandLineW();
  const std::size_t wideLength = wideLine != nullptr ? wcslen(wideLine) : 0;
  char* commandLine = new (std::nothrow) char[3 * wideLength + 1];
  if (commandLine == nullptr) {
    std::fputs(kTooManyNamesMessage, stderr);
    std::exit(kTooManyNamesStatus);
  }
  Utf8FromWide(reinterpret_cast<const char16_t*>(wideLine), wideLength, commandLine);
  // The arena doubles until the list fits: memory is no concern here, and the
  // list lives until the process ends.
  for (std::size_t size = std::size_t{1} << 16;; size *= 2) {
    char** arena = new (std::nothrow) char*[size / sizeof(char*)];
    if (arena == nullptr) break;
    ArgumentList list;
    StartArgumentList(&list, arena, size);
    if (BuildArgumentList(commandLine, {SearchDirectory, nullptr}, &list)) {
      argc = list.count;
      argv = list.names;
      // Names are blind to case here, so the help words are too.
      SpellWordsInAnyCase(argc, argv, [](const char* name) { return KindOfName(name) != kNameMissing; });
      return;
    }
    delete[] arena;
  }
  std::fputs(kTooManyNamesMessage, stderr);
  std::exit(kTooManyNamesStatus);
}

NameKind KindOfName(const char* name) {
  wchar_t room[kLongestWideName];
  const wchar_t* wide = Wide(name, room);
  if (wide == nullptr || HasWildcard(name)) return kNameMissing;
  // Opened without any access, which follows links and takes "\\?\" names.
  const HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information;
    const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(file);
    return regular ? kNameRegularFile : kNameOther;
  }
  // A file this user may not open still exists.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide, GetFileExInfoStandard, &data)) return kNameMissing;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kNameOther : kNameRegularFile;
}

const char* LastReadShortage() { return shortage; }

std::FILE* CreatePage(const char* name) {
  if (std::strlen(name) >= sizeof pageName) return nullptr;
  if (!WideFromUtf8(name, reinterpret_cast<char16_t*>(widePageName), MAX_PATH)) return nullptr;
  std::strcpy(pageName, name);
  DWORD attributes = GetFileAttributesW(widePageName);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    if (MakeEmptyPage()) {
      std::FILE* page = CreateTemporary(0);
      if (page == nullptr) RemoveMadePage();
      return page;
    }
    // Another run made the page first: it is taken as found.
    if (GetLastError() != ERROR_FILE_EXISTS || (attributes = GetFileAttributesW(widePageName)) == INVALID_FILE_ATTRIBUTES) {
      return nullptr;
    }
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return nullptr;
  // Opening for writing without changing anything tells whether this user
  // may write the page; moving would replace even a read-only one.
  const HANDLE existing =
      CreateFileW(widePageName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  const bool singleDiskFile = GetFileType(existing) == FILE_TYPE_DISK &&
                              GetFileInformationByHandle(existing, &information) &&
                              information.nNumberOfLinks == 1 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  CloseHandle(existing);
  if (singleDiskFile) {
    if (std::FILE* page = CreateTemporary(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) return page;
    // Only a directory that takes no new file is written in place: a full
    // disk would empty the old page and then fail to fill it.
    if (GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
  }
  return OpenInPlace();
}

bool FinishPage(std::FILE* page) {
  bool writeFailed = std::ferror(page) != 0;
  if (temporaryExists && !writeFailed) {
    // The page's bytes reach the disk before its name does.
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(page)));
    writeFailed = std::fflush(page) != 0 ||
                  (!FlushFileBuffers(file) && GetLastError() != ERROR_INVALID_FUNCTION);
  }
  const bool written = std::fclose(page) == 0 && !writeFailed;
  if (!temporaryExists) return written;
  // The C run-time's rename refuses an existing target.
  const bool moved = written && MoveFileExW(wideTemporaryName, widePageName, MOVEFILE_REPLACE_EXISTING);
  if (!moved) DeleteFileW(wideTemporaryName);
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

bool OpenTurnFile(const char* name, TurnFile* file) {
  shortage = nullptr;
  wchar_t room[kLongestWideName];
  const wchar_t* wide = Wide(name, room);
  if (wide == nullptr || HasWildcard(name)) return false;
  const HANDLE opened = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_TOO_MANY_OPEN_FILES) shortage = "Too many open files";
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) shortage = "Not enough memory";
    if (error == ERROR_NO_SYSTEM_RESOURCES) shortage = "Insufficient system resources";
    return false;
  }
  // Only disk files: the console, printers and pipes are never read.
  if (GetFileType(opened) != FILE_TYPE_DISK) {
    CloseHandle(opened);
    return false;
  }
  *file = reinterpret_cast<TurnFile>(opened);
  return true;
}

int ReadTurnFileAt(TurnFile file, long offset, unsigned char* buffer, int size) {
  if (offset < 0) return -1;
  int count = 0;
  while (count < size) {
    // Each read names its offset.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + count);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer + count, static_cast<DWORD>(size - count), &got, &at) ||
        got == 0) {
      break;
    }
    count += static_cast<int>(got);
  }
  return count;
}

int ReadTurnFileStart(TurnFile file, unsigned char* buffer, int size) { return ReadTurnFileAt(file, 0, buffer, size); }

void CloseTurnFile(TurnFile file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }
