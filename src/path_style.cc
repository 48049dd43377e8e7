// SPDX-License-Identifier: MIT
#include "path_style.h"

namespace {

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::size_t DevicePathPrefixLength(std::string_view name) {
  // Either slash counts at each of the three separator places, so "//./x" and "\\?\x" both give 4,
  // while "\\host\x" gives 0.
  const bool prefixed = name.size() >= 4 && IsDosSeparator(name[0]) && IsDosSeparator(name[1]) &&
                        (name[2] == '?' || name[2] == '.') && IsDosSeparator(name[3]);
  return prefixed ? 4 : 0;
}
