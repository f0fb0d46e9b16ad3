// MAR300 image-plate headers, binary or text.
#include "mar300header.h"

#include <cstring>
#include <type_traits>

#include "FrameIo.h"
#include "mar345header.h"

namespace DI {

namespace {

// Reads one image-plate header into a zeroed struct, whichever of the two layouts the file uses.
// The 124-byte block is read first, and the 16 bytes after it decide, by the letters MAR, whether
// 28 text fields then overwrite its numbers. Binary words whose first value is out of range are
// byte-swapped once and tested again.
constexpr size_t BinaryBytes = 124;
constexpr size_t MarkerBytes = 16;
constexpr long TextOffset = 140;
constexpr size_t FieldBytes = 16;
constexpr int FieldCount = 28;

bool inRange(int32_t v) { return v >= Mar300MinSize && v <= Mar300MaxSize; }

// A number at the start of a text field (after white space); no number reads as 0.
template <class T>
T fieldNumber(const char *field)
{
  const char *e = field + std::strlen(field);
  const char *b = skipSpace(field, e);
  T v{};
  if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    // The negated test also turns away NaN, and the limits keep the cast to float in range.
    if (!readNumber(b, e, d) || !(d <= 3.4e38 && d >= -3.4e38)) return T{};
    v = static_cast<T>(d);
  } else {
    if (!readNumber(b, e, v)) return T{};
  }
  return v;
}

} // namespace

Mar300Header readMar300Header(std::FILE *file)
{
  Mar300Header h;
  std::memset(&h, 0, sizeof h);
  if (!file || std::fseek(file, 0, SEEK_SET) != 0) return h;

  unsigned char block[BinaryBytes] = {};
  char marker[MarkerBytes] = {};
  size_t total = std::fread(block, 1, BinaryBytes, file);
  const size_t markerGot = total == BinaryBytes ? std::fread(marker, 1, MarkerBytes, file) : 0;
  total += markerGot;
  std::memcpy(&h, block, sizeof h);

  bool text = false;
  for (size_t i = 0; i + 3 <= markerGot; ++i)
    if (std::memcmp(marker + i, "MAR", 3) == 0) text = true;

  // Both pointers walk over neighbouring members, so the ten integers and the fifteen floats must
  // keep their order in the struct.
  int32_t *words = &h.pixelsX;
  float *floats = &h.progTime;
  if (text) {
    for (int k = 0; k < FieldCount; ++k) {
      char field[FieldBytes + 1] = {};
      const size_t got = std::fread(field, 1, FieldBytes, file);
      total += got;
      // Fields 0 to 2 are read only to get past them; field 3 becomes pixelsX and field 13
      // progTime.
      if (k >= 3 && k <= 12) words[k - 3] = fieldNumber<int32_t>(field);
      else if (k >= 13) floats[k - 13] = fieldNumber<float>(field);
    }
  } else if (total < BinaryBytes + MarkerBytes) {
    std::fprintf(stderr, "ERROR: only %d out of 140 bytes read from image header!!!\n",
                 static_cast<int>(total));
  }

  // Text numbers have no byte order to put right.
  if (!inRange(h.pixelsX) && !text) {
    // A width of 1200 (0x000004B0) in the other byte order reads as 0xB0040000, a negative number.
    // The date holds characters and is left alone.
    swap4ByteWords(words, 10 * sizeof(int32_t));
    swap4ByteWords(floats, 15 * sizeof(float));
  }
  if (!inRange(h.pixelsX)) {
    std::fprintf(stderr, "ERROR: something wrong with image header!!!\n");
    h.pixelsX = h.pixelsY = 0;
    return h;
  }
  if (text && total < TextOffset + FieldCount * FieldBytes)
    std::fprintf(stderr, "ERROR: only %d out of 588 bytes read from image header!!!\n",
                 static_cast<int>(total));
  return h;
}

} // namespace DI
