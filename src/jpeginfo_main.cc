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
              "signature. When it reads no frame header it also says why, in one line\n"
              "\"file: reason.\" on standard error: not a JPEG, an end marker first, a\n"
              "frame of a kind the walk does not read (extended, lossless, hierarchical\n"
              "or arithmetic-coded, its SOF marker named), no marker where one is due,\n"
              "a segment length below 2, or the bytes read ending first.\n"
              "Exit status: 0 a frame header read, or the help or the version shown;\n"
              "1 no start-of-image marker; 2 an end marker first; 3 the walk failed;\n"
              "4 the file cannot be opened; 97 standard output cannot be written;\n"
              "99 not exactly one argument.\n"
              "A lone --help, -h, -? or /? shows this help and a lone --version the\n"
              "version when no file of that name exists (on Windows, DOS and OS/2 in\n"
              "any case, and a lone -? or /? always). The manual page\n"
              "zarven-jpeginfo(1) tells more.\n");
}

// The frame kinds of the SOF markers that the walk over the window skips
// (ISO/IEC 10918-1, table B.1).
const char* FrameKind(int code) {
  switch (code) {
    case 0xC1: return "extended sequential";
    case 0xC3: return "lossless";
    case 0xC5: return "hierarchical sequential";
    case 0xC6: return "hierarchical progressive";
    case 0xC7: return "hierarchical lossless";
    case 0xC9: return "arithmetic-coded sequential";
    case 0xCA: return "arithmetic-coded progressive";
    case 0xCB: return "arithmetic-coded lossless";
    case 0xCD: return "arithmetic-coded hierarchical sequential";
    case 0xCE: return "arithmetic-coded hierarchical progressive";
    case 0xCF: return "arithmetic-coded hierarchical lossless";
    default: return "unknown";
  }
}

// Says in one line on standard error why the walk over the window of file
// name read no frame header.
void SayWhy(const char* name) {
  // The window's offsets fit the int that DOS and OS/2 print.
  const int at = static_cast<int>(walkEnding.at);
  // Skipped, such a frame header is why the walk then met scan data or an end.
  if (walkEnding.unreadFrame != 0) {
    PrintMessage(stderr, "%s: its frame header is SOF%d (%s), a kind the walk does not read.\n", name,
                 walkEnding.unreadFrame - 0xC0, FrameKind(walkEnding.unreadFrame));
    return;
  }
  // A read that filled the window may have left more of the file unread.
  const bool fileEnded = windowLength < kWindowSize;
  switch (walkEnding.end) {
    case kEndNoSoi:
      PrintMessage(stderr, "%s: not a JPEG (no start-of-image marker).\n", name);
      break;
    case kEndNoLength:
      // The walk over the window stops at these three alone.
      if (walkEnding.marker == 0xD9) {
        PrintMessage(stderr, "%s: an end-of-image marker (EOI) at offset %d, before any frame header.\n", name, at);
      } else if (walkEnding.marker == 0x01) {
        PrintMessage(stderr, "%s: a TEM marker at offset %d, before any frame header.\n", name, at);
      } else {
        PrintMessage(stderr, "%s: a restart marker (RST%d) at offset %d, before any frame header.\n", name,
                     walkEnding.marker - 0xD0, at);
      }
      break;
    case kEndNoMarker:
      PrintMessage(stderr, "%s: no marker at offset %d, where one is due.\n", name, at);
      break;
    case kEndShortLength:
      PrintMessage(stderr, "%s: the segment at offset %d gives a length below 2.\n", name, at);
      break;
    case kEndCutShort:
      PrintMessage(stderr, "%s: the %s at offset %d runs past %s.\n", name,
                   walkEnding.marker == 0xC0 || walkEnding.marker == 0xC2 ? "frame header" : "segment", at,
                   fileEnded ? "the end of the file" : "the first 4196 bytes, all the walk reads");
      break;
    case kEndBytesUsed:
      if (fileEnded) {
        PrintMessage(stderr, "%s: the file ends after %d bytes, before any frame header.\n", name, windowLength);
      } else {
        PrintMessage(stderr, "%s: no frame header in the first 4196 bytes, all the walk reads.\n", name);
      }
      break;
    case kEndFrameRead:
      // The walk's status takes this precision for no frame header.
      PrintMessage(stderr, "%s: the frame header at offset %d gives a precision of 255, the walk's mark for none.\n",
                   name, at);
      break;
  }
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
  const int exitStatus = Answered(status);
  // The reason goes with the report: after it, where both streams reach one
  // terminal or file, and not when the report was lost.
  if (status != kJpgFrameRead && exitStatus == status) SayWhy(argv[1]);
  return exitStatus;
}
