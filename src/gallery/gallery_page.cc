// SPDX-License-Identifier: MIT
#include "gallery/gallery_page.h"

#include "credits.h"
#include "zarven.h"

namespace {

// The style sheet: boxes that wrap to the window's width from a phone's
// 360 pixels up, light or dark as the reader has it, nothing fetched.
constexpr const char* kStyle =
    ":root{color-scheme:light dark;--paper:#fff;--ink:#222;--box:#eee;--link:#0645ad}\n"
    "@media (prefers-color-scheme:dark){:root{--paper:#121212;--ink:#ddd;--box:#262626;--link:#8ab4f8}}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0;padding:8px;background:var(--paper);color:var(--ink);font:14px/1.4 sans-serif}\n"
    "a{color:var(--link)}\n"
    "h1{text-align:center;font-size:1.6em;margin:.4em 0}\n"
    "main{display:flex;flex-wrap:wrap;justify-content:center;gap:12px}\n"
    "figure{margin:0;width:240px;max-width:100%}\n"
    ".box{display:flex;align-items:center;justify-content:center;width:240px;height:240px;max-width:100%;"
    "background:var(--box);overflow:hidden;overflow-wrap:anywhere;text-align:center}\n"
    ".box.name{padding:8px}\n"
    ".box img{display:block;max-width:100%;height:auto}\n"
    "figcaption{margin-top:4px;text-align:center;font-size:.9em;overflow-wrap:anywhere}\n"
    "footer{margin-top:24px;font-size:.8em;text-align:center}\n"
    "address{display:inline;font-style:normal}\n";

void WriteNumber(std::FILE* page, std::uint32_t value) { std::fprintf(page, "%u", static_cast<unsigned>(value)); }

// The length of the well-formed UTF-8 sequence at text (Unicode, table 3-7),
// or 0, with *subpart the bytes of its longest start that could begin one.
std::size_t Utf8Sequence(const unsigned char* text, std::size_t* subpart) {
  // Returns the sequence's length, 1 to 4, or 0 when malformed. In that case *subpart is how many
  // bytes one U+FFFD replaces: 1 for a byte that cannot lead, else the count of bytes that fit
  // before the first that does not.
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // No overlong forms, no surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Nothing past U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *subpart = 1;
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so each such byte becomes its
    // own U+FFFD.
    return 0;
  }
  // A NUL terminator fails the continuation test, so the loop never reads past the end of the
  // string. Example: E0 80 sets low to 0xA0, 0x80 does not fit at i = 1, and the result is 0 with
  // *subpart 1.
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = text[i];
    const bool fits = i == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!fits) {
      *subpart = i;
      return 0;
    }
  }
  return length;
}

void WriteLinkedName(std::FILE* page, const GalleryEntry& entry, PathStyle style) {
  std::fputs("<a href=\"", page);
  WriteLink(page, entry.name, style);
  std::fputs("\">", page);
  WriteHtmlText(page, entry.name);
  std::fputs("</a>", page);
}

// Only the last two digits are written, and a negative remainder prints as 00. For example, 7
// prints as "07".
void WriteTwoDigits(std::FILE* page, int value) { std::fprintf(page, "%02d", value % 100 < 0 ? 0 : value % 100); }

}  // namespace

// Example: 4032 x 3024 into 240 has longest 4032, so the width is (4032*240+2016)/4032 = 240 and
// the height is (3024*240+2016)/4032 = 180.
void FitWithin(std::uint32_t side, std::uint32_t width, std::uint32_t height, std::uint32_t* fitWidth,
               std::uint32_t* fitHeight) {
  const std::uint32_t longest = width > height ? width : height;
  if (longest <= side) {
    *fitWidth = width;
    *fitHeight = height;
    return;
  }
  const auto scaled = [longest, side](std::uint32_t length) {
    // The 64-bit product keeps length * side from overflowing, and adding half of longest rounds
    // to nearest. A side that would round to 0 is raised to 1: 10000 x 1 into 240 gives 240 x 1.
    const std::uint64_t rounded = (std::uint64_t{length} * side + longest / 2) / longest;
    return static_cast<std::uint32_t>(rounded > 0 ? rounded : 1);
  };
  *fitWidth = scaled(width);
  *fitHeight = scaled(height);
}

void WriteHtmlText(std::FILE* page, const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  // The four escaped characters are ASCII and are handled before the UTF-8 check. Every other byte
  // goes through Utf8Sequence, so only well-formed sequences are copied as they are.
  while (*at != '\0') {
    switch (*at) {
      case '&': std::fputs("&amp;", page); ++at; continue;
      case '<': std::fputs("&lt;", page); ++at; continue;
      case '>': std::fputs("&gt;", page); ++at; continue;
      case '"': std::fputs("&quot;", page); ++at; continue;
      default: break;
    }
    std::size_t subpart = 0;
    const std::size_t length = Utf8Sequence(at, &subpart);
    if (length == 0) {
      std::fputs("\xEF\xBF\xBD", page);
      // Example: E2 82 41 fails at its third byte with subpart 2, so one U+FFFD is written for E2
      // 82 and the 0x41 is read again as "A".
      at += subpart;
    } else {
      std::fwrite(at, 1, length, page);
      at += length;
    }
  }
}

void GalleryHeader(std::FILE* page) {
  std::fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>Index of Images</title>\n<style>\n",
             page);
  std::fputs(kStyle, page);
  std::fputs("</style>\n</head>\n<body>\n<h1>Index of Images</h1>\n<main>\n", page);
}

void GalleryEntryText(std::FILE* page, const GalleryEntry& entry, PathStyle style) {
  std::fputs("<figure>", page);
  // An empty thumbnail name means no thumbnail exists for this entry.
  if (entry.thumbnail.empty()) {
    // No picture to show: the box holds the name, never a broken image.
    std::fputs("<a class=\"box name\" href=\"", page);
    WriteLink(page, entry.name, style);
    std::fputs("\">", page);
    WriteHtmlText(page, entry.name);
    std::fputs("</a>", page);
  } else {
    std::uint32_t width = 0, height = 0;
    // The thumbnail's stored size is fitted into kBoxSide, and that fitted size is what the img's
    // width and height attributes carry.
    BoxSize(entry.thumbWidth, entry.thumbHeight, &width, &height);
    std::fputs("<a class=\"box\" href=\"", page);
    WriteLink(page, entry.name, style);
    // The folder name is a constant and is written without escaping; the thumbnail name after it
    // goes through WriteHtmlText.
    std::fprintf(page, "\"><img src=\"%s/", kThumbnailFolder);
    WriteHtmlText(page, entry.thumbnail.c_str());
    std::fputs("\" width=\"", page);
    WriteNumber(page, width);
    std::fputs("\" height=\"", page);
    WriteNumber(page, height);
    std::fputs("\" alt=\"", page);
    WriteHtmlText(page, entry.name);
    std::fputs("\" loading=\"lazy\" decoding=\"async\"></a>", page);
  }
  std::fputs("\n<figcaption>", page);
  WriteLinkedName(page, entry, style);
  // A width of 0 means the size is unknown, and the caption then holds the name alone.
  if (entry.width != 0) {
    std::fputs("<br>", page);
    WriteNumber(page, entry.width);
    std::fputs(" \xC3\x97 ", page);  // U+00D7, the multiplication sign
    WriteNumber(page, entry.height);
  }
  std::fputs("</figcaption></figure>\n", page);
}

// The datetime attribute is built from the same LocalTime as the visible stamp, so the two always
// agree.
void GalleryFooter(std::FILE* page, const LocalTime& time) {
  char stamp[kStampSize];
  WriteStamp(time, stamp);
  stamp[kStampSize - 2] = '\0';  // no line feed inside the element
  std::fputs("</main>\n<footer>\n<hr>\nPage created: <time datetime=\"", page);
  std::fprintf(page, "%04d-", time.year);
  // The code adds 1 to month, so it takes month as counted from 0.
  WriteTwoDigits(page, time.month + 1);
  std::fputc('-', page);
  WriteTwoDigits(page, time.day);
  std::fputc('T', page);
  WriteTwoDigits(page, time.hour);
  std::fputc(':', page);
  WriteTwoDigits(page, time.minute);
  std::fputc(':', page);
  WriteTwoDigits(page, time.second);
  std::fprintf(page, "\">%s</time><br>\n", stamp);
  std::fputs("This page has automatically been created using <b>zarven</b>.\nGet more information about it at <a href=\"",
             page);
  // The homepage, email and author are escaped like any other text, since they land inside quoted
  // attributes and content.
  WriteHtmlText(page, ZARVEN_HOMEPAGE);
  std::fputs("\">my homepage.</a><br>\nSend comments to: <address><a href=\"mailto:", page);
  WriteHtmlText(page, ZARVEN_EMAIL);
  std::fputs("\">", page);
  WriteHtmlText(page, ZARVEN_AUTHOR);
  std::fputs("</a></address>\n</footer>\n</body>\n</html>\n", page);
}
