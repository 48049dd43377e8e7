// SPDX-License-Identifier: MIT
// The index page writers, and the JPEG probe of each reach.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jpeg.h"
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
// An answer or report on standard output that never arrived must not pass for
// one: status once it is all written, else 97 with "Failed to write standard
// output!" on standard error.
int Answered(int status);

// Which files get a size.
enum SizeReach {
  kSizeGifAndJfif,  // GIF, and JPEG in JFIF form with its frame header in the window
  kSizeAllForms,    // besides, every JPEG, PNG, WebP, AVIF and BMP (--all-sizes)
};
// The option that widens the reach, taken only as the first argument and,
// like the help words, only when no file of that name exists.
constexpr const char* kAllSizesOption = "--all-sizes";
// The option that asks for the gallery, the page's second form, which sizes
// as --all-sizes does.
constexpr const char* kGalleryOption = "--gallery";
// What the options before the names ask for.
struct PageOptions {
  SizeReach reach;
  bool gallery;
  int words;  // how many arguments, from argv[1] on, are options
};
// argv[1], and argv[2] after an option, may each be --all-sizes or
// --gallery, in either order, each once, and each only where no file has its
// name; --gallery implies --all-sizes.
PageOptions OptionsOf(int argc, char* const* argv);
// OptionsOf(argc, argv).reach.
SizeReach ReachOf(int argc, char* const* argv);

// Writes the page's fixed head, up to the opening of the entries.
void ZarvenHeader(std::FILE* page);
// Writes one entry for each of argv[1] to argv[argc - 1] that exists, sized
// when a probe of the reach recognises the file, with a line break wherever
// the row grows past its budget; each name that does not exist is reported on
// standard error instead. Each name is one turn of the system (ExpectNames).
// False when a file that exists could not be read for want of a resource of
// the run (LastReadShortage); it is reported on standard error and gets its
// entry.
bool ZarvenBody(std::FILE* page, int argc, char** argv, SizeReach reach);
// Writes the page's foot: the current local time and the credits.
void ZarvenFooter(std::FILE* page);

// The foot's time stamp, "Thu Dec 17 00:52:17 2026" and a line feed: English
// names whatever the system's language, the day padded with a blank.
constexpr int kStampSize = 26;
void WriteStamp(const LocalTime& time, char (&stamp)[kStampSize]);

// Writes name as the SRC of an IMG tag: a URL reference that reaches the file
// named, read as a path of the given style. Every byte that a path segment
// may not hold as it is is percent-encoded, and '&' is written "&amp;".
void WriteLink(std::FILE* page, const char* name, PathStyle style);

