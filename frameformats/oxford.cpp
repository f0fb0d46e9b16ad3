// Oxford Diffraction frames: a 256-byte text preamble, the general, special and goniometer blocks,
// then the pixels, stored as 32-bit integers or TY1-packed.
#include "ByteDelta.h"
#include "DiffractionImage.h"
#include "FrameIo.h"
#include "OxfordTy1.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace DI {

namespace {

constexpr int PreambleSize = 256;
// Smallest block lengths that hold the fields read from them.
constexpr int64_t GeneralBlockMin = 4;
constexpr int64_t SpecialBlockMin = 488;
constexpr int64_t GonioBlockMin = 720;
const char *const AxisNames[6] = {"omega", "theta", "kappa / chi", "phi", "omega'", "theta'"};

// The preamble as text: bytes 0 to 39, a line feed, bytes 43 to 255.
std::string preambleText(const uint8_t *raw)
{
  std::string text(reinterpret_cast<const char *>(raw), 40);
  text += '\n';
  text.append(reinterpret_cast<const char *>(raw) + 43, PreambleSize - 43);
  return text;
}

// The decimal integer right after the first occurrence of `key` (blanks before it allowed).
bool keyValue(const std::string &text, const char *key, int64_t &value)
{
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  at += std::strlen(key);
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  int64_t v = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    v = v * 10 + (text[at] - '0');
    if (v > std::numeric_limits<int32_t>::max()) return false;
  }
  value = negative ? -v : v;
  return true;
}

} // namespace

bool decodeTy1(const uint8_t *codes, size_t count, const uint8_t *table16, size_t n16,
               const uint8_t *table32, size_t n32, int32_t *out)
{
  size_t used16 = 0, used32 = 0;
  if (!decodeByteDeltas(codes, count, table16, n16, table32, n32, out, used16, used32)) return false;
  // Unlike Stoe's, a TY1 pixel below zero is stored as 0; the running value is not clamped, so
  // the next pixel still builds on the true value.
  for (size_t i = 0; i < count; ++i)
    if (out[i] < 0) out[i] = 0;
  return true;
}

void DiffractionImage::readOxfordHeader()
{
  std::FILE *f = openRegularFile(m_fileName);
  if (!f) {
    m_format = "UNKNOWN";
    return;
  }
  FileCloser closer(f);
  const int64_t fileSize = fileSizeOf(f);
  uint8_t raw[PreambleSize];
  if (std::fread(raw, 1, sizeof raw, f) != sizeof raw) {
    m_format = "UNKNOWN";
    return;
  }
  const std::string text = preambleText(raw);
  int64_t nx, ny, nheader, ng, ns, nk;
  if (!keyValue(text, "NX=", nx) || !keyValue(text, "NY=", ny) || !keyValue(text, "NHEADER=", nheader) ||
      !keyValue(text, "NG=", ng) || !keyValue(text, "NS=", ns) || !keyValue(text, "NK=", nk)) {
    m_format = "UNKNOWN";
    return;
  }
  // The blocks must hold their fields and lie inside the file; the pixels cannot start before it.
  if (ng < GeneralBlockMin || ns < SpecialBlockMin || nk < GonioBlockMin || nheader < 0 ||
      fileSize < 0 || PreambleSize + ng + ns + nk > fileSize) {
    m_format = "UNKNOWN";
    return;
  }
  std::vector<uint8_t> blocks(static_cast<size_t>(ng + ns + nk));
  if (std::fread(blocks.data(), 1, blocks.size(), f) != blocks.size()) {
    m_format = "UNKNOWN";
    return;
  }
  const uint8_t *general = blocks.data();
  const uint8_t *special = general + ng;
  const uint8_t *gonio = special + ns;

  double base = 0.06;  // mm
  if (raw[3] == 'R')
    base = 0.048;
  else if (raw[3] == 'S' && raw[13] == '3')
    base = 0.03;

  m_width = int32_t(nx);
  m_height = int32_t(ny);
  m_headerSize = int32_t(nheader);

  const char *date = reinterpret_cast<const char *>(gonio);
  m_date.assign(date, strnlen(date, 26));

  m_pixelSizeX = float(base * loadLEInt16(general) * 0.1);
  m_pixelSizeY = float(base * loadLEInt16(general + 2) * 0.1);
  m_exposureTime = float(loadLEDouble(special + 480));
  m_beamCenterX = float(loadLEDouble(gonio + 664));
  m_beamCenterY = float(loadLEDouble(gonio + 672));
  m_distance = float(loadLEDouble(gonio + 712) * 0.1);
  m_wavelength = float(loadLEDouble(gonio + 584));

  const float vectors[6] = {1, 0, 0, 0, -1, 0};
  std::memcpy(m_detectorVectors, vectors, sizeof vectors);
  m_twoTheta = 0;
  m_serialNumber = "N/A";

  // The scan axis is the last one that moved; every axis has its own step size.
  m_rotationAxis = "unknown";
  for (int axis = 5; axis >= 0; --axis) {
    const int32_t start = loadLEInt32(gonio + 284 + 4 * axis);
    const int32_t end = loadLEInt32(gonio + 324 + 4 * axis);
    if (start == end) continue;
    const double step = loadLEDouble(gonio + 368 + 8 * axis);
    m_oscillationStart = float(start * 180.0 / 3.1415926 * step);
    m_oscillationEnd = float(end * 180.0 / 3.1415926 * step);
    m_rotationAxis = AxisNames[axis];
    break;
  }

  m_format = "CRYSALIS";
  m_manufacturer = "OXFORD-DIFFRACTION";
}

void DiffractionImage::readOxfordImage()
{
  // Plain when the three characters after "COMPRESSION=" in the first 40 bytes hold "NO".
  bool plain = false;
  if (std::FILE *f = openRegularFile(m_fileName)) {
    FileCloser closer(f);
    char first[40];
    if (std::fread(first, 1, sizeof first, f) == sizeof first) {
      const std::string line(first, sizeof first);
      const size_t at = line.find("COMPRESSION=");
      if (at != std::string::npos) plain = line.substr(at + 12, 3).find("NO") != std::string::npos;
    }
  }

  readOxfordHeader();
  if (m_format == "UNKNOWN") return;

  std::FILE *f = openRegularFile(m_fileName);
  if (!f) throw DiffractionImageException("error opening raw image");
  FileCloser closer(f);
  const int64_t fileSize = fileSizeOf(f);
  uint8_t raw[PreambleSize];
  if (std::fread(raw, 1, sizeof raw, f) != sizeof raw) throw DiffractionImageException("error reading header");

  // Everything the read will touch is checked against the file before the buffer is allocated.
  if (m_width <= 0 || m_height <= 0) allocateImage();  // "bad size"
  size_t count = 0;
  if (!pixelCount(m_width, m_height, count)) throw DiffractionImageException("error allocating image");
  const int64_t available = fileSize - m_headerSize;
  int64_t n16 = 0, n32 = 0;
  if (!plain) {
    const std::string text = preambleText(raw);
    keyValue(text, "OI=", n16);
    keyValue(text, "OL=", n32);
  }
  const int64_t bytes = plain ? 4 * int64_t(count) : int64_t(count) + 2 * n16 + 4 * n32;
  if (n16 < 0 || n32 < 0 || fileSize < 0 || bytes > available)
    throw DiffractionImageException("error reading raw image");

  allocateImage();
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  if (std::fseek(f, m_headerSize, SEEK_SET) != 0 || std::fread(data.data(), 1, data.size(), f) != data.size()) {
    adoptImage(nullptr);
    throw DiffractionImageException("error reading raw image");
  }
  int32_t *out = m_image.get();
  if (plain) {
    for (size_t i = 0; i < count; ++i) out[i] = loadLEInt32(data.data() + 4 * i);
    return;
  }
  const uint8_t *table16 = data.data() + count;
  const uint8_t *table32 = table16 + 2 * n16;
  if (!decodeTy1(data.data(), count, table16, size_t(n16), table32, size_t(n32), out)) {
    adoptImage(nullptr);
    throw DiffractionImageException("error decoding packed image");
  }
}

} // namespace DI
