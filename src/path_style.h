// SPDX-License-Identifier: MIT
// How each system writes a path, and the rules that follow from it: the page
// writer asks them when it turns a name into a link, start-up when it tells a
// pattern from a name.
#pragma once

#include <cstddef>
#include <string_view>

// How names are turned into links: where a backslash separates directories
// and a drive letter or two leading separators name a root, or not.
enum PathStyle {
  kPosixPaths,
  kDosPaths,  // Windows, DOS and OS/2
};

// The length of a Windows device path's prefix ("\\?\" or "\\.\", either
// separator) at the start of name, else 0. Its '?' and '.' are no pattern.
std::size_t DevicePathPrefixLength(std::string_view name);
