// Reconstruction speed on a simulated frame series, as users read it: Bruker frames on disk
// through vtkBrukerReader with its default options (box filter on), or the simulator's own
// format (no filters). In one run: the time to read every frame once, only decoded and as the
// reconstruction reads it (with the box filter; also on one thread); the whole reconstruction
// on each thread count, its speed-up over one thread and its ratio to the reads, also with the
// median filter (its extra time against the reads) and without the box filter; the mapping
// and frame stages apart;
// and the peak memory of the first reconstruction against its budget (volume and hit counts,
// 12 bytes a hit, two frames).
//
//   bench_reconstruction [--format=bruker|sim] [--frames=360] [--size=1024] [--volume=256]
//                        [--threads=1,2,4,8] [benchmark flags]
// Frames are simulated once into $RUVEX_BENCH_DIR (default /tmp/ruvex-bench-<format>-<size>-
// <frames>) and reused. The *_cpu_s counters are CPU seconds of all threads, which a machine
// shared with other work inflates less than the wall times.
#include "BenchCommon.h"
#include "BrukerSimulatorOutput.h"
#include "FrameSimulator.h"
#include "SimulatedFrameReader.h"
#include "vtkBrukerReader.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Frames = 360, Size = 1024, Volume = 256;
bool Bruker = true;
std::vector<int> ThreadCounts = {1, 2, 4, 8};

// CPU seconds of the whole process (all threads).
double Cpu()
{
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

long long Status(const char *key)
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0)
      return std::atoll(line.c_str() + std::strlen(key)) * 1024;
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
  const std::string d = dir ? dir
                            : "/tmp/ruvex-bench-" + std::string(Bruker ? "bruker-" : "sim-") +
                                std::to_string(Size) + "-" + std::to_string(Frames);
  std::filesystem::create_directories(d);
  const std::string prefix = d + "/frame_";
  char last[32];
  std::snprintf(last, sizeof last, Bruker ? "%04d.sfrm" : "%03d.rvx", Frames);
  if (!std::filesystem::exists(prefix + last)) {
    std::fprintf(stderr, "simulating %d frames of %d x %d into %s ...\n", Frames, Size, Size,
                 d.c_str());
    const bool ok = Bruker ? sim::WriteBrukerScan(BenchExperiment(), prefix, 1, sim::BrukerOptions())
                           : sim::WriteScan(BenchExperiment(), prefix, 1);
    if (!ok)
      std::fprintf(stderr, "could not write the frames\n");
  }
  return prefix;
}

// A frame reader with its stages open to timing.
template <typename Base> class Timed : public Base {
public:
  static Timed *New()
  {
    auto *r = new Timed;
    r->InitializeObjectBase();
    return r;
  }

  // The two stages of the data pass, timed apart; returns the number of hits.
  long long TimeStages(double &mapping, double &frameStage)
  {
    double t0 = bench::Now();
    this->PrepareMapping();
    for (int s = 0; s < this->NumberOfScans; ++s)
      this->BuildMappingLists(s);
    mapping = bench::Now() - t0;
    long long hits = 0;
    for (int s = 0; s < this->NumberOfScans; ++s)
      for (int k = 0; k < this->Scans[s].NumberOfFrames; ++k)
        hits += this->HitCount(s, k);
    const size_t voxels = size_t(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
    std::unique_ptr<unsigned short[]> volume(new unsigned short[voxels]);
    std::unique_ptr<unsigned char[]> counts(new unsigned char[voxels]);
    t0 = bench::Now();
    this->FrameStage(volume.get(), counts.get());
    frameStage = bench::Now() - t0;
    this->FreeMappingLists();
    return hits;
  }
};

using BrukerBench = Timed<vtkBrukerReader>;
using SimulatedBench = Timed<SimulatedFrameReader>;

template <typename R> vtkSmartPointer<R> NewReader(const std::string &prefix)
{
  auto r = vtkSmartPointer<R>::New();
  ScanStruct scan = std::is_same_v<R, BrukerBench> ? sim::BrukerScanOf(prefix, 1, Frames)
                                                  : SimulatedFrameReader::MakeScan(prefix, 1, Frames);
  for (;;) {
    std::unique_ptr<ScanStruct> rest(r->ReadScanInfo(scan));
    r->AddScan(scan);
    if (!rest)
      break;
    scan = *rest;
  }
  r->TargetVolumeSize = Volume;
  return r;
}

struct Options {
  bool Median = false;
  bool Box = true;
};

// Figures shared between the benchmarks of one run; Defaults by thread count.
// ReadOnce: every frame read as the reconstruction reads it (ReadSerial: on one thread);
// ReadDecode: only decoded.
double ReadOnce = 0, ReadSerial = 0, ReadDecode = 0, OneThread = 0;
std::map<int, double> Defaults;
long long Hits = 0;

template <typename R> void ReadFramesOnce(benchmark::State &state, const std::string &prefix)
{
  for (auto _ : state) {
    vtkSmartPointer<R> reader = NewReader<R>(prefix);
    reader->MedianFilter = false;
    reader->UpdateInformation();
    std::unique_ptr<uint32_t[]> buffer(new uint32_t[size_t(Size) * Size]);
    // Each frame read once in one thread team, as the frame stage reads them: the pixels as
    // decoded (flag 0), and as the reconstruction reads them with the reader's default options
    // (flag 1: the box filter where pixels are smaller than voxels).
    auto readAll = [&](int flag, double &wall, double &cpu) {
      int read = 0;
      const double c0 = Cpu(), t0 = bench::Now();
#pragma omp parallel
#pragma omp master
      for (int k = 0; k < Frames; ++k)
        read += reader->ReadFrame(buffer.get(), k, 0, flag) > 0;
      wall = bench::Now() - t0;
      cpu = Cpu() - c0;
      return read == Frames;
    };
    double decodeCpu = 0, defaultCpu = 0, serialCpu = 0;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const bool serial = readAll(1, ReadSerial, serialCpu);
    omp_set_num_threads(threads);
    if (!serial || !readAll(0, ReadDecode, decodeCpu) || !readAll(1, ReadOnce, defaultCpu))
      state.SkipWithError("a frame could not be read");
    state.counters["read_default_1_thread_s"] = ReadSerial;
    state.SetIterationTime(ReadOnce);
    state.counters["read_decode_s"] = ReadDecode;
    state.counters["read_decode_cpu_s"] = decodeCpu;
    state.counters["read_default_s"] = ReadOnce;
    state.counters["read_default_cpu_s"] = defaultCpu;

    // The stages apart, and the hits for the memory budget.
    vtkSmartPointer<R> staged = NewReader<R>(prefix);
    staged->UpdateInformation();
    double mapping = 0, frameStage = 0;
    Hits = staged->TimeStages(mapping, frameStage);
    state.counters["mapping_s"] = mapping;
    state.counters["frame_stage_s"] = frameStage;
    state.counters["hits_M"] = Hits / 1e6;
  }
}

template <typename R>
void Whole(benchmark::State &state, const std::string &prefix, int threads, Options o)
{
  for (auto _ : state) {
    omp_set_num_threads(threads);
    vtkSmartPointer<R> reader = NewReader<R>(prefix);
    reader->MedianFilter = o.Median;
    reader->TrimOffWidth = o.Median ? 2 : 0;
    reader->BoxFilter = o.Box;
    malloc_trim(0);
    const long long base = Status("VmRSS:");
    ResetPeak();
    const double c0 = Cpu(), t0 = bench::Now();
    reader->Update();
    const double whole = bench::Now() - t0;
    const double cpu = Cpu() - c0;
    const long long peak = Status("VmHWM:") - base;
    const long long voxels = reader->GetOutput()->GetNumberOfPoints();
    if (reader->GetErrorCode())
      state.SkipWithError("the reconstruction failed");
    state.SetIterationTime(whole);
    state.counters["whole_s"] = whole;
    state.counters["whole_cpu_s"] = cpu;
    if (ReadOnce > 0)
      state.counters["whole_over_read"] = whole / ReadOnce;
    if (ReadDecode > 0)
      state.counters["whole_over_decode"] = whole / ReadDecode;
    if (ReadSerial > 0)
      state.counters["whole_over_read_1_thread"] = whole / ReadSerial;
    if (!o.Median && o.Box) {
      if (threads == 1)
        OneThread = whole;
      if (OneThread > 0)
        state.counters["speedup_over_1_thread"] = OneThread / whole;
      Defaults[threads] = whole;
    } else if (Defaults.count(threads) && ReadOnce > 0 && ReadDecode > 0) {
      state.counters["extra_over_read"] = (whole - Defaults[threads]) / ReadOnce;
      state.counters["extra_over_decode"] = (whole - Defaults[threads]) / ReadDecode;
    }
    const double budget = voxels * 3.0 + Hits * 12.0 + 2.0 * 4 * Size * Size;
    state.counters["peak_MB"] = peak / 1048576.0;
    state.counters["budget_MB"] = budget / 1048576.0;
    state.counters["peak_over_budget"] = peak / budget;
  }
}

template <typename R> void Register(const std::string &prefix)
{
  const std::string kind = Bruker ? "Bruker" : "Simulated";
  auto add = [](benchmark::internal::Benchmark *b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  };
  add(benchmark::RegisterBenchmark((kind + "/ReadOnce").c_str(),
                                   [prefix](benchmark::State &s) { ReadFramesOnce<R>(s, prefix); }));
  // The simulated format has no frame filters.
  const std::vector<std::pair<std::string, Options>> variants =
    Bruker ? std::vector<std::pair<std::string, Options>>{{"Whole", Options()},
                                                          {"Median", Options{true, true}},
                                                          {"NoBox", Options{false, false}}}
           : std::vector<std::pair<std::string, Options>>{{"Whole", Options()}};
  for (const auto &[name, options] : variants)
    for (int t : ThreadCounts)
      add(benchmark::RegisterBenchmark((kind + "/" + name + "/threads:" + std::to_string(t)).c_str(),
                                       [prefix, t, o = options](benchmark::State &s) {
                                         Whole<R>(s, prefix, t, o);
                                       }));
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
    if (std::strcmp(argv[i], "--format=bruker") == 0 || std::strcmp(argv[i], "--format=sim") == 0) {
      Bruker = std::strcmp(argv[i], "--format=bruker") == 0;
      continue;
    }
    if (bench::ParseList(argv[i], "threads", ThreadCounts))
      continue;
    argv[kept++] = argv[i];
  }
  argc = kept;
  const std::string prefix = FramePrefix();
  if (Bruker)
    Register<BrukerBench>(prefix);
  else
    Register<SimulatedBench>(prefix);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
