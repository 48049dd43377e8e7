// SPDX-License-Identifier: MIT
// The system services of the OS/2 build, through the Control Program calls of
// DOSCALLS (os2/doscalls.h): the calls that DOS and OS/2 share services over
// (system_dos_os2.h), and the rest.
#include <cstdint>
#include <cstring>

#include "dos_os2/nolibc/runtime.h"
#include "os2/doscalls.h"
#include "os2/start.h"
#include "startup_args.h"
#include "system.h"
#include "dos_os2/system_dos_os2.h"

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
// The hidden and system attributes of the page being replaced, which the
// temporary file is made with, so that the page stays so.
std::uint32_t keptAttributes = 0;
// No page existed, so an empty one was made up front: the run removes it
// again when it fails, if it is still that empty file.
bool madeEmptyPage = false;
FileStatus3 madeStatus;

// Creates name for writing, only if nothing of that name exists.
ApiResult CreateNew(const char* name, std::uint32_t attributes, FileHandle* file) {
  std::uint32_t action = 0;
  return DosOpen(name, file, &action, 0, attributes, kCreateIfNewFailIfExists,
                 kAccessWriteOnly | kShareDenyWrite | kNoInherit | kFailOnError, nullptr);
}

bool Attributes(const char* name, std::uint32_t* attributes) {
  FileStatus3 status{};
  if (DosQueryPathInfo(name, kInfoLevelStandard, &status, sizeof status) != 0) return false;
  *attributes = status.attributes;
  return true;
}

}  // namespace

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

bool OpenForReading(const char* name, int* handle, std::uint32_t* error) {
  FileHandle file = 0;
  std::uint32_t action = 0;
  const ApiResult result = DosOpen(name, &file, &action, 0, 0, kOpenIfExists,
                                   kAccessReadOnly | kShareDenyNone | kNoInherit | kFailOnError, nullptr);
  if (result != 0) {
    *error = result;
    return false;
  }
  *handle = static_cast<int>(file);
  return true;
}

bool IsDevice(int handle) {
  std::uint32_t type = 0;
  std::uint32_t attributes = 0;
  return DosQueryHType(static_cast<FileHandle>(handle), &type, &attributes) != 0 || (type & 0xFF) != kHandleTypeFile;
}

int ReadSome(int handle, unsigned char* buffer, int size) {
  std::uint32_t got = 0;
  if (DosRead(static_cast<FileHandle>(handle), buffer, static_cast<std::uint32_t>(size), &got) != 0) return 0;
  return static_cast<int>(got);
}

bool SeekFromStart(int handle, std::uint32_t offset) {
  std::uint32_t position = 0;
  return DosSetFilePtr(static_cast<FileHandle>(handle), static_cast<std::int32_t>(offset), kFromStart, &position) == 0;
}

bool KindFromAttributes(const char* name, NameKind* kind) {
  std::uint32_t attributes = 0;
  if (!Attributes(name, &attributes)) return false;
  *kind = (attributes & kFileDirectory) != 0 ? kNameOther : kNameRegularFile;
  return true;
}

// OS/2 passes the program's name and then the arguments, each ending in NUL.
bool ReadCommandLine(CommandLine* line) {
  const char* program = os2CommandLine;
  const std::size_t programLength = std::strlen(program);
  const char* arguments = program + programLength + 1;
  const std::size_t argumentsLength = std::strlen(arguments);
  if (programLength + argumentsLength + 3 > sizeof commandLine) return false;
  std::size_t length = 0;
  commandLine[length++] = '"';
  std::memcpy(commandLine + length, program, programLength);
  length += programLength;
  commandLine[length++] = '"';
  commandLine[length++] = ' ';
  std::memcpy(commandLine + length, arguments, argumentsLength);
  length += argumentsLength;
  *line = {{commandLine, length}, argumentArena, sizeof argumentArena};
  return true;
}

bool CheckPage(const char* name, bool* exists) {
  // The page must be replaceable at the end: a directory or a read-only file
  // of that name fails now, as creating it would elsewhere.
  std::uint32_t attributes = 0;
  pageName = name;
  madeEmptyPage = false;
  *exists = Attributes(name, &attributes);
  if (*exists && (attributes & (kFileReadOnly | kFileDirectory)) != 0) return false;
  keptAttributes = *exists ? attributes & (kFileHidden | kFileSystem) : 0;
  return true;
}

bool MakeEmptyPage(const char* name) {
  FileHandle empty = 0;
  if (CreateNew(name, 0, &empty) != 0) return false;
  DosClose(empty);
  madeEmptyPage = DosQueryPathInfo(name, kInfoLevelStandard, &madeStatus, sizeof madeStatus) == 0;
  return true;
}

std::FILE* CreateTemporary() {
  FileHandle file = 0;
  temporaryPage = nullptr;
  for (const char* candidate : kTemporaryPages) {
    const ApiResult result = CreateNew(candidate, keptAttributes, &file);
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
  if (!IsDevice(static_cast<int>(file))) page = OpenStream(static_cast<int>(file));
  if (page == nullptr) {
    DosClose(file);
    DosDelete(temporaryPage);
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
