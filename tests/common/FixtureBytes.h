// Little-endian byte helpers for the binary frame fixtures that tests write.
#ifndef RUVEX_TEST_FIXTUREBYTES_H
#define RUVEX_TEST_FIXTUREBYTES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

inline void putInt16(std::vector<uint8_t> &b, size_t at, int16_t v)
{
  const uint16_t u = uint16_t(v);
  b[at] = uint8_t(u);
  b[at + 1] = uint8_t(u >> 8);
}

inline void putInt32(std::vector<uint8_t> &b, size_t at, int32_t v)
{
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(u >> (8 * i));
}

inline void putDouble(std::vector<uint8_t> &b, size_t at, double v)
{
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(u >> (8 * i));
}

inline void putText(std::vector<uint8_t> &b, size_t at, const std::string &s)
{
  std::memcpy(b.data() + at, s.data(), s.size());
}

inline void appendInt16(std::vector<uint8_t> &b, int16_t v)
{
  b.resize(b.size() + 2);
  putInt16(b, b.size() - 2, v);
}

inline void appendInt32(std::vector<uint8_t> &b, int32_t v)
{
  b.resize(b.size() + 4);
  putInt32(b, b.size() - 4, v);
}

// The byte-delta packing of Stoe X-Area and Oxford Diffraction (TY1) frames: each pixel's difference
// from the one before it (0 before the first) as one code byte d + 127 when d lies in -127..126,
// else code 254 with d appended to the 16-bit table, or code 255 with d in the 32-bit table.
struct ByteDelta {
  std::vector<uint8_t> codes;
  std::vector<int16_t> table16;
  std::vector<int32_t> table32;

  // Codes, then the 16-bit table, then the 32-bit table, little-endian.
  std::vector<uint8_t> bytes() const
  {
    std::vector<uint8_t> out(codes);
    for (int16_t v : table16) appendInt16(out, v);
    for (int32_t v : table32) appendInt32(out, v);
    return out;
  }
};

inline ByteDelta encodeByteDelta(const std::vector<int32_t> &pixels)
{
  ByteDelta packed;
  int32_t previous = 0;
  for (int32_t v : pixels) {
    const int64_t d = int64_t(v) - previous;
    if (d >= -127 && d <= 126) {
      packed.codes.push_back(uint8_t(d + 127));
    } else if (d >= INT16_MIN && d <= INT16_MAX) {
      packed.codes.push_back(254);
      packed.table16.push_back(int16_t(d));
    } else {
      packed.codes.push_back(255);
      packed.table32.push_back(int32_t(uint32_t(v) - uint32_t(previous)));
    }
    previous = v;
  }
  return packed;
}

inline bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline bool writeString(const std::string &path, const std::string &bytes)
{
  return writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace fixture

#endif
