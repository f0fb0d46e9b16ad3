/*
 * Judges the geometry of a scan against the instrument's limits and answers in words: an empty
 * string means usable, other text is a message for the user. Problem takes the fields in a fixed
 * order and stops at the first failure, sending lengths and angles through ValueProblem and the
 * beam centre through BeamProblem. Those build their text with Outside, Named and Number, which
 * quote the header's own words where there are some. UndefinedCircle is a separate question about
 * which circles a format defines. No function keeps state, so they may be called in any order.
 */
#include "ScanGeometryCheck.h"

#include "InstrumentLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ScanGeometryCheck {

namespace {

constexpr double Degrees = 180.0 / 3.14159265358979323846;

// Indexed by Field, so the order must follow the enum. A field added there without a name here
// would leave a null pointer at the end, which the string building cannot take.
const char *const FieldNames[FieldCount] = {
  "wavelength",  "detector distance", "pixel size", "beam centre row", "beam centre column", "2-theta angle",
  "omega angle", "phi angle",         "chi angle",  "start angle",     "angle increment"};

// Both ends count as inside; a NaN or an infinity never does, whatever the limits.
bool Within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// "the wavelength 50 Angstrom", or with the header's words "the start angle (ROTATION=inf 0 1)".
std::string Named(const char *field, double v, const char *unit, const std::string &written)
{
  // The quoted words replace the number and its unit, since they may be in the header's own unit.
  if (!written.empty())
    return std::string("the ") + field + " (" + written + ")";
  // The callers add "is not a number" or "is infinite" themselves, so the value is left out here.
  if (!std::isfinite(v))
    return std::string("the ") + field;
  return std::string("the ") + field + " " + Number(v) + " " + unit;
}

std::string Outside(const char *field, double v, double lo, double hi, const char *unit,
                    const std::string &written)
{
  // A NaN or infinity converted from the header keeps no sign worth showing.
  if (std::isnan(v))
    return Named(field, v, unit, written) + " is not a number";
  // With words to quote, an infinity goes on to the range message, as the words already show what
  // was written.
  if (std::isinf(v) && written.empty())
    return Named(field, v, unit, written) + " is infinite";
  return Named(field, v, unit, written) + " lies outside " + Number(lo) + " to " + Number(hi) + " " + unit;
}

// A beam centre coordinate along a detector side of `size` pixels, at most `off` pixels beyond
// either end.
std::string BeamProblem(const char *field, double v, double size, double off, const std::string &written)
{
  // For a side of 1000 pixels and an `off` of 2000, positions from -2000 to 3000 pass.
  if (Within(v, -off, size + off))
    return std::string();
  const std::string name = std::string("beam centre ") + field;
  // Named gets an empty unit here and below: for a value that is not finite it never prints one.
  if (std::isnan(v))
    return Named(name.c_str(), v, "", written) + " is not a number";
  if (std::isinf(v) && written.empty())
    return Named(name.c_str(), v, "", written) + " is infinite";
  return "the " + name + " " + (written.empty() ? Number(v) : "(" + written + ")") + " lies more than " +
         Number(off) + " pixels off the detector's " + Number(size) + " " + field + "s";
}

// A step of MinIncrement to MaxIncrement degrees a frame, in either sense.
bool UsableStep(double degrees)
{
  return Within(std::fabs(degrees), InstrumentLimits::MinIncrement, InstrumentLimits::MaxIncrement);
}

} // namespace

std::string Number(double v)
{
  // Caught before printing, because printf may show a NaN as "nan" or "-nan".
  if (std::isnan(v))
    return "not a number";
  char text[32];
  // Replacing any zero by 0.0 keeps a negative zero from showing as "-0".
  std::snprintf(text, sizeof text, "%.6g", v == 0 ? 0.0 : v);
  return text;
}

const char *FieldName(Field field) { return field >= 0 && field < FieldCount ? FieldNames[field] : ""; }

// The beam centre and the increment end in the default branch and come back empty unjudged;
// Problem checks those itself.
std::string ValueProblem(Field field, double value, const std::string &written, bool lengthInMm)
{
  using namespace InstrumentLimits;
  switch (field) {
  case WaveLengthField:
    return Within(value, MinWaveLength, MaxWaveLength)
             ? std::string()
             : Outside(FieldNames[field], value, MinWaveLength, MaxWaveLength, "Angstrom", written);
  case DistanceField:
  case PixelSizeField: {
    const double lo = field == DistanceField ? MinDistance : MinPixelSize;
    const double hi = field == DistanceField ? MaxDistance : MaxPixelSize;
    // The comparison is in centimetres whatever the header's unit; only the range in the message
    // changes.
    if (Within(value, lo, hi))
      return std::string();
    // The range in the unit of the words quoted.
    const double mm = lengthInMm && !written.empty() ? 10 : 1;
    // A range of 0.1 to 1000 cm is told as 1 to 10000 mm. The value needs no scaling, since in
    // that case the words are shown in its place.
    return Outside(FieldNames[field], value, lo * mm, hi * mm, mm == 10 ? "mm" : "cm", written);
  }
  case TwoThetaField:
  case OmegaField:
  case PhiField:
  case ChiField:
  case StartAngleField:
    // Radians come in and the limits are in degrees: 3.5 is judged, and shown, as about 200.5.
    return Within(value * Degrees, -MaxAngle, MaxAngle)
             ? std::string()
             : Outside(FieldNames[field], value * Degrees, -MaxAngle, MaxAngle, "degrees", written);
  default:
    return std::string();
  }
}

std::string Problem(const Geometry &g, bool withStep)
{
  using namespace InstrumentLimits;
  const Texts &w = g.Written;
  // Fields whose words give no number come first: there is no value to judge.
  for (int f = 0; f < FieldCount; ++f)
    if (!g.NoNumber[f].empty())
      return std::string("the ") + FieldNames[f] + (w[f].empty() ? "" : " (" + w[f] + ")") + " " + g.NoNumber[f];
  const std::pair<Field, double> lengths[] = {
    {WaveLengthField, g.WaveLength}, {DistanceField, g.Distance}, {PixelSizeField, g.PixelSize}};
  for (const auto &[field, value] : lengths)
    if (std::string why = ValueProblem(field, value, w[field], g.LengthsWrittenInMm); !why.empty())
      return why;
  // Measured in sizes of the detector's larger side, so that a strip may lie beside the beam.
  const double off = MaxBeamCentreOffDetector * std::max(g.Rows, g.Columns);
  // Both directions share the one `off`, and the column is looked at only when the row passes.
  std::string beam = BeamProblem("row", g.BeamRow, g.Rows, off, w[BeamRowField]);
  if (beam.empty())
    beam = BeamProblem("column", g.BeamColumn, g.Columns, off, w[BeamColumnField]);
  if (!beam.empty())
    return beam;
  const std::pair<Field, double> angles[] = {{TwoThetaField, g.TwoTheta},
                                             {OmegaField, g.Omega},
                                             {PhiField, g.Phi},
                                             {ChiField, g.Chi},
                                             {StartAngleField, g.StartAngle}};
  for (const auto &[field, value] : angles)
    if (std::string why = ValueProblem(field, value, w[field]); !why.empty())
      return why;
  // The increment and the end angle are the only values left, and both need the step.
  if (!withStep)
    return std::string();
  if (!UsableStep(g.Increment * Degrees)) {
    // The test above took the step's size, while the message shows it with its sign.
    const std::string why = Outside("angle increment", g.Increment * Degrees, MinIncrement, MaxIncrement,
                                    "degrees a frame", w[IncrementField]);
    // These texts end without a range, so "in either sense" would have nothing to refer to.
    const bool worded = std::isnan(g.Increment) || (std::isinf(g.Increment) && w[IncrementField].empty());
    return worded ? why : why + " in either sense";
  }
  // From 0, 360 frames of 0.5 degrees end at 180. With no frames the end equals the start, which
  // the last test refuses.
  const double end = g.StartAngle + g.Frames * g.Increment;
  // The end angle is computed and has no header words of its own to quote.
  if (!Within(end * Degrees, -MaxAngle, MaxAngle))
    return Outside("end angle", end * Degrees, -MaxAngle, MaxAngle, "degrees", std::string());
  // Frames are told apart by their angles: each step must survive double precision.
  if (g.StartAngle + g.Increment == g.StartAngle || end == g.StartAngle)
    return "the start angle " + Number(g.StartAngle * Degrees) + " degrees and the end angle " +
           Number(end * Degrees) + " degrees cannot be told apart";
  return std::string();
}

std::string UndefinedCircle(const std::string &format, int scanAxis, const std::string &axisName,
                            const std::vector<Circle> &circles)
{
  if (scanAxis != 1 && scanAxis != 2)
    return "its scan turns " + axisName + ", a circle whose axis the " + format +
           " header does not place; omega and phi scans are read";
  const char *scanned = scanAxis == 1 ? "omega" : "phi";
  // The negated comparison lets a NaN through to the message, where "< 1e30" would drop it. A chi
  // of 5 is refused, while 0 or 1e30 is passed over. Names are compared exactly, so the scanned
  // circle must be spelled "omega" or "phi".
  for (const Circle &c : circles)
    if (c.Name != scanned && c.Degrees != 0 && !(std::fabs(c.Degrees) >= 1e30))
      return "its header gives " + c.Name + " " +
             (std::isnan(c.Degrees) ? std::string("as no number") : Number(c.Degrees) + " degrees") +
             (c.Where.empty() ? "" : " (" + c.Where + ")") + ", a circle whose sense the " + format +
             " header does not define";
  return std::string();
}

} // namespace ScanGeometryCheck
