/*
 * Turns a region's bounds into a voxel grid and back into world placement. Bounds hold three
 * minima, then three maxima. WorldToVoxels and Information use reciprocal factors, so `radius`
 * must not be 0.
 */
#include "VolumeGrid.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace VolumeGrid {

void WorldToVoxels(double bounds[6], double radius)
{
  for (int i = 0; i < 6; ++i)
    bounds[i] *= radius / 2048.0;
}

void Clip(double scanBounds[6], const double volumeBounds[6])
{
  for (int d = 0; d < 3; ++d) {
    scanBounds[d] = std::max(scanBounds[d], volumeBounds[d] - 0.5);
    scanBounds[d + 3] = std::min(scanBounds[d + 3], volumeBounds[d + 3] + 0.5);
  }
}

int Dimensions(const double bounds[6], int dimensions[3], long long &voxels, bool &tooLarge)
{
  voxels = 1;
  tooLarge = false;
  for (int d = 0; d < 3; ++d) {
    // Both end positions count, and the extra half rounds when the cast truncates: 0 to 9.6 gives
    // 11.1, so 11 voxels.
    const double extent = bounds[d + 3] - bounds[d] + 1.5;
    if (!std::isfinite(extent) || extent < 1 || extent >= INT_MAX) {
      dimensions[d] = 0;
      tooLarge = std::isfinite(extent) && extent >= INT_MAX;
      return d;
    }
    dimensions[d] = static_cast<int>(extent);
    // Multiplying stops once past INT_MAX, so the product cannot overflow long long.
    if (voxels <= INT_MAX)
      voxels *= dimensions[d];
  }
  return -1;
}

double FitThinAxes(const double extents[3], double target, double scale)
{
  for (int d = 0; d < 3; ++d)
    if (!(extents[d] > 0) || !std::isfinite(extents[d]))
      return 0;
  if (!(target > 0) || !std::isfinite(scale) || !(scale > 0))
    return 0;
  bool thin[3] = {false, false, false};
  for (int pass = 0; pass < 3; ++pass) {
    bool more = false;
    for (int d = 0; d < 3; ++d)
      if (!thin[d] && extents[d] * scale < 1)
        thin[d] = more = true;
    if (!more)
      return scale;
    // The thin axes hold one voxel each: the others share target^3 voxels.
    double product = 1;
    int wide = 0;
    for (int d = 0; d < 3; ++d)
      if (!thin[d]) {
        product *= extents[d];
        ++wide;
      }
    if (wide == 0)
      return 0;
    // Extents 100, 100 and 0.01 with target 10: the third axis is thin, so the scale is sqrt(1000
    // / 10000), about 0.316, giving about 31.6 x 31.6 x 1 voxels.
    scale = std::pow(target * target * target / product, 1.0 / wide);
    if (!std::isfinite(scale) || !(scale > 0))
      return 0;
  }
  return scale;
}

void Information(const double bounds[6], const int dimensions[3], double radius, double origin[3],
                 double spacing[3], int extent[6])
{
  const double s = 2048.0 / radius;
  for (int d = 0; d < 3; ++d) {
    origin[d] = bounds[d] * s;
    spacing[d] = s;
    extent[2 * d] = 0;
    // The last index is inclusive: 11 voxels run from 0 to 10.
    extent[2 * d + 1] = dimensions[d] - 1;
  }
}

} // namespace VolumeGrid
