/*
 * Computes scattering angles, axis matrices and plane placements from plain 3-vectors, keeping no
 * state between calls. ReciprocalMatrices and LatticePlaneRectangle work in local arrays and copy
 * out as their last step, so a refusal leaves the caller's arrays untouched. Tests for parallel or
 * coplanar vectors compare against the product of the lengths, which makes them independent of the
 * unit the axes are given in.
 */
#include "ReciprocalGeometry.h"

#include <vtkMath.h>

#include <algorithm>
#include <cmath>

namespace ReciprocalGeometry
{
namespace
{
constexpr double Pi = 3.1415926;

bool finite3(const double v[3])
{
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

double norm3(const double v[3])
{
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void sub3(const double a[3], const double b[3], double out[3])
{
  for (int i = 0; i < 3; ++i)
    out[i] = a[i] - b[i];
}

// Two vectors span a plane when their cross product is not negligible against their lengths.
bool spanPlane(const double d0[3], const double d1[3], double n[3])
{
  vtkMath::Cross(d0, d1, n);
  const double scale = norm3(d0) * norm3(d1);
  // The ratio of the two norms is the sine of the angle between the vectors: (1, 0, 0) and (1,
  // 1e-10, 0) give 1e-10 and are refused as parallel.
  return scale > 0 && std::isfinite(scale) && norm3(n) > 1e-9 * scale;
}
}

double TwoThetaOfRadius(double r, double ewaldRadius)
{
  // Written as a negated comparison so that a NaN radius is caught too.
  if (!(ewaldRadius > 0) || !std::isfinite(r))
    return 0.0;
  // s is the sine of half the angle. With r = R it is 0.5, whose arcsine is 30 degrees, and the
  // factor 360 / Pi doubles that to 60.
  const double s = std::clamp(r * 0.5 / ewaldRadius, -1.0, 1.0);
  // 180 at most: the rounded pi would put the limiting sphere a hair beyond it.
  return std::min(180.0, std::asin(s) * 360.0 / Pi);
}

double RadiusOfTwoTheta(double twoTheta, double ewaldRadius)
{
  if (!std::isfinite(twoTheta))
    return 0.0;
  const double t = std::clamp(twoTheta, 0.0, 180.0);
  // The same relation solved for r: 60 degrees gives 2R * sin(30 degrees) = R.
  return 2.0 * ewaldRadius * std::sin(t * Pi / 360.0);
}

bool ReciprocalMatrices(
  const double* const axes[3], double axesMatrix[3][3], double hklMatrix[3][3])
{
  double lengths = 1.0;
  for (int j = 0; j < 3; ++j)
  {
    if (!axes[j] || !finite3(axes[j]) || norm3(axes[j]) == 0.0)
      return false;
    lengths *= norm3(axes[j]);
  }
  double m[3][3], inv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m[i][j] = axes[j][i];
  // The determinant is the volume of the cell; against the product of the edge lengths it is the
  // sine-like measure of how far the three axes are from one plane.
  const double det = vtkMath::Determinant3x3(m);
  // Perpendicular axes of length 0.001 have a determinant of 1e-9 but also a length product of
  // 1e-9, so they pass; a fixed threshold would refuse them for being short.
  if (!std::isfinite(det) || !std::isfinite(lengths) || std::fabs(det) <= 1e-9 * lengths)
    return false;
  vtkMath::Invert3x3(m, inv);
  for (int i = 0; i < 3; ++i)
    if (!finite3(inv[i]))
      return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      axesMatrix[i][j] = m[i][j];
      hklMatrix[i][j] = inv[i][j];
    }
  return true;
}

void SetReciprocalAxes(const double* a, const double* b, const double* c, double axesMatrix[3][3],
  double hklMatrix[3][3], bool& valid)
{
  if (!a || !b || !c)
    return;
  const double* const axes[3] = { a, b, c };
  valid = ReciprocalMatrices(axes, axesMatrix, hklMatrix);
  // A failed ReciprocalMatrices writes nothing, so the matrices of the previous axes would
  // otherwise remain.
  if (!valid)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        axesMatrix[i][j] = hklMatrix[i][j] = 0.0;
}

void PlaneIntercepts(
  const double normal[3], const double origin[3], const double axesMatrix[3][3], double t[3])
{
  const double n = norm3(normal);
  const double d = vtkMath::Dot(normal, origin);
  for (int j = 0; j < 3; ++j)
  {
    const double axis[3] = { axesMatrix[0][j], axesMatrix[1][j], axesMatrix[2][j] };
    const double along = vtkMath::Dot(normal, axis);
    // Relative to the lengths, so that an axis lying in a plane that was itself computed (and
    // so carries rounding) still counts as parallel.
    t[j] = ParallelIntercept;
    // A zero normal or a zero axis makes both sides 0, and the strict comparison then keeps
    // ParallelIntercept.
    if (std::fabs(along) > 1e-9 * n * norm3(axis))
    {
      // The point t * axis lies on the plane when t * along = d. Normal (0, 0, 1), origin (0, 0,
      // 2) and axis (0, 0, 4) give 2 / 4 = 0.5.
      const double value = d / along;
      if (std::isfinite(value))
        t[j] = value;
    }
  }
}

bool LatticePlaneRectangle(const double* const axes[3], const double hkl[3], const double origin[3],
  const int dims[3], const double spacing[3], double planeOrigin[3], double point1[3],
  double point2[3])
{
  for (int j = 0; j < 3; ++j)
    if (!axes[j] || !finite3(axes[j]) || norm3(axes[j]) == 0.0)
      return false;

  double directions[3][3];
  double points[3][3];
  int nd = 0, np = 0;
  for (int j = 0; j < 3; ++j)
  {
    // ParallelIntercept is itself a finite double, so this test has to come before any arithmetic
    // on the component; the finite check below would let it through.
    if (hkl[j] == ParallelIntercept)
    {
      std::copy(axes[j], axes[j] + 3, directions[nd++]);
      continue;
    }
    if (!std::isfinite(hkl[j]))
      return false;
    // The component multiplies the axis, as in the result of PlaneIntercepts; it is not a
    // reciprocal index. A value of 0.5 marks the middle of the axis.
    for (int i = 0; i < 3; ++i)
      points[np][i] = hkl[j] * axes[j][i];
    ++np;
  }

  double d0[3], d1[3];
  // nd + np is 3 here, so each case has the points it reads: two directions leave one point, one
  // leaves two, none leaves three. Three directions leave no point to place the plane by.
  switch (nd)
  {
    case 2:
      std::copy(directions[0], directions[0] + 3, d0);
      std::copy(directions[1], directions[1] + 3, d1);
      break;
    case 1:
      std::copy(directions[0], directions[0] + 3, d0);
      sub3(points[0], points[1], d1);
      break;
    case 0:
      sub3(points[0], points[2], d0);
      sub3(points[1], points[2], d1);
      break;
    default:
      return false;
  }
  double n[3];
  if (!spanPlane(d0, d1, n))
    return false;

  double frame[3][3] = { { d0[0], d0[1], d0[2] }, { d1[0], d1[1], d1[2] }, { n[0], n[1], n[2] } };
  double e[3][3];
  vtkMath::Orthogonalize3x3(frame, e);
  // The third row lies along the normal; make sure of it, whatever the orthogonalisation chose.
  if (vtkMath::Dot(e[2], n) < 0)
    for (int i = 0; i < 3; ++i)
      e[2][i] = -e[2][i];

  double umin = HUGE_VAL, umax = -HUGE_VAL, vmin = HUGE_VAL, vmax = -HUGE_VAL;
  for (int corner = 0; corner < 8; ++corner)
  {
    double p[3];
    // Bit i of corner picks the near or far side along axis i: corner 5, binary 101, is far in x
    // and z and near in y.
    for (int i = 0; i < 3; ++i)
      p[i] = origin[i] + ((corner >> i) & 1) * dims[i] * spacing[i];
    const double u = vtkMath::Dot(e[0], p);
    const double v = vtkMath::Dot(e[1], p);
    umin = std::min(umin, u);
    umax = std::max(umax, u);
    vmin = std::min(vmin, v);
    vmax = std::max(vmax, v);
  }
  // Every point found above lies in the plane, so the first one is enough to give its distance
  // along the normal.
  const double d = vtkMath::Dot(e[2], points[0]);

  double o[3], p1[3], p2[3];
  for (int i = 0; i < 3; ++i)
  {
    // Back from plane coordinates to world: point1 differs from the corner only in u and point2
    // only in v, so the two edges are perpendicular.
    o[i] = umin * e[0][i] + vmin * e[1][i] + d * e[2][i];
    p1[i] = umax * e[0][i] + vmin * e[1][i] + d * e[2][i];
    p2[i] = umin * e[0][i] + vmax * e[1][i] + d * e[2][i];
  }
  if (!finite3(o) || !finite3(p1) || !finite3(p2))
    return false;
  std::copy(o, o + 3, planeOrigin);
  std::copy(p1, p1 + 3, point1);
  std::copy(p2, p2 + 3, point2);
  return true;
}
}
