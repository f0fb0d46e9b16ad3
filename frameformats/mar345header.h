// The mar345 image-plate header: 32 binary words at the start of the file, then 64-byte keyword
// records from byte 192 up to the one that says "END OF HEADER".
#ifndef RUVEX_MAR345HEADER_H
#define RUVEX_MAR345HEADER_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace DI {

// Text fields are fixed arrays; a text that fills its array has no terminating zero, so read them
// with fieldText().
struct Mar345Header {
  int32_t byteOrder;          // 1234
  char program[24];
  int16_t scanner;            // serial number
  int16_t size;               // pixels per line
  uint8_t format;             // 0 image, 1 packed, 2 spiral
  uint8_t mode;               // 0 dose, 1 time
  int32_t high;               // number of high-intensity (overflow) pixels
  int32_t pixels;             // total number of pixels
  int32_t adcA, adcB;
  int32_t addA, addB;
  int32_t gap[8];
  float pixelLength, pixelHeight;   // micrometres
  float multiplier;
  float xcen, ycen;           // beam centre, pixels
  float roff, toff;
  float gain;
  float time;                 // exposure, s
  float doseBeg, doseEnd, doseMin, doseMax, doseAvg, doseSig;
  float wave;                 // Angstrom
  float dist;                 // mm
  float resol;
  float phiBeg, phiEnd;
  float omeBeg, omeEnd;
  float theta;                // 2-theta
  float chi;
  int32_t phiOsc, omeOsc;
  int32_t doseN;
  char source[32];
  float kV, mA;
  char filter[32];
  float polar;
  float slitX, slitY;
  int32_t intMin, intMax;
  float intAvg, intSig;
  int32_t histBeg, histEnd, histMax;
  char remark[56];
  char date[24];
};
static_assert(sizeof(Mar345Header) == 392, "mar345 header record layout");

// Where the overflow records start, each 64 bytes holding 8 pairs of 32-bit words
// (1-based pixel number, value).
constexpr long Mar345OverflowOffset = 4096;

Mar345Header initMar345Header();

// Reads the header from an open file. swapped is set when the binary words are stored in the
// other byte order (their values are then reversed before use).
Mar345Header readMar345Header(std::FILE *file, bool *swapped = nullptr);

// 0 not a number, 1 an integer, 2 a real. The last character is not examined.
int checkNumberSyntax(std::string &text);

// kind 1: an integer was expected, 2: a real, 0: a word that is not understood.
void reportInputError(int kind, const std::string &key, const std::string &argument);

// Removes every white-space character from a text that holds at least one other character.
void stripBlanks(std::string &text);

// Reverses the bytes of each 4-byte word of the first n bytes.
void swap4ByteWords(void *buffer, size_t n);

// A fixed text field as a string, up to its first zero byte.
template <size_t N>
std::string fieldText(const char (&field)[N])
{
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

} // namespace DI

#endif
