#include <cstdio>
#include <cstdlib>

#include "zarven.h"

#ifdef _WIN32
#include "windows_startup.h"
#endif

namespace {

[[noreturn]] void Usage() {
  std::printf("Usage: zarven <file(s)>\n");
  std::exit(99);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  UseStartupArguments(argc, argv);
#endif
  if (argc == 1) Usage();

  std::FILE* page = std::fopen(kPageName, "w");
  if (page == nullptr) {
    std::printf("Failed to create %s!\a\n", kPageName);
    return 98;
  }
  // Large blocks: a page for thousands of files is megabytes long.
  static char pageBuffer[1 << 16];
  std::setvbuf(page, pageBuffer, _IOFBF, sizeof pageBuffer);
  ZarvenHeader(page);
  ZarvenBody(page, argc, argv);
  ZarvenFooter(page);

  // A page that did not reach the disk whole must not end in success.
  const bool writeFailed = std::ferror(page) != 0;
  if (std::fclose(page) != 0 || writeFailed) {
    std::fprintf(stderr, "Failed to write %s!\a\n", kPageName);
    return 97;
  }
  return 0;
}
