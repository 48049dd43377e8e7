// SPDX-License-Identifier: MIT
// The index page writers and the two image size probes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "system.h"

constexpr const char* kPageName = "imgindex.htm";

// What a command line asks of either program.
enum CommandRequest {
  kRequestNames,    // every argument is a file name
  kRequestHelp,     // the only argument is --help, -h, -? or /?
  kRequestVersion,  // the only argument is --version
};
// A lone word for help or the version asks for that only when no file of
// that name exists, so that such a file is still taken as a name.
CommandRequest RequestOf(int argc, char* const* argv);

void ZarvenHeader(std::FILE* page);
// Writes one entry for each of argv[1] to argv[argc - 1] that exists.
void ZarvenBody(std::FILE* page, int argc, char** argv);
void ZarvenFooter(std::FILE* page);

// Writes name as the SRC of an IMG tag: a URL reference that reaches the file
// named, read as a path of the given style. Every byte that a path segment
// may not hold as it is is percent-encoded, and '&' is written "&amp;".
void WriteLink(std::FILE* page, const char* name, PathStyle style);

// The probes look at the window of module jpeg, which ZarvenBody fills once
// per file from its start, and leave width and height alone unless they
// recognise the file.
int CheckForGif(std::uint16_t& width, std::uint16_t& height);
int CheckForJpg(std::uint16_t& width, std::uint16_t& height);
