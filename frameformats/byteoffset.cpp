/*
 * Turns a byte stream of differences into 32-bit pixels by keeping a running sum. Each element
 * tries the shortest code first and moves to the next width only on that width's marker, checking
 * the remaining input before every read.
 */
#include "byteoffset.h"

#include "FrameIo.h"

namespace DI {

long decodeByteOffset(const unsigned char *in, size_t size, int32_t *out, size_t count,
                      bool bigEndian)
{
  uint32_t value = 0;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= size) return -1;
    uint32_t delta;
    const unsigned char b = in[pos++];
    if (b != 0x80) {
      // The sign is extended before the unsigned addition, so FF hex counts as -1.
      delta = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
    } else {
      if (size - pos < 2) return -1;
      const uint16_t d16 = static_cast<uint16_t>(loadUnsigned(in + pos, 2, bigEndian));
      pos += 2;
      if (d16 != 0x8000) {
        delta = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d16)));
      } else {
        if (size - pos < 4) return -1;
        const uint32_t d32 = static_cast<uint32_t>(loadUnsigned(in + pos, 4, bigEndian));
        pos += 4;
        if (d32 != 0x80000000u) {
          delta = d32;
        } else {
          if (size - pos < 8) return -1;
          // Only the low 32 bits matter for 32-bit elements.
          delta = static_cast<uint32_t>(loadUnsigned(in + pos, 8, bigEndian));
          pos += 8;
        }
      }
    }
    // Unsigned addition wraps by definition, where signed overflow would be undefined.
    value += delta;
    out[i] = static_cast<int32_t>(value);
  }
  return static_cast<long>(pos);
}

} // namespace DI
