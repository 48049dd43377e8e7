// SPDX-License-Identifier: MIT
// The builds without the decoding libraries (and DOS and OS/2, which never
// have them): --gallery says it is not available, and main never calls these.
#include "gallery/gallery.h"

const bool kGalleryBuilt = false;

bool WriteGallery(std::FILE* /*page*/, int /*argc*/, char** /*argv*/) { return false; }

void RemoveStaleThumbnails() {}
