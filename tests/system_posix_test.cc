// SPDX-License-Identifier: MIT
// The POSIX system services, on real files, FIFOs and directories.
#include "system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
