// The Stoe series reader against the Bruker reader on the same simulated experiment: one crystal,
// one square detector, one omega scan, written once as Bruker frames (with a ".p4p") and once as
// Stoe X-Area frames (with a ".crs"), each reconstructed whole into a volume of the same size.
//
//   bench_stoe [--frames=180] [--size=512] [--volume=256] [benchmark flags]
// Frames are simulated once into $RUVEX_BENCH_DIR (default /tmp/ruvex-bench-stoe-<size>-<frames>)
// and reused.
#include "BrukerSimulatorOutput.h"
#include "StoeSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkStoeReader.h"

#include <benchmark/benchmark.h>
#include <vtkNew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Defaults that main overwrites from the command line before a benchmark runs. Size and Frames
// shape the simulated series and the folder name; Volume goes to the readers alone, so changing it
// needs no new frames.
int Frames = 180, Size = 512, Volume = 256;

sim::Crystal BenchCrystal()
{
  sim::Crystal x = sim::Crystal::FromCell(9.8, 11.3, 12.1, 90, 98, 90);
  x.Rotate({0.2, 0.7, -0.4}, 23);
  return x;
}

std::string Folder()
{
  const char *dir = std::getenv("RUVEX_BENCH_DIR");
  // The default name holds both numbers, "-512-180" by default, so a run with another size or
  // frame count does not pick up these frames.
  const std::string d =
    dir ? dir : "/tmp/ruvex-bench-stoe-" + std::to_string(Size) + "-" + std::to_string(Frames);
  std::filesystem::create_directories(d);
  return d + "/";
}

// Both series of a 10 cm detector at 6 cm, 180 degrees of omega.
void WriteSeries()
{
  const std::string d = Folder();
  // The marker is created last, after both series, the ".p4p" and the ".crs", so a run that was
  // cut short leaves none and the next one simulates again.
  if (std::filesystem::exists(d + "done"))
    return;
  std::fprintf(stderr, "simulating %d frames of %d x %d twice into %s ...\n", Frames, Size, Size, d.c_str());
  sim::Experiment b;
  b.Xtal = BenchCrystal();
  b.Det.Rows = b.Det.Columns = Size;
  // The detector is 10.24 cm wide at any Size: 512 pixels of 0.02 cm. The Stoe geometry below
  // states the same in millimetres, 0.2 mm per pixel at 60 mm, and the two must be changed
  // together.
  b.Det.PixelSize = 10.24 / Size;
  b.Det.Distance = 6.0;
  b.Det.BeamRow = b.Det.BeamColumn = Size / 2;
  b.Goni.Frames = Frames;
  // The scan covers 180 degrees at any frame count: 180 frames give 1 degree each, 90 give 2.
  b.Goni.Increment = 180.0 / Frames;
  b.SpotSigma = 0.01;
  b.SubSteps = 2;
  sim::WriteBrukerScan(b, d + "bruker_", 1, sim::BrukerOptions());
  sim::WriteP4P(d + "crystal.p4p", b.Xtal);
  sim::StoeExperiment s;
  s.Xtal = b.Xtal;
  s.Geo.Width = s.Geo.Height = Size;
  s.Geo.X1 = s.Geo.Y1 = Size;
  s.Geo.PixelSize = 102.4 / Size;
  s.Geo.Distance = 60;
  s.Geo.Frames = Frames;
  s.Geo.ScanWidth = 180.0 / Frames;
  s.SpotSigma = 0.01;
  s.SubSteps = 2;
  sim::WriteStoeScan(s, d + "stoe_", 1, sim::StoeOptions());
  sim::WriteCrs(d + "crystal.crs", s.Xtal);
  std::FILE *f = std::fopen((d + "done").c_str(), "w");
  if (f)
    std::fclose(f);
}

void BM_Bruker(benchmark::State &state)
{
  // Called before the loop, so that simulating the frames is not timed.
  WriteSeries();
  for (auto _ : state) {
    vtkNew<vtkBrukerReader> reader;
    ScanStruct scan;
    scan.SetFilePrefix((Folder() + "bruker_").c_str());
    scan.SetFilePattern("%s%04d.sfrm");
    scan.FirstFrameOnDisk = scan.FirstFrame = 1;
    scan.LastFrameOnDisk = scan.LastFrame = Frames;
    // The returned scan belongs to the caller; the pointer frees it at the end of the iteration.
    std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
    reader->AddScan(scan);
    reader->ReadOrientationMatrix((Folder() + "crystal.p4p").c_str());
    reader->TargetVolumeSize = Volume;
    reader->Update();
    if (reader->GetErrorCode())
      state.SkipWithError("the Bruker reader failed");
    // The cast comes first so that the product is formed in double; 2048 voxels along each axis
    // would overflow an int.
    state.counters["voxels"] = double(reader->Dimensions[0]) * reader->Dimensions[1] * reader->Dimensions[2];
    state.counters["radius"] = reader->Radius;
    state.counters["pixels_per_voxel"] = reader->Scans[0].PixelsPerVoxel;
  }
}

void BM_Stoe(benchmark::State &state)
{
  WriteSeries();
  for (auto _ : state) {
    vtkNew<vtkStoeReader> reader;
    reader->AddScan((Folder() + "stoe_").c_str(), 1, Frames, "%s%06d.xi");
    // The reader holds the path in a fixed array; snprintf cuts a longer one and still terminates
    // it.
    std::snprintf(reader->CrsFileName, sizeof reader->CrsFileName, "%s", (Folder() + "crystal.crs").c_str());
    reader->TargetVolumeSize = Volume;
    reader->Update();
    if (reader->GetErrorCode())
      state.SkipWithError("the Stoe reader failed");
    state.counters["voxels"] = double(reader->Dimensions[0]) * reader->Dimensions[1] * reader->Dimensions[2];
    state.counters["radius"] = reader->m_radius;
    state.counters["pixels_per_voxel"] = reader->Scans[0].PixelsPerVoxel;
  }
}

// Wall time also covers work done in other threads, which the CPU time of the main thread would
// miss.
BENCHMARK(BM_Bruker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Stoe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
  // Arguments that are not taken here move down behind argv[0] for benchmark::Initialize.
  // "--size=256 --benchmark_filter=Stoe" leaves kept at 2, with the filter in argv[1].
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0)
      Frames = std::atoi(argv[i] + 9);
    else if (std::strncmp(argv[i], "--size=", 7) == 0)
      Size = std::atoi(argv[i] + 7);
    else if (std::strncmp(argv[i], "--volume=", 9) == 0)
      Volume = std::atoi(argv[i] + 9);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
