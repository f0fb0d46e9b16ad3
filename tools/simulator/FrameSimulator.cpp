/*
 * Simulates diffraction frames pixel by pixel and stores them in a simple format of its own. Each
 * pixel's direction becomes a scattering vector, which is turned back into the crystal frame at
 * several sampled angles and compared with the nearest reciprocal lattice point; a Gaussian of the
 * distance gives the intensity. ComputeFrame and ComputeStoeFrame follow this path with different
 * axes and pixel types. WriteScan joins HeaderOf, ComputeFrame and WriteFrame on several threads,
 * which works because a frame depends only on the constant experiment and its index. ReadFrame
 * takes back what WriteFrame wrote.
 */
#include "FrameSimulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace sim {

namespace {

constexpr double Deg = 3.14159265358979323846 / 180.0;

Vec3 Cross(Vec3 a, Vec3 b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Scale(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Right-handed rotation about a unit axis, as v' = v cos + (n x v) sin + n (n.v)(1 - cos).
Vec3 Turn(Vec3 v, Vec3 n, double radians)
{
  // The axis n must have unit length, or the result is stretched as well as turned. Example: x
  // turned about z by 90 degrees has c = 0 and s = 1, so only the cross product z x x = y remains.
  double c = std::cos(radians), s = std::sin(radians);
  return Add(Add(Scale(v, c), Scale(Cross(n, v), s)), Scale(n, Dot(n, v) * (1 - c)));
}

// Inverse of a row-major matrix as its adjugate over the determinant. The determinant is not
// tested, so the columns must be linearly independent.
void Invert3(const double m[9], double inv[9])
{
  double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
  inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
}

// Sample orientation as the images of the three crystal basis vectors in the laboratory.
void Orientation(const Scan &scan, double omega, double chi, double phi, double m[9])
{
  const Vec3 e[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    Vec3 v = Turn(e[i], {0, 0, -1}, phi * Deg);   // phi: innermost, about -z
    v = Turn(v, scan.ChiTurn, chi * Deg);         // chi: about -x unless told otherwise
    v = Turn(v, {0, 0, 1}, omega * Deg);          // omega: outermost, about +z
    // The images are stored as columns, so m takes crystal to laboratory coordinates and its
    // transpose goes back. With omega 90 and the other angles 0, the first basis vector lands on y
    // and m[3] is 1.
    m[i] = v.x;
    m[3 + i] = v.y;
    m[6 + i] = v.z;
  }
}

} // namespace

// Places a along x and b in the xy plane, then stores the reciprocal vectors as the columns of Ub,
// without a factor 2 pi. A cubic cell of 10 gives 0.1 on the diagonal. The lengths must be
// non-zero and the angles, in degrees, must form a cell with volume.
Crystal Crystal::FromCell(double a, double b, double c, double alpha, double beta, double gamma)
{
  const double ca = std::cos(alpha * Deg), cb = std::cos(beta * Deg), cg = std::cos(gamma * Deg);
  const double sg = std::sin(gamma * Deg);
  const Vec3 A{a, 0, 0};
  const Vec3 B{b * cg, b * sg, 0};
  // Follows from B.C = b c cos(alpha): cb * cg + cy * sg must equal ca.
  const double cy = (ca - cb * cg) / sg;
  // The max keeps rounding from handing sqrt a negative number when the cell is nearly flat.
  const Vec3 C{c * cb, c * cy, c * std::sqrt(std::max(0.0, 1 - cb * cb - cy * cy))};
  const double volume = Dot(A, Cross(B, C));
  const Vec3 stars[3] = {Scale(Cross(B, C), 1 / volume), Scale(Cross(C, A), 1 / volume),
                         Scale(Cross(A, B), 1 / volume)};
  Crystal x;
  for (int i = 0; i < 3; ++i) {
    x.Ub[i] = stars[i].x;
    x.Ub[3 + i] = stars[i].y;
    x.Ub[6 + i] = stars[i].z;
  }
  return x;
}

// Turns the crystal by turning each reciprocal vector in the laboratory. The axis may have any
// length except zero, as it is normalised here for Turn.
void Crystal::Rotate(Vec3 axis, double degrees)
{
  double len = std::sqrt(Dot(axis, axis));
  Vec3 n = Scale(axis, 1 / len);
  for (int i = 0; i < 3; ++i) {
    Vec3 v = Turn(Star(i), n, degrees * Deg);
    Ub[i] = v.x;
    Ub[3 + i] = v.y;
    Ub[6 + i] = v.z;
  }
}

// Equals Ub times (h, k, l). Indices need not be whole, though the frame functions pass rounded
// ones.
Vec3 Crystal::Point(double h, double k, double l) const
{
  return Add(Add(Scale(Star(0), h), Scale(Star(1), k)), Scale(Star(2), l));
}

namespace {

// Unit direction of a pixel with the detector's 2-theta turn given by its cosine and sine.
Vec3 Direction(const Detector &det, double row, double column, double c2, double s2)
{
  // Offsets count from the beam position, so the pixel at BeamRow and BeamColumn has both at zero
  // and looks along +x when 2-theta is 0.
  double across = (column - det.BeamColumn) * det.PixelSize;   // along -y at 2-theta 0
  double up = -(row - det.BeamRow) * det.PixelSize;            // along +z
  if (det.Orientation == 1 || det.Orientation == 3)
    up = -up;
  if (det.Orientation == 2 || det.Orientation == 3)
    across = -across;
  // The point on the detector at 2-theta 0: on the plane x = D, or on the cylinder of radius D.
  Vec3 at{det.Distance, -across, up};
  if (det.Cylindrical) {
    // On the cylinder, across is a length along the curved surface, so dividing by the radius
    // gives radians. A quarter turn, across = D * pi / 2, puts the pixel at (0, -D, up).
    const double arc = across / det.Distance;
    at = {det.Distance * std::cos(arc), -det.Distance * std::sin(arc), up};
  }
  // Right-handed turn about +z by the detector 2-theta.
  const Vec3 pos{c2 * at.x - s2 * at.y, s2 * at.x + c2 * at.y, at.z};
  return Scale(pos, 1 / std::sqrt(Dot(pos, pos)));
}

} // namespace

// For single pixels. ComputeFrame calls Direction itself so that the cosine and sine are worked
// out once per frame.
Vec3 PixelDirection(const Detector &det, double row, double column)
{
  return Direction(det, row, column, std::cos(det.TwoTheta * Deg), std::sin(det.TwoTheta * Deg));
}

// The angle is the absolute setting of the scanned axis, not an offset from the scan's start; it
// replaces omega for axis 1, phi for axis 2 and chi otherwise.
void SampleRotation(const Scan &scan, double angle, double m[9])
{
  double om = scan.Omega, ch = scan.Chi, ph = scan.Phi;
  if (scan.Axis == 1)
    om = angle;
  else if (scan.Axis == 2)
    ph = angle;
  else
    ch = angle;
  Orientation(scan, om, ch, ph, m);
}

std::vector<uint16_t> ComputeFrame(const Experiment &e, int k)
{
  const Detector &d = e.Det;
  std::vector<uint16_t> out(static_cast<size_t>(d.Rows) * d.Columns);
  double ubInv[9];
  Invert3(e.Xtal.Ub, ubInv);
  // HeaderOf picks the start angle by the same rule; the two must agree, or headers would describe
  // other angles than the pixels were computed for.
  const double start = e.Goni.Axis == 1 ? e.Goni.Omega : e.Goni.Axis == 2 ? e.Goni.Phi
                                                                          : e.Goni.Chi;
  const int steps = std::max(1, e.SubSteps);
  std::vector<double> rot(9 * steps);
  // Samples lie at the middle of equal parts of the frame's rotation. With k = 2, four steps,
  // start 0 and increment 0.5, the frame covers 1.0 to 1.5 and is sampled from 1.0625 to 1.4375.
  for (int i = 0; i < steps; ++i)
    SampleRotation(e.Goni, start + (k + (i + 0.5) / steps) * e.Goni.Increment, &rot[9 * i]);
  const double inv2s2 = 1 / (2 * e.SpotSigma * e.SpotSigma);
  const double c2 = std::cos(d.TwoTheta * Deg), s2 = std::sin(d.TwoTheta * Deg);
  for (int r = 0; r < d.Rows; ++r)
    for (int c = 0; c < d.Columns; ++c) {
      const Vec3 dir = Direction(d, r, c, c2, s2);
      // Scattering vector in the laboratory, 1/Angstrom.
      const Vec3 q{(dir.x - 1) / e.WaveLength, dir.y / e.WaveLength, dir.z / e.WaveLength};
      double sum = 0;
      for (int i = 0; i < steps; ++i) {
        const double *m = &rot[9 * i];
        // Crystal frame: the transpose of the sample rotation.
        const double qc[3] = {m[0] * q.x + m[3] * q.y + m[6] * q.z,
                              m[1] * q.x + m[4] * q.y + m[7] * q.z,
                              m[2] * q.x + m[5] * q.y + m[8] * q.z};
        double hkl[3];
        // The inverse of Ub gives fractional indices, and rounding picks one lattice point, so
        // tails of neighbouring spots are not added. The origin 0 0 0 is not excluded: a pixel in
        // the direct beam gets the full peak.
        for (int j = 0; j < 3; ++j)
          hkl[j] = std::nearbyint(ubInv[3 * j] * qc[0] + ubInv[3 * j + 1] * qc[1] +
                                  ubInv[3 * j + 2] * qc[2]);
        const Vec3 g = e.Xtal.Point(hkl[0], hkl[1], hkl[2]);
        const double dx = qc[0] - g.x, dy = qc[1] - g.y, dz = qc[2] - g.z;
        const double dist2 = dx * dx + dy * dy + dz * dz;
        // Beyond this distance the term is below exp(-30), about 1e-13, so the costly exp is
        // skipped.
        if (dist2 * inv2s2 < 30)
          sum += std::exp(-dist2 * inv2s2);
      }
      // Dividing by the number of steps makes this a mean over the rotation. Background 10, peak
      // 1000 and a sum of 2 over 4 steps give 510.
      double v = e.Background + e.SpotPeak * sum / steps;
      // Rounds to the nearest count and clamps before the cast, since converting a double outside
      // the 16-bit range is undefined.
      out[static_cast<size_t>(r) * d.Columns + c] =
        static_cast<uint16_t>(std::min(65535.0, std::max(0.0, std::floor(v + 0.5))));
    }
  return out;
}

FrameHeader HeaderOf(const Experiment &e, int k)
{
  FrameHeader h;
  h.Rows = e.Det.Rows;
  h.Columns = e.Det.Columns;
  h.Orientation = e.Det.Orientation;
  h.Axis = e.Goni.Axis;
  h.PixelSize = e.Det.PixelSize;
  h.Distance = e.Det.Distance;
  h.BeamRow = e.Det.BeamRow;
  h.BeamColumn = e.Det.BeamColumn;
  h.TwoTheta = e.Det.TwoTheta;
  h.Omega = e.Goni.Omega;
  h.Phi = e.Goni.Phi;
  h.Chi = e.Goni.Chi;
  const double start = e.Goni.Axis == 1 ? e.Goni.Omega : e.Goni.Axis == 2 ? e.Goni.Phi
                                                                          : e.Goni.Chi;
  h.Start = start + k * e.Goni.Increment;
  // The scanned angle is overwritten with its value at the frame's start. Axis 2 with phi 30,
  // increment 0.5 and k = 4 gives 32 in both Phi and Start, while omega and chi keep their scan
  // values.
  double *scanned = e.Goni.Axis == 1 ? &h.Omega : e.Goni.Axis == 2 ? &h.Phi : &h.Chi;
  *scanned = h.Start;
  h.Increment = e.Goni.Increment;
  h.WaveLength = e.WaveLength;
  return h;
}

// Gives the angles at the beginning of frame k. Just omega (ScanAxis 1) or phi (any other value)
// can be scanned; chi stays fixed.
void StoeAngles(const StoeGeometry &g, int k, double &omega, double &chi, double &phi)
{
  omega = g.Omega;
  chi = g.Chi;
  phi = g.Phi;
  (g.ScanAxis == 1 ? omega : phi) += k * g.ScanWidth;
}

// Same method as ComputeFrame in another laboratory frame: the beam runs along -z and the detector
// turns about y. Pixels are 32-bit and not clamped, so background plus peak must fit that type.
std::vector<int32_t> ComputeStoeFrame(const StoeExperiment &e, int k)
{
  const StoeGeometry &g = e.Geo;
  std::vector<int32_t> out(static_cast<size_t>(g.Width) * g.Height);
  double ubInv[9];
  Invert3(e.Xtal.Ub, ubInv);
  const Vec3 y{0, 1, 0}, z{0, 0, 1};
  const int steps = std::max(1, e.SubSteps);
  // The images of the crystal's basis vectors at each sampled angle.
  std::vector<Vec3> basis(3 * steps);
  for (int i = 0; i < steps; ++i) {
    double omega, chi, phi;
    // Asks for frame 0 and adds the turn afterwards, because StoeAngles takes whole frame numbers
    // and the samples lie within a frame.
    StoeAngles(g, 0, omega, chi, phi);
    const double turn = (k + (i + 0.5) / steps) * g.ScanWidth;
    (g.ScanAxis == 1 ? omega : phi) += turn;
    const Vec3 e3[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int j = 0; j < 3; ++j)
      basis[3 * i + j] = Turn(Turn(Turn(e3[j], y, phi * Deg), z, (chi + 270) * Deg), y, omega * Deg);
  }
  // Dividing by 2.0 keeps half pixels: a sum of 5 gives 2.5. At this point of an unturned detector
  // the direction is exactly -z and the scattering vector is zero.
  const double cc = (g.X0 + g.X1) / 2.0, cr = (g.Y0 + g.Y1) / 2.0;
  const double inv2s2 = 1 / (2 * e.SpotSigma * e.SpotSigma);
  for (int r = 0; r < g.Height; ++r)
    for (int c = 0; c < g.Width; ++c) {
      Vec3 d = Turn({(c - cc) * g.PixelSize, (r - cr) * g.PixelSize, -g.Distance}, y, g.TwoTheta * Deg);
      d = Scale(d, 1 / std::sqrt(Dot(d, d)));
      // Scattering vector: scattered minus incident (0, 0, -1), over the wavelength.
      const Vec3 q{d.x / e.WaveLength, d.y / e.WaveLength, (d.z + 1) / e.WaveLength};
      double sum = 0;
      for (int i = 0; i < steps; ++i) {
        // Crystal frame: the sample rotation's transpose.
        const double qc[3] = {Dot(basis[3 * i], q), Dot(basis[3 * i + 1], q), Dot(basis[3 * i + 2], q)};
        double hkl[3];
        for (int j = 0; j < 3; ++j)
          hkl[j] = std::nearbyint(ubInv[3 * j] * qc[0] + ubInv[3 * j + 1] * qc[1] + ubInv[3 * j + 2] * qc[2]);
        const Vec3 p = e.Xtal.Point(hkl[0], hkl[1], hkl[2]);
        const double dist2 = (qc[0] - p.x) * (qc[0] - p.x) + (qc[1] - p.y) * (qc[1] - p.y) +
                             (qc[2] - p.z) * (qc[2] - p.z);
        if (dist2 * inv2s2 < 30)
          sum += std::exp(-dist2 * inv2s2);
      }
      out[static_cast<size_t>(r) * g.Width + c] =
        static_cast<int32_t>(std::floor(e.Background + e.SpotPeak * sum / steps + 0.5));
    }
  return out;
}

// Shared by writer and reader: the pixel data starts right after this many bytes, so a change
// makes existing files unreadable.
static constexpr size_t HeaderBytes = 512;

bool WriteFrame(const std::string &path, const FrameHeader &h, const std::vector<uint16_t> &px)
{
  if (px.size() != static_cast<size_t>(h.Rows) * h.Columns)
    return false;
  char text[HeaderBytes];
  // The unused rest of the header is blanks, and the terminator that snprintf leaves is blanked
  // below, so the header stays plain text up to the pixels.
  std::memset(text, ' ', sizeof text);
  int n = std::snprintf(
    text, sizeof text,
    "RVXSIM\nrows=%d\ncolumns=%d\norientation=%d\naxis=%d\npixel_size=%.17g\ndistance=%.17g\n"
    "beam_row=%.17g\nbeam_column=%.17g\ntwo_theta=%.17g\nomega=%.17g\nphi=%.17g\nchi=%.17g\n"
    "start=%.17g\nincrement=%.17g\nwavelength=%.17g\n",
    h.Rows, h.Columns, h.Orientation, h.Axis, h.PixelSize, h.Distance, h.BeamRow, h.BeamColumn,
    h.TwoTheta, h.Omega, h.Phi, h.Chi, h.Start, h.Increment, h.WaveLength);
  // The returned length excludes the terminator, so a length equal to the buffer size already
  // means a cut text.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text)
    return false;
  text[n] = ' ';
  std::vector<unsigned char> bytes(px.size() * 2);
  // Low byte first whatever the machine's byte order: 0x1234 is stored as 34 12.
  for (size_t i = 0; i < px.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(px[i] & 0xff);
    bytes[2 * i + 1] = static_cast<unsigned char>(px[i] >> 8);
  }
  std::ofstream f(path, std::ios::binary);
  f.write(text, sizeof text);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// On failure neither h nor the pixels are changed, as both are assigned only after their reads
// succeed. A null pixels pointer reads just the header.
bool ReadFrame(const std::string &path, FrameHeader &h, std::vector<uint16_t> *pixels)
{
  std::ifstream f(path, std::ios::binary);
  char text[HeaderBytes + 1];
  if (!f.read(text, HeaderBytes))
    return false;
  text[HeaderBytes] = '\0';
  if (std::strncmp(text, "RVXSIM\n", 7) != 0)
    return false;
  FrameHeader r;
  int seen = 0;
  std::istringstream lines(std::string(text + 7, HeaderBytes - 7));
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    // Skips the blank padding after the last entry.
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq);
    double v = std::strtod(line.c_str() + eq + 1, nullptr);
    struct { const char *name; double *d; int *i; } fields[] = {
      {"rows", nullptr, &r.Rows}, {"columns", nullptr, &r.Columns},
      {"orientation", nullptr, &r.Orientation}, {"axis", nullptr, &r.Axis},
      {"pixel_size", &r.PixelSize, nullptr}, {"distance", &r.Distance, nullptr},
      {"beam_row", &r.BeamRow, nullptr}, {"beam_column", &r.BeamColumn, nullptr},
      {"two_theta", &r.TwoTheta, nullptr}, {"omega", &r.Omega, nullptr},
      {"phi", &r.Phi, nullptr}, {"chi", &r.Chi, nullptr}, {"start", &r.Start, nullptr},
      {"increment", &r.Increment, nullptr}, {"wavelength", &r.WaveLength, nullptr}};
    for (auto &fd : fields)
      if (key == fd.name) {
        // The range test keeps the cast to int defined. An integer outside it leaves the default
        // in place but is still counted as seen.
        if (fd.d)
          *fd.d = v;
        else if (v >= 0 && v <= 1e6)
          *fd.i = static_cast<int>(v);
        ++seen;
      }
  }
  // 15 is the number of names in the table, so a new header entry needs the writer, the table and
  // this count changed together. The size limit caps the pixel buffer at 16384 * 16384 * 2 bytes,
  // 512 MiB.
  if (seen != 15 || r.Rows < 1 || r.Columns < 1 || r.Rows > 16384 || r.Columns > 16384)
    return false;
  if (pixels) {
    const size_t n = static_cast<size_t>(r.Rows) * r.Columns;
    std::vector<unsigned char> bytes(2 * n);
    if (!f.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      return false;
    pixels->resize(n);
    for (size_t i = 0; i < n; ++i)
      (*pixels)[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  h = r;
  return true;
}

// Calls write once for each index from 0 to frames - 1, in no fixed order and from several threads
// at once, so write must not change shared state unguarded. A false result makes the whole call
// false but does not stop the other frames.
bool ForEachFrame(int frames, unsigned threads, const std::function<bool(int)> &write)
{
  // hardware_concurrency may return 0 when the count is unknown; the max still gives one worker.
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  auto work = [&]() {
    // The atomic increment hands each index to one worker, so slow frames do not hold up the
    // others.
    for (int k = next++; k < frames; k = next++)
      if (!write(k))
        ok = false;
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back(work);
  // The workers use next, ok and write by reference, so all must have ended before the result is
  // read and these go out of scope.
  for (auto &t : pool)
    t.join();
  return ok;
}

// Frame k goes to prefix, then first + k padded to three digits, then ".rvx": prefix "s_" and
// first 1 start at s_001.rvx. Numbers above 999 simply get longer.
bool WriteScan(const Experiment &e, const std::string &prefix, int first, unsigned threads)
{
  return ForEachFrame(e.Goni.Frames, threads, [&](int k) {
    char number[32];
    std::snprintf(number, sizeof number, "%03d", first + k);
    return WriteFrame(prefix + number + ".rvx", HeaderOf(e, k), ComputeFrame(e, k));
  });
}

} // namespace sim
