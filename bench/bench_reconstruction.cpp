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
//                        [--threads=1,2,4,8] [--busy=0,2,4 [--pin] [--rounds=3]]
//                        [benchmark flags]
// --busy: for each count N, N busy loops (processes of their own, each on a core of its own with
// --pin, else wherever the system puts them) run beside the reconstruction, which runs in turns
// with the team the program chooses itself, with a team fixed by hand (OMP_NUM_THREADS) to the
// cores the loops leave free, and with one fixed to every core; the medians of --rounds runs
// each and their ratios are printed in a table at the end. "--benchmark_filter=Busy" runs only
// those. The Whole runs on as many threads as there are cores run with the program's own team.
// Frames are simulated once into $RUVEX_BENCH_DIR (default /tmp/ruvex-bench-<format>-<size>-
// <frames>) and reused. The *_cpu_s counters are CPU seconds of all threads, which a machine
// shared with other work inflates less than the wall times.
#include "BenchCommon.h"
#include "BrukerSimulatorOutput.h"
#include "FrameSimulator.h"
#include "SimulatedFrameReader.h"
#include "ThreadTeam.h"
#include "vtkBrukerReader.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
std::vector<int> BusyCounts;
bool PinBusy = false;
int Rounds = 3;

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

// Busy loops in processes of their own (so that they are other work to this one), ended with
// the object or with this process.
class BusyLoops {
public:
  BusyLoops(int n, bool pin)
  {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed))
        cores.push_back(c);
    for (int i = 0; i < n; ++i) {
      // Pinned: the last cores this process may use, one a loop.
      const int core = cores.empty() ? -1 : cores[(cores.size() - 1 - i % cores.size())];
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
          _exit(0); // the bench ended before the line above
        if (pin && core >= 0) {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(core, &one);
          sched_setaffinity(0, sizeof one, &one);
        }
        volatile unsigned long spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0)
        Pids.push_back(pid);
    }
  }
  ~BusyLoops()
  {
    for (pid_t pid : Pids)
      kill(pid, SIGKILL);
    for (pid_t pid : Pids)
      waitpid(pid, nullptr, 0);
  }
  size_t Count() const { return Pids.size(); }

private:
  std::vector<pid_t> Pids;
};

std::string LoadAvg()
{
  std::ifstream f("/proc/loadavg");
  std::string line;
  std::getline(f, line);
  return line;
}

double Median(std::vector<double> v)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The teams of the busy runs: the program's own choice; fixed by hand to the cores that the loops
// leave free; fixed to every core (as the program ran before it chose its team).
enum Team { Own, Hand, Every, Teams };
const char *const TeamNames[Teams] = {"own", "by_hand", "every_core"};

struct BusyRow {
  int Loops = 0;
  int Size[Teams] = {};
  std::vector<double> Times[Teams];
  std::vector<int> Chosen;
  std::string LoadBefore, LoadAfter;
};
std::vector<BusyRow> BusyRows;
int AllowedCores = 1;

// The reconstruction beside `loops` busy loops, in rounds that run each team once, in turns.
template <typename R> void Busy(benchmark::State &state, const std::string &prefix, int loops)
{
  for (auto _ : state) {
    BusyRow row;
    row.Loops = loops;
    row.Size[Own] = AllowedCores;
    row.Size[Hand] = std::max(1, AllowedCores - loops);
    row.Size[Every] = AllowedCores;
    // With no loop the hand's team is every core.
    const std::vector<Team> teams = loops ? std::vector<Team>{Own, Hand, Every}
                                          : std::vector<Team>{Own, Hand};
    auto run = [&](Team team, bool record) {
      // Fixed as a user fixes it, with OMP_NUM_THREADS; the program's own without it.
      if (team == Own)
        unsetenv("OMP_NUM_THREADS");
      else
        setenv("OMP_NUM_THREADS", std::to_string(row.Size[team]).c_str(), 1);
      omp_set_num_threads(row.Size[team]);
      vtkSmartPointer<R> reader = NewReader<R>(prefix);
      malloc_trim(0);
      const double t0 = bench::Now();
      reader->Update();
      const double t = bench::Now() - t0;
      if (reader->GetErrorCode())
        state.SkipWithError("the reconstruction failed");
      if (!record)
        return;
      row.Times[team].push_back(t);
      if (team == Own)
        row.Chosen.push_back(ruvex::LastTeamThreads());
    };
    // A run to warm the file cache and the allocator, outside the figures.
    run(Hand, false);
    row.LoadBefore = LoadAvg();
    {
      BusyLoops busy(loops, PinBusy);
      if (busy.Count() != size_t(loops))
        state.SkipWithError("could not start the busy loops");
      usleep(200000); // the loops settle on their cores
      for (int r = 0; r < Rounds; ++r)
        for (size_t i = 0; i < teams.size(); ++i)
          run(teams[(r + i) % teams.size()], true);
      row.LoadAfter = LoadAvg();
    }
    unsetenv("OMP_NUM_THREADS");
    omp_set_num_threads(AllowedCores);
    const double own = Median(row.Times[Own]), hand = Median(row.Times[Hand]);
    state.SetIterationTime(own);
    state.counters["own_s"] = own;
    state.counters["by_hand_s"] = hand;
    state.counters["by_hand_team"] = row.Size[Hand];
    state.counters["own_over_by_hand"] = hand > 0 ? own / hand : 0;
    if (loops) {
      const double every = Median(row.Times[Every]);
      state.counters["every_core_s"] = every;
      state.counters["every_core_over_by_hand"] = hand > 0 ? every / hand : 0;
    }
    BusyRows.push_back(row);
  }
}

std::string Times(const std::vector<double> &times)
{
  std::string text;
  char item[32];
  for (double t : times) {
    std::snprintf(item, sizeof item, "%s%.3f", text.empty() ? "" : " ", t);
    text += item;
  }
  return text;
}

void PrintBusyTable()
{
  if (BusyRows.empty())
    return;
  std::printf("\nReconstruction beside busy loops (%s), %d x %d^2 %s frames into %d^3, %d cores, "
              "median of %d runs a team\n",
              PinBusy ? "each loop pinned to a core of its own" : "loops not pinned", Frames, Size,
              Bruker ? "Bruker" : "simulated", Volume, AllowedCores, Rounds);
  std::printf("%5s %9s %11s %10s %5s %13s %12s %13s\n", "busy", "own_s", "own_team", "by_hand_s",
              "team", "own/by_hand", "every_core_s", "every/by_hand");
  for (const BusyRow &row : BusyRows) {
    const double own = Median(row.Times[Own]), hand = Median(row.Times[Hand]);
    const double every = Median(row.Times[Every]);
    std::string chosen;
    for (int c : row.Chosen)
      chosen += (chosen.empty() ? "" : ",") + std::to_string(c);
    char everyText[2][16] = {"-", "-"};
    if (row.Loops) {
      std::snprintf(everyText[0], sizeof everyText[0], "%.3f", every);
      std::snprintf(everyText[1], sizeof everyText[1], "%.2f", hand > 0 ? every / hand : 0.0);
    }
    std::printf("%5d %9.3f %11s %10.3f %5d %13.2f %12s %13s\n", row.Loops, own, chosen.c_str(),
                hand, row.Size[Hand], hand > 0 ? own / hand : 0.0, everyText[0], everyText[1]);
  }
  std::printf("Every run (s), and /proc/loadavg before the loops started and before they ended:\n");
  for (const BusyRow &row : BusyRows) {
    std::printf("%5d  own %s | by hand %s", row.Loops, Times(row.Times[Own]).c_str(),
                Times(row.Times[Hand]).c_str());
    if (row.Loops)
      std::printf(" | every core %s", Times(row.Times[Every]).c_str());
    std::printf("\n       load %s -> %s\n", row.LoadBefore.c_str(), row.LoadAfter.c_str());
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
  for (int n : BusyCounts)
    add(benchmark::RegisterBenchmark((kind + "/Busy/loops:" + std::to_string(n)).c_str(),
                                     [prefix, n](benchmark::State &s) { Busy<R>(s, prefix, n); }));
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
    if (bench::ParseList(argv[i], "busy", BusyCounts, 0)) // 0 is a count of its own here
      continue;
    if (std::strcmp(argv[i], "--pin") == 0) {
      PinBusy = true;
      continue;
    }
    if (std::sscanf(argv[i], "--rounds=%d", &Rounds) == 1) {
      Rounds = std::max(Rounds, 1);
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  AllowedCores = omp_get_num_procs();
  if (!BusyCounts.empty() && std::getenv("OMP_NUM_THREADS"))
    std::fprintf(stderr, "OMP_NUM_THREADS is set: the busy runs leave it out, as users start "
                         "the program\n");
  const std::string prefix = FramePrefix();
  if (Bruker)
    Register<BrukerBench>(prefix);
  else
    Register<SimulatedBench>(prefix);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintBusyTable();
  benchmark::Shutdown();
  return 0;
}
