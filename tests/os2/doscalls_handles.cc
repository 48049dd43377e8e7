// SPDX-License-Identifier: MIT
// The DOSCALLS entries on handles: open, read, write, seek, close and the
// type of a handle, with the sharing modes that the program's open files ask.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "doscalls_view.h"
#include "lxload.h"

namespace {

// One open made by DosOpen. For NUL and CON, device says which one and the file identity stays
// zero. For files, deviceNumber and inode name the file, so two opens of one file under different
// spellings still meet in the sharing checks.
struct Handle {
  Device device = kNoDevice;
  dev_t deviceNumber = 0;
  ino_t inode = 0;
  uint32_t access = 0;  // 0 read, 1 write, 2 read and write
  uint32_t share = 0;   // 0x10 deny both, 0x20 deny write, 0x30 deny read, 0x40 deny none
};
// Handles 0 to 2 are the inherited standard streams and have no entry here. The map holds only
// what DosOpen made, and DosClose drops entries.
std::map<uint32_t, Handle> handles;  // by Linux descriptor, which is the OS/2 handle

// An access of 2 counts both as reading and as writing.
bool Reads(uint32_t access) { return access != 1; }
bool Writes(uint32_t access) { return access != 0; }
bool DeniesRead(uint32_t share) { return share == 0x10 || share == 0x30; }
bool DeniesWrite(uint32_t share) { return share == 0x10 || share == 0x20; }

// Compares the new open with every open of the same file, in both directions. The new one must not
// do what an existing share mode denies, and it must not deny what an existing open does. With a
// file open for reading under 0x20, a new write-only open fails, and so does a new read-only open
// that asks 0x30.
bool SharingAllows(const struct stat& status, uint32_t access, uint32_t share) {
  for (const auto& [descriptor, open] : handles) {
    if (open.device != kNoDevice || open.deviceNumber != status.st_dev || open.inode != status.st_ino) continue;
    if ((Reads(access) && DeniesRead(open.share)) || (Writes(access) && DeniesWrite(open.share)) ||
        (Reads(open.access) && DeniesRead(share)) || (Writes(open.access) && DeniesWrite(share)))
      return false;
  }
  return true;
}

// Handles 0 to 2 pass without an entry, so calls on them go straight to the Linux descriptor.
bool KnownHandle(uint32_t handle) { return handle <= 2 || handles.count(handle) != 0; }

}  // namespace

// Tells whether any file handle is open on the file with this device and inode. DosDelete and
// DosMove refuse such files.
bool IsOpen(const struct stat& status) {
  for (const auto& [descriptor, handle] : handles)
    if (handle.device == kNoDevice && handle.deviceNumber == status.st_dev && handle.inode == status.st_ino)
      return true;
  return false;
}

// Device handles answer from their entry: type 1, with attributes 0x0004 for NUL and 0x0003 for
// CON. Other known handles take their type from fstat: 1 for a character device, 2 for a pipe or
// socket, 0 for a file.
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

DOSCALL DosClose(uint32_t handle) {
  uint32_t result = kNoError;
  if (!KnownHandle(handle)) {
    result = kErrorInvalidHandle;
  } else {
    // The entry is dropped before close, so even a failing close leaves the handle unknown.
    // Closing 0, 1 or 2 closes the process's own standard stream.
    handles.erase(handle);
    if (close(static_cast<int>(handle)) != 0) result = ErrorOf(errno);
  }
  Trace("DosClose(%u) = %u", handle, result);
  return result;
}

DOSCALL DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size, uint32_t attribute,
                uint32_t openFlags, uint32_t openMode, void* extendedAttributes) {
  // The low nibble of openFlags says what to do if the file exists (0 fail, 1 open, 2 replace),
  // and the high nibble what to do if it does not (0 fail, 0x10 create). The low three bits of
  // openMode are the access and bits 4 to 6 the share mode.
  const uint32_t ifExists = openFlags & 0x0F, ifNew = openFlags & 0xF0;
  const uint32_t access = openMode & 0x07, share = openMode & 0x70;
  uint32_t result = kNoError;
  Path path;
  if (extendedAttributes != nullptr) Stop("DosOpen with extended attributes (\"%s\"): not provided", name);
  if ((openMode & 0x8000) != 0) Stop("DosOpen of a whole disk (OPEN_FLAGS_DASD, \"%s\"): not provided", name);
  // Access is checked before the other fields, so a bad access wins over a bad flag.
  if (access > 2) {
    result = kErrorInvalidAccess;
  } else if (ifExists > 2 || ifNew > 0x10 || (openFlags & ~0xFFu) != 0 || share < 0x10 || share > 0x40) {
    result = kErrorInvalidParameter;
  } else if ((result = Resolve(name, &path)) != kNoError) {
  } else if (path.device != kNoDevice) {
    // What is written to CON reaches the screen, that is standard output.
    const int descriptor =
        path.device == kDeviceCon ? fcntl(1, F_DUPFD_CLOEXEC, 3) : open("/dev/null", O_RDWR | O_CLOEXEC);
    // The CON descriptor is a copy of standard output numbered 3 or above. DosClose on it
    // therefore leaves descriptor 1 open, and the handle cannot clash with 0 to 2.
    if (descriptor < 0) {
      result = ErrorOf(errno);
    } else {
      // A zero device and inode keep device handles out of SharingAllows and IsOpen.
      handles[static_cast<uint32_t>(descriptor)] = Handle{path.device, 0, 0, access, share};
      *handle = static_cast<uint32_t>(descriptor);
      *action = 1;  // FILE_EXISTED
    }
  } else if (path.exists) {
    const uint32_t attributes = AttributesOf(path.host, path.status);
    if (ifExists == 0) {
      // An existing file is refused when the caller asked to fail on existing ones. With
      // cannotMake set and creation asked, the answer is 82 rather than kErrorOpenFailed.
      result = cannotMake && ifNew == 0x10 ? 82 : kErrorOpenFailed;
    } else if ((attributes & kFileDirectory) != 0 ||
               ((attributes & kFileReadOnly) != 0 && (Writes(access) || ifExists == 2))) {
      // Directories are never opened. A read-only file is opened only for reading and without
      // replacing it.
      result = kErrorAccessDenied;
    } else if (!SharingAllows(path.status, access, share)) {
      result = kErrorSharingViolation;
    } else {
      // Replacing truncates to zero at open, and the ftruncate below then sets the requested size.
      // A size of 100 leaves a 100-byte file of zeros.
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
    // O_EXCL makes the open fail with EEXIST if the file appeared after Resolve, and ErrorOf turns
    // that into kErrorAccessDenied.
    const int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CREAT | O_EXCL;
    const int descriptor = open(path.host.c_str(), flags | O_CLOEXEC, 0666);
    struct stat status;
    if (descriptor < 0) {
      result = ErrorOf(errno);
    } else {
      fstat(descriptor, &status);
      // Only the read-only, hidden, system and archived bits are stored, as the one-byte extended
      // attribute that AttributesOf reads. Nothing is stored when they are all clear.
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
  // actual is zeroed first, so the trace and the caller see 0 on every failure.
  const auto known = handles.find(handle);
  *actual = 0;
  if (!KnownHandle(handle)) {
    result = kErrorInvalidHandle;
  } else if (known != handles.end() && known->second.device == kDeviceCon) {
    // Reading CON would block on the keyboard, so the call goes to Stop rather than reading.
    Stop("DosRead from CON: the program would wait for the keyboard");
  } else if (known != handles.end() && !Reads(known->second.access)) {
    // Access is checked only for handles in the map. Handles 0 to 2 read as their descriptors
    // allow.
    result = kErrorAccessDenied;
  } else {
    // This is one read call. Fewer bytes than asked, or 0 at the end of the file, is still a
    // success.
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
  // Device handles cannot be moved on. Handles 0 to 2 go to lseek, whose failure on a pipe or
  // terminal ErrorOf reports as kErrorAccessDenied.
  if (!KnownHandle(handle) || (known != handles.end() && known->second.device != kNoDevice)) {
    result = kErrorInvalidHandle;
  } else if (method != 0 || distance < 0) {
    // Any method but 0, and any negative distance, is refused here. A successful seek therefore
    // leaves the position equal to distance.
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
    // Writes until all length bytes are out, resuming after a partial write and retrying an
    // interrupted one. actual keeps the count written before any failure.
    while (*actual < length) {
      const ssize_t written = write(static_cast<int>(handle), bytes + *actual, length - *actual);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A write that makes no progress is taken as a full disk, which also ends the loop instead
        // of spinning.
        result = written < 0 ? ErrorOf(errno) : kErrorDiskFull;
        break;
      }
      *actual += static_cast<uint32_t>(written);
    }
  }
  Trace("DosWrite(%u, %u) = %u, %u written", handle, length, result, *actual);
  return result;
}
