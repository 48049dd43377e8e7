// SPDX-License-Identifier: MIT
// lxload, the test loader of the OS/2 programs: a 32-bit Linux program (run
// under qemu-i386 on 64-bit kernels) that loads a 32-bit OS/2 LX executable,
// maps its objects, applies its fixups (lx_image.cc), provides the DOSCALLS
// entries it imports over Linux calls (doscalls*.cc), and enters it as OS/2 does.
//
//   lxload [--root DIR] [--drive LETTER] [--name NAME] [--at-base] [--fail-move] [--cannot-make] [--trace FILE]
//          PROGRAM.EXE [ARGUMENTS]
//
// ARGUMENTS is one string, the command line as typed after the program's name.
// The program's status is lxload's status; lxload's own failures are 127 (the
// file cannot be loaded, an import is not provided), 126 (the program faulted)
// and 125 (the program asked for something that would hang or that this
// loader does not do). See docs/os2.md for the file names, attributes,
// devices and error codes.
#include <signal.h>
#include <ucontext.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lxload.h"

extern char** environ;

const char* programPath = nullptr;
std::FILE* trace = nullptr;

void Refuse(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr, "lxload: %s: ", programPath);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::exit(127);
}

void Stop(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("lxload: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::_Exit(125);
}

void Trace(const char* format, ...) {
  if (trace == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(trace, format, arguments);
  std::fputc('\n', trace);
  std::fflush(trace);
  va_end(arguments);
}

namespace {

void OnFault(int signal, siginfo_t* info, void* context) {
  const uint32_t eip = static_cast<uint32_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
  char where[80] = "outside the program";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const uint32_t start = reinterpret_cast<uint32_t>(objects[i].memory);
    if (eip >= start && eip - start < objects[i].mappedSize)
      std::snprintf(where, sizeof where, "object %zu + 0x%x", i + 1, eip - start);
  }
  std::fprintf(stderr, "lxload: the program faulted (signal %d, address %p) at EIP 0x%x, %s\n", signal, info->si_addr,
               eip, where);
  std::_Exit(126);
}

}  // namespace

// Calls the entry like OS/2: on the program's stack, the return address, the
// module handle, 0, the environment and the command line; cdecl otherwise.
extern "C" uint32_t EnterProgram(uint32_t eip, uint32_t esp, uint32_t module, const char* environment,
                                 const char* commandLine);
asm(R"(
  .text
  .globl EnterProgram
  .type EnterProgram, @function
EnterProgram:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 8(%ebp), %eax
  movl 12(%ebp), %ecx
  movl 16(%ebp), %edx
  movl 20(%ebp), %esi
  movl 24(%ebp), %edi
  movl %ecx, %esp
  pushl %edi
  pushl %esi
  pushl $0
  pushl %edx
  cld
  call *%eax
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size EnterProgram, .-EnterProgram
)");

int main(int argc, char** argv) {
  bool atBase = false;
  const char* name = nullptr;
  int next = 1;
  for (; next < argc && argv[next][0] == '-' && argv[next][1] == '-'; ++next) {
    const std::string option = argv[next];
    if (option == "--at-base") {
      atBase = true;
    } else if (option == "--fail-move") {
      failEveryMove = true;
    } else if (option == "--cannot-make") {
      cannotMake = true;
    } else if (next + 1 < argc && option == "--root") {
      rootDirectory = argv[++next];
    } else if (next + 1 < argc && option == "--drive" && std::isalpha(static_cast<unsigned char>(argv[next + 1][0]))) {
      currentDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[++next][0])));
    } else if (next + 1 < argc && option == "--name") {
      name = argv[++next];
    } else if (next + 1 < argc && option == "--trace") {
      trace = std::fopen(argv[++next], "w");
    } else {
      break;
    }
  }
  if (next >= argc || argc - next > 2) {
    std::fprintf(stderr,
                 "usage: lxload [--root DIR] [--drive LETTER] [--name NAME] [--at-base] [--fail-move] [--cannot-make]\n"
                 "              [--trace FILE] PROGRAM.EXE [ARGUMENTS]\n");
    return 127;
  }
  programPath = argv[next];
  const std::string arguments = next + 1 < argc ? argv[next + 1] : "";
  const ProgramStart start = Load(atBase);

  // The environment ("NAME=value\0...\0\0"), then "program\0arguments\0".
  std::string block;
  for (char** variable = environ; *variable != nullptr; ++variable) block += std::string(*variable) + '\0';
  block += '\0';
  const std::size_t commandLine = block.size();
  block += std::string(name != nullptr ? name : programPath) + '\0' + arguments + '\0';
  char* copy = static_cast<char*>(std::malloc(block.size()));
  std::memcpy(copy, block.data(), block.size());

  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  static char alternateStack[65536];
  stack_t alternate{alternateStack, 0, sizeof alternateStack};
  sigaltstack(&alternate, nullptr);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &fault, nullptr);

  std::fflush(nullptr);
  const uint32_t status = EnterProgram(start.eip, start.esp, 1, copy, copy + commandLine);
  Trace("the entry returned %u", status);
  std::fflush(nullptr);
  return static_cast<int>(status & 0xFF);
}
