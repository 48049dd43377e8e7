// SPDX-License-Identifier: MIT
// Runs the command line given as its one argument exactly as given, with the
// standard streams inherited, and exits with the child's exit status. The test
// scripts use it because a shell cannot hand a Windows program a raw command
// line of its choosing: each argument it passes is quoted by Wine and unquoted
// again by this program's runtime, so argv[1] arrives as the script wrote it.
//
// The argument is taken in UTF-16, as Wine made it from the script's UTF-8
// (in a UTF-8 locale), and the child gets it through CreateProcessW. Since no
// UTF-8 can hold a lone surrogate, "\u{D800}" stands for the one UTF-16 unit
// it names; nothing else is changed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

// argv[1] must arrive as written, patterns included.
extern "C" {
int _dowildcard = 0;
}

namespace {

std::wstring WithUnitsReplaced(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    wchar_t* end = nullptr;
    if (std::wcsncmp(c, L"\\u{", 3) == 0) {
      const unsigned long unit = std::wcstoul(c + 3, &end, 16);
      if (end != c + 3 && *end == L'}' && unit <= 0xFFFF) {
        out += static_cast<wchar_t>(unit);
        c = end;
        continue;
      }
    }
    out += *c;
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launch \"COMMAND LINE\"\n");
    return 125;
  }
  std::wstring commandLine = WithUnitsReplaced(argv[1]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "launch: cannot start %ls (error %lu)\n", argv[1], GetLastError());
    return 126;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 126;
  if (!GetExitCodeProcess(child.hProcess, &status)) status = 126;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
