// MAR detector files reached through the frame record's fall-back: MarCCD frames, mar345 and
// MAR300 image plates.
#ifndef RUVEX_MAR_H
#define RUVEX_MAR_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace DI {

enum MarType : int {
  MarCannotOpen = -1,
  MarNone = 0,
  Mar345 = 1,
  Mar300 = 2,
  MarCCD = 9
};

// Which MAR file a path holds, from its content (and, for MAR300, a name containing ".pck").
MarType getMarType(const std::string &path);

// MarCCD layout: a 3072-byte header of 32-bit words at byte 1024, pixels from byte 4096.
constexpr long MarCcdHeaderOffset = 1024;
constexpr int MarCcdHeaderWords = 768;
constexpr long MarCcdDataOffset = 4096;

// The header words of a MarCCD file in the machine's byte order (word 7 tells the stored order);
// false when they cannot be read or word 7 lies outside 1234 to 4321 either way, with the reason
// in `why` when given. swapped: the stored words were reversed.
bool readMarCcdWords(std::FILE *f, int32_t words[MarCcdHeaderWords], bool &swapped, std::string *why);
// The geometry of a MarCCD header as every reader of the program takes it: the common reading
// of detectors without axis vectors (CommonReading.h). The frame is delivered turned a quarter,
// row = fast - 1 - f, column = s; the beam's x (word 161) counts along a stored line, its y (word
// 162) across the lines. The scanned circle turns right-handed about +fast: an omega scan keeps
// the header's angles, a phi scan (and the fixed phi) changes their sign; any other circle keeps
// the header's, whose sense the header does not define. A word left at 0 is 0 (0 degrees, say);
// only the distance and the frame's end angle have fall-backs.
struct MarCcdGeometry {
  int32_t Rows = 0;           // pixels per stored line (word 20)
  int32_t Columns = 0;        // stored lines (word 21)
  double BeamRow = 0;         // pixels: Rows - 1 - word 161
  double BeamColumn = 0;      // pixels: word 162
  double Distance = 0;        // cm: word 160, else 174 (at the start), else 182 (at the end)
  int DistanceWord = 160;     // the word that gave it
  double PixelSize = 0;       // cm along a stored line (word 193)
  double PixelSizeSlow = 0;   // cm across the lines (word 194)
  double WaveLength = 0;      // Angstrom (word 227)
  double ExposureTime = 0;    // s (word 164)
  double TwoTheta = 0, Omega = 0, Chi = 0, Phi = 0;  // degrees, words 167, 168, 169, -171
  int Axis = 0;               // rotation-axis code (word 183): 0 2-theta, 1 omega, 2 chi,
                              // 3 kappa, 4 phi, 5 delta, 6 gamma
  // The frame's range on that axis, degrees, in the program's sense of that circle: start word
  // 167 + code to end word 175 + code; an end left at 0 or at the start ends one rotation range
  // (word 184) further.
  double Start = 0, End = 0;
};

// The geometry of header words in the machine's byte order; false when the dimensions are not
// positive or the axis code lies outside 0 to 6.
bool marCcdGeometry(const int32_t words[MarCcdHeaderWords], MarCcdGeometry &g);
// "2 theta", "omega", "chi", "kappa", "phi", "delta" or "gamma" for the axis codes 0 to 6.
const char *marCcdAxisName(int code);
// True when the pixel data are big-endian: word 8 when it names a byte order, else the header's.
bool marCcdDataBigEndian(const int32_t words[MarCcdHeaderWords], bool swapped);

} // namespace DI

#endif
