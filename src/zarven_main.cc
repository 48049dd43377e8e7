// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "system.h"
#include "zarven.h"

namespace {

[[noreturn]] void Usage() {
  std::printf("Usage: zarven <file(s)>\n");
  std::exit(99);
}

}  // namespace

int main(int argc, char** argv) {
  GuardStandardStreams();
  UseSystemArguments(argc, argv);
  if (argc == 1) Usage();

  std::FILE* page = CreatePage(kPageName);
  if (page == nullptr) {
    std::printf("Failed to create %s!\a\n", kPageName);
    return 98;
  }
  ZarvenHeader(page);
  ZarvenBody(page, argc, argv);
  ZarvenFooter(page);

  // A page that did not reach the disk whole must not end in success; the
  // previous page is then left as it was.
  if (!FinishPage(page)) {
    std::fprintf(stderr, "Failed to write %s!\a\n", kPageName);
    return 97;
  }
  return 0;
}
