// Shared helpers of the reconstruction tests: simulated frame series on disk, readers over them,
// and peak finding in a reconstructed volume.
#ifndef RUVEX_TEST_SIMULATIONFIXTURE_H
#define RUVEX_TEST_SIMULATIONFIXTURE_H

#include "FrameSimulator.h"
#include "ReconstructionReporter.h"
#include "SimulatedFrameReader.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

inline std::string DataDir()
{
  const char *d = std::getenv("RUVEX_TEST_DATA");
  return (d ? std::string(d) : std::filesystem::temp_directory_path().string()) + "/";
}

// Records reports instead of showing boxes.
struct RecordingReporter : ReconstructionReporter {
  std::vector<std::string> Texts;
  ReconstructionReporter *Previous;
  RecordingReporter() { Previous = ReconstructionReporter::Install(this); }
  ~RecordingReporter() override { ReconstructionReporter::Install(Previous); }
  void Report(const char *, const char *text) override { Texts.emplace_back(text); }
};

// A small monoclinic crystal in a general orientation; 128 x 128 detector.
inline sim::Experiment SmallExperiment()
{
  sim::Experiment e;
  e.Xtal = sim::Crystal::FromCell(4.6, 5.1, 5.6, 90, 103, 90);
  e.Xtal.Rotate({0.3, -0.5, 0.8}, 37);
  e.WaveLength = 0.71073;
  e.Det.Rows = e.Det.Columns = 128;
  e.Det.PixelSize = 0.05;
  e.Det.Distance = 5.0;
  e.Det.BeamRow = 61.3;
  e.Det.BeamColumn = 66.8;
  e.Goni.Frames = 90;
  e.Goni.Increment = 1.0;
  e.SpotSigma = 0.025;
  e.SpotPeak = 20000;
  e.Background = 10;
  e.SubSteps = 4;
  return e;
}

// Writes the frames (once per name) and returns the scan's file prefix.
inline std::string WriteFrames(const sim::Experiment &e, const std::string &name)
{
  std::string prefix = (name[0] == '/' ? std::string() : DataDir()) + name + "_";
  if (!sim::WriteScan(e, prefix, 1))
    return std::string();
  return prefix;
}

inline ScanStruct ScanOf(vtkDiffractionImageReader *reader, const std::string &prefix,
                         int frames)
{
  ScanStruct scan = SimulatedFrameReader::MakeScan(prefix, 1, frames);
  reader->ReadScanInfo(scan);
  return scan;
}

// The record of a simulated Bruker run prefix0001.sfrm ... as the dialog fills it, before the
// reader reads its headers.
inline ScanStruct BrukerRun(const std::string &prefix, int frames)
{
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern("%s%04d.sfrm");
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = frames;
  return scan;
}

inline void SetAxes(vtkDiffractionImageReader *reader, const sim::Crystal &x)
{
  for (int i = 0; i < 3; ++i) {
    sim::Vec3 v = x.Star(i);
    reader->SetAxis(v.x, v.y, v.z, i);
  }
}

struct Peak {
  double World[3];   // centroid, world units
  double Hkl[3];     // fractional Miller indices
  double Height;
  bool Complete;     // every voxel of the 5x5x5 block was sampled (not cut by the coverage)
};

// Miller indices of a world point through the reader's a*, b*, c* (world units).
template <typename Reader> void WorldToHkl(Reader *r, const double w[3], double hkl[3])
{
  const double m[9] = {r->aStar[0], r->bStar[0], r->cStar[0], r->aStar[1], r->bStar[1],
                       r->cStar[1], r->aStar[2], r->bStar[2], r->cStar[2]};
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                         (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                         (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                         (m[0] * m[4] - m[1] * m[3]) / det};
  for (int i = 0; i < 3; ++i)
    hkl[i] = inv[3 * i] * w[0] + inv[3 * i + 1] * w[1] + inv[3 * i + 2] * w[2];
}

// Local maxima above `threshold` (3x3x3 neighbourhood), with the centroid of the 5x5x5 block
// around each (weights above `background`). Peaks touching the volume's edge are left out.
template <typename Reader>
std::vector<Peak> FindPeaks(Reader *r, vtkImageData *img, double threshold, double background)
{
  std::vector<Peak> peaks;
  int d[3];
  img->GetDimensions(d);
  double origin[3], spacing[3];
  img->GetOrigin(origin);
  img->GetSpacing(spacing);
  auto *v = static_cast<unsigned short *>(img->GetScalarPointer());
  auto at = [&](int i, int j, int k) { return v[(static_cast<size_t>(k) * d[1] + j) * d[0] + i]; };
  for (int k = 2; k < d[2] - 2; ++k)
    for (int j = 2; j < d[1] - 2; ++j)
      for (int i = 2; i < d[0] - 2; ++i) {
        const unsigned short c = at(i, j, k);
        if (c < threshold)
          continue;
        bool max = true;
        for (int dk = -1; dk <= 1 && max; ++dk)
          for (int dj = -1; dj <= 1 && max; ++dj)
            for (int di = -1; di <= 1 && max; ++di) {
              if (!di && !dj && !dk)
                continue;
              unsigned short n = at(i + di, j + dj, k + dk);
              // ties: the first in index order wins
              if (n > c || (n == c && (dk < 0 || (dk == 0 && (dj < 0 || (dj == 0 && di < 0))))))
                max = false;
            }
        if (!max)
          continue;
        double sw = 0, s[3] = {0, 0, 0};
        bool complete = true;
        for (int dk = -2; dk <= 2; ++dk)
          for (int dj = -2; dj <= 2; ++dj)
            for (int di = -2; di <= 2; ++di) {
              complete = complete && at(i + di, j + dj, k + dk) != 0;
              double w = at(i + di, j + dj, k + dk) - background;
              if (w <= 0)
                continue;
              sw += w;
              s[0] += w * (i + di);
              s[1] += w * (j + dj);
              s[2] += w * (k + dk);
            }
        Peak p;
        for (int a = 0; a < 3; ++a)
          p.World[a] = origin[a] + spacing[a] * s[a] / sw;
        WorldToHkl(r, p.World, p.Hkl);
        p.Height = c;
        p.Complete = complete;
        peaks.push_back(p);
      }
  return peaks;
}

// Centroid of the voxels above `background` within a sphere of `radius` voxels, re-centred on
// the centroid until it settles (a window centred on the peak does not bias it); false when that
// sphere is not wholly sampled (a peak cut by the detector's or the scan's coverage).
inline bool Centroid(vtkImageData *img, const double world[3], double radius, double background, double out[3])
{
  int d[3];
  img->GetDimensions(d);
  double o[3], sp[3];
  img->GetOrigin(o);
  img->GetSpacing(sp);
  double c[3];
  for (int a = 0; a < 3; ++a)
    c[a] = (world[a] - o[a]) / sp[a];
  auto *v = static_cast<unsigned short *>(img->GetScalarPointer());
  const int half = static_cast<int>(std::ceil(radius));
  for (int pass = 0; pass < 8; ++pass) {
    int lo[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = static_cast<int>(std::lround(c[a])) - half;
      if (lo[a] < 0 || lo[a] + 2 * half >= d[a])
        return false;
    }
    double sw = 0, s[3] = {0, 0, 0};
    for (int k = lo[2]; k <= lo[2] + 2 * half; ++k)
      for (int j = lo[1]; j <= lo[1] + 2 * half; ++j)
        for (int i = lo[0]; i <= lo[0] + 2 * half; ++i) {
          const double r2 = (i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) + (k - c[2]) * (k - c[2]);
          if (r2 > radius * radius)
            continue;
          const unsigned short value = v[(static_cast<size_t>(k) * d[1] + j) * d[0] + i];
          if (value == 0)
            return false;
          const double w = value - background;
          if (w <= 0)
            continue;
          sw += w;
          s[0] += w * i;
          s[1] += w * j;
          s[2] += w * k;
        }
    if (sw <= 0)
      return false;
    for (int a = 0; a < 3; ++a)
      c[a] = s[a] / sw;
  }
  for (int a = 0; a < 3; ++a)
    out[a] = o[a] + sp[a] * c[a];
  return true;
}


// Peaks of a reconstructed simulated crystal: their distance from integer [h,k,l] through the
// reader's own a*, b*, c*, and their 2-theta (Ewald radius 2048 in world units) against the
// simulator's lattice point, over the peaks whose neighbourhood was wholly sampled.
struct PeakCheck {
  size_t Peaks = 0, Measured = 0;
  double WorstHkl = 0;         // over every peak whose 5 x 5 x 5 block was sampled
  double WorstHklMeasured = 0; // over the wholly sampled ones
  double WorstTwoTheta = 0;
};

template <typename Reader>
PeakCheck CheckPeaks(Reader *reader, vtkImageData *img, const sim::Crystal &xtal, double waveLength,
                     double background)
{
  const double deg = 3.14159265358979323846 / 180.0;
  PeakCheck check;
  for (const Peak &p : FindPeaks(reader, img, 8000, background + 5)) {
    if (!p.Complete)
      continue;
    ++check.Peaks;
    // A volume without axes gives no [h,k,l]: such a peak lies infinitely far from any.
    const auto far = [](double d) { return std::isfinite(d) ? d : HUGE_VAL; };
    double hkl[3], offset = 0;
    for (int a = 0; a < 3; ++a) {
      hkl[a] = std::round(p.Hkl[a]);
      offset = std::max(offset, far(std::fabs(p.Hkl[a] - hkl[a])));
    }
    check.WorstHkl = std::max(check.WorstHkl, offset);
    // A peak cut by the coverage has a shifted centroid: only wholly sampled ones are measured.
    double w[3];
    if (!Centroid(img, p.World, 6.0, background + 5, w))
      continue;
    ++check.Measured;
    check.WorstHklMeasured = std::max(check.WorstHklMeasured, offset);
    const double measured = 2 * std::asin(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) / (2 * 2048.0)) / deg;
    const sim::Vec3 g = xtal.Point(hkl[0], hkl[1], hkl[2]);
    const double expected = 2 * std::asin(waveLength * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) / 2) / deg;
    check.WorstTwoTheta = std::max(check.WorstTwoTheta, far(std::fabs(measured - expected)));
  }
  std::printf("%zu peaks, %zu wholly sampled, largest [h,k,l] offset %.3f (%.3f wholly sampled), largest 2-theta difference %.4f degrees\n",
              check.Peaks, check.Measured, check.WorstHkl, check.WorstHklMeasured, check.WorstTwoTheta);
  return check;
}

} // namespace fixture

#endif
