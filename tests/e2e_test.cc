// SPDX-License-Identifier: MIT
// Runs the built programs in a fresh directory and checks the page, both
// output streams and the exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "credits.h"
#include "page_text.h"
#include "support.h"
#include "version.h"

namespace {

// Checks that page is the head, then body, then the foot.
void ExpectPage(const std::string& page, const std::string& body) {
  // Filled by SplitPage with the entries between head and foot, and with the foot itself.
  std::string entries;
  std::string foot;
  // ASSERT_TRUE in a void helper returns from this helper only, so the calling test goes on with
  // its own checks. The page is printed to show why it did not split.
  ASSERT_TRUE(SplitPage(page, &entries, &foot)) << page;
  EXPECT_EQ(entries, body);
  // The foot must carry the three values the build defines: homepage, e-mail address and author.
  EXPECT_TRUE(IsFoot(foot, ZARVEN_HOMEPAGE, ZARVEN_EMAIL, ZARVEN_AUTHOR)) << foot;
}

RunResult Zarven(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(ZARVEN_BIN, args, dir.path());
}

TEST(Zarven, WritesTheWholePageForAMixedRun) {
  const TempDir dir;
  WriteFile(dir / "a.gif", Gif("89a", 320, 200));
  // Jfif takes height before width, and Gif the other way round: Jfif(0xC0, 480, 640) appears as
  // Sized("b.jpg", 640, 480) on the page.
  WriteFile(dir / "b.jpg", Jfif(0xC0, 480, 640));
  WriteFile(dir / "notes.txt", "just words\n");
  // A page from an earlier run, which this run must replace in full.
  WriteFile(dir / "imgindex.htm", "an older page that must go");

  const RunResult run = Zarven(dir, {"a.gif", "b.jpg", "notes.txt", "gone.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // A missing name gets an error message with the bell after the newline, gets no entry, and
  // leaves the status at 0.
  EXPECT_EQ(run.err, "Could not find gone.png!\n\a");
  // Entries follow the order of the arguments. The text file has no size, so it gets an unsized
  // entry.
  ExpectPage(ReadFile(dir / "imgindex.htm"),
             Sized("a.gif", 320, 200) + Sized("b.jpg", 640, 480) + kBreak + Unsized("notes.txt"));
}

TEST(Zarven, MeasuresTheSamples) {
  const TempDir dir;
  // The samples are copied in so that the page is written in the fresh folder and the samples stay
  // as they are.
  for (const auto& entry : std::filesystem::directory_iterator(ZARVEN_SAMPLES)) {
    std::filesystem::copy(entry.path(), dir.path());
  }
  const RunResult run = Zarven(dir, {"gif87a.gif", "progressive.jpg", "exif-first.jpg", "baseline.jpg",
                                     "long-comment.jpg", "picture.png", "grayscale.jpg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Three samples come out unsized: exif-first.jpg, long-comment.jpg and picture.png.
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
  // The same name given twice gives two entries, each with the turned size.
  const RunResult run = Zarven(dir, {"rotated.jpg", "dot.gif", "rotated.jpg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ExpectPage(ReadFile(dir / "imgindex.htm"),
             Sized("rotated.jpg", 480, 640) + Sized("dot.gif", 10, 10) + kBreak + Sized("rotated.jpg", 480, 640));
}

TEST(Zarven, WritesHeadAndFootWhenNoNameExists) {
  const TempDir dir;
  // With other names present, -h is a name like any other and is reported missing. The page still
  // gets its head and foot around an empty body.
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
  // With no arguments, usage goes to standard output with status 99, and the existing page keeps
  // its bytes.
  const RunResult run = Zarven(dir, {});
  EXPECT_EQ(run.status, 99);
  EXPECT_EQ(run.out, "Usage: zarven <file(s)>\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "imgindex.htm"), "kept");
}

// The names in dir, sorted, one after another with a blank after each.
std::string Listing(const TempDir& dir) {
  // Only filenames are listed, so the result does not depend on the folder's path. Sorting removes
  // the iterator's unspecified order, and an empty folder gives "".
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) listing += name + " ";
  return listing;
}

TEST(Zarven, HelpAndVersionLeaveThePageAsItWas) {
  const TempDir dir;
  const TempDir empty;
  const std::string page = dir / "imgindex.htm";
  WriteFile(page, "a page made earlier\n");
  // A time of its own, so that a page written anew in the same second shows.
  const timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), earlier, 0), 0);

  std::string firstHelp;
  // Each word runs alone, because with other names these words are taken as names.
  for (const char* word : {"--help", "-h", "-?", "/?", "--version"}) {
    SCOPED_TRACE(word);
    const RunResult run = Zarven(dir, {word});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (std::string(word) == "--version") {
      EXPECT_EQ(run.out, std::string("zarven ") + ZARVEN_VERSION + "\n");
      EXPECT_TRUE(std::regex_match(run.out, std::regex("zarven [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
    } else {
      EXPECT_EQ(run.out.rfind("Usage: zarven <file(s)>\n", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
      // The first help text seen is kept, and every help word must print exactly that text.
      if (firstHelp.empty()) firstHelp = run.out;
      EXPECT_EQ(run.out, firstHelp);
    }
    EXPECT_EQ(ReadFile(page), "a page made earlier\n");
    struct stat status;
    ASSERT_EQ(stat(page.c_str(), &status), 0);
    // A page written again with the same bytes would pass the content check. Only the unchanged
    // time shows that the page was not rewritten.
    EXPECT_EQ(status.st_mtim.tv_sec, earlier[1].tv_sec);
    // Only the page is in the folder, so no temporary file was left behind.
    EXPECT_EQ(Listing(dir), "imgindex.htm ");

    // Where there is no page, none is made.
    EXPECT_EQ(Zarven(empty, {word}).status, 0);
    EXPECT_EQ(Listing(empty), "");
  }
}

// Help and version that were lost (a full device, a closed standard output)
// are a failure of their own, in both programs, and leave no page behind.
TEST(HelpAndVersion, AnAnswerThatCannotBeWrittenGives97) {
  const TempDir dir;
  // Both programs and three words each. Every run is made once with output to /dev/full, where
  // writes fail with ENOSPC, and once with standard output closed.
  for (const std::string program : {ZARVEN_BIN, JPEGINFO_BIN}) {
    for (const char* word : {"--help", "-?", "--version"}) {
      for (const bool closed : {false, true}) {
        SCOPED_TRACE(program + " " + word + (closed ? ", standard output closed" : ", on /dev/full"));
        RunOptions o;
        o.outTo = closed ? "" : "/dev/full";
        o.closeOut = closed;
        // The deadline ends a program that hangs, and run.finished tells whether the program ended
        // by itself.
        o.deadline = kSafetyNetSeconds;
        const RunResult run = RunProgramWith(program, {word}, dir.path(), o);
        ASSERT_TRUE(run.finished) << Unfinished(run);
        EXPECT_EQ(run.status, 97);
        // The bell comes before the newline here, whereas the "Could not find" messages put it
        // after the newline.
        EXPECT_EQ(run.err, "Failed to write standard output!\a\n");
        EXPECT_EQ(Listing(dir), "");
      }
    }
  }
}

TEST(Zarven, TakesTheHelpWordsAsNamesWhereAFileHasTheNameOrOthersFollow) {
  const TempDir dir;
  // A GIF named --help, a text file named -h and a folder named --version. A lone help word that
  // names an existing file is taken as that file.
  WriteFile(dir / "--help", Gif("89a", 20, 10));
  WriteFile(dir / "-h", "words");
  ASSERT_EQ(mkdir((dir / "--version").c_str(), 0755), 0);
  const struct {
    std::vector<std::string> args;
    std::string body;
    std::string err;
  } cases[] = {
      {{"--help"}, Sized("--help", 20, 10), ""},
      {{"-h"}, Unsized("-h"), ""},
      {{"--version"}, Unsized("--version"), ""},
      {{"-?", "x"}, "", "Could not find -?!\n\aCould not find x!\n\a"},
      {{"--help", "--version"}, Sized("--help", 20, 10) + Unsized("--version"), ""},
      {{"-H"}, "", "Could not find -H!\n\a"},
      {{"-help"}, "", "Could not find -help!\n\a"},
      {{"-v"}, "", "Could not find -v!\n\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // The page is removed so that each case reads the page its own run wrote.
    std::filesystem::remove(dir / "imgindex.htm");
    const RunResult run = Zarven(dir, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    ExpectPage(ReadFile(dir / "imgindex.htm"), c.body);
  }
}

TEST(Zarven, FailsWith98WhenThePageCannotBeCreated) {
  const TempDir dir;
  ASSERT_EQ(mkdir((dir / "imgindex.htm").c_str(), 0755), 0);
  WriteFile(dir / "a.gif", Gif("89a", 1, 1));
  const RunResult run = Zarven(dir, {"a.gif", "missing.gif"});
  EXPECT_EQ(run.status, 98);
  // Status 98, and the creation failure is reported on standard output, not standard error.
  EXPECT_EQ(run.out, "Failed to create imgindex.htm!\a\n");
  // missing.gif is not reported, so the program stopped at the page before looking at any
  // argument.
  EXPECT_EQ(run.err, "");  // no argument was looked at
}

TEST(Zarven, FailsWith97WhenThePageCannotBeWritten) {
  const TempDir dir;
  // Opening the page through the link to /dev/full succeeds and its writes fail. The failure
  // therefore comes at writing: status 97, reported on standard error.
  ASSERT_EQ(symlink("/dev/full", (dir / "imgindex.htm").c_str()), 0);
  WriteFile(dir / "a.gif", Gif("89a", 1, 1));
  const RunResult run = Zarven(dir, {"a.gif"});
  EXPECT_EQ(run.status, 97);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Failed to write imgindex.htm!\a\n");
}

TEST(Zarven, GivesAFifoAnUnsizedEntryWithoutWaitingOnIt) {
  const TempDir dir;
  // A FIFO with no writer, which an open for reading without O_NONBLOCK would block on. That the
  // run ends at all shows the program did not wait on it.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  // /dev/zero never ends, yet like the FIFO and the folder it gets an unsized entry.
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
  // Standard error gives the name as typed, with no escapes.
  EXPECT_EQ(run.err, "Could not find <b>gone!\n\a");
  // ALT and the visible text use HTML escapes for the quote, the brackets and the ampersand.
  // Percent, hash and question mark stay as they are.
  const std::string text = "&quot;&gt;&lt;img src=x onerror=alert(1)&gt; &amp; 50% #1?.gif";
  // The link percent-encodes the quote (%22), brackets (%3E, %3C), spaces (%20), percent (%25),
  // hash (%23) and question mark (%3F). The ampersand becomes &amp; instead.
  const std::string src = "%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E%20&amp;%2050%25%20%231%3F.gif";
  const std::string entry = "\n<IMG\n SRC    = \"" + src +
                            "\"\n WIDTH  = 64\n HEIGHT = 32\n HSPACE = 10\n ALT    = \"" + text +
                            "\"\n ALIGN  = MIDDLE\n>\n " + text + " (64 x 32)\n";
  // Two identical entries, with no row break between them at a width of 64.
  ExpectPage(ReadFile(dir / "imgindex.htm"), entry + entry);
}

TEST(ZarvenLimits, TakesNamesOf4000Bytes) {
  const TempDir dir;
  // A path of 4000 bytes through folders, and one name of 4000 bytes, which
  // no file system takes.
  std::string nested;
  // Each pass adds a 199-byte folder and a slash, 200 bytes. After 19 passes nested holds 3800
  // bytes, and 3800 + 205 < 4000 then fails.
  while (nested.size() + 200 + 5 < 4000) {
    nested += std::string(199, 'n');
    ASSERT_EQ(mkdir((dir / nested).c_str(), 0755), 0);
    nested += '/';
  }
  // 4000 - 4 - 3800 = 196 x's plus ".gif" make a 200-byte leaf and a path of exactly 4000 bytes.
  nested += std::string(4000 - 4 - nested.size(), 'x') + ".gif";
  ASSERT_EQ(nested.size(), 4000u);
  WriteFile(dir / nested, Gif("87a", 64, 48));
  const std::string flat(4000, 'f');

  const RunResult run = Zarven(dir, {nested, flat});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Could not find " + flat + "!\n\a");
  ExpectPage(ReadFile(dir / "imgindex.htm"), Sized(nested, 64, 48));
}

TEST(ZarvenLimits, Takes50000ArgumentsInOneRun) {
  const TempDir dir;
  const std::string kept[] = {"a.txt", "b.gif", "c.txt"};
  WriteFile(dir / "a.txt", "words");
  WriteFile(dir / "b.gif", Gif("89a", 0, 10));  // width 0: unsized, so no row breaks
  WriteFile(dir / "c.txt", "more words");
  std::vector<std::string> args;
  std::string body;
  std::string err;
  for (int i = 0; i < 50000; ++i) {
    // Every thousandth argument (i = 999, 1999, …) is a missing name. That gives 50 messages in
    // order and 49950 entries cycling through the three kept files.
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

// The program with the fault injector of fault_preload.cc loaded.
RunResult ZarvenWithFaults(const TempDir& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& settings) {
  // The test's settings come first, then LD_PRELOAD naming the built library, in the environment
  // handed to RunProgram.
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
    // With neither ZARVEN_FAULT_WHEN nor ZARVEN_FAULT_AT_LOOKUP set, the library makes the fault
    // at the program's first open of a.gif.
    const RunResult run = ZarvenWithFaults(
        dir, {"a.gif", "b.gif"}, {"ZARVEN_FAULT_PATH=a.gif", std::string("ZARVEN_FAULT=") + c.fault});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // a.gif is not reported missing but gets an unsized entry, while the untouched b.gif is still
    // measured.
    ExpectPage(ReadFile(dir / "imgindex.htm"), Unsized("a.gif") + Sized("b.gif", 40, 30));
    // The fault did happen, after the existence check.
    struct stat status;
    // lstat examines a FIFO or folder left at the path itself. For remove the path is gone, so
    // exists is false.
    const bool exists = lstat((dir / "a.gif").c_str(), &status) == 0;
    EXPECT_EQ(exists, c.leftBehind != nullptr);
    if (exists && c.leftBehind != nullptr) {
      EXPECT_TRUE(c.leftBehind(status.st_mode));
    }
  }
}

TEST(ZarvenFaults, ReadsOnlyTheStartOfA10GBSparseFile) {
  const TempDir dir;
  // 10 << 30 is 10737418240 bytes. truncate grows the small JFIF file to that size with a hole,
  // writing no data.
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
  // 4196 bytes is the most the walk reads from a file's start, as the jpeginfo messages below
  // state.
  EXPECT_LE(pulled, 4196u);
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
    // The file is removed before each run, so the last run, which has no bytes, finds no file at
    // all.
    std::filesystem::remove(dir / "pic");
    if (!r.bytes.empty()) WriteFile(dir / "pic", r.bytes);
    // The name has no extension, so the page's size comes from the file's bytes. Here a width of
    // 640 brings a row break, while 320 and 16 do not.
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
  // The report printed when no frame was read: precision 255, both sizes 0, and kind unknown.
  const std::string failed = Report(255, 0, 0, "unknown");
  // Status 0 means a frame was read. 1 means no start-of-image marker, 2 a marker met before any
  // frame, 3 a frame kind the walk does not read, 4 a file that cannot be opened, and 99 usage.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"frame.jpg"}, 0, Report(8, 480, 640, "color YCbCr"), ""},
      // The report gives the frame as stored, whatever its orientation.
      {{"rotated.jpg"}, 0, Report(8, 480, 640, "color YCbCr"), ""},
      {{"no-soi.jpg"}, 1, failed, "no-soi.jpg: not a JPEG (no start-of-image marker).\n"},
      {{"eoi.jpg"}, 2, failed, "eoi.jpg: an end-of-image marker (EOI) at offset 2, before any frame header.\n"},
      {{"sof1.jpg"}, 3, failed,
       "sof1.jpg: its frame header is SOF1 (extended sequential), a kind the walk does not read.\n"},
      {{"missing.jpg"}, 4, "", "Could not open missing.jpg!\n"},
      {{}, 99, "Usage: zarven-jpeginfo <file>\n", ""},
      {{"--help", "frame.jpg"}, 99, "Usage: zarven-jpeginfo <file>\n", ""},
      {{"--version"}, 0, std::string("zarven-jpeginfo ") + ZARVEN_VERSION + "\n", ""},
      {{"-v"}, 4, "", "Could not open -v!\n"},
  };
  // Unlike zarven, jpeginfo answers --help followed by a name with usage and status 99. -v is no
  // version word, so it is opened as a file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    const RunResult run = RunProgram(JPEGINFO_BIN, c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Each way the walk ends without a frame header: the report as it always
// was, then one line on standard error that says why.
TEST(JpegInfo, SaysWhyItReadNoFrameHeader) {
  const TempDir dir;
  const std::string failed = Report(255, 0, 0, "unknown");
  // Soi() and App0Jfif() take the first 20 bytes, Dqt() the next 69.
  const Bytes jfifStart = Soi() + App0Jfif();
  // Segment adds 4 bytes, for marker and length, to its content. window-used.jpg's comment ends
  // exactly at 4196, window-cut-frame.jpg's frame starts at 4190 with 6 bytes in the window, and
  // window-end-frame.jpg's starts at 4186 with 10.
  const struct {
    const char* name;
    Bytes bytes;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"empty.jpg", "", 1, failed, "empty.jpg: not a JPEG (no start-of-image marker).\n"},
      {"tem.jpg", jfifStart + Marker(0x01) + Sof(0xC0, 1, 1), 2, failed,
       "tem.jpg: a TEM marker at offset 20, before any frame header.\n"},
      {"rst0.jpg", jfifStart + Dqt() + Marker(0xD0) + Sof(0xC0, 1, 1), 2, failed,
       "rst0.jpg: a restart marker (RST0) at offset 89, before any frame header.\n"},
      // Valid files whose frame the walk skips like any segment: named
      // rather than the scan data or the end marker the walk then meets.
      {"arithmetic.jpg", Jfif(0xC9, 480, 640), 3, failed,
       "arithmetic.jpg: its frame header is SOF9 (arithmetic-coded sequential), a kind the walk does not read.\n"},
      {"arithmetic-progressive.jpg", Jfif(0xCA, 480, 640), 3, failed,
       "arithmetic-progressive.jpg: its frame header is SOF10 (arithmetic-coded progressive), a kind the walk "
       "does not read.\n"},
      {"lossless.jpg", Soi() + Sof(0xC3, 1, 1) + SosAndData(), 3, failed,
       "lossless.jpg: its frame header is SOF3 (lossless), a kind the walk does not read.\n"},
      {"hierarchical.jpg", Soi() + Sof(0xC5, 1, 1) + Marker(0xD9), 2, failed,
       "hierarchical.jpg: its frame header is SOF5 (hierarchical sequential), a kind the walk does not read.\n"},
      {"last-kind.jpg", Soi() + Sof(0xCF, 1, 1) + SosAndData(), 3, failed,
       "last-kind.jpg: its frame header is SOF15 (arithmetic-coded hierarchical lossless), a kind the walk does "
       "not read.\n"},
      {"scan-first.jpg", jfifStart + Dqt() + SosAndData(), 3, failed,
       "scan-first.jpg: no marker at offset 103, where one is due.\n"},
      {"length-1.jpg", Soi() + Marker(0xE0) + U16BE(1) + Sof(0xC0, 1, 1), 3, failed,
       "length-1.jpg: the segment at offset 2 gives a length below 2.\n"},
      {"cut-segment.jpg", Soi() + Marker(0xE0) + U16BE(900) + "short", 3, failed,
       "cut-segment.jpg: the segment at offset 2 runs past the end of the file.\n"},
      {"cut-marker.jpg", jfifStart + Byte(0xFF), 3, failed,
       "cut-marker.jpg: the segment at offset 20 runs past the end of the file.\n"},
      {"cut-frame.jpg", jfifStart + Marker(0xC0) + U16BE(17) + Byte(8) + U16BE(480), 3, failed,
       "cut-frame.jpg: the frame header at offset 20 runs past the end of the file.\n"},
      {"no-frame.jpg", jfifStart + Dqt(), 3, failed,
       "no-frame.jpg: the file ends after 89 bytes, before any frame header.\n"},
      // Past the window, the frame header the rest of the file holds.
      {"long-comment.jpg", jfifStart + Segment(0xFE, Bytes(5000, 'c')) + Sof(0xC0, 480, 640), 3, failed,
       "long-comment.jpg: the segment at offset 20 runs past the first 4196 bytes, all the walk reads.\n"},
      {"window-used.jpg", jfifStart + Segment(0xFE, Bytes(4196 - 20 - 4, 'c')) + Sof(0xC0, 480, 640), 3, failed,
       "window-used.jpg: no frame header in the first 4196 bytes, all the walk reads.\n"},
      {"window-cut-frame.jpg",
       jfifStart + Segment(0xFE, Bytes(4196 - 20 - 4 - 6, 'c')) + Sof(0xC0, 480, 640), 3, failed,
       "window-cut-frame.jpg: the frame header at offset 4190 runs past the first 4196 bytes, all the walk "
       "reads.\n"},
      // A frame is read, but its precision is the walk's mark for none.
      {"precision-255.jpg", Soi() + Sof(0xC0, 10, 20, 3, 255), 2, Report(255, 10, 20, "color YCbCr"),
       "precision-255.jpg: the frame header at offset 2 gives a precision of 255, the walk's mark for none.\n"},
      {"baseline.jpg", Jfif(0xC0, 480, 640), 0, Report(8, 480, 640, "color YCbCr"), ""},
      {"window-end-frame.jpg",
       jfifStart + Segment(0xFE, Bytes(4196 - 20 - 4 - 10, 'c')) + Sof(0xC0, 480, 640), 0,
       Report(8, 480, 640, "color YCbCr"), ""},
  };
  // For a skipped frame, the message names its kind, but the status follows what the walk meets
  // next. An end marker gives 2 (hierarchical.jpg), and scan data gives 3 (lossless.jpg).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is its own file in the same folder, and every name differs.
    WriteFile(dir / c.name, c.bytes);
    const RunResult run = RunProgram(JPEGINFO_BIN, {c.name}, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(JpegInfo, ShowsItsHelpUnlessAFileHasTheName) {
  const TempDir dir;
  WriteFile(dir / "imgindex.htm", "kept");
  std::string firstHelp;
  for (const char* word : {"--help", "-h", "-?", "/?"}) {
    SCOPED_TRACE(word);
    const RunResult run = RunProgram(JPEGINFO_BIN, {word}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: zarven-jpeginfo <file>\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
    if (firstHelp.empty()) firstHelp = run.out;
    EXPECT_EQ(run.out, firstHelp);
  }
  // No help word wrote or created anything beside the existing page.
  EXPECT_EQ(Listing(dir), "imgindex.htm ");

  // A JPEG named -h is walked like any file.
  WriteFile(dir / "-h", Jfif(0xC0, 480, 640));
  const RunResult run = RunProgram(JPEGINFO_BIN, {"-h"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Report(8, 480, 640, "color YCbCr"));
  EXPECT_EQ(run.err, "");
}

}  // namespace
