// SPDX-License-Identifier: MIT
// The file calls with which the turns of systems that fetch nothing early
// (turns_by_name.cc) keep the file of a turn open; each of those systems
// carries them: system_windows.cc, and system_dos_os2.cc for DOS and OS/2.
#pragma once

#include <cstdint>

// An open file: a handle of the system.
using TurnFile = std::uintptr_t;

// Opens name for reading when it is a regular file; false when it is not (a
// device, a pipe, a directory, a name with a wildcard) or cannot be opened,
// with the reason noted for LastReadShortage as ReadFileStart notes it.
bool OpenTurnFile(const char* name, TurnFile* file);
// Reads up to size bytes from offset on into buffer and returns how many it
// got: fewer at the end of the file, 0 past it; -1 when offset cannot be
// reached.
int ReadTurnFileAt(TurnFile file, long offset, unsigned char* buffer, int size);
// ReadTurnFileAt from offset 0 of a file just opened, without moving there
// first where the system's reads go from the handle's position.
int ReadTurnFileStart(TurnFile file, unsigned char* buffer, int size);
void CloseTurnFile(TurnFile file);
