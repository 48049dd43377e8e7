// SPDX-License-Identifier: MIT
// The small runtime of the two systems without a C library, DOS and OS/2
// (nolibc/runtime.cc): what it offers beyond the standard declarations, and
// the three calls that each system gives it (dos/calls.cc, os2/calls.cc).
#pragma once

#include <cstdio>

// A buffered text stream on an open file handle of the system; nullptr when
// one is open already. The programs write one such file, the page.
std::FILE* OpenStream(int handle);
// Flushes and closes it; false when anything written was lost.
bool CloseStream(std::FILE* file);

// Writes count bytes to handle; false unless all of them were written (a full
// disk takes fewer).
bool SystemWrite(int handle, const char* bytes, int count);
// Closes handle; false when the system reports a failure.
bool SystemClose(int handle);
// Ends the program with status (0 to 255), after the runtime has flushed.
[[noreturn]] void SystemExit(int status);
