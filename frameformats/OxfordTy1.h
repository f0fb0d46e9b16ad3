// TY1 packing of Oxford Diffraction frames: the byte-delta packing of ByteDelta.h.
#ifndef RUVEX_OXFORDTY1_H
#define RUVEX_OXFORDTY1_H

#include <cstddef>
#include <cstdint>

namespace DI {

// Decodes `count` pixels into `out` as decodeByteDeltas does (ByteDelta.h), then stores every
// negative pixel as 0. Returns false when a code asks for an overflow value beyond its table
// (`out` is then only partly written).
bool decodeTy1(const uint8_t *codes, size_t count, const uint8_t *table16, size_t n16,
               const uint8_t *table32, size_t n32, int32_t *out);

} // namespace DI

#endif
