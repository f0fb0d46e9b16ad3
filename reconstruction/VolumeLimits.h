// The largest volume the program builds or loads.
#ifndef RUVEX_VOLUMELIMITS_H
#define RUVEX_VOLUMELIMITS_H

// Voxel indices are int, and a volume takes `bytesPerVoxel` bytes a voxel (three for the 16-bit
// volume and its hit counts): the largest voxel count that fits both, for the given physical
// memory in bytes.
long long MaxVolumeVoxels(long long memoryBytes, int bytesPerVoxel = 3);
// This machine's physical memory in bytes.
long long PhysicalMemoryBytes();
// The largest volume for this machine's physical memory, at three bytes a voxel.
long long MaxVolumeVoxels();

#endif
