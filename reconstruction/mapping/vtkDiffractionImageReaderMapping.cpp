// vtkDiffractionImageReader: the mapping lists, which voxel crosses the Ewald sphere where in
// which frame.
#include "vtkDiffractionImageReader.h"

#include "FrameAngle.h"
#include "ThreadTeam.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr double TwoPi = 6.283185307179586;

inline void MatVec(double out[3], const double m[9], const double v[3])
{
  double x = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
  double y = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
  double z = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Index range of voxels i (position origin + i) with lo <= position <= hi, within [0, n).
bool VoxelRange(double origin, double lo, double hi, int n, long long &first, long long &last)
{
  if (!(lo <= hi) || n < 1)
    return false;
  const double eps = 1e-9;
  double f = std::ceil(lo - origin - eps);
  double l = std::floor(hi - origin + eps);
  if (f < 0)
    f = 0;
  if (l > n - 1)
    l = n - 1;
  if (!(f <= l))
    return false;
  first = static_cast<long long>(f);
  last = static_cast<long long>(l);
  return true;
}

} // namespace

long long vtkDiffractionImageReader::VoxelIndexOf(const double h[3]) const
{
  long long idx[3];
  for (int d = 0; d < 3; ++d) {
    // Rounded to the nearest voxel: for f >= 0, the cast is the floor, and floor(f) < n
    // exactly when f < n.
    const double f = h[d] - this->VolumeBounds[d] + 0.5;
    if (!(f >= 0) || !(f < this->Dimensions[d]))
      return -1;
    idx[d] = static_cast<long long>(f);
  }
  return (idx[2] * this->Dimensions[1] + idx[1]) * this->Dimensions[0] + idx[0];
}

namespace {

// The hits of one mapping chunk of a scan, gathered on its thread.
struct ChunkHits {
  int Scan = 0;
  std::vector<FrameVoxelMappingFound> Hits;
};

} // namespace

// While a mapping thread works on a chunk: where its hits go.
static thread_local ChunkHits *MappingScratch __attribute__((tls_model("initial-exec"))) = nullptr;

bool vtkDiffractionImageReader::AppendHit(int s, int k, const FrameVoxelMapping &hit)
{
  FrameVoxelMappingList *lists = this->m_framePixelToVoxelMappingList[s];
  if (!lists || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return false;
  if (ChunkHits *scratch = MappingScratch) {
    if (s != scratch->Scan)
      return false;
    try {
      scratch->Hits.push_back({k, hit});
    } catch (const std::bad_alloc &) {
      this->MappingFailed.store(true);
      return false;
    }
    return true;
  }
  // Outside the mapping: into the frame's own list.
  if (!Append(lists[k], hit)) {
    this->MappingFailed.store(true);
    return false;
  }
  return true;
}

// Left * R(n, a) * Right * h, inlined into the mapping.
static inline void TurnToLab(double out[3], const double left[9], const double n[3],
                             const double right[9], double sinA, double cosA, const double h[3])
{
  double w[3];
  MatVec(w, right, h);
  // w turned about the scan axis: w cos + (n x w) sin + n (n.w)(1 - cos).
  const double nw = (n[0] * w[0] + n[1] * w[1] + n[2] * w[2]) * (1 - cosA);
  const double t[3] = {w[0] * cosA + (n[1] * w[2] - n[2] * w[1]) * sinA + n[0] * nw,
                       w[1] * cosA + (n[2] * w[0] - n[0] * w[2]) * sinA + n[1] * nw,
                       w[2] * cosA + (n[0] * w[1] - n[1] * w[0]) * sinA + n[2] * nw};
  MatVec(out, left, t);
}

void vtkDiffractionImageReader::RotateToLab(double out[3], double sinA, double cosA,
                                            const double h[3], int s) const
{
  const ScanKinematics &kin = this->Kinematics[s];
  TurnToLab(out, kin.Left, kin.Axis, kin.Right, sinA, cosA, h);
}

bool vtkDiffractionImageReader::FrameOfAngle(double sinA, double cosA, int s, int &k,
                                             double &offset) const
{
  const ScanStruct &scan = this->Scans[s];
  if (!(scan.AngleIncrement != 0))
    return false;
  return ruvex::FramePosition(std::atan2(sinA, cosA), scan, k, offset);
}

bool vtkDiffractionImageReader::InsideTrim(int s, float row, float column) const
{
  const ScanStruct &scan = this->Scans[s];
  const float T = static_cast<float>(this->TrimOffWidth);
  return T <= row && row <= static_cast<float>(scan.Rows - this->TrimOffWidth - 1) &&
         T <= column && column <= static_cast<float>(scan.Columns - this->TrimOffWidth - 1);
}

bool vtkDiffractionImageReader::MapCrossingToFrame(double sinA, double cosA, double scratch[9],
                                                   const double h[3], int s)
{
  const ScanStruct &scan = this->Scans[s];
  const ScanKinematics &kin = this->Kinematics[s];
  const double delta = scan.AngleIncrement;
  if (!(delta != 0))
    return false;
  // A quick test for angles well outside the scan (the exact one follows below).
  if (kin.RangeTest && cosA * kin.MidCos + sinA * kin.MidSin < kin.HalfCos - 1e-9)
    return false;

  // Laboratory point, scattered direction from the sphere's centre, detector frame; the
  // detector test comes first, as it needs no angle.
  double p[3], u[3], kv[3];
  TurnToLab(p, kin.Left, kin.Axis, kin.Right, sinA, cosA, h);
  kv[0] = p[0] + kin.Radius;
  kv[1] = p[1];
  kv[2] = p[2];
  MatVec(u, scan.TwoThetaRotation, kv);
  if (!(u[0] > 0))
    return false;
  const double tanH = -u[1] / u[0];
  const double tanV = u[2] / u[0];
  const double *tl = kin.TanLimits;
  if (!(tanH > tl[0] && tanH < tl[1] && tanV > tl[2] && tanV < tl[3]))
    return false;
  const double K = scan.SampleToDetectorDistance / scan.PixelSize;
  const int o = scan.DetectorOrientation;
  const double column = (o >= 2 ? -tanH : tanH) * K + scan.BeamCenterColumn;
  const double row = (o == 0 || o == 2) ? scan.BeamCenterRow - tanV * K
                                        : scan.BeamCenterRow + tanV * K;
  int k;
  if (!ruvex::FrameOfCrossing(sinA, cosA, scan, this->MaxFrameOffsetAngle, k))
    return false;
  return this->RecordHit(s, k, h, row, column);
}

bool vtkDiffractionImageReader::RecordHit(int s, int k, const double h[3], double row, double column)
{
  FrameVoxelMapping hit;
  hit.Row = static_cast<float>(row);
  hit.Column = static_cast<float>(column);
  if (!this->InsideTrim(s, hit.Row, hit.Column))
    return false;
  const long long index = this->VoxelIndexOf(h);
  if (index < 0)
    return false;
  hit.VoxelIndex = static_cast<int>(index);
  return this->AppendHit(s, k, hit);
}

bool vtkDiffractionImageReader::SolveEwaldCrossing(double x, double y, double z, int s)
{
  const ScanKinematics &kin = this->Kinematics[s];
  if (!kin.Valid)
    return false;
  const double R = kin.Radius;
  const double h[3] = {x, y, z};
  const double h2 = x * x + y * y + z * z;
  // Outside the limiting sphere, or at a distance from the origin that no pixel records.
  if (h2 > kin.Limit2 || h2 < kin.Shell2[0] || h2 > kin.Shell2[1])
    return false;
  // The x component of Left * Rot(n, a) * w must equal -|h|^2 / 2R:
  // A cos a - B sin a = C.
  double w[3];
  MatVec(w, kin.Right, h);
  const double *l = kin.Left; // first row
  const double *n = kin.Axis;
  const double ln = kin.LeftAxis;
  const double nw = n[0] * w[0] + n[1] * w[1] + n[2] * w[2];
  const double lw = l[0] * w[0] + l[1] * w[1] + l[2] * w[2];
  const double nxw[3] = {n[1] * w[2] - n[2] * w[1], n[2] * w[0] - n[0] * w[2],
                         n[0] * w[1] - n[1] * w[0]};
  const double A = lw - ln * nw;
  const double B = -(l[0] * nxw[0] + l[1] * nxw[1] + l[2] * nxw[2]);
  const double C = -h2 / (2 * R) - ln * nw;
  // Both solutions (cos a, sin a) = (A C + B t, -B C + A t) / rho^2, t = +-sqrt(rho^2 - C^2),
  // with rho^2 = A^2 + B^2: exact for every A (A = 0 included), one crossing for a tangent.
  const double rho2 = A * A + B * B;
  if (!(rho2 > 0))
    return false;
  const double disc = rho2 - C * C;
  if (!(disc >= 0))
    return false;
  const double t = std::sqrt(disc);
  double scratch[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  bool any = this->MapCrossingToFrame((A * t - B * C) / rho2, (A * C + B * t) / rho2, scratch, h, s);
  if (t > 0)
    any |= this->MapCrossingToFrame((-A * t - B * C) / rho2, (A * C - B * t) / rho2, scratch, h, s);
  return any;
}

bool vtkDiffractionImageReader::PrepareMapping()
{
  this->FreeMappingLists();
  // Chunks of the mapping: each plane of constant z, split into bands of rows when there are
  // few planes, so that many small chunks keep every thread busy. The chunks do not depend on
  // the number of threads, and the lists of a frame, taken in chunk order, run through the
  // volume in memory order.
  const int planes = std::max(1, this->Dimensions[2]);
  const int rows = std::max(1, this->Dimensions[1]);
  this->MappingBands = std::min(rows, std::max(1, (256 + planes - 1) / planes));
  const long long chunks = static_cast<long long>(planes) * this->MappingBands;
  if (chunks > INT_MAX)
    return false;
  this->MappingChunks = static_cast<int>(chunks);
  this->MappingFailed.store(false);
  for (int s = 0; s < this->NumberOfScans; ++s) {
    const ScanStruct &scan = this->Scans[s];
    const size_t n = static_cast<size_t>(std::max(scan.NumberOfFrames, 0));
    this->m_framePixelToVoxelMappingList[s] = new (std::nothrow) FrameVoxelMappingList[n ? n : 1];
    this->MappingBlocks[s] = new (std::nothrow) FrameVoxelMappingBlock *[this->MappingChunks]();
    if (!this->m_framePixelToVoxelMappingList[s] || !this->MappingBlocks[s])
      return false;
    double *tl = this->Kinematics[s].TanLimits;
    for (int i = 0; i < 4; ++i)
      tl[i] = std::tan(scan.DetectorAngleLimits[i]);
    this->ComputeDetectorShell(s);
    ScanKinematics &kin = this->Kinematics[s];
    kin.Radius = this->ScanRadius(s);
    kin.Limit2 = 4 * kin.Radius * kin.Radius;
    const double *l = kin.Left, *axis = kin.Axis;
    kin.LeftAxis = l[0] * axis[0] + l[1] * axis[1] + l[2] * axis[2];
    const double span = std::fabs(scan.NumberOfFrames * scan.AngleIncrement);
    const double middle = scan.StartAngle + (scan.AngleIncrement < 0 ? -span : span) / 2;
    kin.RangeTest = std::isfinite(span) && std::isfinite(middle) && span < TwoPi - 1e-6;
    kin.MidCos = std::cos(middle);
    kin.MidSin = std::sin(middle);
    kin.HalfCos = std::cos(span / 2);
  }
  return true;
}

// The range of |P| over the detector's pixels, from a grid of samples widened by the largest
// step between neighbouring samples, so that no recordable voxel falls outside it.
void vtkDiffractionImageReader::ComputeDetectorShell(int s)
{
  const ScanStruct &scan = this->Scans[s];
  double *shell = this->Kinematics[s].Shell2;
  shell[0] = 0;
  shell[1] = HUGE_VAL;
  if (scan.Rows < 2 || scan.Columns < 2)
    return;
  constexpr int G = 48;
  std::vector<double> length((G + 1) * (G + 1));
  for (int a = 0; a <= G; ++a)
    for (int b = 0; b <= G; ++b) {
      double P[3];
      this->PixelToReciprocal(P, static_cast<int>(static_cast<long long>(scan.Rows - 1) * a / G),
                              static_cast<int>(static_cast<long long>(scan.Columns - 1) * b / G), s);
      length[a * (G + 1) + b] = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    }
  double lo = HUGE_VAL, hi = 0, step = 0;
  for (int a = 0; a <= G; ++a)
    for (int b = 0; b <= G; ++b) {
      const double l = length[a * (G + 1) + b];
      lo = std::min(lo, l);
      hi = std::max(hi, l);
      if (a < G)
        step = std::max(step, std::fabs(l - length[(a + 1) * (G + 1) + b]));
      if (b < G)
        step = std::max(step, std::fabs(l - length[a * (G + 1) + b + 1]));
    }
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(step))
    return;
  lo = std::max(0.0, lo - 2 * step - 1);
  hi = hi + 2 * step + 1;
  shell[0] = lo * lo;
  shell[1] = hi * hi;
}

void vtkDiffractionImageReader::FreeMappingLists()
{
  for (auto &lists : this->m_framePixelToVoxelMappingList) {
    delete[] lists;
    lists = nullptr;
  }
  for (auto &blocks : this->MappingBlocks) {
    delete[] blocks;
    blocks = nullptr;
  }
  this->MappingStore.Clear();
}

const FrameVoxelMapping *vtkDiffractionImageReader::ChunkHitsOf(int s, int k, int c,
                                                                 int &count) const
{
  const FrameVoxelMappingBlock *block = this->MappingBlocks[s] ? this->MappingBlocks[s][c] : nullptr;
  if (!block) {
    count = 0;
    return nullptr;
  }
  return block->Items(k, count);
}

int vtkDiffractionImageReader::HitCount(int s, int k) const
{
  const FrameVoxelMappingList *lists = this->m_framePixelToVoxelMappingList[s];
  if (!lists || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return 0;
  long long n = lists[k].Count;
  for (int c = 0; c < this->MappingChunks; ++c) {
    int count;
    this->ChunkHitsOf(s, k, c, count);
    n += count;
  }
  return static_cast<int>(std::min<long long>(n, INT_MAX));
}

std::vector<FrameVoxelMapping> vtkDiffractionImageReader::CollectHits(int s, int k) const
{
  std::vector<FrameVoxelMapping> hits;
  if (s < 0 || s >= this->NumberOfScans || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return hits;
  const FrameVoxelMappingList *lists = this->m_framePixelToVoxelMappingList[s];
  if (!lists)
    return hits;
  hits.assign(lists[k].Items, lists[k].Items + lists[k].Count);
  for (int c = 0; c < this->MappingChunks; ++c) {
    int count;
    const FrameVoxelMapping *items = this->ChunkHitsOf(s, k, c, count);
    hits.insert(hits.end(), items, items + count);
  }
  return hits;
}

void vtkDiffractionImageReader::BuildMappingLists(int s)
{
  const ScanStruct &scan = this->Scans[s];
  const double *B = scan.ScanBounds;
  const double *V = this->VolumeBounds;
  FrameVoxelMappingBlock **blocks = this->MappingBlocks[s];
  long long i0, i1, j0, j1, k0, k1;
  if (!blocks || !VoxelRange(V[0], B[0], B[3], this->Dimensions[0], i0, i1) ||
      !VoxelRange(V[1], B[1], B[4], this->Dimensions[1], j0, j1) ||
      !VoxelRange(V[2], B[2], B[5], this->Dimensions[2], k0, k1))
    return;
  // Planes of constant z, rows along y, x innermost: the hits of a frame then run through the
  // volume in memory order. Chunks are handed out one at a time, so that the threads share the
  // uneven work of the swept region.
  const int bands = this->MappingBands, chunks = this->MappingChunks;
  const long long D1 = this->Dimensions[1];
  const long long todo = (k1 - k0 + 1) * bands;
  if (static_cast<long long>(k1 + 1) * bands > chunks)
    return;
  const int scans = std::max(1, this->MappedScans);
  std::atomic<long long> done{0};
#pragma omp parallel num_threads(ruvex::TeamThreads())
  {
    ChunkHits chunk;
    chunk.Scan = s;
    // Room for the largest chunks at once, freshly mapped: only the pages used become resident,
    // and all go back to the system at the end. Without it the scratch grows as it needs.
    try {
      chunk.Hits.reserve(FreshlyMappedBytes / sizeof(FrameVoxelMappingFound));
    } catch (const std::bad_alloc &) {
    }
    FrameVoxelMappingStore::Cursor cursor;
    MappingScratch = &chunk;
#pragma omp for schedule(dynamic, 1)
    for (long long q = 0; q < todo; ++q) {
      if (this->MappingFailed.load(std::memory_order_relaxed))
        continue; // the pass fails: no need to map the rest
      const long long k = k0 + q / bands, b = q % bands;
      const long long first = std::max(j0, D1 * b / bands);
      const long long last = std::min(j1, D1 * (b + 1) / bands - 1);
      const double z = V[2] + static_cast<double>(k);
      for (long long j = first; j <= last; ++j) {
        const double y = V[1] + static_cast<double>(j);
        for (long long i = i0; i <= i1; ++i)
          this->SolveEwaldCrossing(V[0] + static_cast<double>(i), y, z, s);
      }
      if (!FrameVoxelMappingBlock::Make(chunk.Hits.data(), chunk.Hits.size(), this->MappingStore,
                                        cursor, blocks[k * bands + b]))
        this->MappingFailed.store(true);
      chunk.Hits.clear();
      const long long finished = ++done;
      if (omp_get_thread_num() == 0)
        this->UpdateProgress(0.6 * (s + double(finished) / double(todo)) / scans);
    }
    MappingScratch = nullptr;
  }
}
