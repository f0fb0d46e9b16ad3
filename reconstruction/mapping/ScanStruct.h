// One rotation scan of a frame series: what the frame headers and the user give, the frame names,
// and the geometry that the reader derives before mapping the scan into reciprocal space.
#ifndef RUVEX_SCANSTRUCT_H
#define RUVEX_SCANSTRUCT_H

#include <string>

// What one frame header contributes. Units: Angstrom, cm, pixels; angles in radians inside a
// scan record, in degrees in a FrameInfo returned alone by a reader's ReadFrameHeader.
struct FrameInfo {
  double WaveLength = 0;
  double SampleToDetectorDistance = 0;
  int ScanAxis = 2;                          // 0 2-theta, 1 omega, 2 phi, 3 chi
  double TwoTheta = 0, Omega = 0, Phi = 0, Chi = 0;
  double TwoThetaAxis[3] = {0, 0, 1};
  double OmegaAxis[3] = {0, 0, 1};
  double PhiAxis[3] = {0, 0, 1};
  double ChiAxis[3] = {1, 0, 0};
  double AngleIncrement = 0;
  int DetectorOrientation = 0;               // 0..3, sign convention of rows and columns
  unsigned char BytesPerPixel = 2;
  int Rows = 0;
  int Columns = 0;
  double BeamCenterRow = 0;
  double BeamCenterColumn = 0;
  double PixelSize = 0;
  std::string Manufacturer;
  std::string Format;
};

struct ScanStruct : FrameInfo {
  static constexpr int NameCapacity = 256;

  ScanStruct();
  ScanStruct(const ScanStruct &) = default;
  ScanStruct &operator=(const ScanStruct &) = default;
  ScanStruct &operator=(const FrameInfo &info)
  {
    static_cast<FrameInfo &>(*this) = info;
    return *this;
  }

  // Copies a name into FilePrefix / FilePattern; false (field unchanged) when it does not fit.
  bool SetFilePrefix(const char *text);
  bool SetFilePattern(const char *text);
  // The angle of the circle of ScanAxis code `axis` (0 2-theta, 1 omega, 2 phi, 3 chi).
  double &AxisAngle(int axis);

  char FilePrefix[NameCapacity];
  char FilePattern[NameCapacity];
  int FirstFrameOnDisk = 0, LastFrameOnDisk = 0;
  int FirstFrame = 0, LastFrame = 0;
  int NumberOfFrames = 0;
  double StartAngle = 0;
  double EndAngle = 0;
  double SinTwoTheta = 0, CosTwoTheta = 1;
  double DetectorAngleLimits[4] = {0, 0, 0, 0};
  double GoniometerRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double SecondRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double TwoThetaRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double ScanBounds[6];
  double PixelsPerVoxel = 0;
  // The detector is a cylindrical image plate (columns around the cylinder, rows along its axis).
  bool Cylindrical = false;
  // The circles whose angle the frame header does not give and that stand at 0: bit n for
  // ScanAxis code n (1 << 2 for phi).
  unsigned AssumedAngles = 0;
};

#endif
