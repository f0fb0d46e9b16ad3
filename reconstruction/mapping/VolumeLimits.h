// The largest volume the program builds or loads.
#ifndef RUVEX_VOLUMELIMITS_H
#define RUVEX_VOLUMELIMITS_H

#include <string>

// Voxel indices are int, and a volume takes `bytesPerVoxel` bytes a voxel (three for the 16-bit
// volume and its hit counts): the largest voxel count that fits both, for the given physical
// memory in bytes.
long long MaxVolumeVoxels(long long memoryBytes, int bytesPerVoxel = 3);
// This machine's physical memory in bytes.
long long PhysicalMemoryBytes();
// The largest volume for this machine's physical memory, at three bytes a voxel.
long long MaxVolumeVoxels();

// The text of a refused volume: "No sufficient memory!" on its first line, then what was asked
// for: the voxels along each axis of the bounds (voxel units) of `what` (e.g. "the series
// /data/a_001.img"), their memory at `bytesPerVoxel` bytes, and the largest count that fits.
std::string TooLargeVolumeText(const std::string &what, const double bounds[6], long long maxVoxels,
                               int bytesPerVoxel = 3);

#endif
