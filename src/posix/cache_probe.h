// SPDX-License-Identifier: MIT
// The cache probe of the look-ahead (cache_probe.cc): a turn's first read
// takes only what the page cache holds, and tells whether the file was cold.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// A file system that refused the cache-only read is not asked again.
struct CacheProbe {
  bool refused;
  dev_t refusedDevice;
};

// Reads what the page cache holds of the first wanted bytes of fd, whose
// status is given, without waiting for the device; *cold tells whether they
// are not there. 0 where the file system refuses such a read (noted in
// probe) or the build has none.
off_t ReadCached(CacheProbe& probe, int fd, const struct stat& status, unsigned char* buffer, off_t wanted,
                 bool* cold);
// Reads what the page cache holds of wanted bytes from offset on, without
// moving the descriptor's offset or waiting; -1 when none of them is there or
// the read is refused.
off_t ReadCachedAt(int fd, unsigned char* buffer, off_t wanted, off_t offset);
