/*
 * Turns MarCCD frame files into scan geometry and into pixels in the caller's buffer. ReadScanInfo
 * fills a ScanStruct from the headers of the scan's first and last frames. ReadFrame later
 * compares a frame's header with the sizes stored in Scans, then loads, byte-swaps, transposes and
 * optionally box-filters the pixels, so the scan must be described before its frames are read.
 * Both get their headers through ReadHeader and report failures through Refuse.
 */
#include "vtkMarCCDReader.h"

#include "FrameIo.h"
#include "mar.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

vtkObjectFactoryNewMacro(vtkMarCCDReader);

namespace {

// Header angles are integers in thousandths of a degree: 90000 becomes about 1.5708 radians.
constexpr double MilliDegreesToRadians = 0.017453292222222222 / 1000;

// W has no defined contents until ReadHeader returns true, so callers must leave on false before
// looking at a word.
struct Header {
  int32_t W[DI::MarCcdHeaderWords];
  bool Swapped = false;
};

// The header words of a frame; false with the reason in why.
bool ReadHeader(const char *path, Header &h, std::string &why)
{
  // A null path fails with why left as it was.
  std::FILE *f = path ? DI::openRegularFile(path, &why) : nullptr;
  if (!f)
    return false;
  DI::FileCloser closer(f);
  if (DI::readMarCcdWords(f, h.W, h.Swapped))
    return true;
  why = "no MarCCD header";
  return false;
}

// Stored frames hold `slow` lines of `fast` pixels; the buffer gets `fast` rows of `slow`.
template <typename T> bool Transpose(T *buffer, int slow, int fast)
{
  if (slow == fast)
    return vtkDiffractionImageReader::TransposeSquareFrame(buffer, slow, fast);
  // The cast makes the product a size_t rather than an int. If the allocation fails, the buffer is
  // still untouched.
  const size_t n = static_cast<size_t>(slow) * fast;
  std::unique_ptr<T[]> copy(new (std::nothrow) T[n]);
  if (!copy)
    return false;
  std::memcpy(copy.get(), buffer, n * sizeof(T));
  for (size_t i = 0; i < static_cast<size_t>(slow); ++i)
    for (size_t j = 0; j < static_cast<size_t>(fast); ++j)
      buffer[j * slow + i] = copy[i * fast + j];
  return true;
}

} // namespace

std::string vtkMarCCDReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

// Accepts a file on its header alone; pixel depth, size and scan axis are judged later, in
// ReadScanInfo. A null name is refused too.
int vtkMarCCDReader::CanReadFile(const char *fname)
{
  Header h;
  std::string why;
  if (!ReadHeader(fname, h, why)) {
    vtkErrorMacro(<< "Cannot read: " << (fname ? fname : "(null)"));
    return 0;
  }
  return 1;
}

// The result is null on success as well as on failure: the geometry goes out through scan, and a
// refusal is signalled by Refuse.
ScanStruct *vtkMarCCDReader::ReadScanInfo(ScanStruct &scan)
{
  Header first, last;
  std::string name;
  for (int which = 0; which < 2; ++which) {
    std::string frame;
    if (!this->ScanFrameName(scan, which == 0 ? scan.FirstFrame : scan.LastFrame, frame))
      return nullptr;
    std::string why;
    Header &h = which == 0 ? first : last;
    if (!ReadHeader(frame.c_str(), h, why)) {
      this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + frame + ": " + why);
      return nullptr;
    }
    // The pixels that the header announces lie inside the file.
    const int64_t fast = h.W[20], slow = h.W[21], bytes = h.W[22] & 0xff;
    const int64_t size = DI::fileSizeOf(frame);
    // Dividing the file size by bytes, instead of multiplying three factors, keeps the arithmetic
    // within 64 bits. The positive-size and depth tests come first, so bytes is never 0 in the
    // division; a first frame that fails them is refused further down.
    if (fast > 0 && slow > 0 && (bytes == 1 || bytes == 2 || bytes == 4) &&
        (size < DI::MarCcdDataOffset || fast * slow > (size - DI::MarCcdDataOffset) / bytes)) {
      this->Refuse(vtkErrorCode::CannotOpenFileError,
                   "Unable to read file header " + frame + ": it gives " + SizeText(fast, slow) +
                     " pixels of " + std::to_string(bytes) + " bytes, which the file of " +
                     std::to_string(size) + " bytes does not hold");
      return nullptr;
    }
    // Later messages name the first frame, whose header supplies the geometry.
    if (which == 0)
      name = frame;
  }
  const int32_t *w = first.W;
  const int code = w[183];
  const int bytes = w[22] & 0xff;
  // The axis code is limited to 1 and 4 because it is used below as an offset into the angle
  // words.
  if ((code != 1 && code != 4) || (bytes != 1 && bytes != 2 && bytes != 4) || w[20] <= 0 ||
      w[21] <= 0) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + name +
                                                      ": a scan about omega or phi of 1, 2 or 4 bytes "
                                                      "per pixel is read");
    return nullptr;
  }
  // Stored lines run along the fast direction; frames are delivered transposed.
  scan.Rows = w[20];
  scan.Columns = w[21];
  scan.BytesPerPixel = static_cast<unsigned char>(bytes);
  scan.SampleToDetectorDistance = DI::marCcdDistanceWord(w) * 0.0001;
  // Positions and lengths are scaled integers as well: a beam centre word of 1024500 gives 1024.5.
  scan.BeamCenterRow = w[161] / 1000.0;
  scan.BeamCenterColumn = w[162] / 1000.0;
  scan.TwoTheta = w[167] * MilliDegreesToRadians;
  scan.Omega = w[168] * MilliDegreesToRadians;
  scan.Chi = w[169] * MilliDegreesToRadians;
  scan.Phi = w[171] * MilliDegreesToRadians;
  scan.PixelSize = w[193] * 0.0000001;
  scan.WaveLength = w[227] * 0.00001;
  scan.DetectorOrientation = 0;
  scan.Manufacturer = "MAR";
  scan.Format = "MARCCD";
  // Start angles are words 167 to 173, end angles 175 to 181, in the order of the axis codes.
  scan.ScanAxis = code == 1 ? 1 : 2;
  // Code 1 picks words 168 and 176, code 4 picks 171 and 179; the start words are the ones read
  // above as Omega and Phi.
  const int startWord = 167 + code, endWord = 175 + code;
  scan.StartAngle = w[startWord] * MilliDegreesToRadians;
  scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
  if (scan.NumberOfFrames > 1) {
    // The start angles of the first and last frames lie one step fewer apart than there are
    // frames. For 11 frames starting from 10000 to 15000, the step is 5000 / 10 = 500 thousandths
    // of a degree.
    scan.AngleIncrement = (last.W[startWord] * MilliDegreesToRadians - scan.StartAngle) /
                          (scan.NumberOfFrames - 1);
  } else {
    // One frame: its own rotation range, from the end angle or else the range word.
    const int64_t range = w[endWord] != 0 && w[endWord] != w[startWord]
                            ? static_cast<int64_t>(w[endWord]) - w[startWord]
                            : w[184];
    // A start of 10000 and an end of 10500 give 500. An end word of 0 counts as absent, so a
    // rotation that ends exactly at 0 takes the range word instead.
    scan.AngleIncrement = range * MilliDegreesToRadians;
  }
  if (!(scan.AngleIncrement != 0)) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "The headers of " + name + " give no rotation range");
    return nullptr;
  }
  // The end lies one step past the last frame's start: 11 frames of 0.5 degrees from 10 end at
  // 15.5.
  scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
  this->CheckHeaderGeometry(scan, name);
  return nullptr;
}

bool vtkMarCCDReader::ReadOrientationMatrix(const char *path)
{
  if (!path)
    return false;
  std::FILE *f = DI::openRegularFile(path);
  if (!f)
    return false;
  std::fclose(f);
  return true;
}

// Returns the bytes per pixel, or the box filter's result when that runs, and 0 on failure.
int vtkMarCCDReader::ReadFrame(void *buffer, int k, int s, int)
{
  std::string name;
  if (!this->FrameName(k, s, buffer, name))
    return 0;
  Header h;
  std::string why;
  if (!ReadHeader(name.c_str(), h, why)) {
    this->Refuse(vtkErrorCode::FileNotFoundError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  const ScanStruct &scan = this->Scans[s];
  const int fast = h.W[20], slow = h.W[21], bytes = h.W[22] & 0xff;
  // The buffer holds the scan's frame size: a frame of another size or depth is refused.
  if (fast != scan.Rows || slow != scan.Columns || bytes != scan.BytesPerPixel) {
    // Refusing here, before the read, keeps a larger frame from running past the end of the
    // buffer.
    this->Refuse(vtkErrorCode::FileFormatError,
                 "Unable to read frame " + name + ": it has " + SizeText(fast, slow) + " pixels of " +
                   std::to_string(bytes) + " bytes, the scan " + SizeText(scan.Rows, scan.Columns) +
                   " of " + std::to_string(scan.BytesPerPixel));
    return 0;
  }
  const size_t count = static_cast<size_t>(fast) * slow;
  std::FILE *f = DI::openRegularFile(name, &why);
  const bool read = f && std::fseek(f, DI::MarCcdDataOffset, SEEK_SET) == 0 &&
                    std::fread(buffer, bytes, count, f) == count;
  if (f)
    std::fclose(f);
  if (!read) {
    this->Refuse(vtkErrorCode::CannotOpenFileError,
                 "Unable to read frame " + name + ": " + (f ? "the pixels are short" : why));
    return 0;
  }
  // Single bytes have no order to fix. The swap must precede the box filter, which works on pixel
  // values.
  if (bytes > 1 && DI::marCcdDataBigEndian(h.W, h.Swapped) != DI::hostIsBigEndian()) {
    auto *p = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < count; ++i, p += bytes)
      DI::reverseBytes(p, bytes);
  }
  bool transposed = false;
  if (bytes == 1)
    transposed = Transpose(static_cast<uint8_t *>(buffer), slow, fast);
  else if (bytes == 2)
    transposed = Transpose(static_cast<uint16_t *>(buffer), slow, fast);
  else
    transposed = Transpose(static_cast<uint32_t *>(buffer), slow, fast);
  // Only the copy for a non-square frame allocates memory in Transpose.
  if (!transposed) {
    this->Refuse(vtkErrorCode::OutOfDiskSpaceError, "No sufficient memory to turn frame " + name);
    return 0;
  }
  // Frames of 4 bytes per pixel skip the filter even when it is switched on.
  if (this->BoxFilter && scan.PixelsPerVoxel > 3.0) {
    if (bytes == 1)
      return this->BoxFilterFrame(static_cast<uint8_t *>(buffer), s);
    if (bytes == 2)
      return this->BoxFilterFrame(static_cast<uint16_t *>(buffer), s);
  }
  return bytes;
}
