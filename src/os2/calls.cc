// SPDX-License-Identifier: MIT
// The three calls of the runtime on OS/2, through DOSCALLS.
#include <cstdint>

#include "dos_os2/nolibc/runtime.h"
#include "os2/doscalls.h"

bool SystemWrite(int handle, const char* bytes, int count) {
  std::uint32_t written = 0;
  // OS/2 writes fewer bytes than asked when the disk is full.
  return DosWrite(static_cast<FileHandle>(handle), bytes, static_cast<std::uint32_t>(count), &written) == 0 &&
         written == static_cast<std::uint32_t>(count);
}

bool SystemClose(int handle) { return DosClose(static_cast<FileHandle>(handle)) == 0; }

void SystemExit(int status) { DosExit(kExitProcess, static_cast<std::uint32_t>(status) & 0xFF); }
