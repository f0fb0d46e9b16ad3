// The voxel hits of a frame: which voxel crosses the Ewald sphere on that frame, and where on
// the detector (sub-pixel row and column). The mapping keeps them in blocks, one a chunk; a
// frame's own list holds hits filed outside the mapping.
#ifndef RUVEX_FRAMEVOXELMAPPINGLIST_H
#define RUVEX_FRAMEVOXELMAPPINGLIST_H

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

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

// A hit found by the mapping, with its frame.
struct FrameVoxelMappingFound {
  int Frame;
  FrameVoxelMapping Hit;
};

// An allocation of at least this size is larger than the C library's largest mmap threshold: it
// is mapped fresh (pages it never touches never become resident) and given back to the system
// when freed, instead of staying in a thread's heap.
constexpr size_t FreshlyMappedBytes = size_t(32) << 20;

// Memory for the blocks of a mapping, carved one after another from large regions and freed all
// at once: a block costs no allocator header and no rounding to whole pages.
class FrameVoxelMappingStore {
public:
  // Where one thread carves its blocks.
  struct Cursor {
    char *Next = nullptr;
    size_t Left = 0;
  };
  explicit FrameVoxelMappingStore(size_t regionBytes = FreshlyMappedBytes)
    : RegionBytes(regionBytes)
  {
  }
  ~FrameVoxelMappingStore() { Clear(); }
  FrameVoxelMappingStore(const FrameVoxelMappingStore &) = delete;
  FrameVoxelMappingStore &operator=(const FrameVoxelMappingStore &) = delete;

  // `bytes` (a multiple of 4) at the cursor, from a new region when the cursor's is full; null
  // without memory.
  void *Take(Cursor &cursor, size_t bytes);
  void Clear();

private:
  const size_t RegionBytes;
  std::mutex Mutex;
  std::vector<void *> Regions;
};

// The hits of one mapping chunk in a single block of exactly their size: grouped by frame,
// frames in increasing order, each frame's hits in the order they were found. Frames
// FirstFrame .. FirstFrame + Frames - 1 each have a start in Starts; the hits follow.
class FrameVoxelMappingBlock {
public:
  // Files the n hits found under their frames in a block taken from the store. Sets `block` to
  // null for no hits; false (nothing taken) without memory or for more hits than an int counts.
  static bool Make(const FrameVoxelMappingFound *found, size_t n, FrameVoxelMappingStore &store,
                   FrameVoxelMappingStore::Cursor &cursor, FrameVoxelMappingBlock *&block);

  // The hits of frame k (none for a frame outside the block).
  const FrameVoxelMapping *Items(int k, int &count) const
  {
    const unsigned i = static_cast<unsigned>(k - FirstFrame);
    if (k < FirstFrame || i >= static_cast<unsigned>(Frames)) {
      count = 0;
      return nullptr;
    }
    const int *starts = Starts();
    count = starts[i + 1] - starts[i];
    return Hits() + starts[i];
  }
  int Count() const { return Starts()[Frames]; }

private:
  FrameVoxelMappingBlock() = default;
  const int *Starts() const { return reinterpret_cast<const int *>(this + 1); }
  int *Starts() { return reinterpret_cast<int *>(this + 1); }
  const FrameVoxelMapping *Hits() const
  {
    return reinterpret_cast<const FrameVoxelMapping *>(Starts() + Frames + 1);
  }
  FrameVoxelMapping *Hits() { return reinterpret_cast<FrameVoxelMapping *>(Starts() + Frames + 1); }

  int FirstFrame = 0;
  int Frames = 0;
};

#endif
