// Bruker frame layout: header records, sizes checked against the file, pixels with their
// overflow tables (formats 86 and 100).
#include "BrukerFrameFormat.h"
#include "bruker_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <memory>
#include <random>

using namespace BrukerFrame;
using fixtures::AppendLittleEndian;

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string &path)
{
  return File(std::fopen(path.c_str(), "rb"));
}

// Writes the bytes, reads the header and the layout back.
struct Parsed {
  bool layoutOk = false;
  bool scanOk = false;
  Layout layout;
  ScanHeader scan;
  std::string layoutMessage, scanMessage;
  std::vector<uint32_t> pixels;
  bool pixelsOk = false;
  std::string pixelMessage;
};

Parsed Parse(const std::vector<char> &bytes, const std::string &name)
{
  Parsed p;
  const std::string path = fixtures::ScratchPath(name);
  fixtures::WriteBytes(path, bytes);
  File f = Open(path);
  EXPECT_TRUE(f);
  const long long size = FileSize(f.get());
  Header header;
  if (!header.Read(f.get(), ScanRecords)) {
    p.layoutMessage = p.scanMessage = "short header";
    return p;
  }
  p.layoutOk = ParseLayout(header, size, p.layout, p.layoutMessage);
  p.scanOk = ParseScanHeader(header, size, p.scan, p.scanMessage);
  if (p.layoutOk) {
    p.pixels.assign(p.layout.PixelCount(), 0xdeadbeef);
    p.pixelsOk = ReadPixels(f.get(), p.layout, p.pixels.data(), p.pixelMessage) == PixelRead::Ok;
  }
  return p;
}

std::vector<uint32_t> Narrowed(std::vector<uint32_t> wide)
{
  NarrowTo16(wide.data(), wide.size());
  std::vector<uint32_t> out(wide.size());
  const auto *p = reinterpret_cast<const unsigned char *>(wide.data());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = p[2 * i] | p[2 * i + 1] << 8;
  return out;
}

} // namespace

// Frames written with overflowing values read back with every true value, for both formats and
// every pixel width; the 16-bit read holds values above 65535 at 65535. The large frames are
// read, widened and narrowed in parts on several threads.
TEST(BrukerFormat, OverflowsRestoreTrueValues)
{
  const std::vector<uint32_t> special = {0, 1, 254, 255, 256, 300, 65534, 65535, 65536, 70000, 4000000000u};
  struct Case {
    int format, bytes, rows, columns;
  } cases[] = {{100, 1, 9, 13},      {100, 2, 9, 13},      {100, 4, 9, 13},
               {86, 1, 9, 13},       {86, 2, 9, 13},       {100, 1, 1100, 1000},
               {100, 2, 1100, 1000}, {100, 4, 1100, 1000}};
  std::mt19937 random(5);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  for (const Case &c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.bytes) +
                 " bytes, " + std::to_string(c.rows) + " rows");
    const int rows = c.rows, columns = c.columns;
    std::vector<uint32_t> values(rows * columns);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = i % 3 == 0 ? special[(i / 3) % special.size()] : random() % 300;
    if (c.format == 86)
      for (uint32_t &v : values)
        v = std::min<uint32_t>(v, 999999999); // nine characters
    BrukerFrameWriter w = fixtures::SmallFrame(rows, columns);
    w.SetFormat(c.format);
    w.SetBytesPerPixel(c.bytes);
    w.SetImage(rows, columns, values);
    const Parsed p = Parse(w.Encode(), "roundtrip.sfrm");
    ASSERT_TRUE(p.layoutOk) << p.layoutMessage;
    ASSERT_TRUE(p.pixelsOk) << p.pixelMessage;
    EXPECT_EQ(p.pixels, values);
    std::vector<uint32_t> clamped = values;
    for (uint32_t &v : clamped)
      v = std::min<uint32_t>(v, 65535);
    EXPECT_EQ(Narrowed(p.pixels), clamped);
  }
  omp_set_num_threads(saved);
}

// Format 100 tables laid out by hand: underflows skipped with their filler, a 255 pixel takes the
// next 16-bit value, a 16-bit 65535 the next 32-bit value, markers past a table's end stay.
TEST(BrukerFormat, Format100TablesByHand)
{
  const int rows = 4, columns = 4;
  BrukerFrameWriter w = fixtures::SmallFrame(rows, columns, 0);
  w.SetBytesPerPixel(1);
  w.SetRecord(20, "NOVERFL", "3 2 1");
  w.SetRecord(39, "NPIXELB", "1 2");
  std::vector<char> bytes = w.Encode();
  const size_t image = bytes.size() - rows * columns;
  bytes[image + 5] = char(255);
  bytes[image + 9] = char(255);
  bytes[image + 11] = char(255);
  bytes[image + 12] = char(254);
  for (int i = 0; i < 3; ++i)          // underflows: 3 x 2 bytes, filled to 16
    AppendLittleEndian(bytes, 9, 2);
  bytes.resize(bytes.size() + 10, 0);
  AppendLittleEndian(bytes, 300, 2);   // 16-bit table: 2 values, filled to 16
  AppendLittleEndian(bytes, 65535, 2);
  bytes.resize(bytes.size() + 12, 0);
  AppendLittleEndian(bytes, 70000, 4); // 32-bit table
  const Parsed p = Parse(bytes, "f100.sfrm");
  ASSERT_TRUE(p.layoutOk) << p.layoutMessage;
  ASSERT_TRUE(p.pixelsOk) << p.pixelMessage;
  std::vector<uint32_t> expected(rows * columns, 0);
  expected[5] = 300;
  expected[9] = 70000;
  expected[11] = 255; // no 16-bit value left
  expected[12] = 254;
  EXPECT_EQ(p.pixels, expected);
  expected[9] = 65535;
  EXPECT_EQ(Narrowed(p.pixels), expected);

  // A 2-byte image: 65535 takes the 32-bit values in order; the 16-bit table does not apply.
  BrukerFrameWriter w2 = fixtures::SmallFrame(rows, columns, 0);
  w2.SetRecord(20, "NOVERFL", "-1 1 2");
  std::vector<char> b2 = w2.Encode();
  const size_t image2 = b2.size() - rows * columns * 2;
  for (int i : {3, 7, 15}) {
    b2[image2 + 2 * i] = char(255);
    b2[image2 + 2 * i + 1] = char(255);
  }
  b2[image2 + 2 * 6] = char(255); // 255 in a 2-byte image is an ordinary value
  AppendLittleEndian(b2, 400, 2);
  b2.resize(b2.size() + 14, 0);
  AppendLittleEndian(b2, 66000, 4);
  AppendLittleEndian(b2, 123456, 4);
  const Parsed p2 = Parse(b2, "f100w2.sfrm");
  ASSERT_TRUE(p2.pixelsOk) << p2.pixelMessage << p2.layoutMessage;
  std::vector<uint32_t> expected2(rows * columns, 0);
  expected2[3] = 66000;
  expected2[6] = 255;
  expected2[7] = 123456;
  expected2[15] = 65535; // past the end of the 32-bit table
  EXPECT_EQ(p2.pixels, expected2);
}

// Format 86: 16-character records, value in characters 0-8, index in 9-15; an index outside the
// frame is ignored, a record that is not two numbers is an error.
TEST(BrukerFormat, Format86Records)
{
  const int rows = 40, columns = 40;
  BrukerFrameWriter w = fixtures::SmallFrame(rows, columns, 3);
  w.SetFormat(86);
  w.SetRecord(20, "NOVERFL", "2");
  std::vector<char> bytes = w.Encode();
  const std::string records = "    70000   1234      999 9999999";
  bytes.insert(bytes.end(), records.begin(), records.end());
  const Parsed p = Parse(bytes, "f86.sfrm");
  ASSERT_TRUE(p.pixelsOk) << p.pixelMessage << p.layoutMessage;
  std::vector<uint32_t> expected(rows * columns, 3);
  expected[1234] = 70000;
  EXPECT_EQ(p.pixels, expected);
  EXPECT_EQ(Narrowed(p.pixels)[1234], 65535u);

  bytes.resize(bytes.size() - records.size());
  const std::string bad = "    7x000   1234      999     12";
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  const Parsed q = Parse(bytes, "f86bad.sfrm");
  ASSERT_TRUE(q.layoutOk);
  EXPECT_FALSE(q.pixelsOk);
}

// Every size in the header is checked against the file before anything is read.
TEST(BrukerFormat, SizesTheFileCannotHoldAreRefused)
{
  struct Case {
    const char *what;
    int record;
    const char *key;
    const char *value;
    int format;
    size_t cut; // bytes removed from the end
  } cases[] = {
    {"header blocks 0", 2, "HDRBLKS", "0", 100, 0},
    {"header smaller than its records", 2, "HDRBLKS", "5", 100, 0},
    {"header beyond the file", 2, "HDRBLKS", "99999999999", 100, 0},
    {"header size text", 2, "HDRBLKS", "fifteen", 100, 0},
    {"3 bytes per pixel", 39, "NPIXELB", "3 1", 100, 0},
    {"underflow width 3", 39, "NPIXELB", "2 3", 100, 0},
    {"zero rows", 40, "NROWS", "0", 100, 0},
    {"negative columns", 41, "NCOLS", "-12", 100, 0},
    {"rows beyond the file", 40, "NROWS", "100000", 100, 0},
    {"huge frame", 41, "NCOLS", "2147483647", 100, 0},
    {"columns text", 41, "NCOLS", "12abc", 100, 0},
    {"wrong rows key", 40, "NROWX", "16", 100, 0},
    {"32-bit table beyond the file", 20, "NOVERFL", "-1 0 5", 100, 0},
    {"underflows beyond the file", 20, "NOVERFL", "4000000000 0 1", 100, 0},
    {"format 86 records beyond the file", 20, "NOVERFL", "3", 86, 0},
    {"table count text", 20, "NOVERFL", "-1 x 0", 100, 0},
    // Counts whose byte size wraps past 2^64.
    {"format 86 records 2^60", 20, "NOVERFL", "1152921504606846976", 86, 0},
    {"format 86 records 2^61", 20, "NOVERFL", "2305843009213693952", 86, 0},
    {"32-bit table 2^62", 20, "NOVERFL", "-1 0 4611686018427387904", 100, 0},
    {"16-bit table of the largest count", 20, "NOVERFL", "-1 9223372036854775807 0", 100, 0},
    {"truncated image", -1, "", "", 100, 1},
    {"truncated 2-byte image", -1, "", "", 100, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BrukerFrameWriter w = fixtures::SmallFrame();
    w.SetFormat(c.format);
    if (c.record >= 0)
      w.SetRecord(c.record, c.key, c.value);
    std::vector<char> bytes = w.Encode();
    bytes.resize(bytes.size() - c.cut);
    const Parsed p = Parse(bytes, std::string("sizes-") + c.what + ".sfrm");
    EXPECT_FALSE(p.layoutOk);
    EXPECT_FALSE(p.scanOk);
  }
  // Negative table counts mean "no table"; a header shorter than its records is refused.
  BrukerFrameWriter w = fixtures::SmallFrame();
  w.SetRecord(20, "NOVERFL", "-1 -1 -1");
  EXPECT_TRUE(Parse(w.Encode(), "neg.sfrm").pixelsOk);
  std::vector<char> shortFile = w.Encode();
  shortFile.resize(78 * 80);
  EXPECT_FALSE(Parse(shortFile, "short.sfrm").scanOk);
}

// DETTYPE: the version-9 word form, the PIXPERCM/CMTOGRID tags and the table of detector types
// with its precedence.
TEST(BrukerFormat, DetectorTypes)
{
  struct Case {
    int version, rows;
    const char *detType;
    double pixelSize, distance; // distance written as 5.0
  } cases[] = {
    {11, 1024, "CCD-PXL-KAF2 81.92 0.8", 0.006103515625, 5.8},
    {11, 512, "CCD-PXL-KAF2 81.92", 1 / 81.92, 5.0},
    {8, 1024, "CCD-PXL-KAF2 81.92 0.8", 1 / 81.92, 5.8},
    {8, 16, "CCD-PXL-KAF1500", 1 / 51.2, 5.8},
    {8, 16, "CCD-PXL-KAF", 1 / 81.92, 5.8},
    {8, 16, "MULTIWIRE", 1 / 47.5, 7.0},
    {8, 16, "CCD-PXL-2K", 1 / 56.02, 5.8},
    {8, 16, "CCD-PXL-L6000", 1 / 56.02, 5.3},
    {8, 16, "CCD-PXL-ARR", 1 / 32.0, 5.4},
    {11, 16, "CCD-PXL-L6500F", 1 / 32.0, 6.5},
    {8, 16, "CCD-PXL-MSPD", 1 / 81.92, 5.8},
    {8, 16, "CCD-LDI", 1 / 83.333, 5.8},
    {8, 16, "CCD-PXL-2K PIXPERCM: 50 CMTOGRID: 0.25", 1 / 50.0, 5.25},
    {11, 16, "PIXPERCM:40", 1 / 40.0, 5.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.detType);
    BrukerFrameWriter w = fixtures::SmallFrame(c.rows, 8);
    BrukerFrameGeometry g;
    g.Version = c.version;
    g.DetectorType = c.detType;
    w.SetGeometry(g);
    const Parsed p = Parse(w.Encode(), "dettype.sfrm");
    ASSERT_TRUE(p.scanOk) << p.scanMessage;
    EXPECT_NEAR(p.scan.PixelSize, c.pixelSize, 1e-15);
    EXPECT_NEAR(p.scan.Distance, c.distance, 1e-12);
  }
  for (const char *bad : {"CCD-UNKNOWN", "CCD-PXL-KAF2 0 0.8", "CCD-PXL-KAF2 -81.92", "CCD-PXL-KAF2 wide",
                          "CCD-PXL-KAF2 81.92 near", "PIXPERCM:0"}) {
    SCOPED_TRACE(bad);
    BrukerFrameWriter w = fixtures::SmallFrame();
    BrukerFrameGeometry g;
    g.DetectorType = bad;
    w.SetGeometry(g);
    EXPECT_FALSE(Parse(w.Encode(), "dettype.sfrm").scanOk);
  }
}

// Header records that are missing, misplaced or hold text where a number belongs.
TEST(BrukerFormat, MalformedScanHeaders)
{
  struct Case {
    int record;
    const char *key;
    const char *value;
    const char *message;
  } cases[] = {
    {0, "FORMA", "100", "Not a valid Bruker format"},
    {0, "FORMAT", "99", "Only format 86 and 100 are supported!"},
    {1, "VERSON", "11", "Not a valid Bruker format"},
    {1, "VERSION", "eleven", ""},
    {33, "STARTX", "1", "This item is supposed to be START, but instead it is "},
    {34, "INCREME", "0.5deg", ""},
    {35, "NUMBER", "91", "NUMBER"},
    {36, "NFRAMES", "0", "Unexpected error: negative number of frames 0"},
    {36, "NFRAMES", "-3", "Unexpected error: negative number of frames -3"},
    {37, "ANGLES", "10 20 30", ""},
    {37, "ANGLES", "10 20 thirty 40", ""},
    {39, "NPIXEL", "2", "This item is supposed to be NPIXELB"},
    {54, "CENTER", "512.0", ""},
    {54, "CENTRE", "1 2", "This item is supposed to be CENTER"},
    {55, "DISTANC", "nan", ""},
    {63, "WAVELEN", "", ""},
    {65, "AXIS", "1", "AXIS can be either 1 or 2: 1"},
    {65, "AXIS", "5", "AXIS can be either 1 or 2: 5"},
    {78, "DETTYP", "CCD-PXL-KAF2", ""},
    // Values outside physical sense: the message names the key.
    {34, "INCREME", "1e-320", "INCREME"},
    {34, "INCREME", "0", "INCREME"},
    {34, "INCREME", "720", "INCREME"},
    {36, "NFRAMES", "9223372036854775807", "NFRAMES"},
    {78, "DETTYPE", "CCD 4294967295", "DETTYPE"},
    {78, "DETTYPE", "CCD 0.001", "DETTYPE"},
    {78, "DETTYPE", "PIXPERCM: 1e300", "DETTYPE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.record) + " " + c.key + ":" + c.value);
    BrukerFrameWriter w = fixtures::SmallFrame();
    BrukerFrameGeometry g;
    g.NumberOfFrames = 90;
    w.SetGeometry(g);
    w.SetRecord(c.record, c.key, c.value);
    const Parsed p = Parse(w.Encode(), "malformed-" + std::to_string(c.record) + "-" + c.value + ".sfrm");
    EXPECT_FALSE(p.scanOk);
    EXPECT_NE(p.scanMessage.find(c.message), std::string::npos) << p.scanMessage;
  }
  // NUMBER is checked only where it counts frames: with NFRAMES 1 any NUMBER is accepted.
  BrukerFrameWriter w = fixtures::SmallFrame();
  BrukerFrameGeometry g;
  g.Number = 45;
  w.SetGeometry(g);
  EXPECT_TRUE(Parse(w.Encode(), "number.sfrm").scanOk);
}
