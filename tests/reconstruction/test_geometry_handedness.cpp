// Signs and handedness of the whole chain, checked against a forward model of the instrument
// written here from its conventions alone (quaternions, a numerical search for the diffraction
// angle, a Busing-Levy cell), not from the simulator's or the reader's code:
//  - laboratory: x along the incident beam, z the common axis of omega and phi, y right-handed;
//  - sample turned by Omega(w) Chi(c) Phi(p), omega right-handed about +z, chi about -x, phi
//    about -z; the crystal frame is the laboratory at all angles zero;
//  - detector at 2-theta 0 perpendicular to x at the distance, pixel (X, Y) seen along (D, -X, Y),
//    X = (column - centre) p, Y = -(row - centre) p for orientation 0 (1 flips rows, 2 columns,
//    3 both); the detector 2-theta turns it right-handed about +z;
//  - Bruker frames: rows stored top row first, CENTER's row counted from the last row, ANGLES in
//    the order 2-theta, omega, phi, chi, AXIS 2/3/4 for omega/phi/chi; ".p4p" rows ORT1..ORT3
//    hold the x, y, z components of a*, b*, c*.
// A triclinic crystal in a general orientation has no mirror symmetry, so a flipped row or column,
// a reversed rotation sense or a transposed detector moves every reflection off its prediction.
#include "BrukerSimulatorOutput.h"
#include "SimulationFixture.h"
#include "vtkBrukerReader.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkNew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The forward model.
namespace model {

constexpr double Pi = 3.14159265358979323846;
constexpr double Deg = Pi / 180;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(V3 a) { return std::sqrt(Dot(a, a)); }

struct Quat {
  double w, x, y, z;
};
Quat operator*(Quat a, Quat b)
{
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
// Right-handed turn by `degrees` about `axis`.
Quat Turn(V3 axis, double degrees)
{
  const double n = Norm(axis), h = degrees * Deg / 2;
  return {std::cos(h), std::sin(h) * axis.x / n, std::sin(h) * axis.y / n, std::sin(h) * axis.z / n};
}
V3 Apply(Quat q, V3 v)
{
  const Quat r = q * Quat{0, v.x, v.y, v.z} * Quat{q.w, -q.x, -q.y, -q.z};
  return {r.x, r.y, r.z};
}

const V3 XAxis{1, 0, 0}, ZAxis{0, 0, 1};

// Sample orientation: phi innermost, then chi, omega outermost.
Quat Sample(double omega, double chi, double phi)
{
  return Turn(ZAxis, omega) * Turn(XAxis, -chi) * Turn(ZAxis, -phi);
}

struct Detector {
  int Rows, Columns;
  double Pixel, Distance, BeamRow, BeamColumn, TwoTheta;
  int Orientation;
};

// Laboratory direction (not normalised) of the ray through a pixel.
V3 PixelRay(const Detector &d, double row, double column)
{
  double X = (column - d.BeamColumn) * d.Pixel, Y = -(row - d.BeamRow) * d.Pixel;
  if (d.Orientation & 1)
    Y = -Y;
  if (d.Orientation >= 2)
    X = -X;
  return Apply(Turn(ZAxis, d.TwoTheta), V3{d.Distance, -X, Y});
}

bool RayPixel(const Detector &d, V3 ray, double &row, double &column)
{
  const V3 u = Apply(Turn(ZAxis, -d.TwoTheta), ray);
  if (!(u.x > 0))
    return false;
  double X = -d.Distance * u.y / u.x, Y = d.Distance * u.z / u.x;
  if (d.Orientation & 1)
    Y = -Y;
  if (d.Orientation >= 2)
    X = -X;
  column = d.BeamColumn + X / d.Pixel;
  row = d.BeamRow - Y / d.Pixel;
  return true;
}

struct Scan {
  int Axis; // 1 omega, 2 phi, 3 chi
  double Omega, Phi, Chi, Increment;
  int Frames;
  double Start() const { return Axis == 1 ? Omega : Axis == 2 ? Phi : Chi; }
  Quat At(double angle) const
  {
    return Sample(Axis == 1 ? angle : Omega, Axis == 3 ? angle : Chi, Axis == 2 ? angle : Phi);
  }
};

// Columns a*, b*, c* (1/Angstrom) of a cell with a* along x and b* in the xy plane, turned by U.
void CellToUb(double a, double b, double c, double al, double be, double ga, Quat u, double ub[9])
{
  const double ca = std::cos(al * Deg), cb = std::cos(be * Deg), cg = std::cos(ga * Deg);
  const double sa = std::sin(al * Deg), sb = std::sin(be * Deg), sg = std::sin(ga * Deg);
  const double v = a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  const double as = b * c * sa / v, bs = a * c * sb / v, cs = a * b * sg / v;
  const double cbs = (ca * cg - cb) / (sa * sg), cgs = (ca * cb - cg) / (sa * sb);
  const double sbs = std::sqrt(1 - cbs * cbs), sgs = std::sqrt(1 - cgs * cgs);
  const V3 cols[3] = {{as, 0, 0}, {bs * cgs, bs * sgs, 0}, {cs * cbs, -cs * sbs * ca, 1 / c}};
  for (int i = 0; i < 3; ++i) {
    const V3 t = Apply(u, cols[i]);
    ub[i] = t.x;
    ub[3 + i] = t.y;
    ub[6 + i] = t.z;
  }
}

V3 Point(const double ub[9], double h, double k, double l)
{
  return {ub[0] * h + ub[1] * k + ub[2] * l, ub[3] * h + ub[4] * k + ub[5] * l,
          ub[6] * h + ub[7] * k + ub[8] * l};
}

struct Spot {
  int H, K, L;
  V3 Q;        // crystal frame, 1/Angstrom
  double Angle; // scan angle of the crossing, degrees
  double Frame; // (Angle - start) / increment
  double Row, Column;
};

// Every crossing of the reflections |h|, |k|, |l| <= limit inside the scan that hits the detector.
std::vector<Spot> Predict(const double ub[9], double lambda, const Detector &d, const Scan &s, int limit)
{
  std::vector<Spot> spots;
  const double start = s.Start(), span = s.Frames * s.Increment;
  const int steps = s.Frames * 8;
  for (int h = -limit; h <= limit; ++h)
    for (int k = -limit; k <= limit; ++k)
      for (int l = -limit; l <= limit; ++l) {
        if (!h && !k && !l)
          continue;
        const V3 q = Point(ub, h, k, l);
        const double q2 = Dot(q, q);
        if (lambda * lambda * q2 > 4)
          continue;
        // On the Ewald sphere when the x component of the laboratory vector is -lambda q^2 / 2.
        auto f = [&](double a) { return Apply(s.At(a), q).x + lambda * q2 / 2; };
        for (int i = 0; i < steps; ++i) {
          double a0 = start + span * i / steps, a1 = start + span * (i + 1) / steps;
          double f0 = f(a0), f1 = f(a1);
          if ((f0 < 0) == (f1 < 0))
            continue;
          for (int it = 0; it < 80; ++it) {
            const double m = (a0 + a1) / 2, fm = f(m);
            if ((fm < 0) == (f0 < 0)) {
              a0 = m;
              f0 = fm;
            } else {
              a1 = m;
            }
          }
          Spot sp{h, k, l, q, (a0 + a1) / 2, 0, 0, 0};
          sp.Frame = (sp.Angle - start) / s.Increment;
          const V3 out = XAxis + lambda * Apply(s.At(sp.Angle), q); // unit scattered direction
          if (std::fabs(Norm(out) - 1) > 1e-9)
            std::abort();
          if (RayPixel(d, out, sp.Row, sp.Column))
            spots.push_back(sp);
        }
      }
  return spots;
}

} // namespace model

// ---------------------------------------------------------------------------------------------
// The experiments.

struct Case {
  const char *Name;
  int Axis;
  double Omega, Phi, Chi, TwoTheta;
  int Orientation;
  double Increment;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.Name; }

constexpr double Lambda = 0.71073;
constexpr double Background = 10, SpotPeak = 20000, SpotSigma = 0.012;

const double *Ub()
{
  static double ub[9];
  static bool done = false;
  if (!done) {
    model::CellToUb(5.1, 6.3, 7.7, 83, 97, 104, model::Turn({0.42, -0.61, 0.67}, 131), ub);
    done = true;
  }
  return ub;
}

model::Detector DetectorOf(const Case &c)
{
  return {120, 136, 0.05, 5.0, 48.6, 76.2, c.TwoTheta, c.Orientation};
}

model::Scan ScanOf(const Case &c) { return {c.Axis, c.Omega, c.Phi, c.Chi, c.Increment, 60}; }

sim::Experiment ExperimentOf(const Case &c)
{
  const model::Detector d = DetectorOf(c);
  const model::Scan s = ScanOf(c);
  sim::Experiment e;
  std::copy(Ub(), Ub() + 9, e.Xtal.Ub);
  e.WaveLength = Lambda;
  e.Det.Rows = d.Rows;
  e.Det.Columns = d.Columns;
  e.Det.PixelSize = d.Pixel;
  e.Det.Distance = d.Distance;
  e.Det.BeamRow = d.BeamRow;
  e.Det.BeamColumn = d.BeamColumn;
  e.Det.TwoTheta = d.TwoTheta;
  e.Det.Orientation = d.Orientation;
  e.Goni.Axis = s.Axis;
  e.Goni.Omega = s.Omega;
  e.Goni.Phi = s.Phi;
  e.Goni.Chi = s.Chi;
  e.Goni.Increment = s.Increment;
  e.Goni.Frames = s.Frames;
  e.SpotSigma = SpotSigma;
  e.SpotPeak = SpotPeak;
  e.Background = Background;
  e.SubSteps = 4;
  return e;
}

// Predicted spots well inside the detector and the scan, away from every other crossing, off the
// beam's row and column (so that a flipped axis moves them), at most six.
std::vector<model::Spot> Selected(const Case &c)
{
  static std::map<std::string, std::vector<model::Spot>> done;
  const auto known = done.find(c.Name);
  if (known != done.end())
    return known->second;
  const model::Detector d = DetectorOf(c);
  const model::Scan s = ScanOf(c);
  const std::vector<model::Spot> all = model::Predict(Ub(), Lambda, d, s, 6);
  std::vector<model::Spot> out;
  for (const model::Spot &p : all) {
    if (p.Row < 14 || p.Row > d.Rows - 15 || p.Column < 14 || p.Column > d.Columns - 15 ||
        p.Frame < 8 || p.Frame > s.Frames - 8 || std::fabs(p.Row - d.BeamRow) < 8 ||
        std::fabs(p.Column - d.BeamColumn) < 8 || model::Norm(p.Q) < 0.3)
      continue;
    bool alone = true;
    for (const model::Spot &o : all)
      if (&o != &p && std::fabs(o.Row - p.Row) < 9 && std::fabs(o.Column - p.Column) < 9 &&
          std::fabs(o.Frame - p.Frame) < 12)
        alone = false;
    if (alone && out.size() < 6)
      out.push_back(p);
  }
  done[c.Name] = out;
  return out;
}

ScanStruct ScanRecordOf(const Case &c)
{
  const model::Detector d = DetectorOf(c);
  const model::Scan s = ScanOf(c);
  ScanStruct r;
  r.WaveLength = Lambda;
  r.SampleToDetectorDistance = d.Distance;
  r.ScanAxis = s.Axis;
  r.TwoTheta = d.TwoTheta * model::Deg;
  r.Omega = s.Omega * model::Deg;
  r.Phi = s.Phi * model::Deg;
  r.Chi = s.Chi * model::Deg;
  r.AngleIncrement = s.Increment * model::Deg;
  r.DetectorOrientation = d.Orientation;
  r.Rows = d.Rows;
  r.Columns = d.Columns;
  r.BeamCenterRow = d.BeamRow;
  r.BeamCenterColumn = d.BeamColumn;
  r.PixelSize = d.Pixel;
  r.NumberOfFrames = s.Frames;
  r.StartAngle = s.Start() * model::Deg;
  r.EndAngle = r.StartAngle + s.Frames * r.AngleIncrement;
  r.FirstFrame = 1;
  r.LastFrame = s.Frames;
  return r;
}

std::string Where(const model::Spot &p)
{
  char text[160];
  std::snprintf(text, sizeof text, "[%d %d %d] predicted at frame %.2f, row %.2f, column %.2f", p.H,
                p.K, p.L, p.Frame, p.Row, p.Column);
  return text;
}

// Intensity-weighted centre of the spot around a predicted position, summed over the frames
// around its crossing; pixel(k, row, column) gives a frame's pixel.
struct Centre {
  double Frame = 0, Row = 0, Column = 0, Peak = 0;
};
template <class Pixel> Centre SpotCentre(Pixel pixel, const model::Spot &p, int frames)
{
  Centre c;
  double sw = 0;
  const int r0 = static_cast<int>(std::lround(p.Row)), c0 = static_cast<int>(std::lround(p.Column));
  const int k0 = static_cast<int>(std::floor(p.Frame));
  for (int k = std::max(0, k0 - 8); k <= std::min(frames - 1, k0 + 8); ++k)
    for (int r = r0 - 5; r <= r0 + 5; ++r)
      for (int col = c0 - 5; col <= c0 + 5; ++col) {
        const double v = pixel(k, r, col);
        c.Peak = std::max(c.Peak, v);
        const double w = v - Background - 2;
        if (w <= 0)
          continue;
        sw += w;
        c.Frame += w * (k + 0.5);
        c.Row += w * r;
        c.Column += w * col;
      }
  if (sw > 0) {
    c.Frame /= sw;
    c.Row /= sw;
    c.Column /= sw;
  }
  return c;
}

void ExpectSpotsAtPredictions(const std::vector<model::Spot> &spots, int frames,
                              const std::function<double(int, int, int)> &pixel)
{
  for (const model::Spot &p : spots) {
    const Centre c = SpotCentre(pixel, p, frames);
    EXPECT_GT(c.Peak, 0.2 * SpotPeak) << Where(p);
    EXPECT_NEAR(c.Row, p.Row, 0.5) << Where(p);
    EXPECT_NEAR(c.Column, p.Column, 0.5) << Where(p);
    EXPECT_NEAR(c.Frame, p.Frame, 1.0) << Where(p);
  }
}

// The reconstructed peak around each predicted lattice point: the maximum within two voxels,
// its centroid within 0.6 voxel of the point, and integer [h, k, l] through the reader's axes.
void ExpectPeaksAtLatticePoints(vtkDiffractionImageReader *reader, const std::vector<model::Spot> &spots)
{
  vtkImageData *img = reader->GetOutput();
  int d[3];
  img->GetDimensions(d);
  double o[3], sp[3];
  img->GetOrigin(o);
  img->GetSpacing(sp);
  const auto *v = static_cast<const unsigned short *>(img->GetScalarPointer());
  auto at = [&](int i, int j, int k) -> double {
    if (i < 0 || j < 0 || k < 0 || i >= d[0] || j >= d[1] || k >= d[2])
      return 0;
    return v[(static_cast<size_t>(k) * d[1] + j) * d[0] + i];
  };
  // World units: the Ewald sphere has radius 2048, so a point q (1/Angstrom) sits at 2048 lambda q.
  const double scale = 2048 * Lambda;
  const model::V3 a = model::Point(Ub(), 1, 0, 0), b = model::Point(Ub(), 0, 1, 0),
                  c = model::Point(Ub(), 0, 0, 1);
  const double expected[9] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
  const double *axes[3] = {reader->aStar, reader->bStar, reader->cStar};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(axes[i][j], scale * expected[3 * i + j], 1e-6 * scale) << "axis " << i;
  for (const model::Spot &p : spots) {
    const double w[3] = {scale * p.Q.x, scale * p.Q.y, scale * p.Q.z};
    int best[3] = {0, 0, 0};
    double top = -1;
    for (int k = -2; k <= 2; ++k)
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          const int idx[3] = {static_cast<int>(std::lround((w[0] - o[0]) / sp[0])) + i,
                              static_cast<int>(std::lround((w[1] - o[1]) / sp[1])) + j,
                              static_cast<int>(std::lround((w[2] - o[2]) / sp[2])) + k};
          const double value = at(idx[0], idx[1], idx[2]);
          if (value > top) {
            top = value;
            std::copy(idx, idx + 3, best);
          }
        }
    EXPECT_GT(top, 0.1 * SpotPeak) << Where(p);
    double sw = 0, s[3] = {0, 0, 0};
    for (int k = -2; k <= 2; ++k)
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          const double weight = at(best[0] + i, best[1] + j, best[2] + k) - Background - 5;
          if (weight <= 0)
            continue;
          sw += weight;
          s[0] += weight * (best[0] + i);
          s[1] += weight * (best[1] + j);
          s[2] += weight * (best[2] + k);
        }
    ASSERT_GT(sw, 0) << Where(p);
    double world[3], hkl[3];
    for (int i = 0; i < 3; ++i)
      world[i] = o[i] + sp[i] * s[i] / sw;
    const double off = std::sqrt((world[0] - w[0]) * (world[0] - w[0]) + (world[1] - w[1]) * (world[1] - w[1]) +
                                 (world[2] - w[2]) * (world[2] - w[2]));
    EXPECT_LT(off, 0.6 * sp[0]) << Where(p);
    fixture::WorldToHkl(reader, world, hkl);
    EXPECT_NEAR(hkl[0], p.H, 0.1) << Where(p);
    EXPECT_NEAR(hkl[1], p.K, 0.1) << Where(p);
    EXPECT_NEAR(hkl[2], p.L, 0.1) << Where(p);
  }
}

// Generic frames: every scan axis, every detector orientation, 2-theta on and off, a scan running
// backwards.
const Case GenericCases[] = {
  {"omega_tth", 1, -25, 30, -20, 18, 0, 1.0},
  {"omega_back_o3", 1, 40, -10, 15, 0, 3, -1.0},
  {"phi_tth_o2", 2, 15, -40, 35, -15, 2, 1.0},
  {"chi_tth_o1", 3, 65, 40, -30, 12, 1, 1.0},
};

// Bruker frames carry no detector orientation.
const Case BrukerCases[] = {
  {"bruker_omega_tth", 1, -25, 30, -20, 18, 0, 1.0},
  {"bruker_phi_tth", 2, 15, -40, 35, -15, 0, 1.0},
  {"bruker_chi", 3, 65, 40, -30, 0, 0, 1.0},
};

class Handedness : public ::testing::TestWithParam<Case> {};

// The model itself: the cell it builds is the one asked for, right-handed, and a set of spots is
// predicted for every case.
TEST(HandednessModel, CellIsTheGivenTriclinicLattice)
{
  const model::V3 s[3] = {model::Point(Ub(), 1, 0, 0), model::Point(Ub(), 0, 1, 0),
                          model::Point(Ub(), 0, 0, 1)};
  const double vs = model::Dot(s[0], {s[1].y * s[2].z - s[1].z * s[2].y, s[1].z * s[2].x - s[1].x * s[2].z,
                                      s[1].x * s[2].y - s[1].y * s[2].x});
  ASSERT_GT(vs, 0); // a right-handed reciprocal basis
  // Direct axes a_i = (s_j x s_k) / V*.
  auto cross = [](model::V3 u, model::V3 w) {
    return model::V3{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
  };
  const model::V3 A = (1 / vs) * cross(s[1], s[2]), B = (1 / vs) * cross(s[2], s[0]),
                  C = (1 / vs) * cross(s[0], s[1]);
  EXPECT_NEAR(model::Norm(A), 5.1, 1e-9);
  EXPECT_NEAR(model::Norm(B), 6.3, 1e-9);
  EXPECT_NEAR(model::Norm(C), 7.7, 1e-9);
  auto angle = [](model::V3 u, model::V3 w) {
    return std::acos(model::Dot(u, w) / (model::Norm(u) * model::Norm(w))) / model::Deg;
  };
  EXPECT_NEAR(angle(B, C), 83, 1e-9);
  EXPECT_NEAR(angle(A, C), 97, 1e-9);
  EXPECT_NEAR(angle(A, B), 104, 1e-9);
  for (const Case &c : GenericCases)
    EXPECT_GE(Selected(c).size(), 3u) << c.Name;
  for (const Case &c : BrukerCases)
    EXPECT_GE(Selected(c).size(), 3u) << c.Name;
}

// The simulator's frames show each reflection at the predicted frame and pixel.
TEST_P(Handedness, SimulatorPutsSpotsWherePredicted)
{
  const Case &c = GetParam();
  const sim::Experiment e = ExperimentOf(c);
  std::map<int, std::vector<uint16_t>> frames;
  auto pixel = [&](int k, int r, int col) -> double {
    auto it = frames.find(k);
    if (it == frames.end())
      it = frames.emplace(k, sim::ComputeFrame(e, k)).first;
    return it->second[static_cast<size_t>(r) * e.Det.Columns + col];
  };
  const std::vector<model::Spot> spots = Selected(c);
  ASSERT_GE(spots.size(), 3u);
  ExpectSpotsAtPredictions(spots, e.Goni.Frames, pixel);
}

// A pixel's reciprocal point (R times the unit scattered direction minus the incident one) and
// the box of crystal points that the scan covers, against the model.
void ExpectPixelPointsAndScanBounds(vtkDiffractionImageReader *reader, const Case &c)
{
  const model::Detector d = DetectorOf(c);
  const model::Scan s = ScanOf(c);
  const double R = reader->ScanRadius(0);
  auto point = [&](double row, double column) {
    const model::V3 ray = model::PixelRay(d, row, column);
    return R * ((1 / model::Norm(ray)) * ray + (-1) * model::XAxis);
  };
  const int pixels[][2] = {{10, 15}, {100, 20}, {57, 120}, {30, 90}, {111, 127}};
  for (const auto &px : pixels) {
    double got[3];
    reader->PixelToReciprocal(got, px[0], px[1], 0);
    const model::V3 want = point(px[0], px[1]);
    EXPECT_NEAR(got[0], want.x, 1e-6 * R) << "row " << px[0] << " column " << px[1];
    EXPECT_NEAR(got[1], want.y, 1e-6 * R) << "row " << px[0] << " column " << px[1];
    EXPECT_NEAR(got[2], want.z, 1e-6 * R) << "row " << px[0] << " column " << px[1];
  }
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int i = 0; i <= 60; ++i) {
    const model::Quat m = s.At(s.Start() + s.Frames * s.Increment * i / 60);
    const model::Quat back{m.w, -m.x, -m.y, -m.z};
    for (int j = 0; j <= 24; ++j)
      for (int k = 0; k <= 24; ++k) {
        const model::V3 q = model::Apply(back, point((d.Rows - 1) * j / 24.0, (d.Columns - 1) * k / 24.0));
        const double v[3] = {q.x, q.y, q.z};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], v[a]);
          hi[a] = std::max(hi[a], v[a]);
        }
      }
  }
  const double *b = reader->Scans[0].ScanBounds;
  for (int a = 0; a < 3; ++a) {
    const double slack = 0.02 * (hi[a] - lo[a]) + 0.5;
    EXPECT_NEAR(b[a], lo[a], slack) << "axis " << a;
    EXPECT_NEAR(b[a + 3], hi[a], slack) << "axis " << a;
  }
}

// The reader's geometry: pixel points, scan bounds, and the frame and pixel at which the crossing
// of a predicted lattice point is filed.
TEST_P(Handedness, ReaderMapsLatticePointsToPredictedPixels)
{
  const Case &c = GetParam();
  fixture::RecordingReporter reporter;
  vtkNew<vtkDiffractionImageReader> reader;
  reader->AddScan(ScanRecordOf(c));
  reader->TargetVolumeSize = 48;
  reader->UpdateInformation();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  ExpectPixelPointsAndScanBounds(reader, c);
  const double R = reader->ScanRadius(0);
  const std::vector<model::Spot> spots = Selected(c);
  ASSERT_GE(spots.size(), 3u);
  ASSERT_TRUE(reader->PrepareMapping());
  for (const model::Spot &p : spots) {
    const double h[3] = {Lambda * R * p.Q.x, Lambda * R * p.Q.y, Lambda * R * p.Q.z};
    reader->SolveEwaldCrossing(h[0], h[1], h[2], 0);
    double nearest = 1e9;
    for (const FrameVoxelMapping &hit : reader->CollectHits(0, static_cast<int>(std::floor(p.Frame))))
      nearest = std::min(nearest, std::hypot(hit.Row - p.Row, hit.Column - p.Column));
    EXPECT_LT(nearest, 0.01) << Where(p);
  }
  reader->FreeMappingLists();
}

// Frames written by the simulator and reconstructed by the reader: the peaks stand at the
// predicted lattice points.
TEST_P(Handedness, ReconstructedPeaksLieAtPredictedLatticePoints)
{
  const Case &c = GetParam();
  const sim::Experiment e = ExperimentOf(c);
  const std::string prefix = fixture::WriteFrames(e, std::string("hand_") + c.Name);
  ASSERT_FALSE(prefix.empty());
  fixture::RecordingReporter reporter;
  vtkNew<SimulatedFrameReader> reader;
  reader->AddScan(fixture::ScanOf(reader, prefix, e.Goni.Frames));
  const double *ub = Ub();
  for (int i = 0; i < 3; ++i)
    reader->SetAxis(ub[i], ub[3 + i], ub[6 + i], i);
  reader->TargetVolumeSize = 64;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  ExpectPeaksAtLatticePoints(reader, Selected(c));
}

INSTANTIATE_TEST_SUITE_P(Cases, Handedness, ::testing::ValuesIn(GenericCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// Bruker frames and the ".p4p" file.

// One header record's value (characters 8 to 79).
std::string RecordValue(const std::string &file, int i) { return file.substr(80 * i + 8, 72); }

class BrukerHandedness : public ::testing::TestWithParam<Case> {};

TEST_P(BrukerHandedness, FramesP4pAndVolumeFollowTheInstrument)
{
  const Case &c = GetParam();
  const sim::Experiment e = ExperimentOf(c);
  const model::Detector d = DetectorOf(c);
  const std::string prefix = fixture::DataDir() + c.Name + "_";
  ASSERT_TRUE(sim::WriteBrukerScan(e, prefix, 1, sim::BrukerOptions()));
  // The orientation matrix written here, row by row: x, y and z components of a*, b*, c*.
  const std::string p4p = fixture::DataDir() + c.Name + ".p4p";
  {
    std::ofstream out(p4p);
    char line[200];
    const double *ub = Ub();
    for (int row = 0; row < 3; ++row) {
      std::snprintf(line, sizeof line, "ORT%d %.12f %.12f %.12f\n", row + 1, ub[3 * row], ub[3 * row + 1],
                    ub[3 * row + 2]);
      out << line;
    }
  }

  // The files as laid out on disk: the header's geometry records and the image rows.
  std::vector<std::string> files(e.Goni.Frames);
  for (int k = 0; k < e.Goni.Frames; ++k) {
    std::ifstream in(sim::BrukerFrameName(prefix, k + 1), std::ios::binary);
    files[k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(files[k].size(), 80u * 96) << k;
  }
  const std::string &first = files[0];
  double cx = 0, cy = 0;
  ASSERT_EQ(std::sscanf(RecordValue(first, 54).c_str(), "%lf %lf", &cx, &cy), 2);
  EXPECT_NEAR(cx, d.BeamColumn, 1e-6);
  EXPECT_NEAR(cy, d.Rows - 1 - d.BeamRow, 1e-6); // counted from the last row
  double angles[4] = {0, 0, 0, 0};
  ASSERT_EQ(std::sscanf(RecordValue(first, 37).c_str(), "%lf %lf %lf %lf", &angles[0], &angles[1], &angles[2],
                        &angles[3]),
            4);
  EXPECT_NEAR(angles[0], c.TwoTheta, 1e-6);
  EXPECT_NEAR(angles[1], c.Omega, 1e-6);
  EXPECT_NEAR(angles[2], c.Phi, 1e-6);
  EXPECT_NEAR(angles[3], c.Chi, 1e-6);
  EXPECT_EQ(std::atoi(RecordValue(first, 65).c_str()), c.Axis + 1);
  // DETTYPE (version 11): type, pixels per cm at 512 rows, and what to add to DISTANC.
  char type[80] = "";
  double perCm = 0, correction = 0;
  ASSERT_EQ(std::sscanf(RecordValue(first, 78).c_str(), "%79s %lf %lf", type, &perCm, &correction), 3);
  EXPECT_NEAR(512.0 / d.Rows / perCm, d.Pixel, 1e-9);
  EXPECT_NEAR(std::atof(RecordValue(first, 55).c_str()) + correction, d.Distance, 1e-6);
  EXPECT_NEAR(std::atof(RecordValue(first, 33).c_str()), ScanOf(c).Start(), 1e-6);
  EXPECT_NEAR(std::atof(RecordValue(first, 34).c_str()), c.Increment, 1e-6);
  ASSERT_EQ(std::atoi(RecordValue(first, 39).c_str()), 2);
  ASSERT_EQ(std::atoi(RecordValue(first, 40).c_str()), d.Rows);
  ASSERT_EQ(std::atoi(RecordValue(first, 41).c_str()), d.Columns);
  const size_t image = 512 * static_cast<size_t>(std::atoi(RecordValue(first, 2).c_str()));
  auto pixel = [&](int k, int r, int col) -> double {
    const size_t at = image + 2 * (static_cast<size_t>(r) * d.Columns + col);
    return static_cast<unsigned char>(files[k][at]) | static_cast<unsigned char>(files[k][at + 1]) << 8;
  };
  const std::vector<model::Spot> spots = Selected(c);
  ASSERT_GE(spots.size(), 3u);
  ExpectSpotsAtPredictions(spots, e.Goni.Frames, pixel);

  // The reader's scan record and axes, and the volume.
  fixture::RecordingReporter reporter;
  vtkNew<vtkBrukerReader> reader;
  ScanStruct scan = fixture::BrukerRun(prefix, e.Goni.Frames);
  std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  ASSERT_EQ(rest, nullptr);
  EXPECT_EQ(scan.ScanAxis, c.Axis);
  EXPECT_EQ(scan.DetectorOrientation, 0);
  EXPECT_NEAR(scan.BeamCenterRow, d.BeamRow, 1e-6);
  EXPECT_NEAR(scan.BeamCenterColumn, d.BeamColumn, 1e-6);
  EXPECT_NEAR(scan.TwoTheta, c.TwoTheta * model::Deg, 1e-6);
  EXPECT_NEAR(scan.Omega, c.Omega * model::Deg, 1e-6);
  EXPECT_NEAR(scan.Phi, c.Phi * model::Deg, 1e-6);
  EXPECT_NEAR(scan.Chi, c.Chi * model::Deg, 1e-6);
  EXPECT_NEAR(scan.StartAngle, ScanOf(c).Start() * model::Deg, 1e-6);
  EXPECT_NEAR(scan.AngleIncrement, c.Increment * model::Deg, 1e-6);
  EXPECT_NEAR(scan.SampleToDetectorDistance, d.Distance, 1e-6);
  EXPECT_NEAR(scan.PixelSize, d.Pixel, 1e-9);
  reader->AddScan(scan);
  ASSERT_TRUE(reader->ReadOrientationMatrix(p4p.c_str()));
  const double *ub = Ub();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(reader->aStar[i], ub[3 * i], 1e-9);
    EXPECT_NEAR(reader->bStar[i], ub[3 * i + 1], 1e-9);
    EXPECT_NEAR(reader->cStar[i], ub[3 * i + 2], 1e-9);
  }
  // The simulator's own ".p4p" says the same.
  const std::string simP4p = fixture::DataDir() + c.Name + "_sim.p4p";
  ASSERT_TRUE(sim::WriteP4P(simP4p, e.Xtal));
  vtkNew<vtkBrukerReader> other;
  ASSERT_TRUE(other->ReadOrientationMatrix(simP4p.c_str()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(other->aStar[i], ub[3 * i], 1e-9);
    EXPECT_NEAR(other->bStar[i], ub[3 * i + 1], 1e-9);
    EXPECT_NEAR(other->cStar[i], ub[3 * i + 2], 1e-9);
  }
  reader->TargetVolumeSize = 64;
  reader->Update();
  ASSERT_EQ(reader->GetErrorCode(), 0u);
  ExpectPixelPointsAndScanBounds(reader, c);
  ExpectPeaksAtLatticePoints(reader, spots);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrukerHandedness, ::testing::ValuesIn(BrukerCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.Name); });

} // namespace
