// Writes Stoe X-Area frames (".xi") for tests and simulated data: the file header with its
// signature, a table of contents of three blocks ("XArea_Info", "XArea_ImgHdr", "XArea_Image"),
// the 400-byte image header and the pixels, stored plainly (1, 2 or 4 bytes) or byte-delta packed.
#ifndef RUVEX_TEST_STOEXAREAWRITER_H
#define RUVEX_TEST_STOEXAREAWRITER_H

#include "FixtureBytes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct StoeFrame {
  int32_t version = 1000;
  int32_t depth = 16;  // bits per stored pixel: 8, 16 or 32 (7, 15, 31 work too)
  bool packed = false;
  int32_t width = 4;
  int32_t height = 3;
  int32_t x0 = 0, y0 = 0, x1 = 3, y1 = 2;  // beam centre = midpoints
  int32_t scanAxis = 0;                    // 0 phi, 1 omega
  double wavelength = 0.71073;             // Angstrom
  double distance = 100.0;                 // mm
  double pixelSize = 0.15;                 // mm
  double twoTheta = 0, omega = 0, chi = 0, phi = 0;  // degrees, chi in the file's zero
  double scanWidth = 1.0;                  // degrees per frame
  std::vector<int32_t> pixels;             // width x height, row after row
};

// Positions in the file that StoeXArea::build lays out, for tests that damage a file.
struct StoeLayout {
  static constexpr size_t TocCount = 72;
  static constexpr size_t Toc = 104;
  static constexpr size_t EntrySize = 40;
  static constexpr size_t InfoEntry = Toc;
  static constexpr size_t HeaderEntry = Toc + EntrySize;
  static constexpr size_t ImageEntry = Toc + 2 * EntrySize;
  static constexpr size_t EntryLength = 24;    // within an entry
  static constexpr size_t EntryPosition = 36;  // within an entry
  static constexpr size_t InfoBlock = Toc + 3 * EntrySize;
  static constexpr size_t InfoLength = 16;
  static constexpr size_t HeaderBlock = InfoBlock + InfoLength;
  static constexpr size_t HeaderLength = 400;
  static constexpr size_t ImageBlock = HeaderBlock + HeaderLength;
};

inline void putEntry(std::vector<uint8_t> &b, size_t entry, const char *name, int32_t length, int32_t position)
{
  std::fill(b.begin() + entry, b.begin() + entry + 24, 0);
  putText(b, entry, name);
  putInt32(b, entry + StoeLayout::EntryLength, length);
  putInt32(b, entry + StoeLayout::EntryPosition, position);
}

inline std::vector<uint8_t> buildStoeXArea(const StoeFrame &f)
{
  // The image block.
  std::vector<uint8_t> image;
  int32_t n16 = 0, n32 = 0;
  if (f.packed) {
    const ByteDelta packed = encodeByteDelta(f.pixels);
    image = packed.bytes();
    n16 = int32_t(packed.table16.size());
    n32 = int32_t(packed.table32.size());
  } else {
    const int bpp = (f.depth + 1) / 8;
    for (int32_t v : f.pixels) {
      for (int i = 0; i < bpp; ++i) image.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
  }

  std::vector<uint8_t> b(StoeLayout::ImageBlock + image.size(), 0);
  putText(b, 0, std::string("STOE_XFILE\0", 11));
  putInt32(b, StoeLayout::TocCount, 3);
  putEntry(b, StoeLayout::InfoEntry, "XArea_Info", StoeLayout::InfoLength, StoeLayout::InfoBlock);
  putEntry(b, StoeLayout::HeaderEntry, "XArea_ImgHdr", StoeLayout::HeaderLength, StoeLayout::HeaderBlock);
  putEntry(b, StoeLayout::ImageEntry, "XArea_Image", int32_t(image.size()), StoeLayout::ImageBlock);

  const size_t h = StoeLayout::HeaderBlock;
  putInt32(b, h + 0, f.version);
  putInt32(b, h + 4, f.depth);
  putInt32(b, h + 16, f.packed ? 1 : 0);
  putInt32(b, h + 20, f.width);
  putInt32(b, h + 24, f.height);
  putInt32(b, h + 28, f.x0);
  putInt32(b, h + 32, f.y0);
  putInt32(b, h + 36, f.x1);
  putInt32(b, h + 40, f.y1);
  putInt32(b, h + 80, f.scanAxis);
  putDouble(b, h + 152, f.wavelength);
  putDouble(b, h + 176, f.distance);
  putDouble(b, h + 184, f.pixelSize);
  putDouble(b, h + 192, f.twoTheta);
  putDouble(b, h + 200, f.omega);
  putDouble(b, h + 208, f.chi);
  putDouble(b, h + 216, f.phi);
  putDouble(b, h + 224, f.scanWidth);
  putInt32(b, h + 348, n16);
  putInt32(b, h + 352, n32);

  std::copy(image.begin(), image.end(), b.begin() + StoeLayout::ImageBlock);
  return b;
}

inline bool writeStoeXArea(const std::string &path, const StoeFrame &f) { return writeFile(path, buildStoeXArea(f)); }

// A 4 x 3 frame with values from 0 to 65535.
inline StoeFrame smallStoeFrame()
{
  StoeFrame f;
  f.width = 4;
  f.height = 3;
  f.pixels = {0, 1, 2, 3, 10, 200, 300, 65535, 7, 6, 5, 4};
  return f;
}

} // namespace fixture

#endif
