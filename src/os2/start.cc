// SPDX-License-Identifier: MIT
// Start-up of the OS/2 programs. OS/2 enters an EXE like a cdecl call with
// four arguments: the module handle, 0, the environment and the command line.
// The loader has set up the flat segments and the stack, and the pages of
// .bss come zero-filled.
#include <cstdlib>

#include "os2/start.h"

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void _start(unsigned long module, unsigned long zero, const char* environment, const char* commandLine);
}

const char* os2CommandLine = "\0";

int main(int argc, char** argv);

__attribute__((section(".text.start"))) void _start(unsigned long /*module*/, unsigned long /*zero*/,
                                                    const char* /*environment*/, const char* commandLine) {
  os2CommandLine = commandLine;
  for (void (**init)() = __init_array_start; init != __init_array_end; ++init) (*init)();
  // main replaces both from the command line.
  static char* noArguments[] = {nullptr};
  std::exit(main(0, noArguments));
}
