#include "vtkRigakuRAXISReader.h"

#include "OrientationMatrixFile.h"
#include "FrameIo.h"
#include "HeaderFieldText.h"
#include "RaxisHeader.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

vtkObjectFactoryNewMacro(vtkRigakuRAXISReader);

namespace {
constexpr double DegreesToRadians = 3.1415926 / 180.0;

// Opens a plate for reading only when it is a regular file (never waits on a FIFO or device).
bool OpenPlate(const std::string &name, std::ifstream &in, std::string &why)
{
  std::FILE *f = DI::openRegularFile(name, &why);
  if (!f)
    return false;
  std::fclose(f);
  in.open(name, std::ios::binary);
  if (!in)
    why = "the file cannot be opened";
  return static_cast<bool>(in);
}
// Why a plate's header record cannot be read: a file too short for its first 1400 bytes.
std::string NoHeaderText(const std::string &name)
{
  const int64_t size = DI::fileSizeOf(name);
  if (size >= 0 && size < DI::RaxisHeaderBytes)
    return DI::headerNotHeldText(size, "header", 0, DI::RaxisHeaderBytes - 1);
  return "its header cannot be read";
}

// What keeps a plate's pixel records from holding its lines and pixels, or the file of `size`
// bytes from holding the records, naming the header fields that disagree; empty when none.
std::string PlateLayoutProblem(const DI::RaxisHeader &h, int64_t fileSize)
{
  using HeaderFieldText::Count;
  if (h.nx <= 0)
    return "its width (header byte 768) is " + Count(h.nx, "pixel");
  if (h.ny <= 0)
    return "its height (header byte 772) is " + Count(h.ny, "line");
  if (h.recordLength <= 0)
    return "its record length (header byte 784) is " + Count(h.recordLength, "byte");
  if (h.numberOfRecords <= 0)
    return "its count of pixel records (header byte 788) is " + std::to_string(h.numberOfRecords);
  const int64_t values = DI::raxisPixelValues(h);
  const std::string lines = " (header byte 772)", width = " (header byte 768)";
  const std::string size = std::to_string(h.ny) + " x " + std::to_string(h.nx);
  if (values != static_cast<int64_t>(h.nx) * h.ny) {
    const std::string records = Count(h.numberOfRecords, "record") + " (header byte 788)";
    const std::string length = Count(h.recordLength, "byte") + " (header byte 784)";
    if (h.numberOfRecords == h.ny)
      return "its width of " + Count(h.nx, "pixel") + width + " disagrees with its record length of " + length +
             ", " + Count(h.recordLength / 2, "pixel") + " a line";
    if (int64_t(h.recordLength) == 2 * int64_t(h.nx))
      return "its height of " + Count(h.ny, "line") + lines + " disagrees with its " + records +
             " of one line each";
    return "its " + size + " pixels (header bytes 772 and 768) disagree with its " + records +
           " of " + length + ", which hold " + Count(values, "pixel");
  }
  // The pixel records follow the header record, which is one record long but 1400 bytes at least.
  const int32_t headerRecord = std::max<int32_t>(h.recordLength, DI::RaxisHeaderBytes);
  return HeaderFieldText::Missing({"header record", static_cast<unsigned long long>(headerRecord),
                                   headerRecord > DI::RaxisHeaderBytes ? "header byte 784" : "",
                                   size + " pixels in " + Count(h.numberOfRecords, "record") + " of " +
                                     Count(h.recordLength, "byte"),
                                   2 * static_cast<unsigned long long>(values), "header bytes 784 and 788"},
                                  fileSize);
}

} // namespace

// What a plate header gives: the record (degrees, angles at the frame's middle), the start of
// the frame's range on the scan axis in the record's sense, and the plate's shape.
struct vtkRigakuRAXISReader::Plate {
  FrameInfo Info;
  double Start = 0;
  bool Cylindrical = false;
  // The header's words for the angles that the record turns or combines.
  ScanGeometryCheck::Texts Written;
  // The first header angle that is no finite number, named with its header byte; else empty.
  std::string NotFinite;
  // The header as read.
  DI::RaxisHeader Header;
};

std::string vtkRigakuRAXISReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

bool vtkRigakuRAXISReader::ReadPlate(const char *path, Plate &plate, std::string &why)
{
  std::ifstream in;
  if (!path) {
    why = "no file name";
    return false;
  }
  const std::string name = path;
  // A folder, FIFO, device or link loop in the frame library's words.
  if (!OpenPlate(path, in, why))
    return false;
  DI::RaxisHeader h;
  if (!DI::readRaxisHeader(in, h)) {
    why = NoHeaderText(name);
    return false;
  }
  // The pixel records hold the plate's lines and pixels, and the file holds the records.
  why = PlateLayoutProblem(h, DI::fileSizeOf(name));
  if (!why.empty())
    return false;
  // The fields of the geometry that the record takes as they stand, with their header bytes.
  using ScanGeometryCheck::Number;
  ScanGeometryCheck::Texts &w = plate.Written;
  const struct {
    ScanGeometryCheck::Field Which;
    const char *Name, *Unit;
    float Value;
    int Byte;
  } fields[] = {{ScanGeometryCheck::WaveLengthField, "wavelength", "Angstrom", h.wavelength, 292},
                {ScanGeometryCheck::DistanceField, "camera length", "mm", h.cameraLength, 344},
                {ScanGeometryCheck::PixelSizeField, "pixel size x", "mm", h.pixelSizeX, 776},
                {ScanGeometryCheck::BeamColumnField, "beam x", "pixels", h.beamX, 540},
                {ScanGeometryCheck::BeamRowField, "beam y", "pixels", h.beamY, 544},
                {ScanGeometryCheck::TwoThetaField, "2-theta", "degrees", h.twoTheta, 556}};
  for (const auto &field : fields) {
    const std::string byte = "header byte " + std::to_string(field.Byte);
    w[field.Which] = std::string(field.Name) + " " + Number(field.Value) + " " + field.Unit + ", " + byte;
    if (plate.NotFinite.empty())
      plate.NotFinite = HeaderFieldText::NotFinite(field.Name, field.Value, byte);
  }
  FrameInfo &f = plate.Info;
  f.WaveLength = h.wavelength;
  f.SampleToDetectorDistance = h.cameraLength * 0.1;
  f.PixelSize = h.pixelSizeX * 0.1;
  f.BytesPerPixel = 2;
  f.Rows = h.ny;
  f.Columns = h.nx;
  f.BeamCenterRow = h.beamY;
  f.BeamCenterColumn = h.beamX;
  // The plate's geometry in the one reading of R-AXIS headers.
  const DI::RaxisGeometry g = DI::raxisGeometry(h);
  f.DetectorOrientation = g.Orientation;
  f.Manufacturer = "Rigaku";
  f.Format = "R-Axis";
  f.TwoTheta = h.twoTheta;
  if (h.numberOfAxes < 1) {
    // Old-style header: an omega scan on the CS goniometer, else a phi scan. Its angles are
    // named with the axis count that made the header old-style.
    const double start = h.oscStart, end = h.oscEnd;
    const std::string count = "; axis count " + std::to_string(h.numberOfAxes) + ", header byte 852";
    const std::string range = "oscillation start " + Number(start) + " and end " + Number(end) +
                              " degrees, header bytes 524 and 528" + count;
    w[ScanGeometryCheck::StartAngleField] = "oscillation start " + Number(start) + " degrees, header byte 524" + count;
    w[ScanGeometryCheck::IncrementField] = range;
    w[ScanGeometryCheck::ChiField] = "chi " + Number(h.chiAngle) + " degrees, header byte 552" + count;
    const struct {
      const char *Field;
      double Value;
      int Byte;
    } angles[] = {{"oscillation start", start, 524}, {"oscillation end", end, 528},
                  {"omega angle", h.omegaAngle, 548}, {"chi angle", h.chiAngle, 552}};
    for (const auto &a : angles)
      if (plate.NotFinite.empty())
        plate.NotFinite = HeaderFieldText::NotFinite(a.Field, a.Value, "header byte " + std::to_string(a.Byte) + count);
    const std::string omega = "omega " + Number(h.omegaAngle) + " degrees, header byte 548" + count;
    w[ScanGeometryCheck::OmegaField] = g.ScanAxis == 1 ? range : omega;
    w[ScanGeometryCheck::PhiField] = g.ScanAxis == 1 ? omega : range;
  } else {
    // Axis table: omega, chi, phi.
    const int a = h.scanAxis;
    if (a < 0 || a > 2) {
      why = "its scan axis (header byte 980) is " + std::to_string(a) +
            "; scans about the axis table's omega (0), chi (1) or phi (2) are read";
      return false;
    }
    // Each angle as the axis table gives it: start, end and offset of the axis.
    static const char *const names[3] = {"omega", "chi", "phi"};
    static const ScanGeometryCheck::Field fields[3] = {ScanGeometryCheck::OmegaField, ScanGeometryCheck::ChiField,
                                                       ScanGeometryCheck::PhiField};
    const auto at = [](int table, int i) { return std::to_string(920 + 20 * table + 4 * i); };
    for (int i = 0; i < 3; ++i)
      w[fields[i]] = std::string(names[i]) + " start " + Number(h.axisStart[i]) + ", end " + Number(h.axisEnd[i]) +
                     " and offset " + Number(h.axisOffset[i]) + " degrees, header bytes " + at(0, i) + ", " +
                     at(1, i) + " and " + at(2, i);
    const float *const tables[3] = {h.axisStart, h.axisEnd, h.axisOffset};
    static const char *const parts[3] = {" start", " end", " offset"};
    for (int i = 0; i < 3; ++i)
      for (int t = 0; t < 3 && plate.NotFinite.empty(); ++t)
        plate.NotFinite = HeaderFieldText::NotFinite(names[i] + std::string(parts[t]), tables[t][i],
                                                     "header byte " + at(t, i));
    w[ScanGeometryCheck::StartAngleField] = std::string(names[a]) + " start " + Number(h.axisStart[a]) +
                                            " and offset " + Number(h.axisOffset[a]) + " degrees, header bytes " +
                                            at(0, a) + " and " + at(2, a);
    w[ScanGeometryCheck::IncrementField] = std::string(names[a]) + " start " + Number(h.axisStart[a]) + " and end " +
                                           Number(h.axisEnd[a]) + " degrees, header bytes " + at(0, a) + " and " +
                                           at(1, a);
  }
  f.Omega = g.Omega;
  f.Chi = g.Chi;
  f.Phi = g.Phi;
  f.ScanAxis = g.ScanAxis;
  f.AngleIncrement = g.Increment;
  plate.Start = g.Start;
  plate.Cylindrical = h.cylindrical == 1;
  plate.Header = h;
  return true;
}

namespace {

// The fields that the plates of a scan about `scanAxis` (1 omega, 2 phi, 3 chi) compare.
ScanConsistency::Scan ConsistencyFields(int scanAxis)
{
  using namespace ScanConsistency;
  return ScanAbout(scanAxis,
                   {ScanAxis, {"cylindrical flag", "cylindrical flags", "", false},
                    {"horizontal scan direction", "horizontal scan directions", "", false},
                    {"vertical scan direction", "vertical scan directions", "", false}, WaveLength, Distance, PixelSize,
                    BeamRow, BeamColumn, TwoTheta},
                   RotationRange);
}

} // namespace

ScanConsistency::Frame vtkRigakuRAXISReader::ConsistencyFrame(const Plate &plate, const std::string &name, int scanAxis)
{
  const DI::RaxisHeader &h = plate.Header;
  const FrameInfo &info = plate.Info;
  const ScanGeometryCheck::Texts &w = plate.Written;
  const auto byte = [](double v, double resolution, int at) {
    return ScanConsistency::Reading{v, resolution, "header byte " + std::to_string(at)};
  };
  // Single precision gives the values' own rounding; angles and the beam are held to thousandths.
  constexpr double Milli = 0.0005;
  ScanConsistency::Frame f;
  f.Name = name;
  f.Problem = plate.NotFinite;
  f.Values = {byte(info.ScanAxis, 0, 980),
              byte(h.cylindrical, 0, 448),
              byte(h.scanDirectionX, 0, 832),
              byte(h.scanDirectionY, 0, 836),
              byte(info.WaveLength, 0, 292),
              byte(info.SampleToDetectorDistance, 0, 344),
              byte(info.PixelSize, 0, 776),
              byte(info.BeamCenterRow, Milli, 544),
              byte(info.BeamCenterColumn, Milli, 540),
              byte(info.TwoTheta, Milli, 556)};
  // In the header's own sense: the axis table's chi and phi, and the fixed angles of an old-style
  // header, turn the other way from the record's.
  const bool table = h.numberOfAxes >= 1;
  const auto fixed = [&](double degrees, double tableSense, ScanGeometryCheck::Field field) {
    return ScanConsistency::Reading{(table ? tableSense : -1) * degrees, Milli, w[field]};
  };
  ScanConsistency::AddFixedCircles(f, scanAxis, fixed(info.Omega, 1, ScanGeometryCheck::OmegaField),
                                   fixed(info.Phi, -1, ScanGeometryCheck::PhiField),
                                   fixed(info.Chi, -1, ScanGeometryCheck::ChiField));
  const double sense = table && h.scanAxis != 0 ? -1 : 1;
  f.Angle = {sense * plate.Start, Milli, w[ScanGeometryCheck::StartAngleField]};
  f.HasStep = true;
  f.Step = {sense * info.AngleIncrement, 2 * Milli, w[ScanGeometryCheck::IncrementField]};
  return f;
}

int vtkRigakuRAXISReader::CanReadFile(const char *fname)
{
  std::ifstream in;
  std::string why;
  if (!fname || !OpenPlate(fname, in, why)) {
    vtkErrorMacro(<< "Cannot read " << (fname ? fname : "(null)") << ": " << (fname ? why : "no file name"));
    return 0;
  }
  DI::RaxisHeader h;
  if (!DI::readRaxisHeader(in, h)) {
    vtkErrorMacro(<< "Cannot read " << fname << ": " << NoHeaderText(fname));
    return 0;
  }
  return 1;
}

FrameInfo *vtkRigakuRAXISReader::ReadFrameHeader(const char *path)
{
  Plate plate;
  std::string why;
  if (!ReadPlate(path, plate, why)) {
    vtkErrorMacro(<< "Unable to read file header " << (path ? path : "(null)") << ": " << why);
    return nullptr;
  }
  return new FrameInfo(plate.Info);
}

bool vtkRigakuRAXISReader::ReadPlateLayout(const char *path, FrameInfo &info, std::string &why)
{
  Plate plate;
  if (!ReadPlate(path, plate, why))
    return false;
  info.DetectorOrientation = plate.Info.DetectorOrientation;
  info.BeamCenterRow = plate.Info.BeamCenterRow;
  info.BeamCenterColumn = plate.Info.BeamCenterColumn;
  return true;
}

ScanStruct *vtkRigakuRAXISReader::ReadScanInfo(ScanStruct &scan)
{
  std::string name;
  if (!this->ScanFrameName(scan, scan.FirstFrame, name))
    return nullptr;
  Plate plate;
  std::string why;
  if (!ReadPlate(name.c_str(), plate, why)) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + name + ": " + why);
    return nullptr;
  }
  scan = plate.Info;
  scan.TwoTheta *= DegreesToRadians;
  scan.Omega *= DegreesToRadians;
  scan.Phi *= DegreesToRadians;
  scan.Chi *= DegreesToRadians;
  scan.AngleIncrement *= DegreesToRadians;
  scan.Cylindrical = plate.Cylindrical;
  scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
  scan.StartAngle = plate.Start * DegreesToRadians;
  scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
  // The scanned circle stands at the scan's start, as the dialog shows it.
  scan.AxisAngle(scan.ScanAxis) = scan.StartAngle;
  if (!plate.NotFinite.empty()) {
    this->Refuse(vtkErrorCode::CannotOpenFileError,
                 "Unusable geometry in the header of " + name + ": " + plate.NotFinite);
    return nullptr;
  }
  if (!this->CheckHeaderGeometry(scan, name, plate.Written, ScanGeometryCheck::Texts(), true, true))
    return nullptr;
  // The cylinder's geometry knows the row direction only; columns run one way round.
  if (scan.Cylindrical && scan.DetectorOrientation > 1) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Cylindrical plate with mirrored columns in " + name +
                                                      ": its scan direction x (header byte 832) is " +
                                                      std::to_string(plate.Header.scanDirectionX) +
                                                      "; a cylindrical plate is read with unmirrored columns (0)");
    return nullptr;
  }
  // The plates agree: the first, the second, the last and, where it tells, the second-to-last.
  ScanConsistency::Scan frames = ConsistencyFields(scan.ScanAxis);
  frames.Frames.push_back(ConsistencyFrame(plate, name, scan.ScanAxis));
  const auto readPlate = [this, &scan](int index, ScanConsistency::Frame &f) {
    const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame + index);
    const std::string plateName = composed ? composed : "";
    Plate other;
    std::string why;
    if (!composed || !ReadPlate(plateName.c_str(), other, why))
      return false;
    f = ConsistencyFrame(other, plateName, scan.ScanAxis);
    return true;
  };
  this->CheckScanConsistency(frames, scan.NumberOfFrames, readPlate);
  return nullptr;
}

bool vtkRigakuRAXISReader::ReadOrientationMatrix(const char *path)
{
  std::string why;
  return this->OrientationFileRead(ReadP4POrientationMatrix(path, this->aStar, this->bStar, this->cStar, &why),
                                   path, why);
}

int vtkRigakuRAXISReader::ReadFrame(void *buffer, int k, int s, int)
{
  std::string name;
  if (!this->FrameName(k, s, buffer, name))
    return 0;
  const ScanStruct &scan = this->Scans[s];
  const size_t capacity = static_cast<size_t>(scan.Rows) * scan.Columns;
  std::ifstream in;
  std::string why;
  if (!OpenPlate(name, in, why)) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  DI::RaxisHeader h;
  // The buffer holds the scan's frame: a plate of another size, or with more pixel records
  // than that, is refused before its pixels are read.
  const bool read = DI::readRaxisImage(in, static_cast<uint16_t *>(buffer), capacity, &h);
  const bool whole = read && DI::raxisPixelValues(h) == static_cast<int64_t>(capacity);
  // What is wrong with a plate whose records could not be read, or do not hold the scan's frame:
  // its own header's fields, else its size beside the scan's.
  Plate plate;
  if (!whole && !ReadPlate(name.c_str(), plate, why)) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  why = HeaderFieldText::Differences({{"width", h.nx, scan.Columns, "pixel", "header byte 768"},
                                      {"height", h.ny, scan.Rows, "line", "header byte 772"}});
  if (!why.empty()) {
    this->Refuse(vtkErrorCode::FileFormatError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  if (!whole) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": its pixels cannot be read");
    return 0;
  }
  return 2;
}

// Cylindrical plate: a pixel's height u along the cylinder's axis and its arc angle from the
// beam centre's column; the lab direction is (D cos phi, D sin phi, u) with phi = 2-theta - arc.
void vtkRigakuRAXISReader::PixelToReciprocal(double out[3], int row, int column, int s)
{
  const ScanStruct &scan = this->Scans[s];
  if (!scan.Cylindrical) {
    this->Superclass::PixelToReciprocal(out, row, column, s);
    return;
  }
  const double p = scan.PixelSize, D = scan.SampleToDetectorDistance;
  const double u = (scan.DetectorOrientation == 1 ? 1 : -1) * (row - scan.BeamCenterRow) * p;
  const double phi = scan.TwoTheta - (column - scan.BeamCenterColumn) * p / D;
  const double n = std::sqrt(D * D + u * u);
  const double R = this->ScanRadius(s);
  out[0] = R * (D * std::cos(phi) / n - 1);
  out[1] = R * D * std::sin(phi) / n;
  out[2] = R * u / n;
}

void vtkRigakuRAXISReader::ComputeDetectorAngles(int s)
{
  this->Superclass::ComputeDetectorAngles(s);
  ScanStruct &scan = this->Scans[s];
  if (!scan.Cylindrical)
    return;
  const double p = scan.PixelSize, D = scan.SampleToDetectorDistance, K = D / p;
  const double Cr = scan.BeamCenterRow, Cc = scan.BeamCenterColumn;
  const double N = scan.Rows, W = scan.Columns;
  double *lim = scan.DetectorAngleLimits;
  // Arc angles of columns 8 and W - 9; elevations of rows 8 and N - 9.
  lim[0] = (8 - Cc) / K;
  lim[1] = ((W - 9) - Cc) / K;
  if (scan.DetectorOrientation == 1) {
    lim[2] = std::atan2(8 - Cr, K);
    lim[3] = std::atan2((N - 9) - Cr, K);
  } else {
    lim[2] = std::atan2(-((N - 9) - Cr), K);
    lim[3] = std::atan2(Cr - 8, K);
  }
}

bool vtkRigakuRAXISReader::MapCrossingToFrame(double sinA, double cosA, double scratch[9],
                                              const double h[3], int s)
{
  const ScanStruct &scan = this->Scans[s];
  if (!scan.Cylindrical)
    return this->Superclass::MapCrossingToFrame(sinA, cosA, scratch, h, s);
  int k;
  double offset;
  if (!this->FrameOfAngle(sinA, cosA, s, k, offset))
    return false;
  // Scattered direction from the sphere's centre, turned back by the detector's 2-theta.
  double q[3];
  this->RotateToLab(q, sinA, cosA, h, s);
  q[0] += this->ScanRadius(s);
  double v[3];
  MultiplyMatrixVector(v, scan.TwoThetaRotation, q, false);
  const double azimuth = std::atan2(-v[1], v[0]);
  const double elevation = std::atan2(v[2], std::sqrt(v[0] * v[0] + v[1] * v[1]));
  const double *lim = scan.DetectorAngleLimits;
  if (!(azimuth > lim[0] && azimuth < lim[1] && elevation > lim[2] && elevation < lim[3]))
    return false;
  const double K = scan.SampleToDetectorDistance / scan.PixelSize;
  const double rise = std::tan(elevation) * K;
  const double row = scan.DetectorOrientation == 1 ? scan.BeamCenterRow + rise : scan.BeamCenterRow - rise;
  return this->RecordHit(s, k, h, row, azimuth * K + scan.BeamCenterColumn);
}
