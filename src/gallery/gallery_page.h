// SPDX-License-Identifier: MIT
// The gallery, the page's second form (--gallery): HTML5 for the pictures of
// today, each one a box with its thumbnail, linked to the picture. Pure text
// writers; the run that gathers the entries is gallery.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "system.h"

// The folder beside the page that holds the thumbnails.
constexpr const char* kThumbnailFolder = "imgindex.thumbs";
// The side of the square box each thumbnail is scaled into on the page.
constexpr std::uint32_t kBoxSide = 240;

struct GalleryEntry {
  const char* name;
  std::uint32_t width;  // the picture's size as seen; 0 and 0 when unknown
  std::uint32_t height;
  std::string thumbnail;  // its file name in kThumbnailFolder, empty when it has none
  std::uint32_t thumbWidth;
  std::uint32_t thumbHeight;
};

// width x height as it is when its longest side is at most side, else scaled
// down in proportion until it is, each side rounded and at least 1.
void FitWithin(std::uint32_t side, std::uint32_t width, std::uint32_t height, std::uint32_t* fitWidth,
               std::uint32_t* fitHeight);
// The size a thumbnail of width x height is shown at in its box.
inline void BoxSize(std::uint32_t width, std::uint32_t height, std::uint32_t* shownWidth, std::uint32_t* shownHeight) {
  FitWithin(kBoxSide, width, height, shownWidth, shownHeight);
}

// Writes text for HTML, in content or in a quoted attribute: '&', '<', '>'
// and '"' as references, and every byte that is not part of well-formed UTF-8
// as U+FFFD, the replacement character.
void WriteHtmlText(std::FILE* page, const char* text);

// The page's head, its heading and the opening of the list of boxes.
void GalleryHeader(std::FILE* page);
// One box; links by WriteLink's rule for style.
void GalleryEntryText(std::FILE* page, const GalleryEntry& entry, PathStyle style);
// The end of the list and the foot: the time, as text and as <time>, and the credits.
void GalleryFooter(std::FILE* page, const LocalTime& time);
