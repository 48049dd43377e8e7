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

// The probes' halves that look at bytes already read from the start of a
// file, so that one read can serve both. The GIF check looks at the first
// count bytes of head; the JPEG check at the first windowLength bytes of the
// window of module jpeg.
int CheckBytesForGif(const unsigned char* head, int count, std::uint16_t& width, std::uint16_t& height);
int CheckWindowForJpg(std::uint16_t& width, std::uint16_t& height);

// Reads up to size bytes from the start of name into buffer with one open and
// one read, and returns how many it got; -1 when name is no regular file or
// cannot be opened. A FIFO or a device is refused without blocking on it or
// reading it.
int ReadImageHead(const char* name, unsigned char* buffer, int size);

// Opens name for reading as raw bytes if it is a regular file, refusing
// FIFOs and devices as ReadImageHead does.
std::FILE* OpenImageFile(const char* name);
