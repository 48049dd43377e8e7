// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "system.h"
#include "version.h"
#include "zarven.h"

namespace {

[[noreturn]] void Usage() {
  std::printf("Usage: zarven <file(s)>\n");
  std::exit(99);
}

void Help() {
  std::printf("Usage: zarven <file(s)>\n"
              "Writes imgindex.htm in the current directory, replacing any page there: a\n"
              "web page that shows each named file that exists as an image, captioned\n"
              "with its name, and with the width and height of GIF and JFIF JPEG files.\n"
              "Names that do not exist are reported and left out.\n"
              "There are no options: every argument is a file name, except that a lone\n"
              "--help, -h, -? or /? shows this help and a lone --version the version\n"
              "when no file of that name exists (on Windows, DOS and OS/2 in any case,\n"
              "and a lone -? or /? always). The manual page zarven(1) tells more.\n");
}

// An answer that never arrived must not pass for one.
int Answered() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "Failed to write standard output!\a\n");
    return 97;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  UseSystemArguments(argc, argv);
  if (argc == 1) Usage();
  // Help and version open nothing, so their standard output is still the one
  // the program was given: a closed one must show as a failed answer.
  switch (RequestOf(argc, argv)) {
    case kRequestHelp: Help(); return Answered();
    case kRequestVersion: std::printf("zarven %s\n", ZARVEN_VERSION); return Answered();
    case kRequestNames: break;
  }
  GuardStandardStreams();

  std::FILE* page = CreatePage(kPageName);
  if (page == nullptr) {
    std::printf("Failed to create %s!\a\n", kPageName);
    return 98;
  }
  ZarvenHeader(page);
  const bool allRead = ZarvenBody(page, argc, argv);
  ZarvenFooter(page);

  // A page that did not reach the disk whole must not end in success; the
  // previous page is then left as it was.
  if (!FinishPage(page)) {
    std::fprintf(stderr, "Failed to write %s!\a\n", kPageName);
    return 97;
  }
  return allRead ? 0 : 95;
}
