// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "gallery/gallery.h"
#include "system.h"
#include "version.h"
#include "zarven.h"

namespace {

constexpr char kEveryForm[] =
    "Usage: zarven <file(s)>\n"
    "       zarven --all-sizes <file(s)>\n"
    "       zarven --gallery <file(s)>\n";

[[noreturn]] void Usage() {
  std::printf("Usage: zarven <file(s)>\n");
  std::exit(99);
}

// Whoever typed an option but no name is shown where the names go in every form.
[[noreturn]] void UsageOfTheOptions() {
  std::fputs(kEveryForm, stdout);
  std::exit(99);
}

void Help() {
  std::fputs(kEveryForm, stdout);
  std::printf("Writes imgindex.htm in the current directory, replacing any page there: a\n"
              "web page that shows each named file that exists as an image, captioned\n"
              "with its name, and with the width and height of GIF and JFIF JPEG files.\n"
              "Names that do not exist are reported and left out.\n"
              "With --all-sizes first, every JPEG, PNG, WebP, AVIF and BMP file is sized\n"
              "too, wherever the JPEG frame header lies.\n"
              "With --gallery first (before or after --all-sizes, which it implies), the\n"
              "page is a gallery: every picture a box with a small upright thumbnail,\n"
              "kept in the folder imgindex.thumbs beside it and reused while the\n"
              "picture is unchanged.\n"
              "Every other argument is a file name, except that a lone --help, -h, -?\n"
              "or /? shows this help and a lone --version the version; these words, and\n"
              "the options, are taken as names where a file has the name (on Windows,\n"
              "DOS and OS/2 the words count in any case, and a lone -? or /? always\n"
              "shows this help). The manual page zarven(1) tells more.\n");
}

}  // namespace

int main(int argc, char** argv) {
  UseSystemArguments(argc, argv);
  if (argc == 1) Usage();
  // Help and version open nothing, so their standard output is still the one
  // the program was given: a closed one must show as a failed answer.
  switch (RequestOf(argc, argv)) {
    case kRequestHelp: Help(); return Answered(0);
    case kRequestVersion: std::printf("zarven %s\n", ZARVEN_VERSION); return Answered(0);
    case kRequestNames: break;
  }
  GuardStandardStreams();

  const PageOptions options = OptionsOf(argc, argv);
  // The options are no names.
  argc -= options.words;
  argv += options.words;
  if (argc == 1) UsageOfTheOptions();
  if (options.gallery && !kGalleryBuilt) {
    std::fprintf(stderr, "The gallery (--gallery) is not available in this build!\a\n");
    return 99;
  }

  std::FILE* page = CreatePage(kPageName);
  if (page == nullptr) {
    std::printf("Failed to create %s!\a\n", kPageName);
    return 98;
  }
  bool allRead = true;
  if (options.gallery) {
    allRead = WriteGallery(page, argc, argv);
  } else {
    ZarvenHeader(page);
    allRead = ZarvenBody(page, argc, argv, options.reach);
    ZarvenFooter(page);
  }

  // A page that did not reach the disk whole must not end in success; the
  // previous page is then left as it was.
  if (!FinishPage(page)) {
    std::fprintf(stderr, "Failed to write %s!\a\n", kPageName);
    return 97;
  }
  // Only now does no page in place show them.
  if (options.gallery) RemoveStaleThumbnails();
  return allRead ? 0 : 95;
}
