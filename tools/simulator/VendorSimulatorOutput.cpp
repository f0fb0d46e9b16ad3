#include "VendorSimulatorOutput.h"

#include "FullCbfWriter.h"
#include "MiniCbfWriter.h"
#include "mar_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace sim {

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes &b, size_t offset, uint32_t v, int width, bool big)
{
  for (int i = 0; i < width; ++i)
    b[offset + i] = static_cast<unsigned char>(v >> (big ? 8 * (width - 1 - i) : 8 * i));
}

void PutFloat(Bytes &b, size_t offset, double f, bool big)
{
  const float v = static_cast<float>(f);
  uint32_t u;
  std::memcpy(&u, &v, 4);
  Put(b, offset, u, 4, big);
}

bool Save(const std::string &path, const Bytes &b)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out.flush());
}

std::string Number(double v)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The scanned angle at the start and the end of frame k, degrees.
void FrameRange(const Experiment &e, int k, double &start, double &end)
{
  const FrameHeader h = HeaderOf(e, k);
  start = h.Start;
  end = h.Start + h.Increment;
}

// Instruments that scan upward only: the frame of the scan that such an instrument stores as
// file k, and its range in the format's sense going upward. A scan whose range(j, start, end)
// runs downward is taken from its end.
int UpwardFrame(int frames, int k, const std::function<void(int, double &, double &)> &range,
                double &start, double &end)
{
  range(0, start, end);
  const int j = end < start ? frames - 1 - k : k;
  range(j, start, end);
  if (end < start)
    std::swap(start, end);
  return j;
}

// Date and time of the simulated exposures, in the forms the headers write them.
constexpr const char *CtimeDate = "Thu Dec 17 04:00:00 2026";

// An SMV file: the header's "KEY=VALUE;" lines in braces, padded with blanks to headerBytes,
// then the 16-bit little-endian pixels in file order.
bool WriteSmv(const std::string &path, std::string text, size_t headerBytes, const std::vector<uint16_t> &px)
{
  text += "}\n";
  if (text.size() > headerBytes)
    return false;
  text.resize(headerBytes, ' ');
  Bytes b(text.begin(), text.end());
  b.resize(headerBytes + 2 * px.size());
  for (size_t i = 0; i < px.size(); ++i)
    Put(b, headerBytes + 2 * i, px[i], 2, false);
  return Save(path, b);
}

} // namespace

// The detector as the formats without axis vectors store it. Their common description: the
// stored image, lines of fast pixels left to right and the lines downward, is the detector seen
// from the sample (fast x slow along the beam), and the goniometer axis runs along +fast. Here the
// omega axis is +z and the beam +x, so fast runs along +z and slow along -y. The simulator's rows
// run along -z and its columns along -y: a stored line holds one simulator column, from its last
// row to its first, and the lines follow the columns.
CommonFrame CommonImage(const Experiment &e, int k)
{
  const Detector &d = e.Det;
  CommonFrame f;
  f.Fast = d.Rows;
  f.Slow = d.Columns;
  // Positions along +z and -y, in pixels, of the simulator's beam foot.
  f.BeamFast = d.Rows - 1 - d.BeamRow;
  f.BeamSlow = d.BeamColumn;
  const std::vector<uint16_t> px = ComputeFrame(e, k);
  f.Lines.resize(px.size());
  for (int s = 0; s < f.Slow; ++s)
    for (int fast = 0; fast < f.Fast; ++fast) {
      const int row = d.Rows - 1 - fast, column = s;   // +z is up the rows; -y along the columns
      f.Lines[static_cast<size_t>(s) * f.Fast + fast] = px[static_cast<size_t>(row) * d.Columns + column];
    }
  return f;
}

bool CommonScan(const Experiment &e, int k, double &start, double &end)
{
  FrameRange(e, k, start, end);
  // Omega turns right-handed about +z = +fast; phi about -z, so the other way.
  if (e.Goni.Axis == 2) {
    start = -start;
    end = -end;
  }
  return e.Goni.Axis == 1 || e.Goni.Axis == 2;
}

std::string VendorFrameName(const std::string &prefix, int number, const char *extension)
{
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return prefix + digits + extension;
}

// ADSC: the common description (CommonImage); SIZE1 pixels a line, SIZE2 lines; the beam
// centre and the pixel size in mm, BEAM_CENTER_Y along a line (fast) and BEAM_CENTER_X along the
// lines (slow), counted from the detector's edge (the first pixel's corner); the scanned circle,
// TWOTHETA, and PHI or OMEGA beside the scan, which at chi 0 turn right-handed about +fast too.
bool WriteAdscScan(const Experiment &e, const std::string &prefix, int first, unsigned threads,
                   const AdscOptions &o)
{
  const Detector &d = e.Det;
  const int axis = e.Goni.Axis;
  if (d.Orientation != 0 || d.Cylindrical || axis == 3 || e.Goni.Chi != 0)
    return false;
  const bool all = o.Header == Fields::AsInstruments;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    double start, end;
    const int j = UpwardFrame(e.Goni.Frames, k, [&e](int f, double &s, double &t) { CommonScan(e, f, s, t); },
                              start, end);
    const CommonFrame f = CommonImage(e, j);
    const double mm = d.PixelSize * 10;
    std::string text = "{\n";
    auto key = [&](const char *k, const std::string &v) { text += std::string(k) + "=" + v + ";\n"; };
    key("HEADER_BYTES", "  512");
    key("DIM", "2");
    key("BYTE_ORDER", "little_endian");
    key("TYPE", "unsigned_short");
    key("SIZE1", std::to_string(f.Fast));
    key("SIZE2", std::to_string(f.Slow));
    key("PIXEL_SIZE", Number(mm));
    if (all) {
      key("BIN", "2x2");
      key("ADC", "slow");
      key("DATE", CtimeDate);
    }
    key("TIME", "10");
    key("DISTANCE", Number(d.Distance * 10));
    key("TWOTHETA", Number(d.TwoTheta));
    // The simulator's phi turns about -z.
    if (all || (axis == 1 && e.Goni.Phi != 0))
      key("PHI", Number(axis == 2 ? start : -e.Goni.Phi));
    if (axis == 2 && e.Goni.Omega != 0)
      key("OMEGA", Number(e.Goni.Omega));
    key("OSC_START", Number(start));
    key("OSC_RANGE", Number(end - start));
    key("AXIS", axis == 1 ? "omega" : "phi");
    key("WAVELENGTH", Number(e.WaveLength));
    key("BEAM_CENTER_X", Number((f.BeamSlow + 0.5) * mm));
    key("BEAM_CENTER_Y", Number((f.BeamFast + 0.5) * mm));
    key("DETECTOR_SN", "1");
    if (all)
      key("CCD_IMAGE_SATURATION", "65535");
    return WriteSmv(VendorFrameName(prefix, first + k, ".img"), text, 512, f.Lines);
  });
}

// d*TREK turns omega and 2-theta the other way from the laboratory convention of the simulator,
// and its gonio vectors (x, y, z) stand for (-z, -y, -x) here: the simulator's rows run along
// d*TREK's +x and its columns along +y. A Saturn/Mercury CCD writes the same header with its
// detector named "CCD_". DETECTOR_VECTORS give the directions of the stored lines (o.Fast) and of
// their order (o.Slow) in that frame.
bool WriteDtrekScan(const Experiment &e, const std::string &prefix, int first, unsigned threads,
                    const DtrekOptions &o)
{
  const Detector &d = e.Det;
  const auto valid = [](int a) { return a == 1 || a == -1 || a == 2 || a == -2; };
  if (d.Orientation != 0 || d.Cylindrical || !valid(o.Fast) || !valid(o.Slow) || std::abs(o.Fast) == std::abs(o.Slow))
    return false;
  // Along d*TREK's x the simulator's rows, along its y the columns.
  const auto count = [&d](int a) { return std::abs(a) == 1 ? d.Rows : d.Columns; };
  const auto index = [&count](int a, double i) { return a > 0 ? i : count(a) - 1 - i; };
  const int nFast = count(o.Fast), nSlow = count(o.Slow);
  const auto beamAlong = [&](int a) { return index(a, std::abs(a) == 1 ? d.BeamRow : d.BeamColumn); };
  const auto vector = [](int a) {
    return std::string(a == 1 ? "1 0 0" : a == -1 ? "-1 0 0" : a == 2 ? "0 1 0" : "0 -1 0");
  };
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    double start, end;
    FrameRange(e, k, start, end);
    const int axis = e.Goni.Axis;
    const char *axisName = axis == 1 ? "Omega" : axis == 2 ? "Phi" : "Chi";
    if (axis == 1) {
      start = -start;
      end = -end;
    }
    const double mm = d.PixelSize * 10;
    const std::string det = o.Saturn ? "CCD_" : "RX_";
    std::string text = "{\n";
    auto key = [&](const std::string &k, const std::string &v) { text += k + "=" + v + ";\n"; };
    const bool all = o.Header == Fields::AsInstruments;
    // A Saturn's full header, with its saturation and distortion lines, fills two blocks.
    const size_t headerBytes = o.Saturn && all ? 2048 : 1024;
    key("HEADER_BYTES", " " + std::to_string(headerBytes));
    key("DIM", "2");
    key("BYTE_ORDER", "little_endian");
    key("Data_type", "unsigned short int");
    key("SIZE1", std::to_string(nFast));
    key("SIZE2", std::to_string(nSlow));
    if (!o.Saturn)
      key("DTREK_VERSION", "d*TREK simulated");
    if (all)
      key("DTREK_DATE_TIME", "17-Dec-2026 04:00:00");
    key("SCAN_WAVELENGTH", Number(e.WaveLength));
    key("ROTATION", Number(start) + " " + Number(end) + " " + Number(end - start) + " 10 0 0 1 1 1 1");
    key("ROTATION_AXIS_NAME", axisName);
    // Along the scanned circle's vector of CRYSTAL_GONIO_VECTORS.
    key("ROTATION_VECTOR", axis == 3 ? "0 0 1" : "1 0 0");
    if (all) {
      // The source along +z in d*TREK's frame (towards the source), its polarisation normal along +x.
      key("SOURCE_VECTORS", "0 0 1 1 0 0");
      key("SOURCE_WAVELENGTH", "1 " + Number(e.WaveLength));
      key("SOURCE_POLARZ", "0.5 1 0 0");
    }
    key("CRYSTAL_GONIO_NAMES", "Omega Chi Phi");
    if (all) {
      key("CRYSTAL_GONIO_NUM_VALUES", "3");
      key("CRYSTAL_GONIO_UNITS", "deg deg deg");
    }
    key("CRYSTAL_GONIO_VALUES", Number(-e.Goni.Omega) + " " + Number(e.Goni.Chi) + " " + Number(e.Goni.Phi));
    key("CRYSTAL_GONIO_VECTORS", "1 0 0 0 0 1 1 0 0");
    key("DETECTOR_NAMES", det);
    if (all)
      key("DETECTOR_NUMBER", "1");
    key(det + "DETECTOR_DESCRIPTION", o.Saturn ? "Saturn simulated CCD" : "RAXIS simulated plate");
    if (all)
      key(det + "DETECTOR_DIMENSIONS", std::to_string(nFast) + " " + std::to_string(nSlow));
    key(det + "DETECTOR_SIZE", Number(mm * nFast) + " " + Number(mm * nSlow));
    key(det + "DETECTOR_VECTORS", vector(o.Fast) + " " + vector(o.Slow));
    key(det + "GONIO_NAMES", "RotZ RotY RotX Dist 2Theta");
    if (all) {
      key(det + "GONIO_NUM_VALUES", "5");
      key(det + "GONIO_UNITS", "deg deg deg mm deg");
      // 2-theta turns about d*TREK's +x, as omega does; the distance away from the source.
      key(det + "GONIO_VECTORS", "0 0 1 0 1 0 1 0 0 0 0 -1 1 0 0");
    }
    key(det + "GONIO_VALUES", "0 0 0 " + Number(d.Distance * 10) + " " + Number(-d.TwoTheta));
    key(det + "SPATIAL_BEAM_POSITION", Number(beamAlong(o.Fast)) + " " + Number(beamAlong(o.Slow)));
    if (all && o.Saturn) {
      key("SATURATED_VALUE", "65535");
      // No distortion: the pixels' own directions, the beam and the pixel size.
      key(det + "SPATIAL_DISTORTION_TYPE", "Simple_spatial");
      key(det + "SPATIAL_DISTORTION_INFO",
          Number(beamAlong(o.Fast)) + " " + Number(beamAlong(o.Slow)) + " " + Number(mm) + " " + Number(mm));
      key(det + "SPATIAL_DISTORTION_VECTORS", "1 0 0 1");
    }
    const std::vector<uint16_t> px = ComputeFrame(e, k);
    std::vector<uint16_t> lines(px.size());
    for (int sl = 0; sl < nSlow; ++sl)
      for (int fa = 0; fa < nFast; ++fa) {
        int row = 0, column = 0;
        (std::abs(o.Fast) == 1 ? row : column) = static_cast<int>(index(o.Fast, fa));
        (std::abs(o.Slow) == 1 ? row : column) = static_cast<int>(index(o.Slow, sl));
        lines[static_cast<size_t>(sl) * nFast + fa] = px[static_cast<size_t>(row) * d.Columns + column];
      }
    return WriteSmv(VendorFrameName(prefix, first + k, ".img"), text, headerBytes, lines);
  });
}

bool WriteDtrekP4P(const std::string &path, const Crystal &x)
{
  std::ofstream out(path, std::ios::trunc);
  out << "FILEID Ruvex simulated crystal (d*TREK)\n";
  const char *keys[3] = {"ORT1", "ORT2", "ORT3"};
  for (int i = 0; i < 3; ++i) {
    const Vec3 s = x.Star(i);
    out << keys[i] << ' ' << Number(-s.z) << ' ' << Number(-s.y) << ' ' << Number(-s.x) << '\n';
  }
  return static_cast<bool>(out.flush());
}

// R-AXIS headers: the axis table holds omega, chi, phi; chi and phi count the other way from
// the simulator's, and every axis reads its table value plus its offset. The old-style header
// gives omega and chi negated, and the scan range in oscStart and oscEnd, which new-style headers
// fill as well (with the scanned axis' table values). The file begins "RAXIS"; the host type
// "IRIS" at byte 812 marks the big-endian numbers. Byte 836 says which way the lines run: at 0,
// as the plates write it, the first line lies at the far end of the goniometer axis (+z).
bool WriteRaxisScan(const Experiment &e, const std::string &prefix, int first,
                    const RaxisOptions &o, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation > 1 || (o.VerticalScan != 0 && o.VerticalScan != 1))
    return false;
  const int axis = e.Goni.Axis;
  if (o.OldStyle && (axis == 3 || (axis == 1) != (o.Device.find("R-AXIS-CS") != std::string::npos)))
    return false;
  const bool all = o.Header == Fields::AsInstruments;
  // The stored lines against the simulator's rows (orientation 1 runs them along +z).
  const bool reversed = (o.VerticalScan == 0) != (d.Orientation == 1);
  const size_t record = 2 * static_cast<size_t>(d.Columns);
  const size_t headerBytes = std::max<size_t>(record, 1400);
  // The scanned axis' slot in the table and the sense of each axis there (chi and phi turn the
  // other way); an old-style header gives the scan range in the simulator's sense.
  const int slot = axis == 1 ? 0 : axis == 3 ? 1 : 2;
  const double sense[3] = {1, -1, -1};
  const double headerSense = o.OldStyle ? 1 : sense[slot];
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const bool big = true;
    Bytes b(headerBytes, 0);
    // Text fields are padded with blanks.
    const auto text = [&b](size_t at, size_t width, const std::string &t) {
      for (size_t i = 0; i < width; ++i)
        b[at + i] = i < t.size() ? static_cast<unsigned char>(t[i]) : ' ';
    };
    text(0, 10, "RAXIS");
    text(10, 42, o.Device);
    if (all) {
      text(256, 12, "2026-12-17");
      text(812, 12, "IRIS");
    }
    PutFloat(b, 292, e.WaveLength, big);
    PutFloat(b, 344, d.Distance * 10, big);
    Put(b, 448, d.Cylindrical ? 1 : 0, 4, big);
    PutFloat(b, 536, 10, big);
    PutFloat(b, 540, d.BeamColumn, big);
    PutFloat(b, 544, reversed ? d.Rows - 1 - d.BeamRow : d.BeamRow, big);
    PutFloat(b, 556, d.TwoTheta, big);
    Put(b, 768, static_cast<uint32_t>(d.Columns), 4, big);
    Put(b, 772, static_cast<uint32_t>(d.Rows), 4, big);
    PutFloat(b, 776, d.PixelSize * 10, big);
    PutFloat(b, 780, d.PixelSize * 10, big);
    Put(b, 784, static_cast<uint32_t>(record), 4, big);
    Put(b, 788, static_cast<uint32_t>(d.Rows), 4, big);
    Put(b, 832, 0, 4, big);
    Put(b, 836, static_cast<uint32_t>(o.VerticalScan), 4, big);
    // The plates scan upward in the header's sense.
    double start, end;
    const int j = UpwardFrame(e.Goni.Frames, k, [&e, headerSense](int f, double &from, double &to) {
      FrameRange(e, f, from, to);
      from *= headerSense;
      to *= headerSense;
    }, start, end);
    start *= headerSense;
    end *= headerSense;
    if (o.OldStyle) {
      PutFloat(b, 524, start, big);
      PutFloat(b, 528, end, big);
      PutFloat(b, 548, axis == 1 ? -e.Goni.Phi : -e.Goni.Omega, big);
      PutFloat(b, 552, -e.Goni.Chi, big);
    } else {
      Put(b, 852, 1, 4, big);   // the axis table is in use
      Put(b, 856, 3, 4, big);   // with three axes
      const double fixed[3] = {e.Goni.Omega, e.Goni.Chi, e.Goni.Phi};
      for (int i = 0; i < 3; ++i) {
        const double from = i == slot ? start : fixed[i], to = i == slot ? end : fixed[i];
        PutFloat(b, 920 + 4 * i, sense[i] * from - o.Offsets[i], big);
        PutFloat(b, 940 + 4 * i, sense[i] * to - o.Offsets[i], big);
        PutFloat(b, 960 + 4 * i, o.Offsets[i], big);
      }
      Put(b, 980, static_cast<uint32_t>(slot), 4, big);
      std::memcpy(&b[984], "Omega, Chi, Phi", 15);
      if (all) {
        PutFloat(b, 524, sense[slot] * start - o.Offsets[slot], big);
        PutFloat(b, 528, sense[slot] * end - o.Offsets[slot], big);
      }
    }
    const std::vector<uint16_t> px = ComputeFrame(e, j);
    const size_t line = static_cast<size_t>(d.Columns);
    b.resize(headerBytes + 2 * px.size());
    for (size_t r = 0; r < static_cast<size_t>(d.Rows); ++r) {
      const size_t from = (reversed ? d.Rows - 1 - r : r) * line;
      for (size_t c = 0; c < line; ++c)
        Put(b, headerBytes + 2 * (r * line + c), px[from + c], 2, big);
    }
    return Save(VendorFrameName(prefix, first + k, ".osc"), b);
  });
}

// A TIFF image directory at byte 8 over one strip of `lines` lines of `fast` unsigned pixels of
// `bytes` bytes from byte `data`, with the pixel size as the resolution (pixels a centimetre).
void PutTiffDirectory(Bytes &b, bool big, int fast, int lines, int bytes, uint32_t data, double pixelCm)
{
  enum { Short = 3, Long = 4, Rational = 5 };
  struct Entry {
    uint16_t Tag, Type;
    uint32_t Value;
  };
  const uint32_t rationals = 200;   // after the directory, inside the first 1024 bytes
  const Entry entries[] = {
    {256, Long, static_cast<uint32_t>(fast)},        // ImageWidth
    {257, Long, static_cast<uint32_t>(lines)},       // ImageLength
    {258, Short, static_cast<uint32_t>(8 * bytes)},  // BitsPerSample
    {259, Short, 1},                                 // Compression: none
    {262, Short, 1},                                 // PhotometricInterpretation: black is zero
    {273, Long, data},                               // StripOffsets
    {277, Short, 1},                                 // SamplesPerPixel
    {278, Long, static_cast<uint32_t>(lines)},       // RowsPerStrip
    {279, Long, static_cast<uint32_t>(fast) * static_cast<uint32_t>(lines) * static_cast<uint32_t>(bytes)},
    {282, Rational, rationals},                      // XResolution
    {283, Rational, rationals},                      // YResolution
    {296, Short, 3},                                 // ResolutionUnit: centimetre
    {339, Short, 1},                                 // SampleFormat: unsigned integer
  };
  const size_t count = sizeof entries / sizeof entries[0];
  Put(b, 4, 8, 4, big);
  Put(b, 8, static_cast<uint32_t>(count), 2, big);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 10 + 12 * i;
    Put(b, at, entries[i].Tag, 2, big);
    Put(b, at + 2, entries[i].Type, 2, big);
    Put(b, at + 4, 1, 4, big);
    if (entries[i].Type == Short)
      Put(b, at + 8, entries[i].Value, 2, big);   // left in the value field
    else
      Put(b, at + 8, entries[i].Value, 4, big);
  }
  Put(b, 10 + 12 * count, 0, 4, big);             // no further directory
  Put(b, rationals, 10000000, 4, big);             // pixels a cm: 10^7 / the pixel size in nm
  Put(b, rationals + 4, static_cast<uint32_t>(std::lround(pixelCm * 1e7)), 4, big);
}

// MarCCD: the common description (CommonImage); word 20 pixels a line, 21 lines, the beam
// along a line (161) and across the lines (162) in pixels x 1000. Angles in degrees x 1000, start
// angles from word 167, end angles from 175, in the order 2-theta, omega, chi, kappa, phi; the
// scanned one, and omega and phi beside it, turn right-handed about +fast; the scan goes upward,
// numbered from its end when it turns the other way. 2-theta and chi are written as the simulator
// has them: the header does not define their sense. The file is a TIFF image of the pixels.
bool WriteMarCcdScan(const Experiment &e, const std::string &prefix, int first,
                     const MarCcdOptions &o, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation != 0 || d.Cylindrical || (o.BytesPerPixel != 2 && o.BytesPerPixel != 4))
    return false;
  const bool all = o.Header == Fields::AsInstruments;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const bool big = o.BigEndian;
    Bytes b(4096, 0);
    std::memcpy(&b[0], big ? "MM\0*" : "II*\0", 4);
    std::vector<int32_t> w(768, 0);
    auto milli = [](double v) { return static_cast<int32_t>(std::lround(v * 1000)); };
    // Rotation-axis codes: 1 omega, 2 chi, 4 phi. The instruments scan upward.
    const int code = e.Goni.Axis == 1 ? 1 : e.Goni.Axis == 3 ? 2 : 4;
    double start, end;
    const int j = UpwardFrame(e.Goni.Frames, k, [&e, &o](int frame, double &s, double &t) {
      if (e.Goni.Axis == 3)
        return FrameRange(e, frame, s, t);
      CommonScan(e, frame, s, t);
      s *= o.Sense;
      t *= o.Sense;
    }, start, end);
    const CommonFrame f = CommonImage(e, j);
    const int32_t saturated = 65535;
    w[7] = all && big ? 4321 : 1234;
    w[8] = big ? 4321 : 1234;
    w[20] = f.Fast;
    w[21] = f.Slow;
    w[22] = o.BytesPerPixel;
    if (all) {
      w[19] = 1;                          // headers
      w[23] = f.Fast;                     // pixels from one line to the next
      w[24] = 16;                         // significant bits
      w[26] = saturated;                  // the value of a saturated pixel
      w[28] = 1;                          // images in the file
      w[36] = w[37] = 1;                  // images along fast and slow
      w[43] = 1;                          // saved
      w[44] = f.Fast * f.Slow;            // valid pixels
      w[51] = saturated;                  // saturation level
    }
    const int32_t distance = static_cast<int32_t>(std::lround(d.Distance * 10000));
    w[o.DistanceAtStart ? 174 : 160] = distance;
    if (all)
      w[174] = w[182] = distance;         // at the start and the end of the exposure
    w[161] = milli(f.BeamFast);
    w[162] = milli(f.BeamSlow);
    if (all)
      w[163] = w[164] = 10000;            // integration and exposure time, ms
    // Omega and phi beside the scan turn as the scanned circle does (the simulator's phi about -z).
    const double angles[5] = {d.TwoTheta, o.Sense * e.Goni.Omega, e.Goni.Chi, 0, -o.Sense * e.Goni.Phi};
    for (int i = 0; i < 5; ++i)
      w[167 + i] = w[175 + i] = milli(angles[i]);
    w[167 + code] = milli(start);
    w[175 + code] = milli(end);
    w[183] = code;
    w[184] = milli(end - start);
    w[193] = w[194] = static_cast<int32_t>(std::lround(d.PixelSize * 1e7));
    w[227] = static_cast<int32_t>(std::lround(e.WaveLength * 1e5));
    for (int i = 0; i < 768; ++i)
      Put(b, 1024 + 4 * i, static_cast<uint32_t>(w[i]), 4, big);
    std::memcpy(&b[1024 + 4], "MMX", 3);
    if (all) {
      // The file's name and the acquisition time stamp (MMDDhhmmYYYY.ss).
      const std::string path = VendorFrameName(prefix, first + k, ".img");
      const std::string name = path.substr(path.find_last_of('/') + 1);
      std::memcpy(&b[1024 + 1280], name.data(), std::min<size_t>(name.size(), 63));
      std::memcpy(&b[1024 + 1344], "121704002026.00", 15);
      PutTiffDirectory(b, big, f.Fast, f.Slow, o.BytesPerPixel, 4096, d.PixelSize);
    }
    const size_t n = f.Lines.size(), width = o.BytesPerPixel;
    b.resize(4096 + n * width);
    for (size_t i = 0; i < n; ++i)
      Put(b, 4096 + i * width, f.Lines[i], o.BytesPerPixel, big);
    return Save(VendorFrameName(prefix, first + k, ".img"), b);
  });
}

// The name of a Pilatus of fast x slow pixels, or a name that claims no size.
std::string PilatusName(int fast, int slow)
{
  static const struct {
    int Fast, Slow;
    const char *Name;
  } models[] = {{487, 195, "PILATUS 100K"}, {487, 619, "PILATUS 300K"}, {981, 1043, "PILATUS 1M"},
                {1475, 1679, "PILATUS 2M"}, {2463, 2527, "PILATUS 6M"}};
  for (const auto &m : models)
    if (m.Fast == fast && m.Slow == slow)
      return m.Name;
  return "PILATUS";
}

// Pilatus mini-CBF: the common description (CommonImage), "Oscillation_axis X, CW" the
// goniometer axis along +fast; Beam_xy counts pixels along fast and slow from the corner of the
// first pixel.
bool WriteMiniCbfScan(const Experiment &e, const std::string &prefix, int first,
                      const MiniCbfOptions &o, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation != 0 || d.Cylindrical || d.TwoTheta != 0 || e.Goni.Axis != 1 ||
      (!o.ChiPhiLines && (e.Goni.Chi != 0 || e.Goni.Phi != 0)))
    return false;
  const bool all = o.Header == Fields::AsInstruments;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const CommonFrame c = CommonImage(e, k);
    ruvex_test::MiniCbf f;
    f.width = c.Fast;
    f.height = c.Slow;
    f.pixels.assign(c.Lines.begin(), c.Lines.end());
    double start, end;
    CommonScan(e, k, start, end);
    char line[9][96];
    std::snprintf(line[0], sizeof line[0], "Pixel_size %.9g m x %.9g m", d.PixelSize / 100, d.PixelSize / 100);
    std::snprintf(line[1], sizeof line[1], "Wavelength %.9g A", e.WaveLength);
    std::snprintf(line[2], sizeof line[2], "Detector_distance %.9g m", d.Distance / 100);
    std::snprintf(line[3], sizeof line[3], "Beam_xy (%.9g, %.9g) pixels", c.BeamFast + 0.5, c.BeamSlow + 0.5);
    std::snprintf(line[4], sizeof line[4], "Start_angle %.9g deg.", start);
    std::snprintf(line[5], sizeof line[5], "Angle_increment %.9g deg.", end - start);
    std::snprintf(line[6], sizeof line[6], "Chi %.9g deg.", e.Goni.Chi);
    std::snprintf(line[7], sizeof line[7], "Phi %.9g deg.", e.Goni.Phi);
    std::snprintf(line[8], sizeof line[8], "Detector: %s, S/N 3-0000", PilatusName(c.Fast, c.Slow).c_str());
    if (all) {
      // The lines of a Pilatus's header in their order, the ones this program does not read included.
      f.header = {line[8], "2026-12-17T04:00:00.000", line[0], "Silicon sensor, thickness 0.000450 m",
                  "Exposure_time 0.997700 s", "Exposure_period 1.000000 s", "Tau = 383.8e-09 s",
                  "Count_cutoff 1048575 counts", "Threshold_setting: 6331 eV",
                  "Gain_setting: mid gain (vrf = -0.200)", "N_excluded_pixels = 0",
                  "Excluded_pixels: badpix_mask.tif", "Flat_field: (nil)", "Trim_file: (nil)",
                  "Image_path: /data/", line[1], "Energy_range (0, 0) eV", line[2],
                  "Detector_Voffset 0.0000 m", line[3], "Flux 0.000000", "Filter_transmission 1.0000",
                  line[4], line[5], "Detector_2theta 0.0000 deg.", "Polarization 0.990",
                  "Alpha 0.0000 deg.", "Kappa 0.0000 deg."};
    } else {
      f.header = {line[8], "2026-12-17T04:00:00.000", line[0], "Exposure_time 1 s", line[1], line[2], line[3],
                  line[4], line[5], "Detector_2theta 0.0000 deg."};
    }
    if (o.ChiPhiLines) {
      f.header.push_back(line[6]);
      f.header.push_back(line[7]);
    }
    f.header.push_back("Oscillation_axis X, CW");
    f.header.push_back("N_oscillations 1");
    f.write(VendorFrameName(prefix, first + k, ".cbf"));
    return true;
  });
}

// mar345: the common description (CommonImage); a square plate, its centre in pixels along a
// line (X) and across the lines (Y), a phi or omega scan turning right-handed about +fast, upward
// (numbered from its end when it turns the other way), and the other of the two beside it; the
// binary words (the wavelength x 10^6 in word 8, the distance in um in 9, angles x 1000 from 10),
// the "mar research" identification and the keyword records of the scanner's program, then the
// packed image.
bool WriteMar345Scan(const Experiment &e, const std::string &prefix, int first, unsigned threads,
                     const Mar345Options &o)
{
  const Detector &d = e.Det;
  if (d.Orientation != 0 || d.Cylindrical || d.Rows != d.Columns || e.Goni.Axis == 3)
    return false;
  const bool all = o.Header == Fields::AsInstruments;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    double start, end;
    const int j = UpwardFrame(e.Goni.Frames, k, [&e](int f, double &s, double &t) { CommonScan(e, f, s, t); },
                              start, end);
    const CommonFrame c = CommonImage(e, j);
    const bool phi = e.Goni.Axis == 2;
    // The simulator's phi turns about -z.
    const double phiStart = phi ? start : -e.Goni.Phi, phiEnd = phi ? end : -e.Goni.Phi;
    const double omegaStart = phi ? e.Goni.Omega : start, omegaEnd = phi ? e.Goni.Omega : end;
    const double micrometres = d.PixelSize * 1e4, mm = d.PixelSize * 10;
    martest::Mar345File m;
    auto milli = [](double v) { return static_cast<int32_t>(std::lround(v * 1000)); };
    m.w[1] = c.Fast;
    m.w[3] = 1;
    m.w[5] = c.Fast * c.Slow;
    if (all) {
      m.w[4] = 1;                                   // exposures by time
      m.w[6] = m.w[7] = static_cast<int32_t>(std::lround(micrometres));
      m.w[8] = static_cast<int32_t>(std::lround(e.WaveLength * 1e6));
      m.w[9] = milli(d.Distance * 10);
      m.w[10] = milli(phiStart);
      m.w[11] = milli(phiEnd);
      m.w[12] = milli(omegaStart);
      m.w[13] = milli(omegaEnd);
      m.w[14] = milli(e.Goni.Chi);
      m.w[15] = milli(d.TwoTheta);
      m.identification = "mar research";
    }
    char text[96];
    auto record = [&m, &text](const char *format, auto... values) {
      std::snprintf(text, sizeof text, format, values...);
      m.records.push_back(text);
    };
    m.records.push_back("PROGRAM        mar345 Version 9.0");
    if (all) {
      record("DATE           %s", CtimeDate);
      m.records.push_back("SCANNER        16");
    }
    record("FORMAT         %d PCK %d", c.Fast, c.Fast * c.Slow);
    if (all)
      m.records.push_back("HIGH           0");
    record("PIXEL          LENGTH %.4f HEIGHT %.4f", micrometres, micrometres);
    if (all) {
      m.records.push_back("OFFSET         ROFF 0.000 TOFF 0.000");
      m.records.push_back("MULTIPLIER     1.000");
      m.records.push_back("GAIN           1.000");
    }
    record("WAVELENGTH     %.6f", e.WaveLength);
    record("DISTANCE       %.4f", d.Distance * 10);
    if (all) {
      // The resolution at the plate's edge, half its width from the centre.
      const double radius = 0.5 * c.Fast * mm;
      record("RESOLUTION     %.3f", e.WaveLength / (2 * std::sin(0.5 * std::atan(radius / (d.Distance * 10)))));
    }
    record("PHI            START %.4f END %.4f OSC %d", phiStart, phiEnd, phi ? 1 : 0);
    record("OMEGA          START %.4f END %.4f OSC %d", omegaStart, omegaEnd, phi ? 0 : 1);
    record("CHI            %.4f", e.Goni.Chi);
    record("TWOTHETA       %.4f", d.TwoTheta);
    record("CENTER         X %.4f Y %.4f", c.BeamFast, c.BeamSlow);
    if (all) {
      uint16_t least = 65535, most = 0;
      double sum = 0, squares = 0;
      for (uint16_t v : c.Lines) {
        least = std::min(least, v);
        most = std::max(most, v);
        sum += v;
        squares += double(v) * v;
      }
      const double n = static_cast<double>(c.Lines.size()), mean = sum / n;
      m.records.push_back("MODE           TIME");
      m.records.push_back("TIME           10.00");
      m.records.push_back("COUNTS         START 0.000 END 0.000 NMEAS 0");
      record("INTENSITY      MIN %d MAX %d AVE %.1f SIG %.1f", int(least), int(most), mean,
             std::sqrt(std::max(0.0, squares / n - mean * mean)));
      m.records.push_back("HISTOGRAM      START 0 END 0 MAX 0");
      m.records.push_back("GENERATOR      SEALED_TUBE MA 30.000 KV 50.000");
      m.records.push_back("MONOCHROMATOR  GRAPHITE POLAR 0.000");
      m.records.push_back("COLLIMATOR     WIDTH 0.300 HEIGHT 0.300");
      m.records.push_back("REMARK         simulated crystal");
    }
    m.packed = martest::packed(std::vector<int64_t>(c.Lines.begin(), c.Lines.end()), c.Fast, c.Slow, true);
    const std::string bytes = m.bytes();
    return Save(VendorFrameName(prefix, first + k, ".mar2300"), Bytes(bytes.begin(), bytes.end()));
  });
}

// MAR300: the common description (CommonImage); a phi scan turning right-handed about +fast,
// upward (numbered from its end when it turns the other way), the beam centre (from the plate's
// edge), the pixel size and the distance in mm; the packed image after the header. The file's
// name holds ".pck", by which the format is known.
bool WriteMar300Scan(const Experiment &e, const std::string &prefix, int first, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation != 0 || d.Cylindrical || d.Rows != d.Columns || e.Goni.Axis != 2)
    return false;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    double start, end;
    const int j = UpwardFrame(e.Goni.Frames, k, [&e](int f, double &s, double &t) { CommonScan(e, f, s, t); },
                              start, end);
    const CommonFrame c = CommonImage(e, j);
    const double mm = d.PixelSize * 10;
    martest::Mar300File m;
    m.words[0] = c.Fast;
    m.words[1] = c.Slow;
    m.words[8] = 10;
    const float floats[15] = {0, 0, 0, 0, 0, static_cast<float>(mm), static_cast<float>(mm),
                              static_cast<float>((c.BeamFast + 0.5) * mm),
                              static_cast<float>((c.BeamSlow + 0.5) * mm),
                              static_cast<float>(e.WaveLength), static_cast<float>(d.Distance * 10),
                              static_cast<float>(start), static_cast<float>(end),
                              static_cast<float>(e.Goni.Omega), 1};
    std::copy(floats, floats + 15, m.floats);
    m.packed = martest::packed(std::vector<int64_t>(c.Lines.begin(), c.Lines.end()), c.Fast, c.Slow, true);
    const std::string bytes = m.bytes();
    return Save(VendorFrameName(prefix, first + k, ".pck"), Bytes(bytes.begin(), bytes.end()));
  });
}

// Full CBF (imgCIF): the file gives every axis. Its laboratory frame has x along the omega axis
// and z toward the source, so the simulator's z (the omega axis) is the file's x, its y the
// file's y and its beam (+x) the file's -z. The detector's fast and slow directions are
// o.Fast and o.Slow (1 the file's x, 2 its y, negative the other way); the beam meets the stored
// position where the simulator's beam foot lies. The phi axis lies along omega: a phi scan turns
// it the other way (the simulator's phi turns about -z).
bool WriteFullCbfScan(const Experiment &e, const std::string &prefix, int first, const FullCbfOptions &o,
                      unsigned threads)
{
  const Detector &d = e.Det;
  const auto valid = [](int a) { return a == 1 || a == -1 || a == 2 || a == -2; };
  if (d.Orientation != 0 || d.Cylindrical || d.TwoTheta != 0 || e.Goni.Chi != 0 || e.Goni.Axis == 3 ||
      !valid(o.Fast) || !valid(o.Slow) || std::abs(o.Fast) == std::abs(o.Slow))
    return false;
  // Along the file's +x (the simulator's +z) the rows count down; along its +y the columns.
  const auto count = [&d](int a) { return std::abs(a) == 1 ? d.Rows : d.Columns; };
  const auto index = [&d](int a, double i) {
    const int n = std::abs(a) == 1 ? d.Rows : d.Columns;
    return a > 0 ? n - 1 - i : i;
  };
  const int nFast = count(o.Fast), nSlow = count(o.Slow);
  const auto beamAlong = [&](int a) { return index(a, std::abs(a) == 1 ? d.BeamRow : d.BeamColumn); };
  // The scanned axis' angle in the file's sense: omega as the simulator's, phi the other way.
  const double sense = e.Goni.Axis == 1 ? 1 : -1;
  const auto range = [&e, sense](int j, double &start, double &end) {
    const FrameHeader h = HeaderOf(e, j);
    start = sense * h.Start;
    end = sense * (h.Start + h.Increment);
  };
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    double start, end;
    const int j = UpwardFrame(e.Goni.Frames, k, range, start, end);
    const std::vector<uint16_t> px = ComputeFrame(e, j);
    ruvex_test::FullCbf f;
    f.width = nFast;
    f.height = nSlow;
    f.pixelFast = f.pixelSlow = d.PixelSize * 10;
    f.beamFast = beamAlong(o.Fast);
    f.beamSlow = beamAlong(o.Slow);
    f.distance = d.Distance * 10;
    f.wavelength = e.WaveLength;
    for (int i = 0; i < 3; ++i) {
      f.fastAxis[i] = (i + 1 == std::abs(o.Fast)) ? (o.Fast > 0 ? 1 : -1) : 0;
      f.slowAxis[i] = (i + 1 == std::abs(o.Slow)) ? (o.Slow > 0 ? 1 : -1) : 0;
    }
    f.pixels.resize(px.size());
    for (int sl = 0; sl < nSlow; ++sl)
      for (int fa = 0; fa < nFast; ++fa) {
        int row = 0, column = 0;
        (std::abs(o.Fast) == 1 ? row : column) = static_cast<int>(index(o.Fast, fa));
        (std::abs(o.Slow) == 1 ? row : column) = static_cast<int>(index(o.Slow, sl));
        f.pixels[static_cast<size_t>(sl) * nFast + fa] = px[static_cast<size_t>(row) * d.Columns + column];
      }
    f.kappa = f.kappaIncrement = 0;
    if (e.Goni.Axis == 1) {
      f.omega = start;
      f.omegaIncrement = end - start;
      f.phi = -e.Goni.Phi;
      f.phiIncrement = 0;
    } else {
      f.omega = e.Goni.Omega;
      f.omegaIncrement = 0;
      f.phi = start;
      f.phiIncrement = end - start;
    }
    return f.write(VendorFrameName(prefix, first + k, ".cbf")) == 0;
  });
}

} // namespace sim
