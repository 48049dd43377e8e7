// SPDX-License-Identifier: MIT
// The page under faults, races and interrupts: written whole or not at all,
// status 98 decided before any name, never waiting on the page, and the
// standard streams never taken by it. Runs the built programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "credits.h"
#include "page_text.h"
#include "support.h"

namespace {

constexpr const char* kCreateFailed = "Failed to create imgindex.htm!\a\n";
constexpr const char* kWriteFailed = "Failed to write imgindex.htm!\a\n";

RunResult Zarven(const TempDir& dir, const std::vector<std::string>& args, RunOptions o = {}) {
  o.deadline = kSafetyNetSeconds;
  const RunResult run = RunProgramWith(ZARVEN_BIN, args, dir.path(), o);
  EXPECT_TRUE(run.finished) << Unfinished(run);
  return run;
}

RunOptions WithFaults(std::vector<std::string> settings) {
  RunOptions o;
  o.env = std::move(settings);
  o.env.push_back(std::string("LD_PRELOAD=") + FAULT_PRELOAD);
  return o;
}

// The names in dir, each with what it is: the whole state a run may change.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    struct stat status;
    lstat(entry.path().c_str(), &status);
    names.insert(name + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) + " " +
                 std::to_string(status.st_size) + " " + std::to_string(status.st_nlink));
  }
  return names;
}

// True when page is the head, body and a foot.
bool IsWholePage(const std::string& page, const std::string& body) {
  std::string entries;
  std::string foot;
  return SplitPage(page, &entries, &foot) && entries == body &&
         IsFoot(foot, ZARVEN_HOMEPAGE, ZARVEN_EMAIL, ZARVEN_AUTHOR);
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// What a regular file holds; nothing for anything else, which is never opened.
Bytes Content(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? ReadFile(path) : Bytes();
}

const Bytes kOldPage = "the previous page, which must survive";

// A directory with a GIF and a previous page; dir is open to nobody, who runs
// the programs where a test runs as root and would otherwise write anything.
void Populate(const TempDir& dir) {
  chmod(dir.path().c_str(), 0777);
  WriteFile(dir / "a.gif", Gif("89a", 320, 200));
  WriteFile(dir / "imgindex.htm", kOldPage);
}

TEST(PageIntegrity, WhatCannotTakeThePageGives98AtOnceAndChangesNothing) {
  const TempDir elsewhere;
  chmod(elsewhere.path().c_str(), 0777);
  // Root may write any file, so the read-only rows run as nobody when the
  // tests run as root.
  const struct {
    const char* what;
    void (*make)(const TempDir& dir, const TempDir& elsewhere);
    bool readOnly;
  } cases[] = {
      {"a directory", [](const TempDir& d, const TempDir&) { mkdir((d / "imgindex.htm").c_str(), 0755); }, false},
      {"a FIFO without a reader",
       [](const TempDir& d, const TempDir&) { mkfifo((d / "imgindex.htm").c_str(), 0666); }, false},
      {"a link to a FIFO without a reader",
       [](const TempDir& d, const TempDir& e) {
         mkfifo((e / "fifo").c_str(), 0666);
         symlink((e / "fifo").c_str(), (d / "imgindex.htm").c_str());
       },
       false},
      {"a link to a directory",
       [](const TempDir& d, const TempDir& e) { symlink(e.path().c_str(), (d / "imgindex.htm").c_str()); }, false},
      {"a read-only page",
       [](const TempDir& d, const TempDir&) {
         WriteFile(d / "imgindex.htm", kOldPage);
         chmod((d / "imgindex.htm").c_str(), 0444);
       },
       true},
      {"a read-only page in a read-only directory",
       [](const TempDir& d, const TempDir&) {
         WriteFile(d / "imgindex.htm", kOldPage);
         chmod((d / "imgindex.htm").c_str(), 0444);
         chmod(d.path().c_str(), 0555);
       },
       true},
      {"no page and a read-only directory",
       [](const TempDir& d, const TempDir&) { chmod(d.path().c_str(), 0555); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    chmod(dir.path().c_str(), 0777);
    WriteFile(dir / "a.gif", Gif("89a", 1, 1));
    c.make(dir, elsewhere);
    const auto before = Listing(dir.path());
    const Bytes page = Content(dir / "imgindex.htm");
    RunOptions o;
    o.dropRoot = c.readOnly;
    o.deadline = kSafetyNetSeconds;
    // At once: the only wait these pages could cause is on a FIFO, and a run
    // found in one is ended there.
    o.neverOnAFifo = true;
    // A missing name: a message for it would show that names were looked at.
    const RunResult run = RunProgramWith(ZARVEN_BIN, {"a.gif", "missing.gif"}, dir.path(), o);
    chmod(dir.path().c_str(), 0777);
    ASSERT_TRUE(run.finished) << Unfinished(run);
    EXPECT_EQ(run.status, 98);
    EXPECT_EQ(run.out, kCreateFailed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(Content(dir / "imgindex.htm"), page);
  }
}

// A link in /proc stands for an open file or a process, not for a name: its
// text may be "NAME (deleted)" or no path at all. The run is started by a
// shell that leaves descriptor 5 open on what each case names.
TEST(PageIntegrity, ALinkThroughProcGives98AndChangesNothing) {
  const struct {
    const char* what;
    const char* link;
    const char* opening;  // the shell's set-up before it starts the run
  } cases[] = {
      {"the run's own descriptor of an unlinked file", "/proc/self/fd/5", "exec 5<>gone.htm && rm gone.htm"},
      {"the run's own descriptor of /dev/null", "/proc/self/fd/5", "exec 5>/dev/null"},
      {"a folder part through /proc", "/proc/self/cwd/other.htm", ":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    WriteFile(dir / "a.gif", Gif("89a", 1, 1));
    ASSERT_EQ(symlink(c.link, (dir / "imgindex.htm").c_str()), 0);
    const auto before = Listing(dir.path());
    RunOptions o;
    o.deadline = kSafetyNetSeconds;
    o.launcher = {"sh", "-c", std::string(c.opening) + " && exec \"$@\"", "sh"};
    const RunResult run = RunProgramWith(ZARVEN_BIN, {"a.gif", "missing.gif"}, dir.path(), o);
    ASSERT_TRUE(run.finished) << Unfinished(run);
    EXPECT_EQ(run.status, 98);
    EXPECT_EQ(run.out, kCreateFailed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

TEST(PageIntegrity, OtherKindsOfPageAreWrittenWhereTheyStand) {
  const TempDir elsewhere;
  const struct {
    const char* what;
    void (*make)(const TempDir& dir, const TempDir& elsewhere);
    const char* written;  // the file that must hold the new page
    std::vector<std::string> alsoHolding;
  } cases[] = {
      {"a link to a page elsewhere",
       [](const TempDir& d, const TempDir& e) {
         WriteFile(e / "page.htm", kOldPage);
         symlink((e / "page.htm").c_str(), (d / "imgindex.htm").c_str());
       },
       "page.htm", {"imgindex.htm"}},
      {"a link to a page not yet there",
       [](const TempDir& d, const TempDir& e) { symlink((e / "new.htm").c_str(), (d / "imgindex.htm").c_str()); },
       "new.htm", {"imgindex.htm"}},
      {"a page with a second name",
       [](const TempDir& d, const TempDir&) {
         WriteFile(d / "imgindex.htm", kOldPage);
         link((d / "imgindex.htm").c_str(), (d / "second.htm").c_str());
       },
       nullptr, {"imgindex.htm", "second.htm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    WriteFile(dir / "a.gif", Gif("89a", 320, 200));
    c.make(dir, elsewhere);
    struct stat before;
    const bool wasLink = lstat((dir / "imgindex.htm").c_str(), &before) == 0 && S_ISLNK(before.st_mode);
    const RunResult run = Zarven(dir, {"a.gif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (c.written != nullptr) {
      EXPECT_TRUE(IsWholePage(ReadFile(elsewhere / c.written), Sized("a.gif", 320, 200)));
    }
    for (const std::string& name : c.alsoHolding) {
      EXPECT_TRUE(IsWholePage(ReadFile(dir / name), Sized("a.gif", 320, 200))) << name;
    }
    struct stat after;
    ASSERT_EQ(lstat((dir / "imgindex.htm").c_str(), &after), 0);
    EXPECT_EQ(S_ISLNK(after.st_mode), wasLink);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written in place
  }
  // A device: written in place, never replaced.
  const TempDir dir;
  ASSERT_EQ(symlink("/dev/null", (dir / "imgindex.htm").c_str()), 0);
  EXPECT_EQ(Zarven(dir, {"missing.gif"}).status, 0);
  struct stat status;
  ASSERT_EQ(lstat((dir / "imgindex.htm").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(PageIntegrity, AWritablePageInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  const TempDir dir;
  Populate(dir);
  chmod((dir / "imgindex.htm").c_str(), 0666);
  chmod(dir.path().c_str(), 0555);
  const auto before = Listing(dir.path());
  RunOptions o;
  o.dropRoot = true;
  const RunResult run = Zarven(dir, {"a.gif"}, o);
  chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsWholePage(ReadFile(dir / "imgindex.htm"), Sized("a.gif", 320, 200)));
  // Nothing but the page's size changed: no file came or went.
  EXPECT_EQ(Listing(dir.path()).size(), before.size());
}

TEST(PageIntegrity, APageKeepsItsModeAndANewPageGetsWhatACreateGives) {
  const struct {
    const char* what;
    int oldMode;  // -1: no previous page
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {"an existing page 0640", 0640, 022, 0640},
      {"an existing page 0604", 0604, 077, 0604},
      {"a new page under umask 022", -1, 022, 0644},
      {"a new page under umask 027", -1, 027, 0640},
      {"a new page under umask 0", -1, 0, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    WriteFile(dir / "a.gif", Gif("89a", 320, 200));
    struct stat before{};
    if (c.oldMode >= 0) {
      WriteFile(dir / "imgindex.htm", kOldPage);
      chmod((dir / "imgindex.htm").c_str(), static_cast<mode_t>(c.oldMode));
      stat((dir / "imgindex.htm").c_str(), &before);
    }
    RunOptions o;
    o.umask = c.umask;
    const RunResult run = Zarven(dir, {"a.gif"}, o);
    EXPECT_EQ(run.status, 0);
    struct stat after;
    ASSERT_EQ(stat((dir / "imgindex.htm").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.expected);
    EXPECT_EQ(after.st_uid, c.oldMode >= 0 ? before.st_uid : geteuid());
    // Replaced whole by another file, not rewritten where it stood.
    if (c.oldMode >= 0) {
      EXPECT_NE(after.st_ino, before.st_ino);
    }
    EXPECT_TRUE(IsWholePage(ReadFile(dir / "imgindex.htm"), Sized("a.gif", 320, 200)));
    // Only the page and the image: no temporary file is left.
    EXPECT_EQ(Listing(dir.path()).size(), 2u);
  }
}

TEST(PageIntegrity, AFailedWriteLeavesThePreviousPageAndNoTemporaryFile) {
  // Before the first block, inside it, and after one 64 KiB block went out.
  for (const char* failAfter : {"0", "100", "70000"}) {
    for (const bool hadPage : {true, false}) {
      SCOPED_TRACE(std::string(failAfter) + (hadPage ? ", previous page" : ", no previous page"));
      const TempDir dir;
      Populate(dir);
      if (!hadPage) std::filesystem::remove(dir / "imgindex.htm");
      const auto before = Listing(dir.path());
      const RunResult run =
          Zarven(dir, std::vector<std::string>(3000, "a.gif"), WithFaults({std::string("ZARVEN_WRITE_FAIL_AFTER=") + failAfter}));
      EXPECT_EQ(run.status, 97);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, kWriteFailed);
      EXPECT_EQ(Listing(dir.path()), before);
      if (hadPage) {
        EXPECT_EQ(ReadFile(dir / "imgindex.htm"), kOldPage);
      }
    }
  }
}

TEST(PageIntegrity, AFullFileSystemLeavesThePreviousPage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the injected failures stand in";
  const TempDir dir;
  if (mount("zarven-test", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    GTEST_SKIP() << "this system lets no tmpfs be mounted here (" << std::strerror(errno) << ")";
  }
  const TempDir images;
  WriteFile(images / "a.gif", Gif("89a", 320, 200));
  WriteFile(dir / "imgindex.htm", kOldPage);
  const auto before = Listing(dir.path());
  // About 350 KB of page for 64 KB of room.
  const RunResult run = Zarven(dir, std::vector<std::string>(3000, images / "a.gif"));
  const auto after = Listing(dir.path());
  const Bytes page = ReadFile(dir / "imgindex.htm");
  umount(dir.path().c_str());
  EXPECT_EQ(run.status, 97);
  EXPECT_EQ(run.err, kWriteFailed);
  EXPECT_EQ(after, before);
  EXPECT_EQ(page, kOldPage);
}

TEST(PageIntegrity, AnInterruptPartWayLeavesThePreviousPageAndNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TempDir dir;
    const TempDir capture;
    Populate(dir);
    const auto before = Listing(dir.path());
    const std::string flag = capture / "paused";
    // The run stops after its first 64 KiB block reached the temporary file.
    RunOptions o = WithFaults({"ZARVEN_PAUSE_AFTER=65536", "ZARVEN_PAUSED_FLAG=" + flag});
    o.deadline = kSafetyNetSeconds;
    const Child child = StartProgram(capture, ZARVEN_BIN, std::vector<std::string>(3000, "a.gif"), dir.path(), o);
    const Awaited paused = AwaitFile(flag, child.pid);
    if (paused != kThere) KillProgram(child);
    ASSERT_EQ(paused, kThere) << NotAwaited(paused, "the run's pause after its first 64 KiB");
    EXPECT_EQ(Listing(dir.path()).size(), before.size() + 1);  // the temporary file, part-written
    kill(child.pid, signal);
    const RunResult run = WaitForProgram(child);
    ASSERT_TRUE(run.finished) << Unfinished(run);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(ReadFile(dir / "imgindex.htm"), kOldPage);
  }
}

// Replaced by a rename, or written where it stands (a second name, a link):
// either way the page that stays is one run's whole page, and both end 0.
TEST(PageIntegrity, TwoRunsAtOnceLeaveOneRunsWholePage) {
  const struct {
    const char* what;
    const char* page;  // the file that holds the page, beside imgindex.htm
    int rounds;
    void (*make)(const TempDir& dir);
  } cases[] = {
      {"a page replaced", "imgindex.htm", 40, [](const TempDir&) {}},
      {"a page with a second name", "second.htm", 20,
       [](const TempDir& dir) {
         WriteFile(dir / "imgindex.htm", kOldPage);
         link((dir / "imgindex.htm").c_str(), (dir / "second.htm").c_str());
       }},
      {"a link to a page", "linked.htm", 20,
       [](const TempDir& dir) {
         WriteFile(dir / "linked.htm", kOldPage);
         symlink("linked.htm", (dir / "imgindex.htm").c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    WriteFile(dir / "a.gif", Gif("89a", 700, 10));
    WriteFile(dir / "b.gif", Gif("89a", 20, 10));
    c.make(dir);
    const std::size_t names = Listing(dir.path()).size() + (std::filesystem::exists(dir / "imgindex.htm") ? 0 : 1);
    const std::vector<std::string> first(3000, "a.gif");
    const std::vector<std::string> second(3000, "b.gif");
    const std::string firstBody = Repeated(Sized("a.gif", 700, 10) + kBreak, 3000);
    const std::string secondBody = Repeated(Repeated(Sized("b.gif", 20, 10), 4) + kBreak, 750);
    int firstWon = 0;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      const TempDir capture;
      RunOptions o;
      o.deadline = kSafetyNetSeconds;
      const Child a = StartProgram(capture, ZARVEN_BIN, first, dir.path(), o);
      const Child b = StartProgram(capture, ZARVEN_BIN, second, dir.path(), o);
      const RunResult ranA = WaitForProgram(a);
      const RunResult ranB = WaitForProgram(b);
      ASSERT_TRUE(ranA.finished) << Unfinished(ranA);
      ASSERT_TRUE(ranB.finished) << Unfinished(ranB);
      EXPECT_EQ(ranA.status, 0) << ranA.out;
      EXPECT_EQ(ranB.status, 0) << ranB.out;
      const std::string page = ReadFile(dir / c.page);
      const bool isFirst = IsWholePage(page, firstBody);
      EXPECT_TRUE(isFirst || IsWholePage(page, secondBody)) << page.size() << " bytes";
      firstWon += isFirst;
      EXPECT_EQ(Listing(dir.path()).size(), names);
    }
    std::printf("%s: the first run's page stood last in %d of %d rounds\n", c.what, firstWon, c.rounds);
  }
}

TEST(StandardStreams, ClosedDescriptorsNeverReceiveThePage) {
  const struct {
    const char* what;
    bool in, out, err;
  } cases[] = {
      {"standard error closed", false, false, true},
      {"standard output and error closed", false, true, true},
      {"all three closed", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    WriteFile(dir / "a.gif", Gif("89a", 320, 200));
    RunOptions o;
    o.closeIn = c.in;
    o.closeOut = c.out;
    o.closeErr = c.err;
    const RunResult run = Zarven(dir, {"<img src=x onerror=alert(1)>", "a.gif", "gone.gif"}, o);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(IsWholePage(ReadFile(dir / "imgindex.htm"), Sized("a.gif", 320, 200)));
  }
}

TEST(JpegInfoReport, AReportThatCannotBeWrittenGives97) {
  const TempDir dir;
  WriteFile(dir / "frame.jpg", Jfif(0xC0, 480, 640));
  WriteFile(dir / "no-soi.jpg", App0Jfif());
  const struct {
    const char* what;
    const char* file;
    bool closed;
  } cases[] = {
      {"on /dev/full", "frame.jpg", false},
      {"closed", "frame.jpg", true},
      {"a failed walk's report on /dev/full", "no-soi.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.outTo = c.closed ? "" : "/dev/full";
    o.closeOut = c.closed;
    o.deadline = kSafetyNetSeconds;
    const RunResult run = RunProgramWith(JPEGINFO_BIN, {c.file}, dir.path(), o);
    ASSERT_TRUE(run.finished) << Unfinished(run);
    EXPECT_EQ(run.status, 97);
    EXPECT_EQ(run.err, "Failed to write standard output!\a\n");
  }
}

}  // namespace
