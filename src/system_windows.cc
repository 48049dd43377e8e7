// The system services of the Windows console build.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <new>

#include "startup_args.h"
#include "system.h"

// The C runtime's own expansion stays off: the list is built from the raw
// command line by the rules of this tool, not by the runtime's.
extern "C" {
int _dowildcard = 0;
}

namespace {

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
  std::FILE* page = std::fopen(name, "w");
  if (page == nullptr) return nullptr;
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  return page;
}

bool FinishPage(std::FILE* page) {
  const bool writeFailed = std::ferror(page) != 0;
  return std::fclose(page) == 0 && !writeFailed;
}

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (const std::tm* converted = std::localtime(&now)) local = *converted;
  return {local.tm_year + 1900, local.tm_mon, local.tm_mday, local.tm_wday,
          local.tm_hour, local.tm_min, local.tm_sec};
}
