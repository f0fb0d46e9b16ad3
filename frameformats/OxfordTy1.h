// TY1 packing of Oxford Diffraction frames: one code byte per pixel, then a table of signed 16-bit
// and a table of signed 32-bit overflow values, all little-endian.
#ifndef RUVEX_OXFORDTY1_H
#define RUVEX_OXFORDTY1_H

#include <cstddef>
#include <cstdint>

namespace DI {

// Decodes `count` pixels into `out`. Code FE adds the next 16-bit value, FF the next 32-bit value,
// any other code b adds b - 127 to a running value that starts at 0; each pixel stores the running
// value, or 0 where it is negative. Returns false when a code asks for an overflow value beyond
// its table (`out` is then only partly written).
bool decodeTy1(const uint8_t *codes, size_t count, const uint8_t *table16, size_t n16,
               const uint8_t *table32, size_t n32, int32_t *out);

} // namespace DI

#endif
