// SPDX-License-Identifier: MIT
// The LX format as the test loader and its fixtures read it, named after IBM's
// "LX - Linear eXecutable Module Format Description" (June 3, 1992; kept as
// shared/os2/lx-format.txt). Each group names the part of the description it
// comes from. Written apart from tools/elf2lx.cc on purpose: the loader is the
// converter's second reading of the format.
#pragma once

#include <cstdint>

// Figure 1: the DOS header's offset 3Ch holds the LX header's file offset.
constexpr std::uint32_t kLxHeaderOffset = 0x3C;
constexpr std::uint32_t kDosHeaderSize = 0x40;

// Figure 2, "32-bit Linear EXE Header": each field's offset from the "LX".
// Offsets of tables count from the LX header, the data pages' from the file's start.
constexpr std::uint32_t kByteOrder = 0x02;
constexpr std::uint32_t kWordOrder = 0x03;
constexpr std::uint32_t kFormatLevel = 0x04;
constexpr std::uint32_t kCpuType = 0x08;  // 16 bits
constexpr std::uint32_t kOsType = 0x0A;   // 16 bits
constexpr std::uint32_t kModuleFlags = 0x10;
constexpr std::uint32_t kModulePages = 0x14;
constexpr std::uint32_t kEipObject = 0x18;
constexpr std::uint32_t kEip = 0x1C;
constexpr std::uint32_t kEspObject = 0x20;
constexpr std::uint32_t kEsp = 0x24;
constexpr std::uint32_t kPageSize = 0x28;
constexpr std::uint32_t kPageOffsetShift = 0x2C;
constexpr std::uint32_t kFixupSectionSize = 0x30;
constexpr std::uint32_t kLoaderSectionSize = 0x38;
constexpr std::uint32_t kObjectTableOffset = 0x40;
constexpr std::uint32_t kObjectCount = 0x44;
constexpr std::uint32_t kObjectPageTableOffset = 0x48;
constexpr std::uint32_t kResidentNameTableOffset = 0x58;
constexpr std::uint32_t kEntryTableOffset = 0x5C;
constexpr std::uint32_t kFixupPageTableOffset = 0x68;
constexpr std::uint32_t kFixupRecordTableOffset = 0x6C;
constexpr std::uint32_t kImportModuleTableOffset = 0x70;
constexpr std::uint32_t kImportModuleCount = 0x74;
constexpr std::uint32_t kImportProcTableOffset = 0x78;
constexpr std::uint32_t kDataPagesOffset = 0x80;
constexpr std::uint32_t kPreloadPages = 0x84;

// Its CPU TYPE, OS TYPE and MODULE FLAGS values.
constexpr std::uint32_t kCpu286 = 1;
constexpr std::uint32_t kCpu386 = 2;
constexpr std::uint32_t kCpu486 = 3;
constexpr std::uint32_t kOsOs2 = 1;
constexpr std::uint32_t kModuleInternalFixupsApplied = 0x10;
constexpr std::uint32_t kModuleWindowCompatible = 0x200;
constexpr std::uint32_t kModuleTypeMask = 0x38000;  // 0: a program

// "Object Table": each entry's fields, and the object flags.
constexpr std::uint32_t kObjectEntrySize = 24;
constexpr std::uint32_t kObjectVirtualSize = 0x00;
constexpr std::uint32_t kObjectBaseAddress = 0x04;  // RELOC BASE ADDR
constexpr std::uint32_t kObjectFlags = 0x08;
constexpr std::uint32_t kObjectPageTableIndex = 0x0C;  // the first page, counted from 1
constexpr std::uint32_t kObjectPageCount = 0x10;
constexpr std::uint32_t kObjectReadable = 0x0001;
constexpr std::uint32_t kObjectWritable = 0x0002;
constexpr std::uint32_t kObjectExecutable = 0x0004;
constexpr std::uint32_t kObjectBig = 0x2000;  // 32-bit code, ESP for the stack

// "Object Page Table": each entry's fields, and the page types in its FLAGS.
constexpr std::uint32_t kPageEntrySize = 8;
constexpr std::uint32_t kPageDataOffset = 0x00;  // shifted left by PAGE OFFSET SHIFT
constexpr std::uint32_t kPageDataSize = 0x04;    // 16 bits
constexpr std::uint32_t kPageFlags = 0x06;       // 16 bits
constexpr std::uint32_t kPageLegal = 0;
constexpr std::uint32_t kPageIterated = 1;
constexpr std::uint32_t kPageInvalid = 2;
constexpr std::uint32_t kPageZeroFilled = 3;

// "Fixup Page Table": for each page, and once more for the end, the offset
// of its records in the fixup record table.
constexpr std::uint32_t kFixupPageEntrySize = 4;

// "Fixup Record Table": the source type byte (SRC) and the target flags byte
// (FLAGS) that open each record.
constexpr std::uint32_t kSourceTypeMask = 0x0F;
constexpr std::uint32_t kSourceOffset32 = 0x07;
constexpr std::uint32_t kSourceSelfRelative32 = 0x08;
constexpr std::uint32_t kSourceAlias = 0x10;  // the object's 16:16 alias
constexpr std::uint32_t kSourceList = 0x20;   // a count, and a list of source offsets after the target
constexpr std::uint32_t kTargetTypeMask = 0x03;
constexpr std::uint32_t kTargetInternal = 0x00;
constexpr std::uint32_t kTargetImportByOrdinal = 0x01;
constexpr std::uint32_t kTargetImportByName = 0x02;
constexpr std::uint32_t kTargetEntryTable = 0x03;
constexpr std::uint32_t kTargetAdditive = 0x04;
constexpr std::uint32_t kTargetOffset32 = 0x10;  // the target offset, or an ordinal, of 32 bits
constexpr std::uint32_t kTargetAdditive32 = 0x20;
constexpr std::uint32_t kTargetNumber16 = 0x40;  // the object number or module ordinal of 16 bits
constexpr std::uint32_t kTargetOrdinal8 = 0x80;
