// SPDX-License-Identifier: MIT
// The system services of the DOS build, all through int 21h: the calls that
// DOS and OS/2 share services over (system_dos_os2.h), and the rest.
#include <cstdint>

#include "dos/dos.h"
#include "dos_os2/nolibc/runtime.h"
#include "startup_args.h"
#include "system.h"
#include "dos_os2/system_dos_os2.h"

namespace {

// The argument list's arena, most of the data segment: with 8.3 names
// 2,900 to 3,500 of them fit (14 to 17 bytes each with the pointer).
alignas(char*) char argumentArena[48 * 1024];
// The program's name, then the command tail: room for both and the quotes.
char commandLine[2 + 80 + 1 + 128];

constexpr std::uint32_t kAttributeReadOnly = 0x01;
constexpr std::uint32_t kAttributeHidden = 0x02;
constexpr std::uint32_t kAttributeSystem = 0x04;
constexpr std::uint32_t kAttributeLabel = 0x08;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kDeviceBit = 0x80;  // in the IOCTL device information
constexpr std::uint32_t kFileNotFound = 2;

constexpr std::uint32_t kAttributeArchive = 0x20;
constexpr std::uint32_t kFileExists = 0x50;

// The page is written to a new file first and takes the page's name only once
// whole: DOS has no rename over an existing file. '$' is no pattern character
// and no program makes such a name of its own; a file of that name that is
// already there is left alone and the next name is tried.
constexpr int kTemporaryNames = 11;
char temporaryPage[] = "ZARVEN$$.TMP";
const char* pageName = nullptr;
// The attributes of the page being replaced, and those of them it keeps.
std::uint32_t pageAttributes = 0;
std::uint32_t keptAttributes = 0;
// What the Ctrl-C handler removes: the temporary file (closed first while it
// is open), and the empty page made up front where there was none.
volatile bool temporaryOpen = false;
volatile bool temporaryExists = false;
volatile std::uint32_t temporaryHandle = 0;
volatile bool madePage = false;

bool Close(std::uint32_t handle) { return SystemClose(static_cast<int>(handle)); }

bool Attributes(const char* name, std::uint32_t* attributes) {
  DosRegisters r{0x4300, 0, 0, Offset(name), 0, 0};
  if (!CallDos(r)) return false;
  *attributes = r.cx;
  return true;
}

bool SetAttributes(const char* name, std::uint32_t attributes) {
  DosRegisters r{0x4301, 0, attributes, Offset(name), 0, 0};
  return CallDos(r);
}

bool Delete(const char* name, std::uint32_t* error) {
  DosRegisters r{0x4100, 0, 0, Offset(name), 0, 0};
  if (CallDos(r)) return true;
  *error = r.ax;
  return false;
}

// Creates name only if no file of that name exists (5Bh); false with the
// error in *error otherwise.
bool CreateNew(const char* name, std::uint32_t* handle, std::uint32_t* error) {
  DosRegisters r{0x5B00, 0, 0, Offset(name), 0, 0};
  if (!CallDos(r)) {
    *error = r.ax;
    return false;
  }
  *handle = r.ax;
  return true;
}

// The disk transfer area of the directory search: the default one at 80h of
// the prefix holds the command tail.
struct FindData {
  unsigned char reserved[21];
  unsigned char attributes;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];
} __attribute__((packed));
static_assert(sizeof(FindData) == 43);

// The directory entry of name, hidden or system too, as the search (4Eh)
// gives it into entry; false when there is none.
bool FindEntry(const char* name, FindData* entry) {
  DosRegisters r{0x1A00, 0, 0, Offset(entry), 0, 0};
  CallDos(r);
  r = {0x4E00, 0, kAttributeHidden | kAttributeSystem, Offset(name), 0, 0};
  return CallDos(r);
}

// The empty page made up front, as its directory entry showed it then.
FindData madeEntry;

// The program's path from the end of the environment (DOS 3 and later):
// after the last variable's double NUL, a count word, then the path.
int ProgramName(char* out, int room) {
  const std::uint16_t environment =
      static_cast<std::uint16_t>(PeekFar(PspSegment(), 0x2C) | PeekFar(PspSegment(), 0x2D) << 8);
  std::uint16_t at = 0;
  while (at < 0x7FF0 && (PeekFar(environment, at) != 0 || PeekFar(environment, at + 1) != 0)) ++at;
  if (at >= 0x7FF0 || PeekFar(environment, at + 2) == 0) return 0;
  at = static_cast<std::uint16_t>(at + 4);
  int length = 0;
  while (length < room && PeekFar(environment, at) != 0) out[length++] = static_cast<char>(PeekFar(environment, at++));
  return length;
}

}  // namespace

bool OpenForReading(const char* name, int* handle, std::uint32_t* error) {
  DosRegisters r{0x3D00, 0, 0, Offset(name), 0, 0};
  if (!CallDos(r)) {
    *error = r.ax;
    return false;
  }
  *handle = static_cast<int>(r.ax);
  return true;
}

// IOCTL 4400h: the device bit of the handle's information.
bool IsDevice(int handle) {
  DosRegisters r{0x4400, static_cast<std::uint32_t>(handle), 0, 0, 0, 0};
  return !CallDos(r) || (r.dx & kDeviceBit) != 0;
}

int ReadSome(int handle, unsigned char* buffer, int size) {
  DosRegisters r{0x3F00, static_cast<std::uint32_t>(handle), static_cast<std::uint32_t>(size), Offset(buffer), 0, 0};
  return CallDos(r) ? static_cast<int>(r.ax) : 0;
}

bool SeekFromStart(int handle, std::uint32_t offset) {
  // From the start (4200h), the offset in CX:DX.
  DosRegisters seek{0x4200, static_cast<std::uint32_t>(handle), offset >> 16, offset & 0xFFFF, 0, 0};
  return CallDos(seek);
}

bool KindFromAttributes(const char* name, NameKind* kind) {
  std::uint32_t attributes = 0;
  if (!Attributes(name, &attributes)) return false;
  *kind = (attributes & (kAttributeDirectory | kAttributeLabel)) != 0 ? kNameOther : kNameRegularFile;
  return true;
}

bool ReadCommandLine(CommandLine* line) {
  std::size_t length = 0;
  commandLine[length++] = '"';
  length += static_cast<std::size_t>(ProgramName(commandLine + length, 80));
  commandLine[length++] = '"';
  commandLine[length++] = ' ';
  length += static_cast<std::size_t>(ReadCommandTail(commandLine + length));
  *line = {{commandLine, length}, argumentArena, sizeof argumentArena};
  return true;
}

void SearchDirectory(void* /*context*/, const char* pattern, FoundFileSink sink, void* sinkContext) {
  static FindData found;
  DosRegisters r{0x1A00, 0, 0, Offset(&found), 0, 0};
  CallDos(r);
  // Hidden, system and directory entries are asked for too, so that the list
  // leaves them out by its own rule; the volume label is never asked for.
  r = {0x4E00, 0, kAttributeHidden | kAttributeSystem | kAttributeDirectory, Offset(pattern), 0, 0};
  for (bool more = CallDos(r); more; more = CallDos(r)) {
    found.name[12] = '\0';
    const std::uint32_t attributes = found.attributes;
    const FoundFile file{found.name, (attributes & (kAttributeDirectory | kAttributeLabel)) != 0,
                         (attributes & kAttributeHidden) != 0, (attributes & kAttributeSystem) != 0};
    if (!sink(sinkContext, file)) return;
    r = {0x4F00, 0, 0, 0, 0, 0};
  }
}


// Another run may have written its page into the one made here: only a file
// still empty and of the date and time it was made with is removed.
void RemoveMadePage() {
  if (!madePage) return;
  madePage = false;
  static FindData now;
  std::uint32_t error = 0;
  if (FindEntry(pageName, &now) && now.size == 0 && now.date == madeEntry.date && now.time == madeEntry.time &&
      (now.attributes & (kAttributeDirectory | kAttributeLabel)) == 0) {
    Delete(pageName, &error);
  }
}

// Ctrl-C, and Ctrl-Break, which DOS turns into Ctrl-C: the files this run
// made go, then the previous handler ends the run as DOS ends an interrupted
// program. DOS calls it on the program's stack (SS is the data segment) with
// the registers of the interrupted call.
extern "C" void RemoveRunFiles() {
  std::uint32_t error = 0;
  if (temporaryOpen) Close(temporaryHandle);
  temporaryOpen = false;
  if (temporaryExists) Delete(temporaryPage, &error);
  temporaryExists = false;
  RemoveMadePage();
}

extern "C" {
void BreakHandler();
std::uint16_t previousBreakHandler[2];  // offset, segment
}

asm(R"(
  .text
  .globl BreakHandler
BreakHandler:
  pushal
  pushw %ds
  pushw %es
  movw %ss, %ax
  movw %ax, %ds
  movw %ax, %es
  movzwl %sp, %esp
  cld
  calll RemoveRunFiles
  popw %es
  popw %ds
  popal
  ljmpw *%ss:previousBreakHandler
)");

namespace {

// Sets int 23h to BreakHandler (25h), once, keeping the handler before it
// (35h). DOS puts the previous one back when the program ends.
void CatchBreak() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(0x3523)
               : "memory");
  previousBreakHandler[0] = offset;
  previousBreakHandler[1] = segment;
  asm volatile("pushw %%ds\n\tpushw %%cs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(0x2523), "d"(Offset(reinterpret_cast<const void*>(&BreakHandler)))
               : "memory");
}

}  // namespace

// ZARVEN$$.TMP, else ZARVEN$0.TMP to ZARVEN$9.TMP: the first that is no file
// yet. A device of such a name would not do either.
std::FILE* CreateTemporary() {
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    temporaryPage[7] = attempt == 0 ? '$' : static_cast<char>('0' + attempt - 1);
    std::uint32_t handle = 0;
    std::uint32_t error = 0;
    if (!CreateNew(temporaryPage, &handle, &error)) {
      if (error == kFileExists) continue;
      return nullptr;
    }
    temporaryExists = true;
    if (IsDevice(static_cast<int>(handle))) {
      Close(handle);
      temporaryExists = false;
      continue;
    }
    std::FILE* page = OpenStream(static_cast<int>(handle));
    if (page == nullptr) {
      Close(handle);
      Delete(temporaryPage, &error);
      temporaryExists = false;
      return nullptr;
    }
    temporaryHandle = handle;
    temporaryOpen = true;
    return page;
  }
  return nullptr;
}

bool CheckPage(const char* name, bool* exists) {
  // The page must be replaceable at the end: a directory or a read-only file
  // of that name fails now, as creating it would elsewhere.
  std::uint32_t attributes = 0;
  pageName = name;
  CatchBreak();
  *exists = Attributes(name, &attributes);
  if (!*exists) return true;
  if ((attributes & (kAttributeReadOnly | kAttributeDirectory | kAttributeLabel)) != 0) return false;
  pageAttributes = attributes;
  keptAttributes = attributes & (kAttributeHidden | kAttributeSystem);
  return true;
}

bool MakeEmptyPage(const char* name) {
  std::uint32_t handle = 0;
  std::uint32_t error = 0;
  if (!CreateNew(name, &handle, &error)) return false;
  const bool device = IsDevice(static_cast<int>(handle));
  Close(handle);
  if (device) return false;
  madePage = FindEntry(name, &madeEntry);
  keptAttributes = 0;
  return true;
}

bool FinishPage(std::FILE* page) {
#ifdef ZARVEN_DOS_RAISE_BREAK
  // The test build of the Ctrl-C handler: no key can be sent to dosbox, so
  // the run raises int 23h itself once the page is in its temporary file.
  asm volatile("int $0x23" ::: "memory");
#endif
  std::uint32_t error = 0;
  bool whole = CloseStream(page);
  temporaryOpen = false;
  // A hidden or system page cannot be deleted as it is.
  if (whole && keptAttributes != 0) whole = SetAttributes(pageName, kAttributeArchive);
  // From the old page's deletion on, the temporary file may be the one copy
  // of the page: an interrupt leaves it.
  if (whole) temporaryExists = false;
  if (whole && !Delete(pageName, &error) && error != kFileNotFound) {
    if (keptAttributes != 0) SetAttributes(pageName, pageAttributes);
    whole = false;
  }
  if (whole) {
    DosRegisters r{0x5600, 0, 0, Offset(temporaryPage), 0, Offset(pageName)};
    // The old page is gone by now: should the rename fail, the temporary
    // file is the one copy of the page left, so it stays.
    if (!CallDos(r)) return false;
  }
  if (whole) {
    madePage = false;
    if (keptAttributes != 0) SetAttributes(pageName, keptAttributes | kAttributeArchive);
    return true;
  }
  Delete(temporaryPage, &error);
  temporaryExists = false;
  RemoveMadePage();
  return false;
}

LocalTime CurrentLocalTime() {
  // The date is read again after the time, so that a run at midnight does
  // not pair one day's date with the next day's time.
  DosRegisters date{0x2A00, 0, 0, 0, 0, 0};
  DosRegisters time{};
  for (;;) {
    CallDos(date);
    time = {0x2C00, 0, 0, 0, 0, 0};
    CallDos(time);
    DosRegisters again{0x2A00, 0, 0, 0, 0, 0};
    CallDos(again);
    if (again.cx == date.cx && again.dx == date.dx) break;
    date = {0x2A00, 0, 0, 0, 0, 0};
  }
  return {static_cast<int>(date.cx), static_cast<int>(date.dx >> 8) - 1, static_cast<int>(date.dx & 0xFF),
          static_cast<int>(date.ax & 0xFF), static_cast<int>(time.cx >> 8), static_cast<int>(time.cx & 0xFF),
          static_cast<int>(time.dx >> 8)};
}
