// SPDX-License-Identifier: MIT
// The table of readers: every form the page sizes, in the order the page
// writer tries them, with the reader each run uses. Adding a form is a reader
// of its own in src/readers/, a row here and a line in cmake/sources.cmake.
#pragma once

#include <cstdint>

#include "jpeg.h"
#include "readers/avif.h"
#include "readers/bmp.h"
#include "readers/byte_cursor.h"
#include "readers/gif.h"
#include "readers/png.h"
#include "readers/webp.h"

// Returns 1 when start, the first bytes of a file, is of the reader's form
// and sets width and height to its size; otherwise 0, and the slots are left
// alone.
using SizeReader = int (*)(const FileStart& start, std::uint16_t& width, std::uint16_t& height);

struct FormReader {
  const char* name;
  SizeReader plainRun;  // the run without options; nullptr where it sizes no file of this form
  SizeReader allSizes;  // the run with --all-sizes
};

// The first reader of the run that returns 1 gives the size.
inline constexpr FormReader kFormReaders[] = {
    // Before JPEG, as the run without options always tried them: a file may
    // begin with "GIF" and hold "JFIF" at offset 6.
    {"GIF", CheckForGif, CheckForGif},
    // The signatures of these four exclude one another and JPEG's SOI, so
    // their order among themselves decides nothing.
    {"PNG", nullptr, CheckForPng},
    {"WebP", nullptr, CheckForWebp},
    {"AVIF", nullptr, CheckForAvif},
    {"BMP", nullptr, CheckForBmp},
    // Last: with --all-sizes its walk over the whole file may move the
    // window on, and every reader above reads the window.
    {"JPEG", CheckForJfif, CheckForAnyJpeg},
};
