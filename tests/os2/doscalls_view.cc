// SPDX-License-Identifier: MIT
// The OS/2 view of Linux files that the DOSCALLS entries share: names,
// devices, attributes, error codes and status records.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "doscalls_view.h"
#include "lxload.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Device names are recognised by the part before the first dot, in any case, so "con.txt" and
// "Nul" are devices too. Only NUL and CON are told apart from the rest.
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
  // lstat finds the exact name even when it is a link to nothing. Failing that, the first name in
  // readdir order that differs only in letter case wins.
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

// Rejects control characters below 0x20 and any of < > | and the double quote.
bool ValidNameCharacters(const char* name) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c)
    if (*c < 0x20 || std::strchr("<>|\"", *c) != nullptr) return false;
  return true;
}

// Dates and times as FILESTATUS3 and FILEFINDBUF3 hold them.

uint16_t DateOf(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  // Times before 1980 hold 0 as the year. The day takes bits 0 to 4, the month bits 5 to 8, and
  // the years since 1980 the bits from 9.
  const int year = std::max(0, local.tm_year + 1900 - 1980);
  return static_cast<uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 | year << 9);
}
uint16_t TimeOf(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  // Seconds go in two-second steps, so 13:45:31 stores 15 in bits 0 to 4, 45 in bits 5 to 10 and
  // 13 from bit 11.
  return static_cast<uint16_t>(local.tm_sec / 2 | local.tm_min << 5 | local.tm_hour << 11);
}

// Little-endian, as the OS/2 records hold their numbers.
void Put16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

uint32_t Resolve(const char* name, Path* path, bool wildcardLast) {
  // A name of kMaxPath characters or more is refused.
  if (std::strlen(name) >= kMaxPath) return kErrorFilenameExceedsRange;
  if (!ValidNameCharacters(name)) return kErrorInvalidName;
  const char* rest = name;
  // A drive letter is accepted only for currentDrive, in either case. Without a letter, the name
  // is taken on that drive.
  if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(rest[0])) != currentDrive) return kErrorInvalidDrive;
    rest += 2;
  }
  // A leading separator starts from rootDirectory; any other name starts from the process's
  // current directory.
  std::string directory = IsSeparator(rest[0]) ? rootDirectory : std::string(".");
  std::vector<std::string> components;
  std::string component;
  // Empty components are dropped, so repeated and trailing separators do not count: a//b names
  // a/b.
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
    // An empty name finds nothing, and a name made only of separators names the root.
    if (rest[0] == '\0') return kErrorFileNotFound;
    components.push_back(".");  // the root itself
  }
  // Every component but the last must be an existing directory, matched regardless of case and
  // free of wildcards. The components . and .. are kept as written.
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
  // A device name ends resolving in any directory, existing or not.
  path->device = DeviceNamed(last);
  if (path->device != kNoDevice) return kNoError;
  // A wildcard last component is kept as a pattern for DosFindFirst, and exists is left unset.
  if (HasWildcard(last)) {
    if (!wildcardLast) return kErrorInvalidName;
    path->last = last;
    path->host = directory + "/" + last;
    return kNoError;
  }
  std::string found;
  // The components . and .. always exist. last takes the name as found on disk, so "readme.TXT"
  // with only README.txt present gives a host path ending in README.txt.
  path->exists = FindEntry(directory, last, &found) || last == "." || last == "..";
  path->last = path->exists && found.size() != 0 ? found : last;
  path->host = directory + "/" + path->last;
  // This stat follows links, so a link to nothing does not count as existing.
  if (path->exists && stat(path->host.c_str(), &path->status) != 0) path->exists = false;
  return kNoError;
}

// The first byte of the extended attribute gives the read-only, hidden, system and archived bits.
// The mode adds the directory bit, and read-only for a file its owner cannot write.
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

// Every other error, EACCES and EEXIST among them, becomes kErrorAccessDenied.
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

void Put32(unsigned char* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// Writes the 24-byte status record. Date and time pairs for creation (from st_ctime), last access
// and last write go at 0, 4 and 8, then size, allocation and attributes. Directories show 0 for
// both sizes. Allocation rounds up to whole 4096-byte units, so 5000 bytes gives 8192.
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
