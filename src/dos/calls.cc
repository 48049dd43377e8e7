// SPDX-License-Identifier: MIT
// The three calls of the runtime on DOS, through int 21h.
#include <cstdint>

#include "dos/dos.h"
#include "dos_os2/nolibc/runtime.h"

bool SystemWrite(int handle, const char* bytes, int count) {
  DosRegisters r{0x4000, static_cast<std::uint32_t>(handle), static_cast<std::uint32_t>(count), Offset(bytes), 0, 0};
  // DOS writes fewer bytes than asked when the disk is full.
  return CallDos(r) && r.ax == static_cast<std::uint32_t>(count);
}

bool SystemClose(int handle) {
  DosRegisters r{0x3E00, static_cast<std::uint32_t>(handle), 0, 0, 0, 0};
  return CallDos(r);
}

void SystemExit(int status) {
  DosRegisters r{0x4C00u | (static_cast<std::uint32_t>(status) & 0xFF), 0, 0, 0, 0, 0};
  CallDos(r);
  __builtin_unreachable();
}
