// SPDX-License-Identifier: MIT
// The POSIX system services, on real files, FIFOs and directories.
#include "system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bytes.h"
#include "support.h"

namespace {

TEST(ReadFileStart, ReadsTheFirstBytesOfRegularFilesOnly) {
  const TempDir dir;
  Bytes large;
  for (int i = 0; i < 5000; ++i) large += static_cast<char>(i * 7);
  WriteFile(dir / "large", large);
  WriteFile(dir / "short", "0123456789");
  WriteFile(dir / "empty", "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  unsigned char buffer[4196];
  ASSERT_EQ(ReadFileStart((dir / "large").c_str(), buffer, 4196), 4196);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), 4196), large.substr(0, 4196));
  ASSERT_EQ(ReadFileStart((dir / "short").c_str(), buffer, 14), 10);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), 10), "0123456789");
  EXPECT_EQ(ReadFileStart((dir / "large").c_str(), buffer, 14), 14);
  EXPECT_EQ(ReadFileStart((dir / "empty").c_str(), buffer, 14), 0);
  // Refused without blocking: no writer will ever come to the FIFO.
  EXPECT_EQ(ReadFileStart((dir / "fifo").c_str(), buffer, 14), -1);
  EXPECT_EQ(ReadFileStart(dir.path().c_str(), buffer, 14), -1);
  EXPECT_EQ(ReadFileStart((dir / "missing").c_str(), buffer, 14), -1);
}

// A turn gives what the plain call on its name gives, whatever the pointers:
// the list is read by place, so copies of the names serve as well.
TEST(Turns, GiveWhatTheCallsByNameGive) {
  const TempDir dir;
  WriteFile(dir / "short", "0123456789");
  WriteFile(dir / "empty", "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::string> paths;
  for (const char* name : {"short", "missing", "fifo", "empty", "short"}) paths.push_back(dir / name);
  paths.push_back(dir.path());
  std::vector<char*> names;
  for (std::string& path : paths) names.push_back(path.data());

  const struct {
    NameKind kind;
    int count;  // of the first 16 bytes, all of them "0123456789"'s
  } expected[] = {{kNameRegularFile, 10}, {kNameMissing, -1}, {kNameOther, -1},
                  {kNameRegularFile, 0},  {kNameRegularFile, 10}, {kNameOther, -1}};
  ExpectNames(static_cast<int>(names.size()), names.data());
  for (int turn = 0; turn < static_cast<int>(names.size()); ++turn) {
    const char* name = names[static_cast<std::size_t>(turn)];
    SCOPED_TRACE(name);
    unsigned char buffer[16];
    EXPECT_EQ(KindOfTurn(turn), expected[turn].kind);
    EXPECT_EQ(KindOfName(name), expected[turn].kind);
    const int count = ReadTurnStart(turn, buffer, sizeof buffer);
    ASSERT_EQ(count, expected[turn].count);
    if (count > 0) {
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), 10), "0123456789");
    }
    EXPECT_EQ(ReadFileStart(name, buffer, sizeof buffer), expected[turn].count);
  }
  ExpectNames(0, nullptr);
}

// The civil date of a day count from 1970-01-01, worked out on its own
// (eras of 400 years from 0000-03-01), not through the C library.
LocalTime CivilTime(long long seconds) {
  const long long days = seconds / 86400;
  const long long daySecond = seconds % 86400;
  const long long shifted = days + 719468;
  const long long era = shifted / 146097;
  const long long dayOfEra = shifted - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 2 : monthFromMarch - 10);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 1 ? 1 : 0));
  const int weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  return {year, month, day, weekday, static_cast<int>(daySecond / 3600), static_cast<int>(daySecond / 60 % 60),
          static_cast<int>(daySecond % 60)};
}

// In a zone 5 h 30 min east of UTC with no summer time, the time read is the
// clock's UTC time moved on by that much.
TEST(CurrentLocalTime, IsTheLocalTimeOfTheSystemsZone) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  ASSERT_EQ(setenv("TZ", "IST-5:30", 1), 0);
  tzset();
  LocalTime read{};
  std::time_t before = 0;
  std::time_t after = 0;
  do {
    before = std::time(nullptr);
    read = CurrentLocalTime();
    after = std::time(nullptr);
  } while (before != after);
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  const LocalTime expected = CivilTime(static_cast<long long>(before) + 5 * 3600 + 30 * 60);
  EXPECT_EQ(read.year, expected.year);
  EXPECT_EQ(read.month, expected.month);
  EXPECT_EQ(read.day, expected.day);
  EXPECT_EQ(read.weekday, expected.weekday);
  EXPECT_EQ(read.hour, expected.hour);
  EXPECT_EQ(read.minute, expected.minute);
  EXPECT_EQ(read.second, expected.second);
}

// The independent conversion itself, on days whose dates are known.
TEST(CurrentLocalTime, CheckerKnowsItsCalendar) {
  const struct {
    long long seconds;
    LocalTime time;
  } cases[] = {
      {0, {1970, 0, 1, 4, 0, 0, 0}},
      {951782400, {2000, 1, 29, 2, 0, 0, 0}},        // a leap day of a year divisible by 400
      {946684799, {1999, 11, 31, 5, 23, 59, 59}},
      {1797465600 + 86399, {2026, 11, 17, 4, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const LocalTime got = CivilTime(c.seconds);
    EXPECT_EQ(got.year, c.time.year);
    EXPECT_EQ(got.month, c.time.month);
    EXPECT_EQ(got.day, c.time.day);
    EXPECT_EQ(got.weekday, c.time.weekday);
    EXPECT_EQ(got.hour, c.time.hour);
    EXPECT_EQ(got.minute, c.time.minute);
    EXPECT_EQ(got.second, c.time.second);
  }
}

}  // namespace

// A turn's file stays open from its ReadTurnStart until the next turn begins:
// further reads come from it even once its name names another file, and from
// no other turn's.
TEST(ReadTurnAt, ReadsFromTheOffsetOfTheFileTheTurnOpened) {
  const TempDir dir;
  Bytes large;
  for (int i = 0; i < 9000; ++i) large += static_cast<char>(i * 7);
  WriteFile(dir / "large", large);
  WriteFile(dir / "other", Bytes(9000, 'o'));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::string> paths;
  for (const char* name : {"large", "fifo", "missing", "other"}) paths.push_back(dir / name);
  paths.push_back(dir.path());
  std::vector<char*> names;
  for (std::string& path : paths) names.push_back(path.data());

  unsigned char buffer[4196];
  const auto got = [&](int count) { return Bytes(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count)); };
  ExpectNames(static_cast<int>(names.size()), names.data());
  ASSERT_EQ(KindOfTurn(0), kNameRegularFile);
  EXPECT_EQ(ReadTurnAt(0, 0, buffer, 14), -1);
  ASSERT_EQ(ReadTurnStart(0, buffer, 16), 16);
  ASSERT_EQ(std::rename((dir / "other").c_str(), (dir / "large").c_str()), 0);
  ASSERT_EQ(ReadTurnAt(0, 4000, buffer, 4196), 4196);
  EXPECT_EQ(got(4196), large.substr(4000, 4196));
  ASSERT_EQ(ReadTurnAt(0, 8990, buffer, 4196), 10);
  EXPECT_EQ(got(10), large.substr(8990));
  EXPECT_EQ(ReadTurnAt(0, 9000, buffer, 4196), 0);
  EXPECT_EQ(ReadTurnAt(0, 20000, buffer, 4196), 0);
  EXPECT_EQ(ReadTurnAt(0, -1, buffer, 4196), -1);
  EXPECT_EQ(ReadTurnAt(1, 0, buffer, 14), -1);
  // Refused without blocking: no writer will ever come to the FIFO. The
  // turns that read nothing (the FIFO, a missing name, the one renamed away,
  // a directory) hold nothing.
  for (int turn = 1; turn < static_cast<int>(names.size()); ++turn) {
    SCOPED_TRACE(turn);
    KindOfTurn(turn);
    EXPECT_EQ(ReadTurnAt(turn - 1, 0, buffer, 14), -1);
    EXPECT_EQ(ReadTurnStart(turn, buffer, 14), -1);
    EXPECT_EQ(ReadTurnAt(turn, 0, buffer, 14), -1);
  }

  ExpectNames(1, names.data());
  ASSERT_EQ(KindOfTurn(0), kNameRegularFile);
  ASSERT_EQ(ReadTurnStart(0, buffer, 16), 16);
  ExpectNames(0, nullptr);
  EXPECT_EQ(ReadTurnAt(0, 0, buffer, 14), -1);
}
