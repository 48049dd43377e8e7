// SPDX-License-Identifier: MIT
// The few services the tool asks of the operating system. Each system has one
// source file behind this header, chosen when the tool is built; nothing else
// in the tool talks to the system except through standard streams.
#pragma once

#include <cstdio>

#include "path_style.h"

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device, so that no file opened later takes the place of standard
// output or error. Called first, before anything is opened.
void GuardStandardStreams();

// Replaces argc and argv with the list the program is to see. Where the
// command interpreter hands over one string and expands no patterns, the list
// is split and expanded here; elsewhere it is used as it arrives.
void UseSystemArguments(int& argc, char**& argv);

enum NameKind {
  kNameMissing,
  kNameRegularFile,
  kNameOther,  // a directory, FIFO, device or anything else that exists
};

// What kind of thing name is, following links.
NameKind KindOfName(const char* name);

// Reads up to size bytes from the start of name into buffer with one open and
// one read, and returns how many it got; -1 when name is no regular file or
// cannot be read. A FIFO or a device is refused without blocking on it or
// reading it.
int ReadFileStart(const char* name, unsigned char* buffer, int size);

// A run over a list of names goes by turns: ExpectNames announces the list
// once, then turn i (0 to count - 1) is the look at names[i], KindOfTurn(i),
// perhaps followed by ReadTurnStart(i) and ReadTurnAt(i, ...), the turns in
// rising order. A system may use the list to have the next files' first bytes
// fetched early; what a turn returns stays what KindOfName and ReadFileStart
// of its name would return at that moment. The list is kept, not copied,
// until a count of 0 ends it and lets go of anything held for it.
void ExpectNames(int count, char* const* names);
// KindOfName of the name of turn. A later turn than the last begun ends that
// one and lets go of its file.
NameKind KindOfTurn(int turn);
// ReadFileStart of the name of turn, after KindOfTurn of the same turn. The
// file it read stays open, for ReadTurnAt, until a later turn begins or the
// list ends.
int ReadTurnStart(int turn, unsigned char* buffer, int size);
// Reads up to size bytes from offset on into buffer from the file that
// ReadTurnStart of turn opened, never by its name again, so that a walk that
// goes on past the first bytes reads the same file whatever has become of its
// name since; returns how many it got: fewer at the end of the file, 0 past
// it; -1 when turn is not the turn begun last, its ReadTurnStart was not
// called or returned -1, offset is below 0, or the read fails. LastReadShortage
// is left as it was.
int ReadTurnAt(int turn, long offset, unsigned char* buffer, int size);

// After a ReadFileStart or ReadTurnStart that returned -1 for a file that
// exists: the reason in a few words when the run, not the file, lacked what it
// took (descriptors, memory or another resource of the system); nullptr when
// the cause was the file's own (no regular file, gone, not this user's to
// read) or the last call did not fail.
const char* LastReadShortage();

extern const PathStyle kSystemPathStyle;

// The page stream, opened for text writing; nullptr when no page can be
// written (a directory of that name, a page this user may not write, a FIFO
// without a reader, no way to create a file, no room for the temporary file).
// Decided before anything else is looked at, and without changing anything
// when it fails. Once it succeeds a file of that name exists: where there was
// none, an empty one has been made, so that the run finds the page among its
// names; that empty page is removed again when the run fails. Where it can,
// the page is written to a new temporary file beside name that FinishPage
// puts in place of name, so that a failed or interrupted run leaves the
// previous page as it was; the signals that end the process remove that file
// (and the empty page).
std::FILE* CreatePage(const char* name);
// Flushes and closes page and puts it in place; false when anything written
// to it was lost, in which case the temporary file and any empty page made by
// CreatePage are removed and the previous page is left unchanged. Where the
// system cannot rename over a file (DOS, OS/2) and the rename fails after the
// previous page was removed, the temporary file stays as the one copy left.
bool FinishPage(std::FILE* page);

// Writes a message for a person on stream (standard output or error),
// formatted as by fprintf. The names in it are bytes; where the stream is a
// console that shows characters rather than bytes, they reach it as the
// characters those bytes are.
void PrintMessage(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The broken-down local time.
struct LocalTime {
  int year;     // e.g. 2026
  int month;    // 0 to 11
  int day;      // 1 to 31
  int weekday;  // 0 (Sunday) to 6
  int hour;
  int minute;
  int second;
};
LocalTime CurrentLocalTime();
