// The system services of the Windows console build.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "startup_args.h"
#include "system.h"

// The C runtime's own expansion stays off: the list is built from the raw
// command line by the rules of this tool, not by the runtime's.
extern "C" {
int _dowildcard = 0;
}

namespace {

std::vector<FoundFile> SearchDirectory(const std::string& pattern) {
  std::vector<FoundFile> found;
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const DWORD attributes = entry.dwFileAttributes;
    found.push_back({entry.cFileName, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                     (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_SYSTEM) != 0});
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace

void UseSystemArguments(int& argc, char**& argv) {
  static std::vector<std::string> list;
  static std::vector<char*> pointers;
  const char* commandLine = GetCommandLineA();
  list = BuildArgumentList(commandLine != nullptr ? commandLine : "", SearchDirectory);
  pointers.clear();
  for (std::string& argument : list) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(list.size());
  argv = pointers.data();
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
