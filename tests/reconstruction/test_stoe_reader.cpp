// The Stoe X-Area series reader: whole reconstructions of simulated Stoe scans of a known
// crystal (computed in the image plate's own conventions) with a ".crs" orientation file, the
// orientation file itself, frame naming and the refusals of unusable input.
#include "SimulationFixture.h"
#include "StoeCrsFile.h"
#include "StoeSimulatorOutput.h"
#include "StoeXAreaWriter.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkDiffractionImageReader.h"
#include "vtkStoeFrameSeries.h"
#include "vtkStoeReader.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

// The tests' monoclinic crystal on a 128 x 128 plate, 90 frames of 1 degree.
sim::StoeExperiment SmallStoe()
{
  sim::StoeExperiment e;
  e.Xtal = fixture::SmallExperiment().Xtal;
  e.Geo.Width = e.Geo.Height = 128;
  e.Geo.X0 = 3;
  e.Geo.X1 = 130; // beam column 66.5
  e.Geo.Y0 = 0;
  e.Geo.Y1 = 123; // beam line 61.5
  e.Geo.PixelSize = 0.5;
  e.Geo.Distance = 50;
  e.Geo.Frames = 90;
  e.Geo.ScanWidth = 1;
  e.SpotSigma = 0.025;
  e.SubSteps = 4;
  return e;
}

std::string Prefix(const std::string &name) { return fixture::DataDir() + "stoe_" + name + "_"; }

// A reader over frames first..last of the prefix, with the orientation file when given.
void AddRun(vtkStoeReader *reader, const std::string &prefix, int first, int last, const std::string &crs = "")
{
  ASSERT_TRUE(reader->AddScan(prefix.c_str(), first, last, "%s%06d.xi"));
  std::snprintf(reader->CrsFileName, sizeof reader->CrsFileName, "%s", crs.c_str());
}

struct Scenario {
  const char *Name;
  int ScanAxis; // 0 phi, 1 omega
  double Omega, Chi, Phi, TwoTheta;
  int Width, Height;
  sim::StoeOptions Output;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.Name; }

sim::StoeOptions Output(int depth, bool packed, double scale)
{
  sim::StoeOptions o;
  o.Depth = depth;
  o.Packed = packed;
  o.Scale = scale;
  return o;
}

class StoeEndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(StoeEndToEnd, PeaksAtIntegerHklAndTheSimulatedTwoTheta)
{
  const Scenario &sc = GetParam();
  sim::StoeExperiment e = SmallStoe();
  e.Geo.ScanAxis = sc.ScanAxis;
  e.Geo.Omega = sc.Omega;
  e.Geo.Chi = sc.Chi;
  e.Geo.Phi = sc.Phi;
  e.Geo.TwoTheta = sc.TwoTheta;
  e.Geo.Width = sc.Width;
  e.Geo.Height = sc.Height;
  const std::string prefix = Prefix(sc.Name);
  ASSERT_TRUE(sim::WriteStoeScan(e, prefix, 1, sc.Output));
  const std::string crs = fixture::DataDir() + sc.Name + ".crs";
  ASSERT_TRUE(sim::WriteCrs(crs, e.Xtal));

  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> reader;
  AddRun(reader, prefix, 1, e.Geo.Frames, crs);
  reader->TargetVolumeSize = 128;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u) << (reporter.Texts.empty() ? "" : reporter.Texts[0]);
  EXPECT_TRUE(reporter.Texts.empty());
  EXPECT_STREQ(reader->GetOutput()->GetPointData()->GetScalars()->GetName(), "StoeImage");
  EXPECT_DOUBLE_EQ(reader->m_wavelen, e.WaveLength);

  const fixture::PeakCheck check =
    fixture::CheckPeaks(reader.GetPointer(), reader->GetOutput(), e.Xtal, e.WaveLength, e.Background * sc.Output.Scale);
  EXPECT_GE(check.Peaks, 10u);
  EXPECT_GE(check.Measured, 5u);
  EXPECT_LE(check.WorstHklMeasured, 0.1);
  EXPECT_LE(check.WorstTwoTheta, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
  Scans, StoeEndToEnd,
  ::testing::Values(
    // plain 16-bit pixels
    Scenario{"omega", 1, -30, 5, 10, 0, 128, 128, Output(16, false, 1.0)},
    // packed pixels above 16 bits; a plate wider than high, the beam off centre, 2-theta 20
    Scenario{"phi", 0, 20, 35, 0, 20, 150, 120, Output(16, true, 4.0)},
    // plain 32-bit pixels, higher than wide
    Scenario{"omega32", 1, 40, -60, 25, 0, 110, 140, Output(32, false, 2.0)}),
  [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.Name); });

// A pixel seen at an angle inside frame k: its reciprocal point, turned back into the crystal by
// the reader's own goniometer, is mapped by the data pass's mapping to frame k and that pixel.
TEST(StoeGeometry, APixelsReciprocalPointMapsBackToItsFrameAndPixel)
{
  for (int axis : {1, 0}) {
    const std::string prefix = Prefix(axis ? "roundtrip_omega" : "roundtrip_phi");
    for (int k = 1; k <= 20; ++k) {
      fixture::StoeFrame f;
      f.width = 72;
      f.height = 60;
      f.x0 = 4;
      f.x1 = 71; // beam column 37.5
      f.y1 = 55; // beam line 27.5
      f.distance = 40;
      f.pixelSize = 0.5;
      f.scanAxis = axis;
      f.twoTheta = 15;
      f.omega = 20 + (axis ? k - 1 : 0);
      f.chi = 35;
      f.phi = -10 + (axis ? 0 : (k - 1) * 1.5);
      f.scanWidth = axis ? 1 : 1.5;
      f.pixels.assign(72 * 60, 0);
      ASSERT_TRUE(fixture::writeStoeXArea(sim::StoeFrameName(prefix, k), f));
    }
    fixture::RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, prefix, 1, 20);
    reader->TargetVolumeSize = 96;
    reader->UpdateInformation();
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    vtkNew<vtkStoeFrameSeries> series;
    series->SetStoeReader(reader);
    series->TakeScans();
    series->UpdateInformation();
    ASSERT_EQ(series->GetErrorCode(), 0u);
    ASSERT_TRUE(series->PrepareMapping());
    const vtkStoeReader::StoeScan &scan = reader->Scans[0];
    const double pixels[][2] = {{20.5, 30.25}, {40, 25.5}, {50.75, 12}, {37.5, 27.5}};
    // Frame -1: just before the scan's start, which no frame holds; 19: the last frame.
    for (int frame : {3, 11, 19, -1})
      for (const auto &px : pixels) {
        const double a = scan.StartAngle + (frame + 0.3) * scan.AngleIncrement;
        double L[3], M[9], V[3], h[3];
        reader->PixelToReciprocal(L, px[0], px[1], 0);
        reader->ScanRotation(M, a, 0);
        for (int d = 0; d < 3; ++d)
          V[d] = M[d] * L[0] + M[3 + d] * L[1] + M[6 + d] * L[2];
        vtkStoeFrameSeries::ToFamily(h, V);
        for (int d = 0; d < 3; ++d) // inside the volume, so that only the angle decides
          ASSERT_TRUE(V[d] > reader->VolumeBounds[d] && V[d] < reader->VolumeBounds[d + 3]) << frame;
        series->SolveEwaldCrossing(h[0], h[1], h[2], 0);
        bool found = false;
        for (const FrameVoxelMapping &hit : series->CollectHits(0, std::max(frame, 0)))
          found = found || (std::fabs(hit.Column - px[0]) < 1e-3 && std::fabs(hit.Row - px[1]) < 1e-3);
        EXPECT_EQ(found, frame >= 0) << "axis " << axis << ", frame " << frame << ", pixel " << px[0] << " " << px[1];
      }
  }
}

// One shared small series for the tests below: 20 omega frames on a 64 x 64 plate.
const std::string &SmallSeries()
{
  static const std::string prefix = [] {
    sim::StoeExperiment e = SmallStoe();
    e.Geo.Width = e.Geo.Height = 64;
    e.Geo.X0 = e.Geo.Y0 = 0;
    e.Geo.X1 = e.Geo.Y1 = 63;
    e.Geo.Frames = 20;
    e.Geo.Omega = -30;
    e.SubSteps = 2;
    const std::string p = Prefix("small");
    sim::WriteStoeScan(e, p, 1, sim::StoeOptions());
    sim::WriteCrs(fixture::DataDir() + "small.crs", e.Xtal);
    return p;
  }();
  return prefix;
}

TEST(StoeReader, FramesAreNamedBySixDigitsAndTheSuffix)
{
  vtkNew<vtkStoeReader> reader;
  ASSERT_TRUE(reader->AddScan("/data/run1-", 5, 7, "%s%06d.xi"));
  EXPECT_STREQ(reader->SetFrameFileName(0, 0), "/data/run1-000005.xi");
  EXPECT_STREQ(reader->SetFrameFileName(2, 0), "/data/run1-000007.xi");
  EXPECT_EQ(reader->SetFrameFileName(3, 0), nullptr);
  EXPECT_EQ(reader->SetFrameFileName(0, 1), nullptr);
  // Patterns are parsed, never handed to printf.
  EXPECT_FALSE(reader->AddScan("/data/x", 1, 2, "%s%06d%n.xi"));
  EXPECT_FALSE(reader->AddScan("/data/x", 1, 2, "%s%s"));
  EXPECT_EQ(reader->NumberOfScans, 1);
}

// A reader left without scans says why, naming the first run it did not take.
TEST(StoeReader, NoScanToReadNamesTheRunLeftOut)
{
  const struct {
    int First, Last;
    const char *Pattern, *Says;
  } cases[] = {
    {3, 1, "%s%06d.xi", "No Stoe scans to read: the run /data/run_ from frame 3 to frame 1 holds no frames"},
    {1, 2, "%s%s", "No Stoe scans to read: the run /data/run_ has a frame-name pattern \"%s%s\" that is not read"},
    {1, 0, nullptr, "No Stoe scans to read: no run of frames was given"},
  };
  for (const auto &c : cases) {
    fixture::RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    if (c.Pattern) {
      EXPECT_FALSE(reader->AddScan("/data/run_", c.First, c.Last, c.Pattern));
    }
    reader->Update();
    EXPECT_NE(reader->GetErrorCode(), 0u);
    EXPECT_EQ(reporter.Texts, std::vector<std::string>{c.Says});
  }
}

// The 65th scan is refused once, with a message, and the 64 held still build the volume.
TEST(StoeReader, TheSixtyFifthScanIsRefusedAndTheOthersStayUsable)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> reader;
  for (int s = 0; s < 66; ++s)
    EXPECT_EQ(reader->AddScan(SmallSeries().c_str(), 1, 2, "%s%06d.xi"), s < 64);
  EXPECT_EQ(reader->NumberOfScans, 64);
  ASSERT_EQ(reporter.Texts, std::vector<std::string>{"Too many scans! At most 64 runs make one volume: the run " +
                                                     SmallSeries() + " and those after it are left out."});
  reader->TargetVolumeSize = 24;
  reader->Update();
  EXPECT_EQ(reader->GetErrorCode(), 0u);
}

// A reader of the small series for a region of the parent's volume (bounds in world units).
vtkSmartPointer<vtkStoeReader> RegionOfSmallSeries(vtkStoeReader *parent, const double bounds[6])
{
  auto region = vtkSmartPointer<vtkStoeReader>::New();
  AddRun(region, SmallSeries(), 1, 20);
  region->m_radius = parent->m_radius;
  region->SetVolumeBounds(bounds);
  return region;
}

// A region's voxels are the parent volume's voxels at the same points.
TEST(StoeReader, ARegionHoldsTheParentsVoxels)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> parent;
  AddRun(parent, SmallSeries(), 1, 20);
  parent->TargetVolumeSize = 48;
  parent->Update();
  ASSERT_EQ(parent->GetErrorCode(), 0u);
  vtkImageData *whole = parent->GetOutput();
  double origin[3], spacing[3];
  int d[3];
  whole->GetOrigin(origin);
  whole->GetSpacing(spacing);
  whole->GetDimensions(d);
  // A box of whole voxels inside the parent, in world units.
  const int lo[3] = {d[0] / 4, d[1] / 3, d[2] / 5}, hi[3] = {d[0] / 2, d[1] - 3, d[2] / 2 + 4};
  double bounds[6];
  for (int a = 0; a < 3; ++a) {
    bounds[a] = origin[a] + lo[a] * spacing[a];
    bounds[a + 3] = origin[a] + hi[a] * spacing[a];
  }
  vtkSmartPointer<vtkStoeReader> region = RegionOfSmallSeries(parent, bounds);
  region->Update();
  ASSERT_EQ(region->GetErrorCode(), 0u);
  vtkImageData *part = region->GetOutput();
  int pd[3];
  part->GetDimensions(pd);
  ASSERT_EQ(pd[0], hi[0] - lo[0] + 1);
  ASSERT_EQ(pd[1], hi[1] - lo[1] + 1);
  ASSERT_EQ(pd[2], hi[2] - lo[2] + 1);
  auto *w = static_cast<unsigned short *>(whole->GetScalarPointer());
  auto *p = static_cast<unsigned short *>(part->GetScalarPointer());
  size_t differ = 0, nonzero = 0;
  for (int k = 0; k < pd[2]; ++k)
    for (int j = 0; j < pd[1]; ++j)
      for (int i = 0; i < pd[0]; ++i) {
        const unsigned short a = p[(static_cast<size_t>(k) * pd[1] + j) * pd[0] + i];
        const unsigned short b = w[(static_cast<size_t>(k + lo[2]) * d[1] + j + lo[1]) * d[0] + i + lo[0]];
        differ += a != b;
        nonzero += a != 0;
      }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(nonzero, 100u);
}

// A region that no pixel of the frames reaches is refused, naming the series, instead of an
// empty volume reported as success.
TEST(StoeReader, ARegionNoPixelReachesIsRefused)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> parent;
  AddRun(parent, SmallSeries(), 1, 20);
  parent->TargetVolumeSize = 32;
  parent->UpdateInformation();
  ASSERT_EQ(parent->GetErrorCode(), 0u);
  const double beyond[6] = {5000, 5000, 5000, 5100, 5100, 5100}; // outside the limiting sphere
  vtkSmartPointer<vtkStoeReader> region = RegionOfSmallSeries(parent, beyond);
  region->Update();
  EXPECT_EQ(region->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError));
  ASSERT_EQ(reporter.Texts.size(), 1u);
  EXPECT_EQ(reporter.Texts[0].rfind("No pixel of any frame of the series " + sim::StoeFrameName(SmallSeries(), 1) +
                                      " maps into the volume", 0),
            0u)
    << reporter.Texts[0];
}

// A region too large for memory, or for an int along one axis, names the series and the size
// asked for under "No sufficient memory!".
TEST(StoeReader, ARegionTooLargeNamesTheSeriesAndItsSize)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> parent;
  AddRun(parent, SmallSeries(), 1, 20);
  parent->TargetVolumeSize = 32;
  parent->UpdateInformation();
  ASSERT_EQ(parent->GetErrorCode(), 0u);
  const double spacing = 2048 / parent->m_radius;
  const double edges[] = {3000 * spacing, 1e12 * spacing}; // 6001^3 voxels; 2e12 along each axis
  for (double edge : edges) {
    const double bounds[6] = {-edge, -edge, -edge, edge, edge, edge};
    vtkSmartPointer<vtkStoeReader> region = RegionOfSmallSeries(parent, bounds);
    region->UpdateInformation();
    EXPECT_EQ(region->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::OutOfDiskSpaceError));
  }
  ASSERT_EQ(reporter.Texts.size(), 2u);
  const std::string head = "No sufficient memory!\nThe volume of the series " + sim::StoeFrameName(SmallSeries(), 1) +
                           " would take ";
  EXPECT_EQ(reporter.Texts[0].rfind(head + "6001 x 6001 x 6001 voxels", 0), 0u) << reporter.Texts[0];
  EXPECT_EQ(reporter.Texts[1].rfind(head + "2000000000001 x 2000000000001 x 2000000000001 voxels", 0), 0u)
    << reporter.Texts[1];
}

// A region's radius that single precision (the volume file's) cannot hold is refused, naming the
// series and the radius. (Radii too large for it are refused before, as no usable number.)
TEST(StoeReader, ARadiusTheVolumeFileCannotKeepIsRefused)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> region;
  AddRun(region, SmallSeries(), 1, 20);
  region->m_radius = 1e-50;
  const double bounds[6] = {-100, -100, -100, 100, 100, 100};
  region->SetVolumeBounds(bounds);
  region->UpdateInformation();
  EXPECT_EQ(region->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError));
  EXPECT_EQ(reporter.Texts, std::vector<std::string>{"The volume of the series " + sim::StoeFrameName(SmallSeries(), 1) +
                                                     " cannot be made: its Ewald radius of 1e-50 voxels is no "
                                                     "usable number."});
}

// The runs of one Stoe volume share its one Ewald sphere: runs of two wavelengths are refused in
// either order, naming both runs and wavelengths; runs of one wavelength build.
TEST(StoeReader, RunsOfDifferentWavelengthsAreRefused)
{
  auto run = [](const char *name, double waveLength, double omega) {
    sim::StoeExperiment e = SmallStoe();
    e.WaveLength = waveLength;
    e.Geo.Width = e.Geo.Height = 64;
    e.Geo.X0 = e.Geo.Y0 = 0;
    e.Geo.X1 = e.Geo.Y1 = 63;
    e.Geo.Frames = 10;
    e.Geo.Omega = omega;
    e.SubSteps = 1;
    const std::string prefix = Prefix(name);
    EXPECT_TRUE(sim::WriteStoeScan(e, prefix, 1, sim::StoeOptions()));
    return prefix;
  };
  const std::string mo = run("wave_mo", 0.71073, -30), twice = run("wave_twice", 1.42146, -30),
                    later = run("wave_mo_later", 0.71073, 20);
  struct Row {
    std::string First, Second;
    bool Builds;
  } rows[] = {{mo, twice, false}, {twice, mo, false}, {mo, later, true}};
  for (const Row &row : rows) {
    fixture::RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, row.First, 1, 10);
    AddRun(reader, row.Second, 1, 10);
    reader->TargetVolumeSize = 32;
    reader->Update();
    if (row.Builds) {
      EXPECT_EQ(reader->GetErrorCode(), 0u);
      EXPECT_TRUE(reporter.Texts.empty());
      double range[2];
      reader->GetOutput()->GetPointData()->GetScalars()->GetRange(range);
      EXPECT_GT(range[1], 0);
      continue;
    }
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError));
    ASSERT_EQ(reporter.Texts.size(), 1u);
    const std::string &text = reporter.Texts[0];
    const std::string a = sim::StoeFrameName(row.First, 1), b = sim::StoeFrameName(row.Second, 1);
    const std::string la = row.First == mo ? "0.71073" : "1.42146", lb = row.First == mo ? "1.42146" : "0.71073";
    EXPECT_NE(text.find(a + " (wavelength " + la + " Angstrom)"), std::string::npos) << text;
    EXPECT_NE(text.find(b + " (wavelength " + lb + " Angstrom)"), std::string::npos) << text;
  }
}

// A region one voxel thin: progress stays a number from 0 to 1 and the plane is filled.
TEST(StoeReader, AOnePlaneRegionReportsFiniteProgress)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> parent;
  AddRun(parent, SmallSeries(), 1, 20);
  parent->TargetVolumeSize = 32;
  parent->UpdateInformation();
  ASSERT_EQ(parent->GetErrorCode(), 0u);
  double b[6];
  for (int i = 0; i < 6; ++i)
    b[i] = parent->VolumeBounds[i] * 2048 / parent->m_radius;
  b[0] = b[3] = (b[0] + b[3]) / 2;
  vtkSmartPointer<vtkStoeReader> region = RegionOfSmallSeries(parent, b);
  std::vector<double> progress;
  vtkNew<vtkCallbackCommand> observer;
  observer->SetClientData(&progress);
  observer->SetCallback([](vtkObject *caller, unsigned long, void *client, void *) {
    static_cast<std::vector<double> *>(client)->push_back(static_cast<vtkAlgorithm *>(caller)->GetProgress());
  });
  region->AddObserver(vtkCommand::ProgressEvent, observer);
  region->Update();
  ASSERT_EQ(region->GetErrorCode(), 0u);
  EXPECT_EQ(region->Dimensions[0], 1);
  ASSERT_FALSE(progress.empty());
  for (double p : progress)
    EXPECT_TRUE(p >= 0 && p <= 1) << p;
  double range[2];
  region->GetOutput()->GetPointData()->GetScalars()->GetRange(range);
  EXPECT_GT(range[1], 0);
}

// Save and re-open: the volume file keeps the reader's class, the scalars, the axes and radius.
TEST(StoeReader, SavedVolumeReopensAsAStoeVolume)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> reader;
  AddRun(reader, SmallSeries(), 1, 20, fixture::DataDir() + "small.crs");
  reader->TargetVolumeSize = 32;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  const std::string path = fixture::DataDir() + "stoe.ruv";
  vtkNew<vtkBrukerXMLImageDataWriter> writer;
  writer->SetInputConnection(reader->GetOutputPort());
  writer->SetAxisX(reader->aStar);
  writer->SetAxisY(reader->bStar);
  writer->SetAxisZ(reader->cStar);
  writer->SetRadius(reader->m_radius);
  writer->SetWaveLength(reader->m_wavelen);
  writer->SetFileName(path.c_str());
  writer->Write();
  ASSERT_EQ(writer->GetErrorCode(), 0u);

  vtkNew<vtkBrukerXMLImageDataReader> file;
  file->SetFileName(path.c_str());
  file->Update();
  EXPECT_STREQ(file->SourceClass, "vtkStoeReader");
  vtkImageData *back = file->GetOutput();
  EXPECT_STREQ(back->GetPointData()->GetScalars()->GetName(), "StoeImage");
  EXPECT_NEAR(file->Radius, reader->m_radius, reader->m_radius * 1e-6);
  EXPECT_NEAR(file->WaveLength, reader->m_wavelen, 1e-6);
  EXPECT_NEAR(file->Axis_x[0], reader->aStar[0], std::fabs(reader->aStar[0]) * 1e-9 + 1e-9);
  vtkImageData *built = reader->GetOutput();
  ASSERT_EQ(back->GetNumberOfPoints(), built->GetNumberOfPoints());
  EXPECT_EQ(std::memcmp(back->GetScalarPointer(), built->GetScalarPointer(), 2 * built->GetNumberOfPoints()), 0);
}


TEST(StoeCrsFile, ReadsTheThreeRowsOfOneCompleteGroup)
{
  struct Row {
    const char *Text;
    CrsResult Expected;
    double A[3], B[3], C[3];
    const char *Why = "";
  } rows[] = {
    {"OMAX 1 2 3 OMAY 4 5 6 OMAZ 7 8 9", CrsResult::Read, {1, 4, 7}, {2, 5, 8}, {3, 6, 9}},
    {"CELL 5 5 5\nOMAX 0 0 0 OMAX 1 2 3\nOMAY 4 5 6\nOMAZ 7 8 9\nEND", CrsResult::Read, {1, 4, 7}, {2, 5, 8}, {3, 6, 9}},
    {"OMAX 1 2 3 X OMAX 9 9 9 OMAY 4 5 6 OMAZ 7 8 9", CrsResult::Read, {9, 4, 7}, {9, 5, 8}, {9, 6, 9}},
    // a file that ends early, or whose rows do not follow each other, changes nothing
    {"OMAX 1 2 3 OMAY 4 5 6 OMAZ 7 8", CrsResult::Incomplete, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
    {"OMAX 1 2 3 FOO 4 5 6", CrsResult::Incomplete, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
    {"", CrsResult::Incomplete, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
    {"OMAX 1 2 OMAY 4 5 6 OMAZ 7 8 9", CrsResult::Incomplete, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
    // an entry that is not one whole finite number: the rows are complete, and not used
    {"OMAX 1.5abc 2 3 OMAY 4 5 6 OMAZ 7 8 9", CrsResult::Unusable, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
     "its OMAX row holds 1.5abc as its entry 1, which is not a number"},
    {"OMAX 1 2 3 OMAY 4 nan 6 OMAZ 7 8 9", CrsResult::Unusable, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
     "its OMAY row holds nan as its entry 2, which is not a number"},
    {"OMAX 1 2 3 OMAY 4 5 6 OMAZ 7 8 -inf", CrsResult::Unusable, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
     "its OMAZ row holds -inf as its entry 3, which is infinite"},
    {"OMAX 1 2 3 OMAY 4 5 6 OMAZ 7 8 1e999", CrsResult::Unusable, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
     "its OMAZ row holds 1e999 as its entry 3, which lies beyond double precision"},
  };
  for (const Row &row : rows) {
    std::istringstream in(row.Text);
    double a[3] = {-1, -1, -1}, b[3] = {-1, -1, -1}, c[3] = {-1, -1, -1};
    std::string why;
    EXPECT_EQ(ReadCrsOrientationMatrix(in, a, b, c, &why), row.Expected) << row.Text;
    EXPECT_EQ(why, row.Why) << row.Text;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(a[i], row.A[i]) << row.Text;
      EXPECT_EQ(b[i], row.B[i]) << row.Text;
      EXPECT_EQ(c[i], row.C[i]) << row.Text;
    }
  }
  double a[3] = {-1, -1, -1}, b[3], c[3];
  EXPECT_EQ(ReadCrsOrientationMatrix((fixture::DataDir() + "none.crs").c_str(), a, b, c), CrsResult::CannotOpen);
  EXPECT_EQ(ReadCrsOrientationMatrix(fixture::DataDir().c_str(), a, b, c), CrsResult::CannotOpen); // a folder
}

// An orientation file that cannot be used is reported, saying what is wrong with it; the volume
// is built without axes.
TEST(StoeReader, AnUnusableOrientationFileIsReported)
{
  const std::string end = ": the volume has no reciprocal axes";
  const struct {
    const char *Name, *Text;
    std::string Says; // {} stands for the file's name
  } files[] = {
    {"short", "OMAX 0.1 0 0\nOMAY 0 0.1 0\nOMAZ 0 0", "No complete OMAX, OMAY, OMAZ rows in the orientation file {}" + end},
    {"missing", nullptr, "Cannot open the orientation file {}" + end},
    {"zeros", "OMAX 0 0 0\nOMAY 0 0 0\nOMAZ 0 0 0\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (its entries are all zeros)" + end},
    {"minus zeros", "OMAX -0 -0 -0\nOMAY -0 -0 -0\nOMAZ -0 -0 -0\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (its entries are all zeros)" + end},
    {"no inverse", "OMAX 1 2 3\nOMAY 4 5 6\nOMAZ 7 8 9\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (it gives a*, b* and c* in one "
     "plane, so it has no inverse)" + end},
    {"tiny", "OMAX 1e-300 0 0\nOMAY 0 1e-300 0\nOMAZ 0 0 1e-300\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (it gives a* a length of 1e-300 "
     "per Angstrom, outside 0.0001 to 100 per Angstrom)" + end},
    // Complete rows with an entry that is no finite number: the row and the entry are named.
    {"nan", "OMAX 0.1 0 0\nOMAY 0 nan 0\nOMAZ 0 0 0.1\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (its OMAY row holds nan as its "
     "entry 2, which is not a number)" + end},
    {"inf", "OMAX inf 0 0\nOMAY 0 0.1 0\nOMAZ 0 0 0.1\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (its OMAX row holds inf as its "
     "entry 1, which is infinite)" + end},
    {"beyond", "OMAX 0.1 0 0\nOMAY 0 0.1 0\nOMAZ 0 0 1e-999\n",
     "The OMAX, OMAY, OMAZ rows in the orientation file {} give no usable matrix (its OMAZ row holds 1e-999 as its "
     "entry 3, which lies beyond double precision)" + end},
  };
  for (const auto &f : files) {
    const std::string crs = fixture::DataDir() + "unusable-" + f.Name + ".crs";
    std::filesystem::remove(crs);
    if (f.Text)
      std::ofstream(crs) << f.Text;
    fixture::RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, SmallSeries(), 1, 20, crs);
    reader->TargetVolumeSize = 24;
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(), 0u) << f.Name;
    std::string says = f.Says;
    says.replace(says.find("{}"), 2, crs);
    ASSERT_EQ(reporter.Texts.size(), 1u) << f.Name;
    EXPECT_EQ(reporter.Texts[0], says);
    for (double *axis : {reader->aStar, reader->bStar, reader->cStar})
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(axis[i], 0) << f.Name;
  }
}

// Frames of a series with some of them copied, left out or replaced.
std::string CopyRun(const std::string &name, int frames, int leaveOut = 0)
{
  const std::string prefix = Prefix(name);
  for (int k = 1; k <= frames; ++k)
    if (k != leaveOut)
      std::filesystem::copy_file(sim::StoeFrameName(SmallSeries(), k), sim::StoeFrameName(prefix, k),
                                 std::filesystem::copy_options::overwrite_existing);
  return prefix;
}

// A reader that records the frames it reads.
class RecordingStoeReader : public vtkStoeReader {
public:
  static RecordingStoeReader *New() { VTK_STANDARD_NEW_BODY(RecordingStoeReader); }
  vtkTypeMacro(RecordingStoeReader, vtkStoeReader);
  int ReadFrame(void *buffer, int k, int s) override
  {
    Read.push_back(k);
    return vtkStoeReader::ReadFrame(buffer, k, s);
  }
  std::vector<int> Read;
};

// The last frame of a scan covers the angles up to its end, so it is mapped and read.
TEST(StoeReader, TheLastFrameOfAScanIsMapped)
{
  fixture::RecordingReporter reporter;
  vtkNew<RecordingStoeReader> reader;
  AddRun(reader, SmallSeries(), 1, 20);
  reader->TargetVolumeSize = 32;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  EXPECT_NEAR(reader->Scans[0].EndAngle - reader->Scans[0].StartAngle, 20 * 0.017453292222222222, 1e-9);
  ASSERT_FALSE(reader->Read.empty());
  EXPECT_EQ(reader->Read.back(), 19);
}

// A run of one frame takes its angle range from the header's scan width.
TEST(StoeReader, ASingleFrameRunUsesTheHeadersScanWidth)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> reader;
  AddRun(reader, CopyRun("single", 1), 1, 1);
  reader->TargetVolumeSize = 24;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u) << (reporter.Texts.empty() ? "" : reporter.Texts[0]);
  EXPECT_NEAR(reader->Scans[0].AngleIncrement, 0.017453292222222222, 1e-12);
  vtkDataArray *v = reader->GetOutput()->GetPointData()->GetScalars();
  double range[2];
  v->GetRange(range);
  EXPECT_GT(range[1], 0);
}

// A 32 x 32 frame of an omega scan at `omega` degrees.
fixture::StoeFrame OmegaFrame(double omega)
{
  fixture::StoeFrame f;
  f.width = f.height = 32;
  f.x1 = f.y1 = 31;
  f.scanAxis = 1;
  f.omega = omega;
  f.distance = 30;
  f.pixelSize = 0.5;
  f.pixels.assign(32 * 32, 100);
  return f;
}

// A run of one frame whose scan width gives no range of angles is refused, naming the field.
TEST(StoeReader, ASingleFrameWithoutAScanWidthNamesTheField)
{
  const struct {
    double Width;
    const char *Says;
  } rows[] = {{0, "the scan width 0 degrees (image header byte 224) gives a single frame no usable range of angles"},
              {std::nan(""), "the scan width (image header byte 224) is not a number"}};
  for (const auto &row : rows) {
    const std::string prefix = Prefix("width");
    fixture::StoeFrame f = OmegaFrame(0);
    f.scanWidth = row.Width;
    ASSERT_TRUE(fixture::writeStoeXArea(sim::StoeFrameName(prefix, 1), f));
    fixture::RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, prefix, 1, 1);
    reader->Update();
    ASSERT_EQ(reporter.Texts.size(), 1u);
    EXPECT_EQ(reporter.Texts[0], "Cannot use the scan " + sim::StoeFrameName(prefix, 1) + ": " + row.Says);
  }
}

// A frame missing from the middle of a run names the file and the reason.
TEST(StoeReader, AMissingFrameIsReportedByName)
{
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> reader;
  const std::string prefix = CopyRun("gap", 6, 3);
  AddRun(reader, prefix, 1, 6);
  reader->TargetVolumeSize = 24;
  reader->Update();
  EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError));
  ASSERT_EQ(reporter.Texts.size(), 1u);
  EXPECT_EQ(reporter.Texts[0], "Cannot read the Stoe frame " + sim::StoeFrameName(prefix, 3) + ": No such file or directory");
}

// Headers that give no usable geometry are refused with the file's name, before anything is mapped.
TEST(StoeReader, UnusableHeadersAreRefusedByName)
{
  constexpr size_t ImagePosition = fixture::StoeLayout::ImageEntry + fixture::StoeLayout::EntryPosition;
  struct Row {
    const char *What;
    int Frame; // 1, 2 or 3 of three frames
    void (*Change)(fixture::StoeFrame &);
    const char *Says;
    int Named = 0; // the frame the message names, when not the changed one
    int HeaderPosition = -1; // the image header's position word, when set
    void (*Bytes)(std::vector<uint8_t> &) = nullptr; // a change of the file's bytes
  } rows[] = {
    {"pixel size 0", 1, [](fixture::StoeFrame &f) { f.pixelSize = 0; }, "pixel size"},
    {"distance 0", 1, [](fixture::StoeFrame &f) { f.distance = 0; }, "detector distance"},
    {"negative width", 1, [](fixture::StoeFrame &f) { f.width = -32; }, "frame size -32 x 32"},
    {"pixel depth 12", 1, [](fixture::StoeFrame &f) { f.depth = 12; },
     "its pixel depth of 12 bits (image header byte 4) is none that is read: 8, 16 or 32 bits (or 7, 15 or 31 for the same)"},
    {"omega not a number", 1, [](fixture::StoeFrame &f) { f.omega = std::nan(""); },
     "Cannot use the Stoe frame {1}: the omega angle (image header byte 200) is not a number"},
    {"a huge phi", 1, [](fixture::StoeFrame &f) { f.phi = 1e300; },
     "Cannot use the Stoe frame {1}: the phi angle (phi 1e+300 degrees, image header byte 216) lies outside -36000 to "
     "36000 degrees"},
    {"wavelength 0", 1, [](fixture::StoeFrame &f) { f.wavelength = 0; }, "wavelength"},
    {"scan axis 2", 1, [](fixture::StoeFrame &f) { f.scanAxis = 2; }, "scan axis 2"},
    {"version 999", 1, [](fixture::StoeFrame &f) { f.version = 999; },
     "Cannot read the Stoe frame {1}: its X-Area format version 999 (image header byte 0) is not supported; version "
     "1000 is read"},
    {"a middle frame of version 1001", 2, [](fixture::StoeFrame &f) { f.version = 1001; },
     "Cannot read the Stoe frame {2}: its X-Area format version 1001 (image header byte 0) is not supported; version "
     "1000 is read"},
    {"a last frame of another size", 3, [](fixture::StoeFrame &f) { f.width = 31; f.pixels.resize(31 * 32); }, "its size 31 x 32 differs from 32 x 32 of "},
    {"a first frame of another size", 1, [](fixture::StoeFrame &f) { f.width = 17; f.pixels.resize(17 * 32); }, "its size 17 x 32 differs from 32 x 32 of "},
    {"a first frame of another scan axis", 1, [](fixture::StoeFrame &f) { f.scanAxis = 0; }, "its scan axis phi differs from omega of "},
    {"a middle frame of another size", 2, [](fixture::StoeFrame &f) { f.height = 31; f.pixels.resize(32 * 31); }, "its size 32 x 31 differs from 32 x 32 of the first frame"},
    {"a middle frame of another depth", 2, [](fixture::StoeFrame &f) { f.depth = 8; }, "its 8-bit pixels differ from the 16-bit pixels of the first frame"},
    {"the same angle on the first and last frame", 3, [](fixture::StoeFrame &f) { f.omega = 0; },
     "Cannot use the Stoe frame {3}: its omega angle 0 degrees (image header byte 200) does not follow 0 and 1 degrees "
     "of {1} and {2}"},
    // Values that parse but no instrument has, and a size the file does not hold.
    {"a million lines in a file of 32", 1, [](fixture::StoeFrame &f) { f.height = 1000000; },
     "Cannot read the Stoe frame {1}: its image block of 2048 bytes does not hold 32 x 1000000 pixels of 2 bytes"},
    {"a last frame of a million lines", 3, [](fixture::StoeFrame &f) { f.height = 1000000; },
     "Cannot read the Stoe frame {3}: its image block of 2048 bytes does not hold 32 x 1000000 pixels of 2 bytes"},
    // Every field with its value and its header bytes, lengths and their ranges in the header's mm.
    {"the beam 500000 pixels off", 1, [](fixture::StoeFrame &f) { f.x0 = f.x1 = 500000; },
     "Cannot use the Stoe frame {1}: the beam centre column (midpoint 500000 of x0 500000 and x1 500000, image "
     "header bytes 28 and 36) lies more than 320 pixels off the detector's 32 columns"},
    {"the beam row from y1 1e6", 1, [](fixture::StoeFrame &f) { f.y1 = 1000000; },
     "Cannot use the Stoe frame {1}: the beam centre row (midpoint 500000 of y0 0 and y1 1000000, image header "
     "bytes 32 and 40) lies more than 320 pixels off the detector's 32 rows"},
    {"distance 1e29 mm", 1, [](fixture::StoeFrame &f) { f.distance = 1e29; },
     "Cannot use the Stoe frame {1}: the detector distance (distance 1e+29 mm, image header byte 176) lies outside 1 "
     "to 10000 mm"},
    {"distance 5e-324 mm", 1, [](fixture::StoeFrame &f) { f.distance = 5e-324; },
     "Cannot use the Stoe frame {1}: the detector distance (distance 4.94066e-324 mm, image header byte 176) lies "
     "outside 1 to 10000 mm"},
    {"pixel size 5e-324 mm", 1, [](fixture::StoeFrame &f) { f.pixelSize = 5e-324; },
     "Cannot use the Stoe frame {1}: the pixel size (pixel size 4.94066e-324 mm, image header byte 184) lies outside "
     "0.001 to 10 mm"},
    {"wavelength 5e-324", 1, [](fixture::StoeFrame &f) { f.wavelength = 5e-324; },
     "Cannot use the Stoe frame {1}: the wavelength (wavelength 4.94066e-324 Angstrom, image header byte 152) lies "
     "outside 0.01 to 20 Angstrom"},
    {"wavelength 1e29", 1, [](fixture::StoeFrame &f) { f.wavelength = 1e29; },
     "Cannot use the Stoe frame {1}: the wavelength (wavelength 1e+29 Angstrom, image header byte 152) lies outside "
     "0.01 to 20 Angstrom"},
    // The odd angle of the first or last frame, told by the second; the field a damaged word gives.
    {"a last frame of omega 1e29", 3, [](fixture::StoeFrame &f) { f.omega = 1e29; },
     "Cannot use the Stoe frame {3}: its omega angle 1e+29 degrees (image header byte 200) does not follow 0 and 1 "
     "degrees of {1} and {2}"},
    {"a first frame of omega -500", 1, [](fixture::StoeFrame &f) { f.omega = -500; },
     "Cannot use the Stoe frame {1}: its omega angle -500 degrees (image header byte 200) does not follow 1 and 2 "
     "degrees of {2} and {3}"},
    {"a middle frame's image header at 0", 2, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {2}: its image header position 0 (byte 180) lies inside the file header and table of "
     "contents, bytes 0 to 223", 0, 0},
    {"a last frame's image header at 104", 3, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {3}: its image header position 104 (byte 180) lies inside the file header and table "
     "of contents, bytes 0 to 223", 0, 104},
    // Pixels never taken from a header: the image block inside the table of contents or over the
    // image header, on the first frame and on a middle one.
    {"a first frame's image block at 0", 1, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {1}: its image block position 0 (byte 220) lies inside the file header and table of "
     "contents, bytes 0 to 223", 0, -1, [](std::vector<uint8_t> &b) { fixture::putInt32(b, ImagePosition, 0); }},
    {"a middle frame's image block at 17", 2, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {2}: its image block position 17 (byte 220) lies inside the file header and table of "
     "contents, bytes 0 to 223", 0, -1, [](std::vector<uint8_t> &b) { fixture::putInt32(b, ImagePosition, 17); }},
    {"a last frame's image block over its image header", 3, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {3}: its image block, bytes 300 to 2347 (bytes 220 and 208), overlaps its image "
     "header, bytes 240 to 639", 0, -1, [](std::vector<uint8_t> &b) { fixture::putInt32(b, ImagePosition, 300); }},
    // A first or last frame cut after its headers or half way is named as a middle frame is.
    {"a first frame cut after its headers", 1, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {1}: its image block length of 2048 bytes (byte 208) from byte 640 runs past the end "
     "of the file of 640 bytes", 0, -1, [](std::vector<uint8_t> &b) { b.resize(640); }},
    {"a last frame cut half way", 3, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {3}: its image block length of 2048 bytes (byte 208) from byte 640 runs past the end "
     "of the file of 1664 bytes", 0, -1, [](std::vector<uint8_t> &b) { b.resize(1664); }},
    // A depth that is not read, named with its field on every frame.
    {"pixel depth 0", 1, [](fixture::StoeFrame &f) { f.depth = 0; },
     "Cannot use the Stoe frame {1}: its pixel depth of 0 bits (image header byte 4) is none that is read: 8, 16 or "
     "32 bits (or 7, 15 or 31 for the same)"},
    {"pixel depth 1", 3, [](fixture::StoeFrame &f) { f.depth = 1; },
     "Cannot use the Stoe frame {3}: its pixel depth of 1 bit (image header byte 4) is none that is read: 8, 16 or 32 "
     "bits (or 7, 15 or 31 for the same)"},
    {"a middle frame of pixel depth 0", 2, [](fixture::StoeFrame &f) { f.depth = 0; },
     "Cannot read the Stoe frame {2}: its pixel depth of 0 bits (image header byte 4) is none that is read: 8, 16 or "
     "32 bits (or 7, 15 or 31 for the same)"},
    // Angles and lengths that are no finite number or beyond any instrument, named with their value
    // and header byte.
    {"2-theta infinite", 1, [](fixture::StoeFrame &f) { f.twoTheta = HUGE_VAL; },
     "Cannot use the Stoe frame {1}: the 2-theta angle (image header byte 192) is infinite"},
    {"chi 1e308", 3, [](fixture::StoeFrame &f) { f.chi = 1e308; },
     "Cannot use the Stoe frame {3}: the chi angle (chi 1e+308 degrees, image header byte 208) lies outside -36000 to "
     "36000 degrees"},
    {"wavelength not a number", 1, [](fixture::StoeFrame &f) { f.wavelength = std::nan(""); },
     "Cannot use the Stoe frame {1}: the wavelength (image header byte 152) is not a number"},
    {"distance -infinite", 1, [](fixture::StoeFrame &f) { f.distance = -HUGE_VAL; },
     "Cannot use the Stoe frame {1}: the detector distance (image header byte 176) is infinite"},
    {"pixel size 1e308", 3, [](fixture::StoeFrame &f) { f.pixelSize = 1e308; },
     "Cannot use the Stoe frame {3}: the pixel size (pixel size 1e+308 mm, image header byte 184) lies outside 0.001 "
     "to 10 mm"},
    // A middle frame too small to map is told so as the first and last are.
    {"a middle frame of width 0", 2, [](fixture::StoeFrame &f) { f.width = 0; },
     "Cannot read the Stoe frame {2}: its frame size 0 x 32 (image header bytes 20 and 24) is less than the 17 x 17 "
     "pixels read"},
    {"a middle frame of width -1", 2, [](fixture::StoeFrame &f) { f.width = -1; },
     "Cannot read the Stoe frame {2}: its frame size -1 x 32 (image header bytes 20 and 24) is less than the 17 x 17 "
     "pixels read"},
    {"a middle frame of height -2^31", 2, [](fixture::StoeFrame &f) { f.height = INT32_MIN; },
     "Cannot read the Stoe frame {2}: its frame size 32 x -2147483648 (image header bytes 20 and 24) is less than the "
     "17 x 17 pixels read"},
    // A table of contents counted too long runs over the blocks behind it: the count is named.
    {"a first frame's table of 16 entries", 1, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {1}: its table of contents of 16 entries (byte 72) ends at byte 743, past its image "
     "header position 240 (byte 180)", 0, -1,
     [](std::vector<uint8_t> &b) { fixture::putInt32(b, fixture::StoeLayout::TocCount, 16); }},
    {"a middle frame's table of 17 entries", 2, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {2}: its table of contents of 17 entries (byte 72) ends at byte 783, past its image "
     "header position 240 (byte 180)", 0, -1,
     [](std::vector<uint8_t> &b) { fixture::putInt32(b, fixture::StoeLayout::TocCount, 17); }},
    // A cut or empty frame is said to be too short for its file header.
    {"an empty first frame", 1, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {1}: the file of 0 bytes does not hold its file header, bytes 0 to 103", 0, -1,
     [](std::vector<uint8_t> &b) { b.clear(); }},
    {"a last frame of 1 byte", 3, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {3}: the file of 1 byte does not hold its file header, bytes 0 to 103", 0, -1,
     [](std::vector<uint8_t> &b) { b.resize(1); }},
    {"a middle frame cut to 103 bytes", 2, [](fixture::StoeFrame &) {},
     "Cannot read the Stoe frame {2}: the file of 103 bytes does not hold its file header, bytes 0 to 103", 0, -1,
     [](std::vector<uint8_t> &b) { b.resize(103); }},
  };
  int n = 0;
  for (const Row &row : rows) {
    const std::string prefix = Prefix("bad" + std::to_string(++n));
    for (int k = 1; k <= 3; ++k) {
      fixture::StoeFrame f = OmegaFrame(k - 1);
      if (k == row.Frame)
        row.Change(f);
      std::vector<uint8_t> bytes = fixture::buildStoeXArea(f);
      if (k == row.Frame && row.HeaderPosition >= 0)
        fixture::putInt32(bytes, fixture::StoeLayout::HeaderEntry + fixture::StoeLayout::EntryPosition,
                          row.HeaderPosition);
      if (k == row.Frame && row.Bytes)
        row.Bytes(bytes);
      ASSERT_TRUE(fixture::writeFile(sim::StoeFrameName(prefix, k), bytes));
    }
    fixture::RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, prefix, 1, 3);
    reader->TargetVolumeSize = 16;
    reader->Update();
    EXPECT_NE(reader->GetErrorCode(), 0u) << row.What;
    ASSERT_EQ(reporter.Texts.size(), 1u) << row.What;
    EXPECT_NE(reporter.Texts[0].find(sim::StoeFrameName(prefix, row.Named ? row.Named : row.Frame)), std::string::npos)
      << row.What << ": " << reporter.Texts[0];
    std::string says = row.Says;
    for (int k = 1; k <= 3; ++k) {
      const std::string mark = "{" + std::to_string(k) + "}";
      for (size_t at = says.find(mark); at != std::string::npos; at = says.find(mark))
        says.replace(at, mark.size(), sim::StoeFrameName(prefix, k));
    }
    EXPECT_NE(reporter.Texts[0].find(says), std::string::npos) << row.What << ": " << reporter.Texts[0];
  }
}

// A pipe named like a frame is refused without being opened (opening it would block).
TEST(StoeReader, APipeIsNoFrame)
{
  const std::string prefix = Prefix("pipe");
  const std::string name = sim::StoeFrameName(prefix, 1);
  std::filesystem::remove(name);
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  fixture::RecordingReporter reporter;
  vtkNew<vtkStoeReader> reader;
  AddRun(reader, prefix, 1, 1);
  EXPECT_EQ(reader->CanReadFile(name.c_str()), 0);
  reader->Update();
  EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError));
  EXPECT_EQ(reporter.Texts,
            std::vector<std::string>{"Cannot read the Stoe frame " + name + ": a FIFO (named pipe), not a regular file"});
}

// Frames are box-filtered when a voxel spans more than 3 pixels, with a box of 2 round(n) + 1.
TEST(StoeReader, FramesAreBoxFilteredAboveThreePixelsPerVoxel)
{
  const std::string prefix = Prefix("box");
  fixture::StoeFrame f;
  f.width = f.height = 32;
  f.x1 = f.y1 = 31;
  f.depth = 32;
  f.pixels.assign(32 * 32, 0);
  f.pixels[16 * 32 + 16] = 4900;
  f.pixels[3 * 32 + 3] = -4900;
  ASSERT_TRUE(fixture::writeStoeXArea(sim::StoeFrameName(prefix, 1), f));
  struct Row {
    double PixelsPerVoxel;
    int Pixels;  // pixels that see the bright one
    int32_t Value;
  } rows[] = {{3.0, 1, 4900}, {3.01, 49, 100}, {3.5, 81, 60}};
  for (const Row &row : rows) {
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, prefix, 1, 1);
    reader->ReadScanHeaders(0);
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    reader->Scans[0].PixelsPerVoxel = row.PixelsPerVoxel;
    std::vector<int32_t> frame(32 * 32);
    ASSERT_EQ(reader->ReadFrame(frame.data(), 0, 0), 4);
    int bright = 0;
    for (int i = 0; i < 32 * 32; ++i)
      if (frame[i] > 0) {
        ++bright;
        EXPECT_EQ(frame[i], row.Value);
      }
    EXPECT_EQ(bright, row.Pixels) << row.PixelsPerVoxel;
    // Negative pixels stay negative means, not huge unsigned ones.
    EXPECT_EQ(frame[3 * 32 + 3], -row.Value) << row.PixelsPerVoxel;
  }
  // Plain 16-bit pixels stay 16-bit unless they are filtered.
  f.depth = 16;
  f.pixels[3 * 32 + 3] = 0;
  ASSERT_TRUE(fixture::writeStoeXArea(sim::StoeFrameName(prefix, 1), f));
  for (double pixelsPerVoxel : {2.0, 3.01}) {
    vtkNew<vtkStoeReader> reader;
    AddRun(reader, prefix, 1, 1);
    reader->ReadScanHeaders(0);
    reader->Scans[0].PixelsPerVoxel = pixelsPerVoxel;
    std::vector<int32_t> frame(32 * 32);
    const int width = reader->ReadFrame(frame.data(), 0, 0);
    if (pixelsPerVoxel < 3) {
      ASSERT_EQ(width, 2);
      EXPECT_EQ(reinterpret_cast<const uint16_t *>(frame.data())[16 * 32 + 16], 4900);
    } else {
      ASSERT_EQ(width, 4);
      EXPECT_EQ(frame[16 * 32 + 16], 100);
    }
  }
}

// Signed 32-bit box means sum in 64 bits.
TEST(StoeReader, TheBoxFilterOfSigned32BitPixelsSumsIn64Bits)
{
  std::vector<int32_t> frame(5 * 5, 2000000000);
  frame[12] = -2000000000;
  ASSERT_EQ(vtkDiffractionImageReader::BoxFilterFrame(frame.data(), 5, 5, 1), 4);
  // 8 x 2e9 - 2e9 over 9 pixels around the centre.
  EXPECT_EQ(frame[12], static_cast<int32_t>((8LL * 2000000000 - 2000000000) / 9));
  std::vector<int32_t> negative(5 * 5, -7);
  ASSERT_EQ(vtkDiffractionImageReader::BoxFilterFrame(negative.data(), 5, 5, 1), 4);
  EXPECT_EQ(negative[12], -7);
}

} // namespace
