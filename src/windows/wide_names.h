// SPDX-License-Identifier: MIT
// Names between UTF-8, which the tool holds inside, and UTF-16, which the
// Windows calls take. Pure functions of their arguments, built and tested on
// every system; the caller owns every buffer.
//
// A lone surrogate, which UTF-8 cannot hold, is kept in the three bytes its
// code would take: such a name stays itself, is never found, and is reported.
#pragma once

#include <cstddef>

// The most UTF-8 bytes one UTF-16 unit becomes (a pair of units becomes 4).
constexpr std::size_t kUtf8BytesPerUnit = 3;

// Writes the UTF-8 of length UTF-16 units and a terminator to out, which has
// room for kUtf8BytesPerUnit bytes a unit and the terminator.
void Utf8FromWide(const char16_t* wide, std::size_t length, char* out);

// Writes the UTF-16 of name and a terminator to out, which has room for room
// units; false when name is no UTF-8 (a lone surrogate's three bytes among
// others) or its units and the terminator do not fit.
bool WideFromUtf8(const char* name, char16_t* out, std::size_t room);

// Writes text to out with each lone surrogate spelled "<U+D800>": readable,
// and never a name, which cannot hold '<'. out has room for kUtf8BytesPerUnit
// bytes a byte of text and the terminator.
void ReadableText(const char* text, char* out);
