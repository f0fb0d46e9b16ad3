#include "vtkRigakuDTrekReader.h"

#include "CommonReading.h"
#include "FrameIo.h"
#include "HeaderFieldText.h"
#include "OrientationMatrixFile.h"
#include "ScanConsistency.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuRAXISReader.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

vtkObjectFactoryNewMacro(vtkRigakuDTrekReader);

namespace {
constexpr double DegreesToRadians = 3.1415926 / 180.0;

// The header's keys for each field of a scan's geometry, the one that gives the value first, for
// the formats whose headers the frame library keeps as text (d*TREK, Saturn, ADSC and mini-CBF);
// none for the others.
using GeometryKeys = std::array<std::vector<const char *>, ScanGeometryCheck::FieldCount>;
GeometryKeys KeysOf(const DI::DiffractionImage &f)
{
  using namespace ScanGeometryCheck;
  GeometryKeys k;
  const std::string format = f.getFormat(), maker = f.getManufacturer(), axis = DI::toLower(f.getRotationAxis());
  if (format == "SMV" && maker == "ADSC") {
    k[WaveLengthField] = {"wavelength"};
    k[DistanceField] = {"distance"};
    k[PixelSizeField] = {"pixel_size"};
    // BEAM_CENTER_Y counts along a stored line, up the frame's rows.
    k[BeamRowField] = {"beam_center_y", "pixel_size"};
    k[BeamColumnField] = {"beam_center_x", "pixel_size"};
    k[TwoThetaField] = {"twotheta"};
    k[StartAngleField] = {"osc_start"};
    k[IncrementField] = {f.getWritten("osc_end").empty() ? "osc_range" : "osc_end", "osc_start"};
    // The scanned circle stands at the start of the frame (a scan whose axis is not named is a
    // phi scan); the others where the header gives them.
    const bool phiScan = axis == "phi" || axis == "unknown";
    k[OmegaField] = {axis == "omega" ? "osc_start" : "omega"};
    k[PhiField] = {phiScan ? "osc_start" : "phi"};
    k[ChiField] = {axis == "chi" ? "osc_start" : "chi"};
  } else if (format == "DTREK" || (format == "SMV" && maker == "RIGAKU")) {
    k[WaveLengthField] = {"scan_wavelength"};
    k[DistanceField] = k[TwoThetaField] = {"rx_gonio_values"};
    k[PixelSizeField] = {"rx_detector_size", "size1"};
    k[BeamRowField] = k[BeamColumnField] = {"rx_spatial_beam_position"};
    k[OmegaField] = k[PhiField] = k[ChiField] = {"crystal_gonio_values"};
    k[StartAngleField] = k[IncrementField] = {"rotation"};
    // The scanned circle stands at the middle of the frame's rotation.
    if (axis == "omega")
      k[OmegaField] = k[StartAngleField];
    else if (axis == "phi")
      k[PhiField] = k[StartAngleField];
  } else if (format == "MINI-CBF") {
    k[WaveLengthField] = {"wavelength"};
    k[DistanceField] = {"detector_distance"};
    k[PixelSizeField] = {"pixel_size"};
    k[BeamRowField] = k[BeamColumnField] = {"beam_xy"};
    k[TwoThetaField] = {"detector_2theta"};
    k[StartAngleField] = {"start_angle"};
    k[IncrementField] = {"angle_increment", "n_oscillations"};
  }
  return k;
}

// The header's own words for each field of a scan's geometry, its keys joined by ", ". The
// binary headers of the common reading (MarCCD, mar345, MAR300) keep no words: the angles of phi,
// whose sign the reading changes, are quoted as those headers write them.
ScanGeometryCheck::Texts WrittenGeometry(const DI::DiffractionImage &f)
{
  using namespace ScanGeometryCheck;
  Texts t;
  const GeometryKeys keys = KeysOf(f);
  for (int field = 0; field < FieldCount; ++field)
    for (const char *key : keys[field])
      if (const std::string w = f.getWritten(key); !w.empty())
        t[field] += (t[field].empty() ? "" : ", ") + w;
  const std::string format = f.getFormat(), axis = DI::toLower(f.getRotationAxis());
  if ((format == "MARCCD" || format == "MAR345" || format == "MAR300") && axis == "phi") {
    // MarCCD gives the start in word 171.
    const std::string where = format == "MARCCD" ? ", header word 171" : "";
    const double start = -static_cast<double>(f.getOscillationStart()), end = -static_cast<double>(f.getOscillationEnd());
    t[StartAngleField] = t[PhiField] = "phi start " + Number(start) + " degrees" + where;
    t[IncrementField] = "phi start " + Number(start) + " and end " + Number(end) + " degrees" + where;
  } else if ((format == "MARCCD" || format == "MAR345") && axis == "omega") {
    // The phi beside an omega scan, whose sign the reading changes too.
    t[PhiField] = std::string(format == "MARCCD" ? "phi " : "phi start ") + Number(-static_cast<double>(f.getPhi())) +
                  " degrees" + (format == "MARCCD" ? ", header word 171" : "");
  }
  return t;
}

// How the header names the frame's width (its columns) or height (its rows), with the unit and
// the key: SIZE1 and SIZE2 of d*TREK and Saturn headers are the width and height, or the height
// and width where the detector's fast direction runs down the frame's columns; the stored lines
// of ADSC and mini-CBF frames become the frame's rows, so their sizes are named as the file names
// them, the slow one for the width and the fast one for the height.
struct SizeName {
  const char *Name, *Unit, *Key;
};
SizeName SizeNameOf(const DI::DiffractionImage &f, bool width)
{
  const std::string format = f.getFormat();
  if (format == "MINI-CBF")
    return width ? SizeName{"second dimension", "pixel", "x-binary-size-second-dimension:"}
                 : SizeName{"fastest dimension", "pixel", "x-binary-size-fastest-dimension:"};
  if (format == "SMV" && std::string(f.getManufacturer()) == "ADSC")
    return width ? SizeName{"slow dimension", "pixel", "size2"} : SizeName{"fast dimension", "pixel", "size1"};
  // A d*TREK detector whose fast direction runs down the frame's columns.
  const DI::StoredPlacement *p = f.getPlacement();
  if (format != "CBF" && p && p->FastDownColumns)
    return width ? SizeName{"width", "pixel", "size2"} : SizeName{"height", "line", "size1"};
  return width ? SizeName{"width", "pixel", "size1"} : SizeName{"height", "line", "size2"};
}

// The header's words for the frame's width or height ("SIZE1=128").
std::string WrittenSize(const DI::DiffractionImage &f, bool width)
{
  return f.getWritten(SizeNameOf(f, width).Key);
}

// The sign that turns the frame record's angle of a circle (1 omega, 2 phi, 3 chi), scanned or
// not, into the header's own: the record turns a d*TREK omega, and a MAR or ADSC phi, the other
// way (an ADSC scan that names no axis is a phi scan).
double HeaderSense(const DI::DiffractionImage &f, int circle)
{
  const std::string format = f.getFormat(), maker = f.getManufacturer();
  const bool dtrek = format == "DTREK" || (format == "SMV" && maker == "RIGAKU");
  const bool phiTurned = format == "MARCCD" || format == "MAR345" || format == "MAR300" ||
                         (format == "SMV" && maker == "ADSC");
  return (dtrek && circle == 1) || (phiTurned && circle == 2) ? -1 : 1;
}

// The fields that the frames of a scan about `scanAxis` (1 omega, 2 phi, 3 chi) compare, its
// sizes named as the first frame's header names them.
ScanConsistency::Scan ConsistencyFields(const DI::DiffractionImage &first, int scanAxis)
{
  using namespace ScanConsistency;
  const SizeName w = SizeNameOf(first, true), h = SizeNameOf(first, false);
  return ScanAbout(scanAxis,
                   {{w.Name, std::string(w.Name) + "s", w.Unit, true}, {h.Name, std::string(h.Name) + "s", h.Unit, true},
                    ScanAxis, {"detector orientation", "detector orientations", "", false},
                    {"cylindrical flag", "cylindrical flags", "", false}, WaveLength, Distance, PixelSize, BeamRow,
                    BeamColumn, TwoTheta, {"chi axis x", "chi axis x values", "", false},
                    {"chi axis y", "chi axis y values", "", false}, {"chi axis z", "chi axis z values", "", false}},
                   RotationRange);
}

// The frame whose header the record holds, as ConsistencyFields compares it: the header's words
// where it keeps them, the rounding of their decimals for the scanned angle and step, circles
// that the header does not give at 0 as the scan record takes them.
ScanConsistency::Frame ConsistencyFrame(const DI::DiffractionImage &f, const FrameInfo &info, const std::string &name,
                                        int scanAxis)
{
  using namespace ScanGeometryCheck;
  const Texts w = WrittenGeometry(f);
  const GeometryKeys keys = KeysOf(f);
  const auto reading = [&w](double v, Field field, double resolution) {
    return ScanConsistency::Reading{v, resolution, w[field]};
  };
  // Thousandths of a degree or a pixel, micrometres and 1e-5 Angstrom where no decimals tell.
  constexpr double Milli = 0.0005;
  // The record marks a circle that the header does not give with the largest float: 0, as the
  // scan record takes it; one whose words give a number beyond single precision is no number.
  const auto angle = [&w](double degrees, Field field) {
    if (degrees != static_cast<double>(FLT_MAX))
      return degrees;
    return w[field].empty() ? 0.0 : HUGE_VAL;
  };
  std::string axisWords;
  for (const char *key : {"rotation_axis_name", "axis", "oscillation_axis"})
    axisWords += f.getWritten(key);
  const bool raxis = std::string(f.getFormat()) == "R-AXIS";
  ScanConsistency::Frame frame;
  frame.Name = name;
  frame.Values = {{static_cast<double>(info.Columns), 0, WrittenSize(f, true)},
                  {static_cast<double>(info.Rows), 0, WrittenSize(f, false)},
                  {static_cast<double>(info.ScanAxis), 0, axisWords.empty() ? f.getRotationAxis() : axisWords},
                  // An R-AXIS plate's scan directions and shape (this reader takes flat ones only).
                  {static_cast<double>(info.DetectorOrientation), 0, raxis ? "header bytes 832 and 836" : ""},
                  {f.isCylindrical() ? 1.0 : 0.0, 0, raxis ? "header byte 448" : ""},
                  reading(info.WaveLength, WaveLengthField, 0.000005),
                  reading(info.SampleToDetectorDistance, DistanceField, 0.00005),
                  reading(info.PixelSize, PixelSizeField, 0.00000005),
                  reading(info.BeamCenterRow, BeamRowField, Milli),
                  reading(info.BeamCenterColumn, BeamColumnField, Milli),
                  reading(angle(info.TwoTheta, TwoThetaField), TwoThetaField, Milli)};
  // The chi axis, about which a chi scan or a chi beside the scan turns, in d*TREK's frame as
  // CRYSTAL_GONIO_VECTORS gives it (the record holds its x, y and z as -z, -y and -x).
  double chiAxis[3];
  f.getChiAxis(chiAxis);
  for (int i = 0; i < 3; ++i)
    frame.Values.push_back({-chiAxis[2 - i], 0.00005, f.getWritten("crystal_gonio_vectors")});
  const auto circle = [&](double degrees, Field field, int code) {
    return reading(HeaderSense(f, code) * angle(degrees, field), field, Milli);
  };
  ScanConsistency::AddFixedCircles(frame, scanAxis, circle(info.Omega, OmegaField, 1), circle(info.Phi, PhiField, 2),
                                   circle(info.Chi, ChiField, 3));
  // Decimals are those of the header's own words only.
  const auto rounding = [&w, &keys](Field field) {
    return keys[field].empty() ? Milli : ScanConsistency::Resolution(w[field], Milli);
  };
  const double sense = HeaderSense(f, scanAxis);
  const double start = f.getOscillationStart(), end = f.getOscillationEnd();
  frame.Angle = {sense * start, rounding(StartAngleField), w[StartAngleField]};
  frame.HasStep = true;
  frame.Step = {sense * (end - start), 2 * rounding(IncrementField), w[IncrementField]};
  return frame;
}

// The counts of the frame's layout that its header writes as no whole number (the record reads
// the number that begins the value); empty when there is none.
std::string LayoutWordsProblem(const DI::DiffractionImage &f)
{
  using HeaderFieldText::NotWholeNumber;
  std::string why = NotWholeNumber("header length", f.getWritten("header_bytes"));
  for (const bool width : {true, false})
    if (why.empty())
      why = NotWholeNumber(SizeNameOf(f, width).Name, WrittenSize(f, width));
  return why;
}

// "its 64 x 64000000 pixels (SIZE1=64, ...) are more than the 536870912 pixels of the largest frame
// read" for a frame of more pixels than any frame buffer takes; empty for one of fewer.
std::string PixelCountProblem(int32_t width, int32_t height, const std::string &layout)
{
  size_t count = 0;
  if (DI::DiffractionImage::pixelCount(width, height, count))
    return std::string();
  return "its " + std::to_string(width) + " x " + std::to_string(height) + " pixels" +
         (layout.empty() ? "" : " (" + layout + ")") + " are more than the " +
         std::to_string(DI::DiffractionImage::MaxFrameValues) + " pixels of the largest frame read";
}

// The frame's width and height in the words of HeaderFieldText::Differences, beside another
// frame's or the scan's.
std::vector<HeaderFieldText::Field> SizeFields(const DI::DiffractionImage &f, int columns, int otherColumns, int rows,
                                               int otherRows)
{
  const SizeName w = SizeNameOf(f, true), h = SizeNameOf(f, false);
  return {{w.Name, columns, otherColumns, w.Unit, WrittenSize(f, true)},
          {h.Name, rows, otherRows, h.Unit, WrittenSize(f, false)}};
}

// Fields of the geometry whose words give no number, where the record keeps them unknown (the
// largest float): why, in words. A detector without a 2-theta circle gives no 2-theta: only words
// that are no number are refused there.
ScanGeometryCheck::Texts NoNumbers(const DI::DiffractionImage &f, const ScanGeometryCheck::Texts &written)
{
  using namespace ScanGeometryCheck;
  const GeometryKeys keys = KeysOf(f);
  const auto unknown = [](float v) { return v == FLT_MAX; };
  const bool start = unknown(f.getOscillationStart()), end = unknown(f.getOscillationEnd());
  const std::pair<Field, bool> fields[] = {
    {WaveLengthField, unknown(f.getWavelength())},  {DistanceField, unknown(f.getDistance())},
    {PixelSizeField, unknown(f.getPixelSizeX())},   {BeamRowField, unknown(f.getBeamCenterY())},
    {BeamColumnField, unknown(f.getBeamCenterX())}, {TwoThetaField, unknown(f.getTwoTheta())},
    {OmegaField, unknown(f.getOmega())},            {PhiField, unknown(f.getPhi())},
    {ChiField, unknown(f.getChi())},                {StartAngleField, start},
    {IncrementField, start || end}};
  Texts t;
  // Judged by the words of the key that gives the value.
  for (const auto &[field, none] : fields)
    if (none && !written[field].empty())
      t[field] = HeaderFieldText::NoNumber(f.getWritten(keys[field].front()));
  if (t[TwoThetaField] != "is not a number")
    t[TwoThetaField].clear();
  // A mini-CBF's increment and count of oscillations read as 0 when they are no number.
  if (std::string(f.getFormat()) == "MINI-CBF")
    for (const char *key : {"angle_increment", "n_oscillations"})
      if (const std::string w = f.getWritten(key); !w.empty() && HeaderFieldText::NoNumber(w) == "is not a number")
        t[IncrementField] = "is not a number";
  return t;
}

// The formats read by the common reading of headers without axis vectors, by the name the
// messages give them; null for the others.
const char *CommonReadingFormat(const std::string &format, const std::string &maker)
{
  if (format == "SMV" && maker == "ADSC")
    return "ADSC";
  if (format == "MARCCD")
    return "MarCCD";
  if (format == "MAR345")
    return "mar345";
  if (format == "MAR300")
    return "MAR300";
  if (format == "MINI-CBF")
    return "mini-CBF";
  return nullptr;
}

// The circles at fixed angles of a header read by the common reading whose sense it does not
// define, as the header writes them: 2-theta, chi and an ADSC or mini-CBF kappa; MarCCD angles
// come with their words. Omega and phi share the scanned circle's axis at chi 0 and turn as it
// does: they are read, except beside a mini-CBF's scan, which names no circle.
std::vector<ScanGeometryCheck::Circle> FixedCircles(const DI::DiffractionImage &f)
{
  if (std::string(f.getFormat()) == "MARCCD")
    return vtkMarCCDReader::FixedCircles(f.getTwoTheta(), f.getChi());
  // ADSC TWOTHETA, mini-CBF Detector_2theta.
  const std::string twoTheta = f.getWritten("twotheta") + f.getWritten("detector_2theta");
  std::vector<ScanGeometryCheck::Circle> circles = {{"2-theta", f.getTwoTheta(), twoTheta},
                                                    {"chi", f.getChi(), f.getWritten("chi")}};
  // The record has no kappa: its words give it.
  if (const std::string kappa = f.getWritten("kappa"); !kappa.empty()) {
    float degrees = 0;
    const bool number = DI::parseFloat(HeaderFieldText::WrittenValue(kappa), degrees);
    circles.push_back({"kappa", number ? degrees : std::nan(""), kappa});
  }
  if (std::string(f.getFormat()) == "MINI-CBF")
    circles.push_back({"phi", f.getPhi(), f.getWritten("phi")});
  return circles;
}

// An R-AXIS plate keeps its lines as stored and the beam where its header puts it, as the R-AXIS
// reader reads them: the frame library turns both to rows downward, ReadFrame turns them back.
// False with the reason when the plate's header cannot be used.
bool KeepStoredLayout(const DI::DiffractionImage &f, const std::string &name, FrameInfo &info, std::string &why)
{
  return std::string(f.getFormat()) != "R-AXIS" || vtkRigakuRAXISReader::ReadPlateLayout(name.c_str(), info, why);
}

// Why this reader does not read a frame of the format just read into the record, or an empty
// text: each format it reads has one reading of its geometry that simulated experiments confirm.
std::string FormatProblem(DI::DiffractionImage &f)
{
  const std::string format = f.getFormat(), maker = f.getManufacturer();
  if (format == "CRYSALIS")
    return "Oxford Diffraction frames are not read: their header gives the motor positions of a kappa "
           "goniometer without the inclination of its kappa axis or the sense of its circles, and nothing "
           "on how the image's lines lie against the omega axis";
  if (format == "CBF" && !f.getGeometryProblem().empty())
    return "the axes of this CBF frame do not fit this reader's goniometer and flat detector: " +
           f.getGeometryProblem();
  // d*TREK and Saturn headers whose detector or goniometer vectors this reader cannot place.
  if ((format == "DTREK" || (format == "SMV" && maker == "RIGAKU")) && !f.getGeometryProblem().empty())
    return f.getGeometryProblem();
  if (format == "BRUKER-FRAME")
    return "Bruker frames are read by File > Open > Bruker";
  if (format == "stoe")
    return "Stoe frames are read by File > Open > Stoe";
  if (format == "R-AXIS" && f.isCylindrical())
    return "a cylindrical R-AXIS image plate is read by File > Open > R-AXIS; this reader takes flat "
           "detectors only";
  if (const char *common = CommonReadingFormat(format, maker)) {
    const std::string axis = DI::toLower(f.getRotationAxis());
    // A scan whose axis the header does not name is read as a phi scan.
    const int scanAxis = axis == "omega" ? 1 : (axis == "phi" || axis.empty() || axis == "unknown") ? 2 : 0;
    return ScanGeometryCheck::UndefinedCircle(common, scanAxis, axis, FixedCircles(f));
  }
  return std::string();
}
}

std::string vtkRigakuDTrekReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

ScanStruct *vtkRigakuDTrekReader::ReadScanInfo(ScanStruct &scan)
{
  std::string name;
  if (!this->ScanFrameName(scan, scan.FirstFrame, name))
    return nullptr;
  std::unique_ptr<FrameInfo> info(this->ReadFrameHeader(name.c_str()));
  if (!info) {
    this->Refuse(vtkErrorCode::CannotOpenFileError,
                 "Unable to read file header " + name + ": " + this->FrameProblemText(name));
    return nullptr;
  }
  if (const std::string problem = FormatProblem(this->FrameImage); !problem.empty()) {
    this->Refuse(vtkErrorCode::FileFormatError, "Unable to read " + name + ": " + problem);
    return nullptr;
  }
  // A scan about another circle (2-theta, kappa, ...) would be read as a phi scan: refused. A
  // header that names no axis keeps the phi scan, unless it writes the name empty.
  const std::string axis = DI::toLower(this->FrameImage.getRotationAxis());
  const std::string axisWords = this->FrameImage.getWritten("rotation_axis_name");
  if ((!axis.empty() && axis != "unknown" && axis != "omega" && axis != "phi" && axis != "chi") ||
      (!axisWords.empty() && axis != "omega" && axis != "phi" && axis != "chi")) {
    this->Refuse(vtkErrorCode::CannotOpenFileError,
                 axisWords.empty() ? "Unsupported scan axis \"" + axis + "\" in " + name
                                   : "Unable to read file header " + name + ": its scan axis (" + axisWords +
                                       ") is not omega, phi or chi");
    return nullptr;
  }
  std::string why = LayoutWordsProblem(this->FrameImage);
  // The frame buffers are sized from the first frame's header.
  if (why.empty()) {
    const std::string width = WrittenSize(this->FrameImage, true), height = WrittenSize(this->FrameImage, false);
    why = PixelCountProblem(info->Columns, info->Rows, width + (width.empty() || height.empty() ? "" : ", ") + height);
  }
  if (!why.empty()) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + name + ": " + why);
    return nullptr;
  }
  if (!KeepStoredLayout(this->FrameImage, name, *info, why)) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + name + ": " + why);
    return nullptr;
  }
  const ScanGeometryCheck::Texts written = WrittenGeometry(this->FrameImage);
  // The first frame as the scan's frames compare it, while the record holds its header.
  ScanConsistency::Scan frames = ConsistencyFields(this->FrameImage, info->ScanAxis);
  frames.Frames.push_back(ConsistencyFrame(this->FrameImage, *info, name, info->ScanAxis));
  const ScanGeometryCheck::Texts noNumbers = NoNumbers(this->FrameImage, written);
  // The record's omega or phi of the scan axis is the middle of the frame; the scan starts at
  // the start of the first frame's range.
  const double start = this->FrameImage.getOscillationStart();
  scan = *info;
  // Circles the header does not give (ADSC headers give only the scanned one) stand at zero, and
  // the record says so; one that it gives as no number stays so, and is refused.
  // A value that the header gives stays as it is, infinite or huge ones too, which are refused
  // below with the header's words; so do words of a circle that give a number beyond single
  // precision. The scanned circle stands at the scan's start.
  scan.AssumedAngles = 0;
  double *angles[4] = {&scan.TwoTheta, &scan.Omega, &scan.Phi, &scan.Chi};
  const ScanGeometryCheck::Field fields[4] = {ScanGeometryCheck::TwoThetaField, ScanGeometryCheck::OmegaField,
                                              ScanGeometryCheck::PhiField, ScanGeometryCheck::ChiField};
  for (int a = 0; a < 4; ++a) {
    double &angle = *angles[a];
    if (a > 0 && angle == static_cast<double>(FLT_MAX) && !written[fields[a]].empty() && noNumbers[fields[a]].empty())
      angle = HUGE_VAL;
    const bool given = !(angle == static_cast<double>(FLT_MAX));
    if (a == scan.ScanAxis)
      angle = start;
    else if (!given)
      scan.AssumedAngles |= 1u << a;
    angle = given || a == scan.ScanAxis ? angle * DegreesToRadians : 0;
  }
  scan.AngleIncrement *= DegreesToRadians;
  scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
  scan.StartAngle = start * DegreesToRadians;
  scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
  FrameSize first;
  this->TakeFrameSize(name, *info, first);
  if (!this->CheckHeaderGeometry(scan, name, written, noNumbers))
    return nullptr;
  // The frames of a scan share one size. When the last frame's header gives another, the second
  // frame tells which of the two is the odd one. Where nothing tells, and for a frame that cannot
  // be read, the frame that differs from the first is named when the volume is built.
  FrameSize last, second;
  if (scan.LastFrame - scan.FirstFrame >= 2 && this->ReadFrameSize(scan, scan.LastFrame, last) &&
      !last.SameSize(first) && this->ReadFrameSize(scan, scan.FirstFrame + 1, second)) {
    const FrameSize *odd = &first, *other = &last;
    std::string others = second.Name + " and " + last.Name;
    const bool firstOdd = second.SameSize(last);
    if (second.SameSize(first)) {
      std::swap(odd, other);
      others = first.Name + " and " + second.Name;
    }
    if (firstOdd || odd == &last) {
      this->Refuse(vtkErrorCode::CannotOpenFileError,
                   "Unable to read file header " + odd->Name + ": " +
                     (!odd->Problem.empty() ? odd->Problem
                                            : HeaderFieldText::Differences(odd->Beside(*other), others)));
      return nullptr;
    }
  }
  // The frames agree on the geometry: the first, the second, the last and, where it tells, the
  // second-to-last.
  const auto readFrame = [this, &scan](int index, ScanConsistency::Frame &f) {
    const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame + index);
    const std::string frameName = composed ? composed : "";
    std::unique_ptr<FrameInfo> info(composed ? this->ReadFrameHeader(frameName.c_str()) : nullptr);
    // A frame whose sizes are no whole numbers is named for them when it is read.
    std::string why;
    if (!info || !LayoutWordsProblem(this->FrameImage).empty() || !KeepStoredLayout(this->FrameImage, frameName, *info, why))
      return false;
    f = ConsistencyFrame(this->FrameImage, *info, frameName, scan.ScanAxis);
    return true;
  };
  if (!this->CheckScanConsistency(frames, scan.NumberOfFrames, readFrame))
    return nullptr;
  // A first frame that agrees with the others but whose file holds more than its header and
  // pixels: these files end with their pixels.
  if (!first.Trailing.empty())
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + name + ": " + first.Trailing);
  return nullptr;
}

bool vtkRigakuDTrekReader::ReadFrameSize(const ScanStruct &scan, int number, FrameSize &size)
{
  const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, number);
  if (!composed)
    return false;
  size.Name = composed;
  std::unique_ptr<FrameInfo> info(this->ReadFrameHeader(size.Name.c_str()));
  if (!info)
    return false;
  this->TakeFrameSize(size.Name, *info, size);
  return true;
}

void vtkRigakuDTrekReader::TakeFrameSize(const std::string &name, const FrameInfo &info, FrameSize &size) const
{
  size.Name = name;
  const std::vector<HeaderFieldText::Field> sizes = SizeFields(this->FrameImage, info.Columns, 0, info.Rows, 0);
  size.Width = sizes[0];
  size.Height = sizes[1];
  size.Problem = LayoutWordsProblem(this->FrameImage);
  size.Trailing = this->FrameImage.trailingBytes() ? this->FrameProblemText(name) : std::string();
}

std::string vtkRigakuDTrekReader::FrameProblemText(const std::string &name) const
{
  using HeaderFieldText::Count;
  const DI::DiffractionImage &f = this->FrameImage;
  const std::string header = f.getWritten("header_bytes");
  if (f.headerCut() || std::string(f.getFormat()) == "not readable")
    return "the file of " + Count(DI::fileSizeOf(name), "byte") + " does not hold its header" +
           (f.headerCut() ? ": it ends before the line that closes the header" : "");
  if (f.unknownDataType())
    return "its data type (" + f.getWritten("data_type") +
           ") is unknown: the integer types with \"short\" (2 bytes a pixel) or \"long\" (4 bytes) in their "
           "names are read";
  if (!(f.frameOutsideFile() || f.trailingBytes()) || header.empty())
    return this->GetFrameProblem();
  if (const std::string why = LayoutWordsProblem(f); !why.empty())
    return why;
  const std::string width = WrittenSize(f, true), height = WrittenSize(f, false), type = f.getWritten("data_type");
  const int32_t w = f.getWidth(), h = f.getHeight(), bytes = f.getBytesPerPixel();
  if (f.getHeaderSize() <= 0)
    return "its header length (" + header + ") is " + Count(f.getHeaderSize(), "byte");
  if (w <= 0)
    return "its width (" + width + ") is " + Count(w, "pixel");
  if (h <= 0)
    return "its height (" + height + ") is " + Count(h, "line");
  const std::string layout = width + ", " + height + (type.empty() ? "" : ", " + type);
  const std::string pixels = std::to_string(w) + " x " + std::to_string(h) + " pixels";
  if (const std::string why = PixelCountProblem(w, h, layout); !why.empty())
    return why;
  size_t count = 0;
  DI::DiffractionImage::pixelCount(w, h, count);
  const std::string why = HeaderFieldText::Unfit(
    {"header", static_cast<unsigned long long>(f.getHeaderSize()), header, pixels + " of " + Count(bytes, "byte"),
     static_cast<unsigned long long>(count) * static_cast<unsigned long long>(bytes), layout},
    DI::fileSizeOf(name));
  return why.empty() ? this->GetFrameProblem() : why;
}

bool vtkRigakuDTrekReader::ReadOrientationMatrix(const char *path)
{
  std::string why;
  return this->OrientationFileRead(ReadP4PReversedRows(path, this->aStar, this->bStar, this->cStar, &why), path,
                                   why);
}

int vtkRigakuDTrekReader::ReadFrame(void *buffer, int k, int s, int)
{
  std::string name;
  if (!this->FrameName(k, s, buffer, name))
    return 0;
  const int32_t *pixels = this->ReadFramePixels(name.c_str());
  const ScanStruct &scan = this->Scans[s];
  const int rows = this->FrameImage.getHeight(), columns = this->FrameImage.getWidth();
  // A header read whole whose pixels were refused for the bytes after them: a frame of another
  // size than the scan's is named for its size first, as one that is read.
  const bool sized = pixels || this->FrameImage.trailingBytes();
  if (!pixels && !(sized && (rows != scan.Rows || columns != scan.Columns))) {
    this->Refuse(vtkErrorCode::CannotOpenFileError,
                 "Unable to read frame " + name + ": " + this->FrameProblemText(name));
    return 0;
  }
  if (const std::string why = LayoutWordsProblem(this->FrameImage); !why.empty()) {
    this->Refuse(vtkErrorCode::FileFormatError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  // The buffer holds the scan's frame size: a frame of another size is refused.
  if (rows != scan.Rows || columns != scan.Columns) {
    this->Refuse(vtkErrorCode::FileFormatError,
                 "Unable to read frame " + name + ": " +
                   HeaderFieldText::Differences(SizeFields(this->FrameImage, columns, scan.Columns, rows, scan.Rows)));
    return 0;
  }
  auto *out = static_cast<uint32_t *>(buffer);
  const auto *in = reinterpret_cast<const uint32_t *>(pixels);
  // The library delivers rows downward and columns unmirrored; a scan of another orientation (an
  // R-AXIS plate) takes the lines as they are stored.
  std::unique_ptr<uint32_t[]> stored;
  if (const int o = scan.DetectorOrientation; o != 0) {
    stored.reset(new (std::nothrow) uint32_t[static_cast<size_t>(rows) * columns]);
    if (!stored) {
      this->Refuse(vtkErrorCode::OutOfDiskSpaceError, "No sufficient memory for frame " + name);
      return 0;
    }
    DI::placeStoredLines(in, stored.get(), columns, rows, DI::StoredPlacement{false, (o & 1) != 0, (o & 2) != 0});
    in = stored.get();
  }
  if (this->MedianFilter) {
    if (!this->MedianFilterFrame(out, in, s, this->TrimOffWidth)) {
      this->Refuse(vtkErrorCode::OutOfDiskSpaceError,
                   "No sufficient memory for the median filter of frame " + name);
      return 0;
    }
  } else {
    std::memcpy(out, in, static_cast<size_t>(rows) * columns * sizeof(uint32_t));
  }
  return 4;
}
