// SPDX-License-Identifier: MIT
#include "windows/wide_names.h"

#include <cstdio>

namespace {

bool IsSurrogate(long code) { return code >= 0xD800 && code <= 0xDFFF; }

// The code at *text, which it passes; -1 for a byte that starts no well-formed
// sequence (one byte is passed). The three-byte form of a surrogate is taken.
long TakeCode(const unsigned char*& text) {
  const unsigned char lead = *text++;
  if (lead < 0x80) return lead;
  // The lead byte tells how many bytes follow; the shortest form is the only one.
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (more == 0 || lead > 0xF4) return -1;
  long code = lead & (0x3F >> more);
  // A terminator is no continuation byte, so this stops at the end.
  for (int k = 0; k < more; ++k) {
    if ((text[k] & 0xC0) != 0x80) return -1;
    code = code << 6 | (text[k] & 0x3F);
  }
  if (code < kLeast[more] || code > 0x10FFFF) return -1;
  text += more;
  return code;
}

}  // namespace

void Utf8FromWide(const char16_t* wide, std::size_t length, char* out) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned long code = wide[i];
    const bool pair = code >= 0xD800 && code <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] <= 0xDFFF;
    if (pair) code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00u);
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | code >> 6);
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | code >> 12);
      *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | code >> 18);
      *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  *out = '\0';
}

bool WideFromUtf8(const char* name, char16_t* out, std::size_t room) {
  const auto* text = reinterpret_cast<const unsigned char*>(name);
  std::size_t length = 0;
  while (*text != 0) {
    const long code = TakeCode(text);
    if (code < 0 || IsSurrogate(code)) return false;
    // A code past the first plane takes a pair of units; the terminator one more.
    const std::size_t units = code >= 0x10000 ? 2 : 1;
    if (room < length + units + 1) return false;
    if (units == 2) {
      out[length++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out[length++] = static_cast<char16_t>(code);
    }
  }
  if (room < length + 1) return false;
  out[length] = u'\0';
  return true;
}

void ReadableText(const char* text, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes != 0) {
    const unsigned char* start = bytes;
    const long code = TakeCode(bytes);
    if (code >= 0 && IsSurrogate(code)) {
      out += std::sprintf(out, "<U+%04lX>", static_cast<unsigned long>(code));
    } else {
      while (start < bytes) *out++ = static_cast<char>(*start++);
    }
  }
  *out = '\0';
}
