// Writes Bruker frames (formats 86 and 100) for tests: 80-character header records padded to whole
// 512-byte blocks, little-endian pixels of 1, 2 or 4 bytes, then the overflow and underflow tables.
// Header-only so that any test or tool can use it.
#ifndef RUVEX_TESTS_BRUKERFRAMEFILE_H
#define RUVEX_TESTS_BRUKERFRAMEFILE_H

#include "FixtureBytes.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ruvex_test {

struct BrukerFrameFile {
  int format = 100;           // 86 or 100
  int version = 11;
  int headerBlocks = 15;      // HDRBLKS; records beyond the header are not written
  int rows = 4;
  int columns = 4;
  int bytesPerPixel = 2;      // first NPIXELB integer
  int underflowBytes = 1;     // second NPIXELB integer (format 100)
  int baseline = 0;           // third NEXP integer (format 100)
  std::vector<uint32_t> pixels;            // stored values, row after row (markers included)

  struct Overflow86 { long value; long index; };
  std::vector<Overflow86> overflows86;     // format 86 table
  std::vector<uint32_t> underflows;        // format 100 tables
  std::vector<uint16_t> overflows16;
  std::vector<uint32_t> overflows32;
  // Counts written into record 20 when set; by default the table sizes (U = -1 when asked).
  bool underflowCountMinusOne = false;
  std::string noverfl;                     // overrides record 20's value when not empty

  // Values of further records by number, e.g. {54, "512.0 300.0"}; also overrides the defaults.
  std::map<int, std::string> records;

  // Default geometry records, so that a frame is complete without any further record.
  BrukerFrameFile()
  {
    records[26] = "12/17/26 04:00:00";
    records[27] = "10.000 10.000";
    records[33] = "10.0";
    records[34] = "0.5";
    records[35] = "1";
    records[36] = "1";
    records[37] = "20.0 30.0 40.0 50.0";
    records[42] = "0";
    records[54] = "2.0 1.0";
    records[55] = "6.0";
    records[58] = "1.0 0.0";
    records[63] = "0.71073 0.70930 0.71359";
    records[65] = "2";
    records[78] = "CCD-PXL-KAF2 81.92 0.8";
  }

  static const char *keyOf(int record)
  {
    switch (record) {
    case 0: return "FORMAT "; case 1: return "VERSION"; case 2: return "HDRBLKS";
    case 20: return "NOVERFL"; case 26: return "CREATED"; case 27: return "CUMULAT";
    case 33: return "START  "; case 34: return "INCREME"; case 35: return "NUMBER ";
    case 36: return "NFRAMES"; case 37: return "ANGLES "; case 39: return "NPIXELB";
    case 40: return "NROWS  "; case 41: return "NCOLS  "; case 42: return "WORDORD";
    case 54: return "CENTER "; case 55: return "DISTANC"; case 58: return "LINEAR ";
    case 63: return "WAVELEN"; case 65: return "AXIS   "; case 78: return "DETTYPE";
    case 79: return "NEXP   ";
    default: return "       ";
    }
  }

  std::string record(int i) const
  {
    std::string value;
    auto it = records.find(i);
    if (it != records.end()) value = it->second;
    else if (i == 0) value = std::to_string(format);
    else if (i == 1) value = std::to_string(version);
    else if (i == 2) value = std::to_string(headerBlocks);
    else if (i == 20) {
      if (!noverfl.empty()) value = noverfl;
      else if (format == 86) value = std::to_string(overflows86.size());
      else
        value = std::to_string(underflowCountMinusOne ? -1L : long(underflows.size())) + " "
                + std::to_string(overflows16.size()) + " " + std::to_string(overflows32.size());
    } else if (i == 39) value = std::to_string(bytesPerPixel) + " " + std::to_string(underflowBytes);
    else if (i == 40) value = std::to_string(rows);
    else if (i == 41) value = std::to_string(columns);
    else if (i == 79) value = "0 0 " + std::to_string(baseline) + " 0 0";
    std::string r = std::string(keyOf(i)) + ":" + value;
    r.resize(80, ' ');
    return r;
  }

  static void putLittleEndian(std::string &out, uint32_t v, int bytes)
  {
    for (int k = 0; k < bytes; ++k) out.push_back(char((v >> (8 * k)) & 0xff));
  }
  static void pad16(std::string &out, size_t start)
  {
    while ((out.size() - start) % 16) out.push_back('\0');
  }

  std::string header() const
  {
    std::string h;
    const size_t size = size_t(headerBlocks) * 512;
    for (int i = 0; (i + 1) * 80 <= int(size) && i < 96; ++i) h += record(i);
    h.resize(size, ' ');
    return h;
  }

  std::string bytes() const
  {
    std::string out = header();
    for (size_t i = 0; i < size_t(rows) * size_t(columns); ++i)
      putLittleEndian(out, i < pixels.size() ? pixels[i] : 0, bytesPerPixel);
    if (format == 86) {
      for (const Overflow86 &o : overflows86) {
        char entry[17];
        std::snprintf(entry, sizeof entry, "%9ld%7ld", o.value, o.index);
        out.append(entry, 16);
      }
    } else {
      size_t start = out.size();
      for (uint32_t u : underflows) putLittleEndian(out, u, underflowBytes == 0 ? 1 : underflowBytes);
      pad16(out, start);
      start = out.size();
      for (uint16_t v : overflows16) putLittleEndian(out, v, 2);
      pad16(out, start);
      start = out.size();
      for (uint32_t v : overflows32) putLittleEndian(out, v, 4);
      pad16(out, start);
    }
    return out;
  }

  void write(const std::string &path) const { writeBytes(path, bytes()); }

  static void writeBytes(const std::string &path, const std::string &data) { fixture::writeString(path, data); }
};

} // namespace ruvex_test

#endif
