// The cold benchmark's yardstick: one thread that looks the next names up,
// opens them and asks for their first bytes some turns ahead, then reads and
// closes each at its turn. It writes nothing; what it reaches is about the
// best one thread can get from the disk at hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWindowSize = 4196;  // as much as zarven's marker walk may look at
constexpr int kAhead = 64;

unsigned char window[kWindowSize];
int fds[kAhead];

void Prepare(const char* name, int* fd) {
  *fd = -1;
  struct stat status;
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return;
  *fd = open(name, O_RDONLY | O_CLOEXEC);
  if (*fd >= 0) posix_fadvise(*fd, 0, kWindowSize, POSIX_FADV_WILLNEED);
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc && i <= kAhead; ++i) Prepare(argv[i], &fds[i % kAhead]);
  for (int i = 1; i < argc; ++i) {
    const int fd = fds[i % kAhead];
    if (fd >= 0) {
      if (read(fd, window, sizeof window) < 0) ++failed;
      close(fd);
    }
    if (i + kAhead < argc) Prepare(argv[i + kAhead], &fds[i % kAhead]);
  }
  return failed == 0 ? 0 : 1;
}
