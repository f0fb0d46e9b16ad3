// CCP4 packed images ("pck"), as stored by mar345 and MAR300 image plates: a text line announcing
// the dimensions, then a bit stream of blocks of differences from a prediction made from the
// already decoded neighbours.
#ifndef RUVEX_CCP4PACK_H
#define RUVEX_CCP4PACK_H

#include <cstdint>
#include <cstdio>

namespace DI {

// Results of the packed-image readers.
enum PckResult : int {
  PckNoFile = 0,          // the file pointer is null
  PckOk = 1,              // every announced pixel was decoded
  PckNotFound = -1,       // no announcing line with both dimensions nonzero
  PckSizeMismatch = -2,   // the announced dimensions differ from the caller's
  PckTruncated = -3       // the bit stream ends before the last pixel
};

// Searches the file from its start for the line "CCP4 packed image, X: %04d, Y: %04d" (as formatted
// input: blanks match any run of white space, each number is at most four characters). On success
// returns true with the file positioned at the byte after that line's line feed. Lines announcing a
// zero dimension are passed over.
bool findPckHeader(std::FILE *file, int &x, int &y);

// Decode x * y pixels from the current file position into pixels (room for x * y values);
// PckNoFile for a null file.
// 16-bit variant: values are stored modulo 2^16 and read back as signed 16-bit numbers by the
// prediction. Returns PckOk or PckTruncated (the pixels not reached are then zero).
int unpackPck16(std::FILE *file, int x, int y, uint16_t *pixels);
int unpackPck32(std::FILE *file, int x, int y, int32_t *pixels);

// Find the announcing line, check that it announces width x height, and decode. pixels has room for
// width * height values.
int readPckImage16(std::FILE *file, uint16_t *pixels, int width, int height);
int readPckImage32(std::FILE *file, int32_t *pixels, int width, int height);

// The largest number of pixels that a bit stream of the given number of bytes can describe
// (every block of 128 pixels needs at least its 6-bit block header).
int64_t maxPckPixels(int64_t streamBytes);

} // namespace DI

#endif
