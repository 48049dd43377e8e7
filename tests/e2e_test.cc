// SPDX-License-Identifier: MIT
// Runs the built programs in a fresh directory and checks the page, both
// output streams and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bytes.h"
#include "credits.h"
#include "page_text.h"
#include "support.h"

namespace {

// Checks that page is the head, then body, then the foot.
void ExpectPage(const std::string& page, const std::string& body) {
  std::string entries;
  std::string foot;
  ASSERT_TRUE(SplitPage(page, &entries, &foot)) << page;
  EXPECT_EQ(entries, body);
  EXPECT_TRUE(IsFoot(foot, ZARVEN_HOMEPAGE, ZARVEN_EMAIL, ZARVEN_AUTHOR)) << foot;
}

RunResult Zarven(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(ZARVEN_BIN, args, dir.path());
}

TEST(Zarven, WritesTheWholePageForAMixedRun) {
  const TempDir dir;
  WriteFile(dir / "a.gif", Gif("89a", 320, 200));
  WriteFile(dir / "b.jpg", Jfif(0xC0, 480, 640));
  WriteFile(dir / "notes.txt", "just words\n");
  WriteFile(dir / "imgindex.htm", "an older page that must go");

  const RunResult run = Zarven(dir, {"a.gif", "b.jpg", "notes.txt", "gone.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Could not find gone.png!\n\a");
  ExpectPage(ReadFile(dir / "imgindex.htm"),
             Sized("a.gif", 320, 200) + Sized("b.jpg", 640, 480) + kBreak + Unsized("notes.txt"));
}

TEST(Zarven, MeasuresTheSamples) {
  const TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(ZARVEN_SAMPLES)) {
    std::filesystem::copy(entry.path(), dir.path());
  }
  const RunResult run = Zarven(dir, {"gif87a.gif", "progressive.jpg", "exif-first.jpg", "baseline.jpg",
                                     "long-comment.jpg", "picture.png", "grayscale.jpg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectPage(ReadFile(dir / "imgindex.htm"),
             Sized("gif87a.gif", 120, 80) + Sized("progressive.jpg", 300, 200) + kBreak +
                 Unsized("exif-first.jpg") +
                 Sized("baseline.jpg", 320, 240) + kBreak + Unsized("long-comment.jpg") +
                 Unsized("picture.png") + Sized("grayscale.jpg", 90, 60));
}

// rotated.jpg: a JFIF file of 640 x 480 to which exiftool gave orientation 6.
// The page gives the size it is seen at, and the row estimate counts 480:
// 480 + 150 stays within 650, so the break comes only after the next entry.
TEST(Zarven, GivesATurnedPhotoTheSizeItIsSeenAt) {
  const TempDir dir;
  std::filesystem::copy(std::string(ZARVEN_SAMPLES) + "/rotated.jpg", dir.path());
  WriteFile(dir / "dot.gif", Gif("89a", 10, 10));
  const RunResult run = Zarven(dir, {"rotated.jpg", "dot.gif", "rotated.jpg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ExpectPage(ReadFile(dir / "imgindex.htm"),
             Sized("rotated.jpg", 480, 640) + Sized("dot.gif", 10, 10) + kBreak + Sized("rotated.jpg", 480, 640));
}

TEST(Zarven, WritesHeadAndFootWhenNoNameExists) {
  const TempDir dir;
  const RunResult run = Zarven(dir, {"missing.gif", "-h", "also missing.jpg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Could not find missing.gif!\n\aCould not find -h!\n\aCould not find also missing.jpg!\n\a");
  ExpectPage(ReadFile(dir / "imgindex.htm"), "");
}

TEST(Zarven, WithoutNamesPrintsUsageAndLeavesThePageAlone) {
  const TempDir dir;
  WriteFile(dir / "imgindex.htm", "kept");
  const RunResult run = Zarven(dir, {});
  EXPECT_EQ(run.status, 99);
  EXPECT_EQ(run.out, "Usage: zarven <file(s)>\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "imgindex.htm"), "kept");
}

TEST(Zarven, FailsWith98WhenThePageCannotBeCreated) {
  const TempDir dir;
  ASSERT_EQ(mkdir((dir / "imgindex.htm").c_str(), 0755), 0);
  WriteFile(dir / "a.gif", Gif("89a", 1, 1));
  const RunResult run = Zarven(dir, {"a.gif", "missing.gif"});
  EXPECT_EQ(run.status, 98);
  EXPECT_EQ(run.out, "Failed to create imgindex.htm!\a\n");
  EXPECT_EQ(run.err, "");  // no argument was looked at
}

TEST(Zarven, FailsWith97WhenThePageCannotBeWritten) {
  const TempDir dir;
  ASSERT_EQ(symlink("/dev/full", (dir / "imgindex.htm").c_str()), 0);
  WriteFile(dir / "a.gif", Gif("89a", 1, 1));
  const RunResult run = Zarven(dir, {"a.gif"});
  EXPECT_EQ(run.status, 97);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Failed to write imgindex.htm!\a\n");
}

TEST(Zarven, GivesAFifoAnUnsizedEntryWithoutWaitingOnIt) {
  const TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  const RunResult run = Zarven(dir, {"pipe", "folder", "/dev/zero"});
  EXPECT_EQ(run.status, 0);
  ExpectPage(ReadFile(dir / "imgindex.htm"), Unsized("pipe") + Unsized("folder") + Unsized("/dev/zero"));
}

TEST(Zarven, EscapesNamesButReportsThemRaw) {
  const TempDir dir;
  const std::string name = "\"><img src=x onerror=alert(1)> & 50% #1?.gif";
  WriteFile(dir / name, Gif("87a", 64, 32));
  const RunResult run = Zarven(dir, {name, name, "<b>gone"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Could not find <b>gone!\n\a");
  const std::string text = "&quot;&gt;&lt;img src=x onerror=alert(1)&gt; &amp; 50% #1?.gif";
  const std::string src = "%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E%20&amp;%2050%25%20%231%3F.gif";
  const std::string entry = "\n<IMG\n SRC    = \"" + src +
                            "\"\n WIDTH  = 64\n HEIGHT = 32\n HSPACE = 10\n ALT    = \"" + text +
                            "\"\n ALIGN  = MIDDLE\n>\n " + text + " (64 x 32)\n";
  ExpectPage(ReadFile(dir / "imgindex.htm"), entry + entry);
}

// The program with the fault injector of fault_preload.cc loaded.
RunResult ZarvenWithFaults(const TempDir& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& settings) {
  std::vector<std::string> env = settings;
  env.push_back(std::string("LD_PRELOAD=") + FAULT_PRELOAD);
  return RunProgram(ZARVEN_BIN, args, dir.path(), env);
}

TEST(ZarvenFaults, AFileGoneOrReplacedAfterTheCheckGetsAnUnsizedEntry) {
  const struct {
    const char* fault;
    bool (*leftBehind)(mode_t);
  } cases[] = {
      {"remove", nullptr},
      {"fifo", [](mode_t mode) { return S_ISFIFO(mode); }},
      {"dir", [](mode_t mode) { return S_ISDIR(mode); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const TempDir dir;
    WriteFile(dir / "a.gif", Gif("89a", 320, 200));
    WriteFile(dir / "b.gif", Gif("89a", 40, 30));
    const RunResult run = ZarvenWithFaults(
        dir, {"a.gif", "b.gif"}, {"ZARVEN_FAULT_PATH=a.gif", std::string("ZARVEN_FAULT=") + c.fault});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ExpectPage(ReadFile(dir / "imgindex.htm"), Unsized("a.gif") + Sized("b.gif", 40, 30));
    // The fault did happen, after the existence check.
    struct stat status;
    const bool exists = lstat((dir / "a.gif").c_str(), &status) == 0;
    EXPECT_EQ(exists, c.leftBehind != nullptr);
    if (exists && c.leftBehind != nullptr) {
      EXPECT_TRUE(c.leftBehind(status.st_mode));
    }
  }
}

TEST(ZarvenFaults, ReadsOnlyTheStartOfA10GBSparseFile) {
  const TempDir dir;
  const off_t tenGigabytes = off_t{10} << 30;
  WriteFile(dir / "big.jpg", Jfif(0xC0, 480, 640));
  ASSERT_EQ(truncate((dir / "big.jpg").c_str(), tenGigabytes), 0);

  const RunResult run =
      ZarvenWithFaults(dir, {"big.jpg"}, {"ZARVEN_COUNT_PATH=big.jpg", "ZARVEN_COUNT_LOG=" + dir / "count"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectPage(ReadFile(dir / "imgindex.htm"), Sized("big.jpg", 640, 480) + kBreak);
  // One read of the window, whatever the file's size.
  const unsigned long long pulled = std::stoull(ReadFile(dir / "count"));
  EXPECT_GT(pulled, 0u);
  EXPECT_LE(pulled, 4196u);
}

TEST(ZarvenFaults, TakesNamesOf4000Bytes) {
  const TempDir dir;
  // A path of 4000 bytes through folders, and one name of 4000 bytes, which
  // no file system takes.
  std::string nested;
  while (nested.size() + 200 + 5 < 4000) {
    nested += std::string(199, 'n');
    ASSERT_EQ(mkdir((dir / nested).c_str(), 0755), 0);
    nested += '/';
  }
  nested += std::string(4000 - 4 - nested.size(), 'x') + ".gif";
  ASSERT_EQ(nested.size(), 4000u);
  WriteFile(dir / nested, Gif("87a", 64, 48));
  const std::string flat(4000, 'f');

  const RunResult run = Zarven(dir, {nested, flat});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Could not find " + flat + "!\n\a");
  ExpectPage(ReadFile(dir / "imgindex.htm"), Sized(nested, 64, 48));
}

TEST(ZarvenFaults, Takes50000ArgumentsInOneRun) {
  const TempDir dir;
  const std::string kept[] = {"a.txt", "b.gif", "c.txt"};
  WriteFile(dir / "a.txt", "words");
  WriteFile(dir / "b.gif", Gif("89a", 0, 10));  // width 0: unsized, so no row breaks
  WriteFile(dir / "c.txt", "more words");
  std::vector<std::string> args;
  std::string body;
  std::string err;
  for (int i = 0; i < 50000; ++i) {
    if (i % 1000 == 999) {
      args.push_back("gone" + std::to_string(i));
      err += "Could not find " + args.back() + "!\n\a";
    } else {
      args.push_back(kept[i % 3]);
      body += Unsized(args.back());
    }
  }
  const RunResult run = Zarven(dir, args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, err);
  ExpectPage(ReadFile(dir / "imgindex.htm"), body);
}

TEST(Zarven, ThePageFollowsAnImageReplacedBetweenRuns) {
  const TempDir dir;
  const struct {
    const char* what;
    Bytes bytes;  // empty: the file is removed
    std::string body;
    std::string err;
  } runs[] = {
      {"a GIF", Gif("89a", 320, 200), Sized("pic", 320, 200), ""},
      {"a JFIF file", Jfif(0xC2, 480, 640), Sized("pic", 640, 480) + kBreak, ""},
      {"a smaller GIF", Gif("87a", 16, 16), Sized("pic", 16, 16), ""},
      {"text", "no image", Unsized("pic"), ""},
      {"nothing", "", "", "Could not find pic!\n\a"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(dir / "pic");
    if (!r.bytes.empty()) WriteFile(dir / "pic", r.bytes);
    const RunResult run = Zarven(dir, {"pic"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, r.err);
    ExpectPage(ReadFile(dir / "imgindex.htm"), r.body);
  }
}

TEST(JpegInfo, ReportsTheWalkAndExitsWithItsStatus) {
  const TempDir dir;
  WriteFile(dir / "frame.jpg", Jfif(0xC2, 480, 640));
  WriteFile(dir / "no-soi.jpg", App0Jfif());
  WriteFile(dir / "eoi.jpg", Soi() + Marker(0xD9));
  WriteFile(dir / "sof1.jpg", Jfif(0xC1, 480, 640));
  std::filesystem::copy(std::string(ZARVEN_SAMPLES) + "/rotated.jpg", dir.path());
  const std::string failed = Report(255, 0, 0, "unknown");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"frame.jpg"}, 0, Report(8, 480, 640, "color YCbCr"), ""},
      // The report gives the frame as stored, whatever its orientation.
      {{"rotated.jpg"}, 0, Report(8, 480, 640, "color YCbCr"), ""},
      {{"no-soi.jpg"}, 1, failed, ""},
      {{"eoi.jpg"}, 2, failed, ""},
      {{"sof1.jpg"}, 3, failed, ""},
      {{"missing.jpg"}, 4, "", "Could not open missing.jpg!\n"},
      {{}, 99, "Usage: zarven-jpeginfo <file>\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    const RunResult run = RunProgram(JPEGINFO_BIN, c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
