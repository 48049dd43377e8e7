// SPDX-License-Identifier: MIT
// The plain file calls of the POSIX build (files_posix.cc): KindOfName and
// ReadFileStart of system.h, and the steps they are made of, which the
// look-ahead (lookahead_posix.cc) takes too when it serves the turns.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "system.h"

// How a file is opened for reading: without blocking, so that a FIFO or a
// device in a file's place cannot stall the run, and never as a terminal of
// the run.
constexpr int kOpenForReading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What a status found by stat is.
NameKind KindOfStatus(const struct stat& status);
// Opens name for reading and keeps it only if it is a regular file; the open
// does not block, so that a FIFO or a device in a file's place cannot stall
// the run. -1 otherwise, with errno 0 when the name was no regular file.
int OpenRegular(const char* name, struct stat* status);
// OpenRegular for a read of the first size bytes: wanted is how many of them
// the file holds; a failure is noted for LastReadShortage.
int OpenFileStart(const char* name, int size, struct stat* status, off_t* wanted);
// Reads from the descriptor's offset until count bytes are in buffer, and
// returns the new count; fewer when the file ends or a read fails, -1 when a
// read fails for want of a resource of the run (noted for LastReadShortage).
off_t ReadUpTo(int fd, unsigned char* buffer, off_t count, off_t wanted);
// Reads up to size bytes from offset on of the open regular file fd, whose
// size was fileSize when it was opened, without moving its offset; returns
// how many it got: fewer at the end of the file or when a read fails.
int ReadAt(int fd, off_t fileSize, long offset, unsigned char* buffer, int size);
// Whether an open or a read failed with error for want of a resource of the
// run (descriptors, memory) rather than for anything about the file.
bool ShortOfResources(int error);
// Notes the error of a failed open or read for LastReadShortage when it is
// such a want; 0 forgets the last one, as every read of a file starts.
void NoteReadFailure(int error);
