// ADSC frames and the SMV header syntax.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "SmvFixture.h"

#include <cfloat>
#include <cmath>
#include <functional>

using DI::DiffractionImage;
using DI::DiffractionImageException;
using namespace fixture;

namespace {

std::string adscFile(const std::string &name, const SmvHeader &h, int w, int ht, bool bigEndian = false)
{
  SmvPixels px;
  px.width = w;
  px.height = ht;
  px.bigEndian = bigEndian;
  return write(name, smvBytes(h, px));
}

} // namespace

TEST(AdscFrames, HeaderGivesGeometryInTheRecordsUnits)
{
  const std::string p = adscFile("adsc_main.img", adscHeader(4, 4), 4, 4);
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "SMV");
  EXPECT_STREQ(d.getManufacturer(), "ADSC");
  EXPECT_EQ(d.getWidth(), 4);
  EXPECT_EQ(d.getHeight(), 4);
  EXPECT_EQ(d.m_headerSize, 512);
  // BEAM_CENTER_X counts across the lines (the frame's columns), BEAM_CENTER_Y along a line, up
  // the rows of the frame turned with its goniometer axis along the fast direction; both in mm
  // from the detector's edge, half a pixel before the first pixel's centre.
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 919.421875f);   // 94.2 mm / 0.1024 mm - 0.5
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 3 - 499.5f);    // 51.2 mm / 0.1024 mm - 0.5
  EXPECT_FLOAT_EQ(d.getDistance(), 15.0f);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.01024f);
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.01024f);
  EXPECT_FLOAT_EQ(d.getWavelength(), 1.0332f);
  EXPECT_FLOAT_EQ(d.getTwoTheta(), 3.5f);
  EXPECT_FLOAT_EQ(d.m_exposureTime, 1.5f);
  EXPECT_EQ(d.m_serialNumber, "915");
  EXPECT_EQ(d.m_date, "Tue Jan  5 10:11:12 2010");
  EXPECT_FALSE(d.m_bigEndian);
  EXPECT_EQ(d.m_bytesPerPixel, 2);
  // Keys normalised, values trimmed at the front only; the keys as written kept in order.
  EXPECT_EQ(d.m_keyValues.at("beam_center_x"), "94.2 ");
  EXPECT_EQ(d.m_keyValues.at("beam_center_y"), "51.2");
  EXPECT_EQ(d.m_keyValues.at("header_bytes"), "512");
  ASSERT_EQ(d.m_keyOrder.size(), adscHeader(4, 4).size());
  EXPECT_EQ(d.m_keyOrder[0], "HEADER_BYTES");
  EXPECT_EQ(d.m_keyOrder[14], "BEAM_CENTER_X ");
  EXPECT_EQ(d.m_keyOrder[15], "Beam_Center_Y");
  // Unprovided goniometer angles stay unknown.
  EXPECT_EQ(d.getOmega(), FLT_MAX);
  EXPECT_EQ(d.getChi(), FLT_MAX);
  EXPECT_THROW(d.getImage(), DiffractionImageException);
}

// The beam centre in mm counts from the detector's edge, as processing programs read it: at
// 0.12 mm pixels, 31.356 mm across the lines and 31.248 mm along them lie 260.8 and 259.9 pixels
// from the first pixel's centre (not 261.3 and 260.4).
TEST(AdscFrames, BeamCentreInMillimetresCountsFromTheDetectorsEdge)
{
  SmvHeader h = adscHeader(512, 512);
  setKey(h, "PIXEL_SIZE", "0.12");
  setKey(h, "BEAM_CENTER_X ", "31.356");
  setKey(h, "Beam_Center_Y", "31.248");
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(adscFile("adsc_edge.img", h, 512, 512)), DI::HeaderOk);
  EXPECT_NEAR(d.getBeamCenterX(), 260.8, 1e-4);         // the column
  EXPECT_NEAR(d.getBeamCenterY(), 511 - 259.9, 1e-4);   // up the turned frame's rows
}

TEST(AdscFrames, PixelsOfEitherByteOrderArriveTurned)
{
  for (bool big : {false, true}) {
    SmvHeader h = adscHeader(3, 3);
    setKey(h, "BYTE_ORDER", big ? "big_endian" : "little_endian");
    const std::string p = adscFile(big ? "adsc_be.img" : "adsc_le.img", h, 3, 3, big);
    DiffractionImage d;
    d.readImage(p);
    ASSERT_TRUE(d.hasImage());
    EXPECT_EQ(d.m_bigEndian, big);
    // The stored value of line r, pixel c is 100 r + c; row r of the buffer holds pixel 2 - r of
    // every line.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(d.getImage()[r * 3 + c], 100 * c + 2 - r) << big;
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), 919.421875f);   // header fields read again
  }
}

TEST(AdscFrames, NonSquareFrameKeepsPixelsAndBeamCentreTogether)
{
  // 64 pixels along the fast (stored row) axis, 48 along the slow one. The direct beam hits the
  // centre of the stored pixel at slow index 30, fast index 20; in this format the beam's x
  // coordinate runs along the slow axis and its y coordinate along the fast axis, in mm from the
  // detector's edge.
  const int fast = 64, slow = 48, beamSlow = 30, beamFast = 20;
  SmvHeader h = adscHeader(fast, slow);
  setKey(h, "PIXEL_SIZE", "0.5");
  setKey(h, "BEAM_CENTER_X ", std::to_string((beamSlow + 0.5) * 0.5));
  setKey(h, "Beam_Center_Y", std::to_string((beamFast + 0.5) * 0.5));
  SmvPixels px;
  px.width = fast;
  px.height = slow;
  px.value = [&](int r, int c) { return uint32_t(r == beamSlow && c == beamFast ? 9999 : r + c); };
  const std::string p = write("adsc_64x48.img", smvBytes(h, px));

  DiffractionImage d;
  ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
  const int headerWidth = d.getWidth(), headerHeight = d.getHeight();
  d.readImage(p);
  ASSERT_TRUE(d.hasImage());
  EXPECT_EQ(d.getWidth(), headerWidth);
  EXPECT_EQ(d.getHeight(), headerHeight);
  EXPECT_EQ(int64_t(d.getWidth()) * d.getHeight(), fast * slow);

  const int col = static_cast<int>(std::lround(d.getBeamCenterX()));
  const int row = static_cast<int>(std::lround(d.getBeamCenterY()));
  ASSERT_GE(col, 0);
  ASSERT_LT(col, d.getWidth());
  ASSERT_GE(row, 0);
  ASSERT_LT(row, d.getHeight());
  EXPECT_EQ(d.getImage()[row * d.getWidth() + col], 9999);
  // Every other pixel is where the same turn puts it: row r holds pixel fast - 1 - r of each line.
  for (int r = 0; r < d.getHeight(); ++r)
    for (int c = 0; c < d.getWidth(); ++c)
      if (!(r == row && c == col)) {
        ASSERT_EQ(d.getImage()[r * d.getWidth() + c], c + fast - 1 - r);
      }
}

TEST(AdscFrames, ScanAxisSetsAnglesAndSigns)
{
  struct Case {
    const char *axis;   // nullptr: no AXIS line
    const char *oscEnd; // nullptr: OSC_RANGE 1 only
    const char *rotationAxis;
    float start, end, omega, phi, chi;
  };
  const float U = FLT_MAX;
  const Case cases[] = {
      // The scan turns right-handed about +fast: omega as written, phi (and a scan without a
      // named axis, read as phi) the other way.
      {"Omega", nullptr, "Omega", 10, 11, 10, U, U},
      {"OMEGA", "12", "OMEGA", 10, 12, 10, U, U},
      {"omega ", nullptr, "omega", 10, 11, 10, U, U},
      {"phi", nullptr, "phi", -10, -11, U, -10, U},
      {"Phi", "10.5", "Phi", -10, -10.5f, U, -10, U},
      {"CHI", nullptr, "CHI", 10, 11, U, U, 10},
      {"kappa", nullptr, "kappa", 10, 11, U, U, U},
      {"oMeGa", nullptr, "oMeGa", 10, 11, U, U, U},
      {nullptr, nullptr, "unknown", -10, -11, U, U, U},
      {"", nullptr, "unknown", -10, -11, U, U, U},
  };
  for (const Case &c : cases) {
    SmvHeader h = adscHeader(2, 2);
    if (c.axis)
      setKey(h, "AXIS", c.axis);
    else
      eraseKey(h, "AXIS");
    if (c.oscEnd) {
      eraseKey(h, "OSC_RANGE");
      setKey(h, "OSC_END", c.oscEnd);
    }
    DiffractionImage d;
    d.readHeader(adscFile("adsc_axis.img", h, 2, 2));
    const std::string label = c.axis ? c.axis : "<none>";
    EXPECT_STREQ(d.getRotationAxis(), c.rotationAxis) << label;
    EXPECT_EQ(d.getOscillationStart(), c.start) << label;
    EXPECT_EQ(d.getOscillationEnd(), c.end) << label;
    EXPECT_EQ(d.getOmega(), c.omega) << label;
    EXPECT_EQ(d.getPhi(), c.phi) << label;
    EXPECT_EQ(d.getChi(), c.chi) << label;
  }
  // The circles not scanned where the header gives them: omega and phi share the scan's axis at
  // chi 0 and turn as the scan does (phi the other way here), chi stays as written; PHI beside a
  // phi scan does not replace its start.
  const struct {
    const char *axis, *key, *value;
    float omega, phi, chi;
  } fixed[] = {
      {"omega", "PHI", "35", 10, -35, U},
      {"phi", "OMEGA", "20", 20, -10, U},
      {"phi", "PHI", "35", U, -10, U},
      {"omega", "CHI", "-5", 10, U, -5},
  };
  for (const auto &c : fixed) {
    SmvHeader h = adscHeader(2, 2);
    setKey(h, "AXIS", c.axis);
    setKey(h, c.key, c.value);
    DiffractionImage d;
    d.readHeader(adscFile("adsc_fixed.img", h, 2, 2));
    EXPECT_EQ(d.getOmega(), c.omega) << c.axis << " " << c.key;
    EXPECT_EQ(d.getPhi(), c.phi) << c.axis << " " << c.key;
    EXPECT_EQ(d.getChi(), c.chi) << c.axis << " " << c.key;
  }
}

TEST(AdscFrames, MissingRequiredKeysAreNamed)
{
  const std::pair<const char *, const char *> cases[] = {
      {"SIZE1", "size1 not found in header"},
      {"SIZE2", "size2 not found in header"},
      {"BYTE_ORDER", "byte_order not found in header"},
      {"DISTANCE", "distance not found in header"},
      {"WAVELENGTH", "wavelength not found in header"},
      {"BEAM_CENTER_X ", "beam_center_x not found in header"},
      {"Beam_Center_Y", "beam_center_y not found in header"},
      {"PIXEL_SIZE", "pixel_size not found in header"},
      {"TIME", "time not found in header"},
      {"OSC_START", "osc_start not found in header"},
      {"DETECTOR_SN", "detector_sn not found in header"},
      {"OSC_RANGE", "oscillation information not ADSC inheader"},
  };
  for (const auto &c : cases) {
    SmvHeader h = adscHeader(2, 2);
    eraseKey(h, c.first);
    const std::string p = adscFile("adsc_missing.img", h, 2, 2);
    DiffractionImage d;
    EXPECT_EQ(thrownMessage([&] { d.readHeader(p); }), c.second);
    EXPECT_EQ(thrownMessage([&] { d.readImage(p); }), c.second);
    EXPECT_FALSE(d.hasImage());
  }
  // The first missing key in the order of the list is reported.
  SmvHeader h = adscHeader(2, 2);
  eraseKey(h, "TIME");
  eraseKey(h, "SIZE2");
  DiffractionImage d;
  EXPECT_EQ(thrownMessage([&] { d.readHeader(adscFile("adsc_missing2.img", h, 2, 2)); }),
            "size2 not found in header");
}

TEST(AdscFrames, HeadersOutsideTheSyntaxOrWithUnusableSizesAreRefused)
{
  struct Case {
    const char *name;
    std::function<Bytes()> make;
  };
  auto withHeader = [](std::function<void(SmvHeader &)> edit, int w = 2, int h = 2) {
    return [=] {
      SmvHeader hd = adscHeader(2, 2);
      edit(hd);
      SmvPixels px;
      px.width = w;
      px.height = h;
      return smvBytes(hd, px);
    };
  };
  auto text = [](std::string t) { return [=] { return Bytes(t.begin(), t.end()); }; };
  const Case cases[] = {
      {"crlf_lines", [] { SmvPixels px; px.width = px.height = 2; return smvBytes(adscHeader(2, 2), px, 512, "\r\n"); }},
      {"blank_line", text("{\nHEADER_BYTES=512;\n\nSIZE1=2;\n}\n")},
      {"no_semicolon", text("{\nHEADER_BYTES=512;\nSIZE1=2\n}\n")},
      {"no_equals", text("{\nHEADER_BYTES=512;\nSIZE1 2;\n}\n")},
      {"no_closing_brace", text("{\nHEADER_BYTES=512;\nSIZE1=2;\n")},
      {"cut_in_a_line", text("{\nHEADER_BYTES=512;\nSIZE1=2")},
      {"first_line_empty", text("\n{\nHEADER_BYTES=512;\n}\n")},
      {"no_header_bytes", withHeader([](SmvHeader &h) { eraseKey(h, "HEADER_BYTES"); })},
      {"header_bytes_text", withHeader([](SmvHeader &h) { setKey(h, "HEADER_BYTES", "many"); })},
      {"header_bytes_zero", withHeader([](SmvHeader &h) { setKey(h, "HEADER_BYTES", "0"); })},
      {"header_bytes_negative", withHeader([](SmvHeader &h) { setKey(h, "HEADER_BYTES", "-512"); })},
      {"header_bytes_beyond_file", withHeader([](SmvHeader &h) { setKey(h, "HEADER_BYTES", "4000000"); })},
      {"size1_text", withHeader([](SmvHeader &h) { setKey(h, "SIZE1", "two"); })},
      {"size1_zero", withHeader([](SmvHeader &h) { setKey(h, "SIZE1", "0"); })},
      {"size2_negative", withHeader([](SmvHeader &h) { setKey(h, "SIZE2", "-2"); })},
      {"size_overflow", withHeader([](SmvHeader &h) { setKey(h, "SIZE1", "99999999999"); })},
      {"absurd_size", withHeader([](SmvHeader &h) { setKey(h, "SIZE1", "2147483647"); setKey(h, "SIZE2", "2147483647"); })},
      {"truncated_pixels", withHeader([](SmvHeader &) {}, 2, 1)},
  };
  for (const Case &c : cases) {
    const std::string p = write(std::string("adsc_refused_") + c.name, c.make());
    DiffractionImage d;
    EXPECT_EQ(DiffractionImage::detectFormat(p), "adsc") << c.name;
    EXPECT_EQ(d.readHeader(p), DI::HeaderOk) << c.name;
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << c.name;
    // A file that ends inside its header says so.
    const std::string name = c.name;
    EXPECT_EQ(d.headerCut(), name == "no_closing_brace" || name == "cut_in_a_line") << c.name;
    d.readImage(p);
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << c.name;
    EXPECT_FALSE(d.hasImage()) << c.name;
  }
}

TEST(AdscFrames, UnreadableNumbersLeaveTheirFieldsUnknown)
{
  struct Case { const char *key; const char *value; };
  const Case cases[] = {{"PIXEL_SIZE", "0"}, {"PIXEL_SIZE", "-0.1"}, {"PIXEL_SIZE", "n/a"},
                        {"BEAM_CENTER_X ", "centre"}, {"DISTANCE", "far"}, {"OSC_START", "x"}};
  for (const Case &c : cases) {
    SmvHeader h = adscHeader(2, 2);
    setKey(h, c.key, c.value);
    setKey(h, "AXIS", "Omega");
    DiffractionImage d;
    ASSERT_EQ(d.readHeader(adscFile("adsc_numbers.img", h, 2, 2)), DI::HeaderOk);
    ASSERT_STREQ(d.getFormat(), "SMV");
    const std::string what = std::string(c.key) + "=" + c.value;
    for (float v : {d.getBeamCenterX(), d.getBeamCenterY(), d.getDistance(), d.getPixelSizeX(),
                    d.getOscillationStart(), d.getOscillationEnd(), d.getOmega()})
      EXPECT_TRUE(std::isfinite(v) && (v == FLT_MAX || std::fabs(v) < 1e6f)) << what << " " << v;
  }
  // A pixel size of zero: the beam centre stays unknown instead of becoming infinite.
  SmvHeader h = adscHeader(2, 2);
  setKey(h, "PIXEL_SIZE", "0");
  DiffractionImage d;
  d.readHeader(adscFile("adsc_pixel0.img", h, 2, 2));
  EXPECT_EQ(d.getBeamCenterX(), FLT_MAX);
  EXPECT_EQ(d.getBeamCenterY(), FLT_MAX);
  EXPECT_EQ(d.getPixelSizeX(), FLT_MAX);
  EXPECT_FLOAT_EQ(d.getDistance(), 15.0f);
  // An unreadable start leaves start, end and omega unknown, not negated.
  setKey(h, "OSC_START", "x");
  setKey(h, "AXIS", "Omega");
  d.readHeader(adscFile("adsc_start.img", h, 2, 2));
  EXPECT_EQ(d.getOscillationStart(), FLT_MAX);
  EXPECT_EQ(d.getOscillationEnd(), FLT_MAX);
  EXPECT_EQ(d.getOmega(), FLT_MAX);
}
