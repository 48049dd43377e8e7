// SPDX-License-Identifier: MIT
// The page writers over arbitrary file names. The input is a list of names
// split at NUL bytes; the first byte of each says whether the name is made
// before the run, and as what. The page must read back as exactly one IMG
// per existing name, with no markup that a name could have opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "page_check.h"
#include "zarven.h"

namespace {

constexpr std::size_t kMostNames = 64;

// Names stay inside the scratch directory: nothing outside it is looked at.
bool StaysInside(std::string_view name) {
  if (!name.empty() && name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// kind 0: left alone; 1: a text file; 2: a GIF whose width may be 0; 3: a directory.
void Make(const std::string& name, unsigned char kind) {
  if (kind % 4 == 3) {
    mkdir(name.c_str(), 0755);
    return;
  }
  if (kind % 4 == 0) return;
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string bytes = "just text";
  if (kind % 4 == 2) {
    // Width 16 * (kind / 4), up to 1008, so kind 2 gives a GIF of width 0; height kind.
    const unsigned width = 16u * (kind >> 2);
    bytes = std::string("GIF89a") + static_cast<char>(width & 0xFF) + static_cast<char>(width >> 8) +
            static_cast<char>(kind) + '\0';
  }
  const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  Require(whole, "a named file was written");
}

void EmptyScratchDir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Names are relative to the scratch directory, where the run takes place;
  // the fuzzer's own paths stay relative to where it was started.
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Require(home >= 0 && chdir(ScratchDir().c_str()) == 0, "the scratch directory can be entered");

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  std::vector<unsigned char> kinds;
  for (std::size_t start = 0; start < input.size() && names.size() < kMostNames;) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view chunk = input.substr(start, end - start);
    start = end + 1;
    if (chunk.empty() || !StaysInside(chunk.substr(1))) continue;
    kinds.push_back(static_cast<unsigned char>(chunk.front()));
    names.emplace_back(chunk.substr(1));
  }

  for (std::size_t i = 0; i < names.size(); ++i) Make(names[i], kinds[i]);
  std::vector<std::string> existing;
  for (const std::string& name : names) {
    if (access(name.c_str(), F_OK) == 0) existing.push_back(name);
  }

  std::vector<char*> argv{const_cast<char*>("zarven")};
  for (std::string& name : names) argv.push_back(name.data());
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* page = open_memstream(&buffer, &length);
  Require(page != nullptr, "a page stream was opened");
  ZarvenHeader(page);
  ZarvenBody(page, static_cast<int>(argv.size()), argv.data(), kSizeGifAndJfif);
  ZarvenFooter(page);
  std::fclose(page);
  const std::string text(buffer, length);
  std::free(buffer);
  EmptyScratchDir();
  Require(fchdir(home) == 0, "the starting directory can be entered again");
  close(home);

  const std::string wrong = CheckPage(text, existing);
  if (!wrong.empty()) Require(false, ("the page reads back as one IMG per existing name: " + wrong).c_str());
  return 0;
}
