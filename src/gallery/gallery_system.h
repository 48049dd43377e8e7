// SPDX-License-Identifier: MIT
// The services the gallery asks of the system, beside those of system.h: the
// thumbnail folder, kept the way the page is (opened once without following
// a link, every later step on its descriptor, files written to a temporary
// name and renamed), and the pictures read whole. Safe to call from several
// threads at once, but for OpenThumbnailFolder and CloseThumbnailFolder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Opens the folder name in the current directory, making it first where
// there is none. False, the reason in a few words in *why, when it is no
// folder, a link, or a folder of another user, or it cannot be made or opened.
bool OpenThumbnailFolder(const char* name, const char** why);
void CloseThumbnailFolder();
// Calls each with every name in the folder that is a regular file (links and
// everything else left out).
void ListThumbnailFolder(void (*each)(void* context, const char* name), void* context);
// Writes bytes as name in the folder, replacing any file of that name, by a
// temporary file that is renamed into place once it is whole; false, and
// nothing left behind, when that fails.
bool WriteThumbnailFile(const char* name, const unsigned char* bytes, std::size_t size);
// Removes name from the folder if it is a regular file of this user.
void RemoveThumbnailFile(const char* name);
// The temporary names WriteThumbnailFile writes under: a dot, the final
// name, a dot, a number with perhaps a '-' in it, and this.
constexpr const char* kThumbnailPartSuffix = ".part";

// What tells a picture from the picture that stood under its name before.
struct PictureIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t size;
  std::int64_t seconds;  // last modified
  std::int64_t nanoseconds;
};
// Opens name for reading and tells its identity, taken from the file opened;
// -1 when it is no regular file or cannot be opened.
int OpenPicture(const char* name, PictureIdentity* identity);
// Reads the whole picture opened, of identity.size bytes; false when it
// reads fewer.
bool ReadPicture(int picture, std::uint64_t size, std::vector<unsigned char>* bytes);
void ClosePicture(int picture);

// The function symbol of the shared library, loaded at the first call (the
// library stays loaded until the process ends); nullptr when either cannot be
// found. A library that only a few runs need is loaded only by those, so that
// every other run starts as quickly as before.
void* LibraryFunction(const char* library, const char* symbol);

// Whether standard error goes to a terminal, where progress may be shown.
bool StandardErrorIsTerminal();
