// SPDX-License-Identifier: MIT
// Byte builders for image fixtures, so each test shows the file it reads.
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
inline Bytes U32BE(unsigned long value) { return U16BE(value >> 16 & 0xFFFF) + U16BE(value & 0xFFFF); }
inline Bytes U32LE(unsigned long value) { return U16LE(value & 0xFFFF) + U16LE(value >> 16 & 0xFFFF); }
inline Bytes U24LE(unsigned long value) { return U16LE(value & 0xFFFF) + Byte(value >> 16 & 0xFF); }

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

// A photo as cameras write it: Exif with a thumbnail of the given size first,
// so that its frame header lies past the first 4,196 bytes for a thumbnail of
// 4 KB or more.
inline Bytes CameraPhoto(unsigned thumbnail, unsigned height, unsigned width) {
  return Soi() + App1Exif("II", 8, Ifd("II", {MakeEntry("II"), OrientationEntry("II", 1)}) + Bytes(thumbnail, 'D')) +
         Dqt() + Sof(0xC0, height, width) + Dht() + SosAndData() + Marker(0xD9);
}

// PNG: the signature, then an IHDR chunk (8-bit RGB) and its CRC, unchecked.
inline Bytes Png(unsigned long width, unsigned long height, unsigned long ihdrLength = 13) {
  return Bytes("\x89PNG\r\n\x1A\n", 8) + U32BE(ihdrLength) + "IHDR" + U32BE(width) + U32BE(height) +
         Bytes("\x08\x02\x00\x00\x00", 5) + U32BE(0x12345678);
}

// A PNG chunk after IHDR: length, type, data and a CRC, unchecked.
inline Bytes PngChunk(const Bytes& type, const Bytes& data) {
  return U32BE(data.size()) + type + data + U32BE(0x9ABCDEF0);
}
// A TIFF structure whose first IFD, after the header, holds the given entries.
inline Bytes Tiff(const Bytes& mark, const std::vector<Bytes>& entries) {
  return mark + Tiff16(mark, 42) + Tiff32(mark, 8) + Ifd(mark, entries);
}

// WebP: a RIFF file of one chunk.
inline Bytes RiffWebp(const Bytes& type, const Bytes& payload) {
  return "RIFF" + U32LE(4 + 8 + payload.size()) + "WEBP" + type + U32LE(payload.size()) + payload;
}
// A VP8 key frame: frame tag, start code, 14-bit sizes above 2 scaling bits.
inline Bytes WebpLossy(unsigned width, unsigned height, unsigned scale = 0, unsigned tag = 0x029D10) {
  return RiffWebp("VP8 ", Bytes(U24LE(tag)) + Bytes("\x9D\x01\x2A", 3) + U16LE(width | scale << 14) +
                              U16LE(height | scale << 14) + Bytes(8, '\x55'));
}
// A VP8L header: signature 0x2F, then width - 1 and height - 1 in 14 bits each, alpha, version.
inline Bytes WebpLossless(unsigned width, unsigned height, unsigned version = 0) {
  return RiffWebp("VP8L", Byte(0x2F) + U32LE((width - 1) | (height - 1UL) << 14 | 1UL << 28 |
                                            static_cast<unsigned long>(version) << 29) + Bytes(6, '\x55'));
}
// A VP8X header: flags, reserved, canvas width - 1 and height - 1 in 24 bits each.
inline Bytes WebpExtended(unsigned long width, unsigned long height) {
  return RiffWebp("VP8X", Byte(0x10) + Bytes(3, '\0') + U24LE(width - 1) + U24LE(height - 1));
}

// BMP: the file header, then a bitmap header of headerSize bytes that starts
// with the given width and height fields.
inline Bytes Bmp(unsigned headerSize, const Bytes& sizeFields) {
  Bytes header = U32LE(headerSize) + sizeFields;
  if (header.size() < headerSize) header += Bytes(headerSize - header.size(), '\0');
  return "BM" + U32LE(14 + headerSize + 4) + U32LE(0) + U32LE(14 + headerSize) + header + Bytes(4, '\x7F');
}
inline Bytes BmpCore(unsigned width, unsigned height) { return Bmp(12, U16LE(width) + U16LE(height)); }
inline Bytes BmpInfo(long width, long height, unsigned headerSize = 40) {
  return Bmp(headerSize, U32LE(static_cast<unsigned long>(width) & 0xFFFFFFFF) +
                             U32LE(static_cast<unsigned long>(height) & 0xFFFFFFFF));
}

// ISO base media boxes, for AVIF.
inline Bytes Box(const Bytes& type, const Bytes& contents) { return U32BE(8 + contents.size()) + type + contents; }
inline Bytes FullBox(const Bytes& type, unsigned version, unsigned long flags, const Bytes& contents) {
  return Box(type, Byte(version) + Byte(flags >> 16 & 0xFF) + U16BE(flags & 0xFFFF) + contents);
}
inline Bytes Ispe(unsigned long width, unsigned long height) {
  return FullBox("ispe", 0, 0, U32BE(width) + U32BE(height));
}
inline Bytes Irot(unsigned angle) { return Box("irot", Byte(angle)); }
// An ipma box of version 0 with 7-bit indices: one entry per item, its
// property indices with the essential bit where asked.
inline Bytes Ipma(const std::vector<std::pair<unsigned, std::vector<unsigned>>>& items) {
  Bytes contents = U32BE(items.size());
  for (const auto& [item, indices] : items) {
    contents += U16BE(item) + Byte(static_cast<unsigned>(indices.size()));
    for (unsigned index : indices) contents += Byte(index);
  }
  return FullBox("ipma", 0, 0, contents);
}
// An AVIF file: ftyp with the brands, then a meta box whose primary item is
// item 1, with the properties and ipma given, then a media data box.
inline Bytes Avif(const std::vector<Bytes>& properties, const Bytes& ipma, const Bytes& brands = "avifmif1miaf") {
  Bytes ipco;
  for (const Bytes& property : properties) ipco += property;
  const Bytes meta = FullBox("meta", 0, 0,
                             FullBox("hdlr", 0, 0, U32BE(0) + "pict" + Bytes(12, '\0') + Byte(0)) +
                                 FullBox("pitm", 0, 0, U16BE(1)) + Box("iprp", Box("ipco", ipco) + ipma));
  return Box("ftyp", brands.substr(0, 4) + U32BE(0) + brands) + meta + Box("mdat", Bytes(16, '\x12'));
}
