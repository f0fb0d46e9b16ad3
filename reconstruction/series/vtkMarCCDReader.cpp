#include "vtkMarCCDReader.h"

#include "CommonReading.h"
#include "FrameIo.h"
#include "HeaderFieldText.h"
#include "InstrumentLimits.h"
#include "OrientationMatrixFile.h"
#include "ScanConsistency.h"
#include "ScanGeometryCheck.h"
#include "mar.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

vtkObjectFactoryNewMacro(vtkMarCCDReader);

namespace {

constexpr double DegreesToRadians = 0.017453292222222222;

struct Header {
  int32_t W[DI::MarCcdHeaderWords];
  bool Swapped = false;
};

// The header words of a frame; false with the reason in why.
bool ReadHeader(const char *path, Header &h, std::string &why)
{
  std::FILE *f = path ? DI::openRegularFile(path, &why) : nullptr;
  if (!f)
    return false;
  DI::FileCloser closer(f);
  return DI::readMarCcdWords(f, h.W, h.Swapped, &why);
}

// The layout of a frame's pixels: width (word 20, pixels a line), height (word 21, lines) and
// the depth word 22, whose low byte gives the bytes per pixel.
struct Layout {
  int32_t Width, Height, Depth;
  explicit Layout(const Header &h) : Width(h.W[20]), Height(h.W[21]), Depth(h.W[22]) {}
  int Bytes() const { return Depth & 0xff; }
  bool operator==(const Layout &o) const
  {
    return Width == o.Width && Height == o.Height && Bytes() == o.Bytes();
  }
};

std::string BytesText(long long n) { return HeaderFieldText::Count(n, "byte"); }

// "header word 22 reads 258" for a depth word whose low byte gives the bytes, when it differs from them.
std::string DepthWordText(const Layout &l) { return "header word 22 reads " + std::to_string(l.Depth); }

// "64 x 64 pixels of 2 bytes", with the depth word when it differs from the bytes its low byte gives.
std::string LayoutText(const Layout &l)
{
  return std::to_string(l.Width) + " x " + std::to_string(l.Height) + " pixels of " + BytesText(l.Bytes()) +
         (l.Depth != l.Bytes() ? " (" + DepthWordText(l) + ")" : "");
}

// How the layout of a frame differs from its scan's (rows along the fast direction), naming the
// header words.
std::string LayoutDifference(const Layout &l, const ScanStruct &scan)
{
  const std::string depth = l.Depth != l.Bytes() ? DepthWordText(l) : "header word 22";
  return HeaderFieldText::Differences({{"width", l.Width, scan.Rows, "pixel", "header word 20"},
                                      {"height", l.Height, scan.Columns, "line", "header word 21"},
                                      {"pixel depth", l.Bytes(), scan.BytesPerPixel, "byte", depth}});
}

// What keeps a layout from being read, naming the header word and its value; empty when none.
std::string LayoutProblem(const Layout &l)
{
  if (l.Width <= 0)
    return "its width (header word 20) is " + std::to_string(l.Width) + " pixels";
  if (l.Height <= 0)
    return "its height (header word 21) is " + std::to_string(l.Height) + " lines";
  if (l.Bytes() != 1 && l.Bytes() != 2 && l.Bytes() != 4)
    return "its pixel depth (header word 22) of " + std::to_string(l.Depth) + " gives " + BytesText(l.Bytes()) +
           (l.Depth != l.Bytes() ? " per pixel in its low byte" : " per pixel") + "; 1, 2 or 4 are read";
  return std::string();
}

// The bytes of a usable layout after the header.
HeaderFieldText::FrameBytes BytesOf(const Layout &l)
{
  using Bytes = unsigned long long;
  const Bytes pixels = static_cast<Bytes>(l.Width) * static_cast<Bytes>(l.Height) * static_cast<Bytes>(l.Bytes());
  return {"header", static_cast<Bytes>(DI::MarCcdDataOffset), "", LayoutText(l), pixels, ""};
}

// What keeps the frame file at `path` from holding exactly its layout after the header (a MarCCD
// file ends with its pixels); empty when it does.
std::string UnfitText(const Layout &l, const std::string &path)
{
  return HeaderFieldText::Unfit(BytesOf(l), DI::fileSizeOf(path));
}

// Stored frames hold `slow` lines of `fast` pixels; the buffer gets them turned (mar.h).
template <typename T> bool Turn(T *buffer, int slow, int fast)
{
  const size_t n = static_cast<size_t>(slow) * fast;
  std::unique_ptr<T[]> copy(new (std::nothrow) T[n]);
  if (!copy)
    return false;
  std::memcpy(copy.get(), buffer, n * sizeof(T));
  DI::turnStoredLines(copy.get(), buffer, static_cast<size_t>(fast), static_cast<size_t>(slow));
  return true;
}

// The fields that the frames of a scan about axis `code` (1 omega, 4 phi) compare, the beam centre
// as the header gives it (along a stored line and across the lines).
ScanConsistency::Scan ConsistencyFields(int code)
{
  using namespace ScanConsistency;
  return ScanAbout(code == 1 ? 1 : 2, {ScanAxis, WaveLength, Distance, PixelSize, BeamX, BeamY, TwoTheta}, RotationRange);
}

// A frame's header words as ConsistencyFields compares them, in the header's own sense: the
// lengths as the frame library reads them, the angles in degrees; the scanned angle and step on
// the scan's axis, whatever the frame's own axis word says.
ScanConsistency::Frame ConsistencyFrame(const Header &h, const std::string &name, int code)
{
  int32_t w[DI::MarCcdHeaderWords];
  std::memcpy(w, h.W, sizeof w);
  w[183] = code;
  w[20] = w[21] = 1;
  DI::MarCcdGeometry g;
  DI::marCcdGeometry(w, g);
  // Thousandths of a pixel or of a degree, micrometres, nanometres and 1e-5 Angstrom.
  constexpr double Milli = 0.0005;
  const auto word = [&h](int n, double resolution) {
    return ScanConsistency::Reading{h.W[n] / 1000.0, resolution, "header word " + std::to_string(n)};
  };
  const auto length = [](double v, double resolution, int n) {
    return ScanConsistency::Reading{v, resolution, "header word " + std::to_string(n)};
  };
  // The distance word that the frame library reads.
  const int distance = h.W[160] != 0 ? 160 : h.W[174] != 0 ? 174 : 182;
  ScanConsistency::Frame f;
  f.Name = name;
  f.Values = {{static_cast<double>(h.W[183]), 0, "header word 183"},
              length(g.WaveLength, 0.000005, 227),
              length(g.Distance, 0.00005, distance),
              length(g.PixelSize, 0.00000005, 193),
              word(161, Milli),
              word(162, Milli),
              word(167, Milli)};
  ScanConsistency::AddFixedCircles(f, code == 1 ? 1 : 2, word(168, Milli), word(171, Milli), word(169, Milli));
  const double sense = code == 4 ? -1 : 1;
  f.Angle = word(167 + code, Milli);
  // A header without a rotation range gives no step.
  f.HasStep = g.End != g.Start;
  f.Step = {sense * (g.End - g.Start), 2 * Milli,
            "header words " + std::to_string(167 + code) + ", " + std::to_string(175 + code) + " and 184"};
  return f;
}

} // namespace

std::vector<ScanGeometryCheck::Circle> vtkMarCCDReader::FixedCircles(double twoTheta, double chi)
{
  const auto circle = [](const char *name, double degrees, int word) {
    return ScanGeometryCheck::Circle{name, degrees, "header word " + std::to_string(word)};
  };
  return {circle("2-theta", twoTheta, 167), circle("chi", chi, 169)};
}

std::vector<ScanGeometryCheck::Circle> vtkMarCCDReader::FixedCircles(const int32_t words[])
{
  return FixedCircles(words[167] / 1000.0, words[169] / 1000.0);
}

std::string vtkMarCCDReader::CollectRevisions()
{
  return std::string(vtkDiffractionImageReader::RevisionText()) + RevisionText();
}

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

ScanStruct *vtkMarCCDReader::ReadScanInfo(ScanStruct &scan)
{
  // The header of frame `number`, its layout usable and its pixels inside the file; false when
  // refused.
  const auto readFrame = [this, &scan](int number, Header &h, std::string &frame) {
    if (!this->ScanFrameName(scan, number, frame))
      return false;
    std::string why;
    if (!ReadHeader(frame.c_str(), h, why)) {
      this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + frame + ": " + why);
      return false;
    }
    const Layout l(h);
    why = LayoutProblem(l);
    if (why.empty())
      why = HeaderFieldText::Missing(BytesOf(l), DI::fileSizeOf(frame));
    if (!why.empty()) {
      this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + frame + ": " + why);
      return false;
    }
    return true;
  };
  Header first, last;
  std::string name, lastName;
  if (!readFrame(scan.FirstFrame, first, name) || !readFrame(scan.LastFrame, last, lastName))
    return nullptr;
  // The header of the second frame of a scan of three or more, which tells the odd one of a first
  // and a last frame that disagree; false when there is none.
  Header second;
  std::string secondName;
  const auto readSecond = [this, &scan, &second, &secondName]() {
    std::string why;
    const char *composed = scan.LastFrame - scan.FirstFrame >= 2
                             ? this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame + 1)
                             : nullptr;
    secondName = composed ? composed : "";
    return composed && ReadHeader(secondName.c_str(), second, why);
  };
  // The frames of a scan share one layout. When the first and the last differ, the second frame
  // tells which of them is the odd one; without it the first is named beside the last.
  if (!(Layout(first) == Layout(last))) {
    const Header *odd = &first, *other = &last;
    std::string oddName = name, others = lastName + " of the same scan gives ";
    if (readSecond()) {
      if (Layout(second) == Layout(last)) {
        others = secondName + " and " + lastName + " of the same scan give ";
      } else if (Layout(second) == Layout(first)) {
        std::swap(odd, other);
        oddName = lastName;
        others = name + " and " + secondName + " of the same scan give ";
      }
    }
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + oddName + ": it gives " +
                                                      LayoutText(Layout(*odd)) + ", where " + others +
                                                      LayoutText(Layout(*other)));
    return nullptr;
  }
  // Frames that agree: too few pixels to map, or one of whose files holds more than its header
  // and pixels.
  const Layout agreed(first);
  using InstrumentLimits::MinFrameSide;
  if (agreed.Width < MinFrameSide || agreed.Height < MinFrameSide) {
    const bool width = agreed.Width < MinFrameSide;
    this->Refuse(vtkErrorCode::CannotOpenFileError,
                 "Unable to read file header " + name + ": its " + (width ? "width (header word 20) is " : "height (header word 21) is ") +
                   HeaderFieldText::Count(width ? agreed.Width : agreed.Height, width ? "pixel" : "line") + ", fewer than the " +
                   std::to_string(MinFrameSide) + " of the smallest frame read");
    return nullptr;
  }
  for (const auto &[header, frame] : {std::pair<const Header &, const std::string &>(first, name), {last, lastName}})
    if (const std::string why = UnfitText(Layout(header), frame); !why.empty()) {
      this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + frame + ": " + why);
      return nullptr;
    }
  // The header words 20 to 227 read as the frame library reads them (mar.h), for the turned
  // frame that ReadFrame delivers.
  DI::MarCcdGeometry g;
  const int code = DI::marCcdGeometry(first.W, g) ? g.Axis : -1;
  if (code != 1 && code != 4) {
    const std::string why = code < 0 ? std::string("its scan axis code (header word 183) is ") +
                                         std::to_string(first.W[183]) + "; scans about omega (1) or phi (4) are read"
                                     : ScanGeometryCheck::UndefinedCircle("MarCCD", 0, DI::marCcdAxisName(code),
                                                                          FixedCircles(first.W));
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read file header " + name + ": " + why);
    return nullptr;
  }
  if (const std::string why =
        ScanGeometryCheck::UndefinedCircle("MarCCD", code == 1 ? 1 : 2, "", FixedCircles(first.W));
      !why.empty()) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read " + name + ": " + why);
    return nullptr;
  }
  scan.Rows = g.Rows;
  scan.Columns = g.Columns;
  scan.BytesPerPixel = static_cast<unsigned char>(Layout(first).Bytes());
  scan.SampleToDetectorDistance = g.Distance;
  scan.BeamCenterRow = g.BeamRow;
  scan.BeamCenterColumn = g.BeamColumn;
  scan.TwoTheta = g.TwoTheta * DegreesToRadians;
  scan.Omega = g.Omega * DegreesToRadians;
  scan.Chi = g.Chi * DegreesToRadians;
  scan.Phi = g.Phi * DegreesToRadians;
  scan.PixelSize = g.PixelSize;
  scan.WaveLength = g.WaveLength;
  scan.DetectorOrientation = 0;
  scan.Manufacturer = "MAR";
  scan.Format = "MARCCD";
  scan.ScanAxis = code == 1 ? 1 : 2;
  const double sense = code == 1 ? 1 : -1;
  const int startWord = 167 + code;
  scan.StartAngle = g.Start * DegreesToRadians;
  scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
  // The lengths, the beam centre and the wavelength with their words; phi, whose sign changes
  // here, as the header writes it.
  ScanGeometryCheck::Texts written;
  using ScanGeometryCheck::Number;
  const auto word = [](const char *field, double value, const char *unit, int w) {
    return std::string(field) + " " + Number(value) + " " + unit + ", header word " + std::to_string(w);
  };
  written[ScanGeometryCheck::DistanceField] = word("distance", g.Distance, "cm", g.DistanceWord);
  written[ScanGeometryCheck::BeamRowField] = word("beam x", first.W[161] / 1000.0, "pixels", 161);
  written[ScanGeometryCheck::BeamColumnField] = word("beam y", g.BeamColumn, "pixels", 162);
  written[ScanGeometryCheck::PixelSizeField] = word("pixel size", g.PixelSize, "cm", 193);
  written[ScanGeometryCheck::WaveLengthField] = word("wavelength", g.WaveLength, "Angstrom", 227);
  const std::string phiStart = "phi start " + Number(sense * g.Start) + " degrees";
  if (code == 1)
    written[ScanGeometryCheck::PhiField] = "phi " + Number(first.W[171] / 1000.0) + " degrees, header word 171";
  if (code == 4)
    written[ScanGeometryCheck::PhiField] = written[ScanGeometryCheck::StartAngleField] = phiStart + ", header word 171";
  // The first frame's own values, then the frames agree: the first, the second, the last and,
  // where it tells, the second-to-last.
  if (!this->CheckHeaderGeometry(scan, name, written, ScanGeometryCheck::Texts(), false))
    return nullptr;
  ScanConsistency::Scan frames = ConsistencyFields(code);
  frames.Frames.push_back(ConsistencyFrame(first, name, code));
  const auto readOther = [&](int index, ScanConsistency::Frame &f) {
    if (index == scan.NumberOfFrames - 1) {
      f = ConsistencyFrame(last, lastName, code);
      return true;
    }
    const char *composed = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern, scan.FirstFrame + index);
    Header h;
    std::string why;
    if (!composed || !ReadHeader(composed, h, why))
      return false;
    f = ConsistencyFrame(h, composed, code);
    return true;
  };
  if (!this->CheckScanConsistency(frames, scan.NumberOfFrames, readOther))
    return nullptr;
  if (scan.NumberOfFrames > 1) {
    // The step from the first and the last frame.
    const double firstAngle = first.W[startWord] / 1000.0, lastAngle = last.W[startWord] / 1000.0;
    scan.AngleIncrement = sense * (lastAngle - firstAngle) * DegreesToRadians / (scan.NumberOfFrames - 1);
    if (code == 4)
      written[ScanGeometryCheck::IncrementField] = "phi start " + Number(firstAngle) + " degrees of the first frame and " +
                                                   Number(lastAngle) + " of the last, header word 171";
  } else {
    // One frame: its own rotation range, from the end angle or else the range word.
    scan.AngleIncrement = (g.End - g.Start) * DegreesToRadians;
    if (code == 4)
      written[ScanGeometryCheck::IncrementField] =
        phiStart + " and end " + Number(sense * g.End) + " degrees, header words 171, 179 and 184";
  }
  if (!(scan.AngleIncrement != 0)) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "The headers of " + name + " give no rotation range");
    return nullptr;
  }
  scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
  this->CheckHeaderGeometry(scan, name, written);
  return nullptr;
}

bool vtkMarCCDReader::ReadOrientationMatrix(const char *path)
{
  // The ".p4p" as the Bruker reader takes it: the frames share its laboratory frame.
  std::string why;
  return this->OrientationFileRead(ReadP4POrientationMatrix(path, this->aStar, this->bStar, this->cStar, &why),
                                   path, why);
}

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
  if (const std::string why = LayoutDifference(Layout(h), scan); !why.empty()) {
    this->Refuse(vtkErrorCode::FileFormatError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  const size_t count = static_cast<size_t>(fast) * slow;
  if (const std::string unfit = UnfitText(Layout(h), name); !unfit.empty()) {
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": " + unfit);
    return 0;
  }
  std::FILE *f = DI::openRegularFile(name, &why);
  const bool read = f && std::fseek(f, DI::MarCcdDataOffset, SEEK_SET) == 0 &&
                    std::fread(buffer, bytes, count, f) == count;
  if (f)
    std::fclose(f);
  if (!read) {
    if (f)
      why = "its pixels cannot be read";
    this->Refuse(vtkErrorCode::CannotOpenFileError, "Unable to read frame " + name + ": " + why);
    return 0;
  }
  if (bytes > 1 && DI::marCcdDataBigEndian(h.W, h.Swapped) != DI::hostIsBigEndian()) {
    auto *p = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < count; ++i, p += bytes)
      DI::reverseBytes(p, bytes);
  }
  bool turned = false;
  if (bytes == 1)
    turned = Turn(static_cast<uint8_t *>(buffer), slow, fast);
  else if (bytes == 2)
    turned = Turn(static_cast<uint16_t *>(buffer), slow, fast);
  else
    turned = Turn(static_cast<uint32_t *>(buffer), slow, fast);
  if (!turned) {
    this->Refuse(vtkErrorCode::OutOfDiskSpaceError, "No sufficient memory to turn frame " + name);
    return 0;
  }
  if (this->BoxFilter && scan.PixelsPerVoxel > 3.0) {
    if (bytes == 1)
      return this->BoxFilterFrame(static_cast<uint8_t *>(buffer), s);
    if (bytes == 2)
      return this->BoxFilterFrame(static_cast<uint16_t *>(buffer), s);
  }
  return bytes;
}
