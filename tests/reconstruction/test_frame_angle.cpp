// The frame of a crossing, decided from a series angle away from the boundaries, against the
// plain rule: the exact angle, fmod into one turn from the scan's start, the frame's floor.
#include "FrameAngle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// The reference answer: the angle's distance from the scan's start, taken in the scan's direction,
// is wrapped into one turn and divided by the step. A crossing past the last frame returns false
// before k is written; one refused by the offset limit returns false with k already set.
bool PlainFrame(double sinA, double cosA, const ScanStruct &scan, double maxOffset, int &k)
{
  const double delta = scan.AngleIncrement, a = std::atan2(sinA, cosA);
  // fmod keeps the sign of its first argument, so the result can be negative and needs a turn
  // added below.
  double r = std::fmod(delta > 0 ? a - scan.StartAngle : scan.StartAngle - a, 2 * M_PI);
  if (r < 0)
    r += 2 * M_PI;
  const double f = r / std::fabs(delta);
  // Written negated so that a NaN is refused too, before the cast to int.
  if (!(f < scan.NumberOfFrames))
    return false;
  k = static_cast<int>(f);
  // With a negative step the product is never positive, so the limit refuses only in forward
  // scans.
  return !(maxOffset > 0 && (f - k) * delta > maxOffset);
}

void ExpectSame(double sinA, double cosA, const ScanStruct &scan, double maxOffset)
{
  int k = -1, expected = -1;
  const bool mapped = ruvex::FrameOfCrossing(sinA, cosA, scan, maxOffset, k);
  const bool plain = PlainFrame(sinA, cosA, scan, maxOffset, expected);
  ASSERT_EQ(mapped, plain) << "sin " << sinA << " cos " << cosA << " start " << scan.StartAngle
                           << " step " << scan.AngleIncrement << " frames "
                           << scan.NumberOfFrames << " offset " << maxOffset;
  // k is compared only for accepted crossings; what a refusal leaves in it may differ.
  if (plain)
    ASSERT_EQ(k, expected) << "sin " << sinA << " cos " << cosA << " start " << scan.StartAngle;
}

} // namespace

// Angles on and within a hair of frame starts and of the offset limit, where only the exact
// angle can decide, and anywhere else; scans forward and back, starting anywhere.
TEST(FrameAngle, AgreesWithThePlainRuleNearEveryBoundary)
{
  const double deg = M_PI / 180;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 400000; ++i) {
    ScanStruct scan;
    // i % 4 picks both the step and the kind of angle below: frame starts get the -1 degree step,
    // offset limits the random forward one.
    const double steps[] = {0.5, -1.0, 0.05 + std::fabs(u(random)), -3 * std::fabs(u(random))};
    scan.AngleIncrement = steps[i % 4] * deg;
    scan.StartAngle = (i % 3 ? std::round(u(random) * 360) : u(random) * 700) * deg;
    scan.NumberOfFrames = 1 + static_cast<int>(std::fabs(u(random)) * 720);
    const double offsets[] = {0, 0.017453292222222222, std::fabs(u(random)) * 0.03};
    const double offset = offsets[i % 3];
    // The factor 1.2 also reaches past the last frame: with 100 frames, k runs up to 119.
    const int k = static_cast<int>(std::fabs(u(random)) * scan.NumberOfFrames * 1.2);
    const double hair = u(random) * (i % 5 ? 1e-9 : 1e-15);
    double a = u(random) * 4;
    if (i % 4 == 1)
      a = scan.StartAngle + k * scan.AngleIncrement + hair;
    else if (i % 4 == 2)
      a = scan.StartAngle + k * scan.AngleIncrement +
          std::copysign(offset, scan.AngleIncrement) + hair;
    // A common positive scale leaves the angle alone, but squares of values near 1e-300 or 1e300
    // underflow or overflow.
    const double scale = i % 7 ? 1 + 0.1 * u(random) : (i % 2 ? 1e-300 : 1e300);
    ExpectSame(std::sin(a) * scale, std::cos(a) * scale, scan, offset);
  }
}

TEST(FrameAngle, AgreesWithThePlainRuleOnSpecialValues)
{
  const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0, -0.0, 1.0, -1.0, 1e-320, -0.7, inf, -inf, nan};
  // An infinite step with finite angles gives f = 0, and 0 * inf is NaN, which passes the offset
  // test: frame 0.
  const double steps[] = {0.5 * M_PI / 180, -0.5 * M_PI / 180, 0.0, inf, nan, 2.0};
  const double starts[] = {0, M_PI, -M_PI, 100.0, -1e10, nan};
  for (double y : values)
    for (double x : values)
      for (double step : steps)
        for (double start : starts)
          for (int frames : {0, 1, 360})
            for (double offset : {0.0, 0.01, nan}) {
              ScanStruct scan;
              scan.AngleIncrement = step;
              scan.StartAngle = start;
              scan.NumberOfFrames = frames;
              ExpectSame(y, x, scan, offset);
            }
}
