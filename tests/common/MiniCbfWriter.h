// Writes Pilatus-style mini-CBF files for tests: the detector's header text in "header_contents",
// then one binary section compressed with the byte-offset scheme by the encoder below.
// Header-only so that any test, benchmark or tool can use it.
#ifndef RUVEX_TESTS_MINICBFWRITER_H
#define RUVEX_TESTS_MINICBFWRITER_H

#include "FixtureBytes.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ruvex_test {

// Byte-offset compression: the difference to the previous value (0 before the first) in one
// byte when it lies in -127..127, else the byte 80 hex and two bytes (-32767..32767), else 80 hex,
// 8000 hex and four bytes, else those markers, 80000000 hex and eight bytes.
inline std::string encodeByteOffset(const std::vector<int32_t> &values, bool bigEndian = false)
{
  std::string out;
  auto put = [&out, bigEndian](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(char((v >> (8 * (bigEndian ? bytes - 1 - i : i))) & 0xff));
  };
  int64_t previous = 0;
  for (int32_t v : values) {
    const int64_t d = int64_t(v) - previous;
    if (d >= -127 && d <= 127) {
      put(uint64_t(d), 1);
    } else if (d >= -32767 && d <= 32767) {
      put(0x80, 1);
      put(uint64_t(d), 2);
    } else if (d >= -2147483647LL && d <= 2147483647LL) {
      put(0x80, 1);
      put(0x8000, 2);
      put(uint64_t(d), 4);
    } else {
      put(0x80, 1);
      put(0x8000, 2);
      put(0x80000000u, 4);
      put(uint64_t(d), 8);
    }
    previous = v;
  }
  return out;
}

struct MiniCbf {
  int width = 4;
  int height = 3;
  std::vector<int32_t> pixels;
  // Lines of the header text, each written as "# " + line.
  std::vector<std::string> header = {
    "Detector: PILATUS 6M, S/N 60-0000",
    "2026-12-17T04:00:00.000",
    "Pixel_size 172e-6 m x 172e-6 m",
    "Exposure_time 0.5 s",
    "Wavelength 1.0332 A",
    "Detector_distance 0.25000 m",
    "Beam_xy (1231.50, 1263.50) pixels",
    "Start_angle 10.0000 deg.",
    "Angle_increment 0.1000 deg.",
    "Detector_2theta 0.0000 deg.",
    "N_oscillations 1",
    "Oscillation_axis X, CW",
  };
  bool pilatusFirstLine = true;
  // MIME values; a negative number leaves the line out, an empty text uses the computed value.
  long elements = -2;        // -2: width x height
  long binarySize = -2;      // -2: the encoded size
  std::string elementType = "signed 32-bit integer";   // empty: no element-type line
  std::string conversions = "x-CBF_BYTE_OFFSET";
  std::string byteOrder = "LITTLE_ENDIAN";
  std::string lineEnd = "\r\n";

  std::string binary() const { return encodeByteOffset(pixels, byteOrder == "BIG_ENDIAN"); }

  std::string bytes() const
  {
    const std::string e = lineEnd;
    const std::string data = binary();
    std::string s = pilatusFirstLine ? "###CBF: VERSION 1.5, CBFlib v0.7.8 - PILATUS detectors" + e
                                     : "###CBF: VERSION 1.5" + e;
    s += e + "data_frame" + e + e;
    s += "_array_data.header_convention \"PILATUS_1.2\"" + e;
    s += "_array_data.header_contents" + e + ";" + e;
    for (const std::string &h : header) s += "# " + h + e;
    s += ";" + e + e + "_array_data.data" + e + ";" + e;
    s += "--CIF-BINARY-FORMAT-SECTION--" + e;
    s += "Content-Type: application/octet-stream;" + e;
    s += "     conversions=\"" + conversions + "\"" + e;
    s += "Content-Transfer-Encoding: BINARY" + e;
    long size = binarySize == -2 ? long(data.size()) : binarySize;
    if (size >= 0) s += "X-Binary-Size: " + std::to_string(size) + e;
    s += "X-Binary-ID: 1" + e;
    if (!elementType.empty()) s += "X-Binary-Element-Type: \"" + elementType + "\"" + e;
    s += "X-Binary-Element-Byte-Order: " + byteOrder + e;
    long count = elements == -2 ? long(width) * height : elements;
    if (count >= 0) s += "X-Binary-Number-of-Elements: " + std::to_string(count) + e;
    s += "X-Binary-Size-Fastest-Dimension: " + std::to_string(width) + e;
    s += "X-Binary-Size-Second-Dimension: " + std::to_string(height) + e;
    s += "X-Binary-Size-Padding: 4095" + e;
    s += e;
    s += std::string("\x0c\x1a\x04\xd5", 4);
    s += data;
    s += std::string(4095, '\0');
    s += e + "--CIF-BINARY-FORMAT-SECTION----" + e + ";" + e + e;
    return s;
  }

  void write(const std::string &path) const { writeBytes(path, bytes()); }

  static void writeBytes(const std::string &path, const std::string &data) { fixture::writeString(path, data); }
};

} // namespace ruvex_test

#endif
