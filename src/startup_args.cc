// SPDX-License-Identifier: MIT
#include "startup_args.h"

#include <cstdint>
#include <cstring>

#include "path_style.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // remove_prefix rather than substr, which may throw: the DOS build has no
  // exceptions to throw.
  text.remove_prefix(i);
  return text;
}

// Writes to out unless out is null, and counts what it wrote.
struct Writer {
  char* out;
  std::size_t length;
};

void Put(Writer& writer, char c) {
  if (writer.out != nullptr) writer.out[writer.length] = c;
  ++writer.length;
}

void PutRun(Writer& writer, std::size_t count, char c) {
  for (std::size_t i = 0; i < count; ++i) Put(writer, c);
}

// Room for a name of length bytes and its terminator, and for its pointer
// with one slot kept free for the null pointer that ends the list.
char* ReserveName(ArgumentList* list, std::size_t length) {
  if (list->full) return nullptr;
  // Counted in integers: an empty arena may have no address at all.
  const std::uintptr_t pointersEnd =
      reinterpret_cast<std::uintptr_t>(list->names) + (static_cast<std::uintptr_t>(list->count) + 2) * sizeof(char*);
  const auto textStart = reinterpret_cast<std::uintptr_t>(list->text);
  if (pointersEnd > textStart || textStart - pointersEnd < length + 1) {
    list->full = true;
    return nullptr;
  }
  list->text -= length + 1;
  list->text[length] = '\0';
  list->names[list->count++] = list->text;
  return list->text;
}

bool AppendName(ArgumentList* list, std::string_view prefix, const char* name) {
  const std::size_t nameLength = std::strlen(name);
  char* slot = ReserveName(list, prefix.size() + nameLength);
  if (slot == nullptr) return false;
  std::memcpy(slot, prefix.data(), prefix.size());
  std::memcpy(slot + prefix.size(), name, nameLength);
  return true;
}

// Ascending by unsigned byte value, so upper case sorts before lower case;
// strcmp compares bytes as unsigned char.
bool ByteOrderLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// Binary insertion: stable, in place, and no more comparisons than a merge
// sort needs; the moves are block moves of pointers.
void SortNames(char** names, int count) {
  for (int i = 1; i < count; ++i) {
    char* const name = names[i];
    int low = 0;
    int high = i;
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (ByteOrderLess(name, names[middle])) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    std::memmove(names + low + 1, names + low, static_cast<std::size_t>(i - low) * sizeof *names);
    names[low] = name;
  }
}

// What the directory search's sink needs: the list, and the pattern's
// directory part to put before each bare name.
struct Collector {
  ArgumentList* list;
  std::string_view prefix;
};

bool CollectOrdinaryFile(void* context, const FoundFile& found) {
  Collector& collector = *static_cast<Collector*>(context);
  if (found.directory || found.hidden || found.system) return true;
  return AppendName(collector.list, collector.prefix, found.name);
}

// Takes out the name at index, whose bytes lie above those of every later
// name, and closes the gap in both parts of the arena.
void DropName(ArgumentList* list, int index) {
  char* const dropped = list->names[index];
  const std::size_t shift = std::strlen(dropped) + 1;
  std::memmove(list->text + shift, list->text, static_cast<std::size_t>(dropped - list->text));
  list->text += shift;
  for (int i = index + 1; i < list->count; ++i) list->names[i - 1] = list->names[i] + shift;
  --list->count;
}

// The last name of the list is an argument as split; a pattern among them is
// replaced by its ordinary files, or stays as typed.
void ExpandLastName(ArgumentList* list, bool quoted, const DirectorySearch& search) {
  const int patternIndex = list->count - 1;
  const std::string_view pattern = list->names[patternIndex];
  const std::size_t devicePrefix = DevicePathPrefixLength(pattern);
  const std::size_t firstWildcard = pattern.find_first_of("*?", devicePrefix);
  if (quoted || firstWildcard == std::string_view::npos) return;

  // The directory part ends at the last separator before the first wildcard;
  // a colon counts only as a drive letter's.
  const std::size_t separator =
      firstWildcard == 0 ? std::string_view::npos : pattern.find_last_of("\\/:", firstWildcard - 1);
  if (separator != std::string_view::npos && pattern[separator] == ':' && separator != devicePrefix + 1) return;
  const std::size_t prefixLength = separator == std::string_view::npos ? 0 : separator + 1;

  Collector collector{list, std::string_view(pattern.data(), prefixLength)};
  search.search(search.context, pattern.data(), CollectOrdinaryFile, &collector);
  if (list->full) return;
  const int found = list->count - patternIndex - 1;
  if (found == 0) return;
  SortNames(list->names + patternIndex + 1, found);
  DropName(list, patternIndex);
}

// "-?" and "/?" alone ask for the help: no name can hold a '?', so nobody
// means the files they would match.
bool IsHelpPattern(std::string_view argument, bool quoted) {
  return !quoted && (argument == "-?" || argument == "/?");
}

}  // namespace

const char* WordInAnyCase(const char* argument, bool alone) {
  static const char* const kWords[] = {"--all-sizes", "--gallery", "--help", "-h", "-?", "/?", "--version"};
  // Only the options come before other names.
  const std::size_t words = alone ? sizeof kWords / sizeof kWords[0] : 2;
  for (std::size_t w = 0; w < words; ++w) {
    const char* word = kWords[w];
    std::size_t i = 0;
    while (word[i] != '\0' && LowerAscii(argument[i]) == word[i]) ++i;
    if (word[i] == '\0' && argument[i] == '\0') return word;
  }
  return nullptr;
}

void SpellWordsInAnyCase(int argc, char** argv, bool (*exists)(const char* name)) {
  for (int i = 1; i < argc && i <= 2; ++i) {
    const char* word = WordInAnyCase(argv[i], argc == 2);
    // An option given twice is a name the second time.
    if (word == nullptr || (i == 2 && std::strcmp(word, argv[1]) == 0) || exists(argv[i])) return;
    argv[i] = const_cast<char*>(word);
  }
}

void StartArgumentList(ArgumentList* list, void* arena, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(arena);
  const std::uintptr_t aligned = (start + alignof(char*) - 1) / alignof(char*) * alignof(char*);
  char* const end = static_cast<char*>(arena) + size;
  list->names = reinterpret_cast<char**>(aligned - start <= size ? static_cast<char*>(arena) + (aligned - start) : end);
  list->count = 0;
  list->text = end;
  list->full = false;
}

std::size_t SplitProgramName(std::string_view commandLine, char* out, std::string_view* rest) {
  Writer name{out, 0};
  bool inQuotes = false;
  std::size_t i = 0;
  for (; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (!inQuotes && IsBlank(c)) break;
    // A file name cannot hold a double quote, so no backslash escapes one here.
    if (c == '"') {
      inQuotes = !inQuotes;
    } else {
      Put(name, c);
    }
  }
  commandLine.remove_prefix(i);
  *rest = SkipBlanks(commandLine);
  return name.length;
}

bool SplitNextArgument(std::string_view* rest, char* out, std::size_t* length, bool* quoted) {
  std::string_view text = SkipBlanks(*rest);
  *rest = text;
  if (text.empty()) return false;

  Writer argument{out, 0};
  *quoted = text[0] == '"';
  bool inQuotes = false;
  std::size_t i = 0;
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
        PutRun(argument, run / 2, '\\');
        if (run % 2 == 1) {
          Put(argument, '"');
          ++i;
        }
      } else {
        PutRun(argument, run, '\\');
      }
    } else {
      Put(argument, text[i]);
      ++i;
    }
  }
  text.remove_prefix(i);
  *rest = text;
  *length = argument.length;
  return true;
}

void ExpandArgument(ArgumentList* list, const SplitArgument& argument, const DirectorySearch& search) {
  char* slot = ReserveName(list, argument.text.size());
  if (slot == nullptr) return;
  std::memcpy(slot, argument.text.data(), argument.text.size());
  ExpandLastName(list, argument.quoted, search);
}

bool BuildArgumentList(std::string_view commandLine, const DirectorySearch& search, ArgumentList* list) {
  // Each piece is measured first, then written straight into its place.
  std::string_view rest;
  char* slot = ReserveName(list, SplitProgramName(commandLine, nullptr, &rest));
  if (slot == nullptr) return false;
  SplitProgramName(commandLine, slot, &rest);
  for (;;) {
    std::string_view ahead = rest;
    std::size_t length = 0;
    bool quoted = false;
    if (!SplitNextArgument(&ahead, nullptr, &length, &quoted)) break;
    const bool lone = list->count == 1 && SkipBlanks(ahead).empty();
    slot = ReserveName(list, length);
    if (slot == nullptr) return false;
    SplitNextArgument(&rest, slot, &length, &quoted);
    if (!(lone && IsHelpPattern({slot, length}, quoted))) ExpandLastName(list, quoted, search);
    if (list->full) return false;
  }
  list->names[list->count] = nullptr;
  return true;
}
