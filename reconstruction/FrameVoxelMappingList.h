// The voxel hits of one frame: which voxel crosses the Ewald sphere on that frame, and where on
// the detector (sub-pixel row and column).
#ifndef RUVEX_FRAMEVOXELMAPPINGLIST_H
#define RUVEX_FRAMEVOXELMAPPINGLIST_H

#include <cstdlib>

struct FrameVoxelMapping {
  int VoxelIndex;
  float Row;
  float Column;
};
static_assert(sizeof(FrameVoxelMapping) == 12, "a hit is 12 bytes");

class FrameVoxelMappingList {
public:
  FrameVoxelMappingList() = default;
  ~FrameVoxelMappingList() { std::free(Items); }
  FrameVoxelMappingList(const FrameVoxelMappingList &) = delete;
  FrameVoxelMappingList &operator=(const FrameVoxelMappingList &) = delete;

  // Appends a hit; false (list unchanged) when the list cannot grow.
  bool Append(const FrameVoxelMapping &hit)
  {
    if (Count + 1 > Capacity) {
      if (Capacity > 2147483647 - GrowBy)
        return false;
      int grown = Capacity + GrowBy;
      void *p = std::realloc(Items, static_cast<size_t>(grown) * sizeof(FrameVoxelMapping));
      if (!p)
        return false;
      Items = static_cast<FrameVoxelMapping *>(p);
      Capacity = grown;
    }
    Items[Count++] = hit;
    return true;
  }

  // Makes room for `capacity` hits at once; false (list unchanged) without memory.
  bool Reserve(int capacity)
  {
    if (capacity <= Capacity)
      return true;
    void *p = std::realloc(Items, static_cast<size_t>(capacity) * sizeof(FrameVoxelMapping));
    if (!p)
      return false;
    Items = static_cast<FrameVoxelMapping *>(p);
    Capacity = capacity;
    return true;
  }

  void Clear()
  {
    std::free(Items);
    Items = nullptr;
    Count = Capacity = 0;
  }

  FrameVoxelMapping *Items = nullptr;
  int Count = 0;
  int Capacity = 0;
  static constexpr int GrowBy = 1000;
};

#endif
