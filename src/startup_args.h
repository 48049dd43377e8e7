// The argument list that start-up code builds from one raw command line, for
// systems whose command interpreter hands over a single string and expands no
// wildcards. Pure functions of the string and of the directory search given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One argument as split from the command line.
struct SplitArgument {
  std::string text;  // quotes dropped, backslashes before a quote halved
  bool quoted;       // it began with a double quote, so it is never expanded
};

// One entry that the directory search reports for a pattern.
struct FoundFile {
  std::string name;  // the bare name, without the pattern's directory part
  bool directory;
  bool hidden;
  bool system;
};

// Lists the entries that match pattern, in whatever order the system keeps
// them; an empty list when nothing matches or the search fails.
using DirectorySearch = std::function<std::vector<FoundFile>(const std::string& pattern)>;

// The program name at the start of a raw command line: up to the first blank
// or tab outside double quotes, quotes dropped, backslashes as they stand.
// *rest gets what follows, leading blanks and tabs skipped.
std::string SplitProgramName(std::string_view commandLine, std::string_view* rest);

// Splits the arguments that follow the program name.
std::vector<SplitArgument> SplitArguments(std::string_view text);

// The names that one argument stands for: the ordinary files that match it
// when it is a pattern, else the argument itself.
std::vector<std::string> ExpandArgument(const SplitArgument& argument, const DirectorySearch& search);

// The whole list as main receives it: the program name, then every argument
// split and expanded in command-line order.
std::vector<std::string> BuildArgumentList(std::string_view commandLine, const DirectorySearch& search);
