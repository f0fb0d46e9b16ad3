#include "VendorSimulatorOutput.h"

#include "MiniCbfWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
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

} // namespace

std::string VendorFrameName(const std::string &prefix, int number, const char *extension)
{
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return prefix + digits + extension;
}

// An SMV file: the header's "KEY=VALUE;" lines in braces, padded with blanks to headerBytes,
// then the frame's 16-bit little-endian pixels, row after row, or column after column when
// `byColumns`.
bool WriteSmv(const std::string &path, std::string text, size_t headerBytes, const Detector &d,
              const std::vector<uint16_t> &px, bool byColumns)
{
  text += "}\n";
  if (text.size() > headerBytes)
    return false;
  text.resize(headerBytes, ' ');
  Bytes b(text.begin(), text.end());
  b.resize(headerBytes + 2 * px.size());
  size_t at = headerBytes;
  for (int i = 0; i < (byColumns ? d.Columns : d.Rows); ++i)
    for (int j = 0; j < (byColumns ? d.Rows : d.Columns); ++j, at += 2)
      Put(b, at, px[byColumns ? static_cast<size_t>(j) * d.Columns + i : static_cast<size_t>(i) * d.Columns + j], 2, false);
  return Save(path, b);
}

// ADSC gives the beam centre and the pixel size in mm, stores the detector's columns as its
// lines (BEAM_CENTER_X counts along the lines' sequence), and an omega scan's range counts the
// other way.
bool WriteAdscScan(const Experiment &e, const std::string &prefix, int first, unsigned threads)
{
  const Detector &d = e.Det;
  const int axis = e.Goni.Axis;
  if (d.Orientation != 0 || d.Cylindrical || axis == 3 || e.Goni.Chi != 0 ||
      (axis == 1 ? e.Goni.Phi : e.Goni.Omega) != 0)
    return false;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    double start, end;
    FrameRange(e, k, start, end);
    const double sense = axis == 1 ? -1 : 1;
    const double mm = d.PixelSize * 10;
    std::string text = "{\n";
    auto key = [&](const char *k, const std::string &v) { text += std::string(k) + "=" + v + ";\n"; };
    key("HEADER_BYTES", "  512");
    key("DIM", "2");
    key("BYTE_ORDER", "little_endian");
    key("TYPE", "unsigned_short");
    key("SIZE1", std::to_string(d.Rows));
    key("SIZE2", std::to_string(d.Columns));
    key("PIXEL_SIZE", Number(mm));
    key("TIME", "10");
    key("DISTANCE", Number(d.Distance * 10));
    key("TWOTHETA", Number(d.TwoTheta));
    key("OSC_START", Number(sense * start));
    key("OSC_RANGE", Number(sense * (end - start)));
    key("AXIS", axis == 1 ? "omega" : "phi");
    key("WAVELENGTH", Number(e.WaveLength));
    key("BEAM_CENTER_X", Number(d.BeamColumn * mm));
    key("BEAM_CENTER_Y", Number(d.BeamRow * mm));
    key("DETECTOR_SN", "1");
    return WriteSmv(VendorFrameName(prefix, first + k, ".img"), text, 512, d, ComputeFrame(e, k), true);
  });
}

// d*TREK turns omega and 2-theta the other way from the laboratory convention of the simulator,
// and its gonio vectors (x, y, z) stand for (-z, -y, -x) here.
bool WriteDtrekScan(const Experiment &e, const std::string &prefix, int first, unsigned threads)
{
  if (e.Det.Orientation != 0 || e.Det.Cylindrical)
    return false;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const Detector &d = e.Det;
    double start, end;
    FrameRange(e, k, start, end);
    const int axis = e.Goni.Axis;
    const char *axisName = axis == 1 ? "Omega" : axis == 2 ? "Phi" : "Chi";
    if (axis == 1) {
      start = -start;
      end = -end;
    }
    const double mm = d.PixelSize * 10;
    std::string text = "{\n";
    auto key = [&](const char *k, const std::string &v) { text += std::string(k) + "=" + v + ";\n"; };
    key("HEADER_BYTES", " 1024");
    key("DIM", "2");
    key("BYTE_ORDER", "little_endian");
    key("DATA_TYPE", "unsigned short int");
    key("SIZE1", std::to_string(d.Columns));
    key("SIZE2", std::to_string(d.Rows));
    key("DTREK_VERSION", "d*TREK simulated");
    key("SCAN_WAVELENGTH", Number(e.WaveLength));
    key("ROTATION", Number(start) + " " + Number(end) + " " + Number(end - start) + " 10 0 0 1 1 1 1");
    key("ROTATION_AXIS_NAME", axisName);
    key("ROTATION_VECTOR", "0 0 1");
    key("CRYSTAL_GONIO_NAMES", "Omega Chi Phi");
    key("CRYSTAL_GONIO_VALUES", Number(-e.Goni.Omega) + " " + Number(e.Goni.Chi) + " " + Number(e.Goni.Phi));
    key("CRYSTAL_GONIO_VECTORS", "1 0 0 0 0 1 1 0 0");
    key("DETECTOR_NAMES", "RX_");
    key("RX_DETECTOR_DESCRIPTION", "RAXIS simulated plate");
    key("RX_DETECTOR_SIZE", Number(mm * d.Columns) + " " + Number(mm * d.Rows));
    key("RX_DETECTOR_VECTORS", "1 0 0 0 1 0");
    key("RX_GONIO_NAMES", "RotZ RotY RotX Dist 2Theta");
    key("RX_GONIO_VALUES", "0 0 0 " + Number(d.Distance * 10) + " " + Number(-d.TwoTheta));
    key("RX_SPATIAL_BEAM_POSITION", Number(d.BeamColumn) + " " + Number(d.BeamRow));
    return WriteSmv(VendorFrameName(prefix, first + k, ".img"), text, 1024, d, ComputeFrame(e, k), false);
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
// gives omega and chi negated, and the scan range in oscStart and oscEnd.
bool WriteRaxisScan(const Experiment &e, const std::string &prefix, int first,
                    const RaxisOptions &o, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation > 1)
    return false;
  const int axis = e.Goni.Axis;
  if (o.OldStyle && (axis == 3 || (axis == 1) != (o.Device.find("R-AXIS-CS") != std::string::npos)))
    return false;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const bool big = true;
    Bytes b(1400, 0);
    std::memcpy(&b[0], o.Device.data(), std::min<size_t>(o.Device.size(), 52));
    std::memcpy(&b[256], "2026-12-17 simulated", 20);
    PutFloat(b, 292, e.WaveLength, big);
    PutFloat(b, 344, d.Distance * 10, big);
    Put(b, 448, d.Cylindrical ? 1 : 0, 4, big);
    PutFloat(b, 536, 10, big);
    PutFloat(b, 540, d.BeamColumn, big);
    PutFloat(b, 544, d.BeamRow, big);
    PutFloat(b, 556, d.TwoTheta, big);
    Put(b, 768, static_cast<uint32_t>(d.Columns), 4, big);
    Put(b, 772, static_cast<uint32_t>(d.Rows), 4, big);
    PutFloat(b, 776, d.PixelSize * 10, big);
    PutFloat(b, 780, d.PixelSize * 10, big);
    Put(b, 784, static_cast<uint32_t>(2 * d.Columns), 4, big);
    Put(b, 788, static_cast<uint32_t>(d.Rows), 4, big);
    Put(b, 832, 0, 4, big);
    Put(b, 836, d.Orientation == 1 ? 0 : 1, 4, big);
    double start, end;
    FrameRange(e, k, start, end);
    if (o.OldStyle) {
      PutFloat(b, 524, start, big);
      PutFloat(b, 528, end, big);
      PutFloat(b, 548, axis == 1 ? -e.Goni.Phi : -e.Goni.Omega, big);
      PutFloat(b, 552, -e.Goni.Chi, big);
    } else {
      Put(b, 852, 3, 4, big);
      const double fixed[3] = {e.Goni.Omega, e.Goni.Chi, e.Goni.Phi};
      const double sense[3] = {1, -1, -1};
      const int slot = axis == 1 ? 0 : axis == 3 ? 1 : 2;
      for (int i = 0; i < 3; ++i) {
        const double from = i == slot ? start : fixed[i], to = i == slot ? end : fixed[i];
        PutFloat(b, 920 + 4 * i, sense[i] * from - o.Offsets[i], big);
        PutFloat(b, 940 + 4 * i, sense[i] * to - o.Offsets[i], big);
        PutFloat(b, 960 + 4 * i, o.Offsets[i], big);
      }
      Put(b, 980, static_cast<uint32_t>(slot), 4, big);
      std::memcpy(&b[984], "Omega, Chi, Phi", 15);
    }
    const std::vector<uint16_t> px = ComputeFrame(e, k);
    b.resize(1400 + 2 * px.size());
    for (size_t i = 0; i < px.size(); ++i)
      Put(b, 1400 + 2 * i, px[i], 2, big);
    return Save(VendorFrameName(prefix, first + k, ".osc"), b);
  });
}

bool WriteMarCcdScan(const Experiment &e, const std::string &prefix, int first,
                     const MarCcdOptions &o, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation != 0 || d.Cylindrical || (o.BytesPerPixel != 2 && o.BytesPerPixel != 4))
    return false;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const bool big = o.BigEndian;
    Bytes b(4096, 0);
    std::memcpy(&b[0], big ? "MM\0*" : "II*\0", 4);
    std::vector<int32_t> w(768, 0);
    auto milli = [](double v) { return static_cast<int32_t>(std::lround(v * 1000)); };
    w[7] = 1234;
    w[8] = big ? 4321 : 1234;
    w[20] = d.Rows;      // fast
    w[21] = d.Columns;   // slow
    w[22] = o.BytesPerPixel;
    const int32_t distance = static_cast<int32_t>(std::lround(d.Distance * 10000));
    w[o.DistanceAtStart ? 174 : 160] = distance;
    w[161] = milli(d.BeamRow);
    w[162] = milli(d.BeamColumn);
    const FrameHeader h = HeaderOf(e, k);
    // Rotation-axis codes: 1 omega, 2 chi, 4 phi; start angles from word 167, end angles from
    // word 175, both in the order 2-theta, omega, chi, kappa, phi.
    const int code = e.Goni.Axis == 1 ? 1 : e.Goni.Axis == 3 ? 2 : 4;
    const double angles[5] = {d.TwoTheta, h.Omega, h.Chi, 0, h.Phi};
    for (int i = 0; i < 5; ++i)
      w[167 + i] = w[175 + i] = milli(angles[i]);
    w[175 + code] = milli(h.Start + h.Increment);
    w[183] = code;
    w[184] = milli(h.Increment);
    w[193] = w[194] = static_cast<int32_t>(std::lround(d.PixelSize * 1e7));
    w[227] = static_cast<int32_t>(std::lround(e.WaveLength * 1e5));
    for (int i = 0; i < 768; ++i)
      Put(b, 1024 + 4 * i, static_cast<uint32_t>(w[i]), 4, big);
    std::memcpy(&b[1024 + 4], "MMX", 3);
    const std::vector<uint16_t> px = ComputeFrame(e, k);
    const size_t n = px.size(), width = o.BytesPerPixel;
    b.resize(4096 + n * width);
    // Line i of the file (slow) holds the detector's column i, along the rows (fast).
    for (int i = 0; i < d.Columns; ++i)
      for (int j = 0; j < d.Rows; ++j)
        Put(b, 4096 + (static_cast<size_t>(i) * d.Rows + j) * width,
            px[static_cast<size_t>(j) * d.Columns + i], o.BytesPerPixel, big);
    return Save(VendorFrameName(prefix, first + k, ".img"), b);
  });
}

// The simulator's rows run along -z, the omega axis, and its columns along -y, seen from the
// crystal with rows downward. Along the file's lines the goniometer axis X points up the
// simulator's rows, and the lines follow each other along its columns: the file's pixel (f, s)
// is the simulator's row Rows - 1 - f, column s.
bool WriteMiniCbfScan(const Experiment &e, const std::string &prefix, int first,
                      const MiniCbfOptions &o, unsigned threads)
{
  const Detector &d = e.Det;
  if (d.Orientation != 0 || d.Cylindrical || d.TwoTheta != 0 || e.Goni.Axis != 1 ||
      (!o.ChiPhiLines && (e.Goni.Chi != 0 || e.Goni.Phi != 0)))
    return false;
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    const std::vector<uint16_t> px = ComputeFrame(e, k);
    ruvex_test::MiniCbf f;
    f.width = d.Rows;
    f.height = d.Columns;
    f.pixels.resize(px.size());
    for (int s = 0; s < d.Columns; ++s)
      for (int fast = 0; fast < d.Rows; ++fast)
        f.pixels[static_cast<size_t>(s) * d.Rows + fast] =
          px[static_cast<size_t>(d.Rows - 1 - fast) * d.Columns + s];
    double start, end;
    FrameRange(e, k, start, end);
    char line[8][96];
    std::snprintf(line[0], sizeof line[0], "Pixel_size %.9g m x %.9g m", d.PixelSize / 100, d.PixelSize / 100);
    std::snprintf(line[1], sizeof line[1], "Wavelength %.9g A", e.WaveLength);
    std::snprintf(line[2], sizeof line[2], "Detector_distance %.9g m", d.Distance / 100);
    std::snprintf(line[3], sizeof line[3], "Beam_xy (%.9g, %.9g) pixels", d.Rows - 1 - d.BeamRow + 0.5,
                  d.BeamColumn + 0.5);
    std::snprintf(line[4], sizeof line[4], "Start_angle %.9g deg.", start);
    std::snprintf(line[5], sizeof line[5], "Angle_increment %.9g deg.", end - start);
    std::snprintf(line[6], sizeof line[6], "Chi %.9g deg.", e.Goni.Chi);
    std::snprintf(line[7], sizeof line[7], "Phi %.9g deg.", e.Goni.Phi);
    f.header = {"Detector: PILATUS 300K, S/N 3-0000", "2026-12-17T04:00:00.000", line[0], "Exposure_time 1 s",
                line[1], line[2], line[3], line[4], line[5], "Detector_2theta 0.0000 deg.", "N_oscillations 1",
                "Oscillation_axis X, CW"};
    if (o.ChiPhiLines) {
      f.header.push_back(line[6]);
      f.header.push_back(line[7]);
    }
    f.write(VendorFrameName(prefix, first + k, ".cbf"));
    return true;
  });
}

} // namespace sim
