// SPDX-License-Identifier: MIT
// The argument list that start-up code builds from one raw command line, for
// systems whose command interpreter hands over a single string and expands no
// wildcards. Pure functions of the string and of the directory search given.
//
// The list lives in one byte arena that the caller provides, so that a DOS
// build keeps a thousand names in its one data segment: the pointer array
// grows from the front of the arena, the names' bytes from its end downwards.
#pragma once

#include <cstddef>
#include <string_view>

// When the names do not fit the memory that a system gives the list, start-up
// writes this message on standard error and ends the run with this status.
constexpr const char* kTooManyNamesMessage = "Too many file names!\a\n";
constexpr int kTooManyNamesStatus = 96;

// One argument as split from the command line.
struct SplitArgument {
  std::string_view text;  // quotes dropped, backslashes before a quote halved
  bool quoted;            // it began with a double quote, so it is never expanded
};

// One entry that the directory search reports for a pattern; name is valid
// only during the call that reports it.
struct FoundFile {
  const char* name;  // the bare name, without the pattern's directory part
  bool directory;
  bool hidden;
  bool system;
};

// Takes one entry; false asks the search to stop (the list is full).
using FoundFileSink = bool (*)(void* sinkContext, const FoundFile& found);

// Reports to sink every entry that matches pattern, in whatever order the
// system keeps them; nothing when nothing matches or the search fails.
struct DirectorySearch {
  void (*search)(void* context, const char* pattern, FoundFileSink sink, void* sinkContext);
  void* context;
};

// The list under construction: names[0] to names[count - 1], then a null
// pointer once the list is finished.
struct ArgumentList {
  char** names;  // at the front of the arena
  int count;
  char* text;    // the lowest name byte so far; names are stored below the arena's end
  bool full;     // a name did not fit: the list is incomplete and must not be used
};

// Starts an empty list in the size bytes at arena.
void StartArgumentList(ArgumentList* list, void* arena, std::size_t size);

// The program name at the start of a raw command line: up to the first blank
// or tab outside double quotes, quotes dropped, backslashes as they stand.
// Writes it to out (at most commandLine.size() bytes, no terminator), returns
// its length, and sets *rest to what follows, leading blanks and tabs skipped.
std::size_t SplitProgramName(std::string_view commandLine, char* out, std::string_view* rest);

// Takes the next argument off the front of *rest; false when only blanks and
// tabs remain. Writes its text to out unless out is null (at most
// rest->size() bytes, no terminator) and sets *length and *quoted.
bool SplitNextArgument(std::string_view* rest, char* out, std::size_t* length, bool* quoted);

// Appends the names that one argument stands for: the ordinary files that
// match it when it is a pattern, in byte order, else the argument itself.
void ExpandArgument(ArgumentList* list, const SplitArgument& argument, const DirectorySearch& search);

// Builds the whole list as main receives it: the program name, then every
// argument split and expanded in command-line order, then a null pointer. A
// lone unquoted "-?" or "/?" is the help word and is never expanded.
// False, with list->full set, when the arena cannot hold it.
bool BuildArgumentList(std::string_view commandLine, const DirectorySearch& search, ArgumentList* list);

// Where names are blind to case, the words the programs take are too: the
// word that argument spells in any letter case, or nullptr. A lone argument
// may be a help or version word ("--help", "-h", "-?", "/?", "--version") or
// an option ("--all-sizes", "--gallery"); one of several only an option.
const char* WordInAnyCase(const char* argument, bool alone);
// Puts in place of each word that argv's leading arguments spell in any case
// the word itself, where exists says no file has that name: a lone argument
// that WordInAnyCase takes alone, or else the options before the names
// (argv[1], and argv[2] after an option).
void SpellWordsInAnyCase(int argc, char** argv, bool (*exists)(const char* name));
