// SPDX-License-Identifier: MIT
// The DOSCALLS entries that search a folder: what DosFindFirst found, handed
// out by DosFindNext until DosFindClose.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "doscalls_view.h"
#include "lxload.h"

namespace {

// A case-insensitive match in which * takes any run of characters and ? any one character. At the
// end of the name, a pattern rest of ".*" or "." still matches. So "*.*" matches "README": the *
// is skipped, then ".*" is tried against each suffix and finally against the empty one.
bool Matches(const char* pattern, const char* name) {
  for (;; ++pattern, ++name) {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == '\0') return true;
      for (; *name != '\0'; ++name)
        if (Matches(pattern, name)) return true;
      // The empty rest of the name is tried last, because the loop above stops before it.
      return Matches(pattern, name);
    }
    if (*pattern == '\0') return *name == '\0';
    if (*name == '\0') return std::strcmp(pattern, ".*") == 0 || std::strcmp(pattern, ".") == 0;
    if (*pattern != '?' &&
        std::toupper(static_cast<unsigned char>(*pattern)) != std::toupper(static_cast<unsigned char>(*name)))
      return false;
  }
}

// One matched entry, with the stat taken when the search began, so DosFindNext hands out what was
// there then.
struct Found {
  std::string name;
  struct stat status;
  uint32_t attributes;
};
// next is the index of the first entry not yet handed out.
struct Search {
  std::vector<Found> found;
  std::size_t next = 0;
};
// Keyed by directory handle: kHdirSystem, or a number from 2 upward.
std::map<uint32_t, Search> searches;

// Packs entries from next onward until count entries are given or the next one would not fit. Each
// record is 29 bytes, then the name and its terminating zero, with the next record on a 4-byte
// boundary. The offset to the next record sits at 0, the status record at 4 and the name length at
// 28. A 5-letter name takes 35 bytes and moves the next record on by 36. The last record's offset
// stays 0, and count becomes the number given.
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
  // Giving nothing means either that the first remaining entry does not fit or that none remain.
  if (given == 0) return search.next < search.found.size() ? kErrorBufferOverflow : kErrorNoMoreFiles;
  return kNoError;
}

}  // namespace

DOSCALL DosFindClose(uint32_t directoryHandle) {
  // erase returns how many searches it removed, so an unknown handle gives 0.
  const uint32_t result = searches.erase(directoryHandle) != 0 ? kNoError : kErrorInvalidHandle;
  Trace("DosFindClose(%u) = %u", directoryHandle, result);
  return result;
}

DOSCALL DosFindFirst(const char* pattern, uint32_t* directoryHandle, uint32_t attributes, unsigned char* buffer,
                     uint32_t size, uint32_t* count, uint32_t level) {
  uint32_t result = kNoError;
  Path path;
  Search search;
  // Bits 8 to 13 of attributes, masked with 0x37, are the must-have set. For example, 0x1010 asks
  // only for directories.
  const uint32_t mustHave = attributes >> 8 & 0x37;
  if (level != kFilStandard) {
    result = kErrorInvalidLevel;
  } else if (*count == 0 || (*directoryHandle != kHdirCreate && *directoryHandle != kHdirSystem)) {
    // A count of 0 is a bad parameter, and any handle but kHdirCreate or kHdirSystem is a bad
    // handle.
    result = *count == 0 ? kErrorInvalidParameter : kErrorInvalidHandle;
  } else if ((result = Resolve(pattern, &path, true)) == kNoError) {
    // A device name lists nothing and ends as kErrorNoMoreFiles. A directory that cannot be opened
    // gives kErrorPathNotFound.
    DIR* listing = path.device == kNoDevice ? opendir(path.directory.c_str()) : nullptr;
    if (listing == nullptr) {
      result = path.device == kNoDevice ? kErrorPathNotFound : kErrorNoMoreFiles;
    } else {
      // The root directory shows no . and .. entries. The root is recognised by comparing the
      // device and inode of rootDirectory with those of the listed directory.
      struct stat root, here;
      const bool atRoot = stat(rootDirectory.c_str(), &root) == 0 && stat(path.directory.c_str(), &here) == 0 &&
                          root.st_dev == here.st_dev && root.st_ino == here.st_ino;
      while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (atRoot && (name == "." || name == "..")) continue;
        if (!Matches(path.last.c_str(), name.c_str())) continue;
        Found found{name, {}, 0};
        // Entries that stat cannot follow, such as a link to nothing, are skipped.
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
    // kHdirSystem is reused, and a search already held there is replaced. kHdirCreate takes the
    // lowest free number from 2.
    uint32_t handle = kHdirSystem;
    if (*directoryHandle == kHdirCreate)
      for (handle = 2; searches.count(handle) != 0;) ++handle;
    searches[handle] = search;
    result = FillFound(searches[handle], buffer, size, count);
    if (result == kNoError) {
      *directoryHandle = handle;
    } else {
      // A search that gives nothing on its first fill is not kept, so the caller has no handle to
      // close.
      searches.erase(handle);
    }
  }
  // On any failure count reads 0, even when FillFound had set it.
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
