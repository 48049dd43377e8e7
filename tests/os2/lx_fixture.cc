// SPDX-License-Identifier: MIT
// Writes small LX programs, byte by byte, for the test loader's own tests:
// forms of fixup that the project's converter may never write (16-bit target
// offsets and object numbers, 8- and 32-bit ordinals, additive values, source
// lists, a fixup crossing a page boundary) and files lxload must refuse.
//   lx_fixture KIND OUT
// KIND good: writes "hello from a hand-made LX file" through a self-relative
//   call to DosWrite, checks that every pointer to DosExit it was given agrees
//   (status 7 if not), and ends through one of them with status 42.
// KIND missing: the same, but DosWrite's ordinal is 999.
// KIND module: the same, importing from DOSCALLX.
// KIND truncated: the file ends inside its fixup records.
// KIND write: writes the text to standard output and ends with DosWrite's
//   result as its status.
//   lx_fixture call ORDINAL NAME1 NAME2 OUT
// calls DOSCALLS.ORDINAL with the two names as its arguments (DosDelete takes
// the first, DosMove both) and ends with its result as its status.
//   lx_fixture callopen ORDINAL NAME1 NAME2 OUT
// does the same while it holds NAME1 open (read only, deny write); if the
// open fails, its result is the status.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lx_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put8(Bytes& b, std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
void Put16(Bytes& b, std::uint32_t v) {
  Put8(b, v);
  Put8(b, v >> 8);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v);
  Put16(b, v >> 16);
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header and the reserved bytes after it, which later loaders read.
constexpr std::uint32_t kHeaderRoom = 0xC4;
constexpr std::uint32_t kDosExit = 234;
constexpr std::uint32_t kMessage = 0x000, kActual = 0x100, kListed1 = 0x104, kListed2 = 0x108, kAdditive = 0x200,
                        kAction = 0x110, kHandle = 0x114, kName1 = 0x300, kName2 = 0x500, kCrossing = 0xFFE;
constexpr std::uint32_t kDosOpen = 273;
constexpr char kText[] = "hello from a hand-made LX file\r\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  const bool calls = kind == "call" || kind == "callopen";
  if ((calls && argc != 6) || (!calls && argc != 3) || std::strlen(argv[argc - 1]) == 0 ||
      (calls && (std::strlen(argv[3]) >= 0x200 || std::strlen(argv[4]) >= 0x200))) {
    std::fprintf(stderr,
                 "usage: lx_fixture good|missing|module|truncated|write OUT\n"
                 "       lx_fixture call|callopen ORDINAL NAME1 NAME2 OUT\n");
    return 2;
  }
  const char* outName = argv[argc - 1];
  const std::uint32_t writeOrdinal = kind == "missing" ? 999 : 282;

  // The code (object 1) and the fixup records of its one page.
  Bytes code, codeFixups;
  auto internal32 = [&](std::uint32_t target) {  // 16-bit object number, 32-bit offset
    Put8(codeFixups, kSourceOffset32);
    Put8(codeFixups, kTargetInternal | kTargetOffset32 | kTargetNumber16);
    Put16(codeFixups, static_cast<std::uint32_t>(code.size()));
    Put16(codeFixups, 2);
    Put32(codeFixups, target);
    Put32(code, 0);
  };
  auto callImport = [&](std::uint32_t ordinal) {  // call DOSCALLS.ordinal, self-relative
    Put8(code, 0xE8);
    Put8(codeFixups, kSourceSelfRelative32);
    Put8(codeFixups, kTargetImportByOrdinal);
    Put16(codeFixups, static_cast<std::uint32_t>(code.size()));
    Put8(codeFixups, 1);
    Put16(codeFixups, ordinal);
    Put32(code, 0);
  };
  if (calls) {
    std::size_t toExit = 0;
    if (kind == "callopen") {
      // DosOpen(name1, &handle, &action, 0, 0, open if it exists, read only and deny write, no EAs)
      for (std::uint8_t b : {0x6A, 0x00, 0x6A, 0x20, 0x6A, 0x01, 0x6A, 0x00, 0x6A, 0x00, 0x68}) Put8(code, b);
      internal32(kAction);
      Put8(code, 0x68);
      internal32(kHandle);
      Put8(code, 0x68);
      internal32(kName1);
      callImport(kDosOpen);
      for (std::uint8_t b : {0x83, 0xC4, 0x20, 0x85, 0xC0, 0x75, 0x00}) Put8(code, b);  // add esp, 32; test; jnz exit
      toExit = code.size() - 1;
    }
    Put8(code, 0x68);  // push offset name2
    internal32(kName2);
    Put8(code, 0x68);  // push offset name1
    internal32(kName1);
    callImport(static_cast<std::uint32_t>(std::stoul(argv[2])));
    for (std::uint8_t b : {0x83, 0xC4, 0x08}) Put8(code, b);  // add esp, 8
    if (toExit != 0) code[toExit] = static_cast<std::uint8_t>(code.size() - (toExit + 1));
    for (std::uint8_t b : {0x50, 0x6A, 0x01}) Put8(code, b);  // exit: push eax; push 1
    callImport(kDosExit);
  }
  Put8(code, 0x68);  // push offset actual
  internal32(kActual);
  Put8(code, 0x6A);  // push length
  Put8(code, sizeof kText - 1);
  Put8(code, 0x68);  // push offset message: an 8-bit object number, 16-bit offset
  Put8(codeFixups, kSourceOffset32);
  Put8(codeFixups, kTargetInternal);
  Put16(codeFixups, static_cast<std::uint32_t>(code.size()));
  Put8(codeFixups, 2);
  Put16(codeFixups, kMessage);
  Put32(code, 0);
  Put8(code, 0x6A);  // push 1 (standard output)
  Put8(code, 1);
  Put8(code, 0xE8);  // call DosWrite, self-relative
  Put8(codeFixups, kSourceSelfRelative32);
  Put8(codeFixups, kTargetImportByOrdinal);
  Put16(codeFixups, static_cast<std::uint32_t>(code.size()));
  Put8(codeFixups, 1);
  Put16(codeFixups, writeOrdinal);
  Put32(code, 0);
  for (std::uint8_t b : {0x83, 0xC4, 0x10}) Put8(code, b);  // add esp, 16
  if (kind == "write") {
    for (std::uint8_t b : {0x50, 0x6A, 0x01}) Put8(code, b);  // push eax; push 1
    callImport(kDosExit);
  }
  Put8(code, 0xA1);  // mov eax, [additive]
  internal32(kAdditive);
  for (std::uint8_t b : {0x83, 0xE8, 0x10}) Put8(code, b);  // sub eax, 16
  for (std::uint8_t b : {0x8B, 0x0D}) Put8(code, b);        // mov ecx, [listed1]
  internal32(kListed1);
  for (std::uint8_t b : {0x8B, 0x15}) Put8(code, b);  // mov edx, [listed2]
  internal32(kListed2);
  std::vector<std::size_t> toBad;
  for (std::uint8_t b : {0x39, 0xC8, 0x75, 0x00}) Put8(code, b);  // cmp eax, ecx; jne bad
  toBad.push_back(code.size() - 1);
  for (std::uint8_t b : {0x39, 0xCA, 0x75, 0x00}) Put8(code, b);  // cmp edx, ecx; jne bad
  toBad.push_back(code.size() - 1);
  for (std::uint8_t b : {0x3B, 0x0D}) Put8(code, b);  // cmp ecx, [crossing]; jne bad
  internal32(kCrossing);
  for (std::uint8_t b : {0x75, 0x00}) Put8(code, b);
  toBad.push_back(code.size() - 1);
  for (std::uint8_t b : {0x6A, 42, 0x6A, 0x01, 0xFF, 0x15}) Put8(code, b);  // DosExit(1, 42) through [crossing]
  internal32(kCrossing);
  for (std::size_t at : toBad) code[at] = static_cast<std::uint8_t>(code.size() - (at + 1));
  for (std::uint8_t b : {0x6A, 7, 0x6A, 0x01, 0xFF, 0x15}) Put8(code, b);  // bad: DosExit(1, 7)
  internal32(kCrossing);
  Put8(code, 0xF4);  // never reached

  // The data (object 2, two pages) and the records of each page.
  Bytes data(0x1004, 0);
  std::memcpy(data.data() + kMessage, kText, sizeof kText - 1);
  if (calls) {
    std::memcpy(data.data() + kName1, argv[3], std::strlen(argv[3]));
    std::memcpy(data.data() + kName2, argv[4], std::strlen(argv[4]));
  }
  Bytes dataFixups1, dataFixups2;
  Put8(dataFixups1, kSourceOffset32);  // DosExit + 16, a 32-bit additive value
  Put8(dataFixups1, kTargetImportByOrdinal | kTargetAdditive | kTargetAdditive32);
  Put16(dataFixups1, kAdditive);
  Put8(dataFixups1, 1);
  Put16(dataFixups1, kDosExit);
  Put32(dataFixups1, 16);
  Put8(dataFixups1, kSourceOffset32 | kSourceList);  // DosExit at two places, a 32-bit ordinal
  Put8(dataFixups1, kTargetImportByOrdinal | kTargetOffset32);
  Put8(dataFixups1, 2);
  Put8(dataFixups1, 1);
  Put32(dataFixups1, kDosExit);
  Put16(dataFixups1, kListed1);
  Put16(dataFixups1, kListed2);
  for (Bytes* page : {&dataFixups1, &dataFixups2}) {  // DosExit across the page boundary, an 8-bit ordinal
    Put8(*page, kSourceOffset32);
    Put8(*page, kTargetImportByOrdinal | kTargetOrdinal8);
    Put16(*page, page == &dataFixups1 ? kCrossing : static_cast<std::uint16_t>(kCrossing - 0x1000));
    Put8(*page, 1);
    Put8(*page, kDosExit);
  }

  // The header, the tables, then the pages at 0x400.
  Bytes lx(kHeaderRoom, 0);
  const std::uint32_t objectTable = static_cast<std::uint32_t>(lx.size());
  const std::uint32_t objectSizes[3] = {static_cast<std::uint32_t>(code.size()), 0x2000, 0x1000};
  constexpr std::uint32_t kCode = kObjectBig | kObjectReadable | kObjectExecutable;
  constexpr std::uint32_t kData = kObjectBig | kObjectReadable | kObjectWritable;
  const std::uint32_t objectFlags[3] = {kCode, kData, kData};
  const std::uint32_t firstPages[3] = {1, 2, 4}, pageCounts[3] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {  // each entry's fields in the order of the object table
    Put32(lx, objectSizes[i]);
    Put32(lx, 0x10000u * (i + 1));
    Put32(lx, objectFlags[i]);
    Put32(lx, firstPages[i]);
    Put32(lx, pageCounts[i]);
    Put32(lx, 0);
  }
  static_assert(kObjectEntrySize == 6 * 4);
  const std::uint32_t pageTable = static_cast<std::uint32_t>(lx.size());
  const std::uint32_t pageSizes[3] = {static_cast<std::uint32_t>(code.size()), 0x1000, 4};
  for (std::uint32_t i = 0, offset = 0; i < 3; offset += pageSizes[i], ++i) {
    Put32(lx, offset);
    Put16(lx, pageSizes[i]);
    Put16(lx, kPageLegal);
  }
  const std::uint32_t residentNames = static_cast<std::uint32_t>(lx.size());
  Put8(lx, 4);
  for (char c : std::string("TEST")) Put8(lx, static_cast<std::uint8_t>(c));
  Put16(lx, 0);
  Put8(lx, 0);
  const std::uint32_t entryTable = static_cast<std::uint32_t>(lx.size());
  Put8(lx, 0);
  const std::uint32_t fixupPageTable = static_cast<std::uint32_t>(lx.size());
  const std::uint32_t s1 = static_cast<std::uint32_t>(codeFixups.size());
  const std::uint32_t s2 = s1 + static_cast<std::uint32_t>(dataFixups1.size());
  const std::uint32_t s3 = s2 + static_cast<std::uint32_t>(dataFixups2.size());
  for (std::uint32_t v : {0u, s1, s2, s3}) Put32(lx, v);
  const std::uint32_t fixupRecords = static_cast<std::uint32_t>(lx.size());
  for (const Bytes* part : {&codeFixups, &dataFixups1, &dataFixups2}) lx.insert(lx.end(), part->begin(), part->end());
  const std::uint32_t importModules = static_cast<std::uint32_t>(lx.size());
  const std::string module = kind == "module" ? "DOSCALLX" : "DOSCALLS";
  Put8(lx, static_cast<std::uint32_t>(module.size()));
  for (char c : module) Put8(lx, static_cast<std::uint8_t>(c));
  const std::uint32_t importProcedures = static_cast<std::uint32_t>(lx.size());
  Put8(lx, 0);
  const std::uint32_t tablesEnd = static_cast<std::uint32_t>(lx.size());
  lx.resize(0x400, 0);
  lx.insert(lx.end(), code.begin(), code.end());
  lx.insert(lx.end(), data.begin(), data.end());

  lx[0] = 'L';
  lx[1] = 'X';
  lx[kCpuType] = kCpu486;
  lx[kOsType] = kOsOs2;
  Set32(lx, kModuleFlags, kModuleWindowCompatible);
  Set32(lx, kModulePages, 3);
  Set32(lx, kEipObject, 1);  // entry: object 1, offset 0
  Set32(lx, kEspObject, 3);  // stack: the top of object 3
  Set32(lx, kEsp, 0x1000);
  Set32(lx, kPageSize, 0x1000);
  Set32(lx, kFixupSectionSize, tablesEnd - fixupPageTable);
  Set32(lx, kLoaderSectionSize, fixupPageTable - objectTable);
  Set32(lx, kObjectTableOffset, objectTable);
  Set32(lx, kObjectCount, 3);
  Set32(lx, kObjectPageTableOffset, pageTable);
  Set32(lx, kResidentNameTableOffset, residentNames);
  Set32(lx, kEntryTableOffset, entryTable);
  Set32(lx, kFixupPageTableOffset, fixupPageTable);
  Set32(lx, kFixupRecordTableOffset, fixupRecords);
  Set32(lx, kImportModuleTableOffset, importModules);
  Set32(lx, kImportModuleCount, 1);
  Set32(lx, kImportProcTableOffset, importProcedures);
  Set32(lx, kDataPagesOffset, 0x400);
  Set32(lx, kPreloadPages, 3);
  if (kind == "truncated") lx.resize(fixupRecords + 5);

  std::FILE* out = std::fopen(outName, "wb");
  if (out == nullptr || std::fwrite(lx.data(), 1, lx.size(), out) != lx.size() || std::fclose(out) != 0) {
    std::perror(outName);
    return 1;
  }
  return 0;
}
