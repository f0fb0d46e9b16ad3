// The direct cell of a set of reciprocal axes, against simulated crystals of known cell and the
// metric tensor of the reciprocal axes.

#include "FrameSimulator.h"
#include "ReciprocalGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using ReciprocalGeometry::DirectCellOf;
// Multiplying by this turns degrees into radians for the cosines, and dividing by it turns the
// results of acos back.
constexpr double Deg = 3.14159265358979323846 / 180.0;

// Angles are in degrees. The member order matters: the brace lists of the cases and the return of
// cellFromMetric fill the struct by position.
struct Cell
{
  double a, b, c, alpha, beta, gamma;
};

// The root corrects the product of the lengths for oblique angles. With three right angles it is
// 1, so 10 x 8 x 5 gives 400; with gamma 120 the cosine is -0.5 and the root is sqrt(0.75). Angles
// that cannot close a cell make the radicand negative and the result NaN.
double cellVolume(const Cell& k)
{
  const double ca = std::cos(k.alpha * Deg), cb = std::cos(k.beta * Deg), cg = std::cos(k.gamma * Deg);
  return k.a * k.b * k.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

// The direct metric tensor is the inverse of the reciprocal one (the Gram matrix of a*, b*, c*).
Cell cellFromMetric(const double s[3][3])
{
  // Dot products of the axes lose the handedness: negating z in all three rows leaves g unchanged.
  // That is why expectCell takes the handedness as a separate argument.
  double g[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      g[i][j] = s[i][0] * s[j][0] + s[i][1] * s[j][1] + s[i][2] * s[j][2];
  // This equals the squared triple product of the axes, so it is positive for independent axes and
  // zero for coplanar ones, where the division below has no usable result.
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
    g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) + g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  double d[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      // Cofactor of (j, i) over the determinant.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      // The cyclic indices already carry the cofactor's sign, so no factor of -1 is needed. For i
      // = 0, j = 1 they give g[2][1] * g[0][2] - g[2][2] * g[0][1].
      d[i][j] = (g[r0][c0] * g[r1][c1] - g[r0][c1] * g[r1][c0]) / det;
    }
  const double a = std::sqrt(d[0][0]), b = std::sqrt(d[1][1]), c = std::sqrt(d[2][2]);
  // Off-diagonal entries are products of two lengths and a cosine: entry (1,2) is b c cos(alpha),
  // so alpha pairs with b and c, beta with a and c, gamma with a and b.
  return { a, b, c, std::acos(d[1][2] / (b * c)) / Deg, std::acos(d[0][2] / (a * c)) / Deg,
    std::acos(d[0][1] / (a * b)) / Deg };
}

void expectCell(const Cell& want, const double s[3][3], bool leftHanded, const std::string& what)
{
  const auto cell = DirectCellOf(s[0], s[1], s[2]);
  // A failed ASSERT returns from this helper but not from the test that called it, so the
  // remaining crystals are still checked.
  ASSERT_TRUE(cell.Valid) << what;
  EXPECT_EQ(cell.LeftHanded, leftHanded) << what;
  const double values[6] = { cell.A, cell.B, cell.C, cell.Alpha, cell.Beta, cell.Gamma };
  const double wanted[6] = { want.a, want.b, want.c, want.alpha, want.beta, want.gamma };
  // The tolerance is relative: a length of 10 may be off by 1e-6, an angle of 90 by 9e-6.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(values[i], wanted[i], 1e-7 * std::fabs(wanted[i])) << what << ", value " << i;
  // The wanted volume is positive for left-handed axes too, so a signed triple product would fail
  // here.
  EXPECT_NEAR(cell.Volume, cellVolume(want), 1e-7 * cellVolume(want)) << what;
}
}

TEST(DirectCell, SimulatedCrystalsGiveTheirCellInAnyOrientationAndHandedness)
{
  const struct
  {
    const char* name;
    Cell cell;
  } cases[] = {
    { "cubic", { 10, 10, 10, 90, 90, 90 } },
    { "orthorhombic", { 10, 8, 5, 90, 90, 90 } },
    { "hexagonal", { 11.547, 11.547, 20, 90, 90, 120 } },
    { "monoclinic", { 7.3, 9.1, 12.4, 90, 104.5, 90 } },
    { "triclinic", { 5.2, 6.7, 8.9, 78.3, 95.6, 112.4 } },
  };
  for (const auto& c : cases)
  {
    sim::Crystal x = sim::Crystal::FromCell(c.cell.a, c.cell.b, c.cell.c, c.cell.alpha, c.cell.beta, c.cell.gamma);
    // Turning the crystal takes its axes off the coordinate axes, so a result that depended on
    // orientation would show.
    x.Rotate({ 0.3, -0.5, 0.8 }, 37.0);
    double s[3][3];
    for (int i = 0; i < 3; ++i)
    {
      const sim::Vec3 v = x.Star(i);
      s[i][0] = v.x;
      s[i][1] = v.y;
      s[i][2] = v.z;
    }
    expectCell(c.cell, s, false, c.name);
    // The metric tensor, a second formulation, agrees too.
    const Cell m = cellFromMetric(s);
    expectCell(m, s, false, std::string(c.name) + " (metric)");

    // A mirror image has the same cell, all lengths positive, and is left-handed.
    double mirrored[3][3];
    for (int i = 0; i < 3; ++i)
    {
      mirrored[i][0] = s[i][0];
      mirrored[i][1] = s[i][1];
      mirrored[i][2] = -s[i][2];
    }
    expectCell(c.cell, mirrored, true, std::string(c.name) + " mirrored");
  }
}

TEST(DirectCell, RightAnglesShowAsRightAngles)
{
  // The third axis points down, which makes the triple product -0.001 and the set left-handed.
  // Lengths of 0.1 give edges of 10 and a volume of 1000.
  const double s[3][3] = { { 0.1, 0, 0 }, { 0, 0.1, 0 }, { 0, 0, -0.1 } };
  const auto cell = DirectCellOf(s[0], s[1], s[2]);
  ASSERT_TRUE(cell.Valid);
  EXPECT_TRUE(cell.LeftHanded);
  EXPECT_DOUBLE_EQ(cell.A, 10);
  EXPECT_DOUBLE_EQ(cell.C, 10);
  EXPECT_DOUBLE_EQ(cell.Alpha, 90);
  EXPECT_DOUBLE_EQ(cell.Gamma, 90);
  EXPECT_NEAR(cell.Volume, 1000, 1e-9);
}

TEST(DirectCell, DegenerateAxesGiveNoCell)
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the coplanar case the third row is the sum of the first two. The nearly coplanar one has a
  // determinant of 0.1 x 0.1 x 1e-13 = 1e-15, so comparing it with exactly zero would not be
  // enough to refuse it.
  const struct
  {
    const char* name;
    double s[3][3];
  } cases[] = {
    { "all zero", { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } } },
    { "one zero", { { 0.1, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0.1 } } },
    { "parallel", { { 0.1, 0.02, 0 }, { -0.2, -0.04, 0 }, { 0, 0, 0.1 } } },
    { "coplanar", { { 0.1, 0, 0.01 }, { 0, 0.1, 0.02 }, { 0.1, 0.1, 0.03 } } },
    { "nearly coplanar", { { 0.1, 0, 0 }, { 0, 0.1, 0 }, { 0.1, 0.1, 1e-13 } } },
    { "infinite", { { inf, 0, 0 }, { 0, 0.1, 0 }, { 0, 0, 0.1 } } },
    { "not a number", { { 0.1, 0, 0 }, { 0, nan, 0 }, { 0, 0, 0.1 } } },
  };
  for (const auto& c : cases)
  {
    const auto cell = DirectCellOf(c.s[0], c.s[1], c.s[2]);
    EXPECT_FALSE(cell.Valid) << c.name;
  }
}
