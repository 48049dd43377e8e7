// SPDX-License-Identifier: MIT
// The look-ahead's ring: reads of files' first bytes queued in one thread and
// completed in any order (ring_liburing.cc where liburing was found when the
// tool was built, ring_none.cc elsewhere, which never has a ring).
#pragma once

// Sets the ring up for as many queued reads; false when none can be had (an
// older kernel, a seccomp profile, a container, the sysctl): then nothing
// else here may be called until the next RingStart.
bool RingStart(unsigned entries);
// Takes the ring down; every read queued must have completed.
void RingStop();
// Queues a read of length bytes from the start of fd into buffer, tagged with
// tag; false when no entry is free even after submitting.
bool RingQueueRead(int fd, unsigned char* buffer, unsigned length, int tag);
// Hands the queued reads to the kernel; false when it refused them.
bool RingSubmit();
// The next completed read: its tag and its result (bytes read, or -errno).
// With wait, waits for one (the reads must have been submitted); false when
// none has completed (without wait) or waiting failed.
bool RingCompletion(bool wait, int* tag, int* result);
