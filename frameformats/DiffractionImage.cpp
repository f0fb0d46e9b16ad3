// The frame record: reset state, format detection, the header and pixel dispatch, the raw pixel
// reader shared by the formats that store plain pixels after a header, and the buffer operations.
#include "DiffractionImage.h"
#include "CommonReading.h"
#include "FrameIo.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace DI {

DiffractionImageException::DiffractionImageException(const std::string &msg) : message(msg)
{
  std::printf("Exception: %s \n", message.c_str());
  // The flush puts the message out at once, so it is not left in the buffer if the program then
  // ends abnormally.
  std::fflush(stdout);
}

DiffractionImage::DiffractionImage() { reset(); }

DiffractionImage::~DiffractionImage() = default;

// Returns the record to "nothing read" before each file. FLT_MAX marks a float the header did not
// give. The placing buffer and its count are left alone on purpose, so that they survive from one
// frame to the next.
void DiffractionImage::reset()
{
  std::memset(m_header, 0, sizeof m_header);
  m_headerSize = 0;
  m_bigEndian = false;
  // A reader that never sets the dimensions cannot allocate by accident: pixelCount refuses
  // 2147483647 x 2147483647.
  m_width = std::numeric_limits<int32_t>::max();
  m_height = std::numeric_limits<int32_t>::max();
  m_beamCenterX = FLT_MAX;
  m_beamCenterY = FLT_MAX;
  m_distance = FLT_MAX;
  m_wavelength = FLT_MAX;
  m_twoTheta = FLT_MAX;
  m_omega = FLT_MAX;
  m_phi = FLT_MAX;
  m_chi = FLT_MAX;
  m_oscillationStart = FLT_MAX;
  m_oscillationEnd = FLT_MAX;
  m_pixelSizeX = FLT_MAX;
  m_pixelSizeY = FLT_MAX;
  m_keyValues.clear();
  m_keyOrder.clear();
  m_written.clear();
  m_frameOutsideFile = false;
  m_headerCut = false;
  m_unknownDataType = false;
  m_trailingBytes = false;
  m_date.clear();
  m_rotationAxis.clear();
  m_serialNumber = "unknown";
  m_exposureTime = 0.0f;
  m_image.reset();
  m_imageValues = 0;
  m_bytesPerPixel = 2;
  for (float &v : m_detectorVectors)
    v = 0.0f;
  m_omegaAxis[0] = 0.0f; m_omegaAxis[1] = 0.0f; m_omegaAxis[2] = 1.0f;
  m_phiAxis[0] = 0.0f;   m_phiAxis[1] = 0.0f;   m_phiAxis[2] = 1.0f;
  m_chiAxis[0] = 1.0f;   m_chiAxis[1] = 0.0f;   m_chiAxis[2] = 0.0f;
  m_format.clear();
  m_manufacturer.clear();
  m_fileName.clear();
  m_cylindrical = false;
  m_geometryProblem.clear();
  m_placed = false;
  m_placement = StoredPlacement();
}

// Never returns null. The record keeps ownership, and the pointer is good only until the next
// read, reset or placing: placeStoredImage swaps buffers, after which an old pointer refers to the
// scratch buffer.
int32_t *DiffractionImage::getImage()
{
  if (!m_image)
    throw DiffractionImageException("image is NULL");
  return m_image.get();
}

void DiffractionImage::getOmegaAxis(double out[3]) const
{
  for (int i = 0; i < 3; ++i)
    out[i] = m_omegaAxis[i];
}

void DiffractionImage::getPhiAxis(double out[3]) const
{
  for (int i = 0; i < 3; ++i)
    out[i] = m_phiAxis[i];
}

void DiffractionImage::getChiAxis(double out[3]) const
{
  for (int i = 0; i < 3; ++i)
    out[i] = m_chiAxis[i];
}

std::string DiffractionImage::getWritten(const std::string &key) const
{
  const auto it = m_written.find(key);
  return it == m_written.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------------------------
// Detection

std::string DiffractionImage::detectFormat(const std::string &path)
{
  std::FILE *f = openRegularFile(path);
  if (!f)
    return "not existent";
  // Text-mode reading: a carriage return directly followed by a line feed is one line feed.
  char c[4];
  // Collects four characters after line-end folding, so "{", CR, LF, "HE" gives "{", LF, "H", "E"
  // and is recognised just like the file with plain line feeds.
  int n = 0;
  int ch = std::fgetc(f);
  while (n < 4 && ch != EOF) {
    if (ch == '\r') {
      int next = std::fgetc(f);
      if (next == '\n') {
        c[n++] = '\n';
        ch = std::fgetc(f);
      } else {
        // Only the carriage return is stored; the character after it goes round the loop again, so
        // CR CR LF yields CR and then LF.
        c[n++] = '\r';
        ch = next;
      }
    } else {
      c[n++] = static_cast<char>(ch);
      ch = std::fgetc(f);
    }
  }
  std::fclose(f);
  // Counted after folding: a four-byte file that contains one CR LF pair gives three characters
  // and is refused.
  if (n < 4)
    return "not readable";

  switch (c[0]) {
  case 'I':
    if (c[1] == 'I') return "mar";
    break;
  case '\n':
    if (c[1] == '{') return "adsc";
    break;
  case '{':
    if (c[1] == '\n') return "adsc";
    break;
  case 'R':
    if ((c[1] == 'A' && c[2] == 'X' && c[3] == 'I') || (c[1] == '-' && c[2] == 'A' && c[3] == 'X'))
      return "raxis";
    break;
  case '#':
    if (c[1] == '#' && c[2] == '#') return "cbf";
    break;
  case 'F':
    if (c[1] == 'O' && c[2] == 'R' && c[3] == 'M') return "bruker";
    break;
  case 'O':
    if (c[1] == 'D' && c[2] == ' ') return "oxford";
    break;
  case 'S':
    if (c[1] == 'T' && c[2] == 'O' && c[3] == 'E') return "stoe";
    break;
  default:
    break;
  }
  // Lower-case "unknown" differs from the refusal "UNKNOWN": it matches no table entry, so, like
  // "mar", it ends at the MAR readers, which have the last word.
  return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Dispatch

namespace {

using Reader = void (DiffractionImage::*)();

struct FamilyEntry {
  const char *tag;
  Reader reader;
};

// The families whose own readers run without post-processing.
const FamilyEntry kHeaderReaders[] = {
    {"raxis", &DiffractionImage::readRaxisFrameHeader},
    {"cbf", &DiffractionImage::readCbfHeader},
    {"bruker", &DiffractionImage::readBrukerHeader},
    {"oxford", &DiffractionImage::readOxfordHeader},
    {"stoe", &DiffractionImage::readStoeHeader},
};

// Must carry the same tags as kHeaderReaders. A family listed there but not here would have its
// pixels sent to readMarImage.
const FamilyEntry kDataReaders[] = {
    {"raxis", &DiffractionImage::readRaxisFrameImage},
    {"cbf", &DiffractionImage::readCbfImage},
    {"bruker", &DiffractionImage::readBrukerImage},
    {"oxford", &DiffractionImage::readOxfordImage},
    {"stoe", &DiffractionImage::readStoeImage},
};

// Null means that no family reader applies and the caller falls back to MAR. The parameter binds
// only to arrays of five entries, so adding a family to either table means changing this bound
// too.
Reader findReader(const FamilyEntry (&table)[5], const std::string &tag)
{
  for (const FamilyEntry &e : table)
    if (tag == e.tag)
      return e.reader;
  return nullptr;
}

} // namespace

HeaderStatus DiffractionImage::readHeader(const std::string &path)
{
  reset();
  m_fileName = path;
  m_format = detectFormat(path);
  if (m_format == "not existent")
    return NotExistent;
  if (m_format == "not readable")
    return NotReadable;
  return readHeaderByFormat();
}

HeaderStatus DiffractionImage::readHeaderByFormat()
{
  if (m_format == "adsc") {
    // Must run first: detection yields only "adsc" for this family, and m_format is tested again
    // afterwards because this call may have narrowed it to "saturn" or "raxisd", which need a
    // second reader.
    readSmvHeader();
    if (m_format == "saturn")
      readSaturnHeader();
    else if (m_format == "raxisd")
      readDtrekHeader();
    return HeaderOk;
  }
  if (Reader r = findReader(kHeaderReaders, m_format)) {
    (this->*r)();
    return HeaderOk;
  }
  readMarHeader();
  if (m_format == "UNKNOWN")
    return UnsupportedFormat;
  return HeaderOk;
}

// Starts from a reset record, so header values from an earlier readHeader are gone. A file that is
// missing or too short raises nothing here: hasImage() stays false and getImage() throws.
void DiffractionImage::readImage(const std::string &path)
{
  reset();
  m_fileName = path;
  m_format = detectFormat(path);
  if (m_format == "not existent" || m_format == "not readable")
    return;
  readDataByFormat();
}

void DiffractionImage::readDataByFormat()
{
  try {
    if (m_format == "adsc") {
      readSmvImage();
      if (m_format == "saturn")
        readSaturnImage();
      else if (m_format == "raxisd")
        readDtrekImage();
    } else if (Reader r = findReader(kDataReaders, m_format)) {
      (this->*r)();
    } else {
      readMarImage();
    }
  } catch (...) {
    // A failed read hands over no pixels, not a buffer half filled.
    m_image.reset();
    m_imageValues = 0;
    throw;
  }
  // A reader may also refuse a frame by setting "UNKNOWN" without throwing; its buffer is dropped
  // here so that a refused frame hands over no pixels either.
  if (m_format == "UNKNOWN") {
    m_image.reset();
    m_imageValues = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Pixel buffer

bool DiffractionImage::pixelCount(int64_t width, int64_t height, std::size_t &count)
{
  if (width <= 0 || height <= 0)
    return false;
  // Dividing avoids forming a product that could overflow. For height 20000 the limit is 536870912
  // / 20000 = 26843, so width 30000 is refused. On refusal count is left untouched.
  if (width > MaxFrameValues / height)
    return false;
  count = static_cast<std::size_t>(width * height);
  return true;
}

// Needs m_width and m_height set beforehand. The old buffer is released first, so the two are
// never held together. The new values are not initialised: the reader has to write every pixel.
void DiffractionImage::allocateImage()
{
  if (m_width <= 0 || m_height <= 0)
    throw DiffractionImageException("bad size");
  m_image.reset();
  m_imageValues = 0;
  std::size_t count = 0;
  if (!pixelCount(m_width, m_height, count))
    throw DiffractionImageException("error allocating image");
  int32_t *p = new (std::nothrow) int32_t[count];
  if (!p)
    throw DiffractionImageException("error allocating image");
  m_image.reset(p);
  m_imageValues = count;
}

// The true length of the buffer cannot be checked here. It is taken to be m_width x m_height, so
// the dimensions must be final before the call; if pixelCount refuses them, the count is 0.
void DiffractionImage::adoptImage(std::unique_ptr<int32_t[]> buffer)
{
  m_image = std::move(buffer);
  std::size_t count = 0;
  m_imageValues = (m_image && pixelCount(m_width, m_height, count)) ? count : 0;
}

// Reads plain 2- or 4-byte pixels that follow a header of headerSize bytes. The caller must
// already have set the dimensions, m_bytesPerPixel, m_bigEndian and, where it applies, the
// raxis_compression_ratio key.
void DiffractionImage::readRawImage(const std::string &path, int32_t headerSize)
{
  std::FILE *f = openRegularFile(path);
  if (!f)
    throw DiffractionImageException("error opening raw image");
  FileCloser closer(f);
  const int64_t fileSize = fileSizeOf(f);

  // Also catches a failed size query, since -1 is below every header size that passes the first
  // test.
  if (headerSize < 0 || fileSize < headerSize)
    throw DiffractionImageException("error reading header");
  // m_header keeps at most its first 4096 bytes of a longer header; the seek below then skips
  // whatever was not read.
  const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(headerSize), HeaderCapacity);
  if (std::fread(m_header, 1, kept, f) != kept)
    throw DiffractionImageException("error reading header");
  if (std::fseek(f, headerSize, SEEK_SET) != 0)
    throw DiffractionImageException("error reading header");

  // Everything the pixel read will touch is checked against the file before any allocation.
  std::size_t count = 0;
  // The pixel size is tested before it is used as a divisor. With a 512-byte header and 1000 x
  // 1000 two-byte pixels, a file of 2000512 bytes just passes, while one byte fewer leaves room
  // for 999999 values and is refused. Extra bytes at the end are accepted.
  if (!pixelCount(m_width, m_height, count) || (m_bytesPerPixel != 2 && m_bytesPerPixel != 4)
      || static_cast<int64_t>(count) > (fileSize - headerSize) / m_bytesPerPixel)
    throw DiffractionImageException("error reading raw image");

  // A buffer that already has the right number of values is reused.
  if (!m_image || m_imageValues != count) {
    m_image.reset();
    m_imageValues = 0;
    int32_t *p = new (std::nothrow) int32_t[count];
    if (!p)
      throw DiffractionImageException("error allocating image");
    m_image.reset(p);
    m_imageValues = count;
  }

  // The stored values are read into the buffer's own memory and widened in place, from the end.
  unsigned char *bytes = reinterpret_cast<unsigned char *>(m_image.get());
  const std::size_t nbytes = count * static_cast<std::size_t>(m_bytesPerPixel);
  if (std::fread(bytes, 1, nbytes, f) != nbytes) {
    m_image.reset();
    m_imageValues = 0;
    throw DiffractionImageException("error reading raw image");
  }

  const bool swap = m_bigEndian != hostIsBigEndian();
  int32_t *out = m_image.get();
  if (m_bytesPerPixel == 2) {
    int64_t ratio = 0;   // 0: no expansion
    auto it = m_keyValues.find("raxis_compression_ratio");
    int32_t r = 0;
    // A ratio that is not a positive number expands nothing: the stored value is kept.
    if (it != m_keyValues.end() && parseInt(it->second, r) && r > 0)
      ratio = r;
    // Going backwards keeps unread input intact: writing value i covers the bytes of stored values
    // 2i and 2i + 1, which have already been read. A forward loop would overwrite value 1 while
    // writing value 0.
    for (std::size_t i = count; i-- > 0;) {
      uint16_t v;
      std::memcpy(&v, bytes + 2 * i, 2);
      if (swap)
        swap2Bytes(&v);
      int64_t value = v;
      // A set top bit marks a scaled value: with ratio 8, 0x8010 becomes 16 * 8 = 128. The product
      // is formed in 64 bits and capped, so ratio 100000 with 0xFFFF gives 2147483647 instead of
      // overflowing.
      if (ratio > 0 && v > 32767)
        value = std::min<int64_t>(static_cast<int64_t>(v & 0x7FFF) * ratio,
                                  std::numeric_limits<int32_t>::max());
      const int32_t w = static_cast<int32_t>(value);
      std::memcpy(out + i, &w, 4);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, bytes + 4 * i, 4);
      if (swap)
        swap4Bytes(&v);
      // All bits set would read as -1 and is stored as 0; other values with the top bit set stay
      // negative.
      int32_t w = v == 0xFFFFFFFFu ? 0 : static_cast<int32_t>(v);
      out[i] = w;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Buffer operations

// True when a buffer is held and has room for m_width x m_height values. The buffer operations
// do nothing otherwise; a buffer smaller than its dimensions is a reader's fault.
bool DiffractionImage::bufferHoldsFrame() const
{
  std::size_t count = 0;
  if (!m_image || m_width <= 0 || m_height <= 0)
    return false;
  if (!pixelCount(m_width, m_height, count) || count > m_imageValues)
    throw DiffractionImageException("bad size");
  return true;
}

void DiffractionImage::turnCommonGeometry(bool haveFast, double beamFast, bool haveSlow, double beamSlow)
{
  // Taken before the swap, because turnedRow needs the stored line length. With 2000 x 1000 stored
  // and the beam at fast 1200, slow 450, the frame becomes 1000 wide and 2000 high, with the beam
  // at X 450 and Y 2000 - 1 - 1200 = 799.
  const int32_t fast = m_width;
  std::swap(m_width, m_height);
  std::swap(m_pixelSizeX, m_pixelSizeY);
  if (haveSlow)
    m_beamCenterX = static_cast<float>(beamSlow);
  if (haveFast)
    m_beamCenterY = static_cast<float>(turnedRow(beamFast, fast));
}

// m_height is the stored line length only once turnCommonGeometry has swapped the dimensions, so
// that call must come first.
void DiffractionImage::turnCommonImage() { placeStoredImage(CommonPlacement, m_height); }

void DiffractionImage::placeStoredImage(const StoredPlacement &p, int32_t fast)
{
  if (!bufferHoldsFrame() || fast <= 0)
    return;
  const std::size_t count = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
  const std::size_t f = static_cast<std::size_t>(fast);
  // The number of stored lines is count / fast, so a remainder means that the line length does not
  // belong to this frame.
  if (count % f != 0)
    throw DiffractionImageException("bad size");
  if (!m_placeBuffer || m_placeValues != count) {
    m_placeBuffer.reset(new (std::nothrow) int32_t[count]);
    m_placeValues = m_placeBuffer ? count : 0;
    if (!m_placeBuffer)
      throw DiffractionImageException("error allocating image");
  }
  // Source and target must be separate buffers: a value lands where another, not yet moved, may
  // still lie.
  placeStoredLines(m_image.get(), m_placeBuffer.get(), f, count / f, p);
  // Both swaps belong together, so that each count stays with its buffer. The former image becomes
  // the scratch buffer for the next frame.
  std::swap(m_image, m_placeBuffer);
  std::swap(m_imageValues, m_placeValues);
}

// Accepts just these three spellings of each name; a null pointer is treated as an empty name and
// gives 0.
int commonScanSense(const char *axis)
{
  const std::string a = axis ? axis : "";
  if (a == "omega" || a == "Omega" || a == "OMEGA")
    return 1;
  return a == "phi" || a == "Phi" || a == "PHI" ? -1 : 0;
}

void DiffractionImage::flipImageRows()
{
  if (!bufferHoldsFrame())
    return;
  const std::size_t w = static_cast<std::size_t>(m_width);
  std::unique_ptr<int32_t[]> row(new (std::nothrow) int32_t[w]);
  if (!row)
    throw DiffractionImageException("error allocating image");
  int32_t *img = m_image.get();
  // Swaps rows from the outside in. With height 5 it exchanges 0 with 4 and 1 with 3, and the
  // middle row stays in place.
  for (int32_t i = 0; i < m_height / 2; ++i) {
    int32_t *a = img + static_cast<std::size_t>(i) * w;
    int32_t *b = img + static_cast<std::size_t>(m_height - 1 - i) * w;
    std::memcpy(row.get(), a, w * sizeof(int32_t));
    std::memcpy(a, b, w * sizeof(int32_t));
    std::memcpy(b, row.get(), w * sizeof(int32_t));
  }
}

// The flag selects one of two flips, never both: false reverses the order of the rows, true
// reverses the pixels within each row.
void DiffractionImage::flipImage(bool mirror)
{
  if (!mirror) {
    flipImageRows();
    return;
  }
  if (!bufferHoldsFrame())
    return;
  const std::size_t w = static_cast<std::size_t>(m_width);
  int32_t *img = m_image.get();
  for (int32_t r = 0; r < m_height; ++r) {
    int32_t *row = img + static_cast<std::size_t>(r) * w;
    std::reverse(row, row + w);
  }
}

void DiffractionImage::swap2Bytes(void *p) { reverseBytes(p, 2); }

void DiffractionImage::swap4Bytes(void *p) { reverseBytes(p, 4); }

} // namespace DI
