// SPDX-License-Identifier: MIT
// The least that any tool sizing these files must do per name: look the name
// up, open it, read the first bytes once, close it. It writes nothing, so the
// benchmark can tell zarven's own cost from the system's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWindowSize = 4196;  // as much as zarven's marker walk may look at

unsigned char window[kWindowSize];

}  // namespace

int main(int argc, char** argv) {
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat status;
    if (stat(argv[i], &status) != 0) {
      ++missing;
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (read(fd, window, sizeof window) < 0) ++missing;
    close(fd);
  }
  return missing == 0 ? 0 : 1;
}
