// SPDX-License-Identifier: MIT
// The look-ahead's decisions, each over a table of the observations it takes;
// what needs a kernel (the ring refused, names swapped while held, FIFOs) is
// tested end to end in lookahead_test.cc.
#include "posix/lookahead_plan.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "jpeg.h"
#include "system.h"

namespace {

struct Turn {
  bool cold;
  bool lookupWaited;
};

// The look-ahead starts at the second cold file in a row, and looks names up
// through the ring only where a cold turn's look-up waited and every cold
// turn since.
TEST(LookAheadPlan, StartsAtTheSecondColdTurnInARow) {
  const struct Case {
    const char* name;
    std::vector<Turn> turns;
    bool starts;
    bool namesCold;
  } cases[] = {
      {"no turn", {}, false, false},
      {"one cold turn", {{true, false}}, false, false},
      {"two cold turns", {{true, false}, {true, false}}, true, false},
      {"cold, warm, cold", {{true, false}, {false, false}, {true, false}}, false, false},
      {"warm, then two cold", {{false, true}, {true, false}, {true, false}}, true, false},
      {"the first cold look-up waited", {{true, true}, {true, false}}, true, true},
      {"the second cold look-up waited", {{true, false}, {true, true}}, true, true},
      {"a waited look-up before a warm turn is forgotten", {{true, true}, {false, true}, {true, false}, {true, false}},
       true, false},
      {"a warm turn's slow look-up counts for nothing", {{false, true}, {true, false}, {true, false}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColdStreak streak{};
    for (const Turn& turn : c.turns) streak = AfterTurn(streak, turn.cold, turn.lookupWaited);
    EXPECT_EQ(StartsLookAhead(streak), c.starts);
    EXPECT_EQ(streak.namesCold, c.namesCold);
    EXPECT_EQ(LooksUpThroughRing(streak, true, true), c.namesCold);
    EXPECT_FALSE(LooksUpThroughRing(streak, false, true));
    EXPECT_FALSE(LooksUpThroughRing(streak, true, false));
  }
}

TEST(LookAheadPlan, ALookUpWaitedWhenItTookLongerThan50Microseconds) {
  EXPECT_FALSE(LookupWaited(0));
  EXPECT_FALSE(LookupWaited(3000));
  EXPECT_FALSE(LookupWaited(50000));
  EXPECT_TRUE(LookupWaited(50001));
  EXPECT_TRUE(LookupWaited(1000000));
}

// Half the descriptors still free, less the ring's own, at most 128.
TEST(LookAheadPlan, DepthIsHalfTheDescriptorsStillFree) {
  const struct Case {
    long limit;  // -1: none
    int lowestFree;
    bool ringWanted;  // the ring can be had
    bool triesRing;
    int depth;
  } cases[] = {
      {-1, 5, true, true, 127},     // 256 free, one for the ring: 127
      {-1, 5, false, true, 128},
      {1024, 4, true, true, 128},   // 1019 free
      {1024, 4, false, true, 128},
      {260, 4, true, true, 127},    // 255 free, one for the ring
      {32, 4, true, true, 13},      // 27 free, 26 without the ring's
      {32, 4, false, true, 13},
      {8, 4, true, true, 1},        // 3 free, 2 without the ring's
      {8, 4, false, true, 1},
      {7, 4, true, true, 0},        // 2 free: the ring takes one, and one is kept
      {7, 4, false, true, 1},
      {6, 4, true, false, 0},       // 1 free: no ring is tried
      {5, 4, true, false, 0},       // none free
      {4, 4, true, false, 0},       // fewer than none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", lowest free " + std::to_string(c.lowestFree) +
                 (c.ringWanted ? ", a ring" : ", no ring"));
    const long free = FreeDescriptors(c.limit, c.lowestFree);
    EXPECT_EQ(TriesRing(free), c.triesRing);
    EXPECT_EQ(DepthFor(free, c.triesRing && c.ringWanted), c.depth);
  }
}

// The names from the turn to depth after it are wanted; those prepared end
// one past the last wanted.
TEST(LookAheadPlan, TheWindowRunsFromTheTurnToDepthAfterIt) {
  const struct Case {
    int index;
    int turn;
    int depth;
    bool wanted;
  } cases[] = {
      {5, 5, 0, true},  {6, 5, 0, false},   {4, 5, 3, false},  {5, 5, 3, true},         {8, 5, 3, true},
      {9, 5, 3, false}, {0, -1, 128, true}, {127, -1, 128, true}, {128, -1, 128, false},
      {2147483647, 2147483647 - 10, 128, true},  // no overflow past the last turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " at turn " + std::to_string(c.turn) + ", depth " +
                 std::to_string(c.depth));
    EXPECT_EQ(Wanted(c.index, c.turn, c.depth), c.wanted);
  }
  EXPECT_EQ(PreparedEnd(5, 3), 9);
  EXPECT_EQ(PreparedEnd(-1, 128), 128);
  EXPECT_EQ(PreparedEnd(2147483647 - 1, 128), 2147483647L + 128);
}

// Only the slots of the turns passed since the last begun are let go, at most
// a whole table's.
TEST(LookAheadPlan, ATurnLetsGoOfTheSlotsOfTheTurnsPassedSinceTheLast) {
  const struct Case {
    int lastTurn;
    int turn;
    int first;
  } cases[] = {
      {-1, 0, 0}, {0, 1, 1}, {4, 9, 5}, {-1, 500, 500 - kSlots}, {10, 10 + kSlots + 7, 17}, {10, 10 + kSlots, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lastTurn) + " to " + std::to_string(c.turn));
    EXPECT_EQ(FirstPassed(c.lastTurn, c.turn), c.first);
  }
}

TEST(LookAheadPlan, TheEarlyReadTakesAtMostTheWindowOfTheFile) {
  EXPECT_EQ(EarlyLength(100000, 4196), 4196);
  EXPECT_EQ(EarlyLength(100, 4196), 100);
  EXPECT_EQ(EarlyLength(0, 4196), 0);
  EXPECT_EQ(EarlyLength(100000, 512), 512);
  EXPECT_EQ(EarlyLength(100000, 65536), kSlotBytes);
}

TEST(LookAheadPlan, OnlyARegularFileWithBytesIsOpenedAhead) {
  EXPECT_TRUE(OpensAhead(S_IFREG | 0644, 1));
  EXPECT_FALSE(OpensAhead(S_IFREG | 0644, 0));
  EXPECT_FALSE(OpensAhead(S_IFIFO | 0644, 0));
  EXPECT_FALSE(OpensAhead(S_IFIFO | 0644, 10));
  EXPECT_FALSE(OpensAhead(S_IFCHR | 0644, 0));
  EXPECT_FALSE(OpensAhead(S_IFBLK | 0644, 4096));
  EXPECT_FALSE(OpensAhead(S_IFDIR | 0755, 4096));
}

struct stat Status(dev_t device, ino_t inode, mode_t mode, off_t size, time_t seconds, long nanoseconds) {
  struct stat status{};
  status.st_dev = device;
  status.st_ino = inode;
  status.st_mode = mode;
  status.st_size = size;
  status.st_ctim.tv_sec = seconds;
  status.st_ctim.tv_nsec = nanoseconds;
  return status;
}

// The open is kept only when fstat shows the regular file the look-up found;
// a turn reads the descriptor held only while its look-up sees the same,
// unchanged file.
TEST(LookAheadPlan, AFileOpenedAheadIsTheOneLookedUpAndUnchanged) {
  const struct stat file = Status(makedev(8, 1), 42, S_IFREG | 0644, 900, 1000, 5);
  struct statx found{};
  found.stx_ino = 42;
  found.stx_mode = S_IFREG | 0644;
  found.stx_dev_major = 8;
  found.stx_dev_minor = 1;
  EXPECT_TRUE(IsFileLookedUp(file, found));
  const struct Case {
    const char* name;
    struct stat other;
    bool lookedUp;
    bool same;
  } cases[] = {
      {"the same", file, true, true},
      {"another inode", Status(makedev(8, 1), 43, S_IFREG | 0644, 900, 1000, 5), false, false},
      {"another device", Status(makedev(8, 2), 42, S_IFREG | 0644, 900, 1000, 5), false, false},
      {"another major", Status(makedev(9, 1), 42, S_IFREG | 0644, 900, 1000, 5), false, false},
      {"a FIFO now", Status(makedev(8, 1), 42, S_IFIFO | 0644, 900, 1000, 5), false, false},
      {"another mode", Status(makedev(8, 1), 42, S_IFREG | 0600, 900, 1000, 5), true, false},
      {"another size", Status(makedev(8, 1), 42, S_IFREG | 0644, 901, 1000, 5), true, false},
      {"changed a second later", Status(makedev(8, 1), 42, S_IFREG | 0644, 900, 1001, 5), true, false},
      {"changed a nanosecond later", Status(makedev(8, 1), 42, S_IFREG | 0644, 900, 1000, 6), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFileLookedUp(c.other, found), c.lookedUp);
    EXPECT_EQ(SameFile(file, c.other), c.same);
    EXPECT_EQ(SameFile(c.other, file), c.same);
  }
}

TEST(LookAheadPlan, ATurnReadsTheFileHeldOnlyWhenItIsTheCurrentOneAndUnchanged) {
  const struct Case {
    bool current;
    bool held;
    bool same;
    bool watching;
    TurnRead path;
  } cases[] = {
      {true, true, true, false, kReadHeld},     {true, true, true, true, kReadHeld},
      {true, true, false, false, kReadByName},  {true, true, false, true, kReadWatching},
      {true, false, false, false, kReadByName}, {true, false, false, true, kReadWatching},
      {false, true, true, false, kReadByName},  {false, true, true, true, kReadByName},
      {false, false, false, true, kReadByName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current ? "current" : "earlier") + (c.held ? ", held" : "") +
                 (c.same ? ", same" : "") + (c.watching ? ", watching" : ""));
    EXPECT_EQ(ReadPathOf(c.current, c.held, c.same, c.watching), c.path);
  }
}

// What the look-ahead holds is given back only for a read that failed for
// want of a resource while it held some.
TEST(LookAheadPlan, GivesBackOnlyForAShortageWhileHolding) {
  for (int bits = 0; bits < 8; ++bits) {
    const bool failed = (bits & 1) != 0;
    const bool shortage = (bits & 2) != 0;
    const bool holding = (bits & 4) != 0;
    EXPECT_EQ(GivesBack(failed, shortage, holding), bits == 7) << bits;
  }
}

TEST(LookAheadPlan, EntriesGoToTheKernelInBatchesAndClosesAtOnceWhereFewAreHeld) {
  EXPECT_FALSE(SubmitsBatch(0));
  EXPECT_FALSE(SubmitsBatch(kSubmitEvery - 1));
  EXPECT_TRUE(SubmitsBatch(kSubmitEvery));
  EXPECT_FALSE(ClosesThroughRing(0, true));
  EXPECT_FALSE(ClosesThroughRing(5, false));
  EXPECT_TRUE(ClosesThroughRing(1, true));
  EXPECT_TRUE(SubmitsCloseAtOnce(1));
  EXPECT_TRUE(SubmitsCloseAtOnce(kSubmitEvery - 1));
  EXPECT_FALSE(SubmitsCloseAtOnce(kSubmitEvery));
  EXPECT_FALSE(SubmitsCloseAtOnce(kMostAhead));
}

// The reads past the first bytes that the look-ahead makes early: the
// walk's next offset, read as long as it lies inside the file.
TEST(LookAheadPlan, AReadPastTheFirstBytesIsMadeInsideTheFileOnly) {
  EXPECT_FALSE(ReadsOn(-1, 100000));
  EXPECT_FALSE(ReadsOn(0, 100000));
  EXPECT_TRUE(ReadsOn(20000, 100000));
  EXPECT_TRUE(ReadsOn(99999, 100000));
  EXPECT_FALSE(ReadsOn(100000, 100000));
  EXPECT_FALSE(ReadsOn(150000, 100000));
  EXPECT_EQ(ReadLengthAt(20000, 100000), kSlotBytes);
  EXPECT_EQ(ReadLengthAt(99000, 100000), 1000);
  EXPECT_EQ(ReadLengthAt(100000, 100000), 0);
}

// Halfway from the turn to the last name prepared: each name in the second
// half of the window comes up once as the turns go by.
TEST(LookAheadPlan, TheRangePastTheFirstBytesIsHintedHalfwayToTheLastNamePrepared) {
  const struct Case {
    int turn;
    int depth;
    int count;
    long at;
  } cases[] = {
      {1, 128, 1000, 65}, {2, 128, 1000, 66}, {1, 128, 30, 15}, {2, 128, 30, 16}, {3, 128, 30, 16},
      {28, 128, 30, 29},  {29, 128, 30, 29}, {10, 1, 1000, 11}, {10, 0, 1000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.turn) + ", depth " + std::to_string(c.depth) + " of " + std::to_string(c.count));
    EXPECT_EQ(HintedPastAt(c.turn, c.depth, c.count), c.at);
  }
}

// Every read the look-ahead makes early for file, as it makes them: the first
// bytes, then each offset the walk gives while it lies inside the file.
std::vector<long> EarlyReads(const Bytes& file) {
  std::vector<long> reads;
  WalkPlace place{};
  const off_t size = static_cast<off_t>(file.size());
  long offset = 0;
  off_t length = EarlyLength(size, kWindowSize);
  for (;;) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data()) + offset;
    const long next = JpegWalkOn(bytes, static_cast<int>(length), offset, &place);
    if (!ReadsOn(next, size)) return reads;
    reads.push_back(next);
    offset = next;
    length = ReadLengthAt(next, size);
  }
}

Bytes Many(int count, const Bytes& segment) {
  Bytes many;
  for (int i = 0; i < count; ++i) many += segment;
  return many;
}

// Where the segment lengths lead: each read starts at the marker that the
// bytes before it do not hold ten bytes of, or at an Exif segment whose first
// 512 bytes they do not hold, until the frame header; within 64 reads and
// 4 MiB.
TEST(LookAheadPlan, TheReadsPastTheFirstBytesFollowTheSegmentLengths) {
  const Bytes exif = App1Exif("II", 8, Ifd("II", {OrientationEntry("II", 1)}) + Bytes(20000, 'D'));
  const Bytes icc = Segment(0xE2, Bytes(40000, 'I'));
  const Bytes frame = Dqt() + Sof(0xC0, 700, 1000) + SosAndData();
  const Bytes shortIcc = Segment(0xE2, Bytes(5000, 'I'));
  const Bytes longestIcc = Segment(0xE2, Bytes(65533, 'I'));
  const Bytes lead = Segment(0xE2, Bytes(3900, 'I'));  // the Exif segment right after it begins at 3906
  const long afterExif = static_cast<long>(2 + exif.size());
  const struct Case {
    const char* name;
    Bytes file;
    std::vector<long> reads;
  } cases[] = {
      {"frame header in the first bytes", Soi() + App1Exif("II", 8, Ifd("II", {})) + frame, {}},
      {"not a JPEG", Gif("89a", 600, 1) + Bytes(10000, 'x'), {}},
      {"Exif first", Soi() + exif + frame, {afterExif}},
      {"Exif and two ICC segments", Soi() + exif + icc + icc + frame,
       {afterExif, afterExif + static_cast<long>(icc.size()), afterExif + 2 * static_cast<long>(icc.size())}},
      {"fill bytes before the frame header", Soi() + exif + Bytes(3, '\xFF') + frame, {afterExif}},
      {"cut short before the next marker", (Soi() + exif + frame).substr(0, 12000), {}},
      {"a marker without length first", Soi() + exif + Marker(0xD0) + frame, {afterExif}},
      {"Exif too near the end of the first bytes", Soi() + lead + exif + frame,
       {3906, 3906 + static_cast<long>(exif.size())}},
      {"64 reads at most", Soi() + Many(70, shortIcc) + frame, [&] {
         std::vector<long> reads;
         for (long i = 1; i <= 64; ++i) reads.push_back(2 + i * static_cast<long>(shortIcc.size()));
         return reads;
       }()},
      {"nothing from 4 MiB on", Soi() + Many(66, longestIcc) + frame, [&] {
         std::vector<long> reads;
         for (long at = 2 + static_cast<long>(longestIcc.size()); at < (4L << 20); at += static_cast<long>(longestIcc.size())) {
           reads.push_back(at);
         }
         return reads;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EarlyReads(c.file), c.reads);
  }
}

}  // namespace
