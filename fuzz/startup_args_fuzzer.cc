// SPDX-License-Identifier: MIT
// The start-up argument list on arbitrary command lines and directory
// listings. The input is a command line, a NUL, then listing entries separated
// by NULs, each a flag byte (1 directory, 2 hidden, 4 system, 8 an ordinary
// file: a NUL would end the entry) and a name.
//
// Each property is stated on its own terms, from the command line and the
// listing, never by calling the list's own pieces to predict the whole.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "startup_args.h"

namespace {

constexpr std::size_t kMostEntries = 64;

struct Entry {
  std::string name;
  bool directory;
  bool hidden;
  bool system;
};

std::vector<Entry> ParseListing(std::string_view text) {
  std::vector<Entry> listing;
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

// The same listing for every pattern, as a directory that matches anything.
void SearchListing(void* context, const char* /*pattern*/, FoundFileSink sink, void* sinkContext) {
  for (const Entry& entry : *static_cast<const std::vector<Entry>*>(context)) {
    if (!sink(sinkContext, {entry.name.c_str(), entry.directory, entry.hidden, entry.system})) return;
  }
}

// The list built in an arena of size bytes, held in a heap block of exactly
// that size so that the sanitizers see any write past it; false when full.
bool Build(std::string_view commandLine, std::vector<Entry>& listing, std::size_t size,
           std::vector<std::string>* names) {
  // Not zeroed: the arena of a large bound is touched only at its two ends.
  const std::size_t slots = size / sizeof(char*);
  const std::unique_ptr<char*[]> block = slots == 0 ? nullptr : std::make_unique_for_overwrite<char*[]>(slots);
  ArgumentList list;
  StartArgumentList(&list, block.get(), slots * sizeof(char*));
  const bool whole = BuildArgumentList(commandLine, {SearchListing, &listing}, &list);
  Require(whole == !list.full, "a list is whole exactly when it is not full");
  if (!whole) return false;
  Require(list.names[list.count] == nullptr, "a whole list ends with a null pointer");
  names->assign(list.names, list.names + list.count);
  return true;
}

// Room for any list that line can give: every argument expanded to every
// entry of the listing, each name as long as the line and the longest entry.
std::size_t Plenty(std::string_view line, const std::vector<Entry>& listing) {
  std::size_t longest = 0;
  for (const Entry& entry : listing) longest = std::max(longest, entry.name.size());
  const std::size_t names = (line.size() / 2 + 2) * (listing.size() + 1);
  return names * (sizeof(char*) + line.size() + longest + 1) + 2 * sizeof(char*);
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

// Words of a line that holds neither quotes nor backslashes: cut at blanks
// and tabs.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// What one unquoted word stands for: the ordinary files of the listing, each
// after the word's directory part, in unsigned byte order; or the word itself
// when it holds no wildcard, when a colon that is no drive letter's ends its
// directory part, or when no ordinary file matches.
std::vector<std::string> StandsFor(const std::string& word, const std::vector<Entry>& listing) {
  // A Windows device path's "\\?\" or "\\.\" (either separator) holds no wildcard.
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const std::size_t device = word.size() >= 4 && separator(word[0]) && separator(word[1]) &&
                                     (word[2] == '?' || word[2] == '.') && separator(word[3])
                                 ? 4
                                 : 0;
  const std::size_t wildcard = word.find_first_of("*?", device);
  if (wildcard == std::string::npos) return {word};
  std::size_t prefixLength = 0;
  for (std::size_t i = 0; i < wildcard; ++i) {
    if (word[i] == '\\' || word[i] == '/' || word[i] == ':') prefixLength = i + 1;
  }
  if (prefixLength > 0 && word[prefixLength - 1] == ':' && prefixLength != device + 2) return {word};
  std::vector<std::string> files;
  for (const Entry& entry : listing) {
    if (!entry.directory && !entry.hidden && !entry.system) files.push_back(word.substr(0, prefixLength) + entry.name);
  }
  if (files.empty()) return {word};
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    const std::basic_string_view<unsigned char> x(reinterpret_cast<const unsigned char*>(a.data()), a.size());
    const std::basic_string_view<unsigned char> y(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    return x < y;
  });
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = std::min(input.find('\0'), input.size());
  const std::string_view commandLine = input.substr(0, nul);
  std::vector<Entry> listing = ParseListing(input.substr(std::min(nul + 1, input.size())));
  std::vector<std::string> list;
  Require(Build(commandLine, listing, Plenty(commandLine, listing), &list), "room for every name holds the list");

  // Without quotes or backslashes, the program name is what stands before the
  // first blank or tab (nothing when the line starts with one), and the rest
  // is words cut at blanks and tabs, each standing for what its own rules
  // give, in place.
  if (commandLine.find_first_of("\"\\") == std::string_view::npos) {
    const std::size_t nameEnd = std::min(commandLine.find_first_of(" \t"), commandLine.size());
    std::vector<std::string> expected{std::string(commandLine.substr(0, nameEnd))};
    const std::vector<std::string> words = Words(commandLine.substr(nameEnd));
    for (const std::string& word : words) {
      // A lone "-?" or "/?" is the help word, never a pattern.
      const bool help = words.size() == 1 && (word == "-?" || word == "/?");
      const std::vector<std::string> names = help ? std::vector<std::string>{word} : StandsFor(word, listing);
      expected.insert(expected.end(), names.begin(), names.end());
    }
    Require(list == expected, "plain words stand for their files or for themselves, in order");
  }

  // Any names, quoted the usual way after a program name, come back whole and
  // are never expanded.
  std::string quotedLine = "zarven";
  for (const Entry& entry : listing) quotedLine += " \t" + Quote(entry.name);
  std::vector<std::string> back;
  Require(Build(quotedLine, listing, Plenty(quotedLine, listing), &back), "room for every name holds the quoted names");
  std::vector<std::string> expectedBack{"zarven"};
  for (const Entry& entry : listing) expectedBack.push_back(entry.name);
  Require(back == expectedBack, "a quoted name comes back as it was, never expanded");

  // A smaller arena either holds the same list or says it is full.
  const std::size_t small = size == 0 ? 0 : data[size - 1] * 4u;
  std::vector<std::string> again;
  if (Build(commandLine, listing, small, &again)) {
    Require(again == list, "a list that fits a small arena is the same list");
  }
  return 0;
}
