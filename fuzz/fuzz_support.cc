// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include "support.h"

const std::string& ScratchDir() {
  // Removed with all it holds when the process ends.
  static const TempDir scratch;
  return scratch.path();
}
