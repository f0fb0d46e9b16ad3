// Stoe X-Area image-plate frames (".xi"): a 104-byte file header with the signature, a table of
// contents of named blocks, the image-header block "XArea_ImgHdr" and the image block "XArea_Image",
// stored plainly or packed with a byte-delta code and two overflow tables.
//
// Shared by the frame record and the Stoe frame-series reader. Failures print one message on
// standard output (no line end) and return nothing. Plain C++: no Qt, no VTK.
#ifndef RUVEX_STOEXAREA_H
#define RUVEX_STOEXAREA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DI {

// The image-header block: its first 400 bytes as stored, zero beyond the block's end.
struct XAreaImageHeader {
  static constexpr int Size = 400;
  // Shortest block that holds every field below.
  static constexpr int MinimumSize = 356;
  uint8_t bytes[Size] = {};

  int32_t intAt(int offset) const;
  double doubleAt(int offset) const;

  int32_t version() const { return intAt(0); }
  int32_t pixelDepth() const { return intAt(4); }
  // (depth + 1) / 8: 1, 2 or 4 for the depths in use.
  int32_t bytesPerPixel() const;
  // Why the depth of plain pixels is not read, naming the field ("its pixel depth of 0 bits (image
  // header byte 4) is none that is read: ..."); empty for 8, 16 and 32 bits (7, 15 and 31 name the
  // same sizes).
  std::string depthProblem() const;
  int32_t packing() const { return intAt(16); }
  bool isPacked() const { return packing() == 1; }
  int32_t width() const { return intAt(20); }
  int32_t height() const { return intAt(24); }
  int32_t x0() const { return intAt(28); }
  int32_t y0() const { return intAt(32); }
  int32_t x1() const { return intAt(36); }
  int32_t y1() const { return intAt(40); }
  // Midpoints of (x0, x1) and (y0, y1), in pixels.
  double beamCenterX() const;
  double beamCenterY() const;
  // 0 phi, 1 omega.
  int32_t scanAxis() const { return intAt(80); }
  double wavelength() const { return doubleAt(152); }  // Angstrom
  double distance() const { return doubleAt(176); }    // mm
  double pixelSize() const { return doubleAt(184); }   // mm
  double twoTheta() const { return doubleAt(192); }    // degrees
  double omega() const { return doubleAt(200); }       // degrees
  double chi() const { return doubleAt(208); }         // degrees, the file's own zero
  double phi() const { return doubleAt(216); }         // degrees
  double scanWidth() const { return doubleAt(224); }   // degrees per frame
  int32_t overflow16Count() const { return intAt(348); }
  int32_t overflow32Count() const { return intAt(352); }
};

// A whole frame: the header and the pixels, either decoded from the packing (32-bit values) or as
// the image block stores them (little-endian, the header's bytes per pixel).
struct XAreaImage {
  XAreaImageHeader header;
  bool decoded = false;
  std::unique_ptr<int32_t[]> values;  // decoded: width x height values
  std::vector<uint8_t> raw;           // plain: the image block as stored

  // Bytes per pixel of what this frame holds: 4 when decoded.
  int32_t bytesPerPixel() const { return decoded ? 4 : header.bytesPerPixel(); }
  // The pixels as width x height signed 32-bit values (plain ones widened: unsigned for one and
  // two bytes, signed for four). Moves the decoded buffer out. Null when the pixels do not fill
  // width x height or no memory is left.
  std::unique_ptr<int32_t[]> takeInt32Pixels();
};

// Header-only read. Null after a failure (its message has been printed); *why, when given, gets
// the failure in words that name the field at fault ("its image header position 0 (byte 180)
// lies inside the file header and table of contents, bytes 0 to 183"). With `blockProblem` the
// image block is checked too, on the table of contents just read, as readXImage checks it but for
// the depth of plain pixels, which the caller checks (depthProblem): *blockProblem gets what keeps
// the block from holding the pixels, in readXImage's words and with its message printed (its
// position, length, overlap with the image header, for plain pixels their number); empty when it
// holds them. Packed blocks are decoded only by readXImage.
std::unique_ptr<XAreaImageHeader> readXImageHeader(const std::string &path, std::string *why = nullptr,
                                                   std::string *blockProblem = nullptr);

// Whole-frame read; packed images are decoded. Null after a failure (message printed, and *why
// as for readXImageHeader).
std::unique_ptr<XAreaImage> readXImage(const std::string &path, std::string *why = nullptr);

// Decodes a packed image block of `length` bytes: width x height code bytes, then n16 signed
// 16-bit and n32 signed 32-bit overflow values. Null (with " uncompressImage(): corrupt imagedata "
// or " uncompressImage(): no memory") when the block cannot be decoded within its bounds; a block
// that decodes but uses other overflow counts than announced prints the corrupt-data message and
// is returned.
std::unique_ptr<int32_t[]> uncompressImage(const uint8_t *block, size_t length, int32_t width,
                                           int32_t height, int32_t n16, int32_t n32);

} // namespace DI

#endif
