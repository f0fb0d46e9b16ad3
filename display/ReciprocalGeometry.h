#pragma once
// Reciprocal-space helpers of the volume display: 2-theta of a radius and back, [h,k,l] of a world
// point, the intercepts of a plane with the axes, and the slicing rectangle of a lattice plane given
// by its intercepts.

namespace ReciprocalGeometry
{
// An intercept equal to this value means the plane is parallel to that axis.
constexpr double ParallelIntercept = 1.7976931348623157e308;

// 2-theta in degrees of a reciprocal vector of length r on the Ewald sphere of radius R (world
// units), with pi taken as 3.1415926. Lengths at and beyond the sphere's diameter give 180, not
// NaN; R <= 0 gives 0.
double TwoThetaOfRadius(double r, double ewaldRadius);

// The length of a reciprocal vector at 2-theta (degrees) on the Ewald sphere of radius R; the
// angle is held to 0..180 so that no angle gives a shorter vector than a smaller one would.
double RadiusOfTwoTheta(double twoTheta, double ewaldRadius);

// The matrix whose columns are a*, b*, c* (world units) and its inverse, which maps a world point
// to its [h,k,l]. False, with nothing written, when an axis is missing, zero or not finite, or the
// three are coplanar (no inverse, or one so large that [h,k,l] would lose all meaning).
bool ReciprocalMatrices(
  const double* const axes[3], double axesMatrix[3][3], double hklMatrix[3][3]);

// New axes for a widget's matrices: null pointers change nothing; otherwise `valid` becomes
// whether the axes define [h,k,l] (ReciprocalMatrices), and both matrices are zero when not.
void SetReciprocalAxes(const double* a, const double* b, const double* c, double axesMatrix[3][3],
  double hklMatrix[3][3], bool& valid);

// Where the plane through `origin` with normal `normal` meets each axis (the columns of
// axesMatrix), in multiples of that axis: the plane passes through t[j] times axis j. An axis
// parallel to the plane (to rounding), a zero axis or a zero normal gives ParallelIntercept.
void PlaneIntercepts(
  const double normal[3], const double origin[3], const double axesMatrix[3][3], double t[3]);

// The rectangle of the lattice plane with intercepts hkl on the axes a*, b*, c* (world units),
// large enough to cover the projection of the volume box (origin + [0, dims * spacing]) onto it.
// Writes the rectangle's corner and the ends of its two edges. False, with nothing written, when
// the intercepts define no plane: three parallel components, a zero or non-finite axis, an
// intercept that is NaN or infinite, or points and directions that do not span a plane (two
// equal points, or two parallel directions such as those of (0, 0, 1)).
bool LatticePlaneRectangle(const double* const axes[3], const double hkl[3], const double origin[3],
  const int dims[3], const double spacing[3], double planeOrigin[3], double point1[3],
  double point2[3]);
}
