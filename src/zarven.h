// The index page writers and the two image size probes.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr const char* kPageName = "imgindex.htm";

void ZarvenHeader(std::FILE* page);
// Writes one entry for each of argv[1] to argv[argc - 1] that exists.
void ZarvenBody(std::FILE* page, int argc, char** argv);
void ZarvenFooter(std::FILE* page);

// The probes look at the window of module jpeg, which ZarvenBody fills once
// per file from its start, and leave width and height alone unless they
// recognise the file.
int CheckForGif(std::uint16_t& width, std::uint16_t& height);
int CheckForJpg(std::uint16_t& width, std::uint16_t& height);
