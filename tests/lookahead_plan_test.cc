// SPDX-License-Identifier: MIT
// The look-ahead's decisions, each over a table of the observations it takes;
// what needs a kernel (the ring refused, names swapped while held, FIFOs) is
// tested end to end in lookahead_test.cc.
#include "posix/lookahead_plan.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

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

}  // namespace
