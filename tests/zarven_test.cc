// SPDX-License-Identifier: MIT
#include "zarven.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "readers/gif.h"
#include "jpeg.h"
#include "page_text.h"
#include "read_harness.h"
#include "support.h"
#include "window.h"

namespace {

TEST(CheckForJpg, MeasuresOnlyFilesWithTheJfifSignature) {
  ExpectReads(CheckForJpg, {
      {"baseline", Jfif(0xC0, 480, 640), {1, 640, 480}},
      {"progressive", Jfif(0xC2, 600, 800), {1, 800, 600}},
      {"above 32767", Soi() + App0Jfif() + Sof(0xC0, 50000, 40000), {1, 40000, 50000}},
      {"extended sequential gets the failure values", Jfif(0xC1, 480, 640), {1, 0, 0}},
      {"EOI before the frame gives zeros", Soi() + App0Jfif() + Marker(0xD9), {1, 0, 0}},
      {"signature without SOI gives zeros", Bytes("\0\0\xFF\xE0\0\x10JFIF\0", 11) + Sof(0xC0, 1, 1),
       {1, 0, 0}},
      {"Exif first is not measured", Soi() + Segment(0xE1, Bytes("Exif\0\0MM", 8)) + App0Jfif() +
                                         Sof(0xC0, 480, 640), {0, kUntouched, kUntouched}},
      {"signature cut short", Soi() + Bytes("\xFF\xE0\0\x10JFI", 7), {0, kUntouched, kUntouched}},
      {"a GIF", Gif("89a", 1, 1), {0, kUntouched, kUntouched}},
      {"empty", "", {0, kUntouched, kUntouched}},
  });
}

// A browser shows a picture turned by its Exif orientation; 5 to 8 are the
// quarter turns, after which the stored 640 x 480 is seen 480 wide, 640 high.
// The walk reads the orientation in either byte order (jpeg_test.cc); the
// turn depends on its value alone.
TEST(CheckForJpg, GivesTheSizeAsSeenAfterTheExifOrientation) {
  const struct {
    unsigned orientation;
    unsigned width;
    unsigned height;
  } cases[] = {
      {1, 640, 480}, {2, 640, 480}, {3, 640, 480}, {4, 640, 480},
      {5, 480, 640}, {6, 480, 640}, {7, 480, 640}, {8, 480, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const Size got = Read(CheckForJpg, Soi() + App0Jfif() + App1Orientation("MM", c.orientation) + Dqt() +
                                                  Sof(0xC0, 480, 640) + Dht() + SosAndData());
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
  }
  ExpectReads(CheckForJpg, {
      {"progressive, orientation 8", Soi() + App0Jfif() + App1Orientation("II", 8) + Sof(0xC2, 100, 300),
       {1, 100, 300}},
      {"a malformed orientation leaves the frame's size", Soi() + App0Jfif() + App1Orientation("MM", 9) +
                                                             Sof(0xC0, 480, 640), {1, 640, 480}},
      {"Exif first is still not measured", Soi() + App1Orientation("MM", 6) + App0Jfif() + Sof(0xC0, 480, 640),
       {0, kUntouched, kUntouched}},
      {"a failed walk still gives zeros", Soi() + App0Jfif() + App1Orientation("MM", 6) + Sof(0xC1, 480, 640) +
                                             SosAndData(), {1, 0, 0}},
  });
}

// The frame header's last field on the window's last byte is found in a file
// read through ReadWindow; one byte further it is not.
TEST(CheckForJpg, SeesExactlyTheFirst4196BytesOfTheFile) {
  const auto withComment = [](unsigned count) {
    return Soi() + App0Jfif() + Segment(0xFE, Bytes(count, 'c')) + Sof(0xC0, 480, 640) + SosAndData();
  };
  ASSERT_EQ(withComment(4162).find("\xFF\xC0") + 9, 4195u);  // the component count
  const TempDir dir;
  const struct {
    unsigned comment;
    unsigned width;
  } cases[] = {{4162, 640}, {4163, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    WriteFile(dir / "image.jpg", withComment(c.comment));
    ASSERT_TRUE(ReadWindowOf(dir / "image.jpg"));
    EXPECT_EQ(windowLength, kWindowSize);
    std::uint16_t width = kUntouched;
    std::uint16_t height = kUntouched;
    CheckForJpg(WindowContents(), width, height);
    EXPECT_EQ(width, c.width);
  }
}

// The whole reach over the window alone (LoadWindow keeps no file to read on
// from): every JPEG with a frame header, the size as seen, and a JFIF file the
// design's walk sizes given that size even where the whole walk would differ.
TEST(CheckForAnyJpeg, SizesEveryJpegOverTheWindowAlone) {
  ExpectReads(CheckForAnyJpeg, {
      {"JFIF baseline", Jfif(0xC0, 480, 640), {1, 640, 480}},
      {"JFIF with a turn", Soi() + App0Jfif() + App1Orientation("MM", 5) + Sof(0xC0, 480, 640), {1, 480, 640}},
      {"Exif first", Soi() + App1Orientation("II", 1) + Sof(0xC0, 480, 640), {1, 640, 480}},
      {"Exif first, turned", Soi() + App1Orientation("II", 6) + Sof(0xC2, 480, 640), {1, 480, 640}},
      {"no APP segment at all", Soi() + Dqt() + Sof(0xC1, 480, 640), {1, 640, 480}},
      {"JFIF, extended sequential", Jfif(0xC1, 480, 640), {1, 640, 480}},
      {"JFIF, SOF1 before SOF0: the design's SOF0",
       Soi() + App0Jfif() + Sof(0xC1, 1, 2) + Sof(0xC0, 480, 640), {1, 640, 480}},
      {"JFIF, zero lines: the design's entry", Soi() + App0Jfif() + Sof(0xC0, 0, 640), {1, 640, 0}},
      {"no JFIF, zero lines", Soi() + Sof(0xC0, 0, 640), kNone},
      {"no JFIF, zero samples", Soi() + Sof(0xC0, 480, 0), kNone},
      {"EOI first", Soi() + Marker(0xD9), kNone},
      {"no frame header", Soi() + Dqt() + SosAndData(), kNone},
      {"no SOI", App1Orientation("II", 6) + Sof(0xC0, 480, 640), kNone},
      {"a PNG", Png(1, 2), kNone},
      {"empty", "", kNone},
  });
}

TEST(ReadWindow, LeavesTheWindowAloneForWhatCannotBeRead) {
  const TempDir dir;
  LoadWindow(Gif("89a", 1, 2));
  EXPECT_FALSE(ReadWindowOf(dir / "missing"));
  EXPECT_FALSE(ReadWindowOf(dir.path()));
  EXPECT_EQ(windowLength, static_cast<int>(Gif("89a", 1, 2).size()));
}

// The sizes that samples/make-samples.sh asked each encoder for, as seen:
// rotated.jpg is stored 640 x 480 with orientation 6.
TEST(Probes, MeasureTheSampleImages) {
  const struct {
    const char* file;
    unsigned width;
    unsigned height;
  } samples[] = {
      {"gif87a.gif", 120, 80},       {"gif89a.gif", 200, 150},      {"baseline.jpg", 320, 240},
      {"progressive.jpg", 300, 200}, {"grayscale.jpg", 90, 60},     {"exif-first.jpg", 0, 0},
      {"long-comment.jpg", 0, 0},    {"picture.png", 0, 0},         {"notes.txt", 0, 0},
      {"rotated.jpg", 480, 640},
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const std::string path = std::string(ZARVEN_SAMPLES) + "/" + sample.file;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    ASSERT_TRUE(ReadWindowOf(path));
    if (CheckForGif(WindowContents(), width, height) == 0) CheckForJpg(WindowContents(), width, height);
    EXPECT_EQ(width, sample.width);
    EXPECT_EQ(height, sample.height);
  }
}


// The stamp is written digit by digit: each field, padding and name by hand.
TEST(WriteStamp, WritesTheDateAndTimeInTheFixedEnglishForm) {
  const struct {
    LocalTime time;
    const char* stamp;
  } cases[] = {
      {{2026, 11, 17, 4, 0, 52, 17}, "Thu Dec 17 00:52:17 2026\n"},
      {{2026, 0, 5, 1, 9, 3, 7}, "Mon Jan  5 09:03:07 2026\n"},
      {{2000, 0, 1, 6, 0, 0, 0}, "Sat Jan  1 00:00:00 2000\n"},
      {{1999, 11, 31, 5, 23, 59, 59}, "Fri Dec 31 23:59:59 1999\n"},
      {{2026, 1, 1, 0, 12, 0, 0}, "Sun Feb  1 12:00:00 2026\n"},
      {{2026, 1, 2, 1, 12, 0, 0}, "Mon Feb  2 12:00:00 2026\n"},
      {{2026, 1, 3, 2, 12, 0, 0}, "Tue Feb  3 12:00:00 2026\n"},
      {{2026, 1, 4, 3, 12, 0, 0}, "Wed Feb  4 12:00:00 2026\n"},
      {{2026, 1, 5, 4, 12, 0, 0}, "Thu Feb  5 12:00:00 2026\n"},
      {{2026, 1, 6, 5, 12, 0, 0}, "Fri Feb  6 12:00:00 2026\n"},
      {{2026, 1, 7, 6, 12, 0, 0}, "Sat Feb  7 12:00:00 2026\n"},
      {{2026, 5, 30, 2, 10, 10, 10}, "Tue Jun 30 10:10:10 2026\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    char stamp[kStampSize];
    WriteStamp(c.time, stamp);
    EXPECT_STREQ(stamp, c.stamp);
  }
}

class ZarvenBodyTest : public testing::Test {
 protected:
  // Makes a GIF of the given width (0 for a text file) and returns its path.
  std::string Image(const std::string& name, unsigned width, unsigned height = 50) {
    const std::string path = dir_ / name;
    WriteFile(path, width == 0 ? Bytes("plain text") : Gif("89a", width, height));
    return path;
  }

  std::string Body(std::vector<std::string> names, SizeReach reach = kSizeGifAndJfif) {
    std::vector<char*> argv{const_cast<char*>("zarven")};
    for (std::string& name : names) argv.push_back(name.data());
    std::FILE* page = std::tmpfile();
    ZarvenBody(page, static_cast<int>(argv.size()), argv.data(), reach);
    return ReadBack(page);
  }

  TempDir dir_;
};

TEST_F(ZarvenBodyTest, BreaksARowOnceItsEstimateIsPast650) {
  const std::string w300 = Image("w300.gif", 300);
  const std::string w200 = Image("w200.gif", 200);
  const std::string w500 = Image("w500.gif", 500);
  const std::string w501 = Image("w501.gif", 501);
  const std::string text = Image("text.txt", 0);

  EXPECT_EQ(Body({w300, w200}), Sized(w300, 300, 50) + Sized(w200, 200, 50) + kBreak);
  EXPECT_EQ(Body({w500, w500}), Sized(w500, 500, 50) + Sized(w500, 500, 50) + kBreak);
  EXPECT_EQ(Body({w501, w300}), Sized(w501, 501, 50) + kBreak + Sized(w300, 300, 50));
  EXPECT_EQ(Body({text, text, text, text, text}),
            Unsized(text) + Unsized(text) + Unsized(text) + Unsized(text) + Unsized(text));
  // An unsized entry sets the estimate to 200, whatever came before it.
  EXPECT_EQ(Body({w300, text, w300}), Sized(w300, 300, 50) + Unsized(text) + Sized(w300, 300, 50));
  EXPECT_EQ(Body({text, w300}), Unsized(text) + Sized(w300, 300, 50));
}

TEST_F(ZarvenBodyTest, WritesSizesAsTheProbesFoundThem) {
  const std::string zeroWidth = Image("zero-width.gif", 0);
  WriteFile(zeroWidth, Gif("89a", 0, 50));
  const std::string zeroHeight = Image("zero-height.gif", 120, 0);
  const std::string wide = Image("wide.gif", 40000, 65535);
  const std::string photo = dir_ / "photo.jpg";
  WriteFile(photo, Jfif(0xC2, 480, 640));

  EXPECT_EQ(Body({zeroWidth, zeroHeight, photo}),
            Unsized(zeroWidth) + Sized(zeroHeight, 120, 0) + Sized(photo, 640, 480) + kBreak);
  EXPECT_EQ(Body({wide}), Sized(wide, 40000, 65535) + kBreak);
}

// Each file is read once into the window that the previous file filled, so a
// probe that looked past the bytes read would size the short files below.
TEST_F(ZarvenBodyTest, SizesEachFileFromItsOwnBytesOnly) {
  const Bytes jfif = Jfif(0xC0, 480, 640);
  const std::string whole = dir_ / "whole.jpg";
  const std::string cut = dir_ / "cut.jpg";
  const std::string signatureOnly = dir_ / "signature.jpg";
  const std::string gif = Image("wide.gif", 100);
  const std::string shortGif = dir_ / "short.gif";
  WriteFile(whole, jfif);
  WriteFile(cut, jfif.substr(0, jfif.find("\xFF\xC0") + 9));  // frame header without its last byte
  WriteFile(signatureOnly, jfif.substr(0, 9));                  // "JFI" of the signature only
  WriteFile(shortGif, Gif("89a", 300, 200).substr(0, 9));

  EXPECT_EQ(Body({whole, cut, whole, signatureOnly, gif, shortGif}),
            Sized(whole, 640, 480) + kBreak + Unsized(cut) + Sized(whole, 640, 480) + kBreak +
                Unsized(signatureOnly) + Sized(gif, 100, 50) + Unsized(shortGif));
}

TEST_F(ZarvenBodyTest, NamesThatExistButAreNoRegularFileGetUnsizedEntries) {
  EXPECT_EQ(Body({dir_.path(), "/dev/null"}), Unsized(dir_.path()) + Unsized("/dev/null"));
}

TEST_F(ZarvenBodyTest, EscapesNamesSoTheyCannotAddMarkup) {
  const std::string name = dir_ / "a\"b<c>&d%e#f?g.gif";
  WriteFile(name, Gif("89a", 10, 20));
  const std::string dirPart = dir_.path() + "/";
  const std::string src = dirPart + "a%22b%3Cc%3E&amp;d%25e%23f%3Fg.gif";
  const std::string text = dirPart + "a&quot;b&lt;c&gt;&amp;d%e#f?g.gif";
  EXPECT_EQ(Body({name}), "\n<IMG\n SRC    = \"" + src +
                              "\"\n WIDTH  = 10\n HEIGHT = 20\n HSPACE = 10\n ALT    = \"" + text +
                              "\"\n ALIGN  = MIDDLE\n>\n " + text + " (10 x 20)\n");
}

// Every form, each file read into the window the previous one left: the
// design's files as without the option, the others sized from their own bytes.
TEST_F(ZarvenBodyTest, SizesEveryFormWithTheWholeReach) {
  struct File {
    const char* name;
    Bytes bytes;
  };
  const File files[] = {
      {"a.gif", Gif("89a", 30, 20)},
      {"b.jpg", Jfif(0xC0, 48, 64)},
      {"camera.jpg", Soi() + App1Orientation("II", 6) + Segment(0xFE, Bytes(9000, 'c')) + Dqt() +
                         Sof(0xC1, 40, 60) + SosAndData()},
      {"c.png", Png(70, 50)},
      {"d.webp", WebpLossless(90, 80)},
      {"e.avif", Avif({Ispe(11, 22)}, Ipma({{1, {1}}}))},
      {"f.bmp", BmpInfo(33, -44)},
      {"cut.png", Png(70, 50).substr(0, 20)},
      {"huge.png", Png(70000, 50)},
      {"text.txt", "plain text"},
  };
  std::vector<std::string> names;
  for (const File& file : files) {
    names.push_back(dir_ / file.name);
    WriteFile(names.back(), file.bytes);
  }
  const auto n = [&](std::size_t i) { return names[i]; };
  EXPECT_EQ(Body(names, kSizeAllForms),
            Sized(n(0), 30, 20) + Sized(n(1), 64, 48) + Sized(n(2), 40, 60) + Sized(n(3), 70, 50) + kBreak +
                Sized(n(4), 90, 80) + Sized(n(5), 11, 22) + Sized(n(6), 33, 44) + Unsized(n(7)) + Unsized(n(8)) +
                Unsized(n(9)));
  EXPECT_EQ(Body(names),
            Sized(n(0), 30, 20) + Sized(n(1), 64, 48) + Unsized(n(2)) + Unsized(n(3)) + Unsized(n(4)) +
                Unsized(n(5)) + Unsized(n(6)) + Unsized(n(7)) + Unsized(n(8)) + Unsized(n(9)));
}

// The option counts only as the first argument, and only where no file has
// its name.
TEST(ReachOf, TakesTheOptionFirstWhereNoFileHasItsName) {
  const auto reach = [](std::vector<const char*> args) {
    args.insert(args.begin(), "zarven");
    return ReachOf(static_cast<int>(args.size()), const_cast<char* const*>(args.data()));
  };
  EXPECT_EQ(reach({"--all-sizes", "a.jpg"}), kSizeAllForms);
  EXPECT_EQ(reach({"--all-sizes"}), kSizeAllForms);
  EXPECT_EQ(reach({"a.jpg", "--all-sizes"}), kSizeGifAndJfif);
  EXPECT_EQ(reach({"--all-size", "a.jpg"}), kSizeGifAndJfif);
  EXPECT_EQ(reach({}), kSizeGifAndJfif);
  const TempDir dir;
  WriteFile(dir / "--all-sizes", "");
  const std::string named = dir / "--all-sizes";
  // A name with a folder before it is no option anyway; the file counts where it stands.
  EXPECT_EQ(reach({named.c_str()}), kSizeGifAndJfif);
}

// The two options in either order before the names, each once, each only
// where no file has its name; --gallery sizes as --all-sizes does.
TEST(OptionsOf, TakesBothOptionsInEitherOrderWhereNoFileHasTheirNames) {
  const TempDir dir;
  WriteFile(dir / "--gallery", "");
  const struct {
    std::vector<const char*> args;
    SizeReach reach;
    bool gallery;
    int words;
  } cases[] = {
      {{"a.jpg"}, kSizeGifAndJfif, false, 0},
      {{"--gallery", "a.jpg"}, kSizeAllForms, true, 1},
      {{"--gallery"}, kSizeAllForms, true, 1},
      {{"--gallery", "--all-sizes", "a.jpg"}, kSizeAllForms, true, 2},
      {{"--all-sizes", "--gallery", "a.jpg"}, kSizeAllForms, true, 2},
      {{"--all-sizes", "a.jpg", "--gallery"}, kSizeAllForms, false, 1},
      {{"a.jpg", "--gallery"}, kSizeGifAndJfif, false, 0},
      // Each once: the second is a name.
      {{"--gallery", "--gallery", "a.jpg"}, kSizeAllForms, true, 1},
      {{"--all-sizes", "--all-sizes"}, kSizeAllForms, false, 1},
      // Only the first two arguments may be options.
      {{"--gallery", "a.jpg", "--all-sizes"}, kSizeAllForms, true, 1},
      {{"--Gallery", "a.jpg"}, kSizeGifAndJfif, false, 0},
      {{"--galleryx", "a.jpg"}, kSizeGifAndJfif, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "zarven");
    std::string trace;
    for (const char* arg : c.args) trace += std::string(arg) + " ";
    SCOPED_TRACE(trace);
    const PageOptions options = OptionsOf(static_cast<int>(args.size()), const_cast<char* const*>(args.data()));
    EXPECT_EQ(options.reach, c.reach);
    EXPECT_EQ(options.gallery, c.gallery);
    EXPECT_EQ(options.words, c.words);
  }
  // A file of that name is a name, in the current directory where a bare name stands.
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const char* args[] = {"zarven", "--gallery", "a.jpg"};
  const PageOptions options = OptionsOf(3, const_cast<char* const*>(args));
  std::filesystem::current_path(here);
  EXPECT_FALSE(options.gallery);
  EXPECT_EQ(options.words, 0);
}

TEST(ZarvenHeader, WritesTheFixedHead) {
  std::FILE* page = std::tmpfile();
  ZarvenHeader(page);
  EXPECT_EQ(ReadBack(page), kHead);
}

}  // namespace
