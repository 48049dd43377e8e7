// SPDX-License-Identifier: MIT
// The fuzz targets' oracles must themselves catch what they are there for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "page_check.h"
#include "page_text.h"

namespace {

// The five start fields differ, so the results show which ones the walk overwrites: with no SOI,
// bps becomes kNoFrameYet and orientation 0, while height, width and colors keep 2, 3 and 4.
WalkResult Walk(const std::string& bytes) {
  return ReferenceWalk(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), JpgInfo{1, 2, 3, 4, 5});
}

TEST(ReferenceWalk, FollowsTheMarkerSyntax) {
  const std::string soi("\xFF\xD8", 2);
  // SOF0: 480 lines of 640 samples, one component.
  const std::string sof0("\xFF\xC0\x00\x0B\x08\x01\xE0\x02\x80\x01\x01\x11\x00", 13);
  // The length 4 counts its own two bytes and the two of "hi", so the walk lands on the next
  // marker.
  const std::string comment("\xFF\xFE\x00\x04hi", 6);
  const WalkResult failed{kJpgWalkFailed, kJpgFailure};
  // Exif, big-endian TIFF header, one IFD entry: orientation 6 (a SHORT, count 1).
  const std::string exifBody("Exif\0\0MM\x00\x2A\x00\x00\x00\x08\x00\x01"
                             "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00", 28);
  // The APP1 length 0x1E is 30: two length bytes plus the 28 body bytes.
  const std::string exif = std::string("\xFF\xE1\x00\x1E", 4) + exifBody;
  std::string exifAsLong = exif;
  // With the entry's type changed, the first Exif segment gives orientation 0, and the expected 0
  // shows that the valid Exif after it is not read.
  exifAsLong[exifAsLong.size() - 9] = '\x04';  // type LONG
  // In the cut-short case the length 0x1D (29) leaves the last body byte outside the segment; in
  // the window case the comment length 0x1062 (4194) puts 4192 filler bytes before the SOF0.
  const struct {
    const char* name;
    std::string bytes;
    WalkResult expected;
  } cases[] = {
      {"frame behind a comment", soi + comment + sof0, {kJpgFrameRead, {8, 480, 640, 1, 0}}},
      {"orientation from Exif", soi + exif + sof0, {kJpgFrameRead, {8, 480, 640, 1, 6}}},
      {"only the first Exif segment", soi + exifAsLong + exif + sof0, {kJpgFrameRead, {8, 480, 640, 1, 0}}},
      {"Exif cut short by its length", soi + std::string("\xFF\xE1\x00\x1D", 4) + exifBody.substr(0, 27) + sof0,
       {kJpgFrameRead, {8, 480, 640, 1, 0}}},
      {"no SOI", comment + sof0, {kJpgNoSoi, {kNoFrameYet, 2, 3, 4, 0}}},
      {"EOI first", soi + exif + "\xFF\xD9", {kJpgNoFrame, {kNoFrameYet, 2, 3, 4, 6}}},
      {"frame cut short", soi + sof0.substr(0, 9), failed},
      {"length below 2", soi + std::string("\xFF\xFE\x00\x01", 4) + sof0, failed},
      {"length past the end", soi + std::string("\xFF\xFE\x00\x07hi", 6) + sof0.substr(0, 2), failed},
      {"frame past the window", soi + "\xFF\xFE" + std::string("\x10\x62", 2) + std::string(4192, 'c') + sof0,
       failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Walk(c.bytes) == c.expected);
  }
}

// A page with the head and foot's tags around body.
std::string Page(const std::string& body) {
  // The foot gives, in order, the tags that CheckPage's fixed list ends with, from the two FONT
  // tags to /HTML; its BR tags are skipped there.
  return kHead + body +
         "<FONT SIZE=+1>\n<FONT SIZE=-2>\n</BODY>\n\n<HR>\nPage created: now\n\n<BR>\n\n"
         "made with <B>zarven</B> \n<A HREF = \"https://example.org/\">my homepage.</A>\n\n<BR>\n"
         "<ADDRESS>\n<A HREF = \"mailto:a@example.org\">someone</A>\n</ADDRESS>\n</HTML>\n";
}

// Attributes come in the SRC, ALT, ALIGN order CheckEntry accepts, and the caption text is "\n
// caption\n", as it requires.
std::string Entry(const std::string& src, const std::string& alt, const std::string& caption) {
  return "\n<IMG\n SRC    = \"" + src + "\"\n ALT    = \"" + alt + "\"\n ALIGN  = MIDDLE\n>\n " + caption + "\n";
}

TEST(CheckPage, AcceptsOnlyOneFaithfulEntryPerName) {
  // The first name holds every character the page must escape: '&', '"', '<', '>', a blank and
  // '%'.
  const std::vector<std::string> names = {"a&b \"c\" <d> 50%.gif", "x"};
  const std::string text = "a&amp;b &quot;c&quot; &lt;d&gt; 50%.gif";
  // SRC keeps '&' as &amp;, which the tokeniser decodes, and percent-encodes the rest: blank %20,
  // quote %22, '<' %3C, '>' %3E, '%' %25.
  const std::string a = Entry("a&amp;b%20%22c%22%20%3Cd%3E%2050%25.gif", text, text);
  const std::string x = Entry("x", "x", "x");
  // WIDTH 64 with HEIGHT 0 passes, since only a zero WIDTH is refused, and the caption carries the
  // size as " (64 x 0)".
  const std::string sized =
      "\n<IMG\n SRC    = \"x\"\n WIDTH  = 64\n HEIGHT = 0\n HSPACE = 10\n ALT    = \"x\"\n ALIGN  = MIDDLE\n>\n"
      " x (64 x 0)\n";
  EXPECT_EQ(CheckPage(Page(a + x), names), "");
  // The BR between entries is ignored, and the newline before it lengthens the first caption by
  // one "\n", which CheckEntry also accepts.
  EXPECT_EQ(CheckPage(Page(a + "\n<BR>\n" + sized), names), "");

  const struct {
    const char* name;
    std::string page;
  } wrong[] = {
      {"an entry missing", Page(a)},
      {"an entry too many", Page(a + x + x)},
      {"entries out of order", Page(x + a)},
      {"a name that closes its attribute", Page(a + Entry("x\" onerror=\"y", "x", "x"))},
      {"a name that opens a tag", Page(a + Entry("x", "x", "<b>x"))},
      {"a raw quote in ALT", Page(a + Entry("x", "x\"", "x"))},
      {"a caption that is not the name", Page(a + Entry("x", "x", "y"))},
      {"SRC not percent-encoded", Page(Entry(text, text, text) + x)},
      {"a blank left in SRC", Page(Entry("a&amp;b %22c%22%20%3Cd%3E%2050%25.gif", text, text) + x)},
      {"a stray ampersand", Page(a + Entry("x", "x", "x &c"))},
      {"an extra tag around the entries", Page(a + x + "<P>")},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(CheckPage(c.page, names), "");
  }
}

// No link may read as a scheme or a host.
TEST(CheckPage, WantsColonsBeforeASlashEncodedAndOneLeadingSlash) {
  // In "x:y/z:w" the colon comes before the first slash, so SRC must write it as %3A; the colon
  // after the slash may stay.
  EXPECT_EQ(CheckPage(Page(Entry("x%3Ay/z:w", "x:y/z:w", "x:y/z:w")), {"x:y/z:w"}), "");
  EXPECT_NE(CheckPage(Page(Entry("x:y/z:w", "x:y/z:w", "x:y/z:w")), {"x:y/z:w"}), "");
  // The name "//h/a" is reached as "/h/a", so SRC must collapse the leading slashes to one.
  EXPECT_EQ(CheckPage(Page(Entry("/h/a", "//h/a", "//h/a")), {"//h/a"}), "");
  EXPECT_NE(CheckPage(Page(Entry("//h/a", "//h/a", "//h/a")), {"//h/a"}), "");
}

}  // namespace
