#include "startup_args.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* line;
  std::vector<SplitArgument> expected;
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
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<SplitArgument> got = SplitArguments(c.line);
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
    EXPECT_EQ(SplitProgramName(c.line, &rest), c.name);
    EXPECT_EQ(rest, c.rest);
  }
}

// An in-memory directory: the listing that the search gives for each pattern,
// and a record of the patterns it was asked for.
struct FakeDirectory {
  std::map<std::string, std::vector<FoundFile>> listings;
  std::vector<std::string> asked;

  DirectorySearch Search() {
    return [this](const std::string& pattern) {
      asked.push_back(pattern);
      const auto found = listings.find(pattern);
      return found == listings.end() ? std::vector<FoundFile>{} : found->second;
    };
  }
};

FoundFile File(const char* name) { return {name, false, false, false}; }

struct ExpandCase {
  const char* name;
  SplitArgument argument;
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
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDirectory directory;
    directory.listings[c.argument.text] = c.listing;
    EXPECT_EQ(ExpandArgument(c.argument, directory.Search()), c.expected);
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
  EXPECT_EQ(BuildArgumentList(R"(z*.exe first *.gif "*.gif" pics\*.jpg none* "a b" last)",
                              directory.Search()),
            expected);
  // The program name is never a pattern; "*.gif" in quotes is not searched.
  EXPECT_EQ(directory.asked, (std::vector<std::string>{"*.gif", R"(pics\*.jpg)", "none*"}));
}

}  // namespace
