// Bruker output of the frame simulator: a simulated scan as Bruker frames (formats 86 and 100,
// pixels of 1, 2 or 4 bytes with their overflow tables) and the crystal's orientation matrix as a
// ".p4p" file. Header-only: include it in an executable that links the reconstruction library,
// which holds the Bruker frame writer.
#ifndef RUVEX_BRUKERSIMULATOROUTPUT_H
#define RUVEX_BRUKERSIMULATOROUTPUT_H

#include "BrukerFrameWriter.h"
#include "FrameSimulator.h"
#include "SimulatedFrameReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace sim {

struct BrukerOptions {
  int Format = 100;
  int BytesPerPixel = 2;
  int Version = 11;
  // Frames per run: 0 puts the whole scan in one run (NFRAMES = frames, NUMBER counting), 1 writes
  // one frame per file (NFRAMES 1), n > 1 splits the scan into runs of n frames.
  int FramesPerRun = 0;
  // Part of the distance that the header gives as the detector's correction (DETTYPE).
  double DistanceCorrection = 0.8;
  // Pixel values are the simulated ones times this factor (so they can exceed 16 bits).
  double Scale = 1.0;
};

// Name of frame `number` of a Bruker series: prefix + four digits + ".sfrm".
inline std::string BrukerFrameName(const std::string &prefix, int number)
{
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d.sfrm", number);
  return prefix + digits;
}

// The scan record of frames first..last of a series written by WriteBrukerScan, as the frame
// reader dialog fills it before the reader reads the headers.
inline ScanStruct BrukerScanOf(const std::string &prefix, int first, int last)
{
  ScanStruct scan = SimulatedFrameReader::MakeScan(prefix, first, last);
  scan.SetFilePattern("%s%04d.sfrm");
  return scan;
}

// Header geometry of frame k. The Bruker beam centre counts its row from the last row, and the
// pixel size is given as pixels per cm at 512 rows.
inline BrukerFrameGeometry BrukerGeometryOf(const Experiment &e, int k, const BrukerOptions &o)
{
  const FrameHeader h = HeaderOf(e, k);
  BrukerFrameGeometry g;
  g.Version = o.Version;
  g.Start = h.Start;
  g.Increment = h.Increment;
  const int run = o.FramesPerRun > 0 ? o.FramesPerRun : e.Goni.Frames;
  g.NumberOfFrames = o.FramesPerRun == 1 ? 1 : std::min(run, e.Goni.Frames - k / run * run);
  g.Number = o.FramesPerRun == 1 ? 1 : k % run + 1;
  g.TwoTheta = h.TwoTheta;
  g.Omega = h.Omega;
  g.Phi = h.Phi;
  g.Chi = h.Chi;
  g.CenterX = h.BeamColumn;
  g.CenterY = (h.Rows - 1) - h.BeamRow;
  g.Distance = h.Distance - o.DistanceCorrection;
  g.WaveLength = h.WaveLength;
  g.Axis = h.Axis + 1;
  g.DetectorType = "CCD-PXL-KAF2 " + BrukerFrameWriter::Number(512.0 / h.Rows / h.PixelSize) + " " +
                   BrukerFrameWriter::Number(o.DistanceCorrection);
  return g;
}

inline bool WriteBrukerFrame(const Experiment &e, int k, const BrukerOptions &o, const std::string &path)
{
  if (e.Det.Orientation != 0)
    return false; // Bruker frames carry no detector orientation
  const std::vector<uint16_t> frame = ComputeFrame(e, k);
  std::vector<uint32_t> values(frame.size());
  for (size_t i = 0; i < frame.size(); ++i)
    values[i] = static_cast<uint32_t>(std::min(4294967295.0, std::floor(frame[i] * o.Scale + 0.5)));
  BrukerFrameWriter w;
  w.SetFormat(o.Format);
  w.SetBytesPerPixel(o.BytesPerPixel);
  w.SetGeometry(BrukerGeometryOf(e, k, o));
  w.SetImage(e.Det.Rows, e.Det.Columns, std::move(values));
  return w.Write(path);
}

// Writes every frame of the experiment, numbered first.., on `threads` threads (0: all cores).
inline bool WriteBrukerScan(const Experiment &e, const std::string &prefix, int first, const BrukerOptions &o,
                            unsigned threads = 0)
{
  return ForEachFrame(e.Goni.Frames, threads,
                      [&](int k) { return WriteBrukerFrame(e, k, o, BrukerFrameName(prefix, first + k)); });
}

// The orientation matrix as a ".p4p" file: rows ORT1 to ORT3 hold the x, y and z components of
// a*, b*, c* (1/Angstrom), beside a few other lines of the kind such files carry.
inline bool WriteP4P(const std::string &path, const Crystal &x)
{
  std::ofstream out(path, std::ios::trunc);
  out << "FILEID Ruvex simulated crystal\n";
  out << "SITEID simulator\n";
  const char *keys[3] = {"ORT1", "ORT2", "ORT3"};
  for (int row = 0; row < 3; ++row) {
    out << keys[row];
    for (int col = 0; col < 3; ++col)
      out << ' ' << BrukerFrameWriter::Number(x.Ub[3 * row + col]);
    out << '\n';
  }
  out << "ZEROS 0 0 0 0 0 0 0\n";
  return static_cast<bool>(out.flush());
}

} // namespace sim

#endif
