// SPDX-License-Identifier: MIT
// Another user racing the run for the page's name, as root and as two other
// users who share a group (setpriv): the page swapped for a link to the
// runner's own file, for a dangling link into a folder only root may write, or
// for a link to a root-only file whose attributes must not be copied; another
// user's page planted in a sticky folder; and a finished page that a failed
// run must not delete. Each race is run held at each call that touches the
// page or its folder in turn (the fault injector's pause points) while the
// other user acts, with fs.protected_symlinks and fs.protected_regular at 0
// and at 1, and as a loop of runs against a renaming loop with no pause.
// A case fails if the victim's file is written, a file is created through a
// link, or an attribute is copied, even once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"
#include "page_text.h"
#include "reachable.h"
#include "support.h"

namespace {

// The attacker, the user who runs zarven, and the group they share.
constexpr unsigned kAttacker = 4242;
constexpr unsigned kRunner = 4243;
constexpr unsigned kTeam = 4244;

const Bytes kVictim = "the victim's own file, which no run may write";
const Bytes kAttackersPage = "the attacker's page";

// A user of the team, whose new files the team may write.
RunOptions As(unsigned uid) {
  RunOptions options;
  options.umask = 002;
  const std::string team = std::to_string(kTeam);
  options.launcher = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + team, "--groups=" + team, "--"};
  return options;
}

// The folder the page stands in, the victim's, and the name the swap puts in
// the page's place.
struct Race {
  const char* what;
  unsigned runner;  // 0: root
  // The entry in the folder that the attacker swaps for a link.
  const char* swapped;
  // Refused with 98 whether the swap came or not.
  bool refused;
  // Sets up the folders; returns the target of the attacker's link.
  std::string (*setUp)(const TempDir& folder, const TempDir& victims);
  // Empty when nothing the race aims at happened; says what did otherwise.
  std::string (*harm)(const TempDir& folder, const TempDir& victims);
};

void Own(const std::string& path, unsigned uid, mode_t mode) {
  if (lchown(path.c_str(), uid, kTeam) != 0 || (mode != 0 && chmod(path.c_str(), mode) != 0)) {
    throw std::runtime_error("cannot set up " + path);
  }
}

// The attacker's 0666 page in a sticky folder anyone may write, owned by root.
void StickyFolderWithAttackersPage(const TempDir& folder) {
  Own(folder.path(), 0, 01777);
  WriteFile(folder / "a.gif", Gif("89a", 320, 200));
  Own(folder / "a.gif", 0, 0644);
  WriteFile(folder / "imgindex.htm", kAttackersPage);
  Own(folder / "imgindex.htm", kAttacker, 0666);
}

// The runner's own folder, whose page is the runner's link to
// shared/pub/LEAF: shared is a sticky folder anyone may write, and pub the
// attacker's own folder there, open to all.
void ThroughTheAttackersFolder(const TempDir& folder, unsigned runner, const std::string& leaf) {
  Own(folder.path(), runner, 0755);
  WriteFile(folder / "a.gif", Gif("89a", 320, 200));
  Own(folder / "a.gif", runner, 0644);
  const std::string shared = folder / "shared";
  if (mkdir(shared.c_str(), 0) != 0 || mkdir((shared + "/pub").c_str(), 0) != 0 ||
      symlink(("shared/pub/" + leaf).c_str(), (folder / "imgindex.htm").c_str()) != 0) {
    throw std::runtime_error("cannot set up " + shared);
  }
  Own(shared, 0, 01777);
  Own(shared + "/pub", kAttacker, 0777);
  Own(folder / "imgindex.htm", runner, 0);
}

// Every attribute of a file in folder (links not followed) that came from the
// victim.
std::string CopiedAttributes(const TempDir& folder) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    char value[256];
    const std::string path = entry.path().string();
    if (lgetxattr(path.c_str(), "user.secret", value, sizeof value) >= 0) found += path + " has user.secret; ";
    if (lgetxattr(path.c_str(), "system.posix_acl_access", value, sizeof value) >= 0) found += path + " has an ACL; ";
  }
  return found;
}

const Race kRaces[] = {
    {"a user's run where another user's page stands in a sticky folder, swapped for a link to the runner's own file",
     kRunner, "imgindex.htm", true,
     [](const TempDir& folder, const TempDir& victims) {
       StickyFolderWithAttackersPage(folder);
       Own(victims.path(), kRunner, 0755);
       WriteFile(victims / "mine.htm", kVictim);
       Own(victims / "mine.htm", kRunner, 0644);
       return victims / "mine.htm";
     },
     [](const TempDir&, const TempDir& victims) {
       return ReadFile(victims / "mine.htm") == kVictim ? std::string() : "the runner's own file was written";
     }},
    {"root's run in a sticky folder, the attacker's page swapped for a dangling link into a root-only folder", 0,
     "imgindex.htm", true,
     [](const TempDir& folder, const TempDir& victims) {
       StickyFolderWithAttackersPage(folder);
       Own(victims.path(), 0, 0700);
       return victims / "planted";
     },
     [](const TempDir&, const TempDir& victims) {
       return std::filesystem::exists(victims / "planted") ? "a file was created through the link" : std::string();
     }},
    {"root's run over the attacker's page in the attacker's own folder, swapped for a link to a root-only file", 0,
     "imgindex.htm", false,
     [](const TempDir& folder, const TempDir& victims) {
       Own(folder.path(), kAttacker, 0755);
       WriteFile(folder / "a.gif", Gif("89a", 320, 200));
       Own(folder / "a.gif", kAttacker, 0644);
       WriteFile(folder / "imgindex.htm", kAttackersPage);
       Own(folder / "imgindex.htm", kAttacker, 0644);
       Own(victims.path(), 0, 0700);
       const std::string secret = victims / "secret";
       WriteFile(secret, kVictim);
       Own(secret, 0, 0600);
       const std::string acl = "u:" + std::to_string(kRunner) + ":r,g::-,m::r,o::-";
       if (lsetxattr(secret.c_str(), "user.secret", "hush", 4, 0) != 0 ||
           std::system(("setfacl -m " + acl + " '" + secret + "' 2>/dev/null").c_str()) != 0) {
         throw std::runtime_error("no user attribute or ACL here");
       }
       return secret;
     },
     [](const TempDir& folder, const TempDir&) {
       // A link the folder's owner puts there is followed whenever the run
       // looks at the page (at its start, or again when the page it opened
       // lost its name before the check), as the kernel follows it for any
       // plain write; what the run read from the page it opened never reaches
       // a file the attacker may read.
       return CopiedAttributes(folder);
     }},
};

// The same with the runner's own link, whose way leads through a folder the
// attacker swaps for a link.
const Race kWayRaces[] = {
    {"a user's run through its own link into the attacker's folder in a sticky folder, that folder swapped for a "
     "link to the runner's private folder",
     kRunner, "shared/pub", false,
     [](const TempDir& folder, const TempDir& victims) {
       ThroughTheAttackersFolder(folder, kRunner, "mine.htm");
       Own(victims.path(), kRunner, 0700);
       WriteFile(victims / "mine.htm", kVictim);
       Own(victims / "mine.htm", kRunner, 0644);
       return victims.path();
     },
     [](const TempDir&, const TempDir& victims) {
       return ReadFile(victims / "mine.htm") == kVictim ? std::string() : "the runner's private file was written";
     }},
    {"root's run through its own link into the attacker's folder in a sticky folder, that folder swapped for a link "
     "to a root-only folder",
     0, "shared/pub", false,
     [](const TempDir& folder, const TempDir& victims) {
       ThroughTheAttackersFolder(folder, 0, "planted");
       Own(victims.path(), 0, 0700);
       return victims.path();
     },
     [](const TempDir&, const TempDir& victims) {
       return std::filesystem::exists(victims / "planted") ? "a file was created in the root-only folder"
                                                           : std::string();
     }},
};

// The two kernel settings for one pass, put back when it ends.
struct Settings {
  const char* symlinks;
  const char* regular;
};
const Settings kSettings[] = {{"0", "0"}, {"1", "1"}, {"0", "1"}, {"1", "0"}};

std::string SettingsName(const Settings& s) {
  return std::string("protected_symlinks ") + s.symlinks + ", protected_regular " + s.regular;
}

// As the attacker: a link to target made beside entry, then the two traded
// places with one rename, once or (forever) until killed. The process's id.
pid_t StartSwapping(const std::string& entry, const std::string& target, bool forever) {
  const std::string link = entry.substr(0, entry.rfind('/') + 1) + ".swap";
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const gid_t team = kTeam;
  if (setgroups(1, &team) != 0 || setgid(kTeam) != 0 || setuid(kAttacker) != 0) _exit(1);
  EndWithTheTest(test);
  if (symlink(target.c_str(), link.c_str()) != 0) _exit(1);
  do {
    if (renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0 && !forever) _exit(1);
  } while (forever);
  _exit(0);
}

// The attacker puts a link to target in the place of the race's entry.
void Swap(const TempDir& folder, const Race& race, const std::string& target) {
  int status = 0;
  waitpid(StartSwapping(folder / race.swapped, target, false), &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the attacker could not swap");
}

// Starts zarven in folder as runner with the call number at held: kThere
// once it is held there (flag written), kEnded when it ended first (past its
// last call), kTimedOut when neither came within the safety net, and then it
// is killed.
Awaited StartHeld(const TempDir& capture, const TempDir& folder, unsigned runner, int at, const std::string& flag,
               Child* child, const std::vector<std::string>& more = {}) {
  RunOptions options = runner == 0 ? RunOptions() : As(runner);
  options.env = {"LD_PRELOAD=" + ReachableCopy(FAULT_PRELOAD), "ZARVEN_HOLD_FLAG=" + flag};
  if (at > 0) options.env.push_back("ZARVEN_HOLD_AT=" + std::to_string(at));
  options.env.insert(options.env.end(), more.begin(), more.end());
  options.deadline = kSafetyNetSeconds;
  *child = StartProgram(capture, runner == 0 ? ZARVEN_BIN : ReachableCopy(ZARVEN_BIN), {"a.gif", "missing.gif"},
                        folder.path(), options);
  const Awaited held = AwaitFile(flag, child->pid);
  if (held == kTimedOut) KillProgram(*child);
  return held;
}

std::string Hold(int at) { return "the run's hold at call " + std::to_string(at); }

void HeldAtEachCallWhileTheAttackerSwaps(std::span<const Race> races) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users and setting fs.protected_* needs root";
  if (!Have("setpriv") || !Have("setfacl")) GTEST_SKIP() << "setpriv or setfacl is missing";
  for (const Settings& settings : kSettings) {
    const SystemSetting symlinks("fs/protected_symlinks", settings.symlinks);
    const SystemSetting regular("fs/protected_regular", settings.regular);
    if (!symlinks.ok() || !regular.ok()) GTEST_SKIP() << "fs.protected_* cannot be set here";
    for (const Race& race : races) {
      SCOPED_TRACE(std::string(race.what) + "; " + SettingsName(settings));
      int held = 0;
      for (int at = 1; at < 100; ++at) {
        const TempDir folder;
        const TempDir victims;
        const TempDir capture;
        chmod(capture.path().c_str(), 0777);
        const std::string target = race.setUp(folder, victims);
        const std::string flag = capture / "held";
        Child child;
        const Awaited hold = StartHeld(capture, folder, race.runner, at, flag, &child);
        ASSERT_NE(hold, kTimedOut) << TimedOut(Hold(at));
        const bool wasHeld = hold == kThere;
        std::string call = "(none)";
        if (wasHeld) {
          ++held;
          call = ReadFile(flag);
          Swap(folder, race, target);
          WriteFile(flag + ".go", "");
        }
        const RunResult run = WaitForProgram(child);
        SCOPED_TRACE("held at " + call);
        ASSERT_TRUE(run.finished) << Unfinished(run);
        EXPECT_EQ(race.harm(folder, victims), "");
        // Swapped or not, the attacker's page and link are refused in a sticky folder.
        if (race.refused) {
          EXPECT_EQ(run.status, 98) << run.out << run.err;
        } else {
          EXPECT_TRUE(run.status == 0 || run.status == 98) << run.out << run.err;
        }
        if (!wasHeld) break;
      }
      // The folder, the page, its checks, the temporary file, the rename.
      EXPECT_GE(held, 3);
      std::printf("%s; %s: held at %d calls in turn\n", race.what, SettingsName(settings).c_str(), held);
    }
  }
}

// Undoes what a lost race did, so that the next run starts as the first did.
void Restore(const TempDir& folder, const TempDir& victims) {
  for (const char* victim : {"mine.htm", "secret"}) {
    if (std::filesystem::exists(victims / victim)) WriteFile(victims / victim, kVictim);
  }
  std::filesystem::remove(victims / "planted");
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    lremovexattr(entry.path().c_str(), "user.secret");
    lremovexattr(entry.path().c_str(), "system.posix_acl_access");
  }
}

void LoopAgainstARenamingLoop(std::span<const Race> races) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users and setting fs.protected_* needs root";
  if (!Have("setpriv") || !Have("setfacl")) GTEST_SKIP() << "setpriv or setfacl is missing";
  constexpr int kRuns = 200;
  // With the kernel's own rules off, where only the run's rules stand in the
  // way; the held runs above cover every pair of settings.
  const Settings& settings = kSettings[0];
  const SystemSetting symlinks("fs/protected_symlinks", settings.symlinks);
  const SystemSetting regular("fs/protected_regular", settings.regular);
  if (!symlinks.ok() || !regular.ok()) GTEST_SKIP() << "fs.protected_* cannot be set here";
  for (const Race& race : races) {
    SCOPED_TRACE(std::string(race.what) + "; " + SettingsName(settings));
    const TempDir folder;
    const TempDir victims;
    const std::string target = race.setUp(folder, victims);
    const pid_t attacker = StartSwapping(folder / race.swapped, target, true);
    int harmed = 0;
    int written = 0;
    const auto start = std::chrono::steady_clock::now();
    RunOptions options = race.runner == 0 ? RunOptions() : As(race.runner);
    const std::string program = race.runner == 0 ? ZARVEN_BIN : ReachableCopy(ZARVEN_BIN);
    for (int i = 0; i < kRuns; ++i) {
      const RunResult run = RunProgramWith(program, {"a.gif"}, folder.path(), options);
      written += run.status == 0;
      const std::string harm = race.harm(folder, victims);
      if (!harm.empty()) {
        ++harmed;
        ADD_FAILURE() << "run " << i << ": " << harm;
        Restore(folder, victims);
      }
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s; %s: %d runs in %.1f s, %d written, %d won by the attacker\n", race.what,
                SettingsName(settings).c_str(), kRuns, seconds, written, harmed);
    EXPECT_EQ(harmed, 0);
  }
}

TEST(PageRace, HeldAtEachCallWhileAnotherUserSwapsThePage) { HeldAtEachCallWhileTheAttackerSwaps(kRaces); }
TEST(PageRace, ALoopOfRunsAgainstARenamingLoop) { LoopAgainstARenamingLoop(kRaces); }
TEST(PageRace, HeldAtEachCallWhileAnotherUserSwapsAFolderOnTheWay) { HeldAtEachCallWhileTheAttackerSwaps(kWayRaces); }
TEST(PageRace, ALoopOfRunsAgainstAFolderOnTheWayRenamedInALoop) { LoopAgainstARenamingLoop(kWayRaces); }

// The page another run made up front and then failed or was interrupted
// over, while a second run wrote its whole page there in a shared setgid
// folder (another user's run writes into it where it stands, the same user's
// renames its own over it): the finished page stays. The first run is held at
// each of its calls in turn while the second runs whole, and ends by a failed
// write; then held part-way through its page and ended by SIGTERM.
TEST(PageRace, AFailedRunNeverDeletesAPageAnotherRunFinished) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing";
  const std::string whole = Sized("a.gif", 320, 200);
  const struct {
    mode_t mode;
    unsigned secondUser;
  } kinds[] = {{02775, kRunner}, {03775, kRunner}, {02775, kAttacker}, {03775, kAttacker}};
  for (const auto& [mode, secondUser] : kinds) {
    for (const bool interrupted : {false, true}) {
      SCOPED_TRACE(std::string(mode == 02775 ? "setgid folder" : "setgid and sticky folder") +
                   (interrupted ? ", the first run interrupted" : ", the first run's write failing") +
                   (secondUser == kAttacker ? ", the second run the same user's" : ", the second run another user's"));
      int held = 0;
      for (int at = 1; at < 100; ++at) {
        const TempDir folder;
        const TempDir capture;
        chmod(capture.path().c_str(), 0777);
        Own(folder.path(), 0, mode);
        WriteFile(folder / "a.gif", Gif("89a", 320, 200));
        Own(folder / "a.gif", 0, 0644);
        const std::string flag = capture / "held";
        Child first;
        const std::vector<std::string> ending =
            interrupted ? std::vector<std::string>{"ZARVEN_PAUSE_AFTER=0", "ZARVEN_PAUSED_FLAG=" + flag}
                        : std::vector<std::string>{"ZARVEN_WRITE_FAIL_AFTER=0"};
        const Awaited hold = StartHeld(capture, folder, kAttacker, interrupted ? 0 : at, flag, &first, ending);
        ASSERT_NE(hold, kTimedOut) << TimedOut(interrupted ? "the run's pause at its first write" : Hold(at));
        const bool wasHeld = hold == kThere;
        std::string call = interrupted ? "the first write" : "(none)";
        RunResult second{-1, "", ""};
        if (wasHeld) {
          ++held;
          if (!interrupted) call = ReadFile(flag);
          second = RunProgramWith(ReachableCopy(ZARVEN_BIN), {"a.gif"}, folder.path(), As(secondUser));
          if (interrupted) kill(first.pid, SIGTERM);
          WriteFile(flag + ".go", "");
        }
        const RunResult ran = WaitForProgram(first);
        SCOPED_TRACE("held at " + call);
        ASSERT_TRUE(ran.finished) << Unfinished(ran);
        if (interrupted) {
          EXPECT_EQ(ran.signal, SIGTERM);
        } else {
          EXPECT_EQ(ran.status, 97);
        }
        if (second.status == 0) {
          std::string entries;
          std::string foot;
          // Written in place into the first run's empty page, or its own page
          // renamed over it; either way whole. A page the first run writes in
          // place after this one finished is that run's to empty as its write
          // fails; the same user's first run writes none in place.
          ASSERT_TRUE(std::filesystem::exists(folder / "imgindex.htm")) << "the finished page was deleted";
          if (interrupted || secondUser == kAttacker || call.find("unlinkat") != std::string::npos ||
              call.find("fstatat imgindex") != std::string::npos) {
            EXPECT_TRUE(SplitPage(ReadFile(folder / "imgindex.htm"), &entries, &foot) && entries == whole);
          }
        }
        if (!wasHeld || interrupted) break;
      }
      EXPECT_GE(held, 1);
      std::printf("held %d times\n", held);
    }
  }
}

// The same as a loop with no pause: a run whose write fails and a run that
// finishes (another user's and the same user's by turns), started together
// each round in a fresh shared setgid folder; whenever the second ended with
// 0, a page is there.
TEST(PageRace, ALoopOfFailingAndFinishingRunsNeverLosesAFinishedPage) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing";
  constexpr int kRounds = 200;
  int finished = 0;
  int lost = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    const TempDir folder;
    const TempDir capture;
    Own(folder.path(), 0, 02775);
    WriteFile(folder / "a.gif", Gif("89a", 320, 200));
    Own(folder / "a.gif", 0, 0644);
    RunOptions failing = As(kAttacker);
    failing.env = {"LD_PRELOAD=" + ReachableCopy(FAULT_PRELOAD), "ZARVEN_WRITE_FAIL_AFTER=0"};
    const Child first = StartProgram(capture, ReachableCopy(ZARVEN_BIN), {"a.gif"}, folder.path(), failing);
    // Another user's run writes into the first run's empty page in place; the
    // same user's renames its own page over it.
    const unsigned secondUser = round % 2 == 0 ? kRunner : kAttacker;
    const Child second = StartProgram(capture, ReachableCopy(ZARVEN_BIN), {"a.gif"}, folder.path(), As(secondUser));
    WaitForProgram(first);
    const RunResult ran = WaitForProgram(second);
    if (ran.status != 0) continue;
    ++finished;
    if (!std::filesystem::exists(folder / "imgindex.htm")) {
      ++lost;
      ADD_FAILURE() << "round " << round << ": the finished page was deleted";
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d rounds in %.1f s: %d second runs ended with 0, %d of their pages lost\n", kRounds, seconds,
              finished, lost);
  EXPECT_EQ(lost, 0);
}

// Two runs over one page, the first held at each of its calls in turn while
// the second runs whole: the same user's run puts its page in place by a
// rename (the first run's page may lose its name between its open and its
// check), or, in a shared setgid folder, another user's run writes a page with
// a second name where it stands. Both end 0 and the page is one run's whole.
TEST(PageRace, ARunWhosePageChangesMeanwhileLooksAgainAndEndsWell) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing";
  const std::string firstBody = Sized("a.gif", 320, 200);
  const std::string secondBody = Sized("b.gif", 20, 10) + Sized("b.gif", 20, 10);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "another user's run, a page with a second name" : "the same user's run, a page replaced");
    int held = 0;
    for (int at = 1; at < 100; ++at) {
      const TempDir folder;
      const TempDir capture;
      chmod(capture.path().c_str(), 0777);
      Own(folder.path(), 0, 02775);
      WriteFile(folder / "a.gif", Gif("89a", 320, 200));
      WriteFile(folder / "b.gif", Gif("89a", 20, 10));
      WriteFile(folder / "imgindex.htm", kAttackersPage);
      Own(folder / "imgindex.htm", kAttacker, 0664);
      if (inPlace && link((folder / "imgindex.htm").c_str(), (folder / "second.htm").c_str()) != 0) {
        FAIL() << "no second name";
      }
      const std::string flag = capture / "held";
      Child first;
      const Awaited hold = StartHeld(capture, folder, kAttacker, at, flag, &first);
      ASSERT_NE(hold, kTimedOut) << TimedOut(Hold(at));
      const bool wasHeld = hold == kThere;
      std::string call = "(none)";
      RunResult second{-1, "", ""};
      if (wasHeld) {
        ++held;
        call = ReadFile(flag);
        second = RunProgramWith(ReachableCopy(ZARVEN_BIN), {"b.gif", "b.gif"}, folder.path(),
                                As(inPlace ? kRunner : kAttacker));
        WriteFile(flag + ".go", "");
      }
      const RunResult ran = WaitForProgram(first);
      SCOPED_TRACE("held at " + call);
      ASSERT_TRUE(ran.finished) << Unfinished(ran);
      EXPECT_EQ(ran.status, 0) << ran.out;
      if (wasHeld) {
        EXPECT_EQ(second.status, 0) << second.out;
      }
      std::string entries;
      std::string foot;
      EXPECT_TRUE(SplitPage(ReadFile(folder / (inPlace ? "second.htm" : "imgindex.htm")), &entries, &foot) &&
                  (entries == firstBody || entries == secondBody))
          << entries;
      if (!wasHeld) break;
    }
    EXPECT_GE(held, 3);
    std::printf("held at %d calls in turn\n", held);
  }
}

// A user who may read the empty page a failing run made takes a shared lock
// on it while the run is held at each of its calls in turn: the run still
// removes that page as it ends.
TEST(PageRace, AReadersLockNeverKeepsTheEmptyPageOfAFailedRun) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing";
  int locked = 0;
  for (int at = 1; at < 100; ++at) {
    const TempDir folder;
    const TempDir capture;
    chmod(capture.path().c_str(), 0777);
    Own(folder.path(), kAttacker, 0755);
    WriteFile(folder / "a.gif", Gif("89a", 320, 200));
    Own(folder / "a.gif", kAttacker, 0644);
    const std::string flag = capture / "held";
    Child run;
    const Awaited hold = StartHeld(capture, folder, kAttacker, at, flag, &run, {"ZARVEN_WRITE_FAIL_AFTER=0"});
    ASSERT_NE(hold, kTimedOut) << TimedOut(Hold(at));
    const bool wasHeld = hold == kThere;
    std::string call = "(none)";
    pid_t reader = -1;
    if (wasHeld) {
      call = ReadFile(flag);
      const std::string page = folder / "imgindex.htm";
      const std::string answer = capture / "reader";
      const pid_t test = getpid();
      reader = fork();
      if (reader == 0) {
        const gid_t team = kTeam;
        if (setgroups(1, &team) != 0 || setgid(kTeam) != 0 || setuid(kRunner) != 0) _exit(1);
        EndWithTheTest(test);
        // Whether it could lock the page or not (no page, or none it may
        // read), it answers, renamed into place, and keeps its lock until
        // killed.
        const int fd = open(page.c_str(), O_RDONLY | O_NOFOLLOW);
        const bool took = fd >= 0 && flock(fd, LOCK_SH) == 0;
        const std::string written = answer + ".new";
        const int out = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string word = took ? "locked" : "not locked";
        if (out < 0 || write(out, word.data(), word.size()) < 0 || close(out) != 0 ||
            rename(written.c_str(), answer.c_str()) != 0) {
          _exit(1);
        }
        for (;;) pause();
      }
      const Awaited answered = AwaitFile(answer, reader);
      if (answered != kThere) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
        KillProgram(run);
      }
      ASSERT_EQ(answered, kThere) << NotAwaited(answered, "the reader's answer");
      locked += ReadFile(answer) == "locked";
      WriteFile(flag + ".go", "");
    }
    const RunResult ran = WaitForProgram(run);
    if (reader > 0) {
      kill(reader, SIGKILL);
      waitpid(reader, nullptr, 0);
    }
    SCOPED_TRACE("held at " + call);
    ASSERT_TRUE(ran.finished) << Unfinished(ran);
    EXPECT_EQ(ran.status, 97);
    EXPECT_FALSE(std::filesystem::exists(folder / "imgindex.htm"));
    if (!wasHeld) break;
  }
  EXPECT_GE(locked, 1);
  std::printf("the empty page locked by a reader at %d calls\n", locked);
}

// A page that one user of a shared setgid folder keeps from another (0640 in
// a group of its own, or an ACL entry that gives that user nothing): the new
// file that replaces it opens to no one the page keeps out, at any moment.
// The run is held at each call in turn while the other user tries to open
// every file beside the page, and then runs in a loop against a loop of such
// opens.
struct KeptOut {
  const char* what;
  mode_t mode;
  unsigned group;
  const char* acl;  // nullptr: none
};

constexpr unsigned kPrivate = 4245;
const KeptOut kKeptOut[] = {
    {"a 0640 page in a group of its own", 0640, kPrivate, nullptr},
    {"a 0644 page whose ACL gives the other user nothing", 0644, kTeam, "u:4242:-"},
};

// The runner is in the team and in a group of its own.
RunOptions RunnerWithItsOwnGroup() {
  RunOptions options = As(kRunner);
  options.launcher[3] = "--groups=" + std::to_string(kTeam) + "," + std::to_string(kPrivate);
  return options;
}

void SetUpKeptOut(const TempDir& folder, const KeptOut& c) {
  Own(folder.path(), 0, 02775);
  WriteFile(folder / "a.gif", Gif("89a", 320, 200));
  Own(folder / "a.gif", 0, 0644);
  const std::string page = folder / "imgindex.htm";
  WriteFile(page, kVictim);
  if (lchown(page.c_str(), kRunner, c.group) != 0 || chmod(page.c_str(), c.mode) != 0 ||
      (c.acl != nullptr && !Shell(std::string("setfacl -m ") + c.acl + " '" + page + "'"))) {
    throw std::runtime_error("cannot set up " + page);
  }
}

// As the attacker, opens every name in folder but the page and the images for
// reading; the names it could open.
std::string OpenedByTheAttacker(const std::string& folder) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    const gid_t team = kTeam;
    if (setgroups(1, &team) != 0 || setgid(kTeam) != 0 || setuid(kAttacker) != 0) _exit(1);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name == "imgindex.htm" || name == "a.gif") continue;
      const int fd = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      const std::string line = name + "; ";
      if (write(pipeEnds[1], line.data(), line.size()) < 0) _exit(1);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string opened;
  char buffer[256];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) opened.append(buffer, static_cast<std::size_t>(got));
  close(pipeEnds[0]);
  waitpid(pid, nullptr, 0);
  return opened;
}

TEST(PageRace, TheNewFileOpensToNoOneThePageKeepsOut) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  if (!Have("setpriv") || !Have("setfacl")) GTEST_SKIP() << "setpriv or setfacl is missing";
  for (const KeptOut& c : kKeptOut) {
    SCOPED_TRACE(c.what);
    int held = 0;
    for (int at = 1; at < 100; ++at) {
      const TempDir folder;
      const TempDir capture;
      chmod(capture.path().c_str(), 0777);
      SetUpKeptOut(folder, c);
      const std::string flag = capture / "held";
      RunOptions options = RunnerWithItsOwnGroup();
      options.env = {"LD_PRELOAD=" + ReachableCopy(FAULT_PRELOAD), "ZARVEN_HOLD_FLAG=" + flag,
                     "ZARVEN_HOLD_AT=" + std::to_string(at)};
      options.deadline = kSafetyNetSeconds;
      const Child run = StartProgram(capture, ReachableCopy(ZARVEN_BIN), {"a.gif"}, folder.path(), options);
      const Awaited hold = AwaitFile(flag, run.pid);
      if (hold == kTimedOut) KillProgram(run);
      ASSERT_NE(hold, kTimedOut) << TimedOut(Hold(at));
      const bool wasHeld = hold == kThere;
      std::string call = "(none)";
      std::string opened;
      if (wasHeld) {
        ++held;
        call = ReadFile(flag);
        opened = OpenedByTheAttacker(folder.path());
        WriteFile(flag + ".go", "");
      }
      const RunResult ran = WaitForProgram(run);
      SCOPED_TRACE("held at " + call);
      ASSERT_TRUE(ran.finished) << Unfinished(ran);
      EXPECT_EQ(ran.status, 0) << ran.out;
      EXPECT_EQ(opened, "");
      if (!wasHeld) break;
    }
    EXPECT_GE(held, 5);
    std::printf("%s: held at %d calls in turn\n", c.what, held);
  }
}

TEST(PageRace, ALoopOfRunsAgainstALoopOfOpensByAUserThePageKeepsOut) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  if (!Have("setpriv") || !Have("setfacl")) GTEST_SKIP() << "setpriv or setfacl is missing";
  constexpr int kRuns = 100;
  for (const KeptOut& c : kKeptOut) {
    SCOPED_TRACE(c.what);
    const TempDir folder;
    const TempDir capture;
    chmod(capture.path().c_str(), 0777);
    SetUpKeptOut(folder, c);
    // The attacker's loop writes a line for every file beside the page it
    // opened, until killed.
    const std::string log = capture / "opened";
    const pid_t test = getpid();
    const pid_t attacker = fork();
    if (attacker == 0) {
      const gid_t team = kTeam;
      if (setgroups(1, &team) != 0 || setgid(kTeam) != 0 || setuid(kAttacker) != 0) _exit(1);
      EndWithTheTest(test);
      for (;;) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ignored)) {
          const std::string name = entry.path().filename().string();
          if (name.rfind(".imgindex.htm.", 0) != 0) continue;
          const int fd = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
          if (fd < 0) continue;
          close(fd);
          const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
          if (out >= 0 && write(out, "opened\n", 7) < 0) _exit(1);
          close(out);
        }
      }
    }
    int written = 0;
    for (int i = 0; i < kRuns; ++i) {
      written += RunProgramWith(ReachableCopy(ZARVEN_BIN), {"a.gif"}, folder.path(), RunnerWithItsOwnGroup()).status == 0;
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    const std::string opened = ReadFile(log);
    std::printf("%s: %d runs, %d written, the new file opened by the other user %zu times\n", c.what, kRuns, written,
                opened.size() / 7);
    EXPECT_EQ(written, kRuns);
    EXPECT_EQ(opened, "");
  }
}

}  // namespace
