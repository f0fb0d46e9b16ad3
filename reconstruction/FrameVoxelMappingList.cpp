/*
 * Packs hits, grouped by frame, into one malloc allocation: the header, one start per frame plus
 * an end, then the hits. The hits of frame f run from starts[f - FirstFrame] up to the next start,
 * and a frame without hits has two equal starts.
 */
#include "FrameVoxelMappingList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

bool FrameVoxelMappingBlock::Make(const int *frames, const FrameVoxelMapping *hits, size_t n,
                                  FrameVoxelMappingBlock *&block)
{
  // Without hits the result is true and block stays null, so a null block alone does not mean
  // failure.
  block = nullptr;
  if (n == 0)
    return true;
  if (n > static_cast<size_t>(INT_MAX))
    return false;
  const auto range = std::minmax_element(frames, frames + n);
  // Widened first, since the distance between two int frames can exceed an int.
  const long long span = static_cast<long long>(*range.second) - *range.first + 1;
  if (span >= INT_MAX)
    return false;
  static_assert(alignof(FrameVoxelMapping) <= alignof(int) &&
                  sizeof(FrameVoxelMappingBlock) % alignof(int) == 0,
                "the starts and the hits follow the header unpadded");
  const size_t bytes = sizeof(FrameVoxelMappingBlock) + (static_cast<size_t>(span) + 1) * sizeof(int) +
                       n * sizeof(FrameVoxelMapping);
  void *p = std::malloc(bytes);
  if (!p)
    return false;
  auto *b = new (p) FrameVoxelMappingBlock;
  b->FirstFrame = *range.first;
  b->Frames = static_cast<int>(span);
  // Counting sort, stable: counts, then the first free place of each frame, then the hits; the
  // places end as the starts of the next frame, and move up by one.
  int *starts = b->Starts();
  std::memset(starts, 0, (static_cast<size_t>(span) + 1) * sizeof(int));
  // Frames 5, 7, 5 count to 0 2 0 1 and sum to 0 2 2 3; placing the hits leaves 2 2 3 3, and the
  // move restores 0 2 2 3.
  for (size_t e = 0; e < n; ++e)
    ++starts[frames[e] - b->FirstFrame + 1];
  for (long long i = 1; i <= span; ++i)
    starts[i] += starts[i - 1];
  FrameVoxelMapping *out = b->Hits();
  for (size_t e = 0; e < n; ++e)
    out[starts[frames[e] - b->FirstFrame]++] = hits[e];
  std::memmove(starts + 1, starts, static_cast<size_t>(span) * sizeof(int));
  starts[0] = 0;
  block = b;
  return true;
}
