// SPDX-License-Identifier: MIT
#include "windows/wide_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// UTF-16 to UTF-8, in a buffer of exactly the size the contract asks for.
std::string Utf8Of(const std::u16string& wide) {
  // Filled with 0x55 rather than zeros, so the result reads back as the right string only where
  // Utf8FromWide writes its own terminator. The size is kUtf8BytesPerUnit per UTF-16 unit plus one
  // byte for that terminator.
  std::vector<char> out(kUtf8BytesPerUnit * wide.size() + 1, '\x55');
  Utf8FromWide(wide.data(), wide.size(), out.data());
  return out.data();
}

// The outcome of one WideFromUtf8 call; units is left empty whenever converted is false.
struct Wide {
  bool converted;
  std::u16string units;
};

// UTF-8 to UTF-16 in room units, with guard units past them that must stay.
Wide WideOf(const std::string& name, std::size_t room) {
  constexpr char16_t kGuard = 0x5555;
  // The four units past room are guards: WideFromUtf8 is told only of room, so any write beyond it
  // changes a guard and fails the check below.
  std::vector<char16_t> out(room + 4, kGuard);
  const bool converted = WideFromUtf8(name.c_str(), out.data(), room);
  for (std::size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "unit " << i << " past the room";
  // The units are read up to the terminator the conversion wrote, which is why they are read only
  // when it reports success.
  return {converted, converted ? std::u16string(out.data()) : u""};
}

// Sized like Utf8Of's buffer but per byte of text, with the same 0x55 fill, so the result is
// whatever ReadableText wrote up to its own terminator.
std::string Readable(const std::string& text) {
  std::vector<char> out(kUtf8BytesPerUnit * text.size() + 1, '\x55');
  ReadableText(text.c_str(), out.data());
  return out.data();
}

struct NameCase {
  const char* name;
  std::u16string wide;
  std::string utf8;
  bool roundTrips;  // false: the UTF-16 holds a lone surrogate
};

// Each case is converted to UTF-8 and compared, then converted back and compared only when
// roundTrips is set. A lone surrogate comes out as its own three-byte form, for example 0xD800 as
// ED A0 80, and UTF-8 holding such a form must be refused.
const NameCase kNames[] = {
    {"empty", u"", "", true},
    {"ASCII", u"a.gif", "a.gif", true},
    {"two bytes", u"M\u00FCll", "M\xC3\xBCll", true},
    {"three bytes", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC", true},
    {"a pair of units", u"\U0001F4F7.gif", "\xF0\x9F\x93\xB7.gif", true},
    {"the last code", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", true},
    {"each form's edges", u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", true},
    {"a lone high surrogate", std::u16string{0xD800, u'a'}, "\xED\xA0\x80" "a", false},
    {"a lone low surrogate", std::u16string{0xDC00}, "\xED\xB0\x80", false},
    {"a high surrogate last", std::u16string{u'x', 0xDBFF}, "x\xED\xAF\xBF", false},
    {"a pair the wrong way round", std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80", false},
};

TEST(WideNames, GivesTheUtf8OfEveryNameAndTakesBackAllButLoneSurrogates) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8Of(c.wide), c.utf8);
    // 64 units of room is more than any case here needs, so only the bytes decide whether the
    // conversion succeeds.
    const Wide back = WideOf(c.utf8, 64);
    EXPECT_EQ(back.converted, c.roundTrips);
    if (c.roundTrips) {
      EXPECT_EQ(back.units, c.wide);
    }
  }
}

TEST(WideNames, ReadsNoUnitPastTheLengthGiven) {
  // A low surrogate just past the length does not make the high one a pair.
  const char16_t camera[] = {0xD83D, 0xDCF7};
  std::vector<char> out(kUtf8BytesPerUnit + 1);
  // Only one unit is given, so 0xD83D is encoded alone as the three-byte form ED A0 BD, not paired
  // with the 0xDCF7 that follows it in memory.
  Utf8FromWide(camera, 1, out.data());
  EXPECT_EQ(std::string(out.data()), "\xED\xA0\xBD");
}

TEST(WideNames, RefusesBytesThatAreNoUtf8) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a continuation byte first", "\x80"},
      {"a two-byte form of '/'", "\xC0\xAF"},
      {"a three-byte form of '/'", "\xE0\x80\xAF"},
      {"a four-byte form of '/'", "\xF0\x80\x80\xAF"},
      {"past the last code", "\xF4\x90\x80\x80"},
      {"a lead byte no form has", "\xF5\x80\x80\x80"},
      {"a form cut by the end", "a\xE6\x97"},
      {"a form cut by a letter", "\xE6\x97" "a"},
      {"a lead byte before a letter", "\xC3" "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WideOf(c.bytes, 64).converted);
  }
}

TEST(WideNames, WritesNoUnitPastTheRoom) {
  // "a" and the camera take 1 + 2 units, the terminator one more.
  const std::string name = "a\xF0\x9F\x93\xB7";
  // The name needs 1 unit for "a", 2 for the camera and 1 for the terminator, so a room of 4
  // succeeds and 3 fails. Likewise "ab" needs 3, and "" needs 1, so a room of 0 is refused.
  EXPECT_TRUE(WideOf(name, 4).converted);
  EXPECT_FALSE(WideOf(name, 3).converted);
  EXPECT_FALSE(WideOf(name, 2).converted);
  EXPECT_TRUE(WideOf("ab", 3).converted);
  EXPECT_FALSE(WideOf("ab", 2).converted);
  EXPECT_TRUE(WideOf("", 1).converted);
  EXPECT_FALSE(WideOf("", 0).converted);
}

TEST(WideNames, SpellsOutLoneSurrogatesAndKeepsAllOtherBytes) {
  const struct {
    const char* name;
    std::string text;
    std::string readable;
  } cases[] = {
      {"plain", "Could not find a.gif!", "Could not find a.gif!"},
      {"letters of every form", "M\xC3\xBCll \xE6\x97\xA5 \xF0\x9F\x93\xB7", "M\xC3\xBCll \xE6\x97\xA5 \xF0\x9F\x93\xB7"},
      {"a lone high surrogate", "a\xED\xA0\x80" "b", "a<U+D800>b"},
      {"two lone surrogates", "\xED\xBF\xBF\xED\xAF\xBF", "<U+DFFF><U+DBFF>"},
      {"bytes that are no UTF-8", "\xFF\xC3 \xE6\x97", "\xFF\xC3 \xE6\x97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each lone surrogate is spelled out as <U+XXXX>, while every other byte, including bytes that
    // are not UTF-8, is copied unchanged.
    EXPECT_EQ(Readable(c.text), c.readable);
  }
}

}  // namespace
