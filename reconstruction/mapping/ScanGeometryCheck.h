// The one check of a scan's geometry against what an instrument can have (InstrumentLimits.h),
// shared by the frame-series readers and the Stoe reader. Plain C++.
#ifndef RUVEX_SCANGEOMETRYCHECK_H
#define RUVEX_SCANGEOMETRYCHECK_H

#include <array>
#include <string>
#include <vector>

namespace ScanGeometryCheck {

// The fields of a scan's geometry, in the order they are checked.
enum Field {
  WaveLengthField, DistanceField, PixelSizeField, BeamRowField, BeamColumnField, TwoThetaField,
  OmegaField, PhiField, ChiField, StartAngleField, IncrementField, FieldCount
};

// A text for each field; empty where there is none.
using Texts = std::array<std::string, FieldCount>;

// One scan in the readers' units: Angstrom, cm, pixels, radians.
struct Geometry {
  double WaveLength = 0;
  double Distance = 0;
  double PixelSize = 0;
  // Detector size, and the beam centre's row (along the rows) and column (along the columns).
  double Rows = 0, Columns = 0;
  double BeamRow = 0, BeamColumn = 0;
  double TwoTheta = 0, Omega = 0, Phi = 0, Chi = 0;
  // The scanned angle at the start of the first frame and its step a frame.
  double StartAngle = 0, Increment = 0;
  int Frames = 0;
  // The header's own words for a field ("ROTATION=nan 10.1 0.1"), shown in place of the value
  // that the reader made of them: the header's units, signs and digits, also where a reader
  // turns a sign or single precision loses a value.
  Texts Written;
  // Written quotes the distance and the pixel size in millimetres, as the header gives them: their
  // ranges are told in millimetres too.
  bool LengthsWrittenInMm = false;
  // Where the header's words give no number for a field, why ("is not a number", "is missing"):
  // said of the field with its words in place of a range.
  Texts NoNumber;
};

// The first value that no instrument has, in words that name the field and the value ("the
// detector distance 1e+28 cm lies outside 0.1 to 1000 cm"); empty when every value is usable.
// Without `withStep`, the values of one frame whose step the scan's other frames give: the
// increment and the end angle are not judged.
std::string Problem(const Geometry &g, bool withStep = true);

// "wavelength", "detector distance", "pixel size", ..., "omega angle", ...: a field as the
// messages name it.
const char *FieldName(Field field);

// Why one value (the readers' units: Angstrom, cm, radians) of the wavelength, the distance, the
// pixel size or an angle lies outside what an instrument has, in Problem's words; empty when it
// lies within, and for the other fields. With `lengthInMm` a distance or pixel size quoted by
// `written` in millimetres gets its range in millimetres.
std::string ValueProblem(Field field, double value, const std::string &written, bool lengthInMm = false);

// A number as the messages show it: six significant digits, tiny values as they are, "not a
// number" for a NaN (whose sign bit means nothing), "inf" and "-inf".
std::string Number(double v);

// A circle at a fixed angle as a frame's header writes it: the angle in degrees in the header's own
// sense (1e30 or more counts as not given) and where the header writes it ("header word 171",
// "Chi 5.0000 deg."), or nothing.
struct Circle {
  std::string Name; // "2-theta", "omega", "phi", "chi"
  double Degrees = 0;
  std::string Where;
};

// Headers without axis vectors (ADSC, MarCCD, mar345, MAR300, mini-CBF) place only the scanned
// circle, along the detector's fast direction, and define its sense alone. Why a scan of such a
// format (named in `format`) cannot be read: a scanned circle other than omega and phi (scanAxis
// 1 omega, 2 phi, else `axisName`), or another of the circles given at an angle other than 0,
// quoted as the header writes it. Empty when it can be read.
std::string UndefinedCircle(const std::string &format, int scanAxis, const std::string &axisName,
                            const std::vector<Circle> &circles);

} // namespace ScanGeometryCheck

#endif
