// Goniometer and detector geometry, and the crossing solver, against the simulator's forward
// model of the same instrument.
#include "GeometryFixture.h"

#include <gtest/gtest.h>
#include <vtkErrorCode.h>
#include <vtkNew.h>

#include <cmath>
#include <vector>

using namespace fixture;

namespace {

vtkNew<ProbeReader> *MakeReader(const sim::Experiment &e, int trim = 0, double maxOffset = -1,
                                int target = 64)
{
  auto *r = new vtkNew<ProbeReader>;
  (*r)->AddScan(ScanFor(e));
  (*r)->TargetVolumeSize = target;
  (*r)->TrimOffWidth = trim;
  if (maxOffset >= 0)
    (*r)->MaxFrameOffsetAngle = maxOffset;
  (*r)->UpdateInformation();
  return r;
}

struct Found {
  int Frame;
  FrameVoxelMapping Hit;
};

// All hits of all frames of scan 0.
std::vector<Found> AllHits(ProbeReader *r)
{
  std::vector<Found> out;
  for (int k = 0; k < r->Scans[0].NumberOfFrames; ++k)
    for (const FrameVoxelMapping &h : r->CollectHits(0, k))
      out.push_back({k, h});
  return out;
}

TEST(Rotations, TurnKnownPointsByNinetyDegrees)
{
  struct Row {
    int Code;
    double ChiAxis[3];
    double In[3], Out[3];
  } rows[] = {
    {1, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}},    // omega: right-handed about +z
    {2, {1, 0, 0}, {1, 0, 0}, {0, -1, 0}},   // phi: about -z
    {3, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},   // chi along x: about -x
    {3, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // another chi axis: right-handed about it
    {3, {0, 2, 0}, {0, 0, 1}, {1, 0, 0}},    // the axis is normalised
  };
  for (const Row &row : rows) {
    vtkNew<ProbeReader> r;
    ScanStruct s;
    std::copy(row.ChiAxis, row.ChiAxis + 3, s.ChiAxis);
    r->AddScan(s);
    double m[9], out[3];
    r->CalcRotationMatrix(m, 90 * Rad, row.Code, 0);
    vtkDiffractionImageReader::MultiplyMatrixVector(out, m, row.In, false);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(out[i], row.Out[i], 1e-12) << "code " << row.Code << " component " << i;
    EXPECT_EQ(r->GetErrorCode(), 0u);
  }
  vtkNew<ProbeReader> r;
  r->AddScan(ScanStruct());
  double m[9];
  r->CalcRotationMatrix(m, 0.3, 4, 0);
  EXPECT_EQ(r->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::UnknownError));
}

// The reciprocal point of a pixel is the simulator's scattering vector for every orientation.
TEST(PixelToReciprocal, MatchesTheScatteredDirection)
{
  for (int orientation = 0; orientation < 4; ++orientation)
    for (double tth : {0.0, 30.0, -12.0}) {
      sim::Experiment e = GeometryExperiment();
      e.Det.Orientation = orientation;
      e.Det.TwoTheta = tth;
      std::unique_ptr<vtkNew<ProbeReader>> r(MakeReader(e));
      ProbeReader *reader = *r;
      ASSERT_EQ(reader->GetErrorCode(), 0u);
      const double R = reader->ScanRadius(0);
      for (int row : {0, 20, 61, 127})
        for (int col : {3, 66, 100}) {
          double p[3];
          reader->PixelToReciprocal(p, row, col, 0);
          sim::Vec3 q = LabPoint(e.Det, R, row, col);
          EXPECT_NEAR(p[0], q.x, 1e-9 * R);
          EXPECT_NEAR(p[1], q.y, 1e-9 * R);
          EXPECT_NEAR(p[2], q.z, 1e-9 * R);
        }
      if (orientation == 0 && tth == 0) {
        double p[3];
        reader->PixelToReciprocal(p, 61 - 40, 67, 0);
        EXPECT_GT(p[2], 0); // rows above the beam look up
      }
    }
}

// A crystal point that the simulator puts on pixel (row, column) in the middle of frame 7 maps
// back to that frame and pixel, for every scan axis, orientation and detector 2-theta.
TEST(CrossingSolver, PixelCrossingPixelRoundTrip)
{
  for (int axis = 1; axis <= 3; ++axis)
    for (int orientation = 0; orientation < 4; ++orientation)
      for (double tth : {0.0, 22.0}) {
        sim::Experiment e = GeometryExperiment();
        e.Goni.Axis = axis;
        e.Goni.Omega = axis == 3 ? 80 : 12;
        e.Goni.Phi = 33;
        e.Goni.Chi = -25;
        e.Det.Orientation = orientation;
        e.Det.TwoTheta = tth;
        std::unique_ptr<vtkNew<ProbeReader>> r(MakeReader(e));
        ProbeReader *reader = *r;
        ASSERT_EQ(reader->GetErrorCode(), 0u);
        ASSERT_TRUE(reader->PrepareMapping());
        const double start = axis == 1 ? 12 : axis == 2 ? 33 : -25;
        const double pixels[][2] = {{21.3, 66.8}, {100.25, 20.5}, {30.0, 110.75}};
        for (const auto &px : pixels) {
          sim::Vec3 h = CrystalPoint(e.Goni, start + 7.5, LabPoint(e.Det, reader->ScanRadius(0),
                                                                   px[0], px[1]));
          reader->SolveEwaldCrossing(h.x, h.y, h.z, 0);
          bool found = false;
          for (const Found &f : AllHits(reader))
            if (f.Frame == 7 && std::fabs(f.Hit.Row - px[0]) < 1e-3 &&
                std::fabs(f.Hit.Column - px[1]) < 1e-3)
              found = true;
          EXPECT_TRUE(found) << "axis " << axis << " orientation " << orientation << " 2-theta "
                             << tth << " pixel " << px[0] << "," << px[1];
        }
        reader->FreeMappingLists();
      }
}

// Every recorded hit is a real crossing: some angle inside its frame carries the voxel point onto
// the scattering vector of its pixel. Points in the plane x = 0 of an omega scan at chi = phi = 0
// (A = 0) cross twice, on two different frames.
TEST(CrossingSolver, BothCrossingsOfTheZeroPlaneAreFound)
{
  sim::Experiment e = GeometryExperiment();
  e.Goni.Axis = 1;
  e.Goni.Frames = 360;
  e.Det.BeamRow = 64;
  e.Det.BeamColumn = 64;
  std::unique_ptr<vtkNew<ProbeReader>> r(MakeReader(e));
  ProbeReader *reader = *r;
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  const double R = reader->ScanRadius(0);
  const double points[][3] = {{0, 3, 5}, {0, -4, -2}, {0, 6, 0.5}, {-1.5, 2, 3}};
  for (const auto &pt : points) {
    // Voxel positions: the volume's grid points nearest to the wanted point.
    double h[3];
    for (int d = 0; d < 3; ++d)
      h[d] = reader->VolumeBounds[d] + std::round(pt[d] - reader->VolumeBounds[d]);
    if (pt[0] == 0)
      h[0] = 0; // the grid need not hold x = 0 exactly; the solver takes any point
    ASSERT_TRUE(reader->PrepareMapping());
    reader->SolveEwaldCrossing(h[0], h[1], h[2], 0);
    std::vector<Found> hits = AllHits(reader);
    ASSERT_EQ(hits.size(), 2u) << pt[0] << " " << pt[1] << " " << pt[2];
    EXPECT_NE(hits[0].Frame, hits[1].Frame);
    for (const Found &f : hits) {
      sim::Vec3 q = LabPoint(e.Det, R, f.Hit.Row, f.Hit.Column);
      double best = 1e9;
      for (int i = 0; i <= 100; ++i) {
        sim::Vec3 c = CrystalPoint(e.Goni, f.Frame + i / 100.0, q);
        best = std::min(best, std::hypot(c.x - h[0], c.y - h[1], c.z - h[2]));
      }
      EXPECT_LT(best, 1e-3 * R) << "frame " << f.Frame;
    }
    reader->FreeMappingLists();
  }
}

// Which frame a crossing lands on: boundaries, the end angle, the frame offset limit, the
// 8-pixel border and the trim width.
TEST(CrossingToFrame, FramesLimitsBorderAndTrim)
{
  struct Row {
    const char *What;
    double Increment, MaxOffset;   // degrees; MaxOffset < 0: default (one degree)
    int Trim;
    double AngleInScan;            // degrees from the start, along the increment's sign
    double Row, Column;
    int Frame;                     // expected frame, -1: dropped
  } rows[] = {
    {"just after a boundary", 1, -1, 0, 3 + 1e-7, 40.5, 70.25, 3},
    {"just before a boundary", 1, -1, 0, 3 - 1e-7, 40.5, 70.25, 2},
    {"just before the end angle", 1, -1, 0, 20 - 1e-7, 40.5, 70.25, 19},
    {"just past the end angle", 1, -1, 0, 20 + 1e-7, 40.5, 70.25, -1},
    {"half a degree into a 2-degree frame", 2, -1, 0, 6.5, 40.5, 70.25, 3},
    {"1.5 degrees into a 2-degree frame", 2, -1, 0, 7.5, 40.5, 70.25, -1},
    {"same, offset limit off", 2, 0, 0, 7.5, 40.5, 70.25, 3},
    {"negative increment, 1.5 degrees in", -2, -1, 0, 7.5, 40.5, 70.25, 3},
    {"0.5-degree frames", 0.5, -1, 0, 3.4, 40.5, 70.25, 6},
    {"inside the 8-pixel border (column)", 1, -1, 0, 5.5, 60.5, 7.5, -1},
    {"inside the 8-pixel border (row)", 1, -1, 0, 5.5, 119.5, 60.5, -1},
    {"just inside the used area", 1, -1, 0, 5.5, 60.5, 8.5, 5},
    {"inside the trim width", 1, -1, 20, 5.5, 60.5, 15.5, -1},
    {"outside the trim width", 1, -1, 20, 5.5, 60.5, 20.5, 5},
  };
  for (const Row &row : rows) {
    sim::Experiment e = GeometryExperiment();
    e.Goni.Axis = 2;
    e.Goni.Omega = 15;
    e.Goni.Chi = 40;
    e.Goni.Phi = 100;
    e.Goni.Increment = row.Increment;
    e.Goni.Frames = static_cast<int>(20 / std::fabs(row.Increment));
    std::unique_ptr<vtkNew<ProbeReader>> r(
      MakeReader(e, row.Trim, row.MaxOffset < 0 ? -1 : row.MaxOffset * Rad));
    ProbeReader *reader = *r;
    ASSERT_EQ(reader->GetErrorCode(), 0u);
    ASSERT_TRUE(reader->PrepareMapping());
    const double angle = 100 + (row.Increment > 0 ? row.AngleInScan : -row.AngleInScan);
    sim::Vec3 h =
      CrystalPoint(e.Goni, angle, LabPoint(e.Det, reader->ScanRadius(0), row.Row, row.Column));
    reader->SolveEwaldCrossing(h.x, h.y, h.z, 0);
    int frame = -1;
    for (const Found &f : AllHits(reader))
      if (std::fabs(f.Hit.Row - row.Row) < 1e-3 && std::fabs(f.Hit.Column - row.Column) < 1e-3)
        frame = f.Frame;
    EXPECT_EQ(frame, row.Frame) << row.What;
  }
}

// The detector limits of every orientation admit the same pixels that PixelToReciprocal yields:
// a full scan's hits cover the used part of the detector and nothing of its 8-pixel border.
TEST(CrossingToFrame, HitsStayInsideTheDetectorForEveryOrientation)
{
  for (int orientation = 0; orientation < 4; ++orientation) {
    sim::Experiment e = GeometryExperiment();
    e.Det.Orientation = orientation;
    e.Det.BeamColumn = 30; // off centre, so a mirrored limit would show
    e.Goni.Frames = 30;
    std::unique_ptr<vtkNew<ProbeReader>> r(MakeReader(e, 0, -1, 48));
    ProbeReader *reader = *r;
    ASSERT_TRUE(reader->PrepareMapping());
    for (int i = 0; i < reader->Dimensions[0]; ++i)
      for (int j = 0; j < reader->Dimensions[1]; ++j)
        for (int k = 0; k < reader->Dimensions[2]; ++k)
          reader->SolveEwaldCrossing(reader->VolumeBounds[0] + i, reader->VolumeBounds[1] + j,
                                     reader->VolumeBounds[2] + k, 0);
    float minRow = 1e9, maxRow = -1, minCol = 1e9, maxCol = -1;
    for (const Found &f : AllHits(reader)) {
      minRow = std::min(minRow, f.Hit.Row);
      maxRow = std::max(maxRow, f.Hit.Row);
      minCol = std::min(minCol, f.Hit.Column);
      maxCol = std::max(maxCol, f.Hit.Column);
    }
    EXPECT_GT(minRow, 8) << orientation;
    EXPECT_LT(maxRow, 128 - 9) << orientation;
    EXPECT_GT(minCol, 8) << orientation;
    EXPECT_LT(maxCol, 128 - 9) << orientation;
    // and most of that area is used
    EXPECT_LT(minCol, 20) << orientation;
    EXPECT_GT(maxCol, 108) << orientation;
    reader->FreeMappingLists();
  }
}

// The mapping samples every voxel at its own position: each hit's pixel, at some angle of its
// frame, sees exactly the position of the voxel it is filed under (origin + index), for a volume
// whose origin is not a whole number of voxels.
TEST(Mapping, EveryHitIsACrossingOfItsOwnVoxel)
{
  sim::Experiment e = GeometryExperiment();
  e.Goni.Axis = 2;
  e.Goni.Omega = -20;
  e.Goni.Chi = 35;
  e.Goni.Frames = 30;
  e.Det.TwoTheta = 15;
  std::unique_ptr<vtkNew<ProbeReader>> r(MakeReader(e, 0, -1, 24));
  ProbeReader *reader = *r;
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  const double *V = reader->VolumeBounds;
  ASSERT_GT(std::fabs(V[0] - std::round(V[0])), 0.05); // not on the integer grid
  ASSERT_TRUE(reader->PrepareMapping());
  reader->BuildMappingLists(0);
  const int nx = reader->Dimensions[0], ny = reader->Dimensions[1];
  const double R = reader->ScanRadius(0);
  std::vector<Found> hits = AllHits(reader);
  ASSERT_GT(hits.size(), 1000u);
  for (size_t n = 0; n < hits.size(); n += hits.size() / 150) {
    const Found &f = hits[n];
    const int v = f.Hit.VoxelIndex;
    const double h[3] = {V[0] + v % nx, V[1] + (v / nx) % ny, V[2] + v / (nx * ny)};
    sim::Vec3 q = LabPoint(e.Det, R, f.Hit.Row, f.Hit.Column);
    double best = 1e9;
    for (int i = 0; i <= 200; ++i) {
      sim::Vec3 c = CrystalPoint(e.Goni, f.Frame + i / 200.0, q);
      best = std::min(best, std::hypot(c.x - h[0], c.y - h[1], c.z - h[2]));
    }
    EXPECT_LT(best, 0.01) << "hit " << n << " frame " << f.Frame;
  }
  reader->FreeMappingLists();
}

} // namespace

