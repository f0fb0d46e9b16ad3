#include "VolumeLimits.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

long long MaxVolumeVoxels(long long memoryBytes, int bytesPerVoxel)
{
  return std::min<long long>(INT_MAX, std::max<long long>(memoryBytes, 0) / std::max(bytesPerVoxel, 1));
}

long long PhysicalMemoryBytes()
{
  const long long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 && pages <= LLONG_MAX / pageSize ? pages * pageSize : LLONG_MAX;
}

long long MaxVolumeVoxels() { return MaxVolumeVoxels(PhysicalMemoryBytes()); }
