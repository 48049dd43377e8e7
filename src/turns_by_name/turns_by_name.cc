// SPDX-License-Identifier: MIT
// The turns of systems that fetch nothing early (Windows, DOS, OS/2): each
// file is looked at and opened by its name at its turn, and read through that
// handle until the next turn begins.
#include "system.h"
#include "turns_by_name/turn_files.h"

namespace {

char* const* turnNames = nullptr;
int currentTurn = -1;  // the turn begun last
bool turnOpen = false;  // the file currentTurn read is held in turnFile
TurnFile turnFile = 0;

// Opens name and reads its first bytes, the file left open in *file; -1, and
// nothing left open, when it cannot be opened or read.
int OpenAndReadStart(const char* name, TurnFile* file, unsigned char* buffer, int size) {
  if (!OpenTurnFile(name, file)) return -1;
  const int count = ReadTurnFileStart(*file, buffer, size);
  if (count < 0) CloseTurnFile(*file);
  return count;
}

void LetGoOfTurnFile() {
  if (turnOpen) CloseTurnFile(turnFile);
  turnOpen = false;
}

}  // namespace

// Nothing is fetched early here.
void ExpectWalk(WalkOn /*walk*/) {}

void ExpectNames(int /*count*/, char* const* names) {
  LetGoOfTurnFile();
  turnNames = names;
  currentTurn = -1;
}

NameKind KindOfTurn(int turn) {
  if (turn > currentTurn) {
    LetGoOfTurnFile();
    currentTurn = turn;
  }
  return KindOfName(turnNames[turn]);
}

int ReadTurnStart(int turn, unsigned char* buffer, int size) {
  // An earlier turn is read as any name is.
  if (turn != currentTurn) return ReadFileStart(turnNames[turn], buffer, size);
  LetGoOfTurnFile();
  const int count = OpenAndReadStart(turnNames[turn], &turnFile, buffer, size);
  turnOpen = count >= 0;
  return count;
}

int ReadFileStart(const char* name, unsigned char* buffer, int size) {
  TurnFile file = 0;
  const int count = OpenAndReadStart(name, &file, buffer, size);
  if (count >= 0) CloseTurnFile(file);
  return count;
}

int ReadTurnAt(int turn, long offset, unsigned char* buffer, int size) {
  if (!turnOpen || turn != currentTurn || offset < 0 || size < 0) return -1;
  return ReadTurnFileAt(turnFile, offset, buffer, size);
}
