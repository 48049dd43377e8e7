// SPDX-License-Identifier: MIT
// What the three parts of lxload, the test loader of the OS/2 programs, share:
// lx_image.cc reads the LX file into memory and applies its fixups,
// doscalls*.cc provide the DOSCALLS entries that it imports, over Linux calls,
// and lxload_main.cc is the program that takes the options and enters it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

static_assert(sizeof(void*) == 4, "lxload is a 32-bit program: build it with -m32");

// The program file, as named to lxload.
extern const char* programPath;
// --trace: each DOSCALLS call and its result, a line each; null without it.
extern std::FILE* trace;

// --root, --drive, --fail-move: the folder that a name from the root starts
// in, the drive letter of the current drive, and every DosMove failing, so
// that the programs' answer to a rename refused at the last step can be seen.
extern std::string rootDirectory;
extern char currentDrive;
extern bool failEveryMove;
// --cannot-make: a create-if-new open of an existing name fails with 82
// (ERROR_CANNOT_MAKE), as some file systems answer, rather than 110.
extern bool cannotMake;

// Ends lxload with status 127: the file cannot be loaded.
[[noreturn]] void Refuse(const char* format, ...);
// Ends lxload with status 125: the program asked for something that would
// hang or that this loader does not do.
[[noreturn]] void Stop(const char* format, ...);
void Trace(const char* format, ...);

// The address of the entry DOSCALLS.ordinal; 0 when lxload does not provide it.
std::uint32_t DoscallsEntry(std::uint32_t ordinal);

// One object of the program, as mapped.
struct Object {
  std::uint32_t size = 0;
  std::uint32_t base = 0;
  std::uint32_t flags = 0;
  std::uint32_t firstPage = 0;  // index into the object page table, from 1
  std::uint32_t pages = 0;
  unsigned char* memory = nullptr;
  std::uint32_t mappedSize = 0;
};
extern std::vector<Object> objects;

// Where the program starts: its entry point and its stack pointer.
struct ProgramStart {
  std::uint32_t eip;
  std::uint32_t esp;
};

// Reads programPath, maps its objects (at the addresses the file names when
// atBase, or when the file cannot move; elsewhere otherwise, so that a missing
// internal fixup shows), fills them, applies the fixups and gives each object
// its protection. Refuses anything it does not load.
ProgramStart Load(bool atBase);
