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
// false when they cannot be read or word 7 names no byte order either way. swapped: the stored
// words were reversed.
bool readMarCcdWords(std::FILE *f, int32_t words[MarCcdHeaderWords], bool &swapped);
// Crystal-to-detector distance word (mm x 1000): word 160, else 174, else 182.
int32_t marCcdDistanceWord(const int32_t words[MarCcdHeaderWords]);
// True when the pixel data are big-endian: word 8 when it names a byte order, else the header's.
bool marCcdDataBigEndian(const int32_t words[MarCcdHeaderWords], bool swapped);

} // namespace DI

#endif
