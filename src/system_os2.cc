// SPDX-License-Identifier: MIT
// The system services of the OS/2 build, through the Control Program calls of
// DOSCALLS (os2/doscalls.h).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nolibc/runtime.h"
#include "os2/doscalls.h"
#include "os2/start.h"
#include "startup_args.h"
#include "system.h"
#include "turn_files.h"

const PathStyle kSystemPathStyle = kDosPaths;

namespace {

// The argument list's arena: its own megabyte, far more than the longest
// command line OS/2 passes can expand to in 8.3 or long names alike.
alignas(char*) char argumentArena[1024 * 1024];
// The program's name, then the arguments: OS/2 passes at most 64 KB of both
// and the environment together.
char commandLine[2 + 260 + 1 + 64 * 1024];

// The page is written to one of these first and takes the page's name only
// once whole: DosMove renames over no existing file. A name is used only if
// no file of that name exists; '$' is no pattern character.
constexpr const char* kTemporaryPages[] = {"ZARVEN$0.TMP", "ZARVEN$1.TMP", "ZARVEN$2.TMP", "ZARVEN$3.TMP",
                                           "ZARVEN$4.TMP", "ZARVEN$5.TMP", "ZARVEN$6.TMP", "ZARVEN$7.TMP",
                                           "ZARVEN$8.TMP", "ZARVEN$9.TMP"};
const char* temporaryPage = nullptr;
const char* pageName = nullptr;
// No page existed, so an empty one was made up front: the run removes it
// again when it fails, if it is still that empty file.
bool madeEmptyPage = false;
FileStatus3 madeStatus;

// A name that still holds a wildcard names no file, but OS/2 would take it
// for the first file that matches.
bool HasWildcard(const char* name) { return std::strcspn(name, "*?") != std::strlen(name); }

// What the last open for reading lacked: handles (OS/2 error 4) or memory (8).
const char* shortage = nullptr;

bool OpenForReading(const char* name, FileHandle* file) {
  std::uint32_t action = 0;
  const ApiResult result = DosOpen(name, file, &action, 0, 0, kOpenIfExists,
                                   kAccessReadOnly | kShareDenyNone | kNoInherit | kFailOnError, nullptr);
  shortage = result == 4 ? "Too many open files" : result == 8 ? "Not enough memory" : nullptr;
  return result == 0;
}

// Creates name for writing, only if nothing of that name exists.
ApiResult CreateNew(const char* name, std::uint32_t attributes, FileHandle* file) {
  std::uint32_t action = 0;
  return DosOpen(name, file, &action, 0, attributes, kCreateIfNewFailIfExists,
                 kAccessWriteOnly | kShareDenyWrite | kNoInherit | kFailOnError, nullptr);
}

// A character device (CON, NUL...) or a pipe rather than a disk file.
bool IsDevice(FileHandle file) {
  std::uint32_t type = 0;
  std::uint32_t attributes = 0;
  return DosQueryHType(file, &type, &attributes) != 0 || (type & 0xFF) != kHandleTypeFile;
}

bool Attributes(const char* name, std::uint32_t* attributes) {
  FileStatus3 status{};
  if (DosQueryPathInfo(name, kInfoLevelStandard, &status, sizeof status) != 0) return false;
  *attributes = status.attributes;
  return true;
}

// Another run may have written its page into the one made here: only a file
// still empty and of the dates and times it was made with is removed.
void RemoveMadePage() {
  if (!madeEmptyPage) return;
  madeEmptyPage = false;
  FileStatus3 now{};
  if (DosQueryPathInfo(pageName, kInfoLevelStandard, &now, sizeof now) == 0 && now.size == 0 &&
      (now.attributes & kFileDirectory) == 0 && std::memcmp(now.dates, madeStatus.dates, sizeof now.dates) == 0) {
    DosDelete(pageName);
  }
}

void SearchDirectory(void* /*context*/, const char* pattern, FoundFileSink sink, void* sinkContext) {
  static FindBuffer3 found;
  std::uint32_t search = kCreateSearchHandle;
  std::uint32_t count = 1;
  // Hidden, system and directory entries are asked for too, so that the list
  // leaves them out by its own rule; and read-only and archived files, which
  // OS/2 finds anyway, but a stricter reading of the call would not.
  if (DosFindFirst(pattern, &search, kFileReadOnly | kFileHidden | kFileSystem | kFileDirectory | kFileArchived,
                   &found, sizeof found, &count, kInfoLevelStandard) != 0) {
    return;
  }
  while (count == 1) {
    const FoundFile file{found.name, (found.attributes & kFileDirectory) != 0, (found.attributes & kFileHidden) != 0,
                         (found.attributes & kFileSystem) != 0};
    if (!sink(sinkContext, file)) break;
    count = 1;
    if (DosFindNext(search, &found, sizeof found, &count) != 0) break;
  }
  DosFindClose(search);
}

}  // namespace

// OS/2 starts every program with its standard handles open.
void GuardStandardStreams() {}

void UseSystemArguments(int& argc, char**& argv) {
  // The name goes in quotes, so that the list's first word is all of it.
  const char* program = os2CommandLine;
  const std::size_t programLength = std::strlen(program);
  const char* arguments = program + programLength + 1;
  const std::size_t argumentsLength = std::strlen(arguments);
  ArgumentList list;
  StartArgumentList(&list, argumentArena, sizeof argumentArena);
  std::size_t length = 0;
  const bool fits = programLength + argumentsLength + 3 <= sizeof commandLine;
  if (fits) {
    commandLine[length++] = '"';
    std::memcpy(commandLine + length, program, programLength);
    length += programLength;
    commandLine[length++] = '"';
    commandLine[length++] = ' ';
    std::memcpy(commandLine + length, arguments, argumentsLength);
    length += argumentsLength;
  }
  if (!fits || !BuildArgumentList({commandLine, length}, {SearchDirectory, nullptr}, &list)) {
    std::fputs(kTooManyNamesMessage, stderr);
    std::exit(kTooManyNamesStatus);
  }
  argc = list.count;
  argv = list.names;
  // Names are blind to case here, so the help words are too.
  const char* word = argc == 2 ? HelpWordInAnyCase(argv[1]) : nullptr;
  if (word != nullptr && KindOfName(argv[1]) == kNameMissing) argv[1] = const_cast<char*>(word);
}

NameKind KindOfName(const char* name) {
  if (HasWildcard(name)) return kNameMissing;
  std::uint32_t attributes = 0;
  if (Attributes(name, &attributes)) return (attributes & kFileDirectory) != 0 ? kNameOther : kNameRegularFile;
  // Devices may have no path information, but they open.
  FileHandle file = 0;
  if (!OpenForReading(name, &file)) return kNameMissing;
  const bool device = IsDevice(file);
  DosClose(file);
  return device ? kNameOther : kNameRegularFile;
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  shortage = nullptr;
  if (HasWildcard(name)) return -1;
  FileHandle file = 0;
  if (!OpenForReading(name, &file)) return -1;
  // A device is never read: CON would wait for the keyboard.
  if (IsDevice(file)) {
    DosClose(file);
    return -1;
  }
  int count = 0;
  while (count < size) {
    std::uint32_t got = 0;
    if (DosRead(file, buffer + count, static_cast<std::uint32_t>(size - count), &got) != 0 || got == 0) break;
    count += static_cast<int>(got);
  }
  DosClose(file);
  return count;
}

const char* LastReadShortage() { return shortage; }

std::FILE* CreatePage(const char* name) {
  // The page must be replaceable at the end: a directory or a read-only file
  // of that name fails now, as creating it would elsewhere. A hidden or
  // system page stays so: the temporary file is made with those attributes.
  std::uint32_t attributes = 0;
  const bool pageExists = Attributes(name, &attributes);
  if (pageExists && (attributes & (kFileReadOnly | kFileDirectory)) != 0) return nullptr;
  const std::uint32_t kept = pageExists ? attributes & (kFileHidden | kFileSystem) : 0;

  FileHandle file = 0;
  temporaryPage = nullptr;
  for (const char* candidate : kTemporaryPages) {
    const ApiResult result = CreateNew(candidate, kept, &file);
    if (result == 0) {
      temporaryPage = candidate;
      break;
    }
    // Anything but a name that is taken ends the attempt: a full or
    // write-protected disk would refuse every other name too.
    if (result != kErrorOpenFailed && result != kErrorFileExists && result != kErrorAccessDenied &&
        result != kErrorSharingViolation && result != kErrorCannotMake) {
      return nullptr;
    }
  }
  if (temporaryPage == nullptr) return nullptr;
  std::FILE* page = nullptr;
  if (!IsDevice(file)) page = OpenStream(static_cast<int>(file));
  if (page == nullptr) {
    DosClose(file);
    DosDelete(temporaryPage);
    return nullptr;
  }

  // Where no page existed, an empty one exists from now on, so that a name
  // on the command line that is the page's own finds it.
  madeEmptyPage = false;
  pageName = name;
  if (!pageExists) {
    FileHandle empty = 0;
    if (CreateNew(name, 0, &empty) != 0) {
      CloseStream(page);
      DosDelete(temporaryPage);
      return nullptr;
    }
    DosClose(empty);
    madeEmptyPage = DosQueryPathInfo(name, kInfoLevelStandard, &madeStatus, sizeof madeStatus) == 0;
  }
  return page;
}

bool FinishPage(std::FILE* page) {
  bool whole = CloseStream(page);
  if (whole) {
    const ApiResult deleted = DosDelete(pageName);
    if (deleted != 0 && deleted != kErrorFileNotFound) whole = false;
  }
  // The old page is gone by now: should the move fail, the temporary file is
  // the one copy of the page left, so it stays.
  if (whole && DosMove(temporaryPage, pageName) != 0) return false;
  if (!whole) {
    DosDelete(temporaryPage);
    RemoveMadePage();
  }
  return whole;
}

LocalTime CurrentLocalTime() {
  // One call gives date and time together, so no midnight falls between them.
  DateTime now{};
  DosGetDateTime(&now);
  return {now.year, now.month - 1, now.day, now.weekday, now.hours, now.minutes, now.seconds};
}

// The console shows the bytes of names in its code page.
void PrintMessage(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}

bool OpenTurnFile(const char* name, TurnFile* file) {
  shortage = nullptr;
  FileHandle handle = 0;
  if (HasWildcard(name) || !OpenForReading(name, &handle)) return false;
  // A device is never read: CON would wait for the keyboard.
  if (IsDevice(handle)) {
    DosClose(handle);
    return false;
  }
  *file = handle;
  return true;
}

int ReadTurnFileAt(TurnFile file, long offset, unsigned char* buffer, int size) {
  const FileHandle handle = static_cast<FileHandle>(file);
  std::uint32_t position = 0;
  if (offset < 0 || DosSetFilePtr(handle, offset, kFromStart, &position) != 0) return -1;
  int count = 0;
  while (count < size) {
    std::uint32_t got = 0;
    if (DosRead(handle, buffer + count, static_cast<std::uint32_t>(size - count), &got) != 0 || got == 0) break;
    count += static_cast<int>(got);
  }
  return count;
}

void CloseTurnFile(TurnFile file) { DosClose(static_cast<FileHandle>(file)); }
