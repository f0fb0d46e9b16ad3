// Oxford Diffraction frames in the frame record: preamble and header blocks, the scan axis, plain
// and TY1-packed pixels, and damaged files.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "ImagePixels.h"
#include "OxfordFrameWriter.h"

#include <cfloat>
#include <cstdlib>
#include <functional>
#include <random>

using DI::DiffractionImage;
using DI::DiffractionImageException;
using fixture::OxfordFrame;
using fixture::OxfordLayout;
using fixture::pixelsOf;

namespace {

// Writes the bytes into the directory named by RUVEX_TEST_DATA, or into gtest's temporary
// directory when that variable is unset, and returns the path. Only the first needs a slash added,
// because TempDir() already ends with a separator. A failed write is recorded without stopping the
// test. A reused name replaces the earlier file, so each frame has to be read before the next one
// is written.
std::string writeFrame(const std::string &name, const std::vector<uint8_t> &bytes)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  const std::string path = (dir ? std::string(dir) + "/" : testing::TempDir()) + name;
  EXPECT_TRUE(fixture::writeFile(path, bytes));
  return path;
}

// The steps between neighbouring pixels cover all three TY1 sizes: 500 and -488 need 16 bits,
// while 39988, -39997, 69997 and -70000 need 32. That gives the "OI=2 OL=4" which the damage tests
// look for in the preamble, so changing these values breaks their edits.
OxfordFrame smallFrame()
{
  OxfordFrame f;
  f.width = 4;
  f.height = 3;
  f.pixels = {0, 1, 501, 500, 12, 40000, 3, 70000, 0, 2, 9, 9};
  return f;
}

} // namespace

TEST(OxfordFrames, HeaderInRecordUnits)
{
  OxfordFrame f = smallFrame();
  f.detector = "OD SAPPHIRE  3.0";
  f.binningX = 2;
  f.binningY = 1;
  f.exposure = 12.5;
  f.wavelength = 1.5418;
  f.beamX = 511.25;
  f.beamY = 490.5;
  f.distance = 65.0;
  f.date = "Wed Dec 16 10:20:30 2026 and more";
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(writeFrame("header.img", fixture::buildOxford(f))), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "CRYSALIS");
  EXPECT_STREQ(d.getManufacturer(), "OXFORD-DIFFRACTION");
  EXPECT_EQ(d.getWidth(), 4);
  EXPECT_EQ(d.getHeight(), 3);
  // The 256-byte preamble plus the general, special and goniometer blocks (NG, NS, NK) make 2560,
  // the same number the preamble carries as NHEADER.
  EXPECT_EQ(d.m_headerSize, 256 + 512 + 768 + 1024);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.006f);  // 0.03 mm x 2 in cm
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.003f);
  EXPECT_FLOAT_EQ(d.getDistance(), 6.5f);
  EXPECT_FLOAT_EQ(d.getWavelength(), 1.5418f);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 511.25f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 490.5f);
  EXPECT_FLOAT_EQ(d.m_exposureTime, 12.5f);
  EXPECT_EQ(d.m_date, "Wed Dec 16 10:20:30 2026 a");  // 26 characters
  EXPECT_EQ(d.m_serialNumber, "N/A");
  EXPECT_EQ(d.getTwoTheta(), 0.0f);
  const float vectors[6] = {1, 0, 0, 0, -1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.m_detectorVectors[i], vectors[i]);
  // FLT_MAX marks an angle as unknown; no axis moves in this frame.
  EXPECT_EQ(d.getOmega(), FLT_MAX);
  EXPECT_EQ(d.getPhi(), FLT_MAX);
  EXPECT_EQ(d.getChi(), FLT_MAX);

  // Base pixel size by detector, times the binning of each direction.
  struct Case {
    const char *detector;
    int16_t binning;
    float expected;  // cm
  };
  // Divided by the binning, these give base sizes of 0.003, 0.006, 0.0048 and 0.006 cm. The two
  // SAPPHIRE entries differ, so the version at the end of the name takes part in the choice.
  const Case cases[] = {
      {"OD SAPPHIRE  3.0", 2, 0.006f}, {"OD SAPPHIRE  2.0", 1, 0.006f},
      {"OD RUBY      1.0", 1, 0.0048f}, {"OD ONYX      3.0", 4, 0.024f},
  };
  for (const Case &c : cases) {
    f.detector = c.detector;
    f.binningX = f.binningY = c.binning;
    // The same object reads every detector, so a pixel size left over from the previous header
    // would fail wherever the expected value changes.
    ASSERT_EQ(d.readHeader(writeFrame("detector.img", fixture::buildOxford(f))), DI::HeaderOk);
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), c.expected) << c.detector;
    EXPECT_FLOAT_EQ(d.m_pixelSizeY, c.expected) << c.detector;
  }
}

TEST(OxfordFrames, ScanAxisIsTheLastMovingAxisWithItsOwnStep)
{
  struct Case {
    const char *what;
    // Axis positions in steps: index 0 is omega, 2 kappa, 3 phi and 5 theta'. An axis moves when
    // its start and end differ.
    int32_t start[6], end[6];
    // Radians per step, one value for each axis.
    double step[6];
    const char *axis;
    float first, last;  // degrees
  };
  const double r = 1e-5;
  // The positions are chosen to come out at 1 or 2 radians: 100000 x 1e-5 = 1 rad = 57.29578
  // degrees. In the second case omega moves by 7 steps, yet phi wins because it comes later, and
  // -50000 x 2e-5 = -1 rad. Using omega's step there would halve the angles.
  const Case cases[] = {
      {"omega alone", {100000, 0, 0, 0, 0, 0}, {200000, 0, 0, 0, 0, 0}, {r, 0, 0, 0, 0, 0},
       "omega", 57.29578f, 114.59156f},
      {"omega and phi move: phi, with phi's own step", {100000, 0, 0, -50000, 0, 0}, {100000 + 7, 0, 0, 50000, 0, 0},
       {r, 0, 0, 2 * r, 0, 0}, "phi", -57.29578f, 57.29578f},
      {"kappa with a different step from omega", {0, 0, 1000, 0, 0, 0}, {0, 0, 2000, 0, 0, 0},
       {0.5, 0, 1e-3, 0, 0, 0}, "kappa / chi", 57.29578f, 114.59156f},
      {"theta' last of all", {0, 0, 0, 0, 0, 10}, {5, 0, 0, 0, 0, 20}, {1, 1, 1, 1, 1, 0.1},
       "theta'", 57.29578f, 114.59156f},
  };
  for (const Case &c : cases) {
    OxfordFrame f = smallFrame();
    std::copy(c.start, c.start + 6, f.start);
    std::copy(c.end, c.end + 6, f.end);
    std::copy(c.step, c.step + 6, f.step);
    DiffractionImage d;
    ASSERT_EQ(d.readHeader(writeFrame("axis.img", fixture::buildOxford(f))), DI::HeaderOk);
    EXPECT_STREQ(d.getRotationAxis(), c.axis) << c.what;
    EXPECT_NEAR(d.getOscillationStart(), c.first, 1e-4) << c.what;
    EXPECT_NEAR(d.getOscillationEnd(), c.last, 1e-4) << c.what;
  }

  DiffractionImage d;
  // With no moving axis there is no scan to report, so the name and both ends stay unknown rather
  // than becoming 0.
  ASSERT_EQ(d.readHeader(writeFrame("still.img", fixture::buildOxford(smallFrame()))), DI::HeaderOk);
  EXPECT_STREQ(d.getRotationAxis(), "unknown");
  EXPECT_EQ(d.getOscillationStart(), FLT_MAX);
  EXPECT_EQ(d.getOscillationEnd(), FLT_MAX);
}

TEST(OxfordFrames, Ty1PixelsDecode)
{
  // The packing of 0, 1, 501, 500 is 7F 80 FE 7E with 500 in the 16-bit table.
  OxfordFrame f;
  f.width = 2;
  f.height = 2;
  f.pixels = {0, 1, 501, 500};
  std::vector<uint8_t> bytes = fixture::buildOxford(f);
  // The packed data ends the file: four one-byte codes and one two-byte table entry.
  const size_t pixels = bytes.size() - 6;
  // A small step is stored as the difference from the previous pixel plus 127, so 0 gives 7F, +1
  // gives 80 and -1 gives 7E. FE sends the reader to the 16-bit table, where 500 lies low byte
  // first as F4 01.
  ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + pixels, bytes.end()),
            (std::vector<uint8_t>{0x7F, 0x80, 0xFE, 0x7E, 0xF4, 0x01}));
  DiffractionImage d;
  d.readImage(writeFrame("ty1.img", bytes));
  EXPECT_EQ(pixelsOf(d), f.pixels);

  // A pixel below zero is stored as 0, but the next one builds on the true running value.
  f.pixels = {10, -5, 3, 200};
  // The steps are 10, -15, 8 and 197. Adding 8 to the clamped 0 instead of to -5 would give 8 for
  // the third pixel, not 3.
  d.readImage(writeFrame("negative.img", fixture::buildOxford(f)));
  EXPECT_EQ(pixelsOf(d), (std::vector<int32_t>{10, 0, 3, 200}));
  f.pixels = {-3, 4, -100000, 1};  // the first pixel too, and a 32-bit step below zero
  d.readImage(writeFrame("negative.img", fixture::buildOxford(f)));
  EXPECT_EQ(pixelsOf(d), (std::vector<int32_t>{0, 4, 0, 1}));

  // A larger frame with small steps and 16- and 32-bit jumps, packed and plain; a preamble
  // without the packing key is packed too.
  std::mt19937 random(7);
  f.width = 37;
  f.height = 23;
  f.pixels.clear();
  // Six in ten values stay below 300, three in ten below 60000 and the rest below 2000000000,
  // which keeps every difference within a signed 32-bit step. The fixed seed makes the frame the
  // same on each run.
  for (int i = 0; i < f.width * f.height; ++i) {
    const int kind = random() % 10;
    f.pixels.push_back(kind < 6 ? int32_t(random() % 300) : kind < 9 ? int32_t(random() % 60000) : int32_t(random() % 2000000000));
  }
  d.readImage(writeFrame("large.img", fixture::buildOxford(f)));
  EXPECT_EQ(pixelsOf(d), f.pixels);
  bytes = fixture::buildOxford(f);
  // The replacement has the same length as the key, so nothing after it in the file moves.
  ASSERT_TRUE(fixture::editPreamble(bytes, "COMPRESSION=", "XXXXXXXXXXXX"));
  d.readImage(writeFrame("nokey.img", bytes));
  EXPECT_EQ(pixelsOf(d), f.pixels);

  f.packed = false;
  f.pixels[5] = -77;  // plain values are stored as they are
  d.readImage(writeFrame("plain.img", fixture::buildOxford(f)));
  EXPECT_STREQ(d.getFormat(), "CRYSALIS");
  EXPECT_EQ(pixelsOf(d), f.pixels);
}

// A refused header is not an exception: readHeader still returns HeaderOk, and only the format
// "UNKNOWN" shows the refusal. A later readImage must return quietly without pixels.
TEST(OxfordFrames, RefusedHeadersDeliverNoPixels)
{
  using Edit = std::function<bool(std::vector<uint8_t> &)>;
  auto edit = [](const char *from, const char *to) -> Edit {
    return [=](std::vector<uint8_t> &b) { return fixture::editPreamble(b, from, to); };
  };
  // Each replacement is as long as the text it replaces, padded with blanks where needed, so the
  // blocks keep their offsets and only the named field is wrong. The 32-bit case swaps NX and NY
  // to make room for ten digits.
  const struct {
    const char *what;
    Edit damage;
  } cases[] = {
      {"no NX", edit("NX=", "XX=")},
      {"no NY", edit("NY=", "XY=")},
      {"no NHEADER", edit("NHEADER=", "XHEADER=")},
      {"no NG", edit("NG=", "XG=")},
      {"no NS", edit("NS=768", "XS=768")},
      {"no NK", edit("NK=", "XK=")},
      {"NX without a number", edit("NX=4", "NX=x")},
      {"NX beyond 32 bits", edit("NX=4 NY=3 OI=2 OL=4", "NY=3 NX=9999999999 ")},
      {"negative NHEADER", edit("NHEADER=2", "NHEADER=-")},
      {"goniometer block too short for its fields", edit("NK=1024", "NK=100 ")},
      {"special block too short for its fields", edit("NS=768", "NS=400")},
      {"general block too short for its fields", edit("NG=512", "NG=2  ")},
      {"blocks beyond the file", edit("NK=1024", "NK=9999")},
      {"file shorter than the preamble", [](std::vector<uint8_t> &b) { b.resize(200); return true; }},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes = fixture::buildOxford(smallFrame());
    ASSERT_TRUE(c.damage(bytes)) << c.what;
    const std::string path = writeFrame("refused.img", bytes);
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(path), DI::HeaderOk) << c.what;
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << c.what;
    d.readImage(path);
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << c.what;
    EXPECT_FALSE(d.hasImage()) << c.what;
  }
}

// Here the header is accepted and the fault lies in the pixel data or its announced size, so
// readImage throws.
TEST(OxfordFrames, DamagedPixelsThrowBeforeAllocating)
{
  OxfordFrame f = smallFrame();
  using Edit = std::function<bool(std::vector<uint8_t> &)>;
  auto edit = [](const char *from, const char *to) -> Edit {
    return [=](std::vector<uint8_t> &b) { return fixture::editPreamble(b, from, to); };
  };
  // Drops bytes from the end of the file, where the pixel data lies.
  auto cut = [](size_t n) -> Edit { return [=](std::vector<uint8_t> &b) { b.resize(b.size() - n); return true; }; };
  // The message tells which check failed. Counts set too high fail against the file length, while
  // OI=1 or OL=3 still fit in the file and fail only once the codes ask for a second 16-bit or a
  // fourth 32-bit value. 99999 x 99999 is about 10^10 pixels and is reported as an allocation
  // error, not as a short file.
  const struct {
    const char *what;
    // Chosen per case because a plain frame announces OI=0 OL=0, which its edit has to match.
    bool packed;
    Edit damage;
    const char *message;
  } cases[] = {
      {"packed codes cut short", true, cut(20), "error reading raw image"},
      {"32-bit table cut short", true, cut(1), "error reading raw image"},
      {"plain pixels cut short", false, cut(1), "error reading raw image"},
      {"more 16-bit values announced than stored", true, edit("OI=2", "OI=9"), "error reading raw image"},
      {"negative overflow count", true, edit("OI=2 OL=4", "OI=-2OL=4"), "error reading raw image"},
      {"codes ask for more 16-bit values than announced", true, edit("OI=2", "OI=1"), "error decoding packed image"},
      {"codes ask for more 32-bit values than announced", true, edit("OL=4", "OL=3"), "error decoding packed image"},
      {"pixels start beyond the file", true, edit("NHEADER=2560", "NHEADER=9560"), "error reading raw image"},
      {"huge frame in a small file", false, edit("NX=4 NY=3 OI=0 OL=0", "NX=20000 NY=20000  "), "error reading raw image"},
      {"frame too large for any buffer", true, edit("NX=4 NY=3 OI=2 OL=4", "NX=99999 NY=99999  "), "error allocating image"},
      {"no pixels", true, edit("NX=4", "NX=0"), "bad size"},
  };
  for (const auto &c : cases) {
    f.packed = c.packed;
    std::vector<uint8_t> bytes = fixture::buildOxford(f);
    ASSERT_TRUE(c.damage(bytes)) << c.what;
    const std::string path = writeFrame("damaged.img", bytes);
    DiffractionImage d;
    EXPECT_EQ(thrownMessage([&] { d.readImage(path); }), c.message) << c.what;
    // The throw must not leave a partly filled buffer behind.
    EXPECT_FALSE(d.hasImage()) << c.what;
  }
}
