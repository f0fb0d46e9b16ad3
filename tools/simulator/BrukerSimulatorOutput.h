// Bruker output of the frame simulator: a simulated scan as Bruker frames (formats 86 and 100,
// pixels of 1, 2 or 4 bytes with their overflow tables, all 96 header records keyed) and the
// crystal's orientation matrix as a ".p4p" file. Header-only: include it in an executable that
// links the reconstruction library, which holds the Bruker frame writer.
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
  // Every one of the 96 header records keyed and filled as the instruments write them; false:
  // only the records that the readers read.
  bool AllRecords = true;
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

// The records of a frame's header that the readers do not read, keyed and filled as the
// instruments write them (the writer and SetGeometry fill the others).
inline void SetInstrumentRecords(BrukerFrameWriter &w, const Experiment &e, const BrukerFrameGeometry &g,
                                 const std::vector<uint32_t> &values, const std::string &name)
{
  using N = BrukerFrameWriter;
  const auto number = [](double v) { return N::Number(v); };
  uint32_t least = values.empty() ? 0 : values[0], most = least;
  size_t at = 0;
  double sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    least = std::min(least, values[i]);
    if (values[i] > most) {
      most = values[i];
      at = i;
    }
    sum += values[i];
  }
  const int columns = e.Det.Columns, rows = e.Det.Rows;
  // The angles at the end of the frame: the scanned one a step further.
  double end[4] = {g.TwoTheta, g.Omega, g.Phi, g.Chi};
  if (g.Axis >= 1 && g.Axis <= 4)
    end[g.Axis - 1] = g.Start + g.Increment;
  const std::pair<int, std::pair<const char *, std::string>> records[] = {
    {3, {"TYPE", "UNWARPED"}},
    {4, {"SITE", "RUVEX"}},
    {5, {"MODEL", "SIMULATED"}},
    {6, {"USER", "SIMULATOR"}},
    {7, {"SAMPLE", "simulated crystal"}},
    {8, {"SETNAME", ""}},
    {9, {"RUN", "1"}},
    {10, {"SAMPNUM", "0"}},
    {11, {"TITLE", ""}}, {12, {"TITLE", ""}}, {13, {"TITLE", ""}}, {14, {"TITLE", ""}},
    {15, {"TITLE", ""}}, {16, {"TITLE", ""}}, {17, {"TITLE", ""}}, {18, {"TITLE", ""}},
    {19, {"NCOUNTS", number(sum) + " 0"}},
    {21, {"MINIMUM", std::to_string(least)}},
    {22, {"MAXIMUM", std::to_string(most)}},
    {23, {"NONTIME", "0"}},
    {24, {"NLATE", "0"}},
    {25, {"FILENAM", name}},
    {26, {"CREATED", "12/17/26 04:00:00"}},
    {27, {"CUMULAT", "10.00"}},
    {28, {"ELAPSDR", "10.00 10.00"}},
    {29, {"ELAPSDA", "10.00 10.00"}},
    {30, {"OSCILLA", "0"}},
    {31, {"NSTEPS", "1"}},
    {32, {"RANGE", number(std::fabs(g.Increment))}},
    {38, {"NOVER64", "0 0 0"}},
    {42, {"WORDORD", "0"}},
    {43, {"LONGORD", "0"}},
    {44, {"TARGET", "Mo"}},
    {45, {"SOURCEK", "50.0"}},
    {46, {"SOURCEM", "30.0"}},
    {47, {"FILTER", "Parallel, graphite"}},
    {48, {"CELL", "1 1 1 90"}}, {49, {"CELL", "90 90 1"}},
    {50, {"MATRIX", "0 0 0 0 0"}}, {51, {"MATRIX", "0 0 0 0"}},
    {52, {"LOWTEMP", "0 0 0"}},
    {53, {"ZOOM", "0.5 0.5 1"}},
    {56, {"TRAILER", "0"}},
    {57, {"COMPRES", "NONE"}},
    {58, {"LINEAR", "1.00 0.00"}},
    {59, {"PHD", "0.68 0.051"}},
    {60, {"PREAMP", "0"}},
    {61, {"CORRECT", "UNKNOWN"}},
    {62, {"WARPFIL", "UNKNOWN"}},
    {64, {"MAXXY", std::to_string(at % columns) + " " + std::to_string(rows - 1 - static_cast<int>(at / columns))}},
    {66, {"ENDING", number(end[0]) + " " + number(end[1])}}, {67, {"ENDING", number(end[2]) + " " + number(end[3])}},
    {68, {"DETPAR", "0 0 0"}}, {69, {"DETPAR", "0 0 0"}},
    {70, {"LUT", "BB02.LUT"}},
    {71, {"DISPLIM", "0 63"}},
    {72, {"PROGRAM", "RUVEX simulator"}},
    {73, {"ROTATE", "0"}},
    {74, {"BITMASK", "$NULL"}},
    {75, {"OCTMASK", "0 0 0 " + std::to_string(columns - 1)}},
    {76, {"OCTMASK", std::to_string(rows - 1) + " " + std::to_string(rows - 1) + " " + std::to_string(columns - 1) +
                         " " + std::to_string(rows - 1)}},
    {77, {"ESDCELL", "0 0 0 0 0 0"}},
    {79, {"NEXP", "1 0 0 0 0"}},
    {80, {"CCDPARM", "1 1 1 1 65535"}},
    {81, {"CHEM", "?"}},
    {82, {"MORPH", "?"}},
    {83, {"CCOLOR", "?"}},
    {84, {"CSIZE", "?"}},
    {85, {"DNSMET", "?"}},
    {86, {"DARK", "NONE"}},
    {87, {"AUTORNG", "0 0 0 0 1"}},
    {88, {"ZEROADJ", "0 0 0 0"}},
    {89, {"XTRANS", "0 0 0"}},
    {90, {"HKL&XY", "0 0 0 0 0"}},
    {91, {"AXES2", "0 0 0 0"}},
    {92, {"ENDING2", "0 0 0 0"}},
    {93, {"FILTER2", "0 0 0 1"}},
    {94, {"LEPTOS", ""}},
    {95, {"CFR", ""}},
  };
  for (const auto &[i, record] : records)
    w.SetRecord(i, record.first, record.second);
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
  const BrukerFrameGeometry g = BrukerGeometryOf(e, k, o);
  w.SetGeometry(g);
  if (o.AllRecords)
    SetInstrumentRecords(w, e, g, values, path.substr(path.find_last_of('/') + 1));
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
