// Decoding speed of the byte-delta packings: TY1 (Oxford Diffraction) and Stoe X-Area, on a
// 2463 x 2527 frame of detector-like counts. Reports megapixels per second.
#include <benchmark/benchmark.h>

#include "../tests/common/FixtureBytes.h"
#include "BenchCommon.h"
#include "../tests/common/OxfordFrameWriter.h"
#include "DiffractionImage.h"
#include "OxfordTy1.h"
#include "StoeXArea.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Width = 2463;
constexpr int Height = 2527;

// Background counts with noise, a few strong spots and the odd saturated pixel, so all three
// code kinds occur.
std::vector<int32_t> framePixels() { return bench::NoisyFrame(Width, Height, 2463, 0, 0); }

const fixture::ByteDelta &packedFrame()
{
  static const fixture::ByteDelta packed = fixture::encodeByteDelta(framePixels());
  return packed;
}

void report(benchmark::State &state)
{
  state.counters["Mpixel"] = benchmark::Counter(double(Width) * Height * 1e-6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_Ty1Decode(benchmark::State &state)
{
  const std::vector<uint8_t> bytes = packedFrame().bytes();
  const size_t count = size_t(Width) * Height;
  const size_t n16 = packedFrame().table16.size(), n32 = packedFrame().table32.size();
  std::vector<int32_t> out(count);
  for (auto _ : state) {
    const bool ok = DI::decodeTy1(bytes.data(), count, bytes.data() + count, n16, bytes.data() + count + 2 * n16,
                                  n32, out.data());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
BENCHMARK(BM_Ty1Decode)->Unit(benchmark::kMillisecond);

void BM_StoeUncompress(benchmark::State &state)
{
  const std::vector<uint8_t> bytes = packedFrame().bytes();
  const int32_t n16 = int32_t(packedFrame().table16.size()), n32 = int32_t(packedFrame().table32.size());
  for (auto _ : state) {
    auto out = DI::uncompressImage(bytes.data(), bytes.size(), Width, Height, n16, n32);
    benchmark::DoNotOptimize(out.get());
  }
  report(state);
}
BENCHMARK(BM_StoeUncompress)->Unit(benchmark::kMillisecond);

// The whole Oxford frame read from a file (page cache), header included.
void BM_OxfordReadImage(benchmark::State &state)
{
  fixture::OxfordFrame f;
  f.width = Width;
  f.height = Height;
  f.pixels = framePixels();
  const std::string path = (std::filesystem::temp_directory_path() / "bench_ty1_frame.img").string();
  if (!fixture::writeFile(path, fixture::buildOxford(f))) {
    state.SkipWithError("cannot write the frame file");
    return;
  }
  DI::DiffractionImage d;
  for (auto _ : state) {
    d.readImage(path);
    benchmark::DoNotOptimize(d.getImage());
  }
  std::remove(path.c_str());
  report(state);
}
BENCHMARK(BM_OxfordReadImage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
