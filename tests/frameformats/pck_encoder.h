// A CCP4 packed-image encoder for test fixtures, written from the format: each pixel is stored as
// its difference from a prediction (the previous pixel in the first row and for the first pixel of
// the second row, else the truncated mean of the left neighbour and the three above it, plus 2 / 4),
// in blocks of 2^n differences of one width, each block led by a 6-bit header (n in the low 3 bits,
// the width code in the next 3). Bits are written from the least significant bit of each byte up.
#ifndef RUVEX_TEST_PCK_ENCODER_H
#define RUVEX_TEST_PCK_ENCODER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pcktest {

constexpr int Widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};

class BitWriter {
public:
  void put(uint64_t value, int bits)
  {
    for (int i = 0; i < bits; ++i) {
      if (m_used == 0) m_bytes.push_back('\0');
      if ((value >> i) & 1) m_bytes.back() = char(m_bytes.back() | (1 << m_used));
      m_used = (m_used + 1) % 8;
    }
  }
  const std::string &bytes() const { return m_bytes; }

private:
  std::string m_bytes;
  int m_used = 0;
};

struct Options {
  std::vector<int> exponents{7};  // block sizes 2^n, used in turn
  int minWidthCode = 0;           // force wider differences than needed
};

// The differences of an image. sixteenBit: the image is stored in 16 bits and the prediction reads
// the stored values back as signed 16-bit numbers; the difference is then taken from that value.
inline std::vector<int64_t> differences(const std::vector<int64_t> &image, int x, bool sixteenBit)
{
  auto at = [&](size_t i) -> int64_t {
    return sixteenBit ? int64_t(int16_t(uint16_t(image[i] & 0xFFFF))) : image[i];
  };
  std::vector<int64_t> d(image.size());
  for (size_t p = 0; p < image.size(); ++p) {
    int64_t prediction = 0;
    if (p == 0) prediction = 0;
    else if (p <= size_t(x)) prediction = at(p - 1);
    else prediction = (at(p - 1) + at(p - x + 1) + at(p - x) + at(p - x - 1) + 2) / 4;
    d[p] = at(p) - prediction;
    // 32-bit sums wrap: a difference is only needed modulo 2^32.
    if (!sixteenBit) d[p] = int64_t(int32_t(uint32_t(uint64_t(d[p]))));
  }
  return d;
}

inline bool fits(int64_t v, int bits)
{
  if (bits == 0) return v == 0;
  if (bits >= 64) return true;
  const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
  return v >= lo && v <= hi;
}

// The bit stream alone.
inline std::string packStream(const std::vector<int64_t> &image, int x, bool sixteenBit,
                              const Options &opt = Options())
{
  const std::vector<int64_t> d = differences(image, x, sixteenBit);
  BitWriter out;
  size_t p = 0, turn = 0;
  while (p < d.size()) {
    const int n = opt.exponents[turn++ % opt.exponents.size()];
    const size_t end = std::min(d.size(), p + (size_t(1) << n));
    int code = opt.minWidthCode;
    for (; code < 7; ++code) {
      bool ok = true;
      for (size_t i = p; i < end && ok; ++i) ok = fits(d[i], Widths[code]);
      if (ok) break;
    }
    out.put(uint64_t(n) | uint64_t(code) << 3, 6);
    for (size_t i = p; i < end; ++i) out.put(uint64_t(d[i]), Widths[code]);
    p = end;
  }
  return out.bytes();
}

inline std::string announcement(int x, int y)
{
  char line[64];
  std::snprintf(line, sizeof line, "\nCCP4 packed image, X: %04d, Y: %04d\n", x, y);
  return line;
}

// Announcing line followed by the bit stream.
inline std::string packImage(const std::vector<int64_t> &image, int x, int y, bool sixteenBit,
                             const Options &opt = Options())
{
  return announcement(x, y) + packStream(image, x, sixteenBit, opt);
}

} // namespace pcktest

#endif
