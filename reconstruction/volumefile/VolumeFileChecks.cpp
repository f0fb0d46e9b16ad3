#include "VolumeFileChecks.h"

#include "InstrumentLimits.h"
#include "VolumeFileBlocks.h"

#include <algorithm>

#include <vtkXMLDataElement.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <locale.h>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

namespace VolumeFileChecks
{
namespace
{
bool IsBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A whole word as an integer, no sign but '-' and nothing after the digits.
bool ParseWord(std::string_view word, long long& value)
{
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && ec == std::errc() && end == word.data() + word.size();
}

// The integer words of an attribute; false when one is not an integer or there are more than max.
bool ParseIntegers(const char* text, long long* values, int max, int& count)
{
  count = 0;
  if (!text)
    return false;
  std::string_view rest(text);
  for (;;)
  {
    size_t b = 0;
    while (b < rest.size() && IsBlank(rest[b]))
      ++b;
    if (b == rest.size())
      return true;
    size_t e = b;
    while (e < rest.size() && !IsBlank(rest[e]))
      ++e;
    if (count == max || !ParseWord(rest.substr(b, e - b), values[count]))
      return false;
    ++count;
    rest.remove_prefix(e);
  }
}

std::string Text(const char* text)
{
  return text ? std::string("\"") + text + "\"" : std::string("none");
}

// a * b, false when it passes limit (both non-negative).
bool MultiplyWithin(unsigned long long a, unsigned long long b, unsigned long long limit,
  unsigned long long& product)
{
  if (a != 0 && b > limit / a)
    return false;
  product = a * b;
  return product <= limit;
}

const struct
{
  const char* name;
  int size;
} NumberTypes[] = { { "Int8", 1 }, { "UInt8", 1 }, { "Char", 1 }, { "Int16", 2 }, { "UInt16", 2 },
  { "Int32", 4 }, { "UInt32", 4 }, { "Float32", 4 }, { "Int64", 8 }, { "UInt64", 8 },
  { "Float64", 8 }, { "IdType", 8 } };

int TypeSize(const char* type)
{
  for (const auto& t : NumberTypes)
    if (type && std::strcmp(type, t.name) == 0)
      return t.size;
  return 0;
}

// Why a data array of `points` values of `size` bytes in the components given by componentsText
// cannot be read, in plain words; `components` is 0 when its text is no usable count.
std::string ArrayProblem(const char* type, int size, const char* componentsText, long long components,
  unsigned long long points, unsigned long long limit)
{
  if (!type)
    return "it gives no type for its values";
  if (size == 0)
  {
    const size_t count = sizeof NumberTypes / sizeof NumberTypes[0];
    std::string names;
    for (size_t i = 0; i < count; ++i)
      names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + NumberTypes[i].name;
    return "its type " + Text(type) + " is none of the number types " + names;
  }
  if (components < 1)
    return "its NumberOfComponents " + Text(componentsText) + " is not a whole number from 1 to " +
      std::to_string(MaxComponents);
  return "its " + std::to_string(points) + " values of " + std::to_string(components) + " x " +
    std::to_string(size) + " bytes would take more than the " + std::to_string(limit) +
    " bytes that a volume may take on this computer";
}

// Encoded length of n bytes of data.
unsigned long long Encoded(unsigned long long n, bool base64)
{
  return base64 ? (n + 2) / 3 * 4 : n;
}

unsigned long long Word(const unsigned char* p, int width, bool bigEndian)
{
  unsigned long long v = 0;
  for (int i = 0; i < width; ++i)
    v = v << 8 | p[bigEndian ? i : width - 1 - i];
  return v;
}

struct FileLayout
{
  int fd;
  long long size;
  int wordBytes;
  bool bigEndian;
  bool compressed;
  unsigned long long maxRatio; // 0: not known
  bool zlib;
  bool appendedBase64;
  int64_t appendedPosition;
};

// What a read of stored data gave.
enum class Got
{
  Bytes,
  PastEnd,   // the file ends before them
  NotBase64, // their text holds a character that base64 has not, or its end is not
};

// Bytes [from, from + n) of the data stored from `start` on (a base64 text decoded), into out.
Got ReadStored(const FileLayout& f, long long start, bool base64, unsigned long long from, size_t n,
  unsigned char* out)
{
  if (n == 0)
    return Got::Bytes;
  const unsigned long long first = base64 ? from / 3 * 4 : from;
  const unsigned long long count = base64 ? ((from + n - 1) / 3 + 1) * 4 - first : n;
  if (start < 0 || start > f.size || first > static_cast<unsigned long long>(f.size - start) ||
    count > static_cast<unsigned long long>(f.size - start) - first)
    return Got::PastEnd;
  const long long at = start + static_cast<long long>(first);
  if (!base64)
    return VolumeFileBlocks::ReadAt(f.fd, at, out, n) ? Got::Bytes : Got::PastEnd;
  std::vector<unsigned char> text(count), bytes;
  if (!VolumeFileBlocks::ReadAt(f.fd, at, text.data(), count))
    return Got::PastEnd;
  const size_t skip = static_cast<size_t>(from % 3);
  if (!VolumeFileBlocks::DecodeBase64(reinterpret_cast<const char*>(text.data()), count, bytes) ||
    bytes.size() < skip + n)
    return Got::NotBase64;
  std::memcpy(out, bytes.data() + skip, n);
  return Got::Bytes;
}

// The first n bytes of the data that start at pos (decoding base64).
Got ReadData(const FileLayout& f, long long pos, bool base64, size_t n, std::vector<unsigned char>& out)
{
  out.resize(n);
  return ReadStored(f, pos, base64, 0, n, out.data());
}

// What the check value takes from a data array: its size and the Adler-32 of its values as
// stored; ok false where they cannot be had.
struct ArrayDigest
{
  bool ok = false;
  unsigned long long bytes = 0;
  unsigned long adler = 1;
  bool cut = false;     // its data lie past the end of the file
  bool damaged = false; // they do not decode
};

void Missed(ArrayDigest& d, Got got)
{
  d.cut = got == Got::PastEnd;
  d.damaged = got == Got::NotBase64;
}

// The Adler-32 of `bytes` bytes stored from `start` on after `skip` others, read through.
ArrayDigest DigestOfPlainData(
  const FileLayout& f, long long start, bool base64, unsigned long long skip, unsigned long long bytes)
{
  ArrayDigest d;
  d.bytes = bytes;
  constexpr size_t Chunk = 3 << 20;
  std::vector<unsigned char> buffer;
  for (unsigned long long at = 0; at < bytes; at += Chunk)
  {
    const size_t n = static_cast<size_t>(std::min<unsigned long long>(Chunk, bytes - at));
    buffer.resize(n);
    const Got got = ReadStored(f, start, base64, skip + at, n, buffer.data());
    if (got != Got::Bytes)
    {
      Missed(d, got);
      return d;
    }
    d.adler = adler32(d.adler, buffer.data(), static_cast<uInt>(n));
  }
  d.ok = true;
  return d;
}

// The Adler-32 of compressed data, from the end of each zlib block (big-endian): the blocks'
// compressed and plain sizes as the header gives them, the streams stored from `start` on.
ArrayDigest DigestOfZLibBlocks(const FileLayout& f, long long start, bool base64,
  const std::vector<unsigned long long>& compressed, const std::vector<unsigned long long>& plain)
{
  ArrayDigest d;
  unsigned long long at = 0;
  for (size_t b = 0; b < compressed.size(); ++b)
  {
    unsigned char end[4];
    at += compressed[b];
    const Got got = compressed[b] < 4 ? Got::NotBase64 : ReadStored(f, start, base64, at - 4, 4, end);
    if (got != Got::Bytes)
    {
      Missed(d, got);
      return d;
    }
    const unsigned long block = static_cast<unsigned long>(end[0]) << 24 |
      static_cast<unsigned long>(end[1]) << 16 | static_cast<unsigned long>(end[2]) << 8 | end[3];
    d.adler = adler32_combine(d.adler, block, static_cast<z_off_t>(plain[b]));
    d.bytes += plain[b];
  }
  d.ok = true;
  return d;
}

// Where the binary data of an array begin, and whether they are base64: false, with past set
// where the file ends before them.
bool DataPosition(const FileLayout& f, vtkXMLDataElement* array, long long& pos, bool& base64, bool& past)
{
  past = false;
  const std::string format = array->GetAttribute("format") ? array->GetAttribute("format") : "";
  if (format == "appended")
  {
    long long offset = 0;
    int n = 0;
    if (!ParseIntegers(array->GetAttribute("offset"), &offset, 1, n) || n != 1 || offset < 0)
      return false;
    // The file ends before its appended data, or before the array's.
    past = f.appendedPosition < 0 || offset >= f.size - f.appendedPosition;
    pos = f.appendedPosition + offset;
    base64 = f.appendedBase64;
    return !past;
  }
  // Inline binary data follow the start tag, after white space.
  pos = array->GetXMLByteIndex();
  if (pos < 0 || pos >= f.size)
    return false;
  bool tagEnded = false;
  char buffer[4096];
  for (long long at = pos; at < f.size; at += static_cast<long long>(sizeof buffer))
  {
    const size_t n = static_cast<size_t>(std::min<long long>(sizeof buffer, f.size - at));
    if (!VolumeFileBlocks::ReadAt(f.fd, at, buffer, n))
      return false;
    for (size_t i = 0; i < n; ++i)
      if (!tagEnded)
        tagEnded = buffer[i] == '>';
      else if (!IsBlank(buffer[i]))
      {
        pos = at + static_cast<long long>(i);
        base64 = true;
        return true;
      }
  }
  past = true;
  return false;
}

// The size header of a binary array (and its compression blocks) against the bytes it must hold
// and the bytes left in the file; end is where its stored data end.
bool CheckArrayData(const FileLayout& f, vtkXMLDataElement* array, unsigned long long expected,
  std::string& reason, ArrayDigest* digest, unsigned long long& end)
{
  long long pos = 0;
  bool base64 = true, past = false;
  const char* name = array->GetAttribute("Name");
  const std::string what = std::string("The data array ") + Text(name);
  // Data that the headers place past the end of the file, or that do not decode.
  const auto missed = [&](Got got, const std::string& why) {
    reason = got == Got::NotBase64 ? what + " holds a character that is not base64 in its " + why + "."
                                   : why;
    if (digest)
      Missed(*digest, got);
    return false;
  };
  if (!DataPosition(f, array, pos, base64, past))
    return missed(past ? Got::PastEnd : Got::Bytes, what + " has no data in the file.");
  const int w = f.wordBytes;
  const unsigned long long left = static_cast<unsigned long long>(f.size - pos);
  std::vector<unsigned char> head;
  Got got;
  if (!f.compressed)
  {
    const std::string needs =
      what + " does not hold the " + std::to_string(expected) + " bytes its extent needs.";
    if ((got = ReadData(f, pos, base64, w, head)) != Got::Bytes)
      return missed(got, got == Got::NotBase64 ? "size" : needs);
    if (Word(head.data(), w, f.bigEndian) != expected)
    {
      reason = needs;
      return false;
    }
    // The size and the values are one text where they are base64.
    const unsigned long long stored = Encoded(w + expected, base64);
    if (stored > left)
      return missed(Got::PastEnd, needs);
    end = static_cast<unsigned long long>(pos) + stored;
    if (digest)
      *digest = DigestOfPlainData(f, pos, base64, w, expected);
    return true;
  }
  if ((got = ReadData(f, pos, base64, 3 * w, head)) != Got::Bytes)
    return missed(got, got == Got::NotBase64 ? "compression header" : what + " has no compression header.");
  const unsigned long long blocks = Word(head.data(), w, f.bigEndian);
  const unsigned long long blockSize = Word(head.data() + w, w, f.bigEndian);
  const unsigned long long lastSize = Word(head.data() + 2 * w, w, f.bigEndian);
  const std::string header = what + " has a compression header of " + std::to_string(blocks) +
    " blocks of " + std::to_string(blockSize) + " bytes (last " + std::to_string(lastSize) + ")";
  // The writer's blocks: full ones, then a partial last one when the size is not a multiple.
  if (blockSize == 0 || lastSize >= blockSize ||
    blocks != expected / blockSize + (expected % blockSize ? 1 : 0) ||
    lastSize != expected % blockSize)
  {
    reason = header + " that does not match the " + std::to_string(expected) +
      " bytes its extent needs.";
    return false;
  }
  const unsigned long long headerBytes = (3 + blocks) * w;
  got = Encoded(headerBytes, base64) > left ? Got::PastEnd : ReadData(f, pos, base64, headerBytes, head);
  if (got != Got::Bytes)
    return missed(got, got == Got::NotBase64 ? "compression header" : header + " that is longer than the file.");
  unsigned long long total = 0;
  std::vector<unsigned long long> sizes, plains;
  for (unsigned long long b = 0; b < blocks; ++b)
  {
    const unsigned long long size = Word(head.data() + (3 + b) * w, w, f.bigEndian);
    const unsigned long long plain = b + 1 == blocks && lastSize ? lastSize : blockSize;
    if (digest)
    {
      sizes.push_back(size);
      plains.push_back(plain);
    }
    // No compressor makes more of a block than half as much again, and none shrinks it below
    // its own largest ratio (deflate 1032:1, LZ4 255:1).
    if (size == 0 || size > plain + plain / 2 + 1024 || (f.maxRatio && size < plain / f.maxRatio))
    {
      reason = header + " and a block of " + std::to_string(size) + " compressed bytes.";
      return false;
    }
    total += size;
  }
  // The header and the blocks are two texts where they are base64.
  const unsigned long long stored = Encoded(headerBytes, base64) + Encoded(total, base64);
  if (stored > left)
    return missed(Got::PastEnd,
      header + " whose " + std::to_string(total) + " compressed bytes the file does not hold.");
  end = static_cast<unsigned long long>(pos) + stored;
  if (digest && f.zlib)
    *digest = DigestOfZLibBlocks(
      f, pos + static_cast<long long>(Encoded(headerBytes, base64)), base64, sizes, plains);
  return true;
}

bool ExtentInside(const int inner[6], const int outer[6])
{
  for (int i = 0; i < 6; i += 2)
    if (inner[i] < outer[i] || inner[i + 1] > outer[i + 1])
      return false;
  return true;
}

unsigned long long Points(const int e[6])
{
  unsigned long long n = 1;
  for (int i = 0; i < 6; i += 2)
    n *= static_cast<unsigned long long>(static_cast<long long>(e[i + 1]) - e[i] + 1);
  return n;
}

unsigned long long Cells(const int e[6])
{
  unsigned long long n = 1;
  for (int i = 0; i < 6; i += 2)
  {
    const long long d = static_cast<long long>(e[i + 1]) - e[i];
    n *= static_cast<unsigned long long>(d > 0 ? d : 1);
  }
  return n;
}

std::string ExtentText(const int e[6])
{
  std::string s;
  for (int i = 0; i < 6; ++i)
    s += (i ? " " : "") + std::to_string(e[i]);
  return s;
}

// Numbers in the file always use a decimal point, whatever the process locale.
locale_t CLocale()
{
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Reads a number at the start of text (leading blanks skipped); false when there is none.
bool ParseNumber(const char*& text, double& value)
{
  char* end = nullptr;
  value = strtod_l(text, &end, CLocale());
  if (end == text)
    return false;
  text = end;
  return true;
}

// The first n numbers of the text; false when it holds fewer.
bool ParseNumbers(const char* text, double* values, int n)
{
  for (int i = 0; i < n; ++i)
    if (!text || !ParseNumber(text, values[i]))
      return false;
  return true;
}

std::ostringstream NumberStream(int digits)
{
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.precision(digits);
  return s;
}

std::string NumbersText(const double* v, int n, int digits)
{
  std::ostringstream s = NumberStream(digits);
  for (int i = 0; i < n; ++i)
    s << (i ? " " : "") << v[i];
  return s.str();
}

// The shortest text that reads back as the same doubles, as VTK writes its own attributes.
std::string ExactText(const double* v, int n)
{
  std::string s;
  for (int i = 0; i < n; ++i)
  {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v[i]);
    s += (i ? " " : "") + std::string(buffer, ec == std::errc() ? end : buffer);
  }
  return s;
}

// A value as the file holds it, in single precision, against bounds in the same precision; the
// explanation when it is out of them, else an empty text.
std::string SingleOutside(double v, double min, double max, const std::string& what)
{
  const float f = static_cast<float>(v);
  if (std::isfinite(v) && std::isfinite(f) && f >= static_cast<float>(min) &&
    f <= static_cast<float>(max))
    return std::string();
  return "is not " + what + " from " + NumbersText(&min, 1, 11) + " to " + NumbersText(&max, 1, 11);
}

std::string RadiusOutside(const double* v)
{
  return SingleOutside(*v, MinRadius, FLT_MAX, "a number of voxels");
}

std::string WaveLengthOutside(const double* v)
{
  return SingleOutside(*v, InstrumentLimits::MinWaveLength, InstrumentLimits::MaxWaveLength,
    "a wavelength in Angstrom");
}

std::string AxisOutside(const double* v)
{
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(v[i]))
      return "is not three finite numbers";
  return std::string();
}

std::string SpacingOutside(const double* v)
{
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(v[i]) || !(v[i] > 0))
      return "is not three finite positive numbers";
  return std::string();
}

// The reading of the first n numbers of an attribute's text; `why` tells what is wrong with
// numbers that are refused.
Reading ReadNumbers(const char* text, double* values, int n, std::string (*outside)(const double*),
  std::string& why)
{
  double v[3];
  if (!ParseNumbers(text, v, n))
    return Reading::Absent;
  why = outside(v);
  if (!why.empty())
    return Reading::Refused;
  std::copy(v, v + n, values);
  return Reading::Valid;
}

Reading ReadAttribute(const char* name, const char* text, double* values, int n,
  std::string (*outside)(const double*), std::string& reason)
{
  std::string why;
  const Reading r = ReadNumbers(text, values, n, outside, why);
  if (r == Reading::Refused)
    reason = std::string("The ") + name + " " + Text(text) + " " + why + ".";
  return r;
}

// VTK's own vector attributes: when present, three numbers that outside() does not refuse.
bool CheckVector(const char* name, const char* text, std::string (*outside)(const double*),
  std::string& reason)
{
  if (!text)
    return true; // VTK's default applies
  double v[3];
  if (ReadAttribute(name, text, v, 3, outside, reason) == Reading::Valid)
    return true;
  if (reason.empty())
    reason = std::string("The ") + name + " " + Text(text) + " is not three numbers.";
  return false;
}

// The text that the writer stores for values, read back as the reader reads it: false with the
// reason when the reader would not take the values from it.
bool Survives(const char* name, const double* values, int n, const std::string& stored,
  std::string (*outside)(const double*), std::string& reason)
{
  double back[3];
  std::string why;
  if (ReadNumbers(stored.c_str(), back, n, outside, why) == Reading::Valid)
    return true;
  if (why.empty())
    why = "is not read as " + std::to_string(n) + (n == 1 ? " number" : " numbers");
  reason = std::string("The ") + name + " " + ExactText(values, n) + " would be stored as \"" +
    stored + "\", which " + why + ".";
  return false;
}
}

std::string AxisText(const double axis[3])
{
  return NumbersText(axis, 3, 11);
}

std::string SingleText(double value)
{
  std::ostringstream s = NumberStream(11);
  s << static_cast<float>(value);
  return s.str();
}

Reading ReadRadius(const char* text, double& radius, std::string& reason)
{
  return ReadAttribute("Radius", text, &radius, 1, RadiusOutside, reason);
}

Reading ReadWaveLength(const char* text, double& waveLength, std::string& reason)
{
  return ReadAttribute("WaveLength", text, &waveLength, 1, WaveLengthOutside, reason);
}

Reading ReadAxis(const char* name, const char* text, double axis[3], std::string& reason)
{
  return ReadAttribute(name, text, axis, 3, AxisOutside, reason);
}

bool CheckSpacing(const char* text, std::string& reason)
{
  return CheckVector("Spacing", text, SpacingOutside, reason);
}

bool CheckOrigin(const char* text, std::string& reason)
{
  return CheckVector("Origin", text, AxisOutside, reason);
}

bool CheckGeometryToWrite(const double* const axes[3], double radius, double waveLength,
  const double spacing[3], const double origin[3], std::string& reason)
{
  static const char* const names[3] = { "Axis_x", "Axis_y", "Axis_z" };
  for (int i = 0; i < 3; ++i)
    if (!Survives(names[i], axes[i], 3, AxisText(axes[i]), AxisOutside, reason))
      return false;
  if (!Survives("Radius", &radius, 1, SingleText(radius), RadiusOutside, reason) ||
    !Survives("WaveLength", &waveLength, 1, SingleText(waveLength), WaveLengthOutside, reason))
    return false;
  // VTK writes spacing and origin with as many digits as it takes to read them back unchanged.
  return Survives("Spacing", spacing, 3, ExactText(spacing, 3), SpacingOutside, reason) &&
    Survives("Origin", origin, 3, ExactText(origin, 3), AxisOutside, reason);
}

bool ParseExtent(const char* text, int extent[6])
{
  long long v[6];
  int n = 0;
  if (!ParseIntegers(text, v, 6, n) || n != 6)
    return false;
  for (int i = 0; i < 6; ++i)
  {
    // Half the int range, so that no sum or difference of extents VTK forms can overflow.
    if (v[i] < INT_MIN / 2 || v[i] > INT_MAX / 2)
      return false;
    extent[i] = static_cast<int>(v[i]);
  }
  for (int i = 0; i < 6; i += 2)
    if (extent[i] > extent[i + 1])
      return false;
  return true;
}

bool CheckMarkup(int fd, std::string& reason)
{
  long long pos = 0;
  bool tooLong = false;
  unsigned char buffer[1 << 16];
  long long bufferAt = 0;
  size_t held = 0;
  auto next = [&]() -> int {
    if (pos >= MaxMarkupBytes)
    {
      tooLong = true;
      return EOF;
    }
    if (pos >= bufferAt + static_cast<long long>(held))
    {
      bufferAt = pos;
      const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(pos));
      held = n > 0 ? static_cast<size_t>(n) : 0;
      if (held == 0)
        return EOF;
    }
    return buffer[pos++ - bufferAt];
  };
  // Only white space, after a UTF-8 byte order mark, may come before the first markup.
  const std::string notXml = NotImageData;
  unsigned char bom[3] = { 0, 0, 0 };
  if (VolumeFileBlocks::ReadAt(fd, 0, bom, 3) && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)
    pos = 3;
  bool root = false; // the root element, which must be VTKFile, has begun
  int depth = 0;
  for (int c = next(); c != EOF; c = next())
  {
    if (c != '<')
    {
      if (!root && !IsBlank(static_cast<char>(c)))
      {
        reason = notXml;
        return false;
      }
      continue;
    }
    const long long start = pos - 1;
    c = next();
    if (c == '?' || c == '/')
    {
      // A processing instruction ends at "?>", an end tag at ">".
      const int kind = c;
      if (kind == '/' && !root)
      {
        reason = notXml;
        return false;
      }
      int prev = 0;
      while ((c = next()) != EOF && !(c == '>' && (kind == '/' || prev == '?')))
        prev = c;
      if (kind == '/')
        --depth;
      continue;
    }
    if (c == '!')
    {
      // A comment ends at "-->", a declaration at ">".
      const int a = next();
      c = a == EOF ? EOF : next();
      const bool comment = a == '-' && c == '-';
      int p1 = 0, p2 = 0;
      while (c != EOF && !(c == '>' && (!comment || (p1 == '-' && p2 == '-'))))
      {
        p1 = p2;
        p2 = c;
        c = next();
      }
      continue;
    }
    std::string name;
    char quote = 0;
    int prev = 0;
    bool inName = true;
    for (; c != EOF && (quote || c != '>'); c = next())
    {
      if (pos - start > MaxTagBytes)
      {
        reason = "An XML element of the file is larger than " + std::to_string(MaxTagBytes) + " bytes.";
        return false;
      }
      if (inName && (IsBlank(static_cast<char>(c)) || c == '/'))
        inName = false;
      if (inName)
      {
        name += static_cast<char>(c);
        // Binary data that happen to begin with '<' are told apart at once.
        if (!root && std::string_view("VTKFile").substr(0, name.size()) != name)
        {
          reason = notXml;
          return false;
        }
      }
      if (quote && c == quote)
        quote = 0;
      else if (!quote && (c == '"' || c == '\''))
        quote = static_cast<char>(c);
      if (!IsBlank(static_cast<char>(c)))
        prev = c;
    }
    if (c == EOF)
      break;
    if (!root && name != "VTKFile")
    {
      reason = notXml;
      return false;
    }
    root = true;
    if (name == "AppendedData")
      return true; // the data follow
    if (prev != '/' && ++depth > MaxDepth)
    {
      reason = "The XML elements of the file are nested deeper than " + std::to_string(MaxDepth) + " levels.";
      return false;
    }
  }
  if (tooLong)
  {
    reason = "The XML part of the file is larger than " + std::to_string(MaxMarkupBytes) + " bytes.";
    return false;
  }
  if (!root)
  {
    reason = notXml;
    return false;
  }
  return true;
}

namespace
{
// The text of the ContentCheck attribute of the ImageData start tag in the XML text, and where
// it stands; false where the tag has none.
bool FindContentCheck(const std::string& xml, long long& offset, std::string& value)
{
  const std::string tag = "<ImageData";
  std::string::size_type at = xml.find(tag);
  while (at != std::string::npos && at + tag.size() < xml.size() && !IsBlank(xml[at + tag.size()]))
    at = xml.find(tag, at + 1);
  if (at == std::string::npos)
    return false;
  // Its attributes, up to the end of the tag.
  const std::string name = std::string(ContentCheckName) + "=\"";
  char quote = 0;
  for (std::string::size_type i = at + tag.size(); i < xml.size(); ++i)
  {
    const char c = xml[i];
    if (quote)
    {
      quote = c == quote ? 0 : quote;
      continue;
    }
    if (c == '>')
      return false;
    if (c == '"' || c == '\'')
      quote = c;
    else if (IsBlank(c) && xml.compare(i + 1, name.size(), name) == 0)
    {
      const std::string::size_type begin = i + 1 + name.size();
      const std::string::size_type end = xml.find('"', begin);
      if (end == std::string::npos)
        return false;
      offset = static_cast<long long>(begin);
      value = xml.substr(begin, end - begin);
      return true;
    }
  }
  return false;
}

// The CRC-32 of the file's XML part with the check's digits as zeros (whole false where that
// cannot be had), where the file has a check; false where it has none. The XML part is taken
// from the bytes that the parser read where it has them.
bool StartCheck(const FileLayout& f, const std::string& head, ContentCheck& check,
  unsigned long& crc, bool& whole)
{
  crc = 0;
  whole = false;
  const long long end = f.appendedPosition >= 0 ? f.appendedPosition : f.size;
  const long long n = std::min(std::max(end, 0LL), std::min(f.size, MaxMarkupBytes));
  std::string xml;
  if (static_cast<long long>(head.size()) >= n)
    xml = head.substr(0, static_cast<size_t>(n));
  else
  {
    xml.assign(static_cast<size_t>(n), '\0');
    if (!VolumeFileBlocks::ReadAt(f.fd, 0, &xml[0], xml.size()))
      return false;
  }
  check.Present = FindContentCheck(xml, check.Offset, check.Stored);
  if (!check.Present)
    return false;
  const size_t digits = std::strlen(UnsetContentCheck);
  if (n == end)
  {
    // A check of another length matches no value: the XML part is taken as it stands.
    if (check.Stored.size() == digits)
      xml.replace(static_cast<size_t>(check.Offset), digits, UnsetContentCheck);
    crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()));
    whole = true;
  }
  return true;
}

// What follows the appended data that end at dataEnd, where it is more than the file's closing
// tags with white space: its words, else "".
std::string AfterTheData(const FileLayout& f, long long dataEnd)
{
  std::string tail(static_cast<size_t>(std::min<long long>(std::max(f.size - dataEnd, 0LL), 4096)), '\0');
  if (!VolumeFileBlocks::ReadAt(f.fd, dataEnd, &tail[0], tail.size()))
    return "The end of the file cannot be read.";
  size_t at = 0;
  const auto blanks = [&] {
    while (at < tail.size() && IsBlank(tail[at]))
      ++at;
  };
  for (const std::string tag : { "</AppendedData>", "</VTKFile>" })
  {
    blanks();
    if (tail.compare(at, tag.size(), tag) != 0)
      return "The data of the file are not followed by its end (</AppendedData> and </VTKFile>).";
    at += tag.size();
  }
  blanks();
  const long long more = f.size - (dataEnd + static_cast<long long>(at));
  if (more == 0)
    return std::string();
  return "The file holds " + std::to_string(more) + (more == 1 ? " byte" : " bytes") +
    " after its end (</VTKFile>).";
}

// The check value: the CRC continued over each array's record, in hexadecimal.
std::string FinishCheck(unsigned long crc, const std::vector<ArrayDigest>& arrays)
{
  for (const ArrayDigest& a : arrays)
  {
    unsigned char record[12];
    for (int i = 0; i < 8; ++i)
      record[i] = static_cast<unsigned char>(a.bytes >> (8 * i));
    for (int i = 0; i < 4; ++i)
      record[8 + i] = static_cast<unsigned char>(a.adler >> (8 * i));
    crc = crc32(crc, record, sizeof record);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", crc & 0xffffffffUL);
  return text;
}
}

bool CheckLayout(int fd, const std::string& head, vtkXMLDataElement* root,
  vtkXMLDataElement* primary, int64_t appendedPosition, long long maxVoxels, std::string& reason,
  ContentCheck* check)
{
  if (check)
    *check = ContentCheck();
  if (!root || !primary)
    return true;
  int whole[6];
  const char* wholeText = primary->GetAttribute("WholeExtent");
  if (!ParseExtent(wholeText, whole))
  {
    reason = "The WholeExtent " + Text(wholeText) + " is not six ordered integers between " + std::to_string(INT_MIN / 2) + " and " + std::to_string(INT_MAX / 2) + ".";
    return false;
  }
  unsigned long long voxels = 1;
  for (int i = 0; i < 6; i += 2)
  {
    const auto n = static_cast<unsigned long long>(static_cast<long long>(whole[i + 1]) - whole[i] + 1);
    if (!MultiplyWithin(voxels, n, static_cast<unsigned long long>(maxVoxels), voxels))
    {
      reason = "The volume of extent " + ExtentText(whole) +
        " is larger than this computer can hold (at most " + std::to_string(maxVoxels) + " voxels).";
      return false;
    }
  }

  FileLayout f{};
  const char* headerType = root->GetAttribute("header_type");
  if (!headerType || std::strcmp(headerType, "UInt32") == 0)
    f.wordBytes = 4;
  else if (std::strcmp(headerType, "UInt64") == 0)
    f.wordBytes = 8;
  else
  {
    reason = "The header_type " + Text(headerType) + " is unknown.";
    return false;
  }
  const char* order = root->GetAttribute("byte_order");
  f.bigEndian = order && std::strcmp(order, "BigEndian") == 0;
  const char* compressor = root->GetAttribute("compressor");
  f.compressed = compressor && *compressor;
  f.zlib = f.compressed && std::strcmp(compressor, "vtkZLibDataCompressor") == 0;
  if (f.zlib)
    f.maxRatio = 1032;
  else if (f.compressed && std::strcmp(compressor, "vtkLZ4DataCompressor") == 0)
    f.maxRatio = 255;
  vtkXMLDataElement* appended = root->FindNestedElementWithName("AppendedData");
  const char* encoding = appended ? appended->GetAttribute("encoding") : nullptr;
  if (encoding && std::strcmp(encoding, "raw") != 0 && std::strcmp(encoding, "base64") != 0)
  {
    // VTK's reader loses its arrays on an encoding it does not know.
    reason = "The appended data's encoding " + Text(encoding) + " is neither raw nor base64.";
    return false;
  }
  f.appendedBase64 = !(encoding && std::strcmp(encoding, "raw") == 0);
  f.appendedPosition = appended ? appendedPosition : -1;

  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
  {
    reason = "The file cannot be read.";
    return false;
  }
  f.fd = fd;
  f.size = st.st_size;
  unsigned long crc = 0;
  bool markupRead = false;
  const bool checking = check && StartCheck(f, head, *check, crc, markupRead);
  std::vector<ArrayDigest> digests;
  long long dataEnd = f.appendedPosition;

  for (int p = 0; p < primary->GetNumberOfNestedElements(); ++p)
  {
    vtkXMLDataElement* piece = primary->GetNestedElement(p);
    if (!piece->GetName() || std::strcmp(piece->GetName(), "Piece") != 0)
      continue;
    int extent[6];
    const char* extentText = piece->GetAttribute("Extent");
    if (!ParseExtent(extentText, extent))
    {
      reason = "The Piece Extent " + Text(extentText) + " is not six ordered integers between " + std::to_string(INT_MIN / 2) + " and " + std::to_string(INT_MAX / 2) + ".";
      return false;
    }
    if (!ExtentInside(extent, whole))
    {
      reason = "The Piece Extent " + ExtentText(extent) + " is not inside the WholeExtent " +
        ExtentText(whole) + ".";
      return false;
    }
    // Volume files hold one piece of the whole volume; VTK's copy of a smaller piece loses its
    // arrays when the piece's data are damaged.
    if (!std::equal(extent, extent + 6, whole))
    {
      reason = "The Piece Extent " + ExtentText(extent) + " does not cover the WholeExtent " +
        ExtentText(whole) + ".";
      return false;
    }
    for (int d = 0; d < piece->GetNumberOfNestedElements(); ++d)
    {
      vtkXMLDataElement* data = piece->GetNestedElement(d);
      const char* kind = data->GetName();
      const bool points = kind && std::strcmp(kind, "PointData") == 0;
      if (!points && !(kind && std::strcmp(kind, "CellData") == 0))
        continue;
      for (int a = 0; a < data->GetNumberOfNestedElements(); ++a)
      {
        // VTK makes an array of every element here, whatever its name.
        vtkXMLDataElement* array = data->GetNestedElement(a);
        const char* format = array->GetAttribute("format");
        const bool ascii = format && std::strcmp(format, "ascii") == 0;
        const int size = TypeSize(array->GetAttribute("type"));
        long long components = 1;
        int n = 0;
        const char* componentsText = array->GetAttribute("NumberOfComponents");
        // VTK keeps per-component values as well: a volume has one component, a colour four.
        if (componentsText &&
          (!ParseIntegers(componentsText, &components, 1, n) || n != 1 || components < 1 ||
            components > MaxComponents))
          components = 0;
        unsigned long long bytes = 0;
        const unsigned long long limit = 8ULL * static_cast<unsigned long long>(maxVoxels);
        if (size == 0 || components < 1 ||
          !MultiplyWithin(points ? Points(extent) : Cells(extent),
            static_cast<unsigned long long>(components) * size, limit, bytes))
        {
          const char* name = array->GetAttribute("Name");
          reason = "The data array " + (name ? Text(name) : std::string("without a name")) +
            " cannot be read: " +
            ArrayProblem(array->GetAttribute("type"), size, componentsText, components,
              points ? Points(extent) : Cells(extent), limit) +
            ".";
          return false;
        }
        // Text needs a digit and a blank for every value.
        if (ascii)
        {
          if (bytes / size * 2 > static_cast<unsigned long long>(f.size))
          {
            reason = "The data array " + Text(array->GetAttribute("Name")) +
              " cannot hold the values its extent needs in the text of the file.";
            return false;
          }
          continue;
        }
        ArrayDigest digest;
        unsigned long long end = 0;
        if (!CheckArrayData(f, array, bytes, reason, checking ? &digest : nullptr, end))
        {
          if (checking)
          {
            check->Cut = digest.cut;
            check->Damaged = digest.damaged;
          }
          return false;
        }
        if (format && std::strcmp(format, "appended") == 0)
          dataEnd = std::max(dataEnd, static_cast<long long>(end));
        digests.push_back(digest);
        if (checking)
        {
          check->Cut = check->Cut || digest.cut;
          check->Damaged = check->Damaged || digest.damaged;
          check->Arrays.push_back({ array, digest.bytes, digest.adler });
        }
      }
    }
  }
  if (f.appendedPosition >= 0)
  {
    reason = AfterTheData(f, dataEnd);
    if (!reason.empty())
    {
      if (checking)
        check->Damaged = true;
      return false;
    }
  }
  if (checking && markupRead &&
    std::all_of(digests.begin(), digests.end(), [](const ArrayDigest& d) { return d.ok; }))
    check->Computed = FinishCheck(crc, digests);
  return true;
}
}
