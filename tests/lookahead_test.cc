// SPDX-License-Identifier: MIT
// The look-ahead for cold files, end to end: the built program runs with the
// fault injector, which makes chosen reads look uncached, changes files at
// chosen moments and traces the program's file calls. Every case runs with the
// io_uring ring where the build has it, and under a launcher whose seccomp
// filter refuses the ring (ENOSYS, then EPERM), where the look-ahead asks with
// hints instead. Whatever the look-ahead did, the page, the messages and the
// status must be those of the plain loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "page_text.h"
#include "support.h"

namespace {

// options, with the injector and the given settings; with refusal, under the
// launcher that makes the ring's set-up fail with that error.
RunOptions ZarvenOptions(std::vector<std::string> settings, RunOptions options, const char* refusal) {
  options.env = std::move(settings);
  options.env.push_back(std::string("LD_PRELOAD=") + FAULT_PRELOAD);
  if (refusal != nullptr) options.launcher = {NO_URING_LAUNCHER, refusal};
  return options;
}

// Runs zarven so in dir, with nothing open but the three standard streams and
// the descriptors options hold.
RunResult RunZarven(const TempDir& dir, const std::vector<std::string>& args, std::vector<std::string> settings,
                    RunOptions options = {}, const char* refusal = nullptr) {
  return RunProgramWith(ZARVEN_BIN, args, dir.path(), ZarvenOptions(std::move(settings), std::move(options), refusal));
}

// A descriptor limit, and descriptors taken before the program starts.
RunOptions Limited(rlim_t files, std::vector<int> held) {
  RunOptions options;
  options.fileLimit = files;
  options.held = std::move(held);
  return options;
}

// The entries between the page's head and its foot.
std::string Body(const TempDir& dir) {
  const std::string page = ReadFile(dir / "imgindex.htm");
  const std::size_t foot = page.find("<FONT SIZE=+1>\n");
  if (page.compare(0, kHead.size(), kHead) != 0 || foot == std::string::npos) return "no page: " + page;
  return page.substr(kHead.size(), foot - kHead.size());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string TwoDigits(int i) { return std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10); }

// Files f00.gif, f01.gif, ... each with a size of its own. Wider than 500,
// every sized entry ends its row.
std::vector<std::string> MakeGifs(const TempDir& dir, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("f" + TwoDigits(i) + ".gif");
    WriteFile(dir / names.back(), Gif("89a", 600 + i, 1 + i));
  }
  return names;
}

std::string SizedRow(const std::string& name, unsigned width, unsigned height) {
  return Sized(name, width, height) + kBreak;
}

std::string GifRow(int i) { return SizedRow("f" + TwoDigits(i) + ".gif", 600 + i, 1 + i); }

// Where each traced event of a name stands in the trace.
int Position(const std::vector<std::string>& trace, const std::string& line) {
  const auto at = std::find(trace.begin(), trace.end(), line);
  return at == trace.end() ? -1 : static_cast<int>(at - trace.begin());
}

int Count(const std::vector<std::string>& trace, const std::string& line) {
  return static_cast<int>(std::count(trace.begin(), trace.end(), line));
}

// How the files ahead are asked for: through the ring, or (refused) with hints;
// and whether the look-ups of cold files' names wait for the device too, which
// sends the look-ups and opens ahead through the ring as well.
struct Path {
  const char* name;
  const char* refusal;  // the launcher's error for io_uring_setup; nullptr: the ring
  bool slowNames;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class LookAhead : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
#if !defined(ZARVEN_HAS_RING)
    if (Ring()) GTEST_SKIP() << "built without liburing";
#endif
  }
  static bool Ring() { return GetParam().refusal == nullptr; }
  // Whether names ahead are looked up and opened through the ring.
  static bool RingLookups() { return Ring() && GetParam().slowNames; }
  // The settings, with the names of cold files slow to look up where the
  // path has it so.
  static std::vector<std::string> With(std::vector<std::string> settings) {
    const std::string cold = "ZARVEN_COLD_PATH=";
    for (std::size_t i = 0; GetParam().slowNames && i < settings.size(); ++i) {
      if (settings[i].rfind(cold, 0) == 0) {
        settings.push_back("ZARVEN_SLOW_LOOKUP_PATH=" + settings[i].substr(cold.size()));
        break;
      }
    }
    return settings;
  }
  static RunResult Run(const TempDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& settings, const RunOptions& options = {}) {
    return RunZarven(dir, args, With(settings), options, GetParam().refusal);
  }
  // The event of a name opened ahead: its read queued on the ring, or the hint.
  static std::string Ahead(const std::string& name) { return (Ring() ? "ring " : "advise ") + name; }
  // The event that brings a name's first bytes in, when it was opened ahead.
  static std::string ReadAhead(const std::string& name) { return (Ring() ? "ring " : "read ") + name; }
  // Where the first event of a name taken ahead stands: its look-up through
  // the ring, which leads on to its open and read, or its read queued after a
  // plain look-up and open; with hints, the hint after its open.
  static int Started(const std::vector<std::string>& trace, const std::string& name) {
    const int lookup = Ring() ? Position(trace, "lookup " + name) : -1;
    return lookup >= 0 ? lookup : Position(trace, Ahead(name));
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, LookAhead,
                         testing::Values(Path{"Ring", nullptr, true}, Path{"RingNamesCached", nullptr, false},
                                         Path{"RingRefusedENOSYS", "ENOSYS", true},
                                         Path{"RingRefusedEPERM", "EPERM", true}),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

TEST_P(LookAhead, AWarmRunReadsEachFileAtItsTurnWithoutHints) {
  const TempDir dir;
  const std::vector<std::string> names = MakeGifs(dir, 12);
  const RunResult run = Run(dir, names, {"ZARVEN_TRACE_LOG=" + dir / "trace"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string body;
  std::vector<std::string> plain;
  for (int i = 0; i < 12; ++i) {
    body += GifRow(i);
    for (const char* event : {"open ", "read ", "close "}) plain.push_back(event + names[i]);
  }
  EXPECT_EQ(Body(dir), body);
  // Just written, so cached: nothing would wait, so nothing is opened early.
  EXPECT_EQ(Lines(ReadFile(dir / "trace")), plain);
}

// A cached first page that is marked for read-ahead refuses the cache-only
// read too: that is no cold file, and the run stays plain.
TEST_P(LookAhead, ARefusedReadOfCachedPagesDoesNotStartTheLookAhead) {
  const TempDir dir;
  const std::vector<std::string> names = MakeGifs(dir, 8);
  const RunResult run =
      Run(dir, names, {"ZARVEN_MARKED_PATH=f03.gif", "ZARVEN_TRACE_LOG=" + dir / "trace"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string body;
  for (int i = 0; i < 8; ++i) body += GifRow(i);
  EXPECT_EQ(Body(dir), body);
  const std::string trace = ReadFile(dir / "trace");
  EXPECT_NE(trace.find("cold f03.gif"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("advise "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("ring "), std::string::npos) << trace;
}

TEST_P(LookAhead, ARunThatTurnsColdReadsAheadAndWritesTheSamePage) {
  const TempDir dir;
  std::vector<std::string> names = MakeGifs(dir, 40);
  // A large file inside the window: still no more than the window is read.
  Bytes large = Gif("87a", 700, 70);
  large.resize(100000, 'x');
  WriteFile(dir / "large.gif", large);
  names.insert(names.begin() + 15, "large.gif");
  std::string body;
  for (int i = 0; i < 40; ++i) body += (i == 15 ? SizedRow("large.gif", 700, 70) : "") + GifRow(i);

  const RunResult run = Run(dir, names,
                                  {"ZARVEN_COLD_PATH=f1*", "ZARVEN_TRACE_LOG=" + dir / "trace",
                                   "ZARVEN_COUNT_PATH=large.gif", "ZARVEN_COUNT_LOG=" + dir / "count"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Body(dir), body);
  // At most the window, asked for once ahead (through the ring, which reads;
  // a hint reads nothing) and once at the turn.
  const unsigned long long pulled = std::stoull(ReadFile(dir / "count"));
  EXPECT_GT(pulled, 0u);
  EXPECT_LE(pulled, (Ring() ? 2 : 1) * 4196u);

  // One file whose first bytes are not cached happens in warm runs too: the
  // run turns to reading ahead at the second such file in a row, f11.gif.
  const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
  const int cold = Position(trace, "cold f11.gif");
  ASSERT_GE(cold, 0);
  // Warm until then: one file after the other, no hints.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(Position(trace, "open " + names[i]), 3 * i);
    EXPECT_EQ(Position(trace, "read " + names[i]), 3 * i + 1);
    EXPECT_EQ(Position(trace, "close " + names[i]), 3 * i + 2);
  }
  EXPECT_EQ(Position(trace, "cold f10.gif"), 31);
  EXPECT_EQ(Position(trace, "read f10.gif"), 32);
  EXPECT_EQ(Position(trace, "close f10.gif"), 33);
  EXPECT_EQ(Position(trace, "open f11.gif"), cold - 1);
  // From then on the next files are taken ahead before that read is done
  // (their look-ups through the ring, or with hints their opens and hints,
  // are under way before f11.gif is read), each file still opened once, and
  // read and closed at its turn, in list order: the read at the turn takes
  // the bytes the file holds then.
  EXPECT_GE(Started(trace, "f12.gif"), 0);
  EXPECT_LT(Started(trace, "f12.gif"), Position(trace, "read f11.gif"));
  EXPECT_LT(Started(trace, "large.gif"), Position(trace, "read f11.gif"));
  EXPECT_LT(Position(trace, "read f11.gif"), Position(trace, "close f11.gif"));
  int lastRead = -1;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Count(trace, Ahead(names[i])), 0) << names[i];
  for (std::size_t i = 11; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(Count(trace, "open " + names[i]), 1);
    EXPECT_EQ(Count(trace, "close " + names[i]), 1);
    EXPECT_EQ(Count(trace, "read " + names[i]), 1);
    EXPECT_EQ(Count(trace, Ahead(names[i])), i == 11 ? 0 : 1);
    // Where the names of the cold files were slow to look up, each name ahead
    // is looked up once through the ring, then opened only once that look-up
    // showed a regular file, then read. (Where they were cached, the choice of
    // plain look-ups rests on how long the cold turns' own look-ups took,
    // which a loaded machine may stretch: lookahead_plan_test.cc tests the
    // choice itself.)
    if (RingLookups() || !Ring()) {
      EXPECT_EQ(Count(trace, "lookup " + names[i]), RingLookups() && i > 11 ? 1 : 0);
    }
    if (RingLookups() && i > 11) {
      EXPECT_LT(Position(trace, "lookup " + names[i]), Position(trace, "open " + names[i]));
      EXPECT_LT(Position(trace, "open " + names[i]), Position(trace, Ahead(names[i])));
    }
    if (Ring() && i > 11) {
      // The kernel's read-ahead is off for the early read: right before it.
      EXPECT_EQ(Position(trace, "random " + names[i]), Position(trace, Ahead(names[i])) - 1);
    }
    const int read = Position(trace, "read " + names[i]);
    EXPECT_GT(read, lastRead);
    EXPECT_LT(read, Position(trace, "close " + names[i]));
    if (i > 11) {
      EXPECT_LT(Position(trace, Ahead(names[i])), read);
    }
    lastRead = read;
  }
}

// A read that the ring completes with an error changes nothing: the file is
// read at its turn, as every file is.
TEST(LookAheadRing, AFailedReadThroughTheRingIsMadeAtItsTurn) {
#if !defined(ZARVEN_HAS_RING)
  GTEST_SKIP() << "built without liburing";
#endif
  const TempDir dir;
  const std::vector<std::string> names = MakeGifs(dir, 10);
  const RunResult run = RunZarven(
      dir, names, {"ZARVEN_COLD_PATH=*", "ZARVEN_RING_FAIL_PATH=f06.gif", "ZARVEN_TRACE_LOG=" + dir / "trace"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string body;
  for (int i = 0; i < 10; ++i) body += GifRow(i);
  EXPECT_EQ(Body(dir), body);
  const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
  EXPECT_EQ(Count(trace, "ring f06.gif"), 1);
  EXPECT_EQ(Count(trace, "open f06.gif"), 1);
  EXPECT_GT(Position(trace, "read f06.gif"), Position(trace, "ring f06.gif"));
  EXPECT_LT(Position(trace, "read f06.gif"), Position(trace, "close f06.gif"));
  EXPECT_EQ(Count(trace, "read f07.gif"), 1);
}

// Every file taken ahead is read again at its turn, through the descriptor
// held for it (from the page cache the early read filled), so that the page
// shows what it holds then. f20.gif is changed after its early read, right
// before its turn looks it up again: in place with a new change time, when the
// turn takes its name afresh, or through a shared mapping written to before,
// which moves no time at all. The clock reads a minute on, so that the files seem
// old enough for no time stamp to miss a change.
TEST_P(LookAhead, EveryFileTakenAheadIsReadAgainAtItsTurn) {
  const struct {
    const char* fault;
    const char* traced;
    int opens;  // of f20.gif
  } cases[] = {{"rewrite", "fault f20.gif ctime changed", 2}, {"mapwrite", "fault f20.gif ctime kept", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const TempDir dir;
    const TempDir spare;
    const std::vector<std::string> names = MakeGifs(dir, 30);
    WriteFile(spare / "f20.gif", Gif("89a", 999, 77));
    std::string body;
    for (int i = 0; i < 30; ++i) body += i == 20 ? SizedRow("f20.gif", 999, 77) : GifRow(i);
    const RunResult run =
        Run(dir, names,
            {"ZARVEN_COLD_PATH=*", "ZARVEN_CLOCK_AHEAD=60", "ZARVEN_TRACE_LOG=" + dir / "trace",
             std::string("ZARVEN_FAULT=") + c.fault, "ZARVEN_FAULT_PATH=f20.gif", "ZARVEN_FAULT_AT_LOOKUP=2",
             "ZARVEN_FAULT_SOURCE=" + spare / "f20.gif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Body(dir), body);
    const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
    ASSERT_GE(Position(trace, c.traced), 0) << ReadFile(dir / "trace");
    EXPECT_LT(Position(trace, Ahead("f20.gif")), Position(trace, c.traced));
    for (int i = 2; i < 30; ++i) {
      const std::string name = "f" + TwoDigits(i) + ".gif";
      SCOPED_TRACE(name);
      EXPECT_EQ(Count(trace, Ahead(name)), 1);
      EXPECT_EQ(Count(trace, "read " + name), 1);
      EXPECT_EQ(Count(trace, "open " + name), i == 20 ? c.opens : 1);
      EXPECT_EQ(Count(trace, "close " + name), i == 20 ? c.opens : 1);
    }
  }
}

// A submission that the ring refuses with anything but EINTR gives the ring
// up: the entries it never took are never made (a close among them is made
// at once), what it took is waited for, and every descriptor the look-ahead
// held is closed then, the ring's own too; the run goes on with hints. EINTR
// is only tried again. Nothing is left open at the end either way.
TEST(LookAheadRing, ARefusedSubmissionClosesEveryDescriptorTheRingHeld) {
#if !defined(ZARVEN_HAS_RING)
  GTEST_SKIP() << "built without liburing";
#endif
  const struct {
    int at;  // the submission refused
    const char* error;
  } cases[] = {{1, "EBUSY"}, {3, "EAGAIN"}, {6, "ENOMEM"}, {2, "EINTR"}};
  for (const auto& c : cases) {
    for (const bool slowNames : {false, true}) {
      SCOPED_TRACE(std::string(c.error) + " at submission " + std::to_string(c.at) +
                   (slowNames ? ", names slow to look up" : ""));
      const TempDir dir;
      const std::vector<std::string> names = MakeGifs(dir, 60);
      std::vector<std::string> settings{"ZARVEN_COLD_PATH=*", "ZARVEN_TRACE_LOG=" + dir / "trace",
                                        "ZARVEN_RING_REFUSE_AT=" + std::to_string(c.at),
                                        std::string("ZARVEN_RING_REFUSE_ERROR=") + c.error};
      if (slowNames) settings.push_back("ZARVEN_SLOW_LOOKUP_PATH=*");
      const RunResult run = RunZarven(dir, names, settings);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      std::string body;
      for (int i = 0; i < 60; ++i) body += GifRow(i);
      EXPECT_EQ(Body(dir), body);
      const std::string text = ReadFile(dir / "trace");
      const std::vector<std::string> trace = Lines(text);
      const int refused = Position(trace, "refused submit");
      ASSERT_GE(refused, 0) << text;
      const int down = Position(trace, "exit ring");
      EXPECT_EQ(Count(trace, "exit ring"), 1);
      int readsAfter = 0;
      for (std::size_t i = static_cast<std::size_t>(down) + 1; i < trace.size(); ++i) {
        readsAfter += trace[i].rfind("ring ", 0) == 0 || trace[i].rfind("lookup ", 0) == 0;
      }
      if (std::string(c.error) == "EINTR") {
        EXPECT_GT(down, Position(trace, "ring f59.gif")) << text;
      } else {
        EXPECT_GT(down, refused) << text;
        EXPECT_EQ(readsAfter, 0) << text;
        // Every file open when the ring was given up, but the one the turn
        // reads, is closed before the ring is taken down.
        std::set<std::string> open;
        std::string lastRead;
        for (int i = 0; i < refused; ++i) {
          const std::string& line = trace[static_cast<std::size_t>(i)];
          if (line.rfind("open ", 0) == 0 && line.find(" failed") == std::string::npos) open.insert(line.substr(5));
          if (line.rfind("close ", 0) == 0) open.erase(line.substr(6));
          if (line.rfind("read ", 0) == 0 || line.rfind("cold ", 0) == 0) lastRead = line.substr(5);
        }
        for (int i = refused + 1; i < down; ++i) {
          const std::string& line = trace[static_cast<std::size_t>(i)];
          if (line.rfind("close ", 0) == 0) open.erase(line.substr(6));
        }
        open.erase(lastRead);
        EXPECT_TRUE(open.empty()) << *open.begin() << " still open:\n" << text;
      }
      EXPECT_EQ(text.find("left "), std::string::npos) << text;
    }
  }
}

// Names ahead that are missing, or no regular file, are left for their turn:
// never opened, and reported, or given their entry, in their places.
TEST_P(LookAhead, MissingNamesInTheWindowAreReportedInTheirPlaces) {
  const TempDir dir;
  MakeGifs(dir, 6);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);
  const std::vector<std::string> names{"f00.gif", "gone1", "f01.gif", "pipe", "f02.gif", "gone2", "gone3",
                                       "f03.gif", "folder", "f04.gif", "device", "gone4", "f05.gif"};
  const std::string body = GifRow(0) + GifRow(1) + Unsized("pipe") + GifRow(2) + GifRow(3) + Unsized("folder") +
                           GifRow(4) + Unsized("device") + GifRow(5);
  const std::string err =
      "Could not find gone1!\n\aCould not find gone2!\n\aCould not find gone3!\n\aCould not find gone4!\n\a";
  for (const char* cold : {"", "*"}) {
    SCOPED_TRACE(*cold != '\0' ? "cold" : "warm");
    const RunResult run = Run(
        dir, names, {std::string("ZARVEN_COLD_PATH=") + cold, "ZARVEN_TRACE_LOG=" + dir / "trace"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(Body(dir), body);
    const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
    EXPECT_EQ(Count(trace, Ahead("f05.gif")), *cold != '\0' ? 1 : 0);
    EXPECT_EQ(Count(trace, "open pipe"), 0);
    EXPECT_EQ(Count(trace, "open folder"), 0);
    EXPECT_EQ(Count(trace, "open device"), 0);
  }
}

// f05.gif changes while the read of f02.gif is under way: in a cold run with
// hints the look-ahead has it open by then, in a warm one its turn has not
// come. Through the ring, where names ahead are looked up there too, its open
// follows its look-up when that completes, so the change comes as its own
// early read is submitted, when it is open in either case. At its turn it is
// taken as it is then.
TEST_P(LookAhead, ANameThatChangesBeforeItsTurnIsTakenAsItIsAtItsTurn) {
  const struct {
    const char* fault;
    std::string err;
    std::string entry;  // of f05.gif
    int opens;          // of f05.gif in a cold run
  } cases[] = {
      {"remove", "Could not find f05.gif!\n\a", "", 1},
      {"fifo", "", Unsized("f05.gif"), 1},  // and not opened again as a FIFO
      {"dir", "", Unsized("f05.gif"), 1},
      {"replace", "", SizedRow("f05.gif", 999, 77), 2},
  };
  for (const auto& c : cases) {
    for (const bool cold : {false, true}) {
      SCOPED_TRACE(std::string(c.fault) + (cold ? ", cold" : ", warm"));
      const TempDir dir;
      const std::vector<std::string> names = MakeGifs(dir, 8);
      WriteFile(dir / "spare", Gif("89a", 999, 77));
      const std::string when = cold && Ring() ? "f05.gif" : "f02.gif";
      const RunResult run = Run(
          dir, names,
          {std::string("ZARVEN_COLD_PATH=") + (cold ? "*" : ""), "ZARVEN_TRACE_LOG=" + dir / "trace",
           "ZARVEN_FAULT_PATH=f05.gif", std::string("ZARVEN_FAULT=") + c.fault, "ZARVEN_FAULT_WHEN=" + when,
           "ZARVEN_FAULT_SOURCE=spare"});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(Body(dir), GifRow(0) + GifRow(1) + GifRow(2) + GifRow(3) + GifRow(4) + c.entry + GifRow(6) +
                               GifRow(7));
      const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
      if (cold) {
        // Opened ahead, before the change.
        EXPECT_LT(Position(trace, "open f05.gif"), Position(trace, ReadAhead(when)));
        EXPECT_EQ(Count(trace, Ahead("f05.gif")), 1);
        EXPECT_EQ(Count(trace, "open f05.gif"), c.opens);
      } else {
        EXPECT_EQ(Count(trace, Ahead("f05.gif")), 0);
      }
    }
  }
}

// With --all-sizes the walk reads c05.jpg on past its first bytes. Its name
// is given to another file (whose frame header lies elsewhere) at the first
// read of it: the further reads still come from the file the turn opened, so
// the entry is that file's size. In a cold run a read ahead comes first
// (through the ring; with hints, the look at the first bytes that the hint
// brought in, to ask for the range past them), and the turn finds the other
// file under the name and takes it whole.
TEST_P(LookAhead, TheWalkPastTheWindowReadsTheFileItsTurnOpened) {
  for (const bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    const TempDir dir;
    std::vector<std::string> names = {"--all-sizes"};
    for (int i = 0; i < 8; ++i) {
      names.push_back("c" + TwoDigits(i) + ".jpg");
      WriteFile(dir / names.back(), CameraPhoto(20000, 700 + i, 1000 + i));
    }
    WriteFile(dir / "spare", CameraPhoto(30000, 77, 999));
    const RunResult run =
        Run(dir, names,
            {std::string("ZARVEN_COLD_PATH=") + (cold ? "*" : ""), "ZARVEN_TRACE_LOG=" + dir / "trace",
             "ZARVEN_FAULT_PATH=c05.jpg", "ZARVEN_FAULT=replace", "ZARVEN_FAULT_WHEN=c05.jpg",
             "ZARVEN_FAULT_SOURCE=spare"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const bool swappedFirst = cold;
    std::string body;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "c" + TwoDigits(i) + ".jpg";
      body += i == 5 && swappedFirst ? SizedRow(name, 999, 77) : SizedRow(name, 1000 + i, 700 + i);
    }
    EXPECT_EQ(Body(dir), body);
    EXPECT_FALSE(std::filesystem::exists(dir / "spare"));
    // Each file is opened once for all its reads, and closed before the next
    // turn's file is opened at its turn.
    const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
    EXPECT_EQ(Count(trace, "open c05.jpg"), swappedFirst ? 2 : 1);
    if (!cold) {
      for (int i = 0; i < 8; ++i) {
        const std::string name = "c" + TwoDigits(i) + ".jpg";
        EXPECT_EQ(Count(trace, "open " + name), i == 5 && swappedFirst ? 2 : 1) << name;
        if (i < 7) {
          EXPECT_LT(Position(trace, "close " + name), Position(trace, "open c" + TwoDigits(i + 1) + ".jpg")) << name;
        }
      }
    }
  }
}

// The offsets of the reads past a name's first bytes traced as "EVENT NAME at N".
std::vector<long> ReadsAt(const std::vector<std::string>& trace, const std::string& event, const std::string& name) {
  std::vector<long> offsets;
  const std::string prefix = event + " " + name + " at ";
  for (const std::string& line : trace) {
    if (line.rfind(prefix, 0) == 0) offsets.push_back(std::stol(line.substr(prefix.size())));
  }
  return offsets;
}

// With --all-sizes, a JPEG whose frame header lies past its first bytes is
// read on at its turn where the segment lengths lead. Files taken ahead have
// those reads made early too, as each read before completes: through the
// ring at the same offsets as the turn's (which then come from the page
// cache), or with hints the range after the first bytes. Without the option,
// or in a warm run, nothing is read past the first bytes early.
TEST_P(LookAhead, ReadsPastTheFirstBytesAreMadeEarlyWhereTheWalkWillMakeThem) {
  const struct Kind {
    const char* name;
    Bytes bytes;
    bool sized;
  } kinds[] = {
      {"thumbnail", CameraPhoto(20000, 700, 1000), true},
      {"small-thumbnail", CameraPhoto(3000, 701, 1001), true},
      {"largest-exif", CameraPhoto(65000, 702, 1002), true},
      {"icc", Soi() + App1Exif("II", 8, Ifd("II", {OrientationEntry("II", 1)}) + Bytes(30000, 'D')) +
                  Segment(0xE2, Bytes(40000, 'I')) + Segment(0xE2, Bytes(40000, 'I')) + Dqt() + Sof(0xC0, 703, 1003) +
                  SosAndData(),
       true},
      {"fill-bytes", Soi() + App1Exif("II", 8, Ifd("II", {OrientationEntry("II", 1)}) + Bytes(9000, 'D')) +
                         Bytes(5, '\xFF') + Dqt() + Sof(0xC0, 704, 1004) + SosAndData(),
       true},
      // Its Exif segment starts so near the end of the first bytes that they
      // hold too little of it: the walk reads from the segment's start.
      {"late-exif", Soi() + Segment(0xE2, Bytes(3900, 'I')) +
                        App1Exif("II", 8, Ifd("II", {OrientationEntry("II", 6)}) + Bytes(20000, 'D')) + Dqt() +
                        Sof(0xC0, 705, 1005) + SosAndData(),
       true},
      {"cut-short", CameraPhoto(20000, 706, 1006).substr(0, 12000), false},
      {"jfif", Jfif(0xC0, 707, 1007), true},
  };
  const TempDir dir;
  std::vector<std::string> names = {"f00.gif", "f01.gif"};
  WriteFile(dir / "f00.gif", Gif("89a", 600, 1));
  WriteFile(dir / "f01.gif", Gif("89a", 601, 2));
  std::string body = GifRow(0) + GifRow(1);
  for (int copy = 0; copy < 3; ++copy) {
    for (const Kind& kind : kinds) {
      names.push_back(std::string(kind.name) + "-" + std::to_string(copy) + ".jpg");
      WriteFile(dir / names.back(), kind.bytes);
    }
  }
  for (const bool allSizes : {true, false}) {
    std::string plainBody;  // of the warm run, which reads each file at its turn
    for (const bool cold : {false, true}) {
      SCOPED_TRACE(std::string(allSizes ? "--all-sizes" : "the first bytes only") + (cold ? ", cold" : ", warm"));
      std::vector<std::string> args = names;
      if (allSizes) args.insert(args.begin(), "--all-sizes");
      const RunResult run =
          Run(dir, args, {std::string("ZARVEN_COLD_PATH=") + (cold ? "*" : ""), "ZARVEN_TRACE_LOG=" + dir / "trace"});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      if (!cold) plainBody = Body(dir);
      EXPECT_EQ(Body(dir), plainBody);
      const std::string text = ReadFile(dir / "trace");
      const std::vector<std::string> trace = Lines(text);
      int hintedPast = 0;
      for (std::size_t i = 2; i < names.size(); ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        const std::vector<long> turn = ReadsAt(trace, "pread", name);
        const std::vector<long> early = ReadsAt(trace, Ring() ? "ring" : "advise", name);
        if (!allSizes || !cold) {
          EXPECT_EQ(early, std::vector<long>{});
          continue;
        }
        if (Ring()) {
          EXPECT_EQ(early, turn);
          for (const long offset : early) {
            const std::string at = " at " + std::to_string(offset);
            EXPECT_LT(Position(trace, "ring " + name + at), Position(trace, "pread " + name + at));
          }
        } else if (!early.empty()) {
          ++hintedPast;
          EXPECT_EQ(early.size(), 1u);
          ASSERT_FALSE(turn.empty());
          EXPECT_EQ(early[0], turn[0]);
        }
      }
      if (allSizes && cold && !Ring()) {
        EXPECT_GT(hintedPast, 0) << text;
      }
    }
    if (allSizes) {
      // The sizes the walk finds, the turned one turned; the file cut short
      // before its frame header gives none.
      for (const char* row : {"thumbnail-0.jpg (1000 x 700)", "icc-2.jpg (1003 x 703)", "fill-bytes-1.jpg (1004 x 704)",
                              "late-exif-0.jpg (705 x 1005)", "largest-exif-2.jpg (1002 x 702)"}) {
        EXPECT_NE(plainBody.find(row), std::string::npos) << row;
      }
      EXPECT_EQ(plainBody.find("cut-short-0.jpg ("), std::string::npos);
    }
  }
}

TEST_P(LookAhead, ANameMissingAtTheLookAheadButMadeBeforeItsTurnGetsItsEntry) {
  for (const bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    const TempDir dir;
    std::vector<std::string> names = MakeGifs(dir, 6);
    names.insert(names.begin() + 4, "late.gif");
    WriteFile(dir / "spare", Gif("89a", 888, 66));
    const RunResult run = Run(
        dir, names,
        {std::string("ZARVEN_COLD_PATH=") + (cold ? "*" : ""), "ZARVEN_FAULT_PATH=late.gif",
         "ZARVEN_FAULT=replace", "ZARVEN_FAULT_WHEN=f01.gif", "ZARVEN_FAULT_SOURCE=spare"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Body(dir), GifRow(0) + GifRow(1) + GifRow(2) + GifRow(3) + SizedRow("late.gif", 888, 66) +
                             GifRow(4) + GifRow(5));
  }
}

// A small ext4 on a loop device with 128-byte inodes, which keep whole seconds
// only; unmounted when the test ends, whatever its outcome.
struct CoarseMount {
  std::string point;
  bool mounted = false;
  ~CoarseMount() {
    if (mounted) Shell("umount '" + point + "'");
  }
};

// A file rewritten in place (same inode, same size) after its first bytes were
// read ahead, within the second of its last change, looks unchanged to fstat:
// its turn still shows what it holds then.
TEST_P(LookAhead, AFileRewrittenInPlaceWithinItsChangeTimesSecondIsTakenAsItIsAtItsTurn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root; these tests run unprivileged";
  const TempDir image;
  const TempDir dir;
  CoarseMount mount{dir.path()};
  const std::string file = image / "coarse.img";
  if (!Shell("truncate -s 16M '" + file + "' && mkfs.ext4 -q -F -I 128 -O ^has_journal '" + file + "'")) {
    GTEST_SKIP() << "mkfs.ext4 is missing or failed (e2fsprogs)";
  }
  mount.mounted = Shell("mount -o loop '" + file + "' '" + dir.path() + "'");
  if (!mount.mounted) GTEST_SKIP() << "no loop device could be had here";
  const std::vector<std::string> names = MakeGifs(dir, 40);
  WriteFile(image / "spare", Gif("89a", 999, 77));
  struct stat status{};
  ASSERT_EQ(stat((dir / "f13.gif").c_str(), &status), 0);
  ASSERT_EQ(status.st_ctim.tv_nsec, 0) << "the file system keeps finer times than seconds";
  std::string body;
  std::string bodyBefore;
  for (int i = 0; i < 40; ++i) body += i == 13 ? SizedRow("f13.gif", 999, 77) : GifRow(i);
  for (int i = 0; i < 40; ++i) bodyBefore += GifRow(i);
  // The rewrite is held for a call of the look-ahead, which a run may reach
  // only after f13.gif's turn: the turn then rightly shows the old bytes.
  // Whether the trace shows the rewrite (with its change time kept, or any)
  // before the turn's own read of f13.gif.
  const auto rewrittenBeforeItsTurn = [](const std::string& log, bool ctimeKept) {
    const std::vector<std::string> lines = Lines(log);
    int turnRead = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      if (lines[i] == "read f13.gif" || lines[i].rfind("pread f13.gif", 0) == 0) turnRead = i;
    }
    int rewrite = Position(lines, "fault f13.gif ctime kept");
    if (rewrite < 0 && !ctimeKept) rewrite = Position(lines, "fault f13.gif ctime changed");
    return rewrite >= 0 && rewrite < turnRead;
  };
  // Through the ring, f13.gif is read early in the first batch of 16, and the
  // rewrite comes as the second batch is handed over; with hints, at the turn
  // before its own.
  const std::string when = Ring() ? "f28.gif" : "f12.gif";
  std::string trace;
  for (int attempt = 0; attempt < 5 && !rewrittenBeforeItsTurn(trace, true); ++attempt) {
    // Its change time is set as it is opened ahead, so that the rewrite soon
    // after falls within the same second but where a second ends between.
    WriteFile(dir / "f13.gif", Gif("89a", 613, 14));
    const RunResult run = Run(dir, names,
                              {"ZARVEN_COLD_PATH=f1*", "ZARVEN_TRACE_LOG=" + image / "trace", "ZARVEN_FAULT=rewrite",
                               "ZARVEN_FAULT_PATH=f13.gif", "ZARVEN_FAULT_WHEN=" + when,
                               "ZARVEN_FAULT_SOURCE=" + image / "spare"});
    trace = ReadFile(image / "trace");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Body(dir), rewrittenBeforeItsTurn(trace, false) ? body : bodyBefore) << trace;
  }
  // An attempt misses where a second ends between the two moments, which a
  // loaded machine makes likelier: a set-up not met, not a wrong result.
  const bool late = trace.find("fault f13.gif ctime changed") != std::string::npos;
  ASSERT_TRUE(rewrittenBeforeItsTurn(trace, true))
      << (late ? "every rewrite of f13.gif came a second after its change (a machine too slow for this set-up)"
               : "f13.gif was never rewritten within its second before its turn")
      << "; the last trace:\n"
      << trace;
  const std::vector<std::string> lines = Lines(trace);
  EXPECT_LT(Position(lines, Ahead("f13.gif")), Position(lines, "fault f13.gif ctime kept"));
  EXPECT_LT(Position(lines, "fault f13.gif ctime kept"), Position(lines, "close f13.gif"));
  EXPECT_EQ(Count(lines, "open f13.gif"), 1);
}

// Puts a FIFO, or the regular file spare, in the place of name at once.
void Swap(const TempDir& dir, const std::string& name, bool fifo) {
  if (fifo) {
    ASSERT_EQ(mkfifo((dir / "new-fifo").c_str(), 0644), 0);
    ASSERT_EQ(rename((dir / "new-fifo").c_str(), (dir / name).c_str()), 0);
  } else {
    ASSERT_EQ(rename((dir / "spare").c_str(), (dir / name).c_str()), 0);
  }
}

// f05.gif is given to a FIFO or to another file while the run is held right
// before the look-up or the open of it, whichever comes first: ahead of its
// turn in a cold run (through the ring, the submission that carries it), at
// its turn in a warm one. A FIFO that the open meets is told from the file
// looked up and never read; the turn takes the name as it is then.
TEST_P(LookAhead, ANameSwappedWhileHeldAtItsLookUpOrOpenIsTakenAsItIsAtItsTurn) {
  const struct {
    const char* step;
    bool fifo;
  } cases[] = {{"lookup", true}, {"lookup", false}, {"open", true}, {"open", false}};
  for (const auto& c : cases) {
    for (const bool cold : {false, true}) {
      SCOPED_TRACE(std::string(c.step) + (c.fifo ? ", fifo" : ", other file") + (cold ? ", cold" : ", warm"));
      const TempDir dir;
      const TempDir capture;
      const std::vector<std::string> names = MakeGifs(dir, 30);
      WriteFile(dir / "spare", Gif("89a", 999, 77));
      const std::string flag = capture / "held";
      RunOptions timed;
      timed.deadline = kSafetyNetSeconds;
      const std::vector<std::string> settings = {std::string("ZARVEN_COLD_PATH=") + (cold ? "*" : ""),
                                                 "ZARVEN_TRACE_LOG=" + capture / "trace", "ZARVEN_HOLD_FLAG=" + flag,
                                                 "ZARVEN_HOLD_FILE=f05.gif", std::string("ZARVEN_HOLD_STEP=") + c.step};
      const RunOptions options = ZarvenOptions(With(settings), timed, GetParam().refusal);
      const Child child = StartProgram(capture, ZARVEN_BIN, names, dir.path(), options);
      const Awaited held = AwaitFile(flag, child.pid);
      if (held != kThere) KillProgram(child);
      ASSERT_EQ(held, kThere) << NotAwaited(held, std::string("the run's hold at the ") + c.step + " of f05.gif");
      EXPECT_EQ(ReadFile(flag), std::string("1 ") + c.step + " f05.gif\n");
      Swap(dir, "f05.gif", c.fifo);
      WriteFile(flag + ".go", "");
      const RunResult run = WaitForProgram(child);
      ASSERT_TRUE(run.finished) << Unfinished(run);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      std::string body;
      for (int i = 0; i < 30; ++i) {
        body += i != 5 ? GifRow(i) : c.fifo ? Unsized("f05.gif") : SizedRow("f05.gif", 999, 77);
      }
      EXPECT_EQ(Body(dir), body);
      const std::vector<std::string> trace = Lines(ReadFile(capture / "trace"));
      EXPECT_EQ(Count(trace, "nonregular f05.gif"), 0);
      if (c.fifo) {
        // Held at the look-up, the FIFO is never opened; held at the open, it
        // is opened without blocking, found out and closed unread.
        EXPECT_EQ(Count(trace, "open f05.gif"), std::string(c.step) == "open" ? 1 : 0);
        EXPECT_EQ(Count(trace, "open f05.gif"), Count(trace, "close f05.gif"));
        EXPECT_EQ(Count(trace, "read f05.gif") + Count(trace, Ahead("f05.gif")), 0);
      }
      // A cold run whose names are slow to look up looks the name up through
      // the ring, once, ahead.
      if (RingLookups() || !Ring()) {
        EXPECT_EQ(Count(trace, "lookup f05.gif"), cold && RingLookups() ? 1 : 0);
      }
    }
  }
}

// Starts a process that swaps name and a FIFO beside it, over and over, until
// it is killed.
pid_t StartSwapping(const TempDir& dir, const std::string& name) {
  const std::string fifo = dir / "swap";
  const std::string file = dir / name;
  if (mkfifo(fifo.c_str(), 0644) != 0) return -1;
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  EndWithTheTest(test);
  for (;;) renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
}

// The same race as a loop: f05.gif turns into a FIFO and back as fast as the
// system lets another process do it, while cold runs read ahead over it.
// Whenever a run meets it, it is sized or given its unsized entry, and no run
// ever reads a FIFO or waits on one: a run found waiting on it is ended there.
TEST_P(LookAhead, ALoopOfColdRunsAgainstANameSwappedWithAFifo) {
  constexpr int kRuns = 60;
  const TempDir dir;
  const TempDir capture;
  const std::vector<std::string> names = MakeGifs(dir, 40);
  const pid_t swapper = StartSwapping(dir, "f05.gif");
  ASSERT_GT(swapper, 0);
  int sized = 0;
  int unsized = 0;
  for (int i = 0; i < kRuns; ++i) {
    RunOptions options;
    options.deadline = kSafetyNetSeconds;
    options.neverOnAFifo = true;
    const RunResult run = Run(dir, names, {"ZARVEN_COLD_PATH=*", "ZARVEN_TRACE_LOG=" + capture / "trace"}, options);
    if (!run.finished) {
      // A wait on the FIFO where no thread sleeps in it (a read armed on the
      // ring) shows as a timeout too.
      ADD_FAILURE() << "run " << i << ": " << Unfinished(run);
      break;
    }
    EXPECT_EQ(run.status, 0) << "run " << i;
    EXPECT_EQ(run.err, "") << "run " << i;
    std::string before;
    std::string after;
    for (int j = 0; j < 40; ++j) (j < 5 ? before : after) += j != 5 ? GifRow(j) : "";
    const std::string body = Body(dir);
    sized += body == before + GifRow(5) + after;
    unsized += body == before + Unsized("f05.gif") + after;
    const std::string trace = ReadFile(capture / "trace");
    EXPECT_EQ(trace.find("nonregular "), std::string::npos) << "run " << i << ":\n" << trace;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  std::printf("%d runs: f05.gif sized in %d, a FIFO in %d\n", kRuns, sized, unsized);
  EXPECT_EQ(sized + unsized, kRuns);
}

// Few descriptors, some of them taken before the program starts: the
// look-ahead takes what is left or none, and every file still gets its entry.
TEST_P(LookAhead, ADescriptorLimitOfAFewFilesChangesNothingTheUserSees) {
  std::vector<int> most;  // all of 7 to 31 taken: 3 is the page, 4 to 6 are free
  for (int fd = 7; fd < 32; ++fd) most.push_back(fd);
  const struct {
    const char* what;
    RunOptions limits;
    bool tableFills;  // the look-ahead meets EMFILE
  } cases[] = {
      {"limit 6", Limited(6, {}), false},
      {"limit 8", Limited(8, {}), false},
      {"limit 12", Limited(12, {}), false},
      {"limit 32, 25 taken", Limited(32, most), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    std::vector<std::string> names = MakeGifs(dir, 30);
    names.insert(names.begin() + 9, "gone");
    std::string body;
    for (int i = 0; i < 30; ++i) body += GifRow(i);
    const RunResult run = Run(dir, names, {"ZARVEN_COLD_PATH=*", "ZARVEN_TRACE_LOG=" + dir / "trace"},
                                    c.limits);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not find gone!\n\a");
    EXPECT_EQ(Body(dir), body);
    const std::string trace = ReadFile(dir / "trace");
    EXPECT_EQ(trace.find("failed EMFILE") != std::string::npos, c.tableFills) << trace;
    if (c.tableFills) {
      EXPECT_NE(trace.find(Ahead("")), std::string::npos) << trace;
    }
  }
}

// A file that exists but could not be opened or read for want of descriptors
// or memory is no property of the file: it keeps the entry of a file that gives
// no size, is named on standard error with the reason, and the run ends with
// 95. A file this user may not read stays a silent unsized entry.
TEST_P(LookAhead, AFileTheRunLackedTheMeansToReadIsReportedAndTheRunEndsWith95) {
  const struct {
    const char* call;
    int error;
  } cases[] = {{"open", EMFILE}, {"open", ENFILE}, {"open", ENOMEM}, {"read", ENOMEM}, {"read", ENOBUFS},
               {"open", EACCES}};
  for (const auto& c : cases) {
    for (const bool cold : {false, true}) {
      SCOPED_TRACE(std::string(c.call) + " " + strerrorname_np(c.error) + (cold ? ", cold" : ", warm"));
      const TempDir dir;
      std::vector<std::string> names = MakeGifs(dir, 20);
      names.insert(names.begin() + 15, "gone");
      const RunResult run =
          Run(dir, names,
              {std::string("ZARVEN_COLD_PATH=") + (cold ? "*" : ""), "ZARVEN_FAIL_PATH=f14.gif",
               std::string("ZARVEN_FAIL_CALL=") + c.call, std::string("ZARVEN_FAIL_ERROR=") + strerrorname_np(c.error)});
      const bool resource = c.error != EACCES;
      std::string body;
      for (int i = 0; i < 20; ++i) body += i == 14 ? Unsized("f14.gif") : GifRow(i);
      EXPECT_EQ(run.status, resource ? 95 : 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, (resource ? "Could not read f14.gif: " + std::string(std::strerror(c.error)) + "!\n\a" : "") +
                             "Could not find gone!\n\a");
      EXPECT_EQ(Body(dir), body);
    }
  }
}

// With no descriptor left once the page is open, no file can be read: each is
// named, and the page still lists them all.
TEST_P(LookAhead, NoDescriptorLeftForAnyFileNamesEachAndEndsWith95) {
  const TempDir dir;
  const std::vector<std::string> names = MakeGifs(dir, 3);
  for (const char* cold : {"", "*"}) {
    SCOPED_TRACE(*cold != '\0' ? "cold" : "warm");
    // With no page yet, the page made up front is written where it stands.
    std::remove((dir / "imgindex.htm").c_str());
    const RunResult run = Run(dir, names, {std::string("ZARVEN_COLD_PATH=") + cold}, Limited(4, {}));
    EXPECT_EQ(run.status, 95);
    std::string err;
    std::string body;
    for (const std::string& name : names) {
      err += "Could not read " + name + ": " + std::strerror(EMFILE) + "!\n\a";
      body += Unsized(name);
    }
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(Body(dir), body);
  }
  // A page that stands is replaced only through a temporary file; with no
  // descriptor for one, the run is refused and the page left as it was.
  const std::string before = ReadFile(dir / "imgindex.htm");
  const RunResult refused = Run(dir, names, {}, Limited(4, {}));
  EXPECT_EQ(refused.status, 98);
  EXPECT_EQ(ReadFile(dir / "imgindex.htm"), before);
}

// A turn whose open meets a full table while the look-ahead holds files and
// the ring: all of them are given back before the run gives up on that file,
// and the files after it are read as usual.
TEST_P(LookAhead, TheLookAheadGivesBackWhatItHoldsBeforeTheRunGivesUpOnAFile) {
  const TempDir dir;
  const std::vector<std::string> names = MakeGifs(dir, 30);
  const RunResult run = Run(dir, names,
                            {"ZARVEN_COLD_PATH=*", "ZARVEN_TRACE_LOG=" + dir / "trace", "ZARVEN_FAIL_PATH=f20.gif",
                             "ZARVEN_FAIL_CALL=open", "ZARVEN_FAIL_ERROR=EMFILE"});
  EXPECT_EQ(run.status, 95);
  EXPECT_EQ(run.err, "Could not read f20.gif: " + std::string(std::strerror(EMFILE)) + "!\n\a");
  std::string body;
  for (int i = 0; i < 30; ++i) body += i == 20 ? Unsized("f20.gif") : GifRow(i);
  EXPECT_EQ(Body(dir), body);
  const std::vector<std::string> trace = Lines(ReadFile(dir / "trace"));
  // The last try of f20.gif comes after every file opened before it was closed.
  int last = -1;
  for (int i = 0; i < static_cast<int>(trace.size()); ++i) {
    if (trace[static_cast<std::size_t>(i)] == "open f20.gif failed EMFILE") last = i;
  }
  ASSERT_GT(last, 0);
  int heldAhead = 0;
  for (int i = 0; i < last; ++i) {
    const std::string& line = trace[static_cast<std::size_t>(i)];
    if (line.rfind("open ", 0) != 0 || line.find(" failed") != std::string::npos) continue;
    const std::string name = line.substr(5);
    const int closed = Position(trace, "close " + name);
    EXPECT_GT(closed, 0) << name;
    EXPECT_LT(closed, last) << name;
    if (name > "f20.gif") ++heldAhead;
  }
  EXPECT_GT(heldAhead, 0);
  if (Ring()) {
    EXPECT_LT(Position(trace, "exit ring"), last);
  }
  EXPECT_EQ(Count(trace, "open f21.gif"), 2);  // opened ahead, given back, opened again at its turn
}

}  // namespace
