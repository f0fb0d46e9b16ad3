// SMV frames: a text header "{ key=value; ... }" followed by raw pixels. One parser fills the key
// map; the ADSC, Saturn/Mercury and R-AXIS d*TREK field readers turn it into the record's geometry.
#include "CommonReading.h"
#include "DiffractionImage.h"
#include "FrameIo.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace DI {

namespace {

// Drops every character whose signed byte value is 32 or less and every "=", lower-cases the rest.
std::string normaliseKey(const std::string &key)
{
  std::string out;
  for (char c : key) {
    if (static_cast<signed char>(c) <= 32 || c == '=')
      continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Drops leading characters whose signed byte value is 32 or less and every ";".
std::string trimValue(const std::string &value)
{
  std::size_t i = 0;
  while (i < value.size() && static_cast<signed char>(value[i]) <= 32)
    ++i;
  std::string out;
  for (; i < value.size(); ++i)
    if (value[i] != ';')
      out += value[i];
  return out;
}

// One line up to a line feed (not included); false at the end of the file with nothing read.
bool readLine(std::FILE *f, std::string &line)
{
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n')
      return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// True when a frame of width x height pixels of bytesPerPixel bytes after `header` bytes lies
// inside the file; `trailing`, when given, tells whether the file holds more bytes after them.
bool frameFitsFile(const std::string &path, int64_t header, int32_t width, int32_t height,
                   int32_t bytesPerPixel, bool *trailing = nullptr)
{
  std::size_t count = 0;
  if (trailing)
    *trailing = false;
  if (header <= 0 || !DiffractionImage::pixelCount(width, height, count))
    return false;
  const int64_t size = fileSizeOf(path);
  if (size < header || static_cast<int64_t>(count) > (size - header) / bytesPerPixel)
    return false;
  if (trailing)
    *trailing = size - header > static_cast<int64_t>(count) * bytesPerPixel;
  return true;
}

} // namespace

// Lookup helpers on the key map. A value that is no number leaves the target unchanged.
namespace {

const std::string *findKey(const DiffractionImage &d, const std::string &key)
{
  auto it = d.m_keyValues.find(key);
  return it == d.m_keyValues.end() ? nullptr : &it->second;
}

void requireKeys(const DiffractionImage &d, std::initializer_list<const char *> keys)
{
  for (const char *k : keys)
    if (!findKey(d, k))
      throw DiffractionImageException(std::string(k) + " not found in header");
}

bool readFloat(const DiffractionImage &d, const char *key, float &out)
{
  const std::string *v = findKey(d, key);
  return v && parseFloat(*v, out);
}

bool readInt(const DiffractionImage &d, const char *key, int32_t &out)
{
  const std::string *v = findKey(d, key);
  return v && parseInt(*v, out);
}

std::string readWord(const DiffractionImage &d, const char *key)
{
  const std::string *v = findKey(d, key);
  return v ? rtrim(*v) : std::string();
}

// Index of the last of the names (lower-cased, blank-separated) that equals one of a or b; -1 if none.
int nameIndex(const std::vector<std::string> &names, const char *a, const char *b)
{
  int index = -1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == a || names[i] == b)
      index = static_cast<int>(i);
  return index;
}

// The values of a blank-separated list, read one word at a time; a word that is no number is absent,
// one beyond single precision infinite.
struct ValueList {
  std::vector<std::string> words;
  bool at(int index, float &out) const
  {
    if (index < 0 || static_cast<std::size_t>(index) >= words.size())
      return false;
    const std::string &word = words[index];
    const char *p = skipSpace(word.data(), word.data() + word.size());
    double v = 0;
    if (!readNumber(p, word.data() + word.size(), v))
      return false;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    out = std::fabs(v) > FLT_MAX ? (v > 0 ? infinity : -infinity) : static_cast<float>(v);
    return true;
  }
};

ValueList valueList(const DiffractionImage &d, const char *key)
{
  const std::string *v = findKey(d, key);
  return ValueList{v ? splitWords(*v, " \t") : std::vector<std::string>()};
}

std::vector<std::string> nameList(const DiffractionImage &d, const char *key)
{
  const std::string *v = findKey(d, key);
  return v ? splitWords(toLower(*v), " \t") : std::vector<std::string>();
}

} // namespace

void DiffractionImage::readSmvHeader()
{
  std::FILE *f = openRegularFile(m_fileName);
  if (!f) {
    m_format = "UNKNOWN";
    return;
  }
  FileCloser closer(f);

  std::string line;
  if (!readLine(f, line) || line != "{") {
    m_format = "UNKNOWN";
    return;
  }
  for (;;) {
    if (!readLine(f, line)) {
      m_format = "UNKNOWN";
      m_headerCut = true;
      return;
    }
    if (!line.empty() && line[0] == '}')
      break;
    const std::size_t eq = line.find('=');
    const std::size_t semi = eq == std::string::npos ? eq : line.find(';', eq + 1);
    if (eq == std::string::npos || semi == std::string::npos) {
      m_format = "UNKNOWN";
      m_headerCut = std::feof(f) != 0;   // the file ends inside this line
      return;
    }
    const std::string written = line.substr(0, eq);
    m_keyOrder.push_back(written);
    const std::string key = normaliseKey(written);
    const std::string value = trimValue(line.substr(eq + 1, semi - eq - 1));
    if (contains(key, "ccd_detector_description")
        && (contains(value, "Saturn") || contains(value, "Mercury")))
      m_format = "saturn";
    else if (contains(key, "rx_detector_description") && contains(value, "RAXIS"))
      m_format = "raxisd";
    else if (contains(key, "dtrek_version") && contains(value, "d*TREK"))
      m_format = "raxisd";
    m_keyValues[key] = value;
    m_written[key] = trimValue(line.substr(0, eq)) + "=" + value;
  }
  if (m_format == "saturn" || m_format == "raxisd")
    return;

  // ADSC header.
  m_format = "SMV";
  m_manufacturer = "ADSC";
  if (!findKey(*this, "header_bytes")) {
    m_format = "UNKNOWN";
    return;
  }
  requireKeys(*this, {"size1", "size2", "byte_order", "distance", "wavelength", "beam_center_x",
                      "beam_center_y", "pixel_size", "time", "osc_start", "detector_sn"});
  if (!findKey(*this, "osc_end") && !findKey(*this, "osc_range"))
    throw DiffractionImageException("oscillation information not ADSC inheader");

  readInt(*this, "header_bytes", m_headerSize);
  readInt(*this, "size1", m_width);
  readInt(*this, "size2", m_height);
  // ADSC files may hold more after their pixels.
  if (!frameFitsFile(m_fileName, m_headerSize, m_width, m_height, 2)) {
    m_format = "UNKNOWN";
    m_frameOutsideFile = true;
    return;
  }

  // Beam centre, pixel size and distance are stored in mm. The beam centre is converted only when
  // both it and a positive pixel size were read: otherwise it stays unknown. BEAM_CENTER_Y counts
  // along a stored line (fast), BEAM_CENTER_X along the lines (slow), both from the detector's
  // edge (the first pixel's corner), so the first pixel's centre lies half a pixel in.
  float beamX = 0, beamY = 0, pixel = 0, distance = 0;
  const bool havePixel = readFloat(*this, "pixel_size", pixel) && pixel > 0.0f;
  const bool haveBeamX = readFloat(*this, "beam_center_x", beamX) && havePixel;
  const bool haveBeamY = readFloat(*this, "beam_center_y", beamY) && havePixel;
  readFloat(*this, "wavelength", m_wavelength);
  if (readFloat(*this, "distance", distance))
    m_distance = distance * 0.1f;
  if (havePixel)
    m_pixelSizeX = m_pixelSizeY = pixel * 0.1f;
  turnCommonGeometry(haveBeamY, haveBeamY ? beamY / pixel - 0.5 : 0, haveBeamX,
                     haveBeamX ? beamX / pixel - 0.5 : 0);
  readFloat(*this, "time", m_exposureTime);

  float start = 0, end = 0, range = 0;
  const bool haveStart = readFloat(*this, "osc_start", start);
  bool haveEnd = readFloat(*this, "osc_end", end);
  if (!findKey(*this, "osc_end") && haveStart && readFloat(*this, "osc_range", range)) {
    end = start + range;
    haveEnd = true;
  }
  if (findKey(*this, "axis"))
    m_rotationAxis = readWord(*this, "axis");
  readFloat(*this, "twotheta", m_twoTheta);

  // The scan turns right-handed about +fast: omega as written, phi (also a scan whose axis is not
  // named, which is read as phi) the other way. So do omega and phi where the header gives them
  // beside the scan (at chi 0 they share its axis); chi as written.
  const std::string &axis = m_rotationAxis;
  const int sense = axis.empty() ? -1 : commonScanSense(axis.c_str());
  float fixed = 0;
  if (sense != 1 && readFloat(*this, "omega", fixed))
    m_omega = fixed;
  if (sense != -1 && readFloat(*this, "phi", fixed))
    m_phi = -fixed;
  readFloat(*this, "chi", m_chi);
  if (sense != 0) {
    start *= static_cast<float>(sense);
    end *= static_cast<float>(sense);
    if (haveStart && !axis.empty())
      (sense > 0 ? m_omega : m_phi) = start;
  } else if (axis == "chi" || axis == "Chi" || axis == "CHI") {
    if (haveStart)
      m_chi = start;
  }
  if (haveStart)
    m_oscillationStart = start;
  if (haveEnd)
    m_oscillationEnd = end;

  m_serialNumber = readWord(*this, "detector_sn");
  if (findKey(*this, "date"))
    m_date = readWord(*this, "date");
  m_bigEndian = readWord(*this, "byte_order") == "big_endian";
  if (m_rotationAxis.empty())
    m_rotationAxis = "unknown";
  m_bytesPerPixel = 2;
}

namespace {
bool readDtrekGeometry(DiffractionImage &d, const std::string &prefix);
}

// Saturn and Mercury CCDs write the d*TREK header of their detector (named in DETECTOR_NAMES,
// else "CCD_"): their geometry is read as a d*TREK header's.
void DiffractionImage::readSaturnHeader()
{
  if (!findKey(*this, "header_bytes")) {
    m_format = "UNKNOWN";
    return;
  }
  requireKeys(*this, {"size1", "size2", "byte_order", "scan_wavelength", "ccd_spatial_beam_position",
                      "ccd_detector_size", "ccd_gonio_values", "ccd_gonio_names", "rotation"});
  const std::string *names = findKey(*this, "detector_names");
  if (!readDtrekGeometry(*this, names ? normaliseKey(*names) : "ccd_")) {
    m_format = "UNKNOWN";
    return;
  }
  m_exposureTime = 0.0f;
  m_serialNumber = findKey(*this, "ccd_serial_number") ? readWord(*this, "ccd_serial_number") : "N/A";
  m_date = findKey(*this, "dtrek_date_time") ? readWord(*this, "dtrek_date_time") : "N/A";
  m_format = "SMV";
  m_manufacturer = "RIGAKU";
}

namespace {

// The axis (0 x, 1 y) along which a direction (x, y, z) lies, and its sense; -1 when it lies along
// neither.
int axisOf(const float *direction, bool &reversed)
{
  constexpr float tolerance = 1e-3f;
  int axis = -1;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(direction[i]) <= tolerance)
      continue;
    if (axis >= 0 || i == 2 || !(std::fabs(std::fabs(direction[i]) - 1.0f) <= tolerance))
      return -1;
    axis = i;
    reversed = direction[i] < 0;
  }
  return axis;
}

// The detector's fast and slow directions (x, y, z of each) in d*TREK's goniometer frame place the
// stored lines in this program's frame, whose columns run along +y and rows along +x: "0 1 0 1 0
// 0" keeps the lines as stored, "1 0 0 0 1 0" transposes them. Vectors that do not each lie
// along x or y, one of each, leave the frame unplaced and say why. Without detector vectors the
// lines stay as stored, mirrored where the distortion vectors' second word (the fast direction's
// y) or third (the slow direction's x) is -1, as older headers are read.
void placeDtrekDetector(DiffractionImage &d)
{
  d.m_placement = StoredPlacement{false, false, false};
  d.m_placed = true;
  if (!findKey(d, "rx_detector_vectors")) {
    const ValueList distortion = valueList(d, "rx_spatial_distortion_vectors");
    const int slots[4] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i)
      distortion.at(i, d.m_detectorVectors[slots[i]]);
    d.m_placement.ReverseColumns = d.m_detectorVectors[1] == -1.0f;
    d.m_placement.ReverseRows = d.m_detectorVectors[3] == -1.0f;
    return;
  }
  const ValueList words = valueList(d, "rx_detector_vectors");
  bool numbers = words.words.size() == 6;
  for (int i = 0; i < 6; ++i)
    numbers = words.at(i, d.m_detectorVectors[i]) && numbers;
  bool fastReversed = false, slowReversed = false;
  const int fast = numbers ? axisOf(d.m_detectorVectors, fastReversed) : -1;
  const int slow = numbers ? axisOf(d.m_detectorVectors + 3, slowReversed) : -1;
  if (fast < 0 || slow < 0 || fast == slow) {
    d.m_placed = false;
    d.m_geometryProblem = "its detector vectors (" + d.getWritten("rx_detector_vectors") + ") " +
                          (numbers ? "do not lie one along the x and one along the y axis of the goniometer frame, "
                                     "in either sense, as this reader takes them"
                                   : "are not six numbers");
    return;
  }
  d.m_placement.FastDownColumns = fast == 0;
  d.m_placement.ReverseRows = fast == 0 ? fastReversed : slowReversed;
  d.m_placement.ReverseColumns = fast == 0 ? slowReversed : fastReversed;
}

// The geometry of a d*TREK header whose detector's keys begin with `prefix`; false when its data
// type is not read or the frame does not lie inside the file (the record says which).
bool readDtrekGeometry(DiffractionImage &d, const std::string &prefix)
{
  // The values of the detector named in "detector_names" are read under the "rx_" keys.
  for (const char *suffix : {"spatial_distortion_vectors", "spatial_beam_position", "detector_size",
                             "gonio_values", "gonio_names", "detector_vectors"}) {
    if (const std::string *v = findKey(d, prefix + suffix)) {
      const std::string value = *v;
      d.m_keyValues[std::string("rx_") + suffix] = value;
      d.m_written[std::string("rx_") + suffix] = d.getWritten(prefix + suffix);
    }
  }

  d.m_bigEndian = readWord(d, "byte_order") == "big_endian";
  readInt(d, "header_bytes", d.m_headerSize);
  // Without a data type (Saturn headers may have none) the pixels are 16-bit; a type that is
  // neither a "short" nor a "long" integer is not read.
  const std::string *dataType = findKey(d, "data_type");
  d.m_bytesPerPixel = !dataType ? 2 : contains(*dataType, "long") ? 4 : contains(*dataType, "short") ? 2 : 0;
  readInt(d, "size1", d.m_width);
  readInt(d, "size2", d.m_height);
  readFloat(d, "scan_wavelength", d.m_wavelength);
  if (d.m_bytesPerPixel == 0) {
    d.m_unknownDataType = true;
    return false;
  }
  if (!frameFitsFile(d.m_fileName, d.m_headerSize, d.m_width, d.m_height, d.m_bytesPerPixel, &d.m_trailingBytes)) {
    d.m_frameOutsideFile = true;
    return false;
  }

  // The fast and slow directions place the stored lines in the frame: SIZE1 pixels along fast,
  // SIZE2 lines along slow. The detector's size and the beam position are given along them.
  placeDtrekDetector(d);
  const StoredPlacement &p = d.m_placement;
  const int32_t fast = d.m_width, slow = d.m_height;
  if (p.FastDownColumns)
    std::swap(d.m_width, d.m_height);
  const ValueList size = valueList(d, "rx_detector_size");
  float sizeFast = 0, sizeSlow = 0;
  if (size.at(0, sizeFast))
    (p.FastDownColumns ? d.m_pixelSizeY : d.m_pixelSizeX) = sizeFast * 0.1f / static_cast<float>(fast);
  if (size.at(1, sizeSlow))
    (p.FastDownColumns ? d.m_pixelSizeX : d.m_pixelSizeY) = sizeSlow * 0.1f / static_cast<float>(slow);
  // Pixels from the first pixel's centre, along fast and slow; each of the frame's coordinates
  // comes from one of them.
  const ValueList beam = valueList(d, "rx_spatial_beam_position");
  float beamFast = 0, beamSlow = 0;
  const bool haveBeamFast = beam.at(0, beamFast), haveBeamSlow = beam.at(1, beamSlow);
  double row = 0, column = 0;
  p.Place(beamFast, beamSlow, fast, slow, row, column);
  if (p.FastDownColumns ? haveBeamFast : haveBeamSlow)
    d.m_beamCenterY = static_cast<float>(row);
  if (p.FastDownColumns ? haveBeamSlow : haveBeamFast)
    d.m_beamCenterX = static_cast<float>(column);

  // Omega, chi and phi, each word on its own: one that is no number leaves only its circle unknown.
  const ValueList crystal = valueList(d, "crystal_gonio_values");
  crystal.at(0, d.m_omega);
  crystal.at(1, d.m_chi);
  crystal.at(2, d.m_phi);
  const ValueList rotation = valueList(d, "rotation");
  const bool haveStart = rotation.at(0, d.m_oscillationStart), haveEnd = rotation.at(1, d.m_oscillationEnd);
  const bool haveRange = haveStart && haveEnd;

  d.m_rotationAxis = toLower(readWord(d, "rotation_axis_name"));
  if (haveRange && d.m_rotationAxis == "omega")
    d.m_omega = (d.m_oscillationStart + d.m_oscillationEnd) / 2.0f;
  else if (haveRange && d.m_rotationAxis == "phi")
    d.m_phi = (d.m_oscillationStart + d.m_oscillationEnd) / 2.0f;

  const std::vector<std::string> detNames = nameList(d, "rx_gonio_names");
  const ValueList detValues = valueList(d, "rx_gonio_values");
  float v = 0;
  if (detValues.at(nameIndex(detNames, "distance", "dist"), v))
    d.m_distance = v * 0.1f;
  if (detValues.at(nameIndex(detNames, "2theta", "twotheta"), v))
    d.m_twoTheta = v;

  d.m_serialNumber = findKey(d, "rx_serial_number") ? readWord(d, "rx_serial_number") : "N/A";
  d.m_date = findKey(d, "rx_create_date") ? readWord(d, "rx_create_date") : "N/A";

  // Sign convention of the library; values that were not read stay unknown.
  if (d.m_twoTheta != FLT_MAX)
    d.m_twoTheta = -d.m_twoTheta;
  if (d.m_omega != FLT_MAX)
    d.m_omega = -d.m_omega;
  if (d.m_rotationAxis == "omega") {
    if (haveStart)
      d.m_oscillationStart = -d.m_oscillationStart;
    if (haveEnd)
      d.m_oscillationEnd = -d.m_oscillationEnd;
  }

  // The omega, chi and phi axes, each in reverse order; a header that gives them gives all three,
  // each with a direction.
  if (findKey(d, "crystal_gonio_vectors")) {
    const ValueList words = valueList(d, "crystal_gonio_vectors");
    float r[9];
    bool numbers = true;
    for (int i = 0; i < 9; ++i)
      numbers = words.at(i, r[i]) && numbers;
    const char *const names[3] = {"omega", "chi", "phi"};
    std::string problem = numbers ? std::string() : "are not nine numbers";
    for (int a = 0; a < 3 && problem.empty(); ++a) {
      const float *v = r + 3 * a;
      const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
      if (!(length > 1e-6) || !std::isfinite(length))
        problem = std::string("give the ") + names[a] + " axis no direction";
    }
    if (!problem.empty() && d.m_geometryProblem.empty())
      d.m_geometryProblem = "its goniometer vectors (" + d.getWritten("crystal_gonio_vectors") + ") " + problem;
    if (numbers) {
      d.m_omegaAxis[0] = r[2]; d.m_omegaAxis[1] = r[1]; d.m_omegaAxis[2] = r[0];
      d.m_chiAxis[0] = r[5];   d.m_chiAxis[1] = r[4];   d.m_chiAxis[2] = r[3];
      d.m_phiAxis[0] = r[8];   d.m_phiAxis[1] = r[7];   d.m_phiAxis[2] = r[6];
    }
  }
  for (int i = 0; i < 3; ++i) {
    d.m_omegaAxis[i] = -d.m_omegaAxis[i];
    d.m_chiAxis[i] = -d.m_chiAxis[i];
    d.m_phiAxis[i] = -d.m_phiAxis[i];
  }
  return true;
}

} // namespace

void DiffractionImage::readDtrekHeader()
{
  requireKeys(*this, {"header_bytes", "size1", "size2", "byte_order", "data_type", "scan_wavelength",
                      "rotation", "rotation_axis_name", "crystal_gonio_values", "detector_names"});
  if (!readDtrekGeometry(*this, normaliseKey(*findKey(*this, "detector_names")))) {
    m_format = "UNKNOWN";
    return;
  }
  m_format = "DTREK";
  m_manufacturer = "RIGAKU";
}

void DiffractionImage::readSmvImage()
{
  readSmvHeader();
  if (m_format != "SMV")
    return;
  allocateImage();
  readRawImage(m_fileName, m_headerSize);
  turnCommonImage();
}

namespace {

// The raw pixels of a d*TREK header's frame, placed as its detector vectors say. Its file ends
// with them: a longer one does not hold what its header says.
void readDtrekPixels(DiffractionImage &d)
{
  if (d.m_trailingBytes)
    throw DiffractionImageException("the file holds more bytes than its header and pixels");
  if (!d.m_placed)
    throw DiffractionImageException(d.m_geometryProblem);
  d.allocateImage();
  d.readRawImage(d.m_fileName, d.m_headerSize);
  const StoredPlacement &p = d.m_placement;
  if (p.FastDownColumns || p.ReverseRows || p.ReverseColumns)
    d.placeStoredImage(p, p.FastDownColumns ? d.m_height : d.m_width);
}

} // namespace

void DiffractionImage::readSaturnImage()
{
  readSaturnHeader();
  if (m_format == "UNKNOWN")
    return;
  readDtrekPixels(*this);
}

void DiffractionImage::readDtrekImage()
{
  readDtrekHeader();
  if (m_format == "UNKNOWN")
    return;
  readDtrekPixels(*this);
}

} // namespace DI
