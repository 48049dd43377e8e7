// SPDX-License-Identifier: MIT
// lxload, the test loader of the OS/2 programs: a 32-bit Linux program (run
// under qemu-i386 on 64-bit kernels) that loads a 32-bit OS/2 LX executable,
// maps its objects, applies its fixups, provides the DOSCALLS entries it
// imports over Linux calls, and enters it as OS/2 does.
//
//   lxload [--root DIR] [--drive LETTER] [--name NAME] [--at-base] [--fail-move] [--trace FILE]
//          PROGRAM.EXE [ARGUMENTS]
//
// ARGUMENTS is one string, the command line as typed after the program's name.
// The program's status is lxload's status; lxload's own failures are 127 (the
// file cannot be loaded, an import is not provided), 126 (the program faulted)
// and 125 (the program asked for something that would hang or that this
// loader does not do). See docs/os2.md for the file names, attributes,
// devices and error codes.
// 64-bit offsets and inode numbers: ext4 hands out directory offsets that the
// 32-bit readdir cannot return.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// The loader's own environment, which main copies into the program's environment block.
extern char** environ;

namespace {

// Addresses, function pointers and handles are all kept in uint32_t and passed to the program as
// 32-bit values, so pointers must be 4 bytes.
static_assert(sizeof(void*) == 4, "lxload is a 32-bit program: build it with -m32");

// ---- OS/2 values ------------------------------------------------------------

constexpr uint32_t kNoError = 0;
// OS/2 error codes returned by the DOSCALLS entries below; ErrorOf maps Linux errno values onto
// some of them.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidAccess = 12;
constexpr uint32_t kErrorInvalidDrive = 15;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorOpenFailed = 110;
constexpr uint32_t kErrorBufferOverflow = 111;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorInvalidLevel = 124;
constexpr uint32_t kErrorFilenameExceedsRange = 206;

// Attribute bits as laid out in FILESTATUS3 and FILEFINDBUF3 and in the stored extended attribute;
// the directory bit is always computed from the Linux mode, never taken from the stored byte.
constexpr uint32_t kFileReadOnly = 0x01;
constexpr uint32_t kFileHidden = 0x02;
constexpr uint32_t kFileSystem = 0x04;
constexpr uint32_t kFileDirectory = 0x10;
constexpr uint32_t kFileArchived = 0x20;

constexpr uint32_t kMaxPath = 260;  // CCHMAXPATH, with the NUL
// The only information level that DosQueryPathInfo and DosFindFirst accept.
constexpr uint32_t kFilStandard = 1;
// Search handles: kHdirSystem is the fixed handle 1, while kHdirCreate asks DosFindFirst to
// allocate a free handle from 2 upward.
constexpr uint32_t kHdirSystem = 1;
constexpr uint32_t kHdirCreate = 0xFFFFFFFF;

// The attribute bits of a file are the first byte of this extended attribute.
constexpr const char* kAttributeName = "user.DOSATTRIB";

// ---- Loader state -----------------------------------------------------------

const char* programPath = nullptr;
// The Linux directory that stands for the drive's root: names with a leading separator resolve
// under it, other names under lxload's working directory.
std::string rootDirectory = "/";
// --fail-move: every DosMove fails, so that the programs' answer to a rename
// refused at the last step can be seen.
bool failEveryMove = false;
// The one drive letter a name may carry, kept upper case; any other letter makes Resolve return
// kErrorInvalidDrive.
char currentDrive = 'C';
// Set by --trace; while it is null, Trace prints nothing.
FILE* trace = nullptr;

// One LX object: its size, preferred base address and flags from the object table, the run of
// pages it takes in the object page table, and where it was actually mapped here.
struct Object {
  uint32_t size = 0;
  uint32_t base = 0;
  uint32_t flags = 0;
  uint32_t firstPage = 0;  // index into the object page table, from 1
  uint32_t pages = 0;
  // Start of the anonymous mapping; fixups and the entry point are computed from this address, not
  // from base.
  unsigned char* memory = nullptr;
  // Bytes mapped: whole pages covering both size and the pages stored in the file, and at least
  // one page.
  uint32_t mappedSize = 0;
};
// In object table order, so object number N is objects[N - 1].
std::vector<Object> objects;

// Reports a program that cannot be loaded or run, prefixed with its path, and exits with 127
// through exit, which flushes stdio.
[[noreturn]] void Refuse(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr, "lxload: %s: ", programPath);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::exit(127);
}

// Reports a request that would hang or is not provided and exits with 125 through _Exit, which
// runs no exit handlers.
[[noreturn]] void Stop(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("lxload: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::_Exit(125);
}

// Each line is flushed at once, so the trace is complete even when the run ends in a fault handler
// or through _Exit.
void Trace(const char* format, ...) {
  if (trace == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(trace, format, arguments);
  std::fputc('\n', trace);
  std::fflush(trace);
  va_end(arguments);
}

// ---- Names ------------------------------------------------------------------

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// kDeviceOther covers the reserved device names other than NUL and CON; DosOpen opens them onto
// /dev/null just like NUL.
enum Device { kNoDevice, kDeviceNul, kDeviceCon, kDeviceOther };

// Only the part before the first dot is compared, ignoring case, so "nul.txt" and "Con" are
// devices too, while "COM5" is not.
Device DeviceNamed(const std::string& component) {
  const std::string stem = component.substr(0, component.find('.'));
  if (strcasecmp(stem.c_str(), "NUL") == 0) return kDeviceNul;
  if (strcasecmp(stem.c_str(), "CON") == 0) return kDeviceCon;
  static const char* const others[] = {"PRN",  "AUX",  "CLOCK$", "KBD$", "SCREEN$", "COM1",  "COM2",
                                       "COM3", "COM4", "LPT1",   "LPT2", "LPT3",    "MOUSE$"};
  for (const char* other : others)
    if (strcasecmp(stem.c_str(), other) == 0) return kDeviceOther;
  return kNoDevice;
}

// The name of an entry of DIRECTORY that equals NAME but for letter case, as
// OS/2's file systems compare names; the exact name wins.
bool FindEntry(const std::string& directory, const std::string& name, std::string* found) {
  // The exact name is tried first with lstat; failing that, the directory is scanned and the first
  // entry that matches without regard to case, in readdir order, wins.
  struct stat status;
  if (lstat((directory + "/" + name).c_str(), &status) == 0) {
    *found = name;
    return true;
  }
  // A directory that is missing or cannot be read yields no match.
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  bool matched = false;
  while (dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      *found = entry->d_name;
      matched = true;
      break;
    }
  }
  closedir(listing);
  return matched;
}

// What Resolve returns. For a device only directory and device are set; for a wildcard pattern
// exists stays false and status is left empty.
struct Path {
  std::string host;       // the Linux path
  std::string directory;  // the Linux path of the directory it lies in
  std::string last;       // the last component as found (or as typed)
  Device device = kNoDevice;
  bool exists = false;
  // Filled by stat, which follows links, and only when exists is true.
  struct stat status {};
};

// Rejects control characters and any of < > | " anywhere in the name, before any lookup is made.
bool ValidNameCharacters(const char* name) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c)
    if (*c < 0x20 || std::strchr("<>|\"", *c) != nullptr) return false;
  return true;
}

// Turns an OS/2 name into a Linux path: drive letter, \ or /, and every
// component found regardless of letter case. WILDCARD_LAST lets the last
// component hold * and ? (a search pattern), which is then not looked up.
uint32_t Resolve(const char* name, Path* path, bool wildcardLast = false) {
  // The limit includes the terminating NUL, so 259 characters is the longest name accepted.
  if (std::strlen(name) >= kMaxPath) return kErrorFilenameExceedsRange;
  if (!ValidNameCharacters(name)) return kErrorInvalidName;
  const char* rest = name;
  // A drive prefix passes only when it names the current drive, in either case: "c:\x" is accepted
  // while currentDrive is 'C'.
  if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(rest[0])) != currentDrive) return kErrorInvalidDrive;
    rest += 2;
  }
  // Without a leading separator, the name is relative to lxload's working directory, which serves
  // as the current directory.
  std::string directory = IsSeparator(rest[0]) ? rootDirectory : std::string(".");
  std::vector<std::string> components;
  std::string component;
  // Splits on both separators and drops empty components, so "\a//b\" gives the components a and
  // b.
  for (const char* c = rest;; ++c) {
    if (*c == '\0' || IsSeparator(*c)) {
      if (!component.empty()) components.push_back(component);
      component.clear();
      if (*c == '\0') break;
    } else {
      component += *c;
    }
  }
  if (components.empty()) {
    // "C:" with nothing after it is not found, while a name made only of separators, such as "\",
    // becomes the root itself.
    if (rest[0] == '\0') return kErrorFileNotFound;
    components.push_back(".");  // the root itself
  }
  // Every component but the last must be an existing directory; each is looked up without regard
  // to case and appended in its on-disk spelling, while . and .. are taken literally.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string& part = components[i];
    // Wildcards are allowed only in the last component.
    if (HasWildcard(part)) return kErrorInvalidName;
    std::string found;
    if (part == "." || part == "..") {
      found = part;
    } else if (!FindEntry(directory, part, &found)) {
      return kErrorPathNotFound;
    }
    directory += "/" + found;
    struct stat status;
    // stat follows symbolic links, so a link to a directory is accepted as a directory.
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return kErrorPathNotFound;
  }
  const std::string& last = components.back();
  path->directory = directory;
  // Device names are recognised in any directory, so "sub\NUL" is a device once sub exists.
  path->device = DeviceNamed(last);
  if (path->device != kNoDevice) return kNoError;
  // A pattern is kept as typed for Matches to use; only its directory has been resolved.
  if (HasWildcard(last)) {
    if (!wildcardLast) return kErrorInvalidName;
    path->last = last;
    path->host = directory + "/" + last;
    return kNoError;
  }
  std::string found;
  // Otherwise the spelling on disk replaces the typed one, so README.TXT resolves to an existing
  // readme.txt; a name that is not found keeps its typed spelling, which is the name DosOpen
  // creates.
  path->exists = FindEntry(directory, last, &found) || last == "." || last == "..";
  path->last = path->exists && found.size() != 0 ? found : last;
  path->host = directory + "/" + path->last;
  // An entry that lstat finds but stat cannot follow, such as a dangling link, counts as not
  // existing.
  if (path->exists && stat(path->host.c_str(), &path->status) != 0) path->exists = false;
  return kNoError;
}

// From the extended attribute only the read-only, hidden, system and archived bits are kept, and a
// missing attribute gives none of them. The directory bit comes from the mode, and a file its
// owner cannot write is read-only even without the stored bit.
uint32_t AttributesOf(const std::string& host, const struct stat& status) {
  uint32_t attributes = 0;
  unsigned char value[16];
  const ssize_t length = getxattr(host.c_str(), kAttributeName, value, sizeof value);
  if (length >= 1) attributes = value[0] & (kFileReadOnly | kFileHidden | kFileSystem | kFileArchived);
  if (S_ISDIR(status.st_mode)) {
    attributes |= kFileDirectory;
  } else if ((status.st_mode & S_IWUSR) == 0) {
    attributes |= kFileReadOnly;
  }
  return attributes;
}

// Maps errno to the nearest OS/2 code; any value not listed, EACCES and EPERM among them, becomes
// access denied.
uint32_t ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENAMETOOLONG:
      return kErrorFilenameExceedsRange;
    case EXDEV:
      return kErrorNotSameDevice;
    case EBADF:
      return kErrorInvalidHandle;
    default:
      return kErrorAccessDenied;
  }
}

// ---- Handles ----------------------------------------------------------------

struct Handle {
  // kNoDevice for a file; any other value marks a handle opened on a device name.
  Device device = kNoDevice;
  // Device and inode identify the open file for IsOpen and SharingAllows; both are set only for
  // files.
  dev_t deviceNumber = 0;
  ino_t inode = 0;
  uint32_t access = 0;  // 0 read, 1 write, 2 read and write
  uint32_t share = 0;   // 0x10 deny both, 0x20 deny write, 0x30 deny read, 0x40 deny none
};
std::map<uint32_t, Handle> handles;  // by Linux descriptor, which is the OS/2 handle

bool Reads(uint32_t access) { return access != 1; }
bool Writes(uint32_t access) { return access != 0; }
// Share values as in the comment above: 0x40 denies nothing, and 0x10 denies both reading and
// writing.
bool DeniesRead(uint32_t share) { return share == 0x10 || share == 0x30; }
bool DeniesWrite(uint32_t share) { return share == 0x10 || share == 0x20; }

// True when any open file handle refers to the same device and inode; DosDelete and DosMove refuse
// such files.
bool IsOpen(const struct stat& status) {
  for (const auto& [descriptor, handle] : handles)
    if (handle.device == kNoDevice && handle.deviceNumber == status.st_dev && handle.inode == status.st_ino)
      return true;
  return false;
}

// An open conflicts in either direction: the new access against each old share mode, and each old
// access against the new share mode. Example: an existing reader that denies write (0x20) refuses
// a new write-only open, but admits a second reader that also denies write.
bool SharingAllows(const struct stat& status, uint32_t access, uint32_t share) {
  for (const auto& [descriptor, open] : handles) {
    if (open.device != kNoDevice || open.deviceNumber != status.st_dev || open.inode != status.st_ino) continue;
    if ((Reads(access) && DeniesRead(open.share)) || (Writes(access) && DeniesWrite(open.share)) ||
        (Reads(open.access) && DeniesRead(share)) || (Writes(open.access) && DeniesWrite(share)))
      return false;
  }
  return true;
}

// Handles 0 to 2 are the standard descriptors inherited from lxload; they are always accepted,
// though never entered in handles.
bool KnownHandle(uint32_t handle) { return handle <= 2 || handles.count(handle) != 0; }

// ---- Dates ------------------------------------------------------------------

uint16_t DateOf(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  // FDATE puts the day in bits 0-4, the month in 5-8 and the years since 1980 from bit 9, with
  // dates before 1980 clamped to year 0. Example: 15 March 2001 gives 15 | 3<<5 | 21<<9 = 10863.
  const int year = std::max(0, local.tm_year + 1900 - 1980);
  return static_cast<uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 | year << 9);
}
uint16_t TimeOf(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  // FTIME puts seconds halved in bits 0-4, minutes in 5-10 and hours from bit 11. Example:
  // 13:45:31 gives 15 | 45<<5 | 13<<11 = 28079.
  return static_cast<uint16_t>(local.tm_sec / 2 | local.tm_min << 5 | local.tm_hour << 11);
}

// Stores little-endian, byte by byte, so the target address needs no alignment.
void Put16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}
void Put32(unsigned char* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// FILESTATUS3's 24 bytes, which FILEFINDBUF3 repeats from its offset 4:
// creation, last access and last write date and time, size, allocation,
// attributes.
void PutStatus(unsigned char* at, const struct stat& status, uint32_t attributes) {
  // st_ctime is the Linux status-change time, which fills the creation slot.
  const time_t times[3] = {status.st_ctime, status.st_atime, status.st_mtime};
  for (int i = 0; i < 3; ++i) {
    Put16(at + 4 * i, DateOf(times[i]));
    Put16(at + 4 * i + 2, TimeOf(times[i]));
  }
  const bool directory = S_ISDIR(status.st_mode);
  // Directories report a size and allocation of 0; the allocation rounds up to 4096, so a
  // 5000-byte file reports 8192.
  Put32(at + 12, directory ? 0 : static_cast<uint32_t>(status.st_size));
  Put32(at + 16, directory ? 0 : static_cast<uint32_t>((status.st_size + 4095) / 4096 * 4096));
  Put32(at + 20, attributes);
}

// ---- Searches ---------------------------------------------------------------

bool Matches(const char* pattern, const char* name) {
  // Case-insensitive match: ? takes any one character, and a run of * takes any run of characters.
  // A leftover "." or ".*" also matches at the end of the name. Example: "*.*" against README
  // strips the star, finds no dot in any suffix, and succeeds at the end of the name through that
  // special case.
  for (;; ++pattern, ++name) {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == '\0') return true;
      for (; *name != '\0'; ++name)
        if (Matches(pattern, name)) return true;
      return Matches(pattern, name);
    }
    if (*pattern == '\0') return *name == '\0';
    if (*name == '\0') return std::strcmp(pattern, ".*") == 0 || std::strcmp(pattern, ".") == 0;
    if (*pattern != '?' &&
        std::toupper(static_cast<unsigned char>(*pattern)) != std::toupper(static_cast<unsigned char>(*name)))
      return false;
  }
}

// One matched entry. It is stat'ed and its attributes computed when the search starts, so later
// changes to the directory do not show.
struct Found {
  std::string name;
  struct stat status;
  uint32_t attributes;
};
// The whole result list of one DosFindFirst; next is the first entry not yet handed out by
// DosFindFirst or DosFindNext.
struct Search {
  std::vector<Found> found;
  std::size_t next = 0;
};
// Open searches by handle: 1 for HDIR_SYSTEM, and 2 upward for created handles.
std::map<uint32_t, Search> searches;

// Packs entries as FILEFINDBUF3: a 4-byte offset to the next entry, 24 status bytes, a name length
// byte and the name with its NUL, that is 30 bytes plus the name. Each entry starts on a 4-byte
// boundary. Example: "A.TXT" needs 35 bytes and advances used by 36.
uint32_t FillFound(Search& search, unsigned char* buffer, uint32_t size, uint32_t* count) {
  const uint32_t wanted = *count;
  uint32_t given = 0, used = 0;
  unsigned char* previous = nullptr;
  while (given < wanted && search.next < search.found.size()) {
    const Found& entry = search.found[search.next];
    const uint32_t length = 29 + static_cast<uint32_t>(entry.name.size()) + 1;
    // Entries are never split: one that does not fit ends the fill, and the last entry's next
    // offset stays 0 from the memset.
    if (used + length > size) break;
    unsigned char* at = buffer + used;
    std::memset(at, 0, length);
    PutStatus(at + 4, entry.status, entry.attributes);
    at[28] = static_cast<unsigned char>(entry.name.size());
    std::memcpy(at + 29, entry.name.c_str(), entry.name.size() + 1);
    // The previous entry's link is written only once another entry follows it; it holds the byte
    // distance between the two, padding included.
    if (previous != nullptr) Put32(previous, static_cast<uint32_t>(at - previous));
    previous = at;
    used += (length + 3) & ~3u;
    ++given;
    ++search.next;
  }
  *count = given;
  // No entries given while some remain means the buffer could not hold even one; the search keeps
  // its position.
  if (given == 0) return search.next < search.found.size() ? kErrorBufferOverflow : kErrorNoMoreFiles;
  return kNoError;
}

// ---- The DOSCALLS entries (_System linkage: cdecl, result in EAX) -----------
// They run on the program's stack, which need not be aligned as Linux's ABI
// wants, hence the realignment.
#define DOSCALL extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t

// Fills the 24-byte FILESTATUS3 for a name. The level and size checks run before the name is
// resolved, so a bad level reports kErrorInvalidLevel even for a missing file.
DOSCALL DosQueryPathInfo(const char* name, uint32_t level, unsigned char* buffer, uint32_t size) {
  Path path;
  uint32_t result = kNoError;
  if (level != kFilStandard) {
    result = kErrorInvalidLevel;
  } else if (size < 24) {
    result = kErrorBufferOverflow;
  } else if ((result = Resolve(name, &path)) == kNoError) {
    if (path.device != kNoDevice) {
      result = kErrorFileNotFound;  // devices have no path information; see docs/os2.md
    } else if (!path.exists) {
      result = kErrorFileNotFound;
    } else {
      PutStatus(buffer, path.status, AttributesOf(path.host, path.status));
    }
  }
  Trace("DosQueryPathInfo(\"%s\", %u) = %u", name, level, result);
  return result;
}

// Device-name handles report a character device, with attribute 0x0004 for NUL and 0x0003 for CON.
// Other handles, the standard ones included, go to fstat: 1 for a character device, 2 for a pipe
// or socket, and 0 for a file.
DOSCALL DosQueryHType(uint32_t handle, uint32_t* type, uint32_t* attributes) {
  uint32_t result = kNoError;
  const auto known = handles.find(handle);
  struct stat status;
  if (known != handles.end() && known->second.device != kNoDevice) {
    *type = 1;
    *attributes = known->second.device == kDeviceNul ? 0x0004 : known->second.device == kDeviceCon ? 0x0003 : 0;
  } else if (KnownHandle(handle) && fstat(static_cast<int>(handle), &status) == 0) {
    *type = S_ISCHR(status.st_mode) ? 1 : S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? 2 : 0;
    *attributes = 0;
  } else {
    result = kErrorInvalidHandle;
  }
  // *type is read only on success, the one case in which it was written.
  Trace("DosQueryHType(%u) = %u, type %u", handle, result, result == kNoError ? *type : 0);
  return result;
}

// Fields fall at their natural offsets with no inner padding: year at 6, timezone at 8, weekday at
// 10.
struct DateTime {
  uint8_t hours, minutes, seconds, hundredths, day, month;
  uint16_t year;
  int16_t timezone;
  uint8_t weekday;
};

DOSCALL DosGetDateTime(DateTime* now) {
  struct timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  struct tm local;
  localtime_r(&clock.tv_sec, &local);
  now->hours = static_cast<uint8_t>(local.tm_hour);
  now->minutes = static_cast<uint8_t>(local.tm_min);
  now->seconds = static_cast<uint8_t>(local.tm_sec);
  // Nanoseconds divided by 10^7 give hundredths from 0 to 99.
  now->hundredths = static_cast<uint8_t>(clock.tv_nsec / 10000000);
  now->day = static_cast<uint8_t>(local.tm_mday);
  now->month = static_cast<uint8_t>(local.tm_mon + 1);
  now->year = static_cast<uint16_t>(local.tm_year + 1900);
  now->timezone = static_cast<int16_t>(-local.tm_gmtoff / 60);  // minutes west of Greenwich
  now->weekday = static_cast<uint8_t>(local.tm_wday);
  Trace("DosGetDateTime() = 0");
  return kNoError;
}

// Ends the whole process whatever the action, with the low 8 bits of the result; stdio is flushed
// first because _Exit does not flush it.
DOSCALL DosExit(uint32_t action, uint32_t result) {
  Trace("DosExit(%u, %u)", action, result);
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(result & 0xFF));
}

// The bookkeeping entry is removed before close, so the handle is forgotten whatever close
// returns; the standard handles 0 to 2 can be closed as well.
DOSCALL DosClose(uint32_t handle) {
  uint32_t result = kNoError;
  if (!KnownHandle(handle)) {
    result = kErrorInvalidHandle;
  } else {
    handles.erase(handle);
    if (close(static_cast<int>(handle)) != 0) result = ErrorOf(errno);
  }
  Trace("DosClose(%u) = %u", handle, result);
  return result;
}

DOSCALL DosDelete(const char* name) {
  Path path;
  uint32_t result = Resolve(name, &path);
  // An error from Resolve is returned unchanged.
  if (result != kNoError) {
  } else if (path.device != kNoDevice) {
    result = kErrorAccessDenied;
  } else if (!path.exists) {
    result = kErrorFileNotFound;
  } else if ((AttributesOf(path.host, path.status) & (kFileReadOnly | kFileDirectory)) != 0) {
    result = kErrorAccessDenied;
  } else if (IsOpen(path.status)) {
    result = kErrorSharingViolation;
  } else if (unlink(path.host.c_str()) != 0) {
    result = ErrorOf(errno);
  }
  Trace("DosDelete(\"%s\") = %u", name, result);
  return result;
}

// Erasing discards the stored result list; an unknown handle gives kErrorInvalidHandle.
DOSCALL DosFindClose(uint32_t directoryHandle) {
  const uint32_t result = searches.erase(directoryHandle) != 0 ? kNoError : kErrorInvalidHandle;
  Trace("DosFindClose(%u) = %u", directoryHandle, result);
  return result;
}

// Gathers every matching entry into a Search at once, then hands out the first batch through
// FillFound. On success the search stays open under the handle written back to *directoryHandle.
DOSCALL DosFindFirst(const char* pattern, uint32_t* directoryHandle, uint32_t attributes, unsigned char* buffer,
                     uint32_t size, uint32_t* count, uint32_t level) {
  uint32_t result = kNoError;
  Path path;
  Search search;
  // From bit 8 up the attribute word holds the must-have bits, and only those covered by 0x37
  // count. Example: 0x1010 requires the directory bit and allows directories, so only directories
  // are listed.
  const uint32_t mustHave = attributes >> 8 & 0x37;
  if (level != kFilStandard) {
    result = kErrorInvalidLevel;
  } else if (*count == 0 || (*directoryHandle != kHdirCreate && *directoryHandle != kHdirSystem)) {
    result = *count == 0 ? kErrorInvalidParameter : kErrorInvalidHandle;
  } else if ((result = Resolve(pattern, &path, true)) == kNoError) {
    // A device name used as the pattern lists nothing.
    DIR* listing = path.device == kNoDevice ? opendir(path.directory.c_str()) : nullptr;
    if (listing == nullptr) {
      result = path.device == kNoDevice ? kErrorPathNotFound : kErrorNoMoreFiles;
    } else {
      struct stat root, here;
      // At the drive's root, compared by device and inode, the . and .. entries are skipped;
      // elsewhere they are listed when the pattern matches them.
      const bool atRoot = stat(rootDirectory.c_str(), &root) == 0 && stat(path.directory.c_str(), &here) == 0 &&
                          root.st_dev == here.st_dev && root.st_ino == here.st_ino;
      while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (atRoot && (name == "." || name == "..")) continue;
        if (!Matches(path.last.c_str(), name.c_str())) continue;
        Found found{name, {}, 0};
        if (stat((path.directory + "/" + name).c_str(), &found.status) != 0) continue;
        found.attributes = AttributesOf(path.directory + "/" + name, found.status);
        // Hidden, system and directory entries only when asked for; the
        // "must have" bits in the second byte must all be there.
        if ((found.attributes & (kFileHidden | kFileSystem | kFileDirectory) & ~attributes) != 0) continue;
        if ((found.attributes & mustHave) != mustHave) continue;
        search.found.push_back(found);
      }
      closedir(listing);
      if (search.found.empty()) result = kErrorNoMoreFiles;
    }
  }
  if (result == kNoError) {
    uint32_t handle = kHdirSystem;
    if (*directoryHandle == kHdirCreate)
      for (handle = 2; searches.count(handle) != 0;) ++handle;
    searches[handle] = search;
    result = FillFound(searches[handle], buffer, size, count);
    if (result == kNoError) {
      *directoryHandle = handle;
    } else {
      // A first call that returns nothing, even only because the buffer is too small, leaves no
      // search open.
      searches.erase(handle);
    }
  }
  // On any failure the returned count is 0.
  if (result != kNoError) *count = 0;
  Trace("DosFindFirst(\"%s\", 0x%x) = %u, %u found", pattern, attributes, result, *count);
  return result;
}

// Continues where the previous call stopped; once the list is exhausted it keeps returning
// kErrorNoMoreFiles until DosFindClose.
DOSCALL DosFindNext(uint32_t directoryHandle, unsigned char* buffer, uint32_t size, uint32_t* count) {
  uint32_t result;
  const auto search = searches.find(directoryHandle);
  if (search == searches.end()) {
    result = kErrorInvalidHandle;
    *count = 0;
  } else if (*count == 0) {
    result = kErrorInvalidParameter;
  } else {
    result = FillFound(search->second, buffer, size, count);
  }
  Trace("DosFindNext(%u) = %u, %u found", directoryHandle, result, *count);
  return result;
}

// Renames within the drive. Both names are resolved first; devices, a missing source, an existing
// target that is a different file and a source with an open handle are all refused.
DOSCALL DosMove(const char* oldName, const char* newName) {
  Path from, to;
  uint32_t result = Resolve(oldName, &from);
  if (result == kNoError) result = Resolve(newName, &to);
  if (failEveryMove) {
    result = kErrorAccessDenied;  // as a failing disk would
  } else if (result != kNoError) {
  } else if (from.device != kNoDevice || to.device != kNoDevice) {
    result = kErrorAccessDenied;
  } else if (!from.exists) {
    result = kErrorFileNotFound;
  } else if (to.exists && !(to.status.st_dev == from.status.st_dev && to.status.st_ino == from.status.st_ino)) {
    result = kErrorAccessDenied;  // DosMove never replaces a file
  } else if (IsOpen(from.status)) {
    result = kErrorSharingViolation;
  } else {
    // The new last component is taken as typed rather than as Resolve found it. Example: moving
    // readme.txt to README.TXT renames it to README.TXT.
    std::string last = newName;
    const std::size_t separator = last.find_last_of("\\/:");
    if (separator != std::string::npos) last.erase(0, separator + 1);
    if (rename(from.host.c_str(), (to.directory + "/" + last).c_str()) != 0) result = ErrorOf(errno);
  }
  Trace("DosMove(\"%s\", \"%s\") = %u", oldName, newName, result);
  return result;
}

// The low nibble of openFlags is the action when the file exists (0 fail, 1 open, 2 replace), and
// the next nibble is the action when it does not (0 fail, 0x10 create). openMode holds the access
// in its low 3 bits and the share mode in 0x70.
DOSCALL DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size, uint32_t attribute,
                uint32_t openFlags, uint32_t openMode, void* extendedAttributes) {
  const uint32_t ifExists = openFlags & 0x0F, ifNew = openFlags & 0xF0;
  const uint32_t access = openMode & 0x07, share = openMode & 0x70;
  uint32_t result = kNoError;
  Path path;
  // Extended attributes and whole-disk opens end the run with status 125 instead of returning an
  // error.
  if (extendedAttributes != nullptr) Stop("DosOpen with extended attributes (\"%s\"): not provided", name);
  if ((openMode & 0x8000) != 0) Stop("DosOpen of a whole disk (OPEN_FLAGS_DASD, \"%s\"): not provided", name);
  if (access > 2) {
    result = kErrorInvalidAccess;
  } else if (ifExists > 2 || ifNew > 0x10 || (openFlags & ~0xFFu) != 0 || share < 0x10 || share > 0x40) {
    result = kErrorInvalidParameter;
  } else if ((result = Resolve(name, &path)) != kNoError) {
  } else if (path.device != kNoDevice) {
    // What is written to CON reaches the screen, that is standard output.
    const int descriptor =
        path.device == kDeviceCon ? fcntl(1, F_DUPFD_CLOEXEC, 3) : open("/dev/null", O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
      result = ErrorOf(errno);
    } else {
      // Device handles carry no inode, so they never count in sharing checks or IsOpen.
      handles[static_cast<uint32_t>(descriptor)] = Handle{path.device, 0, 0, access, share};
      *handle = static_cast<uint32_t>(descriptor);
      *action = 1;  // FILE_EXISTED
    }
  } else if (path.exists) {
    // An existing file is failed, opened or replaced according to ifExists. Directories are never
    // opened, and a read-only file may be neither written nor replaced.
    const uint32_t attributes = AttributesOf(path.host, path.status);
    if (ifExists == 0) {
      result = kErrorOpenFailed;
    } else if ((attributes & kFileDirectory) != 0 ||
               ((attributes & kFileReadOnly) != 0 && (Writes(access) || ifExists == 2))) {
      result = kErrorAccessDenied;
    } else if (!SharingAllows(path.status, access, share)) {
      result = kErrorSharingViolation;
    } else {
      // Replacing truncates the file at open; a nonzero size then sets the new length.
      const int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | (ifExists == 2 ? O_TRUNC : 0);
      const int descriptor = open(path.host.c_str(), flags | O_CLOEXEC);
      if (descriptor < 0) {
        result = ErrorOf(errno);
      } else {
        if (ifExists == 2 && size != 0 && ftruncate(descriptor, size) != 0) result = ErrorOf(errno);
        handles[static_cast<uint32_t>(descriptor)] =
            Handle{kNoDevice, path.status.st_dev, path.status.st_ino, access, share};
        *handle = static_cast<uint32_t>(descriptor);
        *action = ifExists == 2 ? 3 : 1;  // FILE_TRUNCATED, FILE_EXISTED
      }
    }
  } else if (ifNew == 0) {
    result = kErrorOpenFailed;
  } else {
    // O_EXCL makes the create fail rather than open a file that appeared after Resolve looked.
    const int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CREAT | O_EXCL;
    const int descriptor = open(path.host.c_str(), flags | O_CLOEXEC, 0666);
    struct stat status;
    if (descriptor < 0) {
      result = ErrorOf(errno);
    } else {
      // The new file's device and inode come from the descriptor, for later sharing checks.
      fstat(descriptor, &status);
      const unsigned char bits =
          static_cast<unsigned char>(attribute & (kFileReadOnly | kFileHidden | kFileSystem | kFileArchived));
      // The attribute is stored only when some of the four bits are set, and never with the
      // directory bit; a read-only bit does not keep this handle from writing.
      if (bits != 0) fsetxattr(descriptor, kAttributeName, &bits, 1, 0);
      if (size != 0 && ftruncate(descriptor, size) != 0) result = ErrorOf(errno);
      handles[static_cast<uint32_t>(descriptor)] = Handle{kNoDevice, status.st_dev, status.st_ino, access, share};
      *handle = static_cast<uint32_t>(descriptor);
      *action = 2;  // FILE_CREATED
    }
  }
  Trace("DosOpen(\"%s\", flags 0x%x, mode 0x%x) = %u, handle %u", name, openFlags, openMode, result,
        result == kNoError ? *handle : 0);
  return result;
}

// *actual is zeroed first, so every failure reports no bytes read.
DOSCALL DosRead(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual) {
  uint32_t result = kNoError;
  const auto known = handles.find(handle);
  *actual = 0;
  if (!KnownHandle(handle)) {
    result = kErrorInvalidHandle;
  } else if (known != handles.end() && known->second.device == kDeviceCon) {
    // Reading CON would wait on the keyboard, so the run stops with 125 instead.
    Stop("DosRead from CON: the program would wait for the keyboard");
  } else if (known != handles.end() && !Reads(known->second.access)) {
    result = kErrorAccessDenied;
  } else {
    // A single read call: a short count is returned as it is, and 0 at end of file.
    const ssize_t got = read(static_cast<int>(handle), buffer, length);
    if (got < 0) {
      result = ErrorOf(errno);
    } else {
      *actual = static_cast<uint32_t>(got);
    }
  }
  Trace("DosRead(%u, %u) = %u, %u read", handle, length, result, *actual);
  return result;
}

// Only from the start of the file (FILE_BEGIN), the one way the programs ask.
DOSCALL DosSetFilePtr(uint32_t handle, int32_t distance, uint32_t method, uint32_t* position) {
  uint32_t result = kNoError;
  const auto known = handles.find(handle);
  if (!KnownHandle(handle) || (known != handles.end() && known->second.device != kNoDevice)) {
    result = kErrorInvalidHandle;
  } else if (method != 0 || distance < 0) {
    result = kErrorInvalidParameter;
  } else if (lseek(static_cast<int>(handle), distance, SEEK_SET) < 0) {
    result = ErrorOf(errno);
  } else {
    *position = static_cast<uint32_t>(distance);
  }
  Trace("DosSetFilePtr(%u, %d, %u) = %u", handle, distance, method, result);
  return result;
}

// Loops until every byte is written and retries after EINTR; a write that returns 0 is reported as
// a full disk.
DOSCALL DosWrite(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual) {
  uint32_t result = kNoError;
  const auto known = handles.find(handle);
  *actual = 0;
  if (!KnownHandle(handle)) {
    result = kErrorInvalidHandle;
  } else if (known != handles.end() && !Writes(known->second.access)) {
    result = kErrorAccessDenied;
  } else {
    const char* bytes = static_cast<const char*>(buffer);
    while (*actual < length) {
      const ssize_t written = write(static_cast<int>(handle), bytes + *actual, length - *actual);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        result = written < 0 ? ErrorOf(errno) : kErrorDiskFull;
        break;
      }
      *actual += static_cast<uint32_t>(written);
    }
  }
  Trace("DosWrite(%u, %u) = %u, %u written", handle, length, result, *actual);
  return result;
}

// One DOSCALLS export: the ordinal the program imports, a name for the reader, and the entry's
// 32-bit address that fixups store.
struct Provided {
  uint32_t ordinal;
  const char* name;
  uint32_t address;
};
// ApplyFixups looks up DOSCALLS imports here by ordinal alone; an ordinal not listed stops loading
// with 127.
const Provided kProvided[] = {
    {223, "DosQueryPathInfo", reinterpret_cast<uint32_t>(&DosQueryPathInfo)},
    {224, "DosQueryHType", reinterpret_cast<uint32_t>(&DosQueryHType)},
    {230, "DosGetDateTime", reinterpret_cast<uint32_t>(&DosGetDateTime)},
    {234, "DosExit", reinterpret_cast<uint32_t>(&DosExit)},
    {256, "DosSetFilePtr", reinterpret_cast<uint32_t>(&DosSetFilePtr)},
    {257, "DosClose", reinterpret_cast<uint32_t>(&DosClose)},
    {259, "DosDelete", reinterpret_cast<uint32_t>(&DosDelete)},
    {263, "DosFindClose", reinterpret_cast<uint32_t>(&DosFindClose)},
    {264, "DosFindFirst", reinterpret_cast<uint32_t>(&DosFindFirst)},
    {265, "DosFindNext", reinterpret_cast<uint32_t>(&DosFindNext)},
    {271, "DosMove", reinterpret_cast<uint32_t>(&DosMove)},
    {273, "DosOpen", reinterpret_cast<uint32_t>(&DosOpen)},
    {281, "DosRead", reinterpret_cast<uint32_t>(&DosRead)},
    {282, "DosWrite", reinterpret_cast<uint32_t>(&DosWrite)},
};

// ---- Loading ----------------------------------------------------------------

std::vector<unsigned char> file;
uint32_t lx = 0;  // where the LX header starts

// Every read of the file goes through here, so any table that reaches past the end refuses the
// file.
uint32_t Read8(uint32_t at) {
  if (at >= file.size()) Refuse("a table runs past the end of the file (offset 0x%x)", at);
  return file[at];
}
// Little-endian, as Load requires of the header.
uint32_t Read16(uint32_t at) { return Read8(at) | Read8(at + 1) << 8; }
uint32_t Read32(uint32_t at) { return Read16(at) | Read16(at + 2) << 16; }
// Header fields are read relative to the LX header, which may follow an MZ stub.
uint32_t Header(uint32_t field) { return Read32(lx + field); }

// Writes SIZE bytes of VALUE at ADDRESS, skipping any that fall outside the
// object (a fixup crossing a page boundary is listed in both pages).
void Patch(const Object& object, int64_t offset, uint32_t value, int size) {
  // Bytes outside 0 to mappedSize are skipped one at a time, so a field straddling either end of
  // the object writes only its bytes that lie inside.
  for (int i = 0; i < size; ++i) {
    const int64_t at = offset + i;
    if (at >= 0 && at < object.mappedSize) object.memory[at] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// Object numbers count from 1. An offset equal to the size is accepted, which lets a stack pointer
// start at the end of its object.
uint32_t AddressOf(uint32_t objectNumber, uint32_t offset) {
  if (objectNumber == 0 || objectNumber > objects.size())
    Refuse("a fixup names object %u of %zu", objectNumber, objects.size());
  const Object& object = objects[objectNumber - 1];
  if (offset > object.size) Refuse("a fixup points past the end of object %u (offset 0x%x)", objectNumber, offset);
  return reinterpret_cast<uint32_t>(object.memory) + offset;
}

// The import module table is a run of length-prefixed names, counted by the header field at 0x74;
// name i + 1 is module number i + 1 in fixups.
std::vector<std::string> ImportModules() {
  std::vector<std::string> modules;
  uint32_t at = lx + Header(0x70);
  for (uint32_t i = 0; i < Header(0x74); ++i) {
    const uint32_t length = Read8(at);
    std::string name;
    for (uint32_t j = 0; j < length; ++j) name += static_cast<char>(Read8(at + 1 + j));
    modules.push_back(name);
    at += 1 + length;
  }
  return modules;
}

// Walks every page of every object. Entries N - 1 and N of the fixup page table bound page N's
// records in the record table. Only source types 7 and 8 are applied, to internal targets or
// DOSCALLS ordinals; imports that are not provided are collected and reported together at the end.
void ApplyFixups() {
  const std::vector<std::string> modules = ImportModules();
  const uint32_t pageSize = Header(0x28);
  const uint32_t pageTable = lx + Header(0x68), recordTable = lx + Header(0x6C);
  std::vector<std::string> missing;
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const Object& object = objects[o];
    for (uint32_t p = 0; p < object.pages; ++p) {
      const uint32_t page = object.firstPage + p;  // from 1
      uint32_t at = recordTable + Read32(pageTable + 4 * (page - 1));
      const uint32_t end = recordTable + Read32(pageTable + 4 * page);
      while (at < end) {
        const uint32_t source = Read8(at), flags = Read8(at + 1);
        at += 2;
        const uint32_t kind = source & 0x0F;
        // Bit 0x10 of the source byte marks a 16:16 alias, which is refused.
        if ((source & 0x10) != 0) Refuse("a fixup to a 16:16 alias (source type 0x%02x) at 0x%x", source, at - 2);
        if (kind != 7 && kind != 8) Refuse("a fixup of source type %u at 0x%x; only 7 and 8 are loaded", kind, at - 2);
        // With bit 0x20 a count byte comes here and the list of source offsets follows the target;
        // otherwise one signed 16-bit offset comes here.
        const bool list = (source & 0x20) != 0;
        uint32_t count = 1;
        int32_t single = 0;
        if (list) {
          count = Read8(at++);
        } else {
          single = static_cast<int16_t>(Read16(at));
          at += 2;
        }
        // Flag 0x40 widens the object and module numbers to 16 bits.
        const bool wideNumber = (flags & 0x40) != 0;
        uint32_t target = 0;
        switch (flags & 0x03) {
          // Internal target: an object number, then the offset in 16 bits, or in 32 bits with flag
          // 0x10.
          case 0: {
            const uint32_t number = wideNumber ? Read16(at) : Read8(at);
            at += wideNumber ? 2 : 1;
            const uint32_t offset = (flags & 0x10) != 0 ? Read32(at) : Read16(at);
            at += (flags & 0x10) != 0 ? 4 : 2;
            target = AddressOf(number, offset);
            break;
          }
          // Import by ordinal: a module number, then the ordinal in 8 bits with flag 0x80, 32 bits
          // with 0x10, and 16 bits otherwise.
          case 1: {
            const uint32_t module = wideNumber ? Read16(at) : Read8(at);
            at += wideNumber ? 2 : 1;
            uint32_t ordinal;
            if ((flags & 0x80) != 0) {
              ordinal = Read8(at++);
            } else if ((flags & 0x10) != 0) {
              ordinal = Read32(at);
              at += 4;
            } else {
              ordinal = Read16(at);
              at += 2;
            }
            if (module == 0 || module > modules.size())
              Refuse("a fixup names import module %u of %zu", module, modules.size());
            const std::string& moduleName = modules[module - 1];
            const Provided* provided = nullptr;
            if (strcasecmp(moduleName.c_str(), "DOSCALLS") == 0)
              for (const Provided& entry : kProvided)
                if (entry.ordinal == ordinal) provided = &entry;
            // A missing import still consumes its record, so the walk goes on and reports every
            // missing import; target stays 0 meanwhile.
            if (provided == nullptr) {
              const std::string name = moduleName + "." + std::to_string(ordinal);
              if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
            } else {
              target = provided->address;
            }
            break;
          }
          case 2:
            Refuse("an import by name (fixup at 0x%x); only imports by ordinal are loaded", at - 2);
          default:
            Refuse("a fixup through the entry table (at 0x%x)", at - 2);
        }
        // Flag 0x04 adds an additive value to the target, in 32 bits with 0x20 and in 16 bits
        // otherwise.
        if ((flags & 0x04) != 0) {
          target += (flags & 0x20) != 0 ? Read32(at) : Read16(at);
          at += (flags & 0x20) != 0 ? 4 : 2;
        }
        for (uint32_t i = 0; i < count; ++i) {
          int32_t offset = single;
          if (list) {
            offset = static_cast<int16_t>(Read16(at));
            at += 2;
          }
          // Source offsets are relative to this page's start within the object; a negative one
          // reaches back into the previous page.
          const int64_t inObject = int64_t{p} * pageSize + offset;
          const uint32_t sourceAddress = reinterpret_cast<uint32_t>(object.memory) + static_cast<uint32_t>(inObject);
          // Type 7 stores the target itself; type 8 stores its distance from the byte after the
          // 4-byte field. Example: a field at 0x10000 with target 0x10100 gets 0x10100 - 0x10004 =
          // 0xFC.
          Patch(object, inObject, kind == 7 ? target : target - (sourceAddress + 4), 4);
        }
      }
      // A page's records must end exactly where the next page's begin in the record table.
      if (at != end) Refuse("the fixups of page %u overrun their end", page);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    Refuse("imports %s, which lxload does not provide", names.c_str());
  }
}

// Reads the whole file, checks the header, maps each object anonymously and copies in its stored
// pages. Fixups are applied while everything is still writable, and only then does each object get
// its final protection.
void Load(bool atBase) {
  FILE* input = std::fopen(programPath, "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "lxload: cannot open %s: %s\n", programPath, std::strerror(errno));
    std::exit(127);
  }
  unsigned char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, input)) > 0;)
    file.insert(file.end(), chunk, chunk + got);
  std::fclose(input);

  // With an MZ stub, the 32-bit value at 0x3C is the LX header's offset; otherwise the header
  // starts at offset 0.
  if (file.size() >= 0x40 && file[0] == 'M' && file[1] == 'Z') lx = Read32(0x3C);
  if (Read8(lx) != 'L' || Read8(lx + 1) != 'X') Refuse("no LX header (at 0x%x)", lx);
  if (Read8(lx + 2) != 0 || Read8(lx + 3) != 0) Refuse("not little-endian");
  if (Header(0x04) != 0) Refuse("format level %u", Header(0x04));
  const uint32_t cpu = Read16(lx + 0x08), system = Read16(lx + 0x0A);
  // Only CPU types 1 to 3 and operating system type 1 are accepted.
  if (cpu < 1 || cpu > 3) Refuse("CPU type %u", cpu);
  if (system != 1) Refuse("operating system type %u, not OS/2", system);
  const uint32_t moduleFlags = Header(0x10);
  // Any of the bits in 0x38000 marks a module other than a program, which is refused.
  if ((moduleFlags & 0x38000) != 0) Refuse("not a program (module flags 0x%x)", moduleFlags);
  const uint32_t pageSize = Header(0x28), shift = Header(0x2C);
  if (pageSize != 4096) Refuse("page size %u", pageSize);
  // Module flag 0x10 means internal fixups were removed, so the objects must sit at their bases.
  const bool fixupsRemoved = (moduleFlags & 0x10) != 0;

  const uint32_t count = Header(0x44), table = lx + Header(0x40);
  for (uint32_t i = 0; i < count; ++i) {
    // Each object table entry is 24 bytes; this reads its first five 32-bit fields.
    const uint32_t at = table + 24 * i;
    Object object;
    object.size = Read32(at);
    object.base = Read32(at + 4);
    object.flags = Read32(at + 8);
    object.firstPage = Read32(at + 12);
    object.pages = Read32(at + 16);
    // Example: size 0x1800 with one page in the file maps two pages, 0x2000 bytes, and the part
    // not copied stays zero.
    object.mappedSize = std::max((object.size + pageSize - 1) / pageSize, object.pages) * pageSize;
    if (object.mappedSize == 0) object.mappedSize = pageSize;
    // Header field 0x14 is the module's page count, and an object's pages must lie between 1 and
    // that count.
    if (object.pages != 0 && (object.firstPage == 0 || object.firstPage + object.pages - 1 > Header(0x14)))
      Refuse("object %u's pages %u..%u lie outside the %u pages", i + 1, object.firstPage,
             object.firstPage + object.pages - 1, Header(0x14));
    // Elsewhere than the base unless the file cannot move, so that a missing
    // internal fixup shows.
    const bool fixed = atBase || fixupsRemoved;
    // MAP_FIXED_NOREPLACE fails rather than replace an existing mapping; a kernel that ignores the
    // flag may map elsewhere, which the address check below catches.
    void* memory = mmap(fixed ? reinterpret_cast<void*>(object.base) : nullptr, object.mappedSize,
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (fixed ? MAP_FIXED_NOREPLACE : 0), -1, 0);
    if (memory == MAP_FAILED || (fixed && reinterpret_cast<uint32_t>(memory) != object.base))
      Refuse("cannot map object %u (0x%x bytes at 0x%x)", i + 1, object.mappedSize, object.base);
    object.memory = static_cast<unsigned char*>(memory);
    const uint32_t pageTable = lx + Header(0x48), dataPages = Header(0x80);
    for (uint32_t p = 0; p < object.pages; ++p) {
      // Object page table entries are 8 bytes: the data offset, the data size and the page flags;
      // page numbers count from 1.
      const uint32_t entry = pageTable + 8 * (object.firstPage + p - 1);
      const uint32_t offset = Read32(entry), size = Read16(entry + 4), flags = Read16(entry + 6);
      if (flags == 2 || flags == 3) continue;  // invalid or zero-filled: the mapping is zeros
      if (flags != 0)
        Refuse("page %u has type %u (only physical and zero pages are loaded)", object.firstPage + p, flags);
      // The page's data starts at the data pages offset plus the page's offset shifted by the
      // header's shift, computed in 64 bits; a page shorter than pageSize leaves its tail zero.
      const uint64_t from = uint64_t{dataPages} + (uint64_t{offset} << shift);
      if (size > pageSize || from + size > file.size()) Refuse("page %u lies outside the file", object.firstPage + p);
      std::memcpy(object.memory + p * pageSize, file.data() + from, size);
    }
    objects.push_back(object);
  }
  // Fixups write into the objects, so this must run before mprotect.
  ApplyFixups();
  for (const Object& object : objects) {
    // Object flag bits 1, 2 and 4 give read, write and execute; an object with none of them gets
    // no access at all.
    const int protection = ((object.flags & 1) != 0 ? PROT_READ : 0) | ((object.flags & 2) != 0 ? PROT_WRITE : 0) |
                           ((object.flags & 4) != 0 ? PROT_EXEC : 0);
    mprotect(object.memory, object.mappedSize, protection);
  }
}

// ---- Running ----------------------------------------------------------------

void OnFault(int signal, siginfo_t* info, void* context) {
  // EIP from the saved context locates the fault as an object and an offset when it lies inside an
  // object. The handler runs on the alternate signal stack that main installs.
  const uint32_t eip = static_cast<uint32_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
  char where[80] = "outside the program";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const uint32_t start = reinterpret_cast<uint32_t>(objects[i].memory);
    if (eip >= start && eip - start < objects[i].mappedSize)
      std::snprintf(where, sizeof where, "object %zu + 0x%x", i + 1, eip - start);
  }
  std::fprintf(stderr, "lxload: the program faulted (signal %d, address %p) at EIP 0x%x, %s\n", signal, info->si_addr,
               eip, where);
  // _Exit leaves from inside the handler without running exit handlers or flushing stdio.
  std::_Exit(126);
}

}  // namespace

// Calls the entry like OS/2: on the program's stack, the return address, the
// module handle, 0, the environment and the command line; cdecl otherwise.
extern "C" uint32_t EnterProgram(uint32_t eip, uint32_t esp, uint32_t module, const char* environment,
                                 const char* commandLine);
// Saves the callee-saved registers on lxload's stack, then switches ESP to the program's stack. It
// pushes the command line, the environment, 0 and the module handle, so that the call's return
// address ends up lowest. On return ESP is rebuilt from EBP, whatever state the entry left the
// program's stack in, and EAX passes through as the result; cld clears the direction flag before
// the call.
asm(R"(
  .text
  .globl EnterProgram
  .type EnterProgram, @function
EnterProgram:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 8(%ebp), %eax
  movl 12(%ebp), %ecx
  movl 16(%ebp), %edx
  movl 20(%ebp), %esi
  movl 24(%ebp), %edi
  movl %ecx, %esp
  pushl %edi
  pushl %esi
  pushl $0
  pushl %edx
  cld
  call *%eax
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size EnterProgram, .-EnterProgram
)");

// Parses the options, loads the program, builds its environment block, installs the fault handler
// and enters the program; the entry's result, like DosExit's, becomes the exit status.
int main(int argc, char** argv) {
  bool atBase = false;
  const char* name = nullptr;
  int next = 1;
  // Options come first and begin with --; an unknown one, or one without its value, ends the
  // options and is then taken as the program path.
  for (; next < argc && argv[next][0] == '-' && argv[next][1] == '-'; ++next) {
    const std::string option = argv[next];
    if (option == "--at-base") {
      atBase = true;
    } else if (option == "--fail-move") {
      failEveryMove = true;
    } else if (next + 1 < argc && option == "--root") {
      rootDirectory = argv[++next];
    } else if (next + 1 < argc && option == "--drive" && std::isalpha(static_cast<unsigned char>(argv[next + 1][0]))) {
      currentDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[++next][0])));
    } else if (next + 1 < argc && option == "--name") {
      name = argv[++next];
    } else if (next + 1 < argc && option == "--trace") {
      // A trace file that cannot be opened leaves trace null, so tracing is off.
      trace = std::fopen(argv[++next], "w");
    } else {
      break;
    }
  }
  // Exactly one program path and at most one argument string may remain.
  if (next >= argc || argc - next > 2) {
    std::fprintf(stderr,
                 "usage: lxload [--root DIR] [--drive LETTER] [--name NAME] [--at-base] [--fail-move] [--trace FILE] PROGRAM.EXE "
                 "[ARGUMENTS]\n");
    return 127;
  }
  programPath = argv[next];
  const std::string arguments = next + 1 < argc ? argv[next + 1] : "";
  Load(atBase);

  // Header fields 0x18 and 0x1C give the entry's object and offset, and 0x20 and 0x24 the stack's
  // object and offset.
  const uint32_t eipObject = Header(0x18), espObject = Header(0x20);
  if (eipObject == 0 || eipObject > objects.size()) Refuse("no entry point (EIP object %u)", eipObject);
  if (espObject == 0 || espObject > objects.size()) Refuse("no stack (ESP object %u)", espObject);
  const uint32_t eip = AddressOf(eipObject, Header(0x1C));
  // The initial stack pointer is rounded down to a multiple of 4.
  const uint32_t esp = AddressOf(espObject, Header(0x24)) & ~3u;

  // The environment ("NAME=value\0...\0\0"), then "program\0arguments\0".
  std::string block;
  // NUL-terminated variables end with an empty string, then come the program name and the
  // arguments; commandLine is the offset of the name.
  for (char** variable = environ; *variable != nullptr; ++variable) block += std::string(*variable) + '\0';
  block += '\0';
  const std::size_t commandLine = block.size();
  // --name replaces the program's path as the first string of the command line.
  block += std::string(name != nullptr ? name : programPath) + '\0' + arguments + '\0';
  // The block is kept on the heap for the whole run, since the program receives pointers into it.
  char* copy = static_cast<char*>(std::malloc(block.size()));
  std::memcpy(copy, block.data(), block.size());

  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A static 64 KiB buffer for the alternate signal stack, which SA_ONSTACK makes OnFault use.
  static char alternateStack[65536];
  stack_t alternate{alternateStack, 0, sizeof alternateStack};
  sigaltstack(&alternate, nullptr);
  // Memory faults, illegal instructions and arithmetic faults in the program are reported with
  // their location and end the run with 126.
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &fault, nullptr);

  // Flushed first, so nothing buffered by lxload appears after the program's own output.
  std::fflush(nullptr);
  const uint32_t status = EnterProgram(eip, esp, 1, copy, copy + commandLine);
  Trace("the entry returned %u", status);
  std::fflush(nullptr);
  // Only the low 8 bits of the entry's result become the exit status.
  return static_cast<int>(status & 0xFF);
}
