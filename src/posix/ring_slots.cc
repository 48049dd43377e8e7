// SPDX-License-Identifier: MIT
// The slots of the names ahead and their entries on the ring (ring_posix.h).
// Each entry carries a tag: the name's turn and what it does; a close, which
// belongs to no name, carries the descriptor it closes, below the tags of
// the ring's own (-1).
#include "posix/ring_slots.h"

#include <unistd.h>

#include "posix/ring_posix.h"

namespace {

enum RingState { kRingUntried, kRingUp, kRingRefused };

struct Ring {
  RingState state;
  // Failed once in this process: a read may still be under way into the
  // slots' buffers, which then take no more early reads.
  bool broken;
  int unsubmitted;  // entries queued but not handed to the kernel
  int closing;      // closes queued that have not completed
};

Ring ring;
Slot slots[kSlots];
unsigned char slotBytes[kSlots][kSlotBytes];

constexpr int kOperations = 4;
int TagOf(int index, Operation operation) { return index * kOperations + operation; }
constexpr int kFirstCloseTag = -2;
int CloseTagOf(int fd) { return kFirstCloseTag - fd; }
bool IsCloseTag(int tag) { return tag <= kFirstCloseTag; }
int ClosedBy(int tag) { return kFirstCloseTag - tag; }

// The slot of a tag's name, or nullptr when the slot holds another name now.
Slot* SlotOfTag(int tag) {
  Slot& slot = SlotOf(tag / kOperations);
  return slot.index == tag / kOperations ? &slot : nullptr;
}

// An entry that the kernel never took: what it was to do is done here, or
// dropped.
void TakenBack(int tag) {
  if (IsCloseTag(tag)) {
    close(ClosedBy(tag));
    --ring.closing;
    return;
  }
  Slot* slot = SlotOfTag(tag);
  if (slot == nullptr) return;
  if (tag % kOperations == kRead) slot->reading = false;
  if (tag % kOperations != kRead) slot->step = kSettled;
}

// A completion while the ring is given up: a descriptor opened for a name
// ahead is closed at once.
void Drained(int tag, int result) {
  if (IsCloseTag(tag)) {
    --ring.closing;
    return;
  }
  if (tag % kOperations == kOpen && result >= 0) close(result);
  TakenBack(tag);
}

bool Outstanding() {
  if (ring.closing > 0) return true;
  for (const Slot& slot : slots) {
    if (Busy(slot)) return true;
  }
  return false;
}

// The ring refused a submission: what it has not taken is taken back, what it
// took is waited for, and every descriptor the slots hold is closed, the
// ring's own too. The run goes on with hints.
void GiveUpRing() {
  ring.broken = true;
  ring.unsubmitted = 0;
  RingTakeBack(TakenBack);
  int tag = 0;
  int result = 0;
  while (Outstanding() && RingCompletion(true, &tag, &result)) Drained(tag, result);
  for (Slot& slot : slots) {
    slot.reading = false;
    slot.step = kSettled;
    if (slot.held) close(slot.fd);
    slot.held = false;
  }
  RingStop();
  ring.state = kRingRefused;
  ring.closing = 0;
}

void Queued() {
  if (SubmitsBatch(++ring.unsubmitted)) SubmitQueued();
}

}  // namespace

Slot& SlotOf(int index) { return slots[index % kSlots]; }

unsigned char* BytesOf(int index) { return slotBytes[index % kSlots]; }

bool Busy(const Slot& slot) { return slot.step != kSettled || slot.reading; }

int HeldCount() {
  int held = 0;
  for (const Slot& slot : slots) held += slot.held ? 1 : 0;
  return held;
}

void ResetRing() {
  ring.state = kRingUntried;
  ring.unsubmitted = 0;
  ring.closing = 0;
}

bool SetUpRing(unsigned entries) {
  if (ring.state == kRingUntried) ring.state = !ring.broken && RingStart(entries) ? kRingUp : kRingRefused;
  return ring.state == kRingUp;
}

bool RingIsUp() { return ring.state == kRingUp; }

bool QueueLookup(Slot& slot, const char* name) {
  if (!RingQueueLookup(name, &slot.found, TagOf(slot.index, kLookup))) return false;
  slot.step = kLookingUp;
  Queued();
  return true;
}

bool QueueOpen(Slot& slot, const char* name, int flags) {
  if (!RingQueueOpen(name, flags, TagOf(slot.index, kOpen))) return false;
  slot.step = kOpening;
  Queued();
  return true;
}

bool QueueRead(Slot& slot, off_t length) {
  if (!RingQueueRead(slot.fd, BytesOf(slot.index), static_cast<unsigned>(length), TagOf(slot.index, kRead))) {
    return false;
  }
  slot.readAt = 0;
  slot.reading = true;
  Queued();
  return true;
}

bool QueueReadAt(Slot& slot, long offset, off_t length) {
  if (!RingQueueReadAt(slot.fd, BytesOf(slot.index), static_cast<unsigned>(length), offset, TagOf(slot.index, kRead))) {
    return false;
  }
  slot.readAt = offset;
  slot.reading = true;
  Queued();
  return true;
}

bool QueueClose(int fd, bool atOnce) {
  if (!RingQueueClose(fd, CloseTagOf(fd))) return false;
  ++ring.closing;
  Queued();
  if (atOnce) SubmitQueued();
  return true;
}

bool SubmitQueued() {
  if (ring.unsubmitted == 0) return true;
  ring.unsubmitted = 0;
  if (RingSubmit()) return true;
  GiveUpRing();
  return false;
}

bool TakeCompletion(bool wait, Completion* out) {
  int tag = 0;
  int result = 0;
  *out = {nullptr, kRead, 0};
  if (ring.state != kRingUp || (wait && !SubmitQueued())) return false;
  if (!RingCompletion(wait, &tag, &result)) {
    if (wait) GiveUpRing();
    return false;
  }
  if (IsCloseTag(tag)) {
    --ring.closing;
    return true;
  }
  Slot* slot = SlotOfTag(tag);
  if (slot == nullptr) return true;
  const Operation operation = static_cast<Operation>(tag % kOperations);
  if (operation == kRead) slot->reading = false;
  // A look-up or an open that the slot no longer waits for is dropped.
  if ((operation == kLookup && slot->step != kLookingUp) || (operation == kOpen && slot->step != kOpening)) return true;
  if (operation != kRead) slot->step = kSettled;
  *out = {slot, operation, result};
  return true;
}

void TakeDownRing() {
  while (ring.closing > 0) {
    Completion completion{};
    if (!TakeCompletion(false, &completion) && !TakeCompletion(true, &completion)) break;
  }
  if (ring.state == kRingUp) RingStop();
  ring.state = kRingRefused;
}
