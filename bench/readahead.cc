// SPDX-License-Identifier: MIT
// The cold benchmark's yardsticks: one thread that looks the next names up,
// opens them and asks for their first bytes some turns ahead, then reads and
// closes each at its turn. It writes nothing; what it reaches is about the
// best one thread can get from the disk at hand. With --checked first, it also
// makes the checks that zarven may not leave out: the early open never blocks
// and is checked with fstat to be the regular file looked up, and every turn
// looks its name up again, so that the run sees each name as it is then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kWindowSize = 4196;  // as much as zarven's marker walk may look at
constexpr int kAhead = 64;

unsigned char window[kWindowSize];
int fds[kAhead];
bool checked = false;

void Prepare(const char* name, int* fd) {
  *fd = -1;
  struct stat status;
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return;
  *fd = open(name, O_RDONLY | O_CLOEXEC | (checked ? O_NONBLOCK | O_NOCTTY : 0));
  if (*fd < 0) return;
  if (checked && (fstat(*fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    close(*fd);
    *fd = -1;
    return;
  }
  posix_fadvise(*fd, 0, kWindowSize, POSIX_FADV_WILLNEED);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--checked") == 0) {
    checked = true;
    first = 2;
  }
  int failed = 0;
  for (int i = first; i < argc && i < first + kAhead; ++i) Prepare(argv[i], &fds[i % kAhead]);
  for (int i = first; i < argc; ++i) {
    struct stat status;
    if (checked && stat(argv[i], &status) != 0) ++failed;
    const int fd = fds[i % kAhead];
    if (fd >= 0) {
      if (read(fd, window, sizeof window) < 0) ++failed;
      close(fd);
    }
    if (i + kAhead < argc) Prepare(argv[i + kAhead], &fds[i % kAhead]);
  }
  return failed == 0 ? 0 : 1;
}
