// SPDX-License-Identifier: MIT
// The DOSCALLS entries of the process: the clock, and the end of the program.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "doscalls_view.h"
#include "lxload.h"

DOSCALL DosGetDateTime(DateTime* now) {
  struct timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  struct tm local;
  localtime_r(&clock.tv_sec, &local);
  now->hours = static_cast<uint8_t>(local.tm_hour);
  now->minutes = static_cast<uint8_t>(local.tm_min);
  now->seconds = static_cast<uint8_t>(local.tm_sec);
  now->hundredths = static_cast<uint8_t>(clock.tv_nsec / 10000000);
  now->day = static_cast<uint8_t>(local.tm_mday);
  now->month = static_cast<uint8_t>(local.tm_mon + 1);
  now->year = static_cast<uint16_t>(local.tm_year + 1900);
  now->timezone = static_cast<int16_t>(-local.tm_gmtoff / 60);  // minutes west of Greenwich
  now->weekday = static_cast<uint8_t>(local.tm_wday);
  Trace("DosGetDateTime() = 0");
  return kNoError;
}

DOSCALL DosExit(uint32_t action, uint32_t result) {
  Trace("DosExit(%u, %u)", action, result);
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(result & 0xFF));
}
