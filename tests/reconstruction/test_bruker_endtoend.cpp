// Whole reconstructions from simulated Bruker frame series with a ".p4p" orientation matrix:
// omega, phi and chi scans in both formats and several pixel widths, one frame per file, whole
// runs and runs split into scans. The peaks must lie at integer Miller indices through the
// reader's own a*, b*, c*, and at the 2-theta of the simulated crystal's lattice points.
#include "BrukerSimulatorOutput.h"
#include "SimulationFixture.h"
#include "vtkBrukerReader.h"

#include <gtest/gtest.h>

#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNew.h>

#include <algorithm>
#include <memory>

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
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern("%s%04d.sfrm");
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = e.Goni.Frames;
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
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern("%s%04d.sfrm");
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = e.Goni.Frames;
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
