// SPDX-License-Identifier: MIT
// See elf2lx.h. Offsets in the LX header and its tables count from the LX
// header, except the data pages offset, which counts from the file's start.
#include "elf2lx.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Copies a structure out of the file; false when it would reach past the end.
template <typename T>
bool ReadAt(const ByteVector& bytes, std::uint64_t offset, T* out) {
  // The offset is checked before it is subtracted, so bytes.size() - offset cannot wrap. With a
  // 100-byte file and a 52-byte structure, offset 48 passes because 52 bytes are left, and offset
  // 49 fails.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(out, bytes.data() + offset, sizeof(T));
  return true;
}

// Stores the message and returns false, so every check can end with return Fail(...). error must
// not be null.
bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// The object holding address, counted from 0; -1 when none. An address just
// past an object's end belongs to it where atEnd allows (the stack top).
int ObjectOf(const std::vector<LxObject>& objects, std::uint32_t address, bool atEnd) {
  // Objects are scanned in order and the first match wins. ReadObjects keeps objects ascending and
  // non-overlapping, so an interior address matches at most one. With atEnd, an address equal to
  // one object's end and to the next object's base goes to the earlier object.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // This subtraction wraps when address is below base, but the result is only used once address
    // >= base holds. For base 0x10000 and size 0x2000, 0x11FFF lies inside, and 0x12000 counts
    // only with atEnd.
    const std::uint32_t offset = address - objects[i].base;
    if (address >= objects[i].base && (offset < objects[i].virtualSize || (atEnd && offset == objects[i].virtualSize))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Used only to word error messages. Describe still gives the number of an unlisted type.
const char* RelocationName(std::uint32_t type) {
  switch (type) {
    case R_386_32: return "R_386_32";
    case R_386_PC32: return "R_386_PC32";
    case R_386_GOT32: return "R_386_GOT32";
    case R_386_PLT32: return "R_386_PLT32";
    case R_386_GOTOFF: return "R_386_GOTOFF";
    case R_386_GOTPC: return "R_386_GOTPC";
    case R_386_16: return "R_386_16";
    case R_386_PC16: return "R_386_PC16";
    case R_386_8: return "R_386_8";
    case R_386_PC8: return "R_386_PC8";
    default: return "an unknown type";
  }
}

// For type 2 this gives "relocation R_386_PC32 (type 2)".
std::string Describe(std::uint32_t type) {
  return std::string("relocation ") + RelocationName(type) + " (type " + std::to_string(type) + ")";
}

// MODULE.ORDINAL: the module name and an ordinal of 1 to 65535.
bool ParseImport(const std::string& name, std::string* module, std::uint32_t* ordinal) {
  // rfind keeps any earlier dots in the module name, so "A.B.282" gives module "A.B" and ordinal
  // 282. The check size - dot > 6 allows at most five digits, so value cannot overflow before the
  // range check. Leading zeros are accepted: "M.00007" gives ordinal 7.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 6) return false;
  std::uint32_t value = 0;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(name[i] - '0');
  }
  // Ordinal 0 (including "00000") and anything above 65535 are rejected.
  if (value == 0 || value > 0xFFFF) return false;
  *module = name.substr(0, dot);
  *ordinal = value;
  return true;
}

// Builds one object per PT_LOAD segment with a nonzero memory size, in program header order. A
// dynamic, interpreter or TLS header anywhere in the list fails the whole conversion, even if it
// comes after the loadable segments.
bool ReadObjects(const ByteVector& elf, const Elf32_Ehdr& header, LxProgram* program, std::string* error) {
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf32_Phdr segment;
    // The offset is computed in 64 bits, with e_phentsize as the stride, so a large count cannot
    // wrap past the file's end and pass ReadAt.
    if (!ReadAt(elf, std::uint64_t{header.e_phoff} + std::uint64_t{i} * header.e_phentsize, &segment)) {
      return Fail(error, "program header " + std::to_string(i) + " lies past the end of the file");
    }
    if (segment.p_type == PT_DYNAMIC || segment.p_type == PT_INTERP) {
      return Fail(error, "a dynamically linked program: only static programs can be converted");
    }
    if (segment.p_type == PT_TLS) return Fail(error, "thread-local storage, which an LX program cannot hold");
    if (segment.p_type != PT_LOAD || segment.p_memsz == 0) continue;
    // The file size is compared before subtracting the offset, so the subtraction cannot wrap.
    if (segment.p_filesz > segment.p_memsz || segment.p_offset > elf.size() ||
        elf.size() - segment.p_offset < segment.p_filesz) {
      return Fail(error, "segment " + std::to_string(i) + " lies past the end of the file");
    }
    LxObject object;
    // The base is rounded down to a page, and lead counts the bytes from there to p_vaddr. If
    // kLxPageSize is 0x1000, a p_vaddr of 0x10123 gives base 0x10000 and lead 0x123.
    object.base = segment.p_vaddr & ~(kLxPageSize - 1);
    const std::uint32_t lead = segment.p_vaddr - object.base;
    const std::uint64_t end = std::uint64_t{segment.p_vaddr} + segment.p_memsz;
    // Refusing the last page below 4 GB keeps base + virtualSize within 32 bits, both here and in
    // ObjectOf.
    if (end > 0x100000000 - kLxPageSize) return Fail(error, "segment " + std::to_string(i) + " ends past 4 GB");
    // The size is lead plus p_memsz, rounded up to whole pages. With 0x1000-byte pages, lead 0x123
    // and p_memsz 0x2000 make 0x2123, which becomes 0x3000.
    object.virtualSize = static_cast<std::uint32_t>((lead + std::uint64_t{segment.p_memsz} + kLxPageSize - 1) &
                                                    ~std::uint64_t{kLxPageSize - 1});
    object.flags = kObjectBig | ((segment.p_flags & PF_R) != 0 ? kObjectReadable : 0) |
                   ((segment.p_flags & PF_W) != 0 ? kObjectWritable : 0) |
                   ((segment.p_flags & PF_X) != 0 ? kObjectExecutable : 0);
    // The stored bytes are the zeroed lead followed by the file's bytes. The p_memsz - p_filesz
    // tail is not stored; WriteLxExecutable writes pages only for stored bytes.
    object.bytes.assign(lead, 0);
    object.bytes.insert(object.bytes.end(), elf.begin() + segment.p_offset,
                        elf.begin() + segment.p_offset + segment.p_filesz);
    // Each base must lie at or above the previous object's end. Since bases are page-aligned and
    // sizes page-rounded, segments must come in ascending address order and may not share a page.
    if (!program->objects.empty()) {
      const LxObject& previous = program->objects.back();
      if (object.base < previous.base + previous.virtualSize) {
        return Fail(error, "segment " + std::to_string(i) +
                               " shares a page with the one before or lies below it: each object needs pages of its own");
      }
    }
    program->objects.push_back(std::move(object));
  }
  if (program->objects.empty()) return Fail(error, "no loadable segment");
  return true;
}

}  // namespace

// Steps run in a fixed order: header, objects, section headers, __stack_top, entry, then
// relocations. The relocation pass reads the objects' bytes and looks addresses up with ObjectOf,
// so the objects must exist first. *program is reset first, so a failure leaves only what this
// call filled in.
bool ReadElfProgram(const ByteVector& elf, LxProgram* program, std::string* error) {
  *program = LxProgram{};
  Elf32_Ehdr header;
  // A successful ReadAt here also means the file holds at least one whole ELF header.
  if (!ReadAt(elf, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return Fail(error, "not an ELF file");
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_386 ||
      header.e_type != ET_EXEC) {
    return Fail(error, "not a linked 32-bit i386 program (ET_EXEC, EM_386)");
  }
  if (!ReadObjects(elf, header, program, error)) return false;
  const std::vector<LxObject>& objects = program->objects;

  // With e_shnum 0 there is no symbol table, so the call fails at the __stack_top check.
  std::vector<Elf32_Shdr> sections(header.e_shnum);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    if (!ReadAt(elf, std::uint64_t{header.e_shoff} + std::uint64_t{i} * header.e_shentsize, &sections[i])) {
      return Fail(error, "section header " + std::to_string(i) + " lies past the end of the file");
    }
  }
  // A NUL-terminated name in a string table section.
  auto nameIn = [&](std::uint32_t table, std::uint32_t offset, std::string* name) {
    // The whole string table must lie in the file. memchr is bounded by the table's end, so a name
    // without its NUL fails rather than running on. offset < sh_size ensures at least one byte to
    // search.
    if (table >= sections.size()) return false;
    const Elf32_Shdr& strings = sections[table];
    if (offset >= strings.sh_size || strings.sh_offset > elf.size() || elf.size() - strings.sh_offset < strings.sh_size) {
      return false;
    }
    const char* first = reinterpret_cast<const char*>(elf.data() + strings.sh_offset + offset);
    const char* end = static_cast<const char*>(std::memchr(first, '\0', strings.sh_size - offset));
    if (end == nullptr) return false;
    name->assign(first, end);
    return true;
  };
  // The symbol must lie within its table's declared size and within the file. Its name is taken
  // from the string table that sh_link names.
  auto symbolAt = [&](const Elf32_Shdr& table, std::uint32_t index, Elf32_Sym* symbol, std::string* name) {
    if (std::uint64_t{index + 1} * sizeof(Elf32_Sym) > table.sh_size) return false;
    return ReadAt(elf, std::uint64_t{table.sh_offset} + std::uint64_t{index} * sizeof(Elf32_Sym), symbol) &&
           nameIn(table.sh_link, symbol->st_name, name);
  };

  // Index 0, the null symbol, is skipped. Every SHT_SYMTAB is scanned. Undefined entries are
  // ignored, and among defined ones the last read wins.
  bool haveStack = false;
  for (const Elf32_Shdr& section : sections) {
    if (section.sh_type != SHT_SYMTAB) continue;
    for (std::uint32_t i = 1; i < section.sh_size / sizeof(Elf32_Sym); ++i) {
      Elf32_Sym symbol;
      std::string name;
      if (!symbolAt(section, i, &symbol, &name)) return Fail(error, "a symbol lies past the end of the file");
      if (name == "__stack_top" && symbol.st_shndx != SHN_UNDEF) {
        program->stackTop = symbol.st_value;
        haveStack = true;
      }
    }
  }
  if (!haveStack) return Fail(error, "no symbol __stack_top for the initial stack pointer");
  // The stack top may equal an object's end, one past its last byte; the entry point must lie
  // strictly inside an object.
  if (ObjectOf(objects, program->stackTop, true) < 0) return Fail(error, "__stack_top lies outside every object");
  program->entry = header.e_entry;
  if (ObjectOf(objects, program->entry, false) < 0) return Fail(error, "the entry point lies outside every object");

  // Any RELA section fails at once. A REL section whose sh_info or sh_link is out of range is
  // skipped without error.
  for (const Elf32_Shdr& section : sections) {
    if (section.sh_type == SHT_RELA) return Fail(error, "RELA relocations, which i386 programs do not have");
    if (section.sh_type != SHT_REL || section.sh_info >= sections.size() || section.sh_link >= sections.size()) continue;
    const Elf32_Shdr& patched = sections[section.sh_info];
    if ((patched.sh_flags & SHF_ALLOC) == 0) continue;  // debug information is not loaded
    const Elf32_Shdr& symbols = sections[section.sh_link];
    for (std::uint32_t k = 0; k < section.sh_size / sizeof(Elf32_Rel); ++k) {
      Elf32_Rel relocation;
      if (!ReadAt(elf, std::uint64_t{section.sh_offset} + std::uint64_t{k} * sizeof relocation, &relocation)) {
        return Fail(error, "a relocation lies past the end of the file");
      }
      // R_386_NONE relocations are skipped before their symbol is read.
      const std::uint32_t type = ELF32_R_TYPE(relocation.r_info);
      if (type == R_386_NONE) continue;
      Elf32_Sym symbol;
      std::string name;
      if (!symbolAt(symbols, ELF32_R_SYM(relocation.r_info), &symbol, &name)) {
        return Fail(error, "a relocation names a symbol that lies past the end of the file");
      }
      // Section symbols have no name; this wording only serves the messages below.
      if (name.empty()) name = "a section";
      const std::uint32_t address = relocation.r_offset;
      // All four patched bytes must lie within the object's stored bytes, not in its zero-filled
      // tail or in a NOBITS section, because the stored value is read from them. The comparisons
      // are ordered so that nothing wraps.
      const int source = ObjectOf(objects, address, false);
      if (source < 0 || patched.sh_type == SHT_NOBITS || address - objects[source].base > objects[source].bytes.size() ||
          objects[source].bytes.size() - (address - objects[source].base) < 4) {
        return Fail(error, Describe(type) + " against " + name + " patches bytes outside the loaded contents");
      }
      // The value the linker stored: S + A, or for an import (S = 0) the addend alone.
      std::int32_t stored;
      std::memcpy(&stored, objects[source].bytes.data() + (address - objects[source].base), 4);
      // R_386_PLT32 is handled the same way as R_386_PC32.
      const bool pcRelative = type == R_386_PC32 || type == R_386_PLT32;

      // An undefined symbol can only be an import by ordinal.
      if (symbol.st_shndx == SHN_UNDEF) {
        std::string module;
        std::uint32_t ordinal = 0;
        if (!ParseImport(name, &module, &ordinal)) {
          return Fail(error, "undefined symbol " + name + " is no import by ordinal (MODULE.ORDINAL, 1 to 65535)");
        }
        if (type != R_386_32 && !pcRelative) return Fail(error, Describe(type) + " against the import " + name);
        const auto known = std::find(program->modules.begin(), program->modules.end(), module);
        // The number is computed before push_back. For a new module, known - begin equals the
        // current count, so the number is count + 1, the position it is about to take. Imports
        // A.1, B.2 and A.3 give A number 1 and B number 2.
        const auto moduleNumber = static_cast<std::uint32_t>(known - program->modules.begin()) + 1;
        if (known == program->modules.end()) program->modules.push_back(module);
        // The loader adds the additive to the entry's address; a self-relative
        // one is taken from the end of the 4 bytes, the linker's from their start.
        const std::int32_t additive = pcRelative ? static_cast<std::int32_t>(static_cast<std::uint32_t>(stored) + address + 4)
                                                 : stored;
        program->fixups.push_back(
            {address, pcRelative ? kImportSelfRelative32 : kImportOffset32, moduleNumber, ordinal, additive});
        continue;
      }
      // Against a defined symbol, only 32-bit absolute and PC-relative kinds are accepted.
      if (type != R_386_32 && !pcRelative) return Fail(error, Describe(type) + " against " + name);

      int target = -1;
      // An absolute value that falls inside an object, even at its end, is refused. An absolute
      // non-PC-relative reference keeps its stored value and gets no fixup. A PC-relative one
      // fails because its distance would change if the object moved.
      if (symbol.st_shndx == SHN_ABS) {
        const std::uint32_t value = symbol.st_value;
        if (ObjectOf(objects, value, true) >= 0) {
          return Fail(error, "absolute symbol " + name + " points into an object: define it inside its section");
        }
        // A true constant moves with nothing.
        if (!pcRelative) continue;
        return Fail(error, Describe(type) + " to the absolute symbol " + name);
      }
      // The target object is found from the address of the symbol's section, not from the symbol's
      // value. atEnd lets an empty section at an object's end still resolve.
      if (symbol.st_shndx >= sections.size() || (sections[symbol.st_shndx].sh_flags & SHF_ALLOC) == 0) {
        return Fail(error, Describe(type) + " against " + name + ", which is in no loaded section");
      }
      target = ObjectOf(objects, sections[symbol.st_shndx].sh_addr, true);
      if (target < 0) return Fail(error, Describe(type) + " against " + name + ", which is in no object");
      // Within one object, a PC-relative reference needs no fixup.
      if (pcRelative) {
        // Within one object the distance is fixed; between two it is not.
        if (target != source) {
          return Fail(error, "PC-relative reference from object " + std::to_string(source + 1) + " to " + name +
                                 " in object " + std::to_string(target + 1));
        }
        continue;
      }
      // Object numbers count from 1. The offset is the stored S + A measured from the target's
      // base, so the addend is kept: a stored 0x20040 with base 0x20000 gives offset 0x40.
      program->fixups.push_back({address, kInternalOffset32, static_cast<std::uint32_t>(target + 1),
                                 static_cast<std::uint32_t>(stored) - objects[target].base, 0});
    }
  }
  return true;
}

namespace {

// These write little-endian: Put32(0x12345678) appends 78 56 34 12. The Set helpers overwrite
// bytes that must already exist. Get16 reads within the stub, which has at least 0x40 bytes by
// then.
void Put8(ByteVector* out, std::uint32_t value) { out->push_back(static_cast<std::uint8_t>(value)); }
void Put16(ByteVector* out, std::uint32_t value) {
  Put8(out, value);
  Put8(out, value >> 8);
}
void Put32(ByteVector* out, std::uint32_t value) {
  Put16(out, value);
  Put16(out, value >> 16);
}
void Set16(ByteVector* out, std::size_t at, std::uint32_t value) {
  (*out)[at] = static_cast<std::uint8_t>(value);
  (*out)[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Set32(ByteVector* out, std::size_t at, std::uint32_t value) {
  Set16(out, at, value);
  Set16(out, at + 2, value >> 16);
}
std::uint32_t Get16(const ByteVector& in, std::size_t at) { return in[at] | in[at + 1] << 8; }

// The names below are those of IBM's LX format description (June 3, 1992;
// shared/os2/lx-format.txt), each group from the part named above it.

// "Fixup Record Table": a record's source type byte, then its target flags.
constexpr std::uint32_t kSourceOffset32 = 0x07;
constexpr std::uint32_t kSourceSelfRelative32 = 0x08;
constexpr std::uint32_t kTargetImportByOrdinal = 0x01;
constexpr std::uint32_t kTargetAdditive = 0x04;
constexpr std::uint32_t kTargetOffset32 = 0x10;  // also: an ordinal of 32 bits
constexpr std::uint32_t kTargetAdditive32 = 0x20;
constexpr std::uint32_t kTargetNumber16 = 0x40;  // object or module number of 16 bits
constexpr std::uint32_t kTargetOrdinal8 = 0x80;

// "Object Page Table": the FLAGS of a page.
constexpr std::uint32_t kPageLegal = 0;
// A zero-filled page has no data in the file, and its data offset and size are written as 0.
constexpr std::uint32_t kPageZeroFilled = 3;

// Figure 2, "32-bit Linear EXE Header": the offsets of its fields from the
// "LX", and their values here.
constexpr std::size_t kCpuTypeAt = 0x08;
constexpr std::size_t kOsTypeAt = 0x0A;
constexpr std::size_t kModuleFlagsAt = 0x10;
constexpr std::size_t kModulePagesAt = 0x14;
constexpr std::size_t kEipObjectAt = 0x18;
constexpr std::size_t kEipAt = 0x1C;
constexpr std::size_t kEspObjectAt = 0x20;
constexpr std::size_t kEspAt = 0x24;
constexpr std::size_t kPageSizeAt = 0x28;
constexpr std::size_t kFixupSectionSizeAt = 0x30;
constexpr std::size_t kLoaderSectionSizeAt = 0x38;
constexpr std::size_t kObjectTableAt = 0x40;
constexpr std::size_t kObjectCountAt = 0x44;
constexpr std::size_t kObjectPageTableAt = 0x48;
constexpr std::size_t kResidentNameTableAt = 0x58;
constexpr std::size_t kEntryTableAt = 0x5C;
constexpr std::size_t kFixupPageTableAt = 0x68;
constexpr std::size_t kFixupRecordTableAt = 0x6C;
constexpr std::size_t kImportModuleTableAt = 0x70;
constexpr std::size_t kImportModuleCountAt = 0x74;
constexpr std::size_t kImportProcTableAt = 0x78;
constexpr std::size_t kDataPagesAt = 0x80;  // from the file's start, as no other offset is
constexpr std::uint32_t kHeaderSize = 0xC4;  // with the reserved bytes that later loaders read
constexpr std::uint32_t kModuleWindowCompatible = 0x200;  // a text-mode program that runs in a window
constexpr std::uint32_t kCpu386 = 2;
constexpr std::uint32_t kSystemOs2 = 1;

// Figure 1, the DOS header in front: the MZ header's fields that the stub
// must fill, and at 3Ch the offset of the LX header.
constexpr std::size_t kMzLastPageBytesAt = 0x02;
constexpr std::size_t kMzPagesAt = 0x04;
constexpr std::size_t kMzHeaderParagraphsAt = 0x08;
constexpr std::size_t kMzRelocationTableAt = 0x18;
constexpr std::size_t kLxHeaderOffsetAt = 0x3C;
// The stub must reach 0x40 bytes, so that the LX header offset written at 3Ch falls inside the
// copied stub.
constexpr std::size_t kDosHeaderSize = 0x40;  // up to the DOS 2.0 stub program

// There is one record per page that a fixup touches. A fixup crossing a page boundary gets two
// records that point to the same LxFixup. The pointers refer into program.fixups, which must
// outlive these records.
struct PageFixup {
  std::int32_t sourceOffset;  // negative for the part of a fixup that began on the page before
  const LxFixup* fixup;
};

// Writes the source type byte, the flags, the 16-bit source offset, the target number (8 or 16
// bits), the offset or ordinal field and, for an import only when nonzero, the 32-bit additive.
// For example, import module 1, ordinal 282, source offset 0x10 gives 07 01 10 00 01 1A 01. A
// negative offset is written in 16-bit two's complement, so -2 becomes FE FF.
void PutFixupRecord(ByteVector* out, const PageFixup& record) {
  const LxFixup& f = *record.fixup;
  std::uint32_t flags = f.target > 0xFF ? kTargetNumber16 : 0;
  if (f.kind == kInternalOffset32) {
    if (f.offset > 0xFFFF) flags |= kTargetOffset32;
  } else {
    flags |= kTargetImportByOrdinal;
    if (f.offset <= 0xFF) flags |= kTargetOrdinal8;
    else if (f.offset > 0xFFFF) flags |= kTargetOffset32;
    if (f.additive != 0) flags |= kTargetAdditive | kTargetAdditive32;
  }
  Put8(out, f.kind == kImportSelfRelative32 ? kSourceSelfRelative32 : kSourceOffset32);
  Put8(out, flags);
  Put16(out, static_cast<std::uint32_t>(record.sourceOffset));
  if ((flags & kTargetNumber16) != 0) Put16(out, f.target);
  else Put8(out, f.target);
  if ((flags & kTargetOrdinal8) != 0) Put8(out, f.offset);
  else if ((flags & kTargetOffset32) != 0) Put32(out, f.offset);
  else Put16(out, f.offset);
  if ((flags & kTargetAdditive) != 0) Put32(out, static_cast<std::uint32_t>(f.additive));
}

}  // namespace

// Validates the stub and names, assigns pages to the objects and sorts fixups by page. It then
// builds the LX tables in lx, with offsets counted from lx's start, and finally lays out the stub,
// the header at 16-byte alignment, the tables and the 512-aligned pages. *file is only assigned
// after every check has passed.
bool WriteLxExecutable(const ByteVector& stub, const LxProgram& program, const std::string& moduleName,
                       ByteVector* file, std::string* error) {
  // The stub: exactly the DOS program that its MZ header describes.
  if (stub.size() < kDosHeaderSize || stub[0] != 'M' || stub[1] != 'Z') return Fail(error, "the stub is no MZ program");
  if (Get16(stub, kMzHeaderParagraphsAt) * 16 < kDosHeaderSize) {
    return Fail(error, "the stub's MZ header is shorter than 64 bytes, so e_lfanew at 3Ch would lie in its code");
  }
  if (Get16(stub, kMzRelocationTableAt) < kDosHeaderSize) return Fail(error, "the stub's relocation table offset is below 40h, so e_lfanew is not read");
  const std::uint32_t lastPage = Get16(stub, kMzLastPageBytesAt);
  // The size comes from the MZ page count less the unused part of the last page; a last-page count
  // of 0 means a full page. For 3 pages with 0x80 bytes in the last, the size is 1536 - 384 =
  // 1152. Stub bytes beyond this size are dropped.
  const std::uint32_t stubSize = Get16(stub, kMzPagesAt) * 512 - (lastPage != 0 ? 512 - lastPage : 0);
  if (stubSize < kDosHeaderSize || stubSize > stub.size()) return Fail(error, "the stub is shorter than its MZ header says");
  if (moduleName.empty() || moduleName.size() > 127) return Fail(error, "the module name must have 1 to 127 characters");
  if (program.modules.size() > 0xFFFF) return Fail(error, "more than 65535 import modules");

  // Pages: each object's initialised bytes in whole pages, the rest of it left to the loader.
  std::vector<std::uint32_t> firstPage;
  // Pages cover stored bytes only, counted from 0. An object with no stored bytes gets no pages
  // and shares its firstPage with the next object. With 0x1000-byte pages, 0x2100 stored bytes
  // take 3 pages.
  std::uint32_t pageCount = 0;
  for (const LxObject& object : program.objects) {
    if (object.bytes.size() > object.virtualSize) return Fail(error, "an object holds more bytes than its size");
    firstPage.push_back(pageCount);
    pageCount += static_cast<std::uint32_t>((object.bytes.size() + kLxPageSize - 1) / kLxPageSize);
  }
  std::vector<std::vector<PageFixup>> pageFixups(pageCount);
  for (const LxFixup& fixup : program.fixups) {
    const int object = ObjectOf(program.objects, fixup.address, false);
    if (object < 0) return Fail(error, "a fixup lies outside every object");
    const std::uint32_t offset = fixup.address - program.objects[object].base;
    if (program.objects[object].bytes.size() < 4 || offset > program.objects[object].bytes.size() - 4) {
      return Fail(error, "a fixup lies outside the object's loaded contents");
    }
    if (fixup.kind == kInternalOffset32 && (fixup.target == 0 || fixup.target > program.objects.size())) {
      return Fail(error, "a fixup names an object that does not exist");
    }
    if (fixup.kind != kInternalOffset32 && (fixup.target == 0 || fixup.target > program.modules.size())) {
      return Fail(error, "a fixup names an import module that does not exist");
    }
    // Because offset is at most size - 4, all four bytes are stored bytes, so a following page
    // exists within the same object. With 0x1000-byte pages, offset 0x1FFE lands on page +1 at
    // 0xFFE, and the next page records it at -2.
    const std::uint32_t page = firstPage[object] + offset / kLxPageSize;
    const auto inPage = static_cast<std::int32_t>(offset % kLxPageSize);
    pageFixups[page].push_back({inPage, &fixup});
    // The 4 bytes run into the next page: that page lists the fixup too.
    if (inPage > static_cast<std::int32_t>(kLxPageSize) - 4) {
      pageFixups[page + 1].push_back({inPage - static_cast<std::int32_t>(kLxPageSize), &fixup});
    }
  }
  // Records are sorted by source offset within each page. stable_sort keeps fixups with equal
  // offsets in program.fixups order.
  for (std::vector<PageFixup>& records : pageFixups) {
    std::stable_sort(records.begin(), records.end(),
                     [](const PageFixup& a, const PageFixup& b) { return a.sourceOffset < b.sourceOffset; });
  }
  // These are checked again because the LxProgram passed in is not required to come from
  // ReadElfProgram.
  const int entryObject = ObjectOf(program.objects, program.entry, false);
  const int stackObject = ObjectOf(program.objects, program.stackTop, true);
  if (entryObject < 0 || stackObject < 0) return Fail(error, "the entry point or the stack lies outside every object");

  // The header starts as zeros, which fills the reserved fields. Its other fields are set once
  // every table offset is known.
  ByteVector lx(kHeaderSize, 0);
  const auto objectTable = static_cast<std::uint32_t>(lx.size());
  // "Object Table": virtual size, relocation base address, object flags,
  // page table index (from 1), page table entries, reserved.
  for (std::size_t i = 0; i < program.objects.size(); ++i) {
    const LxObject& object = program.objects[i];
    Put32(&lx, object.virtualSize);
    Put32(&lx, object.base);
    Put32(&lx, object.flags);
    Put32(&lx, firstPage[i] + 1);
    // This page count matches the firstPage step above, so each object's page table slice starts
    // at firstPage + 1.
    Put32(&lx, static_cast<std::uint32_t>((object.bytes.size() + kLxPageSize - 1) / kLxPageSize));
    Put32(&lx, 0);
  }
  // "Object Page Table": page data offset, data size, flags. A page's data
  // are its bytes up to the last non-zero one, or none for a page of zeros.
  const auto pageTable = static_cast<std::uint32_t>(lx.size());
  ByteVector pages;
  for (const LxObject& object : program.objects) {
    // Trailing zero bytes are trimmed, and a page of all zeros gets offset 0, size 0, the
    // zero-filled flag and no data. A data offset counts from the start of the data pages. Pages
    // past the stored bytes get no entry.
    for (std::size_t start = 0; start < object.bytes.size(); start += kLxPageSize) {
      std::size_t used = std::min<std::size_t>(kLxPageSize, object.bytes.size() - start);
      while (used > 0 && object.bytes[start + used - 1] == 0) --used;
      Put32(&lx, used == 0 ? 0 : static_cast<std::uint32_t>(pages.size()));
      Put16(&lx, static_cast<std::uint32_t>(used));
      Put16(&lx, used == 0 ? kPageZeroFilled : kPageLegal);
      pages.insert(pages.end(), object.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   object.bytes.begin() + static_cast<std::ptrdiff_t>(start + used));
    }
  }
  // The resident name table holds a length byte, the name and ordinal 0; a zero length byte then
  // ends the table.
  const auto residentNames = static_cast<std::uint32_t>(lx.size());
  Put8(&lx, static_cast<std::uint32_t>(moduleName.size()));
  lx.insert(lx.end(), moduleName.begin(), moduleName.end());
  Put16(&lx, 0);  // the module name's ordinal
  Put8(&lx, 0);
  const auto entryTable = static_cast<std::uint32_t>(lx.size());
  Put8(&lx, 0);  // no entry points exported
  const auto fixupPageTable = static_cast<std::uint32_t>(lx.size());
  // The loader section runs from the object table to the end of the entry table.
  const std::uint32_t loaderSize = fixupPageTable - objectTable;
  // The fixup page table has pageCount + 1 entries. Entry k is the offset of page k's first record
  // in the record table, and the last entry is the table's total size. For two pages with three
  // 7-byte records on page 0 only, the entries are 0, 21, 21.
  lx.resize(lx.size() + 4 * (std::size_t{pageCount} + 1), 0);
  const auto fixupRecords = static_cast<std::uint32_t>(lx.size());
  // Each entry is set before its page's records are written, so it holds the running size of the
  // record table.
  for (std::uint32_t page = 0; page <= pageCount; ++page) {
    Set32(&lx, fixupPageTable + 4 * page, static_cast<std::uint32_t>(lx.size()) - fixupRecords);
    if (page == pageCount) break;
    for (const PageFixup& record : pageFixups[page]) PutFixupRecord(&lx, record);
  }
  const auto importModules = static_cast<std::uint32_t>(lx.size());
  for (const std::string& module : program.modules) {
    // Failing here still leaves *file untouched.
    if (module.empty() || module.size() > 127) return Fail(error, "import module name " + module + " is too long");
    Put8(&lx, static_cast<std::uint32_t>(module.size()));
    lx.insert(lx.end(), module.begin(), module.end());
  }
  const auto importProcedures = static_cast<std::uint32_t>(lx.size());
  Put8(&lx, 0);  // imports by name would be listed here: there are none
  // The fixup section runs from the fixup page table to the end of the import procedure table.
  const std::uint32_t fixupSize = static_cast<std::uint32_t>(lx.size()) - fixupPageTable;

  // The LX header at the next 16-byte boundary past the stub, the pages at
  // the next 512-byte one past the tables, as the system's own linker writes them.
  *file = ByteVector(stub.begin(), stub.begin() + stubSize);
  // The stub is padded to a multiple of 16, where the LX header begins.
  file->resize((file->size() + 15) & ~std::size_t{15}, 0);
  const auto header = static_cast<std::uint32_t>(file->size());
  // Example: a 1152-byte stub puts the header at 1152. With 768 bytes of tables, the pages start
  // at 1920 rounded up to 2048.
  const std::uint32_t dataPages = (header + static_cast<std::uint32_t>(lx.size()) + 511) & ~std::uint32_t{511};

  lx[0] = 'L';
  lx[1] = 'X';
  Set16(&lx, kCpuTypeAt, kCpu386);
  Set16(&lx, kOsTypeAt, kSystemOs2);
  Set32(&lx, kModuleFlagsAt, kModuleWindowCompatible);
  Set32(&lx, kModulePagesAt, pageCount);
  Set32(&lx, kEipObjectAt, static_cast<std::uint32_t>(entryObject + 1));
  // EIP and ESP are written as offsets into their objects. ESP may equal the object's virtual
  // size.
  Set32(&lx, kEipAt, program.entry - program.objects[entryObject].base);
  Set32(&lx, kEspObjectAt, static_cast<std::uint32_t>(stackObject + 1));
  Set32(&lx, kEspAt, program.stackTop - program.objects[stackObject].base);
  Set32(&lx, kPageSizeAt, kLxPageSize);
  Set32(&lx, kFixupSectionSizeAt, fixupSize);
  Set32(&lx, kLoaderSectionSizeAt, loaderSize);
  Set32(&lx, kObjectTableAt, objectTable);
  Set32(&lx, kObjectCountAt, static_cast<std::uint32_t>(program.objects.size()));
  Set32(&lx, kObjectPageTableAt, pageTable);
  Set32(&lx, kResidentNameTableAt, residentNames);
  Set32(&lx, kEntryTableAt, entryTable);
  Set32(&lx, kFixupPageTableAt, fixupPageTable);
  Set32(&lx, kFixupRecordTableAt, fixupRecords);
  Set32(&lx, kImportModuleTableAt, importModules);
  Set32(&lx, kImportModuleCountAt, static_cast<std::uint32_t>(program.modules.size()));
  Set32(&lx, kImportProcTableAt, importProcedures);
  Set32(&lx, kDataPagesAt, dataPages);

  file->insert(file->end(), lx.begin(), lx.end());
  // Zeros pad the tables up to the data pages offset.
  file->resize(dataPages, 0);
  file->insert(file->end(), pages.begin(), pages.end());
  // The LX header offset is patched at 3Ch in the copied stub, which is valid because stubSize is
  // at least 0x40.
  Set32(file, kLxHeaderOffsetAt, header);
  return true;
}
