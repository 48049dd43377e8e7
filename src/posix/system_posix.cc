// SPDX-License-Identifier: MIT
// The system services on POSIX systems: the standard streams, the clock and
// messages. The page is written by page.cc, the file calls are in
// files_posix.cc and the turns in lookahead_posix.cc.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "system.h"

const PathStyle kSystemPathStyle = kPosixPaths;

void GuardStandardStreams() {
  // Ascending, so the lowest free descriptor is the one being filled.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void UseSystemArguments(int& /*argc*/, char**& /*argv*/) {}

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon, local.tm_mday, local.tm_wday,
          local.tm_hour, local.tm_min, local.tm_sec};
}

// Terminals take the bytes of names as they are.
void PrintMessage(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}
