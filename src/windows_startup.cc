#include "windows_startup.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <vector>

#include "startup_args.h"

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

void UseStartupArguments(int& argc, char**& argv) {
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
