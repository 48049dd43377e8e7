// The index page writers and the two image size probes.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr const char* kPageName = "imgindex.htm";

void ZarvenHeader(std::FILE* page);
// Writes one entry for each of argv[1] to argv[argc - 1] that exists.
void ZarvenBody(std::FILE* page, int argc, char** argv);
void ZarvenFooter(std::FILE* page);

// Both probes leave width and height alone unless they recognise the file.
int CheckForGif(const char* name, std::uint16_t& width, std::uint16_t& height);
int CheckForJpg(const char* name, std::uint16_t& width, std::uint16_t& height);

// Opens name for reading as raw bytes if it is a regular file; a FIFO or a
// device is refused without blocking on it or reading it.
std::FILE* OpenImageFile(const char* name);
