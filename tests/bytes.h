// Byte builders for GIF and JPEG fixtures, so each test shows the file it reads.
#pragma once

#include <string>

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
// A frame header: precision, lines, samples per line, then one spec per component.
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
