// Bruker area-detector frames, formats 86 and 100: the 80-character header records, the scan
// geometry they hold, and the image with its overflow tables. Plain C++; the frame-series reader
// vtkBrukerReader turns the results into scan records and frame buffers.
//
// File layout: a header of 80-character records (key in characters 0-7, value in 8-79) filling a
// whole number of 512-byte blocks (record 2), then Rows x Columns little-endian pixels of 1, 2 or 4
// bytes (record 39), then the overflow tables announced by record 20.
#ifndef RUVEX_BRUKERFRAMEFORMAT_H
#define RUVEX_BRUKERFRAMEFORMAT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace BrukerFrame {

constexpr int RecordLength = 80;
constexpr int BlockLength = 512;
constexpr int KeyLength = 7;
// Records the readers look at: 0 to 78. A header must hold at least these.
constexpr int ScanRecords = 79;

// Words of a text, separated by blanks, tabs and line ends.
std::vector<std::string_view> SplitWords(std::string_view text);
// A whole word as a finite number (no locale, no trailing characters).
bool ParseDouble(std::string_view word, double &value);
bool ParseInteger(std::string_view word, long long &value);

// Size of an open file in bytes, or -1. Leaves the position at the start.
long long FileSize(std::FILE *file);

class Header {
public:
  // Reads the first `count` records from the start of the file; false when the file is shorter.
  bool Read(std::FILE *file, int count);
  int Count() const { return static_cast<int>(m_text.size() / RecordLength); }

  // Record i, all 80 characters (empty when not read).
  std::string Record(int i) const;
  // True when characters 0-6 of record i are `key` (seven characters, blank-padded).
  bool HasKey(int i, const char *key) const;
  // Characters 8 to 8 + length - 1 of record i, up to the first NUL.
  std::string Value(int i, int length = RecordLength - 8) const;
  // Word `word` (0-based) of record i's value as a number; false when missing or not a number.
  bool Number(int i, int word, double &value) const;
  bool Integer(int i, int word, long long &value) const;

private:
  std::string m_text;
};

// The part of a header that places the image and its tables in the file.
struct Layout {
  int Format = 0;               // 86 or 100
  long long HeaderBlocks = 0;   // record 2
  int Rows = 0, Columns = 0;    // records 40, 41
  int BytesPerPixel = 0;        // record 39, first word: 1, 2 or 4
  int UnderflowWidth = 1;       // record 39, second word (format 100): 1, 2 or 4, 0 read as 1
  // Record 20: format 86 the overflow records; format 100 underflows, 16-bit and 32-bit
  // overflows. Negative counts (a table that is not used) read as 0.
  long long Counts[3] = {0, 0, 0};

  uint64_t ImageOffset() const { return static_cast<uint64_t>(HeaderBlocks) * BlockLength; }
  uint64_t PixelCount() const { return static_cast<uint64_t>(Rows) * static_cast<uint64_t>(Columns); }
  uint64_t ImageBytes() const { return PixelCount() * static_cast<uint64_t>(BytesPerPixel); }
  // No pixel can exceed 65535: pixels of at most 2 bytes and no overflow above 16 bits.
  bool Within16Bits() const
  {
    return BytesPerPixel <= 2 && (Format == 86 ? Counts[0] == 0 : Counts[2] == 0);
  }
  // Bytes that the announced tables occupy after the image (the last one without its filler).
  uint64_t TableBytes() const;
};

// Reads the layout from a header (records 0, 2, 20, 39, 40 and 41) and checks it against the
// file's size: every size is positive, the header holds the records the readers use, and the
// image and the announced tables lie within the file. False with a message otherwise.
bool ParseLayout(const Header &header, long long fileSize, Layout &layout, std::string &message);

// Reads the image and the overflow tables of a checked layout from `file` into `pixels`
// (Layout::PixelCount() values, row after row), applying the overflows: the result holds every
// pixel's full 32-bit value. The underflow table is skipped, no baseline or scale is applied.
// Fails with a message on a short read or a malformed format-86 overflow record.
enum class PixelRead { Ok, ShortRead, Malformed };
PixelRead ReadPixels(std::FILE *file, const Layout &layout, uint32_t *pixels, std::string &message);

// Narrows `count` 32-bit values in place to 16 bits (the first 2 * count bytes of the buffer),
// holding values above 65535 at 65535.
void NarrowTo16(void *buffer, uint64_t count);
// Holds `count` 32-bit values above 65535 at 65535, in place.
void ClipTo16(uint32_t *pixels, uint64_t count);

// Detector types by DETTYPE: pixel size (cm) and the correction added to the distance (cm).
// Returns false when the text holds none of the known types.
bool DetectorTypeGeometry(std::string_view text, double &pixelSize, double &distanceCorrection);

// The scan geometry of a frame header, in the header's own units (degrees, cm, pixels).
struct ScanHeader {
  Layout Frame;
  int Format = 0;
  long long Version = 0;
  double Start = 0, Increment = 0;         // START, INCREME
  long long Number = 0, NumberOfFrames = 0; // NUMBER, NFRAMES
  double Angles[4] = {0, 0, 0, 0};          // 2-theta, omega, phi, chi
  int BytesPerPixel = 0;
  int Rows = 0, Columns = 0;
  double CenterX = 0, CenterY = 0;         // CENTER: column, row counted from the last row
  double Distance = 0;                     // DISTANC plus the detector's correction
  double WaveLength = 0;
  int Axis = 0;                            // AXIS: 2 omega, 3 phi, 4 chi
  double PixelSize = 0;                    // from DETTYPE
};

// Checks and reads a frame header (records 0 to 78) for a scan. False with the reader's message
// when the header is malformed (every failure is a format error).
bool ParseScanHeader(const Header &header, long long fileSize, ScanHeader &scan, std::string &message);

} // namespace BrukerFrame

#endif
