// SPDX-License-Identifier: MIT
// A read that takes only what the page cache holds (RWF_NOWAIT), and mincore
// where that read stops short.
#include "posix/cache_probe.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

// Whether some of the first wanted bytes are not in the page cache.
bool Uncached(int fd, off_t wanted) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  unsigned char resident[8];
  if (pageSize <= 0 || wanted > pageSize * static_cast<long>(sizeof resident)) return true;
  const std::size_t length = static_cast<std::size_t>(wanted);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return true;
  bool uncached = mincore(map, length, resident) != 0;
  for (long page = 0; !uncached && page * pageSize < wanted; ++page) uncached = (resident[page] & 1) == 0;
  munmap(map, length);
  return uncached;
}

}  // namespace

off_t ReadCachedAt(int fd, unsigned char* buffer, off_t wanted, off_t offset) {
#if defined(RWF_NOWAIT)
  struct iovec part{buffer, static_cast<std::size_t>(wanted)};
  ssize_t got;
  do {
    got = preadv2(fd, &part, 1, offset, RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  return got;
#else
  (void)fd, (void)buffer, (void)wanted, (void)offset;
  return -1;
#endif
}

// Neither a short count nor EAGAIN alone says that the file is cold: the read
// also stops at a cached page that is marked for the next read-ahead, so
// EAGAIN is checked with mincore.
off_t ReadCached(CacheProbe& probe, int fd, const struct stat& status, unsigned char* buffer, off_t wanted,
                 bool* cold) {
#if defined(RWF_NOWAIT)
  if (probe.refused && probe.refusedDevice == status.st_dev) return 0;
  struct iovec part{buffer, static_cast<std::size_t>(wanted)};
  ssize_t got;
  do {
    got = preadv2(fd, &part, 1, -1, RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  if (got >= 0) return got;
  if (errno == EAGAIN) {
    *cold = Uncached(fd, wanted);
  } else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
    probe.refused = true;
    probe.refusedDevice = status.st_dev;
  }
  return 0;
#else
  (void)probe, (void)fd, (void)status, (void)buffer, (void)wanted, (void)cold;
  return 0;
#endif
}
