// SPDX-License-Identifier: MIT
// The gallery run (--gallery): the same names, messages and statuses as a run
// with --all-sizes, a thumbnail made on every core for each picture that has
// none yet, and the page in its second form (gallery_page.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Whether this build makes galleries: false where the decoding libraries
// were not built in (and on DOS and OS/2, which never have them).
extern const bool kGalleryBuilt;

// Writes the whole gallery page for argv[1] to argv[argc - 1], making and
// reusing thumbnails in the thumbnail folder. False when the run was not a
// whole success: a file that exists could not be read for want of a resource
// of the run, or a thumbnail or the folder could not be written; each is
// reported on standard error.
bool WriteGallery(std::FILE* page, int argc, char** argv);
// Once the page is in place: removes the thumbnails that it no longer shows,
// and only files this tool made.
void RemoveStaleThumbnails();

// A thumbnail's file name: a digest of the picture's identity (device, inode,
// size, time of its last change), whatever name it goes by, and the
// picture's size as seen, "0123456789abcdef-4032x3024.jpg".
// ThumbnailNameParts takes one apart; false for any other name.
struct PictureIdentity;
std::string ThumbnailName(const PictureIdentity& identity, std::uint32_t width, std::uint32_t height);
bool ThumbnailNameParts(const char* file, std::uint64_t* digest, std::uint32_t* width, std::uint32_t* height);
std::uint64_t PictureDigest(const PictureIdentity& identity);
