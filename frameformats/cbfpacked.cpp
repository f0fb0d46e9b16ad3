#include "cbfpacked.h"

#include "FrameIo.h"
#include "PackedBits.h"

namespace DI {

namespace {

constexpr size_t HeaderBytes = 32;
// Difference widths chosen by the width bits of a block header. The widest code stands for 65
// bits in a flat image and for 32 bits in one predicted from the row before.
constexpr int WidthsV1[8] = {0, 4, 5, 6, 7, 8, 16, 32};
constexpr int WidthsV1Flat[8] = {0, 4, 5, 6, 7, 8, 16, 65};
constexpr int WidthsV2[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32};
constexpr int WidthsV2Flat[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 65};

// sum / 2^shift rounded down, with the sum taken modulo 2^32 as a signed number.
inline int32_t floorShift(uint32_t sum, int shift)
{
  const int32_t s = static_cast<int32_t>(sum);
  return s >= 0 ? s >> shift : ~(~s >> shift);
}

} // namespace

long decodeCbfPacked(const unsigned char *in, size_t size, int32_t *out, size_t count,
                     const CbfPackedLayout &layout)
{
  if (size < HeaderBytes || loadLE64(in) != count) return -1;
  const size_t fast = layout.fast;
  // In one column the element above-right would be the element being decoded.
  if (!layout.flat && count > 1 && fast < 2) return -1;
  const int *widths = layout.version2 ? (layout.flat ? WidthsV2Flat : WidthsV2)
                                      : (layout.flat ? WidthsV1Flat : WidthsV1);
  LsbBitReader bits(in + HeaderBytes, in + size);
  const bool flat = layout.flat;
  const auto total = static_cast<int64_t>(count);
  const int64_t decoded = readPackedDifferences(
      bits, total, widths, layout.version2 ? 4 : 3, [out, fast, flat](int64_t p, int32_t d) {
        const size_t i = static_cast<size_t>(p);
        uint32_t predicted = 0;
        if (i == 0) {
          predicted = 0;
        } else if (flat || i < fast) {
          predicted = static_cast<uint32_t>(out[i - 1]);
        } else {
          // The mean of the neighbours decoded already: left and the three above, or at the
          // row's ends the two of them that lie in the image.
          const uint32_t *v = reinterpret_cast<const uint32_t *>(out);
          const size_t x = i % fast;
          if (x == 0)
            predicted = floorShift(v[i - fast] + v[i - fast + 1] + 1u, 1);
          else if (x == fast - 1)
            predicted = floorShift(v[i - 1] + v[i - fast] + 1u, 1);
          else
            predicted = floorShift(v[i - 1] + v[i - fast + 1] + v[i - fast] + v[i - fast - 1] + 2u, 2);
        }
        out[i] = static_cast<int32_t>(predicted + static_cast<uint32_t>(d));
      });
  if (decoded != total) return -1;
  return static_cast<long>(bits.position() - in) - bits.bitsHeld() / 8;
}

} // namespace DI
