// SPDX-License-Identifier: MIT
// What the DOSCALLS entries of lxload share: the OS/2 view of Linux files
// (names found whatever their letter case, devices, attributes, status
// records, error codes), the one question about open handles that a delete
// or a move asks, and the entries themselves, which doscalls.cc lists by
// ordinal. See docs/os2.md for the file names, attributes, devices and error
// codes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// The error codes, attribute bits and limits of the OS/2 calls.

constexpr uint32_t kNoError = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidAccess = 12;
constexpr uint32_t kErrorInvalidDrive = 15;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorOpenFailed = 110;
constexpr uint32_t kErrorBufferOverflow = 111;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorInvalidLevel = 124;
constexpr uint32_t kErrorFilenameExceedsRange = 206;

constexpr uint32_t kFileReadOnly = 0x01;
constexpr uint32_t kFileHidden = 0x02;
constexpr uint32_t kFileSystem = 0x04;
constexpr uint32_t kFileDirectory = 0x10;
constexpr uint32_t kFileArchived = 0x20;

constexpr uint32_t kMaxPath = 260;  // CCHMAXPATH, with the NUL
constexpr uint32_t kFilStandard = 1;
constexpr uint32_t kHdirSystem = 1;
constexpr uint32_t kHdirCreate = 0xFFFFFFFF;

// The attribute bits of a file are the first byte of this extended attribute.
constexpr const char* kAttributeName = "user.DOSATTRIB";

// Names: OS/2 names found on Linux, whatever their letter case.

enum Device { kNoDevice, kDeviceNul, kDeviceCon, kDeviceOther };

struct Path {
  std::string host;       // the Linux path
  std::string directory;  // the Linux path of the directory it lies in
  std::string last;       // the last component as found (or as typed)
  Device device = kNoDevice;
  bool exists = false;
  struct stat status {};
};

// Turns an OS/2 name into a Linux path: drive letter, \ or /, and every
// component found regardless of letter case. WILDCARD_LAST lets the last
// component hold * and ? (a search pattern), which is then not looked up.
uint32_t Resolve(const char* name, Path* path, bool wildcardLast = false);

// The attribute bits of the file at host: those kept in kAttributeName, the
// directory bit, and read-only where the owner may not write.
uint32_t AttributesOf(const std::string& host, const struct stat& status);

// The OS/2 error code that stands for a Linux errno value.
uint32_t ErrorOf(int error);

// FILESTATUS3's 24 bytes, which FILEFINDBUF3 repeats from its offset 4:
// creation, last access and last write date and time, size, allocation,
// attributes.
void PutStatus(unsigned char* at, const struct stat& status, uint32_t attributes);
void Put32(unsigned char* at, uint32_t value);

// Whether a handle of the program is open on that file, which a delete or a
// move then refuses (doscalls_handles.cc).
bool IsOpen(const struct stat& status);

// DATETIME, as DosGetDateTime fills it.
struct DateTime {
  uint8_t hours, minutes, seconds, hundredths, day, month;
  uint16_t year;
  int16_t timezone;
  uint8_t weekday;
};

// The entries (_System linkage: cdecl, result in EAX), by the file that holds
// them. They run on the program's stack, which need not be aligned as Linux's
// ABI wants, hence the realignment.
#define DOSCALL extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t

// doscalls_paths.cc: the calls on a name.
DOSCALL DosQueryPathInfo(const char* name, uint32_t level, unsigned char* buffer, uint32_t size);
DOSCALL DosDelete(const char* name);
DOSCALL DosMove(const char* oldName, const char* newName);
// doscalls_handles.cc: the program's open files, and how each may be shared.
DOSCALL DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size, uint32_t attribute,
                uint32_t openFlags, uint32_t openMode, void* extendedAttributes);
DOSCALL DosRead(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual);
DOSCALL DosWrite(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual);
DOSCALL DosSetFilePtr(uint32_t handle, int32_t distance, uint32_t method, uint32_t* position);
DOSCALL DosClose(uint32_t handle);
DOSCALL DosQueryHType(uint32_t handle, uint32_t* type, uint32_t* attributes);
// doscalls_search.cc: the searches of a folder.
DOSCALL DosFindFirst(const char* pattern, uint32_t* directoryHandle, uint32_t attributes, unsigned char* buffer,
                     uint32_t size, uint32_t* count, uint32_t level);
DOSCALL DosFindNext(uint32_t directoryHandle, unsigned char* buffer, uint32_t size, uint32_t* count);
DOSCALL DosFindClose(uint32_t directoryHandle);
// doscalls_process.cc: the clock, and the end of the program.
DOSCALL DosGetDateTime(DateTime* now);
DOSCALL DosExit(uint32_t action, uint32_t result);
