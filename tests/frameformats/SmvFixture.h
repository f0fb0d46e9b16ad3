// Writes small SMV frames (text header in braces, then raw pixels) for the tests.
#ifndef RUVEX_TEST_SMVFIXTURE_H
#define RUVEX_TEST_SMVFIXTURE_H

#include "FixtureFiles.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace fixture {

// Header lines in order: the key as written and its value ("KEY=VALUE;").
using SmvHeader = std::vector<std::pair<std::string, std::string>>;

inline void setKey(SmvHeader &h, const std::string &key, const std::string &value)
{
  for (auto &kv : h)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  h.emplace_back(key, value);
}

inline void eraseKey(SmvHeader &h, const std::string &key)
{
  for (auto it = h.begin(); it != h.end(); ++it)
    if (it->first == key) {
      h.erase(it);
      return;
    }
}

struct SmvPixels {
  int width = 0;    // values per stored row (size1)
  int height = 0;   // stored rows (size2)
  int bytesPerPixel = 2;
  bool bigEndian = false;
  std::function<uint32_t(int row, int col)> value = [](int r, int c) { return uint32_t(100 * r + c); };
};

inline Bytes smvBytes(const SmvHeader &h, const SmvPixels &px, int headerBytes = 512,
                      const std::string &lineEnd = "\n")
{
  std::string text = "{" + lineEnd;
  for (const auto &kv : h)
    text += kv.first + "=" + kv.second + ";" + lineEnd;
  text += "}" + lineEnd;
  if (static_cast<int>(text.size()) > headerBytes)
    throw std::logic_error("SMV fixture header longer than its header_bytes");
  text.resize(headerBytes, ' ');
  Bytes b(text.begin(), text.end());
  for (int r = 0; r < px.height; ++r)
    for (int c = 0; c < px.width; ++c) {
      const uint32_t v = px.value(r, c);
      if (px.bytesPerPixel == 2)
        px.bigEndian ? putBE16(b, uint16_t(v)) : putLE16(b, uint16_t(v));
      else
        px.bigEndian ? putBE32(b, v) : putLE32(b, v);
    }
  return b;
}

// An ADSC header of a width x height frame of 16-bit little-endian pixels after 512 header bytes.
inline SmvHeader adscHeader(int width, int height)
{
  return {{"HEADER_BYTES", "  512"},
          {"DIM", "2"},
          {"BYTE_ORDER", "little_endian"},
          {"TYPE", "unsigned_short"},
          {"SIZE1", std::to_string(width)},
          {"SIZE2", std::to_string(height)},
          {"PIXEL_SIZE", "0.1024"},
          {"TIME", "1.5"},
          {"DISTANCE", "150"},
          {"TWOTHETA", "3.5"},
          {"OSC_START", "10"},
          {"OSC_RANGE", "1"},
          {"AXIS", "phi"},
          {"WAVELENGTH", "1.0332"},
          {"BEAM_CENTER_X ", " 94.2 "},
          {"Beam_Center_Y", "51.2"},
          {"DETECTOR_SN", "915"},
          {"DATE", "Tue Jan  5 10:11:12 2010"}};
}

} // namespace fixture

#endif
