// 2-theta conversions and the slicing rectangle of a lattice plane.

#include "ReciprocalGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using ReciprocalGeometry::LatticePlaneRectangle;
constexpr double Inf = ReciprocalGeometry::ParallelIntercept;

// A triclinic reciprocal lattice in world units, and a volume box around the origin.
const double A[3] = { 300.0, 10.0, -20.0 };
const double B[3] = { 60.0, 280.0, 15.0 };
const double C[3] = { 25.0, -40.0, 260.0 };
const double* const Axes[3] = { A, B, C };
const double Origin[3] = { -800.0, -700.0, -600.0 };
const int Dims[3] = { 40, 35, 30 };
const double Spacing[3] = { 40.0, 40.0, 40.0 };

struct Vec
{
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
Vec operator+(Vec a, Vec b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
Vec operator*(double s, Vec a) { return { s * a.x, s * a.y, s * a.z }; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b)
{
  return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
double len(Vec a) { return std::sqrt(dot(a, a)); }
Vec vec(const double* p) { return { p[0], p[1], p[2] }; }
const Vec a = vec(A), b = vec(B), c = vec(C);

// Lattice points that must lie on the plane, written from the definition of the intercepts: the
// plane through h a*, k b*, l c*, parallel to the axes whose intercept is infinite.
struct PlaneCase
{
  std::string name;
  double hkl[3];
  std::vector<Vec> onPlane;
  std::vector<Vec> offPlane;
};

std::vector<PlaneCase> planeCases()
{
  const Vec o{ 0, 0, 0 };
  return {
    { "(inf,inf,0) through the origin along a* and b*", { Inf, Inf, 0 }, { o, a, b, a + b, 2.0 * a - b },
      { c, -1.0 * c } },
    { "(inf,inf,1) through c* along a* and b*", { Inf, Inf, 1 }, { c, c + a, c + b, c - 3.0 * a },
      { o, a, b } },
    { "(1,1,1) through a*, b*, c*", { 1, 1, 1 }, { a, b, c, (1.0 / 3.0) * (a + b + c) },
      { o, a + b + c } },
    { "(0,inf,inf) the b*c* plane", { 0, Inf, Inf }, { o, b, c, b + c }, { a } },
    { "(2,inf,-1) parallel to b*", { 2, Inf, -1 }, { 2.0 * a, -1.0 * c, 2.0 * a + b, b - 1.0 * c },
      { o } },
  };
}

TEST(LatticePlane, PutsTheLatticePointsOnThePlaneAndCoversTheVolume)
{
  for (const PlaneCase& pc : planeCases())
  {
    SCOPED_TRACE(pc.name);
    double o[3], p1[3], p2[3];
    ASSERT_TRUE(LatticePlaneRectangle(Axes, pc.hkl, Origin, Dims, Spacing, o, p1, p2));
    const Vec O = vec(o), U = vec(p1) - O, V = vec(p2) - O;
    EXPECT_NEAR(dot(U, V), 0.0, 1e-9 * len(U) * len(V)) << "the rectangle has a right angle";
    const Vec n = (1.0 / len(cross(U, V))) * cross(U, V);
    for (const Vec& q : pc.onPlane)
      EXPECT_NEAR(dot(n, q - O), 0.0, 1e-9 * 1000.0);
    for (const Vec& q : pc.offPlane)
      EXPECT_GT(std::fabs(dot(n, q - O)), 1.0);

    // Every corner of the volume projects into the rectangle.
    for (int corner = 0; corner < 8; ++corner)
    {
      Vec p{ Origin[0] + (corner & 1) * Dims[0] * Spacing[0],
        Origin[1] + ((corner >> 1) & 1) * Dims[1] * Spacing[1],
        Origin[2] + ((corner >> 2) & 1) * Dims[2] * Spacing[2] };
      const double u = dot(p - O, U) / dot(U, U);
      const double v = dot(p - O, V) / dot(V, V);
      EXPECT_GE(u, -1e-9);
      EXPECT_LE(u, 1 + 1e-9);
      EXPECT_GE(v, -1e-9);
      EXPECT_LE(v, 1 + 1e-9);
    }
  }
}

TEST(LatticePlane, RefusesIntercepts_ThatDefineNoPlane)
{
  const double zero[3] = { 0, 0, 0 };
  const double* const withZeroAxis[3] = { A, zero, C };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char* name;
    const double* const* axes;
    double hkl[3];
  } cases[] = {
    { "all three parallel", Axes, { Inf, Inf, Inf } },
    { "(0,0,1): both directions along c*", Axes, { 0, 0, 1 } },
    { "(3,0,0): both directions along a*", Axes, { 3, 0, 0 } },
    { "(0,0,inf): two equal points", Axes, { 0, 0, Inf } },
    { "(0,0,0): three equal points", Axes, { 0, 0, 0 } },
    { "a zero axis", withZeroAxis, { 1, 1, 1 } },
    { "a zero axis that is parallel", withZeroAxis, { 1, Inf, 1 } },
    { "a NaN intercept", Axes, { nan, 1, 1 } },
    { "an infinite intercept that is not the parallel marker", Axes, { inf, Inf, 1 } },
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    double o[3] = { 7, 7, 7 }, p1[3] = { 7, 7, 7 }, p2[3] = { 7, 7, 7 };
    EXPECT_FALSE(LatticePlaneRectangle(k.axes, k.hkl, Origin, Dims, Spacing, o, p1, p2));
    EXPECT_EQ(o[0], 7);
    EXPECT_EQ(p1[1], 7);
    EXPECT_EQ(p2[2], 7);
  }
}

TEST(TwoTheta, ConvertsBothWaysAndClampsBeyondTheDiameter)
{
  const double R = 2048.0;
  const double pi = std::acos(-1.0);
  for (double t : { 0.5, 10.0, 60.0, 120.0, 179.0 })
  {
    const double r = 2 * R * std::sin(t * pi / 360.0);
    EXPECT_NEAR(ReciprocalGeometry::RadiusOfTwoTheta(t, R), r, 1e-4) << t;
    EXPECT_NEAR(ReciprocalGeometry::TwoThetaOfRadius(r, R), t, 1e-5) << t;
  }
  // Beyond the diameter of the Ewald sphere: 180 degrees, not NaN.
  EXPECT_NEAR(ReciprocalGeometry::TwoThetaOfRadius(3 * R, R), 180.0, 1e-5);
  EXPECT_FALSE(std::isnan(ReciprocalGeometry::TwoThetaOfRadius(1e300, R)));
  EXPECT_EQ(ReciprocalGeometry::TwoThetaOfRadius(100, 0), 0.0);
  // Angles beyond 180 do not shrink the radius again.
  EXPECT_NEAR(ReciprocalGeometry::RadiusOfTwoTheta(250, R), 2 * R, 1e-3);
  EXPECT_EQ(ReciprocalGeometry::RadiusOfTwoTheta(-5, R), 0.0);
}
}
