// SPDX-License-Identifier: MIT
// The names' round trip between UTF-16 and UTF-8 on arbitrary input, read
// twice: as UTF-16 units (little-endian pairs of bytes) and as UTF-8 bytes
// (up to the first NUL). Well-formed UTF-8 is judged here by the table of
// byte ranges that the Unicode standard gives, not by the codec's own steps.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "windows/wide_names.h"

namespace {

bool In(unsigned char byte, unsigned low, unsigned high) { return byte >= low && byte <= high; }

// The length of the well-formed sequence at text, or 0 (its Table 3-7).
std::size_t WellFormedLength(const unsigned char* text, std::size_t left) {
  const unsigned char b = text[0];
  const auto cont = [&](std::size_t at, unsigned low = 0x80, unsigned high = 0xBF) {
    return at < left && In(text[at], low, high);
  };
  if (b <= 0x7F) return 1;
  if (In(b, 0xC2, 0xDF)) return cont(1) ? 2 : 0;
  if (b == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if (In(b, 0xE1, 0xEC) || In(b, 0xEE, 0xEF)) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (In(b, 0xF1, 0xF3)) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The UTF-16 units that well-formed text takes, or -1 when it is not.
long UnitsOfUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  long units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = WellFormedLength(bytes + at, text.size() - at);
    if (length == 0) return -1;
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

bool HasLoneSurrogate(const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      return true;
    }
  }
  return false;
}

std::string Utf8Of(const std::u16string& units) {
  std::vector<char> out(kUtf8BytesPerUnit * units.size() + 1);
  Utf8FromWide(units.data(), units.size(), out.data());
  return out.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As UTF-16 units: the UTF-8 is well formed exactly when no surrogate
  // stands alone, and then it comes back as the same units.
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size && (data[i] | data[i + 1]) != 0; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const std::string utf8 = Utf8Of(units);
  Require(utf8.size() <= kUtf8BytesPerUnit * units.size(), "the UTF-8 fits the room the contract gives");
  std::vector<char16_t> back(units.size() + 1);
  const bool converted = WideFromUtf8(utf8.c_str(), back.data(), back.size());
  Require(converted == !HasLoneSurrogate(units), "only a lone surrogate keeps the UTF-8 from coming back");
  Require(converted == (UnitsOfUtf8(utf8) >= 0), "the UTF-8 is well formed exactly when it comes back");
  if (converted) Require(std::u16string(back.data()) == units, "the units come back as they were");
  std::vector<char> readable(kUtf8BytesPerUnit * utf8.size() + 1);
  ReadableText(utf8.c_str(), readable.data());
  Require(UnitsOfUtf8(readable.data()) >= 0, "the readable text is well-formed UTF-8");

  // As UTF-8 bytes: taken exactly when well formed, into exactly the units
  // the sequences take, and given back byte for byte.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const long expected = UnitsOfUtf8(text);
  std::vector<char16_t> wide(text.size() + 1);
  const bool taken = WideFromUtf8(text.c_str(), wide.data(), wide.size());
  Require(taken == (expected >= 0), "exactly the well-formed bytes are taken");
  if (taken) {
    const std::u16string taken16(wide.data());
    Require(static_cast<long>(taken16.size()) == expected, "each sequence takes one unit, or two past the first plane");
    Require(Utf8Of(taken16) == text, "the bytes come back as they were");
    // The room: exactly the units and the terminator, and no less. Each
    // smaller room is a buffer of just that size, so a unit written past it shows.
    std::vector<char16_t> tight(taken16.size() + 1);
    Require(WideFromUtf8(text.c_str(), tight.data(), tight.size()), "the units fit a room of their own size");
    for (std::size_t room = 0; room <= taken16.size() && room <= 64; ++room) {
      std::vector<char16_t> small(room);
      Require(!WideFromUtf8(text.c_str(), small.data(), room), "a room short of the units is refused");
    }
    std::vector<char> same(kUtf8BytesPerUnit * text.size() + 1);
    ReadableText(text.c_str(), same.data());
    Require(text == same.data(), "well-formed text reads as it is");
  }
  return 0;
}
