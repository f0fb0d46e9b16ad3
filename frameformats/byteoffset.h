// CBF byte-offset decompression: each element is the previous one plus a difference stored in
// 1 byte, or after the marker 80 hex in 2 bytes, or after 8000 hex in 4, or after 80000000 hex in 8.
#ifndef RUVEX_BYTEOFFSET_H
#define RUVEX_BYTEOFFSET_H

#include <cstddef>
#include <cstdint>

namespace DI {

// Decodes count elements from size bytes at in into out (32-bit values, wrapping as the format
// does). Multi-byte differences are little-endian unless bigEndian. Returns the number of bytes
// used, or -1 when the input ends before count elements were decoded; it never reads past size.
long decodeByteOffset(const unsigned char *in, size_t size, int32_t *out, size_t count,
                      bool bigEndian = false);

} // namespace DI

#endif
