// Reading a large SMV frame through the frame record: raw 16-bit read, byte order and the
// quarter turn (ADSC) or the mirror and row flip (d*TREK).
#include <benchmark/benchmark.h>

#include "DiffractionImage.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes a size x size frame of 16-bit pixels and returns its path; the caller removes the file.
// Every kind but "adsc" gets the d*TREK header.
std::string writeFrame(const std::string &kind, int size)
{
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and the process id keeps simultaneous runs from sharing a
  // file.
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ruvex_bench_" + kind + "_"
                           + std::to_string(getpid()) + ".img";
  std::string header = "{\nHEADER_BYTES=512;\nBYTE_ORDER=big_endian;\nSIZE1=" + std::to_string(size)
                       + ";\nSIZE2=" + std::to_string(size) + ";\n";
  if (kind == "adsc")
    header += "DISTANCE=150;\nWAVELENGTH=1;\nBEAM_CENTER_X=90;\nBEAM_CENTER_Y=90;\nPIXEL_SIZE=0.1;\n"
              "TIME=1;\nOSC_START=0;\nOSC_RANGE=1;\nDETECTOR_SN=1;\n";
  else
    header += "DTREK_VERSION=d*TREK;\nDATA_TYPE=unsigned short int;\nSCAN_WAVELENGTH=1.54;\n"
              "ROTATION=0 1;\nROTATION_AXIS_NAME=Phi;\nCRYSTAL_GONIO_VALUES=0 0 0;\n"
              "DETECTOR_NAMES=RX_;\nRX_DETECTOR_VECTORS=0 -1 0 -1 0 0;\n";
  header += "}\n";
  // Padding with spaces to the length given in HEADER_BYTES puts the first pixel at byte 512.
  // Header text beyond 512 characters would be cut off, closing brace included.
  header.resize(512, ' ');
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 2);
  // Bytes run 0, 31, 62, 93 and so on modulo 256, so the first two big-endian pixels are 31 and
  // 15965. The pattern repeats every 128 pixels.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i * 31);
  std::FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  std::fwrite(pixels.data(), 1, pixels.size(), f);
  // Closing flushes the buffered data, so the frame is complete on disk before it is read.
  std::fclose(f);
  return path;
}

void readFrame(benchmark::State &state, const std::string &kind)
{
  const int size = static_cast<int>(state.range(0));
  const std::string path = writeFrame(kind, size);
  DI::DiffractionImage d;
  for (auto _ : state) {
    d.readImage(path);
    benchmark::DoNotOptimize(d.getImage());
  }
  // Counts pixel bytes without the header: 18,874,368 a pass at size 3072.
  state.SetBytesProcessed(state.iterations() * int64_t(size) * size * 2);
  std::remove(path.c_str());
}

void BM_ReadAdscFrame(benchmark::State &state) { readFrame(state, "adsc"); }
void BM_ReadDtrekFrame(benchmark::State &state) { readFrame(state, "dtrek"); }

} // namespace

BENCHMARK(BM_ReadAdscFrame)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDtrekFrame)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
