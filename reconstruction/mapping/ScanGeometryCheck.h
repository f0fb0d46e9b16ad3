// The one check of a scan's geometry against what an instrument can have (InstrumentLimits.h),
// shared by the frame-series readers and the Stoe reader. Plain C++.
#ifndef RUVEX_SCANGEOMETRYCHECK_H
#define RUVEX_SCANGEOMETRYCHECK_H

#include <string>

namespace ScanGeometryCheck {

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
};

// The first value that no instrument has, in words that name the field and the value ("the
// detector distance 1e+28 cm lies outside 0.1 to 1000 cm"); empty when every value is usable.
std::string Problem(const Geometry &g);

// A number as the messages print it (six significant digits).
std::string Number(double v);

} // namespace ScanGeometryCheck

#endif
