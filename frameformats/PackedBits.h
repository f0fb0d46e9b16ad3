// Bit streams of the "pack" family of image compressions (CCP4 packed images and CBF's packed
// compressions): blocks of differences, each block announced by a header that gives the number of
// values (a power of two) and the bit width of every difference in it.
#ifndef RUVEX_PACKEDBITS_H
#define RUVEX_PACKEDBITS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace DI {

// Bits of a byte stream, least significant bit of each byte first. Reads the bytes in
// [begin, end); a derived reader may supply more through refill().
class LsbBitReader {
public:
  LsbBitReader(const unsigned char *begin, const unsigned char *end) : m_pos(begin), m_end(end) {}
  virtual ~LsbBitReader() = default;
  LsbBitReader(const LsbBitReader &) = delete;
  LsbBitReader &operator=(const LsbBitReader &) = delete;

  // Makes at least n (at most 32) bits available; false when the stream ends first.
  inline bool need(int n)
  {
    while (m_valid < n) {
      if (m_pos == m_end && !refill()) return false;
      m_window |= static_cast<uint64_t>(*m_pos++) << m_valid;
      m_valid += 8;
    }
    return true;
  }
  // The next n (at most 32) bits, after need(n).
  inline uint32_t take(int n)
  {
    const uint32_t v = static_cast<uint32_t>(m_window & ((uint64_t(1) << n) - 1));
    m_window >>= n;
    m_valid -= n;
    return v;
  }
  // The low 32 bits of the next n bits (any n >= 0); false when the stream ends first.
  bool low32(int n, uint32_t &out)
  {
    const int first = std::min(n, 32);
    if (first > 0 && !need(first)) return false;
    out = first > 0 ? take(first) : 0;
    for (int rest = n - first; rest > 0; rest -= std::min(rest, 32)) {
      if (!need(std::min(rest, 32))) return false;
      take(std::min(rest, 32));
    }
    return true;
  }
  // Bits read from the stream but not taken.
  int bitsHeld() const { return m_valid; }
  const unsigned char *position() const { return m_pos; }

protected:
  virtual bool refill() { return false; }
  void setBytes(const unsigned char *begin, const unsigned char *end)
  {
    m_pos = begin;
    m_end = end;
  }

private:
  const unsigned char *m_pos;
  const unsigned char *m_end;
  uint64_t m_window = 0;
  int m_valid = 0;
};

// Sign-extends the low `bits` bits of raw (1 <= bits <= 32).
inline int32_t signExtend(uint32_t raw, int bits)
{
  if (bits < 32 && (raw & (uint32_t(1) << (bits - 1)))) raw |= ~((uint32_t(1) << bits) - 1);
  return static_cast<int32_t>(raw);
}

// Reads the blocks of a pack stream for `total` values. A block header holds 3 bits, the base-2
// logarithm of its number of values, then `widthBits` bits choosing the difference width from
// `widths` (2^widthBits entries). Differences are signed; of one wider than 32 bits only the low
// 32 bits are kept, as 32-bit sums wrap. store(index, difference) is called for every value in
// order. Returns the number of values read: total, unless the stream ended first.
template <class Store>
int64_t readPackedDifferences(LsbBitReader &bits, int64_t total, const int *widths, int widthBits,
                              Store &&store)
{
  const int headerBits = 3 + widthBits;
  int64_t p = 0;
  while (p < total) {
    if (!bits.need(headerBits)) return p;
    const uint32_t header = bits.take(headerBits);
    const int64_t stop = std::min<int64_t>(total, p + (int64_t(1) << (header & 7)));
    const int width = widths[header >> 3];
    for (; p < stop; ++p) {
      int32_t d = 0;
      if (width > 32) {
        uint32_t raw = 0;
        if (!bits.low32(width, raw)) return p;
        d = static_cast<int32_t>(raw);
      } else if (width > 0) {
        if (!bits.need(width)) return p;
        d = signExtend(bits.take(width), width);
      }
      store(p, d);
    }
  }
  return p;
}

} // namespace DI

#endif
