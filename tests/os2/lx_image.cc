// SPDX-License-Identifier: MIT
// The LX file read into memory: its header, objects, pages and fixups, as the
// format description lays them out (lx_format.h).
#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lx_format.h"
#include "lxload.h"

// Reads the whole program file into memory, checks the LX header, maps each object as anonymous
// memory, copies its physical pages in, applies the fixup records page by page, then gives each
// object the protection its flags ask for and returns the entry point and stack. Every read of the
// file goes through Read8, which refuses the file at any offset past its end. Load fills file, lx
// and objects before ApplyFixups reads them. Object number n, counted from 1 as in the format, is
// objects[n - 1].
std::vector<Object> objects;

namespace {

std::vector<unsigned char> file;
// Stays 0 for a bare LX file; a file opening with an MZ stub has it read from offset 0x3C of that
// stub.
uint32_t lx = 0;  // where the LX header starts

// Read16 and Read32 are built from this, so every byte of a wider read is checked on its own.
uint32_t Read8(uint32_t at) {
  if (at >= file.size()) Refuse("a table runs past the end of the file (offset 0x%x)", at);
  return file[at];
}
uint32_t Read16(uint32_t at) { return Read8(at) | Read8(at + 1) << 8; }
// Little-endian: the bytes 78 56 34 12 read as 0x12345678.
uint32_t Read32(uint32_t at) { return Read16(at) | Read16(at + 2) << 16; }
uint32_t Header(uint32_t field) { return Read32(lx + field); }

// Writes SIZE bytes of VALUE at ADDRESS, skipping any that fall outside the
// object (a fixup crossing a page boundary is listed in both pages).
void Patch(const Object& object, int64_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    const int64_t at = offset + i;
    // A fixup listed in two pages writes the same bytes from each, e.g. offset 0xFFE of page 0 and
    // offset -2 of page 1 both land at 0xFFE; bytes before the object's start or past its mapping
    // are dropped rather than written.
    if (at >= 0 && at < object.mappedSize) object.memory[at] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// An offset equal to the object's size is accepted, so a pointer just past the end (a stack top)
// can be formed. The cast of a pointer to uint32_t compiles only where pointers are 32 bits.
uint32_t AddressOf(uint32_t objectNumber, uint32_t offset) {
  if (objectNumber == 0 || objectNumber > objects.size())
    Refuse("a fixup names object %u of %zu", objectNumber, objects.size());
  const Object& object = objects[objectNumber - 1];
  if (offset > object.size) Refuse("a fixup points past the end of object %u (offset 0x%x)", objectNumber, offset);
  return reinterpret_cast<uint32_t>(object.memory) + offset;
}

// Each entry is a length byte and that many characters, with no terminator; the count in the
// header says how many there are.
std::vector<std::string> ImportModules() {
  std::vector<std::string> modules;
  uint32_t at = lx + Header(kImportModuleTableOffset);
  for (uint32_t i = 0; i < Header(kImportModuleCount); ++i) {
    const uint32_t length = Read8(at);
    std::string name;
    for (uint32_t j = 0; j < length; ++j) name += static_cast<char>(Read8(at + 1 + j));
    modules.push_back(name);
    at += 1 + length;
  }
  return modules;
}

void ApplyFixups() {
  const std::vector<std::string> modules = ImportModules();
  const uint32_t pageSize = Header(kPageSize);
  const uint32_t pageTable = lx + Header(kFixupPageTableOffset), recordTable = lx + Header(kFixupRecordTableOffset);
  std::vector<std::string> missing;
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const Object& object = objects[o];
    // The fixup page table is indexed by page number from 1: entry page-1 holds where a page's
    // records start, entry page where they end, hence its one extra entry.
    for (uint32_t p = 0; p < object.pages; ++p) {
      const uint32_t page = object.firstPage + p;  // from 1
      uint32_t at = recordTable + Read32(pageTable + kFixupPageEntrySize * (page - 1));
      const uint32_t end = recordTable + Read32(pageTable + kFixupPageEntrySize * page);
      while (at < end) {
        const uint32_t source = Read8(at), flags = Read8(at + 1);
        at += 2;
        const uint32_t kind = source & kSourceTypeMask;
        // Only 32-bit offsets and 32-bit self-relative offsets are patched; anything else refuses
        // the file.
        if ((source & kSourceAlias) != 0) Refuse("a fixup to a 16:16 alias (source type 0x%02x) at 0x%x", source, at - 2);
        if (kind != kSourceOffset32 && kind != kSourceSelfRelative32)
          Refuse("a fixup of source type %u at 0x%x; only 7 and 8 are loaded", kind, at - 2);
        const bool list = (source & kSourceList) != 0;
        uint32_t count = 1;
        int32_t single = 0;
        if (list) {
          count = Read8(at++);
        } else {
          // The source offset is signed, so a fixup that begins in the previous page reads as
          // negative (0xFFFE is -2).
          single = static_cast<int16_t>(Read16(at));
          at += 2;
        }
        const bool wideNumber = (flags & kTargetNumber16) != 0;
        const bool wideOffset = (flags & kTargetOffset32) != 0;
        uint32_t target = 0;
        switch (flags & kTargetTypeMask) {
          case kTargetInternal: {
            const uint32_t number = wideNumber ? Read16(at) : Read8(at);
            at += wideNumber ? 2 : 1;
            const uint32_t offset = wideOffset ? Read32(at) : Read16(at);
            at += wideOffset ? 4 : 2;
            target = AddressOf(number, offset);
            break;
          }
          case kTargetImportByOrdinal: {
            const uint32_t module = wideNumber ? Read16(at) : Read8(at);
            at += wideNumber ? 2 : 1;
            uint32_t ordinal;
            // The 8-bit ordinal flag is checked before the 32-bit one, so it wins when both are
            // set.
            if ((flags & kTargetOrdinal8) != 0) {
              ordinal = Read8(at++);
            } else if (wideOffset) {
              ordinal = Read32(at);
              at += 4;
            } else {
              ordinal = Read16(at);
              at += 2;
            }
            if (module == 0 || module > modules.size())
              Refuse("a fixup names import module %u of %zu", module, modules.size());
            const std::string& moduleName = modules[module - 1];
            // Only DOSCALLS, in any letter case, is provided; any other module, or an ordinal
            // DoscallsEntry answers 0 for, is recorded once in missing. Parsing goes on so every
            // missing import is named in one refusal.
            const uint32_t entry = strcasecmp(moduleName.c_str(), "DOSCALLS") == 0 ? DoscallsEntry(ordinal) : 0;
            if (entry == 0) {
              const std::string name = moduleName + "." + std::to_string(ordinal);
              if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
            } else {
              target = entry;
            }
            break;
          }
          case kTargetImportByName:
            Refuse("an import by name (fixup at 0x%x); only imports by ordinal are loaded", at - 2);
          default:
            Refuse("a fixup through the entry table (at 0x%x)", at - 2);
        }
        if ((flags & kTargetAdditive) != 0) {
          const bool wideAdditive = (flags & kTargetAdditive32) != 0;
          // The additive value follows the target fields and is added to the resolved address.
          target += wideAdditive ? Read32(at) : Read16(at);
          at += wideAdditive ? 4 : 2;
        }
        for (uint32_t i = 0; i < count; ++i) {
          int32_t offset = single;
          if (list) {
            offset = static_cast<int16_t>(Read16(at));
            at += 2;
          }
          // Worked example: in page 1, offset -2 gives 1 * 0x1000 - 2 = 0xFFE within the object.
          const int64_t inObject = int64_t{p} * pageSize + offset;
          const uint32_t sourceAddress = reinterpret_cast<uint32_t>(object.memory) + static_cast<uint32_t>(inObject);
          // A self-relative offset counts from the end of its 4 bytes.
          Patch(object, inObject, kind == kSourceOffset32 ? target : target - (sourceAddress + 4), 4);
        }
      }
      // The records must end exactly where the next page's begin; a record read past that point
      // refuses the file.
      if (at != end) Refuse("the fixups of page %u overrun their end", page);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    Refuse("imports %s, which lxload does not provide", names.c_str());
  }
}

}  // namespace

// Loads programPath and returns its entry point and stack top. With atBase false, objects are
// mapped wherever mmap chooses unless internal fixups were already applied in the file, so that an
// internal fixup left unapplied shows up.
ProgramStart Load(bool atBase) {
  FILE* input = std::fopen(programPath, "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "lxload: cannot open %s: %s\n", programPath, std::strerror(errno));
    std::exit(127);
  }
  unsigned char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, input)) > 0;)
    file.insert(file.end(), chunk, chunk + got);
  std::fclose(input);

  // Without an MZ stub, lx stays 0 and the file must open with "LX" itself.
  if (file.size() >= kDosHeaderSize && file[0] == 'M' && file[1] == 'Z') lx = Read32(kLxHeaderOffset);
  if (Read8(lx) != 'L' || Read8(lx + 1) != 'X') Refuse("no LX header (at 0x%x)", lx);
  if (Read8(lx + kByteOrder) != 0 || Read8(lx + kWordOrder) != 0) Refuse("not little-endian");
  if (Header(kFormatLevel) != 0) Refuse("format level %u", Header(kFormatLevel));
  const uint32_t cpu = Read16(lx + kCpuType), system = Read16(lx + kOsType);
  if (cpu < kCpu286 || cpu > kCpu486) Refuse("CPU type %u", cpu);
  if (system != kOsOs2) Refuse("operating system type %u, not OS/2", system);
  const uint32_t moduleFlags = Header(kModuleFlags);
  if ((moduleFlags & kModuleTypeMask) != 0) Refuse("not a program (module flags 0x%x)", moduleFlags);
  const uint32_t pageSize = Header(kPageSize), shift = Header(kPageOffsetShift);
  // Only 4096-byte pages are loaded, which the mapping arithmetic below relies on.
  if (pageSize != 4096) Refuse("page size %u", pageSize);
  const bool fixupsRemoved = (moduleFlags & kModuleInternalFixupsApplied) != 0;

  const uint32_t count = Header(kObjectCount), table = lx + Header(kObjectTableOffset);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = table + kObjectEntrySize * i;
    Object object;
    object.size = Read32(at + kObjectVirtualSize);
    object.base = Read32(at + kObjectBaseAddress);
    object.flags = Read32(at + kObjectFlags);
    object.firstPage = Read32(at + kObjectPageTableIndex);
    object.pages = Read32(at + kObjectPageCount);
    // Room for the larger of the virtual size and the pages in the file, in whole pages: size
    // 0x1800 with one page maps 0x2000 bytes.
    object.mappedSize = std::max((object.size + pageSize - 1) / pageSize, object.pages) * pageSize;
    // An object with neither size nor pages still gets one page, since mmap refuses a length of 0.
    if (object.mappedSize == 0) object.mappedSize = pageSize;
    if (object.pages != 0 && (object.firstPage == 0 || object.firstPage + object.pages - 1 > Header(kModulePages)))
      Refuse("object %u's pages %u..%u lie outside the %u pages", i + 1, object.firstPage,
             object.firstPage + object.pages - 1, Header(kModulePages));
    // Elsewhere than the base unless the file cannot move, so that a missing
    // internal fixup shows.
    const bool fixed = atBase || fixupsRemoved;
    void* memory = mmap(fixed ? reinterpret_cast<void*>(object.base) : nullptr, object.mappedSize,
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (fixed ? MAP_FIXED_NOREPLACE : 0), -1, 0);
    // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping; the returned address is
    // also compared with the base.
    if (memory == MAP_FAILED || (fixed && reinterpret_cast<uint32_t>(memory) != object.base))
      Refuse("cannot map object %u (0x%x bytes at 0x%x)", i + 1, object.mappedSize, object.base);
    object.memory = static_cast<unsigned char*>(memory);
    const uint32_t pageTable = lx + Header(kObjectPageTableOffset), dataPages = Header(kDataPagesOffset);
    for (uint32_t p = 0; p < object.pages; ++p) {
      const uint32_t entry = pageTable + kPageEntrySize * (object.firstPage + p - 1);
      const uint32_t offset = Read32(entry + kPageDataOffset), size = Read16(entry + kPageDataSize),
                     flags = Read16(entry + kPageFlags);
      // Anonymous mappings start zeroed, so invalid and zero-filled pages need no copy.
      if (flags == kPageInvalid || flags == kPageZeroFilled) continue;  // the mapping is zeros
      if (flags != kPageLegal)
        Refuse("page %u has type %u (only physical and zero pages are loaded)", object.firstPage + p, flags);
      // Computed in 64 bits so a large offset shifted by PAGE OFFSET SHIFT cannot wrap past the
      // bounds check.
      const uint64_t from = uint64_t{dataPages} + (uint64_t{offset} << shift);
      if (size > pageSize || from + size > file.size()) Refuse("page %u lies outside the file", object.firstPage + p);
      std::memcpy(object.memory + p * pageSize, file.data() + from, size);
    }
    objects.push_back(object);
  }
  // Fixups are written while every object is still writable; the protections are applied only
  // afterwards.
  ApplyFixups();
  for (const Object& object : objects) {
    const int protection = ((object.flags & kObjectReadable) != 0 ? PROT_READ : 0) |
                           ((object.flags & kObjectWritable) != 0 ? PROT_WRITE : 0) |
                           ((object.flags & kObjectExecutable) != 0 ? PROT_EXEC : 0);
    mprotect(object.memory, object.mappedSize, protection);
  }

  const uint32_t eipObject = Header(kEipObject), espObject = Header(kEspObject);
  if (eipObject == 0 || eipObject > objects.size()) Refuse("no entry point (EIP object %u)", eipObject);
  if (espObject == 0 || espObject > objects.size()) Refuse("no stack (ESP object %u)", espObject);
  // The stack pointer is rounded down to a multiple of 4; a top of 0x1000 stays 0x1000.
  return {AddressOf(eipObject, Header(kEip)), AddressOf(espObject, Header(kEsp)) & ~3u};
}
