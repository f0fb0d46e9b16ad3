/*
 * Reads Bruker frames for the general diffraction reader: first the headers that describe a scan,
 * then the pixels of single frames. ReadScanInfo fills a scan from its first frame, cuts it where
 * the header's run ends and compares further frames with it. ReadFrame later relies on the rows
 * and columns stored there, because they fix the frame size that each file must match. Failures
 * are recorded through Fail, with the frame's name where one is known, and angles are turned from
 * the header's degrees into radians when they enter the scan.
 */
#include "vtkBrukerReader.h"

#include "BrukerFrameFormat.h"
#include "FrameIo.h"
#include "OrientationMatrixFile.h"
#include "ScanConsistency.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

vtkObjectFactoryNewMacro(vtkBrukerReader);

namespace {

constexpr double DegreesToRadians = 3.1415926 / 180.0;

// unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a frame only when it is a regular file (never waits on a FIFO or device).
FilePtr OpenFrame(const std::string &name, std::string &why)
{
  return FilePtr(DI::openRegularFile(name, &why));
}

// Reads the scan header of a frame into header and h; else says why not, the reason in `why`.
enum class HeaderRead { Ok, Unopened, NotBruker, Short, Malformed };
// The format in record 0 is checked after two records, before the rest is asked for. That tells a
// file of another kind (NotBruker) from a Bruker frame that is cut off (Short), which the caller
// reports with different error codes.
HeaderRead ReadScanHeader(const std::string &name, BrukerFrame::Header &header, BrukerFrame::ScanHeader &h,
                          std::string &why)
{
  FilePtr file(OpenFrame(name, why));
  if (!file)
    return HeaderRead::Unopened;
  const long long size = BrukerFrame::FileSize(file.get());
  long long format = 0;
  if (!header.Read(file.get(), 2) || !header.Integer(0, 0, format) || (format != 86 && format != 100)) {
    why = "not a Bruker frame";
    return HeaderRead::NotBruker;
  }
  if (!header.Read(file.get(), BrukerFrame::ScanRecords)) {
    why = "the frame header is too short";
    return HeaderRead::Short;
  }
  return BrukerFrame::ParseScanHeader(header, size, h, why) ? HeaderRead::Ok : HeaderRead::Malformed;
}

// "ANGLES: 0.0000 20.0000 0.0000 0.0000": record i as the header writes it, blanks run together.
std::string RecordWords(const BrukerFrame::Header &header, int i)
{
  std::string key = header.Record(i).substr(0, BrukerFrame::KeyLength);
  // For a key of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // key is erased.
  key.erase(key.find_last_not_of(' ') + 1);
  std::string words;
  const std::string value = header.Value(i);
  for (std::string_view w : BrukerFrame::SplitWords(value))
    words += " " + std::string(w);
  return key + ":" + words;
}

// The fields that the frames of a scan about `scanAxis` (1 omega, 2 phi, 3 chi) compare.
ScanConsistency::Scan ConsistencyFields(int scanAxis)
{
  using namespace ScanConsistency;
  return ScanAbout(scanAxis, {ScanAxis, WaveLength, Distance, PixelSize, BeamX, BeamY, TwoTheta},
                   {"angle increment", "angle increments", "degree", true});
}

// A frame's header as ConsistencyFields compares it, in the header's own units and sense; the
// decimals written give the rounding of the scanned angle and step.
ScanConsistency::Frame ConsistencyFrame(const BrukerFrame::Header &header, const BrukerFrame::ScanHeader &h,
                                        const std::string &name, int scanAxis)
{
  // Thousandths of a degree or a pixel, micrometres and 1e-5 Angstrom at least.
  constexpr double Milli = 0.0005;
  // Joins a value to its resolution and to the text of record i, so that a message can quote what
  // the header says.
  const auto record = [&header](double v, double resolution, int i) {
    return ScanConsistency::Reading{v, resolution, RecordWords(header, i)};
  };
  ScanConsistency::Frame f;
  f.Name = name;
  // The order must be that of the field list in ConsistencyFields: axis, wavelength, distance,
  // pixel size, beam x, beam y, 2-theta. A field added to one needs its reading at the same place
  // in the other. Both beam coordinates quote record 54, which holds the pair.
  f.Values = {record(h.Axis, 0, 65),           record(h.WaveLength, 0.000005, 63), record(h.Distance, 0.00005, 55),
              record(h.PixelSize, 0.00000005, 78), record(h.CenterX, Milli, 54),       record(h.CenterY, Milli, 54),
              record(h.Angles[0], Milli, 37)};
  // ANGLES holds 2-theta, omega, phi and chi; the scan record's axis codes count from 2-theta.
  ScanConsistency::AddFixedCircles(f, scanAxis, record(h.Angles[1], Milli, 37), record(h.Angles[2], Milli, 37),
                                   record(h.Angles[3], Milli, 37));
  // One frame a run takes its start from ANGLES, else from START.
  const int start = h.NumberOfFrames == 1 ? 37 : 33;
  // Angles is indexed by the scan's axis code, so 1 picks omega, just as in the record.
  // ReadScanInfo makes the same choice between ANGLES and START for the scan itself; the two must
  // stay in step.
  const double angle = h.NumberOfFrames == 1 ? h.Angles[scanAxis] : h.Start;
  f.Angle = record(angle, ScanConsistency::Resolution(RecordWords(header, start), Milli), start);
  f.HasStep = true;
  f.Step = record(h.Increment, ScanConsistency::Resolution(RecordWords(header, 34), Milli), 34);
  return f;
}

} // namespace

std::string vtkBrukerReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

// Looks only at the format number, so a 1 does not promise that the scan header or the pixels can
// be read. A null name takes the same path as a file that cannot be opened.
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

// Returns a new ScanStruct, which passes to the caller, when the files on disk go on beyond the
// run of the first frame. Null means either that nothing is left over or that reading failed; only
// the error recorded by Fail or by the checks tells these apart.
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
  BrukerFrame::Header header;
  BrukerFrame::ScanHeader h;
  switch (ReadScanHeader(name, header, h, why)) {
  case HeaderRead::Ok:
    break;
  case HeaderRead::Unopened:
  case HeaderRead::NotBruker:
    vtkErrorMacro(<< "Unable to read file " << name);
    this->Fail(vtkErrorCode::CannotOpenFileError, name + ": " + why);
    return nullptr;
  case HeaderRead::Short:
    vtkErrorMacro(<< "The frame header is too short: " << name);
    this->Fail(vtkErrorCode::FileFormatError, name + ": " + why);
    return nullptr;
  case HeaderRead::Malformed:
    vtkErrorMacro(<< why);
    this->Fail(vtkErrorCode::FileFormatError, name + ": " + why);
    return nullptr;
  }

  // The checks at the end need the scan already filled in, so its earlier state is kept to be put
  // back if they fail.
  const ScanStruct before = scan;
  scan.StartAngle = h.Start * DegreesToRadians;
  scan.AngleIncrement = h.Increment * DegreesToRadians;

  // NFRAMES 1: one frame per file, the scan runs over its files. Otherwise the run holds NFRAMES
  // frames, of which this file is number NUMBER.
  ScanStruct *rest = nullptr;
  const long long onDisk = static_cast<long long>(scan.LastFrameOnDisk) - scan.FirstFrameOnDisk + 1;
  // Counts the frames of the run from this file on, including it: NFRAMES 100 and NUMBER 41 leave
  // 100 - 41 + 1 = 60.
  const long long left = h.NumberOfFrames == 1 ? static_cast<long long>(scan.LastFrame) - scan.FirstFrame + 1
                                               : h.NumberOfFrames - h.Number + 1;
  // The scan is split only when it covers all its files on disk; a range chosen within them is
  // kept whole. With files 1 to 100 and 60 frames left, next is 61: this scan keeps 1 to 60 and
  // the rest gets 61 to 100.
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
  // The header counts the row from the last one, the scan from the first: with 1024 rows a CenterY
  // of 500 becomes row 1023 - 500 = 523.
  scan.BeamCenterRow = (h.Rows - 1) - h.CenterY;
  scan.SampleToDetectorDistance = h.Distance;
  scan.WaveLength = h.WaveLength;
  // The header's codes 2, 3 and 4 become 1, 2 and 3 for omega, phi and chi, which are also the
  // places of these angles in axisAngle below.
  scan.ScanAxis = h.Axis - 1;
  // With one frame per run the start comes from the angle of the scanned axis in ANGLES and
  // replaces the START value set above. This must precede EndAngle, which is computed from it.
  if (h.NumberOfFrames == 1) {
    const double axisAngle[4] = {scan.TwoTheta, scan.Omega, scan.Phi, scan.Chi};
    scan.StartAngle = axisAngle[scan.ScanAxis];
  }
  // This is the end of the last frame, not its start: 60 frames of 0.5 degrees from 10 degrees end
  // at 40. It needs the frame count as it stands after the split.
  scan.EndAngle = scan.NumberOfFrames * scan.AngleIncrement + scan.StartAngle;
  // The frames of the scan agree: the first, the second, the last and, where it tells, the
  // second-to-last.
  ScanConsistency::Scan frames = ConsistencyFields(scan.ScanAxis);
  frames.Frames.push_back(ConsistencyFrame(header, h, name, scan.ScanAxis));
  const ScanStruct &read = scan;
  // The index counts from the scan's first frame, not from the first file on disk. False tells the
  // check that the frame could not be named or read; the reason is dropped here.
  const auto readFrame = [this, &read](int index, ScanConsistency::Frame &f) {
    const char *composed = this->ComputeFrameFileName(read.FilePrefix, read.FilePattern, read.FirstFrame + index);
    const std::string frameName = composed ? composed : "";
    BrukerFrame::Header otherHeader;
    BrukerFrame::ScanHeader other;
    std::string why;
    if (!composed || ReadScanHeader(frameName, otherHeader, other, why) != HeaderRead::Ok)
      return false;
    f = ConsistencyFrame(otherHeader, other, frameName, read.ScanAxis);
    return true;
  };
  // Checked after the split, so that frames of the next run are not held against this one. On
  // failure the left-over scan is freed too, since null is returned and nobody else would hold it.
  if (!this->CheckHeaderGeometry(scan, name) || !this->CheckScanConsistency(frames, scan.NumberOfFrames, readFrame)) {
    delete rest;
    scan = before;
    return nullptr;
  }
  return rest;
}

bool vtkBrukerReader::ReadOrientationMatrix(const char *path)
{
  std::string why;
  // The axes are passed straight in because the reading function changes them only on success; a
  // bad file leaves the present matrix in place.
  return this->OrientationFileRead(ReadP4POrientationMatrix(path, this->aStar, this->bStar, this->cStar, &why),
                                   path, why);
}

// Returns the bytes per pixel left in the buffer, 4 or 2, or 0 on failure; the box filter path
// returns what BoxFilterClippedFrame gives. The buffer must have room for Rows x Columns values of
// 32 bits even when the result is narrower, since the pixels are first read at full width.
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
  // The message alone decides whether the frame is accepted, so this chain depends on ParseLayout
  // filling it whenever it returns false.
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
  // The overflow tables need memory of their own; running out of it becomes an ordinary read error
  // here instead of an exception that leaves the reader.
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
  // Without filtering to 16 bits the pixels stay at 32 bits, and the median, if wanted, runs on
  // the full values.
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
  // The narrowing is done in place, so from here on the buffer must be read as 16-bit values; the
  // 32-bit pointer no longer fits its contents.
  BrukerFrame::NarrowTo16(buffer, n);
  uint16_t *narrow = static_cast<uint16_t *>(buffer);
  if (this->MedianFilter && !this->MedianFilterInPlace(narrow, s, name))
    return 0;
  return 2;
}

// Instantiated for 32-bit and 16-bit pixels by ReadFrame. The frame is both source and target of
// the filter, and a false result is reported as lack of memory.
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
