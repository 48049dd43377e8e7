#include "zarven.h"

#include <sys/stat.h>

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

void WriteSizedEntry(std::FILE* page, const char* name, unsigned width, unsigned height) {
  std::fprintf(page, "\n<IMG\n SRC    = \"");
  WriteName(page, name, true);
  std::fprintf(page, "\"\n WIDTH  = %u\n HEIGHT = %u\n HSPACE = %d\n ALT    = \"", width, height,
               kHorizontalSpace);
  WriteName(page, name, false);
  std::fprintf(page, "\"\n ALIGN  = %s\n>\n", "MIDDLE");
  std::fprintf(page, " ");
  WriteName(page, name, false);
  std::fprintf(page, " ");
  std::fprintf(page, "(%u x %u)\n", width, height);
}

void WriteUnsizedEntry(std::FILE* page, const char* name) {
  std::fprintf(page, "\n<IMG\n SRC    = \"");
  WriteName(page, name, true);
  std::fprintf(page, "\"\n ALT    = \"");
  WriteName(page, name, false);
  std::fprintf(page, "\"\n ALIGN  = %s\n>\n", "MIDDLE");
  std::fprintf(page, " ");
  WriteName(page, name, false);
  std::fprintf(page, "\n");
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
    // Directories, FIFOs and devices exist but are never opened.
    if (S_ISREG(status.st_mode) && CheckForGif(name, width, height) == 0) {
      CheckForJpg(name, width, height);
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
      std::fprintf(page, "\n<BR>\n");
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

std::FILE* OpenImageFile(const char* name) {
#ifdef _WIN32
  return std::fopen(name, "rb");
#else
  // Non-blocking, so that a FIFO put in a file's place cannot stall the run.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
#endif
}

int CheckForGif(const char* name, std::uint16_t& width, std::uint16_t& height) {
  std::FILE* file = OpenImageFile(name);
  if (file == nullptr) return 0;
  unsigned char header[14];
  const std::size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);

  // The logical screen size ends at byte 10; the version is not examined.
  if (got < 10 || std::memcmp(header, "GIF", 3) != 0) return 0;
  width = static_cast<std::uint16_t>(header[6] | header[7] << 8);
  height = static_cast<std::uint16_t>(header[8] | header[9] << 8);
  return 1;
}

int CheckForJpg(const char* name, std::uint16_t& width, std::uint16_t& height) {
  std::FILE* file = OpenImageFile(name);
  if (file == nullptr) return 0;
  unsigned char skipped[6];
  unsigned char signature[100];
  const std::size_t skippedGot = std::fread(skipped, 1, sizeof skipped, file);
  const std::size_t got = skippedGot == sizeof skipped ? std::fread(signature, 1, sizeof signature, file) : 0;

  // The APP0 identifier of a JFIF file stands at offset 6.
  if (got >= 4 && std::memcmp(signature, "JFIF", 4) == 0) {
    std::rewind(file);
    JpgInfo info{0, 0, 0, 0, 0};
    DetermineJPGInfo(file, info);
    // Orientations 5 to 8 turn the picture a quarter, and browsers show it
    // turned: the page must give the size as seen.
    const bool quarterTurn = info.orientation >= 5 && info.orientation <= 8;
    height = quarterTurn ? info.width : info.height;
    width = quarterTurn ? info.height : info.width;
  }
  std::fclose(file);
  return 0;
}
