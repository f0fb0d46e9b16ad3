// The largest volume the program builds or loads.
#ifndef RUVEX_VOLUMELIMITS_H
#define RUVEX_VOLUMELIMITS_H

// Voxel indices are int, and a volume takes up to three bytes a voxel (the 16-bit volume and its
// hit counts): the largest voxel count that fits both, for the given physical memory in bytes.
long long MaxVolumeVoxels(long long memoryBytes);
// The same for this machine's physical memory.
long long MaxVolumeVoxels();

#endif
