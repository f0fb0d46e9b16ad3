// (A chi scan turns about an axis at omega from the beam: omega near 90 degrees covers most.)
// Whole reconstructions of simulated crystals: the peaks must come out at integer Miller indices
// and at the 2-theta of their lattice points, whatever the scan axis and detector setting.
#include "SimulationFixture.h"
#include "VolumeChecks.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkErrorCode.h>

#include <algorithm>
#include <cstring>

using fixture::Peak;

namespace {

constexpr double Deg = 3.14159265358979323846 / 180.0;

struct Scenario {
  const char *Name;
  int Axis;
  double Omega, Phi, Chi, TwoTheta;
  int Orientation;
  double Increment;
};

// Reconstructs the given scans of one crystal; returns the output (owned by the reader).
vtkImageData *Reconstruct(SimulatedFrameReader *reader, const sim::Crystal &x,
                          const std::vector<std::pair<std::string, int>> &scans, int target)
{
  for (const auto &s : scans)
    reader->AddScan(fixture::ScanOf(reader, s.first, s.second));
  fixture::SetAxes(reader, x);
  reader->TargetVolumeSize = target;
  reader->Update();
  return reader->GetOutput();
}

void ExpectPeaksAtLatticePoints(SimulatedFrameReader *reader, vtkImageData *img,
                                const sim::Crystal &x, double wavelength, size_t minimum)
{
  // Whole peaks only: one cut by the edge of the detector or of the scan has a biased centroid.
  std::vector<Peak> peaks = fixture::FindPeaks(reader, img, 8000, 15);
  peaks.erase(std::remove_if(peaks.begin(), peaks.end(), [](const Peak &p) { return !p.Complete; }),
              peaks.end());
  ASSERT_GE(peaks.size(), minimum);
  for (const Peak &p : peaks) {
    double h = std::round(p.Hkl[0]), k = std::round(p.Hkl[1]), l = std::round(p.Hkl[2]);
    EXPECT_NEAR(p.Hkl[0], h, 0.1) << p.Hkl[0] << " " << p.Hkl[1] << " " << p.Hkl[2];
    EXPECT_NEAR(p.Hkl[1], k, 0.1) << p.Hkl[0] << " " << p.Hkl[1] << " " << p.Hkl[2];
    EXPECT_NEAR(p.Hkl[2], l, 0.1) << p.Hkl[0] << " " << p.Hkl[1] << " " << p.Hkl[2];
    // 2-theta from the volume (Ewald radius 2048 in world units) against the lattice point.
    const double radius = std::sqrt(p.World[0] * p.World[0] + p.World[1] * p.World[1] +
                                    p.World[2] * p.World[2]);
    const double measured = 2 * std::asin(radius / (2 * 2048.0)) / Deg;
    const sim::Vec3 g = x.Point(h, k, l);
    const double expected =
      2 * std::asin(wavelength * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) / 2) / Deg;
    EXPECT_NEAR(measured, expected, 0.15) << h << " " << k << " " << l;
  }
}

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.Name; }

class EndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(EndToEnd, PeaksAtIntegerHklAndTheirTwoTheta)
{
  const Scenario &sc = GetParam();
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = sc.Axis;
  e.Goni.Omega = sc.Omega;
  e.Goni.Phi = sc.Phi;
  e.Goni.Chi = sc.Chi;
  e.Goni.Increment = sc.Increment;
  e.Goni.Frames = static_cast<int>(90 / std::fabs(sc.Increment));
  e.Det.TwoTheta = sc.TwoTheta;
  e.Det.Orientation = sc.Orientation;
  const std::string prefix = fixture::WriteFrames(e, sc.Name);
  ASSERT_FALSE(prefix.empty());

  fixture::RecordingReporter reporter;
  vtkNew<SimulatedFrameReader> reader;
  vtkImageData *img = Reconstruct(reader, e.Xtal, {{prefix, e.Goni.Frames}}, 64);
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  EXPECT_TRUE(reporter.Texts.empty());
  ExpectPeaksAtLatticePoints(reader, img, e.Xtal, e.WaveLength, 15);
}

INSTANTIATE_TEST_SUITE_P(
  Scans, EndToEnd,
  ::testing::Values(Scenario{"omega", 1, -30, 0, 0, 0, 0, 1.0},
                    Scenario{"omega_tth", 1, 10, 25, -15, 25, 0, 1.0},
                    Scenario{"omega_neg", 1, 60, 5, 0, 0, 1, -1.0},
                    Scenario{"phi", 2, 20, 0, 35, 0, 0, 1.0},
                    Scenario{"phi_tth", 2, -15, 40, 50, -20, 2, 1.0},
                    Scenario{"chi", 3, 70, 60, -40, 0, 0, 1.0},
                    Scenario{"chi_tth", 3, -60, 15, 10, 18, 3, 1.0}),
  [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.Name); });

// Two scans of one crystal at different wavelengths must register onto one lattice.
TEST(EndToEndSets, ScansOfDifferentWavelengthsShareOneLattice)
{
  sim::Experiment a = fixture::SmallExperiment();
  a.Goni.Omega = -20;
  sim::Experiment b = a;
  b.WaveLength = 0.56;
  b.Goni.Omega = 40;
  const std::string pa = fixture::WriteFrames(a, "wl_a"), pb = fixture::WriteFrames(b, "wl_b");
  vtkNew<SimulatedFrameReader> reader;
  vtkImageData *img = Reconstruct(reader, a.Xtal, {{pa, 90}, {pb, 90}}, 72);
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  ExpectPeaksAtLatticePoints(reader, img, a.Xtal, a.WaveLength, 20);
}

// A region of the volume, read through bounds that reach into negative x, equals the matching
// block of the whole volume voxel for voxel.
TEST(EndToEndSets, NegativeBoundRegionMatchesTheWholeVolume)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Omega = -45;
  const std::string prefix = fixture::WriteFrames(e, "region");
  vtkNew<SimulatedFrameReader> whole;
  vtkImageData *full = Reconstruct(whole, e.Xtal, {{prefix, 90}}, 48);
  ASSERT_EQ(whole->GetErrorCode(), 0u);
  int d[3];
  full->GetDimensions(d);
  double o[3], sp[3];
  full->GetOrigin(o);
  full->GetSpacing(sp);
  ASSERT_LT(o[0], 0);
  // The block from voxel 3 to the middle along x (negative x), and a slab in y and z.
  const int lo[3] = {3, d[1] / 4, d[2] / 4}, hi[3] = {d[0] / 2, 3 * d[1] / 4, 3 * d[2] / 4};
  ASSERT_LT(o[0] + hi[0] * sp[0], 0);
  double bounds[6];
  for (int a = 0; a < 3; ++a) {
    bounds[a] = o[a] + lo[a] * sp[a];
    bounds[a + 3] = o[a] + hi[a] * sp[a];
  }
  vtkNew<SimulatedFrameReader> region;
  region->Radius = whole->Radius;
  region->SetVolumeBounds(bounds);
  region->AddScan(fixture::ScanOf(region, prefix, 90));
  region->Update();
  ASSERT_EQ(region->GetErrorCode(), 0u);
  vtkImageData *part = region->GetOutput();
  size_t differing = 0, nonzero = 0;
  ASSERT_TRUE(fixture::CompareRegion(part, full, lo, hi, 0, differing, nonzero));
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(nonzero, 100u);
}

// The volume does not depend on the number of threads; progress runs from 0 to 1.
TEST(EndToEndSets, OneThreadAndAllThreadsGiveTheSameVolume)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = 2;
  e.Goni.Chi = 20;
  const std::string prefix = fixture::WriteFrames(e, "threads");
  std::vector<unsigned short> volumes[2];
  const int saved = omp_get_max_threads();
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : std::max(saved, 4));
    vtkNew<SimulatedFrameReader> reader;
    std::vector<double> progress;
    vtkNew<vtkCallbackCommand> cb;
    cb->SetClientData(&progress);
    cb->SetCallback([](vtkObject *, unsigned long, void *cd, void *call) {
      static_cast<std::vector<double> *>(cd)->push_back(*static_cast<double *>(call));
    });
    reader->AddObserver(vtkCommand::ProgressEvent, cb);
    vtkImageData *img = Reconstruct(reader, e.Xtal, {{prefix, 90}}, 48);
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    auto *v = static_cast<unsigned short *>(img->GetScalarPointer());
    volumes[run].assign(v, v + img->GetNumberOfPoints());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 1.0);
    EXPECT_GT(progress.back(), 0.6);
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(volumes[0].size(), volumes[1].size());
  EXPECT_TRUE(volumes[0] == volumes[1]);
  EXPECT_GT(*std::max_element(volumes[0].begin(), volumes[0].end()), 2000);
}

// With the 1D plot on, a frame is read once for both the plot and the volume (this reader does
// not filter), and the maximum plot peaks at the 2-theta of a reflection.
TEST(EndToEndSets, PlotPeaksAtAReflection)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Omega = 10;
  const std::string prefix = fixture::WriteFrames(e, "plot");
  vtkNew<SimulatedFrameReader> reader;
  reader->Plot1D = true;
  reader->ThresholdBackground = 50;
  Reconstruct(reader, e.Xtal, {{prefix, 90}}, 40);
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  EXPECT_EQ(reader->FramesRead, 90);
  const int n = reader->NumberOfPlot1DBins;
  ASSERT_GT(n, 2);
  const double width = (reader->Plot1DTwoThetaRange[1] - reader->Plot1DTwoThetaRange[0]) / (n - 1);
  const int top = static_cast<int>(std::max_element(reader->Plot1DMaximum,
                                                    reader->Plot1DMaximum + n) - reader->Plot1DMaximum);
  const double tth = (reader->Plot1DTwoThetaRange[0] + top * width) / Deg;
  EXPECT_GT(reader->Plot1DMaximum[top], 5000);
  double nearest = 1e9;
  for (int h = -6; h <= 6; ++h)
    for (int k = -6; k <= 6; ++k)
      for (int l = -6; l <= 6; ++l) {
        const sim::Vec3 g = e.Xtal.Point(h, k, l);
        const double s = e.WaveLength * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) / 2;
        if ((h || k || l) && s < 1)
          nearest = std::min(nearest, std::fabs(2 * std::asin(s) / Deg - tth));
      }
  EXPECT_LT(nearest, 0.6);
}

} // namespace
