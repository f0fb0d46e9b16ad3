/*
 * Packs the voxel hits of one mapping chunk into a single block, grouped by frame, in memory
 * carved from shared regions. Make sizes the block from its span of frames, takes it from the
 * store and fills it by a counting sort. Take moves a cursor that belongs to one thread, so the
 * mutex guards just the list of regions. Clear frees the regions with the blocks in them, so
 * cursors and block pointers from before it must not be used again.
 */
#include "FrameVoxelMappingList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

void *FrameVoxelMappingStore::Take(Cursor &cursor, size_t bytes)
{
  if (bytes > cursor.Left) {
    // A request above RegionBytes gets a region of its own size. The rest of the cursor's old
    // region stays unused until Clear.
    const size_t size = std::max(bytes, RegionBytes);
    void *region = std::malloc(size);
    if (!region)
      return nullptr;
    try {
      std::lock_guard<std::mutex> lock(Mutex);
      Regions.push_back(region);
    } catch (const std::bad_alloc &) {
      std::free(region);
      return nullptr;
    }
    cursor.Next = static_cast<char *>(region);
    cursor.Left = size;
  }
  void *p = cursor.Next;
  cursor.Next += bytes;
  cursor.Left -= bytes;
  return p;
}

void FrameVoxelMappingStore::Clear()
{
  std::lock_guard<std::mutex> lock(Mutex);
  for (void *region : Regions)
    std::free(region);
  Regions.clear();
  Regions.shrink_to_fit();
}

bool FrameVoxelMappingBlock::Make(const FrameVoxelMappingFound *found, size_t n,
                                  FrameVoxelMappingStore &store,
                                  FrameVoxelMappingStore::Cursor &cursor,
                                  FrameVoxelMappingBlock *&block)
{
  block = nullptr;
  if (n == 0)
    return true;
  if (n > static_cast<size_t>(INT_MAX))
    return false;
  int lo = found[0].Frame, hi = found[0].Frame;
  for (size_t e = 1; e < n; ++e) {
    lo = std::min(lo, found[e].Frame);
    hi = std::max(hi, found[e].Frame);
  }
  // Widened first, as hi - lo can exceed an int.
  const long long span = static_cast<long long>(hi) - lo + 1;
  if (span >= INT_MAX)
    return false;
  static_assert(alignof(FrameVoxelMapping) <= alignof(int) &&
                  sizeof(FrameVoxelMappingBlock) % alignof(int) == 0,
                "the starts and the hits follow the header unpadded");
  const size_t bytes = sizeof(FrameVoxelMappingBlock) + (static_cast<size_t>(span) + 1) * sizeof(int) +
                       n * sizeof(FrameVoxelMapping);
  void *p = store.Take(cursor, bytes);
  if (!p)
    return false;
  auto *b = new (p) FrameVoxelMappingBlock;
  b->FirstFrame = lo;
  b->Frames = static_cast<int>(span);
  // Counting sort, stable: counts, then the first free place of each frame, then the hits; the
  // places end as the starts of the next frame, and move up by one.
  int *starts = b->Starts();
  std::memset(starts, 0, (static_cast<size_t>(span) + 1) * sizeof(int));
  // Frames 5, 7, 5 give counts 0 2 0 1 and starts 0 2 2 3; filing leaves 2 2 3 3, and the move
  // restores 0 2 2 3.
  for (size_t e = 0; e < n; ++e)
    ++starts[found[e].Frame - lo + 1];
  for (long long i = 1; i <= span; ++i)
    starts[i] += starts[i - 1];
  FrameVoxelMapping *out = b->Hits();
  for (size_t e = 0; e < n; ++e)
    out[starts[found[e].Frame - lo]++] = found[e].Hit;
  std::memmove(starts + 1, starts, static_cast<size_t>(span) * sizeof(int));
  starts[0] = 0;
  block = b;
  return true;
}
