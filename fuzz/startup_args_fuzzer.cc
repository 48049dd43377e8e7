// The start-up argument list on arbitrary command lines and directory
// listings. The input is a command line, a NUL, then listing entries separated
// by NULs, each a flag byte (1 directory, 2 hidden, 4 system) and a name.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "startup_args.h"

namespace {

constexpr std::size_t kMostEntries = 64;

std::vector<FoundFile> ParseListing(std::string_view text) {
  std::vector<FoundFile> listing;
  while (!text.empty() && listing.size() < kMostEntries) {
    const std::size_t end = std::min(text.find('\0'), text.size());
    const std::string_view entry = text.substr(0, end);
    if (!entry.empty()) {
      const unsigned flags = static_cast<unsigned char>(entry[0]);
      listing.push_back({std::string(entry.substr(1)), (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0});
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return listing;
}

// The usual way to write an argument so that the splitting rules give it back:
// in quotes, each quote escaped, backslashes doubled where a quote follows.
std::string Quote(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

bool ByteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The directory part of a pattern, or false when a colon that is no drive
// letter's ends it and the pattern must stand as typed.
bool DirectoryPart(const std::string& pattern, std::string* prefix) {
  const std::size_t wildcard = pattern.find_first_of("*?");
  std::size_t separator = std::string::npos;
  for (std::size_t i = 0; i < wildcard; ++i) {
    if (pattern[i] == '\\' || pattern[i] == '/' || pattern[i] == ':') separator = i;
  }
  if (separator != std::string::npos && pattern[separator] == ':' && separator != 1) return false;
  *prefix = separator == std::string::npos ? "" : pattern.substr(0, separator + 1);
  return true;
}

void CheckExpansion(const SplitArgument& argument, const std::vector<FoundFile>& listing,
                    const std::vector<std::string>& names) {
  const std::string& text = argument.text;
  std::string prefix;
  if (argument.quoted || text.find_first_of("*?") == std::string::npos || !DirectoryPart(text, &prefix)) {
    Require(names == std::vector<std::string>{text}, "a plain, quoted or colon argument stands as typed");
    return;
  }
  std::vector<std::string> ordinary;
  for (const FoundFile& found : listing) {
    if (!found.directory && !found.hidden && !found.system) ordinary.push_back(prefix + found.name);
  }
  if (ordinary.empty()) {
    Require(names == std::vector<std::string>{text}, "a pattern without match stands as typed");
    return;
  }
  std::stable_sort(ordinary.begin(), ordinary.end(), ByteLess);
  Require(names == ordinary, "a pattern gives its ordinary files, prefixed, in byte order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = std::min(input.find('\0'), input.size());
  const std::string_view commandLine = input.substr(0, nul);
  const std::vector<FoundFile> listing = ParseListing(input.substr(std::min(nul + 1, input.size())));
  const DirectorySearch search = [&](const std::string&) { return listing; };

  // The whole list is the program name, then each argument's expansion.
  std::string_view rest;
  std::vector<std::string> expected{SplitProgramName(commandLine, &rest)};
  for (const SplitArgument& argument : SplitArguments(rest)) {
    const std::vector<std::string> names = ExpandArgument(argument, search);
    CheckExpansion(argument, listing, names);
    expected.insert(expected.end(), names.begin(), names.end());
  }
  Require(BuildArgumentList(commandLine, search) == expected, "the list is the name and the expansions in order");

  // Without quotes or backslashes, splitting is cutting at blanks and tabs.
  if (commandLine.find_first_of("\"\\") == std::string_view::npos) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : commandLine) {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
    const std::vector<SplitArgument> split = SplitArguments(commandLine);
    Require(split.size() == words.size(), "plain words are split at blanks");
    for (std::size_t i = 0; i < split.size(); ++i) {
      Require(split[i].text == words[i] && !split[i].quoted, "plain words stand as they are");
    }
  }

  // Any names, quoted the usual way, come back whole and are never expanded.
  std::string quotedLine;
  for (const FoundFile& found : listing) quotedLine += Quote(found.name) + " \t";
  const std::vector<SplitArgument> back = SplitArguments(quotedLine);
  Require(back.size() == listing.size(), "every quoted name is one argument");
  for (std::size_t i = 0; i < back.size(); ++i) {
    Require(back[i].text == listing[i].name && back[i].quoted, "a quoted name comes back as it was");
    Require(ExpandArgument(back[i], search) == std::vector<std::string>{listing[i].name},
            "a quoted name is not expanded");
  }
  return 0;
}
