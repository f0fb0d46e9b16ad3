// The MarCCD, d*TREK and R-AXIS frame-series readers one behaviour at a time: the cylindrical
// plate against the simulator's own plate, scans of both plates in one reader, the same series
// through the d*TREK and the Bruker reader, a region of a saved volume, the orientation file of
// the d*TREK reader, and the refusal of headers and frames that would give a wrong volume.
#include "AddressSpaceLimit.h"
#include "BrukerSimulatorOutput.h"
#include "FullCbfWriter.h"
#include "MiniCbfWriter.h"
#include "OxfordFrameWriter.h"
#include "SimulationFixture.h"
#include "VolumeChecks.h"
#include "VendorSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <vtkCallbackCommand.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double Deg = 3.14159265358979323846 / 180.0;

// The messages a reader reports through its error macro.
struct ErrorLog {
  std::string Text;
  vtkNew<vtkCallbackCommand> Command;
  explicit ErrorLog(vtkObject *object)
  {
    Command->SetClientData(this);
    Command->SetCallback([](vtkObject *, unsigned long, void *self, void *text) {
      static_cast<ErrorLog *>(self)->Text += static_cast<const char *>(text);
    });
    object->AddObserver(vtkCommand::ErrorEvent, Command);
  }
};

enum class Family { Dtrek, Raxis, MarCcd };

const char *PatternOf(Family f)
{
  return f == Family::Dtrek ? "%s%03d.img" : f == Family::Raxis ? "%s%03d.osc" : "%s%03d.img";
}

const char *ExtensionOf(Family f) { return f == Family::Dtrek ? ".img" : f == Family::Raxis ? ".osc" : ".img"; }

vtkSmartPointer<vtkDiffractionImageReader> NewReader(Family f)
{
  if (f == Family::Dtrek)
    return vtkSmartPointer<vtkRigakuDTrekReader>::New();
  if (f == Family::Raxis)
    return vtkSmartPointer<vtkRigakuRAXISReader>::New();
  return vtkSmartPointer<vtkMarCCDReader>::New();
}

bool Write(Family f, const sim::Experiment &e, const std::string &prefix)
{
  if (f == Family::Dtrek)
    return sim::WriteDtrekScan(e, prefix, 1);
  if (f == Family::Raxis)
    return sim::WriteRaxisScan(e, prefix, 1);
  return sim::WriteMarCcdScan(e, prefix, 1);
}

ScanStruct ScanOf(Family f, const std::string &prefix, int frames)
{
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern(PatternOf(f));
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = frames;
  return scan;
}

std::string ReadAll(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const std::string &bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Puts a 32-bit word (big- or little-endian) at a byte offset of a file.
void Patch(const std::string &path, size_t offset, uint32_t v, bool big)
{
  std::string b = ReadAll(path);
  for (int i = 0; i < 4; ++i)
    b[offset + i] = static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
  WriteAll(path, b);
}

void PatchFloat(const std::string &path, size_t offset, float f)
{
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Patch(path, offset, u, true);
}

// Replaces "KEY=old;" with "KEY=value;" in an SMV header (same header length).
void PatchKey(const std::string &path, const std::string &key, const std::string &value)
{
  std::string b = ReadAll(path);
  const size_t at = b.find(key + "=");
  ASSERT_NE(at, std::string::npos);
  const size_t end = b.find(';', at);
  const std::string line = key + "=" + value;
  b.replace(at, end - at, line);
  // Keep 1024 header bytes: the padding after the closing brace takes up the difference.
  const size_t padding = b.find("}\n") + 2;
  if (line.size() > end - at)
    b.erase(padding, line.size() - (end - at));
  else
    b.insert(padding, (end - at) - line.size(), ' ');
  WriteAll(path, b);
}

sim::Experiment Small(int frames)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Frames = frames;
  e.SubSteps = 1;
  return e;
}

} // namespace

// Pixels of a cylindrical plate lie where the simulator's plate puts them: the reciprocal point
// is R (direction - beam) for the simulator's scattered direction of that pixel.
TEST(CylindricalPlate, PixelsMapAsTheSimulatedPlate)
{
  for (int orientation : {0, 1})
    for (double twoTheta : {0.0, 25.0, -40.0}) {
      sim::Experiment e = Small(1);
      e.Det.Cylindrical = true;
      e.Det.Orientation = orientation;
      e.Det.TwoTheta = twoTheta;
      const std::string prefix = fixture::DataDir() + "cyl_" + std::to_string(orientation) + "_" +
                                 std::to_string(int(twoTheta)) + "_";
      // The plate's lines stored in the simulator's row order, which byte 836 then gives.
      sim::RaxisOptions lines;
      lines.VerticalScan = orientation == 1 ? 0 : 1;
      ASSERT_TRUE(sim::WriteRaxisScan(e, prefix, 1, lines));
      vtkNew<vtkRigakuRAXISReader> reader;
      ScanStruct scan = ScanOf(Family::Raxis, prefix, 1);
      reader->ReadScanInfo(scan);
      ASSERT_EQ(reader->GetErrorCode(), 0u);
      ASSERT_TRUE(scan.Cylindrical);
      reader->AddScan(scan);
      reader->Radius = 1000;
      reader->ComputeDetectorAngles(0);
      for (int r : {0, 17, 61, 127})
        for (int c : {0, 40, 66, 127}) {
          double P[3];
          reader->PixelToReciprocal(P, r, c, 0);
          const sim::Vec3 d = sim::PixelDirection(e.Det, r, c);
          // Single-precision header values: agreement to a millionth of the radius.
          EXPECT_NEAR(P[0], 1000 * (d.x - 1), 1e-3) << r << " " << c;
          EXPECT_NEAR(P[1], 1000 * d.y, 1e-3) << r << " " << c;
          EXPECT_NEAR(P[2], 1000 * d.z, 1e-3) << r << " " << c;
        }
      // A column 100 pixels from the beam centre lies 100 p / D radians further round.
      double P0[3], P1[3];
      reader->PixelToReciprocal(P0, 61, 20, 0);
      reader->PixelToReciprocal(P1, 61, 120, 0);
      const double a0 = std::atan2(P0[1], P0[0] + 1000), a1 = std::atan2(P1[1], P1[0] + 1000);
      EXPECT_NEAR(a0 - a1, 100 * 0.05 / 5.0 * std::sqrt(5.0 * 5.0) / 5.0, 1e-6);
      // The arc limits: columns 8 and 119 around the beam centre's column.
      EXPECT_NEAR(reader->Scans[0].DetectorAngleLimits[0], (8 - 66.8) * 0.05 / 5.0, 1e-6);
      EXPECT_NEAR(reader->Scans[0].DetectorAngleLimits[1], (119 - 66.8) * 0.05 / 5.0, 1e-6);
    }
}

namespace {
// Exposes the family's frame-of-angle rule.
struct FrameProbe : vtkRigakuRAXISReader {
  static FrameProbe *New()
  {
    auto *p = new FrameProbe;
    p->InitializeObjectBase();
    return p;
  }
  using vtkDiffractionImageReader::FrameOfAngle;
};
} // namespace

// A crossing just before the scan's start (between -1 and 0 frames) belongs to no frame, going
// forward or back; inside, the frame is the floor of the position.
TEST(CylindricalPlate, CrossingJustBeforeTheStartIsNoHit)
{
  vtkSmartPointer<FrameProbe> probe = vtkSmartPointer<FrameProbe>::New();
  ScanStruct scan;
  scan.Cylindrical = true;
  scan.NumberOfFrames = 10;
  scan.StartAngle = 20 * Deg;
  probe->AddScan(scan);
  struct Case {
    double Increment, Angle;
    bool Hit;
    int Frame;
  } cases[] = {{2, 19.4, false, 0}, {2, 20.6, true, 0}, {2, 25.0, true, 2}, {2, 39.9, true, 9},
               {2, 40.1, false, 0}, {-2, 20.6, false, 0}, {-2, 19.4, true, 0}, {-2, 0.5, true, 9}};
  for (const Case &c : cases) {
    probe->Scans[0].AngleIncrement = c.Increment * Deg;
    int k = -1;
    double offset = -1;
    const bool hit = probe->FrameOfAngle(std::sin(c.Angle * Deg), std::cos(c.Angle * Deg), 0, k, offset);
    EXPECT_EQ(hit, c.Hit) << c.Increment << " " << c.Angle;
    if (hit && c.Hit) {
      EXPECT_EQ(k, c.Frame) << c.Increment << " " << c.Angle;
      EXPECT_GE(offset, 0);
      EXPECT_LT(offset, 1);
    }
  }
}

// A flat and a cylindrical scan in one reader (a mixed list, or a region re-read after the
// dialog read other headers): each keeps its own plate, whatever header was read last.
TEST(CylindricalPlate, EachScanKeepsItsOwnPlate)
{
  sim::Experiment cyl = Small(2), flat = Small(2);
  cyl.Det.Cylindrical = true;
  // Lines up the goniometer axis, as the plates store them: the simulator's rows.
  cyl.Det.Orientation = flat.Det.Orientation = 1;
  const std::string pc = fixture::DataDir() + "mixed_cyl_", pf = fixture::DataDir() + "mixed_flat_";
  ASSERT_TRUE(sim::WriteRaxisScan(cyl, pc, 1));
  ASSERT_TRUE(sim::WriteRaxisScan(flat, pf, 1));
  vtkNew<vtkRigakuRAXISReader> reader;
  ScanStruct a = ScanOf(Family::Raxis, pc, 2), b = ScanOf(Family::Raxis, pf, 2);
  reader->ReadScanInfo(a);
  reader->ReadScanInfo(b);
  reader->AddScan(a);
  reader->AddScan(b);
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  EXPECT_TRUE(reader->Scans[0].Cylindrical);
  EXPECT_FALSE(reader->Scans[1].Cylindrical);
  reader->Radius = 1000;
  for (int s = 0; s < 2; ++s) {
    reader->ComputeDetectorAngles(s);
    double P[3];
    reader->PixelToReciprocal(P, 10, 110, s);
    const sim::Vec3 d = sim::PixelDirection(s == 0 ? cyl.Det : flat.Det, 10, 110);
    EXPECT_NEAR(P[1], 1000 * d.y, 1e-3) << s;
    EXPECT_NEAR(P[2], 1000 * d.z, 1e-3) << s;
  }
}

// The same series as d*TREK frames and as Bruker frames gives the same volume.
TEST(DtrekReader, SameVolumeAsTheBrukerReader)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = 1;
  e.Goni.Omega = -30;
  e.Goni.Increment = 2;
  e.Goni.Frames = 45;
  e.SubSteps = 8;
  const std::string pd = fixture::DataDir() + "same_dtrek_", pb = fixture::DataDir() + "same_bruker_";
  ASSERT_TRUE(sim::WriteDtrekScan(e, pd, 1));
  ASSERT_TRUE(sim::WriteDtrekP4P(pd + ".p4p", e.Xtal));
  sim::BrukerOptions o;
  o.FramesPerRun = 1;
  ASSERT_TRUE(sim::WriteBrukerScan(e, pb, 1, o));
  ASSERT_TRUE(sim::WriteP4P(pb + ".p4p", e.Xtal));

  vtkNew<vtkRigakuDTrekReader> dtrek;
  vtkNew<vtkBrukerReader> bruker;
  ScanStruct sd = ScanOf(Family::Dtrek, pd, e.Goni.Frames);
  ScanStruct sb = ScanOf(Family::Dtrek, pb, e.Goni.Frames);
  sb.SetFilePattern("%s%04d.sfrm");
  EXPECT_EQ(dtrek->ReadScanInfo(sd), nullptr);
  EXPECT_EQ(bruker->ReadScanInfo(sb), nullptr);
  dtrek->AddScan(sd);
  bruker->AddScan(sb);
  ASSERT_TRUE(dtrek->ReadOrientationMatrix((pd + ".p4p").c_str()));
  ASSERT_TRUE(bruker->ReadOrientationMatrix((pb + ".p4p").c_str()));
  for (vtkDiffractionImageReader *r : {static_cast<vtkDiffractionImageReader *>(dtrek), static_cast<vtkDiffractionImageReader *>(bruker)}) {
    r->MaxFrameOffsetAngle = 0;
    r->TargetVolumeSize = 96;
    r->BoxFilter = false;
    r->Update();
    ASSERT_EQ(r->GetErrorCode(), 0u);
  }
  vtkImageData *a = dtrek->GetOutput(), *b = bruker->GetOutput();
  int da[3], db[3];
  a->GetDimensions(da);
  b->GetDimensions(db);
  ASSERT_EQ(da[0], db[0]);
  ASSERT_EQ(da[1], db[1]);
  ASSERT_EQ(da[2], db[2]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a->GetOrigin()[i], b->GetOrigin()[i], 1e-3);
    EXPECT_NEAR(dtrek->aStar[i], bruker->aStar[i], 1e-4);
    EXPECT_NEAR(dtrek->cStar[i], bruker->cStar[i], 1e-4);
  }
  // Voxel for voxel within resampling noise: a unit or two, a few voxels more where a peak's
  // slope meets float rounding of the hit positions.
  const auto *va = static_cast<unsigned short *>(a->GetScalarPointer());
  const auto *vb = static_cast<unsigned short *>(b->GetScalarPointer());
  const size_t n = static_cast<size_t>(da[0]) * da[1] * da[2];
  size_t off = 0, bright = 0;
  for (size_t i = 0; i < n; ++i) {
    bright += va[i] > 1000;
    off += std::abs(int(va[i]) - int(vb[i])) > 2 + 0.01 * vb[i];
  }
  EXPECT_GT(bright, 100u);
  EXPECT_LT(off, n / 10000 + 1) << off << " of " << n;
}

// The same experiment written with the detector's fast direction along d*TREK's y (lines stored as
// the frame's rows) and along its x (lines down the frame's columns), in either sense, each with
// the vectors that describe its lines: one volume, voxel for voxel, on a detector that is not
// square, for R-AXIS and Saturn headers alike.
TEST(DtrekReader, DetectorVectorsOfEveryArrangementGiveOneVolume)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Det.Rows = 96;
  e.Det.BeamRow = 41.7;
  e.Goni.Axis = 1;
  e.Goni.Omega = -30;
  e.Goni.Increment = 2;
  e.Goni.Frames = 20;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);   // the running mean of a voxel's hits in one order
  std::vector<unsigned short> reference;
  const std::pair<int, int> arrangements[] = {{2, 1}, {1, 2}, {-1, 2}, {1, -2}, {-2, -1}};
  for (bool saturn : {false, true})
    for (const auto &[fast, slow] : arrangements) {
      const std::string name = std::string(saturn ? "saturn" : "dtrek") + "_fast" + std::to_string(fast) + "_slow" +
                               std::to_string(slow);
      const std::string prefix = fixture::DataDir() + "arranged_" + name + "_";
      sim::DtrekOptions o;
      o.Saturn = saturn;
      o.Fast = fast;
      o.Slow = slow;
      ASSERT_TRUE(sim::WriteDtrekScan(e, prefix, 1, 0, o)) << name;
      vtkNew<vtkRigakuDTrekReader> reader;
      ScanStruct scan = ScanOf(Family::Dtrek, prefix, e.Goni.Frames);
      reader->ReadScanInfo(scan);
      ASSERT_EQ(reader->GetErrorCode(), 0u) << name << ": " << reader->GetFailureText();
      EXPECT_EQ(scan.Rows, 96) << name;
      EXPECT_EQ(scan.Columns, 128) << name;
      reader->AddScan(scan);
      fixture::SetAxes(reader, e.Xtal);
      reader->MaxFrameOffsetAngle = 0;
      reader->TargetVolumeSize = 64;
      reader->Update();
      ASSERT_EQ(reader->GetErrorCode(), 0u) << name << ": " << reader->GetFailureText();
      vtkImageData *v = reader->GetOutput();
      const auto *values = static_cast<unsigned short *>(v->GetScalarPointer());
      const std::vector<unsigned short> volume(values, values + v->GetNumberOfPoints());
      if (reference.empty()) {
        reference = volume;
        EXPECT_GT(std::count_if(volume.begin(), volume.end(), [](unsigned short x) { return x > 1000; }), 20) << name;
      }
      EXPECT_TRUE(volume == reference) << name;
    }
  omp_set_num_threads(threads);
}

// The d*TREK orientation file: each axis is a row, negated, in reverse order; a file that the
// Bruker reader refuses (rows missing or not numbers) is refused too and leaves the axes. A matrix
// that gives no cell fails the d*TREK and R-AXIS readers with the reason the dialog shows.
TEST(DtrekReader, OrientationFileRowsReversedAndNegated)
{
  const std::string path = fixture::DataDir() + "dtrek.p4p";
  WriteAll(path, "CELL 1 2 3\nORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 10\n");
  vtkNew<vtkRigakuDTrekReader> reader;
  ASSERT_TRUE(reader->ReadOrientationMatrix(path.c_str()));
  const double a[3] = {-3, -2, -1}, b[3] = {-6, -5, -4}, c[3] = {-10, -8, -7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader->aStar[i], a[i]);
    EXPECT_EQ(reader->bStar[i], b[i]);
    EXPECT_EQ(reader->cStar[i], c[i]);
  }
  for (const char *text : {"CELL 1 2 3\n", "ORT1 1 2 3\nORT2 4 5 6\nORT3 7 8\n", "ORT1 1 2 3\nORT2 4 x 6\nORT3 7 8 9\n"}) {
    WriteAll(path, text);
    vtkNew<vtkRigakuDTrekReader> dtrek;
    vtkNew<vtkBrukerReader> bruker;
    dtrek->SetAxis(5, 5, 5, 0);
    const bool read = dtrek->ReadOrientationMatrix(path.c_str());
    EXPECT_EQ(read, bruker->ReadOrientationMatrix(path.c_str())) << text;
    if (!read) {
      EXPECT_EQ(dtrek->aStar[0], 5) << text;
    }
  }
  const std::string cannot = "The orientation matrix of the ORT1, ORT2 and ORT3 lines cannot be used: ";
  const struct {
    const char *Text;
    Family Kind;
    std::string Says;
  } unusable[] = {
    {"ORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 9\n", Family::Dtrek, cannot + "it gives a*, b* and c* in one plane, so it has no inverse."},
    {"ORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 9\n", Family::Raxis, cannot + "it gives a*, b* and c* in one plane, so it has no inverse."},
    // The d*TREK reader takes each axis from a row: its own axes are judged first, then the
    // columns, which the other readers take, so that a file serves every reader or none.
    {"ORT1 1e-300 0 0\nORT2 0 0.1 0\nORT3 0 0 0.1\n", Family::Dtrek,
     cannot + "it gives a* a length of 1e-300 per Angstrom, outside 0.0001 to 100 per Angstrom."},
    {"ORT1 100 0 0\nORT2 0 0 1\nORT3 7 8 90\n", Family::Dtrek,
     cannot + "read with a*, b* and c* in its columns (as the readers other than the d*TREK reader take it), it "
              "gives a* a length of 100.245 per Angstrom, outside 0.0001 to 100 per Angstrom."},
    {"ORT1 1 0 0\nORT2 0 1 0\nORT3 60 60 60\n", Family::Dtrek,
     cannot + "it gives c* a length of 103.923 per Angstrom, outside 0.0001 to 100 per Angstrom."},
  };
  for (const auto &u : unusable) {
    WriteAll(path, u.Text);
    vtkSmartPointer<vtkDiffractionImageReader> r = NewReader(u.Kind);
    EXPECT_FALSE(r->ReadOrientationMatrix(path.c_str())) << u.Says;
    EXPECT_EQ(r->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileFormatError));
    EXPECT_EQ(r->GetFailureText(), u.Says);
    EXPECT_EQ(r->aStar[0], 0);
  }
}

// A region of a saved volume, re-read with the reader its SourceClass names and the saved
// radius, equals the matching block of the whole volume: MarCCD frames, and a cylindrical plate
// (whose shape the region's reader takes from the frames, not from a reader-wide flag).
TEST(VendorRegion, RegionOfASavedVolumeMatchesTheWholeVolume)
{
  for (Family f : {Family::MarCcd, Family::Raxis}) {
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Omega = -45;
    e.Goni.Frames = 60;
    e.SubSteps = 2;
    e.Det.Cylindrical = f == Family::Raxis;
    // The plate's lines run up the goniometer axis, as the plates store them (byte 836 0).
    e.Det.Orientation = f == Family::Raxis ? 1 : 0;
    const std::string prefix = fixture::DataDir() + (f == Family::Raxis ? "region_raxis_" : "region_mar_");
    ASSERT_TRUE(Write(f, e, prefix));
    vtkSmartPointer<vtkDiffractionImageReader> whole = NewReader(f);
    whole->AddScan([&] { ScanStruct s = ScanOf(f, prefix, 60); whole->ReadScanInfo(s); return s; }());
    fixture::SetAxes(whole, e.Xtal);
    whole->TargetVolumeSize = 48;
    whole->Update();
    ASSERT_EQ(whole->GetErrorCode(), 0u);

    const std::string file = prefix + "volume.ruv";
    vtkNew<vtkBrukerXMLImageDataWriter> writer;
    writer->SetInputConnection(whole->GetOutputPort());
    writer->SetAxisX(whole->aStar);
    writer->SetAxisY(whole->bStar);
    writer->SetAxisZ(whole->cStar);
    writer->SetRadius(whole->Radius);
    writer->SetWaveLength(whole->Scans[0].WaveLength);
    writer->SetFileName(file.c_str());
    writer->Write();
    ASSERT_EQ(writer->GetErrorCode(), 0u);
    vtkNew<vtkBrukerXMLImageDataReader> saved;
    saved->SetFileName(file.c_str());
    saved->Update();
    ASSERT_EQ(saved->GetErrorCode(), 0u);
    EXPECT_STREQ(saved->SourceClass, whole->GetClassName());

    vtkImageData *full = saved->GetOutput();
    int d[3];
    full->GetDimensions(d);
    double o[3], sp[3];
    full->GetOrigin(o);
    full->GetSpacing(sp);
    const int lo[3] = {d[0] / 4, d[1] / 4, d[2] / 4}, hi[3] = {3 * d[0] / 4, 3 * d[1] / 4, 3 * d[2] / 4};
    double bounds[6];
    for (int a = 0; a < 3; ++a) {
      bounds[a] = o[a] + lo[a] * sp[a];
      bounds[a + 3] = o[a] + hi[a] * sp[a];
    }
    vtkSmartPointer<vtkDiffractionImageReader> region = NewReader(f);
    ASSERT_STREQ(region->GetClassName(), saved->SourceClass);
    region->Radius = saved->Radius;
    region->SetVolumeBounds(bounds);
    region->AddScan([&] { ScanStruct s = ScanOf(f, prefix, 60); region->ReadScanInfo(s); return s; }());
    region->Update();
    ASSERT_EQ(region->GetErrorCode(), 0u);
    vtkImageData *part = region->GetOutput();
    // The saved radius is single precision: a unit of rounding here and there.
    size_t differing = 0, nonzero = 0;
    ASSERT_TRUE(fixture::CompareRegion(part, full, lo, hi, 1, differing, nonzero));
    EXPECT_EQ(differing, 0u) << whole->GetClassName();
    EXPECT_GT(nonzero, 100u) << whole->GetClassName();
  }
}

// Headers that would give a wrong or empty volume are refused by ReadScanInfo with
// CannotOpenFileError and a message naming the file.
TEST(VendorReaders, UnusableHeadersAreRefused)
{
  struct Case {
    const char *Name;
    Family Kind;
    std::function<void(const std::string &first)> Damage;
    const char *Says;
  } cases[] = {
    {"raxis_axis3", Family::Raxis, [](const std::string &p) { Patch(p, 980, 3, true); }, "its scan axis (header byte 980) is 3; scans about the axis table's omega (0), chi (1) or phi (2) are read"},
    {"raxis_axis4", Family::Raxis, [](const std::string &p) { Patch(p, 980, 4, true); }, "its scan axis (header byte 980) is 4;"},
    {"raxis_axis7", Family::Raxis, [](const std::string &p) { Patch(p, 980, 7, true); }, "its scan axis (header byte 980) is 7;"},
    {"raxis_cyl_mirrored", Family::Raxis, [](const std::string &p) { Patch(p, 448, 1, true); Patch(p, 832, 1, true); }, "its scan direction x (header byte 832) is 1; a cylindrical plate is read with unmirrored columns (0)"},
    {"raxis_short", Family::Raxis, [](const std::string &p) { WriteAll(p, ReadAll(p).substr(0, 900)); }, "the file of 900 bytes does not hold its header, bytes 0 to 1399"},
    {"raxis_empty", Family::Raxis, [](const std::string &p) { WriteAll(p, ""); }, "the file of 0 bytes does not hold its header, bytes 0 to 1399"},
    {"raxis_distance0", Family::Raxis, [](const std::string &p) { PatchFloat(p, 344, 0); }, "the detector distance (camera length 0 mm, header byte 344) lies outside 1 to 10000 mm"},
    {"raxis_pixel_nan", Family::Raxis, [](const std::string &p) { PatchFloat(p, 776, std::nanf("")); }, "the pixel size x (header byte 776) is not a number"},
    {"raxis_wavelength_inf", Family::Raxis, [](const std::string &p) { PatchFloat(p, 292, -HUGE_VALF); }, "the wavelength (header byte 292) is infinite"},
    {"raxis_wavelength_neg", Family::Raxis, [](const std::string &p) { PatchFloat(p, 292, -1); }, "the wavelength (wavelength -1 Angstrom, header byte 292) lies outside 0.01 to 20 Angstrom"},
    {"raxis_beam_row", Family::Raxis, [](const std::string &p) { PatchFloat(p, 544, 1e29f); }, "the beam centre row (beam y 1e+29 pixels, header byte 544) lies more than"},
    {"raxis_two_theta", Family::Raxis, [](const std::string &p) { PatchFloat(p, 556, 1e29f); }, "the 2-theta angle (2-theta 1e+29 degrees, header byte 556) lies outside -36000 to 36000 degrees"},
    {"dtrek_garbage", Family::Dtrek, [](const std::string &p) { WriteAll(p, "not a frame at all"); }, "Unable to read file header"},
    {"dtrek_missing_key", Family::Dtrek, [](const std::string &p) { std::string b = ReadAll(p); b.replace(b.find("SCAN_WAVELENGTH"), 4, "XCAN"); WriteAll(p, b); }, "Unable to read file header"},
    {"dtrek_wavelength0", Family::Dtrek, [](const std::string &p) { PatchKey(p, "SCAN_WAVELENGTH", "0"); }, "wavelength"},
    {"dtrek_distance0", Family::Dtrek, [](const std::string &p) { PatchKey(p, "RX_GONIO_VALUES", "0 0 0 0 0"); }, "distance"},
    {"mar_axis0", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 183, 0, false); }, "its scan turns 2 theta, a circle whose axis the MarCCD header does not place"},
    {"mar_axis9", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 183, 9, false); }, "its scan axis code (header word 183) is 9"},
    {"mar_chi_scan", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 183, 2, false); }, "its scan turns chi"},
    {"mar_fixed_chi", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 169, 5000, false); }, "its header gives chi 5 degrees (header word 169), a circle whose sense the MarCCD header does not define"},
    {"mar_bytes3", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 22, 3, false); }, "its pixel depth (header word 22) of 3 gives 3 bytes per pixel; 1, 2 or 4 are read"},
    {"mar_depth259", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 22, 259, false); }, "its pixel depth (header word 22) of 259 gives 3 bytes per pixel in its low byte; 1, 2 or 4 are read"},
    {"mar_one_byte", Family::MarCcd, [](const std::string &p) { WriteAll(p, "I"); }, "the file of 1 byte does not hold its header, bytes 1024 to 4095"},
    {"mar_width0", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 20, 0, false); }, "its width (header word 20) is 0 pixels"},
    {"mar_order", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 7, 5000, false); }, "Unable to read file header"},
    {"mar_distance0", Family::MarCcd, [](const std::string &p) { for (int w : {160, 174, 182}) Patch(p, 1024 + 4 * w, 0, false); }, "the detector distance (distance 0 cm, header word 182) lies outside 0.1 to 1000 cm"},
    {"mar_distance_huge", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 160, 0x7fffffff, false); }, "the detector distance (distance 214748 cm, header word 160) lies outside 0.1 to 1000 cm"},
    {"mar_pixel0", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 193, 0, false); }, "the pixel size (pixel size 0 cm, header word 193) lies outside 0.0001 to 1 cm"},
    {"mar_wavelength0", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 227, 0, false); }, "the wavelength (wavelength 0 Angstrom, header word 227) lies outside 0.01 to 20 Angstrom"},
    // Values that parse but no instrument has, and sizes that the file does not hold.
    {"mar_beam_column_huge", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 162, 0x7fffffff, false); }, "the beam centre column (beam y 2.14748e+06 pixels, header word 162) lies more than 1280 pixels off the detector's 128 columns"},
    // Word 161 counts along a stored line, up the rows (the row is 127 less it): quoted as written.
    {"mar_beam_row_huge", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 161, 0x7fffffff, false); }, "the beam centre row (beam x 2.14748e+06 pixels, header word 161) lies more than 1280 pixels off the detector's 128 rows"},
    {"mar_beam_row_negative", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 161, 0x80000001, false); }, "the beam centre row (beam x -2.14748e+06 pixels, header word 161)"},
    {"mar_slow_million", Family::MarCcd, [](const std::string &p) { Patch(p, 1024 + 4 * 21, 1000000, false); }, "does not hold"},
    {"raxis_omega_offset", Family::Raxis, [](const std::string &p) { PatchFloat(p, 960, 1e29f); }, "the omega angle (omega start -1.5, end -0.5 and offset 1e+29 degrees, header bytes 920, 940 and 960) lies outside -36000 to 36000 degrees"},
    {"raxis_cyl_beam_column", Family::Raxis, [](const std::string &p) { Patch(p, 448, 1, true); PatchFloat(p, 540, 1e29f); }, "the beam centre column (beam x 1e+29 pixels, header byte 540) lies more than"},
    {"raxis_pixel_tiny", Family::Raxis, [](const std::string &p) { PatchFloat(p, 776, 1e-45f); }, "the pixel size (pixel size x 1.4013e-45 mm, header byte 776) lies outside 0.001 to 10 mm"},
    {"dtrek_wavelength_50", Family::Dtrek, [](const std::string &p) { PatchKey(p, "SCAN_WAVELENGTH", "50.0000"); }, "the wavelength (SCAN_WAVELENGTH=50.0000) lies outside 0.01 to 20 Angstrom"},
    {"raxis_lines_million", Family::Raxis, [](const std::string &p) { Patch(p, 772, 1000000, true); Patch(p, 788, 1000000, true); }, "does not hold"},
  };
  for (const Case &c : cases) {
    const std::string prefix = fixture::DataDir() + "bad_" + c.Name + "_";
    ASSERT_TRUE(Write(c.Kind, Small(2), prefix));
    const std::string first = sim::VendorFrameName(prefix, 1, ExtensionOf(c.Kind));
    c.Damage(first);
    vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(c.Kind);
    ErrorLog log(reader);
    ScanStruct scan = ScanOf(c.Kind, prefix, 2);
    EXPECT_EQ(reader->ReadScanInfo(scan), nullptr);
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError)) << c.Name;
    EXPECT_NE(log.Text.find(c.Says), std::string::npos) << c.Name << ": " << log.Text;
    // What the user is told names the file and the reason.
    const std::string told = reader->GetFailureText();
    EXPECT_NE(told.find(first), std::string::npos) << c.Name << ": " << told;
    EXPECT_NE(told.find(c.Says), std::string::npos) << c.Name << ": " << told;
  }
}

// What stands in place of a scan's first frame, when it is no file, is named for what it is, in
// the same words by every reader.
TEST(VendorReaders, ANonFileInPlaceOfAFrameIsNamedForWhatItIs)
{
  const struct {
    const char *Name;
    std::function<int(const std::string &)> Make;
    std::string Says;
  } kinds[] = {
    {"folder", [](const std::string &p) { return ::mkdir(p.c_str(), 0700); }, "a folder, not a file"},
    {"fifo", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600); }, "a FIFO (named pipe), not a regular file"},
    {"device", [](const std::string &p) { return ::symlink("/dev/null", p.c_str()); }, "a device, not a regular file"},
    {"loop", [](const std::string &p) { return ::symlink(p.c_str(), p.c_str()); }, std::strerror(ELOOP)},
  };
  for (Family f : {Family::Dtrek, Family::Raxis, Family::MarCcd})
    for (const auto &k : kinds) {
      const std::string prefix = fixture::DataDir() + "nonfile_" + k.Name + "_" + std::to_string(int(f)) + "_";
      const std::string first = sim::VendorFrameName(prefix, 1, ExtensionOf(f));
      std::filesystem::remove(first);
      ASSERT_TRUE(Write(f, Small(2), prefix));
      std::filesystem::remove(first);
      ASSERT_EQ(k.Make(first), 0) << k.Name;
      vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(f);
      ScanStruct scan = ScanOf(f, prefix, 2);
      EXPECT_EQ(reader->ReadScanInfo(scan), nullptr);
      EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError)) << k.Name;
      EXPECT_EQ(reader->GetFailureText(), "Unable to read file header " + first + ": " + k.Says);
    }
}

// Each reader delivers the simulated frame pixel for pixel, rows along the detector's rows, also
// for frames that are not square, MarCCD pixels of 4 bytes and big-endian data.
TEST(VendorReaders, FramesArriveAsSimulated)
{
  struct Case {
    const char *Name;
    Family Kind;
    sim::MarCcdOptions Mar;
  } cases[] = {{"dtrek", Family::Dtrek, {}}, {"raxis", Family::Raxis, {}},
               {"mar2", Family::MarCcd, {}}, {"mar4big", Family::MarCcd, {4, true, false}}};
  for (const Case &c : cases) {
    sim::Experiment e = Small(2);
    e.Det.Rows = 72;
    e.Det.Columns = 100;
    e.Det.BeamRow = 35.5;
    e.Det.BeamColumn = 52.25;
    // A plate's lines run up the goniometer axis, as the plates store them: the simulator's rows.
    e.Det.Orientation = c.Kind == Family::Raxis ? 1 : 0;
    const std::string prefix = fixture::DataDir() + "pixels_" + c.Name + "_";
    ASSERT_TRUE(c.Kind == Family::MarCcd ? sim::WriteMarCcdScan(e, prefix, 1, c.Mar) : Write(c.Kind, e, prefix));
    vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(c.Kind);
    ScanStruct scan = ScanOf(c.Kind, prefix, 2);
    reader->ReadScanInfo(scan);
    ASSERT_EQ(reader->GetErrorCode(), 0u) << c.Name;
    EXPECT_EQ(scan.Rows, 72) << c.Name;
    EXPECT_EQ(scan.Columns, 100) << c.Name;
    EXPECT_NEAR(scan.BeamCenterRow, 35.5, 1e-6) << c.Name;
    EXPECT_NEAR(scan.BeamCenterColumn, 52.25, 1e-6) << c.Name;
    reader->AddScan(scan);
    std::vector<uint32_t> buffer(72 * 100);
    const int width = reader->ReadFrame(buffer.data(), 1, 0, 1);
    const std::vector<uint16_t> expected = sim::ComputeFrame(e, 1);
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const uint32_t v = width == 4 ? buffer[i] : width == 2 ? reinterpret_cast<const uint16_t *>(buffer.data())[i] : 0;
      wrong += v != expected[i];
    }
    EXPECT_EQ(width, c.Kind == Family::Dtrek ? 4 : c.Kind == Family::Raxis ? 2 : c.Mar.BytesPerPixel) << c.Name;
    EXPECT_EQ(wrong, 0u) << c.Name;
  }
}

// The d*TREK reader takes any frame the frame library reads, but a scan about a circle that the
// header does not place (here a MarCCD 2-theta scan, a mini-CBF kappa scan) is refused rather
// than read as a phi scan.
TEST(DtrekReader, RefusesAScanAboutAnotherCircle)
{
  const std::string prefix = fixture::DataDir() + "dtrek_twotheta_";
  ASSERT_TRUE(sim::WriteMarCcdScan(Small(2), prefix, 1));
  for (int code : {1, 0}) {
    Patch(sim::VendorFrameName(prefix, 1, ".img"), 1024 + 4 * 183, code, false);
    vtkNew<vtkRigakuDTrekReader> reader;
    ErrorLog log(reader);
    ScanStruct scan = ScanOf(Family::Dtrek, prefix, 2);
    reader->ReadScanInfo(scan);
    if (code == 1) {
      EXPECT_EQ(reader->GetErrorCode(), 0u) << log.Text;
      EXPECT_EQ(scan.ScanAxis, 1);
    } else {
      EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileFormatError));
      EXPECT_NE(log.Text.find("its scan turns 2 theta"), std::string::npos) << log.Text;
    }
  }
  // A mini-CBF's "X, CW" is its omega axis; a kappa scan stays refused by name.
  for (const char *axis : {"X, CW", "KAPPA"}) {
    const std::string cbf = fixture::DataDir() + "dtrek_cbf_" + (axis[0] == 'X' ? "x" : "kappa") + "_";
    ruvex_test::MiniCbf f;
    f.width = f.height = 32;
    f.pixels.assign(32 * 32, 5);
    f.header.back() = std::string("Oscillation_axis ") + axis;
    f.header[6] = "Beam_xy (16.0, 16.0) pixels";
    for (int k = 1; k <= 2; ++k) {
      f.header[7] = k == 1 ? "Start_angle 10.0000 deg." : "Start_angle 10.1000 deg.";
      f.write(sim::VendorFrameName(cbf, k, ".cbf"));
    }
    vtkNew<vtkRigakuDTrekReader> reader;
    ErrorLog log(reader);
    ScanStruct scan = ScanOf(Family::Dtrek, cbf, 2);
    scan.SetFilePattern("%s%03d.cbf");
    reader->ReadScanInfo(scan);
    if (axis[0] == 'X') {
      EXPECT_EQ(reader->GetErrorCode(), 0u) << log.Text;
      EXPECT_EQ(scan.ScanAxis, 1);
      // Its header gives no chi and no phi: both stand at 0, and the record says so.
      EXPECT_EQ(scan.AssumedAngles, (1u << 2) | (1u << 3));
      EXPECT_EQ(scan.Chi, 0.0);
      EXPECT_EQ(scan.Phi, 0.0);
      EXPECT_NEAR(scan.StartAngle, 10 * Deg, 1e-6);
      EXPECT_NEAR(scan.AngleIncrement, 0.1 * Deg, 1e-6);
    } else {
      EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileFormatError));
      EXPECT_NE(reader->GetFailureText().find("its scan turns kappa, a circle whose axis the mini-CBF header does not place"),
                std::string::npos)
        << reader->GetFailureText();
    }
  }
}

// A mini-CBF header line whose value is no number is said to be so, with the line as written; the
// increment and the count of oscillations, which read as 0 then, too.
TEST(DtrekReader, MiniCbfValuesThatAreNoNumberAreNamed)
{
  const struct {
    int Line;
    const char *Text, *Says;
  } cases[] = {
    {4, "Wavelength x A", "the wavelength (Wavelength x A) is not a number"},
    {2, "Pixel_size long int m x 172e-6 m", "the pixel size (Pixel_size long int m x 172e-6 m) is not a number"},
    {8, "Angle_increment Omega deg.", "the angle increment (Angle_increment Omega deg., N_oscillations 1) is not a number"},
    {10, "N_oscillations Phi", "the angle increment (Angle_increment 0.1000 deg., N_oscillations Phi) is not a number"},
    // A word that only begins with a number is none.
    {2, "Pixel_size 0.001 m x 2Theta m", "the pixel size (Pixel_size 0.001 m x 2Theta m) is not a number"},
    {4, "Wavelength 2Theta A", "the wavelength (Wavelength 2Theta A) is not a number"},
  };
  int n = 0;
  for (const auto &c : cases) {
    const std::string cbf = fixture::DataDir() + "cbf_words_" + std::to_string(++n) + "_";
    ruvex_test::MiniCbf f;
    f.width = f.height = 32;
    f.pixels.assign(32 * 32, 5);
    f.header[6] = "Beam_xy (16.0, 16.0) pixels";
    f.header[c.Line] = c.Text;
    for (int k = 1; k <= 2; ++k)
      f.write(sim::VendorFrameName(cbf, k, ".cbf"));
    vtkNew<vtkRigakuDTrekReader> reader;
    ScanStruct scan = ScanOf(Family::Dtrek, cbf, 2);
    scan.SetFilePattern("%s%03d.cbf");
    reader->ReadScanInfo(scan);
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError)) << c.Text;
    EXPECT_EQ(reader->GetFailureText(),
              "Unusable geometry in the header of " + sim::VendorFrameName(cbf, 1, ".cbf") + ": " + c.Says);
  }
}

// Frames whose geometry this reader would read wrong are refused by their format's name and the
// reason, before any volume is built.
TEST(DtrekReader, RefusesFormatsWhoseGeometryItCannotRead)
{
  struct Case {
    const char *Name;
    std::function<bool(const std::string &)> Write;   // one frame to the path
    const char *Words;                                   // in the refusal
  };
  const auto miniCbf = [](const char *extra) {
    return [extra](const std::string &path) {
      ruvex_test::MiniCbf f;
      f.width = f.height = 32;
      f.pixels.assign(32 * 32, 5);
      f.header.push_back(extra);
      f.write(path);
      return true;
    };
  };
  // One simulated ".img" frame, written as the first of a scan, at the path.
  const auto atPath = [](const std::string &path, const std::function<bool(const std::string &)> &write) {
    return write(path + "_") && std::rename(sim::VendorFrameName(path + "_", 1, ".img").c_str(), path.c_str()) == 0;
  };
  const Case cases[] = {
    {"oxford", [](const std::string &path) {
       fixture::OxfordFrame f;
       f.width = f.height = 32;
       f.pixels.assign(32 * 32, 5);
       f.end[0] = 100;
       f.step[0] = 1e-4;
       return fixture::writeFile(path, fixture::buildOxford(f));
     }, "Oxford Diffraction frames are not read: their header gives the motor positions of a kappa goniometer "
        "without the inclination of its kappa axis"},
    // Circles other than the scanned one whose sense a header without axis vectors does not define.
    {"adsc_twotheta", [&atPath](const std::string &path) {
       sim::Experiment e = Small(1);
       e.Det.TwoTheta = 3.5;
       return atPath(path, [&e](const std::string &prefix) { return sim::WriteAdscScan(e, prefix, 1); });
     }, "its header gives 2-theta 3.5 degrees (TWOTHETA=3.5), a circle whose sense the ADSC header does not define"},
    // A line added to an ADSC header.
    {"adsc_chi", [&atPath](const std::string &path) {
       const bool written = atPath(path, [](const std::string &prefix) { return sim::WriteAdscScan(Small(1), prefix, 1); });
       PatchKey(path, "DETECTOR_SN", "1;\nCHI=-5");
       return written;
     }, "its header gives chi -5 degrees (CHI=-5), a circle whose sense the ADSC header does not define"},
    {"adsc_kappa", [&atPath](const std::string &path) {
       const bool written = atPath(path, [](const std::string &prefix) { return sim::WriteAdscScan(Small(1), prefix, 1); });
       PatchKey(path, "DETECTOR_SN", "1;\nKAPPA=30");
       return written;
     }, "its header gives kappa 30 degrees (KAPPA=30), a circle whose sense the ADSC header does not define"},
    {"fullcbf_kappa", [](const std::string &path) {
       ruvex_test::FullCbf f;
       f.width = f.height = 32;
       f.pixels.assign(32 * 32, 5);
       f.kappa = 30;
       return f.write(path) == 0;
     }, "the axes of this CBF frame do not fit this reader's goniometer and flat detector: its axis GONIOMETER_KAPPA "
        "stands at 30 degrees across the scan axis GONIOMETER_OMEGA"},
    {"raxis_cylinder", [](const std::string &path) {
       sim::Experiment e = Small(1);
       e.Det.Cylindrical = true;
       const std::string prefix = path.substr(0, path.size() - 7);
       return sim::WriteRaxisScan(e, prefix, 1) &&
              std::rename(sim::VendorFrameName(prefix, 1, ".osc").c_str(), path.c_str()) == 0;
     }, "a cylindrical R-AXIS image plate is read by File > Open > R-AXIS"},
    // Quoted as the header writes them: mini-CBF lines.
    {"minicbf_chi", miniCbf("Chi 5.0000 deg."),
     "its header gives chi 5 degrees (Chi 5.0000 deg.), a circle whose sense the mini-CBF header does not define"},
    {"minicbf_phi", miniCbf("Phi -20 deg."), "its header gives phi -20 degrees (Phi -20 deg.)"},
    {"minicbf_twotheta", miniCbf("Detector_2theta 15 deg."), "its header gives 2-theta 15 degrees (Detector_2theta 15 deg.)"},
  };
  for (const Case &c : cases) {
    const std::string prefix = fixture::DataDir() + "dtrek_refused_" + c.Name + "_";
    const std::string first = sim::VendorFrameName(prefix, 1, ".img");
    ASSERT_TRUE(c.Write(first)) << c.Name;
    ASSERT_TRUE(c.Write(sim::VendorFrameName(prefix, 2, ".img"))) << c.Name;
    vtkNew<vtkRigakuDTrekReader> reader;
    ErrorLog log(reader);
    ScanStruct scan = ScanOf(Family::Dtrek, prefix, 2);
    reader->ReadScanInfo(scan);
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileFormatError)) << c.Name;
    EXPECT_NE(reader->GetFailureText().find(c.Words), std::string::npos) << c.Name << ": " << reader->GetFailureText();
    EXPECT_NE(reader->GetFailureText().find(first), std::string::npos) << c.Name << ": " << reader->GetFailureText();
  }
}

// A value whose sign the reading changes (phi scans of the common reading, a Saturn omega) is
// quoted as the header writes it, and a value that is no number is said to be one, in every
// format whose header gives it in words; the binary MarCCD header by its word.
TEST(DtrekReader, ValuesAreQuotedAsTheHeaderWritesThem)
{
  const auto phiScan = [] {
    sim::Experiment e = Small(2);
    e.Goni.Axis = 2;
    return e;
  };
  const struct {
    const char *Name;
    std::function<bool(const std::string &prefix)> Write;
    std::function<void(const std::string &first)> Damage;
    Family Reader;
    const char *Says; // after "Unusable geometry in the header of <first frame>: "
  } cases[] = {
    {"adsc_phi_start", [&](const std::string &p) { return sim::WriteAdscScan(phiScan(), p, 1); },
     [](const std::string &f) { PatchKey(f, "OSC_START", "40000"); }, Family::Dtrek,
     "the phi angle (OSC_START=40000) lies outside -36000 to 36000 degrees"},
    {"adsc_wavelength_word", [](const std::string &p) { return sim::WriteAdscScan(Small(2), p, 1); },
     [](const std::string &f) { PatchKey(f, "WAVELENGTH", "x"); }, Family::Dtrek,
     "the wavelength (WAVELENGTH=x) is not a number"},
    // A circle beside the scan of a number beyond single precision is no circle at 0.
    {"adsc_fixed_phi_1e308", [](const std::string &p) { return sim::WriteAdscScan(Small(2), p, 1); },
     [](const std::string &f) { PatchKey(f, "PHI", "1e308"); }, Family::Dtrek,
     "the phi angle (PHI=1e308) lies outside -36000 to 36000 degrees"},
    {"saturn_omega", [](const std::string &p) { sim::DtrekOptions o; o.Saturn = true; return sim::WriteDtrekScan(Small(2), p, 1, 0, o); },
     [](const std::string &f) { PatchKey(f, "ROTATION", "40000 40001 1 10 0 0 1 1 1 1"); }, Family::Dtrek,
     "the omega angle (ROTATION=40000 40001 1 10 0 0 1 1 1 1) lies outside -36000 to 36000 degrees"},
    {"marccd_phi_start_dtrek", [&](const std::string &p) { return sim::WriteMarCcdScan(phiScan(), p, 1); },
     [](const std::string &f) { Patch(f, 1024 + 4 * 171, 40000000, false); }, Family::Dtrek,
     "the phi angle (phi start 40000 degrees, header word 171) lies outside -36000 to 36000 degrees"},
    {"marccd_phi_start", [&](const std::string &p) { return sim::WriteMarCcdScan(phiScan(), p, 1); },
     [](const std::string &f) { Patch(f, 1024 + 4 * 171, 40000000, false); }, Family::MarCcd,
     "the phi angle (phi start 40000 degrees, header word 171) lies outside -36000 to 36000 degrees"},
  };
  for (const auto &c : cases) {
    const std::string prefix = fixture::DataDir() + "quoted_" + c.Name + "_";
    ASSERT_TRUE(c.Write(prefix)) << c.Name;
    const std::string first = sim::VendorFrameName(prefix, 1, ".img");
    c.Damage(first);
    vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(c.Reader);
    // One frame: its own range gives the step.
    ScanStruct scan = ScanOf(c.Reader, prefix, 1);
    reader->ReadScanInfo(scan);
    EXPECT_EQ(reader->GetFailureText(), "Unusable geometry in the header of " + first + ": " + c.Says) << c.Name;
  }
}

// The stored lines of mini-CBF and ADSC frames become the frame's rows: a last frame with longer
// lines is refused for its fast dimension, named as the file names it.
TEST(DtrekReader, SizeRefusalNamesTheDimensionAsTheFileDoes)
{
  const std::string cbf = fixture::DataDir() + "dtrek_cbf_size_";
  for (int k = 1; k <= 3; ++k) {
    ruvex_test::MiniCbf f;
    f.width = k == 3 ? 40 : 32;
    f.height = 32;
    f.pixels.assign(static_cast<size_t>(f.width) * f.height, 5);
    f.header[6] = "Beam_xy (16.0, 16.0) pixels";
    f.write(sim::VendorFrameName(cbf, k, ".cbf"));
  }
  const std::string adsc = fixture::DataDir() + "dtrek_adsc_size_";
  ASSERT_TRUE(sim::WriteAdscScan(Small(3), adsc, 1));
  PatchKey(sim::VendorFrameName(adsc, 3, ".img"), "SIZE1", "100");
  const struct {
    std::string Prefix, Pattern, Extension, Says;
  } cases[] = {
    {cbf, "%s%03d.cbf", ".cbf", "its fastest dimension of 40 pixels (X-Binary-Size-Fastest-Dimension: 40) differs from the 32 pixels of "},
    {adsc, "%s%03d.img", ".img", "its fast dimension of 100 pixels (SIZE1=100) differs from the 128 pixels of "},
  };
  for (const auto &c : cases) {
    vtkNew<vtkRigakuDTrekReader> reader;
    ErrorLog log(reader);
    ScanStruct scan = ScanOf(Family::Dtrek, c.Prefix, 3);
    scan.SetFilePattern(c.Pattern.c_str());
    reader->ReadScanInfo(scan);
    const char *extension = c.Extension.c_str();
    EXPECT_EQ(reader->GetFailureText(), "Unable to read file header " + sim::VendorFrameName(c.Prefix, 3, extension) +
                                          ": " + c.Says + sim::VendorFrameName(c.Prefix, 1, extension) + " and " +
                                          sim::VendorFrameName(c.Prefix, 2, extension) + " of the same scan");
  }
  // A first frame whose header claims more pixels than any frame buffer takes (the buffers are
  // sized from it): refused with the header's words.
  const std::string first = sim::VendorFrameName(cbf, 1, ".cbf");
  std::string b = ReadAll(first);
  b.replace(b.find("Second-Dimension: 32"), 20, "Second-Dimension: 64000000");
  WriteAll(first, b);
  vtkNew<vtkRigakuDTrekReader> reader;
  ScanStruct scan = ScanOf(Family::Dtrek, cbf, 3);
  scan.SetFilePattern("%s%03d.cbf");
  reader->ReadScanInfo(scan);
  EXPECT_EQ(reader->GetFailureText(),
            "Unable to read file header " + first + ": its 64000000 x 32 pixels (X-Binary-Size-Second-Dimension: "
            "64000000, X-Binary-Size-Fastest-Dimension: 32) are more than the 536870912 pixels of the largest frame "
            "read");
}

// A median filter that finds no memory fails the frame with a text that says so, instead of
// resampling the previous frame's pixels as this one's.
TEST(DtrekReader, MedianFilterWithoutMemoryFailsTheFrame)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot run under an address-space limit";
#else
  // Wide rows, so that even the filter's few rows of scratch exceed the limit; one thread, so
  // that the OpenMP runtime needs no thread stacks under it.
  sim::Experiment e = Small(1);
  e.Det.Rows = 16;
  e.Det.Columns = 1 << 16;
  e.Det.BeamRow = 8;
  e.Det.BeamColumn = 1 << 15;
  const std::string prefix = fixture::DataDir() + "dtrek_median_";
  // Written once, by the test and not by its child, whose heap must not keep the simulator's
  // freed buffers for the filter to use.
  if (!std::ifstream(sim::VendorFrameName(prefix, 1, ".img")))
    ASSERT_TRUE(sim::WriteDtrekScan(e, prefix, 1));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto readUnderLimit = [&] {
    omp_set_num_threads(1);
    vtkNew<vtkRigakuDTrekReader> reader;
    ScanStruct scan = ScanOf(Family::Dtrek, prefix, 1);
    reader->ReadScanInfo(scan);
    reader->AddScan(scan);
    std::vector<uint32_t> buffer(size_t(e.Det.Rows) * e.Det.Columns);
    // The first read sizes the frame library's buffer, which the next read reuses.
    if (reader->ReadFrame(buffer.data(), 0, 0, 1) != 4 || !LimitAddressSpace(1 << 20))
      std::_Exit(2);
    reader->MedianFilter = true;
    const int width = reader->ReadFrame(buffer.data(), 0, 0, 1);
    const bool said = reader->GetFailureText() == "No sufficient memory for the median filter of frame " +
                                                   sim::VendorFrameName(prefix, 1, ".img");
    std::_Exit(width == 0 && said && reader->GetErrorCode() != 0 ? 0 : 1);
  };
  EXPECT_EXIT(readUnderLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

// The MarCCD reader reads its ".p4p" as the Bruker reader does: the same axes from a matrix, the
// same refusal of a named file without one, and no axes without a file.
TEST(MarCcdReader, OrientationFileAsTheBrukerReaderReadsIt)
{
  const std::string good = fixture::DataDir() + "mar_axes.p4p", bad = fixture::DataDir() + "mar_noaxes.p4p";
  ASSERT_TRUE(sim::WriteP4P(good, Small(1).Xtal));
  std::ofstream(bad) << "CELL 5 6 7 90 90 90\n";
  vtkNew<vtkBrukerReader> bruker;
  ASSERT_TRUE(bruker->ReadOrientationMatrix(good.c_str()));
  vtkNew<vtkMarCCDReader> mar;
  ASSERT_TRUE(mar->ReadOrientationMatrix(good.c_str()));
  EXPECT_NE(mar->aStar[0], 0.0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(mar->aStar[a], bruker->aStar[a]);
    EXPECT_EQ(mar->bStar[a], bruker->bStar[a]);
    EXPECT_EQ(mar->cStar[a], bruker->cStar[a]);
  }
  for (vtkDiffractionImageReader *kind : {static_cast<vtkDiffractionImageReader *>(bruker), static_cast<vtkDiffractionImageReader *>(mar)}) {
    SCOPED_TRACE(kind->GetClassName());
    const auto fresh = [kind] {
      return vtkSmartPointer<vtkDiffractionImageReader>::Take(vtkDiffractionImageReader::SafeDownCast(kind->NewInstance()));
    };
    vtkSmartPointer<vtkDiffractionImageReader> none = fresh(), refused = fresh();
    EXPECT_FALSE(none->ReadOrientationMatrix(""));
    EXPECT_EQ(none->GetErrorCode(), 0u);
    EXPECT_EQ(none->aStar[0], 0.0);
    EXPECT_FALSE(refused->ReadOrientationMatrix(bad.c_str()));
    EXPECT_EQ(refused->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileFormatError));
    EXPECT_NE(refused->GetFailureText().find("no ORT1 line"), std::string::npos) << refused->GetFailureText();
  }
}

// MarCCD: real headers leave word 160 at 0 and give the distance at the start or the end; a
// scan of one frame takes the header's rotation range.
TEST(MarCcdReader, DistanceFallBacksAndOneFrameScans)
{
  const std::string prefix = fixture::DataDir() + "mar_fall_";
  sim::Experiment e = Small(1);
  e.Goni.Omega = -30;
  e.Goni.Increment = 0.5;
  ASSERT_TRUE(sim::WriteMarCcdScan(e, prefix, 1));
  const std::string first = sim::VendorFrameName(prefix, 1, ".img");
  struct Case {
    int Word160, Word174, Word182, EndWord, RangeWord;
    double Distance, Increment;
  } cases[] = {{50000, 0, 0, -29500, 500, 5.0, 0.5},
               {0, 60000, 0, -29500, 500, 6.0, 0.5},
               {0, 0, 70000, -30000, 250, 7.0, 0.25},
               {0, 0, 70000, 0, -750, 7.0, -0.75}};
  for (const Case &c : cases) {
    Patch(first, 1024 + 4 * 160, c.Word160, false);
    Patch(first, 1024 + 4 * 174, c.Word174, false);
    Patch(first, 1024 + 4 * 182, c.Word182, false);
    Patch(first, 1024 + 4 * 176, static_cast<uint32_t>(c.EndWord), false);
    Patch(first, 1024 + 4 * 184, static_cast<uint32_t>(c.RangeWord), false);
    vtkNew<vtkMarCCDReader> reader;
    ScanStruct scan = ScanOf(Family::MarCcd, prefix, 1);
    reader->ReadScanInfo(scan);
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    EXPECT_NEAR(scan.SampleToDetectorDistance, c.Distance, 1e-9);
    EXPECT_NEAR(scan.StartAngle, -30 * Deg, 1e-6);
    EXPECT_NEAR(scan.AngleIncrement, c.Increment * Deg, 1e-6);
    EXPECT_NEAR(scan.EndAngle, scan.StartAngle + scan.AngleIncrement, 1e-12);
  }
  // No range at all: refused rather than an empty volume reported as success.
  Patch(first, 1024 + 4 * 176, 0, false);
  Patch(first, 1024 + 4 * 184, 0, false);
  vtkNew<vtkMarCCDReader> reader;
  ScanStruct scan = ScanOf(Family::MarCcd, prefix, 1);
  reader->ReadScanInfo(scan);
  EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError));
}

// The frames of a MarCCD scan share one layout: a header that gives another size or depth is
// refused before anything is mapped, naming the damaged frame (the second frame tells the odd one
// of a first and last that differ) and the values of both.
TEST(MarCcdReader, AFrameOfAnotherLayoutIsRefusedByName)
{
  struct Case {
    const char *Name;
    int Frames, Damaged, Word;
    uint32_t Value;
    const char *Says; // {1}, {2}, {3}: the frames' names
  } cases[] = {
    {"first_depth1", 3, 1, 22, 1, "Unable to read file header {1}: it gives 128 x 128 pixels of 1 byte, where {2} and {3} of the same scan give 128 x 128 pixels of 2 bytes"},
    {"first_depth65537", 3, 1, 22, 65537, "Unable to read file header {1}: it gives 128 x 128 pixels of 1 byte (header word 22 reads 65537), where {2} and {3} of the same scan give 128 x 128 pixels of 2 bytes"},
    {"last_depth1", 3, 3, 22, 1, "Unable to read file header {3}: it gives 128 x 128 pixels of 1 byte, where {1} and {2} of the same scan give 128 x 128 pixels of 2 bytes"},
    {"first_height17", 3, 1, 21, 17, "Unable to read file header {1}: it gives 128 x 17 pixels of 2 bytes, where {2} and {3} of the same scan give 128 x 128 pixels of 2 bytes"},
    {"two_first_depth1", 2, 1, 22, 1, "Unable to read file header {1}: it gives 128 x 128 pixels of 1 byte, where {2} of the same scan gives 128 x 128 pixels of 2 bytes"},
  };
  for (const Case &c : cases) {
    const std::string prefix = fixture::DataDir() + "layout_" + c.Name + "_";
    ASSERT_TRUE(sim::WriteMarCcdScan(Small(c.Frames), prefix, 1));
    Patch(sim::VendorFrameName(prefix, c.Damaged, ".img"), 1024 + 4 * c.Word, c.Value, false);
    std::string says = c.Says;
    for (int k = 1; k <= 3; ++k) {
      const std::string mark = "{" + std::to_string(k) + "}";
      for (size_t at = says.find(mark); at != std::string::npos; at = says.find(mark))
        says.replace(at, mark.size(), sim::VendorFrameName(prefix, k, ".img"));
    }
    vtkNew<vtkMarCCDReader> reader;
    ScanStruct scan = ScanOf(Family::MarCcd, prefix, c.Frames);
    EXPECT_EQ(reader->ReadScanInfo(scan), nullptr);
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError)) << c.Name;
    EXPECT_EQ(reader->GetFailureText(), says) << c.Name;
  }
}

// A refusal names the damaged frame, its header field as the header writes it (word, byte or key,
// the value, units) and what the field disagrees with: the first and last frames' headers at the
// information pass, where the second frame tells which of the two holds an odd scan angle, and a
// frame in between when the volume is built. A NaN or infinity is shown without a sign that the
// reader's own sense of the angle would give it, and a value too small for single precision as
// the header writes it.
TEST(VendorReaders, RefusalsNameTheDamagedFrameAndItsField)
{
  const auto word = [](int n, uint32_t v) {
    return [=](const std::string &p) { Patch(p, 1024 + 4 * n, v, false); };
  };
  const auto key = [](const char *k, const char *v) {
    return [=](const std::string &p) { PatchKey(p, k, v); };
  };
  struct Case {
    const char *Name;
    Family Kind;
    int Frames, Damaged; // Damaged 0: every frame
    std::function<void(const std::string &)> Damage;
    bool AtBuild;
    const char *Says; // {1}, {2}, {3}: the frames' names
    int Axis = 1;     // the scan's circle: 1 omega, 2 phi
  } cases[] = {
    {"mar_last_omega", Family::MarCcd, 3, 3, word(168, 1000000), false,
     "Unusable geometry in the header of {3}: its omega angle 1000 degrees (header word 168) does not follow 0 and 1 "
     "degrees of {1} and {2}"},
    {"mar_first_omega", Family::MarCcd, 3, 1, word(168, uint32_t(-1000000)), false,
     "Unusable geometry in the header of {1}: its omega angle -1000 degrees (header word 168) does not follow 1 and 2 "
     "degrees of {2} and {3}"},
    {"mar_two_frames_omega", Family::MarCcd, 2, 2, word(168, 1000000), false,
     "Unusable geometry in the headers of {1} and {2}: their omega angles 0 and 1000 degrees (header word 168) and "
     "rotation ranges 1 and -998 degrees (header words 168, 176 and 184) do not follow one step"},
    {"mar_middle_depth1", Family::MarCcd, 3, 2, word(22, 1), true,
     "Unable to read frame {2}: its pixel depth of 1 byte (header word 22) differs from the scan's 2 bytes"},
    {"mar_middle_width0", Family::MarCcd, 3, 2, word(20, 0), true,
     "Unable to read frame {2}: its width of 0 pixels (header word 20) differs from the scan's 128 pixels"},
    {"dtrek_rotation_nan", Family::Dtrek, 2, 1, key("ROTATION", "nan -1 -1 10 0 0 1 1 1 1"), false,
     "Unusable geometry in the header of {1}: the omega angle (ROTATION=nan -1 -1 10 0 0 1 1 1 1) is not a number"},
    {"dtrek_rotation_inf", Family::Dtrek, 2, 1, key("ROTATION", "inf -1 -1 10 0 0 1 1 1 1"), false,
     "Unusable geometry in the header of {1}: the omega angle (ROTATION=inf -1 -1 10 0 0 1 1 1 1) lies outside "
     "-36000 to 36000 degrees"},
    {"dtrek_chi_nan", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "-0 nan 0"), false,
     "Unusable geometry in the header of {1}: the chi angle (CRYSTAL_GONIO_VALUES=-0 nan 0) is not a number"},
    {"dtrek_distance_tiny", Family::Dtrek, 2, 1, key("RX_GONIO_VALUES", "0 0 0 5e-324 -0"), false,
     "Unusable geometry in the header of {1}: the detector distance (RX_GONIO_VALUES=0 0 0 5e-324 -0) lies outside "
     "0.1 to 1000 cm"},
    {"dtrek_first_size2", Family::Dtrek, 3, 1, key("SIZE2", "059"), false,
     "Unable to read file header {1}: its height of 59 lines (SIZE2=059) differs from the 128 lines of {2} and {3} of "
     "the same scan"},
    {"dtrek_last_size1", Family::Dtrek, 3, 3, key("SIZE1", "100"), false,
     "Unable to read file header {3}: its width of 100 pixels (SIZE1=100) differs from the 128 pixels of {1} and {2} "
     "of the same scan"},
    {"dtrek_two_frames_last_size1", Family::Dtrek, 2, 2, key("SIZE1", "100"), false,
     "Unusable geometry in the headers of {1} and {2}: their widths 128 pixels (SIZE1=128) and 100 pixels "
     "(SIZE1=100) differ"},
    {"dtrek_middle_size1", Family::Dtrek, 3, 2, key("SIZE1", "1e308"), true,
     "Unable to read frame {2}: its width (SIZE1=1e308) is not a whole number"},
    {"raxis_width17", Family::Raxis, 2, 1, [](const std::string &p) { Patch(p, 768, 17, true); }, false,
     "Unable to read file header {1}: its width of 17 pixels (header byte 768) disagrees with its record length of "
     "256 bytes (header byte 784), 128 pixels a line"},
    {"raxis_phi_40000", Family::Raxis, 2, 1, [](const std::string &p) { PatchFloat(p, 928, 40000); PatchFloat(p, 948, 40000); }, false,
     "Unusable geometry in the header of {1}: the phi angle (phi start 40000, end 40000 and offset 3 degrees, header "
     "bytes 928, 948 and 968) lies outside -36000 to 36000 degrees"},
    {"raxis_chi_offset_inf", Family::Raxis, 2, 1, [](const std::string &p) { PatchFloat(p, 964, HUGE_VALF); }, false,
     "Unusable geometry in the header of {1}: the chi offset (header byte 964) is infinite"},
    {"raxis_middle_record0", Family::Raxis, 3, 2, [](const std::string &p) { Patch(p, 784, 0, true); }, true,
     "Unable to read frame {2}: its record length (header byte 784) is 0 bytes"},
    // A value that is no number, or missing, is said to be so.
    {"dtrek_wavelength_x", Family::Dtrek, 2, 1, key("SCAN_WAVELENGTH", "x"), false,
     "Unusable geometry in the header of {1}: the wavelength (SCAN_WAVELENGTH=x) is not a number"},
    {"dtrek_beam_words", Family::Dtrek, 2, 1, key("RX_SPATIAL_BEAM_POSITION", "long int"), false,
     "Unusable geometry in the header of {1}: the beam centre row (RX_SPATIAL_BEAM_POSITION=long int) is not a "
     "number"},
    {"dtrek_distance_none", Family::Dtrek, 2, 1, key("RX_GONIO_VALUES", ""), false,
     "Unusable geometry in the header of {1}: the detector distance (RX_GONIO_VALUES=) is missing"},
    {"dtrek_phi_word", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "0 0 x"), false,
     "Unusable geometry in the header of {1}: the phi angle (CRYSTAL_GONIO_VALUES=0 0 x) is not a number"},
    // Counts of the layout that are no whole number.
    {"dtrek_last_size1_word", Family::Dtrek, 3, 3, key("SIZE1", "2theta"), false,
     "Unable to read file header {3}: its width (SIZE1=2theta) is not a whole number"},
    {"dtrek_first_header_bytes", Family::Dtrek, 3, 1, key("HEADER_BYTES", "1024.5"), false,
     "Unable to read file header {1}: its header length (HEADER_BYTES=1024.5) is not a whole number"},
    // A middle frame whose layout the file does not hold: the fields as written and the bytes missing.
    {"dtrek_middle_data_type", Family::Dtrek, 3, 2, key("Data_type", "long int"), true,
     "Unable to read frame {2}: its header of 1024 bytes (HEADER_BYTES=1024) and its 128 x 128 pixels of 4 bytes "
     "(SIZE1=128, SIZE2=128, Data_type=long int) take 66560 bytes, which the file of 33792 bytes does not hold: "
     "32768 bytes are missing"},
    {"dtrek_middle_size2", Family::Dtrek, 3, 2, key("SIZE2", "1000"), true,
     "Unable to read frame {2}: its header of 1024 bytes (HEADER_BYTES=1024) and its 128 x 1000 pixels of 2 bytes "
     "(SIZE1=128, SIZE2=1000, Data_type=unsigned short int) take 257024 bytes, which the file of 33792 bytes does "
     "not hold: 223232 bytes are missing"},
    {"dtrek_middle_header_bytes", Family::Dtrek, 3, 2, key("HEADER_BYTES", "0"), true,
     "Unable to read frame {2}: its header length (HEADER_BYTES=0) is 0 bytes"},
    // A damaged record length or count of a later R-AXIS plate, its length intact, named as in the first.
    {"raxis_middle_record_length", Family::Raxis, 3, 2, [](const std::string &p) { Patch(p, 784, 64, true); }, true,
     "Unable to read frame {2}: its width of 128 pixels (header byte 768) disagrees with its record length of 64 "
     "bytes (header byte 784), 32 pixels a line"},
    {"raxis_last_records", Family::Raxis, 3, 3, [](const std::string &p) { Patch(p, 788, 64, true); }, true,
     "Unable to read frame {3}: its height of 128 lines (header byte 772) disagrees with its 64 records (header "
     "byte 788) of one line each"},
    // Frames cut short: the header is in the arithmetic, and the bytes missing are told.
    {"mar_first_half", Family::MarCcd, 3, 1, [](const std::string &p) { WriteAll(p, ReadAll(p).substr(0, 18432)); }, false,
     "Unable to read file header {1}: its header of 4096 bytes and its 128 x 128 pixels of 2 bytes take 36864 bytes, "
     "which the file of 18432 bytes does not hold: 18432 bytes are missing"},
    {"mar_middle_half", Family::MarCcd, 3, 2, [](const std::string &p) { WriteAll(p, ReadAll(p).substr(0, 18432)); }, true,
     "Unable to read frame {2}: its header of 4096 bytes and its 128 x 128 pixels of 2 bytes take 36864 bytes, "
     "which the file of 18432 bytes does not hold: 18432 bytes are missing"},
    {"raxis_first_cut", Family::Raxis, 2, 1, [](const std::string &p) { WriteAll(p, ReadAll(p).substr(0, 1401)); }, false,
     "Unable to read file header {1}: its header record of 1400 bytes and its 128 x 128 pixels in 128 records of 256 "
     "bytes (header bytes 784 and 788) take 34168 bytes, which the file of 1401 bytes does not hold: 32767 bytes are "
     "missing"},
    // R-AXIS angles that are no number, and an axis count that makes the header old-style, named.
    {"raxis_omega_start_nan", Family::Raxis, 2, 1, [](const std::string &p) { PatchFloat(p, 920, std::nanf("")); }, false,
     "Unusable geometry in the header of {1}: the omega start (header byte 920) is not a number"},
    {"raxis_phi_offset_nan", Family::Raxis, 2, 1, [](const std::string &p) { PatchFloat(p, 968, std::nanf("")); }, false,
     "Unusable geometry in the header of {1}: the phi offset (header byte 968) is not a number"},
    {"raxis_phi_end_minus_inf", Family::Raxis, 2, 1, [](const std::string &p) { PatchFloat(p, 948, -HUGE_VALF); }, false,
     "Unusable geometry in the header of {1}: the phi end (header byte 948) is infinite"},
    // (The plates' new-style headers also give the scanned axis' range in bytes 524 and 528.)
    {"raxis_axes_0", Family::Raxis, 2, 1, [](const std::string &p) { Patch(p, 852, 0, true); Patch(p, 524, 0, true); Patch(p, 528, 0, true); }, false,
     "Unusable geometry in the header of {1}: the angle increment (oscillation start 0 and end 0 degrees, header "
     "bytes 524 and 528; axis count 0, header byte 852) lies outside 0.0001 to 180 degrees a frame in either sense"},
    {"raxis_axes_int_min", Family::Raxis, 2, 1, [](const std::string &p) { Patch(p, 852, 0x80000000u, true); Patch(p, 524, 0, true); Patch(p, 528, 0, true); }, false,
     "Unusable geometry in the header of {1}: the angle increment (oscillation start 0 and end 0 degrees, header "
     "bytes 524 and 528; axis count -2147483648, header byte 852) lies outside 0.0001 to 180 degrees a frame in "
     "either sense"},
    // A fixed circle whose sense the header does not define quoted as the header writes it, with
    // its word; a fixed phi, which the reading negates, quoted in the header's sign too, also where
    // its word has no 32-bit negation.
    {"mar_chi_35000", Family::MarCcd, 2, 1, word(169, 35000), false,
     "Unable to read {1}: its header gives chi 35 degrees (header word 169), a circle whose sense the MarCCD header "
     "does not define"},
    {"mar_chi_minus_1", Family::MarCcd, 2, 1, word(169, uint32_t(-1)), false,
     "Unable to read {1}: its header gives chi -0.001 degrees (header word 169), a circle whose sense the MarCCD "
     "header does not define"},
    {"mar_phi_int_min", Family::MarCcd, 2, 1, word(171, 0x80000000u), false,
     "Unusable geometry in the header of {1}: the phi angle (phi -2.14748e+06 degrees, header word 171) lies "
     "outside -36000 to 36000 degrees"},
    // d*TREK values that no instrument writes, named by their key and word, the field they give
    // named as the file names it.
    {"dtrek_phi_inf", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "20 0 inf"), false,
     "Unusable geometry in the header of {1}: the phi angle (CRYSTAL_GONIO_VALUES=20 0 inf) lies outside -36000 to "
     "36000 degrees"},
    {"dtrek_phi_minus_inf", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "20 0 -inf"), false,
     "Unusable geometry in the header of {1}: the phi angle (CRYSTAL_GONIO_VALUES=20 0 -inf) lies outside -36000 to "
     "36000 degrees"},
    {"dtrek_chi_1e308", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "20 1e308 0"), false,
     "Unusable geometry in the header of {1}: the chi angle (CRYSTAL_GONIO_VALUES=20 1e308 0) lies outside -36000 to "
     "36000 degrees"},
    {"dtrek_chi_3.4e38", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "20 3.4e38 0"), false,
     "Unusable geometry in the header of {1}: the chi angle (CRYSTAL_GONIO_VALUES=20 3.4e38 0) lies outside -36000 "
     "to 36000 degrees"},
    {"dtrek_omega_word", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "x 0 0"), false,
     "Unusable geometry in the header of {1}: the omega angle (CRYSTAL_GONIO_VALUES=x 0 0) is not a number", 2},
    {"dtrek_chi_word", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VALUES", "0 x 0"), false,
     "Unusable geometry in the header of {1}: the chi angle (CRYSTAL_GONIO_VALUES=0 x 0) is not a number"},
    {"dtrek_rotation_end_inf", Family::Dtrek, 2, 1, key("ROTATION", "-1 inf -1 10 0 0 1 1 1 1"), false,
     "Unusable geometry in the header of {1}: the angle increment (ROTATION=-1 inf -1 10 0 0 1 1 1 1) lies outside "
     "0.0001 to 180 degrees a frame in either sense"},
    {"dtrek_beam_column_word", Family::Dtrek, 2, 1, key("RX_SPATIAL_BEAM_POSITION", "x 61.3"), false,
     "Unusable geometry in the header of {1}: the beam centre column (RX_SPATIAL_BEAM_POSITION=x 61.3) is not a "
     "number"},
    {"dtrek_axis_name", Family::Dtrek, 2, 1, key("ROTATION_AXIS_NAME", "Kappa"), false,
     "Unable to read file header {1}: its scan axis (ROTATION_AXIS_NAME=Kappa) is not omega, phi or chi"},
    {"dtrek_axis_name_empty", Family::Dtrek, 2, 1, key("ROTATION_AXIS_NAME", ""), false,
     "Unable to read file header {1}: its scan axis (ROTATION_AXIS_NAME=) is not omega, phi or chi"},
    {"dtrek_gonio_vectors", Family::Dtrek, 2, 1, key("CRYSTAL_GONIO_VECTORS", "1 0 0 0 0 0 1 0 0"), false,
     "Unable to read {1}: its goniometer vectors (CRYSTAL_GONIO_VECTORS=1 0 0 0 0 0 1 0 0) give the chi axis no "
     "direction"},
    {"dtrek_detector_vectors", Family::Dtrek, 2, 1, key("RX_DETECTOR_VECTORS", "0 0 1 1 0 0"), false,
     "Unable to read {1}: its detector vectors (RX_DETECTOR_VECTORS=0 0 1 1 0 0) do not lie one along the x and one "
     "along the y axis of the goniometer frame, in either sense, as this reader takes them"},
    // A d*TREK file that ends inside its header, or holds nothing.
    {"dtrek_first_cut", Family::Dtrek, 2, 1, [](const std::string &p) { WriteAll(p, ReadAll(p).substr(0, 300)); }, false,
     "Unable to read file header {1}: the file of 300 bytes does not hold its header: it ends before the line that "
     "closes the header"},
    {"dtrek_middle_cut", Family::Dtrek, 3, 2, [](const std::string &p) { WriteAll(p, ReadAll(p).substr(0, 300)); }, true,
     "Unable to read frame {2}: the file of 300 bytes does not hold its header: it ends before the line that closes "
     "the header"},
    {"dtrek_first_empty", Family::Dtrek, 2, 1, [](const std::string &p) { WriteAll(p, ""); }, false,
     "Unable to read file header {1}: the file of 0 bytes does not hold its header"},
    // Frames that agree in a size too small to map, named by their first frame and the word.
    {"mar_every_width16", Family::MarCcd, 2, 0, word(20, 16), false,
     "Unable to read file header {1}: its width (header word 20) is 16 pixels, fewer than the 17 of the smallest "
     "frame read"},
    {"mar_every_height1", Family::MarCcd, 2, 0, word(21, 1), false,
     "Unable to read file header {1}: its height (header word 21) is 1 line, fewer than the 17 of the smallest frame "
     "read"},
    // The byte-order word alone damaged.
    {"mar_byte_order", Family::MarCcd, 2, 1, word(7, 5000), false,
     "Unable to read file header {1}: its byte-order word (header word 7) reads 5000 in one byte order and "
     "-2012020736 in the other, neither of them from 1234 to 4321"},
    // Files longer than their header and pixels, where the format ends with its pixels: every
    // frame says 1-byte pixels over 2-byte ones, or a header one byte short of its block.
    {"mar_every_depth1", Family::MarCcd, 3, 0, word(22, 1), false,
     "Unable to read file header {1}: its header of 4096 bytes and its 128 x 128 pixels of 1 byte take 20480 bytes, "
     "but the file holds 36864 bytes: 16384 bytes more than its header and pixels"},
    {"mar_every_depth65537", Family::MarCcd, 2, 0, word(22, 65537), false,
     "Unable to read file header {1}: its header of 4096 bytes and its 128 x 128 pixels of 1 byte (header word 22 reads 65537) "
     "take 20480 bytes, but the file holds 36864 bytes: 16384 bytes more than its header and pixels"},
    {"mar_middle_lengthened", Family::MarCcd, 3, 2, [](const std::string &p) { WriteAll(p, ReadAll(p) + "x"); }, true,
     "Unable to read frame {2}: its header of 4096 bytes and its 128 x 128 pixels of 2 bytes take 36864 bytes, but "
     "the file holds 36865 bytes: 1 byte more than its header and pixels"},
    {"dtrek_every_header_bytes_1023", Family::Dtrek, 3, 0, key("HEADER_BYTES", "1023"), false,
     "Unable to read file header {1}: its header of 1023 bytes (HEADER_BYTES=1023) and its 128 x 128 pixels of 2 "
     "bytes (SIZE1=128, SIZE2=128, Data_type=unsigned short int) take 33791 bytes, but the file holds 33792 bytes: 1 "
     "byte more than its header and pixels"},
    {"dtrek_middle_header_bytes_1023", Family::Dtrek, 3, 2, key("HEADER_BYTES", "1023"), true,
     "Unable to read frame {2}: its header of 1023 bytes (HEADER_BYTES=1023) and its 128 x 128 pixels of 2 bytes "
     "(SIZE1=128, SIZE2=128, Data_type=unsigned short int) take 33791 bytes, but the file holds 33792 bytes: 1 byte "
     "more than its header and pixels"},
    // A data type that is none of those read, and a number out of range that is a number.
    {"dtrek_first_data_type_kappa", Family::Dtrek, 2, 1, key("Data_type", "kappa"), false,
     "Unable to read file header {1}: its data type (Data_type=kappa) is unknown: the integer types with \"short\" "
     "(2 bytes a pixel) or \"long\" (4 bytes) in their names are read"},
    {"dtrek_middle_data_type_empty", Family::Dtrek, 3, 2, key("Data_type", ""), true,
     "Unable to read frame {2}: its data type (Data_type=) is unknown: the integer types with \"short\" (2 bytes a "
     "pixel) or \"long\" (4 bytes) in their names are read"},
    {"dtrek_detector_size_1e308", Family::Dtrek, 2, 1, key("RX_DETECTOR_SIZE", "1e308 64"), false,
     "Unusable geometry in the header of {1}: the pixel size (RX_DETECTOR_SIZE=1e308 64, SIZE1=128) lies outside "
     "0.0001 to 1 cm"},
  };
  for (const Case &c : cases) {
    const std::string prefix = fixture::DataDir() + "blame_" + c.Name + "_";
    sim::Experiment e = Small(c.Frames);
    e.Goni.Axis = c.Axis;
    ASSERT_TRUE(Write(c.Kind, e, prefix));
    for (int k = 1; k <= c.Frames; ++k)
      if (c.Damaged == 0 || c.Damaged == k)
        c.Damage(sim::VendorFrameName(prefix, k, ExtensionOf(c.Kind)));
    std::string says = c.Says;
    for (int k = 1; k <= 3; ++k) {
      const std::string mark = "{" + std::to_string(k) + "}";
      for (size_t at = says.find(mark); at != std::string::npos; at = says.find(mark))
        says.replace(at, mark.size(), sim::VendorFrameName(prefix, k, ExtensionOf(c.Kind)));
    }
    vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(c.Kind);
    ScanStruct scan = ScanOf(c.Kind, prefix, c.Frames);
    reader->ReadScanInfo(scan);
    if (c.AtBuild) {
      ASSERT_EQ(reader->GetErrorCode(), 0u) << c.Name << ": " << reader->GetFailureText();
      reader->AddScan(scan);
      fixture::SetAxes(reader, Small(c.Frames).Xtal);
      reader->TargetVolumeSize = 32;
      reader->MaxFrameOffsetAngle = 0;
      ErrorLog log(reader);
      reader->Update();
    }
    EXPECT_NE(reader->GetErrorCode(), 0u) << c.Name;
    EXPECT_EQ(reader->GetFailureText(), says) << c.Name;
  }
}

// A later frame of another size, with fewer pixels than its header gives or (R-AXIS) with more
// pixel records than the frame buffer holds, fails the volume with an error code and a message
// naming the frame, and is never read or resampled past its end.
TEST(VendorReaders, BadLaterFramesFail)
{
  for (Family f : {Family::Dtrek, Family::Raxis, Family::MarCcd})
    for (int damage : {0, 1, 2}) {
      if (damage == 2 && f != Family::Raxis)
        continue;
      const std::string prefix = fixture::DataDir() + "later_" + std::to_string(int(f)) + "_" + std::to_string(damage) + "_";
      ASSERT_TRUE(Write(f, Small(4), prefix));
      // The third of four frames, whose header the scan's reading does not look at.
      const std::string second = sim::VendorFrameName(prefix, 3, ExtensionOf(f));
      if (damage == 0) {
        // A smaller frame in its place.
        sim::Experiment small = Small(4);
        small.Det.Rows = small.Det.Columns = 64;
        ASSERT_TRUE(Write(f, small, prefix + "small_"));
        WriteAll(second, ReadAll(sim::VendorFrameName(prefix + "small_", 3, ExtensionOf(f))));
      } else if (damage == 1) {
        // Cut inside the pixels.
        const std::string b = ReadAll(second);
        WriteAll(second, b.substr(0, b.size() - 1000));
      } else {
        // Twice the records, with the pixels to fill them.
        Patch(second, 788, 256, true);
        WriteAll(second, ReadAll(second) + std::string(2 * 128 * 128, '\x01'));
      }
      vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(f);
      ScanStruct scan = ScanOf(f, prefix, 4);
      reader->ReadScanInfo(scan);
      ASSERT_EQ(reader->GetErrorCode(), 0u);
      reader->AddScan(scan);
      fixture::SetAxes(reader, Small(4).Xtal);
      reader->TargetVolumeSize = 32;
      reader->MaxFrameOffsetAngle = 0;
      ErrorLog log(reader);
      reader->Update();
      EXPECT_NE(reader->GetErrorCode(), 0u) << int(f) << " " << damage;
      EXPECT_NE(reader->GetFailureText().find(second), std::string::npos) << reader->GetFailureText();
    }
}

// Frames without counts give a volume of zeros: refused, naming the series, not an empty volume
// reported as success.
TEST(VendorReaders, BlankFramesAreRefused)
{
  for (Family f : {Family::Raxis, Family::MarCcd}) {
    const std::string prefix = fixture::DataDir() + "blank_" + std::to_string(int(f)) + "_";
    const sim::Experiment e = Small(3);
    ASSERT_TRUE(Write(f, e, prefix));
    // The 16-bit pixels end each file: zero them.
    const size_t pixels = 2 * static_cast<size_t>(e.Det.Rows) * e.Det.Columns;
    for (int k = 1; k <= 3; ++k) {
      const std::string name = sim::VendorFrameName(prefix, k, ExtensionOf(f));
      std::string b = ReadAll(name);
      ASSERT_GT(b.size(), pixels);
      b.replace(b.size() - pixels, pixels, pixels, '\0');
      WriteAll(name, b);
    }
    vtkSmartPointer<vtkDiffractionImageReader> reader = NewReader(f);
    ScanStruct scan = ScanOf(f, prefix, 3);
    reader->ReadScanInfo(scan);
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    reader->AddScan(scan);
    fixture::SetAxes(reader, e.Xtal);
    reader->TargetVolumeSize = 32;
    ErrorLog log(reader);
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError)) << int(f);
    const std::string told = reader->GetFailureText();
    EXPECT_EQ(told.rfind("The frames of the series " + sim::VendorFrameName(prefix, 1, ExtensionOf(f)) +
                           " have no counts",
                         0),
              0u)
      << told;
  }
}
