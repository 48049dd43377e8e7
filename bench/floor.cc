// SPDX-License-Identifier: MIT
// The least that any tool sizing these files must do per name: look the name
// up, open it, read the first bytes once, close it. It writes nothing, so the
// benchmark can tell zarven's own cost from the system's. With --second-read,
// a JPEG whose first segment runs past those bytes is read once more where
// that segment ends, as any tool must to reach the frame header behind it;
// with --walk, each segment that runs past the bytes read so far is followed
// by a read where it ends, up to the frame header (segment_walk.h): the
// walking floor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "segment_walk.h"

namespace {

constexpr int kWindowSize = 4196;  // as much as zarven's marker walk may look at

unsigned char window[kWindowSize];

// Where the first segment of a JPEG ends, when it ends past the window; else 0.
long SecondReadOffset(long count) {
  if (count < 6 || window[0] != 0xFF || window[1] != 0xD8 || window[2] != 0xFF) return 0;
  const long end = 4 + (window[4] << 8 | window[5]);
  return end > count ? end : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int missing = 0;
  const bool secondRead = argc > 1 && std::strcmp(argv[1], "--second-read") == 0;
  const bool walk = argc > 1 && std::strcmp(argv[1], "--walk") == 0;
  for (int i = secondRead || walk ? 2 : 1; i < argc; ++i) {
    struct stat status;
    if (stat(argv[i], &status) != 0) {
      ++missing;
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const long count = read(fd, window, sizeof window);
    if (count < 0) ++missing;
    const long offset = secondRead ? SecondReadOffset(count) : 0;
    if (offset != 0 && pread(fd, window, sizeof window, offset) < 0) ++missing;
    if (walk && count > 0 && !WalkWithReads(fd, window, count, status.st_size)) ++missing;
    close(fd);
  }
  return missing == 0 ? 0 : 1;
}
