/*
 * Rebuilds absolute pixel values from one-byte steps, taking the larger steps from two side tables
 * that are each consumed strictly in order.
 */
#include "ByteDelta.h"

#include "FrameIo.h"

namespace DI {

bool decodeByteDeltas(const uint8_t *codes, size_t count, const uint8_t *table16, size_t n16,
                      const uint8_t *table32, size_t n32, int32_t *out, size_t &used16,
                      size_t &used32)
{
  used16 = used32 = 0;
  uint32_t running = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t code = codes[i];
    if (code == 0xFE) {
      if (used16 == n16) return false;
      running += uint32_t(int32_t(loadLEInt16(table16 + 2 * used16++)));
    } else if (code == 0xFF) {
      if (used32 == n32) return false;
      running += uint32_t(loadLEInt32(table32 + 4 * used32++));
    } else {
      // Unsigned addition gives negative steps a defined wrap: code 0x7D is 125 - 127 = -2, so 10
      // becomes 8.
      running += uint32_t(int32_t(code) - 127);
    }
    out[i] = static_cast<int32_t>(running);
  }
  return true;
}

} // namespace DI
