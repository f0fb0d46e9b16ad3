// Writes Oxford Diffraction frames for tests: the 256-byte text preamble, the general, special and
// goniometer blocks, and the pixels as plain 32-bit integers or TY1-packed.
#ifndef RUVEX_TEST_OXFORDFRAMEWRITER_H
#define RUVEX_TEST_OXFORDFRAMEWRITER_H

#include "FixtureBytes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct OxfordFrame {
  std::string detector = "OD SAPPHIRE  3.0";  // from byte 0; byte 3 and byte 13 tell the detector
  bool packed = true;                         // "COMPRESSION=TY1", else "COMPRESSION=NO "
  int32_t width = 4;
  int32_t height = 3;
  int16_t binningX = 1, binningY = 1;
  double exposure = 20.0;                     // s
  std::string date = "Wed Dec 16 10:20:30 2026";
  int32_t start[6] = {};                      // motor steps: omega, theta, kappa, phi, omega', theta'
  int32_t end[6] = {};
  double step[6] = {};                        // radians per step, per axis
  double wavelength = 0.71073;                // Angstrom
  double beamX = 2.0, beamY = 1.5;            // pixels
  double distance = 50.0;                     // mm
  int32_t generalLength = 512, specialLength = 768, gonioLength = 1024;
  int32_t extraHeader = 0;                    // bytes between the blocks and the pixels
  std::vector<int32_t> pixels;                // width x height, row after row
};

struct OxfordLayout {
  static constexpr size_t Preamble = 256;
  static constexpr size_t Keys = 43;  // the key text starts here
};

inline std::vector<uint8_t> buildOxford(const OxfordFrame &f)
{
  std::vector<uint8_t> pixelBytes;
  int32_t oi = 0, ol = 0;
  if (f.packed) {
    const ByteDelta packed = encodeByteDelta(f.pixels);
    pixelBytes = packed.bytes();
    oi = int32_t(packed.table16.size());
    ol = int32_t(packed.table32.size());
  } else {
    for (int32_t v : f.pixels) appendInt32(pixelBytes, v);
  }

  const int32_t blocks = f.generalLength + f.specialLength + f.gonioLength;
  const int32_t nheader = int32_t(OxfordLayout::Preamble) + blocks + f.extraHeader;
  std::vector<uint8_t> b(size_t(nheader), ' ');

  // Bytes 0 to 39: the detector line and the packing; 40 to 42 end the line.
  putText(b, 0, f.detector);
  putText(b, 20, f.packed ? "COMPRESSION=TY1" : "COMPRESSION=NO ");
  putText(b, 40, "\r\n ");
  const std::string keys = "NX=" + std::to_string(f.width) + " NY=" + std::to_string(f.height) +
                           " OI=" + std::to_string(oi) + " OL=" + std::to_string(ol) +
                           "\r\nNHEADER=" + std::to_string(nheader) + " NG=" + std::to_string(f.generalLength) +
                           " NS=" + std::to_string(f.specialLength) + " NK=" + std::to_string(f.gonioLength) +
                           " NS=16 NH=0\r\n";
  putText(b, OxfordLayout::Keys, keys);
  std::fill(b.begin() + OxfordLayout::Preamble, b.begin() + OxfordLayout::Preamble + blocks, 0);

  const size_t general = OxfordLayout::Preamble;
  putInt16(b, general + 0, f.binningX);
  putInt16(b, general + 2, f.binningY);
  const size_t special = general + size_t(f.generalLength);
  if (f.specialLength >= 488) putDouble(b, special + 480, f.exposure);
  const size_t gonio = special + size_t(f.specialLength);
  if (f.gonioLength >= 720) {
    putText(b, gonio, f.date.substr(0, 26));
    for (int i = 0; i < 6; ++i) {
      putInt32(b, gonio + 284 + 4 * i, f.start[i]);
      putInt32(b, gonio + 324 + 4 * i, f.end[i]);
      putDouble(b, gonio + 368 + 8 * i, f.step[i]);
    }
    putDouble(b, gonio + 584, f.wavelength);
    putDouble(b, gonio + 664, f.beamX);
    putDouble(b, gonio + 672, f.beamY);
    putDouble(b, gonio + 712, f.distance);
  }

  b.insert(b.end(), pixelBytes.begin(), pixelBytes.end());
  return b;
}

// Replaces the first occurrence of `from` in the preamble by `to` (same length); false when absent.
inline bool editPreamble(std::vector<uint8_t> &b, const std::string &from, const std::string &to)
{
  std::string text(b.begin(), b.begin() + OxfordLayout::Preamble);
  const size_t at = text.find(from);
  if (at == std::string::npos || from.size() != to.size()) return false;
  putText(b, at, to);
  return true;
}

} // namespace fixture

#endif
