// Saving (into memory, and to a file, flushed to disk) and opening volume files (".ruv"): the
// writer and reader of this program, which
// compress and decompress the zlib blocks on every core, against VTK's serial zlib compression
// (the same writer with VTK's own compressor: the same bytes) and VTK's serial reader, in one
// run, for volumes of 256^3 and 512^3 voxels shaped like a reconstruction (a sphere of
// background with peaks, zero outside). SaveOwnFile: a plain user's save of the volume over its
// own file in its own folder against root's over root's own, in turns (needs root, which plays
// the plain user by its effective ids); user_over_root is the ratio of their medians.
//
//   bench_volumefile [--sizes=256,512] [benchmark flags]
// Files go to $RUVEX_BENCH_DIR (default /tmp/ruvex-bench-volumes).
#include "BenchCommon.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"

#include <benchmark/benchmark.h>
#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkXMLImageDataReader.h>
#include <vtkZLibDataCompressor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<int> Sizes = {256, 512};
std::map<std::string, double> Seconds; // by benchmark name

std::string Dir()
{
  const char *dir = std::getenv("RUVEX_BENCH_DIR");
  std::string d = dir ? dir : "/tmp/ruvex-bench-volumes";
  std::filesystem::create_directories(d);
  return d;
}

vtkSmartPointer<vtkImageData> MakeVolume(int n)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->SetSpacing(1, 1, 1);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto *v = static_cast<unsigned short *>(image->GetScalarPointer());
  const double c = (n - 1) / 2.0, r2 = c * c, cell = n / 24.0;
#pragma omp parallel for schedule(static)
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const size_t i = (size_t(z) * n + y) * n + x;
        const double dx = x - c, dy = y - c, dz = z - c;
        if (dx * dx + dy * dy + dz * dz > r2) {
          v[i] = 0;
          continue;
        }
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
        h ^= h >> 15;
        double value = 10 + (h & 7);
        // A peak at every lattice point.
        const double px = std::remainder(dx, cell), py = std::remainder(dy, cell),
                     pz = std::remainder(dz, cell);
        value += 20000 * std::exp(-(px * px + py * py + pz * pz) / 2.0);
        v[i] = static_cast<unsigned short>(std::min(value, 65535.0));
      }
  image->GetPointData()->GetScalars()->SetName("vtkDiffractionImage");
  return image;
}

// One volume of each size for every save, made before any timing starts (the threads of the
// parallel loop that makes it would otherwise still be spinning in the first milliseconds of a
// save). Each save clears the scalar range that the one before cached, so that every save
// computes it as a fresh volume needs.
vtkImageData *Volume(int n)
{
  static std::map<int, vtkSmartPointer<vtkImageData>> volumes;
  vtkSmartPointer<vtkImageData> &v = volumes[n];
  if (!v)
    v = MakeVolume(n);
  return v;
}

std::string FileOf(int n, bool parallel)
{
  return Dir() + "/volume-" + std::to_string(n) + (parallel ? "-parallel" : "-serial") + ".ruv";
}

void Ratio(benchmark::State &state, const std::string &serial, double own)
{
  auto it = Seconds.find(serial);
  if (it != Seconds.end() && own > 0)
    state.counters["vtk_serial_over_this"] = it->second / own;
}

// toFile false: the file's bytes into memory (no disk, no flush to it).
void Save(benchmark::State &state, int n, bool parallel, bool toFile, const std::string &name,
          const std::string &serialName)
{
  vtkImageData *image = Volume(n);
  const double axis[3] = {0.1, 0.2, 0.3};
  for (auto _ : state) {
    image->GetPointData()->GetScalars()->Modified();
    vtkNew<vtkBrukerXMLImageDataWriter> writer;
    if (!parallel) {
      vtkNew<vtkZLibDataCompressor> plain;
      plain->SetCompressionLevel(writer->GetCompressionLevel());
      writer->SetCompressor(plain);
    }
    writer->SetAxisX(axis);
    writer->SetAxisY(axis);
    writer->SetAxisZ(axis);
    writer->SetRadius(137.0);
    writer->SetWaveLength(0.71073);
    writer->SetInputData(image);
    writer->SetFileName(FileOf(n, parallel).c_str());
    writer->SetWriteToOutputString(!toFile);
    const double t0 = bench::Now();
    writer->Write();
    const double t = bench::Now() - t0;
    if (writer->GetErrorCode() != vtkErrorCode::NoError)
      state.SkipWithError("the save failed");
    state.SetIterationTime(t);
    Seconds[name] = t;
    state.counters["file_MB"] = (toFile ? std::filesystem::file_size(FileOf(n, parallel))
                                        : writer->GetOutputString().size()) / 1048576.0;
    if (parallel)
      Ratio(state, serialName, t);
  }
}

template <typename Reader>
void Open(benchmark::State &state, int n, const std::string &name, const std::string &serialName)
{
  for (auto _ : state) {
    vtkNew<Reader> reader;
    reader->SetFileName(FileOf(n, true).c_str());
    const double t0 = bench::Now();
    reader->Update();
    const double t = bench::Now() - t0;
    if (reader->GetErrorCode() != vtkErrorCode::NoError ||
        reader->GetOutput()->GetNumberOfPoints() != static_cast<vtkIdType>(n) * n * n)
      state.SkipWithError("the open failed");
    state.SetIterationTime(t);
    Seconds[name] = t;
    if (!serialName.empty())
      Ratio(state, serialName, t);
  }
}

// The process acts as a plain user, for files and folders, until this goes out of scope: its
// effective ids (and with them its rights over files) are the user's, its real ones stay root's.
class AsPlainUser {
public:
  AsPlainUser(uid_t uid, gid_t gid)
  {
    this->Groups.resize(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    this->Groups.resize(static_cast<size_t>(
        std::max(getgroups(static_cast<int>(this->Groups.size()), this->Groups.data()), 0)));
    this->Ok = setgroups(1, &gid) == 0 && setresgid(-1, gid, -1) == 0 && setresuid(-1, uid, -1) == 0;
  }
  ~AsPlainUser()
  {
    if (setresuid(-1, 0, -1) != 0 || setresgid(-1, 0, -1) != 0 ||
        setgroups(this->Groups.size(), this->Groups.data()) != 0)
      std::abort(); // root's rights could not be had back
  }
  bool Ok = false;

private:
  std::vector<gid_t> Groups;
};

double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void SaveOwnFile(benchmark::State &state, int n)
{
  if (geteuid() != 0) {
    state.SkipWithError("needs root, to save as a plain user too");
    return;
  }
  constexpr uid_t User = 4201;
  constexpr gid_t Group = 4201;
  vtkImageData *image = Volume(n);
  const std::string rootFolder = Dir() + "/own-root", userFolder = Dir() + "/own-4201";
  std::filesystem::create_directories(rootFolder);
  std::filesystem::create_directories(userFolder);
  if (chown(userFolder.c_str(), User, Group) != 0 || chmod(userFolder.c_str(), 0755) != 0) {
    state.SkipWithError("cannot give the plain user a folder");
    return;
  }
  // One save of each (its own file, made as a plain save makes it), then saves over it in turns.
  const auto save = [&](const std::string &folder) {
    image->GetPointData()->GetScalars()->Modified();
    const double axis[3] = {0.1, 0.2, 0.3};
    vtkNew<vtkBrukerXMLImageDataWriter> writer;
    writer->SetAxisX(axis);
    writer->SetAxisY(axis);
    writer->SetAxisZ(axis);
    writer->SetRadius(137.0);
    writer->SetInputData(image);
    writer->SetFileName((folder + "/volume-" + std::to_string(n) + ".ruv").c_str());
    const double t0 = bench::Now();
    writer->Write();
    const double t = bench::Now() - t0;
    return writer->GetErrorCode() == vtkErrorCode::NoError ? t : -1.0;
  };
  const auto asUser = [&] {
    AsPlainUser user(User, Group);
    return user.Ok ? save(userFolder) : -1.0;
  };
  for (auto _ : state) {
    std::vector<double> root, user;
    bool ok = save(rootFolder) >= 0 && asUser() >= 0;
    for (int pair = 0; ok && pair < 5; ++pair) {
      root.push_back(save(rootFolder));
      user.push_back(asUser());
      ok = root.back() >= 0 && user.back() >= 0;
    }
    if (!ok) {
      state.SkipWithError("a save failed");
      return;
    }
    state.SetIterationTime(Median(user));
    state.counters["root_ms"] = 1000 * Median(root);
    state.counters["user_ms"] = 1000 * Median(user);
    state.counters["user_over_root"] = Median(user) / Median(root);
  }
}

} // namespace

int main(int argc, char **argv)
{
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (bench::ParseList(argv[i], "sizes", Sizes))
      continue;
    argv[kept++] = argv[i];
  }
  argc = kept;
  auto add = [](benchmark::internal::Benchmark *b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  for (int n : Sizes) {
    Volume(n);
    const std::string s = std::to_string(n);
    const std::string saveSerial = "Save/" + s + "/vtk_serial", save = "Save/" + s + "/parallel";
    const std::string openSerial = "Open/" + s + "/vtk_serial", open = "Open/" + s + "/parallel";
    const std::string memSerial = "SaveToMemory/" + s + "/vtk_serial";
    const std::string mem = "SaveToMemory/" + s + "/parallel";
    add(benchmark::RegisterBenchmark(memSerial.c_str(), [=](benchmark::State &st) {
      Save(st, n, false, false, memSerial, "");
    }));
    add(benchmark::RegisterBenchmark(mem.c_str(), [=](benchmark::State &st) {
      Save(st, n, true, false, mem, memSerial);
    }));
    add(benchmark::RegisterBenchmark(saveSerial.c_str(), [=](benchmark::State &st) {
      Save(st, n, false, true, saveSerial, "");
    }));
    add(benchmark::RegisterBenchmark(save.c_str(), [=](benchmark::State &st) {
      Save(st, n, true, true, save, saveSerial);
    }));
    add(benchmark::RegisterBenchmark(openSerial.c_str(), [=](benchmark::State &st) {
      Open<vtkXMLImageDataReader>(st, n, openSerial, "");
    }));
    add(benchmark::RegisterBenchmark(open.c_str(), [=](benchmark::State &st) {
      Open<vtkBrukerXMLImageDataReader>(st, n, open, openSerial);
    }));
    add(benchmark::RegisterBenchmark(("SaveOwnFile/" + s + "/user_against_root").c_str(),
                                     [=](benchmark::State &st) { SaveOwnFile(st, n); }));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
