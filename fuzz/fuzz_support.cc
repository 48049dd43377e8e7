#include "fuzz_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

std::string scratch;

void RemoveScratch() {
  std::error_code ignored;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

const std::string& ScratchDir() {
  if (scratch.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarven-fuzz-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "mkdtemp made a scratch directory");
    scratch = pattern;
    std::atexit(RemoveScratch);
  }
  return scratch;
}

void WriteScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  Require(!out.fail(), "the scratch file was written");
}
