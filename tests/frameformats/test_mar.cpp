// MAR frames: type detection, MarCCD, mar345 and MAR300 headers and pixels, damaged files.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

#include "CommonReading.h"
#include "DiffractionImage.h"
#include "mar.h"
#include "mar300header.h"
#include "mar345header.h"
#include "mar_fixtures.h"

using namespace DI;
using namespace martest;

namespace {

// Header and pixels of a file read straight through the MAR readers.
struct Read {
  // Tests look at the record after the helper has returned, so it is held by pointer and moves out
  // with the result.
  std::unique_ptr<DiffractionImage> d = std::make_unique<DiffractionImage>();
  std::string error;
  // The record must hold an image, because the pointer is not checked. Callers first assert that
  // nothing was thrown.
  std::vector<int32_t> pixels() const
  {
    return std::vector<int32_t>(d->m_image.get(), d->m_image.get() + size_t(d->m_width) * d->m_height);
  }
};

// The reader takes its path from m_fileName, so that is set by hand. This skips readHeader and its
// choice of format, and an exception is not caught here but fails the test.
Read readMarHeaderOf(const std::string &path)
{
  Read r;
  r.d->m_fileName = path;
  r.d->readMarHeader();
  return r;
}

// No header read comes first: readMarImage has to fill in the header fields itself, which is why
// tests can check format and size on the result. An exception ends up as text in error, and
// without one the text is NothingThrown.
Read readMarImageOf(const std::string &path)
{
  Read r;
  r.d->m_fileName = path;
  r.error = thrownMessage([&] { r.d->readMarImage(); });
  return r;
}

// Makes test pixels whose neighbours differ, so that shifted or swapped pixels show up. With x =
// 24 and base 30000, index 100 gives 30000 + 3 * 13 + 4 = 30043. The height only sets the length.
std::vector<int64_t> ramp(int x, int y, int64_t base)
{
  std::vector<int64_t> v(size_t(x) * y);
  for (size_t i = 0; i < v.size(); ++i) v[i] = base + int64_t(i % 97) * 13 + int64_t(i / x);
  return v;
}

std::vector<int32_t> as32(const std::vector<int64_t> &v) { return std::vector<int32_t>(v.begin(), v.end()); }

// A stored image of `slow` lines of `fast` pixels as the record delivers it: turned a quarter.
std::vector<int32_t> turned(const std::vector<int64_t> &stored, int fast, int slow)
{
  // The turn is done by the library's own routine, so a comparison with this result does not prove
  // its direction. The tests with written-out pixel lists do that.
  const std::vector<int32_t> in = as32(stored);
  std::vector<int32_t> out(in.size());
  DI::turnStoredLines(in.data(), out.data(), size_t(fast), size_t(slow));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Which MAR file

TEST(MarType, FromContentAndName)
{
  // Builds a file whose first word is v in the chosen byte order, padded to the given size.
  auto word0 = [](uint32_t v, bool big, size_t size) {
    std::string s;
    put32(s, v, big);
    padTo(s, size);
    return s;
  };
  MarCcdFile ccd;
  MarCcdFile ccdNamed;
  ccdNamed.name = "MARCCD";
  MarCcdFile other;
  other.name = "TIFF";
  // The first word and the file name must both fit: 1234 with ".mar3450" or 1200 with ".pck", in
  // either byte order. The word 1200 under ".img" is refused, and so is a fitting word in a file
  // of only 1031 bytes. For MarCCD the name is plain ".img" and the content decides.
  struct Case {
    const char *name;
    std::string bytes;
    int expected;
  } cases[] = {
      {"a.mar3450", word0(1234, false, 2000), Mar345},
      {"b.mar3450", word0(1234, true, 2000), Mar345},
      {"c.pck", word0(1200, false, 2000), Mar300},
      {"d.pck", word0(1200, true, 2000), Mar300},
      {"e.img", word0(1200, false, 2000), MarNone},
      {"f.pck", word0(50, false, 2000), MarNone},
      {"g.mar3450", word0(1234, false, 1031), MarNone},
      {"h.img", ccd.bytes(), MarCCD},
      {"i.img", ccdNamed.bytes(), MarCCD},
      {"j.img", other.bytes(), MarNone},
  };
  for (const Case &c : cases) EXPECT_EQ(getMarType(writeFile(c.name, c.bytes)), c.expected) << c.name;
  // A file that cannot be opened has its own result, distinct from one that opens but is no MAR
  // file.
  EXPECT_EQ(getMarType(dataPath("missing.pck")), MarCannotOpen);

  // Not a MAR file: the header is refused and no pixels are read.
  Read r = readMarImageOf(dataPath("e.img"));
  EXPECT_STREQ(r.d->getFormat(), "UNKNOWN");
  EXPECT_FALSE(r.d->m_image);
  EXPECT_STREQ(readMarHeaderOf(dataPath("missing.pck")).d->getFormat(), "UNKNOWN");
}

// ---------------------------------------------------------------------------------------------
// MarCCD

MarCcdFile phiFrame()
{
  // Lengths, angles and times are stored as integers in thousandths, so the distance 150000 is 150
  // mm and the record reports 15 cm. The pixel sizes in words 193 and 194 are in nanometres, and
  // the wavelength in word 227 is scaled by 100000. Tests start from this frame and change single
  // words.
  MarCcdFile f;
  f.w[20] = 2048;
  f.w[21] = 2048;
  f.w[160] = 150000;  // 150 mm
  f.w[161] = 1024500;
  f.w[162] = 1000000;
  f.w[164] = 2500;
  f.w[167] = 5000;
  f.w[168] = 7000;
  f.w[169] = 3000;
  f.w[171] = 10000;
  f.w[179] = 10000;   // end = start: no end recorded
  // Axis code 4 selects phi. Words 171 and 179 are then the start and end of the scan, and word
  // 184 is its range, here 0.5 degrees.
  f.w[183] = 4;
  f.w[184] = 500;
  f.w[193] = 79000;
  f.w[194] = 80000;
  f.w[227] = 100000;
  f.stamps[1] = "2026-12-17 04:00:00";
  return f;
}

TEST(MarCcdHeader, GeometryInTheRecordsUnits)
{
  for (bool big : {false, true}) {
    MarCcdFile f = phiFrame();
    f.big = big;
    // Word 7 names the byte order of the header and is itself written in that order, so it changes
    // together with the flag.
    f.w[7] = big ? 4321 : 1234;
    const Read r = readMarHeaderOf(writeFile("ccd.img", f.bytes()));
    const DiffractionImage &d = *r.d;
    ASSERT_STREQ(d.getFormat(), "MARCCD") << big;
    EXPECT_STREQ(d.getManufacturer(), "MAR");
    EXPECT_EQ(d.getWidth(), 2048);
    EXPECT_EQ(d.getHeight(), 2048);
    EXPECT_FLOAT_EQ(d.getDistance(), 15.0f);
    // Beam x runs along a stored line, up the turned frame's rows.
    EXPECT_FLOAT_EQ(d.getBeamCenterY(), 2047 - 1024.5f);
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), 1000.0f);
    EXPECT_FLOAT_EQ(d.m_exposureTime, 2.5f);
    EXPECT_FLOAT_EQ(d.getTwoTheta(), 5.0f);
    EXPECT_FLOAT_EQ(d.getOmega(), 7.0f);
    EXPECT_FLOAT_EQ(d.getChi(), 3.0f);
    // The scan turns right-handed about +fast: phi, about -z here, changes sign.
    EXPECT_FLOAT_EQ(d.getPhi(), -10.0f);
    EXPECT_STREQ(d.getRotationAxis(), "phi");
    EXPECT_FLOAT_EQ(d.getOscillationStart(), -10.0f);
    // Start and end are equal in the file, so the end is derived from the range. Phi is reversed,
    // which gives -10 - 0.5 = -10.5.
    EXPECT_FLOAT_EQ(d.getOscillationEnd(), -10.5f);
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.008f);   // across the lines, along the frame's rows
    EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.0079f);
    EXPECT_FLOAT_EQ(d.getWavelength(), 1.0f);
    EXPECT_EQ(d.m_date, "2026-12-17 04:00:00");
    EXPECT_EQ(d.m_serialNumber, "N/A");
  }
}

// Header words are widened before they are negated or scaled: the phi word -2147483648 has no
// 32-bit negation.
TEST(MarCcdHeader, ExtremeWordsAreReadWide)
{
  MarCcdFile f = phiFrame();
  // With omega as the scan axis, one file covers both paths: phi is negated and omega is not. The
  // same stored word therefore gives +2147483.648 for phi and -2147483.648 for the omega start.
  f.w[183] = 1;
  f.w[171] = INT32_MIN;
  f.w[168] = INT32_MIN;
  f.w[176] = INT32_MAX;
  const Read r = readMarHeaderOf(writeFile("ccd_wide.img", f.bytes()));
  ASSERT_STREQ(r.d->getFormat(), "MARCCD");
  EXPECT_FLOAT_EQ(r.d->getPhi(), 2147483.648f);
  EXPECT_FLOAT_EQ(r.d->getOscillationStart(), -2147483.648f);
  EXPECT_FLOAT_EQ(r.d->getOscillationEnd(), 2147483.647f);
}

TEST(MarCcdHeader, FallBacksAndScanAxes)
{
  // An edit changes a few words of the phi frame, and its check looks only at what should follow.
  // The distance falls back from word 160 to 174 or 182. An end angle of 0, or one equal to the
  // start, counts as not recorded. The date is the first stamp with text, cut to 32 characters.
  struct Case {
    const char *name;
    std::function<void(MarCcdFile &)> edit;
    std::function<void(const DiffractionImage &)> check;
  } cases[] = {
      {"distance at start", [](MarCcdFile &f) { f.w[160] = 0; f.w[174] = 150000; },
       [](const DiffractionImage &d) { EXPECT_FLOAT_EQ(d.getDistance(), 15.0f); }},
      {"distance at end", [](MarCcdFile &f) { f.w[160] = 0; f.w[182] = 120000; },
       [](const DiffractionImage &d) { EXPECT_FLOAT_EQ(d.getDistance(), 12.0f); }},
      // Without an end angle the frame ends one range further in the axis's own sense, so that
      // end - start has the sign it has when the end is recorded.
      {"omega, no end", [](MarCcdFile &f) { f.w[183] = 1; f.w[168] = 10000; f.w[176] = 0; },
       [](const DiffractionImage &d) {
         EXPECT_STREQ(d.getRotationAxis(), "omega");
         EXPECT_FLOAT_EQ(d.getOscillationStart(), 10.0f);
         EXPECT_FLOAT_EQ(d.getOscillationEnd(), 10.5f);
       }},
      {"omega, end recorded", [](MarCcdFile &f) { f.w[183] = 1; f.w[168] = 10000; f.w[176] = 10500; },
       [](const DiffractionImage &d) { EXPECT_FLOAT_EQ(d.getOscillationEnd(), 10.5f); }},
      {"phi, end recorded", [](MarCcdFile &f) { f.w[179] = 9500; },
       [](const DiffractionImage &d) { EXPECT_FLOAT_EQ(d.getOscillationEnd(), -9.5f); }},
      {"2 theta", [](MarCcdFile &f) { f.w[183] = 0; },
       [](const DiffractionImage &d) { EXPECT_STREQ(d.getRotationAxis(), "2 theta"); }},
      {"gamma", [](MarCcdFile &f) { f.w[183] = 6; f.w[173] = 2000; f.w[181] = 3000; },
       [](const DiffractionImage &d) {
         EXPECT_STREQ(d.getRotationAxis(), "gamma");
         EXPECT_FLOAT_EQ(d.getOscillationStart(), 2.0f);
         EXPECT_FLOAT_EQ(d.getOscillationEnd(), 3.0f);
       }},
      {"first stamp wins", [](MarCcdFile &f) { f.stamps[0] = std::string(40, 'a'); },
       [](const DiffractionImage &d) { EXPECT_EQ(d.m_date, std::string(32, 'a')); }},
      {"save stamp", [](MarCcdFile &f) { f.stamps[1].clear(); f.stamps[2] = "saved"; },
       [](const DiffractionImage &d) { EXPECT_EQ(d.m_date, "saved"); }},
  };
  for (const Case &c : cases) {
    // A new frame for each case keeps one edit from leaking into the next.
    MarCcdFile f = phiFrame();
    c.edit(f);
    const Read r = readMarHeaderOf(writeFile("ccd.img", f.bytes()));
    SCOPED_TRACE(c.name);
    ASSERT_STREQ(r.d->getFormat(), "MARCCD");
    c.check(*r.d);
  }
}

TEST(MarCcdHeader, RefusedHeaders)
{
  // Each edit spoils one thing in an otherwise valid frame. The value 5000 is no order mark
  // however its bytes are read, code 7 lies just past the highest code used in these tests, and
  // 3000 bytes end inside the 4096-byte header.
  struct Case {
    const char *name;
    std::function<void(MarCcdFile &)> edit;
  } cases[] = {
      {"byte order 5000 either way", [](MarCcdFile &f) { f.w[7] = 5000; }},
      {"axis code 7", [](MarCcdFile &f) { f.w[183] = 7; }},
      {"negative axis code", [](MarCcdFile &f) { f.w[183] = -1; }},
      {"no width", [](MarCcdFile &f) { f.w[20] = 0; }},
      {"negative height", [](MarCcdFile &f) { f.w[21] = -2048; }},
      {"header cut short", [](MarCcdFile &f) { f.cut = 3000; }},
  };
  for (const Case &c : cases) {
    MarCcdFile f = phiFrame();
    c.edit(f);
    // The pixel read is used here because a refused header must also leave the record without an
    // image.
    const Read r = readMarImageOf(writeFile("bad.img", f.bytes()));
    EXPECT_STREQ(r.d->getFormat(), "UNKNOWN") << c.name;
    EXPECT_FALSE(r.d->m_image) << c.name;
  }
  // 1234 stored in the other byte order reads D2040000 hex: the header is reversed and accepted.
  MarCcdFile f = phiFrame();
  f.big = true;
  EXPECT_STREQ(readMarHeaderOf(writeFile("ccd.img", f.bytes())).d->getFormat(), "MARCCD");
}

TEST(MarCcdPixels, DepthAndByteOrderFromTheHeader)
{
  const std::vector<uint32_t> values16{1, 2, 40000, 65535, 0, 7};
  // The largest signed value, 0x7FFFFFFF, is delivered unchanged, while 0xFFFFFFFF does not fit a
  // signed 32-bit pixel and comes out as 0.
  const std::vector<uint32_t> values32{100000, 70000, 0, 5, 0xFFFFFFFFu, 0x7FFFFFFFu};
  struct Case {
    const char *name;
    bool headerBig;
    // Header and pixels may differ in byte order, so the pixels have a mark of their own. If it is
    // 0, the order of the header applies.
    int32_t dataOrder;   // word 8
    bool pixelsBig;
    int depth;
    std::vector<int32_t> expected;
  } cases[] = {
      {"16 little", false, 1234, false, 2, {40000, 7, 2, 0, 1, 65535}},
      {"16 big header and data", true, 4321, true, 2, {40000, 7, 2, 0, 1, 65535}},
      {"16 little header, big data", false, 4321, true, 2, {40000, 7, 2, 0, 1, 65535}},
      {"16 big header, no data order", true, 0, true, 2, {40000, 7, 2, 0, 1, 65535}},
      {"32 little", false, 1234, false, 4, {0, 0x7FFFFFFF, 70000, 0, 100000, 5}},
      {"32 big", true, 4321, true, 4, {0, 0x7FFFFFFF, 70000, 0, 100000, 5}},
  };
  for (const Case &c : cases) {
    // The fixture's default size is 3 by 2, which matches the six values of both lists.
    MarCcdFile f;
    f.big = c.headerBig;
    f.w[8] = c.dataOrder;
    f.w[22] = c.depth;
    f.bytesPerPixel = c.depth;
    f.pixelsBig = c.pixelsBig;
    f.pixels = c.depth == 2 ? values16 : values32;
    const Read r = readMarImageOf(writeFile("ccd.img", f.bytes()));
    // This has to stop the test, because pixels() would read through a null pointer if the read
    // had failed.
    ASSERT_EQ(r.error, NothingThrown) << c.name;
    // Two lines of three values as stored, turned: a row holds one pixel of each line, the last
    // pixel of the lines first.
    EXPECT_EQ(r.pixels(), c.expected) << c.name;
    EXPECT_EQ(r.d->m_headerSize, 4096);
  }
}

TEST(MarCcdPixels, RefusesWhatItCannotRead)
{
  // The headers here are accepted and the failure comes with the pixels, so the exact message is
  // checked. Six pixels of 2 bytes need 12, and the cut leaves 11. Two sides of 2000000000 fit
  // their words, but their product is far beyond 32 bits. Six pixels of 4 bytes make 4096 + 24 =
  // 4120 bytes, 12 more than the header accounts for.
  struct Case {
    const char *name;
    std::function<void(MarCcdFile &)> edit;
    const char *message;
  } cases[] = {
      {"one byte per pixel", [](MarCcdFile &f) { f.w[22] = 1; }, "unsupported MarCCD pixel depth"},
      {"three bytes per pixel", [](MarCcdFile &f) { f.w[22] = 3; }, "unsupported MarCCD pixel depth"},
      {"pixels cut short", [](MarCcdFile &f) { f.cut = 4096 + 11; }, "error reading raw image"},
      {"absurd size", [](MarCcdFile &f) { f.w[20] = f.w[21] = 2000000000; }, "error reading raw image"},
      // A MarCCD file ends with its pixels: 4-byte pixels under a header that says 2.
      {"more bytes than its pixels", [](MarCcdFile &f) { f.bytesPerPixel = 4; },
       "the file holds 4120 bytes, more than its header of 4096 bytes and its 3 x 2 pixels of 2 bytes"},
  };
  for (const Case &c : cases) {
    MarCcdFile f;
    f.pixels = {1, 2, 3, 4, 5, 6};
    c.edit(f);
    const Read r = readMarImageOf(writeFile("ccd.img", f.bytes()));
    EXPECT_EQ(r.error, c.message) << c.name;
    // A failed read must not leave a partly filled buffer behind.
    EXPECT_FALSE(r.d->m_image) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// mar345 headers

Mar345File plate345(int size, int height)
{
  // Here size is the number of pixels per line and height the number of lines. The header stores
  // no line count, only the total in word 5, from which the reader gets the lines by dividing: 600
  // pixels in lines of 30 make 20.
  Mar345File f;
  f.w[1] = size;
  f.w[3] = 1;
  f.w[4] = 1;
  f.w[5] = size * height;
  f.w[6] = 100;
  // Pixel length and height in micrometres differ on purpose, so that a mix-up of the two
  // directions would show.
  f.w[7] = 120;
  f.w[8] = 900000;    // wavelength x 10^6
  f.w[9] = 150000;    // distance x 1000
  // Words 10 and 11 are the phi start and end, 12 and 13 those of omega, all in thousandths of a
  // degree.
  f.w[10] = 1000;
  f.w[11] = 2000;
  f.w[12] = 3000;
  f.w[13] = 4000;
  f.w[14] = 5000;     // chi
  f.w[15] = 6000;     // 2-theta
  return f;
}

TEST(Mar345Header, BinaryWordsInEitherByteOrder)
{
  for (bool big : {false, true}) {
    Mar345File f = plate345(20, 20);
    f.big = big;
    const Read r = readMarHeaderOf(writeFile("plate.mar2000", f.bytes()));
    const DiffractionImage &d = *r.d;
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    ASSERT_STREQ(d.getFormat(), "MAR345");
    EXPECT_STREQ(d.getManufacturer(), "MAR");
    EXPECT_EQ(d.getWidth(), 20);
    EXPECT_EQ(d.getHeight(), 20);
    EXPECT_FLOAT_EQ(d.getWavelength(), 0.9f);
    // The stored 150000 is 150 mm, which the record gives in centimetres.
    EXPECT_FLOAT_EQ(d.getDistance(), 15.0f);
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.012f);   // the pixel height, across the lines
    EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.01f);
    EXPECT_STREQ(d.getRotationAxis(), "omega");  // no phi oscillation
    EXPECT_FLOAT_EQ(d.getOscillationStart(), 3.0f);
    EXPECT_FLOAT_EQ(d.getOscillationEnd(), 4.0f);
    EXPECT_FLOAT_EQ(d.getOmega(), 3.0f);
    EXPECT_FLOAT_EQ(d.getPhi(), -1.0f);   // phi turns about -z here, scanned or not
    EXPECT_FLOAT_EQ(d.getChi(), 5.0f);
    EXPECT_FLOAT_EQ(d.getTwoTheta(), 6.0f);
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), 600.0f);  // default
    EXPECT_EQ(d.m_serialNumber, "1");
  }
}

TEST(Mar345Header, KeywordRecords)
{
  // The binary words of plate345 are read first and the records then override them. A record that
  // is ignored or has a bad argument leaves the binary value, such as the distance 150 or scanner
  // 1, so the checks compare with that. Rejected arguments must also produce exactly the text
  // given here on standard error; an empty text means that nothing may be printed.
  struct Case {
    std::vector<std::string> records;
    std::function<void(const Mar345Header &)> check;
    std::string stderrText = "";
  } cases[] = {
      {{"PIXEL LENGTH 100 HEIGHT 100"},
       [](const Mar345Header &h) {
         EXPECT_FLOAT_EQ(h.pixelLength, 100);
         EXPECT_FLOAT_EQ(h.pixelHeight, 100);
       }},
      {{"FORMAT 2300 PCK 5290000"},
       [](const Mar345Header &h) {
         // The three values come from one record: 2300 pixels per line, PCK as format 1 (IMAGE
         // gives 0) and 2300 * 2300 = 5290000 pixels in total.
         EXPECT_EQ(h.size, 2300);
         EXPECT_EQ(h.format, 1);
         EXPECT_EQ(h.pixels, 5290000);
       }},
      {{"FORMAT 1200 IMAGE 1440000 JUNK"},
       [](const Mar345Header &h) { EXPECT_EQ(h.format, 0); },
       "INPUT ERROR at key 'FORMAT' and argument 'JUNK'!\n"},
      {{"DISTANCE 1OO.O"},
       [](const Mar345Header &h) { EXPECT_FLOAT_EQ(h.dist, 150); },
       "INPUT ERROR at key 'DISTANCE' and argument '1OO.O'!\n"
       "            Expected data type is: FLOAT...\n"},
      {{"SCANNER 99999"},
       [](const Mar345Header &h) { EXPECT_EQ(h.scanner, 1); },
       "INPUT ERROR at key 'SCANNER' and argument '99999'!\n"
       "            Expected data type is: INTEGER...\n"},
      {{"PHI START 0.000 END 1.000 OSC 1", "OMEGA START -5 END 5 OSC 0"},
       [](const Mar345Header &h) {
         // START, END and OSC belong to the axis that opens their record, so the omega record must
         // not touch the phi values.
         EXPECT_FLOAT_EQ(h.phiBeg, 0);
         EXPECT_FLOAT_EQ(h.phiEnd, 1);
         EXPECT_EQ(h.phiOsc, 1);
         EXPECT_FLOAT_EQ(h.omeBeg, -5);
         EXPECT_FLOAT_EQ(h.omeEnd, 5);
       }},
      {{"center x 1150.5 y 1149", "wavelength\t0.97950", "chi -12.5", "twotheta 3"},
       [](const Mar345Header &h) {
         // Lower-case keywords and a tab as separator are accepted.
         EXPECT_FLOAT_EQ(h.xcen, 1150.5f);
         EXPECT_FLOAT_EQ(h.ycen, 1149);
         EXPECT_FLOAT_EQ(h.wave, 0.9795f);
         EXPECT_FLOAT_EQ(h.chi, -12.5f);
         EXPECT_FLOAT_EQ(h.theta, 3);
       }},
      {{"# DISTANCE 200", "! DISTANCE 200", "SKIP DISTANCE 200", "DI"},
       [](const Mar345Header &h) { EXPECT_FLOAT_EQ(h.dist, 150); }},
      // Texts longer than their fields are cut to the field.
      {{"DATE    Mon Jan 12 13:44:02 2004", "REMARK " + std::string(60, 'r'),
        "GENERATOR SEALED_TUBE_WITH_A_VERY_LONG_NAME MA 40.0 KV 50.0",
        "MONOCHROMATOR GRAPHITE POLAR 0.5 FILTER_NONE"},
       [](const Mar345Header &h) {
         EXPECT_EQ(fieldText(h.date), "Mon Jan 12 13:44:02 2004");
         // The field takes 56 of the 60 characters given, and the source name below is cut to 32.
         EXPECT_EQ(fieldText(h.remark), std::string(56, 'r'));
         EXPECT_EQ(fieldText(h.source), "SEALED_TUBE_WITH_A_VERY_LONG_NAM");
         EXPECT_FLOAT_EQ(h.mA, 40);
         EXPECT_FLOAT_EQ(h.kV, 50);
         // The filter text gathers the words of the record that are not part of a keyword and its
         // value, joined by a blank. POLAR and 0.5 are taken out from between them.
         EXPECT_EQ(fieldText(h.filter), "GRAPHITE FILTER_NONE");
         EXPECT_FLOAT_EQ(h.polar, 0.5f);
       }},
      {{"GAPS 1 2 3 4 5", "GAPS 6 7 8 9 10", "OFFSET ROFF 0.5 TOFF -0.5 GAP 77"},
       [](const Mar345Header &h) {
         // A second GAPS record continues where the first stopped. Eight of the ten numbers fit,
         // so 9 and 10 are dropped. GAP in the OFFSET record then replaces the second entry, 2, by
         // 77.
         EXPECT_EQ(std::vector<int32_t>(h.gap, h.gap + 8), (std::vector<int32_t>{1, 77, 3, 4, 5, 6, 7, 8}));
         EXPECT_FLOAT_EQ(h.roff, 0.5f);
         EXPECT_FLOAT_EQ(h.toff, -0.5f);
       }},
      {{"ADC A 10 B 20 ADD_A 3 ADD_B 4", "MODE DOSE", "HIGH 12", "PROGRAM mar345 Version 2.0"},
       [](const Mar345Header &h) {
         EXPECT_EQ(h.adcA, 10);
         EXPECT_EQ(h.adcB, 20);
         EXPECT_EQ(h.addA, 3);
         EXPECT_EQ(h.addB, 4);
         EXPECT_EQ(h.mode, 0);
         EXPECT_EQ(h.high, 12);
         // The program text keeps its case and its inner blanks.
         EXPECT_EQ(fieldText(h.program), "mar345 Version 2.0");
       }},
      {{"MODE FAST"}, [](const Mar345Header &h) { EXPECT_EQ(h.mode, 1); },
       "INPUT ERROR at key 'MODE' and argument 'FAST'!\n"},
  };
  for (const Case &c : cases) {
    Mar345File f = plate345(20, 20);
    f.records = c.records;
    f.records.push_back("END OF HEADER");
    f.records.push_back("DISTANCE 999");  // after the end: not read
    std::FILE *file = std::fopen(writeFile("plate.mar2000", f.bytes()).c_str(), "rb");
    ASSERT_TRUE(file);
    // The capture encloses just the header read, so the comparison below sees only the reader's
    // own messages.
    testing::internal::CaptureStderr();
    const Mar345Header h = readMar345Header(file);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(file);
    SCOPED_TRACE(c.records.front());
    c.check(h);
    EXPECT_EQ(err, c.stderrText);
  }
}

TEST(Mar345Header, NumberSyntax)
{
  // The result is 1 for an integer, 2 for a number with a decimal point and 0 for anything else,
  // including an empty text. The "1OO.O" entry has letters O in place of zeros.
  const std::pair<const char *, int> cases[] = {
      {"7", 1},  {"12", 1},   {"-12", 1},  {"+5", 1},    {"1.5", 2},
      {"-0.25", 2}, {".5", 2}, {"1OO.O", 0}, {"1.2.3", 0}, {"--1", 0}, {"", 0},
  };
  for (auto [text, expected] : cases) {
    std::string s = text;
    EXPECT_EQ(checkNumberSyntax(s), expected) << text;
  }
  // A text of nothing but blanks and tabs is left as it is. Otherwise they are removed throughout,
  // also between characters, so " a b\tc " becomes "abc".
  std::string blanks = " \t ";
  stripBlanks(blanks);
  EXPECT_EQ(blanks, " \t ");
  std::string word = " a b\tc ";
  stripBlanks(word);
  EXPECT_EQ(word, "abc");
}

TEST(Mar345Header, KeywordsSetTheFrameRecord)
{
  Mar345File f = plate345(20, 20);
  // The binary words describe a 20 by 20 plate, so the size checked below can only come from the
  // FORMAT record.
  f.records = {"FORMAT 30 PCK 600", "PHI START 10 END 11.5 OSC 1", "SCANNER 42",
               "DATE Tue Dec 15 10:00:00 2026", "TIME 60", "CENTER X 15.5 Y 9"};
  const Read r = readMarHeaderOf(writeFile("plate.mar2000", f.bytes()));
  const DiffractionImage &d = *r.d;
  ASSERT_STREQ(d.getFormat(), "MAR345");
  // 20 lines of 30 pixels, turned; a phi scan right-handed about +fast changes sign.
  EXPECT_EQ(d.getWidth(), 20);
  EXPECT_EQ(d.getHeight(), 30);
  EXPECT_STREQ(d.getRotationAxis(), "phi");
  EXPECT_FLOAT_EQ(d.getOscillationStart(), -10);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), -11.5f);
  EXPECT_FLOAT_EQ(d.getPhi(), -10);
  EXPECT_EQ(d.m_serialNumber, "42");
  EXPECT_EQ(d.m_date, "Tue Dec 15 10:00:00 2026");
  EXPECT_FLOAT_EQ(d.m_exposureTime, 60);
  // The quarter turn exchanges the coordinates: the stored y becomes the column, and the stored x
  // is counted from the far end of the 30 rows, 29 - 15.5 = 13.5.
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 9);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 29 - 15.5f);

  // No size, or fewer pixels than one line: refused.
  for (const char *format : {"FORMAT 0 PCK 600", "FORMAT -30 PCK 600", "FORMAT 30 PCK 29"}) {
    f.records = {format};
    EXPECT_STREQ(readMarHeaderOf(writeFile("plate.mar2000", f.bytes())).d->getFormat(), "UNKNOWN") << format;
  }
}

// ---------------------------------------------------------------------------------------------
// mar345 and MAR300 pixels

TEST(Mar345Pixels, SixteenBitValuesAreUnsignedAndOverflowRecordsApply)
{
  const int n = 24;
  // The ramp stays below 32768, so the values that need an unsigned 16-bit reading are exactly the
  // ones set by hand below.
  std::vector<int64_t> img = ramp(n, n, 30000);
  img[0] = 40000;
  img[4] = 65535;   // overflow: the true value comes from its record
  img[n * n - 1] = 65535;
  // The smallest value with the top bit of 16 set, which would turn negative if it were read as
  // signed.
  img[100] = 32768;
  for (bool big : {false, true}) {
    Mar345File f = plate345(n, n);
    f.big = big;
    f.w[2] = 9;
    // Addresses count from 1, so record 5 corrects index 4 and record n * n the last pixel. The
    // other records repeat the value already in the image, so applying them must change nothing.
    // Word 2 has to equal the number of records listed.
    f.overflow = {{5, 100000}, {n * n, 70000}, {1, 40000}, {2, img[1]}, {3, img[2]},
                  {7, img[6]}, {8, img[7]}, {9, img[8]}, {10, img[9]}};
    f.packed = packed(img, n, n, true);
    const Read r = readMarImageOf(writeFile("plate.mar2000", f.bytes()));
    ASSERT_EQ(r.error, NothingThrown);
    // Only the two pixels stored as 65535 differ from the packed image.
    std::vector<int64_t> expected = img;
    expected[4] = 100000;
    expected[n * n - 1] = 70000;
    EXPECT_EQ(r.pixels(), turned(expected, n, n)) << (big ? "big-endian" : "little-endian");
  }
}

TEST(Mar345Pixels, NonSquareFramesUseThirtyTwoBits)
{
  std::vector<int64_t> img = ramp(20, 12, -500);
  // Neither this value nor the next fits 16 bits, and the ramp starts below zero, so a 16-bit path
  // would spoil the comparison.
  img[7] = 100000;
  img[8] = -70000;
  Mar345File f = plate345(20, 12);
  // HIGH sets the number of overflow records, so none are expected before the packed data.
  f.records = {"HIGH 0"};
  f.packed = packed(img, 20, 12, false);
  const Read r = readMarImageOf(writeFile("plate.mar2000", f.bytes()));
  ASSERT_EQ(r.error, NothingThrown);
  EXPECT_EQ(r.pixels(), turned(img, 20, 12));
}

TEST(Mar345Pixels, DamagedFiles)
{
  const int n = 16;
  const std::vector<int64_t> img = ramp(n, n, 10);
  const std::string good = packed(img, n, n, true);
  // Each edit damages a good 16 by 16 file in one place. Announcing 8 by 32 keeps the total of 256
  // pixels, so the two sides must be compared and not just their product. Valid overflow addresses
  // run from 1 to 256, and the cases use 0 and 257. Spiral data has no announcement to find and is
  // reported like a missing one.
  struct Case {
    const char *name;
    std::function<void(Mar345File &)> edit;
    const char *message;
  } cases[] = {
      {"no announcing line", [&](Mar345File &f) { f.packed = good.substr(good.find("\n", 1) + 1); },
       "packed image not found"},
      {"announced size differs", [&](Mar345File &f) { f.packed = packed(img, n / 2, 2 * n, true); },
       "packed image size differs from header"},
      {"stream cut short", [&](Mar345File &f) { f.packed = good.substr(0, good.size() - 3); },
       "packed image truncated"},
      {"absurd size, tiny stream",
       [&](Mar345File &f) {
         // Size and pixel count agree with each other and with the announcement, 9999 * 9999 =
         // 99980001, so the failure can only come from the stream, which has two bytes.
         f.records = {"FORMAT 9999 PCK 99980001"};
         f.packed = pcktest::announcement(9999, 9999) + "\x07\x07";
       },
       "packed image truncated"},
      {"more overflow records than the file holds", [](Mar345File &f) { f.w[2] = 100; },
       "error reading MAR overflow records"},
      {"overflow address 0", [](Mar345File &f) { f.w[2] = 1; f.overflow = {{0, 5}}; },
       "error reading MAR overflow records"},
      {"overflow address past the image",
       [](Mar345File &f) { f.w[2] = 1; f.overflow = {{n * n + 1, 5}}; },
       "error reading MAR overflow records"},
      {"negative overflow count", [](Mar345File &f) { f.records = {"HIGH -3"}; },
       "error reading MAR overflow records"},
      {"spiral data, not packed", [](Mar345File &f) { f.packed = std::string(3000, '\x55'); },
       "packed image not found"},
  };
  for (const Case &c : cases) {
    Mar345File f = plate345(n, n);
    f.packed = good;
    // The edit comes after the good stream is set, so that it can replace or shorten it.
    c.edit(f);
    const Read r = readMarImageOf(writeFile("plate.mar2000", f.bytes()));
    EXPECT_EQ(r.error, c.message) << c.name;
    EXPECT_FALSE(r.d->m_image) << c.name;
  }
}

// Takes x pixels per line and y lines. Lengths are in millimetres and the record gives distance
// and pixel size in centimetres. The two beam coordinates differ, so that exchanging them would
// show.
Mar300File plate300(int x, int y)
{
  Mar300File f;
  f.words[0] = x;
  f.words[1] = y;
  f.words[8] = 30;          // exposure
  f.floats[5] = 0.15f;      // pixel size, mm
  f.floats[6] = 0.15f;
  f.floats[7] = 9.0f;       // beam centre, mm
  f.floats[8] = 9.3f;
  f.floats[9] = 1.5418f;    // wavelength
  f.floats[10] = 100.0f;    // distance, mm
  f.floats[11] = 10.0f;     // phi start
  f.floats[12] = 11.0f;     // phi end
  f.floats[13] = 5.0f;      // omega
  return f;
}

TEST(Mar300, BinaryAndTextHeaders)
{
  struct Case {
    const char *name;
    bool big, text;
  } cases[] = {{"binary", false, false}, {"binary, other byte order", true, false}, {"text", false, true}};
  // The same plate is written three ways, and the expected values are the same for each of them.
  for (const Case &c : cases) {
    Mar300File f = plate300(120, 120);
    f.big = c.big;
    f.text = c.text;
    const Read r = readMarHeaderOf(writeFile("plate.pck", f.bytes()));
    const DiffractionImage &d = *r.d;
    SCOPED_TRACE(c.name);
    ASSERT_STREQ(d.getFormat(), "MAR300");
    EXPECT_STREQ(d.getManufacturer(), "MAR");
    EXPECT_EQ(d.getWidth(), 120);
    EXPECT_EQ(d.getHeight(), 120);
    EXPECT_FLOAT_EQ(d.m_exposureTime, 30);
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.015f);
    EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.015f);
    // The centre's x along a line (up the turned frame's rows), y across the lines, in mm from
    // the plate's edge: 9.3 / 0.15 = 62 and 9 / 0.15 = 60 from the first pixel's corner.
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), 61.5f);
    EXPECT_FLOAT_EQ(d.getBeamCenterY(), 119 - 59.5f);
    EXPECT_FLOAT_EQ(d.getWavelength(), 1.5418f);
    EXPECT_FLOAT_EQ(d.getDistance(), 10.0f);
    EXPECT_STREQ(d.getRotationAxis(), "phi");
    EXPECT_FLOAT_EQ(d.getOscillationStart(), -10);
    EXPECT_FLOAT_EQ(d.getOscillationEnd(), -11);
    EXPECT_FLOAT_EQ(d.getPhi(), -10);
    EXPECT_FLOAT_EQ(d.getOmega(), 5);
    // FLT_MAX marks a value that is not known.
    EXPECT_EQ(d.getTwoTheta(), FLT_MAX);   // not in the header
    EXPECT_EQ(d.getChi(), FLT_MAX);
    EXPECT_EQ(d.m_date, "N/A");
    EXPECT_EQ(d.m_serialNumber, "N/A");
  }
}

TEST(Mar300, PixelsAndDamagedHeaders)
{
  // Square: 16 bits, unsigned.
  {
    std::vector<int64_t> img = ramp(120, 120, 0);
    img[3] = 40000;
    // Without an overflow record 65535 is an ordinary pixel value here and must come through
    // unchanged.
    img[119] = 65535;
    Mar300File f = plate300(120, 120);
    f.packed = packed(img, 120, 120, true);
    const Read r = readMarImageOf(writeFile("plate.pck", f.bytes()));
    ASSERT_EQ(r.error, NothingThrown);
    EXPECT_EQ(r.pixels(), turned(img, 120, 120));
  }
  // Non-square: 32 bits.
  {
    std::vector<int64_t> img = ramp(120, 7, -100);
    // Too large for 16 bits, while the ramp supplies negative values.
    img[5] = 123456;
    Mar300File f = plate300(120, 7);
    f.packed = packed(img, 120, 7, false);
    const Read r = readMarImageOf(writeFile("plate.pck", f.bytes()));
    ASSERT_EQ(r.error, NothingThrown);
    EXPECT_EQ(r.pixels(), turned(img, 120, 7));
  }
  // A text header with a width outside 100 to 5000: dimensions 0, message on standard error.
  {
    Mar300File f = plate300(120, 120);
    f.text = true;
    std::string bytes = f.bytes();
    // The replacement is exactly 16 characters, as wide as the field, so the fields after it keep
    // their places.
    bytes.replace(140 + 16 * 3, 16, "              50");  // the width field
    testing::internal::CaptureStderr();
    const Read r = readMarImageOf(writeFile("bad.pck", bytes));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: something wrong with image header!!!\n");
    EXPECT_EQ(r.d->getWidth(), 0);
    EXPECT_EQ(r.error, "bad size");
  }
  // No pixel size: the beam centre stays unknown rather than infinite.
  {
    Mar300File f = plate300(120, 120);
    // The centre is stored in millimetres and has to be divided by the pixel size. With a size of
    // 0 the reader must leave the FLT_MAX marker.
    f.floats[5] = f.floats[6] = 0;
    const Read r = readMarHeaderOf(writeFile("plate.pck", f.bytes()));
    EXPECT_EQ(r.d->getBeamCenterX(), 3.4028235e38f);
    EXPECT_EQ(r.d->getBeamCenterY(), 3.4028235e38f);
  }
  // The same file without ".pck" in its name is no MAR file.
  {
    Mar300File f = plate300(120, 120);
    EXPECT_STREQ(readMarHeaderOf(writeFile("plate.img", f.bytes())).d->getFormat(), "UNKNOWN");
  }
}

// ---------------------------------------------------------------------------------------------
// Through the frame record's dispatch

TEST(MarDispatch, StatusOrientationAndFailures)
{
  // mar345: status 0, turned after decoding.
  {
    const int n = 6;
    const std::vector<int64_t> img = ramp(n, n, 40000);
    Mar345File f = plate345(n, n);
    f.packed = packed(img, n, n, true);
    // From here on the files go through readHeader and readImage, which must find the MAR reader
    // themselves.
    const std::string path = writeFile("plate.mar2000", f.bytes());
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(path), HeaderOk);
    EXPECT_STREQ(d.getFormat(), "MAR345");
    d.readImage(path);
    EXPECT_EQ(std::vector<int32_t>(d.getImage(), d.getImage() + n * n), turned(img, n, n));
  }
  // MarCCD: turned.
  {
    MarCcdFile f;
    f.w[20] = f.w[21] = 2;
    f.pixels = {1, 2, 3, 40000};
    const std::string path = writeFile("ccd.img", f.bytes());
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(path), HeaderOk);
    EXPECT_STREQ(d.getFormat(), "MARCCD");
    d.readImage(path);
    // The stored lines {1, 2} and {3, 40000} become the rows {2, 40000} and {1, 3}: the last
    // pixels of the lines form the first row.
    EXPECT_EQ(std::vector<int32_t>(d.getImage(), d.getImage() + 4), (std::vector<int32_t>{2, 40000, 1, 3}));
  }
  // MAR300: turned.
  {
    const std::vector<int64_t> img = ramp(100, 100, 7);
    Mar300File f = plate300(100, 100);
    f.packed = packed(img, 100, 100, true);
    const std::string path = writeFile("plate.pck", f.bytes());
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(path), HeaderOk);
    // The header was read into this same record before, and the pixel read must not be disturbed
    // by it.
    d.readImage(path);
    EXPECT_EQ(std::vector<int32_t>(d.getImage(), d.getImage() + 10000), turned(img, 100, 100));
  }
  // Not a MAR file: status 3 and no pixels.
  {
    const std::string path = writeFile("plate.img", plate300(100, 100).bytes());
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(path), UnsupportedFormat);
    EXPECT_STREQ(d.getFormat(), "UNKNOWN");
    // The pixel read of an unsupported file does not throw. The missing image shows only when
    // getImage is called.
    d.readImage(path);
    EXPECT_EQ(thrownMessage([&] { d.getImage(); }), "image is NULL");
  }
  // A damaged stream throws and leaves no pixels; the record reads the next file normally.
  {
    Mar345File f = plate345(8, 8);
    f.packed = packed(ramp(8, 8, 0), 8, 8, true);
    f.packed.resize(f.packed.size() - 2);
    // One record is used for both files, so nothing from the failed read may carry over into the
    // next.
    DiffractionImage d;
    EXPECT_EQ(thrownMessage([&] { d.readImage(writeFile("cut.mar2000", f.bytes())); }), "packed image truncated");
    EXPECT_EQ(thrownMessage([&] { d.getImage(); }), "image is NULL");
    f.packed = packed(ramp(8, 8, 0), 8, 8, true);
    d.readImage(writeFile("whole.mar2000", f.bytes()));
    // The first delivered pixel is the last one of the first stored line, index 7 of the ramp,
    // which is 7 * 13 = 91.
    EXPECT_EQ(d.getImage()[0], ramp(8, 8, 0)[7]);
  }
}

// The header's beam position, read back from the record, points at the pixel where the file has
// its spot: the geometry and the delivered pixels agree, square or not.
TEST(MarDispatch, MarCcdBeamCentrePointsAtTheSpot)
{
  // In the second case, lines of 5 pixels with the spot at x = 4, y = 1 give a frame 3 wide and 5
  // high. The stored index is 1 * 5 + 4 = 9. The beam is reported at row 4 - 4 = 0 and column 1,
  // and the delivered index 0 * 3 + 1 = 1 must hold the spot.
  struct Case {
    int fast, slow;      // stored pixels per line and lines
    int spotX, spotY;    // spot along the stored fast and slow directions
  } cases[] = {{4, 4, 3, 1}, {5, 3, 4, 1}, {3, 5, 0, 4}};
  for (const Case &c : cases) {
    MarCcdFile f;
    f.w[20] = c.fast;
    f.w[21] = c.slow;
    // The beam words are in thousandths of a pixel. Whole pixels are used, so the conversion to
    // int further down loses nothing.
    f.w[161] = c.spotX * 1000;
    f.w[162] = c.spotY * 1000;
    f.pixels.assign(size_t(c.fast) * c.slow, 10);
    f.pixels[size_t(c.spotY) * c.fast + c.spotX] = 5000;
    const std::string path = writeFile("spot.img", f.bytes());
    // Geometry and pixels come from separate records, so agreement cannot result from one read
    // reusing what the other left.
    DiffractionImage header;
    ASSERT_EQ(header.readHeader(path), HeaderOk);
    DiffractionImage d;
    d.readImage(path);
    ASSERT_EQ(d.getWidth(), header.getWidth());
    ASSERT_EQ(d.getHeight(), header.getHeight());
    const int row = int(header.getBeamCenterY()), column = int(header.getBeamCenterX());
    // These bounds must hold before the image is indexed, since a wrong beam position would
    // otherwise read outside the buffer.
    ASSERT_LT(row, d.getHeight());
    ASSERT_LT(column, d.getWidth());
    EXPECT_EQ(d.getImage()[row * d.getWidth() + column], 5000) << c.fast << "x" << c.slow;
  }
}

} // namespace
