// Writes Bruker frames (formats 86 and 100) with the header records the readers use, the image in
// little-endian pixels of 1, 2 or 4 bytes and the overflow tables for values that do not fit.
// Used by the frame simulator and by tests that need frames of their own.
#ifndef RUVEX_BRUKERFRAMEWRITER_H
#define RUVEX_BRUKERFRAMEWRITER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The geometry of one frame, in the header's units: degrees, cm, pixels, Angstrom.
struct BrukerFrameGeometry {
  int Version = 11;
  double Start = 0, Increment = 0.5;       // scan-axis angle at the frame's start, per frame
  int Number = 1, NumberOfFrames = 1;      // NUMBER, NFRAMES
  double TwoTheta = 0, Omega = 0, Phi = 0, Chi = 0;
  double CenterX = 0, CenterY = 0;         // column; row counted from the last row
  double Distance = 5.0;                   // as written, before the detector's correction
  double WaveLength = 0.71073;
  int Axis = 2;                            // 2 omega, 3 phi, 4 chi
  std::string DetectorType = "CCD-PXL-KAF2";
};

class BrukerFrameWriter {
public:
  BrukerFrameWriter();

  void SetFormat(int format) { m_format = format; }            // 86 or 100 (default)
  void SetBytesPerPixel(int bytes) { m_bytesPerPixel = bytes; } // 1, 2 (default) or 4
  void SetHeaderBlocks(int blocks) { m_headerBlocks = blocks; } // default 15
  // The image: rows x columns true pixel values, row after row. Format 86 holds values up to
  // 999999999 (nine characters).
  void SetImage(int rows, int columns, std::vector<uint32_t> values);
  void SetGeometry(const BrukerFrameGeometry &geometry);

  // Sets record i to key (up to seven characters, blank-padded) + ':' + value. Records set here
  // win over the ones the writer fills itself (format, header size, table counts, pixel width,
  // rows and columns), so a test can write an inconsistent header.
  void SetRecord(int i, const std::string &key, const std::string &value);
  // Sets record i to the text as it stands (cut or blank-padded to 80 characters).
  void SetRawRecord(int i, const std::string &text);

  // The whole file.
  std::vector<char> Encode() const;
  // Writes the file; false when it cannot be written completely.
  bool Write(const std::string &path) const;

  // Number in the shortest form that reads back exactly, without the locale.
  static std::string Number(double value);

private:
  int m_format = 100;
  int m_bytesPerPixel = 2;
  int m_headerBlocks = 15;
  int m_rows = 0, m_columns = 0;
  std::vector<uint32_t> m_values;
  std::map<int, std::string> m_records;   // from SetGeometry
  std::map<int, std::string> m_overrides; // from SetRecord / SetRawRecord
};

#endif
