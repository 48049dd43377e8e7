/* SPDX-License-Identifier: MIT */
/* A small-model DOS .EXE: the 64-byte MZ header, the code at offset 0 of its
   segment, then the data group (rodata, data, bss, heap, stack) at offset 0 of
   the next paragraph's segment. No relocation entries: DOS adds the load
   segment to the header's CS and SS itself, and the start-up code copies SS
   to DS and ES. The header's last word, e_lfanew at 3Ch, is 0 here; the
   OS/2 build puts this program in front of its own and points it there. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

STACK_SIZE = 0x1000;

SECTIONS
{
  .header 0 : AT(0) {
    SHORT(0x5A4D)                                 /* "MZ" */
    SHORT(__file_size % 512)                      /* bytes in the last page */
    SHORT((__file_size + 511) / 512)              /* pages of 512 bytes */
    SHORT(0)                                      /* relocation entries */
    SHORT(4)                                      /* header paragraphs */
    SHORT(__extra_paragraphs)                     /* minimum memory past the image */
    SHORT(__extra_paragraphs)                     /* maximum: no more than that */
    SHORT(__code_paragraphs)                      /* SS, relative to the image */
    SHORT(__stack_top)                            /* SP */
    SHORT(0)                                      /* checksum */
    SHORT(_start)                                 /* IP */
    SHORT(0)                                      /* CS, relative to the image */
    SHORT(0x40)                                   /* relocation table offset: 40h or more
                                                     says that e_lfanew is there */
    SHORT(0)                                      /* overlay */
    . = 0x3C;
    LONG(0)                                       /* e_lfanew */
  }

  .text 0 : AT(0x40) {
    *(.text.start)
    *(.text .text.*)
  }
  __code_paragraphs = (SIZEOF(.text) + 15) / 16;

  .data 0 : AT(0x40 + __code_paragraphs * 16) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.*))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __file_size = 0x40 + __code_paragraphs * 16 + SIZEOF(.data);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  __heap_start = __bss_end;
  __stack_top = 0xFFF0;
  __heap_end = __stack_top - STACK_SIZE;
  __extra_paragraphs = (0x10000 - SIZEOF(.data)) / 16;
  ASSERT(__heap_end >= __heap_start + 0x100, "the data group does not fit its 64 KB segment")
  ASSERT(SIZEOF(.text) <= 0x10000, "the code does not fit its 64 KB segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
