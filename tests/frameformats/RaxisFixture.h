// Writes small R-AXIS image-plate files for the tests: big-endian fields placed at their byte
// offsets in the 1400-byte header, then records of 16-bit big-endian pixels.
#ifndef RUVEX_TEST_RAXISFIXTURE_H
#define RUVEX_TEST_RAXISFIXTURE_H

#include "FixtureFiles.h"

#include <cstring>

namespace fixture {

struct RaxisFile {
  Bytes header = Bytes(1400, 0);
  std::vector<uint16_t> pixels;

  void putInt(int offset, int32_t v)
  {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
      header[offset + i] = static_cast<unsigned char>(u >> (24 - 8 * i));
  }
  void putFloat(int offset, float f)
  {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putInt(offset, static_cast<int32_t>(u));
  }
  void putText(int offset, const std::string &t) { std::memcpy(&header[offset], t.data(), t.size()); }

  // A flat plate of nx x ny pixels, record length 2 nx, ny records, header record of 2 nx bytes
  // when that exceeds 1400 (else the 1400 bytes alone).
  static RaxisFile plate(int nx, int ny)
  {
    RaxisFile f;
    f.putText(0, "R-AXIS4   ");
    f.putText(256, "2003-05-06 12:00");
    f.putFloat(292, 1.5418f);
    f.putFloat(344, 150.0f);
    f.putFloat(524, 3.0f);     // old-style start
    f.putFloat(528, 4.0f);     // old-style end
    f.putFloat(536, 12.5f);
    f.putFloat(540, 1.5f);     // beam x
    f.putFloat(544, 2.25f);    // beam y
    f.putFloat(548, 7.0f);     // old-style omega
    f.putFloat(552, 95.0f);    // old-style chi
    f.putFloat(556, -4.0f);    // two theta
    f.putInt(768, nx);
    f.putInt(772, ny);
    f.putFloat(776, 0.1f);
    f.putFloat(780, 0.1f);
    f.putInt(784, 2 * nx);
    f.putInt(788, ny);
    for (int i = 0; i < nx * ny; ++i)
      f.pixels.push_back(static_cast<uint16_t>(i * 7 + 1));
    return f;
  }

  Bytes bytes() const
  {
    Bytes b = header;
    int32_t recordLength = 0;
    for (int i = 0; i < 4; ++i)
      recordLength = (recordLength << 8) | header[784 + i];
    if (recordLength > 1400)
      b.resize(static_cast<std::size_t>(recordLength), 0xEE);
    for (uint16_t v : pixels)
      putBE16(b, v);
    return b;
  }
};

} // namespace fixture

#endif
