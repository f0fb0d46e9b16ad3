// Byte-offset decoding speed (CBF and mini-CBF) on a 2463 x 2527 frame of detector-like counts,
// alone and through a whole mini-CBF pixel read. Reports megapixels per second.
#include <benchmark/benchmark.h>

#include "../tests/common/MiniCbfWriter.h"
#include "BenchCommon.h"
#include "DiffractionImage.h"
#include "byteoffset.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Width = 2463;
constexpr int Height = 2527;

// Background counts with noise, a few strong spots, gaps (-1) and the odd huge value, so that
// differences of 1, 2 and 4 bytes all occur.
std::vector<int32_t> framePixels() { return bench::NoisyFrame(Width, Height, 2527, 3, -1); }

void BM_ByteOffsetDecode(benchmark::State &state)
{
  const std::string packed = ruvex_test::encodeByteOffset(framePixels());
  std::vector<int32_t> out(size_t(Width) * Height);
  for (auto _ : state) {
    long used = DI::decodeByteOffset(reinterpret_cast<const unsigned char *>(packed.data()),
                                     packed.size(), out.data(), out.size());
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MPixel/s"] = benchmark::Counter(double(Width) * Height * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ByteOffsetDecode)->Unit(benchmark::kMillisecond);

void BM_MiniCbfReadImage(benchmark::State &state)
{
  ruvex_test::MiniCbf m;
  m.width = Width;
  m.height = Height;
  m.pixels = framePixels();
  const std::string path =
      (std::filesystem::temp_directory_path() / "ruvex_bench_minicbf.cbf").string();
  m.write(path);
  DI::DiffractionImage d;
  for (auto _ : state) {
    d.readImage(path);
    benchmark::DoNotOptimize(d.getImage());
  }
  std::remove(path.c_str());
  state.counters["MPixel/s"] = benchmark::Counter(double(Width) * Height * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MiniCbfReadImage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
