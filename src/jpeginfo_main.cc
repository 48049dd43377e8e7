// SPDX-License-Identifier: MIT
// Prints what the marker walk finds in a file and exits with its status.
#include <cstdio>

#include "jpeg.h"
#include "system.h"

int main(int argc, char** argv) {
  UseSystemArguments(argc, argv);
  if (argc != 2) {
    std::printf("Usage: zarven-jpeginfo <file>\n");
    return 99;
  }
  if (!ReadWindow(argv[1])) {
    PrintMessage(stderr, "Could not open %s!\n", argv[1]);
    return 4;
  }
  JpgInfo info{0, 0, 0, 0, 0};
  const int status = DetermineJPGInfo(info);
  InformJpgInfo(info);
  // A report that never arrived must not pass for the walk's result.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "Failed to write standard output!\a\n");
    return 97;
  }
  return status;
}
