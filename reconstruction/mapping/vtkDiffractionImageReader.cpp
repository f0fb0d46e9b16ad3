// vtkDiffractionImageReader: construction, failures, the scan list and frame names; its other
// jobs are in vtkDiffractionImageReader<Job>.cpp.
#include "vtkDiffractionImageReader.h"

#include "FrameIo.h"
#include "ReconstructionReporter.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

vtkObjectFactoryNewMacro(vtkDiffractionImageReader);

namespace {

// Why the frame library gave no header or no pixels for the file at path.
std::string FrameLibraryProblem(DI::HeaderStatus status, const char *path)
{
  // A HeaderOk status with an unknown format also lands in the default text.
  switch (status) {
  case DI::NotExistent: {
    std::string why;
    // Opening the file again is what yields the reason. If it opens this time there is none, and a
    // general one is given.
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

} // namespace

vtkDiffractionImageReader::vtkDiffractionImageReader()
{
  // The reader is a source: its data come from files, not from another filter.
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
    // The first text stays, since later failures often follow from it, while the error code is
    // that of the latest call. The lock covers the text alone.
    std::lock_guard<std::mutex> lock(this->FailureMutex);
    if (this->FailureText.empty())
      this->FailureText = text;
  }
  this->SetErrorCode(code);
}

bool vtkDiffractionImageReader::OrientationFileRead(bool read, const char *path, const std::string &why)
{
  // A null or empty path means that no orientation file was named: the result is still false, but
  // no failure is recorded.
  if (!read && path && *path)
    this->Fail(vtkErrorCode::FileFormatError, why);
  return read;
}

std::string vtkDiffractionImageReader::GetFailureText() const
{
  // Returns a copy made under the lock, so a Fail on another thread cannot change the text while
  // the caller uses it.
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
  // Shows the recorded text once; further calls do nothing while FailureReported stays set.
  if (text.empty() || this->FailureReported)
    return;
  this->FailureReported = true;
  this->ReportError(text.c_str());
}

void vtkDiffractionImageReader::FrameReadFailed(int k, int s)
{
  // Fail would keep the earlier text but replace its error code, so an earlier failure ends the
  // call here.
  if (!this->GetFailureText().empty())
    return;
  // `k` and `s` count from 0 and the message from 1. The name is left out when none can be formed.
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
  // Scans at indices 0 to MaxScans - 2 are taken; any further one is refused and not counted in
  // the totals.
  if (this->NumberOfScans >= MaxScans - 1) {
    // Told once, naming the first scan left out.
    if (this->GetFailureText().empty()) {
      // Points into FrameFileName, which the next composed name overwrites, so it is copied into
      // the text at once.
      const char *first = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame);
      const std::string text = "Too many scans! At most " + std::to_string(MaxScans - 1) +
                               " scans make one volume: the scan " +
                               (first ? std::string(first) + " " : std::string()) + "and those after it are left out.";
      this->Fail(vtkErrorCode::OutOfDiskSpaceError, text);
      this->ReportFailure();
    }
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  this->Scans[this->NumberOfScans] = scan;
  this->TotalNumberOfFrames += scan.NumberOfFrames;
  ++this->NumberOfScans;
}

// On its own this class reads no series: this method and the next two answer null, false and 0 for
// nothing read.
ScanStruct *vtkDiffractionImageReader::ReadScanInfo(ScanStruct &) { return nullptr; }

bool vtkDiffractionImageReader::ReadOrientationMatrix(const char *) { return false; }

int vtkDiffractionImageReader::ReadFrame(void *, int, int, int) { return 0; }

// Returns a new FrameInfo that the caller must delete, or null with the reason in FrameProblem. A
// null path leaves that reason empty.
FrameInfo *vtkDiffractionImageReader::ReadFrameHeader(const char *path)
{
  this->FrameProblem.clear();
  if (!path)
    return nullptr;
  try {
    const DI::HeaderStatus status = this->FrameImage.readHeader(path);
    // A header can be read without its format being recognised, so the format name is tested as
    // well as the status.
    if (status != DI::HeaderOk || std::strcmp(this->FrameImage.getFormat(), "UNKNOWN") == 0) {
      this->FrameProblem = FrameLibraryProblem(status, path);
      return nullptr;
    }
    DI::DiffractionImage &f = this->FrameImage;
    auto *info = new FrameInfo;
    // Rows are counted along the library's y and columns along its x.
    info->BeamCenterRow = f.getBeamCenterY();
    info->BeamCenterColumn = f.getBeamCenterX();
    info->SampleToDetectorDistance = f.getDistance();
    // The size of the int32_t pixels that ReadFramePixels hands out, not of those stored in the
    // file.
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
    // Lower case lets "Omega" match. The cast to unsigned char is needed because tolower is
    // undefined for negative values.
    std::string axis = f.getRotationAxis();
    for (char &ch : axis)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Any other axis name leaves ScanAxis at FrameInfo's default of 2, phi.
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
    // Exceptions of the frame library end here, so callers need only test for null and read
    // FrameProblem.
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
      // No status is at hand after readImage, so the format name is turned back into one to get
      // the same wording as for headers.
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
  // Frame `k` counts from 0 within its scan: with FirstFrame 5, `k` 2 asks for file number 7.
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
  // The pattern must begin with the prefix's "%s" followed directly by the number's conversion.
  if (!prefix || !pattern || std::strncmp(pattern, "%s%", 3) != 0)
    return nullptr;
  std::string pat = pattern;
  std::string pre = prefix;
  // Frame numbers above 999 in three-digit names continue as a00, a01, ...
  if (number > 999 && pat.size() > 4 && pat[4] - '0' <= 3) {
    // With "%s%03d.img" and prefix "s_", number 1005 becomes "s_a05.img": the letter takes one of
    // the three places and the width drops to 2.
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
    // Keeps the arithmetic far from overflow and bounds the padding that a pattern can ask for.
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
      // "%%" stands for one percent sign, as in printf; a single one would start another
      // conversion and refuses the pattern.
      if (pos + 1 < pat.size() && pat[pos + 1] == '%') {
        rest += '%';
        ++pos;
        continue;
      }
      return nullptr;
    }
    rest += pat[pos];
  }
  // Widened before the sign is turned, because the negative of INT_MIN does not fit an int.
  std::string digits = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
  std::string padding;
  size_t signWidth = number < 0 ? 1 : 0;
  // Compared before subtracting, since these sizes are unsigned and would wrap below 0.
  if (static_cast<size_t>(width) > digits.size() + signWidth)
    padding.assign(width - digits.size() - signWidth, zeroPad ? '0' : ' ');
  // Zeros go after the sign and blanks before it: -5 in width 4 gives "-005" or "  -5".
  std::string num = zeroPad ? (number < 0 ? "-" : "") + padding + digits
                            : padding + (number < 0 ? "-" : "") + digits;
  this->FrameFileName = pre + num + rest;
  // The pointer is good only until the next name is composed; callers that keep the name copy it.
  return this->FrameFileName.c_str();
}

bool vtkDiffractionImageReader::ScanFrameName(const ScanStruct &scan, int number, std::string &name)
{
  // Takes the file number itself and a scan that need not be in the list, unlike FrameName, which
  // goes by indices.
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
  // A missing buffer fails in the same way as a missing name, so one test by the caller covers
  // both. `name` is changed only on success.
  if (!composed || !buffer) {
    this->Fail(vtkErrorCode::FileNotFoundError);
    return false;
  }
  name = composed;
  return true;
}
