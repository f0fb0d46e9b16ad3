// Checks of a volume file (VTK XML image data) made before VTK reads any of its data, so that a
// damaged or hostile file is refused with a reason instead of crashing or exhausting memory.
#ifndef RUVEX_VOLUMEFILECHECKS_H
#define RUVEX_VOLUMEFILECHECKS_H

#include <cstdint>
#include <string>

class vtkXMLDataElement;

namespace VolumeFileChecks
{
// Limits of the XML part of the file (everything before the appended data).
constexpr long long MaxMarkupBytes = 16LL << 20;
constexpr long long MaxTagBytes = 1LL << 20;
constexpr int MaxDepth = 32;
// Most components of a data array.
constexpr long long MaxComponents = 1024;

// Scans the XML part of the file at `path` without building it: its size, the size of each tag
// and the nesting depth. False with a reason when a limit is passed or the file cannot be read.
bool CheckMarkup(const char* path, std::string& reason);

// Checks the parsed file before its data are read: WholeExtent and every Piece Extent are six
// ordered integers, each piece lies inside the whole extent, the volume has at most
// `maxVoxels` voxels, and every binary data array's size header (with its compression blocks)
// matches the array's extent and fits in the bytes of the file. `appendedPosition` is the
// offset of the first byte of appended data, or negative when the file has none.
bool CheckLayout(const char* path, vtkXMLDataElement* root, vtkXMLDataElement* primary,
  int64_t appendedPosition, long long maxVoxels, std::string& reason);

// Six integers within half the int range, ordered pairwise (min <= max); false otherwise.
bool ParseExtent(const char* text, int extent[6]);
}

#endif
