// vtkDiffractionImageReader: the scan checks and the information pass.
#include "vtkDiffractionImageReader.h"

#include "InstrumentLimits.h"
#include "ScanGeometryCheck.h"
#include "VolumeGrid.h"
#include "VolumeLimits.h"

#include <vtkErrorCode.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Checks the scans and works out the output volume before any voxel is mapped. ExecuteInformation
// drives the pass: it validates each scan, computes its angles, rotations and bounds, settles
// Radius and the volume bounds, and then derives the grid from them. The order matters because the
// fit changes Radius, on which all later values depend. The first failure is recorded through Fail
// and ends the pass. The remaining methods word the refusals and apply the shared geometry checks
// to frame headers.
constexpr double UnknownValue = 1e30; // frame headers mark missing values with huge numbers

bool Known(double v) { return std::isfinite(v) && std::fabs(v) < UnknownValue; }

// Copies only the numbers. The header texts and the unit flag keep their defaults unless
// CheckHeaderGeometry sets them.
ScanGeometryCheck::Geometry GeometryOf(const ScanStruct &sc)
{
  ScanGeometryCheck::Geometry g;
  g.WaveLength = sc.WaveLength;
  g.Distance = sc.SampleToDetectorDistance;
  g.PixelSize = sc.PixelSize;
  g.Rows = sc.Rows;
  g.Columns = sc.Columns;
  g.BeamRow = sc.BeamCenterRow;
  g.BeamColumn = sc.BeamCenterColumn;
  g.TwoTheta = sc.TwoTheta;
  g.Omega = sc.Omega;
  g.Phi = sc.Phi;
  g.Chi = sc.Chi;
  g.StartAngle = sc.StartAngle;
  g.Increment = sc.AngleIncrement;
  g.Frames = sc.NumberOfFrames;
  return g;
}

} // namespace

// Returns the first problem found, or an empty string for a usable scan. The plain field checks
// come first, so the combined geometry check at the end sees only finite numbers.
std::string vtkDiffractionImageReader::ScanProblem(const ScanStruct &sc)
{
  if (!Known(sc.WaveLength) || !(sc.WaveLength > 0))
    return "the wavelength (or energy) must be a number greater than zero.";
  if (!Known(sc.SampleToDetectorDistance) || !(sc.SampleToDetectorDistance > 0))
    return "the sample-detector distance must be a number greater than zero.";
  if (!Known(sc.PixelSize) || !(sc.PixelSize > 0))
    return "the pixel size must be a number greater than zero.";
  using InstrumentLimits::MinFrameSide;
  if (sc.Rows < MinFrameSide || sc.Columns < MinFrameSide)
    return "the frames must have at least " + std::to_string(MinFrameSide) + " rows and " +
           std::to_string(MinFrameSide) + " columns.";
  if (!Known(sc.BeamCenterRow) || !Known(sc.BeamCenterColumn))
    return "the direct beam position must be a number.";
  if (!Known(sc.TwoTheta) || !Known(sc.Omega) || !Known(sc.Phi) || !Known(sc.Chi))
    return "the goniometer angles must be numbers.";
  // With a zero increment no angle could be assigned to a frame, and MapCrossingToFrame would drop
  // every crossing.
  if (!Known(sc.AngleIncrement) || sc.AngleIncrement == 0)
    return "the angle increment must be a number other than zero.";
  if (!Known(sc.StartAngle) || !Known(sc.EndAngle))
    return "the start and end angles of the scan must be numbers.";
  if (sc.NumberOfFrames < 1)
    return "the scan holds no frames.";
  if (sc.DetectorOrientation < 0 || sc.DetectorOrientation > 3)
    return "the detector orientation must be 0, 1, 2 or 3.";
  if (sc.ScanAxis < 1 || sc.ScanAxis > 3)
    return "the scan axis must be omega, phi or chi.";
  const std::string bounds = ScanGeometryCheck::Problem(GeometryOf(sc));
  // The shared check gives its text without a full stop. An empty text must stay empty, as it
  // means that there is no problem.
  return bounds.empty() ? bounds : bounds + ".";
}

std::string vtkDiffractionImageReader::ScanName(int s)
{
  // Also for a scan whose range holds no frame.
  if (s < 0 || s >= this->NumberOfScans)
    return std::string();
  const ScanStruct &scan = this->Scans[s];
  const char *name = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame);
  // A null name becomes an empty string, which makes ScanRefusalText leave out the brackets.
  return name ? name : std::string();
}

std::string vtkDiffractionImageReader::ScanRefusalText(int s, const std::string &why)
{
  const std::string name = this->ScanName(s);
  // Scans count from 0 in the code but from 1 in the message, so s = 0 reads "Scan 1".
  return "Scan " + std::to_string(s + 1) + (name.empty() ? "" : " (" + name + ")") + " cannot be used: " + why;
}

std::string vtkDiffractionImageReader::SeriesText()
{
  const std::string name = this->NumberOfScans > 0 ? this->ScanName(0) : std::string();
  return name.empty() ? std::string("the series") : "the series " + name;
}

bool vtkDiffractionImageReader::ValidateScan(int s)
{
  const std::string why = ScanProblem(this->Scans[s]);
  if (why.empty())
    return true;
  const std::string text = this->ScanRefusalText(s, why);
  vtkErrorMacro(<< text);
  this->Fail(vtkErrorCode::UnknownError, text);
  return false;
}

bool vtkDiffractionImageReader::CheckHeaderGeometry(const ScanStruct &scan, const std::string &name,
                                                    const ScanGeometryCheck::Texts &written,
                                                    const ScanGeometryCheck::Texts &noNumber, bool withStep,
                                                    bool lengthsInMm)
{
  // The same numbers as in ScanProblem, plus the texts as the header wrote them.
  ScanGeometryCheck::Geometry g = GeometryOf(scan);
  g.Written = written;
  g.NoNumber = noNumber;
  g.LengthsWrittenInMm = lengthsInMm;
  const std::string why = ScanGeometryCheck::Problem(g, withStep);
  if (why.empty())
    return true;
  this->Refuse(vtkErrorCode::CannotOpenFileError, "Unusable geometry in the header of " + name + ": " + why);
  return false;
}

bool vtkDiffractionImageReader::CheckScanConsistency(const ScanConsistency::Scan &scan, int frames,
                                                     const ScanConsistency::FrameRead &read)
{
  const ScanConsistency::Verdict v = ScanConsistency::CompareScan(scan, frames, read);
  if (v.Why.empty())
    return true;
  this->Refuse(vtkErrorCode::CannotOpenFileError,
               std::string("Unusable geometry in the header") + (v.Both ? "s" : "") + " of " + v.Blamed + ": " + v.Why);
  return false;
}

void vtkDiffractionImageReader::Refuse(unsigned long code, const std::string &text)
{
  vtkErrorMacro(<< text);
  this->Fail(code, text);
}

// Scales Radius and the bounds so that the box holds about T * T * T voxels. For T = 256 and
// extents 512, 512 and 128 the cube root is taken of 0.5 * 0.5 * 2 = 0.5, a factor near 0.794,
// which FitThinAxes may then adjust.
void vtkDiffractionImageReader::FitVolumeToTargetSize()
{
  if (this->NumberOfScans < 1)
    return;
  this->BoundsOfScans();
  const double *V = this->VolumeBounds;
  const double T = this->TargetVolumeSize;
  const double dx = V[3] - V[0], dy = V[4] - V[1], dz = V[5] - V[2];
  // The negated comparisons also catch NaN, and the test keeps the divisions by the extents below
  // away from zero.
  if (!(dx > 0 && dy > 0 && dz > 0) || !(T > 0)) {
    vtkErrorMacro("The scans cover an empty region of reciprocal space");
    this->Fail(vtkErrorCode::UnknownError,
               "The scans cover an empty region of reciprocal space: no volume can be made.");
    return;
  }
  const double extents[3] = {dx, dy, dz};
  const double f =
    VolumeGrid::FitThinAxes(extents, T, std::pow((T / dy) * (T / dx) * (T / dz), 0.3333333333333333));
  if (!std::isfinite(f) || !(f > 0)) {
    this->Fail(vtkErrorCode::UnknownError, "The volume cannot be fitted to the preferred size.");
    return;
  }
  // Points from PixelToReciprocal are proportional to Radius, so the bounds take the same factor
  // instead of being sampled again.
  this->Radius *= f;
  this->ScaleBounds(f);
}

void vtkDiffractionImageReader::ExecuteInformation()
{
  if (!this->BeginInformation())
    return;
  if (this->NumberOfScans < 1) {
    vtkErrorMacro("No scans to read");
    this->Fail(vtkErrorCode::UnknownError, "No scans to read.");
    return;
  }
  // Tested before the loop because Radius multiplies every point that goes into the scan bounds.
  if (!(this->Radius > 0) || !std::isfinite(this->Radius)) {
    this->Fail(vtkErrorCode::UnknownError, "The sampling rate gives no usable volume.");
    return;
  }
  for (int s = 0; s < this->NumberOfScans; ++s) {
    // Must come first: the steps below divide by the pixel size and select matrices by the scan
    // axis.
    if (!this->ValidateScan(s))
      return;
    ScanStruct &scan = this->Scans[s];
    this->ComputeDetectorAngles(s);
    this->ComputeScanRotation(s);
    double t2[9];
    // The negative angle undoes the detector swing; MapCrossingToFrame uses this matrix to take
    // laboratory directions into the detector frame. Axis code 1 has a fixed direction, so t2 is
    // always filled.
    this->CalcRotationMatrix(t2, -scan.TwoTheta, 1, s);
    std::memcpy(scan.TwoThetaRotation, t2, sizeof t2);
    scan.SinTwoTheta = std::sin(scan.TwoTheta);
    scan.CosTwoTheta = std::cos(scan.TwoTheta);
    this->ComputeScanBounds(s);
    // One test covers the rotation and bounds steps above, since the error code stays set.
    if (this->StickyErrorCode)
      return;
  }
  if (this->VolumeBoundsFixed) {
    // With fixed bounds Radius is kept as given; only the other branch rescales it.
    this->FixedBoundsToVoxels(this->Radius);
  } else {
    this->FitVolumeToTargetSize();
    if (this->StickyErrorCode)
      return;
  }
  for (int s = 0; s < this->NumberOfScans; ++s) {
    const ScanStruct &scan = this->Scans[s];
    double P1[3], P2[3];
    // Two pixels one row apart at the middle of the detector, for example rows 512 and 513 of
    // 1024, give the local sampling. This has to follow the fit, because the points scale with
    // Radius.
    this->PixelToReciprocal(P1, static_cast<int>(scan.Rows * 0.5),
                            static_cast<int>(scan.Columns * 0.5), s);
    this->PixelToReciprocal(P2, static_cast<int>(scan.Rows * 0.5 + 1),
                            static_cast<int>(scan.Columns * 0.5), s);
    this->Scans[s].PixelsPerVoxel = this->PixelsPerVoxel(P1, P2);
  }
  const std::string radiusProblem = this->RadiusProblem(this->Radius);
  if (!radiusProblem.empty()) {
    vtkErrorMacro(<< radiusProblem);
    this->Fail(vtkErrorCode::UnknownError, radiusProblem);
    return;
  }
  const double *V = this->VolumeBounds;
  long long voxels = 1;
  bool tooLarge = false;
  const int empty = VolumeGrid::Dimensions(V, this->Dimensions, voxels, tooLarge);
  // An oversized grid is left to the next test, so that it gets the message about size rather than
  // the one about an empty axis.
  if (empty >= 0 && !tooLarge) {
    vtkErrorMacro("The volume has no voxel along axis " << empty);
    this->Fail(vtkErrorCode::UnknownError,
               "The volume has no voxel along axis " + std::to_string(empty) +
                 ": the scans do not reach into the chosen region.");
    return;
  }
  if (tooLarge || voxels > MaxVolumeVoxels()) {
    const std::string text = TooLargeVolumeText(this->SeriesText(), V, MaxVolumeVoxels());
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::OutOfDiskSpaceError, text);
    return;
  }
  const double spacing = 2048.0 / this->Radius;
  this->SetGridInformation(this->Radius);
  // BuildMappingLists divides its progress by this count.
  this->MappedScans = this->NumberOfScans;
  // Radius cancels out against the spacing, which leaves 2048 times the wavelength of scan 0: 3072
  // for a wavelength of 1.5.
  const double scale = this->Scans[0].WaveLength * this->Radius * spacing;
  // The axes are scaled in place as the last step, so a pass that fails earlier leaves them
  // untouched here.
  for (int i = 0; i < 3; ++i) {
    this->aStar[i] *= scale;
    this->bStar[i] *= scale;
    this->cStar[i] *= scale;
  }
}
