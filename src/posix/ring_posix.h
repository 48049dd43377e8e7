// SPDX-License-Identifier: MIT
// The look-ahead's ring: look-ups, opens and reads of files' first bytes
// queued in one thread and completed in any order (ring_liburing.cc where
// liburing was found when the tool was built, ring_none.cc elsewhere, which
// never has a ring).
#pragma once

struct statx;

// Sets the ring up for as many queued entries; false when none can be had (an
// older kernel, a seccomp profile, a container, the sysctl): then nothing
// else here may be called until the next RingStart.
bool RingStart(unsigned entries);
// Takes the ring down; every entry queued must have completed.
void RingStop();
// Whether the kernel of the ring set up last takes look-ups and opens too;
// where it does not, only reads may be queued.
bool RingLooksUp();
// Queues a look-up of name that follows links, as stat does, into status.
bool RingQueueLookup(const char* name, struct statx* status, int tag);
// Queues an open of name with flags; its result is the descriptor.
bool RingQueueOpen(const char* name, int flags, int tag);
// Queues a read of length bytes from the start of fd into buffer, tagged with
// tag; false when no entry is free even after submitting.
bool RingQueueRead(int fd, unsigned char* buffer, unsigned length, int tag);
// Queues a read of length bytes from offset on of fd into buffer, without
// advice: a read that follows one queued with RingQueueRead.
bool RingQueueReadAt(int fd, unsigned char* buffer, unsigned length, long offset, int tag);
// Queues the close of fd, tagged with tag.
bool RingQueueClose(int fd, int tag);
// Hands the queued entries to the kernel; false when it refused them.
bool RingSubmit();
// Takes back every queued entry that the kernel has not taken, so that it is
// never made, and calls each with its tag.
void RingTakeBack(void (*each)(int tag));
// The next completion: its tag and its result (bytes read, a descriptor, 0,
// or -errno). With wait, waits for one (after submitting what is queued);
// false when none has completed (without wait) or waiting failed.
bool RingCompletion(bool wait, int* tag, int* result);
