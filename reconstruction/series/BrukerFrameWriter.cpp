/*
 * Encodes an image and its scan geometry as the bytes of a Bruker frame, the counterpart of the
 * reader in BrukerFrameFormat.cpp. The setters only collect state: geometry records, pixel values
 * and overrides by record number. Encode then packs the pixels, moves those that do not fit into
 * overflow tables, and builds the header last, because its table counts are known only by then.
 * Overrides are laid over everything else, so a caller can replace even the records that Encode
 * computes. Write stores the encoded bytes in a file.
 */
#include "BrukerFrameWriter.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Cuts or pads the key to 7 characters, adds a colon and fills the record to exactly 80: "NROWS"
// and "512" give "NROWS  :512" and blanks. The value thus starts at character 8, where
// Header::Value looks for it.
std::string MakeRecord(const std::string &key, const std::string &value)
{
  std::string text = key.substr(0, 7);
  text.resize(7, ' ');
  text += ':';
  text += value;
  text.resize(80, ' ');
  return text;
}

// Appends the lowest width bytes, lowest first: 0x1234 with width 2 gives 0x34, 0x12. Higher bytes
// are dropped, so the value must fit the width.
void PutLittleEndian(std::vector<char> &out, uint32_t value, int width)
{
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Pads relative to start, the table's own beginning; a table of 10 bytes gets 6 zeros and an empty
// one gets none.
void PadTo16(std::vector<char> &out, size_t start)
{
  while ((out.size() - start) % 16 != 0)
    out.push_back(0);
}

} // namespace

BrukerFrameWriter::BrukerFrameWriter()
{
  // Fills the geometry records with defaults, so a frame can be encoded without a call to
  // SetGeometry.
  SetGeometry(BrukerFrameGeometry());
}

// to_chars writes the shortest text that reads back as the same double, whatever the locale; 64
// characters are ample for it.
std::string BrukerFrameWriter::Number(double value)
{
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void BrukerFrameWriter::SetImage(int rows, int columns, std::vector<uint32_t> values)
{
  m_rows = rows;
  m_columns = columns;
  m_values = std::move(values);
  // Makes the vector match the frame: missing values become 0 and surplus ones are dropped.
  m_values.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns), 0);
}

void BrukerFrameWriter::SetGeometry(const BrukerFrameGeometry &g)
{
  m_records[1] = MakeRecord("VERSION", std::to_string(g.Version));
  m_records[33] = MakeRecord("START", Number(g.Start));
  m_records[34] = MakeRecord("INCREME", Number(g.Increment));
  m_records[35] = MakeRecord("NUMBER", std::to_string(g.Number));
  m_records[36] = MakeRecord("NFRAMES", std::to_string(g.NumberOfFrames));
  m_records[37] = MakeRecord("ANGLES", Number(g.TwoTheta) + " " + Number(g.Omega) + " " + Number(g.Phi) + " " +
                                           Number(g.Chi));
  m_records[54] = MakeRecord("CENTER", Number(g.CenterX) + " " + Number(g.CenterY));
  m_records[55] = MakeRecord("DISTANC", Number(g.Distance));
  m_records[63] = MakeRecord("WAVELEN", Number(g.WaveLength) + " " + Number(g.WaveLength) + " " +
                                            Number(g.WaveLength));
  m_records[65] = MakeRecord("AXIS", std::to_string(g.Axis));
  m_records[78] = MakeRecord("DETTYPE", g.DetectorType);
}

void BrukerFrameWriter::SetRecord(int i, const std::string &key, const std::string &value)
{
  // Kept apart from m_records, so a later SetGeometry does not undo the override.
  m_overrides[i] = MakeRecord(key, value);
}

void BrukerFrameWriter::SetRawRecord(int i, const std::string &text)
{
  std::string record = text.substr(0, 80);
  // Encode copies 80 bytes from every record, so a shorter text has to be padded here.
  record.resize(80, ' ');
  m_overrides[i] = record;
}

std::vector<char> BrukerFrameWriter::Encode() const
{
  const int b = m_bytesPerPixel;
  const uint32_t marker = b == 1 ? 255u : b == 2 ? 65535u : 0xffffffffu;

  // Image and tables.
  std::vector<char> image;
  std::vector<uint32_t> table16, table32;
  std::vector<std::pair<uint32_t, size_t>> table86;
  image.reserve(m_values.size() * b);
  for (size_t i = 0; i < m_values.size(); ++i) {
    const uint32_t v = m_values[i];
    // A value equal to the marker goes to a table too, since the reader would take it for a
    // marker: a 1-byte 255 is stored as 255 with a table entry of 255.
    if (b == 4 || v < marker) {
      PutLittleEndian(image, v, b);
      continue;
    }
    PutLittleEndian(image, marker, b);
    if (m_format == 86) {
      table86.emplace_back(v > 999999999u ? 999999999u : v, i); // nine characters

    } else if (b == 1 && v < 65535) {
      table16.push_back(v);
    } else {
      // A 1-byte pixel of 70000 becomes 255, with 65535 in the 16-bit table and 70000 in the
      // 32-bit one; a 2-byte pixel needs only the last. Entries must follow pixel order, as the
      // reader matches them by position.
      if (b == 1)
        table16.push_back(65535);
      table32.push_back(v);
    }
  }

  std::vector<char> tables;
  std::string counts;
  if (m_format == 86) {
    for (const auto &[value, index] : table86) {
      char entry[40];
      std::snprintf(entry, sizeof entry, "%9u%7zu", value, index);
      tables.insert(tables.end(), entry, entry + 16);
    }
    counts = std::to_string(table86.size());
  } else {
    for (uint32_t v : table16)
      PutLittleEndian(tables, v, 2);
    PadTo16(tables, 0);
    const size_t start32 = tables.size();
    for (uint32_t v : table32)
      PutLittleEndian(tables, v, 4);
    PadTo16(tables, start32);
    // No underflow table is written; the reader takes the -1 as 0 and expects the 16-bit table
    // directly after the image.
    counts = "-1 " + std::to_string(table16.size()) + " " + std::to_string(table32.size());
  }

  // Header.
  std::map<int, std::string> records = m_records;
  records[0] = MakeRecord("FORMAT", std::to_string(m_format));
  records[2] = MakeRecord("HDRBLKS", std::to_string(m_headerBlocks));
  records[20] = MakeRecord("NOVERFL", counts);
  records[39] = MakeRecord("NPIXELB", std::to_string(b) + " 1");
  records[40] = MakeRecord("NROWS", std::to_string(m_rows));
  records[41] = MakeRecord("NCOLS", std::to_string(m_columns));
  for (const auto &[i, text] : m_overrides)
    records[i] = text;

  const size_t headerBytes = static_cast<size_t>(m_headerBlocks > 0 ? m_headerBlocks : 0) * 512;
  std::vector<char> out(headerBytes, ' ');
  for (const auto &[i, text] : records) {
    const size_t at = static_cast<size_t>(i) * 80;
    // Records that would not fit completely into the header blocks are left out, so a small block
    // count yields a truncated header.
    if (i >= 0 && at + 80 <= out.size())
      std::memcpy(out.data() + at, text.data(), 80);
  }
  out.insert(out.end(), image.begin(), image.end());
  out.insert(out.end(), tables.begin(), tables.end());
  return out;
}

bool BrukerFrameWriter::Write(const std::string &path) const
{
  const std::vector<char> bytes = Encode();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered data may fail only then.
  return std::fclose(file) == 0 && written;
}
