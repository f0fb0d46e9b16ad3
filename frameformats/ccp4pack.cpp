// Decoder of CCP4 packed images.
#include "ccp4pack.h"
#include "PackedBits.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace DI {

namespace {

// Difference widths selected by the three width bits of a block header.
constexpr int BitDecode[8] = {0, 4, 5, 6, 7, 8, 16, 32};

bool isBlank(unsigned char c) { return std::isspace(c) != 0; }

// Formatted input of one line against "\nCCP4 packed image, X: %04d, Y: %04d\n", bounded by len.
// Returns the number of numbers converted, as formatted input would.
int scanAnnouncement(const char *buf, size_t len, int &x, int &y)
{
  static const char format[] = "\nCCP4 packed image, X: %04d, Y: %04d\n";
  size_t i = 0;
  int converted = 0;
  for (const char *f = format; *f; ++f) {
    const unsigned char fc = static_cast<unsigned char>(*f);
    if (isBlank(fc)) {
      while (i < len && isBlank(static_cast<unsigned char>(buf[i]))) ++i;
    } else if (fc == '%') {
      f += 3;  // "04d"
      while (i < len && isBlank(static_cast<unsigned char>(buf[i]))) ++i;
      size_t width = 0;
      bool negative = false;
      if (i < len && (buf[i] == '+' || buf[i] == '-')) {
        negative = buf[i] == '-';
        ++i;
        ++width;
      }
      int value = 0;
      int digits = 0;
      while (width < 4 && i < len && buf[i] >= '0' && buf[i] <= '9') {
        value = value * 10 + (buf[i] - '0');
        ++i;
        ++width;
        ++digits;
      }
      if (digits == 0) return converted;
      (converted == 0 ? x : y) = negative ? -value : value;
      ++converted;
    } else {
      if (i >= len || buf[i] != *f) return converted;
      ++i;
    }
  }
  return converted;
}

// The stream of an open file, read in large pieces.
class FileBitReader : public LsbBitReader {
public:
  explicit FileBitReader(std::FILE *file) : LsbBitReader(nullptr, nullptr), m_file(file), m_buffer(1 << 16) {}

protected:
  bool refill() override
  {
    const size_t got = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    setBytes(m_buffer.data(), m_buffer.data() + got);
    return got > 0;
  }

private:
  std::FILE *m_file;
  std::vector<unsigned char> m_buffer;
};

// The 16-bit variant reads its stored values back as signed 16-bit numbers.
struct Traits16 {
  using Pixel = uint16_t;
  static inline int64_t read(Pixel v) { return static_cast<int16_t>(v); }
  static inline Pixel store(int64_t v) { return static_cast<Pixel>(static_cast<uint64_t>(v)); }
};
struct Traits32 {
  using Pixel = int32_t;
  static inline int64_t read(Pixel v) { return v; }
  static inline Pixel store(int64_t v)
  {
    return static_cast<Pixel>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  }
};

template <class T>
int unpack(std::FILE *file, int x, int y, typename T::Pixel *v)
{
  if (!file) return PckNoFile;
  if (x <= 0 || y <= 0) return PckOk;
  const int64_t total = int64_t(x) * y;
  // With one pixel per row the prediction would name the pixel being decoded: keep it defined.
  if (x == 1) std::fill(v, v + total, typename T::Pixel(0));
  FileBitReader bits(file);
  const int64_t p = readPackedDifferences(bits, total, BitDecode, 3, [v, x](int64_t p, int32_t d) {
    int64_t value;
    if (p == 0) {
      value = d;
    } else if (p <= x) {
      value = T::read(v[p - 1]) + d;
    } else {
      const int64_t sum = T::read(v[p - 1]) + T::read(v[p - x + 1]) + T::read(v[p - x]) +
                          T::read(v[p - x - 1]) + 2;
      value = sum / 4 + d;  // truncates toward zero
    }
    v[p] = T::store(value);
  });
  if (p == total) return PckOk;
  std::fill(v + p, v + total, typename T::Pixel(0));
  return PckTruncated;
}

template <class T>
int readPck(std::FILE *file, typename T::Pixel *pixels, int width, int height)
{
  if (!file) return PckNoFile;
  if (width <= 0 || height <= 0) return PckSizeMismatch;
  int x = 0, y = 0;
  if (!findPckHeader(file, x, y)) return PckNotFound;
  if (x != width || y != height) return PckSizeMismatch;
  return unpack<T>(file, x, y, pixels);
}

} // namespace

bool findPckHeader(std::FILE *file, int &x, int &y)
{
  if (!file) return false;
  std::rewind(file);
  char line[512];
  line[0] = '\n';
  bool atEnd = false;
  while (!atEnd) {
    size_t len = 1;
    int c = 0;
    while (len < sizeof line) {
      c = std::getc(file);
      if (c == EOF) {
        atEnd = true;
        break;
      }
      line[len++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (c != '\n') continue;  // a long line goes on in the next pass, the last one has no end
    int nx = 0, ny = 0;
    scanAnnouncement(line, len, nx, ny);
    if (nx != 0 && ny != 0) {
      x = nx;
      y = ny;
      return true;
    }
  }
  return false;
}

int unpackPck16(std::FILE *file, int x, int y, uint16_t *pixels)
{
  return unpack<Traits16>(file, x, y, pixels);
}

int unpackPck32(std::FILE *file, int x, int y, int32_t *pixels)
{
  return unpack<Traits32>(file, x, y, pixels);
}

int readPckImage16(std::FILE *file, uint16_t *pixels, int width, int height)
{
  return readPck<Traits16>(file, pixels, width, height);
}

int readPckImage32(std::FILE *file, int32_t *pixels, int width, int height)
{
  return readPck<Traits32>(file, pixels, width, height);
}

int64_t maxPckPixels(int64_t streamBytes)
{
  if (streamBytes <= 0) return 0;
  return streamBytes * 8 / 6 * 128;
}

} // namespace DI
