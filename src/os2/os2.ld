/* SPDX-License-Identifier: MIT */
/* A 32-bit OS/2 program for tools/elf2lx: three loadable segments that become
   its three objects, each starting on a 64 KB boundary from 0x10000, where
   OS/2 places an EXE: the code (with the read-only data), the data (with .bss
   and the heap, which the loader gives as zero-filled pages) and the stack.
   Every symbol that names an address is defined inside its section, so that
   it moves with its object. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

HEAP_SIZE = 0x10000;
STACK_SIZE = 0x10000;

PHDRS {
  code PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  stack PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = 0x10000;
  .text : {
    *(.text.start)
    *(.text .text.*)
  } :code
  .rodata : { *(.rodata .rodata.*) } :code

  . = ALIGN(0x10000);
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.*))
    __init_array_end = .;
    *(.data .data.*)
  } :data
  .bss (NOLOAD) : {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __heap_start = .;
    . += HEAP_SIZE;
    __heap_end = .;
  } :data

  . = ALIGN(0x10000);
  .stack (NOLOAD) : {
    . += STACK_SIZE;
    __stack_top = .;
  } :stack

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
