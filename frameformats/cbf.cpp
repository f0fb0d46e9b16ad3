// CBF frames. A mini-CBF (a detector's own header text in "header_contents" and one byte-offset
// image) is parsed here; any other CBF goes through CBFlib's CIF parser and its accessors.
#include "CommonReading.h"
#include "DiffractionImage.h"
#include "FrameIo.h"
#include "byteoffset.h"
#include "cbfpacked.h"

#include <cbflib/cbf.h>
#include <cbflib/cbf_binary.h>
#include <cbflib/cbf_codes.h>
#include <cbflib/cbf_file.h>
#include <cbflib/cbf_simple.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace DI {

namespace {

// The value after a MIME header name, such as the number in "X-Binary-Size: 1234".
long mimeNumber(const std::string &line, const char *name)
{
  size_t at = line.find(name);
  if (at == std::string::npos) return -1;
  const char *p = line.c_str() + at + std::strlen(name);
  char *end = nullptr;
  long v = std::strtol(p, &end, 10);
  return end == p ? -1 : v;
}

// CBFlib's CIF parser copies category and save-frame names into fixed stack buffers: a name of a
// thousand characters overruns them. CIF names are at most 75 characters; a file whose CIF text
// holds a longer one is not given to CBFlib. Text fields are values and are not looked at, except
// that their binary (not text-encoded) sections are stepped over by their declared size. A binary
// section without a MIME header, or any control character in the text, keeps a file from CBFlib too.
constexpr size_t kMaxCifName = 75;

bool cifTextSafeForCbflib(const std::string &path)
{
  FILE *f = openRegularFile(path);
  if (!f) return false;
  std::vector<char> file;
  {
    FileCloser closer(f);
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    try {
      file.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
      return false;
    }
    if (std::fread(file.data(), 1, file.size(), f) != file.size()) return false;
  }
  const size_t n = file.size();
  size_t pos = 0;
  bool inText = false;
  while (pos < n) {
    size_t end = pos;
    while (end < n && file[end] != '\n') ++end;
    const std::string line(&file[pos], end - pos);
    pos = end < n ? end + 1 : n;
    // Control characters have no place in CIF text. Those of the old binary-section marker
    // (0C 1A 04 D5) outside a MIME section make CBFlib read a binary header of its own and print
    // from it what it never set.
    for (unsigned char c : line)
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\f') || c == 0x7F) return false;
    if (!line.empty() && line[0] == ';') {
      inText = !inText;
      continue;
    }
    if (inText) {
      if (line != "--CIF-BINARY-FORMAT-SECTION--" && line != "--CIF-BINARY-FORMAT-SECTION--\r")
        continue;
      // The MIME header up to an empty line, then the marker and the declared bytes.
      long size = -1;
      bool emptyLine = false, binary = true;
      while (pos < n) {
        end = pos;
        while (end < n && file[end] != '\n') ++end;
        const std::string header(&file[pos], end - pos);
        pos = end < n ? end + 1 : n;
        if (header.empty() || header == "\r") {
          emptyLine = true;
          break;
        }
        if (strncasecmp(header.c_str(), "Content-Transfer-Encoding:", 26) == 0)
          binary = strcasestr(header.c_str() + 26, "BINARY") != nullptr;
        if (header.compare(0, 14, "X-Binary-Size:") == 0) size = mimeNumber(header, "X-Binary-Size:");
      }
      if (!binary) continue;  // encoded as text lines
      if (!emptyLine || size < 0 || static_cast<size_t>(size) > n - pos || n - pos - size < 4)
        return false;
      pos += 4 + static_cast<size_t>(size);
      // Padding may follow the data; the section ends at its closing boundary.
      static const char closing[] = "--CIF-BINARY-FORMAT-SECTION----";
      const auto at = std::search(file.begin() + static_cast<long>(pos), file.end(), closing,
                                  closing + sizeof closing - 1);
      if (at == file.end()) return false;
      pos = static_cast<size_t>(at - file.begin());
      continue;
    }
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j == i) break;
      if (line[i] == '#') break;
      size_t name = 0;
      if (line[i] == '_') {
        const size_t dot = line.find('.', i);
        name = (dot == std::string::npos || dot > j ? j : dot) - i;
      } else if (j - i > 5 && strncasecmp(&line[i], "save_", 5) == 0) {
        name = j - i - 5;
      }
      if (name > kMaxCifName) return false;
      i = j;
    }
  }
  return true;
}

class CbfHandle {
public:
  CbfHandle() { if (cbf_make_handle(&m_handle) != 0) m_handle = nullptr; }
  ~CbfHandle() { if (m_handle) cbf_free_handle(m_handle); }
  CbfHandle(const CbfHandle &) = delete;
  CbfHandle &operator=(const CbfHandle &) = delete;
  // Reads a whole file with message-digest checking; CBFlib keeps and closes the file.
  bool read(const std::string &path)
  {
    if (!m_handle || !cifTextSafeForCbflib(path)) return false;
    FILE *f = openRegularFile(path);
    if (!f) return false;
    return cbf_read_file(m_handle, f, MSG_DIGEST) == 0;
  }
  cbf_handle get() const { return m_handle; }

private:
  cbf_handle m_handle = nullptr;
};

enum class CbfKind { Unreadable, Mini, Full };

bool startsWith(const char *line, const char *prefix)
{
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// A file is a mini-CBF only when its header says so: a first line naming PILATUS, a
// "header_contents" item or a detector header convention. Only the text before the first binary
// section is looked at.
CbfKind cbfKind(const std::string &path)
{
  FILE *f = openRegularFile(path);
  if (!f) return CbfKind::Unreadable;
  FileCloser closer(f);
  char line[256];
  if (!std::fgets(line, sizeof line, f)) return CbfKind::Full;
  if (std::strstr(line, "PILATUS")) return CbfKind::Mini;
  while (std::fgets(line, sizeof line, f)) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(line);
    if (u[0] == 0x0C && u[1] == 0x1A && u[2] == 0x04) break;
    if (line[0] != '_') continue;
    if (std::strstr(line, "header_contents")) return CbfKind::Mini;
    if (startsWith(line, "_array_data.header_convention")
        && (std::strstr(line, "PILATUS") || std::strstr(line, "SLS")))
      return CbfKind::Mini;
  }
  return CbfKind::Full;
}

// The white-space-separated words of a text.
std::vector<std::string> words(const std::string &text) { return splitWords(text, " \t\n\v\f\r"); }

// A header line without its leading blanks and its line end, as the messages show it.
std::string writtenLine(const char *text)
{
  std::string line(text);
  const size_t from = line.find_first_not_of(" \t");
  const size_t to = line.find_last_not_of(" \t\r\n");
  return from == std::string::npos ? std::string() : line.substr(from, to - from + 1);
}

// A word that is one number, read as "%lf" reads it but independent of the process locale: a word
// that only begins with one ("2Theta") is no number.
bool realWord(const std::string &text, double &v)
{
  const char *p = text.c_str(), *end = p + text.size();
  double read = 0;
  if (!readNumber(p, end, read) || p != end)
    return false;
  v = read;
  return true;
}

bool isForm(const char *line) { return static_cast<unsigned char>(line[0]) == 0x0C; }

bool positiveDimension(long v) { return v > 0 && v <= INT32_MAX; }

// Beam_xy as read, applied once the pixel size is known.
struct MiniBeam {
  bool present = false;
  double x = 0, y = 0;
  std::string unit;
};

void readMiniCbfHeader(DiffractionImage &d)
{
  d.m_format = "MINI-CBF";
  d.m_manufacturer = "DECTRIS";
  FILE *f = openRegularFile(d.m_fileName);
  if (!f) {
    d.m_format = "UNKNOWN";
    return;
  }
  FileCloser closer(f);
  long oscillations = 0;
  double start = 0, increment = 0;
  bool haveStart = false, counterClockwise = false;
  long width = 0, height = 0;
  MiniBeam beam;
  char line[1024];

  auto headerLine = [&](const char *l) {
    if (l[0] != '#') return;
    if (l[1] != '\0' && l[2] == '2') {
      std::vector<std::string> w = words(l + 1);
      if (!w.empty()) d.m_date = w.size() >= 2 ? w[0] + " " + w[1] : w[0];
      return;
    }
    const std::vector<std::string> w = words(l + 1);
    if (w.empty()) return;
    d.m_written[toLower(w[0])] = writtenLine(l + 1);
    const char *key = w[0].c_str();
    double a, b;
    auto first = [&](double &v) { return w.size() >= 2 && realWord(w[1], v); };
    if (!strcasecmp(key, "Pixel_size")) {
      if (w.size() >= 6 && w[2] == "m" && w[3] == "x" && realWord(w[1], a) && realWord(w[4], b)) {
        d.m_pixelSizeX = static_cast<float>(a * 100.0);
        d.m_pixelSizeY = static_cast<float>(b * 100.0);
      }
    } else if (!strcasecmp(key, "Exposure_time")) {
      if (first(a)) d.m_exposureTime = static_cast<float>(a);
    } else if (!strcasecmp(key, "Wavelength")) {
      if (first(a)) d.m_wavelength = static_cast<float>(a);
    } else if (!strcasecmp(key, "Detector_distance")) {
      if (first(a)) d.m_distance = static_cast<float>(a * 100.0);
    } else if (!strcasecmp(key, "Start_angle")) {
      if (first(a)) {
        start = a;
        haveStart = true;
      }
    } else if (!strcasecmp(key, "Angle_increment")) {
      if (first(a)) increment = a;
    } else if (!strcasecmp(key, "Detector_2theta")) {
      if (first(a)) d.m_twoTheta = static_cast<float>(a);
    } else if (!strcasecmp(key, "N_oscillations")) {
      char *endp = nullptr;
      long n = w.size() >= 2 ? std::strtol(w[1].c_str(), &endp, 10) : 0;
      if (w.size() >= 2 && endp != w[1].c_str()) oscillations = n;
    } else if (!strcasecmp(key, "Chi")) {
      if (first(a)) d.m_chi = static_cast<float>(a);
    } else if (!strcasecmp(key, "Phi")) {
      if (first(a)) d.m_phi = static_cast<float>(a);
    } else if (!strcasecmp(key, "Oscillation_axis")) {
      if (w.size() >= 2) {
        std::string upper = w[1];
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The goniometer's main axis X, along the detector's lines: this program's omega when it
        // turns clockwise ("X, CW"); "X, CCW" turns the other way.
        if (w[1] == "X,") {
          d.m_rotationAxis = "omega";
          counterClockwise = w.size() >= 3 && !strcasecmp(w[2].c_str(), "CCW");
        }
        else if (upper.find("OMEGA") != std::string::npos) d.m_rotationAxis = "omega";
        else if (upper.find("KAPPA") != std::string::npos) d.m_rotationAxis = "kappa";
        else if (upper.find("CHI") != std::string::npos) d.m_rotationAxis = "chi";
        else d.m_rotationAxis = "phi";
      }
    } else if (!strcasecmp(key, "Beam_xy")) {
      // "(x, y) unit"
      const std::string text = l;
      const size_t open = text.find('('), close = text.find(')');
      if (open != std::string::npos && close != std::string::npos && open < close) {
        std::string inner = text.substr(open + 1, close - open - 1);
        for (char &c : inner)
          if (c == ',') c = ' ';
        const std::vector<std::string> xy = words(inner.c_str());
        const std::vector<std::string> unit = words(text.c_str() + close + 1);
        if (xy.size() == 2 && realWord(xy[0], a) && realWord(xy[1], b) && !unit.empty()) {
          beam.present = true;
          beam.x = a;
          beam.y = b;
          beam.unit = unit[0];
        }
      }
    }
  };

  while (std::fgets(line, sizeof line, f) && !isForm(line)) {
    if (line[0] == '_' && std::strstr(line, "header_contents")) {
      if (!std::fgets(line, sizeof line, f)) break;
      if (line[0] == ';') {
        if (!std::fgets(line, sizeof line, f)) break;
        if (line[0] == ';') continue;  // an empty text field
      }
      do {
        if (line[0] == ';' || isForm(line)) break;
        headerLine(line);
      } while (std::fgets(line, sizeof line, f));
      if (isForm(line)) break;
      continue;
    }
    if (std::strstr(line, "X-Binary-Size-")) {
      std::vector<std::string> w = words(line);
      if (!w.empty())
        d.m_written[toLower(w[0])] = writtenLine(line);
      long v = w.size() >= 2 ? std::strtol(w[1].c_str(), nullptr, 10) : 0;
      if (std::strstr(line, "Fastest-Dimension") || std::strstr(line, "First-Dimension")) width = v;
      else if (std::strstr(line, "Second-Dimension") || std::strstr(line, "Slowest-Dimension"))
        height = v;
    }
  }

  if (haveStart) {
    // The scan turns right-handed about +fast: omega as written, phi (also a scan whose axis is
    // not named, which is read as phi) the other way; "X, CCW" turns against the goniometer axis.
    const int named = d.m_rotationAxis.empty() ? -1 : commonScanSense(d.m_rotationAxis.c_str());
    const double sense = (counterClockwise ? -1 : 1) * (named != 0 ? named : 1);
    d.m_oscillationStart = static_cast<float>(sense * start);
    d.m_oscillationEnd = static_cast<float>(sense * (start + oscillations * increment));
    if (named > 0)
      d.m_omega = d.m_oscillationStart;
    else if (named < 0)
      d.m_phi = d.m_oscillationStart;
  }
  if (!positiveDimension(width) || !positiveDimension(height)) {
    d.m_format = "UNKNOWN";
    return;
  }
  d.m_width = static_cast<int32_t>(width);
  d.m_height = static_cast<int32_t>(height);
  // Beam_xy counts from the corner of the first pixel along fast and slow; the pixel centres lie
  // half a pixel in.
  double fast = 0, slow = 0;
  bool haveBeam = false;
  if (beam.present) {
    if (beam.unit == "pixels") {
      fast = beam.x;
      slow = beam.y;
      haveBeam = true;
    } else if (beam.unit == "mm") {
      // Without a pixel size a centre in mm cannot be placed; it stays unknown.
      haveBeam = d.m_pixelSizeY > 0 && d.m_pixelSizeY != FLT_MAX && d.m_pixelSizeX > 0
                 && d.m_pixelSizeX != FLT_MAX;
      if (haveBeam) {
        fast = beam.x / (d.m_pixelSizeX * 10.0);
        slow = beam.y / (d.m_pixelSizeY * 10.0);
      }
    } else {
      throw DiffractionImageException("MiniCBF Beam centre unit is neither pixel nor mm");
    }
  }
  d.turnCommonGeometry(haveBeam, fast - 0.5, haveBeam, slow - 0.5);
}

// CBFlib's element look-ups divide by the number of elements of the first detector: a file whose
// detector elements name no listed detector makes it divide by zero. Such a file is refused first.
bool detectorElementsConsistent(cbf_handle h)
{
  const char *detector = nullptr;
  unsigned int rows = 0;
  if (cbf_find_category(h, "diffrn_detector") != 0 || cbf_find_column(h, "id") != 0
      || cbf_rewind_row(h) != 0 || cbf_get_value(h, &detector) != 0 || !detector)
    return false;
  if (cbf_find_category(h, "diffrn_detector_element") != 0
      || cbf_find_column(h, "detector_id") != 0 || cbf_count_rows(h, &rows) != 0)
    return false;
  for (unsigned int i = 0; i < rows; ++i) {
    const char *value = nullptr;
    if (cbf_select_row(h, i) == 0 && cbf_get_value(h, &value) == 0 && value
        && std::strcmp(value, detector) == 0)
      return true;
  }
  return false;
}

// CBFlib follows the chain of axes each axis depends on without a bound: a chain that names a
// missing axis or runs in a circle makes its beam-centre search run forever. The detector is
// built only when every chain ends.
bool axisChainsEnd(cbf_handle h)
{
  unsigned int rows = 0;
  if (cbf_find_category(h, "axis") != 0) return true;
  if (cbf_find_column(h, "id") != 0 || cbf_count_rows(h, &rows) != 0) return false;
  std::vector<std::string> ids(rows);
  for (unsigned int i = 0; i < rows; ++i) {
    const char *value = nullptr;
    if (cbf_select_row(h, i) != 0 || cbf_get_value(h, &value) != 0 || !value) return false;
    ids[i] = value;
  }
  auto indexOf = [&ids](const char *id) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return static_cast<long>(i);
    return -1L;
  };
  for (const char *column : {"depends_on", "rotation_axis"}) {
    if (cbf_find_category(h, "axis") != 0 || cbf_find_column(h, column) != 0) continue;
    std::vector<long> next(rows, -1);
    for (unsigned int i = 0; i < rows; ++i) {
      const char *value = nullptr;
      if (cbf_select_row(h, i) != 0 || cbf_get_value(h, &value) != 0) return false;
      if (!value || !*value || !std::strcmp(value, ".") || !std::strcmp(value, "?")) continue;
      next[i] = indexOf(value);
      if (next[i] < 0) return false;
    }
    for (unsigned int i = 0; i < rows; ++i) {
      long at = i;
      for (unsigned int steps = 0; at >= 0; ++steps) {
        if (steps > rows) return false;
        at = next[static_cast<size_t>(at)];
      }
    }
  }
  return true;
}

// The value of a column in a row of the axis category; null when there is none. CBFlib's column
// look-up returns to the first row: the row is chosen after the column.
const char *axisValue(cbf_handle h, const char *column, unsigned int row)
{
  const char *v = nullptr;
  if (cbf_find_category(h, "axis") != 0 || cbf_find_column(h, column) != 0 || cbf_select_row(h, row) != 0
      || cbf_get_value(h, &v) != 0)
    return nullptr;
  return v;
}

// CBFlib's beam-centre search never returns for a detector axis of zero length (a damaged axis
// table whose rows have slid, found by fuzzing). Every axis that CBFlib would follow must have a
// finite direction of some length: as CBFlib looks an axis up, the first row of its name counts.
bool axisVectorsUsable(cbf_handle h)
{
  unsigned int rows = 0;
  if (cbf_find_category(h, "axis") != 0) return true;
  if (cbf_find_column(h, "id") != 0 || cbf_count_rows(h, &rows) != 0) return false;
  std::vector<std::string> ids;
  for (unsigned int i = 0; i < rows; ++i) {
    const char *value = axisValue(h, "id", i);
    if (!value) return false;
    ids.emplace_back(value);
  }
  for (const std::string &id : ids) {
    double v[3] = {0, 0, 0};
    if (cbf_get_axis_vector(h, id.c_str(), &v[0], &v[1], &v[2]) != 0) return false;
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!std::isfinite(length) || length < 1e-6) return false;
  }
  return true;
}

// A direction of the file's laboratory frame.
struct Vec {
  double x = 0, y = 0, z = 0;
};
double dot(const Vec &a, const Vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(const Vec &a, const Vec &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
bool unit(Vec &v)
{
  const double n = std::sqrt(dot(v, v));
  if (!std::isfinite(n) || n < 1e-6) return false;
  v = {v.x / n, v.y / n, v.z / n};
  return true;
}
std::string vecText(const Vec &v)
{
  char text[96];
  // Adding 0 shows a zero of either sign as 0.
  std::snprintf(text, sizeof text, "(%.6g, %.6g, %.6g)", v.x + 0.0, v.y + 0.0, v.z + 0.0);
  return text;
}
std::string degreesText(double v)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The ids of the axes of one kind of equipment ("goniometer", "source"), in the file's order.
std::vector<std::string> axesOf(cbf_handle h, const char *equipment)
{
  std::vector<std::string> ids;
  unsigned int rows = 0;
  if (cbf_find_category(h, "axis") != 0 || cbf_count_rows(h, &rows) != 0) return ids;
  for (unsigned int i = 0; i < rows; ++i) {
    const char *kind = axisValue(h, "equipment", i);
    if (!kind || std::strcmp(kind, equipment) != 0) continue;
    const char *id = axisValue(h, "id", i);
    if (id && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  }
  return ids;
}

// What the detector gives, in the file's laboratory frame.
struct CbfDetector {
  bool placed = false;          // axes, beam centre and distance were all read
  Vec fast, slow;               // unit directions of the array's fast and slow indices
  double indexFast = 0, indexSlow = 0;
};

// Carries a full CBF's geometry into this program's: the beam along x, the scanned goniometer
// axis (right-handed, as imgCIF axes turn) along z, the frame's rows along -z and its columns
// along -y. The file fits when one goniometer axis turns, across the beam, every other one stands
// at 0 or lies along it, and the detector faces the beam with its fast and slow directions along
// y and z. Sets the placement, the frame's dimensions, beam centre and angles; otherwise returns
// why not, and the record keeps the array as stored.
std::string placeFullCbf(DiffractionImage &d, cbf_handle h, const CbfDetector &det, size_t fast, size_t slow,
                         double pixelFast, double pixelSlow)
{
  Vec source{0, 0, 1};
  for (const std::string &id : axesOf(h, "source"))
    if (cbf_get_axis_vector(h, id.c_str(), &source.x, &source.y, &source.z) == 0) break;
  if (!unit(source)) return "its source axis " + vecText(source) + " gives no direction";
  const Vec beam{-source.x, -source.y, -source.z};

  struct Axis {
    std::string id;
    Vec v;
    double start = 0, increment = 0;
  };
  std::vector<Axis> axes;
  for (const std::string &id : axesOf(h, "goniometer")) {
    Axis a;
    a.id = id;
    if (cbf_get_axis_vector(h, id.c_str(), &a.v.x, &a.v.y, &a.v.z) != 0 || !unit(a.v))
      return "its goniometer axis " + id + " gives no direction";
    if (cbf_get_axis_setting(h, 0, id.c_str(), &a.start, &a.increment) != 0) a.start = a.increment = 0;
    if (!std::isfinite(a.start) || !std::isfinite(a.increment))
      return "its goniometer axis " + id + " gives no angle";
    axes.push_back(a);
  }
  const Axis *scanned = nullptr;
  for (const Axis &a : axes)
    if (a.increment != 0) {
      if (scanned) return "its axes " + scanned->id + " and " + a.id + " both turn during the frame";
      scanned = &a;
    }
  if (!scanned) return "none of its goniometer axes turns during the frame";
  const Vec z = scanned->v;
  if (std::fabs(dot(z, beam)) > 1e-3)
    return "its scan axis " + scanned->id + " " + vecText(z) + " does not stand across the beam " + vecText(beam);
  // The circles that stand still: along the scan axis they add to its angle, across it they must
  // stand at 0.
  double along = 0;
  for (const Axis &a : axes) {
    if (&a == scanned) continue;
    const Vec c = cross(a.v, z);
    if (std::sqrt(dot(c, c)) < 1e-3)
      along += (dot(a.v, z) > 0 ? 1 : -1) * a.start;
    else if (a.start != 0)
      return "its axis " + a.id + " stands at " + degreesText(a.start) + " degrees across the scan axis " + scanned->id;
  }

  if (!det.placed) return "the position of its detector cannot be read";
  Vec y = cross(z, beam);
  unit(y);
  StoredPlacement place;
  // Which of y and z a detector direction lies along (+-1 for y, +-2 for z), else 0.
  const auto alongOf = [&y, &z](const Vec &v) {
    const double dy = dot(v, y), dz = dot(v, z);
    if (std::fabs(dy) > 1 - 1e-4) return dy > 0 ? 1 : -1;
    if (std::fabs(dz) > 1 - 1e-4) return dz > 0 ? 2 : -2;
    return 0;
  };
  const int f = alongOf(det.fast), sl = alongOf(det.slow);
  if (f == 0 || sl == 0 || std::abs(f) == std::abs(sl))
    return "its detector's fast and slow directions " + vecText(det.fast) + " and " + vecText(det.slow) +
           " do not lie along the scan axis and across it, facing the beam";
  // Rows run along -z and columns along -y: a direction along +z or +y counts backwards.
  place.FastDownColumns = std::abs(f) == 2;
  place.ReverseRows = (place.FastDownColumns ? f : sl) == 2;
  place.ReverseColumns = (place.FastDownColumns ? sl : f) == 1;
  double row = 0, column = 0;
  place.Place(det.indexFast, det.indexSlow, static_cast<long>(fast), static_cast<long>(slow), row, column);
  d.m_width = static_cast<int32_t>(place.FastDownColumns ? slow : fast);
  d.m_height = static_cast<int32_t>(place.FastDownColumns ? fast : slow);
  d.m_beamCenterX = static_cast<float>(column);
  d.m_beamCenterY = static_cast<float>(row);
  d.m_pixelSizeX = static_cast<float>((place.FastDownColumns ? pixelSlow : pixelFast) * 0.1);
  d.m_pixelSizeY = static_cast<float>((place.FastDownColumns ? pixelFast : pixelSlow) * 0.1);
  // The scan turns right-handed about z: this program's omega; the circles along it stand as
  // its phi, which turns about -z.
  d.m_rotationAxis = "omega";
  d.m_oscillationStart = static_cast<float>(scanned->start);
  d.m_oscillationEnd = static_cast<float>(scanned->start + scanned->increment);
  d.m_omega = d.m_oscillationStart;
  d.m_phi = static_cast<float>(-along + 0.0);   // no -0 shown for 0
  d.m_chi = 0;
  d.m_twoTheta = 0;
  d.m_placement = place;
  d.m_placed = true;
  return std::string();
}

void readFullCbfHeader(DiffractionImage &d)
{
  d.m_format = "CBF";
  CbfHandle cbf;
  if (!cbf.read(d.m_fileName) || !detectorElementsConsistent(cbf.get())) {
    d.m_format = "UNKNOWN";
    return;
  }
  cbf_handle h = cbf.get();

  const char *type = nullptr;
  if (cbf_find_tag(h, "_diffrn_detector.type") == 0 && cbf_get_value(h, &type) == 0 && type) {
    if (std::strstr(type, "ADSC") || std::strstr(type, "QUANTUM")) d.m_manufacturer = "ADSC";
    if (std::strstr(type, "MAR")) d.m_manufacturer = "MAR";
    if (std::strstr(type, "PILATUS") || std::strstr(type, "Pilatus")) d.m_manufacturer = "DECTRIS";
    if (std::strstr(type, "RIGAKU") || std::strstr(type, "RAXIS") || std::strstr(type, "R-AXIS")
        || std::strstr(type, "SATURN"))
      d.m_manufacturer = "RIGAKU";
  }

  double v = 0;
  if (cbf_get_wavelength(h, &v) == 0) d.m_wavelength = static_cast<float>(v);

  size_t slow = 0, fast = 0;
  if (cbf_get_image_size(h, 0, 0, &slow, &fast) != 0 || slow == 0 || fast == 0
      || slow > INT32_MAX || fast > INT32_MAX) {
    d.m_format = "UNKNOWN";
    return;
  }
  const bool oneDimension = fast == 1 || slow == 1;
  if (oneDimension) {
    // A one-dimensional array is taken as a square frame when its length is a square.
    const size_t length = fast * slow;
    size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(length)));
    while (side * side > length) --side;
    while ((side + 1) * (side + 1) <= length) ++side;
    if (side * side == length) slow = fast = side;
  }
  d.m_width = static_cast<int32_t>(fast);
  d.m_height = static_cast<int32_t>(slow);

  // The beam centre in pixels is taken from CBFlib's pixel indices: its centre in mm is scaled
  // by the other axis's pixel size, which is wrong for pixels that are not square.
  double distance = 0;
  bool haveCentre = false, haveDistance = false;
  CbfDetector det;
  cbf_detector detector = nullptr;
  if (axisChainsEnd(h) && axisVectorsUsable(h) && cbf_construct_detector(h, &detector, 0) == 0 && detector) {
    double centreSlow, centreFast;
    haveCentre = cbf_get_beam_center(detector, &det.indexSlow, &det.indexFast, &centreSlow, &centreFast) == 0;
    haveDistance = cbf_get_detector_distance(detector, &distance) == 0;
    const bool haveAxes = cbf_get_detector_axes(detector, &det.slow.x, &det.slow.y, &det.slow.z, &det.fast.x,
                                                &det.fast.y, &det.fast.z) == 0;
    det.placed = haveCentre && haveDistance && haveAxes && unit(det.fast) && unit(det.slow) &&
                 std::isfinite(det.indexFast) && std::isfinite(det.indexSlow);
    cbf_free_detector(detector);
  }
  if (haveCentre) {
    d.m_beamCenterX = static_cast<float>(std::fabs(det.indexFast));
    d.m_beamCenterY = static_cast<float>(std::fabs(det.indexSlow));
  }
  double pixelFast = 0, pixelSlow = 0;
  bool haveFast = cbf_get_pixel_size_fs(h, 0, 1, &pixelFast) == 0 && pixelFast > 0;
  bool haveSlow = cbf_get_pixel_size_fs(h, 0, 2, &pixelSlow) == 0 && pixelSlow > 0;
  if (haveDistance) d.m_distance = static_cast<float>(distance * 0.1);
  if (haveFast) d.m_pixelSizeX = static_cast<float>(pixelFast * 0.1);
  if (haveSlow) d.m_pixelSizeY = static_cast<float>(pixelSlow * 0.1);

  // The first goniometer axis that moves during the frame is the scan axis.
  struct Axis { const char *id; const char *name; };
  static const Axis axes[] = {{"GONIOMETER_PHI", "phi"},
                              {"GONIOMETER_OMEGA", "omega"},
                              {"GONIOMETER_KAPPA", "kappa"}};
  d.m_rotationAxis = "unknown";
  for (const Axis &a : axes) {
    double start = 0, increment = 0;
    if (cbf_get_axis_setting(h, 0, a.id, &start, &increment) != 0) start = increment = 0;
    d.m_oscillationStart = static_cast<float>(start);
    d.m_oscillationEnd = static_cast<float>(start + increment);
    if (d.m_oscillationStart != d.m_oscillationEnd) {
      d.m_rotationAxis = a.name;
      break;
    }
  }
  d.m_twoTheta = 0;
  // The geometry in this program's frame, when the file's axes fit it: it replaces the reading
  // above (dimensions, beam centre, pixel sizes, angles).
  if (oneDimension)
    d.m_geometryProblem = "its image is stored as one line, which no detector direction places";
  else if (!haveFast || !haveSlow)
    d.m_geometryProblem = "its pixel sizes cannot be read";
  else
    d.m_geometryProblem = placeFullCbf(d, h, det, fast, slow, pixelFast, pixelSlow);

  int year, month, day, hour, minute, timezone;
  double second;
  if (cbf_get_datestamp(h, 0, &year, &month, &day, &hour, &minute, &second, &timezone) == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%f", day, month, year, hour, minute, second);
    d.m_date = text;
  }
  if (cbf_get_integration_time(h, 0, &v) == 0) d.m_exposureTime = static_cast<float>(v);
}

std::unique_ptr<int32_t[]> newPixels(const DiffractionImage &d)
{
  const size_t count = static_cast<size_t>(d.m_width) * static_cast<size_t>(d.m_height);
  // No frame of these detectors comes near 2^31 pixels; a header that says so is damaged.
  if (count > static_cast<size_t>(INT32_MAX)) throw DiffractionImageException("error allocating image");
  std::unique_ptr<int32_t[]> p(new (std::nothrow) int32_t[count]);
  if (!p) throw DiffractionImageException("error allocating image");
  return p;
}

// The stored form of the image array of element 0, with its compressed bytes read through
// CBFlib's file layer (which also serves sections it keeps in temporary files).
struct StoredArray {
  unsigned int compression = 0;
  size_t elementSize = 0;
  bool isSigned = false;
  bool bigEndian = false;
  size_t elements = 0;
  size_t dimFast = 0, dimMid = 0, dimSlow = 0;
  std::vector<unsigned char> bytes;
};

// The longest byte-offset code of one element is 15 bytes (markers and an 8-byte difference).
constexpr size_t kMaxByteOffsetBytes = 15;

bool readStoredArray(cbf_handle h, size_t count, StoredArray &a)
{
  const char *arrayId = nullptr;
  if (cbf_get_array_id(h, 0, &arrayId) != 0 || !arrayId || cbf_find_category(h, "array_data") != 0
      || cbf_find_column(h, "array_id") != 0 || cbf_find_row(h, arrayId) != 0
      || cbf_find_column(h, "data") != 0)
    return false;
  int id = 0, elSigned = 0, elUnsigned = 0, minElement = 0, maxElement = 0;
  const char *byteOrder = nullptr;
  size_t padding = 0;
  if (cbf_get_integerarrayparameters_wdims_fs(h, &a.compression, &id, &a.elementSize, &elSigned,
                                              &elUnsigned, &a.elements, &minElement, &maxElement,
                                              &byteOrder, &a.dimFast, &a.dimMid, &a.dimSlow,
                                              &padding) != 0)
    return false;
  a.isSigned = elSigned != 0;
  a.bigEndian = byteOrder && std::strstr(byteOrder, "big");

  int type = 0, bits = 0, sign = 0, real = 0;
  cbf_file *file = nullptr;
  long start = 0;
  size_t size = 0, dimOver = 0, dim1 = 0, dim2 = 0, dim3 = 0, pad = 0;
  int checkedDigest = 0;
  char digest[64] = {};
  unsigned int compression = 0;
  if (cbf_get_bintext(h->node, h->row, &type, &id, &file, &start, &size, &checkedDigest, digest,
                      &bits, &sign, &real, &byteOrder, &dimOver, &dim1, &dim2, &dim3, &pad,
                      &compression) != 0
      || !file || start < 0 || real)
    return false;
  // A stream longer than any encoding of the elements is damaged; it is not read into memory.
  if (count > SIZE_MAX / kMaxByteOffsetBytes || size > count * kMaxByteOffsetBytes + 4096)
    return false;
  if (!checkedDigest && cbf_is_base64digest(digest)) {
    char computed[64] = {};
    if (cbf_set_fileposition(file, start, SEEK_SET) != 0 || cbf_md5digest(file, size, computed) != 0
        || std::strcmp(computed, digest) != 0)
      return false;
  }
  if (cbf_set_fileposition(file, start, SEEK_SET) != 0) return false;
  if (size > 0) {
    if (cbf_get_block(file, size) != 0 || !file->buffer || file->buffer_used < size) return false;
    a.bytes.assign(file->buffer, file->buffer + size);
  }
  return true;
}

// Plain little- or big-endian elements of 1, 2 or 4 bytes.
void decodeUncompressed(const StoredArray &a, int32_t *out, size_t count)
{
  const int n = static_cast<int>(a.elementSize);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = static_cast<uint32_t>(loadUnsigned(&a.bytes[i * a.elementSize], n, a.bigEndian));
    if (a.isSigned && n < 4 && (v & (uint32_t(1) << (8 * n - 1)))) v |= ~uint32_t(0) << (8 * n);
    out[i] = static_cast<int32_t>(v);
  }
}

// The name of a compression this reader does not decode, for its message.
std::string compressionName(unsigned int compression)
{
  switch (compression & CBF_COMPRESSION_MASK) {
  case CBF_CANONICAL: return "canonical";
  case CBF_PREDICTOR: return "predictor";
  case CBF_NIBBLE_OFFSET: return "nibble offset";
  default: break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "code %#x", compression & CBF_COMPRESSION_MASK);
  return code;
}

// The image is decoded here rather than by CBFlib, whose decoders trust the stream: the declared
// element count, element size and dimensions must agree with the frame, and the decoders stay
// inside the stored bytes. Compressions other than byte-offset, packed and none are refused.
void readFullCbfImage(DiffractionImage &d)
{
  CbfHandle cbf;
  if (!cbf.read(d.m_fileName) || !detectorElementsConsistent(cbf.get()))
    throw DiffractionImageException("CBF file could not be read");
  // The array is read with the dimensions it is stored with (a square frame may be stored as
  // one row); the element count must be the record's.
  const size_t count = static_cast<size_t>(d.m_width) * static_cast<size_t>(d.m_height);
  size_t slow = 0, fast = 0;
  if (cbf_get_image_size(cbf.get(), 0, 0, &slow, &fast) != 0 || slow * fast != count)
    throw DiffractionImageException("CBF image could not be read");
  StoredArray a;
  if (!readStoredArray(cbf.get(), count, a) || a.elements != count
      || (a.elementSize != 1 && a.elementSize != 2 && a.elementSize != 4))
    throw DiffractionImageException("CBF image could not be read");
  // Dimensions that are given must multiply to the element count.
  if (a.dimFast != 0) {
    size_t product = a.dimFast;
    for (size_t dim : {a.dimMid, a.dimSlow})
      if (dim != 0) {
        if (product > SIZE_MAX / dim) throw DiffractionImageException("CBF image could not be read");
        product *= dim;
      }
    if (product != count) throw DiffractionImageException("CBF image could not be read");
  }
  std::unique_ptr<int32_t[]> pixels = newPixels(d);
  switch (a.compression & CBF_COMPRESSION_MASK) {
  case CBF_BYTE_OFFSET:
    // The stream must hold exactly the declared elements: CBFlib decodes every byte it is given.
    if (decodeByteOffset(a.bytes.data(), a.bytes.size(), pixels.get(), count, a.bigEndian)
        != static_cast<long>(a.bytes.size()))
      throw DiffractionImageException("CBF image could not be read");
    break;
  case CBF_PACKED:
  case CBF_PACKED_V2: {
    if (a.elementSize != 4)
      throw DiffractionImageException("CBF packed image of " + std::to_string(a.elementSize)
                                      + "-byte elements is not supported");
    // Rows are predicted from the row before; an array of more than two dimensions would be
    // predicted from the section before too.
    if (a.dimMid > 1 && a.dimSlow > 1)
      throw DiffractionImageException("CBF packed image of more than two dimensions is not supported");
    CbfPackedLayout layout;
    layout.version2 = (a.compression & CBF_COMPRESSION_MASK) == CBF_PACKED_V2;
    layout.flat = (a.compression & CBF_FLAT_IMAGE) != 0;
    layout.fast = a.dimFast;
    if (decodeCbfPacked(a.bytes.data(), a.bytes.size(), pixels.get(), count, layout)
        != static_cast<long>(a.bytes.size()))
      throw DiffractionImageException("CBF image could not be read");
    break;
  }
  case CBF_NONE:
    if (a.bytes.size() / a.elementSize != count)
      throw DiffractionImageException("CBF image could not be read");
    decodeUncompressed(a, pixels.get(), count);
    break;
  default:
    throw DiffractionImageException("CBF image compression \"" + compressionName(a.compression)
                                    + "\" is not supported");
  }
  for (size_t i = 0; i < count; ++i)
    if (pixels[i] < 0) pixels[i] = 0;
  d.adoptImage(std::move(pixels));
  if (d.m_placed)
    d.placeStoredImage(d.m_placement, static_cast<int32_t>(fast));
}

void readMiniCbfImage(DiffractionImage &d)
{
  FILE *f = openRegularFile(d.m_fileName);
  if (!f) return;
  std::vector<unsigned char> file;
  {
    FileCloser closer(f);
    if (std::fseek(f, 0, SEEK_END) != 0) return;
    long size = std::ftell(f);
    if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) return;
    try {
      file.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
      throw DiffractionImageException("error allocating image");
    }
    if (std::fread(file.data(), 1, file.size(), f) != file.size()) return;
  }

  // Lines up to the binary-section boundary, then the MIME header up to an empty line.
  const size_t n = file.size();
  size_t pos = 0;
  auto nextLine = [&](std::string &line) {
    if (pos >= n) return false;
    size_t end = pos;
    while (end < n && file[end] != '\n') ++end;
    line.assign(reinterpret_cast<const char *>(&file[pos]), end - pos);
    pos = end < n ? end + 1 : n;
    return true;
  };
  std::string line;
  bool found = false;
  while (nextLine(line))
    if (line.find("--CIF-BINARY-FORMAT-SECTION--") != std::string::npos) {
      found = true;
      break;
    }
  if (!found) return;
  bool bigEndian = false, emptyLine = false;
  long elements = -1, binarySize = -1;
  std::string conversions;
  while (nextLine(line)) {
    if (line.empty() || line == "\r") {
      emptyLine = true;
      break;
    }
    if (line.find("BIG_ENDIAN") != std::string::npos) bigEndian = true;
    if (line.find("LITTLE_ENDIAN") != std::string::npos) bigEndian = false;
    if (line.find("X-Binary-Number-of-Elements:") != std::string::npos)
      elements = mimeNumber(line, "X-Binary-Number-of-Elements:");
    if (line.compare(0, 14, "X-Binary-Size:") == 0) binarySize = mimeNumber(line, "X-Binary-Size:");
    if (line.find("conversions=") != std::string::npos) conversions = line;
  }
  if (!emptyLine) return;

  const size_t count = static_cast<size_t>(d.m_width) * static_cast<size_t>(d.m_height);
  if (conversions.find("x-CBF_BYTE_OFFSET") == std::string::npos)
    throw DiffractionImageException("MiniCBF image is not byte-offset compressed");
  if (elements < 0 || static_cast<size_t>(elements) != count)
    throw DiffractionImageException("MiniCBF element count does not match the frame size");
  static const unsigned char marker[4] = {0x0C, 0x1A, 0x04, 0xD5};
  if (n - pos < 4 || std::memcmp(&file[pos], marker, 4) != 0)
    throw DiffractionImageException("MiniCBF binary section is damaged");
  pos += 4;
  // Every element takes at least one byte.
  if (binarySize < 0 || static_cast<size_t>(binarySize) > n - pos
      || static_cast<size_t>(binarySize) < count)
    throw DiffractionImageException("MiniCBF binary data is truncated");

  std::unique_ptr<int32_t[]> pixels = newPixels(d);
  if (decodeByteOffset(&file[pos], static_cast<size_t>(binarySize), pixels.get(), count, bigEndian) < 0)
    throw DiffractionImageException("MiniCBF binary data is truncated");
  // Byte-offset data are signed whatever the element type says: gap and bad-pixel markers
  // (-1, -2) read as 0.
  for (size_t i = 0; i < count; ++i)
    if (pixels[i] < 0) pixels[i] = 0;
  d.adoptImage(std::move(pixels));
  d.turnCommonImage();
}

} // namespace

void DiffractionImage::readCbfHeader()
{
  switch (cbfKind(m_fileName)) {
  case CbfKind::Unreadable: m_format = "UNKNOWN"; break;
  case CbfKind::Mini: readMiniCbfHeader(*this); break;
  case CbfKind::Full: readFullCbfHeader(*this); break;
  }
}

void DiffractionImage::readCbfImage()
{
  readCbfHeader();
  if (m_format == "MINI-CBF") readMiniCbfImage(*this);
  else if (m_format == "CBF") readFullCbfImage(*this);
}

} // namespace DI
