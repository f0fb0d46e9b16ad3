// Bruker frames (formats 86 and 100): the header is read by record number; the pixels come from the
// Bruker frame module.
#include "DiffractionImage.h"
#include "FrameIo.h"
#include "brukerframe.h"

#include <cstring>
#include <vector>

namespace DI {

namespace {

// Pixel size in cm of the detectors a version-7 header names by its first DETTYPE word.
float pixelSizeOfDetector(const std::string &name)
{
  struct Detector { const char *name; float size; };
  static const Detector table[] = {
    {"MULTIWIRE", 1.0f / 47.5f},
    {"CCD-PXL-2K", 1.0f / 56.02f},
    {"CCD-PXL-L6000", 1.0f / 56.02f},
    {"CCD-PXL-ARR", 1.0f / 32.0f},
    {"CCD-PXL-L6500N", 1.0f / 32.0f},
    {"CCD-PXL-L6500F", 1.0f / 32.0f},
    {"CCD-PXL-KAF1500", 1.0f / 51.2f},
    {"CCD-PXL-KAF", 1.0f / 81.92f},
    {"CCD-PXL-KAF2", 1.0f / 81.92f},
    {"CCD-PXL-MSPD", 1.0f / 81.92f},
    {"CCD-PXL", 1.0f / 81.92f},
    {"CCD-LDI", 1.0f / 83.333f},
  };
  for (const Detector &d : table)
    if (name == d.name) return d.size;
  return 0.0f;
}

std::vector<std::string> words(const std::string &text) { return splitWords(text, " \t"); }

} // namespace

void DiffractionImage::readBrukerHeader()
{
  int format = 0, error = 0;
  FILE *file = openBrukerFrame(m_fileName.c_str(), 0, &format, &error);
  if (!file) {
    m_format = "UNKNOWN";
    return;
  }
  std::vector<char> block(BrukerHeaderBlockBytes);
  long headerBytes = 0;
  int err = (format == 86 || format == 100) ? readHeaderBlock(file, block.data(), &headerBytes) : -1;
  closeFrameFile(file);
  if (err != 0) {
    m_format = "UNKNOWN";
    return;
  }
  auto value = [&](int record) { return brukerRecordValue(block.data(), record); };

  long version = 0, rows = 0, cols = 0;
  brukerInts(value(1), &version, 1);
  // Records past a short header read as empty, so such a frame has no dimensions.
  if (brukerInts(value(40), &rows, 1) != 1 || brukerInts(value(41), &cols, 1) != 1 || rows < 1
      || cols < 1 || rows > INT32_MAX || cols > INT32_MAX) {
    m_format = "UNKNOWN";
    return;
  }
  // A buffer row holds one frame row: the columns run along it.
  m_height = static_cast<int32_t>(rows);
  m_width = static_cast<int32_t>(cols);

  // CENTER gives the column and the row counted from the last row.
  double centre[2];
  if (brukerReals(value(54), centre, 2) == 2) {
    m_beamCenterX = static_cast<float>(centre[0]);
    m_beamCenterY = static_cast<float>((rows - 1) - centre[1]);
  }
  double r;
  if (brukerReals(value(55), &r, 1) == 1) m_distance = static_cast<float>(r);
  if (brukerReals(value(63), &r, 1) == 1) m_wavelength = static_cast<float>(r);

  // DETTYPE: the detector's name, then (version 8 on) pixels per cm of a 512-row frame and the
  // distance correction in cm.
  const std::string dettype = value(78);
  const std::vector<std::string> dettypeWords = words(dettype);
  const std::string detector = dettypeWords.empty() ? std::string() : dettypeWords[0];
  if (version >= 8) {
    double pc[2];
    size_t afterName = dettype.find(detector) + detector.size();
    int n = detector.empty() ? 0 : brukerReals(dettype.substr(afterName), pc, 2);
    if (n >= 1 && pc[0] > 0.0) {
      m_pixelSizeX = m_pixelSizeY = static_cast<float>(512.0 / rows / pc[0]);
      if (n == 2) m_distance = static_cast<float>(m_distance + pc[1]);
    } else {
      // No usable pixels-per-cm figure: the detector's name decides, as in version-7 headers.
      m_pixelSizeX = m_pixelSizeY = pixelSizeOfDetector(detector);
    }
  } else if (version == 7) {
    m_pixelSizeX = m_pixelSizeY = pixelSizeOfDetector(detector);
  }

  double start = 0.0, increment = 0.0;
  if (brukerReals(value(33), &start, 1) == 1) {
    m_oscillationStart = static_cast<float>(start);
    brukerReals(value(34), &increment, 1);
    m_oscillationEnd = static_cast<float>(start + increment);
  }

  long axis = -1;
  brukerInts(value(65), &axis, 1);
  static const char *const axes[] = {"none", "2 theta", "omega", "phi", "chi"};
  m_rotationAxis = (axis >= 0 && axis <= 4) ? axes[axis] : "unknown";

  if (brukerReals(value(27), &r, 1) == 1) m_exposureTime = static_cast<float>(r);
  const std::vector<std::string> created = words(value(26));
  if (value(26) != "empty field" && !created.empty())
    m_date = created.size() >= 2 ? created[0] + " " + created[1] : created[0];

  double angles[4];
  if (brukerReals(value(37), angles, 4) == 4) {
    m_twoTheta = static_cast<float>(angles[0]);
    m_omega = static_cast<float>(angles[1]);
    m_phi = static_cast<float>(angles[2]);
    m_chi = static_cast<float>(angles[3]);
  }

  m_serialNumber = "N/A";
  long wordOrder = 0;
  brukerInts(value(42), &wordOrder, 1);
  m_bigEndian = wordOrder != 0;
  const float vectors[6] = {1, 0, 0, 0, 1, 0};
  std::memcpy(m_detectorVectors, vectors, sizeof vectors);
  m_format = "BRUKER-FRAME";
  m_manufacturer = "BRUKER";
}

void DiffractionImage::readBrukerImage()
{
  readBrukerHeader();
  if (m_format == "UNKNOWN") return;
  std::vector<char> block(BrukerHeaderBlockBytes);
  std::unique_ptr<int32_t[]> pixels = readBrukerFrame(m_fileName.c_str(), block.data());
  if (!pixels) return;
  // The module reads the dimensions again; a file changed in between must not mismatch the record.
  long rows = 0, cols = 0;
  brukerInts(brukerRecordValue(block.data(), 40), &rows, 1);
  brukerInts(brukerRecordValue(block.data(), 41), &cols, 1);
  if (rows != m_height || cols != m_width) return;
  adoptImage(std::move(pixels));
}

} // namespace DI
