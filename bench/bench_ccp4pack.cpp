// Speed of the CCP4 packed-image decoder on a 3000 x 3000 frame (pixels per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "../tests/frameformats/pck_encoder.h"
#include "ccp4pack.h"

namespace {

constexpr int Size = 3000;

// A diffraction-like frame: a smooth background falling off from the centre, Poisson-like noise
// and a sprinkling of strong spots, some above 32767.
std::vector<int64_t> frame()
{
  // The fixed seed gives the same image on every run, so timings stay comparable between runs.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<int64_t> img(size_t(Size) * Size);
  for (int r = 0; r < Size; ++r)
    for (int c = 0; c < Size; ++c) {
      const double dr = r - Size / 2.0, dc = c - Size / 2.0;
      // The background is 450 at the centre. In a corner the squared distance is 4,500,000, the
      // exponent -6.25, and the level falls to about 51.
      const double bg = 50.0 + 400.0 * std::exp(-(dr * dr + dc * dc) / (2.0 * 600.0 * 600.0));
      double v = bg + std::sqrt(bg) * noise(rng);
      // About one pixel in 2000 becomes a spot, some 4500 in the frame, with up to 59999 added.
      if (rng() % 2000 == 0) v += double(rng() % 60000);
      // Clamping to 0..65535 lets the same image be unpacked into the 16-bit buffer as well as the
      // 32-bit one.
      img[size_t(r) * Size + c] = std::min<int64_t>(65535, std::max<int64_t>(0, int64_t(v)));
    }
  return img;
}

// Closing a stream from tmpfile also deletes its file, so the benchmarks leave nothing on disk.
struct Closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

std::unique_ptr<std::FILE, Closer> packedFile(bool sixteenBit)
{
  // Built on the first call only and shared by both benchmarks; the packing below is repeated on
  // each call.
  static const std::vector<int64_t> img = frame();
  pcktest::Options opt;
  opt.exponents = {2, 3, 4, 5};
  const std::string bytes = pcktest::packImage(img, Size, Size, sixteenBit, opt);
  std::unique_ptr<std::FILE, Closer> f(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  return f;
}

void BM_ReadPckImage16(benchmark::State &state)
{
  // Packing happens before the loop, so only the decoder is timed.
  auto f = packedFile(true);
  std::vector<uint16_t> pixels(size_t(Size) * Size);
  for (auto _ : state) {
    if (DI::readPckImage16(f.get(), pixels.data(), Size, Size) != DI::PckOk) state.SkipWithError("decode");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
  // This counter kind multiplies by the iteration count and divides by the time, so the value is
  // for one pass: 9 Mpixel, which at 30 ms a pass shows as 300.
  state.counters["Mpixel/s"] = benchmark::Counter(double(Size) * Size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadPckImage16)->Unit(benchmark::kMillisecond);

void BM_ReadPckImage32(benchmark::State &state)
{
  auto f = packedFile(false);
  std::vector<int32_t> pixels(size_t(Size) * Size);
  for (auto _ : state) {
    if (DI::readPckImage32(f.get(), pixels.data(), Size, Size) != DI::PckOk) state.SkipWithError("decode");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
  state.counters["Mpixel/s"] = benchmark::Counter(double(Size) * Size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadPckImage32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
