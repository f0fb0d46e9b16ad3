// CBF "packed" compression, versions 1 and 2: a 32-byte header (the element count as a 64-bit
// little-endian number, then 24 reserved bytes), then a pack bit stream of differences from a
// prediction made from the elements already decoded.
#ifndef RUVEX_CBFPACKED_H
#define RUVEX_CBFPACKED_H

#include <cstddef>
#include <cstdint>

namespace DI {

struct CbfPackedLayout {
  bool version2 = false;  // 4 width bits per block header instead of 3
  bool flat = false;      // each element predicted from the one before it only
  size_t fast = 0;        // elements per row, for the prediction from the row before
};

// Decodes count 32-bit elements from size bytes at in into out (sums wrap at 32 bits). Returns the
// number of bytes used, or -1 when the stream announces another count, ends before count elements
// or cannot be decoded with this layout; it never reads past size.
long decodeCbfPacked(const unsigned char *in, size_t size, int32_t *out, size_t count,
                     const CbfPackedLayout &layout);

} // namespace DI

#endif
