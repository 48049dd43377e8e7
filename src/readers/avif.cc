// SPDX-License-Identifier: MIT
#include "readers/avif.h"

namespace {

// One box (ISO/IEC 14496-12, 4.2): its type and its contents.
struct Box {
  std::uint32_t type;
  ByteCursor contents;
};

constexpr std::uint32_t FourCc(const char (&name)[5]) {
  return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 |
         std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(name[2])} << 8 | static_cast<unsigned char>(name[3]);
}

// Takes the next box whole: a 32-bit size that counts the header, or 1 for a
// 64-bit size after the type. A box that runs to the end of the file (size 0)
// is never whole in the bytes read.
bool TakeBox(ByteCursor& cursor, Box* box) {
  std::uint32_t size = 0;
  if (!TakeBE(cursor, 4, &size) || !TakeBE(cursor, 4, &box->type)) return false;
  std::uint32_t header = 8;
  if (size == 1) {
    std::uint32_t high = 0;
    if (!TakeBE(cursor, 4, &high) || high != 0 || !TakeBE(cursor, 4, &size)) return false;
    header = 16;
  }
  if (size < header) return false;
  return TakeRange(cursor, size - header, &box->contents);
}

// Finds the first box of type among those that fill cursor.
bool FindBox(ByteCursor cursor, std::uint32_t type, Box* found) {
  while (TakeBox(cursor, found)) {
    if (found->type == type) return true;
  }
  return false;
}

// A full box begins with its version and 24 bits of flags.
bool TakeVersion(ByteCursor& contents, std::uint32_t* version, std::uint32_t* flags) {
  return TakeBE(contents, 1, version) && TakeBE(contents, 3, flags);
}

bool HasAvifBrand(ByteCursor ftyp) {
  std::uint32_t brand = 0;
  if (!TakeBE(ftyp, 4, &brand) || !Skip(ftyp, 4)) return false;  // then the minor version
  do {
    if (brand == FourCc("avif") || brand == FourCc("avis")) return true;
  } while (TakeBE(ftyp, 4, &brand));
  return false;
}

bool PrimaryItem(ByteCursor meta, std::uint32_t* item) {
  Box pitm;
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  if (!FindBox(meta, FourCc("pitm"), &pitm) || !TakeVersion(pitm.contents, &version, &flags)) return false;
  return TakeBE(pitm.contents, version == 0 ? 2 : 4, item);
}

// The property at 1-based index among the boxes of ipco.
bool Property(ByteCursor ipco, std::uint32_t index, Box* property) {
  for (std::uint32_t i = 1; TakeBox(ipco, property); ++i) {
    if (i == index) return true;
  }
  return false;
}

// What the properties of one item say about its size.
struct ItemSize {
  bool sized;
  bool cropped;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t turns;  // quarter turns anticlockwise
};

bool ApplyProperty(Box property, ItemSize* size) {
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  if (property.type == FourCc("ispe")) {
    size->sized = TakeVersion(property.contents, &version, &flags) && TakeBE(property.contents, 4, &size->width) &&
                  TakeBE(property.contents, 4, &size->height);
    return size->sized;
  }
  if (property.type == FourCc("irot")) {
    std::uint32_t angle = 0;
    if (!TakeBE(property.contents, 1, &angle)) return false;
    size->turns = angle & 3;
  }
  if (property.type == FourCc("clap")) size->cropped = true;
  return true;
}

// Goes through the associations of ipma (ISO/IEC 23008-12, 9.3) for item,
// applying each property it names.
bool ReadAssociations(ByteCursor ipma, ByteCursor ipco, std::uint32_t item, ItemSize* size) {
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  std::uint32_t entries = 0;
  if (!TakeVersion(ipma, &version, &flags) || !TakeBE(ipma, 4, &entries)) return false;
  const int idBytes = version < 1 ? 2 : 4;
  const int indexBytes = (flags & 1) != 0 ? 2 : 1;
  const std::uint32_t essentialBit = indexBytes == 2 ? 0x8000 : 0x80;
  for (std::uint32_t entry = 0; entry < entries; ++entry) {
    std::uint32_t id = 0;
    std::uint32_t count = 0;
    if (!TakeBE(ipma, idBytes, &id) || !TakeBE(ipma, 1, &count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t association = 0;
      if (!TakeBE(ipma, indexBytes, &association)) return false;
      const std::uint32_t index = association & (essentialBit - 1);
      Box property;
      // Index 0 names no property.
      if (id != item || index == 0) continue;
      if (!Property(ipco, index, &property) || !ApplyProperty(property, size)) return false;
    }
  }
  return true;
}

}  // namespace

int CheckForAvif(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  ByteCursor file = CursorOver(start);
  Box ftyp;
  if (!TakeBox(file, &ftyp) || ftyp.type != FourCc("ftyp") || !HasAvifBrand(ftyp.contents)) return 0;
  Box meta;
  Box iprp;
  Box ipco;
  Box ipma;
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  std::uint32_t item = 0;
  if (!FindBox(file, FourCc("meta"), &meta) || !TakeVersion(meta.contents, &version, &flags) ||
      !PrimaryItem(meta.contents, &item) || !FindBox(meta.contents, FourCc("iprp"), &iprp) ||
      !FindBox(iprp.contents, FourCc("ipco"), &ipco) || !FindBox(iprp.contents, FourCc("ipma"), &ipma)) {
    return 0;
  }
  ItemSize size{false, false, 0, 0, 0};
  if (!ReadAssociations(ipma.contents, ipco.contents, item, &size) || !size.sized || size.cropped) return 0;
  const bool quarterTurn = (size.turns & 1) != 0;
  return GiveSize(quarterTurn ? size.height : size.width, quarterTurn ? size.width : size.height, width, height)
             ? 1
             : 0;
}
