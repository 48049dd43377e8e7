// SPDX-License-Identifier: MIT
// Start-up of the DOS programs. DOS enters with CS and SS set from the .EXE
// header (SS is the data segment), DS and ES on the program segment prefix,
// and .bss not cleared.
#include <cstdlib>

extern "C" {
extern char __bss_start[];
extern char __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void DosStart();
}

int main(int argc, char** argv);

// The compiler reaches data through DS and ES as well as SS, so all three
// name the data segment; the high half of ESP must be zero, as every 32-bit
// address must stay inside the segment.
asm(R"(
  .section .text.start,"ax",@progbits
  .globl _start
_start:
  movw %ss, %ax
  movw %ax, %ds
  movw %ax, %es
  movl $__stack_top, %esp
  cld
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  calll DosStart
)");

void DosStart() {
  for (void (**init)() = __init_array_start; init != __init_array_end; ++init) (*init)();
  // main replaces both from the command tail.
  static char* noArguments[] = {nullptr};
  std::exit(main(0, noArguments));
}
