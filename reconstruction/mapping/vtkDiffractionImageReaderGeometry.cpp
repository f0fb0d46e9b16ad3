// vtkDiffractionImageReader: rotation matrices, scan geometry and bounds.
#include "vtkDiffractionImageReader.h"

#include "Matrix3.h"

#include <vtkErrorCode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using ruvex::MatMul;

namespace {

// Turns the goniometer angles and detector settings of a scan into row-major 3x3 rotations, maps
// pixels to points in reciprocal space, and finds the box that the scan sweeps there.
// ComputeDetectorAngles must run before PixelToReciprocal, which reads the sine and cosine of two
// theta it stores. ComputeScanRotation must run before ComputeScanBounds, which needs the fixed
// rotations and the Valid flag in Kinematics. Failures go to Fail, and callers test
// StickyErrorCode before they use a matrix.
void Identity(double m[9])
{
  static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(m, I, sizeof I);
}

// Rotation by angle a (right hand) about the unit axis n.
void AxisRotation(double m[9], const double n[3], double s, double c)
{
  double t = 1 - c;
  m[0] = t * n[0] * n[0] + c;
  m[1] = t * n[0] * n[1] - s * n[2];
  m[2] = t * n[0] * n[2] + s * n[1];
  m[3] = t * n[0] * n[1] + s * n[2];
  m[4] = t * n[1] * n[1] + c;
  m[5] = t * n[1] * n[2] - s * n[0];
  m[6] = t * n[0] * n[2] - s * n[1];
  m[7] = t * n[1] * n[2] + s * n[0];
  m[8] = t * n[2] * n[2] + c;
}

} // namespace

// Scales the sphere by the wavelength relative to scan 0, so that all scans share one voxel scale.
// With Radius 1000 and wavelengths 1.0 and 0.5, scan 1 gets 2000. A wavelength that is zero,
// negative or NaN falls back to Radius.
double vtkDiffractionImageReader::ScanRadius(int s) const
{
  const double l0 = this->Scans[0].WaveLength;
  const double ls = this->Scans[s].WaveLength;
  if (s == 0 || !(l0 > 0) || !(ls > 0))
    return this->Radius;
  return this->Radius * (l0 / ls);
}

void vtkDiffractionImageReader::MultiplyMatrixVector(double out[3], const double m[9],
                                                     const double v[3], bool transpose)
{
  // The result is gathered in r first, so out may be the same array as v.
  double r[3];
  for (int i = 0; i < 3; ++i)
    r[i] = transpose ? m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2]
                     : m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
  std::memcpy(out, r, sizeof r);
}

// Rotation axis of a goniometer circle: omega turns about +z, phi about -z; chi about -x for the
// standard chi axis along x, else about the (normalised) chi axis of the scan.
static bool CircleAxis(int code, const ScanStruct &scan, double n[3])
{
  n[0] = n[1] = n[2] = 0;
  switch (code) {
  case 1:
    n[2] = 1;
    return true;
  case 2:
    n[2] = -1;
    return true;
  case 3: {
    const double *c = scan.ChiAxis;
    // Only the x component is compared here; the other two are ignored once it is within 0.001 of
    // 1.
    if (std::fabs(c[0] - 1) < 0.001) {
      n[0] = -1;
      return true;
    }
    double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Written as a negation so that a NaN length is refused along with a zero one, before the
    // division.
    if (!(len > 1e-12) || !std::isfinite(len))
      return false;
    for (int i = 0; i < 3; ++i)
      n[i] = c[i] / len;
    return true;
  }
  default:
    return false;
  }
}

// The angle is in radians. When the axis has no direction, m stays unwritten and only the error
// code tells the caller.
void vtkDiffractionImageReader::CalcRotationMatrix(double m[9], double angle, int axisCode, int s)
{
  double n[3];
  if (!CircleAxis(axisCode, this->Scans[s], n)) {
    this->Fail(vtkErrorCode::UnknownError, this->ScanRefusalText(s, "a goniometer axis has no direction."));
    return;
  }
  AxisRotation(m, n, std::sin(angle), std::cos(angle));
}

void vtkDiffractionImageReader::ComputeScanRotation(int s)
{
  ScanStruct &scan = this->Scans[s];
  ScanKinematics &kin = this->Kinematics[s];
  // Cleared first, so that each early return leaves the scan marked as unusable for the bounds and
  // the mapping.
  kin.Valid = false;
  double om[9], ph[9], ch[9];
  if (scan.ScanAxis < 1 || scan.ScanAxis > 3) {
    vtkErrorMacro("Scan " << s << ": unsupported scan axis " << scan.ScanAxis);
    this->Fail(vtkErrorCode::UnknownError,
               this->ScanRefusalText(s, "the scan axis must be omega, phi or chi."));
    return;
  }
  this->CalcRotationMatrix(om, scan.Omega, 1, s);
  this->CalcRotationMatrix(ph, scan.Phi, 2, s);
  this->CalcRotationMatrix(ch, scan.Chi, 3, s);
  if (this->StickyErrorCode)
    return;
  Identity(scan.SecondRotation);
  // Splits the rotation into Left * R(Axis, a) * Right, where only the middle factor changes
  // during the scan. The stored angle of the scanned circle itself therefore enters neither fixed
  // part.
  switch (scan.ScanAxis) {
  case 1: // M(a) = Omega(a) * Chi * Phi
    MatMul(scan.GoniometerRotation, ch, ph);
    Identity(kin.Left);
    std::memcpy(kin.Right, scan.GoniometerRotation, sizeof kin.Right);
    break;
  case 2: // M(a) = Omega * Chi * Phi(a)
    MatMul(scan.GoniometerRotation, om, ch);
    std::memcpy(kin.Left, scan.GoniometerRotation, sizeof kin.Left);
    Identity(kin.Right);
    break;
  case 3: // M(a) = Omega * Chi(a) * Phi
    std::memcpy(scan.GoniometerRotation, om, sizeof om);
    std::memcpy(scan.SecondRotation, ph, sizeof ph);
    std::memcpy(kin.Left, om, sizeof om);
    std::memcpy(kin.Right, ph, sizeof ph);
    break;
  }
  // The result can be ignored: the axis code is in range, and the same axis was already resolved
  // for the matrices above.
  CircleAxis(scan.ScanAxis, scan, kin.Axis);
  kin.Valid = true;
}

void vtkDiffractionImageReader::ComputeDetectorAngles(int s)
{
  ScanStruct &scan = this->Scans[s];
  scan.SinTwoTheta = std::sin(scan.TwoTheta);
  scan.CosTwoTheta = std::cos(scan.TwoTheta);
  // Distance in units of pixels, so the limits below can mix it with row and column numbers.
  const double K = scan.SampleToDetectorDistance / scan.PixelSize;
  const double Cr = scan.BeamCenterRow, Cc = scan.BeamCenterColumn;
  const double N = scan.Rows, W = scan.Columns;
  double *lim = scan.DetectorAngleLimits;
  // Columns 8 and W - 9, rows 8 and N - 9 bound the used part of the detector.
  if (scan.DetectorOrientation == 0 || scan.DetectorOrientation == 1) {
    lim[0] = std::atan2(8 - Cc, K);
    lim[1] = std::atan2((W - 9) - Cc, K);
  } else {
    // Orientations 2 and 3 mirror the columns, so the two edges swap and lim[0] stays the smaller
    // angle.
    lim[0] = std::atan2(Cc - (W - 9), K);
    lim[1] = std::atan2(Cc - 8, K);
  }
  if (scan.DetectorOrientation == 0 || scan.DetectorOrientation == 2) {
    // Rows run against the vertical axis here. With N = 1024, Cr = 512 and K = 1000 the limits are
    // atan(-0.503) and atan(0.504).
    lim[2] = std::atan2(Cr - (N - 9), K);
    lim[3] = std::atan2(Cr - 8, K);
  } else {
    lim[2] = std::atan2(8 - Cr, K);
    lim[3] = std::atan2((N - 9) - Cr, K);
  }
}

// The pixel's unit direction from the sample is turned by two theta, then the incident direction
// (1, 0, 0) is subtracted and the result scaled by R. Points thus lie on a sphere of radius R
// about (-R, 0, 0), and the beam centre at two theta 0 maps to the origin.
void vtkDiffractionImageReader::PixelToReciprocal(double out[3], int row, int column, int s)
{
  const ScanStruct &scan = this->Scans[s];
  const double p = scan.PixelSize;
  const double dc = (column - scan.BeamCenterColumn) * p;
  const double dr = (row - scan.BeamCenterRow) * p;
  double X, Y;
  switch (scan.DetectorOrientation) {
  case 1: X = dc; Y = dr; break;
  case 2: X = -dc; Y = -dr; break;
  case 3: X = -dc; Y = dr; break;
  default: X = dc; Y = -dr; break;
  }
  const double D = scan.SampleToDetectorDistance;
  const double m = std::sqrt(D * D + X * X + Y * Y);
  const double R = this->ScanRadius(s);
  const double c2 = scan.CosTwoTheta, s2 = scan.SinTwoTheta;
  out[0] = R * ((c2 * D + s2 * X) / m - 1);
  out[1] = R * (s2 * D - c2 * X) / m;
  out[2] = R * Y / m;
}

void vtkDiffractionImageReader::ComputeScanBounds(int s)
{
  ScanStruct &scan = this->Scans[s];
  double *b = scan.ScanBounds;
  for (int i = 0; i < 3; ++i) {
    // Starts inverted, so that the first sample replaces both ends.
    b[i] = 2147483647.0;
    b[i + 3] = -2147483648.0;
  }
  const ScanKinematics &kin = this->Kinematics[s];
  if (!kin.Valid) {
    this->Fail(vtkErrorCode::UnknownError);
    return;
  }
  for (int i = 0; i < 30; ++i) {
    // Thirty angles with both ends included: i = 29 gives EndAngle.
    double a = scan.StartAngle + i * (scan.EndAngle - scan.StartAngle) / 29;
    double rot[9], M[9];
    this->CalcRotationMatrix(rot, a, scan.ScanAxis, s);
    if (this->StickyErrorCode)
      return;
    MatMul(M, kin.Left, rot);
    MatMul(M, M, kin.Right);
    for (int j = 0; j < 30; ++j)
      for (int k = 0; k < 30; ++k) {
        // Widened before the multiplication to avoid int overflow; j = 29 gives exactly the last
        // row.
        int r = static_cast<int>(static_cast<long long>(scan.Rows - 1) * j / 29);
        int c = static_cast<int>(static_cast<long long>(scan.Columns - 1) * k / 29);
        double P[3], Q[3];
        this->PixelToReciprocal(P, r, c, s);
        // M turns the crystal into the laboratory, so its transpose, the inverse of a rotation,
        // brings the laboratory point back into the crystal frame.
        MultiplyMatrixVector(Q, M, P, true);
        for (int d = 0; d < 3; ++d) {
          b[d] = std::min(b[d], Q[d]);
          b[d + 3] = std::max(b[d + 3], Q[d]);
        }
      }
  }
}
