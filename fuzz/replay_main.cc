// SPDX-License-Identifier: MIT
// Replays saved inputs through a fuzz target without libFuzzer, so that every
// seed and every crash a fuzz run once found stays a test of the normal build.
// Arguments are files or directories (whose files, but not dot files, are
// replayed in name order).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (std::filesystem::is_directory(argv[i], error)) {
      std::vector<std::filesystem::path> inDirectory;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
          inDirectory.push_back(entry.path());
        }
      }
      std::sort(inDirectory.begin(), inDirectory.end());
      paths.insert(paths.end(), inDirectory.begin(), inDirectory.end());
    } else if (std::filesystem::is_regular_file(argv[i], error)) {
      paths.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr, "No such input: %s\n", argv[i]);
      return 2;
    }
  }
  // Read everything first: a target may change the working directory.
  std::vector<std::string> inputs;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "Cannot read %s\n", path.c_str());
      return 2;
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::printf("%s\n", paths[i].c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(inputs[i].data()), inputs[i].size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
