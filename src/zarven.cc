#include "zarven.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "jpeg.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef ZARVEN_HOMEPAGE
#define ZARVEN_HOMEPAGE "https://example.org/"
#endif
#ifndef ZARVEN_EMAIL
#define ZARVEN_EMAIL "zarven@example.org"
#endif
#ifndef ZARVEN_AUTHOR
#define ZARVEN_AUTHOR "The zarven maintainers"
#endif

namespace {

constexpr int kHorizontalSpace = 10;
constexpr int kCaptionAllowance = 150;
constexpr int kUnsizedAllowance = 200;
constexpr int kRowBudget = 650;

// Writes name so that it can neither end the attribute it stands in nor open
// a tag. In a link, % # ? are percent-encoded too, so the link reaches the file.
void WriteName(std::FILE* page, const char* name, bool inLink) {
  const char* special = inLink ? "&<>\"%#?" : "&<>\"";
  while (*name != '\0') {
    const std::size_t plain = std::strcspn(name, special);
    std::fwrite(name, 1, plain, page);
    name += plain;
    if (*name == '\0') break;
    switch (*name) {
      case '&': std::fputs("&amp;", page); break;
      case '<': std::fputs("&lt;", page); break;
      case '>': std::fputs("&gt;", page); break;
      case '"': std::fputs("&quot;", page); break;
      case '%': std::fputs("%25", page); break;
      case '#': std::fputs("%23", page); break;
      case '?': std::fputs("%3F", page); break;
      default: break;
    }
    ++name;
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

void WriteSizedEntry(std::FILE* page, const char* name, unsigned width, unsigned height) {
  std::fputs("\n<IMG\n SRC    = \"", page);
  WriteName(page, name, true);
  std::fputs("\"\n WIDTH  = ", page);
  WriteNumber(page, width);
  std::fputs("\n HEIGHT = ", page);
  WriteNumber(page, height);
  std::fputs("\n HSPACE = ", page);
  WriteNumber(page, kHorizontalSpace);
  std::fputs("\n ALT    = \"", page);
  WriteName(page, name, false);
  std::fputs("\"\n ALIGN  = MIDDLE\n>\n ", page);
  WriteName(page, name, false);
  std::fputs(" (", page);
  WriteNumber(page, width);
  std::fputs(" x ", page);
  WriteNumber(page, height);
  std::fputs(")\n", page);
}

void WriteUnsizedEntry(std::FILE* page, const char* name) {
  std::fputs("\n<IMG\n SRC    = \"", page);
  WriteName(page, name, true);
  std::fputs("\"\n ALT    = \"", page);
  WriteName(page, name, false);
  std::fputs("\"\n ALIGN  = MIDDLE\n>\n ", page);
  WriteName(page, name, false);
  std::fputs("\n", page);
}

// Fills the walk's window from the start of name; false when name is no
// regular file or cannot be read.
bool FillWindow(const char* name) {
  const int count = ReadImageHead(name, imageHeader, kWindowSize);
  if (count < 0) return false;
  windowLength = count;
  return true;
}

}  // namespace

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

void ZarvenBody(std::FILE* page, int argc, char** argv) {
  int lineWidth = 0;
  for (int i = 1; i < argc; ++i) {
    const char* name = argv[i];
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    struct stat status;
    if (stat(name, &status) != 0) {
      std::fprintf(stderr, "Could not find %s!\n\a", name);
      continue;
    }
    // Directories, FIFOs and devices exist but are never opened. A file is
    // opened and read once, and both probes look at what that read gave.
    if (S_ISREG(status.st_mode) && FillWindow(name) &&
        CheckBytesForGif(imageHeader, windowLength, width, height) == 0) {
      CheckWindowForJpg(width, height);
    }

    lineWidth += width;
    if (width != 0) {
      WriteSizedEntry(page, name, width, height);
      lineWidth += kCaptionAllowance;
    } else {
      WriteUnsizedEntry(page, name);
      lineWidth = kUnsizedAllowance;
    }
    if (lineWidth > kRowBudget) {
      std::fputs("\n<BR>\n", page);
      lineWidth = 0;
    }
  }
}

void ZarvenFooter(std::FILE* page) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (const std::tm* converted = std::localtime(&now)) local = *converted;
  // The program never sets a locale, so the names are the English ones.
  char names[16];
  char clock[32];
  std::strftime(names, sizeof names, "%a %b", &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S %Y", &local);
  // The day is padded with a blank; not every C runtime knows strftime's %e.
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%s %2d %s\n", names, local.tm_mday, clock);

  std::fprintf(page, "<FONT SIZE=+1>\n");
  std::fprintf(page, "<FONT SIZE=-2>\n");
  std::fprintf(page, "%s\n\n", "</BODY>");
  std::fprintf(page, "%s\n", "<HR>");
  std::fprintf(page, "Page created: %s%s\n", stamp, "\n<BR>\n");
  std::fprintf(page, "This page has automatically been created using %szarven%s \n", "<B>", "</B>");
  std::fprintf(page, "Get more information about it at ");
  std::fprintf(page, "\n<A HREF = \"%s\">%s</A>\n", ZARVEN_HOMEPAGE, "my homepage.");
  std::fprintf(page, "\n<BR>\n");
  std::fprintf(page, "Send comments to: \n");
  std::fprintf(page, "%s\n", "<ADDRESS>");
  std::fprintf(page, "<A HREF = \"mailto:%s\">%s</A>\n", ZARVEN_EMAIL, ZARVEN_AUTHOR);
  std::fprintf(page, "%s\n", "</ADDRESS>");
  std::fprintf(page, "%s\n", "</HTML>");
}

namespace {

#ifndef _WIN32
// Non-blocking, so that a FIFO put in a file's place cannot stall the run;
// the file must still be a regular one once open.
int OpenRegularFile(const char* name, struct stat* status) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif

}  // namespace

int ReadImageHead(const char* name, unsigned char* buffer, int size) {
#ifdef _WIN32
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return -1;
  const int count = static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(size), file));
  std::fclose(file);
  return count;
#else
  struct stat status;
  const int fd = OpenRegularFile(name, &status);
  if (fd < 0) return -1;
  // Plain reads, not stdio, which would read a 4096-byte block and then
  // another for a window of 4196. The size known from fstat ends the loop
  // without a last read that returns 0.
  const off_t wanted = status.st_size < size ? status.st_size : size;
  off_t count = 0;
  while (count < wanted) {
    const ssize_t got = read(fd, buffer + count, static_cast<std::size_t>(wanted - count));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    count += got;
  }
  close(fd);
  return static_cast<int>(count);
#endif
}

std::FILE* OpenImageFile(const char* name) {
#ifdef _WIN32
  return std::fopen(name, "rb");
#else
  struct stat status;
  const int fd = OpenRegularFile(name, &status);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
#endif
}

int CheckBytesForGif(const unsigned char* head, int count, std::uint16_t& width, std::uint16_t& height) {
  // The logical screen size ends at byte 10; the version is not examined.
  if (count < 10 || std::memcmp(head, "GIF", 3) != 0) return 0;
  width = static_cast<std::uint16_t>(head[6] | head[7] << 8);
  height = static_cast<std::uint16_t>(head[8] | head[9] << 8);
  return 1;
}

int CheckWindowForJpg(std::uint16_t& width, std::uint16_t& height) {
  // The APP0 identifier of a JFIF file stands at offset 6.
  constexpr int kSignatureEnd = 10;
  if (windowLength < kSignatureEnd || std::memcmp(imageHeader + 6, "JFIF", 4) != 0) return 0;
  JpgInfo info{0, 0, 0, 0, 0};
  WalkWindow(info);
  // Orientations 5 to 8 turn the picture a quarter, and browsers show it
  // turned: the page must give the size as seen.
  const bool quarterTurn = info.orientation >= 5 && info.orientation <= 8;
  height = quarterTurn ? info.width : info.height;
  width = quarterTurn ? info.height : info.width;
  return 0;
}

int CheckForGif(const char* name, std::uint16_t& width, std::uint16_t& height) {
  unsigned char header[14];
  const int count = ReadImageHead(name, header, sizeof header);
  if (count < 0) return 0;
  return CheckBytesForGif(header, count, width, height);
}

int CheckForJpg(const char* name, std::uint16_t& width, std::uint16_t& height) {
  if (!FillWindow(name)) return 0;
  return CheckWindowForJpg(width, height);
}
