// SPDX-License-Identifier: MIT
// The readers of the table on fixtures built from bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "form_readers.h"
#include "read_harness.h"

namespace {

// Every start of the file shorter than needed bytes says nothing; from needed
// bytes on, the size is there.
void ExpectSizedFrom(SizeReader reader, const Bytes& bytes, std::size_t needed, Size size) {
  // Fail outright when needed lies past the fixture; otherwise every length would expect kNone and
  // the loop would prove nothing.
  ASSERT_LE(needed, bytes.size());
  // The bound is inclusive, so the whole file is read too, down to the empty prefix at length 0.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    // Read gets only the first length bytes. For the PNG call below, with needed 29, length 28
    // must give kNone and lengths 29 and up must give {1, 300, 200}.
    EXPECT_EQ(Read(reader, bytes, length), length < needed ? kNone : size);
  }
}

TEST(CheckForGif, ReadsTheLogicalScreenSizeLittleEndian) {
  // A failed GIF read is spelled as result 0 with both slots still kUntouched, unlike the kNone of
  // the other readers. Only the "GIF" prefix is checked: "GIFxyzABCD" passes, and bytes 6 to 9
  // give width 0x41 | 0x42 << 8 = 0x4241 and height 0x4443. Ten bytes are needed, so nine give
  // nothing.
  ExpectReads(CheckForGif, {
      {"GIF87a", Gif("87a", 320, 200), {1, 320, 200}},
      {"GIF89a", Gif("89a", 0x1234, 0x0102), {1, 0x1234, 0x0102}},
      {"above 32767", Gif("89a", 40000, 65535), {1, 40000, 65535}},
      {"zero width still counts as a GIF", Gif("89a", 0, 50), {1, 0, 50}},
      {"GIF but no image: bytes 6 to 9", "GIFxyzABCD", {1, 'A' | 'B' << 8, 'C' | 'D' << 8}},
      {"nine bytes are too few", Bytes("GIF89a\x40\x01\x00", 9), {0, kUntouched, kUntouched}},
      {"lower case is not GIF", Bytes("gif89a") + U16LE(1) + U16LE(1), {0, kUntouched, kUntouched}},
      {"empty", "", {0, kUntouched, kUntouched}},
      {"a JPEG", Jfif(0xC0, 480, 640), {0, kUntouched, kUntouched}},
  });
}

TEST(CheckForPng, ReadsTheIhdrChunk) {
  // The slots hold 0 to 65535, so 65536 and 0 are both refused. IHDR must be the first chunk
  // (offset 12 is its type) with a length of exactly 13. Offset 4 lies inside the 8-byte
  // signature.
  ExpectReads(CheckForPng, {
      {"plain", Png(640, 480), {1, 640, 480}},
      {"largest the slots hold", Png(65535, 1), {1, 65535, 1}},
      {"wider than a slot", Png(65536, 10), kNone},
      {"taller than a slot", Png(10, 0x7FFFFFFF), kNone},
      {"zero width", Png(0, 10), kNone},
      {"zero height", Png(10, 0), kNone},
      {"IHDR of another length", Png(640, 480, 14), kNone},
      {"another chunk first", Bytes(Png(640, 480)).replace(12, 4, "CgBI"), kNone},
      {"signature altered", Bytes(Png(640, 480)).replace(4, 1, "\n"), kNone},
      {"a GIF", Gif("89a", 1, 1), kNone},
      {"empty", "", kNone},
  });
  // Signature, length, type, size, and the rest of the IHDR data.
  ExpectSizedFrom(CheckForPng, Png(300, 200), 8 + 8 + 13, {1, 300, 200});
}

// Browsers turn a PNG by the orientation of an eXIf chunk before the image
// data; the page gives the size as seen.
TEST(CheckForPng, GivesTheSizeAsSeenAfterTheOrientationOfAnExifChunk) {
  // "MM" is the TIFF mark for big-endian entries, and "II" is the mark for little-endian ones.
  const Bytes mm = "MM";
  const Bytes ii = "II";
  // Each eXIf carries a Make entry ahead of the orientation entry, so the reader must walk the IFD
  // rather than take its first entry.
  const auto exif = [](const Bytes& mark, unsigned orientation) {
    return PngChunk("eXIf", Tiff(mark, {MakeEntry(mark), OrientationEntry(mark, orientation)}));
  };
  // The IDAT bytes are filler; only the chunk's place in the order matters.
  const Bytes idat = PngChunk("IDAT", Bytes(20, '\x78'));
  const Bytes srgb = PngChunk("sRGB", Byte(0));
  // Orientations 5 to 8 swap the two sides, while 1 to 4 and the unknown 9 leave them. An eXIf
  // that is truncated is still read. A chunk whose length runs past the bytes read, or past 2^31,
  // ends the walk before eXIf is reached. A swap that puts 70000 into a slot gives kNone.
  ExpectReads(CheckForPng, {
      {"orientation 6", Png(640, 480) + exif(mm, 6) + idat, {1, 480, 640}},
      {"orientation 8, little-endian, after other chunks",
       Png(640, 480) + srgb + PngChunk("iCCP", Bytes(3000, '\x11')) + exif(ii, 8) + idat, {1, 480, 640}},
      {"orientation 5", Png(30, 20) + exif(ii, 5), {1, 20, 30}},
      {"orientation 7", Png(30, 20) + exif(mm, 7), {1, 20, 30}},
      {"orientation 3 turns half", Png(640, 480) + exif(mm, 3) + idat, {1, 640, 480}},
      {"orientation 1", Png(640, 480) + exif(ii, 1) + idat, {1, 640, 480}},
      {"eXIf after IDAT is not applied", Png(640, 480) + idat + exif(mm, 6), {1, 640, 480}},
      {"eXIf after IEND is not applied", Png(640, 480) + PngChunk("IEND", "") + exif(mm, 6), {1, 640, 480}},
      {"orientation 9", Png(640, 480) + exif(mm, 9) + idat, {1, 640, 480}},
      {"the Exif prefix of JPEG's segment", Png(640, 480) +
       PngChunk("eXIf", "Exif" + Bytes(2, '\0') + Tiff(mm, {OrientationEntry(mm, 6)})) + idat, {1, 640, 480}},
      {"a count past the chunk's end: the entries inside", Png(640, 480) +
       PngChunk("eXIf", mm + U16BE(42) + U32BE(8) + Ifd(mm, 5, {OrientationEntry(mm, 6)})) + idat, {1, 480, 640}},
      {"the chunk's length past the bytes read", Png(640, 480) + U32BE(100000) + "eXIf" +
       Tiff(mm, {OrientationEntry(mm, 6)}), {1, 480, 640}},
      {"a chunk's length past the bytes read before eXIf", Png(640, 480) + U32BE(100000) + "iCCP" + exif(mm, 6),
       {1, 640, 480}},
      {"a chunk length above 2^31", Png(640, 480) + U32BE(0xFFFFFFFC) + "tEXt" + exif(mm, 6), {1, 640, 480}},
      {"turned past the slots", Png(70000, 480) + exif(mm, 6), kNone},
  });
}

TEST(CheckForWebp, ReadsEachKindOfFirstChunk) {
  // Lossy sizes are 14-bit fields whose top two bits scale, hence 16383 at most. Lossless stores
  // width and height minus 1 in 14 bits, hence 16384. Byte 23 is the first byte of the VP8 start
  // code, and byte 20 is the lossless signature byte. Another first chunk, or a form other than
  // WEBP, gives kNone.
  ExpectReads(CheckForWebp, {
      {"lossy", WebpLossy(640, 480), {1, 640, 480}},
      {"lossy, scaling bits are no size", WebpLossy(640, 480, 3), {1, 640, 480}},
      {"lossy, largest", WebpLossy(16383, 16383), {1, 16383, 16383}},
      {"lossy, zero width", WebpLossy(0, 480), kNone},
      {"lossy, not a key frame", WebpLossy(640, 480, 0, 0x029D11), kNone},
      {"lossy, start code altered", Bytes(WebpLossy(640, 480)).replace(23, 1, "\x2B"), kNone},
      {"lossless", WebpLossless(640, 480), {1, 640, 480}},
      {"lossless, 1 x 1", WebpLossless(1, 1), {1, 1, 1}},
      {"lossless, largest", WebpLossless(16384, 16384), {1, 16384, 16384}},
      {"lossless, unknown version", WebpLossless(640, 480, 1), kNone},
      {"lossless, signature altered", Bytes(WebpLossless(640, 480)).replace(20, 1, "\x2E"), kNone},
      {"extended canvas", WebpExtended(1000, 750), {1, 1000, 750}},
      {"extended canvas past the slots", WebpExtended(70000, 10), kNone},
      {"extended canvas of 65535", WebpExtended(65535, 65535), {1, 65535, 65535}},
      {"extended, chunk shorter than its fields", RiffWebp("VP8X", Bytes(6, '\0')) + Bytes(8, '\0'), kNone},
      {"another chunk first", RiffWebp("ALPH", Bytes(10, '\0')) + WebpLossless(5, 5).substr(12), kNone},
      {"RIFF of another form", Bytes(WebpLossy(640, 480)).replace(8, 4, "WAVE"), kNone},
      {"empty", "", kNone},
  });
  // RIFF header, chunk header, then each form's fields.
  ExpectSizedFrom(CheckForWebp, WebpLossy(320, 240), 12 + 8 + 10, {1, 320, 240});
  // The lossless fields are one signature byte plus four bytes of packed width, height, alpha and
  // version.
  ExpectSizedFrom(CheckForWebp, WebpLossless(320, 240), 12 + 8 + 5, {1, 320, 240});
  // VP8X needs four bytes of flags, then two three-byte canvas fields holding width and height
  // minus 1.
  ExpectSizedFrom(CheckForWebp, WebpExtended(320, 240), 12 + 8 + 10, {1, 320, 240});
}

TEST(CheckForBmp, ReadsBothHeaderFormsAndTopDownHeights) {
  // A negative info height marks a top-down image and is read as its absolute value. -2147483648
  // has no positive int32 counterpart, so it gives kNone. Only header sizes 12, 40, 64, 108 and
  // 124 are taken; 20 is refused.
  ExpectReads(CheckForBmp, {
      {"core header", BmpCore(640, 480), {1, 640, 480}},
      {"core header, largest", BmpCore(65535, 65535), {1, 65535, 65535}},
      {"info header", BmpInfo(640, 480), {1, 640, 480}},
      {"info header, top-down", BmpInfo(640, -480), {1, 640, 480}},
      {"version 5 header, top-down", BmpInfo(100, -1, 124), {1, 100, 1}},
      {"version 4 header", BmpInfo(100, 50, 108), {1, 100, 50}},
      {"OS/2 2.x header", BmpInfo(100, 50, 64), {1, 100, 50}},
      {"negative width", BmpInfo(-640, 480), kNone},
      {"zero height", BmpInfo(640, 0), kNone},
      {"the lowest height", BmpInfo(1, -2147483648L), kNone},
      {"wider than a slot", BmpInfo(65536, 1), kNone},
      {"a header of no known size", BmpInfo(640, 480, 20), kNone},
      {"not BM", Bytes(BmpInfo(640, 480)).replace(0, 2, "BA"), kNone},
      {"empty", "", kNone},
  });
  // File header, header size, then the two fields of each form.
  ExpectSizedFrom(CheckForBmp, BmpCore(33, 44), 14 + 4 + 4, {1, 33, 44});
  // The info form holds two 32-bit fields, so 26 bytes are needed against 22 for the core form's
  // two 16-bit fields.
  ExpectSizedFrom(CheckForBmp, BmpInfo(33, -44), 14 + 4 + 8, {1, 33, 44});
}

TEST(CheckForAvif, ReadsThePrimaryItemsSpatialExtentAndRotation) {
  const Bytes ispe = Ispe(640, 480);
  // A pixi property for three channels of 8 bits, which the reader must skip without failing.
  const Bytes pixi = FullBox("pixi", 0, 0, Byte(3) + Bytes(3, '\x08'));
  // In ipma, 0x80 marks a property essential and the low bits are its 1-based index, so 0x81 names
  // property 1. Irot 1 and 3 swap the sides and 2 does not. Only properties tied to item 1 count.
  // A clap property, a heic brand, or ftyp not being first gives kNone.
  ExpectReads(CheckForAvif, {
      {"plain", Avif({ispe, pixi}, Ipma({{1, {0x81, 2}}})), {1, 640, 480}},
      {"turned a quarter", Avif({ispe, Irot(1)}, Ipma({{1, {1, 0x82}}})), {1, 480, 640}},
      {"turned half", Avif({ispe, Irot(2)}, Ipma({{1, {1, 0x82}}})), {1, 640, 480}},
      {"turned three quarters", Avif({Irot(3), ispe}, Ipma({{1, {1, 2}}})), {1, 480, 640}},
      {"the rotation of another item", Avif({ispe, Irot(1)}, Ipma({{1, {1}}, {2, {1, 2}}})), {1, 640, 480}},
      {"only another item sized", Avif({ispe}, Ipma({{2, {1}}})), kNone},
      {"index 0 names nothing", Avif({ispe}, Ipma({{1, {0, 1}}})), {1, 640, 480}},
      {"index past the properties", Avif({ispe}, Ipma({{1, {1, 2}}})), kNone},
      {"cropped", Avif({ispe, Box("clap", Bytes(32, '\0'))}, Ipma({{1, {1, 2}}})), kNone},
      {"past the slots", Avif({Ispe(70000, 480)}, Ipma({{1, {1}}})), kNone},
      {"zero width", Avif({Ispe(0, 480)}, Ipma({{1, {1}}})), kNone},
      {"brand among the compatible ones", Avif({ispe}, Ipma({{1, {1}}}), "mif1miafavif"), {1, 640, 480}},
      {"sequence brand", Avif({ispe}, Ipma({{1, {1}}}), "avismsf1"), {1, 640, 480}},
      {"another brand", Avif({ispe}, Ipma({{1, {1}}}), "heicmif1"), kNone},
      {"16-bit indices, 32-bit item numbers",
       Avif({ispe}, FullBox("ipma", 1, 1, U32BE(1) + U32BE(1) + Byte(1) + U16BE(0x8001))), {1, 640, 480}},
      {"no ipma", Avif({ispe}, ""), kNone},
      {"ftyp not first", Box("free", "") + Avif({ispe}, Ipma({{1, {1}}})), kNone},
      {"empty", "", kNone},
  });
  // The meta box must be whole: the file sized from the end of meta on.
  const Bytes file = Avif({ispe, Irot(3)}, Ipma({{1, {1, 2}}}));
  // The offset of mdat's size field is where meta ends, so one byte less must still give kNone.
  ExpectSizedFrom(CheckForAvif, file, file.find("mdat") - 4, {1, 480, 640});
}

// A box of 64-bit size, and one whose size runs past the bytes read.
TEST(CheckForAvif, TakesBoxSizesAsTheyAreWritten) {
  const Bytes ipma = Ipma({{1, {1}}});
  const Bytes plain = Avif({Ispe(20, 10)}, ipma);
  // Offset of the meta box's 32-bit size field, four bytes before its type.
  const std::size_t meta = plain.find("meta") - 4;
  // A size of 1 moves the size into eight bytes after the type. Here those are 0 and the old meta
  // size plus 8, the 8 covering the longer header.
  const Bytes large = plain.substr(0, meta) + U32BE(1) + "meta" + U32BE(0) +
                      U32BE(plain.find("mdat") - 4 - meta + 8) + plain.substr(meta + 8);
  // The high word of the 64-bit size is 1, so the size is at least 2^32.
  const Bytes huge = plain.substr(0, meta) + U32BE(1) + "meta" + U32BE(1) + plain.substr(meta + 8);
  // Only the 32-bit size changes: meta now claims more bytes than the file holds.
  const Bytes runsPast = plain.substr(0, meta) + U32BE(0x7FFFFFF0) + plain.substr(meta + 4);
  // In ISO BMFF a size of 0 means the box runs to the end of the file; the reader is expected to
  // refuse it.
  const Bytes toTheEnd = plain.substr(0, meta) + U32BE(0) + plain.substr(meta + 4);
  ExpectReads(CheckForAvif, {
      {"64-bit size", large, {1, 20, 10}},
      {"64-bit size past 4 GB", huge, kNone},
      {"past the bytes read", runsPast, kNone},
      {"to the end of the file", toTheEnd, kNone},
  });
}

// Each file is taken by the readers of its own form's row, in every run that
// has one, and by no other reader.
TEST(Readers, TakeOnlyTheirOwnForm) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* form;  // the row whose readers take it; nullptr for none
  } files[] = {
      {"PNG", Png(1, 2), "PNG"},
      {"lossy WebP", WebpLossy(1, 2), "WebP"},
      {"lossless WebP", WebpLossless(1, 2), "WebP"},
      {"extended WebP", WebpExtended(1, 2), "WebP"},
      {"BMP, core header", BmpCore(1, 2), "BMP"},
      {"BMP, info header", BmpInfo(1, 2), "BMP"},
      {"AVIF", Avif({Ispe(1, 2)}, Ipma({{1, {1}}})), "AVIF"},
      {"GIF", Gif("89a", 1, 2), "GIF"},
      {"JFIF", Jfif(0xC0, 2, 1), "JPEG"},
      {"text", "plain text, no image", nullptr},
  };
  for (const auto& file : files) {
    for (const FormReader& form : kFormReaders) {
      // The null check comes first so that strcmp never sees the text file's nullptr. That file is
      // expected to be refused by every reader.
      const bool own = file.form != nullptr && std::strcmp(form.name, file.form) == 0;
      for (const SizeReader reader : {form.plainRun, form.allSizes}) {
        // A row may lack a reader for one of its two runs; that run is skipped.
        if (reader == nullptr) continue;
        SCOPED_TRACE(std::string(file.name) + " read by " + form.name + (reader == form.plainRun ? "" : ", all sizes"));
        // Each reader is run on the whole file, with result 1 expected from the file's own row and
        // 0 from every other row.
        EXPECT_EQ(Read(reader, file.bytes).result, own ? 1 : 0);
      }
    }
  }
}

}  // namespace
