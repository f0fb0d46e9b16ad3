/*
 * Turns the text header of a Bruker frame into checked numbers and its packed image into full
 * 32-bit pixels. Header holds the raw records; ParseLayout derives from them where the image and
 * its tables lie and proves that they fit the file, and ParseScanHeader runs it as one step of
 * reading the scan geometry. ReadPixels relies on such a checked Layout: it loads the pixels first
 * and then lets the format's overflow table replace the ones that did not fit their width. Parsers
 * fill a local result and copy it out on success, so a failure leaves the caller's struct as it
 * was and explains itself in the message. Image reading, marker replacement and narrowing run in
 * parallel parts that must keep to separate bytes.
 */
#include "BrukerFrameFormat.h"

#include "FrameIo.h"
#include "InstrumentLimits.h"
#include "ParallelParts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace BrukerFrame {

namespace {

bool IsBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A whole word as a number, through the shared locale-free reader; reals must be finite.
template <class T>
bool ParseWord(std::string_view word, T &value)
{
  const char *p = word.data();
  const char *end = p + word.size();
  T v{};
  // The reader advances p past what it consumed, so p != end refuses a word with trailing
  // characters, such as "12abc".
  if (!DI::readNumber(p, end, v) || p != end)
    return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v))
      return false;
  }
  // Assigned only after every check, so a failed parse leaves the caller's value as it was.
  value = v;
  return true;
}

// Rounds up to the next multiple of 16: 17 gives (17 + 15) / 16 * 16 = 32, while 16 stays 16 and 0
// stays 0.
uint64_t Pad16(uint64_t bytes)
{
  return (bytes + 15) / 16 * 16;
}

// Maps a negative count, which marks an unused table, to 0 before the conversion to unsigned; -1
// would otherwise become a huge size.
uint64_t Positive(long long count)
{
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

std::string KeyMessage(const Header &header, int record, const char *name)
{
  return std::string("This item is supposed to be ") + name + ", but instead it is " + header.Record(record);
}

std::string NumberMessage(const Header &header, int record)
{
  return "Not a number where one belongs: " + header.Record(record);
}

// Whether record i carries key (eight characters, blank-padded); the message names the key.
bool RequireKey(const Header &header, int record, const char *key, std::string &message)
{
  if (header.HasKey(record, key))
    return true;
  // The key is compared with its padding but shown without it: "NROWS  " appears as "NROWS" in the
  // message.
  std::string name(key);
  name.erase(name.find_last_not_of(' ') + 1);
  message = KeyMessage(header, record, name.c_str());
  return false;
}

// Number `word` of record i, or false with the message set.
template <class T>
bool RequireNumber(const Header &header, int record, int word, T &value, std::string &message)
{
  // The type of value picks the parser: a double goes through Number, anything else through
  // Integer, which needs a long long.
  bool ok;
  if constexpr (std::is_same_v<T, double>)
    ok = header.Number(record, word, value);
  else
    ok = header.Integer(record, word, value);
  if (!ok)
    message = NumberMessage(header, record);
  return ok;
}

// The format number (86 or 100) of record 0.
bool RequireFormat(const Header &header, int &format, std::string &message)
{
  long long v = 0;
  if (!header.HasKey(0, "FORMAT ")) {
    message = "Not a valid Bruker format" + header.Record(0);
    return false;
  }
  if (!header.Integer(0, 0, v) || (v != 86 && v != 100)) {
    message = "Only format 86 and 100 are supported!" + header.Value(0);
    return false;
  }
  format = static_cast<int>(v);
  return true;
}

bool Seek(std::FILE *file, uint64_t offset)
{
  // A larger offset would turn negative in the signed off_t, so it is refused before the cast.
  if (offset > static_cast<uint64_t>(LLONG_MAX))
    return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool ReadBytes(std::FILE *file, void *buffer, uint64_t bytes)
{
  // Zero bytes succeed without touching the file, so an empty vector's data pointer is acceptable
  // here.
  return bytes == 0 || std::fread(buffer, 1, bytes, file) == bytes;
}

// Reads `bytes` at offset with pread; false on an error or the end of the file.
bool ReadAt(int fd, unsigned char *to, uint64_t bytes, uint64_t offset)
{
  // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped and
  // retries after a signal. It takes its own offset and leaves the stream's position alone, which
  // lets several parts share one descriptor.
  while (bytes > 0) {
    const ssize_t got = pread(fd, to, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
      continue;
    // Zero means the end of the file came before all bytes were read, which counts as a failure
    // just like an error.
    if (got <= 0)
      return false;
    to += got;
    offset += static_cast<uint64_t>(got);
    bytes -= static_cast<uint64_t>(got);
  }
  return true;
}

// Reads n little-endian pixels of B bytes at offset as 32-bit values, in parts on every core
// (copies from the page cache run in parallel). Each part reads its bytes into the back of its
// own 32-bit slots and widens them forwards: a value never lands on bytes not yet read, and the
// parts never touch each other's bytes. The stream is then positioned after the pixels.
template <int B> bool ReadImage(std::FILE *file, uint64_t offset, uint32_t *pixels, uint64_t n)
{
  const int fd = fileno(file);
  // The subtraction keeps offset + n * B within the signed file offset without computing a sum
  // that could wrap.
  if (fd < 0 || offset > static_cast<uint64_t>(LLONG_MAX) - n * B)
    return false;
  std::atomic<bool> ok{true};
  ruvex::RunRanges(0, n, 65536, [&](uint64_t first, uint64_t end) {
    const uint64_t count = end - first;
    // With B = 1 and count = 4 the raw bytes occupy bytes 12 to 15 of the 16-byte slot range.
    // Writing value 0 fills bytes 0 to 3, and value 3 fills 12 to 15 only after byte 15, its own
    // source, has been read.
    unsigned char *raw = reinterpret_cast<unsigned char *>(pixels + first) + count * (4 - B);
    if (!ok.load(std::memory_order_relaxed) || !ReadAt(fd, raw, count * B, offset + first * B)) {
      // One failed part fails the whole image; parts that start afterwards see the flag and skip
      // their reading.
      ok = false;
      return;
    }
    for (uint64_t i = 0; i < count; ++i)
      pixels[first + i] = static_cast<uint32_t>(DI::loadUnsigned(raw + i * B, B));
  });
  return ok && Seek(file, offset + n * B);
}

bool ReadTable(std::FILE *file, uint64_t offset, uint64_t count, int width, std::vector<uint32_t> &values)
{
  // The size is not checked here: the caller's counts come from a layout whose tables were found
  // to lie within the file, which bounds this allocation.
  std::vector<unsigned char> raw(count * width);
  if (!Seek(file, offset) || !ReadBytes(file, raw.data(), raw.size()))
    return false;
  values.resize(count);
  for (uint64_t i = 0; i < count; ++i)
    values[i] = static_cast<uint32_t>(DI::loadUnsigned(raw.data() + i * width, width));
  return true;
}

// Format 86: records of 16 characters, the true value in characters 0-8 and the pixel's index in
// characters 9-15. An index outside the frame is ignored.
PixelRead ApplyFormat86(std::FILE *file, const Layout &layout, uint32_t *pixels, std::string &message)
{
  const uint64_t count = Positive(layout.Counts[0]);
  if (count == 0)
    return PixelRead::Ok;
  // The table starts directly after the last pixel, with no filler in between. ParseLayout has
  // limited count to what the file can hold.
  std::vector<char> table(count * 16);
  if (!Seek(file, layout.ImageOffset() + layout.ImageBytes()) || !ReadBytes(file, table.data(), table.size())) {
    message = "Short read in the overflow table";
    return PixelRead::ShortRead;
  }
  const uint64_t n = layout.PixelCount();
  for (uint64_t e = 0; e < count; ++e) {
    const std::string_view entry(table.data() + e * 16, 16);
    // The fields are cut by position because a full-width value and index can touch with no blank
    // between them. "    70000" followed by "    123" sets pixel 123 to 70000.
    const auto valueWords = SplitWords(entry.substr(0, 9));
    const auto indexWords = SplitWords(entry.substr(9, 7));
    long long value = 0, index = 0;
    // Each field must hold exactly one integer. A bad record ends the pass, and replacements made
    // by earlier records stay in pixels.
    if (valueWords.size() != 1 || indexWords.size() != 1 || !ParseInteger(valueWords[0], value) ||
        !ParseInteger(indexWords[0], index) || value < 0 || value > UINT32_MAX) {
      message = "Malformed overflow record: " + std::string(entry);
      return PixelRead::Malformed;
    }
    if (index >= 0 && static_cast<uint64_t>(index) < n)
      pixels[index] = static_cast<uint32_t>(value);
  }
  return PixelRead::Ok;
}

// The k-th pixel of value `marker` takes table[k]; markers beyond the table keep their value.
// Counted in parts first, so that the parts then replace theirs at once.
void ReplaceMarkers(uint32_t *pixels, uint64_t n, uint32_t marker, const std::vector<uint32_t> &table)
{
  if (table.empty())
    return;
  // Which table entry a marker gets depends on how many markers precede it, so the work takes two
  // passes over the same parts: count, then replace.
  const int parts = ruvex::PartsFor(n, 65536);
  std::vector<uint64_t> first(static_cast<size_t>(parts) + 1, 0);
  // Part p covers [n * p / parts, n * (p + 1) / parts), so neighbours meet without gap or overlap:
  // 10 pixels in 3 parts give 0-3, 3-6 and 6-10. Both passes must use this same split, or the
  // counts would not belong to the pixels replaced.
  auto range = [&](int p, uint64_t &a, uint64_t &e) {
    a = n * p / parts;
    e = n * (p + 1) / parts;
  };
  ruvex::RunParts(parts, [&](int p) {
    uint64_t a, e, count = 0;
    range(p, a, e);
    for (uint64_t i = a; i < e; ++i)
      count += pixels[i] == marker;
    // Stored one place up, so that the running sum below leaves in first[p] the number of markers
    // before part p.
    first[static_cast<size_t>(p) + 1] = count;
  });
  // Counts of 3, 0 and 2 markers become first = 0, 3, 3, 5, so the third part starts at table[3].
  for (int p = 0; p < parts; ++p)
    first[static_cast<size_t>(p) + 1] += first[static_cast<size_t>(p)];
  // Starts only after the counting has finished, since a replacement may itself equal the marker
  // (a table value of 255, say) and would then be counted again. Each pixel is visited once here,
  // so such a value is not replaced twice.
  ruvex::RunParts(parts, [&](int p) {
    uint64_t a, e, next = first[static_cast<size_t>(p)];
    range(p, a, e);
    for (uint64_t i = a; i < e && next < table.size(); ++i)
      if (pixels[i] == marker)
        pixels[i] = table[next++];
  });
}

// Format 100: in pixel order, a 1-byte pixel of 255 takes the next 16-bit overflow (or, with no
// 16-bit table, the next 32-bit one); a value of 65535 (such a 16-bit overflow, or a 2-byte
// pixel) takes the next 32-bit overflow. Markers beyond the end of a table keep their value.
PixelRead ApplyFormat100(std::FILE *file, const Layout &layout, uint32_t *pixels, std::string &message)
{
  const int b = layout.BytesPerPixel;
  const uint64_t n16 = Positive(layout.Counts[1]);
  const uint64_t n32 = Positive(layout.Counts[2]);
  // 4-byte pixels already hold their full value, and without overflow entries there is nothing to
  // replace.
  if (b == 4 || (n16 == 0 && n32 == 0))
    return PixelRead::Ok;
  const uint64_t tables = layout.ImageOffset() + layout.ImageBytes();
  // The underflow table is stepped over by its padded size. With 10 one-byte underflows and 5
  // 16-bit overflows, the 16-bit table starts at tables + 16 and the 32-bit one at tables + 16 +
  // 16.
  const uint64_t offset16 = tables + Pad16(Positive(layout.Counts[0]) * layout.UnderflowWidth);
  const uint64_t offset32 = offset16 + Pad16(n16 * 2);
  std::vector<uint32_t> t16, t32;
  // The 16-bit table is loaded only for 1-byte pixels, but offset32 counts its bytes in either
  // case, so the 32-bit table is found for 2-byte pixels too.
  if ((b == 1 && n16 > 0 && !ReadTable(file, offset16, n16, 2, t16)) ||
      (n32 > 0 && !ReadTable(file, offset32, n32, 4, t32))) {
    message = "Short read in the overflow tables";
    return PixelRead::ShortRead;
  }
  if (b == 1 && !t16.empty()) {
    // A 16-bit overflow of 65535 takes the next 32-bit one: settle the 16-bit table first.
    size_t next32 = 0;
    // For example, t16 = {300, 65535, 500} with t32 = {70000} becomes {300, 70000, 500}. Settling
    // the table first means that the pixels need a single replacement pass.
    for (uint32_t &v : t16)
      if (v == 65535 && next32 < t32.size())
        v = t32[next32++];
    ReplaceMarkers(pixels, layout.PixelCount(), 255, t16);
  } else {
    ReplaceMarkers(pixels, layout.PixelCount(), b == 1 ? 255 : 65535, t32);
  }
  return PixelRead::Ok;
}

// Limits of physical sense for a scan's header values (the geometry's in InstrumentLimits.h).
constexpr long long MaxFramesInRun = 1000000;
using InstrumentLimits::MaxIncrement;
using InstrumentLimits::MaxPixelSize;
using InstrumentLimits::MinIncrement;
using InstrumentLimits::MinPixelSize;

// One known detector: text is searched for inside the DETTYPE value, pixelSize is in cm, written
// as one over the pixels per cm, and distanceCorrection is the cm to add to the header's distance.
struct DetectorType {
  const char *text;
  double pixelSize;
  double distanceCorrection;
};

// Tested in this order as substrings; the first match wins.
const DetectorType DetectorTypes[] = {
  {"MULTIWIRE", 1.0 / 47.5, 2.0},
  {"CCD-PXL-2K", 1.0 / 56.02, 0.8},
  {"CCD-PXL-L6000", 1.0 / 56.02, 0.3},
  {"CCD-PXL-ARR", 1.0 / 32.0, 0.4},
  {"CCD-PXL-L6500N", 1.0 / 32.0, 1.5},
  {"CCD-PXL-L6500F", 1.0 / 32.0, 1.5},
  {"CCD-PXL-KAF1500", 1.0 / 51.2, 0.8},
  {"CCD-PXL-KAF2", 1.0 / 81.92, 0.8},
  {"CCD-PXL-KAF", 1.0 / 81.92, 0.8},
  {"CCD-PXL-MSPD", 1.0 / 81.92, 0.8},
  {"CCD-PXL", 1.0 / 81.92, 0.8},
  {"CCD-LDI", 1.0 / 83.333, 0.8},
};

// The number right after `tag` in `text` (blanks allowed before it).
bool NumberAfter(std::string_view text, size_t tagEnd, double &value)
{
  // tagEnd must not exceed the length of text, or substr throws. Callers pass the end of a tag
  // they have just found, and a tag with nothing after it yields no words and so false.
  std::string_view rest = text.substr(tagEnd);
  const auto words = SplitWords(rest);
  return !words.empty() && ParseDouble(words[0], value);
}

} // namespace

// The words are views into text, not copies, so the characters behind text must outlive the
// result; callers therefore keep the string in a local variable.
std::vector<std::string_view> SplitWords(std::string_view text)
{
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i]))
      ++i;
    size_t j = i;
    while (j < text.size() && !IsBlank(text[j]))
      ++j;
    // Trailing blanks leave i and j both at the end, and no empty word is added.
    if (j > i)
      words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

bool ParseDouble(std::string_view word, double &value) { return ParseWord(word, value); }

bool ParseInteger(std::string_view word, long long &value) { return ParseWord(word, value); }

long long FileSize(std::FILE *file)
{
  if (!file || fseeko(file, 0, SEEK_END) != 0)
    return -1;
  const off_t size = ftello(file);
  // A failed rewind counts as an error as well, because callers may rely on the position being at
  // the start.
  if (fseeko(file, 0, SEEK_SET) != 0)
    return -1;
  return size;
}

bool Header::Read(std::FILE *file, int count)
{
  // Cleared first and filled only after a complete read, so a failed Read leaves a header with
  // Count() 0, whose lookups then fail or return empty text.
  m_text.clear();
  if (!file || count <= 0 || fseeko(file, 0, SEEK_SET) != 0)
    return false;
  std::string text(static_cast<size_t>(count) * RecordLength, ' ');
  if (std::fread(text.data(), 1, text.size(), file) != text.size())
    return false;
  m_text = std::move(text);
  return true;
}

std::string Header::Record(int i) const
{
  if (i < 0 || i >= Count())
    return std::string();
  return m_text.substr(static_cast<size_t>(i) * RecordLength, RecordLength);
}

bool Header::HasKey(int i, const char *key) const
{
  // A key of any other length never matches, so short names must be passed with their padding, as
  // in "NROWS  ". Character 7 of the record, the separator, is not compared.
  if (i < 0 || i >= Count() || std::strlen(key) != KeyLength)
    return false;
  return m_text.compare(static_cast<size_t>(i) * RecordLength, KeyLength, key) == 0;
}

std::string Header::Value(int i, int length) const
{
  if (i < 0 || i >= Count())
    return std::string();
  // A length that is negative or beyond the record falls back to the full 72 characters, so the
  // result never runs into the next record.
  if (length < 0 || length > RecordLength - 8)
    length = RecordLength - 8;
  std::string value = m_text.substr(static_cast<size_t>(i) * RecordLength + 8, length);
  const size_t nul = value.find('\0');
  if (nul != std::string::npos)
    value.resize(nul);
  return value;
}

bool Header::Number(int i, int word, double &value) const
{
  // Value returns a new string; it is held here because the views in words point into it.
  const std::string text = Value(i);
  const auto words = SplitWords(text);
  return word >= 0 && static_cast<size_t>(word) < words.size() && ParseDouble(words[word], value);
}

bool Header::Integer(int i, int word, long long &value) const
{
  const std::string text = Value(i);
  const auto words = SplitWords(text);
  return word >= 0 && static_cast<size_t>(word) < words.size() && ParseInteger(words[word], value);
}

// Filler counts only between tables, so a file that ends right after its last entry is accepted.
// With 3 one-byte underflows, 5 16-bit and 2 32-bit overflows this gives 16 + 16 + 8 = 40; without
// the 32-bit ones it gives 16 + 10 = 26.
uint64_t Layout::TableBytes() const
{
  if (Format == 86)
    return Positive(Counts[0]) * 16;
  const uint64_t underflow = Positive(Counts[0]) * static_cast<uint64_t>(UnderflowWidth);
  const uint64_t n16 = Positive(Counts[1]) * 2;
  const uint64_t n32 = Positive(Counts[2]) * 4;
  if (n32 > 0)
    return Pad16(underflow) + Pad16(n16) + n32;
  if (n16 > 0)
    return Pad16(underflow) + n16;
  return underflow;
}

// Each number is bounded by the file's size before it is multiplied or cast, so the later sums
// cannot wrap. The order matters: the underflow width must be known before the table counts are
// checked, and rows and columns before the image size.
bool ParseLayout(const Header &header, long long fileSize, Layout &layout, std::string &message)
{
  Layout l;
  // Record 41 is the highest one read here, hence 42. A negative size is what FileSize returns on
  // failure.
  if (header.Count() < 42 || fileSize < 0) {
    message = "The frame header is too short";
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(fileSize);
  long long v = 0;
  if (!RequireFormat(header, l.Format, message) || !RequireNumber(header, 2, 0, v, message))
    return false;
  // The division bounds v first, so the multiplication after it cannot overflow. The 79 records
  // need 6320 bytes, so at least 13 blocks of 512 are required (12 give only 6144).
  if (v < 1 || static_cast<uint64_t>(v) > size / BlockLength ||
      static_cast<uint64_t>(v) * BlockLength < static_cast<uint64_t>(ScanRecords) * RecordLength) {
    message = "Header size does not fit the file: " + header.Record(2);
    return false;
  }
  l.HeaderBlocks = v;

  if (!RequireKey(header, 39, "NPIXELB", message) || !RequireNumber(header, 39, 0, v, message))
    return false;
  if (v != 1 && v != 2 && v != 4) {
    message = "Bytes per pixel must be 1, 2 or 4: " + header.Record(39);
    return false;
  }
  l.BytesPerPixel = static_cast<int>(v);
  if (l.Format == 100) {
    const std::string value = header.Value(39);
    // The second word is optional; without it the underflow width keeps its default of 1.
    if (SplitWords(value).size() >= 2) {
      if (!RequireNumber(header, 39, 1, v, message))
        return false;
      if (v != 0 && v != 1 && v != 2 && v != 4) {
        message = "Bytes per underflow must be 1, 2 or 4: " + header.Record(39);
        return false;
      }
      l.UnderflowWidth = v == 0 ? 1 : static_cast<int>(v);
    }
  }

  const struct {
    int record;
    const char *key;
    int *field;
  } dims[] = {{40, "NROWS  ", &l.Rows}, {41, "NCOLS  ", &l.Columns}};
  for (const auto &d : dims) {
    if (!RequireKey(header, d.record, d.key, message) ||
        !RequireNumber(header, d.record, 0, v, message))
      return false;
    // Every pixel takes at least one byte, so neither dimension can exceed the file's size; the
    // INT_MAX bound makes the cast below exact.
    if (v < 1 || static_cast<uint64_t>(v) > size || v > INT_MAX) {
      message = "Frame size does not fit the file: " + header.Record(d.record);
      return false;
    }
    *d.field = static_cast<int>(v);
  }
  if (l.PixelCount() > static_cast<uint64_t>(INT_MAX)) {
    message = "Frame too large";
    return false;
  }

  // Record 20: one count (format 86) or three (format 100); missing ones are 0.
  const std::string counts = header.Value(20);
  const auto words = SplitWords(counts);
  const size_t used = l.Format == 86 ? 1 : 3;
  // Bytes per entry, in the order of the counts: format 86 uses only the first, with 16-byte text
  // records, and format 100 uses the underflow width, then 2 and 4.
  const uint64_t entryBytes[3] = {l.Format == 86 ? 16u : static_cast<uint64_t>(l.UnderflowWidth), 2, 4};
  for (size_t i = 0; i < used && i < words.size(); ++i) {
    if (!ParseInteger(words[i], v)) {
      message = NumberMessage(header, 20);
      return false;
    }
    // Compared before multiplying, so that a count whose byte size wraps is refused too.
    if (v > 0 && static_cast<uint64_t>(v) > size / entryBytes[i]) {
      message = "Overflow table does not fit the file: " + header.Record(20);
      return false;
    }
    l.Counts[i] = v < 0 ? 0 : v;
  }

  const uint64_t image = l.ImageOffset();
  const uint64_t bytes = l.ImageBytes();
  // Tested from left to right so that each subtraction happens only once it is known not to go
  // below zero.
  if (image > size || bytes > size - image || l.TableBytes() > size - image - bytes) {
    message = "The frame file is shorter than its header states";
    return false;
  }
  layout = l;
  return true;
}

// Needs a layout that ParseLayout accepted, and room for PixelCount() values: widths other than 1
// and 2 are read as 4, with no further check. After a failure pixels may be partly filled or lack
// some overflows, so its content should not be used.
PixelRead ReadPixels(std::FILE *file, const Layout &layout, uint32_t *pixels, std::string &message)
{
  const uint64_t n = layout.PixelCount();
  const int b = layout.BytesPerPixel;
  const uint64_t offset = layout.ImageOffset();
  const bool read = b == 1   ? ReadImage<1>(file, offset, pixels, n)
                    : b == 2 ? ReadImage<2>(file, offset, pixels, n)
                             : ReadImage<4>(file, offset, pixels, n);
  if (!read) {
    message = "Short read in the image";
    return PixelRead::ShortRead;
  }
  if (layout.Format == 86)
    return ApplyFormat86(file, layout, pixels, message);
  return ApplyFormat100(file, layout, pixels, message);
}

void NarrowTo16(void *buffer, uint64_t count)
{
  unsigned char *bytes = static_cast<unsigned char *>(buffer);
  // memcpy is used because the same bytes are read as 32-bit and written as 16-bit values, which
  // typed pointers into one buffer may not do.
  auto narrow = [bytes](uint64_t a, uint64_t e) {
    for (uint64_t i = a; i < e; ++i) {
      uint32_t wide;
      std::memcpy(&wide, bytes + 4 * i, 4);
      const uint16_t value = wide > 65535 ? 65535 : static_cast<uint16_t>(wide);
      std::memcpy(bytes + 2 * i, &value, 2);
    }
  };
  // Forwards: value i moves down to 2 i. The values [a, 2 a) move at once onto bytes that the
  // values before them have left.
  constexpr uint64_t Grain = 65536;
  // The first values are narrowed by one thread, in order: close to the start, targets and unread
  // sources lie too near each other to share out.
  uint64_t a = std::min<uint64_t>(count, 4096);
  narrow(0, a);
  while (a < count) {
    // Each round doubles the finished range. From a = 4096 to e = 8192 it reads bytes 16384 to
    // 32767 and writes bytes 8192 to 16383, so no part can overwrite another's source. A count of
    // 10000 is done in steps ending at 4096, 8192 and 10000.
    const uint64_t e = std::min(count, 2 * a);
    ruvex::RunRanges(a, e, Grain, narrow);
    a = e;
  }
}

void ClipTo16(uint32_t *pixels, uint64_t count)
{
  ruvex::RunRanges(0, count, 65536, [pixels](uint64_t a, uint64_t e) {
    for (uint64_t i = a; i < e; ++i)
      pixels[i] = std::min<uint32_t>(pixels[i], 65535);
  });
}

bool DetectorTypeGeometry(std::string_view text, double &pixelSize, double &distanceCorrection)
{
  // Order matters because names contain one another: "CCD-PXL-KAF1500" also contains "CCD-PXL-KAF"
  // and "CCD-PXL", so the longer names must stand first. Without a match both outputs stay
  // untouched.
  for (const DetectorType &type : DetectorTypes) {
    if (text.find(type.text) != std::string_view::npos) {
      pixelSize = type.pixelSize;
      distanceCorrection = type.distanceCorrection;
      return true;
    }
  }
  return false;
}

bool ParseScanHeader(const Header &header, long long fileSize, ScanHeader &scan, std::string &message)
{
  ScanHeader s;
  if (header.Count() < ScanRecords) {
    message = "The frame header is too short";
    return false;
  }
  long long v = 0;
  if (!RequireFormat(header, s.Format, message))
    return false;
  if (!header.HasKey(1, "VERSION")) {
    message = "Not a valid Bruker format" + header.Record(1);
    return false;
  }
  if (!RequireNumber(header, 1, 0, s.Version, message))
    return false;

  // Single numbers, each under its key.
  const struct {
    // Exactly one of number and integer is set in each row; the null one tells the loop which type
    // to parse.
    int record;
    const char *key;
    double *number;
    long long *integer;
  } items[] = {
    {33, "START  ", &s.Start, nullptr},
    {34, "INCREME", &s.Increment, nullptr},
    {35, "NUMBER ", nullptr, &s.Number},
    {36, "NFRAMES", nullptr, &s.NumberOfFrames},
  };
  for (const auto &item : items) {
    if (!RequireKey(header, item.record, item.key, message))
      return false;
    const bool ok = item.number ? RequireNumber(header, item.record, 0, *item.number, message)
                                : RequireNumber(header, item.record, 0, *item.integer, message);
    if (!ok)
      return false;
  }
  if (s.NumberOfFrames <= 0) {
    message = "Unexpected error: negative number of frames " + std::to_string(s.NumberOfFrames);
    return false;
  }
  if (s.NumberOfFrames > MaxFramesInRun) {
    message = "NFRAMES is beyond any run of frames: " + header.Record(36);
    return false;
  }
  // The size of the step is tested without its sign, so scans that turn backwards pass, while a
  // step of zero or near zero does not.
  if (!(std::fabs(s.Increment) >= MinIncrement && std::fabs(s.Increment) <= MaxIncrement)) {
    message = "INCREME is no usable angle step: " + header.Record(34);
    return false;
  }
  // NUMBER counts the frames left in the run only when the file holds a run of several frames.
  if (s.NumberOfFrames > 1 && (s.Number > s.NumberOfFrames || s.Number < 0)) {
    message = "NUMBER does not lie within NFRAMES: " + header.Record(35);
    return false;
  }

  if (!RequireKey(header, 37, "ANGLES ", message))
    return false;
  for (int i = 0; i < 4; ++i)
    if (!RequireNumber(header, 37, i, s.Angles[i], message))
      return false;

  Layout layout;
  // ParseLayout checks this key again, but only after the format and the header size; testing it
  // here first makes a missing NPIXELB the error that is reported.
  if (!RequireKey(header, 39, "NPIXELB", message) || !ParseLayout(header, fileSize, layout, message))
    return false;
  s.Frame = layout;
  s.BytesPerPixel = layout.BytesPerPixel;
  s.Rows = layout.Rows;
  s.Columns = layout.Columns;

  if (!RequireKey(header, 54, "CENTER ", message) ||
      !RequireNumber(header, 54, 0, s.CenterX, message) ||
      !RequireNumber(header, 54, 1, s.CenterY, message) ||
      !RequireKey(header, 55, "DISTANC", message) ||
      !RequireNumber(header, 55, 0, s.Distance, message) ||
      !RequireKey(header, 63, "WAVELEN", message) ||
      !RequireNumber(header, 63, 0, s.WaveLength, message) ||
      !RequireKey(header, 65, "AXIS   ", message) || !RequireNumber(header, 65, 0, v, message))
    return false;
  if (v < 2 || v > 4) {
    message = "AXIS can be either 1 or 2: " + std::to_string(v);
    return false;
  }
  s.Axis = static_cast<int>(v);

  // DETTYPE: from version 9 on, "type pixels-per-cm-at-512-rows [distance-correction]";
  // "PIXPERCM:" and "CMTOGRID:" tags; otherwise the table of detector types.
  if (!RequireKey(header, 78, "DETTYPE", message))
    return false;
  // Kept in a named string because searched and the split words are views into it.
  const std::string detType = header.Value(78, 71);
  std::string_view searched = detType;
  bool known = false;
  double pixelSize = 0, correction = 0;
  if (s.Version >= 9) {
    // From version 9 on, the search for tags and known types is narrowed to the first word, so the
    // numbers after it cannot take part in a match.
    const auto words = SplitWords(detType);
    if (!words.empty())
      searched = words[0];
    if (words.size() >= 2) {
      double perCm = 0;
      if (!ParseDouble(words[1], perCm)) {
        message = NumberMessage(header, 78);
        return false;
      }
      // The given density refers to 512 rows and is scaled to the real number: 81.92 per cm with
      // 1024 rows gives 512 / 1024 / 81.92, about 0.0061 cm.
      pixelSize = 512.0 / s.Rows / perCm;
      if (words.size() >= 3 && !ParseDouble(words[2], correction)) {
        message = NumberMessage(header, 78);
        return false;
      }
      known = true;
    }
  }
  // A PIXPERCM: tag takes precedence over a pixel size computed above, and the table of types is
  // consulted only when neither gave one.
  const size_t pixPerCm = searched.find("PIXPERCM:");
  if (pixPerCm != std::string_view::npos) {
    double perCm = 0;
    if (!NumberAfter(searched, pixPerCm + 9, perCm)) {
      message = NumberMessage(header, 78);
      return false;
    }
    pixelSize = 1.0 / perCm;
    const size_t cmToGrid = searched.find("CMTOGRID:");
    if (cmToGrid != std::string_view::npos) {
      double extra = 0;
      if (!NumberAfter(searched, cmToGrid + 9, extra)) {
        message = NumberMessage(header, 78);
        return false;
      }
      // Added to a correction that may already have come from the third word, not put in its
      // place.
      correction += extra;
    }
  } else if (!known && !DetectorTypeGeometry(searched, pixelSize, correction)) {
    message = "Unknown detector type: " + header.Record(78);
    return false;
  }
  // Also catches a density of 0, whose division gives infinity, and negative ones. The negated
  // form would refuse NaN as well.
  if (!(pixelSize >= MinPixelSize && pixelSize <= MaxPixelSize)) {
    message = "DETTYPE gives no usable pixel size: " + header.Record(78);
    return false;
  }
  s.PixelSize = pixelSize;
  // From here on Distance is the corrected value, no longer the number in the DISTANC record.
  s.Distance += correction;
  scan = s;
  return true;
}

} // namespace BrukerFrame
