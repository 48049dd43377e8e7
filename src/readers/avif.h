// SPDX-License-Identifier: MIT
// The size of an AVIF file, from the properties of its primary item.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// Returns 1 when start is an AVIF file (a first "ftyp" box naming the brand
// avif or avis) whose "meta" box lies whole in start and gives the primary
// item an "ispe" property of a size the slots can hold (GiveSize), and sets
// width and height to it, swapped when an "irot" property of the item turns
// it a quarter. Otherwise 0, and the slots are left alone; so is an item
// cropped by a "clap" property, whose size as seen is not worked out here.
int CheckForAvif(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
