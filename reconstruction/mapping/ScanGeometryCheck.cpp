#include "ScanGeometryCheck.h"

#include "InstrumentLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ScanGeometryCheck {

namespace {

constexpr double Degrees = 180.0 / 3.14159265358979323846;

bool Within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

std::string Outside(const char *field, double v, double lo, double hi, const char *unit)
{
  return std::string("the ") + field + " " + Number(v) + " " + unit + " lies outside " + Number(lo) +
         " to " + Number(hi) + " " + unit;
}

// A beam centre coordinate along a detector side of `size` pixels, at most `off` pixels beyond
// either end.
std::string BeamProblem(const char *field, double v, double size, double off)
{
  if (Within(v, -off, size + off))
    return std::string();
  return std::string("the beam centre ") + field + " " + Number(v) + " lies more than " + Number(off) +
         " pixels off the detector's " + Number(size) + " " + field + "s";
}

} // namespace

std::string Number(double v)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string Problem(const Geometry &g)
{
  using namespace InstrumentLimits;
  if (!Within(g.WaveLength, MinWaveLength, MaxWaveLength))
    return Outside("wavelength", g.WaveLength, MinWaveLength, MaxWaveLength, "Angstrom");
  if (!Within(g.Distance, MinDistance, MaxDistance))
    return Outside("detector distance", g.Distance, MinDistance, MaxDistance, "cm");
  if (!Within(g.PixelSize, MinPixelSize, MaxPixelSize))
    return Outside("pixel size", g.PixelSize, MinPixelSize, MaxPixelSize, "cm");
  // Measured in sizes of the detector's larger side, so that a strip may lie beside the beam.
  const double off = MaxBeamCentreOffDetector * std::max(g.Rows, g.Columns);
  std::string beam = BeamProblem("row", g.BeamRow, g.Rows, off);
  if (beam.empty())
    beam = BeamProblem("column", g.BeamColumn, g.Columns, off);
  if (!beam.empty())
    return beam;
  const struct {
    const char *Field;
    double Value;
  } angles[] = {{"2-theta angle", g.TwoTheta}, {"omega angle", g.Omega}, {"phi angle", g.Phi},
                {"chi angle", g.Chi},          {"start angle", g.StartAngle}};
  for (const auto &a : angles)
    if (!Within(a.Value * Degrees, -MaxAngle, MaxAngle))
      return Outside(a.Field, a.Value * Degrees, -MaxAngle, MaxAngle, "degrees");
  const double step = std::fabs(g.Increment * Degrees);
  if (!Within(step, MinIncrement, MaxIncrement))
    return Outside("angle increment", g.Increment * Degrees, MinIncrement, MaxIncrement,
                   "degrees a frame (either sense)");
  const double end = g.StartAngle + g.Frames * g.Increment;
  if (!Within(end * Degrees, -MaxAngle, MaxAngle))
    return Outside("end angle", end * Degrees, -MaxAngle, MaxAngle, "degrees");
  // Frames are told apart by their angles: each step must survive double precision.
  if (g.StartAngle + g.Increment == g.StartAngle || end == g.StartAngle)
    return "the start angle " + Number(g.StartAngle * Degrees) + " degrees and the end angle " +
           Number(end * Degrees) + " degrees cannot be told apart";
  return std::string();
}

} // namespace ScanGeometryCheck
