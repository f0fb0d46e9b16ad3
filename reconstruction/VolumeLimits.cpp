/*
 * Derives a voxel cap from physical memory.
 */
#include "VolumeLimits.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

long long MaxVolumeVoxels(long long memoryBytes)
{
  return std::min<long long>(INT_MAX, std::max<long long>(memoryBytes, 0) / 3);
}

long long MaxVolumeVoxels()
{
  const long long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  // An unknown or overflowing memory size becomes LLONG_MAX, which leaves INT_MAX as the cap.
  const long long memory = pages > 0 && pageSize > 0 && pages <= LLONG_MAX / pageSize ? pages * pageSize : LLONG_MAX;
  return MaxVolumeVoxels(memory);
}
