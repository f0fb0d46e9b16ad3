// How the frame-series readers name a frame's header fields in their refusals: counts with their
// units, fields of one frame that differ from the scan's, values that are no number, and the bytes
// a file lacks. Plain C++.
#ifndef RUVEX_HEADERFIELDTEXT_H
#define RUVEX_HEADERFIELDTEXT_H

#include <string>
#include <vector>

namespace HeaderFieldText {

// "1 byte", "2 bytes", "0 pixels": a count and its unit, singular for exactly one.
std::string Count(long long n, const std::string &unit);

// A field of a frame's header beside the scan's value of it.
struct Field {
  std::string Name;  // "width"
  long long Own = 0; // the frame's value, as the reader takes it
  long long Scans = 0;
  std::string Unit;  // "pixel"
  std::string Where; // the header's word for it: "header word 20", "SIZE1=1e308"
};

// The fields whose values differ, each in words: "its width of 0 pixels (header word 20) differs
// from the scan's 64 pixels", joined by "; "; empty when none differs. With `others` the values
// are those of other frames: "... differs from the 64 pixels of F2 and F3 of the same scan".
std::string Differences(const std::vector<Field> &fields, const std::string &others = std::string());

// The value of a field as a text header writes it: what follows the first "=" ("SIZE1=1e308"),
// else the first ":" ("X-Binary-Size-Fastest-Dimension: 64"), else the first blank ("Wavelength
// 0.71 A"), without surrounding blanks.
std::string WrittenValue(const std::string &where);

// "its width (SIZE1=1e308) is not a whole number" for a count whose value as written is not one;
// empty when it is, or when nothing is written.
std::string NotWholeNumber(const std::string &name, const std::string &where);

// Why a field written as `where` gave the frame record (single precision) no number: "is not a
// number" when its value holds a word that is none, empty when it holds a number beyond single
// precision (its range tells), else (no value, or too few numbers in it) "is missing". Of a line
// "Key value unit" only the value's numbers count: the pair of "(x, y) unit", both of "a unit x b
// unit", else the first word.
std::string NoNumber(const std::string &where);

// "the omega start (header byte 920) is not a number", "... is infinite" (without the sign a
// header's infinity has) for a field that is no finite number; empty for a finite one.
std::string NotFinite(const std::string &field, double value, const std::string &where);

// The bytes of a frame beside the file that should hold them (counts of header fields of 32 bits
// multiplied: unsigned 64 bits hold them).
struct FrameBytes {
  std::string Header;      // "header", "header record"
  unsigned long long HeaderBytes = 0;
  std::string HeaderWhere; // "HEADER_BYTES=1024", or empty
  std::string Pixels;      // "64 x 64 pixels of 2 bytes"
  unsigned long long PixelBytes = 0;
  std::string PixelsWhere; // "header words 20, 21 and 22", or empty
};

// "its header of 4096 bytes and its 64 x 64 pixels of 2 bytes take 12288 bytes, which the file
// of 8192 bytes does not hold: 4096 bytes are missing"; empty when the file holds them.
std::string Missing(const FrameBytes &f, long long fileSize);

// For a format whose files end with their pixels: Missing, or for a longer file "its header of
// 1023 bytes (HEADER_BYTES=1023) and its 64 x 64 pixels of 2 bytes take 9215 bytes, but the file
// holds 9216 bytes: 1 byte more than its header and pixels"; empty when the file holds exactly them.
std::string Unfit(const FrameBytes &f, long long fileSize);

} // namespace HeaderFieldText

#endif
