// The JPEG marker walk on arbitrary bytes, fed through a real stream. Checks
// the result against the reference walk, and that it is the same whether the
// window held zeros or the bytes of longer inputs before: no stale byte of an
// earlier file is ever read.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "jpeg.h"

namespace {

// Any start values: the walk must set or keep exactly what it is written to.
constexpr JpgInfo kStart{7, 1234, 5678, 9, 4};

WalkResult WalkThroughStream(const std::string& bytes) {
  // A stream opened for reading never writes to its buffer.
  std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  Require(stream != nullptr, "fmemopen opened the input");
  JpgInfo info = kStart;
  const int status = DetermineJPGInfo(stream, info);
  std::fclose(stream);
  return {status, info};
}

// Inputs longer than the window, walked first so that their bytes stay in it.
constexpr std::size_t kEarlierLength = kWindowSize + 64;

std::string FrameHeaders() {
  const std::string sof0("\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03", 10);
  std::string filled;
  while (filled.size() < kEarlierLength) filled += sof0;
  return filled;
}

// The input itself, over and over: the fuzzer controls the stale bytes.
std::string Repeated(const std::string& input) {
  std::string repeated = input.empty() ? std::string(1, '\xFF') : input;
  while (repeated.size() < kEarlierLength) repeated += repeated;
  return repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const WalkResult expected = ReferenceWalk(data, size, kStart);

  std::memset(imageHeader, 0, sizeof imageHeader);
  const WalkResult clean = WalkThroughStream(input);
  Require(clean == expected, "the walk agrees with the reference walk");
  Require(windowLength == static_cast<int>(std::min<std::size_t>(size, kWindowSize)),
          "the window holds what was read, at most its size");

  static const std::string markerPrefixes(kEarlierLength, '\xFF');
  // Frame headers at every phase: a stale read would find a size.
  static const std::string frameHeaders = FrameHeaders();
  const std::string repeated = Repeated(input);
  for (const std::string* earlier : {&markerPrefixes, &frameHeaders, &repeated}) {
    WalkThroughStream(*earlier);
    Require(windowLength == kWindowSize, "the earlier input filled the window");
    Require(WalkThroughStream(input) == clean, "stale bytes in the window change nothing");
  }
  return 0;
}
