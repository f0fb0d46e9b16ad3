// A reader with the geometry of one scan set directly (no frame files), its information pass run.
#ifndef RUVEX_TEST_GEOMETRYFIXTURE_H
#define RUVEX_TEST_GEOMETRYFIXTURE_H

#include "FrameSimulator.h"
#include "vtkDiffractionImageReader.h"

#include <vtkObjectFactory.h>

namespace fixture {

constexpr double Rad = 3.14159265358979323846 / 180.0;

// Exposes the mapping lists of the base reader to the tests.
class ProbeReader : public vtkDiffractionImageReader {
public:
  static ProbeReader *New()
  {
    auto *r = new ProbeReader;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(ProbeReader, vtkDiffractionImageReader);
  bool Hit(int s, int k, int voxel, float row, float column)
  {
    return this->AppendHit(s, k, FrameVoxelMapping{voxel, row, column});
  }
  // True when the last mapping found no memory for its hits.
  bool MappingRanOutOfMemory() const { return this->MappingFailed.load(); }
  // What a vendor reader does on a failed read.
  void SetCode(unsigned long code) { this->SetErrorCode(code); }
};

// Scan geometry matching a simulator experiment (angles in degrees there, radians here).
inline ScanStruct ScanFor(const sim::Experiment &e)
{
  ScanStruct s;
  s.WaveLength = e.WaveLength;
  s.SampleToDetectorDistance = e.Det.Distance;
  s.ScanAxis = e.Goni.Axis;
  s.TwoTheta = e.Det.TwoTheta * Rad;
  s.Omega = e.Goni.Omega * Rad;
  s.Phi = e.Goni.Phi * Rad;
  s.Chi = e.Goni.Chi * Rad;
  s.AngleIncrement = e.Goni.Increment * Rad;
  s.DetectorOrientation = e.Det.Orientation;
  s.Rows = e.Det.Rows;
  s.Columns = e.Det.Columns;
  s.BeamCenterRow = e.Det.BeamRow;
  s.BeamCenterColumn = e.Det.BeamColumn;
  s.PixelSize = e.Det.PixelSize;
  // The reader's chi axis (1, 0, 0) stands for a turn about -x; any other axis turns about itself.
  const sim::Vec3 &t = e.Goni.ChiTurn;
  if (!(t.x == -1 && t.y == 0 && t.z == 0)) {
    s.ChiAxis[0] = t.x;
    s.ChiAxis[1] = t.y;
    s.ChiAxis[2] = t.z;
  }
  s.NumberOfFrames = e.Goni.Frames;
  s.StartAngle = (e.Goni.Axis == 1 ? e.Goni.Omega : e.Goni.Axis == 2 ? e.Goni.Phi : e.Goni.Chi) * Rad;
  s.EndAngle = s.StartAngle + s.NumberOfFrames * s.AngleIncrement;
  s.FirstFrame = 1;
  s.LastFrame = e.Goni.Frames;
  return s;
}

inline sim::Experiment GeometryExperiment()
{
  sim::Experiment e;
  e.Det.Rows = e.Det.Columns = 128;
  e.Det.PixelSize = 0.05;
  e.Det.Distance = 5.0;
  e.Det.BeamRow = 61.3;
  e.Det.BeamColumn = 66.8;
  e.Goni.Frames = 20;
  e.Goni.Increment = 1;
  return e;
}

// Scattering vector of a detector pixel in the laboratory, in the reader's voxel units.
inline sim::Vec3 LabPoint(const sim::Detector &det, double radius, double row, double column)
{
  sim::Vec3 d = sim::PixelDirection(det, row, column);
  return {radius * (d.x - 1), radius * d.y, radius * d.z};
}

// The crystal point that the sample rotation at `angle` (degrees) carries onto `lab`.
inline sim::Vec3 CrystalPoint(const sim::Scan &scan, double angle, sim::Vec3 lab)
{
  double m[9];
  sim::SampleRotation(scan, angle, m);
  return {m[0] * lab.x + m[3] * lab.y + m[6] * lab.z, m[1] * lab.x + m[4] * lab.y + m[7] * lab.z,
          m[2] * lab.x + m[5] * lab.y + m[8] * lab.z};
}

} // namespace fixture

#endif
