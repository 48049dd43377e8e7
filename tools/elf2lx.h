// SPDX-License-Identifier: MIT
// The converter of the OS/2 build: a statically linked i386 ELF program
// (ld.lld with --emit-relocs) becomes a 32-bit OS/2 LX program behind a DOS
// program as its stub, laid out as IBM's LX format description says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<std::uint8_t>;

constexpr std::uint32_t kLxPageSize = 4096;

// Object flags of the LX object table.
constexpr std::uint32_t kObjectReadable = 0x0001;
constexpr std::uint32_t kObjectWritable = 0x0002;
constexpr std::uint32_t kObjectExecutable = 0x0004;
constexpr std::uint32_t kObjectBig = 0x2000;  // 32-bit code and stack

// One object: a loadable segment of the ELF program.
struct LxObject {
  std::uint32_t base;         // page-aligned link address
  std::uint32_t virtualSize;  // whole pages
  std::uint32_t flags;
  ByteVector bytes;  // the initialised bytes from base on; the rest of the object is zeros
};

enum LxFixupKind {
  kInternalOffset32,      // the 32-bit address of an offset in one of the objects
  kImportOffset32,        // the 32-bit address of an imported entry
  kImportSelfRelative32,  // an imported entry relative to the end of the 4 bytes (a call)
};

struct LxFixup {
  std::uint32_t address;  // link address of the 4 bytes that the loader sets
  LxFixupKind kind;
  std::uint32_t target;   // the object (internal) or the import module (imports), counted from 1
  std::uint32_t offset;   // the offset in that object, or the entry's ordinal
  std::int32_t additive;  // added to an import's address
};

struct LxProgram {
  std::vector<LxObject> objects;
  std::vector<std::string> modules;  // import modules, numbered from 1
  std::vector<LxFixup> fixups;
  std::uint32_t entry;     // link address of the entry point
  std::uint32_t stackTop;  // link address of the initial stack pointer
};

// Reads the ELF program: one object per PT_LOAD segment, a fixup for every
// relocation whose value depends on where the objects are loaded, an import
// for every undefined symbol named MODULE.ORDINAL (e.g. DOSCALLS.282), the
// stack top from the symbol __stack_top. False, with *error naming it, for
// anything the LX program cannot express.
bool ReadElfProgram(const ByteVector& elf, LxProgram* program, std::string* error);

// The whole .EXE: the DOS stub (an MZ program whose header has room for
// e_lfanew at 3Ch, which is pointed at the LX header), then the LX header,
// its tables and the pages. False, with *error, when it cannot be made.
bool WriteLxExecutable(const ByteVector& stub, const LxProgram& program, const std::string& moduleName,
                       ByteVector* file, std::string* error);
