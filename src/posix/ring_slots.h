// SPDX-License-Identifier: MIT
// The look-ahead's slots and their entries on the ring (ring_slots.cc): one
// slot for each name prepared ahead, the buffer its early read fills, and the
// bookkeeping of what is queued, handed to the kernel and completed. What to
// queue, and what a completion leads to, the look-ahead decides.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "posix/lookahead_plan.h"
#include "system.h"

// What of a name ahead is under way through the ring besides its read.
enum Step { kSettled, kLookingUp, kOpening };

struct Slot {
  bool held;  // fd is open for the name, and closed when the slot is let go
  int index;  // the name's turn
  int fd;
  struct stat status;  // of the open file
  bool reading;        // a read through the ring has not completed yet
  Step step;
  struct statx found;  // what the look-up through the ring found
  long readAt;         // where the read last queued began
  WalkPlace place;     // of the walk past the first bytes
  bool walked;         // the range past the first bytes was asked for
};

enum Operation { kRead, kLookup, kOpen };

// A name's entry that completed, with its result (bytes read, a descriptor,
// 0, or -errno). Its slot is no longer marked under way for it.
struct Completion {
  Slot* slot;
  Operation operation;
  int result;
};

Slot& SlotOf(int index);
// Where the slot of index has its early read put the file's first bytes.
unsigned char* BytesOf(int index);
// Whether anything queued for the slot has not completed.
bool Busy(const Slot& slot);
int HeldCount();

// A new list: the ring may be tried again, unless it failed before in this
// process (a read may still be under way into a slot's buffer).
void ResetRing();
// Sets the ring up for entries the first time it is asked in a list; whether
// it is up.
bool SetUpRing(unsigned entries);
bool RingIsUp();

// Each queues its entry, marks the slot under way and hands a batch to the
// kernel once there is one; false when nothing was queued.
bool QueueLookup(Slot& slot, const char* name);
bool QueueOpen(Slot& slot, const char* name, int flags);
bool QueueRead(Slot& slot, off_t length);
// The read of length bytes from offset on, after the slot's first bytes.
bool QueueReadAt(Slot& slot, long offset, off_t length);
// Queues the close of a turn's file, handed over at once with atOnce.
bool QueueClose(int fd, bool atOnce);
// Hands what is queued to the kernel; false when it refused, and the ring is
// given up.
bool SubmitQueued();
// Takes a completion; with wait, hands over what is queued and waits for one.
// out->slot is nullptr when it was a close, or concerned no name held now.
// False when none has completed, or the ring is not up.
bool TakeCompletion(bool wait, Completion* out);
// Waits for every close queued, then takes the ring down. Nothing else may
// be under way.
void TakeDownRing();
