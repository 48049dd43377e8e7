// The system services on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "system.h"

void UseSystemArguments(int& /*argc*/, char**& /*argv*/) {}

NameKind KindOfName(const char* name) {
  struct stat status;
  if (stat(name, &status) != 0) return kNameMissing;
  return S_ISREG(status.st_mode) ? kNameRegularFile : kNameOther;
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  // Non-blocking, so that a FIFO put in a file's place cannot stall the run;
  // the file must still be a regular one once open.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  // Plain reads, not stdio, which would read a 4096-byte block and then
  // another for a window of 4196. The size known from fstat ends the loop
  // without a last read that returns 0.
  const off_t wanted = status.st_size < size ? status.st_size : size;
  off_t count = 0;
  while (count < wanted) {
    const ssize_t got = read(fd, buffer + count, static_cast<std::size_t>(wanted - count));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    count += got;
  }
  close(fd);
  return static_cast<int>(count);
}

std::FILE* CreatePage(const char* name) {
  std::FILE* page = std::fopen(name, "w");
  if (page == nullptr) return nullptr;
  // Large blocks: a page for thousands of files is megabytes long.
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  return page;
}

bool FinishPage(std::FILE* page) {
  const bool writeFailed = std::ferror(page) != 0;
  return std::fclose(page) == 0 && !writeFailed;
}

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon, local.tm_mday, local.tm_wday,
          local.tm_hour, local.tm_min, local.tm_sec};
}
