// Checks of reconstructed volumes beyond the peak positions: how far the peaks of a simulated
// crystal are turned about the scan axis from where the lattice puts them, and a region's volume
// against the matching block of the whole volume.
#ifndef RUVEX_TEST_VOLUMECHECKS_H
#define RUVEX_TEST_VOLUMECHECKS_H

#include "SimulationFixture.h"

#include <cmath>
#include <cstdlib>

namespace fixture {

// The mean turn (degrees) of the wholly sampled peaks about the scan axis, against the lattice
// points at integer [h,k,l] through the reader's own a*, b*, c*. A wide frame places each peak
// up to half a frame's rotation from its point, but on average they sit on it; a scan that starts
// half a frame off turns them all by that much.
template <typename Reader>
double TurnAboutScanAxis(Reader *reader, vtkImageData *img, const sim::Experiment &e, double background)
{
  // The sample turned on by a small angle about the scan axis, in the crystal frame:
  // T = M(a + eps)^T M(a); a point g moves by T g - g.
  const double start = e.Goni.Axis == 1 ? e.Goni.Omega : e.Goni.Axis == 2 ? e.Goni.Phi : e.Goni.Chi;
  const double eps = 0.01;
  double m0[9], m1[9], turn[9];
  sim::SampleRotation(e.Goni, start, m0);
  sim::SampleRotation(e.Goni, start + eps, m1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      turn[3 * i + j] = m1[i] * m0[j] + m1[3 + i] * m0[3 + j] + m1[6 + i] * m0[6 + j];
  double along = 0, norm = 0;
  for (const Peak &p : FindPeaks(reader, img, 8000, background + 5)) {
    double w[3];
    if (!p.Complete || !Centroid(img, p.World, 6.0, background + 5, w))
      continue;
    double g[3], v[3];
    for (int a = 0; a < 3; ++a)
      g[a] = std::round(p.Hkl[0]) * reader->aStar[a] + std::round(p.Hkl[1]) * reader->bStar[a] +
             std::round(p.Hkl[2]) * reader->cStar[a];
    for (int a = 0; a < 3; ++a) {
      v[a] = (turn[3 * a] * g[0] + turn[3 * a + 1] * g[1] + turn[3 * a + 2] * g[2] - g[a]) / eps;
      along += (w[a] - g[a]) * v[a];
      norm += v[a] * v[a];
    }
  }
  return norm > 0 ? along / norm : 0;
}

// Compares a region's volume with the block of voxels lo..hi of the whole volume: the number of
// voxels that differ by more than `tolerance`, and in nonzero those of the region that hold a
// value. False when the region is not the size of that block.
inline bool CompareRegion(vtkImageData *part, vtkImageData *full, const int lo[3], const int hi[3],
                          int tolerance, size_t &differing, size_t &nonzero)
{
  int rd[3], d[3];
  part->GetDimensions(rd);
  full->GetDimensions(d);
  for (int a = 0; a < 3; ++a)
    if (lo[a] < 0 || hi[a] >= d[a] || rd[a] != hi[a] - lo[a] + 1)
      return false;
  auto *pv = static_cast<unsigned short *>(part->GetScalarPointer());
  auto *fv = static_cast<unsigned short *>(full->GetScalarPointer());
  differing = nonzero = 0;
  for (int k = 0; k < rd[2]; ++k)
    for (int j = 0; j < rd[1]; ++j)
      for (int i = 0; i < rd[0]; ++i) {
        const int a = pv[(static_cast<size_t>(k) * rd[1] + j) * rd[0] + i];
        const int b = fv[(static_cast<size_t>(k + lo[2]) * d[1] + j + lo[1]) * d[0] + i + lo[0]];
        differing += std::abs(a - b) > tolerance;
        nonzero += a != 0;
      }
  return true;
}

} // namespace fixture

#endif
