// SPDX-License-Identifier: MIT
// The turns of systems that fetch nothing early (Windows, DOS, OS/2): each
// file is looked at and opened by its name at its turn, and read through that
// handle until the next turn begins.
#include "system.h"
#include "turn_files.h"

namespace {

char* const* turnNames = nullptr;
int currentTurn = -1;  // the turn begun last
bool turnOpen = false;  // the file currentTurn read is held in turnFile
TurnFile turnFile = 0;

void LetGoOfTurnFile() {
  if (turnOpen) CloseTurnFile(turnFile);
  turnOpen = false;
}

}  // namespace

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
  if (!OpenTurnFile(turnNames[turn], &turnFile)) return -1;
  const int count = ReadTurnFileAt(turnFile, 0, buffer, size);
  if (count < 0) {
    CloseTurnFile(turnFile);
    return -1;
  }
  turnOpen = true;
  return count;
}

int ReadTurnAt(int turn, long offset, unsigned char* buffer, int size) {
  if (!turnOpen || turn != currentTurn || offset < 0 || size < 0) return -1;
  return ReadTurnFileAt(turnFile, offset, buffer, size);
}
