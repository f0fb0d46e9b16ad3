// Small MAR files written by the tests: MarCCD frames, mar345 and MAR300 image plates.
#ifndef RUVEX_TEST_MAR_FIXTURES_H
#define RUVEX_TEST_MAR_FIXTURES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "pck_encoder.h"

namespace martest {

inline std::string dataPath(const std::string &name)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

inline std::string writeFile(const std::string &name, const std::string &bytes)
{
  const std::string path = dataPath(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

inline void put32(std::string &out, uint32_t v, bool big)
{
  for (int i = 0; i < 4; ++i) out += char(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

inline void putFloat(std::string &out, float f, bool big)
{
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(out, v, big);
}

inline void padTo(std::string &s, size_t n, char c = '\0')
{
  if (s.size() < n) s.append(n - s.size(), c);
}

// A MarCCD frame: TIFF-like start, 768 header words at byte 1024, pixels at byte 4096.
struct MarCcdFile {
  std::vector<int32_t> w = std::vector<int32_t>(768, 0);
  bool big = false;                      // header written big-endian
  std::string name = "MMX";
  std::string stamps[3];                 // acquisition, header and save time stamps
  std::vector<uint32_t> pixels;
  bool pixelsBig = false;
  int bytesPerPixel = 2;
  size_t cut = std::string::npos;        // truncate the file here

  MarCcdFile()
  {
    w[7] = 1234;
    w[20] = 3;
    w[21] = 2;
    w[22] = 2;
    w[183] = 1;
  }
  std::string bytes() const
  {
    std::string out(big ? "MM\0*" : "II*\0", 4);
    padTo(out, 1024);
    for (int32_t v : w) put32(out, uint32_t(v), big);
    std::memcpy(&out[1024 + 4], name.data(), std::min<size_t>(name.size(), 16));
    for (int i = 0; i < 3; ++i)
      std::memcpy(&out[1024 + 1344 + 32 * i], stamps[i].data(), std::min<size_t>(stamps[i].size(), 32));
    padTo(out, 4096);
    for (uint32_t v : pixels)
      for (int i = 0; i < bytesPerPixel; ++i) {
        const int shift = pixelsBig ? 8 * (bytesPerPixel - 1 - i) : 8 * i;
        out += char(v >> shift);
      }
    return out.substr(0, cut);
  }
};

// A mar345 image plate: 32 binary words, the identification record at byte 128 ("mar research" in
// the plates' own files), keyword records of 64 bytes from byte 192, overflow records from byte
// 4096, then the packed image.
struct Mar345File {
  std::vector<int32_t> w = std::vector<int32_t>(32, 0);
  bool big = false;
  std::string identification;
  std::vector<std::string> records;
  bool endOfHeader = true;
  std::vector<std::pair<int32_t, int32_t>> overflow;
  std::string packed;

  Mar345File() { w[0] = 1234; }
  std::string bytes() const
  {
    std::string out;
    for (int32_t v : w) put32(out, uint32_t(v), big);
    padTo(out, 128, ' ');
    out += identification.substr(0, 63);
    padTo(out, 192, ' ');
    std::vector<std::string> all = records;
    if (endOfHeader) all.push_back("END OF HEADER");
    for (std::string r : all) {
      r = r.substr(0, 63);
      padTo(r, 63, ' ');
      out += r + "\n";
    }
    padTo(out, 4096, ' ');
    for (auto [address, value] : overflow) {
      put32(out, uint32_t(address), big);
      put32(out, uint32_t(value), big);
    }
    padTo(out, 4096 + (overflow.size() + 7) / 8 * 64);
    return out + packed;
  }
};

// A MAR300 image plate: a 124-byte binary header, optionally followed by the same numbers as text.
struct Mar300File {
  int32_t words[10] = {};
  float floats[15] = {};
  bool big = false;
  bool text = false;
  std::string packed;

  std::string bytes() const
  {
    std::string out;
    for (int32_t v : words) put32(out, uint32_t(v), big);
    for (float f : floats) putFloat(out, f, big);
    padTo(out, 124, ' ');
    if (text) {
      out += "MAR300 HEADER   ";
      // 28 fields of 16 characters: three labels, the ten words, the fifteen floats.
      std::vector<std::string> fields = {"mar300", "text", "header"};
      char buf[32];
      for (int32_t v : words) {
        std::snprintf(buf, sizeof buf, "%16d", v);
        fields.push_back(buf);
      }
      for (float f : floats) {
        std::snprintf(buf, sizeof buf, "%16.6f", double(f));
        fields.push_back(buf);
      }
      for (std::string f : fields) {
        f = f.substr(0, 16);
        padTo(f, 16, ' ');
        out += f;
      }
    } else {
      padTo(out, 140);
    }
    padTo(out, 1100);
    return out + packed;
  }
};

// Pixels of an image in the packed code, announced with its size.
inline std::string packed(const std::vector<int64_t> &image, int x, int y, bool sixteenBit)
{
  pcktest::Options opt;
  opt.exponents = {0, 1, 2, 3, 4, 5, 6, 7};
  return pcktest::packImage(image, x, y, sixteenBit, opt);
}

} // namespace martest

#endif
