// SPDX-License-Identifier: MIT
// Prints what the marker walk finds in a file and exits with its status.
#include <cstdio>

#include "jpeg.h"
#include "system.h"
#include "version.h"
#include "zarven.h"

namespace {

void Help() {
  std::printf("Usage: zarven-jpeginfo <file>\n"
              "Shows what zarven's JPEG marker walk finds in the first 4196 bytes of file:\n"
              "the precision, height, width and colours of the first baseline or\n"
              "progressive frame header. Unlike zarven it does not ask for the JFIF\n"
              "signature. The exit status is the walk's: 0 frame header read, 1 no\n"
              "start-of-image marker, 2 an end marker first, 3 the walk failed; 4 the\n"
              "file cannot be opened.\n"
              "A lone --help, -h, -? or /? shows this help and a lone --version the\n"
              "version when no file of that name exists (on Windows, DOS and OS/2 in\n"
              "any case, and a lone -? or /? always). The manual page\n"
              "zarven-jpeginfo(1) tells more.\n");
}

}  // namespace

int main(int argc, char** argv) {
  UseSystemArguments(argc, argv);
  if (argc != 2) {
    std::printf("Usage: zarven-jpeginfo <file>\n");
    return 99;
  }
  switch (RequestOf(argc, argv)) {
    case kRequestHelp: Help(); return Answered(0);
    case kRequestVersion: std::printf("zarven-jpeginfo %s\n", ZARVEN_VERSION); return Answered(0);
    case kRequestNames: break;
  }
  // One turn, read as zarven reads each of its files.
  ExpectNames(1, argv + 1);
  const bool read = KindOfTurn(0) == kNameRegularFile && ReadWindow(0);
  ExpectNames(0, nullptr);
  if (!read) {
    PrintMessage(stderr, "Could not open %s!\n", argv[1]);
    return 4;
  }
  JpgInfo info{0, 0, 0, 0, 0};
  const int status = DetermineJPGInfo(info, kWalkWindow);
  InformJpgInfo(info);
  return Answered(status);
}
