// R-AXIS image plates: the big-endian header record, the 16-bit pixel records and the frame
// record's reader for them.
#include "DiffractionImage.h"
#include "FrameIo.h"
#include "RaxisHeader.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <new>

namespace DI {

namespace {

// Turns the big-endian header record and 16-bit pixels into host values and fills the frame record
// from them. The stream functions work in file order: the header reader leaves the stream where
// the pixels begin, and the image reader calls it before taking the pixels. The geometry function
// derives angles, scan axis and mirroring from a header already in host order. The frame's header
// and image readers both use it, so that the beam centre and the pixels are mirrored alike.
void swap4(void *p)
{
  DiffractionImage::swap4Bytes(p);
}

template <typename T, std::size_t N>
void swapAll(T (&values)[N])
{
  // The array is taken by reference so that its length is deduced; its elements must be 4 bytes
  // wide.
  for (T &v : values)
    swap4(&v);
}

void toHostOrder(RaxisHeader &h)
{
  // The file is big-endian, so such a host can use the numbers as they stand. Elsewhere the
  // function must run exactly once per header, since a second run would undo the first.
  if (hostIsBigEndian())
    return;
  swapAll(h.reserved52);
  swap4(&h.reserved88);
  swap4(&h.wavelength);
  swap4(&h.reserved316);
  swap4(&h.cameraLength);
  swapAll(h.reserved348);
  swap4(&h.cylindrical);
  swap4(&h.reserved452);
  // Members are swapped by name, so a new numeric member must be added here too; text members must
  // stay out.
  for (float *f : {&h.reserved520, &h.oscStart, &h.oscEnd, &h.exposureTime, &h.beamX, &h.beamY,
                   &h.omegaAngle, &h.chiAngle, &h.twoTheta, &h.reserved560, &h.pixelSizeX,
                   &h.pixelSizeY})
    swap4(f);
  for (int32_t *i : {&h.reserved532, &h.nx, &h.ny, &h.recordLength, &h.numberOfRecords,
                     &h.scanDirectionX, &h.scanDirectionY, &h.frontBack, &h.numberOfAxes,
                     &h.reserved856, &h.scanAxis})
    swap4(i);
  swapAll(h.reserved792);
  swapAll(h.reserved800);
  swapAll(h.reserved844);
  for (auto &v : h.axisVectors)
    swapAll(v);
  swapAll(h.axisStart);
  swapAll(h.axisEnd);
  swapAll(h.axisOffset);
}

// Text of a fixed-width field up to its first NUL.
std::string fieldText(const char *field, std::size_t size)
{
  // The search is bounded by the field size, so a text that fills its field needs no terminator.
  const void *nul = std::memchr(field, '\0', size);
  return std::string(field, nul ? static_cast<const char *>(nul) - field : size);
}

} // namespace

bool readRaxisHeader(std::istream &in, RaxisHeader &header)
{
  char raw[RaxisHeaderBytes];
  // On a short read the caller's header is left untouched.
  if (!in.read(raw, RaxisHeaderBytes))
    return false;
  std::memcpy(&header, raw, RaxisHeaderBytes);
  toHostOrder(header);
  // A record longer than the header struct is padded, and skipping the padding puts the stream at
  // the first pixel. Reaching the end of the file here sets only eofbit, so the function still
  // returns true and the next read fails.
  if (header.recordLength > RaxisHeaderBytes)
    in.ignore(static_cast<std::streamsize>(header.recordLength) - RaxisHeaderBytes);
  return !in.fail();
}

int64_t raxisPixelValues(const RaxisHeader &header)
{
  if (header.recordLength <= 0 || header.numberOfRecords <= 0)
    return -1;
  // Lengths are in bytes and a pixel takes two: 3000 records of 6000 bytes hold 9000000 values.
  // The cast comes first so that the product is formed in 64 bits.
  return static_cast<int64_t>(header.recordLength) * header.numberOfRecords / 2;
}

bool readRaxisImage(std::istream &in, uint16_t *pixels, std::size_t capacity, RaxisHeader *headerOut)
{
  RaxisHeader header;
  if (!readRaxisHeader(in, header))
    return false;
  // The header is handed over before the size checks, so the caller has it even when the pixels
  // are refused.
  if (headerOut)
    *headerOut = header;
  // The announced records are checked against the caller's array before anything is read.
  const int64_t values = raxisPixelValues(header);
  if (values < 0 || static_cast<uint64_t>(values) > capacity || !pixels)
    return false;
  const std::size_t count = static_cast<std::size_t>(values);
  if (!in.read(reinterpret_cast<char *>(pixels), static_cast<std::streamsize>(count * 2)))
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char b[2];
    std::memcpy(b, pixels + i, 2);
    // Putting the value together from its bytes works on either kind of host: bytes 1 and 2 give
    // 258.
    pixels[i] = static_cast<uint16_t>((b[0] << 8) | b[1]);
  }
  return true;
}

RaxisGeometry raxisGeometry(const RaxisHeader &h)
{
  RaxisGeometry g;
  // Bit 0 asks for the rows to be reversed, bit 1 for the columns. Scan directions X = 1 and Y = 0
  // give 3, both.
  g.Orientation = (h.scanDirectionX != 0 ? 2 : 0) + (h.scanDirectionY == 0 ? 1 : 0);
  // Without an axis table the device name tells which axis scans: omega for R-AXIS-CS, otherwise
  // phi. The scanning axis gets the middle of its range, so 10 to 11 gives 10.5, and the other one
  // the negated fixed angle.
  if (h.numberOfAxes < 1) {
    const double start = h.oscStart, end = h.oscEnd;
    const std::string device = fieldText(h.deviceName, sizeof h.deviceName);
    g.Chi = -h.chiAngle;
    g.Increment = end - start;
    g.Start = start;
    if (device.find("R-AXIS-CS") != std::string::npos) {
      g.ScanAxis = 1;
      g.Omega = (start + end) / 2;
      g.Phi = -h.omegaAngle;
    } else {
      g.ScanAxis = 2;
      g.Omega = -h.omegaAngle;
      g.Phi = (start + end) / 2;
    }
    return g;
  }
  // Axis table: omega, chi, phi.
  const double sense[3] = {1, -1, -1};
  double mid[3];
  // Chi and phi change sign. A phi range of 10 to 11 with offset 0 gives a middle of -10.5, and if
  // phi scans, a start of -10 and an increment of -1.
  for (int i = 0; i < 3; ++i)
    mid[i] = sense[i] * ((static_cast<double>(h.axisStart[i]) + h.axisEnd[i]) / 2 + h.axisOffset[i]);
  g.Omega = mid[0];
  g.Chi = mid[1];
  g.Phi = mid[2];
  const int a = h.scanAxis;
  g.TableAxis = a;
  // An index outside the three known axes must not reach the arrays below; TableAxis still carries
  // it to the caller.
  if (a < 0 || a > 2)
    return g;
  // Table order is omega, chi, phi, while the codes are 1 omega, 2 phi, 3 chi, so the last two
  // change places.
  static const int axisCode[3] = {1, 3, 2};
  g.ScanAxis = axisCode[a];
  // The offset shifts both ends equally and drops out of the difference, but it has to be added to
  // the start.
  g.Increment = sense[a] * (static_cast<double>(h.axisEnd[a]) - h.axisStart[a]);
  g.Start = sense[a] * (static_cast<double>(h.axisStart[a]) + h.axisOffset[a]);
  return g;
}

void DiffractionImage::readRaxisFrameHeader()
{
  std::ifstream in(m_fileName, std::ios::binary);
  if (!in)
    throw DiffractionImageException("error opening RAXIS file: " + m_fileName);
  RaxisHeader h;
  if (!readRaxisHeader(in, h)) {
    m_format = "UNKNOWN";
    return;
  }
  // The image must be a positive number of lines and pixels that lies inside the file.
  std::size_t count = 0;
  const int64_t fileSize = fileSizeOf(m_fileName);
  // This mirrors what readRaxisHeader skips: the pixels begin after the longer of the two lengths.
  const int64_t headerRecord = h.recordLength > RaxisHeaderBytes ? h.recordLength : RaxisHeaderBytes;
  // The file size is compared first so that the subtraction cannot go negative, and the remainder
  // is halved instead of doubling the count.
  if (!pixelCount(h.nx, h.ny, count) || fileSize < headerRecord
      || static_cast<int64_t>(count) > (fileSize - headerRecord) / 2) {
    m_format = "UNKNOWN";
    return;
  }

  m_beamCenterX = h.beamX;
  m_beamCenterY = h.beamY;
  m_width = h.nx;
  m_height = h.ny;
  m_pixelSizeX = h.pixelSizeX * 0.1f;
  m_pixelSizeY = h.pixelSizeY * 0.1f;
  m_distance = h.cameraLength * 0.1f;
  m_wavelength = h.wavelength;

  // The buffer is delivered with rows downward and columns unmirrored (the plate's scan
  // directions undone), the beam centre with it.
  const RaxisGeometry g = raxisGeometry(h);
  // Mirroring maps row y to height - 1 - y, so with 3000 rows a centre at 1000 moves to 1999. It
  // must match the flips done in readRaxisFrameImage.
  if (g.Orientation & 1)
    m_beamCenterY = static_cast<float>(m_height) - 1.0f - m_beamCenterY;
  if (g.Orientation & 2)
    m_beamCenterX = static_cast<float>(m_width) - 1.0f - m_beamCenterX;
  m_omega = static_cast<float>(g.Omega);
  m_chi = static_cast<float>(g.Chi);
  m_phi = static_cast<float>(g.Phi);
  static const char *const axisNames[4] = {"", "omega", "phi", "chi"};
  if (g.ScanAxis != 0) {
    m_rotationAxis = axisNames[g.ScanAxis];
    m_oscillationStart = static_cast<float>(g.Start);
    m_oscillationEnd = static_cast<float>(g.Start + g.Increment);
  } else {
    // Another axis of the table: its name, which no reader of this program scans.
    const std::vector<std::string> names =
        splitWords(toLower(fieldText(h.axisNames, sizeof h.axisNames)), " ,");
    m_rotationAxis = g.TableAxis >= 0 && static_cast<std::size_t>(g.TableAxis) < names.size()
                         ? names[g.TableAxis] : std::string("unknown");
  }
  m_cylindrical = h.cylindrical == 1;

  m_exposureTime = h.exposureTime;
  m_twoTheta = h.twoTheta;
  const std::string date = fieldText(h.dateText, sizeof h.dateText);
  m_date = date.substr(0, date.find(' '));
  m_serialNumber = "N/A";

  m_detectorVectors[0] = h.scanDirectionX != 0 ? -1.0f : 1.0f;
  m_detectorVectors[1] = 0.0f;
  m_detectorVectors[2] = 0.0f;
  m_detectorVectors[3] = 0.0f;
  m_detectorVectors[4] = h.scanDirectionY != 0 ? -1.0f : 1.0f;
  m_detectorVectors[5] = 0.0f;
  if (h.frontBack == 1)
    m_detectorVectors[0] = -m_detectorVectors[0];

  m_format = "R-AXIS";
  m_manufacturer = "RIGAKU";
}

void DiffractionImage::readRaxisFrameImage()
{
  std::ifstream in(m_fileName, std::ios::binary);
  if (!in)
    throw DiffractionImageException("error opening RAXIS file: " + m_fileName);
  // This opens its own stream, so `in` still stands at the start of the file for readRaxisImage,
  // which reads the header again.
  readRaxisFrameHeader();
  if (m_format == "UNKNOWN")
    return;

  // The header reader has checked the dimensions against the file. The records must hold
  // exactly the image: more would overrun it, fewer would leave pixels unread.
  std::size_t count = 0;
  if (!pixelCount(m_width, m_height, count))
    throw DiffractionImageException("error reading RAXIS file: " + m_fileName);
  std::unique_ptr<uint16_t[]> pixels(new (std::nothrow) uint16_t[count]);
  if (!pixels)
    throw DiffractionImageException("error allocating image");
  allocateImage();
  RaxisHeader h;
  // readRaxisImage refuses more values than count, and the comparison after it refuses fewer.
  if (!readRaxisImage(in, pixels.get(), count, &h)
      || raxisPixelValues(h) != static_cast<int64_t>(count))
    throw DiffractionImageException("error reading RAXIS file: " + m_fileName);

  int32_t *out = m_image.get();
  for (std::size_t i = 0; i < count; ++i)
    out[i] = pixels[i];
  // The flips come after the copy because they work on the frame's own image.
  const int orientation = raxisGeometry(h).Orientation;
  if (orientation & 1)
    flipImage(false);
  if (orientation & 2)
    flipImage(true);
}

} // namespace DI
