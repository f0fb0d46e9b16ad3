#include "vtkDiffractionImageReader.h"

#include "FrameAngle.h"
#include "FrameIo.h"
#include "ParallelParts.h"
#include "ReconstructionReporter.h"
#include "ScanGeometryCheck.h"
#include "VolumeLimits.h"
#include "VolumeGrid.h"

#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <omp.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

vtkObjectFactoryNewMacro(vtkDiffractionImageReader);

namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double Pi = 3.1415926;           // the plot's bin range
constexpr double UnknownValue = 1e30;      // frame headers mark missing values with huge numbers

bool Known(double v) { return std::isfinite(v) && std::fabs(v) < UnknownValue; }

// Why the frame library gave no header or no pixels for the file at path.
std::string FrameLibraryProblem(DI::HeaderStatus status, const char *path)
{
  switch (status) {
  case DI::NotExistent: {
    std::string why;
    if (std::FILE *f = DI::openRegularFile(path, &why)) {
      std::fclose(f);
      why = "the file cannot be opened";
    }
    return why;
  }
  case DI::NotReadable:
    return "the file holds fewer than four bytes";
  default:
    return "not a frame of a known format";
  }
}

void MatMul(double out[9], const double a[9], const double b[9])
{
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  std::memcpy(out, r, sizeof r);
}

void Identity(double m[9])
{
  static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(m, I, sizeof I);
}

// Rotation by angle a (right hand) about the unit axis n.
void AxisRotation(double m[9], const double n[3], double s, double c)
{
  double t = 1 - c;
  m[0] = t * n[0] * n[0] + c;
  m[1] = t * n[0] * n[1] - s * n[2];
  m[2] = t * n[0] * n[2] + s * n[1];
  m[3] = t * n[0] * n[1] + s * n[2];
  m[4] = t * n[1] * n[1] + c;
  m[5] = t * n[1] * n[2] - s * n[0];
  m[6] = t * n[0] * n[2] - s * n[1];
  m[7] = t * n[1] * n[2] + s * n[0];
  m[8] = t * n[2] * n[2] + c;
}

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

vtkDiffractionImageReader::vtkDiffractionImageReader()
{
  this->SetNumberOfInputPorts(0);
  this->DataScalarType = VTK_UNSIGNED_SHORT;
  this->NumberOfScalarComponents = 1;
}

vtkDiffractionImageReader::~vtkDiffractionImageReader()
{
  this->FreeMappingLists();
  delete[] this->Plot1DMaximum;
  delete[] this->Plot1DAverage;
  delete[] this->Plot1DCounts;
}

void vtkDiffractionImageReader::PrintSelf(ostream &os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfScans: " << this->NumberOfScans << "\n";
  os << indent << "TotalNumberOfFrames: " << this->TotalNumberOfFrames << "\n";
  os << indent << "Radius: " << this->Radius << "\n";
  os << indent << "Dimensions: " << this->Dimensions[0] << " " << this->Dimensions[1] << " "
     << this->Dimensions[2] << "\n";
}

void vtkDiffractionImageReader::Fail(unsigned long code, const std::string &text)
{
  {
    std::lock_guard<std::mutex> lock(this->FailureMutex);
    if (this->FailureText.empty())
      this->FailureText = text;
  }
  this->SetErrorCode(code);
}

std::string vtkDiffractionImageReader::GetFailureText() const
{
  std::lock_guard<std::mutex> lock(this->FailureMutex);
  return this->FailureText;
}

void vtkDiffractionImageReader::ReportError(const char *text)
{
  ReconstructionReporter::Current()->Report("Error", text);
}

void vtkDiffractionImageReader::ReportFailure()
{
  const std::string text = this->GetFailureText();
  if (text.empty() || this->FailureReported)
    return;
  this->FailureReported = true;
  this->ReportError(text.c_str());
}

void vtkDiffractionImageReader::FrameReadFailed(int k, int s)
{
  if (!this->GetFailureText().empty())
    return;
  const char *name = this->SetFrameFileName(k, s);
  std::string text = "Frame " + std::to_string(k + 1) + " of scan " + std::to_string(s + 1);
  if (name)
    text += std::string(" (") + name + ")";
  text += " could not be read.";
  this->Fail(this->StickyErrorCode ? this->StickyErrorCode
                                   : static_cast<unsigned long>(vtkErrorCode::CannotOpenFileError),
             text);
}

// ------------------------------------------------------------------------------------------
// Scans and frames

void vtkDiffractionImageReader::AddScan(const ScanStruct &scan)
{
  if (this->NumberOfScans >= MaxScans - 1) {
    this->ReportError("Too many scans!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  this->Scans[this->NumberOfScans] = scan;
  this->TotalNumberOfFrames += scan.NumberOfFrames;
  ++this->NumberOfScans;
}

ScanStruct *vtkDiffractionImageReader::ReadScanInfo(ScanStruct &) { return nullptr; }

bool vtkDiffractionImageReader::ReadOrientationMatrix(const char *) { return false; }

int vtkDiffractionImageReader::ReadFrame(void *, int, int, int) { return 0; }

FrameInfo *vtkDiffractionImageReader::ReadFrameHeader(const char *path)
{
  this->FrameProblem.clear();
  if (!path)
    return nullptr;
  try {
    const DI::HeaderStatus status = this->FrameImage.readHeader(path);
    if (status != DI::HeaderOk || std::strcmp(this->FrameImage.getFormat(), "UNKNOWN") == 0) {
      this->FrameProblem = FrameLibraryProblem(status, path);
      return nullptr;
    }
    DI::DiffractionImage &f = this->FrameImage;
    auto *info = new FrameInfo;
    info->BeamCenterRow = f.getBeamCenterY();
    info->BeamCenterColumn = f.getBeamCenterX();
    info->SampleToDetectorDistance = f.getDistance();
    info->BytesPerPixel = 4;
    info->Rows = f.getHeight();
    info->Columns = f.getWidth();
    info->AngleIncrement =
      static_cast<double>(f.getOscillationEnd()) - static_cast<double>(f.getOscillationStart());
    info->PixelSize = f.getPixelSizeX();
    info->TwoTheta = f.getTwoTheta();
    info->Omega = f.getOmega();
    info->Phi = f.getPhi();
    info->Chi = f.getChi();
    f.getOmegaAxis(info->OmegaAxis);
    f.getPhiAxis(info->PhiAxis);
    f.getChiAxis(info->ChiAxis);
    std::string axis = f.getRotationAxis();
    for (char &ch : axis)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (axis == "omega")
      info->ScanAxis = 1;
    else if (axis == "phi")
      info->ScanAxis = 2;
    else if (axis == "chi")
      info->ScanAxis = 3;
    info->WaveLength = f.getWavelength();
    info->Manufacturer = f.getManufacturer();
    info->Format = f.getFormat();
    return info;
  } catch (const DI::DiffractionImageException &e) {
    this->FrameProblem = e.message;
    return nullptr;
  }
}

int32_t *vtkDiffractionImageReader::ReadFramePixels(const char *path)
{
  this->FrameProblem.clear();
  if (!path)
    return nullptr;
  try {
    this->FrameImage.readImage(path);
    if (!this->FrameImage.hasImage()) {
      const std::string format = this->FrameImage.getFormat();
      this->FrameProblem = FrameLibraryProblem(format == "not existent"   ? DI::NotExistent
                                               : format == "not readable" ? DI::NotReadable
                                                                          : DI::UnsupportedFormat,
                                               path);
      return nullptr;
    }
    return this->FrameImage.getImage();
  } catch (const DI::DiffractionImageException &e) {
    this->FrameProblem = e.message;
    return nullptr;
  }
}

const char *vtkDiffractionImageReader::SetFrameFileName(int k, int s)
{
  if (s < 0 || s >= this->NumberOfScans || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return nullptr;
  const ScanStruct &scan = this->Scans[s];
  if (k > INT_MAX - scan.FirstFrame)
    return nullptr;
  return this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, k + scan.FirstFrame);
}

// The pattern is "%s%0<digits>d<rest>" (or "%s%d<rest>"), taken from file names: it is parsed
// here, never handed to printf, and a rest holding any other conversion is refused.
const char *vtkDiffractionImageReader::ComputeFrameFileName(const char *prefix,
                                                            const char *pattern, int number)
{
  if (!prefix || !pattern || std::strncmp(pattern, "%s%", 3) != 0)
    return nullptr;
  std::string pat = pattern;
  std::string pre = prefix;
  // Frame numbers above 999 in three-digit names continue as a00, a01, ...
  if (number > 999 && pat.size() > 4 && pat[4] - '0' <= 3) {
    pre += "a";
    pat[4] = '2';
    number -= 1000;
  }
  size_t pos = 3;
  bool zeroPad = false;
  if (pos < pat.size() && pat[pos] == '0') {
    zeroPad = true;
    ++pos;
  }
  int width = 0;
  while (pos < pat.size() && std::isdigit(static_cast<unsigned char>(pat[pos]))) {
    width = width * 10 + (pat[pos] - '0');
    if (width > 64)
      return nullptr;
    ++pos;
  }
  if (pos >= pat.size() || pat[pos] != 'd')
    return nullptr;
  ++pos;
  std::string rest;
  for (; pos < pat.size(); ++pos) {
    if (pat[pos] == '%') {
      if (pos + 1 < pat.size() && pat[pos + 1] == '%') {
        rest += '%';
        ++pos;
        continue;
      }
      return nullptr;
    }
    rest += pat[pos];
  }
  std::string digits = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
  std::string padding;
  size_t signWidth = number < 0 ? 1 : 0;
  if (static_cast<size_t>(width) > digits.size() + signWidth)
    padding.assign(width - digits.size() - signWidth, zeroPad ? '0' : ' ');
  std::string num = zeroPad ? (number < 0 ? "-" : "") + padding + digits
                            : padding + (number < 0 ? "-" : "") + digits;
  this->FrameFileName = pre + num + rest;
  return this->FrameFileName.c_str();
}

bool vtkDiffractionImageReader::ScanFrameName(const ScanStruct &scan, int number, std::string &name)
{
  const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, number);
  if (!composed) {
    this->Refuse(vtkErrorCode::FileNotFoundError,
                 std::string("No frame name can be formed after ") + scan.FilePrefix);
    return false;
  }
  name = composed;
  return true;
}

bool vtkDiffractionImageReader::FrameName(int k, int s, const void *buffer, std::string &name)
{
  const char *composed = this->SetFrameFileName(k, s);
  if (!composed || !buffer) {
    this->Fail(vtkErrorCode::FileNotFoundError);
    return false;
  }
  name = composed;
  return true;
}

// ------------------------------------------------------------------------------------------
// Geometry

double vtkDiffractionImageReader::ScanRadius(int s) const
{
  const double l0 = this->Scans[0].WaveLength;
  const double ls = this->Scans[s].WaveLength;
  if (s == 0 || !(l0 > 0) || !(ls > 0))
    return this->Radius;
  return this->Radius * (l0 / ls);
}

void vtkDiffractionImageReader::MultiplyMatrixVector(double out[3], const double m[9],
                                                     const double v[3], bool transpose)
{
  double r[3];
  for (int i = 0; i < 3; ++i)
    r[i] = transpose ? m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2]
                     : m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
  std::memcpy(out, r, sizeof r);
}

// Rotation axis of a goniometer circle: omega turns about +z, phi about -z; chi about -x for the
// standard chi axis along x, else about the (normalised) chi axis of the scan.
static bool CircleAxis(int code, const ScanStruct &scan, double n[3])
{
  n[0] = n[1] = n[2] = 0;
  switch (code) {
  case 1:
    n[2] = 1;
    return true;
  case 2:
    n[2] = -1;
    return true;
  case 3: {
    const double *c = scan.ChiAxis;
    if (std::fabs(c[0] - 1) < 0.001) {
      n[0] = -1;
      return true;
    }
    double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (!(len > 1e-12) || !std::isfinite(len))
      return false;
    for (int i = 0; i < 3; ++i)
      n[i] = c[i] / len;
    return true;
  }
  default:
    return false;
  }
}

void vtkDiffractionImageReader::CalcRotationMatrix(double m[9], double angle, int axisCode, int s)
{
  double n[3];
  if (!CircleAxis(axisCode, this->Scans[s], n)) {
    this->Fail(vtkErrorCode::UnknownError, this->ScanRefusalText(s, "a goniometer axis has no direction."));
    return;
  }
  AxisRotation(m, n, std::sin(angle), std::cos(angle));
}

void vtkDiffractionImageReader::ComputeScanRotation(int s)
{
  ScanStruct &scan = this->Scans[s];
  ScanKinematics &kin = this->Kinematics[s];
  kin.Valid = false;
  double om[9], ph[9], ch[9];
  if (scan.ScanAxis < 1 || scan.ScanAxis > 3) {
    vtkErrorMacro("Scan " << s << ": unsupported scan axis " << scan.ScanAxis);
    this->Fail(vtkErrorCode::UnknownError,
               this->ScanRefusalText(s, "the scan axis must be omega, phi or chi."));
    return;
  }
  this->CalcRotationMatrix(om, scan.Omega, 1, s);
  this->CalcRotationMatrix(ph, scan.Phi, 2, s);
  this->CalcRotationMatrix(ch, scan.Chi, 3, s);
  if (this->StickyErrorCode)
    return;
  Identity(scan.SecondRotation);
  switch (scan.ScanAxis) {
  case 1: // M(a) = Omega(a) * Chi * Phi
    MatMul(scan.GoniometerRotation, ch, ph);
    Identity(kin.Left);
    std::memcpy(kin.Right, scan.GoniometerRotation, sizeof kin.Right);
    break;
  case 2: // M(a) = Omega * Chi * Phi(a)
    MatMul(scan.GoniometerRotation, om, ch);
    std::memcpy(kin.Left, scan.GoniometerRotation, sizeof kin.Left);
    Identity(kin.Right);
    break;
  case 3: // M(a) = Omega * Chi(a) * Phi
    std::memcpy(scan.GoniometerRotation, om, sizeof om);
    std::memcpy(scan.SecondRotation, ph, sizeof ph);
    std::memcpy(kin.Left, om, sizeof om);
    std::memcpy(kin.Right, ph, sizeof ph);
    break;
  }
  CircleAxis(scan.ScanAxis, scan, kin.Axis);
  kin.Valid = true;
}

void vtkDiffractionImageReader::ComputeDetectorAngles(int s)
{
  ScanStruct &scan = this->Scans[s];
  scan.SinTwoTheta = std::sin(scan.TwoTheta);
  scan.CosTwoTheta = std::cos(scan.TwoTheta);
  const double K = scan.SampleToDetectorDistance / scan.PixelSize;
  const double Cr = scan.BeamCenterRow, Cc = scan.BeamCenterColumn;
  const double N = scan.Rows, W = scan.Columns;
  double *lim = scan.DetectorAngleLimits;
  // Columns 8 and W - 9, rows 8 and N - 9 bound the used part of the detector.
  if (scan.DetectorOrientation == 0 || scan.DetectorOrientation == 1) {
    lim[0] = std::atan2(8 - Cc, K);
    lim[1] = std::atan2((W - 9) - Cc, K);
  } else {
    lim[0] = std::atan2(Cc - (W - 9), K);
    lim[1] = std::atan2(Cc - 8, K);
  }
  if (scan.DetectorOrientation == 0 || scan.DetectorOrientation == 2) {
    lim[2] = std::atan2(Cr - (N - 9), K);
    lim[3] = std::atan2(Cr - 8, K);
  } else {
    lim[2] = std::atan2(8 - Cr, K);
    lim[3] = std::atan2((N - 9) - Cr, K);
  }
}

void vtkDiffractionImageReader::PixelToReciprocal(double out[3], int row, int column, int s)
{
  const ScanStruct &scan = this->Scans[s];
  const double p = scan.PixelSize;
  const double dc = (column - scan.BeamCenterColumn) * p;
  const double dr = (row - scan.BeamCenterRow) * p;
  double X, Y;
  switch (scan.DetectorOrientation) {
  case 1: X = dc; Y = dr; break;
  case 2: X = -dc; Y = -dr; break;
  case 3: X = -dc; Y = dr; break;
  default: X = dc; Y = -dr; break;
  }
  const double D = scan.SampleToDetectorDistance;
  const double m = std::sqrt(D * D + X * X + Y * Y);
  const double R = this->ScanRadius(s);
  const double c2 = scan.CosTwoTheta, s2 = scan.SinTwoTheta;
  out[0] = R * ((c2 * D + s2 * X) / m - 1);
  out[1] = R * (s2 * D - c2 * X) / m;
  out[2] = R * Y / m;
}

void vtkDiffractionImageReader::ComputeScanBounds(int s)
{
  ScanStruct &scan = this->Scans[s];
  double *b = scan.ScanBounds;
  for (int i = 0; i < 3; ++i) {
    b[i] = 2147483647.0;
    b[i + 3] = -2147483648.0;
  }
  const ScanKinematics &kin = this->Kinematics[s];
  if (!kin.Valid) {
    this->Fail(vtkErrorCode::UnknownError);
    return;
  }
  for (int i = 0; i < 30; ++i) {
    double a = scan.StartAngle + i * (scan.EndAngle - scan.StartAngle) / 29;
    double rot[9], M[9];
    this->CalcRotationMatrix(rot, a, scan.ScanAxis, s);
    if (this->StickyErrorCode)
      return;
    MatMul(M, kin.Left, rot);
    MatMul(M, M, kin.Right);
    for (int j = 0; j < 30; ++j)
      for (int k = 0; k < 30; ++k) {
        int r = static_cast<int>(static_cast<long long>(scan.Rows - 1) * j / 29);
        int c = static_cast<int>(static_cast<long long>(scan.Columns - 1) * k / 29);
        double P[3], Q[3];
        this->PixelToReciprocal(P, r, c, s);
        MultiplyMatrixVector(Q, M, P, true);
        for (int d = 0; d < 3; ++d) {
          b[d] = std::min(b[d], Q[d]);
          b[d + 3] = std::max(b[d + 3], Q[d]);
        }
      }
  }
}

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

// ------------------------------------------------------------------------------------------
// Information pass

namespace {

ScanGeometryCheck::Geometry GeometryOf(const ScanStruct &sc)
{
  ScanGeometryCheck::Geometry g;
  g.WaveLength = sc.WaveLength;
  g.Distance = sc.SampleToDetectorDistance;
  g.PixelSize = sc.PixelSize;
  g.Rows = sc.Rows;
  g.Columns = sc.Columns;
  g.BeamRow = sc.BeamCenterRow;
  g.BeamColumn = sc.BeamCenterColumn;
  g.TwoTheta = sc.TwoTheta;
  g.Omega = sc.Omega;
  g.Phi = sc.Phi;
  g.Chi = sc.Chi;
  g.StartAngle = sc.StartAngle;
  g.Increment = sc.AngleIncrement;
  g.Frames = sc.NumberOfFrames;
  return g;
}

} // namespace

std::string vtkDiffractionImageReader::ScanProblem(const ScanStruct &sc)
{
  if (!Known(sc.WaveLength) || !(sc.WaveLength > 0))
    return "the wavelength (or energy) must be a number greater than zero.";
  if (!Known(sc.SampleToDetectorDistance) || !(sc.SampleToDetectorDistance > 0))
    return "the sample-detector distance must be a number greater than zero.";
  if (!Known(sc.PixelSize) || !(sc.PixelSize > 0))
    return "the pixel size must be a number greater than zero.";
  if (sc.Rows < 17 || sc.Columns < 17)
    return "the frames must have at least 17 rows and 17 columns.";
  if (!Known(sc.BeamCenterRow) || !Known(sc.BeamCenterColumn))
    return "the direct beam position must be a number.";
  if (!Known(sc.TwoTheta) || !Known(sc.Omega) || !Known(sc.Phi) || !Known(sc.Chi))
    return "the goniometer angles must be numbers.";
  if (!Known(sc.AngleIncrement) || sc.AngleIncrement == 0)
    return "the angle increment must be a number other than zero.";
  if (!Known(sc.StartAngle) || !Known(sc.EndAngle))
    return "the start and end angles of the scan must be numbers.";
  if (sc.NumberOfFrames < 1)
    return "the scan holds no frames.";
  if (sc.DetectorOrientation < 0 || sc.DetectorOrientation > 3)
    return "the detector orientation must be 0, 1, 2 or 3.";
  if (sc.ScanAxis < 1 || sc.ScanAxis > 3)
    return "the scan axis must be omega, phi or chi.";
  const std::string bounds = ScanGeometryCheck::Problem(GeometryOf(sc));
  return bounds.empty() ? bounds : bounds + ".";
}

std::string vtkDiffractionImageReader::ScanName(int s)
{
  // Also for a scan whose range holds no frame.
  if (s < 0 || s >= this->NumberOfScans)
    return std::string();
  const ScanStruct &scan = this->Scans[s];
  const char *name = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame);
  return name ? name : std::string();
}

std::string vtkDiffractionImageReader::ScanRefusalText(int s, const std::string &why)
{
  const std::string name = this->ScanName(s);
  return "Scan " + std::to_string(s + 1) + (name.empty() ? "" : " (" + name + ")") + " cannot be used: " + why;
}

std::string vtkDiffractionImageReader::SeriesText()
{
  const std::string name = this->NumberOfScans > 0 ? this->ScanName(0) : std::string();
  return name.empty() ? std::string("the series") : "the series " + name;
}

bool vtkDiffractionImageReader::ValidateScan(int s)
{
  const std::string why = ScanProblem(this->Scans[s]);
  if (why.empty())
    return true;
  const std::string text = this->ScanRefusalText(s, why);
  vtkErrorMacro(<< text);
  this->Fail(vtkErrorCode::UnknownError, text);
  return false;
}

bool vtkDiffractionImageReader::CheckHeaderGeometry(const ScanStruct &scan, const std::string &name)
{
  const std::string why = ScanGeometryCheck::Problem(GeometryOf(scan));
  if (why.empty())
    return true;
  this->Refuse(vtkErrorCode::CannotOpenFileError, "Unusable geometry in the header of " + name + ": " + why);
  return false;
}

void vtkDiffractionImageReader::Refuse(unsigned long code, const std::string &text)
{
  vtkErrorMacro(<< text);
  this->Fail(code, text);
}

void vtkDiffractionImageReader::FitVolumeToTargetSize()
{
  if (this->NumberOfScans < 1)
    return;
  double *V = this->VolumeBounds;
  std::copy(this->Scans[0].ScanBounds, this->Scans[0].ScanBounds + 6, V);
  for (int s = 1; s < this->NumberOfScans; ++s)
    for (int d = 0; d < 3; ++d) {
      V[d] = std::min(V[d], this->Scans[s].ScanBounds[d]);
      V[d + 3] = std::max(V[d + 3], this->Scans[s].ScanBounds[d + 3]);
    }
  const double T = this->TargetVolumeSize;
  const double dx = V[3] - V[0], dy = V[4] - V[1], dz = V[5] - V[2];
  if (!(dx > 0 && dy > 0 && dz > 0) || !(T > 0)) {
    vtkErrorMacro("The scans cover an empty region of reciprocal space");
    this->Fail(vtkErrorCode::UnknownError,
               "The scans cover an empty region of reciprocal space: no volume can be made.");
    return;
  }
  const double extents[3] = {dx, dy, dz};
  const double f =
    VolumeGrid::FitThinAxes(extents, T, std::pow((T / dy) * (T / dx) * (T / dz), 0.3333333333333333));
  if (!std::isfinite(f) || !(f > 0)) {
    this->Fail(vtkErrorCode::UnknownError, "The volume cannot be fitted to the preferred size.");
    return;
  }
  this->Radius *= f;
  for (int i = 0; i < 6; ++i)
    V[i] *= f;
  for (int s = 0; s < this->NumberOfScans; ++s)
    for (int i = 0; i < 6; ++i)
      this->Scans[s].ScanBounds[i] *= f;
}

void vtkDiffractionImageReader::ExecuteInformation()
{
  if (this->InformationDone)
    return;
  this->InformationDone = true;
  if (this->StickyErrorCode)
    return;
  if (this->NumberOfScans < 1) {
    vtkErrorMacro("No scans to read");
    this->Fail(vtkErrorCode::UnknownError, "No scans to read.");
    return;
  }
  if (!(this->Radius > 0) || !std::isfinite(this->Radius)) {
    this->Fail(vtkErrorCode::UnknownError, "The sampling rate gives no usable volume.");
    return;
  }
  for (int s = 0; s < this->NumberOfScans; ++s) {
    if (!this->ValidateScan(s))
      return;
    ScanStruct &scan = this->Scans[s];
    this->ComputeDetectorAngles(s);
    this->ComputeScanRotation(s);
    double t2[9];
    this->CalcRotationMatrix(t2, -scan.TwoTheta, 1, s);
    std::memcpy(scan.TwoThetaRotation, t2, sizeof t2);
    scan.SinTwoTheta = std::sin(scan.TwoTheta);
    scan.CosTwoTheta = std::cos(scan.TwoTheta);
    this->ComputeScanBounds(s);
    if (this->StickyErrorCode)
      return;
  }
  double *V = this->VolumeBounds;
  if (this->VolumeBoundsFixed) {
    VolumeGrid::WorldToVoxels(V, this->Radius);
    for (int s = 0; s < this->NumberOfScans; ++s)
      VolumeGrid::Clip(this->Scans[s].ScanBounds, V);
  } else {
    this->FitVolumeToTargetSize();
    if (this->StickyErrorCode)
      return;
  }
  for (int s = 0; s < this->NumberOfScans; ++s) {
    const ScanStruct &scan = this->Scans[s];
    double P1[3], P2[3];
    this->PixelToReciprocal(P1, static_cast<int>(scan.Rows * 0.5),
                            static_cast<int>(scan.Columns * 0.5), s);
    this->PixelToReciprocal(P2, static_cast<int>(scan.Rows * 0.5 + 1),
                            static_cast<int>(scan.Columns * 0.5), s);
    double d = std::sqrt((P1[0] - P2[0]) * (P1[0] - P2[0]) + (P1[1] - P2[1]) * (P1[1] - P2[1]) +
                         (P1[2] - P2[2]) * (P1[2] - P2[2]));
    this->Scans[s].PixelsPerVoxel = d > 0 ? 1 / d : 0;
  }
  // The volume file keeps the radius in single precision.
  if (!std::isfinite(static_cast<float>(this->Radius)) || !(static_cast<float>(this->Radius) > 0)) {
    const std::string text = "The volume of " + this->SeriesText() + " cannot be made: its Ewald radius of " +
                             ScanGeometryCheck::Number(this->Radius) + " voxels is no usable number.";
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::UnknownError, text);
    return;
  }
  long long voxels = 1;
  bool tooLarge = false;
  const int empty = VolumeGrid::Dimensions(V, this->Dimensions, voxels, tooLarge);
  if (empty >= 0 && !tooLarge) {
    vtkErrorMacro("The volume has no voxel along axis " << empty);
    this->Fail(vtkErrorCode::UnknownError,
               "The volume has no voxel along axis " + std::to_string(empty) +
                 ": the scans do not reach into the chosen region.");
    return;
  }
  if (tooLarge || voxels > MaxVolumeVoxels()) {
    const std::string text = TooLargeVolumeText(this->SeriesText(), V, MaxVolumeVoxels());
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::OutOfDiskSpaceError, text);
    return;
  }
  const double spacing = 2048.0 / this->Radius;
  VolumeGrid::Information(V, this->Dimensions, this->Radius, this->DataOrigin, this->DataSpacing,
                          this->DataExtent);
  this->DataScalarType = VTK_UNSIGNED_SHORT;
  this->NumberOfScalarComponents = 1;
  this->MappedScans = this->NumberOfScans;
  const double scale = this->Scans[0].WaveLength * this->Radius * spacing;
  for (int i = 0; i < 3; ++i) {
    this->aStar[i] *= scale;
    this->bStar[i] *= scale;
    this->cStar[i] *= scale;
  }
}

// ------------------------------------------------------------------------------------------
// Data pass

void vtkDiffractionImageReader::ExecuteDataWithInformation(vtkDataObject *output,
                                                           vtkInformation *outInfo)
{
  if (this->StickyErrorCode) {
    this->SetErrorCode(this->StickyErrorCode);
    return;
  }
  vtkImageData *image = vtkImageData::SafeDownCast(output);
  if (!image || !outInfo)
    return;
  int extent[6] = {0, this->Dimensions[0] - 1, 0, this->Dimensions[1] - 1, 0,
                   this->Dimensions[2] - 1};
  image->SetExtent(extent);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  vtkDataArray *scalars = image->GetPointData()->GetScalars();
  const long long voxels =
    static_cast<long long>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
  if (!scalars || scalars->GetNumberOfTuples() != voxels || !scalars->GetVoidPointer(0)) {
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  scalars->SetName("vtkDiffractionImage");
  auto *volume = static_cast<unsigned short *>(scalars->GetVoidPointer(0));

  if (!this->PrepareMapping()) {
    this->FreeMappingLists();
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  for (int s = 0; s < this->MappedScans && !this->MappingFailed.load(); ++s)
    this->BuildMappingLists(s);
#ifdef __GLIBC__
  // The mapping threads' scratch is free now: back to the system before the frame stage.
  malloc_trim(0);
#endif
  if (this->MappingFailed.load()) {
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
  }
  if (this->StickyErrorCode) {
    this->FreeMappingLists();
    return;
  }
  // A volume that no pixel reaches would stay empty: that is no volume.
  bool hits = false;
  for (int s = 0; s < this->MappedScans && !hits; ++s)
    for (int k = 0; k < this->Scans[s].NumberOfFrames && !hits; ++k)
      hits = this->HitCount(s, k) > 0;
  if (!hits) {
    this->FreeMappingLists();
    const std::string text = "No pixel of any frame of " + this->SeriesText() +
                             " maps into the volume: it would stay empty. The detector geometry of "
                             "the scans reaches no voxel of it.";
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::UnknownError, text);
    return;
  }
  std::cout << "Size of m_framePixelToVoxelMappingList[scan] = " << this->HitCount(0, 0) - 1
            << std::endl;

  std::unique_ptr<unsigned char[]> counts(new (std::nothrow) unsigned char[voxels]);
  if (!counts) {
    this->FreeMappingLists();
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  this->FrameStage(volume, counts.get());
  this->FreeMappingLists();
  this->PlotBins.clear();
  this->PlotBins.shrink_to_fit();
  this->PlotBinsScan = -1;
  // Blank frames (or counts that average to nothing) give a volume of zeros: no volume either.
  if (!this->StickyErrorCode &&
      std::all_of(volume, volume + voxels, [](unsigned short v) { return v == 0; })) {
    const std::string text = "The frames of " + this->SeriesText() +
                             " have no counts where they map into the volume: every voxel of it "
                             "would be zero.";
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::UnknownError, text);
  }
}

void vtkDiffractionImageReader::FrameStage(unsigned short *volume, unsigned char *counts)
{
  size_t largest = 0;
  for (int s = 0; s < this->MappedScans; ++s)
    largest = std::max(largest, static_cast<size_t>(this->Scans[s].Rows) *
                                  static_cast<size_t>(this->Scans[s].Columns));
  // Two frame buffers: the next frame is read while the last one is folded in.
  std::unique_ptr<uint32_t[]> frames[2];
  frames[0].reset(new (std::nothrow) uint32_t[largest ? largest : 1]);
  frames[1].reset(new (std::nothrow) uint32_t[largest ? largest : 1]);
  if (!frames[0] || !frames[1]) {
    this->FreeMappingLists();
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  const long long voxels =
    static_cast<long long>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
  // Cleared on every thread: the first touch of fresh pages is the costly part.
  const int slabs = static_cast<int>(std::min<long long>(voxels / 65536 + 1, 256));
  ruvex::RunParts(slabs, [&](int p) {
    const size_t a = static_cast<size_t>(voxels * p / slabs);
    const size_t b = static_cast<size_t>(voxels * (p + 1) / slabs);
    std::memset(volume + a, 0, (b - a) * sizeof(unsigned short));
    std::memset(counts + a, 0, b - a);
  });
  if (this->Plot1D)
    this->AllocatePlot1D();

  // The frames to read: those with hits, and every frame when the plot is wanted.
  struct Job {
    int Scan, Frame;
    bool Hits;
  };
  std::vector<Job> jobs;
  bool readTwice = false;
  for (int s = 0; s < this->MappedScans; ++s) {
    if (this->Plot1D && this->FilterChangesFrame(s))
      readTwice = true;
    for (int k = 0; k < this->Scans[s].NumberOfFrames; ++k) {
      const bool hits = this->HitCount(s, k) > 0;
      if (hits || this->Plot1D)
        jobs.push_back({s, k, hits});
    }
  }
  const int total = std::max(1, this->TotalNumberOfFrames);
  int done = 0;
  auto fold = [&](const Job &job, const void *buffer, int width, bool plot, bool resample) {
    if (plot) {
      if (width == 1)
        this->AccumulatePlot1D(static_cast<const uint8_t *>(buffer), job.Frame, job.Scan);
      else if (width == 2)
        this->AccumulatePlot1D(static_cast<const uint16_t *>(buffer), job.Frame, job.Scan);
      else if (width == 4)
        this->AccumulatePlot1D(static_cast<const uint32_t *>(buffer), job.Frame, job.Scan);
    }
    if (resample) {
      if (width == 1)
        this->ResampleFrame(static_cast<const uint8_t *>(buffer), volume, counts, job.Frame, job.Scan);
      else if (width == 2)
        this->ResampleFrame(static_cast<const uint16_t *>(buffer), volume, counts, job.Frame,
                            job.Scan);
      else if (width == 4)
        this->ResampleFrame(static_cast<const uint32_t *>(buffer), volume, counts, job.Frame,
                            job.Scan);
    }
  };
  auto progress = [&](const Job &job) {
    if (!job.Hits)
      return;
    ++done;
    if (done % 10 == 0 || done == this->TotalNumberOfFrames)
      this->UpdateProgress(0.6 + 0.4 * done / total);
  };

  // One thread team serves the whole series: the frame reader's and the filters' parts, the
  // resampling and the plot run as tasks of it, and frame reads and progress stay on this thread.
#pragma omp parallel num_threads(ruvex::TeamThreads())
#pragma omp master
  if (readTwice) {
    // The plot wants the unfiltered frame, the volume the filtered one: two reads a frame.
    for (const Job &job : jobs) {
      int width = this->ReadFrame(frames[0].get(), job.Frame, job.Scan, 0);
      if (width)
        fold(job, frames[0].get(), width, true, false);
      if (width && job.Hits) {
        width = this->ReadFrame(frames[0].get(), job.Frame, job.Scan, 1);
        fold(job, frames[0].get(), width, false, true);
      }
      if (!width) {
        this->FrameReadFailed(job.Frame, job.Scan);
        break; // the volume is lost: no need to read the frames after it
      }
      progress(job);
    }
  } else {
    // One read a frame: frame j + 1 is read while frame j is folded into the volume and added to
    // the plot.
    const int filter = this->Plot1D ? 0 : 1;
    int width = jobs.empty() ? 0 : this->ReadFrame(frames[0].get(), jobs[0].Frame, jobs[0].Scan,
                                                   filter);
    for (size_t j = 0; j < jobs.size(); ++j) {
      if (!width) {
        this->FrameReadFailed(jobs[j].Frame, jobs[j].Scan);
        break;
      }
      uint32_t *current = frames[j % 2].get();
      uint32_t *next = frames[(j + 1) % 2].get();
      const Job &job = jobs[j];
      if (this->Plot1D) {
#pragma omp task firstprivate(current, width)
        fold(job, current, width, true, false);
      }
      if (job.Hits) {
#pragma omp task firstprivate(current, width)
        fold(job, current, width, false, true);
      }
      int nextWidth = 0;
      if (j + 1 < jobs.size())
        nextWidth = this->ReadFrame(next, jobs[j + 1].Frame, jobs[j + 1].Scan, filter);
#pragma omp taskwait
      progress(job);
      width = nextWidth;
    }
  }
  if (this->Plot1D)
    this->FinalizePlot1D();
}

template <typename T>
void vtkDiffractionImageReader::ResampleList(const FrameVoxelMapping *items, int count,
                                             const T *frame, unsigned short *volume,
                                             unsigned char *counts, int s)
{
  const size_t W = static_cast<size_t>(this->Scans[s].Columns);
  const int N = this->Scans[s].Rows;
  for (int e = count - 1; e >= 0; --e) {
    const FrameVoxelMapping &hit = items[e];
    const int r0 = static_cast<int>(hit.Row), c0 = static_cast<int>(hit.Column);
    if (r0 < 0 || c0 < 0 || r0 + 1 >= N || c0 + 1 >= static_cast<int>(W))
      continue;
    const float fr = hit.Row - static_cast<float>(r0);
    const float fc = hit.Column - static_cast<float>(c0);
    const T *p = frame + static_cast<size_t>(r0) * W + c0;
    const double value =
      (double(p[1]) * fc + double(p[0]) * (1 - fc)) * (1 - fr) +
      (double(p[W + 1]) * fc + double(p[W]) * (1 - fc)) * fr;
    const unsigned n = counts[hit.VoxelIndex];
    // The count saturates at 255; from then on a new sample weighs 1/256.
    if (n < 255)
      counts[hit.VoxelIndex] = static_cast<unsigned char>(n + 1);
    const double w = double(n) / double(n + 1);
    double mean = (1 - w) * value + w * volume[hit.VoxelIndex];
    mean = std::min(std::max(mean, 0.0), 65535.0);
    volume[hit.VoxelIndex] = static_cast<unsigned short>(mean);
  }
}

template <typename T>
void vtkDiffractionImageReader::ResampleFrame(const T *frame, unsigned short *volume,
                                              unsigned char *counts, int k, int s)
{
  const FrameVoxelMappingList *lists = this->m_framePixelToVoxelMappingList[s];
  if (!lists || !frame || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return;
  // Hits filed outside the mapping are folded right after those of the first chunk.
  const FrameVoxelMappingList &own = lists[k];
  auto countOf = [&](int c) {
    int count;
    this->ChunkHitsOf(s, k, c, count);
    return c == 0 ? count + own.Count : count;
  };
  auto fold = [&](int c) {
    int count;
    const FrameVoxelMapping *items = this->ChunkHitsOf(s, k, c, count);
    this->ResampleList(items, count, frame, volume, counts, s);
    if (c == 0)
      this->ResampleList(own.Items, own.Count, frame, volume, counts, s);
  };
  // The chunks of one frame hold disjoint voxels (disjoint rows of planes): fold them in
  // parallel; the result does not depend on the number of threads. Runs of neighbouring chunks
  // with about the same number of hits make the parts.
  const int chunks = this->MappingChunks;
  long long hits = 0;
  for (int c = 0; c < chunks; ++c)
    hits += countOf(c);
  if (hits == 0)
    return;
  const long long wanted = std::max(1LL, std::min(4LL * ruvex::AvailableThreads(), hits / 1024));
  const long long share = std::max(1LL, hits / wanted);
  std::vector<int> starts;
  try {
    starts.reserve(static_cast<size_t>(wanted) + 2);
  } catch (const std::bad_alloc &) {
    for (int c = 0; c < chunks; ++c)
      fold(c);
    return;
  }
  starts.push_back(0);
  long long run = 0;
  for (int c = 0; c < chunks; ++c) {
    run += countOf(c);
    if (run >= share && c + 1 < chunks && starts.size() <= static_cast<size_t>(wanted)) {
      starts.push_back(c + 1);
      run = 0;
    }
  }
  starts.push_back(chunks);
  ruvex::RunParts(static_cast<int>(starts.size()) - 1, [&](int p) {
    for (int c = starts[p]; c < starts[p + 1]; ++c)
      fold(c);
  });
}

template void vtkDiffractionImageReader::ResampleFrame(const uint8_t *, unsigned short *,
                                                       unsigned char *, int, int);
template void vtkDiffractionImageReader::ResampleFrame(const uint16_t *, unsigned short *,
                                                       unsigned char *, int, int);
template void vtkDiffractionImageReader::ResampleFrame(const uint32_t *, unsigned short *,
                                                       unsigned char *, int, int);

// ------------------------------------------------------------------------------------------
// 1D plots

void vtkDiffractionImageReader::AllocatePlot1D()
{
  this->NumberOfPlot1DBins = 0;
  this->Plot1DTwoThetaRange[0] = 0;
  this->Plot1DTwoThetaRange[1] = Pi;
  for (int s = 0; s < this->MappedScans; ++s) {
    const ScanStruct &scan = this->Scans[s];
    double x = Pi / std::atan(scan.PixelSize / scan.SampleToDetectorDistance);
    if (std::isfinite(x) && x > this->NumberOfPlot1DBins)
      this->NumberOfPlot1DBins = static_cast<int>(std::min(x + 1, 1e7));
  }
  delete[] this->Plot1DAverage;
  delete[] this->Plot1DMaximum;
  delete[] this->Plot1DCounts;
  const int n = std::max(this->NumberOfPlot1DBins, 1);
  this->Plot1DAverage = new double[n]();
  this->Plot1DMaximum = new double[n]();
  this->Plot1DCounts = new int[n]();
  this->PlotBinsScan = -1;
}

// Bin of every pixel of scan s (-1: not binned); the same for every frame of the scan.
void vtkDiffractionImageReader::ComputePlotBins(int s)
{
  if (this->PlotBinsScan == s)
    return;
  const ScanStruct &scan = this->Scans[s];
  const int N = scan.Rows, W = scan.Columns, T = this->TrimOffWidth;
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
        if (e > 2 * R)
          continue;
        const double t = 2 * std::asin(0.5 * e / R) / range;
        if (!(t < 1))
          continue;
        this->PlotBins[static_cast<size_t>(r) * W + c] = static_cast<int>(bins * t);
      }
  });
  this->PlotBinsScan = s;
}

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
    if (v > threshold) {
      average[b] += v;
      ++count[b];
    }
  }
}

template void vtkDiffractionImageReader::AccumulatePlot1D(const uint8_t *, int, int);
template void vtkDiffractionImageReader::AccumulatePlot1D(const uint16_t *, int, int);
template void vtkDiffractionImageReader::AccumulatePlot1D(const uint32_t *, int, int);

void vtkDiffractionImageReader::FinalizePlot1D()
{
  const int n = this->NumberOfPlot1DBins;
  if (!this->Plot1DAverage || !this->Plot1DMaximum || !this->Plot1DCounts || n <= 0)
    return;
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
    const int to = m - j;
    if (cnt[m] > 0) {
      avg[to] = avg[m] / cnt[m];
      mx[to] = mx[m];
      this->Plot1DAverageRange[0] = std::min(this->Plot1DAverageRange[0], avg[to]);
      this->Plot1DAverageRange[1] = std::max(this->Plot1DAverageRange[1], avg[to]);
      this->Plot1DMaximumRange[0] = std::min(this->Plot1DMaximumRange[0], mx[to]);
      this->Plot1DMaximumRange[1] = std::max(this->Plot1DMaximumRange[1], mx[to]);
    } else {
      avg[to] = avg[to - 1];
      mx[to] = mx[to - 1];
    }
    cnt[to] = cnt[m];
  }
  this->NumberOfPlot1DBins -= j;
}

// ------------------------------------------------------------------------------------------
// Frame filters

namespace {

template <typename T> inline T Median3(T a, T b, T c)
{
  if (a > b)
    std::swap(a, b);
  if (b > c)
    std::swap(b, c);
  return a > b ? a : b;
}

// Parts for a pass over rows of a frame: enough to share it among the threads, none too small.
int RowParts(int rows, int columns)
{
  const long long pixels = static_cast<long long>(rows) * columns;
  if (pixels < 65536 || rows < 2)
    return 1;
  return static_cast<int>(std::min<long long>({rows, 4LL * ruvex::AvailableThreads(),
                                               pixels / 16384}));
}

// The median of three along each row, then the median of three of those along each column;
// margin pixels (at least one) are 0. out may be in: each band of rows then takes the row
// medians of the rows just outside it before any band writes.
template <typename T> int MedianFilterImpl(T *out, const T *in, int N, int W, int margin)
{
  const int w = std::max(margin, 1);
  const int inner = N - 2 * w; // rows w .. N - w - 1
  const size_t size = static_cast<size_t>(N) * W;
  if (inner <= 0 || W - 2 * w <= 0) {
    std::memset(out, 0, size * sizeof(T));
    return static_cast<int>(sizeof(T));
  }
  const int parts = RowParts(inner, W);
  // For each part: a ring of the row medians of three rows, turning over as the part moves
  // down, and the row medians of the rows above and below it. Without memory for them the frame
  // fails and the output stays as it was.
  std::vector<T> rings;
  try {
    rings.resize(static_cast<size_t>(parts) * 5 * W);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  auto first = [&](int p) { return w + static_cast<int>(static_cast<long long>(inner) * p / parts); };
  auto rowMedians = [&](T *h, int r) {
    const T *q = in + static_cast<size_t>(r) * W;
    for (int c = w; c <= W - w - 1; ++c)
      h[c] = Median3(q[c - 1], q[c], q[c + 1]);
  };
  ruvex::RunParts(parts, [&](int p) {
    T *outside = rings.data() + (static_cast<size_t>(p) * 5 + 3) * W;
    rowMedians(outside, first(p) - 1);
    rowMedians(outside + W, first(p + 1));
  });
  std::memset(out, 0, static_cast<size_t>(w) * W * sizeof(T));
  std::memset(out + static_cast<size_t>(N - w) * W, 0, static_cast<size_t>(w) * W * sizeof(T));
  ruvex::RunParts(parts, [&](int p) {
    const int begin = first(p), end = first(p + 1);
    T *ring = rings.data() + static_cast<size_t>(p) * 5 * W;
    const T *above = ring + 3 * static_cast<size_t>(W), *below = above + W;
    auto slot = [&](int r) { return ring + static_cast<size_t>((r + 3) % 3) * W; };
    std::memcpy(slot(begin - 1), above, static_cast<size_t>(W) * sizeof(T));
    rowMedians(slot(begin), begin);
    for (int r = begin; r < end; ++r) {
      // Row r + 1 is still as it was read: this part writes only rows up to r.
      if (r + 1 < end)
        rowMedians(slot(r + 1), r + 1);
      else
        std::memcpy(slot(r + 1), below, static_cast<size_t>(W) * sizeof(T));
      const T *a = slot(r - 1), *b = slot(r), *c3 = slot(r + 1);
      T *o = out + static_cast<size_t>(r) * W;
      for (int c = 0; c < w; ++c)
        o[c] = o[W - 1 - c] = 0;
      for (int c = w; c <= W - w - 1; ++c)
        o[c] = Median3(a[c], b[c], c3[c]);
    }
  });
  return static_cast<int>(sizeof(T));
}

// n / d as C++ divides (towards zero) for a fixed d > 0: where every |n| <= d * largest is
// exact in a double, a multiplication by 1 / d, corrected by one where the product rounds.
template <typename Wide> class Quotient {
public:
  Quotient(Wide d, uint64_t largest)
    : D(static_cast<int64_t>(d)), Inverse(1.0 / static_cast<double>(d)),
      Fast(largest < (uint64_t(1) << 52) / static_cast<uint64_t>(d))
  {
  }
  // For |n| <= d * largest on the fast path; any n otherwise.
  Wide operator()(Wide n) const
  {
    if (!Fast)
      return n / static_cast<Wide>(D);
    const int64_t v = static_cast<int64_t>(n);
    const int64_t m = v < 0 ? -v : v;
    int64_t q = static_cast<int64_t>(static_cast<double>(m) * Inverse);
    q -= q * D > m;
    q += (q + 1) * D <= m;
    return static_cast<Wide>(v < 0 ? -q : q);
  }

private:
  int64_t D;
  double Inverse;
  bool Fast;
};

// out[c] = box[c] / area for box sums below 2^24 (exact in a float): the quotient by a
// multiplication, corrected by one where it rounds across a whole number. Vectorised.
template <typename T> void BoxSumMeans(const int32_t *box, T *out, int n, int32_t area)
{
  const float inverse = 1.0f / static_cast<float>(area);
  for (int c = 0; c < n; ++c) {
    const int32_t m = box[c];
    int32_t q = static_cast<int32_t>(static_cast<float>(m) * inverse);
    q -= q * area > m;
    q += (q + 1) * area <= m;
    out[c] = static_cast<T>(q);
  }
}

// box[c] = the sum of column[c - H .. c + H] for the columns whose box lies inside the row.
template <int H, typename Sum> void DirectBoxSums(const Sum *column, int32_t *box, int n)
{
  for (int c = H; c < n - H; ++c) {
    Sum sum = column[c - H];
    for (int i = 1 - H; i <= H; ++i)
      sum += column[c + i];
    box[c] = static_cast<int32_t>(sum);
  }
}

// Box means of B x B pixels written over the pixels: out(r, c) = S(clamp(r), clamp(c)) / B^2,
// the box held inside the frame. Bands of rows run in parallel, each with running column sums
// and then the box sums along the row (direct for narrow boxes, running for wider ones). A band
// reads the rows around it from copies taken before any band writes, and the rows it has
// already overwritten from a ring of the last h + 1.
// Returns false, the frame unchanged, without memory for these few rows.
template <typename T, typename Sum>
bool BoxMeansInPlace(T *buffer, int N, int W, int h, uint64_t largest)
{
  const int B = 2 * h + 1;
  const size_t w = static_cast<size_t>(W);
  auto centre = [&](int r) { return std::min(std::max(r, h), N - 1 - h); };
  // Bands several boxes tall, so that the rows copied around them stay few, and one a thread.
  const int parts =
    std::max(1, std::min({RowParts(N, W), ruvex::AvailableThreads(), N / (4 * B)}));
  struct Band {
    int First, End, Low, High; // rows First..End-1 written, rows Low..High read
    size_t Rows;               // copied rows: above, below, then the ring
  };
  std::vector<Band> bands(static_cast<size_t>(parts));
  std::vector<size_t> start(static_cast<size_t>(parts) + 1, 0);
  for (int p = 0; p < parts; ++p) {
    Band &band = bands[static_cast<size_t>(p)];
    band.First = static_cast<int>(static_cast<long long>(N) * p / parts);
    band.End = static_cast<int>(static_cast<long long>(N) * (p + 1) / parts);
    band.Low = centre(band.First) - h;
    band.High = centre(band.End - 1) + h;
    band.Rows = static_cast<size_t>(std::max(0, band.First - band.Low)) +
                static_cast<size_t>(std::max(0, band.High - band.End + 1)) + (h + 1);
    start[static_cast<size_t>(p) + 1] = start[static_cast<size_t>(p)] + band.Rows * w;
  }
  std::vector<T> rows;
  std::vector<Sum> sums;
  // Box sums of unsigned pixels below 2^24 are exact in a float.
  const uint64_t area = static_cast<uint64_t>(B) * B;
  const bool exact = !std::is_signed<T>::value && area * (largest + 1) <= (uint64_t(1) << 24);
  std::vector<int32_t> boxes;
  try {
    rows.resize(start.back());
    sums.resize(static_cast<size_t>(parts) * w);
    if (exact)
      boxes.resize(static_cast<size_t>(parts) * w);
  } catch (const std::bad_alloc &) {
    return false;
  }
  auto copyRow = [&](T *to, int r) {
    std::memcpy(to, buffer + static_cast<size_t>(r) * w, w * sizeof(T));
  };
  ruvex::RunParts(parts, [&](int p) {
    const Band &band = bands[static_cast<size_t>(p)];
    T *to = rows.data() + start[static_cast<size_t>(p)];
    for (int r = band.Low; r < band.First; ++r, to += w)
      copyRow(to, r);
    for (int r = band.End; r <= band.High; ++r, to += w)
      copyRow(to, r);
  });
  using Wide = typename std::conditional<std::is_signed<Sum>::value, int64_t, uint64_t>::type;
  const Quotient<Wide> mean(static_cast<Wide>(B) * B, largest);
  ruvex::RunParts(parts, [&](int p) {
    const Band &band = bands[static_cast<size_t>(p)];
    const T *above = rows.data() + start[static_cast<size_t>(p)];
    const T *below = above + static_cast<size_t>(std::max(0, band.First - band.Low)) * w;
    T *ring = rows.data() + start[static_cast<size_t>(p) + 1] - static_cast<size_t>(h + 1) * w;
    Sum *column = sums.data() + static_cast<size_t>(p) * w;
    // Row i as it was read, while row r is the next to be written.
    auto original = [&](int i, int r) -> const T * {
      if (i < band.First)
        return above + static_cast<size_t>(i - band.Low) * w;
      if (i >= band.End)
        return below + static_cast<size_t>(i - band.End) * w;
      if (i < r)
        return ring + static_cast<size_t>(i % (h + 1)) * w;
      return buffer + static_cast<size_t>(i) * w;
    };
    int previous = -1;
    for (int r = band.First; r < band.End; ++r) {
      const int rc = centre(r);
      if (previous < 0) {
        std::fill(column, column + w, Sum(0));
        for (int i = rc - h; i <= rc + h; ++i) {
          const T *row = original(i, r);
          for (size_t c = 0; c < w; ++c)
            column[c] += row[c];
        }
      } else if (rc != previous) {
        const T *add = original(rc + h, r), *drop = original(rc - h - 1, r);
        for (size_t c = 0; c < w; ++c)
          column[c] = column[c] + add[c] - drop[c];
      }
      previous = rc;
      T *o = buffer + static_cast<size_t>(r) * w;
      std::memcpy(ring + static_cast<size_t>(r % (h + 1)) * w, o, w * sizeof(T));
      // Running sums of the column sums along the row, divided by the box area.
      Wide left = 0, right = 0;
      for (int c = 0; c < B; ++c) {
        left += column[c];
        right += column[W - B + c];
      }
      if (exact) {
        // The box sums of the row, then the divisions on the whole row. Boxes up to 7 wide sum
        // their columns directly (vectorised, at most 6 additions a pixel); wider ones keep one
        // chain of additions along the row.
        int32_t *box = boxes.data() + static_cast<size_t>(p) * w;
        if (h == 1)
          DirectBoxSums<1>(column, box, W);
        else if (h == 2)
          DirectBoxSums<2>(column, box, W);
        else if (h == 3)
          DirectBoxSums<3>(column, box, W);
        else {
          Wide run = left;
          for (int c = h + 1; c <= W - h - 1; ++c) {
            run = run + column[c + h] - column[c - h - 1];
            box[c] = static_cast<int32_t>(run);
          }
          box[h] = static_cast<int32_t>(left);
        }
        for (int c = 0; c < h; ++c)
          box[c] = static_cast<int32_t>(left);
        for (int c = W - 1 - h; c <= W - 1; ++c)
          box[c] = static_cast<int32_t>(right);
        BoxSumMeans(box, o, W, B * B);
        continue;
      }
      Wide run = left;
      for (int c = 0; c <= h; ++c)
        o[c] = static_cast<T>(mean(left));
      for (int c = h + 1; c <= W - h - 1; ++c) {
        run = run + column[c + h] - column[c - h - 1];
        o[c] = static_cast<T>(mean(run));
      }
      for (int c = W - 1 - h; c <= W - 1; ++c)
        o[c] = static_cast<T>(mean(right));
    }
  });
  return true;
}

// Half width of the box for a frame of the given pixels per voxel; 0 for no box.
int BoxHalfWidth(double pixelsPerVoxel)
{
  if (!(pixelsPerVoxel >= 0) || !std::isfinite(pixelsPerVoxel) || pixelsPerVoxel > 1e6)
    return 0;
  return static_cast<int>(pixelsPerVoxel * 0.5 + 1) / 2;
}

// The box mean of a frame of T pixels no larger than `largest`, as 32-bit values in the same
// buffer (which has room for them); returns 4, or the input width when the frame is left as
// it is (no box, a box larger than the frame, no memory).
template <typename T> int BoxFilterImpl(T *buffer, int N, int W, int h, uint64_t largest)
{
  const int width = static_cast<int>(sizeof(T));
  if (h < 1 || h > 1000000)
    return width;
  const int B = 2 * h + 1;
  if (B > N || B > W) // a box larger than the frame: the frame is left as it is
    return width;
  // Column sums fit 32 bits unless a box is taller than 65537 rows of 16-bit pixels; signed
  // pixels sum in 64 bits.
  bool done;
  if (std::is_signed<T>::value)
    done = BoxMeansInPlace<T, int64_t>(buffer, N, W, h, largest);
  else if (static_cast<uint64_t>(B) * largest <= 0xffffffffu)
    done = BoxMeansInPlace<T, uint32_t>(buffer, N, W, h, largest);
  else
    done = BoxMeansInPlace<T, uint64_t>(buffer, N, W, h, largest);
  if (!done)
    return width;
  if constexpr (sizeof(T) < 4) {
    using Out = typename std::conditional<std::is_signed<T>::value, int32_t, uint32_t>::type;
    ruvex::WidenTo32InPlace<sizeof(T)>(buffer, static_cast<size_t>(N) * W,
                                       [](const unsigned char *p) {
                              T v;
                              std::memcpy(&v, p, sizeof v);
                              return static_cast<uint32_t>(static_cast<Out>(v));
                            });
  }
  return 4;
}

} // namespace

int vtkDiffractionImageReader::MedianFilterFrame(uint16_t *out, const uint16_t *in, int s,
                                                 int margin)
{
  return MedianFilterImpl(out, in, this->Scans[s].Rows, this->Scans[s].Columns, margin);
}

int vtkDiffractionImageReader::MedianFilterFrame(uint32_t *out, const uint32_t *in, int s,
                                                 int margin)
{
  return MedianFilterImpl(out, in, this->Scans[s].Rows, this->Scans[s].Columns, margin);
}

int vtkDiffractionImageReader::BoxFilterFrame(uint8_t *buffer, int s)
{
  return BoxFilterImpl(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                       BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 255);
}

int vtkDiffractionImageReader::BoxFilterFrame(uint16_t *buffer, int s)
{
  return BoxFilterImpl(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                       BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 65535);
}

int vtkDiffractionImageReader::BoxFilterClippedFrame(uint32_t *buffer, int s)
{
  return BoxFilterImpl(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                       BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 65535);
}

int vtkDiffractionImageReader::BoxFilterFrame(int32_t *buffer, int rows, int columns, int halfWidth)
{
  return BoxFilterImpl(buffer, rows, columns, halfWidth, 0x7fffffff);
}

template <typename T>
bool vtkDiffractionImageReader::TransposeSquareFrame(T *buffer, int rows, int columns)
{
  if (rows != columns || !buffer)
    return false;
  const size_t n = static_cast<size_t>(rows);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      std::swap(buffer[i * n + j], buffer[j * n + i]);
  return true;
}

template bool vtkDiffractionImageReader::TransposeSquareFrame(uint8_t *, int, int);
template bool vtkDiffractionImageReader::TransposeSquareFrame(uint16_t *, int, int);
template bool vtkDiffractionImageReader::TransposeSquareFrame(uint32_t *, int, int);
