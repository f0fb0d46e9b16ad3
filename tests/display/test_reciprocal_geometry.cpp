// 2-theta conversions, [h,k,l] of world points, plane intercepts and the slicing rectangle of a
// lattice plane.

#include "ReciprocalGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using ReciprocalGeometry::LatticePlaneRectangle;
// Marks an axis the plane runs parallel to. It is a value of its own and not the floating-point
// infinity, which the refusal test below passes as an invalid intercept. The tests compare with it
// by ==.
constexpr double Inf = ReciprocalGeometry::ParallelIntercept;

// A triclinic reciprocal lattice in world units, and a volume box around the origin.
const double A[3] = { 300.0, 10.0, -20.0 };
const double B[3] = { 60.0, 280.0, 15.0 };
const double C[3] = { 25.0, -40.0, 260.0 };
// Indexed as Axes[axis][component], the transpose of the matrices filled by ReciprocalMatrices.
const double* const Axes[3] = { A, B, C };
const double Origin[3] = { -800.0, -700.0, -600.0 };
// Together with Origin and Spacing this centres the box on the world origin: x runs from -800 to
// -800 + 40 x 40 = 800, y from -700 to 700 and z from -600 to 600.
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
  // Intercepts along a*, b* and c*, counted in lengths of those axes, so 2 in the first place
  // means the point 2a*.
  double hkl[3];
  std::vector<Vec> onPlane;
  std::vector<Vec> offPlane;
};

// Points on a plane are built from its intercept points plus steps along the parallel axes: for
// (2,inf,-1), adding b* to 2a* or to -c* stays on the plane. The off-plane points catch a plane
// that is parallel to the right one but shifted, such as one through the origin instead of c*.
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
    // The function returns one corner and the far ends of the two edges that leave it, so the
    // edges are differences from o.
    const Vec O = vec(o), U = vec(p1) - O, V = vec(p2) - O;
    EXPECT_NEAR(dot(U, V), 0.0, 1e-9 * len(U) * len(V)) << "the rectangle has a right angle";
    // Scaling the normal to unit length makes the dot products below distances in world units:
    // within 1e-6 for points on the plane, more than 1 for the others.
    const Vec n = (1.0 / len(cross(U, V))) * cross(U, V);
    for (const Vec& q : pc.onPlane)
      EXPECT_NEAR(dot(n, q - O), 0.0, 1e-9 * 1000.0);
    for (const Vec& q : pc.offPlane)
      EXPECT_GT(std::fabs(dot(n, q - O)), 1.0);

    // Every corner of the volume projects into the rectangle.
    for (int corner = 0; corner < 8; ++corner)
    {
      // The three bits of the counter choose the low or high side in x, y and z. Corner 5 is
      // binary 101, which gives (800, -700, 600).
      Vec p{ Origin[0] + (corner & 1) * Dims[0] * Spacing[0],
        Origin[1] + ((corner >> 1) & 1) * Dims[1] * Spacing[1],
        Origin[2] + ((corner >> 2) & 1) * Dims[2] * Spacing[2] };
      // Position along each edge as a fraction of its length, 0 at o and 1 at the far end. The two
      // can be taken independently because the edges are perpendicular.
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
    // The sevens are sentinels: a refused call must leave the caller's points as they were, and
    // one component of each array is checked for that.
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
    // The radius is 2R sin(theta), and t * pi / 360 is half of 2-theta in radians. For 60 degrees
    // the sine is 0.5, so the radius equals R, 2048.
    const double r = 2 * R * std::sin(t * pi / 360.0);
    EXPECT_NEAR(ReciprocalGeometry::RadiusOfTwoTheta(t, R), r, 1e-4) << t;
    EXPECT_NEAR(ReciprocalGeometry::TwoThetaOfRadius(r, R), t, 1e-5) << t;
  }
  // Beyond the diameter of the Ewald sphere: 180 degrees, not NaN.
  EXPECT_NEAR(ReciprocalGeometry::TwoThetaOfRadius(3 * R, R), 180.0, 1e-5);
  // A radius this large overflows if it is squared, which could turn into NaN on the way to the
  // angle.
  EXPECT_FALSE(std::isnan(ReciprocalGeometry::TwoThetaOfRadius(1e300, R)));
  // A sphere without a radius gives exactly 0, not the outcome of a division by zero.
  EXPECT_EQ(ReciprocalGeometry::TwoThetaOfRadius(100, 0), 0.0);
  // Angles beyond 180 do not shrink the radius again.
  EXPECT_NEAR(ReciprocalGeometry::RadiusOfTwoTheta(250, R), 2 * R, 1e-3);
  // Negative angles are held at 0, so no negative radius comes out.
  EXPECT_EQ(ReciprocalGeometry::RadiusOfTwoTheta(-5, R), 0.0);
}

TEST(ReciprocalMatrices, MapLatticePointsToTheirIndices)
{
  double axes[3][3], hkl[3][3];
  ASSERT_TRUE(ReciprocalGeometry::ReciprocalMatrices(Axes, axes, hkl));
  // Fractional triples are included because indices of arbitrary points must come back unrounded.
  const double triples[][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 2, -3, 5 }, { 0.5, 0.25, -1.5 } };
  for (const auto& t : triples)
  {
    // Combining the axes with t gives the world point, and multiplying hkl by that point must
    // return t. This holds only if hkl is the inverse of the matrix with the axes as columns.
    const Vec x = t[0] * a + t[1] * b + t[2] * c;
    const double p[3] = { x.x, x.y, x.z };
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_NEAR(hkl[i][0] * p[0] + hkl[i][1] * p[1] + hkl[i][2] * p[2], t[i], 1e-12);
      // Component i of a* sits in row i of the first column, which pins down the column layout.
      EXPECT_EQ(axes[i][0], Axes[0][i]);
    }
  }
}

TEST(ReciprocalMatrices, RefuseAxesThatDefineNoIndices)
{
  const double zero[3] = { 0, 0, 0 };
  // The second vector leaves the plane of a* and b* by about 2.6e-11 in z against components of
  // hundreds. The determinant need not be exactly zero, yet the axes must still be refused.
  const Vec sum = a + b, almost = a + b + 1e-13 * c;
  const double inPlane[3] = { sum.x, sum.y, sum.z };
  const double nearlyInPlane[3] = { almost.x, almost.y, almost.z };
  const double nan[3] = { std::nan(""), 0, 1 };
  const double inf[3] = { HUGE_VAL, 0, 1 };
  const double tiny = 1e-300;
  // These axes are perpendicular and finite, but their volume of 1e-900 is below the range of a
  // double and becomes 0.
  const double t0[3] = { tiny, 0, 0 }, t1[3] = { 0, tiny, 0 }, t2[3] = { 0, 0, tiny };
  struct Case
  {
    const char* name;
    const double* axes[3];
  } cases[] = {
    { "a missing axis", { A, nullptr, C } },
    { "a zero axis", { A, zero, C } },
    { "c* = a* + b*", { A, B, inPlane } },
    { "c* within rounding of a* + b*", { A, B, nearlyInPlane } },
    { "a NaN component", { A, B, nan } },
    { "an infinite component", { inf, B, C } },
    { "axes so short that the cell volume underflows", { t0, t1, t2 } },
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    double axes[3][3], hkl[3][3];
    EXPECT_FALSE(ReciprocalGeometry::ReciprocalMatrices(k.axes, axes, hkl));
  }

  // A widget's matrices: missing axes change nothing, degenerate ones clear them.
  double axes[3][3], hkl[3][3];
  bool valid = false;
  // The three calls build on each other: the first fills the matrices, the null axis must then
  // leave them valid, and the zero axis must clear both. Starting with valid false shows that
  // success sets it.
  ReciprocalGeometry::SetReciprocalAxes(A, B, C, axes, hkl, valid);
  ASSERT_TRUE(valid);
  ReciprocalGeometry::SetReciprocalAxes(A, nullptr, C, axes, hkl, valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(axes[0][0], A[0]);
  ReciprocalGeometry::SetReciprocalAxes(A, zero, C, axes, hkl, valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(axes[0][0], 0.0);
  EXPECT_EQ(hkl[1][1], 0.0);
}

TEST(PlaneIntercepts, PutEachFiniteInterceptOnThePlane)
{
  double axes[3][3], hkl[3][3];
  ASSERT_TRUE(ReciprocalGeometry::ReciprocalMatrices(Axes, axes, hkl));
  // Planes written from lattice points they contain, and the intercepts those points give.
  struct Case
  {
    const char* name;
    // Three points on the plane that are not in one line; their differences give the normal.
    Vec p0, p1, p2;
    double expected[3];
  } cases[] = {
    { "through 2a*, 3b*, -c*", 2.0 * a, 3.0 * b, -1.0 * c, { 2, 3, -1 } },
    { "through 2a* and -c*, along b*", 2.0 * a, 2.0 * a + b, -1.0 * c, { 2, Inf, -1 } },
    { "through c*, along a* and b*", c, c + a, c + b, { Inf, Inf, 1 } },
    { "through the origin", Vec{ 0, 0, 0 }, a + 2.0 * b, b - c, { 0, 0, 0 } },
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    // Scaled normals too: the answer must not depend on the normal's length.
    for (double scale : { 1.0, 1e-6, 1e6 })
    {
      // The cross product's length depends on the chosen points and is scaled further here, while
      // the plane stays the same.
      const Vec n = scale * cross(k.p1 - k.p0, k.p2 - k.p0);
      const double normal[3] = { n.x, n.y, n.z }, origin[3] = { k.p0.x, k.p0.y, k.p0.z };
      double t[3];
      ReciprocalGeometry::PlaneIntercepts(normal, origin, axes, t);
      // Parallel axes must give the marker exactly, since callers can tell them only by
      // comparison; finite intercepts may carry rounding.
      for (int j = 0; j < 3; ++j)
        if (k.expected[j] == Inf)
          EXPECT_EQ(t[j], Inf);
        else
          EXPECT_NEAR(t[j], k.expected[j], 1e-9);
    }
  }
  // The rectangle of a lattice plane parallel to a* and b* carries rounding in its normal: both
  // still count as parallel.
  const double inf2[3] = { Inf, Inf, 1 };
  double o[3], p1[3], p2[3];
  ASSERT_TRUE(LatticePlaneRectangle(Axes, inf2, Origin, Dims, Spacing, o, p1, p2));
  const Vec n = cross(vec(p1) - vec(o), vec(p2) - vec(o));
  const double normal[3] = { n.x, n.y, n.z };
  double t[3];
  // The origin passed in is a corner of the rectangle, not a lattice point. Any point of the plane
  // must give the same intercepts.
  ReciprocalGeometry::PlaneIntercepts(normal, o, axes, t);
  EXPECT_EQ(t[0], Inf);
  EXPECT_EQ(t[1], Inf);
  EXPECT_NEAR(t[2], 1.0, 1e-9);
  // No normal, or no axes: no crossing anywhere.
  const double none[3] = { 0, 0, 0 };
  ReciprocalGeometry::PlaneIntercepts(none, o, axes, t);
  EXPECT_TRUE(t[0] == Inf && t[1] == Inf && t[2] == Inf);
  // The normal is a good one here, so the result must come from the axes having no length.
  const double zeroAxes[3][3] = {};
  ReciprocalGeometry::PlaneIntercepts(normal, o, zeroAxes, t);
  EXPECT_TRUE(t[0] == Inf && t[1] == Inf && t[2] == Inf);
}
}
