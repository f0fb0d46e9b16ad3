// The MAR300 image-plate header: 124 bytes of binary words and floats at the start of the file, or
// the same numbers as 16-character text fields from byte 140.
#ifndef RUVEX_MAR300HEADER_H
#define RUVEX_MAR300HEADER_H

#include <cstdint>
#include <cstdio>

namespace DI {

struct Mar300Header {
  int32_t pixelsX, pixelsY;     // pixels per line, number of lines
  int32_t lrecl, maxRec;        // record and overflow bookkeeping
  int32_t highPixels, highRecords;
  int32_t countsStart, countsEnd;
  int32_t exposureTime;
  int32_t exposureUnits;
  float progTime, rMax, rMin, pR, pL;   // read-out parameters
  float pixelSizeX, pixelSizeY;         // mm
  float centreX, centreY;               // mm
  float wavelength;                     // Angstrom
  float distance;                       // mm
  float phiStart, phiEnd;
  float omega;
  float multiplier;
  char date[24];
};
static_assert(sizeof(Mar300Header) == 124, "MAR300 header layout");

// The first word must lie in this range; outside it the header is tried in the other byte order.
constexpr int32_t Mar300MinSize = 100;
constexpr int32_t Mar300MaxSize = 5000;

// Reads the header from an open file. A header whose first word is out of range in both byte
// orders comes back with both dimensions 0 (and a message on standard error).
Mar300Header readMar300Header(std::FILE *file);

} // namespace DI

#endif
