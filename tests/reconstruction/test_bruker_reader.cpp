// vtkBrukerReader: files it accepts, scan records from frame headers (units, beam centre, the
// split of a run into scans), error codes, and frames read for the plot and for resampling.
#include "AddressSpaceLimit.h"
#include "vtkBrukerReader.h"
#include "bruker_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <vtkErrorCode.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

namespace {

constexpr double Rad = 3.1415926 / 180.0;

vtkSmartPointer<vtkBrukerReader> NewReader()
{
  return vtkSmartPointer<vtkBrukerReader>::New();
}

// prefix + four digits + ".sfrm" in the scratch folder.
std::string Prefix(const std::string &run)
{
  return fixtures::ScratchPath(run + "_");
}

std::string FrameName(const std::string &run, int number)
{
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", number);
  return Prefix(run) + digits + ".sfrm";
}

ScanStruct MakeScan(const std::string &run, int first, int last)
{
  ScanStruct scan;
  scan.SetFilePrefix(Prefix(run).c_str());
  scan.SetFilePattern("%s%04d.sfrm");
  scan.FirstFrameOnDisk = scan.FirstFrame = first;
  scan.LastFrameOnDisk = scan.LastFrame = last;
  return scan;
}

void WriteFrame(const BrukerFrameWriter &w, const std::string &run, int number)
{
  ASSERT_TRUE(w.Write(FrameName(run, number)));
}

} // namespace

TEST(BrukerReader, IdentityAndCanReadFile)
{
  auto reader = NewReader();
  EXPECT_STREQ(reader->GetClassName(), "vtkBrukerReader");
  EXPECT_TRUE(reader->IsA("vtkDiffractionImageReader"));
  EXPECT_TRUE(reader->IsA("vtkImageReader2"));
  EXPECT_STREQ(reader->GetDescriptiveName(), "Bruker");
  EXPECT_EQ(vtkBrukerReader::CollectRevisions(),
            "vtkDiffractionImageReader $Revision: 1.39 $\nvtkBrukerReader $Revision: 1.72 $\n");

  BrukerFrameWriter f100 = fixtures::SmallFrame();
  ASSERT_TRUE(f100.Write(fixtures::ScratchPath("can100.sfrm")));
  BrukerFrameWriter f86 = fixtures::SmallFrame();
  f86.SetFormat(86);
  ASSERT_TRUE(f86.Write(fixtures::ScratchPath("can86.sfrm")));
  BrukerFrameWriter f99 = fixtures::SmallFrame();
  f99.SetRecord(0, "FORMAT", "99");
  ASSERT_TRUE(f99.Write(fixtures::ScratchPath("can99.sfrm")));
  fixtures::WriteText(fixtures::ScratchPath("text.sfrm"), "FORMAT :100 but only one line");
  fixtures::WriteText(fixtures::ScratchPath("empty.sfrm"), "");
  const struct {
    const char *name;
    int expected;
  } cases[] = {{"can100.sfrm", 1}, {"can86.sfrm", 1}, {"can99.sfrm", 0},
               {"text.sfrm", 0},   {"empty.sfrm", 0}, {"missing.sfrm", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(reader->CanReadFile(fixtures::ScratchPath(c.name).c_str()), c.expected) << c.name;
  EXPECT_EQ(reader->CanReadFile(nullptr), 0);
}

// The header's geometry in the scan record's units: radians, cm, pixels with the row counted from
// the first row; DETTYPE's pixel size and distance correction; AXIS - 1.
TEST(BrukerReader, ScanInfoUnitsAndCentre)
{
  struct Case {
    int axis;
    int version;
    double start;       // START, degrees
    double pixelSize;   // expected
    double distance;    // expected, DISTANC 5.0
  } cases[] = {
    {2, 11, -10.0, 0.006103515625, 5.8},
    {3, 8, 33.5, 1 / 81.92, 5.8},
    {4, 11, 45.0, 0.006103515625, 5.8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("AXIS " + std::to_string(c.axis));
    BrukerFrameWriter w = fixtures::SmallFrame(1024, 20, 1);
    w.SetBytesPerPixel(1);
    BrukerFrameGeometry g;
    g.Version = c.version;
    g.DetectorType = "CCD-PXL-KAF2 81.92 0.8";
    g.CenterX = 512.0;
    g.CenterY = 300.0;
    g.Axis = c.axis;
    g.Start = c.start;
    g.Increment = -0.25;
    g.TwoTheta = -20;
    g.Omega = 10;
    g.Phi = 20;
    g.Chi = 54.7;
    g.NumberOfFrames = 60;
    g.Number = 1;
    g.WaveLength = 1.54184;
    w.SetGeometry(g);
    WriteFrame(w, "units", 1);
    ScanStruct scan = MakeScan("units", 1, 60);
    auto reader = NewReader();
    std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(reader->GetErrorCode(), 0u);
    EXPECT_EQ(scan.ScanAxis, c.axis - 1);
    EXPECT_DOUBLE_EQ(scan.BeamCenterColumn, 512.0);
    EXPECT_DOUBLE_EQ(scan.BeamCenterRow, 723.0);
    EXPECT_EQ(scan.Rows, 1024);
    EXPECT_EQ(scan.Columns, 20);
    EXPECT_EQ(scan.BytesPerPixel, 1);
    EXPECT_NEAR(scan.PixelSize, c.pixelSize, 1e-15);
    EXPECT_NEAR(scan.SampleToDetectorDistance, c.distance, 1e-12);
    EXPECT_DOUBLE_EQ(scan.WaveLength, 1.54184);
    EXPECT_DOUBLE_EQ(scan.TwoTheta, -20 * Rad);
    EXPECT_DOUBLE_EQ(scan.Omega, 10 * Rad);
    EXPECT_DOUBLE_EQ(scan.Phi, 20 * Rad);
    EXPECT_DOUBLE_EQ(scan.Chi, 54.7 * Rad);
    EXPECT_DOUBLE_EQ(scan.StartAngle, c.start * Rad);
    EXPECT_DOUBLE_EQ(scan.AngleIncrement, -0.25 * Rad);
    EXPECT_EQ(scan.NumberOfFrames, 60);
    EXPECT_DOUBLE_EQ(scan.EndAngle, c.start * Rad + 60 * -0.25 * Rad);
  }
}

// NFRAMES/NUMBER decide how many of the files on disk belong to one scan.
TEST(BrukerReader, RunsSplitIntoScans)
{
  // 180 files, NFRAMES 90: frames 1-90 and a continuation 91-180 (only first frames are read).
  BrukerFrameGeometry g;
  g.NumberOfFrames = 90;
  g.Number = 1;
  g.Start = 5;
  g.Omega = 77; // the scan starts at START, not at the omega of ANGLES
  BrukerFrameWriter w = fixtures::SmallFrame(20, 20);
  w.SetGeometry(g);
  WriteFrame(w, "split", 1);
  WriteFrame(w, "split", 91);
  auto reader = NewReader();
  ScanStruct scan = MakeScan("split", 1, 180);
  std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(scan.NumberOfFrames, 90);
  EXPECT_EQ(scan.LastFrame, 90);
  EXPECT_EQ(scan.LastFrameOnDisk, 90);
  EXPECT_DOUBLE_EQ(scan.StartAngle, 5 * Rad);
  EXPECT_EQ(rest->FirstFrame, 91);
  EXPECT_EQ(rest->FirstFrameOnDisk, 91);
  EXPECT_EQ(rest->LastFrame, 180);
  EXPECT_EQ(rest->LastFrameOnDisk, 180);
  EXPECT_STREQ(rest->FilePrefix, scan.FilePrefix);
  EXPECT_STREQ(rest->FilePattern, scan.FilePattern);
  std::unique_ptr<ScanStruct> none(reader->ReadScanInfo(*rest));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(rest->NumberOfFrames, 90);
  EXPECT_EQ(reader->GetErrorCode(), 0u);

  // A range the user narrowed is taken as it is.
  ScanStruct narrowed = MakeScan("split", 1, 180);
  narrowed.LastFrame = 120;
  std::unique_ptr<ScanStruct> none2(reader->ReadScanInfo(narrowed));
  EXPECT_EQ(none2, nullptr);
  EXPECT_EQ(narrowed.NumberOfFrames, 120);

  // A run that starts in the middle (NUMBER 31 of 90) holds 60 more frames.
  g.Number = 31;
  w.SetGeometry(g);
  WriteFrame(w, "middle", 31);
  ScanStruct middle = MakeScan("middle", 31, 150);
  std::unique_ptr<ScanStruct> rest2(reader->ReadScanInfo(middle));
  ASSERT_NE(rest2, nullptr);
  EXPECT_EQ(middle.NumberOfFrames, 60);
  EXPECT_EQ(rest2->FirstFrame, 91);

  // NFRAMES 1 in every file: one scan over the files, starting at the scan axis's ANGLES value.
  for (int axis : {2, 3, 4}) {
    BrukerFrameGeometry one;
    one.NumberOfFrames = 1;
    one.Number = 1;
    one.Start = 99;
    one.Omega = 12;
    one.Phi = 34;
    one.Chi = 56;
    one.Axis = axis;
    BrukerFrameWriter single = fixtures::SmallFrame(20, 20);
    single.SetGeometry(one);
    WriteFrame(single, "single", 1);
    ScanStruct s = MakeScan("single", 1, 90);
    std::unique_ptr<ScanStruct> r(reader->ReadScanInfo(s));
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(s.NumberOfFrames, 90);
    const double expected[] = {0, 0, 12, 34, 56};
    EXPECT_DOUBLE_EQ(s.StartAngle, expected[axis] * Rad) << axis;
  }
  EXPECT_EQ(reader->GetErrorCode(), 0u);
}

TEST(BrukerReader, ScanInfoErrorCodes)
{
  BrukerFrameWriter good = fixtures::SmallFrame();
  struct Case {
    const char *what;
    std::function<void(BrukerFrameWriter &)> edit;
    size_t cut;
    unsigned long code;
  } cases[] = {
    {"no frame file", nullptr, 0, vtkErrorCode::CannotOpenFileError},
    {"not Bruker", [](BrukerFrameWriter &w) { w.SetRecord(0, "FORMAT", "101"); }, 0,
     vtkErrorCode::CannotOpenFileError},
    {"NUMBER above NFRAMES",
     [](BrukerFrameWriter &w) {
       w.SetRecord(35, "NUMBER", "91");
       w.SetRecord(36, "NFRAMES", "90");
     },
     0, vtkErrorCode::FileFormatError},
    {"pixel size 0", [](BrukerFrameWriter &w) { w.SetRecord(78, "DETTYPE", "CCD-PXL-KAF2 0"); }, 0,
     vtkErrorCode::FileFormatError},
    {"text for a number", [](BrukerFrameWriter &w) { w.SetRecord(55, "DISTANC", "far"); }, 0,
     vtkErrorCode::FileFormatError},
    {"wrong key", [](BrukerFrameWriter &w) { w.SetRecord(40, "NROW", "16"); }, 0, vtkErrorCode::FileFormatError},
    {"AXIS 1", [](BrukerFrameWriter &w) { w.SetRecord(65, "AXIS", "1"); }, 0, vtkErrorCode::FileFormatError},
    {"truncated image", nullptr, 5, vtkErrorCode::FileFormatError},
    // Values whose arithmetic overflowed or built a zero volume reported as success.
    {"NFRAMES of the largest long, NUMBER 0",
     [](BrukerFrameWriter &w) {
       w.SetRecord(35, "NUMBER", "0");
       w.SetRecord(36, "NFRAMES", "9223372036854775807");
     },
     0, vtkErrorCode::FileFormatError},
    {"INCREME 1e-320", [](BrukerFrameWriter &w) { w.SetRecord(34, "INCREME", "1e-320"); }, 0,
     vtkErrorCode::FileFormatError},
    {"DETTYPE of 4294967295 pixels a cm", [](BrukerFrameWriter &w) { w.SetRecord(78, "DETTYPE", "CCD 4294967295"); },
     0, vtkErrorCode::FileFormatError},
    // Numbers that no instrument has.
    {"DISTANC 1e29", [](BrukerFrameWriter &w) { w.SetRecord(55, "DISTANC", "1e29"); }, 0,
     vtkErrorCode::CannotOpenFileError},
    {"WAVELEN 0", [](BrukerFrameWriter &w) { w.SetRecord(63, "WAVELEN", "0 0 0"); }, 0,
     vtkErrorCode::CannotOpenFileError},
    {"CENTER a million columns off", [](BrukerFrameWriter &w) { w.SetRecord(54, "CENTER", "1e6 8"); }, 0,
     vtkErrorCode::CannotOpenFileError},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "err" + std::to_string(run++);
    BrukerFrameWriter w = fixtures::SmallFrame();
    if (c.edit)
      c.edit(w);
    if (std::string(c.what) != "no frame file") {
      std::vector<char> bytes = w.Encode();
      bytes.resize(bytes.size() - c.cut);
      fixtures::WriteBytes(FrameName(name, 1), bytes);
    }
    ScanStruct scan = MakeScan(name, 1, 10);
    const ScanStruct before = scan;
    auto reader = NewReader();
    EXPECT_EQ(reader->ReadScanInfo(scan), nullptr);
    EXPECT_EQ(reader->GetErrorCode(), c.code);
    EXPECT_EQ(scan.Rows, before.Rows);
    EXPECT_EQ(scan.NumberOfFrames, before.NumberOfFrames);
  }
  // A pattern that forms no name.
  ScanStruct bad = MakeScan("x", 1, 2);
  bad.SetFilePattern("%d%s");
  auto reader = NewReader();
  EXPECT_EQ(reader->ReadScanInfo(bad), nullptr);
  EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileNotFoundError));
}

namespace {

// A reader holding one scan of the run's frames 1..frames (files written by the caller).
vtkSmartPointer<vtkBrukerReader> ReaderForRun(const std::string &run, int frames)
{
  auto reader = NewReader();
  ScanStruct scan = MakeScan(run, 1, frames);
  std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
  EXPECT_EQ(reader->GetErrorCode(), 0u);
  reader->AddScan(scan);
  return reader;
}

std::vector<uint32_t> As32(const std::vector<uint32_t> &buffer, size_t n)
{
  return std::vector<uint32_t>(buffer.begin(), buffer.begin() + n);
}

std::vector<uint32_t> As16(const std::vector<uint32_t> &buffer, size_t n)
{
  const auto *p = reinterpret_cast<const uint16_t *>(buffer.data());
  return std::vector<uint32_t>(p, p + n);
}

} // namespace

// The plot read keeps every value (32 bits, overflows applied); the resampling read holds them at
// 65535 (16 bits); both for every pixel width and format.
TEST(BrukerReader, FramesForPlotAndResampling)
{
  const int rows = 20, columns = 18;
  const size_t n = rows * columns;
  std::vector<uint32_t> values(n);
  for (size_t i = 0; i < n; ++i)
    values[i] = static_cast<uint32_t>((i * 37) % 400);
  values[5] = 300;
  values[6] = 70000;
  values[7] = 65535;
  values[8] = 255;
  values[n - 1] = 4000000;
  struct Case {
    int format, bytes;
  } cases[] = {{100, 1}, {100, 2}, {100, 4}, {86, 1}, {86, 2}};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.bytes) + " bytes");
    const std::string name = "pix" + std::to_string(run++);
    BrukerFrameWriter w = fixtures::SmallFrame(rows, columns);
    w.SetFormat(c.format);
    w.SetBytesPerPixel(c.bytes);
    w.SetImage(rows, columns, values);
    WriteFrame(w, name, 1);
    auto reader = ReaderForRun(name, 1);
    std::vector<uint32_t> buffer(n, 0xabababab);
    ASSERT_EQ(reader->ReadFrame(buffer.data(), 0, 0, 0), 4);
    EXPECT_EQ(As32(buffer, n), values);
    ASSERT_EQ(reader->ReadFrame(buffer.data(), 0, 0, 1), 2);
    std::vector<uint32_t> clamped = values;
    for (uint32_t &v : clamped)
      v = std::min<uint32_t>(v, 65535);
    EXPECT_EQ(As16(buffer, n), clamped);
    EXPECT_EQ(reader->GetErrorCode(), 0u);
  }
}

// The resampling read applies the median filter and, for pixels smaller than a voxel, the box
// filter; the plot read the 32-bit median.
TEST(BrukerReader, FrameFilters)
{
  const int rows = 20, columns = 20;
  const size_t n = rows * columns;
  std::vector<uint32_t> values(n, 7);
  values[10 * columns + 10] = 100000; // a hot pixel
  BrukerFrameWriter w = fixtures::SmallFrame(rows, columns);
  w.SetImage(rows, columns, values);
  WriteFrame(w, "filters", 1);

  auto reader = ReaderForRun("filters", 1);
  std::vector<uint32_t> buffer(n);
  reader->Scans[0].PixelsPerVoxel = 4.0; // box of 3 x 3
  ASSERT_EQ(reader->ReadFrame(buffer.data(), 0, 0, 1), 4);
  EXPECT_EQ(buffer[10 * columns + 10], (8 * 7 + 65535) / 9u);
  EXPECT_EQ(buffer[0], 7u);
  reader->Scans[0].PixelsPerVoxel = 3.0; // not above 3: no box
  ASSERT_EQ(reader->ReadFrame(buffer.data(), 0, 0, 1), 2);
  EXPECT_EQ(As16(buffer, n)[10 * columns + 10], 65535u);

  reader->MedianFilter = true;
  reader->TrimOffWidth = 2;
  for (int filter : {0, 1}) {
    SCOPED_TRACE(filter);
    const int width = reader->ReadFrame(buffer.data(), 0, 0, filter);
    ASSERT_EQ(width, filter == 0 ? 4 : 2);
    const std::vector<uint32_t> px = filter == 0 ? As32(buffer, n) : As16(buffer, n);
    EXPECT_EQ(px[10 * columns + 10], 7u); // the hot pixel is gone
    EXPECT_EQ(px[1 * columns + 10], 0u);  // the margin is zero
    EXPECT_EQ(px[5 * columns + 5], 7u);
  }
  EXPECT_EQ(reader->GetErrorCode(), 0u);
}

// A later frame that does not match the scan, or is damaged, fails with an error code and
// without touching memory beyond the frame buffer (the sanitizer build checks that).
TEST(BrukerReader, BadLaterFramesFail)
{
  const int rows = 20, columns = 18;
  BrukerFrameWriter first = fixtures::SmallFrame(rows, columns);
  // A frame to follow the first, of any size: the first one's beam centre and the scan's next angle.
  const auto later = [](int r, int c) {
    BrukerFrameWriter w = fixtures::SmallFrame(r, c);
    BrukerFrameGeometry g;
    g.CenterX = columns / 2.0;
    g.CenterY = rows / 2.0;
    g.Omega = g.Increment;
    w.SetGeometry(g);
    return w;
  };
  struct Case {
    const char *what;
    std::function<std::vector<char>()> bytes;
    unsigned long code;
  } cases[] = {
    {"more rows", [&] { return later(40, 18).Encode(); }, vtkErrorCode::FileFormatError},
    {"fewer columns", [&] { return later(20, 10).Encode(); }, vtkErrorCode::FileFormatError},
    {"truncated",
     [&] {
       auto b = later(20, 18).Encode();
       b.resize(b.size() - 100);
       return b;
     },
     vtkErrorCode::FileFormatError},
    {"overflow table cut off",
     [&] {
       BrukerFrameWriter w = later(20, 18);
       std::vector<uint32_t> v(20 * 18, 1);
       v[3] = 100000;
       w.SetImage(20, 18, v);
       auto b = w.Encode();
       b.resize(b.size() - 16);
       return b;
     },
     vtkErrorCode::FileFormatError},
    {"header blocks beyond the file",
     [&] {
       BrukerFrameWriter w = later(20, 18);
       w.SetRecord(2, "HDRBLKS", "2000000000");
       return w.Encode();
     },
     vtkErrorCode::FileFormatError},
    {"missing", nullptr, vtkErrorCode::CannotOpenFileError},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "later" + std::to_string(run++);
    WriteFrame(first, name, 1);
    if (c.bytes)
      fixtures::WriteBytes(FrameName(name, 2), c.bytes());
    auto reader = ReaderForRun(name, 2);
    std::vector<uint32_t> buffer(rows * columns);
    EXPECT_EQ(reader->ReadFrame(buffer.data(), 0, 0, 0), 4);
    EXPECT_EQ(reader->ReadFrame(buffer.data(), 1, 0, 0), 0);
    EXPECT_EQ(reader->GetErrorCode(), c.code);
  }
  auto reader = ReaderForRun("later0", 2);
  std::vector<uint32_t> buffer(rows * columns);
  EXPECT_EQ(reader->ReadFrame(buffer.data(), 2, 0, 0), 0); // beyond the scan: no name
  EXPECT_EQ(reader->GetErrorCode(), static_cast<unsigned long>(vtkErrorCode::FileNotFoundError));
}

// A median filter that finds no memory fails the frame with a text that says so, instead of
// handing over zeros.
TEST(BrukerReader, MedianFilterWithoutMemoryFailsTheFrame)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot run under an address-space limit";
#else
  // Wide rows, so that even the filter's few rows of scratch exceed the limit; one thread, so
  // that the OpenMP runtime needs no thread stacks under it.
  const int rows = 16, columns = 1 << 16;
  WriteFrame(fixtures::SmallFrame(rows, columns), "median", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto readUnderLimit = [] {
    omp_set_num_threads(1);
    auto reader = ReaderForRun("median", 1);
    reader->MedianFilter = true;
    std::vector<uint32_t> buffer(size_t(rows) * columns);
    if (!LimitAddressSpace(1 << 20))
      std::_Exit(2);
    const int width = reader->ReadFrame(buffer.data(), 0, 0, 1);
    const bool said = reader->GetFailureText().find("median filter") != std::string::npos;
    std::_Exit(width == 0 && said && reader->GetErrorCode() != 0 ? 0 : 1);
  };
  EXPECT_EXIT(readUnderLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

// Damaged frames of every kind (numbers changed in the size records, bytes cut off the end) read
// as an error or as a frame, never beyond the file or the frame buffer.
TEST(BrukerReader, DamagedFramesStayInBounds)
{
  const int rows = 16, columns = 12;
  std::vector<uint32_t> values(rows * columns, 9);
  values[4] = 70000;
  values[50] = 300;
  std::mt19937 random(11);
  const int sizeRecords[] = {2, 20, 39, 40, 41};
  int damaged = 0;
  for (int format : {100, 86}) {
    for (int bytes : {1, 2}) {
      BrukerFrameWriter w = fixtures::SmallFrame(rows, columns);
      w.SetFormat(format);
      w.SetBytesPerPixel(bytes);
      w.SetImage(rows, columns, values);
      const std::string name = "damaged" + std::to_string(format) + "_" + std::to_string(bytes);
      WriteFrame(w, name, 1);
      // The second frame of the scan, before its damages.
      BrukerFrameGeometry next;
      next.CenterX = columns / 2.0;
      next.CenterY = rows / 2.0;
      next.Omega = next.Increment;
      w.SetGeometry(next);
      WriteFrame(w, name, 2);
      const std::vector<char> good = w.Encode();
      auto reader = ReaderForRun(name, 2);
      for (int trial = 0; trial < 60; ++trial) {
        std::vector<char> bad = good;
        if (trial % 3 == 0) {
          bad.resize(random() % bad.size());
        } else {
          const int record = sizeRecords[random() % 5];
          const size_t at = record * 80 + 8 + random() % 12;
          const char pool[] = "0123456789 -9";
          for (int n = 0; n < 1 + trial % 4; ++n)
            bad[at + n] = pool[random() % (sizeof pool - 1)];
        }
        fixtures::WriteBytes(FrameName(name, 2), bad);
        std::vector<uint32_t> buffer(rows * columns);
        for (int filter : {0, 1}) {
          const int width = reader->ReadFrame(buffer.data(), 1, 0, filter);
          EXPECT_TRUE(width == 0 || width == 2 || width == 4) << width;
          damaged += width == 0;
        }
        auto other = NewReader();
        ScanStruct scan = MakeScan(name, 2, 2);
        std::unique_ptr<ScanStruct> rest(other->ReadScanInfo(scan));
        EXPECT_TRUE(other->GetErrorCode() != 0 || (scan.Rows > 0 && scan.Columns > 0));
      }
    }
  }
  EXPECT_GT(damaged, 100);
}
