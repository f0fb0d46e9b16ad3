// vtkDiffractionImageReader: the 1D 2-theta plots.
#include "vtkDiffractionImageReader.h"

#include "ParallelParts.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.1415926;           // the plot's bin range

} // namespace

// Sizes the plot by the finest scan: one bin spans the angle that one pixel covers at the scan's
// detector distance, and the largest bin count of the mapped scans wins. A pixel of 0.1 at a
// distance of 100 gives Pi / atan(0.001), about 3141.6, so 3142 bins after adding 1 and
// truncating.
void vtkDiffractionImageReader::AllocatePlot1D()
{
  this->NumberOfPlot1DBins = 0;
  this->Plot1DTwoThetaRange[0] = 0;
  this->Plot1DTwoThetaRange[1] = Pi;
  for (int s = 0; s < this->MappedScans; ++s) {
    const ScanStruct &scan = this->Scans[s];
    double x = Pi / std::atan(scan.PixelSize / scan.SampleToDetectorDistance);
    // A pixel size of 0 makes x infinite or NaN, and such a scan is passed over. The cap is
    // applied before the cast so that the value fits an int.
    if (std::isfinite(x) && x > this->NumberOfPlot1DBins)
      this->NumberOfPlot1DBins = static_cast<int>(std::min(x + 1, 1e7));
  }
  delete[] this->Plot1DAverage;
  delete[] this->Plot1DMaximum;
  delete[] this->Plot1DCounts;
  // One element is allocated even when no scan gave a bin, so the pointers are valid; the trailing
  // () zeroes the sums, maxima and counts.
  const int n = std::max(this->NumberOfPlot1DBins, 1);
  this->Plot1DAverage = new double[n]();
  this->Plot1DMaximum = new double[n]();
  this->Plot1DCounts = new int[n]();
  // Cached bins were scaled to the former bin count and could index past the new arrays, so they
  // are dropped here.
  this->PlotBinsScan = -1;
}

// Bin of every pixel of scan s (-1: not binned); the same for every frame of the scan.
void vtkDiffractionImageReader::ComputePlotBins(int s)
{
  if (this->PlotBinsScan == s)
    return;
  const ScanStruct &scan = this->Scans[s];
  const int N = scan.Rows, W = scan.Columns, T = this->TrimOffWidth;
  // Pixels in the trimmed border, and those skipped below, keep this -1.
  this->PlotBins.assign(static_cast<size_t>(N) * W, -1);
  const double R = this->ScanRadius(s);
  const double range = this->Plot1DTwoThetaRange[1];
  const int bins = this->NumberOfPlot1DBins;
  ruvex::RunRanges(static_cast<size_t>(std::max(T, 0)), static_cast<size_t>(std::max(N - T, 0)), 16,
                   [&](size_t first, size_t end) {
    for (int r = static_cast<int>(first); r < static_cast<int>(end); ++r)
      for (int c = T; c < W - T; ++c) {
        double P[3];
        this->PixelToReciprocal(P, r, c, s);
        const double e = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
        // Beyond 2R the argument of asin would exceed 1 and give NaN.
        if (e > 2 * R)
          continue;
        // The length of P is 2R sin(theta), so t is 2-theta as a fraction of the range. For e = R,
        // asin(0.5) is 30 degrees, 2-theta is 60 degrees and t is 1/3: bin 1047 of 3142.
        const double t = 2 * std::asin(0.5 * e / R) / range;
        // Written as a negation so that NaN is rejected too; t = 1 would give an index one past
        // the last bin.
        if (!(t < 1))
          continue;
        this->PlotBins[static_cast<size_t>(r) * W + c] = static_cast<int>(bins * t);
      }
  });
  this->PlotBinsScan = s;
}

// Adds one frame to the running plot. Plot1DAverage holds plain sums until FinalizePlot1D divides
// them by the counts. The frame must hold Rows * Columns values of scan s.
template <typename T> void vtkDiffractionImageReader::AccumulatePlot1D(const T *frame, int, int s)
{
  if (!frame || !this->Plot1DAverage || this->NumberOfPlot1DBins < 1)
    return;
  this->ComputePlotBins(s);
  const size_t pixels = this->PlotBins.size();
  const int bins = this->NumberOfPlot1DBins;
  const double threshold = this->ThresholdBackground;
  const int *binOf = this->PlotBins.data();
  double *maximum = this->Plot1DMaximum, *average = this->Plot1DAverage;
  int *count = this->Plot1DCounts;
  // One pass over the frame on the calling thread: a bin lookup, a maximum and a sum per pixel
  // cost less than waking a thread team for every frame.
  (void)bins;
  for (size_t i = 0; i < pixels; ++i) {
    const int b = binOf[i];
    if (b < 0)
      continue;
    const double v = frame[i];
    if (v > maximum[b])
      maximum[b] = v;
    // The threshold applies to the average only: with a threshold of 10, a pixel of 8 can raise
    // the bin's maximum but is neither summed nor counted.
    if (v > threshold) {
      average[b] += v;
      ++count[b];
    }
  }
}

template void vtkDiffractionImageReader::AccumulatePlot1D(const uint8_t *, int, int);
template void vtkDiffractionImageReader::AccumulatePlot1D(const uint16_t *, int, int);
template void vtkDiffractionImageReader::AccumulatePlot1D(const uint32_t *, int, int);

// Turns the sums into averages, cuts the uncounted bins at both ends and moves the rest to index
// 0. It belongs once after the last frame, as a second call would divide the averages again.
void vtkDiffractionImageReader::FinalizePlot1D()
{
  const int n = this->NumberOfPlot1DBins;
  if (!this->Plot1DAverage || !this->Plot1DMaximum || !this->Plot1DCounts || n <= 0)
    return;
  // The full range and n are kept aside because the members they come from change below. With 100
  // bins counted from 10 to 59, the range becomes 0.1 to 0.59 of full, and the bin count goes to
  // 60, then to 50.
  const double full = this->Plot1DTwoThetaRange[1];
  int *cnt = this->Plot1DCounts;
  int j = 0;
  while (j < n && cnt[j] <= 0)
    ++j;
  if (j == n) {
    // No bin was counted: an empty plot.
    this->NumberOfPlot1DBins = 0;
    this->Plot1DTwoThetaRange[0] = this->Plot1DTwoThetaRange[1] = 0;
    this->Plot1DAverageRange[0] = this->Plot1DAverageRange[1] = 0;
    this->Plot1DMaximumRange[0] = this->Plot1DMaximumRange[1] = 0;
    return;
  }
  for (int i = n - 1; i >= 1; --i)
    if (cnt[i] > 0) {
      this->NumberOfPlot1DBins = i + 1;
      this->Plot1DTwoThetaRange[1] = double(i) / n * full;
      break;
    }
  this->Plot1DTwoThetaRange[0] = double(j) / n * full;
  double *avg = this->Plot1DAverage, *mx = this->Plot1DMaximum;
  this->Plot1DAverageRange[0] = this->Plot1DAverageRange[1] = avg[j] / cnt[j];
  this->Plot1DMaximumRange[0] = this->Plot1DMaximumRange[1] = mx[j];
  for (int m = j; m < this->NumberOfPlot1DBins; ++m) {
    // Since to is at most m, the shift works in place: each bin is read before it is overwritten.
    const int to = m - j;
    if (cnt[m] > 0) {
      avg[to] = avg[m] / cnt[m];
      mx[to] = mx[m];
      this->Plot1DAverageRange[0] = std::min(this->Plot1DAverageRange[0], avg[to]);
      this->Plot1DAverageRange[1] = std::max(this->Plot1DAverageRange[1], avg[to]);
      this->Plot1DMaximumRange[0] = std::min(this->Plot1DMaximumRange[0], mx[to]);
      this->Plot1DMaximumRange[1] = std::max(this->Plot1DMaximumRange[1], mx[to]);
    } else {
      // An uncounted bin inside the plot repeats its left neighbour. Bin j is counted, so to is at
      // least 1 here.
      avg[to] = avg[to - 1];
      mx[to] = mx[to - 1];
    }
    cnt[to] = cnt[m];
  }
  this->NumberOfPlot1DBins -= j;
}
