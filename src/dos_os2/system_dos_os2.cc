// SPDX-License-Identifier: MIT
// The system services that DOS and OS/2 share, over the calls each of them
// supplies (system_dos_os2.h).
#include "dos_os2/system_dos_os2.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos_os2/nolibc/runtime.h"
#include "startup_args.h"
#include "system.h"
#include "turns_by_name/turn_files.h"

const PathStyle kSystemPathStyle = kDosPaths;

namespace {

// A name that still holds a wildcard names no file, but the system would
// take it for the first file that matches.
bool HasWildcard(const char* name) { return std::strcspn(name, "*?") != std::strlen(name); }

// What the last open for reading lacked: handles (error 4) or memory (8).
const char* shortage = nullptr;

bool OpenName(const char* name, int* handle) {
  std::uint32_t error = 0;
  const bool opened = OpenForReading(name, handle, &error);
  shortage = opened ? nullptr : error == 4 ? "Too many open files" : error == 8 ? "Not enough memory" : nullptr;
  return opened;
}

// Reads from where handle stands until size bytes or the end of the file.
int FillFromHandle(int handle, unsigned char* buffer, int size) {
  int count = 0;
  while (count < size) {
    const int got = ReadSome(handle, buffer + count, size - count);
    if (got == 0) break;
    count += got;
  }
  return count;
}

}  // namespace

// Both systems start every program with its standard handles open.
void GuardStandardStreams() {}

void UseSystemArguments(int& argc, char**& argv) {
  CommandLine line;
  ArgumentList list;
  const bool fits = ReadCommandLine(&line);
  if (fits) StartArgumentList(&list, line.arena, line.arenaSize);
  if (!fits || !BuildArgumentList(line.text, {SearchDirectory, nullptr}, &list)) {
    std::fputs(kTooManyNamesMessage, stderr);
    std::exit(kTooManyNamesStatus);
  }
  argc = list.count;
  argv = list.names;
  // Names are blind to case here, so the help words are too.
  SpellWordsInAnyCase(argc, argv, [](const char* name) { return KindOfName(name) != kNameMissing; });
}

NameKind KindOfName(const char* name) {
  if (HasWildcard(name)) return kNameMissing;
  NameKind kind = kNameMissing;
  if (KindFromAttributes(name, &kind)) return kind;
  // Devices have no attributes to read on every system, but they open.
  int handle = 0;
  if (!OpenName(name, &handle)) return kNameMissing;
  const bool device = IsDevice(handle);
  SystemClose(handle);
  return device ? kNameOther : kNameRegularFile;
}

bool OpenTurnFile(const char* name, TurnFile* file) {
  shortage = nullptr;
  int handle = 0;
  if (HasWildcard(name) || !OpenName(name, &handle)) return false;
  // A device is never read: CON would wait for the keyboard.
  if (IsDevice(handle)) {
    SystemClose(handle);
    return false;
  }
  *file = static_cast<TurnFile>(handle);
  return true;
}

int ReadTurnFileAt(TurnFile file, long offset, unsigned char* buffer, int size) {
  const int handle = static_cast<int>(file);
  if (offset < 0 || !SeekFromStart(handle, static_cast<std::uint32_t>(offset))) return -1;
  return FillFromHandle(handle, buffer, size);
}

void CloseTurnFile(TurnFile file) { SystemClose(static_cast<int>(file)); }

int ReadTurnFileStart(TurnFile file, unsigned char* buffer, int size) {
  return FillFromHandle(static_cast<int>(file), buffer, size);
}

const char* LastReadShortage() { return shortage; }

std::FILE* CreatePage(const char* name) {
  bool exists = false;
  if (!CheckPage(name, &exists)) return nullptr;
  // The page's own name first, then the temporary file, on both systems: a
  // page that cannot be made fails the run before any temporary file exists,
  // and the empty page, made so that a name on the command line that is the
  // page's own finds it, goes again when no temporary file can be made.
  if (!exists && !MakeEmptyPage(name)) return nullptr;
  std::FILE* page = CreateTemporary();
  if (page == nullptr) RemoveMadePage();
  return page;
}

// The console shows the bytes of names in its code page.
void PrintMessage(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}
