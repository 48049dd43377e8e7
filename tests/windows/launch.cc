// SPDX-License-Identifier: MIT
// Runs the command line given as its one argument exactly as given, with the
// standard streams inherited, and exits with the child's exit status. The test
// scripts use it because a shell cannot hand a Windows program a raw command
// line of its choosing: each argument it passes is quoted by Wine and unquoted
// again by this program's runtime, so argv[1] arrives as the script wrote it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

// argv[1] must arrive as written, patterns included.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launch \"COMMAND LINE\"\n");
    return 125;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, argv[1], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "launch: cannot start %s (error %lu)\n", argv[1], GetLastError());
    return 126;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 126;
  if (!GetExitCodeProcess(child.hProcess, &status)) status = 126;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
