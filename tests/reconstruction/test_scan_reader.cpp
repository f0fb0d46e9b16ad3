// The scan list, frame names, the information pass and the reader's refusals.
#include "GeometryFixture.h"
#include "HeaderFieldText.h"
#include "ScanGeometryCheck.h"
#include "SimulationFixture.h"
#include "VolumeGrid.h"

#include <gtest/gtest.h>
#include <vtkErrorCode.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace fixture;

namespace {

TEST(ScanList, NewRecordsAndCopies)
{
  ScanStruct scan;
  FrameInfo info;
  EXPECT_EQ(scan.ScanAxis, 1);
  EXPECT_EQ(info.ScanAxis, 2);
  EXPECT_EQ(info.BytesPerPixel, 2);
  EXPECT_EQ(scan.ChiAxis[0], 1);
  EXPECT_EQ(scan.ScanBounds[0], 2147483647.0);
  EXPECT_EQ(scan.ScanBounds[5], -2147483648.0);
  // Names of up to 255 characters survive whole; longer ones are refused, the field unchanged.
  std::string longest(255, 'p'), tooLong(256, 'q');
  EXPECT_TRUE(scan.SetFilePrefix(longest.c_str()));
  EXPECT_EQ(std::string(scan.FilePrefix), longest);
  EXPECT_FALSE(scan.SetFilePrefix(tooLong.c_str()));
  EXPECT_EQ(std::string(scan.FilePrefix), longest);

  vtkNew<ProbeReader> reader;
  scan.SetFilePrefix("/data/a_");
  scan.NumberOfFrames = 90;
  reader->AddScan(scan);
  scan.SetFilePrefix("/data/b_");
  scan.NumberOfFrames = 60;
  reader->AddScan(scan);
  EXPECT_STREQ(reader->Scans[0].FilePrefix, "/data/a_");
  EXPECT_EQ(reader->TotalNumberOfFrames, 150);
}

TEST(ScanList, TheListHoldsAtMost126Scans)
{
  RecordingReporter reporter;
  vtkNew<ProbeReader> reader;
  ScanStruct scan;
  scan.NumberOfFrames = 2;
  scan.SetFilePrefix("/data/run_");
  scan.SetFilePattern("%s%03d.img");
  for (int i = 0; i < 126; ++i) {
    scan.FirstFrame = 2 * i + 1;
    reader->AddScan(scan);
  }
  EXPECT_TRUE(reporter.Texts.empty());
  EXPECT_EQ(reader->GetErrorCode(), 0u);
  // Told once, naming the first scan left out.
  for (int extra = 1; extra <= 2; ++extra) {
    scan.FirstFrame = 2 * (125 + extra) + 1;
    reader->AddScan(scan);
    ASSERT_EQ(reporter.Texts.size(), 1u);
    EXPECT_EQ(reporter.Texts.back(), "Too many scans! At most 126 scans make one volume: the scan /data/run_253.img "
                                     "and those after it are left out.");
    EXPECT_EQ(reader->NumberOfScans, 126);
    EXPECT_EQ(reader->TotalNumberOfFrames, 252);
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::OutOfDiskSpaceError));
  }
}

TEST(FrameNames, ComposedFromPrefixPatternAndNumber)
{
  struct Row {
    const char *Prefix, *Pattern;
    int Number;
    const char *Name; // null: refused
  } rows[] = {
    {"x.", "%s%03d", 999, "x.999"},
    {"x.", "%s%03d", 1000, "x.a00"},
    {"C:/data/abc_01.", "%s%03d", 1012, "C:/data/abc_01.a12"},
    {"x.", "%s%04d", 1000, "x.1000"},
    {"x.", "%s%04d", 7, "x.0007"},
    {"scan_", "%s%03d.img", 5, "scan_005.img"},
    {"a%b_", "%s%03d.img", 5, "a%b_005.img"},        // the prefix is data, never a format
    {"100%_", "%s%02d%%.img", 3, "100%_03%.img"},
    {"x", "%s%03d%n", 1, nullptr},                     // conversions other than one %d refused
    {"x", "%s%03d%s", 1, nullptr},
    {"x", "%s%99999d", 1, nullptr},
    {"x", "%d%s", 1, nullptr},
  };
  vtkNew<ProbeReader> reader;
  for (const Row &row : rows) {
    const char *name = reader->ComputeFrameFileName(row.Prefix, row.Pattern, row.Number);
    if (row.Name) {
      ASSERT_NE(name, nullptr) << row.Pattern;
      EXPECT_STREQ(name, row.Name);
    } else {
      EXPECT_EQ(name, nullptr) << row.Pattern;
    }
  }
  ScanStruct scan;
  scan.SetFilePrefix("f_");
  scan.SetFilePattern("%s%03d.img");
  scan.FirstFrame = 11;
  scan.NumberOfFrames = 5;
  reader->AddScan(scan);
  EXPECT_STREQ(reader->SetFrameFileName(4, 0), "f_015.img");
  EXPECT_EQ(reader->SetFrameFileName(5, 0), nullptr);
  EXPECT_EQ(reader->SetFrameFileName(0, 1), nullptr);
  EXPECT_EQ(reader->GetErrorCode(), 0u);
}

// A small ADSC frame: a text header in braces padded to 512 bytes, then 16-bit pixels.
std::string WriteAdscFrame(const std::string &name, const std::string &axis, int pixelBytes)
{
  std::string text = "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\n"
                     "TYPE=unsigned_short;\nSIZE1=32;\nSIZE2=32;\nPIXEL_SIZE=0.1;\n"
                     "DISTANCE=60;\nTIME=1;\nDETECTOR_SN=7;\nTWOTHETA=4;\nOSC_START=10;\nOSC_RANGE=0.5;\nAXIS=" +
                     axis + ";\nWAVELENGTH=0.9;\nBEAM_CENTER_X=1.6;\nBEAM_CENTER_Y=1.2;\n}\n";
  text.resize(512, ' ');
  std::string path = DataDir() + name;
  std::ofstream f(path, std::ios::binary);
  f << text << std::string(static_cast<size_t>(pixelBytes), '\x01');
  return path;
}

TEST(FrameHeaders, ReadThroughTheFrameLibraryInItsUnits)
{
  struct Row {
    const char *Axis;
    int ScanAxis;
  } rows[] = {{"Omega", 1}, {"PHI", 2}, {"chi", 3}, {"kappa", 2}};
  for (const Row &row : rows) {
    vtkNew<ProbeReader> reader;
    const std::string path = WriteAdscFrame(std::string("adsc_") + row.Axis + ".img", row.Axis,
                                            32 * 32 * 2);
    std::unique_ptr<FrameInfo> info(reader->ReadFrameHeader(path.c_str()));
    ASSERT_NE(info, nullptr) << row.Axis;
    EXPECT_EQ(info->ScanAxis, row.ScanAxis) << row.Axis;
    EXPECT_EQ(info->BytesPerPixel, 4);
    EXPECT_EQ(info->Rows, 32);
    EXPECT_NEAR(info->PixelSize, 0.01, 1e-7);           // cm
    EXPECT_NEAR(info->SampleToDetectorDistance, 6, 1e-6);
    EXPECT_NEAR(info->TwoTheta, 4, 1e-6);               // degrees, as the record gives them
    EXPECT_NEAR(std::fabs(info->AngleIncrement), 0.5, 1e-6);
    EXPECT_NEAR(info->WaveLength, 0.9, 1e-6);
    EXPECT_NE(reader->ReadFramePixels(path.c_str()), nullptr);
  }
  // A frame whose pixels are cut short: no pixels, and the library's exception stays inside.
  vtkNew<ProbeReader> reader;
  const std::string cut = WriteAdscFrame("adsc_cut.img", "phi", 100);
  EXPECT_EQ(reader->ReadFramePixels(cut.c_str()), nullptr);
  EXPECT_FALSE(reader->GetFrameProblem().empty());
  EXPECT_EQ(reader->GetErrorCode(), 0u);
}

// Missing, unusable and unknown files give no header and no error code, but the reason why.
TEST(FrameHeaders, AMissingFrameGivesNoHeaderAndNoError)
{
  const std::string folder = DataDir() + "folder_frame.img";
  ::mkdir(folder.c_str(), 0700);
  std::ofstream(DataDir() + "unknown_frame.img") << std::string(600, 'z');
  const struct {
    std::string Path;
    const char *Problem;
  } cases[] = {{DataDir() + "no_such_frame.img", "No such file or directory"},
               {folder, "a folder, not a file"},
               {DataDir() + "unknown_frame.img", "not a frame of a known format"}};
  for (const auto &c : cases) {
    vtkNew<ProbeReader> reader;
    EXPECT_EQ(reader->ReadFrameHeader(c.Path.c_str()), nullptr) << c.Path;
    EXPECT_EQ(reader->GetFrameProblem(), c.Problem);
    EXPECT_EQ(reader->ReadFramePixels(c.Path.c_str()), nullptr);
    EXPECT_EQ(reader->GetFrameProblem(), c.Problem);
    EXPECT_EQ(reader->GetErrorCode(), 0u);
  }
}

TEST(InformationPass, FitsTheVolumeAndScalesTheAxes)
{
  sim::Experiment e = GeometryExperiment();
  e.Goni.Frames = 60;
  vtkNew<ProbeReader> reader;
  reader->AddScan(ScanFor(e));
  reader->TargetVolumeSize = 40;
  reader->SetAxis(0.1, 0, 0, 0);
  reader->SetAxis(0, 0.2, 0, 1);
  reader->SetAxis(0, 0, -0.05, 2);
  reader->UpdateInformation();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  // a* in world units: 2048 x wavelength per 1/Angstrom.
  EXPECT_NEAR(reader->aStar[0], 0.1 * 2048 * 0.71073, 1e-9);
  EXPECT_NEAR(reader->bStar[1], 0.2 * 2048 * 0.71073, 1e-9);
  EXPECT_NEAR(reader->cStar[2], -0.05 * 2048 * 0.71073, 1e-9);
  // About T^3 voxels; the box holds the scan bounds; spacing and origin follow Radius.
  const int *d = reader->Dimensions;
  const double voxels = double(d[0]) * d[1] * d[2];
  EXPECT_GT(voxels, 0.8 * 40 * 40 * 40);
  EXPECT_LT(voxels, 1.3 * 40 * 40 * 40);
  const double *V = reader->VolumeBounds;
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(d[a], static_cast<int>(V[a + 3] - V[a] + 1.5));
    EXPECT_LE(V[a], reader->Scans[0].ScanBounds[a]);
    EXPECT_GE(V[a + 3], reader->Scans[0].ScanBounds[a + 3]);
  }
  vtkImageData *out = reader->GetOutput();
  reader->UpdateInformation();
  double spacing[3], origin[3];
  reader->GetDataSpacing(spacing);
  reader->GetDataOrigin(origin);
  EXPECT_DOUBLE_EQ(spacing[0], 2048 / reader->Radius);
  EXPECT_DOUBLE_EQ(origin[1], V[1] * 2048 / reader->Radius);
  (void)out;
  // The detector's middle row step, in voxels.
  EXPECT_GT(reader->Scans[0].PixelsPerVoxel, 0);

  // The pass runs once: later scans change neither size nor origin.
  const int before[3] = {d[0], d[1], d[2]};
  sim::Experiment more = e;
  more.Goni.Omega = 120;
  reader->AddScan(ScanFor(more));
  reader->Modified();
  reader->UpdateInformation();
  EXPECT_EQ(d[0], before[0]);
  EXPECT_EQ(d[1], before[1]);
  EXPECT_EQ(d[2], before[2]);
  double origin2[3];
  reader->GetDataOrigin(origin2);
  EXPECT_EQ(origin2[1], origin[1]);
}

// Geometry that would divide by zero or give NaN is refused with an error code, and the data
// pass then does nothing. The refusal names the scan's first frame, also when its range holds
// no frame.
TEST(InformationPass, RefusesUnusableGeometry)
{
  struct Row {
    const char *What;
    std::function<void(ScanStruct &)> Spoil;
    unsigned long Code;
  } rows[] = {
    {"distance 0", [](ScanStruct &s) { s.SampleToDetectorDistance = 0; }, vtkErrorCode::UnknownError},
    {"pixel size 0", [](ScanStruct &s) { s.PixelSize = 0; }, vtkErrorCode::UnknownError},
    {"increment 0", [](ScanStruct &s) { s.AngleIncrement = 0; }, vtkErrorCode::UnknownError},
    {"16 rows", [](ScanStruct &s) { s.Rows = 16; }, vtkErrorCode::UnknownError},
    {"16 columns", [](ScanStruct &s) { s.Columns = 16; }, vtkErrorCode::UnknownError},
    {"unknown beam centre", [](ScanStruct &s) { s.BeamCenterRow = FLT_MAX; }, vtkErrorCode::UnknownError},
    {"unknown wavelength", [](ScanStruct &s) { s.WaveLength = FLT_MAX; }, vtkErrorCode::UnknownError},
    {"NaN omega", [](ScanStruct &s) { s.Omega = std::nan(""); }, vtkErrorCode::UnknownError},
    {"unknown 2-theta", [](ScanStruct &s) { s.TwoTheta = FLT_MAX * 0.0174533; }, vtkErrorCode::UnknownError},
    {"no frames", [](ScanStruct &s) { s.NumberOfFrames = 0; }, vtkErrorCode::UnknownError},
    {"scan axis 2-theta", [](ScanStruct &s) { s.ScanAxis = 0; }, vtkErrorCode::UnknownError},
    {"orientation 4", [](ScanStruct &s) { s.DetectorOrientation = 4; }, vtkErrorCode::UnknownError},
    {"zero chi axis", [](ScanStruct &s) { s.ChiAxis[0] = s.ChiAxis[1] = s.ChiAxis[2] = 0; }, vtkErrorCode::UnknownError},
    // Numbers, but none that an instrument has.
    {"distance 1e29 cm", [](ScanStruct &s) { s.SampleToDetectorDistance = 1e29; }, vtkErrorCode::UnknownError},
    {"wavelength 50", [](ScanStruct &s) { s.WaveLength = 50; }, vtkErrorCode::UnknownError},
    {"beam row 20 detectors off", [](ScanStruct &s) { s.BeamCenterRow = -20 * 128.0; }, vtkErrorCode::UnknownError},
    {"omega 1e29 degrees", [](ScanStruct &s) { s.Omega = s.StartAngle = 1e29 * Rad; s.EndAngle = s.StartAngle + 20 * s.AngleIncrement; }, vtkErrorCode::UnknownError},
    {"increment 1e-6 degrees", [](ScanStruct &s) { s.AngleIncrement = 1e-6 * Rad; }, vtkErrorCode::UnknownError},
  };
  for (const Row &row : rows) {
    RecordingReporter reporter;
    ScanStruct scan = ScanFor(GeometryExperiment());
    scan.SetFilePrefix("/data/scan_");
    scan.SetFilePattern("%s%03d.img");
    row.Spoil(scan);
    vtkNew<ProbeReader> reader;
    reader->AddScan(scan);
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(), row.Code) << row.What;
    EXPECT_EQ(reader->GetOutput()->GetPointData()->GetScalars(), nullptr) << row.What;
    // One box says which scan and why.
    ASSERT_EQ(reporter.Texts.size(), 1u) << row.What;
    EXPECT_EQ(reporter.Texts[0].rfind("Scan 1 (/data/scan_001.img) cannot be used: ", 0), 0u) << reporter.Texts[0];
  }
  // No scans at all, and fixed bounds that hold no voxel.
  RecordingReporter reporter;
  vtkNew<ProbeReader> empty;
  empty->Update();
  EXPECT_EQ(empty->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError));
  vtkNew<ProbeReader> flat;
  flat->AddScan(ScanFor(GeometryExperiment()));
  const double bounds[6] = {0, 0, 0, 100, -5, 100};
  flat->SetVolumeBounds(bounds);
  flat->Update();
  EXPECT_EQ(flat->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError));
  ASSERT_EQ(reporter.Texts.size(), 2u);
  EXPECT_EQ(reporter.Texts[0], "No scans to read.");
  EXPECT_EQ(reporter.Texts[1].rfind("The volume has no voxel along axis 1", 0), 0u)
    << reporter.Texts[1];
}

// The words of the shared rules: shown numbers keep their sign and their tiny digits, a NaN is
// "not a number", the header's own words replace a converted value, and counts of units take their
// plural.
TEST(ScanGeometryCheck, ValuesFieldsAndStepsInWords)
{
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    double Value;
    const char *Shown;
  } numbers[] = {{nan, "not a number"}, {-nan, "not a number"}, {inf, "inf"}, {-inf, "-inf"},
                 {5e-324, "4.94066e-324"}, {-1e-300, "-1e-300"}, {-0.0, "0"}, {1e29, "1e+29"},
                 {0.71073, "0.71073"}, {-510, "-510"}};
  for (const auto &n : numbers)
    EXPECT_EQ(ScanGeometryCheck::Number(n.Value), n.Shown) << n.Shown;

  const auto usable = [] {
    ScanGeometryCheck::Geometry g;
    g.WaveLength = 0.71073;
    g.Distance = 5;
    g.PixelSize = 0.05;
    g.Rows = g.Columns = 128;
    g.BeamRow = g.BeamColumn = 64;
    g.Increment = 1 * Rad;
    g.Frames = 3;
    return g;
  };
  const struct {
    const char *What;
    std::function<void(ScanGeometryCheck::Geometry &)> Spoil;
    const char *Says;
  } problems[] = {
    {"usable", [](ScanGeometryCheck::Geometry &) {}, ""},
    {"start NaN", [&](ScanGeometryCheck::Geometry &g) { g.StartAngle = -nan; }, "the start angle is not a number"},
    {"start -inf", [&](ScanGeometryCheck::Geometry &g) { g.StartAngle = -inf; }, "the start angle is infinite"},
    {"start as written", [&](ScanGeometryCheck::Geometry &g) {
       g.StartAngle = -inf;
       g.Written[ScanGeometryCheck::StartAngleField] = "ROTATION=inf 0 1";
     }, "the start angle (ROTATION=inf 0 1) lies outside -36000 to 36000 degrees"},
    {"distance as written", [](ScanGeometryCheck::Geometry &g) {
       g.Distance = 0;
       g.Written[ScanGeometryCheck::DistanceField] = "RX_GONIO_VALUES=0 0 0 5e-324 0";
     }, "the detector distance (RX_GONIO_VALUES=0 0 0 5e-324 0) lies outside 0.1 to 1000 cm"},
    {"tiny wavelength", [](ScanGeometryCheck::Geometry &g) { g.WaveLength = 5e-324; },
     "the wavelength 4.94066e-324 Angstrom lies outside 0.01 to 20 Angstrom"},
    {"beam row NaN", [&](ScanGeometryCheck::Geometry &g) { g.BeamRow = nan; }, "the beam centre row is not a number"},
    {"increment 510", [](ScanGeometryCheck::Geometry &g) { g.Increment = -510 * Rad; },
     "the angle increment -510 degrees a frame lies outside 0.0001 to 180 degrees a frame in either sense"},
    {"increment infinite", [&](ScanGeometryCheck::Geometry &g) { g.Increment = inf; }, "the angle increment is infinite"},
  };
  for (const auto &p : problems) {
    ScanGeometryCheck::Geometry g = usable();
    p.Spoil(g);
    EXPECT_EQ(ScanGeometryCheck::Problem(g), p.Says) << p.What;
  }

  EXPECT_EQ(HeaderFieldText::Count(0, "pixel"), "0 pixels");
  EXPECT_EQ(HeaderFieldText::Count(1, "byte"), "1 byte");
  EXPECT_EQ(HeaderFieldText::Count(2, "byte"), "2 bytes");
  EXPECT_EQ(HeaderFieldText::Differences({{"width", 64, 64, "pixel", "w"}}), "");
  EXPECT_EQ(HeaderFieldText::Differences({{"width", 1, 64, "pixel", "SIZE1=1e308"}, {"height", 2, 64, "line", ""}}),
            "its width of 1 pixel (SIZE1=1e308) differs from the scan's 64 pixels; its height of 2 lines differs "
            "from the scan's 64 lines");
  EXPECT_EQ(HeaderFieldText::Differences({{"height", 59, 64, "line", "SIZE2=059"}}, "B and C"),
            "its height of 59 lines (SIZE2=059) differs from the 64 lines of B and C of the same scan");
}

// The cube-root fit of a box to T^3 voxels, kept while every axis holds a voxel; a nearly flat
// box keeps one voxel across and spreads T^3 over its other axes instead of swelling them.
TEST(InformationPass, FitsThinBoxesToThePreferredSize)
{
  struct Row {
    const char *What;
    double Extents[3];
    double Target;
    int Thin; // axes that hold one voxel
  } rows[] = {
    {"a box of 400 x 200 x 100", {400, 200, 100}, 256, 0},
    {"a flat box", {23000, 68739, 1.658e-4}, 64, 1},
    {"a needle", {1e-3, 2e-3, 1000}, 10, 2},
    {"a box thinned twice", {1, 1e-4, 1e6}, 10, 2},
  };
  for (const Row &row : rows) {
    const double *e = row.Extents;
    const double T = row.Target;
    const double cube = std::pow((T / e[1]) * (T / e[0]) * (T / e[2]), 0.3333333333333333);
    const double f = VolumeGrid::FitThinAxes(e, T, cube);
    ASSERT_GT(f, 0) << row.What;
    if (row.Thin == 0) {
      EXPECT_EQ(f, cube) << row.What;
    }
    double voxels = 1;
    int thin = 0;
    for (int d = 0; d < 3; ++d) {
      voxels *= std::max(e[d] * f, 1.0);
      thin += e[d] * f < 1;
    }
    EXPECT_EQ(thin, row.Thin) << row.What;
    EXPECT_NEAR(voxels, T * T * T, 1e-9 * T * T * T) << row.What;
    // The grid of the scaled box: about T^3 voxels, never the box swollen along its long axes.
    const double bounds[6] = {0, 0, 0, e[0] * f, e[1] * f, e[2] * f};
    int dims[3];
    long long count = 0;
    bool tooLarge = false;
    ASSERT_EQ(VolumeGrid::Dimensions(bounds, dims, count, tooLarge), -1) << row.What;
    EXPECT_LE(count, 1.1 * T * T * T + 3 * (T + 2) * (T + 2)) << row.What;
  }
  // The Part's example: 400 x 200 x 100 at 256 scales by 1.28.
  const double box[3] = {400, 200, 100};
  EXPECT_NEAR(VolumeGrid::FitThinAxes(box, 256, 1.28), 1.28, 1e-12);
  const double flat[3] = {10, 10, 0};
  EXPECT_EQ(VolumeGrid::FitThinAxes(flat, 64, 1), 0);
}

// A volume that no pixel of any frame reaches is refused, naming the series, instead of an empty
// volume reported as success.
TEST(DataPass, RefusesAVolumeNoPixelReaches)
{
  const double beyond[6] = {5000, 5000, 5000, 5100, 5100, 5100}; // outside the limiting sphere
  struct Row {
    const char *What;
    const double *Bounds;
    int Trim;
  } rows[] = {{"a region beyond the limiting sphere", beyond, 0},
              {"a border wider than half the frame", nullptr, 64}};
  for (const Row &row : rows) {
    RecordingReporter reporter;
    vtkNew<ProbeReader> reader;
    ScanStruct scan = ScanFor(GeometryExperiment());
    scan.SetFilePrefix("/data/run_");
    scan.SetFilePattern("%s%03d.img");
    reader->AddScan(scan);
    reader->SetVolumeBounds(row.Bounds);
    reader->TrimOffWidth = row.Trim;
    reader->TargetVolumeSize = 32;
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError)) << row.What;
    ASSERT_EQ(reporter.Texts.size(), 1u) << row.What;
    EXPECT_EQ(reporter.Texts[0].rfind("No pixel of any frame of the series /data/run_001.img maps into "
                                      "the volume", 0), 0u)
      << reporter.Texts[0];
  }
}

// A region's radius that single precision (the volume file's) cannot hold is refused.
TEST(InformationPass, RefusesARadiusTheVolumeFileCannotKeep)
{
  for (double radius : {1e-50, 1e300}) {
    RecordingReporter reporter;
    vtkNew<ProbeReader> reader;
    reader->AddScan(ScanFor(GeometryExperiment()));
    reader->Radius = radius;
    const double bounds[6] = {-100, -100, -100, 100, 100, 100};
    reader->SetVolumeBounds(bounds);
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError)) << radius;
    ASSERT_EQ(reporter.Texts.size(), 1u) << radius;
    EXPECT_NE(reporter.Texts[0].find("Ewald radius"), std::string::npos) << reporter.Texts[0];
  }
}

// The box names the series and the size asked for.
TEST(InformationPass, RefusesAVolumeTooLargeToIndex)
{
  RecordingReporter reporter;
  vtkNew<ProbeReader> reader;
  ScanStruct scan = ScanFor(GeometryExperiment());
  scan.SetFilePrefix("/data/run_");
  scan.SetFilePattern("%s%03d.img");
  reader->AddScan(scan);
  reader->Radius = 2048;
  const double bounds[6] = {-1000, -1000, -1000, 1000, 1000, 1000}; // 2001^3 voxels
  reader->SetVolumeBounds(bounds);
  reader->Update();
  EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::OutOfDiskSpaceError));
  ASSERT_EQ(reporter.Texts.size(), 1u);
  EXPECT_EQ(reporter.Texts[0].rfind("No sufficient memory!\nThe volume of the series /data/run_001.img "
                                    "would take 2001 x 2001 x 2001 voxels", 0), 0u)
    << reporter.Texts[0];
}

// An error set before the pipeline runs (a full scan list) survives the pipeline's own resets:
// the reader builds nothing and keeps reporting the error.
TEST(Pipeline, AnEarlierErrorStopsTheReader)
{
  RecordingReporter reporter;
  vtkNew<ProbeReader> reader;
  for (int i = 0; i < 127; ++i)
    reader->AddScan(ScanFor(GeometryExperiment()));
  ASSERT_EQ(reporter.Texts.size(), 1u);
  for (int pass = 0; pass < 2; ++pass) {
    reader->Modified();
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(),
              static_cast<unsigned long>(vtkErrorCode::OutOfDiskSpaceError));
    EXPECT_EQ(reader->GetOutput()->GetPointData()->GetScalars(), nullptr);
  }
  // The same for a code that a derived reader sets itself (a frame header it could not read).
  vtkNew<ProbeReader> vendor;
  vendor->AddScan(ScanFor(GeometryExperiment()));
  vendor->SetCode(vtkErrorCode::FileFormatError);
  vendor->Update();
  EXPECT_EQ(vendor->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileFormatError));
  EXPECT_EQ(vendor->GetOutput()->GetPointData()->GetScalars(), nullptr);
}

} // namespace
