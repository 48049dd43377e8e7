// Microbenchmarks of the probes and the marker walk on cached sample files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "jpeg.h"
#include "zarven.h"

namespace {

std::string Sample(const char* name) { return std::string(ZARVEN_SAMPLES) + "/" + name; }

void BM_CheckForGif(benchmark::State& state, const char* name) {
  const std::string path = Sample(name);
  for (auto _ : state) {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    benchmark::DoNotOptimize(CheckForGif(path.c_str(), width, height));
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK_CAPTURE(BM_CheckForGif, gif, "gif89a.gif");
BENCHMARK_CAPTURE(BM_CheckForGif, jpeg_declined, "baseline.jpg");

void BM_CheckForJpg(benchmark::State& state, const char* name) {
  const std::string path = Sample(name);
  for (auto _ : state) {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    benchmark::DoNotOptimize(CheckForJpg(path.c_str(), width, height));
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK_CAPTURE(BM_CheckForJpg, baseline, "baseline.jpg");
BENCHMARK_CAPTURE(BM_CheckForJpg, progressive, "progressive.jpg");
BENCHMARK_CAPTURE(BM_CheckForJpg, exif_first_declined, "exif-first.jpg");

// The walk alone: the file stays open and is rewound before each walk.
void BM_DetermineJPGInfo(benchmark::State& state, const char* name) {
  std::FILE* file = std::fopen(Sample(name).c_str(), "rb");
  if (file == nullptr) {
    state.SkipWithError("sample missing");
    return;
  }
  for (auto _ : state) {
    std::rewind(file);
    JpgInfo info{0, 0, 0, 0, 0};
    benchmark::DoNotOptimize(DetermineJPGInfo(file, info));
    benchmark::DoNotOptimize(info);
  }
  std::fclose(file);
}
BENCHMARK_CAPTURE(BM_DetermineJPGInfo, baseline, "baseline.jpg");
BENCHMARK_CAPTURE(BM_DetermineJPGInfo, progressive, "progressive.jpg");

// The marker walk over a window filled once: no system call at all.
void BM_WalkWindow(benchmark::State& state, const char* name) {
  const int count = ReadImageHead(Sample(name).c_str(), imageHeader, kWindowSize);
  if (count < 0) {
    state.SkipWithError("sample missing");
    return;
  }
  for (auto _ : state) {
    windowLength = count;
    JpgInfo info{0, 0, 0, 0, 0};
    benchmark::DoNotOptimize(WalkWindow(info));
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK_CAPTURE(BM_WalkWindow, baseline, "baseline.jpg");
BENCHMARK_CAPTURE(BM_WalkWindow, progressive, "progressive.jpg");

}  // namespace

BENCHMARK_MAIN();
