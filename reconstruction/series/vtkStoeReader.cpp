/*
 * Turns runs of Stoe X-Area frames into one volume of reciprocal space. AddScan collects the runs.
 * ExecuteInformation then reads their headers, checks that the frames of a run agree, derives
 * geometry and bounds, and settles the radius and the grid. ExecuteDataWithInformation allocates
 * the volume and leaves the resampling to a vtkStoeFrameSeries, which draws on this reader's scans
 * and frames. The steps share Scans, m_radius and VolumeBounds, so the information pass has to
 * come first. A failure ends in Refuse or Fail, and callers of the void steps notice it through
 * StickyErrorCode.
 */
#include "vtkStoeReader.h"

#include "HeaderFieldText.h"
#include "InstrumentLimits.h"
#include "OrientationMatrixFile.h"
#include "ReconstructionReporter.h"
#include "ScanConsistency.h"
#include "ScanGeometryCheck.h"
#include "StoeCrsFile.h"
#include "FrameIo.h"
#include "Matrix3.h"
#include "StoeXArea.h"
#include "VolumeGrid.h"
#include "VolumeLimits.h"
#include "vtkStoeFrameSeries.h"

#include <vtkCallbackCommand.h>
#include <vtkErrorCode.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>

vtkObjectFactoryNewMacro(vtkStoeReader);

using ruvex::MatMul;

namespace {

constexpr double Rad = 0.017453292222222222;

// Stricter than isfinite: NaN and infinities fail, and so does a magnitude of 1e30 or more, which
// is finite as a double but no usable length or angle.
bool Finite(double v) { return std::isfinite(v) && std::fabs(v) < 1e30; }

// Ry(a) = [cos, 0, sin; 0, 1, 0; -sin, 0, cos], Rz(a) = [cos, -sin, 0; sin, cos, 0; 0, 0, 1].
void RotationY(double m[9], double a)
{
  const double c = std::cos(a), s = std::sin(a);
  const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  std::memcpy(m, r, sizeof r);
}

void RotationZ(double m[9], double a)
{
  const double c = std::cos(a), s = std::sin(a);
  const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  std::memcpy(m, r, sizeof r);
}

// True when the path names a regular file that can be opened; else the reason in words.
bool CanOpen(const char *path, std::string &why)
{
  // A null path skips the open and leaves `why` as it was, so the caller may get false together
  // with an empty reason.
  std::FILE *f = path ? DI::openRegularFile(path, &why) : nullptr;
  if (!f)
    return false;
  std::fclose(f);
  return true;
}

// "width x height" of a frame.
std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// Why a header of another format version is not read; empty for version 1000.
std::string VersionProblem(const DI::XAreaImageHeader &h)
{
  if (h.version() == 1000)
    return std::string();
  return "its X-Area format version " + std::to_string(h.version()) +
         " (image header byte 0) is not supported; version 1000 is read";
}

// Why a frame's size gives too few pixels to map, naming its fields; empty when it does not.
std::string SizeProblem(const DI::XAreaImageHeader &h)
{
  using InstrumentLimits::MinFrameSide;
  if (h.width() >= MinFrameSide && h.height() >= MinFrameSide)
    return std::string();
  return "its frame size " + SizeText(h.width(), h.height()) + " (image header bytes 20 and 24) is less than the " +
         SizeText(MinFrameSide, MinFrameSide) + " pixels read";
}

// A field of the image header that gives the scan's geometry, in the header's units (lengths in
// mm); Scale takes it to the check's.
struct GeometryField {
  ScanGeometryCheck::Field Which;
  const char *Name, *Unit;
  // Value stays in the header's unit for messages; Value * Scale is what the check judges. A
  // distance of 100 mm with Scale 0.1 becomes 10 cm, an angle of 90 degrees with Scale Rad becomes
  // 1.5708, and the wavelength keeps its number.
  double Value, Scale;
  int Byte;
  // Marks a field that must be greater than zero; angles may be zero or negative.
  bool Length;
};

std::array<GeometryField, 7> GeometryFields(const DI::XAreaImageHeader &h)
{
  using namespace ScanGeometryCheck;
  return {{{PixelSizeField, "pixel size", "mm", h.pixelSize(), 0.1, 184, true},
           {DistanceField, "distance", "mm", h.distance(), 0.1, 176, true},
           {WaveLengthField, "wavelength", "Angstrom", h.wavelength(), 1, 152, true},
           {TwoThetaField, "2-theta", "degrees", h.twoTheta(), Rad, 192, false},
           {OmegaField, "omega", "degrees", h.omega(), Rad, 200, false},
           {ChiField, "chi", "degrees", h.chi(), Rad, 208, false},
           {PhiField, "phi", "degrees", h.phi(), Rad, 216, false}}};
}

// The header's words for each field of the scan's geometry, as the refusals quote them: "distance
// 1e+29 mm, image header byte 176"; the beam centre as the midpoint of its two fields.
ScanGeometryCheck::Texts WrittenFields(const DI::XAreaImageHeader &h)
{
  using namespace ScanGeometryCheck;
  // Indexed by the check's field numbers. The table covers seven fields; the beam centre, start
  // angle and increment are filled in below it.
  Texts w;
  for (const GeometryField &f : GeometryFields(h))
    w[f.Which] = std::string(f.Name) + " " + Number(f.Value) + " " + f.Unit + ", image header byte " +
                 std::to_string(f.Byte);
  const auto midpoint = [](double v, const char *a, int32_t va, const char *b, int32_t vb, const char *bytes) {
    return "midpoint " + Number(v) + " of " + a + " " + std::to_string(va) + " and " + b + " " + std::to_string(vb) +
           ", image header bytes " + bytes;
  };
  w[BeamRowField] = midpoint(h.beamCenterY(), "y0", h.y0(), "y1", h.y1(), "32 and 40");
  w[BeamColumnField] = midpoint(h.beamCenterX(), "x0", h.x0(), "x1", h.x1(), "28 and 36");
  // Copies an entry the loop above has filled, so it has to follow the loop. An axis value other
  // than 1 is quoted as phi here; HeaderProblem refuses values other than 0 and 1 through
  // ScanAxisProblem.
  w[StartAngleField] = w[h.scanAxis() == 1 ? OmegaField : PhiField];
  w[IncrementField] = "scan width " + Number(h.scanWidth()) + " degrees, image header byte 224";
  return w;
}

// What keeps a header from giving a scan's geometry, naming the field, its value and its header
// byte; an empty text when nothing does. Lengths and angles of 1e30 or more, zero or negative
// lengths and values that are no finite number are refused here, in every header read; the
// ranges of an instrument are the scan's check.
std::string HeaderProblem(const DI::XAreaImageHeader &h)
{
  // The size is judged first, so a frame that fails on several counts is reported by its size. The
  // pixel depth is asked for only when the frame is not packed.
  if (std::string why = SizeProblem(h); !why.empty())
    return why;
  if (!h.isPacked())
    if (std::string why = h.depthProblem(); !why.empty())
      return why;
  using namespace ScanGeometryCheck;
  const Texts written = WrittenFields(h);
  for (const GeometryField &f : GeometryFields(h)) {
    const std::string byte = "image header byte " + std::to_string(f.Byte);
    if (std::string why = HeaderFieldText::NotFinite(FieldName(f.Which), f.Value, byte); !why.empty())
      return why;
    // Skips the fields that are in order. An omega of 0 passes here, while a distance of 0 mm is
    // finite but not positive and goes on to ValueProblem, as does a value of 1e30. When
    // ValueProblem has no objection, the loop moves on to the next field.
    if (Finite(f.Value) && (!f.Length || f.Value > 0))
      continue;
    if (std::string why = ValueProblem(f.Which, f.Value * f.Scale, written[f.Which], true); !why.empty())
      return why;
  }
  if (std::string why = vtkStoeReader::ScanAxisProblem(h); !why.empty())
    return why;
  return std::string();
}

// Frames of one scan share their size and scan axis.
bool SameShape(const DI::XAreaImageHeader &a, const DI::XAreaImageHeader &b)
{
  // The detector distance and the other numbers are left out on purpose of scope: they are
  // compared with tolerances by ScanConsistency, while these three must be equal exactly.
  return a.width() == b.width() && a.height() == b.height() && a.scanAxis() == b.scanAxis();
}

// How header a differs from b in size and scan axis: "its size 17 x 32 differs from 32 x 32".
std::string ShapeDifference(const DI::XAreaImageHeader &a, const DI::XAreaImageHeader &b)
{
  const auto size = [](const DI::XAreaImageHeader &h) { return SizeText(h.width(), h.height()); };
  const auto axis = [](const DI::XAreaImageHeader &h) { return h.scanAxis() == 1 ? "omega" : "phi"; };
  // The callers pass headers for which SameShape is false. The last return relies on that: it
  // names the axis without testing it again, so two equal headers would be said to differ in their
  // axis.
  const bool sizes = a.width() != b.width() || a.height() != b.height(), axes = a.scanAxis() != b.scanAxis();
  if (sizes && axes)
    return "its size " + size(a) + " and scan axis " + axis(a) + " differ from " + size(b) + " and " + axis(b);
  if (sizes)
    return "its size " + size(a) + " differs from " + size(b);
  return std::string("its scan axis ") + axis(a) + " differs from " + axis(b);
}

// The fields that the frames of a scan compare, in the header's units.
ScanConsistency::Scan ConsistencyFields(bool omega)
{
  using namespace ScanConsistency;
  // The order of this list is the order of Values in ConsistencyFrame: axis, wavelength, distance,
  // pixel size, beam column, beam row, 2-theta. A field added or moved in one place has to be
  // added or moved in the other, or readings are compared under the wrong name.
  return ScanAbout(omega ? 1 : 2,
                   {ScanAxis,
                    WaveLength,
                    {"detector distance", "detector distances", "mm", false},
                    {"pixel size", "pixel sizes", "mm", false},
                    BeamColumn,
                    BeamRow,
                    TwoTheta},
                   {"scan width", "scan widths", "degree", true});
}

// A frame's header as ConsistencyFields of an omega scan or a phi scan compares it. The header's
// doubles are held to thousandths of a degree and of a millimetre; the beam centre's corners are
// whole pixels.
ScanConsistency::Frame ConsistencyFrame(const DI::XAreaImageHeader &h, const std::string &name, bool omega)
{
  // Half of 0.001, the step in which the angles and the distance are held. The pixel size and the
  // wavelength get finer values of their own, and the axis and the beam centre get 0.
  constexpr double Milli = 0.0005;
  const auto byte = [](double v, double resolution, const char *at) {
    return ScanConsistency::Reading{v, resolution, std::string("image header ") + at};
  };
  ScanConsistency::Frame f;
  f.Name = name;
  f.Values = {byte(h.scanAxis(), 0, "byte 80"),
              byte(h.wavelength(), 0.000005, "byte 152"),
              byte(h.distance(), Milli, "byte 176"),
              byte(h.pixelSize(), 0.0000005, "byte 184"),
              byte(h.beamCenterX(), 0, "bytes 28 and 36"),
              byte(h.beamCenterY(), 0, "bytes 32 and 40"),
              byte(h.twoTheta(), Milli, "byte 192")};
  ScanConsistency::AddFixedCircles(f, omega ? 1 : 2, byte(h.omega(), Milli, "byte 200"), byte(h.phi(), Milli, "byte 216"),
                                   byte(h.chi(), Milli, "byte 208"));
  // The circle that turns during the scan gives the frame's angle; the circles go to
  // AddFixedCircles together with the number of the turning one, 1 for omega and 2 for phi. A scan
  // width of zero counts as no step given.
  f.Angle = omega ? byte(h.omega(), Milli, "byte 200") : byte(h.phi(), Milli, "byte 216");
  f.HasStep = h.scanWidth() != 0;
  f.Step = byte(h.scanWidth(), Milli, "byte 224");
  return f;
}

} // namespace

vtkStoeReader::vtkStoeReader()
{
  // The reader is a source: its data come from the files named by AddScan and not from a pipeline
  // input. The scalar type below has to match the unsigned short volume that the data pass fills.
  this->SetNumberOfInputPorts(0);
  this->DataScalarType = VTK_UNSIGNED_SHORT;
  this->NumberOfScalarComponents = 1;
}

vtkStoeReader::~vtkStoeReader() = default;

void vtkStoeReader::PrintSelf(ostream &os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfScans: " << this->NumberOfScans << "\n";
  os << indent << "m_radius: " << this->m_radius << "\n";
}

// Shows the text both as a VTK error and to the reconstruction's reporter, then records the code.
// It does not leave the calling method, so a caller returns right after it.
void vtkStoeReader::Refuse(const std::string &text, unsigned long code)
{
  vtkErrorMacro(<< text);
  ReconstructionReporter::Current()->Report("Error", text.c_str());
  this->Fail(code);
}

// ------------------------------------------------------------------------------------------
// Scans and frames

bool vtkStoeReader::AddScan(const char *prefix, int first, int last, const char *pattern)
{
  // A null prefix counts as an empty one and can still be added; a null pattern becomes empty text
  // and is refused by the pattern test.
  const std::string pre = prefix ? prefix : "";
  const std::string pat = pattern ? pattern : "";
  // Why a run is not added, kept for the information pass when none is: the first reason.
  const auto refuse = [this, &pre](const std::string &why) {
    if (this->RefusedRun.empty())
      this->RefusedRun = "the run " + pre + " " + why;
    return false;
  };
  // Reported once for a full list, then the flag keeps later calls quiet. RefusedRun is not
  // touched, since it serves only the case in which no scan was added.
  if (this->NumberOfScans >= MaxScans) {
    if (!this->ScanListFullReported) {
      const std::string text = "Too many scans! At most " + std::to_string(MaxScans) +
                               " runs make one volume: the run " + pre + " and those after it are left out.";
      ReconstructionReporter::Current()->Report("Error", text.c_str());
    }
    this->ScanListFullReported = true;
    return false;
  }
  // The pattern is "%s%0<digits>d<suffix>", parsed here and never handed to printf.
  const std::string unread = "has a frame-name pattern \"" + pat + "\" that is not read";
  // Position 4 is just behind "%s%0". For "%s%04d.img" the loop reads the digit 4 and stops at 'd'
  // in position 5, which leaves ".img" as the suffix.
  size_t pos = 4;
  int digits = 0;
  if (pat.compare(0, 4, "%s%0") != 0)
    return refuse(unread);
  // The bound of 100 ends the loop before the number can overflow: it holds at most 99 * 10 + 9 =
  // 999. A width such as 12 is read in full and then refused, because only 1 to 9 digits are
  // taken; "%s%0d" leaves 0 and is refused too.
  while (pos < pat.size() && std::isdigit(static_cast<unsigned char>(pat[pos])) && digits < 100)
    digits = digits * 10 + (pat[pos++] - '0');
  if (digits < 1 || digits > 9 || pos >= pat.size() || pat[pos] != 'd')
    return refuse(unread);
  const std::string suffix = pat.substr(pos + 1);
  if (suffix.find('%') != std::string::npos)
    return refuse(unread);
  // Equality is refused as well, because the copy into FilePrefix below also takes the terminating
  // null byte.
  if (pre.size() >= NameCapacity)
    return refuse("has a name longer than " + std::to_string(NameCapacity - 1) + " bytes");
  // Lets through runs of at least one frame, which the index NumberOfFrames - 1 of the last frame
  // relies on. A run from 5 to 5 holds one frame. A first number of 0 or more also keeps a minus
  // sign out of the file names.
  if (last < first || first < 0)
    return refuse("from frame " + std::to_string(first) + " to frame " + std::to_string(last) + " holds no frames");
  StoeScan &scan = this->Scans[this->NumberOfScans];
  std::memcpy(scan.FilePrefix, pre.c_str(), pre.size() + 1);
  scan.Digits = digits;
  scan.Suffix = suffix;
  scan.FirstFrame = first;
  scan.LastFrame = last;
  scan.NumberOfFrames = last - first + 1;
  this->TotalNumberOfFrames += scan.NumberOfFrames;
  ++this->NumberOfScans;
  // Raises the modification time, so that the pipeline runs the information pass again with the
  // new run.
  this->Modified();
  return true;
}

// Returns a pointer into FrameFileName, which the next call overwrites; callers that need two
// names at once copy them into strings first. A scan or frame index outside the lists gives null.
// `k` counts from 0 within the scan and is not the number in the file name.
const char *vtkStoeReader::SetFrameFileName(int k, int s)
{
  if (s < 0 || s >= this->NumberOfScans || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return nullptr;
  const StoeScan &scan = this->Scans[s];
  // Added as long long, so the sum cannot overflow an int. With FirstFrame 7, k 3 and 4 digits the
  // number is 10 and is padded to "0010"; 12345 with 4 digits is longer than the field and stays
  // whole, as printf would have it.
  std::string number = std::to_string(static_cast<long long>(scan.FirstFrame) + k);
  if (number.size() < static_cast<size_t>(scan.Digits))
    number.insert(0, scan.Digits - number.size(), '0');
  this->FrameFileName = scan.FilePrefix + number + scan.Suffix;
  return this->FrameFileName.c_str();
}

// Gives the header, or null with the reason in `why`. A problem of the pixel block goes to
// `blockProblem` separately, so a caller can have a readable header and a block problem together
// and decide which of them to name.
std::unique_ptr<DI::XAreaImageHeader> vtkStoeReader::ReadImageHeader(const char *path, std::string &why,
                                                                     std::string *blockProblem)
{
  if (!CanOpen(path, why))
    return nullptr;
  std::unique_ptr<DI::XAreaImageHeader> h = DI::readXImageHeader(path, &why, blockProblem);
  if (!h)
    return nullptr;
  if (std::string version = VersionProblem(*h); !version.empty()) {
    why = version;
    return nullptr;
  }
  return h;
}

std::string vtkStoeReader::ScanAxisProblem(const DI::XAreaImageHeader &h)
{
  if (h.scanAxis() == 0 || h.scanAxis() == 1)
    return std::string();
  return "its scan axis " + std::to_string(h.scanAxis()) + " (image header byte 80) is neither 0 (phi) nor 1 (omega)";
}

// Looks at no more than the header and its version. The size, the scan axis and the geometry are
// judged later by ReadScanHeaders, so a file accepted here can still be refused there.
int vtkStoeReader::CanReadFile(const char *path)
{
  std::string why;
  if (!ReadImageHeader(path, why)) {
    vtkErrorMacro(<< "Cannot read: " << (path ? path : "(null)") << " (" << why << ")");
    return 0;
  }
  return 1;
}

// Decides which end of the scan to blame when they differ in size or axis. If the first frame is
// 17 x 32 and the second and last are 32 x 32, the first is named; if the second matches the
// first, the last is named. With a second frame that is unreadable or matches neither, the first
// is named against the last.
bool vtkStoeReader::ScanFramesAgree(int s, const DI::XAreaImageHeader &first, const DI::XAreaImageHeader &last)
{
  if (SameShape(first, last))
    return true;
  // The second frame tells which of the two is the odd one; without it the first is named.
  const StoeScan &scan = this->Scans[s];
  const std::string firstName = this->SetFrameFileName(0, s);
  const std::string lastName = this->SetFrameFileName(scan.NumberOfFrames - 1, s);
  const DI::XAreaImageHeader *odd = &first, *other = &last;
  std::string oddName = firstName, others = lastName;
  // In a scan of two frames the second is the last one itself and could not settle the question.
  if (scan.NumberOfFrames > 2) {
    const std::string secondName = this->SetFrameFileName(1, s);
    std::string why;
    const std::unique_ptr<DI::XAreaImageHeader> second = ReadImageHeader(secondName.c_str(), why);
    if (second && SameShape(*second, last)) {
      others = secondName + " and " + lastName;
    } else if (second && SameShape(*second, first)) {
      std::swap(odd, other);
      oddName = lastName;
      others = firstName + " and " + secondName;
    }
  }
  this->Refuse("Cannot use the Stoe frame " + oddName + ": " + ShapeDifference(*odd, *other) + " of " + others +
                 " of its scan",
               vtkErrorCode::CannotOpenFileError);
  return false;
}

// Fills one StoeScan from its first and last header. The checks build on one another: the headers
// singly, their common shape, the first frame's geometry without the step, the agreement of the
// frames, and at last the geometry with the step. A refusal on the way leaves the scan partly
// filled, which is why the caller tests StickyErrorCode before using it.
void vtkStoeReader::ReadScanHeaders(int s)
{
  StoeScan &scan = this->Scans[s];
  std::unique_ptr<DI::XAreaImageHeader> headers[2];
  // For a single frame both indexes are 0: the same file is read twice, and headers[1] repeats
  // headers[0].
  const int frames[2] = {0, scan.NumberOfFrames - 1};
  for (int i = 0; i < 2; ++i) {
    const char *name = this->SetFrameFileName(frames[i], s);
    if (!name) {
      this->Refuse(std::string("File does not exist: ") + scan.FilePrefix,
                   vtkErrorCode::FileNotFoundError);
      return;
    }
    std::string why, block;
    headers[i] = ReadImageHeader(name, why, &block);
    if (!headers[i]) {
      this->Refuse("Cannot read the Stoe frame " + std::string(name) + ": " + why,
                   vtkErrorCode::CannotOpenFileError);
      return;
    }
    // Asked before the block's problem below, so that a faulty header field is named rather than
    // the pixel block that fails to fit it.
    why = HeaderProblem(*headers[i]);
    if (!why.empty()) {
      this->Refuse("Cannot use the Stoe frame " + std::string(name) + ": " + why, vtkErrorCode::CannotOpenFileError);
      return;
    }
    // Its pixels as the data pass reads them, their depth checked with the header.
    if (!block.empty()) {
      this->Refuse("Cannot read the Stoe frame " + std::string(name) + ": " + block, vtkErrorCode::CannotOpenFileError);
      return;
    }
  }
  if (!this->ScanFramesAgree(s, *headers[0], *headers[1]))
    return;
  const DI::XAreaImageHeader &h = *headers[0];
  // Overwritten by each scan in turn. ReadCrsFile later uses the value of the last scan, which
  // ExecuteInformation has held to the first scan's wavelength within its tolerance.
  this->m_wavelen = h.wavelength();
  scan.WaveLength = h.wavelength();
  // Millimetres to centimetres, here and for the distance: 0.15 mm becomes 0.015 cm. The mapping
  // uses the two only as a ratio, so both must be in the same unit.
  scan.PixelSize = h.pixelSize() * 0.1;
  scan.SampleToDetectorDistance = h.distance() * 0.1;
  scan.FrameWidth = h.width();
  scan.FrameHeight = h.height();
  scan.BeamCenterColumn = h.beamCenterX();
  scan.BeamCenterRow = h.beamCenterY();
  // Packed frames are unpacked to 32-bit integers and therefore count as 4 bytes. ReadFrame holds
  // a later frame to this depth only when it is not decoded.
  scan.BytesPerPixel = static_cast<unsigned char>(h.isPacked() ? 4 : h.bytesPerPixel());
  scan.TwoTheta = h.twoTheta() * Rad;
  scan.Omega = h.omega() * Rad;
  scan.Phi = h.phi() * Rad;
  // The offset belongs to the rotations alone: a header chi of 90 degrees gives 360, no tilt. The
  // geometry check below gets the header's chi without it.
  scan.Chi = (h.chi() + 270.0) * Rad;
  scan.SinTwoTheta = std::sin(scan.TwoTheta);
  scan.CosTwoTheta = std::cos(scan.TwoTheta);
  // The header's 1 (omega) stays 1, and its 0 (phi) is stored as 2, the numbering that
  // ScanRotation and SetupScanGeometry test.
  if (h.scanAxis() == 1) {
    scan.ScanAxis = 1;
    scan.StartAngle = scan.Omega;
    // For now this is the start angle of the last frame. It becomes the end of the scan once the
    // increment is known.
    scan.EndAngle = headers[1]->omega() * Rad;
  } else {
    scan.ScanAxis = 2;
    scan.StartAngle = scan.Phi;
    scan.EndAngle = headers[1]->phi() * Rad;
  }
  // The headers give each frame's start angle: the increment from the first and the last frame,
  // or the header's scan width for a single frame; the scan ends with the last frame's end.
  const int n = scan.NumberOfFrames;
  const std::string firstName = this->SetFrameFileName(0, s);
  // The scan's geometry, its step judged when `withStep`.
  const auto problem = [&scan, &h, n](bool withStep) {
    // The lambda holds the scan by reference and reads it when called. The first call comes before
    // AngleIncrement is set and so passes false; the second comes after it and passes true.
    ScanGeometryCheck::Geometry g;
    g.WaveLength = scan.WaveLength;
    g.Distance = scan.SampleToDetectorDistance;
    g.PixelSize = scan.PixelSize;
    g.Rows = scan.FrameHeight;
    g.Columns = scan.FrameWidth;
    g.BeamRow = scan.BeamCenterRow;
    g.BeamColumn = scan.BeamCenterColumn;
    g.TwoTheta = scan.TwoTheta;
    g.Omega = scan.Omega;
    g.Phi = scan.Phi;
    g.Chi = h.chi() * Rad;
    g.StartAngle = scan.StartAngle;
    g.Increment = scan.AngleIncrement;
    g.Frames = n;
    // Every field as the header gives it: lengths in millimetres, which centimetres of double
    // precision may lose. The step of several frames has been judged with the frames' angles.
    g.Written = WrittenFields(h);
    g.LengthsWrittenInMm = true;
    // With several frames the increment comes from their angles and not from the scan width, so
    // the header's words for that field would quote a number that was not used.
    if (n > 1)
      g.Written[ScanGeometryCheck::IncrementField].clear();
    return ScanGeometryCheck::Problem(g, withStep);
  };
  // The first frame's own values, then the frames agree: the first, the second, the last and,
  // where it tells, the second-to-last.
  if (const std::string why = problem(false); !why.empty()) {
    this->Refuse("Cannot use the Stoe frame " + firstName + ": " + why, vtkErrorCode::CannotOpenFileError);
    return;
  }
  const bool omega = h.scanAxis() == 1;
  ScanConsistency::Scan agreed = ConsistencyFields(omega);
  agreed.Frames.push_back(ConsistencyFrame(h, firstName, omega));
  const auto readFrame = [this, s, n, omega, &headers](int index, ScanConsistency::Frame &f) {
    const std::string name = this->SetFrameFileName(index, s);
    // The last frame's header is at hand and is not read again. For other frames a header that
    // cannot be read gives false, and `f` stays unfilled.
    if (index == n - 1) {
      f = ConsistencyFrame(*headers[1], name, omega);
      return true;
    }
    std::string why;
    const std::unique_ptr<DI::XAreaImageHeader> other = ReadImageHeader(name.c_str(), why);
    if (other)
      f = ConsistencyFrame(*other, name, omega);
    return other != nullptr;
  };
  const ScanConsistency::Verdict v = ScanConsistency::CompareScan(agreed, n, readFrame);
  if (!v.Why.empty()) {
    this->Refuse(std::string("Cannot use the Stoe frame") + (v.Both ? "s " : " ") + v.Blamed + ": " + v.Why,
                 vtkErrorCode::CannotOpenFileError);
    return;
  }
  // The start angles of n frames span n - 1 steps. Five frames starting at 0 to 4 degrees give (4
  // - 0) / 4 = 1 degree, and the end set below is 0 + 5 * 1 = 5 degrees, the end of the last
  // frame. A single frame would divide by zero and takes its scan width instead.
  scan.AngleIncrement = n > 1 ? (scan.EndAngle - scan.StartAngle) / (n - 1) : h.scanWidth() * Rad;
  // A single frame has no neighbour to give it a step, so a width of zero would leave it without a
  // range to cover. The limit of 1e4 is in radians, as the increment is.
  if (n == 1 && (!Finite(scan.AngleIncrement) || scan.AngleIncrement == 0 || std::fabs(scan.AngleIncrement) > 1e4)) {
    const double width = h.scanWidth();
    std::string why = HeaderFieldText::NotFinite("scan width", width, "image header byte 224");
    if (why.empty())
      why = "the scan width " + ScanGeometryCheck::Number(width) +
            " degrees (image header byte 224) gives a single frame no usable range of angles";
    this->Refuse("Cannot use the scan " + firstName + ": " + why,
                 vtkErrorCode::CannotOpenFileError);
    return;
  }
  scan.EndAngle = scan.StartAngle + n * scan.AngleIncrement;
  if (const std::string why = problem(true); !why.empty()) {
    this->Refuse("Cannot use the Stoe frame " + firstName + ": " + why, vtkErrorCode::CannotOpenFileError);
    return;
  }
  // Columns run along the width, lines along the height; 2 pixels at every edge are left out.
  const double p = scan.PixelSize, D = scan.SampleToDetectorDistance;
  const double W = scan.FrameWidth, H = scan.FrameHeight;
  const double Cc = scan.BeamCenterColumn, Cr = scan.BeamCenterRow;
  double *lim = scan.DetectorAngleLimits;
  lim[0] = std::atan2((2 - Cc) * p, D);
  lim[1] = std::atan2((W - 3 - Cc) * p, D);
  lim[2] = std::atan2((2 - Cr) * p, D);
  lim[3] = std::atan2((H - 3 - Cr) * p, D);
}

// ------------------------------------------------------------------------------------------
// Geometry

void vtkStoeReader::ScanRotation(double m[9], double angle, int s) const
{
  const StoeScan &scan = this->Scans[s];
  double r[9];
  RotationY(r, angle);
  // Both cases keep the order omega, chi, phi. In an omega scan the turning circle stands left of
  // the fixed chi and phi; in a phi scan it stands right of the fixed omega and chi. Swapping the
  // factors would turn the crystal about the wrong axis.
  if (scan.ScanAxis == 1)
    MatMul(m, r, scan.GoniometerRotation);
  else
    MatMul(m, scan.GoniometerRotation, r);
}

// Needs the angles and the axis from ReadScanHeaders. The bounds come last because
// ComputeScanBounds turns its sample points with the GoniometerRotation set here.
void vtkStoeReader::SetupScanGeometry(int s)
{
  StoeScan &scan = this->Scans[s];
  double a[9], b[9];
  if (scan.ScanAxis == 1) {
    RotationZ(a, scan.Chi);
    RotationY(b, scan.Phi);
  } else if (scan.ScanAxis == 2) {
    RotationY(a, scan.Omega);
    RotationZ(b, scan.Chi);
  } else {
    this->Refuse("Illegal rotation axis specified in CalcRotationMatrix!", vtkErrorCode::FileFormatError);
    return;
  }
  MatMul(scan.GoniometerRotation, a, b);
  // The minus sign makes this the detector turn that PixelToReciprocal writes out: it takes (u, v,
  // D) to (cos * u - sin * D, v, sin * u + cos * D).
  RotationY(scan.TwoThetaRotation, -scan.TwoTheta);
  this->ComputeScanBounds(s);
}

// Puts a pixel on the Ewald sphere of radius m_radius, in voxels and before the crystal's rotation
// is undone. At 2-theta 0 the beam centre has u = v = 0 and h = D and lands on the origin. With D
// 4, u 3, v 0 and R 1000, h is 5 and the point is (600, 0, 200), at a distance of 1000 from the
// sphere's centre (0, 0, R).
void vtkStoeReader::PixelToReciprocal(double out[3], double column, double line, int s) const
{
  const StoeScan &scan = this->Scans[s];
  const double p = scan.PixelSize, D = scan.SampleToDetectorDistance, R = this->m_radius;
  const double u = (column - scan.BeamCenterColumn) * p;
  const double v = (line - scan.BeamCenterRow) * p;
  // The path from the sample to the pixel. It is at least D, which the header check has found
  // positive, so the divisions below are defined.
  const double h = std::sqrt(D * D + u * u + v * v);
  out[0] = (scan.CosTwoTheta * u - scan.SinTwoTheta * D) / h * R;
  out[1] = v / h * R;
  out[2] = R - (scan.SinTwoTheta * u + scan.CosTwoTheta * D) / h * R;
}

// 30 angles over the scan, 30 directions and 30 radii over the ellipse inscribed in the frame
// (an image plate is round).
void vtkStoeReader::ComputeScanBounds(int s)
{
  StoeScan &scan = this->Scans[s];
  double *b = scan.ScanBounds;
  // The first three entries hold the minima, the last three the maxima. They start at opposite
  // extremes so that the samples replace them.
  for (int i = 0; i < 3; ++i) {
    b[i] = 2147483647.0;
    b[i + 3] = -2147483648.0;
  }
  const double W = scan.FrameWidth, H = scan.FrameHeight;
  for (int i = 0; i < 30; ++i) {
    double M[9];
    // Dividing by 29 makes the 30 samples include both ends: i = 0 gives StartAngle and i = 29
    // gives EndAngle.
    this->ScanRotation(M, scan.StartAngle + (scan.EndAngle - scan.StartAngle) * i / 29, s);
    for (int j = 0; j < 60; j += 2) {
      // `j` runs over even numbers up to 58, and 58 * pi / 29 is a full turn, so the last
      // direction falls on the first.
      const double phi = j * 3.1415926 / 29;
      for (int k = 0; k < 30; ++k) {
        // The radius runs from 0 to 0.5 of the frame. For a width of 32 the farthest column is 0.5
        // * 31 + 16 = 31.5, at the edge of the frame.
        const double t = k * 0.5 / 29;
        double L[3];
        this->PixelToReciprocal(L, std::sin(phi) * t * (W - 1) + W * 0.5,
                                std::cos(phi) * t * (H - 1) + H * 0.5, s);
        for (int d = 0; d < 3; ++d) {
          // The transpose of a rotation is its inverse: it takes the point from the laboratory
          // back into the crystal's frame, where the scan angles share one volume.
          const double v = M[d] * L[0] + M[3 + d] * L[1] + M[6 + d] * L[2]; // M^T L
          b[d] = std::min(b[d], v);
          b[d + 3] = std::max(b[d + 3], v);
        }
      }
    }
  }
}

// Chooses the radius so that the volume has about the target size. The factor handed to
// FitThinAxes is the cube root of the product of target over extent: extents of 400, 200 and 100
// with a target of 100 give (0.25 * 0.5 * 1)^(1/3) = 0.5. A factor that cannot be used returns
// false and leaves the radius as it was.
bool vtkStoeReader::FitVolumeToTargetSize()
{
  this->BoundsOfScans();
  const double *V = this->VolumeBounds;
  const double T = this->TargetVolumeSize;
  const double extents[3] = {V[3] - V[0] + 1, V[4] - V[1] + 1, V[5] - V[2] + 1};
  const double f = VolumeGrid::FitThinAxes(
    extents, T, std::cbrt((T / (V[3] - V[0] + 1)) * (T / (V[4] - V[1] + 1)) * (T / (V[5] - V[2] + 1))));
  if (!std::isfinite(f) || !(f > 0) || !(T > 0))
    return false;
  const double old = this->m_radius;
  // Reciprocal coordinates are proportional to the radius, so radius and bounds are scaled by the
  // same factor and need no second pass over the scans.
  this->m_radius *= f;
  this->ScaleBounds(f);
  std::cout << "Old radius = " << old << ", and New radius = " << this->m_radius << std::endl;
  return true;
}

// ------------------------------------------------------------------------------------------
// Information pass

std::string vtkStoeReader::SeriesText()
{
  const char *name = this->NumberOfScans > 0 ? this->SetFrameFileName(0, 0) : nullptr;
  return name ? std::string("the series ") + name : std::string("the series");
}

// The order matters: headers and rotations of the scans, then the bounds and the radius, then the
// grid, and last what depends on the final radius, namely PixelsPerVoxel and the reciprocal axes.
// An early return leaves the later results unset.
void vtkStoeReader::ExecuteInformation()
{
  if (!this->BeginInformation())
    return;
  if (this->NumberOfScans < 1) {
    this->Refuse("No Stoe scans to read: " + (this->RefusedRun.empty() ? std::string("no run of frames was given")
                                                                        : this->RefusedRun),
                 vtkErrorCode::UnknownError);
    return;
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(this->m_radius > 0) || !Finite(this->m_radius)) {
    this->Refuse("Unusable Ewald radius", vtkErrorCode::UnknownError);
    return;
  }
  for (int s = 0; s < this->NumberOfScans; ++s) {
    this->ReadScanHeaders(s);
    if (this->StickyErrorCode)
      return;
    // One Ewald sphere maps every scan: their wavelengths must agree.
    const double first = this->Scans[0].WaveLength, own = this->Scans[s].WaveLength;
    // The tolerance is relative to the first scan's wavelength. The first scan is compared with
    // itself and passes.
    if (std::fabs(own - first) > WaveLengthTolerance * first) {
      const std::string a = this->SetFrameFileName(0, 0);
      const std::string b = this->SetFrameFileName(0, s);
      this->Refuse("The Stoe runs " + a + " (wavelength " + ScanGeometryCheck::Number(first) + " Angstrom) and " +
                     b + " (wavelength " + ScanGeometryCheck::Number(own) +
                     " Angstrom) differ in wavelength: one volume holds runs of one wavelength only.",
                   vtkErrorCode::UnknownError);
      return;
    }
    this->SetupScanGeometry(s);
    if (this->StickyErrorCode)
      return;
  }
  // With fixed bounds the radius stays as it was set and the bounds are converted with it;
  // otherwise the bounds come from the scans and the radius is fitted to the target size.
  if (this->VolumeBoundsFixed) {
    this->FixedBoundsToVoxels(this->m_radius);
  } else if (!this->FitVolumeToTargetSize()) {
    this->Refuse("The Stoe scans cover no region of reciprocal space", vtkErrorCode::UnknownError);
    return;
  }
  const std::string radiusProblem = this->RadiusProblem(this->m_radius);
  if (!radiusProblem.empty()) {
    this->Refuse(radiusProblem, vtkErrorCode::UnknownError);
    return;
  }
  const double *V = this->VolumeBounds;
  long long voxels = 1;
  bool tooLarge = false;
  VolumeGrid::Dimensions(V, this->Dimensions, voxels, tooLarge);
  std::cout << "Volume dims = [" << this->Dimensions[0] << ", " << this->Dimensions[1] << ", "
            << this->Dimensions[2] << "]" << std::endl;
  // Passed over when tooLarge is set, so that such a region is refused for its size further down
  // and not as an empty one.
  if (!tooLarge && (this->Dimensions[0] < 1 || this->Dimensions[1] < 1 || this->Dimensions[2] < 1)) {
    this->Refuse("The region holds no voxel", vtkErrorCode::UnknownError);
    return;
  }
  // The volume, its turned copy and the hit counts take five bytes a voxel.
  const long long largest = MaxVolumeVoxels(PhysicalMemoryBytes(), 5);
  if (tooLarge || voxels > largest) {
    this->Refuse(TooLargeVolumeText(this->SeriesText(), V, largest, 5), vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  // The voxel's edge in the output's units. Spacing shrinks as the radius grows, so a region keeps
  // its extent when the radius is fitted: a bound of 100 voxels at radius 1024 and one of 200 at
  // radius 2048 both print as 200.
  const double spacing = 2048.0 / this->m_radius;
  std::cout << "radius ===== " << this->m_radius << std::endl << "Bounds = [";
  for (int i = 0; i < 6; ++i)
    std::cout << V[i] * spacing << (i < 5 ? ", " : "");
  std::cout << std::endl;
  this->SetGridInformation(this->m_radius);
  // Detector pixels per voxel one column from the frame centre.
  for (int s = 0; s < this->NumberOfScans; ++s) {
    // Has to follow the fit, since PixelToReciprocal scales with m_radius. ReadFrame decides from
    // the result whether to filter the frames.
    StoeScan &scan = this->Scans[s];
    double P1[3], P2[3];
    this->PixelToReciprocal(P1, scan.FrameWidth / 2, scan.FrameHeight / 2, s);
    this->PixelToReciprocal(P2, scan.FrameWidth / 2 + 1, scan.FrameHeight / 2, s);
    scan.PixelsPerVoxel = this->PixelsPerVoxel(P1, P2);
  }
  if (this->CrsFileName[0])
    this->ReadCrsFile();
}

void vtkStoeReader::ReadCrsFile()
{
  double axes[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  std::string entry;
  const CrsResult result = ReadCrsOrientationMatrix(this->CrsFileName, axes[0], axes[1], axes[2], &entry);
  // A matrix that was read is judged once more for use; an unusable one brings its reason in
  // `entry`. For the other results the text stays empty, and the test of `result` below catches
  // them.
  const std::string problem = result == CrsResult::Read       ? OrientationMatrixProblem(axes[0], axes[1], axes[2])
                              : result == CrsResult::Unusable ? entry
                                                              : std::string();
  if (result != CrsResult::Read || !problem.empty()) {
    // The volume is still built, without reciprocal axes.
    const std::string name = this->CrsFileName;
    const std::string text =
      (result == CrsResult::CannotOpen   ? "Cannot open the orientation file " + name
       : result == CrsResult::Incomplete ? "No complete OMAX, OMAY, OMAZ rows in the orientation file " + name
                                         : "The OMAX, OMAY, OMAZ rows in the orientation file " + name +
                                             " give no usable matrix (" + problem + ")") +
      ": the volume has no reciprocal axes";
    vtkWarningMacro(<< text);
    ReconstructionReporter::Current()->Report("Warning", text.c_str());
    return;
  }
  // The radius cancels in the axes: m_radius * spacing is 2048, so an entry of 0.1 at a wavelength
  // of 0.71 gives 0.1 * 0.71 * 2048 = 145.4 whatever radius was fitted.
  const double spacing = 2048.0 / this->m_radius;
  for (int i = 0; i < 3; ++i)
    for (int d = 0; d < 3; ++d)
      this->GetAxis(i)[d] = axes[i][d] * this->m_wavelen * this->m_radius * spacing;
  std::cout << "m_wavelen=" << this->m_wavelen << " m_radius= " << this->m_radius << std::endl
            << "DataSpacing = " << spacing << ", " << spacing << ", " << spacing << std::endl;
  const char *names[3] = {"aStar = ", "bStar = ", "cStar = "};
  for (int i = 0; i < 3; ++i)
    std::cout << names[i] << this->GetAxis(i)[0] << ", " << this->GetAxis(i)[1] << ", "
              << this->GetAxis(i)[2] << std::endl;
}

// ------------------------------------------------------------------------------------------
// Data pass

int vtkStoeReader::ReadFrame(void *buffer, int k, int s)
{
  // Returns the bytes per pixel it has written: 1 or 2 for plain pixels as stored, 4 for int32, 0
  // for a failure. The buffer needs room for int32 pixels where a frame is packed or filtered. The
  // reason of a failure is kept in FrameError and not shown here; ExecuteDataWithInformation
  // decides who reports it.
  const char *name = this->SetFrameFileName(k, s);
  if (!name) {
    this->FrameError = "No file name for frame " + std::to_string(k) + " of scan " + std::to_string(s);
    this->Fail(vtkErrorCode::FileNotFoundError);
    return 0;
  }
  const StoeScan &scan = this->Scans[s];
  const size_t count = static_cast<size_t>(scan.FrameWidth) * scan.FrameHeight;
  // The upper limit keeps the conversion to an int box size in range and shuts out infinity; NaN
  // fails both comparisons. A value of 3.6 gives a box of int(3.6 + 0.5) = 4.
  const bool filter = scan.PixelsPerVoxel > 3 && scan.PixelsPerVoxel < 1e6;
  // A size too small to map, or another than the scan's; empty when neither.
  const auto sizeProblem = [&scan](const DI::XAreaImageHeader &h) {
    std::string why = SizeProblem(h);
    if (why.empty() && (h.width() != scan.FrameWidth || h.height() != scan.FrameHeight))
      why = "its size " + SizeText(h.width(), h.height()) + " differs from " +
            SizeText(scan.FrameWidth, scan.FrameHeight) + " of the first frame of its scan";
    return why;
  };
  // The branches below are tried in order, and the two that deliver pixels return. The rest leave
  // their reason in `why` and meet at the failure after the chain. In the first branch CanOpen has
  // already written it, hence the empty statement.
  std::string why;
  std::unique_ptr<DI::XAreaImage> frame;
  if (!CanOpen(name, why))
    ;
  else if (!(frame = DI::readXImage(name, &why))) {
    // An image block that does not hold the pixels of a size at fault: the size is named.
    std::string unread;
    if (const std::unique_ptr<DI::XAreaImageHeader> h = ReadImageHeader(name, unread))
      if (std::string size = sizeProblem(*h); !size.empty())
        why = size;
  } else if (std::string version = VersionProblem(frame->header); !version.empty())
    why = version;
  else if (std::string size = sizeProblem(frame->header); !size.empty())
    why = size;
  else if (!frame->decoded && frame->header.bytesPerPixel() != scan.BytesPerPixel)
    why = "its " + std::to_string(8 * frame->header.bytesPerPixel()) + "-bit pixels differ from the " +
          std::to_string(8 * scan.BytesPerPixel) + "-bit pixels of the first frame of its scan";
  else if (!frame->decoded && !filter && scan.BytesPerPixel < 4) {
    // Plain 8- and 16-bit pixels go to the resampling as they are.
    const uint8_t *raw = frame->raw.data();
    // Only 1 and 2 bytes reach this point. The 16-bit values are put together from little-endian
    // bytes, so the result does not depend on the byte order of the machine.
    if (scan.BytesPerPixel == 1)
      std::memcpy(buffer, raw, count);
    else
      for (size_t i = 0; i < count; ++i)
        static_cast<uint16_t *>(buffer)[i] = DI::loadLE16(raw + 2 * i);
    return scan.BytesPerPixel;
  } else if (std::unique_ptr<int32_t[]> pixels = frame->takeInt32Pixels()) {
    // Reached by packed frames, by 32-bit ones and by those to be filtered: BoxFilterFrame works
    // on int32, so 8- and 16-bit pixels are widened first.
    auto *out = static_cast<int32_t *>(buffer);
    std::memcpy(out, pixels.get(), count * sizeof(int32_t));
    // A box of about two voxels a side when a voxel spans more than 3 pixels.
    if (filter)
      vtkDiffractionImageReader::BoxFilterFrame(out, scan.FrameHeight, scan.FrameWidth,
                                                static_cast<int>(scan.PixelsPerVoxel + 0.5));
    return 4;
  } else
    why = "its pixels cannot be read";
  this->FrameError = "Cannot read the Stoe frame " + std::string(name) + ": " + why;
  this->Fail(vtkErrorCode::CannotOpenFileError);
  return 0;
}

// Relies on the scans, radius and Dimensions of the information pass. The resampling writes
// straight into the output's scalars.
void vtkStoeReader::ExecuteDataWithInformation(vtkDataObject *output, vtkInformation *outInfo)
{
  bool memoryShort = false;
  unsigned short *volume = this->AllocateVolume(output, outInfo, "StoeImage", memoryShort);
  if (!volume) {
    if (memoryShort)
      this->Refuse("No sufficient memory!", vtkErrorCode::OutOfDiskSpaceError);
    return;
  }

  vtkNew<vtkStoeFrameSeries> series;
  // The series keeps a plain pointer to this reader. It lives only within this call, so the reader
  // outlasts it.
  series->SetStoeReader(this);
  vtkNew<vtkCallbackCommand> progress;
  progress->SetClientData(this);
  // VTK takes a plain function pointer, so the lambda captures nothing and gets this reader as
  // client data. It passes the progress of the series on as the reader's own.
  progress->SetCallback([](vtkObject *caller, unsigned long, void *client, void *) {
    static_cast<vtkStoeReader *>(client)->UpdateProgress(static_cast<vtkAlgorithm *>(caller)->GetProgress());
  });
  series->AddObserver(vtkCommand::ProgressEvent, progress);
  // Cleared so that a reason left by an earlier run is not reported for this one.
  this->FrameError.clear();
  const bool done = series->Reconstruct(volume);
  if (!done || this->StickyErrorCode) {
    // The frame stage has shown its failure (a frame that cannot be read: this reader's words).
    const unsigned long code = series->GetErrorCode();
    // Keeps a failure from being shown twice: FrameError is reported only when the series has no
    // text of its own. Otherwise just the code is passed on, with UnknownError in place of 0 so
    // that the failure still carries an error code.
    if (series->GetFailureText().empty() && !this->FrameError.empty())
      this->Refuse(this->FrameError, vtkErrorCode::CannotOpenFileError);
    else
      this->Fail(code ? code : static_cast<unsigned long>(vtkErrorCode::UnknownError));
  }
}
