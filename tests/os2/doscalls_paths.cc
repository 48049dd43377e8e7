// SPDX-License-Identifier: MIT
// The DOSCALLS entries on a name: path information, delete and move.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "doscalls_view.h"
#include "lxload.h"

// Only FIL_STANDARD is served, into at least 24 bytes, the size of the record PutStatus writes.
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
      // Attributes come from the extended attribute and the mode, as they do for DosFindFirst.
      PutStatus(buffer, path.status, AttributesOf(path.host, path.status));
    }
  }
  Trace("DosQueryPathInfo(\"%s\", %u) = %u", name, level, result);
  return result;
}

// The checks run in order: name, device, existence, read-only or directory, then open handles. A
// read-only file that is also open therefore gives kErrorAccessDenied.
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

DOSCALL DosMove(const char* oldName, const char* newName) {
  Path from, to;
  uint32_t result = Resolve(oldName, &from);
  if (result == kNoError) result = Resolve(newName, &to);
  // failEveryMove wins over every other outcome, bad names included.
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
    // The target may already exist only as the source itself, as when only the letter case
    // changes: "a.txt" to "A.TXT" resolves the target to a.txt. The new name is then taken as
    // written, after its last \, / or :, and placed in the directory Resolve found, so the case
    // does change.
    std::string last = newName;
    const std::size_t separator = last.find_last_of("\\/:");
    if (separator != std::string::npos) last.erase(0, separator + 1);
    if (rename(from.host.c_str(), (to.directory + "/" + last).c_str()) != 0) result = ErrorOf(errno);
  }
  Trace("DosMove(\"%s\", \"%s\") = %u", oldName, newName, result);
  return result;
}
