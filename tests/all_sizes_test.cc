// SPDX-License-Identifier: MIT
// zarven --all-sizes run as a user runs it: the option's rule, the design's
// files given the same entries with and without it, and the other forms sized.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "credits.h"
#include "page_text.h"
#include "support.h"

namespace {

// The entries of the page in dir.
std::string Body(const TempDir& dir) {
  std::string body;
  std::string foot;
  EXPECT_TRUE(SplitPage(ReadFile(dir / "imgindex.htm"), &body, &foot));
  EXPECT_TRUE(IsFoot(foot, ZARVEN_HOMEPAGE, ZARVEN_EMAIL, ZARVEN_AUTHOR)) << foot;
  return body;
}

RunResult Zarven(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(ZARVEN_BIN, args, dir.path());
}

void CopySamples(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(ZARVEN_SAMPLES)) {
    std::filesystem::copy(entry.path(), dir.path());
  }
}

// The samples: the GIF and JFIF files keep their entries; the Exif-first
// JPEG, the JFIF file whose frame header lies past the window and the PNG are
// sized now (the sizes samples/make-samples.sh asked the encoders for).
TEST(AllSizes, SizesTheSamplesTheDesignLeftUnsized) {
  const TempDir dir;
  CopySamples(dir);
  const std::vector<std::string> names = {"gif87a.gif", "progressive.jpg", "exif-first.jpg", "baseline.jpg",
                                          "long-comment.jpg", "picture.png", "grayscale.jpg", "rotated.jpg",
                                          "notes.txt", "gone.gif"};
  RunResult run = Zarven(dir, names);
  ASSERT_EQ(run.status, 0);
  const std::string designBody = Body(dir);

  std::vector<std::string> withOption = names;
  withOption.insert(withOption.begin(), "--all-sizes");
  run = Zarven(dir, withOption);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Could not find gone.gif!\n\a");
  EXPECT_EQ(designBody, Sized("gif87a.gif", 120, 80) + Sized("progressive.jpg", 300, 200) + kBreak +
                            Unsized("exif-first.jpg") + Sized("baseline.jpg", 320, 240) + kBreak +
                            Unsized("long-comment.jpg") + Unsized("picture.png") + Sized("grayscale.jpg", 90, 60) +
                            Sized("rotated.jpg", 480, 640) + kBreak + Unsized("notes.txt"));
  EXPECT_EQ(Body(dir), Sized("gif87a.gif", 120, 80) + Sized("progressive.jpg", 300, 200) + kBreak +
                           Sized("exif-first.jpg", 160, 120) + Sized("baseline.jpg", 320, 240) + kBreak +
                           Sized("long-comment.jpg", 100, 100) + Sized("picture.png", 64, 64) +
                           Sized("grayscale.jpg", 90, 60) + kBreak + Sized("rotated.jpg", 480, 640) +
                           Unsized("notes.txt"));
}

TEST(AllSizes, TheOptionCountsOnlyFirstAndOnlyWhereNoFileHasItsName) {
  const TempDir dir;
  WriteFile(dir / "photo.png", Png(300, 200));
  WriteFile(dir / "imgindex.htm", "kept");

  // Alone it leaves no name: the usage, here with the forms that take options.
  RunResult run = Zarven(dir, {"--all-sizes"});
  EXPECT_EQ(run.status, 99);
  EXPECT_EQ(run.out,
            "Usage: zarven <file(s)>\n"
            "       zarven --all-sizes <file(s)>\n"
            "       zarven --gallery <file(s)>\n");
  EXPECT_EQ(ReadFile(dir / "imgindex.htm"), "kept");

  run = Zarven(dir, {"photo.png", "--all-sizes"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Could not find --all-sizes!\n\a");
  EXPECT_EQ(Body(dir), Unsized("photo.png"));

  // After the option the help words are names.
  run = Zarven(dir, {"--all-sizes", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Could not find --help!\n\a");

  // A file of that name is indexed, and the run keeps the design's reach.
  WriteFile(dir / "--all-sizes", Gif("89a", 20, 10));
  run = Zarven(dir, {"--all-sizes", "photo.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Body(dir), Sized("--all-sizes", 20, 10) + Unsized("photo.png"));

  // The help names the option.
  run = Zarven(dir, {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--all-sizes"), std::string::npos) << run.out;
}

// Another user gives the name to one file and then to another, again and
// again, while runs size it: each run takes one of them whole, its first
// bytes and its frame header from the same file, and never a mix of the two,
// whose walk would find no frame header where the first file's lengths lead.
TEST(AllSizes, AFileSwappedUnderItsNameIsSizedFromOneFileAlone) {
  const TempDir dir;
  WriteFile(dir / "first", CameraPhoto(20000, 700, 1000));
  WriteFile(dir / "second", CameraPhoto(30000, 77, 999));
  ASSERT_EQ(std::rename((dir / "first").c_str(), (dir / "photo.jpg").c_str()), 0);
  WriteFile(dir / "first", CameraPhoto(20000, 700, 1000));
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Every name made once: a string made each time round would grow the
    // sanitizers' quarantine, and with it what every run's fork copies.
    const std::string photo = dir / "photo.jpg";
    const std::string link = dir / "link";
    const std::string sources[] = {dir / "second", dir / "first"};
    for (int i = 0; !done; ++i) {
      std::remove(link.c_str());
      if (::link(sources[i % 2].c_str(), link.c_str()) == 0) std::rename(link.c_str(), photo.c_str());
    }
  });
  int first = 0;
  int second = 0;
  for (int run = 0; run < 150; ++run) {
    const RunResult result = Zarven(dir, {"--all-sizes", "photo.jpg"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string body = Body(dir);
    first += body == Sized("photo.jpg", 1000, 700) + kBreak ? 1 : 0;
    second += body == Sized("photo.jpg", 999, 77) + kBreak ? 1 : 0;
    ASSERT_EQ(first + second, run + 1) << body;
  }
  done = true;
  swapper.join();
  std::printf("first file %d times, second %d times\n", first, second);
}

}  // namespace
