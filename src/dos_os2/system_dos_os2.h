// SPDX-License-Identifier: MIT
// The few calls through which DOS (system_dos.cc) and OS/2 (system_os2.cc)
// each supply the system services they share, which are written once over
// them in system_dos_os2.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "startup_args.h"
#include "system.h"

// Opens name for reading: true with its handle in *handle, else false with
// the system's error in *error. The two systems share the codes that tell a
// shortage: 4 when no handle is left, 8 when memory is.
bool OpenForReading(const char* name, int* handle, std::uint32_t* error);
// A character device (CON, NUL...) or a pipe rather than a disk file.
bool IsDevice(int handle);
// Reads up to size bytes of handle into buffer; how many it got, 0 at the
// end of the file or on an error.
int ReadSome(int handle, unsigned char* buffer, int size);
// Sets the position of handle to offset bytes from the start; false when the
// system refuses.
bool SeekFromStart(int handle, std::uint32_t offset);
// Sets *kind from the attributes of name: a directory (or a volume label) is
// kNameOther, anything else a regular file. False when name has none to
// read: no such name, or a device, which has none on every system.
bool KindFromAttributes(const char* name, NameKind* kind);

// The command line as one string, the program's name first and in quotes so
// that the list's first word is all of it, and the arena its list is built in.
struct CommandLine {
  std::string_view text;
  char* arena;
  std::size_t arenaSize;
};
// False when the command line does not fit the room kept for it.
bool ReadCommandLine(CommandLine* line);
// The directory search of patterns on the command line (see DirectorySearch).
void SearchDirectory(void* context, const char* pattern, FoundFileSink sink, void* sinkContext);

// The checks of CreatePage before anything is made: false when name cannot be
// replaced at the end (a directory, a read-only file); *exists tells whether
// a page of that name is there already.
bool CheckPage(const char* name, bool* exists);
// Makes name as an empty file, where there was no page, noting how it was
// made for RemoveMadePage; false when it cannot.
bool MakeEmptyPage(const char* name);
// The new temporary file beside the page that the page is written to;
// nullptr, with nothing of it left, when none can be made.
std::FILE* CreateTemporary();
// Removes the empty page made by MakeEmptyPage, if it still is that file.
void RemoveMadePage();
