#include "vtkStoeFrameSeries.h"

#include "vtkStoeReader.h"

#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>

#include <algorithm>
#include <cmath>

vtkStandardNewMacro(vtkStoeFrameSeries);

void vtkStoeFrameSeries::ToFamily(double out[3], const double stoe[3])
{
  const double x = stoe[0], y = stoe[1], z = stoe[2];
  out[0] = -z;
  out[1] = -x;
  out[2] = y;
}

void vtkStoeFrameSeries::FromFamily(double out[3], const double family[3])
{
  const double x = family[0], y = family[1], z = family[2];
  out[0] = -y;
  out[1] = z;
  out[2] = -x;
}

void vtkStoeFrameSeries::TakeScans()
{
  vtkStoeReader *stoe = this->Stoe;
  for (int s = 0; s < stoe->NumberOfScans; ++s) {
    const vtkStoeReader::StoeScan &in = stoe->Scans[s];
    ScanStruct scan;
    scan.WaveLength = stoe->m_wavelen; // one Ewald radius for every scan
    scan.SampleToDetectorDistance = in.SampleToDetectorDistance;
    scan.PixelSize = in.PixelSize;
    scan.Rows = in.FrameHeight;
    scan.Columns = in.FrameWidth;
    scan.BeamCenterRow = in.BeamCenterRow;
    scan.BeamCenterColumn = in.BeamCenterColumn;
    scan.DetectorOrientation = 1;
    scan.BytesPerPixel = 4;
    scan.TwoTheta = in.TwoTheta;
    scan.Omega = in.Omega;
    scan.Phi = -in.Phi;
    scan.Chi = in.Chi;
    scan.ChiAxis[0] = 1;
    scan.ChiAxis[1] = scan.ChiAxis[2] = 0;
    scan.NumberOfFrames = in.NumberOfFrames;
    scan.FirstFrame = in.FirstFrame;
    scan.LastFrame = in.LastFrame;
    const double sense = in.ScanAxis == 1 ? 1 : -1;
    scan.ScanAxis = in.ScanAxis;
    scan.StartAngle = sense * in.StartAngle;
    scan.EndAngle = sense * in.EndAngle;
    scan.AngleIncrement = sense * in.AngleIncrement;
    this->AddScan(scan);
  }
  // The Stoe volume's grid, turned: voxel (i, j, k) of the Stoe volume is voxel
  // (nz - 1 - k, nx - 1 - i, j) here.
  const int *n = stoe->Dimensions;
  const double *V = stoe->VolumeBounds;
  const double world = 2048.0 / stoe->m_radius;
  const double bounds[6] = {-(V[2] + (n[2] - 1)) * world, -(V[0] + (n[0] - 1)) * world, V[1] * world,
                            -V[2] * world, -V[0] * world, (V[1] + (n[1] - 1)) * world};
  this->Radius = stoe->m_radius;
  this->SetVolumeBounds(bounds);
  this->TargetVolumeSize = stoe->TargetVolumeSize;
  this->MaxFrameOffsetAngle = 0;
  this->TrimOffWidth = 0;
  this->BoxFilter = false;
  this->Plot1D = false;
}

bool vtkStoeFrameSeries::Reconstruct(unsigned short *volume)
{
  vtkStoeReader *stoe = this->Stoe;
  if (!stoe || !volume)
    return false;
  this->TakeScans();
  this->Update();
  if (this->GetErrorCode() || stoe->GetErrorCode())
    return false;
  const int *n = stoe->Dimensions;
  vtkImageData *out = this->GetOutput();
  int d[3];
  out->GetDimensions(d);
  if (d[0] != n[2] || d[1] != n[0] || d[2] != n[1] || !out->GetScalarPointer())
    return false;
  const auto *turned = static_cast<const unsigned short *>(out->GetScalarPointer());
  const size_t nx = static_cast<size_t>(n[0]), ny = static_cast<size_t>(n[1]), nz = static_cast<size_t>(n[2]);
  // Turned index ((j nx + (nx - 1 - i)) nz + (nz - 1 - k)): for each j a transpose of an
  // nx x nz block, done in tiles that stay in the cache, one j per task.
  constexpr size_t Tile = 64;
#pragma omp parallel for schedule(dynamic, 1)
  for (long long jj = 0; jj < static_cast<long long>(ny); ++jj) {
    const size_t j = static_cast<size_t>(jj);
    const unsigned short *block = turned + j * nx * nz;
    for (size_t k0 = 0; k0 < nz; k0 += Tile)
      for (size_t i0 = 0; i0 < nx; i0 += Tile)
        for (size_t k = k0; k < std::min(k0 + Tile, nz); ++k) {
          unsigned short *row = volume + (k * ny + j) * nx;
          const unsigned short *from = block + (nz - 1 - k);
          for (size_t i = i0; i < std::min(i0 + Tile, nx); ++i)
            row[i] = from[(nx - 1 - i) * nz];
        }
  }
  return true;
}

std::string vtkStoeFrameSeries::ScanName(int s)
{
  const char *name = this->Stoe ? this->Stoe->SetFrameFileName(0, s) : nullptr;
  return name ? name : std::string();
}

void vtkStoeFrameSeries::ComputeDetectorAngles(int s)
{
  ScanStruct &scan = this->Scans[s];
  scan.SinTwoTheta = std::sin(scan.TwoTheta);
  scan.CosTwoTheta = std::cos(scan.TwoTheta);
  std::copy(this->Stoe->Scans[s].DetectorAngleLimits, this->Stoe->Scans[s].DetectorAngleLimits + 4,
            scan.DetectorAngleLimits);
}

void vtkStoeFrameSeries::ComputeScanBounds(int s)
{
  const double *b = this->Stoe->Scans[s].ScanBounds;
  const double lo[3] = {b[0], b[1], b[2]}, hi[3] = {b[3], b[4], b[5]};
  double a[3], c[3];
  ToFamily(a, lo);
  ToFamily(c, hi);
  double *out = this->Scans[s].ScanBounds;
  for (int d = 0; d < 3; ++d) {
    out[d] = std::min(a[d], c[d]);
    out[d + 3] = std::max(a[d], c[d]);
  }
  // A scan outside a region keeps its minimum above its maximum.
  for (int d = 0; d < 3; ++d)
    if (b[d] > b[d + 3])
      out[d] = out[d + 3] + 1;
}

int vtkStoeFrameSeries::ReadFrame(void *buffer, int k, int s, int)
{
  // After a frame that cannot be read the volume is discarded: read no more.
  const int width = this->Stoe->FrameError.empty() ? this->Stoe->ReadFrame(buffer, k, s) : 0;
  if (width == 0) {
    // The family reports its first failure once, after the pass: the Stoe reader's words.
    this->Fail(vtkErrorCode::CannotOpenFileError, this->Stoe->FrameError);
    return 0;
  }
  if (width == 4) {
    // The family folds unsigned pixels: a negative value counts as none.
    auto *p = static_cast<int32_t *>(buffer);
    const size_t count = static_cast<size_t>(this->Scans[s].Rows) * this->Scans[s].Columns;
    for (size_t i = 0; i < count; ++i)
      p[i] = std::max(p[i], 0);
  }
  return width;
}
