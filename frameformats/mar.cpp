// MAR frames: MarCCD (a TIFF file with a MAR header at byte 1024), mar345 and MAR300 image plates
// (CCP4-packed images).
#include "mar.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CommonReading.h"
#include "DiffractionImage.h"
#include "FrameIo.h"
#include "ccp4pack.h"
#include "mar300header.h"
#include "mar345header.h"

namespace DI {

namespace {

// MarCCD byte-order words.
constexpr int32_t LittleEndianOrder = 1234;
constexpr int32_t BigEndianOrder = 4321;

// What a header read leaves for the pixel read beyond the record's fields.
struct MarInfo {
  MarType type = MarNone;
  int32_t high = 0;          // mar345 overflow pixels
  bool swapped = false;      // mar345 binary words in the other byte order
};

} // namespace

bool readMarCcdWords(std::FILE *f, int32_t words[MarCcdHeaderWords], bool &swapped, std::string *why)
{
  swapped = false;
  const size_t bytes = sizeof(int32_t) * MarCcdHeaderWords;
  if (std::fseek(f, MarCcdHeaderOffset, SEEK_SET) != 0 || std::fread(words, bytes, 1, f) != 1) {
    if (why)
      *why = headerNotHeldText(fileSizeOf(f), "header", MarCcdHeaderOffset, MarCcdDataOffset - 1);
    return false;
  }
  auto orderOk = [&]() { return words[7] >= LittleEndianOrder && words[7] <= BigEndianOrder; };
  if (orderOk())
    return true;
  const int32_t stored = words[7];
  swap4ByteWords(words, bytes);
  swapped = true;
  if (orderOk())
    return true;
  if (why)
    *why = "its byte-order word (header word 7) reads " + std::to_string(stored) + " in one byte order and " +
           std::to_string(words[7]) + " in the other, neither of them from " + std::to_string(LittleEndianOrder) +
           " to " + std::to_string(BigEndianOrder);
  return false;
}

const char *marCcdAxisName(int code)
{
  static const char *const names[7] = {"2 theta", "omega", "chi", "kappa", "phi", "delta", "gamma"};
  return code >= 0 && code < 7 ? names[code] : "unknown";
}

bool marCcdGeometry(const int32_t w[MarCcdHeaderWords], MarCcdGeometry &g)
{
  const int code = w[183];
  if (code < 0 || code > 6 || w[20] <= 0 || w[21] <= 0)
    return false;
  // Every word is widened before it is scaled or negated: -2147483648 has no int32 negation.
  const auto word = [w](int n) { return static_cast<double>(w[n]); };
  constexpr double milli = 0.001;
  g.Rows = w[20];
  g.Columns = w[21];
  g.BeamRow = turnedRow(word(161) * milli, g.Rows);
  g.BeamColumn = word(162) * milli;
  const int distance = w[160] != 0 ? 160 : w[174] != 0 ? 174 : 182;
  g.Distance = word(distance) * 0.0001;
  g.DistanceWord = distance;
  g.PixelSize = word(193) * 0.0000001;
  g.PixelSizeSlow = word(194) * 0.0000001;
  g.WaveLength = word(227) * 0.00001;
  g.ExposureTime = word(164) * milli;
  g.TwoTheta = word(167) * milli;
  g.Omega = word(168) * milli;
  g.Chi = word(169) * milli;
  g.Axis = code;
  const double sense = code == 4 ? -1 : 1;   // phi turns about -z here
  g.Phi = -(word(171) * milli);
  const double start = word(167 + code), end = word(175 + code);
  g.Start = sense * start * milli;
  g.End = sense * (end == start || end == 0 ? (start + word(184)) * milli : end * milli);
  return true;
}

bool marCcdDataBigEndian(const int32_t w[MarCcdHeaderWords], bool swapped)
{
  const bool headerBig = hostIsBigEndian() != swapped;
  return w[8] == BigEndianOrder ? true : w[8] == LittleEndianOrder ? false : headerBig;
}

namespace {

void readMarCcdHeader(DiffractionImage &d, std::FILE *f)
{
  int32_t w[MarCcdHeaderWords];
  bool swapped = false;
  if (!readMarCcdWords(f, w, swapped, nullptr)) {
    d.m_format = "UNKNOWN";
    return;
  }
  char raw[sizeof w];  // the text fields as stored
  std::memcpy(raw, w, sizeof w);
  if (swapped)
    swap4ByteWords(raw, sizeof raw);
  MarCcdGeometry g;
  if (!marCcdGeometry(w, g)) {
    d.m_format = "UNKNOWN";
    return;
  }
  // The frame turned as every reader of the program takes it (mar.h).
  d.m_width = g.Columns;
  d.m_height = g.Rows;
  d.m_pixelSizeX = static_cast<float>(g.PixelSizeSlow);
  d.m_pixelSizeY = static_cast<float>(g.PixelSize);
  d.m_beamCenterY = static_cast<float>(g.BeamRow);
  d.m_beamCenterX = static_cast<float>(g.BeamColumn);
  d.m_distance = static_cast<float>(g.Distance);
  d.m_exposureTime = static_cast<float>(g.ExposureTime);
  d.m_rotationAxis = marCcdAxisName(g.Axis);
  d.m_oscillationStart = static_cast<float>(g.Start);
  d.m_oscillationEnd = static_cast<float>(g.End);
  d.m_twoTheta = static_cast<float>(g.TwoTheta);
  d.m_omega = static_cast<float>(g.Omega);
  d.m_phi = static_cast<float>(g.Phi);
  d.m_chi = static_cast<float>(g.Chi);
  d.m_wavelength = static_cast<float>(g.WaveLength);

  d.m_date.clear();
  for (int stamp = 0; stamp < 3 && d.m_date.empty(); ++stamp) {
    const char *s = raw + 1344 + 32 * stamp;
    d.m_date.assign(s, strnlen(s, 32));
  }
  d.m_serialNumber = "N/A";

  // Pixel depth and byte order for the pixel read. Word 8 gives the data's byte order; without it
  // the data are taken to be in the header's.
  d.m_bytesPerPixel = w[22] == 0 ? 2 : w[22];
  d.m_bigEndian = marCcdDataBigEndian(w, swapped);
  d.m_format = "MARCCD";
}

void readMar345(DiffractionImage &d, std::FILE *f, MarInfo &info)
{
  const Mar345Header h = readMar345Header(f, &info.swapped);
  if (h.size <= 0 || h.pixels / h.size <= 0) {
    d.m_format = "UNKNOWN";
    return;
  }
  info.high = h.high;
  d.m_width = h.size;
  d.m_height = h.pixels / h.size;
  d.m_distance = h.dist * 0.1f;
  d.m_wavelength = h.wave;
  d.m_exposureTime = h.time;
  d.m_pixelSizeX = h.pixelLength * 0.0001f;
  d.m_pixelSizeY = h.pixelHeight * 0.0001f;
  // The centre's x counts along a stored line, its y along the lines.
  d.turnCommonGeometry(true, h.xcen, true, h.ycen);
  d.m_date = fieldText(h.date);
  d.m_serialNumber = std::to_string(h.scanner);
  d.m_twoTheta = h.theta;
  d.m_chi = h.chi;
  // Omega and phi turn right-handed about +fast, scanned or not: omega as written, phi the other
  // way.
  d.m_omega = h.omeBeg;
  d.m_phi = -h.phiBeg;
  if (h.phiOsc != 0) {
    d.m_oscillationStart = -h.phiBeg;
    d.m_oscillationEnd = -h.phiEnd;
    d.m_rotationAxis = "phi";
  } else {
    d.m_oscillationStart = h.omeBeg;
    d.m_oscillationEnd = h.omeEnd;
    d.m_rotationAxis = "omega";
  }
  d.m_format = "MAR345";
}

// MAR300 headers give the pixel size, the beam centre and the distance in mm.
void readMar300(DiffractionImage &d, std::FILE *f)
{
  const Mar300Header h = readMar300Header(f);
  d.m_width = h.pixelsX;
  d.m_height = h.pixelsY;
  d.m_pixelSizeX = h.pixelSizeX * 0.1f;
  d.m_pixelSizeY = h.pixelSizeY * 0.1f;
  // The centre's x counts along a stored line, its y along the lines, both from the plate's edge
  // (the first pixel's corner): the first pixel's centre lies half a pixel in.
  const bool haveBeam = h.pixelSizeX > 0 && h.pixelSizeY > 0;
  d.turnCommonGeometry(haveBeam, haveBeam ? h.centreX / h.pixelSizeX - 0.5 : 0, haveBeam,
                       haveBeam ? h.centreY / h.pixelSizeY - 0.5 : 0);
  d.m_distance = h.distance * 0.1f;
  d.m_wavelength = h.wavelength;
  d.m_exposureTime = static_cast<float>(h.exposureTime);
  // A phi scan, right-handed about +fast: phi turns the other way in this program.
  d.m_oscillationStart = -h.phiStart;
  d.m_oscillationEnd = -h.phiEnd;
  d.m_rotationAxis = "phi";
  d.m_date = "N/A";
  d.m_serialNumber = "N/A";
  // The header gives no 2-theta and no chi: they stay unknown, and a reader says what it assumes.
  d.m_omega = h.omega;
  d.m_phi = -h.phiStart;
  d.m_format = "MAR300";
}

MarInfo readHeaderOf(DiffractionImage &d)
{
  MarInfo info;
  std::FILE *f = openRegularFile(d.m_fileName);
  FileCloser closer(f);
  if (!f) {
    d.m_format = "UNKNOWN";
    return info;
  }
  info.type = getMarType(d.m_fileName);
  switch (info.type) {
  case MarCannotOpen:
    throw DiffractionImageException("Unrecognised image type");
  case Mar345:
    readMar345(d, f, info);
    break;
  case Mar300:
    readMar300(d, f);
    break;
  case MarCCD:
    readMarCcdHeader(d, f);
    break;
  default:
    d.m_format = "UNKNOWN";
    break;
  }
  if (d.m_format != "UNKNOWN") d.m_manufacturer = "MAR";
  return info;
}

// 16- or 32-bit pixels from byte 4096, in the byte order that the header gives.
void readMarCcdPixels(DiffractionImage &d)
{
  if (d.m_bytesPerPixel != 2 && d.m_bytesPerPixel != 4)
    throw DiffractionImageException("unsupported MarCCD pixel depth");
  // A MarCCD file ends with its pixels: a longer one does not hold what its header says.
  std::size_t count = 0;
  const int64_t size = fileSizeOf(d.m_fileName);
  if (DiffractionImage::pixelCount(d.m_width, d.m_height, count) &&
      size > MarCcdDataOffset + static_cast<int64_t>(count) * d.m_bytesPerPixel)
    throw DiffractionImageException(
      "the file holds " + std::to_string(size) + " bytes, more than its header of " +
      std::to_string(MarCcdDataOffset) + " bytes and its " + std::to_string(d.m_height) + " x " +
      std::to_string(d.m_width) + " pixels of " + std::to_string(d.m_bytesPerPixel) + " bytes");
  d.m_headerSize = MarCcdDataOffset;
  d.readRawImage(d.m_fileName, MarCcdDataOffset);
  d.turnCommonImage();
}

// mar345 overflow records: (1-based pixel number, value) pairs for pixels beyond 16 bits.
std::vector<int32_t> readOverflow(std::FILE *f, int64_t fileSize, const MarInfo &info,
                                  int64_t pixelCount)
{
  std::vector<int32_t> pairs;
  if (info.high == 0) return pairs;
  const int64_t records = (int64_t(info.high) + 7) / 8;
  if (info.high < 0 || info.high > pixelCount ||
      fileSize < Mar345OverflowOffset + records * 64)
    throw DiffractionImageException("error reading MAR overflow records");
  pairs.resize(size_t(info.high) * 2);
  if (std::fseek(f, Mar345OverflowOffset, SEEK_SET) != 0 ||
      std::fread(pairs.data(), sizeof(int32_t), pairs.size(), f) != pairs.size())
    throw DiffractionImageException("error reading MAR overflow records");
  if (info.swapped) swap4ByteWords(pairs.data(), pairs.size() * sizeof(int32_t));
  for (size_t i = 0; i < pairs.size(); i += 2)
    if (pairs[i] < 1 || pairs[i] > pixelCount)
      throw DiffractionImageException("error reading MAR overflow records");
  return pairs;
}

void readPackedPixels(DiffractionImage &d, const MarInfo &info)
{
  std::FILE *f = openRegularFile(d.m_fileName);
  FileCloser closer(f);
  if (!f) return;
  if (d.m_width <= 0 || d.m_height <= 0) throw DiffractionImageException("bad size");
  size_t count = 0;
  if (!DiffractionImage::pixelCount(d.m_width, d.m_height, count))
    throw DiffractionImageException("error allocating image");
  const int64_t size = fileSizeOf(f);
  const std::vector<int32_t> overflow =
      info.type == Mar345 ? readOverflow(f, size, info, int64_t(count)) : std::vector<int32_t>();

  // The record holds the turned frame: m_height pixels a stored line, m_width lines.
  int x = 0, y = 0;
  if (!findPckHeader(f, x, y)) throw DiffractionImageException("packed image not found");
  if (x != d.m_height || y != d.m_width)
    throw DiffractionImageException("packed image size differs from header");
  // A stream too short for the announced pixels is refused before anything is allocated.
  if (int64_t(count) > maxPckPixels(size - std::ftell(f)))
    throw DiffractionImageException("packed image truncated");

  std::unique_ptr<int32_t[]> pixels(new (std::nothrow) int32_t[count]);
  if (!pixels) throw DiffractionImageException("error allocating image");
  int result;
  if (d.m_width == d.m_height) {
    std::vector<uint16_t> packed(count);
    result = unpackPck16(f, x, y, packed.data());
    // Stored 16-bit values are unsigned.
    for (size_t i = 0; i < count; ++i) pixels[i] = packed[i];
  } else {
    result = unpackPck32(f, x, y, pixels.get());
  }
  if (result != PckOk) throw DiffractionImageException("packed image truncated");
  for (size_t i = 0; i < overflow.size(); i += 2) pixels[size_t(overflow[i]) - 1] = overflow[i + 1];
  d.adoptImage(std::move(pixels));
  d.turnCommonImage();
}

} // namespace

MarType getMarType(const std::string &path)
{
  std::FILE *f = openRegularFile(path);
  FileCloser closer(f);
  if (!f) return MarCannotOpen;
  char name[6];
  if (std::fseek(f, 1028, SEEK_SET) != 0) return MarNone;
  const size_t got = std::fread(name, 1, sizeof name, f);
  if (got <= 3) return MarNone;
  const std::string text(name, strnlen(name, got));
  if (text.find("MMX") != std::string::npos || text.find("MARCCD") != std::string::npos)
    return MarCCD;

  int32_t word;
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(&word, sizeof word, 1, f) != 1)
    return MarNone;
  if (word == 1234) return Mar345;
  if (word < Mar300MinSize || word > Mar300MaxSize) {
    word = reversedBytes(word);
    if (word == 1234) return Mar345;
    if (word < Mar300MinSize || word > Mar300MaxSize) return MarNone;
  }
  return path.find(".pck") != std::string::npos ? Mar300 : MarNone;
}

void DiffractionImage::readMarHeader() { readHeaderOf(*this); }

void DiffractionImage::readMarImage()
{
  adoptImage(nullptr);
  const MarInfo info = readHeaderOf(*this);
  if (m_format == "UNKNOWN") return;
  if (m_format == "MARCCD") readMarCcdPixels(*this);
  else readPackedPixels(*this, info);
}

} // namespace DI
