// SPDX-License-Identifier: MIT
// The POSIX system services, on real files, FIFOs and directories.
#include "system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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

}  // namespace
