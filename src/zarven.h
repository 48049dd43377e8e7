// SPDX-License-Identifier: MIT
// The index page writers and the two image size probes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jpeg.h"
#include "system.h"

constexpr const char* kPageName = "imgindex.htm";

void ZarvenHeader(std::FILE* page);
// Writes one entry for each of argv[1] to argv[argc - 1] that exists.
void ZarvenBody(std::FILE* page, int argc, char** argv);
void ZarvenFooter(std::FILE* page);

// Writes name as the SRC of an IMG tag: a URL reference that reaches the file
// named, read as a path of the given style. Every byte that a path segment
// may not hold as it is is percent-encoded, and '&' is written "&amp;".
void WriteLink(std::FILE* page, const char* name, PathStyle style);

// The probes look at start, the first bytes of one file as a read left them
// in the window of module jpeg (WindowContents()), and leave width and height
// alone unless they recognise the file.
int CheckForGif(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
int CheckForJpg(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
