// The frame of a scan angle, and of a crossing given by the sine and cosine of its angle.
#ifndef RUVEX_FRAMEANGLE_H
#define RUVEX_FRAMEANGLE_H

#include "ScanStruct.h"

#include <cmath>

namespace ruvex {

constexpr double TwoPi = 6.283185307179586;

// std::fmod(d, 2 pi), then + 2 pi when negative. Within two turns the subtraction is exact,
// which is what fmod gives.
inline double WrapTurn(double d)
{
  double r;
  if (std::fabs(d) < TwoPi)
    r = d;
  else if (d >= TwoPi && d < 2 * TwoPi)
    r = d - TwoPi;
  else if (d <= -TwoPi && d > -2 * TwoPi)
    r = d + TwoPi;
  else
    r = std::fmod(d, TwoPi);
  return r < 0 ? r + TwoPi : r;
}

// atan2(y, x) within 1e-10 rad, or false for a zero or non-finite point.
inline bool RoughAtan2(double y, double x, double &angle)
{
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (!(ax + ay > 0) || !(ax + ay < HUGE_VAL))
    return false;
  const bool steep = ay > ax;
  double t = steep ? ax / ay : ay / ax;
  double base = 0;
  if (t > 0.41421356237309503) { // atan t = pi/4 + atan((t - 1) / (t + 1))
    t = (t - 1) / (t + 1);
    base = 0.78539816339744831;
  }
  // |t| <= tan(pi/8): the alternating series to t^23 leaves less than 2e-11.
  const double t2 = t * t;
  double p = -1.0 / 23;
  p = p * t2 + 1.0 / 21;
  p = p * t2 - 1.0 / 19;
  p = p * t2 + 1.0 / 17;
  p = p * t2 - 1.0 / 15;
  p = p * t2 + 1.0 / 13;
  p = p * t2 - 1.0 / 11;
  p = p * t2 + 1.0 / 9;
  p = p * t2 - 1.0 / 7;
  p = p * t2 + 1.0 / 5;
  p = p * t2 - 1.0 / 3;
  p = p * t2 + 1;
  double a = base + t * p;
  if (steep)
    a = 1.5707963267948966 - a;
  if (x < 0)
    a = 3.1415926535897931 - a;
  angle = std::signbit(y) ? -a : a;
  return true;
}

// The frame k of scan angle a and the angle's position within it (0 to 1) in offset: the angle
// brought into [a0, a0 + 2 pi) going forward, (a0 - 2 pi, a0] going back, so that a position
// just before the start lands near 2 pi; false outside the scan.
inline bool FramePosition(double a, const ScanStruct &scan, int &k, double &offset)
{
  const double delta = scan.AngleIncrement;
  const double position = WrapTurn(delta > 0 ? a - scan.StartAngle : scan.StartAngle - a) /
                          std::fabs(delta);
  const double f = std::floor(position);
  if (!(f >= 0) || !(position < scan.NumberOfFrames))
    return false;
  k = static_cast<int>(f);
  offset = position - f;
  return true;
}

// FramePosition of atan2(sinA, cosA), false also when the offset times the angle step exceeds
// maxOffset (> 0). A close angle decides where every test is clear of its boundary by more
// than the angle's error bound; elsewhere the exact angle does.
inline bool FrameOfCrossing(double sinA, double cosA, const ScanStruct &scan, double maxOffset, int &k)
{
  double a;
  if (RoughAtan2(sinA, cosA, a)) {
    const double delta = scan.AngleIncrement, a0 = scan.StartAngle;
    const double err = 1e-8 + 1e-15 * (std::fabs(a0) + 8); // bound on the error of r, rad
    const double r = WrapTurn(delta > 0 ? a - a0 : a0 - a);
    if (r > err && r < TwoPi - err) {
      const double f = r / std::fabs(delta);
      const double ef = err / std::fabs(delta) + 1e-12 * (f + 1);
      const double lo = f - ef, hi = f + ef;
      if (lo >= scan.NumberOfFrames)
        return false;
      if (lo >= 0 && hi < scan.NumberOfFrames && static_cast<int>(lo) == static_cast<int>(hi)) {
        const int kk = static_cast<int>(lo);
        if (!(maxOffset > 0 && delta > 0)) {
          k = kk;
          return true;
        }
        const double g = (f - kk) * delta, eg = 2 * ef * delta;
        if (g > maxOffset + eg)
          return false;
        if (g < maxOffset - eg) {
          k = kk;
          return true;
        }
      }
    }
  }
  double offset;
  if (!FramePosition(std::atan2(sinA, cosA), scan, k, offset))
    return false;
  return !(maxOffset > 0 && offset * scan.AngleIncrement > maxOffset);
}

} // namespace ruvex

#endif
