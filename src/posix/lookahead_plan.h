// SPDX-License-Identifier: MIT
// The look-ahead's plan (lookahead_plan.cc): what it decides, apart from how
// it is done. Each decision is a function of the turn and a few observations
// (a file found cold, a look-up that waited, the descriptors free, what the
// ring offers), with no call to the system, so that each can be tested with
// a table; lookahead_posix.cc makes the calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Names prepared ahead of the turn at most, and the turn's own slot.
constexpr int kMostAhead = 128;
constexpr int kSlots = kMostAhead + 1;
// As much as the marker walk may look at: the early read's most.
constexpr int kSlotBytes = 4196;
// Entries queued on the ring go to the kernel in batches: one call for
// several files, whose requests the device may also merge.
constexpr int kSubmitEvery = 16;

// What the turns read with the cache-only read have shown so far.
struct ColdStreak {
  int coldTurns;   // turns in a row whose first bytes were not cached
  bool namesCold;  // the look-up of one of them waited too
};

// A look-up that took this long waited for the device.
bool LookupWaited(long long nanoseconds);
// The streak after a turn read with the cache-only read: cold, or not, and
// whether that turn's look-up waited.
ColdStreak AfterTurn(ColdStreak streak, bool cold, bool lookupWaited);
// Whether the look-ahead starts now: one cold file happens in warm runs too,
// and reading ahead there costs more than it saves.
bool StartsLookAhead(ColdStreak streak);

// The descriptors free under a limit (negative: none) when lowestFree is the
// lowest one not in use.
long FreeDescriptors(long limit, int lowestFree);
// Whether a ring is worth setting up: it takes a descriptor of its own.
bool TriesRing(long free);
// How many names are prepared ahead: half of the descriptors still free, so
// that the rest of the run keeps the other half, less the ring's own.
int DepthFor(long free, bool ringHeld);
// Whether the names ahead are looked up and opened through the ring: only
// where the cold turns' own look-ups waited. Where they were cached, a
// look-up through the ring would only wait for a kernel worker.
bool LooksUpThroughRing(ColdStreak streak, bool ringUp, bool ringLooksUp);

// Whether the name of turn index is prepared, or kept once opened: while its
// turn has not passed and it lies within depth names after the turn.
bool Wanted(int index, int turn, int depth);
// The first name after those prepared up to turn and depth.
long PreparedEnd(int turn, int depth);
// The first turn whose slot is let go when turn begins after lastTurn: only
// those passed since, so that a warm run does not walk every slot each turn.
int FirstPassed(int lastTurn, int turn);
// How many of the first bytes are read early.
off_t EarlyLength(off_t fileSize, int windowSize);

// Whether the read a walk asks for next (an offset, or -1 for none) is made
// early, in a file of fileSize bytes; and how much of it.
bool ReadsOn(long next, off_t fileSize);
off_t ReadLengthAt(long offset, off_t fileSize);
// The turn whose file, opened ahead with a hint, is asked for the range past
// its first bytes as turn begins: halfway from the turn to the last name
// prepared of count, where the hint for the first bytes has had time to
// bring them in, and the next has as long before its turn.
long HintedPastAt(int turn, int depth, int count);

// Whether a name looked up is opened ahead: a regular file with bytes, never
// a FIFO or a device.
bool OpensAhead(mode_t mode, off_t size);
// Whether the file opened is the one the ring's look-up found.
bool IsFileLookedUp(const struct stat& opened, const struct statx& found);
// Whether two looks at a name saw the same, unchanged file.
bool SameFile(const struct stat& a, const struct stat& b);

// How a turn's first bytes are read.
enum TurnRead {
  kReadHeld,      // again, through the descriptor opened ahead for the name
  kReadWatching,  // by name, cache-only first, where a cold file counts
  kReadByName,    // by name, as the plain loop reads
};
// current: the turn begun last; held: a descriptor was opened ahead for it;
// same: its turn's look-up found the file that descriptor holds; watching:
// the look-ahead has not started.
TurnRead ReadPathOf(bool current, bool held, bool same, bool watching);
// Whether all the look-ahead holds is given back and the turn read once more:
// its read failed for want of a resource while the look-ahead held some.
bool GivesBack(bool failed, bool shortage, bool holding);

// Whether what is queued goes to the kernel now.
bool SubmitsBatch(int unsubmitted);
// Whether a turn's file is closed through the ring, and then whether at once:
// where the look-ahead holds fewer names than a batch, descriptors are short.
bool ClosesThroughRing(int depth, bool ringUp);
bool SubmitsCloseAtOnce(int depth);
