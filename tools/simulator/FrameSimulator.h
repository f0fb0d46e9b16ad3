// A diffraction experiment simulated forward: for every detector pixel the scattered direction
// gives a scattering vector, the goniometer carries it into the crystal frame, and the nearest
// reciprocal lattice point decides the intensity (a Gaussian spot on a flat background).
//
// Conventions (the instrument's):
//  - laboratory: x along the incident beam, z the common axis of omega and phi;
//  - the sample is turned by Omega(w) * Chi(c) * Phi(p): omega right-handed about +z, chi about
//    -x (or Scan::ChiTurn), phi about -z; the crystal frame is the laboratory frame at all angles zero;
//  - the detector at 2-theta 0 stands perpendicular to x at the distance; column offsets run
//    along -y and row offsets along -z (orientation 0; 1 flips rows, 2 columns, 3 both); the
//    detector 2-theta turns it right-handed about +z.
// Frame files ("RVXSIM"): a 512-byte text header of key=value lines, then rows x columns
// little-endian unsigned 16-bit pixels, row after row.
#ifndef RUVEX_FRAMESIMULATOR_H
#define RUVEX_FRAMESIMULATOR_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// Reciprocal lattice: the columns of Ub are a*, b*, c* in 1/Angstrom in the crystal frame.
struct Crystal {
  double Ub[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
  // A cell (Angstrom, degrees) with the direct axis a along x and b in the xy plane.
  static Crystal FromCell(double a, double b, double c, double alpha, double beta, double gamma);
  // Turns the crystal right-handed about the unit axis by the angle (degrees).
  void Rotate(Vec3 axis, double degrees);
  Vec3 Star(int i) const { return {Ub[i], Ub[3 + i], Ub[6 + i]}; }
  Vec3 Point(double h, double k, double l) const;
};

struct Detector {
  int Rows = 128, Columns = 128;
  double PixelSize = 0.05;   // cm
  double Distance = 5.0;     // cm
  double BeamRow = 64, BeamColumn = 64;
  double TwoTheta = 0;       // degrees
  int Orientation = 0;
  // A cylindrical plate of radius Distance about the z axis: column offsets are arc lengths
  // round the cylinder (towards -y at 2-theta 0), row offsets run along z.
  bool Cylindrical = false;
};

struct Scan {
  int Axis = 1;              // 1 omega, 2 phi, 3 chi
  double Omega = 0, Phi = 0, Chi = 0;  // degrees; the scanned one is the start of frame 0
  Vec3 ChiTurn{-1, 0, 0};    // chi turns right-handed about this unit axis (at omega 0)
  double Increment = 1;      // degrees per frame
  int Frames = 90;
};

struct Experiment {
  Crystal Xtal;
  double WaveLength = 0.71073;
  Detector Det;
  Scan Goni;
  double SpotSigma = 0.004;  // 1/Angstrom
  double SpotPeak = 20000;
  double Background = 10;
  int SubSteps = 5;          // angles sampled across each frame
};

// Unit scattered direction of a pixel in the laboratory.
Vec3 PixelDirection(const Detector &det, double row, double column);
// Sample rotation at the scanned angle (degrees), row-major.
void SampleRotation(const Scan &scan, double angle, double m[9]);

// Frame k of the scan.
std::vector<uint16_t> ComputeFrame(const Experiment &e, int k);

struct FrameHeader {
  int Rows = 0, Columns = 0, Orientation = 0, Axis = 1;
  double PixelSize = 0, Distance = 0, BeamRow = 0, BeamColumn = 0, TwoTheta = 0;
  double Omega = 0, Phi = 0, Chi = 0, Start = 0, Increment = 0, WaveLength = 0;
};
FrameHeader HeaderOf(const Experiment &e, int k);
bool WriteFrame(const std::string &path, const FrameHeader &h, const std::vector<uint16_t> &px);
// Reads a frame file; pixels may be null for the header alone. False on any malformed input.
bool ReadFrame(const std::string &path, FrameHeader &h, std::vector<uint16_t> *pixels);

// Stoe X-Area image plates, in their own conventions: the beam runs along -z, omega and phi turn
// right-handed about +y and chi about +z, with the file's chi 270 degrees off, so the sample is
// turned by Ry(omega) Rz(chi + 270) Ry(phi); the crystal frame is the laboratory frame at all
// angles zero. Detector column c and line r lie at ((c - Cc) p, (r - Cr) p, -D) before the
// detector 2-theta turns the plate right-handed about +y. Frames hold width pixels per line.
struct StoeGeometry {
  int Width = 128, Height = 128;
  int X0 = 0, Y0 = 0, X1 = 127, Y1 = 127; // the beam centre is ((X0 + X1) / 2, (Y0 + Y1) / 2)
  double PixelSize = 0.5, Distance = 50;  // mm
  double TwoTheta = 0, Omega = 0, Chi = 0, Phi = 0; // degrees; the scanned one starts frame 0
  int ScanAxis = 1;                       // 0 phi, 1 omega
  double ScanWidth = 1;                   // degrees per frame
  int Frames = 90;
};

struct StoeExperiment {
  Crystal Xtal;
  double WaveLength = 0.71073;
  StoeGeometry Geo;
  double SpotSigma = 0.004, SpotPeak = 20000, Background = 10;
  int SubSteps = 5;
};

// Frame k of the Stoe scan, Width x Height values, line after line.
std::vector<int32_t> ComputeStoeFrame(const StoeExperiment &e, int k);
// The goniometer angles (degrees, chi in the file's zero) at the start of frame k.
void StoeAngles(const StoeGeometry &g, int k, double &omega, double &chi, double &phi);

// Runs write(k) for k = 0 .. frames - 1 on `threads` threads (0: all cores); false when any
// call returned false.
bool ForEachFrame(int frames, unsigned threads, const std::function<bool(int)> &write);

// Writes every frame of the experiment as prefix + three-digit number (first..) + ".rvx",
// computing frames on `threads` threads (0: all cores). Returns false on a write failure.
bool WriteScan(const Experiment &e, const std::string &prefix, int first, unsigned threads = 0);

} // namespace sim

#endif
