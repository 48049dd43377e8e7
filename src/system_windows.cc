// SPDX-License-Identifier: MIT
// The system services of the Windows console build.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdarg>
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

// Names are UTF-8 inside the tool and UTF-16 only at the system's calls. A
// lone surrogate, which UTF-8 cannot hold, is kept in the three bytes its code
// would take: the name stays itself, is never found, and is reported.
constexpr std::size_t kLongestWideName = 32768;

// The UTF-8 of length UTF-16 units; out has room for three bytes a unit and
// a terminator.
void Utf8FromWide(const wchar_t* wide, std::size_t length, char* out) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned long code = static_cast<unsigned short>(wide[i]);
    const bool pair = code >= 0xD800 && code <= 0xDBFF && i + 1 < length &&
                      wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    if (pair) code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned short>(wide[++i]) - 0xDC00);
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | code >> 6);
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | code >> 12);
      *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | code >> 18);
      *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  *out = '\0';
}

// The code at *text, which it passes; -1 for a byte that starts no well-formed
// sequence (one byte is passed). The three-byte form of a surrogate is taken.
long TakeCode(const unsigned char*& text) {
  const unsigned char lead = *text++;
  if (lead < 0x80) return lead;
  // The lead byte tells how many bytes follow; the shortest form is the only one.
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (more == 0 || lead > 0xF4) return -1;
  long code = lead & (0x3F >> more);
  // A terminator is no continuation byte, so this stops at the end.
  for (int k = 0; k < more; ++k) {
    if ((text[k] & 0xC0) != 0x80) return -1;
    code = code << 6 | (text[k] & 0x3F);
  }
  if (code < kLeast[more] || code > 0x10FFFF) return -1;
  text += more;
  return code;
}

bool IsSurrogate(long code) { return code >= 0xD800 && code <= 0xDFFF; }

// The UTF-16 of a name for the system's calls; false when it is no UTF-8 (it
// holds a lone surrogate) or does not fit room units with the terminator.
bool WideFromUtf8(const char* name, wchar_t* out, std::size_t room) {
  const auto* text = reinterpret_cast<const unsigned char*>(name);
  std::size_t length = 0;
  while (*text != 0) {
    const long code = TakeCode(text);
    if (code < 0 || IsSurrogate(code) || length + 3 > room) return false;
    if (code >= 0x10000) {
      out[length++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      out[length++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out[length++] = static_cast<wchar_t>(code);
    }
  }
  out[length] = L'\0';
  return true;
}

// The UTF-16 of one name at a time, for the calls that take one.
wchar_t wideName[kLongestWideName];

const wchar_t* Wide(const char* name) {
  return WideFromUtf8(name, wideName, kLongestWideName) ? wideName : nullptr;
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

// Another run may have moved its whole page over the one made here.
void RemoveMadePage() {
  if (!madePage) return;
  madePage = 0;
  const HANDLE file = CreateFileW(widePageName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information;
  const bool same = GetFileInformationByHandle(file, &information) && SameFile(information, madeFile);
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
// no file of that name exists. It may be deleted while open, so that an
// interrupt can remove it.
std::FILE* CreateTemporary() {
  if (std::strpbrk(pageName, "\\/:") != nullptr) return nullptr;
  for (const int signal : kInterrupts) std::signal(signal, RemoveTemporaryAndStop);
  const unsigned long process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(temporaryName, sizeof temporaryName, ".%s.%lx-%lx-%u", pageName, process,
                  static_cast<unsigned long>(GetTickCount()), attempt);
    if (!WideFromUtf8(temporaryName, wideTemporaryName, MAX_PATH + 32)) return nullptr;
    const HANDLE file = CreateFileW(wideTemporaryName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

std::FILE* OpenInPlace() {
  std::FILE* page = _wfopen(widePageName, L"w");
  if (page == nullptr) return nullptr;
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  return page;
}

void SearchDirectory(void* /*context*/, const char* pattern, FoundFileSink sink, void* sinkContext) {
  const wchar_t* widePattern = Wide(pattern);
  if (widePattern == nullptr) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(widePattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  char name[3 * MAX_PATH + 1];
  do {
    Utf8FromWide(entry.cFileName, wcsnlen(entry.cFileName, MAX_PATH), name);
    const DWORD attributes = entry.dwFileAttributes;
    const FoundFile found{name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_SYSTEM) != 0};
    if (!sink(sinkContext, found)) break;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

// The text with each lone surrogate written out as "<U+D800>": readable, and
// never a name, which cannot hold '<'. out has room for three bytes a byte.
void ReadableText(const char* text, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes != 0) {
    const unsigned char* start = bytes;
    const long code = TakeCode(bytes);
    if (code >= 0 && IsSurrogate(code)) {
      out += std::sprintf(out, "<U+%04lX>", static_cast<unsigned long>(code));
    } else {
      while (start < bytes) *out++ = static_cast<char>(*start++);
    }
  }
  *out = '\0';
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
  Utf8FromWide(wideLine, wideLength, commandLine);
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
      return;
    }
    delete[] arena;
  }
  std::fputs(kTooManyNamesMessage, stderr);
  std::exit(kTooManyNamesStatus);
}

NameKind KindOfName(const char* name) {
  const wchar_t* wide = Wide(name);
  struct _stat64 status;
  if (wide == nullptr || _wstat64(wide, &status) != 0) return kNameMissing;
  return (status.st_mode & _S_IFMT) == _S_IFREG ? kNameRegularFile : kNameOther;
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  const wchar_t* wide = Wide(name);
  if (wide == nullptr) return -1;
  const HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  if (!WideFromUtf8(name, widePageName, MAX_PATH)) return nullptr;
  std::strcpy(pageName, name);
  DWORD attributes = GetFileAttributesW(widePageName);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    if (MakeEmptyPage()) {
      std::FILE* page = CreateTemporary();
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
    if (std::FILE* page = CreateTemporary()) return page;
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

int ReadFileAt(const char* name, long offset, unsigned char* buffer, int size) {
  const wchar_t* wide = Wide(name);
  if (wide == nullptr || offset < 0) return -1;
  const HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int count = -1;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    count = 0;
    while (count < size) {
      // Each read names its offset.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + count);
      DWORD got = 0;
      if (!ReadFile(file, buffer + count, static_cast<DWORD>(size - count), &got, &at) || got == 0) break;
      count += static_cast<int>(got);
    }
  }
  CloseHandle(file);
  return count;
}
