/*
 * Scales bounds by radius / 2048 or its inverse, clips one box to another, and derives a grid's
 * origin, spacing and extent.
 */
#include "VolumeGrid.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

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

void Information(const double bounds[6], const int dimensions[3], double radius, double origin[3],
                 double spacing[3], int extent[6])
{
  const double s = 2048.0 / radius;
  for (int d = 0; d < 3; ++d) {
    origin[d] = bounds[d] * s;
    spacing[d] = s;
    extent[2 * d] = 0;
    // The extent's upper end is inclusive: a dimension of 512 gives 0 to 511.
    extent[2 * d + 1] = dimensions[d] - 1;
  }
}

} // namespace VolumeGrid
