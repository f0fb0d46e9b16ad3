#include "vtkBrukerReader.h"

#include "BrukerFrameFormat.h"
#include "FrameIo.h"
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

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a frame only when it is a regular file (never waits on a FIFO or device).
FilePtr OpenFrame(const std::string &name, std::string &why)
{
  return FilePtr(DI::openRegularFile(name, &why));
}

} // namespace

std::string vtkBrukerReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

int vtkBrukerReader::CanReadFile(const char *fname)
{
  std::string why;
  FilePtr file(fname ? OpenFrame(fname, why) : nullptr);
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

ScanStruct *vtkBrukerReader::ReadScanInfo(ScanStruct &scan)
{
  const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame);
  if (!composed) {
    vtkErrorMacro(<< "File does not exist: " << scan.FilePrefix);
    this->Fail(vtkErrorCode::FileNotFoundError,
               std::string("No frame name can be formed after ") + scan.FilePrefix);
    return nullptr;
  }
  const std::string name = composed;
  std::string why;
  FilePtr file(OpenFrame(name, why));
  if (!file) {
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError, name + ": " + why);
    return nullptr;
  }
  const long long size = BrukerFrame::FileSize(file.get());
  BrukerFrame::Header header;
  BrukerFrame::ScanHeader h;
  std::string message;
  long long format = 0;
  if (!header.Read(file.get(), 2) || !header.Integer(0, 0, format) ||
      (format != 86 && format != 100)) {
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError, name + ": not a Bruker frame");
    return nullptr;
  }
  if (!header.Read(file.get(), BrukerFrame::ScanRecords)) {
    vtkErrorMacro(<< "The frame header is too short: " << name);
    this->Fail(vtkErrorCode::FileFormatError, name + ": the frame header is too short");
    return nullptr;
  }
  if (!BrukerFrame::ParseScanHeader(header, size, h, message)) {
    vtkErrorMacro(<< message);
    this->Fail(vtkErrorCode::FileFormatError, name + ": " + message);
    return nullptr;
  }
  file.reset();

  const ScanStruct before = scan;
  scan.StartAngle = h.Start * DegreesToRadians;
  scan.AngleIncrement = h.Increment * DegreesToRadians;

  // NFRAMES 1: one frame per file, the scan runs over its files. Otherwise the run holds NFRAMES
  // frames, of which this file is number NUMBER.
  ScanStruct *rest = nullptr;
  const long long onDisk = static_cast<long long>(scan.LastFrameOnDisk) - scan.FirstFrameOnDisk + 1;
  const long long left = h.NumberOfFrames == 1 ? static_cast<long long>(scan.LastFrame) - scan.FirstFrame + 1
                                               : h.NumberOfFrames - h.Number + 1;
  if (h.NumberOfFrames != 1 && left < onDisk && scan.FirstFrame == scan.FirstFrameOnDisk &&
      scan.LastFrame == scan.LastFrameOnDisk) {
    const int next = scan.FirstFrameOnDisk + static_cast<int>(left);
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
  scan.BeamCenterRow = (h.Rows - 1) - h.CenterY;
  scan.SampleToDetectorDistance = h.Distance;
  scan.WaveLength = h.WaveLength;
  scan.ScanAxis = h.Axis - 1;
  if (h.NumberOfFrames == 1) {
    const double axisAngle[4] = {scan.TwoTheta, scan.Omega, scan.Phi, scan.Chi};
    scan.StartAngle = axisAngle[scan.ScanAxis];
  }
  scan.EndAngle = scan.NumberOfFrames * scan.AngleIncrement + scan.StartAngle;
  if (!this->CheckHeaderGeometry(scan, name)) {
    delete rest;
    scan = before;
    return nullptr;
  }
  return rest;
}

bool vtkBrukerReader::ReadOrientationMatrix(const char *path)
{
  std::string why;
  return this->OrientationFileRead(ReadP4POrientationMatrix(path, this->aStar, this->bStar, this->cStar, &why),
                                   path, why);
}

int vtkBrukerReader::ReadFrame(void *buffer, int k, int s, int filter)
{
  const char *composed = this->SetFrameFileName(k, s);
  if (!composed || !buffer) {
    this->Fail(vtkErrorCode::FileNotFoundError);
    return 0;
  }
  const std::string name = composed;
  std::string why;
  FilePtr file(OpenFrame(name, why));
  if (!file) {
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  const ScanStruct &scan = this->Scans[s];
  const long long size = BrukerFrame::FileSize(file.get());
  BrukerFrame::Header header;
  BrukerFrame::Layout layout;
  std::string message;
  if (!header.Read(file.get(), BrukerFrame::ScanRecords))
    message = "the frame header is too short";
  else if (BrukerFrame::ParseLayout(header, size, layout, message) &&
           (layout.Rows != scan.Rows || layout.Columns != scan.Columns))
    // The buffer holds the scan's frame size: a frame of another size is refused.
    message = "the frame has " + std::to_string(layout.Rows) + " x " +
              std::to_string(layout.Columns) + " pixels, the scan's first frame " +
              std::to_string(scan.Rows) + " x " + std::to_string(scan.Columns);
  if (!message.empty()) {
    vtkErrorMacro(<< "Not a valid Bruker frame " << name << ": " << message);
    this->Fail(vtkErrorCode::FileFormatError, "Unable to read frame " + name + ": " + message);
    return 0;
  }
  uint32_t *pixels = static_cast<uint32_t *>(buffer);
  BrukerFrame::PixelRead read;
  try {
    read = BrukerFrame::ReadPixels(file.get(), layout, pixels, message);
  } catch (const std::bad_alloc &) {
    vtkErrorMacro(<< "No memory for the overflow tables of " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError,
               "No sufficient memory for the overflow tables of frame " + name);
    return 0;
  }
  switch (read) {
  case BrukerFrame::PixelRead::Ok:
    break;
  case BrukerFrame::PixelRead::ShortRead:
    vtkErrorMacro(<< "Unable to read file " << name << ": " << message);
    this->Fail(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": " + message);
    return 0;
  case BrukerFrame::PixelRead::Malformed:
    vtkErrorMacro(<< message << " in " << name);
    this->Fail(vtkErrorCode::FileFormatError, "Unable to read frame " + name + ": " + message);
    return 0;
  }
  file.reset();

  const uint64_t n = layout.PixelCount();
  if (filter == 0) {
    if (this->MedianFilter && !this->MedianFilterInPlace(pixels, s, name))
      return 0;
    return 4;
  }

  if (this->BoxFilter && scan.PixelsPerVoxel > 3.0) {
    // The box mean of the 16-bit frame, taken without narrowing it first: the same values.
    if (!layout.Within16Bits())
      BrukerFrame::ClipTo16(pixels, n);
    if (this->MedianFilter && !this->MedianFilterInPlace(pixels, s, name))
      return 0;
    return this->BoxFilterClippedFrame(pixels, s);
  }
  BrukerFrame::NarrowTo16(buffer, n);
  uint16_t *narrow = static_cast<uint16_t *>(buffer);
  if (this->MedianFilter && !this->MedianFilterInPlace(narrow, s, name))
    return 0;
  return 2;
}

template <typename T>
bool vtkBrukerReader::MedianFilterInPlace(T *frame, int s, const std::string &name)
{
  if (!this->MedianFilterFrame(frame, frame, s, this->TrimOffWidth)) {
    this->Fail(vtkErrorCode::OutOfDiskSpaceError,
               "No sufficient memory for the median filter of frame " + name);
    return false;
  }
  return true;
}
