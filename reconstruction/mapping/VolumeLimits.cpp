/*
 * Limits a volume's voxel count by the int index range and by physical memory, and words the
 * refusal of a larger one.
 */
#include "VolumeLimits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unistd.h>

long long MaxVolumeVoxels(long long memoryBytes, int bytesPerVoxel)
{
  // Negative memory counts as none. At three bytes a voxel, 3000000000 bytes allow 1000000000
  // voxels.
  return std::min<long long>(INT_MAX, std::max<long long>(memoryBytes, 0) / std::max(bytesPerVoxel, 1));
}

long long PhysicalMemoryBytes()
{
  const long long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  // Where the size is unknown or its product would overflow, LLONG_MAX leaves the index range as
  // the effective limit.
  return pages > 0 && pageSize > 0 && pages <= LLONG_MAX / pageSize ? pages * pageSize : LLONG_MAX;
}

long long MaxVolumeVoxels() { return MaxVolumeVoxels(PhysicalMemoryBytes()); }

std::string TooLargeVolumeText(const std::string &what, const double bounds[6], long long maxVoxels,
                               int bytesPerVoxel)
{
  double count = 1;
  std::string axes;
  for (int d = 0; d < 3; ++d) {
    // Counted as VolumeGrid::Dimensions does, but in double, so that counts beyond an int can
    // still be told.
    const double n = std::floor(bounds[d + 3] - bounds[d] + 1.5);
    count *= n;
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", n);
    axes += (d ? " x " : "") + std::string(text);
  }
  char size[128];
  std::snprintf(size, sizeof size, "%.3g voxels, %.3g GB", count, count * bytesPerVoxel / 1e9);
  return "No sufficient memory!\nThe volume of " + what + " would take " + axes + " voxels (" + size +
         "); a volume can hold at most " + std::to_string(maxVoxels) +
         " voxels on this computer. Choose a smaller preferred volume size or a smaller region.";
}
