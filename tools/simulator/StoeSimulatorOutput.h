// Stoe output of the frame simulator: a simulated Stoe scan as X-Area frames (".xi", pixels
// stored plainly in 1, 2 or 4 bytes or byte-delta packed) named prefix + six digits + ".xi", and
// the crystal's orientation matrix as a ".crs" file. Header-only, over the X-Area frame writer.
#ifndef RUVEX_STOESIMULATOROUTPUT_H
#define RUVEX_STOESIMULATOROUTPUT_H

#include "FrameSimulator.h"
#include "StoeXAreaWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace sim {

struct StoeOptions {
  int Depth = 16;      // bits per plainly stored pixel: 8, 16 or 32
  bool Packed = false; // byte-delta packing (32-bit values)
  double Scale = 1.0;  // pixel values are the simulated ones times this factor
};

// Name of frame `number`: prefix + six digits + ".xi".
inline std::string StoeFrameName(const std::string &prefix, int number)
{
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06d.xi", number);
  return prefix + digits;
}

inline fixture::StoeFrame StoeFrameOf(const StoeExperiment &e, int k, const StoeOptions &o)
{
  const StoeGeometry &g = e.Geo;
  fixture::StoeFrame f;
  f.depth = o.Depth;
  f.packed = o.Packed;
  f.width = g.Width;
  f.height = g.Height;
  f.x0 = g.X0;
  f.y0 = g.Y0;
  f.x1 = g.X1;
  f.y1 = g.Y1;
  f.scanAxis = g.ScanAxis;
  f.wavelength = e.WaveLength;
  f.distance = g.Distance;
  f.pixelSize = g.PixelSize;
  f.twoTheta = g.TwoTheta;
  StoeAngles(g, k, f.omega, f.chi, f.phi);
  f.scanWidth = g.ScanWidth;
  const double top = o.Depth <= 8 ? 255.0 : o.Depth <= 16 && !o.Packed ? 65535.0 : 2147483647.0;
  for (int32_t v : ComputeStoeFrame(e, k))
    f.pixels.push_back(static_cast<int32_t>(std::min(top, std::floor(v * o.Scale + 0.5))));
  return f;
}

// Writes frames first.. of the experiment on `threads` threads (0: all cores).
inline bool WriteStoeScan(const StoeExperiment &e, const std::string &prefix, int first, const StoeOptions &o,
                          unsigned threads = 0)
{
  return ForEachFrame(e.Geo.Frames, threads, [&](int k) {
    return fixture::writeStoeXArea(StoeFrameName(prefix, first + k), StoeFrameOf(e, k, o));
  });
}

// The orientation matrix as a ".crs" file: rows OMAX, OMAY and OMAZ hold the x, y and z
// components of a*, b*, c* (1/Angstrom), among a few other lines of the kind such files carry.
inline bool WriteCrs(const std::string &path, const Crystal &x)
{
  std::ofstream out(path, std::ios::trunc);
  out << "TITLE Ruvex simulated crystal\n";
  out << "SYMM P 1\n";
  const char *keys[3] = {"OMAX", "OMAY", "OMAZ"};
  for (int row = 0; row < 3; ++row) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %.10g %.10g %.10g\n", keys[row], x.Ub[3 * row], x.Ub[3 * row + 1],
                  x.Ub[3 * row + 2]);
    out << line;
  }
  out << "END\n";
  return static_cast<bool>(out.flush());
}

} // namespace sim

#endif
