// Reconstruction speed on a simulated frame series: the whole reconstruction, its mapping and
// frame stages, the extra cost of the 1D plot, and, in the same run, the time just to read and
// decode the frames once; with the peak memory of a reconstruction against its budget (volume
// and hit counts, 12 bytes a hit, two frames).
//
//   bench_reconstruction [--frames=360] [--size=1024] [--volume=256] [benchmark flags]
// Frames are simulated once into $RUVEX_BENCH_DIR (default /tmp/ruvex-bench-<size>-<frames>)
// and reused.
#include "FrameSimulator.h"
#include "SimulatedFrameReader.h"

#include <benchmark/benchmark.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

int Frames = 360, Size = 1024, Volume = 256;

double Now()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory since the last reset, bytes.
long long PeakResident()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}
long long Resident()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

sim::Experiment BenchExperiment()
{
  sim::Experiment e;
  e.Xtal = sim::Crystal::FromCell(9.8, 11.3, 12.1, 90, 98, 90);
  e.Xtal.Rotate({0.2, 0.7, -0.4}, 23);
  e.WaveLength = 0.71073;
  e.Det.Rows = e.Det.Columns = Size;
  e.Det.PixelSize = 10.24 / Size; // a 10 cm detector whatever its pixel count
  e.Det.Distance = 6.0;
  e.Det.BeamRow = Size * 0.48;
  e.Det.BeamColumn = Size * 0.52;
  e.Goni.Axis = 1;
  e.Goni.Frames = Frames;
  e.Goni.Increment = 180.0 / Frames;
  e.SpotSigma = 0.01;
  e.SubSteps = 2;
  return e;
}

std::string FramePrefix()
{
  const char *dir = std::getenv("RUVEX_BENCH_DIR");
  std::string d = dir ? dir
                      : "/tmp/ruvex-bench-" + std::to_string(Size) + "-" + std::to_string(Frames);
  std::filesystem::create_directories(d);
  std::string prefix = d + "/frame_";
  char last[32];
  std::snprintf(last, sizeof last, "%03d.rvx", Frames);
  if (!std::filesystem::exists(prefix + last)) {
    std::fprintf(stderr, "simulating %d frames of %d x %d into %s ...\n", Frames, Size, Size,
                 d.c_str());
    if (!sim::WriteScan(BenchExperiment(), prefix, 1))
      std::fprintf(stderr, "could not write the frames\n");
  }
  return prefix;
}

class BenchReader : public SimulatedFrameReader {
public:
  static BenchReader *New()
  {
    auto *r = new BenchReader;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(BenchReader, SimulatedFrameReader);

  // The two stages of the data pass, timed apart; returns the number of hits.
  long long TimeStages(double &mapping, double &frameStage)
  {
    double t0 = Now();
    this->PrepareMapping();
    for (int s = 0; s < this->NumberOfScans; ++s)
      this->BuildMappingLists(s);
    mapping = Now() - t0;
    long long hits = 0;
    for (int s = 0; s < this->NumberOfScans; ++s)
      for (int k = 0; k < this->Scans[s].NumberOfFrames; ++k)
        hits += this->HitCount(s, k);
    const size_t voxels = size_t(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
    std::unique_ptr<unsigned short[]> volume(new unsigned short[voxels]);
    std::unique_ptr<unsigned char[]> counts(new unsigned char[voxels]);
    t0 = Now();
    this->FrameStage(volume.get(), counts.get());
    frameStage = Now() - t0;
    this->FreeMappingLists();
    return hits;
  }
};

vtkSmartPointer<BenchReader> NewReader(const std::string &prefix, bool plot)
{
  auto r = vtkSmartPointer<BenchReader>::New();
  ScanStruct scan = SimulatedFrameReader::MakeScan(prefix, 1, Frames);
  r->ReadScanInfo(scan);
  r->AddScan(scan);
  r->TargetVolumeSize = Volume;
  r->Plot1D = plot;
  r->ThresholdBackground = 20;
  return r;
}

void BM_Reconstruction(benchmark::State &state)
{
  const std::string prefix = FramePrefix();
  for (auto _ : state) {
    // The whole reconstruction, with its peak memory.
    // First, so that no heap kept from earlier stages hides its memory.
    vtkSmartPointer<BenchReader> whole = NewReader(prefix, false);
    malloc_trim(0);
    const long long base = Resident();
    ResetPeak();
    double t0 = Now();
    whole->Update();
    const double wholeTime = Now() - t0;
    const long long peak = PeakResident() - base;
    const long long voxels = whole->GetOutput()->GetNumberOfPoints();
    whole = nullptr;

    // Read and decode every frame once.
    vtkSmartPointer<BenchReader> reader = NewReader(prefix, false);
    reader->UpdateInformation();
    std::unique_ptr<uint32_t[]> buffer(new uint32_t[size_t(Size) * Size]);
    t0 = Now();
    for (int k = 0; k < Frames; ++k)
      benchmark::DoNotOptimize(reader->ReadFrame(buffer.get(), k, 0, 1));
    const double read = Now() - t0;
    buffer.reset();

    // The stages apart.
    double mapping = 0, frameStage = 0;
    vtkSmartPointer<BenchReader> staged = NewReader(prefix, false);
    staged->UpdateInformation();
    const long long hits = staged->TimeStages(mapping, frameStage);
    staged = nullptr;

    // And with the 1D plot.
    vtkSmartPointer<BenchReader> plotted = NewReader(prefix, true);
    t0 = Now();
    plotted->Update();
    const double withPlot = Now() - t0;
    const int bins = plotted->NumberOfPlot1DBins;
    plotted = nullptr;

    state.SetIterationTime(wholeTime);
    const double budget = voxels * 3.0 + hits * 12.0 + 2.0 * 4 * Size * Size;
    state.counters["read_decode_s"] = read;
    state.counters["whole_s"] = wholeTime;
    state.counters["mapping_s"] = mapping;
    state.counters["frame_stage_s"] = frameStage;
    state.counters["plot_extra_s"] = withPlot - wholeTime;
    state.counters["whole_over_read"] = wholeTime / read;
    state.counters["plot_over_read"] = (withPlot - wholeTime) / read;
    state.counters["hits_M"] = hits / 1e6;
    state.counters["peak_MB"] = peak / 1048576.0;
    state.counters["budget_MB"] = budget / 1048576.0;
    state.counters["plot_bins"] = bins;
  }
}

} // namespace

int main(int argc, char **argv)
{
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::sscanf(argv[i], "--frames=%d", &Frames) == 1 ||
        std::sscanf(argv[i], "--size=%d", &Size) == 1 ||
        std::sscanf(argv[i], "--volume=%d", &Volume) == 1)
      continue;
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::RegisterBenchmark("Reconstruction", BM_Reconstruction)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
