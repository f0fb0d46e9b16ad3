// MAR detector files reached through the frame record's fall-back: MarCCD frames, mar345 and
// MAR300 image plates.
#ifndef RUVEX_MAR_H
#define RUVEX_MAR_H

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

} // namespace DI

#endif
