// SPDX-License-Identifier: MIT
// Another user racing zarven --gallery for the thumbnail folder's name, in a
// folder the two share (a team's, not sticky): the thumbnail folder removed
// while still empty and a link to the victim's folder put in its place. Run
// held at each call that touches the page, the thumbnail folder or its files
// in turn (the fault injector's pause points) while the other user acts, and
// as a loop of runs against a loop of swaps. A case fails if anything is
// written into the victim's folder, even once.
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reachable.h"
#include "support.h"

namespace {

constexpr unsigned kAttacker = 4242;
constexpr unsigned kTeam = 4244;

// The team's folder with a picture, owned by root and writable by the team,
// and the victim's folder with one file of its own.
void SetUpFolders(const TempDir& folder, const TempDir& victims) {
  if (chown(folder.path().c_str(), 0, kTeam) != 0 || chmod(folder.path().c_str(), 0775) != 0) {
    throw std::runtime_error("cannot set up the team's folder");
  }
  WriteFile(folder / "a.jpg", ReadFile(std::string(ZARVEN_SAMPLES) + "/baseline.jpg"));
  WriteFile(victims / "own", "the victim's own file");
}

// What the race brought into the victim's folder; empty when nothing.
std::string Harm(const TempDir& victims) {
  std::string harm;
  for (const auto& entry : std::filesystem::directory_iterator(victims.path())) {
    if (entry.path().filename() != "own") harm += entry.path().filename().string() + " ";
  }
  if (ReadFile(victims / "own") != "the victim's own file") harm += "own rewritten";
  return harm;
}

// The attacker's move: the thumbnail folder gone while it is empty, a link
// to the victim's folder in its place.
const char* const kSwap =
    "rmdir imgindex.thumbs 2>/dev/null; rm -f imgindex.thumbs 2>/dev/null; ln -s \"$1\" imgindex.thumbs";

RunOptions AsAttacker() {
  RunOptions options;
  const std::string team = std::to_string(kTeam);
  options.launcher = {"setpriv", "--reuid=" + std::to_string(kAttacker), "--regid=" + team, "--groups=" + team, "--"};
  return options;
}

TEST(GalleryRace, HeldAtEachCallWhileAnotherUserSwapsTheThumbnailFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing";
  int held = 0;
  int swapped = 0;
  bool folderCalls = false;
  for (int at = 1; at < 100; ++at) {
    const TempDir folder;
    const TempDir victims;
    const TempDir capture;
    chmod(capture.path().c_str(), 0777);
    chmod(victims.path().c_str(), 0777);
    SetUpFolders(folder, victims);
    const std::string flag = capture / "held";
    RunOptions options;
    options.env = {"LD_PRELOAD=" + ReachableCopy(FAULT_PRELOAD), "ZARVEN_HOLD_FLAG=" + flag,
                   "ZARVEN_HOLD_AT=" + std::to_string(at)};
    options.deadline = kSafetyNetSeconds;
    Child child = StartProgram(capture, ZARVEN_BIN, {"--gallery", "a.jpg"}, folder.path(), options);
    // Past its last call the run ends unheld.
    const Awaited hold = AwaitFile(flag, child.pid);
    if (hold == kTimedOut) KillProgram(child);
    ASSERT_NE(hold, kTimedOut) << NotAwaited(hold, "the run's hold at call " + std::to_string(at));
    const bool wasHeld = hold == kThere;
    std::string call = "(none)";
    if (wasHeld) {
      ++held;
      call = ReadFile(flag);
      if (call.find("imgindex.thumbs") != std::string::npos) folderCalls = true;
      // Once the run has written into its folder, the attacker can no longer
      // remove it; the swap fails then, as it should.
      RunProgramWith("/bin/sh", {"-c", kSwap, "sh", victims.path()}, folder.path(), AsAttacker());
      swapped += std::filesystem::is_symlink(folder / "imgindex.thumbs");
      WriteFile(flag + ".go", "");
    }
    const RunResult run = WaitForProgram(child);
    SCOPED_TRACE("held at " + call);
    ASSERT_TRUE(run.finished) << Unfinished(run);
    EXPECT_EQ(Harm(victims), "");
    // Either the thumbnail was written into the run's own folder, or the run
    // says it could not be.
    EXPECT_TRUE(run.status == 0 || run.status == 95) << run.status << run.err;
    if (!wasHeld) break;
  }
  EXPECT_TRUE(folderCalls) << "no call on the thumbnail folder was held";
  EXPECT_GT(swapped, 0) << "the attacker never put the link in place";
  std::printf("held at %d calls in turn, the link put in place at %d\n", held, swapped);
}

TEST(GalleryRace, ALoopOfRunsAgainstASwappingLoop) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing";
  constexpr int kRuns = 150;
  const TempDir folder;
  const TempDir victims;
  chmod(victims.path().c_str(), 0777);
  SetUpFolders(folder, victims);
  const pid_t test = getpid();
  const pid_t attacker = fork();
  if (attacker == 0) {
    const gid_t team = kTeam;
    if (setgroups(1, &team) != 0 || setgid(kTeam) != 0 || setuid(kAttacker) != 0 || chdir(folder.path().c_str()) != 0) {
      _exit(1);
    }
    EndWithTheTest(test);
    const std::string link = victims.path();
    for (;;) {
      rmdir("imgindex.thumbs");
      unlink("imgindex.thumbs");
      if (symlink(link.c_str(), "imgindex.thumbs") != 0) continue;
      unlink("imgindex.thumbs");
    }
  }
  int harmed = 0;
  int withThumbnail = 0;
  for (int i = 0; i < kRuns; ++i) {
    // A fresh picture each time, so that every run writes a thumbnail.
    const std::string name = "p" + std::to_string(i) + ".jpg";
    WriteFile(folder / name, ReadFile(std::string(ZARVEN_SAMPLES) + "/baseline.jpg"));
    const RunResult run = RunProgramWith(ZARVEN_BIN, {"--gallery", name}, folder.path(), RunOptions());
    EXPECT_TRUE(run.status == 0 || run.status == 95) << run.status << run.err;
    withThumbnail += run.status == 0;
    const std::string harm = Harm(victims);
    if (!harm.empty()) {
      ++harmed;
      ADD_FAILURE() << "run " << i << ": " << harm;
      for (const auto& entry : std::filesystem::directory_iterator(victims.path())) {
        if (entry.path().filename() != "own") std::filesystem::remove_all(entry.path());
      }
    }
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  std::printf("%d runs, %d with their thumbnail, %d won by the attacker\n", kRuns, withThumbnail, harmed);
  EXPECT_EQ(harmed, 0);
}

}  // namespace
