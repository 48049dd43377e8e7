// SPDX-License-Identifier: MIT
// The turns of systems that fetch nothing early (Windows, DOS, OS/2): each
// file is looked at and read at its turn, by its name.
#include "system.h"

namespace {
char* const* turnNames = nullptr;
}  // namespace

void ExpectNames(int /*count*/, char* const* names) { turnNames = names; }
NameKind KindOfTurn(int turn) { return KindOfName(turnNames[turn]); }
int ReadTurnStart(int turn, unsigned char* buffer, int size) { return ReadFileStart(turnNames[turn], buffer, size); }
