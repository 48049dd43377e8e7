// SPDX-License-Identifier: MIT
// Microbenchmarks of the window read, the probes and the marker walk on cached
// sample files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "jpeg.h"
#include "readers/gif.h"
#include "system.h"
#include "zarven.h"

namespace {

std::string Sample(const char* name) { return std::string(ZARVEN_SAMPLES) + "/" + name; }

// The file at path as the one turn of a run: looked up, opened and read.
bool ReadOneTurn(const std::string& path) {
  char* names[] = {const_cast<char*>(path.c_str())};
  ExpectNames(1, names);
  const bool read = KindOfTurn(0) == kNameRegularFile && ReadWindow(0);
  ExpectNames(0, nullptr);
  return read;
}

// One look, one open and one read of the file's start, as ZarvenBody does
// per file.
void BM_ReadWindow(benchmark::State& state, const char* name) {
  const std::string path = Sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(ReadOneTurn(path));
}
BENCHMARK_CAPTURE(BM_ReadWindow, gif, "gif89a.gif");
BENCHMARK_CAPTURE(BM_ReadWindow, jpeg, "baseline.jpg");

// The probes over a window filled once: no system call at all.
template <typename Probe>
void ProbeLoop(benchmark::State& state, const char* name, Probe probe) {
  if (!ReadOneTurn(Sample(name))) {
    state.SkipWithError("sample missing");
    return;
  }
  for (auto _ : state) {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    benchmark::DoNotOptimize(probe(WindowContents(), width, height));
    benchmark::DoNotOptimize(width);
  }
}

void BM_CheckForGif(benchmark::State& state, const char* name) { ProbeLoop(state, name, CheckForGif); }
BENCHMARK_CAPTURE(BM_CheckForGif, gif, "gif89a.gif");
BENCHMARK_CAPTURE(BM_CheckForGif, jpeg_declined, "baseline.jpg");

void BM_CheckForJpg(benchmark::State& state, const char* name) {
  ProbeLoop(state, name, [](const FileStart&, std::uint16_t& width, std::uint16_t& height) {
    return CheckForJpg(kSizeGifAndJfif, width, height);
  });
}
BENCHMARK_CAPTURE(BM_CheckForJpg, baseline, "baseline.jpg");
BENCHMARK_CAPTURE(BM_CheckForJpg, progressive, "progressive.jpg");
BENCHMARK_CAPTURE(BM_CheckForJpg, exif_first_declined, "exif-first.jpg");

void BM_DetermineJPGInfo(benchmark::State& state, const char* name) {
  ProbeLoop(state, name, [](const FileStart&, std::uint16_t& width, std::uint16_t&) {
    JpgInfo info{0, 0, 0, 0, 0};
    const int status = DetermineJPGInfo(info, kWalkWindow);
    width = info.width;
    return status;
  });
}
BENCHMARK_CAPTURE(BM_DetermineJPGInfo, baseline, "baseline.jpg");
BENCHMARK_CAPTURE(BM_DetermineJPGInfo, progressive, "progressive.jpg");

}  // namespace

BENCHMARK_MAIN();
