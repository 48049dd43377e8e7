// SPDX-License-Identifier: MIT
// The OS/2 Control Program calls of the OS/2 build, each imported from
// DOSCALLS by ordinal: the asm label "DOSCALLS.<ordinal>" is left unresolved
// at link time, and tools/elf2lx turns every reference to it into an import.
// This is the one list of the ordinals the programs import. The _System
// linkage of these calls is cdecl's: arguments pushed right to left, popped by
// the caller, the result (0 or an error code) in EAX.
#pragma once

#include <cstdint>

using ApiResult = std::uint32_t;
using FileHandle = std::uint32_t;

#define ZARVEN_DOSCALLS(ordinal) __asm__("DOSCALLS." #ordinal)

// The date and time of DosGetDateTime.
struct DateTime {
  std::uint8_t hours;
  std::uint8_t minutes;
  std::uint8_t seconds;
  std::uint8_t hundredths;
  std::uint8_t day;
  std::uint8_t month;  // 1 to 12
  std::uint16_t year;
  std::int16_t timezone;
  std::uint8_t weekday;  // 0 (Sunday) to 6
};

// Information level 1 (FIL_STANDARD) of DosQueryPathInfo.
struct FileStatus3 {
  std::uint16_t dates[6];  // creation, last access, last write: date then time
  std::uint32_t size;
  std::uint32_t allocated;
  std::uint32_t attributes;
};
static_assert(sizeof(FileStatus3) == 24);

// Information level 1 of DosFindFirst and DosFindNext.
struct FindBuffer3 {
  std::uint32_t nextEntryOffset;
  std::uint16_t dates[6];
  std::uint32_t size;
  std::uint32_t allocated;
  std::uint32_t attributes;
  std::uint8_t nameLength;
  char name[256];
};
static_assert(__builtin_offsetof(FindBuffer3, name) == 29);

// Attributes of files and of the directory search.
constexpr std::uint32_t kFileReadOnly = 0x01;
constexpr std::uint32_t kFileHidden = 0x02;
constexpr std::uint32_t kFileSystem = 0x04;
constexpr std::uint32_t kFileDirectory = 0x10;
constexpr std::uint32_t kFileArchived = 0x20;

constexpr std::uint32_t kInfoLevelStandard = 1;
constexpr std::uint32_t kCreateSearchHandle = 0xFFFFFFFF;  // HDIR_CREATE
constexpr std::uint32_t kExitProcess = 1;

// DosOpen: what to do when the name exists or not, and how to open.
constexpr std::uint32_t kOpenIfExists = 0x0001;
constexpr std::uint32_t kCreateIfNewFailIfExists = 0x0010;
constexpr std::uint32_t kAccessReadOnly = 0x0000;
constexpr std::uint32_t kAccessWriteOnly = 0x0001;
constexpr std::uint32_t kShareDenyWrite = 0x0020;
constexpr std::uint32_t kShareDenyNone = 0x0040;
constexpr std::uint32_t kNoInherit = 0x0080;
constexpr std::uint32_t kFailOnError = 0x2000;  // an error code rather than the hard-error window

// DosSetFilePtr: where the distance counts from.
constexpr std::uint32_t kFromStart = 0;  // FILE_BEGIN

// DosQueryHType: the low byte of the type.
constexpr std::uint32_t kHandleTypeFile = 0;

// Error codes.
constexpr ApiResult kErrorFileNotFound = 2;
constexpr ApiResult kErrorAccessDenied = 5;
constexpr ApiResult kErrorSharingViolation = 32;
constexpr ApiResult kErrorFileExists = 80;
constexpr ApiResult kErrorCannotMake = 82;
constexpr ApiResult kErrorOpenFailed = 110;

extern "C" {
ApiResult DosQueryPathInfo(const char* name, std::uint32_t level, void* info, std::uint32_t size)
    ZARVEN_DOSCALLS(223);
ApiResult DosQueryHType(FileHandle file, std::uint32_t* type, std::uint32_t* attributes) ZARVEN_DOSCALLS(224);
ApiResult DosGetDateTime(DateTime* dateTime) ZARVEN_DOSCALLS(230);
[[noreturn]] void DosExit(std::uint32_t action, std::uint32_t result) ZARVEN_DOSCALLS(234);
ApiResult DosSetFilePtr(FileHandle file, std::int32_t distance, std::uint32_t method, std::uint32_t* position)
    ZARVEN_DOSCALLS(256);
ApiResult DosClose(FileHandle file) ZARVEN_DOSCALLS(257);
ApiResult DosDelete(const char* name) ZARVEN_DOSCALLS(259);
ApiResult DosFindClose(std::uint32_t search) ZARVEN_DOSCALLS(263);
ApiResult DosFindFirst(const char* pattern, std::uint32_t* search, std::uint32_t attributes, void* buffer,
                       std::uint32_t size, std::uint32_t* count, std::uint32_t level) ZARVEN_DOSCALLS(264);
ApiResult DosFindNext(std::uint32_t search, void* buffer, std::uint32_t size, std::uint32_t* count)
    ZARVEN_DOSCALLS(265);
ApiResult DosMove(const char* from, const char* to) ZARVEN_DOSCALLS(271);
ApiResult DosOpen(const char* name, FileHandle* file, std::uint32_t* action, std::uint32_t size,
                  std::uint32_t attributes, std::uint32_t openFlags, std::uint32_t openMode, void* extendedAttributes)
    ZARVEN_DOSCALLS(273);
ApiResult DosRead(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) ZARVEN_DOSCALLS(281);
ApiResult DosWrite(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written)
    ZARVEN_DOSCALLS(282);
}
