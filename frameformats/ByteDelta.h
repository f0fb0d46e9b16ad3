// The byte-delta packing of Oxford Diffraction (TY1) and Stoe X-Area frames: one code byte per
// pixel, then a table of signed 16-bit and a table of signed 32-bit overflow values, all
// little-endian.
#ifndef RUVEX_BYTEDELTA_H
#define RUVEX_BYTEDELTA_H

#include <cstddef>
#include <cstdint>

namespace DI {

// Decodes `count` pixels into `out`: a running value starts at 0; code FE adds the next 16-bit
// value, FF the next 32-bit value, any other code b adds b - 127; each pixel stores the running
// value (sums wrap at 32 bits, negatives are kept). used16 and used32 receive the numbers of
// overflow values used. Returns false when a code asks for an overflow value beyond its table
// (`out` is then only partly written).
bool decodeByteDeltas(const uint8_t *codes, size_t count, const uint8_t *table16, size_t n16,
                      const uint8_t *table32, size_t n32, int32_t *out, size_t &used16,
                      size_t &used32);

} // namespace DI

#endif
