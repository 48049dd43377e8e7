// SPDX-License-Identifier: MIT
#include "zarven.h"

#include <cstring>

#include "credits.h"
#include "form_readers.h"
#include "jpeg.h"
#include "path_style.h"
#include "system.h"

namespace {

constexpr int kHorizontalSpace = 10;
constexpr int kCaptionAllowance = 150;
constexpr int kUnsizedAllowance = 200;
constexpr int kRowBudget = 650;

constexpr const char* kHelpWords[] = {"--help", "-h", "-?", "/?"};

// Writes text so that it can neither end the attribute it stands in nor open
// a tag.
void WriteEscaped(std::FILE* page, const char* text) {
  while (*text != '\0') {
    const std::size_t plain = std::strcspn(text, "&<>\"");
    std::fwrite(text, 1, plain, page);
    text += plain;
    switch (*text) {
      case '&': std::fputs("&amp;", page); break;
      case '<': std::fputs("&lt;", page); break;
      case '>': std::fputs("&gt;", page); break;
      case '"': std::fputs("&quot;", page); break;
      default: return;
    }
    ++text;
  }
}

// Decimal, without leading zeros or blanks. Entries are written with puts and
// this rather than printf: parsing the formats took about a tenth of a run's
// time over many small files.
void WriteNumber(std::FILE* page, unsigned value) {
  char digits[10];  // enough for any 32-bit value
  std::size_t start = sizeof digits;
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && start > 0);
  std::fwrite(digits + start, 1, sizeof digits - start, page);
}

// The sized entry when width is known, else the unsized one: the same IMG
// tag and caption, without the size.
void WriteEntry(std::FILE* page, const char* name, unsigned width, unsigned height) {
  const bool sized = width != 0;
  std::fputs("\n<IMG\n SRC    = \"", page);
  WriteLink(page, name, kSystemPathStyle);
  if (sized) {
    std::fputs("\"\n WIDTH  = ", page);
    WriteNumber(page, width);
    std::fputs("\n HEIGHT = ", page);
    WriteNumber(page, height);
    std::fputs("\n HSPACE = ", page);
    WriteNumber(page, kHorizontalSpace);
    std::fputs("\n ALT    = \"", page);
  } else {
    std::fputs("\"\n ALT    = \"", page);
  }
  WriteEscaped(page, name);
  std::fputs("\"\n ALIGN  = MIDDLE\n>\n ", page);
  WriteEscaped(page, name);
  if (sized) {
    std::fputs(" (", page);
    WriteNumber(page, width);
    std::fputs(" x ", page);
    WriteNumber(page, height);
    std::fputs(")", page);
  }
  std::fputs("\n", page);
}

void WriteTwoDigits(int value, char* out) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// The bytes a path segment may hold as they are (RFC 3986: unreserved,
// sub-delims, ':' and '@'), and '/'.
bool KeptInLink(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
}

}  // namespace

void WriteStamp(const LocalTime& time, char (&stamp)[kStampSize]) {
  static const char kWeekdays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const int weekday = time.weekday >= 0 && time.weekday < 7 ? time.weekday : 0;
  const int month = time.month >= 0 && time.month < 12 ? time.month : 0;
  std::memcpy(stamp, kWeekdays + 3 * weekday, 3);
  stamp[3] = ' ';
  std::memcpy(stamp + 4, kMonths + 3 * month, 3);
  stamp[7] = ' ';
  WriteTwoDigits(time.day, stamp + 8);
  if (stamp[8] == '0') stamp[8] = ' ';
  stamp[10] = ' ';
  WriteTwoDigits(time.hour, stamp + 11);
  stamp[13] = ':';
  WriteTwoDigits(time.minute, stamp + 14);
  stamp[16] = ':';
  WriteTwoDigits(time.second, stamp + 17);
  stamp[19] = ' ';
  WriteTwoDigits(time.year / 100, stamp + 20);
  WriteTwoDigits(time.year, stamp + 22);
  stamp[24] = '\n';
  stamp[25] = '\0';
}

void WriteLink(std::FILE* page, const char* name, PathStyle style) {
  const bool dos = style == kDosPaths;
  const auto separates = [dos](char c) { return c == '/' || (dos && c == '\\'); };
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Until a '/' is written, a ':' would make what stands before it a scheme.
  bool slashWritten = false;
  // A Windows device path ("\\?\", "\\.\") names the same file as the path
  // after its prefix, and "\\?\UNC\server\share" is the share "\\server\share".
  const std::size_t devicePrefix = dos ? DevicePathPrefixLength(name) : 0;
  const bool devicePath = devicePrefix != 0;
  name += devicePrefix;
  if (devicePath && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'n' && (name[2] | 0x20) == 'c' &&
      separates(name[3])) {
    std::fputs("file://", page);
    name += 4;
    slashWritten = true;
  } else if (dos && isLetter(name[0]) && name[1] == ':' && separates(name[2])) {
    std::fputs("file:///", page);
    std::fputc(name[0], page);
    std::fputc(':', page);
    name += 2;
    slashWritten = true;
  } else if (dos && separates(name[0]) && separates(name[1])) {
    // A server and its share.
    std::fputs("file:", page);
    slashWritten = true;
  } else if (!dos && name[0] == '/') {
    // Two leading slashes would name a host; on POSIX they are the root.
    while (name[1] == '/') ++name;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (;; ++name) {
    const char* plain = name;
    while (*name != '\0' && *name != '&' && KeptInLink(static_cast<unsigned char>(*name)) &&
           !(*name == ':' && !slashWritten)) {
      if (*name == '/') slashWritten = true;
      ++name;
    }
    std::fwrite(plain, 1, static_cast<std::size_t>(name - plain), page);
    const unsigned char c = static_cast<unsigned char>(*name);
    if (c == '\0') return;
    if (c == '&') {
      std::fputs("&amp;", page);
    } else if (separates(*name)) {
      std::fputc('/', page);
      slashWritten = true;
    } else {
      const char encoded[] = {'%', kHex[c >> 4], kHex[c & 15], '\0'};
      std::fputs(encoded, page);
    }
  }
}

CommandRequest RequestOf(int argc, char* const* argv) {
  if (argc != 2) return kRequestNames;
  const char* word = argv[1];
  CommandRequest request = kRequestNames;
  for (const char* help : kHelpWords) {
    if (std::strcmp(word, help) == 0) request = kRequestHelp;
  }
  if (std::strcmp(word, "--version") == 0) request = kRequestVersion;
  if (request != kRequestNames && KindOfName(word) != kNameMissing) return kRequestNames;
  return request;
}

int Answered(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "Failed to write standard output!\a\n");
    return 97;
  }
  return status;
}

PageOptions OptionsOf(int argc, char* const* argv) {
  PageOptions options{kSizeGifAndJfif, false, 0};
  bool allSizes = false;
  for (int i = 1; i < argc && i <= 2; ++i) {
    const char* word = argv[i];
    bool* seen = nullptr;
    if (std::strcmp(word, kAllSizesOption) == 0) seen = &allSizes;
    if (std::strcmp(word, kGalleryOption) == 0) seen = &options.gallery;
    if (seen == nullptr || *seen || KindOfName(word) != kNameMissing) break;
    *seen = true;
    ++options.words;
  }
  if (allSizes || options.gallery) options.reach = kSizeAllForms;
  return options;
}

SizeReach ReachOf(int argc, char* const* argv) { return OptionsOf(argc, argv).reach; }

void ZarvenHeader(std::FILE* page) {
  std::fprintf(page, "%s\n", "<HEAD>");
  std::fprintf(page, "%s\n", "<CENTER>");
  std::fprintf(page, "<TITLE>%s</TITLE>\n", "Index of Images");
  std::fprintf(page, "<H1>%s</H1>\n", "Index of Images");
  std::fprintf(page, "%s\n", "</CENTER>");
  std::fprintf(page, "%s\n", "</HEAD>");
  std::fprintf(page, "%s\n\n", "<BODY>");
  std::fprintf(page, "%s\n", "<HR>");
  std::fprintf(page, "<FONT SIZE=-1>\n");
}

bool ZarvenBody(std::FILE* page, int argc, char** argv, SizeReach reach) {
  bool allRead = true;
  int lineWidth = 0;
  // Turn i is names[i]: the system may fetch the next files while this one
  // is probed.
  char* const* names = argv + 1;
  const int count = argc - 1;
  ExpectNames(count, names);
  // Every form's size may take the JPEG walk past the first bytes.
  if (reach == kSizeAllForms) ExpectWalk(JpegWalkOn);
  for (int turn = 0; turn < count; ++turn) {
    const char* name = names[turn];
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    const NameKind kind = KindOfTurn(turn);
    if (kind == kNameMissing) {
      PrintMessage(stderr, "Could not find %s!\n\a", name);
      continue;
    }
    // Directories, FIFOs and devices exist but are never opened. A file is
    // opened and read once, and the probes look at what that read gave; only
    // a JPEG walk over the whole file may read more.
    if (kind == kNameRegularFile && ReadWindow(turn)) {
      const FileStart start = WindowContents();
      for (const FormReader& form : kFormReaders) {
        const SizeReader reader = reach == kSizeAllForms ? form.allSizes : form.plainRun;
        if (reader != nullptr && reader(start, width, height) == 1) break;
      }
    }
    // A file the run lacked the means to read still gets the entry of a file
    // that gives no size, but the run must not pass for a whole success.
    if (kind == kNameRegularFile && LastReadShortage() != nullptr) {
      PrintMessage(stderr, "Could not read %s: %s!\n\a", name, LastReadShortage());
      allRead = false;
    }

    WriteEntry(page, name, width, height);
    lineWidth += width;
    if (width != 0) {
      lineWidth += kCaptionAllowance;
    } else {
      // Set, not added: an unsized entry starts the row's estimate afresh.
      lineWidth = kUnsizedAllowance;
    }
    if (lineWidth > kRowBudget) {
      std::fputs("\n<BR>\n", page);
      lineWidth = 0;
    }
  }
  ExpectNames(0, nullptr);
  return allRead;
}

void ZarvenFooter(std::FILE* page) {
  char stamp[kStampSize];
  WriteStamp(CurrentLocalTime(), stamp);

  std::fprintf(page, "<FONT SIZE=+1>\n");
  std::fprintf(page, "<FONT SIZE=-2>\n");
  std::fprintf(page, "%s\n\n", "</BODY>");
  std::fprintf(page, "%s\n", "<HR>");
  std::fprintf(page, "Page created: %s%s\n", stamp, "\n<BR>\n");
  std::fprintf(page, "This page has automatically been created using %szarven%s \n", "<B>", "</B>");
  std::fprintf(page, "Get more information about it at ");
  std::fputs("\n<A HREF = \"", page);
  WriteEscaped(page, ZARVEN_HOMEPAGE);
  std::fprintf(page, "\">%s</A>\n", "my homepage.");
  std::fprintf(page, "\n<BR>\n");
  std::fprintf(page, "Send comments to: \n");
  std::fprintf(page, "%s\n", "<ADDRESS>");
  std::fputs("<A HREF = \"mailto:", page);
  WriteEscaped(page, ZARVEN_EMAIL);
  std::fputs("\">", page);
  WriteEscaped(page, ZARVEN_AUTHOR);
  std::fputs("</A>\n", page);
  std::fprintf(page, "%s\n", "</ADDRESS>");
  std::fprintf(page, "%s\n", "</HTML>");
}

