// SPDX-License-Identifier: MIT
// The DOSCALLS entries that lxload provides (_System linkage: cdecl, result
// in EAX), over Linux calls, with the OS/2 view of names, handles, dates and
// searches they share. See docs/os2.md for the file names, attributes,
// devices and error codes.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "lxload.h"

// The call options (lxload.h).
std::string rootDirectory = "/";
bool failEveryMove = false;
bool cannotMake = false;
char currentDrive = 'C';

namespace {

// The error codes, attribute bits and limits of the OS/2 calls.

constexpr uint32_t kNoError = 0;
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

constexpr uint32_t kFileReadOnly = 0x01;
constexpr uint32_t kFileHidden = 0x02;
constexpr uint32_t kFileSystem = 0x04;
constexpr uint32_t kFileDirectory = 0x10;
constexpr uint32_t kFileArchived = 0x20;

constexpr uint32_t kMaxPath = 260;  // CCHMAXPATH, with the NUL
constexpr uint32_t kFilStandard = 1;
constexpr uint32_t kHdirSystem = 1;
constexpr uint32_t kHdirCreate = 0xFFFFFFFF;

// The attribute bits of a file are the first byte of this extended attribute.
constexpr const char* kAttributeName = "user.DOSATTRIB";

// Names: OS/2 names found on Linux, whatever their letter case.

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

enum Device { kNoDevice, kDeviceNul, kDeviceCon, kDeviceOther };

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
  struct stat status;
  if (lstat((directory + "/" + name).c_str(), &status) == 0) {
    *found = name;
    return true;
  }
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

struct Path {
  std::string host;       // the Linux path
  std::string directory;  // the Linux path of the directory it lies in
  std::string last;       // the last component as found (or as typed)
  Device device = kNoDevice;
  bool exists = false;
  struct stat status {};
};

bool ValidNameCharacters(const char* name) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c)
    if (*c < 0x20 || std::strchr("<>|\"", *c) != nullptr) return false;
  return true;
}

// Turns an OS/2 name into a Linux path: drive letter, \ or /, and every
// component found regardless of letter case. WILDCARD_LAST lets the last
// component hold * and ? (a search pattern), which is then not looked up.
uint32_t Resolve(const char* name, Path* path, bool wildcardLast = false) {
  if (std::strlen(name) >= kMaxPath) return kErrorFilenameExceedsRange;
  if (!ValidNameCharacters(name)) return kErrorInvalidName;
  const char* rest = name;
  if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(rest[0])) != currentDrive) return kErrorInvalidDrive;
    rest += 2;
  }
  std::string directory = IsSeparator(rest[0]) ? rootDirectory : std::string(".");
  std::vector<std::string> components;
  std::string component;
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
    if (rest[0] == '\0') return kErrorFileNotFound;
    components.push_back(".");  // the root itself
  }
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string& part = components[i];
    if (HasWildcard(part)) return kErrorInvalidName;
    std::string found;
    if (part == "." || part == "..") {
      found = part;
    } else if (!FindEntry(directory, part, &found)) {
      return kErrorPathNotFound;
    }
    directory += "/" + found;
    struct stat status;
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return kErrorPathNotFound;
  }
  const std::string& last = components.back();
  path->directory = directory;
  path->device = DeviceNamed(last);
  if (path->device != kNoDevice) return kNoError;
  if (HasWildcard(last)) {
    if (!wildcardLast) return kErrorInvalidName;
    path->last = last;
    path->host = directory + "/" + last;
    return kNoError;
  }
  std::string found;
  path->exists = FindEntry(directory, last, &found) || last == "." || last == "..";
  path->last = path->exists && found.size() != 0 ? found : last;
  path->host = directory + "/" + path->last;
  if (path->exists && stat(path->host.c_str(), &path->status) != 0) path->exists = false;
  return kNoError;
}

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

// Handles: the program's open files, and how each may be shared.

struct Handle {
  Device device = kNoDevice;
  dev_t deviceNumber = 0;
  ino_t inode = 0;
  uint32_t access = 0;  // 0 read, 1 write, 2 read and write
  uint32_t share = 0;   // 0x10 deny both, 0x20 deny write, 0x30 deny read, 0x40 deny none
};
std::map<uint32_t, Handle> handles;  // by Linux descriptor, which is the OS/2 handle

bool Reads(uint32_t access) { return access != 1; }
bool Writes(uint32_t access) { return access != 0; }
bool DeniesRead(uint32_t share) { return share == 0x10 || share == 0x30; }
bool DeniesWrite(uint32_t share) { return share == 0x10 || share == 0x20; }

bool IsOpen(const struct stat& status) {
  for (const auto& [descriptor, handle] : handles)
    if (handle.device == kNoDevice && handle.deviceNumber == status.st_dev && handle.inode == status.st_ino)
      return true;
  return false;
}

bool SharingAllows(const struct stat& status, uint32_t access, uint32_t share) {
  for (const auto& [descriptor, open] : handles) {
    if (open.device != kNoDevice || open.deviceNumber != status.st_dev || open.inode != status.st_ino) continue;
    if ((Reads(access) && DeniesRead(open.share)) || (Writes(access) && DeniesWrite(open.share)) ||
        (Reads(open.access) && DeniesRead(share)) || (Writes(open.access) && DeniesWrite(share)))
      return false;
  }
  return true;
}

bool KnownHandle(uint32_t handle) { return handle <= 2 || handles.count(handle) != 0; }

// Dates and times as FILESTATUS3 and FILEFINDBUF3 hold them.

uint16_t DateOf(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  const int year = std::max(0, local.tm_year + 1900 - 1980);
  return static_cast<uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 | year << 9);
}
uint16_t TimeOf(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  return static_cast<uint16_t>(local.tm_sec / 2 | local.tm_min << 5 | local.tm_hour << 11);
}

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
  const time_t times[3] = {status.st_ctime, status.st_atime, status.st_mtime};
  for (int i = 0; i < 3; ++i) {
    Put16(at + 4 * i, DateOf(times[i]));
    Put16(at + 4 * i + 2, TimeOf(times[i]));
  }
  const bool directory = S_ISDIR(status.st_mode);
  Put32(at + 12, directory ? 0 : static_cast<uint32_t>(status.st_size));
  Put32(at + 16, directory ? 0 : static_cast<uint32_t>((status.st_size + 4095) / 4096 * 4096));
  Put32(at + 20, attributes);
}

// Searches: what DosFindFirst found, handed out by DosFindNext.

bool Matches(const char* pattern, const char* name) {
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

struct Found {
  std::string name;
  struct stat status;
  uint32_t attributes;
};
struct Search {
  std::vector<Found> found;
  std::size_t next = 0;
};
std::map<uint32_t, Search> searches;

uint32_t FillFound(Search& search, unsigned char* buffer, uint32_t size, uint32_t* count) {
  const uint32_t wanted = *count;
  uint32_t given = 0, used = 0;
  unsigned char* previous = nullptr;
  while (given < wanted && search.next < search.found.size()) {
    const Found& entry = search.found[search.next];
    const uint32_t length = 29 + static_cast<uint32_t>(entry.name.size()) + 1;
    if (used + length > size) break;
    unsigned char* at = buffer + used;
    std::memset(at, 0, length);
    PutStatus(at + 4, entry.status, entry.attributes);
    at[28] = static_cast<unsigned char>(entry.name.size());
    std::memcpy(at + 29, entry.name.c_str(), entry.name.size() + 1);
    if (previous != nullptr) Put32(previous, static_cast<uint32_t>(at - previous));
    previous = at;
    used += (length + 3) & ~3u;
    ++given;
    ++search.next;
  }
  *count = given;
  if (given == 0) return search.next < search.found.size() ? kErrorBufferOverflow : kErrorNoMoreFiles;
  return kNoError;
}

// The entries (_System linkage: cdecl, result in EAX).
// They run on the program's stack, which need not be aligned as Linux's ABI
// wants, hence the realignment.
#define DOSCALL extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t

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
  Trace("DosQueryHType(%u) = %u, type %u", handle, result, result == kNoError ? *type : 0);
  return result;
}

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
  now->hundredths = static_cast<uint8_t>(clock.tv_nsec / 10000000);
  now->day = static_cast<uint8_t>(local.tm_mday);
  now->month = static_cast<uint8_t>(local.tm_mon + 1);
  now->year = static_cast<uint16_t>(local.tm_year + 1900);
  now->timezone = static_cast<int16_t>(-local.tm_gmtoff / 60);  // minutes west of Greenwich
  now->weekday = static_cast<uint8_t>(local.tm_wday);
  Trace("DosGetDateTime() = 0");
  return kNoError;
}

DOSCALL DosExit(uint32_t action, uint32_t result) {
  Trace("DosExit(%u, %u)", action, result);
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(result & 0xFF));
}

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

DOSCALL DosFindClose(uint32_t directoryHandle) {
  const uint32_t result = searches.erase(directoryHandle) != 0 ? kNoError : kErrorInvalidHandle;
  Trace("DosFindClose(%u) = %u", directoryHandle, result);
  return result;
}

DOSCALL DosFindFirst(const char* pattern, uint32_t* directoryHandle, uint32_t attributes, unsigned char* buffer,
                     uint32_t size, uint32_t* count, uint32_t level) {
  uint32_t result = kNoError;
  Path path;
  Search search;
  const uint32_t mustHave = attributes >> 8 & 0x37;
  if (level != kFilStandard) {
    result = kErrorInvalidLevel;
  } else if (*count == 0 || (*directoryHandle != kHdirCreate && *directoryHandle != kHdirSystem)) {
    result = *count == 0 ? kErrorInvalidParameter : kErrorInvalidHandle;
  } else if ((result = Resolve(pattern, &path, true)) == kNoError) {
    DIR* listing = path.device == kNoDevice ? opendir(path.directory.c_str()) : nullptr;
    if (listing == nullptr) {
      result = path.device == kNoDevice ? kErrorPathNotFound : kErrorNoMoreFiles;
    } else {
      struct stat root, here;
      const bool atRoot = stat(rootDirectory.c_str(), &root) == 0 && stat(path.directory.c_str(), &here) == 0 &&
                          root.st_dev == here.st_dev && root.st_ino == here.st_ino;
      while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (atRoot && (name == "." || name == "..")) continue;
        if (!Matches(path.last.c_str(), name.c_str())) continue;
        Found found{name, {}, 0};
        if (stat((path.directory + "/" + name).c_str(), &found.status) != 0) continue;
        found.attributes = AttributesOf(path.directory + "/" + name, found.status);
        // Read-only, hidden, system, directory and archived entries only
        // when asked for (stricter than OS/2, which finds read-only and
        // archived files anyway); the "must have" bits in the second byte
        // must all be there.
        if ((found.attributes & 0x37 & ~attributes) != 0) continue;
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
      searches.erase(handle);
    }
  }
  if (result != kNoError) *count = 0;
  Trace("DosFindFirst(\"%s\", 0x%x) = %u, %u found", pattern, attributes, result, *count);
  return result;
}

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
    std::string last = newName;
    const std::size_t separator = last.find_last_of("\\/:");
    if (separator != std::string::npos) last.erase(0, separator + 1);
    if (rename(from.host.c_str(), (to.directory + "/" + last).c_str()) != 0) result = ErrorOf(errno);
  }
  Trace("DosMove(\"%s\", \"%s\") = %u", oldName, newName, result);
  return result;
}

DOSCALL DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size, uint32_t attribute,
                uint32_t openFlags, uint32_t openMode, void* extendedAttributes) {
  const uint32_t ifExists = openFlags & 0x0F, ifNew = openFlags & 0xF0;
  const uint32_t access = openMode & 0x07, share = openMode & 0x70;
  uint32_t result = kNoError;
  Path path;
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
      handles[static_cast<uint32_t>(descriptor)] = Handle{path.device, 0, 0, access, share};
      *handle = static_cast<uint32_t>(descriptor);
      *action = 1;  // FILE_EXISTED
    }
  } else if (path.exists) {
    const uint32_t attributes = AttributesOf(path.host, path.status);
    if (ifExists == 0) {
      result = cannotMake && ifNew == 0x10 ? 82 : kErrorOpenFailed;
    } else if ((attributes & kFileDirectory) != 0 ||
               ((attributes & kFileReadOnly) != 0 && (Writes(access) || ifExists == 2))) {
      result = kErrorAccessDenied;
    } else if (!SharingAllows(path.status, access, share)) {
      result = kErrorSharingViolation;
    } else {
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
    const int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CREAT | O_EXCL;
    const int descriptor = open(path.host.c_str(), flags | O_CLOEXEC, 0666);
    struct stat status;
    if (descriptor < 0) {
      result = ErrorOf(errno);
    } else {
      fstat(descriptor, &status);
      const unsigned char bits =
          static_cast<unsigned char>(attribute & (kFileReadOnly | kFileHidden | kFileSystem | kFileArchived));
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

DOSCALL DosRead(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual) {
  uint32_t result = kNoError;
  const auto known = handles.find(handle);
  *actual = 0;
  if (!KnownHandle(handle)) {
    result = kErrorInvalidHandle;
  } else if (known != handles.end() && known->second.device == kDeviceCon) {
    Stop("DosRead from CON: the program would wait for the keyboard");
  } else if (known != handles.end() && !Reads(known->second.access)) {
    result = kErrorAccessDenied;
  } else {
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

struct Provided {
  uint32_t ordinal;
  const char* name;
  uint32_t address;
};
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

}  // namespace

uint32_t DoscallsEntry(uint32_t ordinal) {
  for (const Provided& entry : kProvided)
    if (entry.ordinal == ordinal) return entry.address;
  return 0;
}
