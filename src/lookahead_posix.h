// SPDX-License-Identifier: MIT
// Between the POSIX system file and its look-ahead for cold files: the turns
// of system.h are served by lookahead_posix.cc, which opens and reads files
// the way system_posix.cc's plain calls do, through the helpers below.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "system.h"

// ExpectNames, KindOfTurn and ReadTurnStart of system.h (lookahead_posix.cc).
void LookAheadExpectNames(int count, char* const* names);
NameKind LookAheadKindOfTurn(int turn);
int LookAheadReadTurnStart(int turn, unsigned char* buffer, int size);

// The plain path (system_posix.cc).
// What a status found by stat is.
NameKind KindOfStatus(const struct stat& status);
// Opens name for reading and keeps it only if it is a regular file; the open
// does not block, so that a FIFO or a device in a file's place cannot stall
// the run. -1 otherwise, with errno 0 when the name was no regular file.
int OpenRegular(const char* name, struct stat* status);
// Reads from the descriptor's offset until count bytes are in buffer, and
// returns the new count; fewer when the file ends or a read fails.
off_t ReadUpTo(int fd, unsigned char* buffer, off_t count, off_t wanted);
// Whether an open failed because the descriptor table is full.
bool TableFull(int error);
