#include "startup_args.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// Ascending by unsigned byte value, so upper case sorts before lower case.
bool ByteOrderLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

std::string SplitProgramName(std::string_view commandLine, std::string_view* rest) {
  std::string name;
  bool inQuotes = false;
  std::size_t i = 0;
  for (; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (!inQuotes && IsBlank(c)) break;
    // A file name cannot hold a double quote, so no backslash escapes one here.
    if (c == '"') {
      inQuotes = !inQuotes;
    } else {
      name += c;
    }
  }
  *rest = SkipBlanks(commandLine.substr(i));
  return name;
}

std::vector<SplitArgument> SplitArguments(std::string_view text) {
  std::vector<SplitArgument> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;

    SplitArgument argument{"", text[i] == '"'};
    bool inQuotes = false;
    while (i < text.size() && (inQuotes || !IsBlank(text[i]))) {
      if (text[i] == '"') {
        inQuotes = !inQuotes;
        ++i;
      } else if (text[i] == '\\') {
        std::size_t run = 0;
        while (i < text.size() && text[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < text.size() && text[i] == '"') {
          // n backslashes before a quote give n/2; an odd one out makes the
          // quote literal, else the quote goes on to toggle quoting.
          argument.text.append(run / 2, '\\');
          if (run % 2 == 1) {
            argument.text += '"';
            ++i;
          }
        } else {
          argument.text.append(run, '\\');
        }
      } else {
        argument.text += text[i];
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<std::string> ExpandArgument(const SplitArgument& argument, const DirectorySearch& search) {
  const std::string& pattern = argument.text;
  const std::size_t firstWildcard = pattern.find_first_of("*?");
  if (argument.quoted || firstWildcard == std::string::npos) return {pattern};

  // The directory part ends at the last separator before the first wildcard;
  // a colon counts only as a drive letter's.
  const std::size_t separator =
      firstWildcard == 0 ? std::string::npos : pattern.find_last_of("\\/:", firstWildcard - 1);
  if (separator != std::string::npos && pattern[separator] == ':' && separator != 1) return {pattern};
  const std::string prefix = separator == std::string::npos ? "" : pattern.substr(0, separator + 1);

  std::vector<std::string> names;
  for (const FoundFile& found : search(pattern)) {
    if (found.directory || found.hidden || found.system) continue;
    names.push_back(prefix + found.name);
  }
  if (names.empty()) return {pattern};
  std::stable_sort(names.begin(), names.end(), ByteOrderLess);
  return names;
}

std::vector<std::string> BuildArgumentList(std::string_view commandLine, const DirectorySearch& search) {
  std::string_view rest;
  std::vector<std::string> list{SplitProgramName(commandLine, &rest)};
  for (const SplitArgument& argument : SplitArguments(rest)) {
    std::vector<std::string> names = ExpandArgument(argument, search);
    list.insert(list.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  return list;
}
