// SPDX-License-Identifier: MIT
#include "startup_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Argument {
  std::string text;
  bool quoted;
};

// Every argument of text, each measured first and then written, as the list
// builder does.
std::vector<Argument> SplitAll(std::string_view text) {
  std::vector<Argument> arguments;
  for (;;) {
    std::string_view ahead = text;
    std::size_t length = 0;
    bool quoted = false;
    if (!SplitNextArgument(&ahead, nullptr, &length, &quoted)) break;
    std::string written(text.size(), '\0');
    std::size_t writtenLength = 0;
    bool writtenQuoted = !quoted;
    EXPECT_TRUE(SplitNextArgument(&text, written.data(), &writtenLength, &writtenQuoted));
    EXPECT_EQ(writtenLength, length);
    EXPECT_EQ(writtenQuoted, quoted);
    EXPECT_EQ(text, ahead);
    written.resize(writtenLength);
    arguments.push_back({written, quoted});
  }
  return arguments;
}

struct SplitCase {
  const char* line;
  std::vector<Argument> expected;
};

TEST(SplitArguments, FollowsTheBlankQuoteAndBackslashRules) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"a b\tc", {{"a", false}, {"b", false}, {"c", false}}},
      {"  a  \t b  ", {{"a", false}, {"b", false}}},
      {R"("a b" c)", {{"a b", true}, {"c", false}}},
      {"\"a\tb\"", {{"a\tb", true}}},
      {R"(a"b c"d)", {{"ab cd", false}}},
      {R"("")", {{"", true}}},
      {R"(a "" b)", {{"a", false}, {"", true}, {"b", false}}},
      {R"("a"b"c d")", {{"abc d", true}}},
      {R"("a""b")", {{"ab", true}}},  // each quote toggles; a doubled one is no literal quote
      {R"("open to the end)", {{"open to the end", true}}},
      // Backslashes not followed by a quote stand for themselves.
      {R"(a\b)", {{R"(a\b)", false}}},
      {R"(a\\b \\\x)", {{R"(a\\b)", false}, {R"(\\\x)", false}}},
      {R"(C:\dir\ end\)", {{R"(C:\dir\)", false}, {R"(end\)", false}}},
      // Before a quote, n backslashes give n/2; odd n makes the quote literal.
      {R"(\"a b)", {{R"("a)", false}, {"b", false}}},
      {R"(\\"a b")", {{R"(\a b)", false}}},
      {R"(\\\"a b)", {{R"(\"a)", false}, {"b", false}}},
      {R"(\\\\"a b")", {{R"(\\a b)", false}}},
      {R"("a\"b")", {{R"(a"b)", true}}},
      {R"("C:\dir\\" x)", {{R"(C:\dir\)", true}, {"x", false}}},
      {R"("C:\dir\" x)", {{R"(C:\dir" x)", true}}},
      {R"(\\\\\"*.gif)", {{R"(\\"*.gif)", false}}},
      // UTF-8 holds no ASCII byte inside a longer character, so the rules hold byte for byte.
      {R"("Müll 日本.gif" 📷\*.gif Fotos_ä\"x)",
       {{"Müll 日本.gif", true}, {R"(📷\*.gif)", false}, {R"(Fotos_ä"x)", false}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<Argument> got = SplitAll(c.line);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << "argument " << i;
      EXPECT_EQ(got[i].quoted, c.expected[i].quoted) << "argument " << i;
    }
  }
}

TEST(SplitProgramName, TakesTheFirstWordWithoutBackslashRules) {
  const struct {
    const char* line;
    const char* name;
    const char* rest;
  } cases[] = {
      {"zarven.exe a b", "zarven.exe", "a b"},
      {"zarven", "zarven", ""},
      {"", "", ""},
      {"zarven.exe \t  *.gif ", "zarven.exe", "*.gif "},
      {R"("C:\Program Files\zarven.exe" *.gif)", R"(C:\Program Files\zarven.exe)", "*.gif"},
      {R"("C:\odd dir\"zarven.exe "x y")", R"(C:\odd dir\zarven.exe)", R"("x y")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view rest = "untouched";
    std::string name(std::strlen(c.line), '\0');
    name.resize(SplitProgramName(c.line, name.data(), &rest));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(rest, c.rest);
    std::string_view measuredRest;
    EXPECT_EQ(SplitProgramName(c.line, nullptr, &measuredRest), name.size());
    EXPECT_EQ(measuredRest, c.rest);
  }
}

// An in-memory directory: the listing that the search gives for each pattern,
// and a record of the patterns it was asked for.
struct FakeDirectory {
  std::map<std::string, std::vector<FoundFile>> listings;
  std::vector<std::string> asked;
};

void SearchFake(void* context, const char* pattern, FoundFileSink sink, void* sinkContext) {
  FakeDirectory& directory = *static_cast<FakeDirectory*>(context);
  directory.asked.push_back(pattern);
  const auto found = directory.listings.find(pattern);
  if (found == directory.listings.end()) return;
  for (const FoundFile& file : found->second) {
    if (!sink(sinkContext, file)) return;
  }
}

DirectorySearch Search(FakeDirectory& directory) { return {SearchFake, &directory}; }

FoundFile File(const char* name) { return {name, false, false, false}; }

std::vector<std::string> Names(const ArgumentList& list) { return {list.names, list.names + list.count}; }

struct ExpandCase {
  const char* name;
  Argument argument;
  std::vector<FoundFile> listing;  // what the search gives for the argument's text
  std::vector<std::string> expected;
  bool searched;
};

TEST(ExpandArgument, ExpandsPatternsAndFallsBackAsTyped) {
  const ExpandCase cases[] = {
      {"byte order, upper case first",
       {"*.gif", false},
       {File("b.gif"), File("a.gif"), File("\xE9t\xE9.gif"), File("_.gif"), File("A.gif"), File("Z.gif"),
        File("a.gif.gif"), File("0.gif")},
       {"0.gif", "A.gif", "Z.gif", "_.gif", "a.gif", "a.gif.gif", "b.gif", "\xE9t\xE9.gif"},
       true},
      {"UTF-8 names by their bytes, which is code point order",
       {R"(Fotos_ä\*.gif)", false},
       {File("📷.gif"), File("ｆ.gif"), File("日本.gif"), File("Zebra.gif"), File("Müll.gif"), File("éclair.gif")},
       {R"(Fotos_ä\Müll.gif)", R"(Fotos_ä\Zebra.gif)", R"(Fotos_ä\éclair.gif)", R"(Fotos_ä\日本.gif)",
        R"(Fotos_ä\ｆ.gif)", R"(Fotos_ä\📷.gif)"},
       true},
      {"equal names are all kept", {"?", false}, {File("b"), File("a"), File("b")}, {"a", "b", "b"}, true},
      {"only ordinary files",
       {"*", false},
       {{".", true, false, false}, {"..", true, false, false}, {"dir.gif", true, false, false},
        {"hidden.gif", false, true, false}, {"system.gif", false, false, true},
        {"both.gif", false, true, true}, File("kept.gif")},
       {"kept.gif"},
       true},
      {"nothing ordinary: as typed",
       {"*.gif", false},
       {{"dir.gif", true, false, false}, {".hidden.gif", false, true, false}},
       {"*.gif"},
       true},
      {"no match: as typed", {"*.xyz", false}, {}, {"*.xyz"}, true},
      {"backslash prefix", {R"(pics\*.gif)", false}, {File("b.gif"), File("a.gif")},
       {R"(pics\a.gif)", R"(pics\b.gif)"}, true},
      {"slash prefix", {"pics/?.gif", false}, {File("a.gif")}, {"pics/a.gif"}, true},
      {"last separator counts", {R"(a/b\c*.gif)", false}, {File("c1.gif")}, {R"(a/b\c1.gif)"}, true},
      {"drive letter", {"C:*.gif", false}, {File("a.gif")}, {"C:a.gif"}, true},
      {"drive and directory", {R"(C:\pics\*.gif)", false}, {File("a.gif")}, {R"(C:\pics\a.gif)"}, true},
      {"colon before a directory", {R"(C:pics\*.gif)", false}, {File("a.gif")}, {R"(C:pics\a.gif)"}, true},
      {"separators after the first wildcard do not count",
       {R"(pics\a?c\*.gif)", false},
       {File("x.gif")},
       {R"(pics\x.gif)"},
       true},
      {"colon not of a drive letter", {"ab:*.gif", false}, {File("a.gif")}, {"ab:*.gif"}, false},
      {"leading colon", {":*.gif", false}, {File("a.gif")}, {":*.gif"}, false},
      {"colon after a directory", {R"(pics\a:*.gif)", false}, {File("a.gif")}, {R"(pics\a:*.gif)"}, false},
      {"quoted pattern", {"*.gif", true}, {File("a.gif")}, {"*.gif"}, false},
      {"quoted name", {"a b.gif", true}, {}, {"a b.gif"}, false},
      {"no wildcard", {R"(pics\a.gif)", false}, {File("a.gif")}, {R"(pics\a.gif)"}, false},
      {"empty", {"", false}, {}, {""}, false},
      // A Windows device path's "\\?\" or "\\.\" is no pattern and stays in front.
      {"long path prefix, no pattern", {R"(\\?\C:\pics\a.gif)", false}, {File("a.gif")},
       {R"(\\?\C:\pics\a.gif)"}, false},
      {"long path prefix and a pattern", {R"(\\?\C:\pics\*.gif)", false}, {File("b.gif"), File("a.gif")},
       {R"(\\?\C:\pics\a.gif)", R"(\\?\C:\pics\b.gif)"}, true},
      {"device prefix and a pattern", {R"(\\.\C:\pics\?.gif)", false}, {File("a.gif")},
       {R"(\\.\C:\pics\a.gif)"}, true},
      {"prefix with slashes", {"//?/C:/pics/*.gif", false}, {File("a.gif")}, {"//?/C:/pics/a.gif"}, true},
      {"prefix and a drive letter", {R"(\\?\C:*.gif)", false}, {File("a.gif")}, {R"(\\?\C:a.gif)"}, true},
      {"prefix and a share", {R"(\\?\UNC\server\share\*.gif)", false}, {File("a.gif")},
       {R"(\\?\UNC\server\share\a.gif)"}, true},
      {"prefix and a colon not of a drive", {R"(\\?\ab:*.gif)", false}, {File("a.gif")}, {R"(\\?\ab:*.gif)"},
       false},
      {"a prefix needs its fourth separator", {R"(\\?x\*.gif)", false}, {File("a.gif")}, {R"(\\a.gif)"}, true},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDirectory directory;
    directory.listings[c.argument.text] = c.listing;
    alignas(char*) char arena[512];
    ArgumentList list;
    StartArgumentList(&list, arena, sizeof arena);
    ExpandArgument(&list, {c.argument.text, c.argument.quoted}, Search(directory));
    EXPECT_FALSE(list.full);
    EXPECT_EQ(Names(list), c.expected);
    EXPECT_EQ(directory.asked, c.searched ? std::vector<std::string>{c.argument.text}
                                          : std::vector<std::string>{});
  }
}

TEST(BuildArgumentList, PutsEachArgumentsNamesWhereItStood) {
  FakeDirectory directory;
  directory.listings["*.gif"] = {File("b.gif"), File("a.gif")};
  directory.listings[R"(pics\*.jpg)"] = {File("B.jpg"), File("a.jpg")};
  directory.listings["z*.exe"] = {File("zarven.exe")};
  const std::vector<std::string> expected = {
      "z*.exe", "first", "a.gif", "b.gif", "*.gif", R"(pics\B.jpg)", R"(pics\a.jpg)", "none*", "a b", "last",
  };
  alignas(char*) char arena[512];
  ArgumentList list;
  StartArgumentList(&list, arena, sizeof arena);
  EXPECT_TRUE(BuildArgumentList(R"(z*.exe first *.gif "*.gif" pics\*.jpg none* "a b" last)",
                                Search(directory), &list));
  EXPECT_EQ(Names(list), expected);
  EXPECT_EQ(list.names[list.count], nullptr);
  // The program name is never a pattern; "*.gif" in quotes is not searched.
  EXPECT_EQ(directory.asked, (std::vector<std::string>{"*.gif", R"(pics\*.jpg)", "none*"}));
}

// "-?" and "/?" alone ask for the help; with others, or as part of a longer
// word, they are patterns like any other.
TEST(BuildArgumentList, LeavesALoneHelpPatternUnexpanded) {
  const struct {
    const char* line;
    std::vector<std::string> expected;
    std::vector<std::string> asked;
  } cases[] = {
      {"zarven -?", {"zarven", "-?"}, {}},
      {"zarven  \t/?  \t", {"zarven", "/?"}, {}},
      {R"(zarven "/?")", {"zarven", "/?"}, {}},
      {"zarven /? -?", {"zarven", "/Q", "-X"}, {"/?", "-?"}},
      {"zarven x -?", {"zarven", "x", "-X"}, {"-?"}},
      {"zarven -??", {"zarven", "-??"}, {"-??"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeDirectory directory;
    directory.listings["/?"] = {File("Q")};
    directory.listings["-?"] = {File("-X")};
    alignas(char*) char arena[512];
    ArgumentList list;
    StartArgumentList(&list, arena, sizeof arena);
    ASSERT_TRUE(BuildArgumentList(c.line, Search(directory), &list));
    EXPECT_EQ(Names(list), c.expected);
    EXPECT_EQ(directory.asked, c.asked);
  }
}

TEST(WordInAnyCase, GivesTheWordWhateverItsCase) {
  const struct {
    const char* argument;
    bool alone;
    const char* word;
  } cases[] = {
      {"--help", true, "--help"}, {"--HELP", true, "--help"}, {"--HeLp", true, "--help"}, {"-h", true, "-h"},
      {"-H", true, "-h"}, {"-?", true, "-?"}, {"/?", true, "/?"}, {"--version", true, "--version"},
      {"--VERSION", true, "--version"}, {"--Version", true, "--version"}, {"--help2", true, nullptr},
      {"--hel", true, nullptr}, {"-", true, nullptr}, {"", true, nullptr}, {"/h", true, nullptr},
      {"-v", true, nullptr}, {"--versio", true, nullptr}, {"\xC4-H", true, nullptr},
      // The option counts alone and before other names; the help words only alone.
      {"--ALL-SIZES", true, "--all-sizes"}, {"--All-Sizes", false, "--all-sizes"},
      {"--all-sizes", false, "--all-sizes"}, {"--all-size", false, nullptr}, {"--HELP", false, nullptr},
      {"-?", false, nullptr}, {"--version", false, nullptr}, {"--GALLERY", true, "--gallery"},
      {"--Gallery", false, "--gallery"}, {"--galler", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const char* word = WordInAnyCase(c.argument, c.alone);
    if (c.word == nullptr) {
      EXPECT_EQ(word, nullptr);
    } else {
      ASSERT_NE(word, nullptr);
      EXPECT_STREQ(word, c.word);
    }
  }
}

// The options are spelled out in argv[1], and in argv[2] after an option,
// where no file has the name; a lone word may be a help or version word.
TEST(SpellWordsInAnyCase, PutsTheWordsInPlaceBeforeTheNames) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> spelled;
  } cases[] = {
      {{"--GALLERY", "--All-Sizes", "A.JPG"}, {"--gallery", "--all-sizes", "A.JPG"}},
      {{"--ALL-SIZES", "--GALLERY"}, {"--all-sizes", "--gallery"}},
      {{"A.JPG", "--GALLERY"}, {"A.JPG", "--GALLERY"}},
      {{"--GALLERY", "A.JPG", "--ALL-SIZES"}, {"--gallery", "A.JPG", "--ALL-SIZES"}},
      {{"--HELP"}, {"--help"}},
      {{"--HELP", "A.JPG"}, {"--HELP", "A.JPG"}},
      // A file of that name stands for itself.
      {{"--Gallery", "--GALLERY", "A.JPG"}, {"--Gallery", "--GALLERY", "A.JPG"}},
      {{"--gallery", "--GALLERY", "A.JPG"}, {"--gallery", "--GALLERY", "A.JPG"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = c.args;
    storage.insert(storage.begin(), "zarven");
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    SpellWordsInAnyCase(static_cast<int>(argv.size()), argv.data(),
                        [](const char* name) { return std::string(name) == "--Gallery"; });
    std::vector<std::string> spelled(argv.begin() + 1, argv.end());
    EXPECT_EQ(spelled, c.spelled);
  }
}

// Every arena size, from none to plenty: the list is either whole or reported
// full, and no byte past the arena is touched (the sanitizers watch the heap
// block, which is exactly that size).
TEST(BuildArgumentList, ReportsAFullArenaAndNeverWritesPastIt) {
  FakeDirectory directory;
  directory.listings["*.gif"] = {File("b.gif"), File("dir"), File("a.gif"), File("c.gif")};
  directory.listings["*.txt"] = {};
  const char* const line = R"(zarven one *.gif "two three" *.txt)";
  const std::vector<std::string> expected = {"zarven", "one", "a.gif", "b.gif", "c.gif", "dir", "two three", "*.txt"};
  bool wholeBefore = false;
  for (std::size_t size = 0; size <= 400; ++size) {
    SCOPED_TRACE(size);
    std::vector<char*> arena(size / sizeof(char*) + 1);
    ArgumentList list;
    StartArgumentList(&list, arena.data(), size);
    const bool whole = BuildArgumentList(line, Search(directory), &list);
    EXPECT_EQ(whole, !list.full);
    if (whole) {
      EXPECT_EQ(Names(list), expected);
      EXPECT_EQ(list.names[list.count], nullptr);
    }
    // More room never turns a whole list into a full one.
    EXPECT_TRUE(whole || !wholeBefore);
    wholeBefore = whole;
  }
  EXPECT_TRUE(wholeBefore);

  // No arena at all, as an empty block gives.
  ArgumentList none;
  StartArgumentList(&none, nullptr, 0);
  EXPECT_FALSE(BuildArgumentList(line, Search(directory), &none));
  EXPECT_TRUE(none.full);
}

// The pattern's own text is given back once its names are in, so a list of
// many names needs only their bytes and pointers.
TEST(BuildArgumentList, KeepsTheNamesOfAPatternCompact) {
  FakeDirectory directory;
  std::vector<std::string> files;
  for (int i = 999; i >= 0; --i) files.push_back("F" + std::to_string(1000 + i) + ".GIF");
  for (const std::string& name : files) directory.listings["*.GIF"].push_back(File(name.c_str()));
  // The names and their terminators, the pattern while it is searched, and a
  // pointer for each of those and for the null pointer at the end.
  const std::size_t needed = 7 + 6 + 1000 * 10 + (1 + 1 + 1000 + 1) * sizeof(char*);
  std::vector<char*> arena(needed / sizeof(char*) + 1);
  ArgumentList list;
  StartArgumentList(&list, arena.data(), needed);
  ASSERT_TRUE(BuildArgumentList("ZARVEN *.GIF", Search(directory), &list));
  ASSERT_EQ(list.count, 1001);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(list.names[1 + i], "F" + std::to_string(1000 + i) + ".GIF");
  EXPECT_EQ(list.text, reinterpret_cast<char*>(arena.data()) + needed - 7 - 1000 * 10);
  // One byte less and the list does not fit.
  StartArgumentList(&list, arena.data(), needed - 1);
  EXPECT_FALSE(BuildArgumentList("ZARVEN *.GIF", Search(directory), &list));
}

}  // namespace
