// SPDX-License-Identifier: MIT
// The converter's tables: ELF programs built byte by byte here go in, and
// the LX file that comes out is read back field by field.
#include "elf2lx.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t Get16(const ByteVector& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t Get32(const ByteVector& b, std::size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

template <typename T>
void Append(ByteVector* out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out->insert(out->end(), bytes, bytes + sizeof value);
}

// A linked program as ld.lld leaves it with --emit-relocs: each segment is
// also one allocated section; every relocation patches the first section.
struct Segment {
  std::uint32_t address;
  std::uint32_t memorySize;
  std::uint32_t flags;  // PF_*
  ByteVector bytes;
};
struct Symbol {
  std::string name;
  std::uint32_t value;
  std::uint16_t section;  // 1 for the first segment's section, SHN_UNDEF, SHN_ABS
};
struct Relocation {
  std::uint32_t address;
  std::uint32_t type;
  std::uint32_t symbol;  // index in the list of symbols, counted from 1
};

ByteVector BuildElf(const std::vector<Segment>& segments, const std::vector<Symbol>& symbols,
                    const std::vector<Relocation>& relocations, std::uint32_t entry) {
  const auto segmentCount = static_cast<std::uint32_t>(segments.size());
  ByteVector body;  // everything after the ELF and program headers
  const std::uint32_t bodyStart = sizeof(Elf32_Ehdr) + segmentCount * sizeof(Elf32_Phdr);
  std::vector<std::uint32_t> segmentOffsets;
  for (const Segment& s : segments) {
    segmentOffsets.push_back(bodyStart + static_cast<std::uint32_t>(body.size()));
    body.insert(body.end(), s.bytes.begin(), s.bytes.end());
  }
  std::string strings(1, '\0');
  ByteVector symbolTable(sizeof(Elf32_Sym), 0);
  for (const Symbol& s : symbols) {
    Elf32_Sym entry{};
    entry.st_name = static_cast<std::uint32_t>(strings.size());
    entry.st_value = s.value;
    entry.st_shndx = s.section;
    entry.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE);
    strings += s.name + '\0';
    Append(&symbolTable, entry);
  }
  ByteVector relocationTable;
  for (const Relocation& r : relocations) Append(&relocationTable, Elf32_Rel{r.address, ELF32_R_INFO(r.symbol, r.type)});

  std::vector<Elf32_Shdr> sections(1, Elf32_Shdr{});
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    Elf32_Shdr s{};
    s.sh_type = segments[i].bytes.empty() ? SHT_NOBITS : SHT_PROGBITS;
    s.sh_flags = SHF_ALLOC;
    s.sh_addr = segments[i].address;
    s.sh_offset = segmentOffsets[i];
    s.sh_size = segments[i].memorySize;
    sections.push_back(s);
  }
  const auto symtabIndex = static_cast<std::uint32_t>(sections.size());
  auto addTable = [&](std::uint32_t type, const ByteVector& bytes, std::uint32_t link, std::uint32_t info) {
    Elf32_Shdr s{};
    s.sh_type = type;
    s.sh_offset = bodyStart + static_cast<std::uint32_t>(body.size());
    s.sh_size = static_cast<std::uint32_t>(bytes.size());
    s.sh_link = link;
    s.sh_info = info;
    body.insert(body.end(), bytes.begin(), bytes.end());
    sections.push_back(s);
  };
  addTable(SHT_SYMTAB, symbolTable, symtabIndex + 1, 1);
  addTable(SHT_STRTAB, ByteVector(strings.begin(), strings.end()), 0, 0);
  addTable(SHT_REL, relocationTable, symtabIndex, 1);

  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_386;
  header.e_version = EV_CURRENT;
  header.e_entry = entry;
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_shoff = bodyStart + static_cast<std::uint32_t>(body.size());
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = static_cast<std::uint16_t>(segmentCount);
  header.e_shentsize = sizeof(Elf32_Shdr);
  header.e_shnum = static_cast<std::uint16_t>(sections.size());
  ByteVector elf;
  Append(&elf, header);
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    Elf32_Phdr p{};
    p.p_type = PT_LOAD;
    p.p_offset = segmentOffsets[i];
    p.p_vaddr = p.p_paddr = segments[i].address;
    p.p_filesz = static_cast<std::uint32_t>(segments[i].bytes.size());
    p.p_memsz = segments[i].memorySize;
    p.p_flags = segments[i].flags;
    p.p_align = 4096;
    Append(&elf, p);
  }
  elf.insert(elf.end(), body.begin(), body.end());
  for (const Elf32_Shdr& s : sections) Append(&elf, s);
  return elf;
}

void Put32(ByteVector* bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Code at 10000h that calls DOSCALLS.282, takes the address of a table in the
// data at 20000h and of the import itself, and calls a function of its own;
// the data's 12 KB are 8 bytes in the file, the rest zeros; the stack ends them.
struct SmallProgram {
  std::vector<Segment> segments;
  std::vector<Symbol> symbols;
  std::vector<Relocation> relocations;
};
SmallProgram MakeSmallProgram() {
  SmallProgram p;
  ByteVector code(32, 0x90);
  Put32(&code, 1, static_cast<std::uint32_t>(-4 - 0x10001));  // call DOSCALLS.282: S + A - P, S = 0
  Put32(&code, 6, 0x20004 + 8);                               // table + 8
  Put32(&code, 11, 0);                                        // the import's address
  Put32(&code, 16, 0x10000 - (0x10010 + 4));                  // call start, resolved by the linker
  p.segments = {{0x10000, 32, PF_R | PF_X, code}, {0x20000, 0x3000, PF_R | PF_W, ByteVector(8, 0x11)}};
  p.symbols = {{"DOSCALLS.282", 0, SHN_UNDEF}, {"table", 0x20004, 2}, {"__stack_top", 0x23000, 2}, {"start", 0x10000, 1}};
  p.relocations = {{0x10001, R_386_PC32, 1}, {0x10006, R_386_32, 2}, {0x1000B, R_386_32, 1}, {0x10010, R_386_PLT32, 4}};
  return p;
}

TEST(ReadElfProgram, ObjectsImportsAndFixupsOfALinkedProgram) {
  const SmallProgram p = MakeSmallProgram();
  LxProgram program;
  std::string error;
  ASSERT_TRUE(ReadElfProgram(BuildElf(p.segments, p.symbols, p.relocations, 0x10000), &program, &error)) << error;

  ASSERT_EQ(program.objects.size(), 2u);
  EXPECT_EQ(program.objects[0].base, 0x10000u);
  EXPECT_EQ(program.objects[0].virtualSize, 0x1000u);
  EXPECT_EQ(program.objects[0].flags, kObjectBig | kObjectReadable | kObjectExecutable);
  EXPECT_EQ(program.objects[0].bytes.size(), 32u);
  EXPECT_EQ(program.objects[1].virtualSize, 0x3000u);
  EXPECT_EQ(program.objects[1].flags, kObjectBig | kObjectReadable | kObjectWritable);
  EXPECT_EQ(program.objects[1].bytes, ByteVector(8, 0x11));
  EXPECT_EQ(program.entry, 0x10000u);
  EXPECT_EQ(program.stackTop, 0x23000u);
  EXPECT_EQ(program.modules, std::vector<std::string>{"DOSCALLS"});

  // The call within the code needs nothing: its distance does not change.
  ASSERT_EQ(program.fixups.size(), 3u);
  const LxFixup& call = program.fixups[0];
  EXPECT_EQ(call.address, 0x10001u);
  EXPECT_EQ(call.kind, kImportSelfRelative32);
  EXPECT_EQ(call.target, 1u);
  EXPECT_EQ(call.offset, 282u);
  EXPECT_EQ(call.additive, 0);  // the linker's -4 from the start is 0 from the end
  const LxFixup& table = program.fixups[1];
  EXPECT_EQ(table.address, 0x10006u);
  EXPECT_EQ(table.kind, kInternalOffset32);
  EXPECT_EQ(table.target, 2u);
  EXPECT_EQ(table.offset, 0xCu);
  const LxFixup& address = program.fixups[2];
  EXPECT_EQ(address.kind, kImportOffset32);
  EXPECT_EQ(address.offset, 282u);
  EXPECT_EQ(address.additive, 0);
}

TEST(ReadElfProgram, StopsOnWhatLxCannotExpressAndNamesIt) {
  struct Case {
    const char* name;
    Symbol symbol;         // replaces symbol 1
    Relocation relocation;  // replaces the first relocation
    const char* message;   // part of the error
  };
  const Case cases[] = {
      {"a relocation type it does not know", {"DOSCALLS.282", 0, SHN_UNDEF}, {0x10001, R_386_GOTPC, 1}, "R_386_GOTPC"},
      {"a PC-relative reference between objects", {"data", 0x20000, 2}, {0x10001, R_386_PC32, 1},
       "PC-relative reference from object 1 to data in object 2"},
      {"an import without an ordinal", {"DosWrite", 0, SHN_UNDEF}, {0x10001, R_386_PC32, 1}, "DosWrite is no import"},
      {"an ordinal past 65535", {"DOSCALLS.65536", 0, SHN_UNDEF}, {0x10001, R_386_PC32, 1}, "DOSCALLS.65536"},
      {"an absolute symbol inside an object", {"__heap_end", 0x20008, SHN_ABS}, {0x10006, R_386_32, 1},
       "absolute symbol __heap_end"},
      {"a 16-bit relocation", {"DOSCALLS.282", 0, SHN_UNDEF}, {0x10001, R_386_16, 1}, "R_386_16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallProgram p = MakeSmallProgram();
    p.symbols[0] = c.symbol;
    p.relocations[0] = c.relocation;
    LxProgram program;
    std::string error;
    EXPECT_FALSE(ReadElfProgram(BuildElf(p.segments, p.symbols, p.relocations, 0x10000), &program, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }

  SmallProgram p = MakeSmallProgram();
  p.symbols[2].name = "stack_end";
  LxProgram program;
  std::string error;
  EXPECT_FALSE(ReadElfProgram(BuildElf(p.segments, p.symbols, p.relocations, 0x10000), &program, &error));
  EXPECT_NE(error.find("__stack_top"), std::string::npos) << error;
  p = MakeSmallProgram();
  p.segments[1].address = 0x10800;  // shares the code's page
  EXPECT_FALSE(ReadElfProgram(BuildElf(p.segments, p.symbols, {}, 0x10000), &program, &error));
  EXPECT_NE(error.find("pages of its own"), std::string::npos) << error;
}

// A DOS program with a 64-byte header, as src/dos/dos.ld writes it: 100 bytes.
ByteVector Stub() {
  ByteVector stub(100, 0xCC);
  const std::uint8_t header[0x40] = {'M', 'Z', 100, 0, 1, 0, 0, 0, 4, 0};
  std::memcpy(stub.data(), header, sizeof header);
  stub[0x18] = 0x40;
  return stub;
}

// The records of one page of the fixup record table.
ByteVector PageRecords(const ByteVector& file, std::uint32_t lx, std::uint32_t page) {
  const std::uint32_t pageTable = lx + Get32(file, lx + 0x68);
  const std::uint32_t records = lx + Get32(file, lx + 0x6C);
  const std::uint32_t from = records + Get32(file, pageTable + 4 * page);
  const std::uint32_t to = records + Get32(file, pageTable + 4 * (page + 1));
  return ByteVector(file.begin() + from, file.begin() + to);
}

TEST(WriteLxExecutable, HeaderObjectsPagesAndFixupRecords) {
  LxProgram program;
  ByteVector code(4096 + 10, 0x5A);
  code[4096 + 8] = 0;
  code[4096 + 9] = 0;  // trailing zeros stay out of the file
  ByteVector data(4096 + 4, 0);
  data[4096] = 0x77;
  program.objects = {{0x10000, 0x2000, kObjectBig | kObjectReadable | kObjectExecutable, code},
                     {0x20000, 0x3000, kObjectBig | kObjectReadable | kObjectWritable, data},
                     {0x30000, 0x10000, kObjectBig | kObjectReadable | kObjectWritable, {}}};
  program.modules = {"DOSCALLS"};
  program.fixups = {{0x10010, kInternalOffset32, 2, 0x1000, 0},
                    {0x10FFE, kImportSelfRelative32, 1, 282, 0},  // runs into the second page
                    {0x10020, kImportOffset32, 1, 5, 8},
                    {0x10030, kInternalOffset32, 3, 0x10000, 0}};
  program.entry = 0x10004;
  program.stackTop = 0x40000;
  ByteVector file;
  std::string error;
  ASSERT_TRUE(WriteLxExecutable(Stub(), program, "ZARVEN", &file, &error)) << error;

  // The stub as it was, its e_lfanew pointing at the LX header.
  const ByteVector stub = Stub();
  const std::uint32_t lx = Get32(file, 0x3C);
  EXPECT_EQ(lx, 112u);  // 100 bytes, then the next 16-byte boundary
  EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + 0x3C, file.begin()));
  EXPECT_TRUE(std::equal(stub.begin() + 0x40, stub.end(), file.begin() + 0x40));
  EXPECT_EQ(file[lx], 'L');
  EXPECT_EQ(file[lx + 1], 'X');
  EXPECT_EQ(Get16(file, lx + 0x08), 2u);   // 386
  EXPECT_EQ(Get16(file, lx + 0x0A), 1u);   // OS/2
  EXPECT_EQ(Get32(file, lx + 0x10), 0x200u);
  EXPECT_EQ(Get32(file, lx + 0x14), 4u);   // two pages of code, two of data, none of stack
  EXPECT_EQ(Get32(file, lx + 0x18), 1u);
  EXPECT_EQ(Get32(file, lx + 0x1C), 4u);
  EXPECT_EQ(Get32(file, lx + 0x20), 3u);
  EXPECT_EQ(Get32(file, lx + 0x24), 0x10000u);
  EXPECT_EQ(Get32(file, lx + 0x28), 4096u);
  EXPECT_EQ(Get32(file, lx + 0x44), 3u);
  EXPECT_EQ(Get32(file, lx + 0x74), 1u);

  struct ObjectEntry {
    std::uint32_t size, base, flags, firstPage, pages;
  };
  const ObjectEntry objects[] = {
      {0x2000, 0x10000, 0x2005, 1, 2}, {0x3000, 0x20000, 0x2003, 3, 2}, {0x10000, 0x30000, 0x2003, 5, 0}};
  const std::uint32_t objectTable = lx + Get32(file, lx + 0x40);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t at = objectTable + 24 * i;
    EXPECT_EQ(Get32(file, at), objects[i].size);
    EXPECT_EQ(Get32(file, at + 4), objects[i].base);
    EXPECT_EQ(Get32(file, at + 8), objects[i].flags);
    EXPECT_EQ(Get32(file, at + 12), objects[i].firstPage);
    EXPECT_EQ(Get32(file, at + 16), objects[i].pages);
  }

  // Each page entry: where its bytes are, how many, and whether it is all zeros (3).
  struct PageEntry {
    std::uint32_t size, flags;
    ByteVector bytes;
  };
  const PageEntry pages[] = {{4096, 0, ByteVector(code.begin(), code.begin() + 4096)},
                             {8, 0, ByteVector(8, 0x5A)},
                             {0, 3, {}},
                             {1, 0, ByteVector(1, 0x77)}};
  const std::uint32_t pageTable = lx + Get32(file, lx + 0x48);
  const std::uint32_t dataPages = Get32(file, lx + 0x80);
  EXPECT_EQ(dataPages % 512, 0u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t at = pageTable + 8 * i;
    EXPECT_EQ(Get16(file, at + 4), pages[i].size);
    EXPECT_EQ(Get16(file, at + 6), pages[i].flags);
    const std::uint32_t from = dataPages + Get32(file, at);
    ASSERT_LE(from + pages[i].size, file.size());
    EXPECT_EQ(ByteVector(file.begin() + from, file.begin() + from + pages[i].size), pages[i].bytes);
  }
  EXPECT_EQ(file.size(), dataPages + 4096 + 8 + 1);

  // Page 1: by source offset; internal targets with 16- and 32-bit offsets, an
  // 8-bit ordinal with a 32-bit additive, a 16-bit ordinal. Page 2 repeats the
  // one that runs into it, 2 bytes before its start.
  const ByteVector first = {0x07, 0x00, 0x10, 0x00, 0x02, 0x00, 0x10,                    // object 2 + 1000h
                            0x07, 0xA5, 0x20, 0x00, 0x01, 0x05, 0x08, 0x00, 0x00, 0x00,  // DOSCALLS.5 + 8
                            0x07, 0x10, 0x30, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00,        // object 3 + 10000h
                            0x08, 0x01, 0xFE, 0x0F, 0x01, 0x1A, 0x01};                   // DOSCALLS.282, relative
  EXPECT_EQ(PageRecords(file, lx, 0), first);
  EXPECT_EQ(PageRecords(file, lx, 1), (ByteVector{0x08, 0x01, 0xFE, 0xFF, 0x01, 0x1A, 0x01}));
  EXPECT_TRUE(PageRecords(file, lx, 2).empty());
  EXPECT_TRUE(PageRecords(file, lx, 3).empty());

  const std::uint32_t modules = lx + Get32(file, lx + 0x70);
  EXPECT_EQ(std::string(file.begin() + modules, file.begin() + modules + 9), "\x08" "DOSCALLS");
  const std::uint32_t names = lx + Get32(file, lx + 0x58);
  EXPECT_EQ(std::string(file.begin() + names, file.begin() + names + 10), std::string("\x06ZARVEN\0\0\0", 10));
  // The fixup section runs from the fixup page table to the end of the import procedure table.
  EXPECT_EQ(Get32(file, lx + 0x68) + Get32(file, lx + 0x30), Get32(file, lx + 0x78) + 1);
}

TEST(WriteLxExecutable, RefusesAStubWithoutRoomForTheLxOffset) {
  LxProgram program;
  program.objects = {{0x10000, 0x1000, kObjectBig | kObjectReadable | kObjectExecutable, ByteVector(4, 0xC3)}};
  program.entry = program.stackTop = 0x10000;
  ByteVector file;
  std::string error;
  ByteVector shortHeader = Stub();
  shortHeader[8] = 2;  // 32 bytes, as DOS programs often have
  EXPECT_FALSE(WriteLxExecutable(shortHeader, program, "X", &file, &error));
  EXPECT_NE(error.find("64 bytes"), std::string::npos) << error;
  ByteVector cut = Stub();
  cut.resize(90);  // shorter than the 100 bytes its header gives
  EXPECT_FALSE(WriteLxExecutable(cut, program, "X", &file, &error));
  EXPECT_NE(error.find("shorter"), std::string::npos) << error;
  EXPECT_FALSE(WriteLxExecutable(ByteVector(100, 0), program, "X", &file, &error));
  EXPECT_TRUE(WriteLxExecutable(Stub(), program, "X", &file, &error)) << error;
}

}  // namespace
