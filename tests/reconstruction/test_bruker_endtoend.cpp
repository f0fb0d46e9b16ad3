// Whole reconstructions from simulated Bruker frame series with a ".p4p" orientation matrix:
// omega, phi and chi scans in both formats and several pixel widths, one frame per file, whole
// runs and runs split into scans. The peaks must lie at integer Miller indices through the
// reader's own a*, b*, c*, and at the 2-theta of the simulated crystal's lattice points.
#include "BrukerSimulatorOutput.h"
#include "FifoWatch.h"
#include "SimulationFixture.h"
#include "vtkBrukerReader.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <omp.h>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scenario {
  const char *Name;
  int Axis;
  double Omega, Phi, Chi, TwoTheta;
  sim::BrukerOptions Output;
  int ExpectedScans;
  bool Median;
};

void PrintTo(const Scenario &s, std::ostream *os)
{
  *os << s.Name;
}

sim::BrukerOptions Options(int format, int bytes, int framesPerRun, double scale)
{
  sim::BrukerOptions o;
  o.Format = format;
  o.BytesPerPixel = bytes;
  o.FramesPerRun = framesPerRun;
  o.Scale = scale;
  return o;
}

class BrukerEndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(BrukerEndToEnd, PeaksAtIntegerHklAndTheSimulatedTwoTheta)
{
  const Scenario &sc = GetParam();
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = sc.Axis;
  e.Goni.Omega = sc.Omega;
  e.Goni.Phi = sc.Phi;
  e.Goni.Chi = sc.Chi;
  e.Det.TwoTheta = sc.TwoTheta;
  const std::string prefix = fixture::DataDir() + "bruker_" + sc.Name + "_";
  ASSERT_TRUE(sim::WriteBrukerScan(e, prefix, 1, sc.Output));
  const std::string p4p = fixture::DataDir() + sc.Name + ".p4p";
  ASSERT_TRUE(sim::WriteP4P(p4p, e.Xtal));

  // As the frame-reader dialog does: read the run, follow continuation records, add each scan.
  fixture::RecordingReporter reporter;
  vtkNew<vtkBrukerReader> reader;
  ScanStruct scan = sim::BrukerScanOf(prefix, 1, e.Goni.Frames);
  int scans = 0;
  for (;;) {
    std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    reader->AddScan(scan);
    ++scans;
    if (!rest)
      break;
    scan = *rest;
  }
  EXPECT_EQ(scans, sc.ExpectedScans);
  EXPECT_EQ(reader->TotalNumberOfFrames, e.Goni.Frames);
  ASSERT_TRUE(reader->ReadOrientationMatrix(p4p.c_str()));
  reader->MedianFilter = sc.Median;
  reader->TrimOffWidth = sc.Median ? 2 : 0;
  reader->TargetVolumeSize = 128;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  EXPECT_TRUE(reporter.Texts.empty());
  const fixture::PeakCheck check =
    fixture::CheckPeaks(reader.GetPointer(), reader->GetOutput(), e.Xtal, e.WaveLength, e.Background * sc.Output.Scale);
  EXPECT_GE(check.Peaks, 10u);
  EXPECT_GE(check.Measured, 5u);
  EXPECT_LE(check.WorstHkl, 0.1);
  EXPECT_LE(check.WorstTwoTheta, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
  Scans, BrukerEndToEnd,
  ::testing::Values(
    // one frame per file, 1-byte pixels with both overflow tables
    Scenario{"omega", 1, -30, 10, 5, 0, Options(100, 1, 1, 4.0), 1, false},
    // format 86 with its overflow records, detector at 2-theta 20 degrees, median-filtered frames
    Scenario{"phi", 2, 20, 0, 35, 20, Options(86, 1, 0, 1.0), 1, true},
    // two runs of 45 frames: the second becomes a scan of its own
    Scenario{"chi", 3, 70, 60, -40, 0, Options(100, 2, 45, 2.0), 2, false}),
  [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.Name); });

} // namespace

// The 1D plot reads the frames with their full 32-bit values, overflow tables applied.
TEST(BrukerEndToEndPlot, PlotKeepsValuesAbove16Bits)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Frames = 20;
  e.Goni.Omega = -30;
  sim::BrukerOptions o = Options(100, 1, 0, 4.0);
  const std::string prefix = fixture::DataDir() + "bruker_plot_";
  ASSERT_TRUE(sim::WriteBrukerScan(e, prefix, 1, o));
  uint32_t brightest = 0;
  for (int k = 0; k < e.Goni.Frames; ++k) {
    const std::vector<uint16_t> f = sim::ComputeFrame(e, k);
    brightest = std::max<uint32_t>(brightest, *std::max_element(f.begin(), f.end()) * 4u);
  }
  ASSERT_GT(brightest, 65535u);

  fixture::RecordingReporter reporter;
  vtkNew<vtkBrukerReader> reader;
  ScanStruct scan = sim::BrukerScanOf(prefix, 1, e.Goni.Frames);
  std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
  ASSERT_EQ(rest, nullptr);
  reader->AddScan(scan);
  reader->Plot1D = true;
  reader->ThresholdBackground = 0;
  reader->TargetVolumeSize = 48;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  ASSERT_GT(reader->NumberOfPlot1DBins, 0);
  const double plotMax = *std::max_element(reader->Plot1DMaximum, reader->Plot1DMaximum + reader->NumberOfPlot1DBins);
  EXPECT_EQ(plotMax, static_cast<double>(brightest));
}

namespace {

// Frames large enough that the filters and the resampling are shared among the threads: teams of
// one, two and three threads and the team the reader chooses itself give the same hits, in the
// same order, and the same volume, with the default options (box filter) and with the median
// filter as well. A team that the program fixes is the team the passes run on.
TEST(BrukerThreads, EveryTeamGivesTheSameHitsAndVolume)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Det.Rows = e.Det.Columns = 512;
  e.Det.PixelSize = 0.0125;
  e.Det.BeamRow = 245.2;
  e.Det.BeamColumn = 267.2;
  e.Goni.Frames = 40;
  e.SubSteps = 2;
  const std::string prefix = fixture::DataDir() + "bruker_threads_";
  ASSERT_TRUE(sim::WriteBrukerScan(e, prefix, 1, sim::BrukerOptions()));
  const int saved = omp_get_max_threads();
  const int teams[] = {1, 2, 3, 0 /* the reader's own choice */};
  constexpr int Runs = sizeof teams / sizeof teams[0];
  for (bool median : {false, true}) {
    std::vector<FrameVoxelMapping> hits[Runs];
    std::vector<unsigned short> volumes[Runs];
    for (int run = 0; run < Runs; ++run) {
      SCOPED_TRACE(testing::Message() << (median ? "median and box filters" : "box filter")
                                      << ", team " << teams[run]);
      omp_set_num_threads(teams[run] ? teams[run] : saved);
      vtkNew<vtkBrukerReader> reader;
      ScanStruct scan = sim::BrukerScanOf(prefix, 1, e.Goni.Frames);
      std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
      ASSERT_FALSE(rest);
      reader->AddScan(scan);
      reader->MedianFilter = median;
      reader->TrimOffWidth = median ? 2 : 0;
      reader->TargetVolumeSize = 96;
      reader->UpdateInformation();
      ASSERT_EQ(reader->GetErrorCode(), 0u);
      ASSERT_GT(reader->Scans[0].PixelsPerVoxel, 3.0); // the box filter applies
      ASSERT_TRUE(reader->PrepareMapping());
      reader->BuildMappingLists(0);
      for (int k = 0; k < e.Goni.Frames; ++k) {
        const std::vector<FrameVoxelMapping> frame = reader->CollectHits(0, k);
        hits[run].insert(hits[run].end(), frame.begin(), frame.end());
      }
      reader->FreeMappingLists();
      // Progress comes from the first thread of the mapping's and the frame stage's teams.
      int largestTeam = 0;
      vtkNew<vtkCallbackCommand> seen;
      seen->SetClientData(&largestTeam);
      seen->SetCallback([](vtkObject *, unsigned long, void *team, void *) {
        int &largest = *static_cast<int *>(team);
        largest = std::max(largest, omp_get_num_threads());
      });
      reader->AddObserver(vtkCommand::ProgressEvent, seen);
      reader->Update();
      ASSERT_EQ(reader->GetErrorCode(), 0u);
      if (teams[run])
        EXPECT_EQ(largestTeam, teams[run]);
      else
        EXPECT_TRUE(largestTeam >= 1 && largestTeam <= saved) << largestTeam;
      auto *v = static_cast<unsigned short *>(reader->GetOutput()->GetScalarPointer());
      volumes[run].assign(v, v + reader->GetOutput()->GetNumberOfPoints());
    }
    omp_set_num_threads(saved);
    SCOPED_TRACE(median ? "median and box filters" : "box filter");
    ASSERT_GT(hits[0].size(), 100000u);
    EXPECT_GT(*std::max_element(volumes[0].begin(), volumes[0].end()), 1000);
    for (int run = 1; run < Runs; ++run) {
      SCOPED_TRACE(testing::Message() << "team " << teams[run] << " against one thread");
      ASSERT_EQ(hits[0].size(), hits[run].size());
      EXPECT_EQ(std::memcmp(hits[0].data(), hits[run].data(), hits[0].size() * sizeof(FrameVoxelMapping)), 0);
      ASSERT_EQ(volumes[0].size(), volumes[run].size());
      EXPECT_EQ(std::memcmp(volumes[0].data(), volumes[run].data(), volumes[0].size() * sizeof(unsigned short)), 0);
    }
  }
}

} // namespace

// A series in which one frame cannot be read ends with one box that names that frame and the
// reason, and no volume. Links to a FIFO or a device are refused at once, never waited on.
TEST(BrukerEndToEndFailures, ABadFrameEndsTheBuildWithABoxNamingIt)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Frames = 12;
  e.Goni.Omega = -30;
  const sim::BrukerOptions o = Options(100, 2, 0, 1.0);
  struct Case {
    const char *What;
    int Frame;          // the frame spoiled
    const char *Reason; // in the box
  } cases[] = {
    {"truncated", 10, "shorter than its header"},
    {"link to a FIFO", 5, "FIFO"},
    {"link to a device", 5, "device"},
    {"missing", 7, "No such file"},
  };
  for (bool plot : {false, true}) {
    int n = 0;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.What) + (plot ? " with the plot" : ""));
      const std::string prefix =
        fixture::DataDir() + "bruker_bad" + std::to_string(n++) + (plot ? "p" : "") + "_";
      ASSERT_TRUE(sim::WriteBrukerScan(e, prefix, 1, o));
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04d", c.Frame);
      const std::string spoiled = prefix + digits + ".sfrm";
      std::unique_ptr<FifoWatch> fifo;
      if (std::string(c.What) == "truncated") {
        struct stat st;
        ASSERT_EQ(stat(spoiled.c_str(), &st), 0);
        ASSERT_EQ(truncate(spoiled.c_str(), st.st_size - 1000), 0);
      } else if (std::string(c.What) == "missing") {
        ASSERT_EQ(unlink(spoiled.c_str()), 0);
      } else {
        std::string target = "/dev/zero";
        if (std::string(c.What) == "link to a FIFO") {
          target = prefix + "fifo";
          fifo = std::make_unique<FifoWatch>(target);
          ASSERT_TRUE(fifo->Made());
        }
        ASSERT_EQ(unlink(spoiled.c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), spoiled.c_str()), 0);
      }

      fixture::RecordingReporter reporter;
      vtkNew<vtkBrukerReader> reader;
      ScanStruct scan = fixture::BrukerRun(prefix, e.Goni.Frames);
      std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
      ASSERT_EQ(reader->GetErrorCode(), 0u);
      reader->AddScan(scan);
      reader->Plot1D = plot;
      reader->TargetVolumeSize = 32;
      reader->Update();
      EXPECT_NE(reader->GetErrorCode(), 0u);
      ASSERT_EQ(reporter.Texts.size(), 1u);
      EXPECT_NE(reporter.Texts[0].find(spoiled), std::string::npos) << reporter.Texts[0];
      EXPECT_NE(reporter.Texts[0].find(c.Reason), std::string::npos) << reporter.Texts[0];
      if (fifo) {
        EXPECT_FALSE(fifo->Released()) << "the reader waited on the FIFO";
      }
      unlink(spoiled.c_str());
    }
  }
}
