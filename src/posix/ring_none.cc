// SPDX-License-Identifier: MIT
// No ring in this build: the look-ahead asks for the first bytes with hints.
#include "posix/ring_posix.h"

bool RingStart(unsigned /*entries*/) { return false; }
void RingStop() {}
bool RingLooksUp() { return false; }
bool RingQueueLookup(const char* /*name*/, struct statx* /*status*/, int /*tag*/) { return false; }
bool RingQueueOpen(const char* /*name*/, int /*flags*/, int /*tag*/) { return false; }
bool RingQueueRead(int /*fd*/, unsigned char* /*buffer*/, unsigned /*length*/, int /*tag*/) { return false; }
bool RingQueueReadAt(int /*fd*/, unsigned char* /*buffer*/, unsigned /*length*/, long /*offset*/, int /*tag*/) {
  return false;
}
bool RingQueueClose(int /*fd*/, int /*tag*/) { return false; }
bool RingSubmit() { return false; }
void RingTakeBack(void (*/*each*/)(int tag)) {}
bool RingCompletion(bool /*wait*/, int* /*tag*/, int* /*result*/) { return false; }
