// SPDX-License-Identifier: MIT
// Byte builders for GIF and JPEG fixtures, so each test shows the file it reads.
#pragma once

#include <string>
#include <vector>

using Bytes = std::string;

inline Bytes U16BE(unsigned value) {
  return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}
inline Bytes U16LE(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}
inline Bytes Byte(unsigned value) { return Bytes(1, static_cast<char>(value)); }

// A logical screen descriptor after the signature, then an empty colour table flag.
inline Bytes Gif(const char* version, unsigned width, unsigned height) {
  return Bytes("GIF") + version + U16LE(width) + U16LE(height) + Bytes("\xF7\x00\x00", 3) +
         Bytes(12, '\x11');
}

inline Bytes Soi() { return Bytes("\xFF\xD8", 2); }
// A marker that stands alone, without a length: TEM, RSTn, EOI.
inline Bytes Marker(unsigned code) { return Byte(0xFF) + Byte(code); }
// A segment whose length counts its own two bytes.
inline Bytes Segment(unsigned code, const Bytes& payload) {
  return Marker(code) + U16BE(static_cast<unsigned>(payload.size()) + 2) + payload;
}
inline Bytes App0Jfif() {
  return Segment(0xE0, Bytes("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
}
inline Bytes Dqt() { return Segment(0xDB, Byte(0) + Bytes(64, '\x10')); }
inline Bytes Dht() { return Segment(0xC4, Byte(0) + Bytes(16, '\x00') + Bytes(1, '\x01')); }
// A frame header: precision, lines, samples per line, then the parameters of each component.
inline Bytes Sof(unsigned code, unsigned height, unsigned width, unsigned components = 3,
                 unsigned precision = 8) {
  Bytes payload = Byte(precision) + U16BE(height) + U16BE(width) + Byte(components);
  for (unsigned c = 1; c <= components; ++c) payload += Byte(c) + Byte(0x11) + Byte(0);
  return Segment(code, payload);
}
// A scan header followed by entropy-coded data, which holds no marker.
inline Bytes SosAndData() {
  return Segment(0xDA, Bytes("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10)) +
         Bytes("\x12\x34\x56\x78\x9A", 5);
}
inline Bytes Jfif(unsigned code, unsigned height, unsigned width) {
  return Soi() + App0Jfif() + Dqt() + Sof(code, height, width) + Dht() + SosAndData() + Marker(0xD9);
}

// Exif fixtures. A TIFF structure is written in the byte order its mark names:
// "II" little-endian; any other mark is written big-endian, as "MM" is.
inline Bytes Tiff16(const Bytes& mark, unsigned value) { return mark == "II" ? U16LE(value) : U16BE(value); }
inline Bytes Tiff32(const Bytes& mark, unsigned long value) {
  return mark == "II" ? U16LE(value & 0xFFFF) + U16LE(value >> 16 & 0xFFFF)
                      : U16BE(value >> 16 & 0xFFFF) + U16BE(value & 0xFFFF);
}
// A 12-byte IFD entry: tag, type, count, then the four bytes of its value field.
inline Bytes IfdEntry(const Bytes& mark, unsigned tag, unsigned type, unsigned long count, const Bytes& field) {
  return Tiff16(mark, tag) + Tiff16(mark, type) + Tiff32(mark, count) + field;
}
// An orientation entry (tag 0x0112): a SHORT stands in the first two bytes of its field.
inline Bytes OrientationEntry(const Bytes& mark, unsigned value, unsigned type = 3, unsigned long count = 1) {
  return IfdEntry(mark, 0x0112, type, count, Tiff16(mark, value) + Bytes(2, '\0'));
}
// A Make entry (tag 0x010F) whose short text fits in its value field.
inline Bytes MakeEntry(const Bytes& mark) { return IfdEntry(mark, 0x010F, 2, 4, Bytes("Cam\0", 4)); }
// An IFD that declares count entries, holds the given ones, and links to no next IFD.
inline Bytes Ifd(const Bytes& mark, unsigned count, const std::vector<Bytes>& entries) {
  Bytes ifd = Tiff16(mark, count);
  for (const Bytes& entry : entries) ifd += entry;
  return ifd + Tiff32(mark, 0);
}
inline Bytes Ifd(const Bytes& mark, const std::vector<Bytes>& entries) {
  return Ifd(mark, static_cast<unsigned>(entries.size()), entries);
}
// An Exif APP1 segment: "Exif" and two zero bytes, the 8-byte TIFF header
// (mark, magic, offset of the first IFD from the header's start), then rest.
inline Bytes App1Exif(const Bytes& mark, unsigned long ifdOffset, const Bytes& rest, unsigned magic = 42) {
  return Segment(0xE1, Bytes("Exif\0\0", 6) + mark + Tiff16(mark, magic) + Tiff32(mark, ifdOffset) + rest);
}
// The common layout: the first IFD right after the header, holding a Make
// entry and then the orientation.
inline Bytes App1Orientation(const Bytes& mark, unsigned orientation) {
  return App1Exif(mark, 8, Ifd(mark, {MakeEntry(mark), OrientationEntry(mark, orientation)}));
}
