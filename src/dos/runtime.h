// SPDX-License-Identifier: MIT
// What the DOS runtime offers beyond the standard declarations: the one file
// stream the programs write, the page, on a handle that system_dos.cc opened.
#pragma once

#include <cstdio>

// A buffered text stream on an open DOS file handle; nullptr when one is
// open already.
std::FILE* OpenStream(int handle);
// Flushes and closes it; false when anything written was lost.
bool CloseStream(std::FILE* file);
