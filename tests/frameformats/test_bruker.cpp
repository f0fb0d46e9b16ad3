// Bruker frames through the frame record and the Bruker frame module: header geometry, the
// overflow and underflow tables, the header-block count, damaged files and the module's messages.
#include <gtest/gtest.h>

#include "BrukerFrameFile.h"
#include "DiffractionImage.h"
#include "ImagePixels.h"
#include "brukerframe.h"

#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

using BrukerFrame = ruvex_test::BrukerFrameFile;
using fixture::pixelsOf;
using fixture::readHeaderOf;

namespace {

// Only an unset variable falls back to the current directory; a set one is used as it stands.
std::string scratch(const std::string &name)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string written(const BrukerFrame &f, const std::string &name)
{
  std::string p = scratch(name);
  f.write(p);
  return p;
}


// Pixel i holds 10 + i, so no two pixels are equal and a shifted or transposed image fails the
// comparison. The 48 pixels used below end at 57, well under the overflow marker 255, and none is
// the underflow marker 0.
std::vector<uint32_t> ramp(int n)
{
  std::vector<uint32_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = 10 + i;
  return v;
}

} // namespace

// A non-square frame shows which way rows and columns go; every unit of the record is checked.
TEST(BrukerHeader, GeometryInRecordUnits)
{
  BrukerFrame f;
  f.rows = 8;
  f.columns = 6;
  f.pixels = ramp(48);
  // The beam's y is given as 1.0 from the last row of 8, so the record must hold 8 - 1 - 1.0 =
  // 6.0; x is passed through as 2.5.
  f.records[54] = "2.5 1.0";
  f.records[55] = "6.0";
  // Four different angles, in the order two theta, omega, phi, chi, so that a swapped pair shows
  // in the checks below.
  f.records[37] = "20.0 30.0 40.0 50.0";
  f.records[65] = "2";
  f.records[42] = "1";
  const std::string path = written(f, "geometry.sfrm");

  DI::DiffractionImage d;
  readHeaderOf(d, path);
  EXPECT_STREQ(d.getFormat(), "BRUKER-FRAME");
  EXPECT_STREQ(d.getManufacturer(), "BRUKER");
  EXPECT_EQ(d.getWidth(), 6);
  EXPECT_EQ(d.getHeight(), 8);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 2.5f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 6.0f);   // CENTER's y counts from the last row
  // The pixels-per-cm figure 81.92 holds for a 512-row frame and is scaled to the real row count:
  // 512 / 8 / 81.92 = 0.78125.
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), float(512.0 / 8 / 81.92));
  EXPECT_FLOAT_EQ(d.getDistance(), 6.8f);
  EXPECT_FLOAT_EQ(d.getWavelength(), 0.71073f);
  EXPECT_FLOAT_EQ(d.getOscillationStart(), 10.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), 10.5f);
  EXPECT_STREQ(d.getRotationAxis(), "omega");
  EXPECT_FLOAT_EQ(d.getTwoTheta(), 20.0f);
  EXPECT_FLOAT_EQ(d.getOmega(), 30.0f);
  EXPECT_FLOAT_EQ(d.getPhi(), 40.0f);
  EXPECT_FLOAT_EQ(d.getChi(), 50.0f);
  EXPECT_FLOAT_EQ(d.m_exposureTime, 10.0f);
  EXPECT_EQ(d.m_date, "12/17/26 04:00:00");
  EXPECT_EQ(d.m_serialNumber, "N/A");
  EXPECT_TRUE(d.m_bigEndian);

  // The same object now reads the pixels after its header. They come back row by row with the
  // width as stride: row 2, column 3 is index 2 * 6 + 3 = 15 and holds 25.
  std::vector<int32_t> px = pixelsOf(d, path);
  ASSERT_EQ(px.size(), 48u);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(px[r * 6 + c], 10 + r * 6 + c) << r << "," << c;
  // Reading the pixels must leave the width from the header as it was.
  EXPECT_EQ(d.getWidth(), 6);
}

TEST(BrukerHeader, PixelSizeFromDetectorType)
{
  struct Case { int version; const char *dettype; int rows; float size; float distance; };
  // From version 8 on, the first number after the detector name is pixels per cm and a second one
  // is added to the distance: 512 / 1024 / 5.81 is about 0.0861, and 6.0 + 0.8 = 6.8. Version 7
  // goes by the name alone, even when numbers follow it, and an unknown name gives 0. Version 6
  // gives FLT_MAX.
  const Case cases[] = {
    {9, "CCD-PXL-KAF2 5.81 0.8", 1024, float(512.0 / 1024 / 5.81), 6.8f},
    {11, "CCD-PXL-KAF2 81.92", 512, float(512.0 / 512 / 81.92), 6.0f},
    {8, "CCD-PXL-KAF", 4, 0.012207031f, 6.0f},      // no pixels-per-cm figure: by name
    {7, "CCD-PXL-KAF", 4, 0.012207031f, 6.0f},
    {7, "CCD-PXL-KAF 5.81 0.8", 4, 0.012207031f, 6.0f},
    {7, "CCD-PXL-KAF1500", 4, 0.01953125f, 6.0f},
    {7, "MULTIWIRE", 4, 0.021052632f, 6.0f},
    {7, "CCD-LDI", 4, 0.012000048f, 6.0f},
    {7, "SOMETHING-ELSE", 4, 0.0f, 6.0f},
    {6, "CCD-PXL-KAF2 81.92 0.8", 4, FLT_MAX, 6.0f},
  };
  for (const Case &c : cases) {
    BrukerFrame f;
    f.version = c.version;
    // The row count enters the pixel size and the column count does not, so one column is enough.
    // Only the header is read here, so no pixels are set.
    f.rows = c.rows;
    f.columns = 1;
    f.records[78] = c.dettype;
    DI::DiffractionImage d;
    readHeaderOf(d, written(f, "dettype.sfrm"));
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), c.size) << c.version << " " << c.dettype;
    EXPECT_FLOAT_EQ(d.m_pixelSizeY, c.size) << c.version << " " << c.dettype;
    EXPECT_FLOAT_EQ(d.getDistance(), c.distance) << c.version << " " << c.dettype;
  }
}

TEST(BrukerHeader, ScanAxisFromAxisRecord)
{
  // Code 0 is a real answer, "none"; 7 represents codes beyond the named axes 1 to 4, which must
  // give "unknown" instead of a wrong axis.
  const std::pair<const char *, const char *> cases[] = {
    {"0", "none"}, {"1", "2 theta"}, {"2", "omega"}, {"3", "phi"}, {"4", "chi"}, {"7", "unknown"}};
  for (const auto &c : cases) {
    BrukerFrame f;
    f.records[65] = c.first;
    DI::DiffractionImage d;
    readHeaderOf(d, written(f, "axis.sfrm"));
    EXPECT_STREQ(d.getRotationAxis(), c.second) << c.first;
  }
}

TEST(BrukerFrame100, OverflowUnderflowBaselineAndScale)
{
  // Each case pairs a frame with the whole image expected from it, so pixels that should stay
  // untouched are checked together with the replaced ones.
  struct Case {
    const char *what;
    BrukerFrame frame;
    std::vector<int32_t> expected;
  };
  std::vector<Case> cases;
  {
    // U = -1: no baseline anywhere; the 255 marker takes the 16-bit table's value.
    BrukerFrame f;
    // The baseline of 64 is set on purpose: with an underflow count of -1 it must not be added, so
    // 7 stays 7 and the pixel 0 stays 0.
    f.rows = 1; f.columns = 4; f.bytesPerPixel = 1; f.baseline = 64;
    f.underflowCountMinusOne = true;
    f.pixels = {7, 255, 0, 9};
    f.overflows16 = {300};
    cases.push_back({"16-bit overflow", f, {7, 300, 0, 9}});
  }
  {
    BrukerFrame f;
    // Zeros take the underflow entries in turn, 3 then 4, without the baseline. All other pixels
    // get it added, after the overflow lookup: 5 + 64 = 69 and 1000 + 64 = 1064.
    f.rows = 2; f.columns = 3; f.bytesPerPixel = 1; f.underflowBytes = 1; f.baseline = 64;
    f.pixels = {0, 5, 0, 255, 1, 2};
    f.underflows = {3, 4};
    f.overflows16 = {1000};
    cases.push_back({"underflows and baseline", f, {3, 69, 4, 1064, 65, 66}});
  }
  {
    // 255 -> 16-bit 65535 -> next 32-bit value; a 2-byte pixel 65535 goes to the 32-bit table.
    BrukerFrame f;
    // Both 255 markers use up a 16-bit entry. The first finds 65535 and moves on to 70000; the
    // second finds 400 and stops there.
    f.rows = 1; f.columns = 3; f.bytesPerPixel = 1; f.underflowCountMinusOne = true;
    f.pixels = {255, 255, 1};
    f.overflows16 = {65535, 400};
    f.overflows32 = {70000};
    cases.push_back({"16 then 32-bit", f, {70000, 400, 1}});
    BrukerFrame g;
    // In a 2-byte frame 255 is an ordinary value and only 65535 is a marker, so the second pixel
    // is unchanged.
    g.rows = 1; g.columns = 2; g.bytesPerPixel = 2; g.underflowCountMinusOne = true;
    g.pixels = {65535, 255};
    g.overflows32 = {123456};
    cases.push_back({"2-byte 32-bit overflow", g, {123456, 255}});
  }
  {
    // More markers than table entries: the extra markers keep their value.
    BrukerFrame f;
    // The three counts in noverfl are underflows, 16-bit and 32-bit overflows. With one entry each
    // in the first two tables, the second 255 and the second 0 find nothing left. The value 4000
    // needs the 2-byte underflow entries.
    f.rows = 1; f.columns = 4; f.bytesPerPixel = 1; f.underflowBytes = 2;
    f.pixels = {255, 255, 0, 0};
    f.overflows16 = {500};
    f.underflows = {4000};
    f.noverfl = "1 1 0";
    cases.push_back({"exhausted tables", f, {500, 255, 4000, 0}});
  }
  {
    BrukerFrame f;
    // The two numbers of record 58 are a factor and an offset: 10 * 2 + 1 = 21. The second pixel,
    // 2147483657 before scaling, goes beyond a signed 32-bit number and must stop at 2147483647
    // without wrapping.
    f.rows = 1; f.columns = 2; f.bytesPerPixel = 4;
    f.pixels = {10, 0x7fffffffu + 10u};
    f.records[58] = "2.0 1.0";
    cases.push_back({"linear", f, {21, 2147483647}});
  }
  for (const Case &c : cases) {
    // A new object for each case keeps the previous image out of the result; the file name can be
    // reused because each frame is read before the next one is written.
    DI::DiffractionImage d;
    std::vector<int32_t> px = pixelsOf(d, written(c.frame, "f100.sfrm"));
    EXPECT_EQ(px, c.expected) << c.what;
  }
}

TEST(BrukerFrame86, OverflowRecordsSetPixelsInsideTheFrame)
{
  BrukerFrame f;
  f.format = 86;
  f.version = 7;
  f.records[78] = "CCD-PXL-KAF";
  f.rows = 3; f.columns = 3; f.bytesPerPixel = 2;
  f.pixels = ramp(9);
  // Each entry is a value and a pixel index. The 9 pixels have indices 0 to 8, so the entries for
  // 9, one past the end, and -1 must be dropped, while 5 and 0, the first pixel, are set.
  f.overflows86 = {{70000, 5}, {99, 9}, {123, -1}, {4242, 0}};
  DI::DiffractionImage d;
  std::vector<int32_t> px = pixelsOf(d, written(f, "f86.sfrm"));
  EXPECT_EQ(px, (std::vector<int32_t>{4242, 11, 12, 13, 14, 70000, 16, 17, 18}));
}

// The header-block count places the pixels; records past a short header are not taken from the
// pixel data.
TEST(BrukerHeaderBlocks, PixelsStartAfterTheCountedBlocks)
{
  BrukerFrame f;
  // 20 blocks of 512 bytes put the first pixel at byte 10240; a reader with a fixed 7680-byte
  // header would start too early.
  f.headerBlocks = 20;
  f.rows = 2; f.columns = 2; f.bytesPerPixel = 2;
  f.pixels = {1, 2, 3, 4};
  DI::DiffractionImage d;
  EXPECT_EQ(pixelsOf(d, written(f, "blocks20.sfrm")), (std::vector<int32_t>{1, 2, 3, 4}));

  // A 5-block header ends at record 31. Its pixel data is text that an unchecked reader would
  // take for records 40 and 41.
  BrukerFrame s;
  // 5 blocks are 2560 bytes, or 32 records of 80 bytes numbered 0 to 31, so the row and column
  // records 40 and 41 lie beyond this header.
  s.headerBlocks = 5;
  s.rows = 1; s.columns = 1; s.bytesPerPixel = 1;
  std::string bytes = s.header();
  // The filler brings the file up to 7680 bytes, the length of a 15-block header, so a reader that
  // assumed that length would not run into the end of the file.
  std::string fake(7680 - bytes.size(), ' ');
  const std::string nrows = std::string("NROWS  :") + "2", ncols = std::string("NCOLS  :") + "2";
  // Positions are relative to the end of the short header: record 40 starts at byte 3200 of the
  // file, which is 3200 - 2560 = 640 in the filler.
  fake.replace(40 * 80 - bytes.size(), nrows.size(), nrows);
  fake.replace(41 * 80 - bytes.size(), ncols.size(), ncols);
  const std::string path = scratch("blocks5.sfrm");
  BrukerFrame::writeBytes(path, bytes + fake + std::string(16, '\0'));
  DI::DiffractionImage e;
  readHeaderOf(e, path);
  // Without its own row and column records the header is not accepted, so the format stays unknown
  // and no pixels follow.
  EXPECT_STREQ(e.getFormat(), "UNKNOWN");
  EXPECT_TRUE(pixelsOf(e, path).empty());
}

// Damaged frames deliver no pixels and say why; nothing is read outside the file or the buffers.
TEST(BrukerDamaged, NoPixelsFromADamagedFrame)
{
  // A cut of 0 leaves the file whole; any other value is the length in bytes it is shortened to.
  // The message only has to occur somewhere in the output.
  struct Case { const char *what; BrukerFrame frame; size_t cut; const char *message; };
  auto base = [] {
    BrukerFrame f;
    f.rows = 4; f.columns = 4; f.bytesPerPixel = 1;
    // All 16 pixels are overflow markers with one table entry each, so the frame is sound until an
    // edit or a cut damages it, and each case fails for one reason.
    f.pixels = std::vector<uint32_t>(16, 255);
    f.overflows16 = std::vector<uint16_t>(16, 300);
    return f;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, auto edit, size_t cut, const char *message) {
    BrukerFrame f = base();
    edit(f);
    cases.push_back({what, f, cut, message});
  };
  add("3 bytes per pixel", [](BrukerFrame &f) { f.records[39] = "3 1"; }, 0, "bytes per pixel");
  add("8 bytes per pixel", [](BrukerFrame &f) { f.records[39] = "8 1"; }, 0, "bytes per pixel");
  add("no rows", [](BrukerFrame &f) { f.records[40] = "0"; }, 0, "bad image dimensions");
  add("negative columns", [](BrukerFrame &f) { f.records[41] = "-4"; }, 0, "bad image dimensions");
  // The product, 4 x 10^18, is far beyond 32 bits but still fits a signed 64-bit number, so the
  // frame has to fail on the length of the file.
  add("huge frame", [](BrukerFrame &f) { f.records[40] = "2000000000"; f.records[41] = "2000000000"; },
      0, "incomplete read of image data");
  // The 16 one-byte pixels start at 7680, so this leaves 10 of them. The next case keeps all 16
  // and then 8 bytes of the 32-byte table.
  add("pixels cut", [](BrukerFrame &) {}, 7680 + 10, "incomplete read of image data");
  add("16-bit table cut", [](BrukerFrame &) {}, 7680 + 16 + 8, "read over1flow table");
  add("huge 16-bit count", [](BrukerFrame &f) { f.noverfl = "0 999999999 0"; }, 0, "read over1flow table");
  // The 16-bit count stays at its true 16, so that table reads well and the failure falls on the
  // 32-bit one.
  add("huge 32-bit count", [](BrukerFrame &f) { f.noverfl = "0 16 2147483647"; }, 0, "read over2flow table");
  add("huge underflow count", [](BrukerFrame &f) { f.noverfl = "99999999999 16 0"; }, 0, "read underflow table");
  // The second number of record 39 is the underflow entry width. The count of 1 is needed to make
  // the width matter.
  add("underflow width 3", [](BrukerFrame &f) { f.records[39] = "1 3"; f.noverfl = "1 16 0"; }, 0,
      "underflow entry width");
  add("format 86 huge count", [](BrukerFrame &f) { f.format = 86; f.noverfl = "99999999"; }, 0,
      "read overflow table");
  // Counts whose byte size wraps past 2^64 (16 x 2^60, 16 x 2^61, 4 x 2^62).
  add("format 86 count 2^60", [](BrukerFrame &f) { f.format = 86; f.noverfl = "1152921504606846976"; }, 0,
      "read overflow table");
  // 16 x 2^61 is 2^65, which wraps to 0 in 64 bits; a length check made on the wrapped product
  // would take the table for an empty one.
  add("format 86 count 2^61", [](BrukerFrame &f) { f.format = 86; f.noverfl = "2305843009213693952"; }, 0,
      "read overflow table");
  add("32-bit count 2^62", [](BrukerFrame &f) { f.noverfl = "0 16 4611686018427387904"; }, 0,
      "read over2flow table");
  add("underflow count 2^62 of 4 bytes", [](BrukerFrame &f) { f.records[39] = "1 4"; f.noverfl = "4611686018427387904 16 0"; },
      0, "read underflow table");
  // 2 x (2^63 - 1) = 2^64 - 2 just fits an unsigned 64-bit number but reads as -2 when signed.
  add("16-bit count of the largest long", [](BrukerFrame &f) { f.noverfl = "0 9223372036854775807 0"; }, 0,
      "read over1flow table");
  add("no block count", [](BrukerFrame &f) { f.records[2] = "many"; }, 0, "in frm read");
  // 1000 blocks are 512000 bytes, much more than the file holds.
  add("header longer than file", [](BrukerFrame &f) { f.records[2] = "1000"; }, 0, "in frm read");
  add("format 87", [](BrukerFrame &f) { f.format = 87; }, 0, "not 86 or 100");

  int n = 0;
  for (const Case &c : cases) {
    std::string bytes = c.frame.bytes();
    if (c.cut) bytes.resize(c.cut);
    // One file a case: the fuzz test takes them as seeds.
    const std::string path = scratch("damaged-" + std::to_string(++n) + ".sfrm");
    BrukerFrame::writeBytes(path, bytes);
    DI::DiffractionImage d;
    // The capture starts before the first read and ends after the direct module call, so messages
    // from both are searched. Google Test allows one stdout capture at a time, so each must be
    // collected before the next starts.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pixelsOf(d, path).empty()) << c.what;
    // The failed read must also leave the object without an image: asking for it throws instead of
    // returning an empty or half-filled buffer.
    EXPECT_THROW(d.getImage(), DI::DiffractionImageException) << c.what;
    char block[DI::BrukerHeaderBlockBytes];
    EXPECT_FALSE(DI::readBrukerFrame(path.c_str(), block)) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
}

TEST(BrukerModule, OpenFailuresAndDebugLevel)
{
  char block[DI::BrukerHeaderBlockBytes];
  // Here the whole output is compared, bell characters included. The 2 that ends the first message
  // is the system's error number for a file that does not exist, so no test may create
  // missing.sfrm.
  const std::pair<std::string, std::string> failures[] = {
    {scratch("missing.sfrm"), "ERROR:File or path not found\n\a\nFRM2FRM-F-in frm open: 2\n"},
    {scratch("text.sfrm"), "\aFRM2FRM-F-unknown file format (must be Bruker format)\n"},
  };
  BrukerFrame::writeBytes(scratch("text.sfrm"), std::string(200, 'x'));
  for (const auto &c : failures) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DI::readBrukerFrame(c.first.c_str(), block));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.second);
  }

  BrukerFrame f;
  f.format = 86;
  f.overflows86 = {{70000, 1}};
  const std::string path = written(f, "debug.sfrm");
  const std::string progress = "FRM2FRM-I-opened input frm open\nFRM2FRM-I-read frm header block\n"
                               "FRM2FRM-I-read image data block\nFRM2FRM-I-read overflow table block\n";
  const char *const dollar = "SAXI$DBGLEVEL", *const underscore = "SAXI_DBGLEVEL";
  struct Case { const char *dollar; const char *underscore; std::string expected; };
  // A null pointer means the variable is unset. Level 3 prints the progress lines and level 4 adds
  // the format check line. In the third case the dollar name decides with 2, which prints nothing,
  // although the other name asks for 4.
  const Case cases[] = {
    {"3", nullptr, progress},
    {nullptr, "4", "\nCheck for BRUKER frame file format\n" + progress},
    {"2", "4", ""},            // the first one set wins
    {nullptr, nullptr, ""},
  };
  for (const Case &c : cases) {
    c.dollar ? setenv(dollar, c.dollar, 1) : unsetenv(dollar);
    c.underscore ? setenv(underscore, c.underscore, 1) : unsetenv(underscore);
    // The level is cached, so it has to be forgotten after the environment changes and before the
    // read; otherwise each case would run with the level of the one before.
    DI::forgetBrukerDebugLevel();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(DI::readBrukerFrame(path.c_str(), block));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
  // The level is read once and kept.
  setenv(dollar, "9", 1);
  // The last case ran with both variables unset and cached 0, so the 9 set just now must have no
  // effect.
  EXPECT_EQ(DI::getBrukerDebugLevel(), 0);
  unsetenv(dollar);
  unsetenv(underscore);
  // Clearing both variables and the cached level lets later tests in this process start from the
  // default.
  DI::forgetBrukerDebugLevel();
}
