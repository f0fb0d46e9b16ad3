/*
 * Reads Bruker area-detector frames for the base class's reconstruction pipeline. Scan setup takes
 * the geometry from the header of a scan's first frame, converts it to radians and to the base
 * class's row direction, and may cut the file series in two. The data pass then loads one frame at
 * a time into the caller's buffer and filters it there, relying on the rows and columns stored
 * during setup. Failures are recorded through Fail, and the return value tells the caller to stop.
 */
#include "vtkBrukerReader.h"

#include "BrukerFrameFormat.h"
#include "OrientationMatrixFile.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

vtkObjectFactoryNewMacro(vtkBrukerReader);

namespace {

constexpr double DegreesToRadians = 3.1415926 / 180.0;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

std::string vtkBrukerReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

// Reads just the start of the header and accepts format 86 or 100. It prints an error but records
// no failure code; ReadScanInfo does that.
int vtkBrukerReader::CanReadFile(const char *fname)
{
  FilePtr file(fname ? std::fopen(fname, "rb") : nullptr);
  if (!file) {
    vtkErrorMacro(<< "File does not exist: " << (fname ? fname : "(null)"));
    return 0;
  }
  BrukerFrame::Header header;
  long long format = 0;
  if (!header.Read(file.get(), 2) || !header.Integer(0, 0, format) || (format != 86 && format != 100)) {
    vtkErrorMacro(<< "File is not in Bruker format");
    return 0;
  }
  return 1;
}

// Fills scan from its first frame. A non-null result is a new ScanStruct that the caller owns,
// holding the files left over for another run. Null means either nothing left over or a failure,
// which only the recorded error code tells apart.
ScanStruct *vtkBrukerReader::ReadScanInfo(ScanStruct &scan)
{
  const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame);
  if (!composed) {
    vtkErrorMacro(<< "File does not exist: " << scan.FilePrefix);
    this->Fail(vtkErrorCode::FileNotFoundError);
    return nullptr;
  }
  // Copied because the returned pointer refers to a member string that the next composed name
  // overwrites.
  const std::string name = composed;
  if (!this->CanReadFile(name.c_str())) {
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError);
    return nullptr;
  }
  FilePtr file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError);
    return nullptr;
  }
  const long long size = BrukerFrame::FileSize(file.get());
  BrukerFrame::Header header;
  BrukerFrame::ScanHeader h;
  std::string message;
  if (!header.Read(file.get(), BrukerFrame::ScanRecords)) {
    vtkErrorMacro(<< "The frame header is too short: " << name);
    this->Fail(vtkErrorCode::FileFormatError);
    return nullptr;
  }
  if (!BrukerFrame::ParseScanHeader(header, size, h, message)) {
    vtkErrorMacro(<< message);
    this->Fail(vtkErrorCode::FileFormatError);
    return nullptr;
  }
  file.reset();

  scan.StartAngle = h.Start * DegreesToRadians;
  scan.AngleIncrement = h.Increment * DegreesToRadians;

  // NFRAMES 1: one frame per file, the scan runs over its files. Otherwise the run holds NFRAMES
  // frames, of which this file is number NUMBER.
  ScanStruct *rest = nullptr;
  const long long onDisk = static_cast<long long>(scan.LastFrameOnDisk) - scan.FirstFrameOnDisk + 1;
  const long long left = h.NumberOfFrames == 1 ? static_cast<long long>(scan.LastFrame) - scan.FirstFrame + 1
                                               : h.NumberOfFrames - h.Number + 1;
  // Split only while the scan still spans all files on disk, so a range narrowed beforehand stays
  // whole. With files 1 to 100, NFRAMES 50 and NUMBER 1, left is 50: this scan keeps 1 to 50 and
  // rest gets 51 to 100.
  if (h.NumberOfFrames != 1 && left < onDisk && scan.FirstFrame == scan.FirstFrameOnDisk &&
      scan.LastFrame == scan.LastFrameOnDisk) {
    const int next = scan.FirstFrameOnDisk + static_cast<int>(left);
    // Carries only the name parts and the frame range; no geometry has been read for it yet.
    rest = new ScanStruct;
    rest->SetFilePrefix(scan.FilePrefix);
    rest->SetFilePattern(scan.FilePattern);
    rest->LastFrameOnDisk = rest->LastFrame = scan.LastFrameOnDisk;
    rest->FirstFrameOnDisk = rest->FirstFrame = next;
    scan.LastFrameOnDisk = scan.LastFrame = next - 1;
    scan.NumberOfFrames = static_cast<int>(left);
  } else {
    scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
  }

  scan.TwoTheta = h.Angles[0] * DegreesToRadians;
  scan.Omega = h.Angles[1] * DegreesToRadians;
  scan.Phi = h.Angles[2] * DegreesToRadians;
  scan.Chi = h.Angles[3] * DegreesToRadians;
  scan.BytesPerPixel = static_cast<unsigned char>(h.BytesPerPixel);
  scan.Rows = h.Rows;
  scan.Columns = h.Columns;
  scan.PixelSize = h.PixelSize;
  scan.BeamCenterColumn = h.CenterX;
  // The header's vertical position is counted from the opposite edge: with 512 rows, 200 becomes
  // row 311.
  scan.BeamCenterRow = (h.Rows - 1) - h.CenterY;
  scan.SampleToDetectorDistance = h.Distance;
  scan.WaveLength = h.WaveLength;
  // Shifts to the base class's codes, 1 omega, 2 phi, 3 chi. The result also indexes axisAngle
  // below, so it must lie in 0 to 3.
  scan.ScanAxis = h.Axis - 1;
  if (h.NumberOfFrames == 1) {
    const double axisAngle[4] = {scan.TwoTheta, scan.Omega, scan.Phi, scan.Chi};
    scan.StartAngle = axisAngle[scan.ScanAxis];
  }
  // Needs the final frame count and start angle, hence its place after the split and the axis
  // choice. 50 frames of 0.5 degrees from 10 end at 35, all held in radians.
  scan.EndAngle = scan.NumberOfFrames * scan.AngleIncrement + scan.StartAngle;
  return rest;
}

// Must run before the information pass, which multiplies these three vectors by its scale in
// place.
bool vtkBrukerReader::ReadOrientationMatrix(const char *path)
{
  return ReadP4POrientationMatrix(path, this->aStar, this->bStar, this->cStar);
}

// Returns the bytes per pixel left in buffer, 4 or 2, or 0 on failure. The buffer needs room for
// 32 bits per pixel even when the result is 2, since pixels are decoded at that width first.
// Filter 0 keeps 32-bit counts and skips the box mean.
int vtkBrukerReader::ReadFrame(void *buffer, int k, int s, int filter)
{
  const char *composed = this->SetFrameFileName(k, s);
  if (!composed || !buffer) {
    this->Fail(vtkErrorCode::FileNotFoundError);
    return 0;
  }
  const std::string name = composed;
  FilePtr file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError);
    return 0;
  }
  // SetFrameFileName has already refused an s or k out of range, so this index is valid.
  const ScanStruct &scan = this->Scans[s];
  const long long size = BrukerFrame::FileSize(file.get());
  BrukerFrame::Header header;
  BrukerFrame::Layout layout;
  std::string message;
  if (!header.Read(file.get(), BrukerFrame::ScanRecords) ||
      !BrukerFrame::ParseLayout(header, size, layout, message)) {
    vtkErrorMacro(<< "Not a valid Bruker frame " << name << ": " << message);
    this->Fail(vtkErrorCode::FileFormatError);
    return 0;
  }
  // The buffer holds the scan's frame size: a frame of another size is refused.
  if (layout.Rows != scan.Rows || layout.Columns != scan.Columns) {
    vtkErrorMacro(<< "Frame " << name << " has " << layout.Rows << " x " << layout.Columns
                  << " pixels, the scan " << scan.Rows << " x " << scan.Columns);
    this->Fail(vtkErrorCode::FileFormatError);
    return 0;
  }
  uint32_t *pixels = static_cast<uint32_t *>(buffer);
  BrukerFrame::PixelRead read;
  // The base class calls this inside an OpenMP region, which an exception must not leave.
  try {
    read = BrukerFrame::ReadPixels(file.get(), layout, pixels, message);
  } catch (const std::bad_alloc &) {
    vtkErrorMacro(<< "No memory for the overflow tables of " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError);
    return 0;
  }
  switch (read) {
  case BrukerFrame::PixelRead::Ok:
    break;
  case BrukerFrame::PixelRead::ShortRead:
    vtkErrorMacro(<< "Unable to read file " << name << ": " << message);
    this->Fail(vtkErrorCode::CannotOpenFileError);
    return 0;
  case BrukerFrame::PixelRead::Malformed:
    vtkErrorMacro(<< message << " in " << name);
    this->Fail(vtkErrorCode::FileFormatError);
    return 0;
  }
  file.reset();

  const uint64_t n = layout.PixelCount();
  if (filter == 0) {
    if (this->MedianFilter) {
      std::unique_ptr<uint32_t[]> filtered(new (std::nothrow) uint32_t[n]);
      if (!filtered) {
        this->Fail(vtkErrorCode::OutOfDiskSpaceError);
        return 0;
      }
      this->MedianFilterFrame(filtered.get(), pixels, s, this->TrimOffWidth);
      std::memcpy(pixels, filtered.get(), n * sizeof(uint32_t));
    }
    return 4;
  }

  BrukerFrame::NarrowTo16(buffer, n);
  uint16_t *narrow = static_cast<uint16_t *>(buffer);
  if (this->MedianFilter) {
    std::unique_ptr<uint16_t[]> filtered(new (std::nothrow) uint16_t[n]);
    if (!filtered) {
      this->Fail(vtkErrorCode::OutOfDiskSpaceError);
      return 0;
    }
    this->MedianFilterFrame(filtered.get(), narrow, s, this->TrimOffWidth);
    std::memcpy(narrow, filtered.get(), n * sizeof(uint16_t));
  }
  // The box mean widens the pixels back to 32 bits in the same buffer and returns 4, or returns 2
  // if it leaves the frame as it is. At 6 pixels per voxel the half width is 2, a 5 x 5 box.
  if (this->BoxFilter && scan.PixelsPerVoxel > 3.0)
    return this->BoxFilterFrame(narrow, s);
  return 2;
}
