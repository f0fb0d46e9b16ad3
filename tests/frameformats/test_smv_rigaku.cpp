// d*TREK (R-AXIS) and Saturn/Mercury SMV frames.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "SmvFixture.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

using DI::DiffractionImage;
using DI::DiffractionImageException;
using namespace fixture;

namespace {

std::string toLower(std::string s)
{
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

SmvHeader dtrekHeader(int width, int height)
{
  return {{"HEADER_BYTES", "1024"},
          {"DTREK_VERSION", "d*TREK 9.9"},
          {"BYTE_ORDER", "little_endian"},
          {"DATA_TYPE", "unsigned short int"},
          {"SIZE1", std::to_string(width)},
          {"SIZE2", std::to_string(height)},
          {"SCAN_WAVELENGTH", "1.5418"},
          {"ROTATION", "10 11 1 0 0 0 0 0 0 0"},
          {"ROTATION_AXIS_NAME", "Phi"},
          {"CRYSTAL_GONIO_VALUES", "5 20 30"},
          {"CRYSTAL_GONIO_VECTORS", "1 0 0 0 1 0 0 0 1"},
          {"DETECTOR_NAMES", "RAXIS_"},
          {"RAXIS_GONIO_NAMES", "RotZ RotY RotX Dist 2Theta"},
          {"RAXIS_GONIO_VALUES", "0 0 0 150 20"},
          {"RAXIS_DETECTOR_SIZE", "300 200"},
          {"RAXIS_SPATIAL_BEAM_POSITION", "1.25 2.5"},
          {"RX_DETECTOR_VECTORS", "1 0 0 0 -1 0"},
          {"RX_SERIAL_NUMBER", "RX-17"},
          {"RX_CREATE_DATE", "2002-03-04"}};
}

SmvHeader saturnHeader(int width, int height)
{
  return {{"HEADER_BYTES", "1024"},
          {"CCD_DETECTOR_DESCRIPTION", "Saturn 92 CCD"},
          {"BYTE_ORDER", "little_endian"},
          {"SIZE1", std::to_string(width)},
          {"SIZE2", std::to_string(height)},
          {"SCAN_WAVELENGTH", "0.7107"},
          {"CCD_SPATIAL_BEAM_POSITION", "1.5 2.5"},
          {"CCD_DETECTOR_SIZE", "72 72"},
          {"CCD_GONIO_NAMES", "RotX RotY RotZ TransX TransY Distance 2THETA"},
          {"CCD_GONIO_VALUES", "0 0 0 0 0 45 -12"},
          {"CRYSTAL_GONIO_NAMES", "Omega Chi Phi"},
          {"CRYSTAL_GONIO_VALUES", "-30 45 7"},
          {"ROTATION", "0 0.5 0.5"},
          {"ROTATION_AXIS_NAME", "Phi"},
          {"CCD_SERIAL_NUMBER", "S92-1"},
          {"DTREK_DATE_TIME", "2008-01-01"},
          {"CCD_DETECTOR_VECTORS", "1 0 0 0 1 0"}};
}

std::string smvFile(const std::string &name, const SmvHeader &h, int w, int ht, int bpp = 2,
                    std::function<uint32_t(int, int)> value = nullptr)
{
  SmvPixels px;
  px.width = w;
  px.height = ht;
  px.bytesPerPixel = bpp;
  if (value)
    px.value = value;
  return write(name, smvBytes(h, px, 1024));
}

} // namespace

TEST(DtrekFrames, HeaderReadsTheNamedDetectorAndTheSignConventions)
{
  const std::string p = smvFile("dtrek_main.img", dtrekHeader(4, 2), 4, 2);
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "DTREK");
  EXPECT_STREQ(d.getManufacturer(), "RIGAKU");
  EXPECT_EQ(d.getWidth(), 4);     // no transpose for this format
  EXPECT_EQ(d.getHeight(), 2);
  EXPECT_EQ(d.m_headerSize, 1024);
  EXPECT_EQ(d.m_bytesPerPixel, 2);
  EXPECT_FLOAT_EQ(d.getWavelength(), 1.5418f);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 300 * 0.1f / 4);
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 200 * 0.1f / 2);
  EXPECT_FLOAT_EQ(d.getDistance(), 15.0f);    // fourth gonio value x 0.1
  EXPECT_FLOAT_EQ(d.getTwoTheta(), -20.0f);   // fifth, sign changed
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 1.25f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 2.5f);
  EXPECT_STREQ(d.getRotationAxis(), "phi");
  EXPECT_FLOAT_EQ(d.getOscillationStart(), 10.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), 11.0f);
  EXPECT_FLOAT_EQ(d.getPhi(), 10.5f);     // middle of the oscillation
  EXPECT_FLOAT_EQ(d.getOmega(), -5.0f);
  EXPECT_FLOAT_EQ(d.getChi(), 20.0f);
  EXPECT_EQ(d.m_serialNumber, "RX-17");
  EXPECT_EQ(d.m_date, "2002-03-04");
  EXPECT_EQ(d.m_keyValues.at("rx_gonio_values"), "0 0 0 150 20");
  // Axes: rows of the vectors in reverse component order, then negated.
  double a[3];
  d.getOmegaAxis(a);
  EXPECT_EQ(a[0], -0.0); EXPECT_EQ(a[1], -0.0); EXPECT_EQ(a[2], -1.0);
  d.getChiAxis(a);
  EXPECT_EQ(a[0], 0.0); EXPECT_EQ(a[1], -1.0); EXPECT_EQ(a[2], 0.0);
  d.getPhiAxis(a);
  EXPECT_EQ(a[0], -1.0); EXPECT_EQ(a[1], 0.0); EXPECT_EQ(a[2], 0.0);

  // Omega scan: start, end and the middle angle change sign; absent axis vectors are the reset
  // axes negated.
  SmvHeader h = dtrekHeader(4, 2);
  setKey(h, "ROTATION_AXIS_NAME", "Omega");
  eraseKey(h, "CRYSTAL_GONIO_VECTORS");
  d.readHeader(smvFile("dtrek_omega.img", h, 4, 2));
  EXPECT_STREQ(d.getRotationAxis(), "omega");
  EXPECT_FLOAT_EQ(d.getOscillationStart(), -10.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), -11.0f);
  EXPECT_FLOAT_EQ(d.getOmega(), -10.5f);
  EXPECT_FLOAT_EQ(d.getPhi(), 30.0f);
  d.getOmegaAxis(a);
  EXPECT_EQ(a[2], -1.0);
  d.getChiAxis(a);
  EXPECT_EQ(a[0], -1.0);
}

TEST(DtrekFrames, DataTypeChoosesThePixelSize)
{
  const std::pair<const char *, int> cases[] = {{"unsigned short int", 2}, {"long int", 4}, {"unsigned long int", 4}};
  for (const auto &c : cases) {
    SmvHeader h = dtrekHeader(2, 2);
    setKey(h, "DATA_TYPE", c.first);
    const std::string p = smvFile("dtrek_type.img", h, 2, 2, c.second, [](int r, int col) {
      return uint32_t(70000 * (r == 0) + 2 * r + col);
    });
    DiffractionImage d;
    d.readImage(p);
    EXPECT_EQ(d.m_bytesPerPixel, c.second) << c.first;
    ASSERT_TRUE(d.hasImage()) << c.first;
    // The fixture's detector vectors keep the stored orientation.
    EXPECT_EQ(d.getImage()[0], c.second == 4 ? 70000 : 70000 & 0xFFFF) << c.first;
    EXPECT_EQ(d.getImage()[3], 3) << c.first;
  }
  // A type that is no short or long integer is not read as one, and the record says why.
  for (const char *type : {"float IEEE", "", "-1", "kappa", "2048"}) {
    SmvHeader h = dtrekHeader(2, 2);
    setKey(h, "DATA_TYPE", type);
    DiffractionImage d;
    d.readImage(smvFile("dtrek_type.img", h, 2, 2, 4, [](int, int) { return 1u; }));
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << type;
    EXPECT_TRUE(d.unknownDataType()) << type;
    EXPECT_FALSE(d.hasImage()) << type;
  }
}

TEST(DtrekFrames, DetectorVectorsMirrorPixelsAndBeamCentreTogether)
{
  // Stored 5 x 3 frame with a marker at the direct beam's stored pixel (column 1, row 2).
  struct Case { const char *vectors; bool mirrored, flipped; };
  const Case cases[] = {{"1 0 0 0 -1 0", false, false},
                        {"0 -1 0 -1 0 0", true, true},
                        {"0 -1 0 1 0 0", true, false},
                        {"1 0 0 -1 0 0", false, true}};
  for (const Case &c : cases) {
    SmvHeader h = dtrekHeader(5, 3);
    setKey(h, "RX_DETECTOR_VECTORS", c.vectors);
    setKey(h, "RAXIS_SPATIAL_BEAM_POSITION", "1 2");
    const std::string p = smvFile("dtrek_vectors.img", h, 5, 3, 2, [](int r, int col) {
      return uint32_t(r == 2 && col == 1 ? 999 : 10 * r + col);
    });
    DiffractionImage d;
    d.readImage(p);
    ASSERT_TRUE(d.hasImage()) << c.vectors;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 5; ++col) {
        const int sr = c.flipped ? 2 - r : r, sc = c.mirrored ? 4 - col : col;
        const int expected = (sr == 2 && sc == 1) ? 999 : 10 * sr + sc;
        EXPECT_EQ(d.getImage()[r * 5 + col], expected) << c.vectors;
      }
    const int bx = static_cast<int>(d.getBeamCenterX()), by = static_cast<int>(d.getBeamCenterY());
    EXPECT_EQ(d.getImage()[by * 5 + bx], 999) << c.vectors;
  }
}

// A detector named in DETECTOR_NAMES carries its vectors under its own prefix; they orient the
// frame as the rx_ key does.
TEST(DtrekFrames, PrefixedDetectorVectorsOrientPixelsAndBeamCentre)
{
  struct Case { const char *vectors; int32_t pixels[6]; float beamX, beamY; };
  // Stored rows {1 2 3} and {4 5 6}; beam stored at column 0.5, row 0.25.
  const Case cases[] = {{"1 0 0 0 -1 0", {1, 2, 3, 4, 5, 6}, 0.5f, 0.25f},
                        {"0 -1 0 1 0 0", {3, 2, 1, 6, 5, 4}, 1.5f, 0.25f},
                        {"1 0 0 -1 0 0", {4, 5, 6, 1, 2, 3}, 0.5f, 0.75f},
                        {"0 -1 0 -1 0 0", {6, 5, 4, 3, 2, 1}, 1.5f, 0.75f}};
  for (const Case &c : cases) {
    SmvHeader h = dtrekHeader(3, 2);
    eraseKey(h, "RX_DETECTOR_VECTORS");
    setKey(h, "RAXIS_DETECTOR_VECTORS", c.vectors);
    setKey(h, "RAXIS_SPATIAL_BEAM_POSITION", "0.5 0.25");
    const std::string p = smvFile("dtrek_prefixed.img", h, 3, 2, 2,
                                  [](int r, int col) { return uint32_t(3 * r + col + 1); });
    DiffractionImage d;
    ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), c.beamX) << c.vectors;
    EXPECT_FLOAT_EQ(d.getBeamCenterY(), c.beamY) << c.vectors;
    d.readImage(p);
    ASSERT_TRUE(d.hasImage()) << c.vectors;
    EXPECT_EQ(std::vector<int32_t>(d.getImage(), d.getImage() + 6),
              std::vector<int32_t>(c.pixels, c.pixels + 6))
        << c.vectors;
  }
}

TEST(DtrekFrames, CompressionRatioExpandsOverflowPixelsAndDoesNotSurviveARead)
{
  SmvHeader h = dtrekHeader(2, 1);
  setKey(h, "RAXIS_COMPRESSION_RATIO", "8");
  setKey(h, "DATA_TYPE", "long int");
  const std::string dtrek = smvFile("dtrek_ratio32.img", h, 2, 1, 4, [](int, int c) {
    return c == 0 ? 0xFFFFFFFFu : 0x8005u;
  });
  setKey(h, "DATA_TYPE", "unsigned short int");
  const std::string dtrek16 = smvFile("dtrek_ratio16.img", h, 2, 1, 2, [](int, int c) {
    return c == 0 ? 0x8005u : 0x7FFFu;
  });
  SmvHeader a = adscHeader(2, 1);
  setKey(a, "HEADER_BYTES", "1024");
  const std::string adsc = smvFile("adsc_after_dtrek.img", a, 2, 1, 2, [](int, int c) {
    return c == 0 ? 0x8005u : 7u;
  });

  DiffractionImage d;
  d.readImage(dtrek16);
  ASSERT_TRUE(d.hasImage());
  EXPECT_EQ(d.getImage()[0], 40);
  EXPECT_EQ(d.getImage()[1], 32767);

  d.readImage(dtrek);
  EXPECT_EQ(d.m_bytesPerPixel, 4);
  EXPECT_EQ(d.getImage()[0], 0);       // all bits set reads as 0
  EXPECT_EQ(d.getImage()[1], 0x8005);  // no ratio for 4-byte pixels

  // Same record: 2 bytes per pixel again and no ratio from the previous header.
  d.readImage(adsc);
  EXPECT_STREQ(d.getFormat(), "SMV");
  EXPECT_EQ(d.m_bytesPerPixel, 2);
  EXPECT_EQ(d.m_keyValues.count("raxis_compression_ratio"), 0u);
  ASSERT_EQ(d.getWidth() * d.getHeight(), 2);
  EXPECT_EQ(d.getImage()[1], 32773);   // the first stored pixel ends the turned frame's column
}

TEST(DtrekFrames, MissingKeysAreNamedAndUnusableSizesRefused)
{
  const char *keys[] = {"HEADER_BYTES", "SIZE1", "SIZE2", "BYTE_ORDER", "DATA_TYPE", "SCAN_WAVELENGTH",
                        "ROTATION", "ROTATION_AXIS_NAME", "CRYSTAL_GONIO_VALUES", "DETECTOR_NAMES"};
  for (const char *k : keys) {
    SmvHeader h = dtrekHeader(2, 2);
    eraseKey(h, k);
    DiffractionImage d;
    EXPECT_EQ(thrownMessage([&] { d.readHeader(smvFile("dtrek_missing.img", h, 2, 2)); }),
              toLower(k) + " not found in header");
    EXPECT_STREQ(d.getFormat(), "raxisd");   // the parser's tag, before the field reader ran
  }
  // 4-byte pixels announced, 2-byte pixels stored: the data does not fit the file.
  for (auto edit : std::vector<std::pair<const char *, const char *>>{
           {"DATA_TYPE", "long int"}, {"SIZE2", "-2"}, {"SIZE1", "65536"}, {"HEADER_BYTES", "x"}}) {
    SmvHeader h = dtrekHeader(2, 2);
    setKey(h, edit.first, edit.second);
    const std::string p = smvFile("dtrek_badsize.img", h, 2, 2);
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(p), DI::HeaderOk);
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << edit.first;
    d.readImage(p);
    EXPECT_FALSE(d.hasImage()) << edit.first;
  }
}

// A Saturn/Mercury header is the d*TREK header of its detector ("CCD_"): read as one, with its
// detector vectors, beam position and senses, pixels as stored.
TEST(SaturnFrames, HeaderReadAsADtrekHeader)
{
  const std::string p = smvFile("saturn_main.img", saturnHeader(3, 3), 3, 3);
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "SMV");
  EXPECT_STREQ(d.getManufacturer(), "RIGAKU");
  EXPECT_FLOAT_EQ(d.getWavelength(), 0.7107f);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 72.0f / 3 * 0.1f);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 1.5f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 2.5f);
  EXPECT_FLOAT_EQ(d.getDistance(), 4.5f);
  EXPECT_FLOAT_EQ(d.getTwoTheta(), 12.0f);    // d*TREK's 2-theta and omega turn the other way
  EXPECT_FLOAT_EQ(d.getOmega(), 30.0f);
  EXPECT_FLOAT_EQ(d.getChi(), 45.0f);
  EXPECT_FLOAT_EQ(d.getPhi(), 0.25f);         // scan axis phi: the middle of the frame
  EXPECT_FLOAT_EQ(d.getOscillationStart(), 0.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), 0.5f);
  EXPECT_STREQ(d.getRotationAxis(), "phi");
  EXPECT_EQ(d.m_exposureTime, 0.0f);
  EXPECT_EQ(d.m_serialNumber, "S92-1");
  EXPECT_EQ(d.m_date, "2008-01-01");
  EXPECT_EQ(d.m_detectorVectors[4], 1.0f);

  d.readImage(p);
  ASSERT_TRUE(d.hasImage());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(d.getImage()[r * 3 + c], 100 * r + c);

  // Detector vectors that reverse both directions mirror the pixels and reflect the beam, as
  // for any d*TREK header.
  SmvHeader h = saturnHeader(3, 3);
  setKey(h, "CCD_DETECTOR_VECTORS", "0 -1 0 -1 0 0");
  const std::string turned = smvFile("saturn_vectors.img", h, 3, 3);
  d.readImage(turned);
  ASSERT_TRUE(d.hasImage());
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 0.5f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), -0.5f);
  EXPECT_EQ(d.getImage()[0], 202);

  // Without the optional keys the serial number and date read "N/A" and no crystal angle but the
  // scanned one is set.
  h = saturnHeader(3, 3);
  for (const char *k : {"CCD_SERIAL_NUMBER", "DTREK_DATE_TIME", "CRYSTAL_GONIO_NAMES", "CRYSTAL_GONIO_VALUES"})
    eraseKey(h, k);
  d.readHeader(smvFile("saturn_bare.img", h, 3, 3));
  EXPECT_EQ(d.m_serialNumber, "N/A");
  EXPECT_EQ(d.m_date, "N/A");
  EXPECT_EQ(d.getOmega(), FLT_MAX);
  EXPECT_EQ(d.getChi(), FLT_MAX);
}

TEST(SaturnFrames, MissingKeysAndHeaderKindPrecedence)
{
  const char *keys[] = {"SIZE1", "SIZE2", "BYTE_ORDER", "SCAN_WAVELENGTH", "CCD_SPATIAL_BEAM_POSITION",
                        "CCD_DETECTOR_SIZE", "CCD_GONIO_VALUES", "CCD_GONIO_NAMES", "ROTATION"};
  for (const char *k : keys) {
    SmvHeader h = saturnHeader(2, 2);
    eraseKey(h, k);
    DiffractionImage d;
    EXPECT_EQ(thrownMessage([&] { d.readImage(smvFile("saturn_missing.img", h, 2, 2)); }),
              toLower(k) + " not found in header");
    EXPECT_STREQ(d.getFormat(), "saturn");
    EXPECT_FALSE(d.hasImage());
  }
  SmvHeader noHeaderBytes = saturnHeader(2, 2);
  eraseKey(noHeaderBytes, "HEADER_BYTES");
  DiffractionImage d;
  const std::string p = smvFile("saturn_nohb.img", noHeaderBytes, 2, 2);
  EXPECT_EQ(d.readHeader(p), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "UNKNOWN");

  // A later d*TREK version line makes a Saturn header an R-AXIS d*TREK header; a Mercury
  // description alone is a Saturn header.
  SmvHeader both = dtrekHeader(2, 2);
  both.insert(both.begin(), {"CCD_DETECTOR_DESCRIPTION", "Saturn 944"});
  d.readHeader(smvFile("saturn_then_dtrek.img", both, 2, 2));
  EXPECT_STREQ(d.getFormat(), "DTREK");
  SmvHeader mercury = saturnHeader(2, 2);
  setKey(mercury, "CCD_DETECTOR_DESCRIPTION", "Mercury2");
  d.readHeader(smvFile("mercury.img", mercury, 2, 2));
  EXPECT_STREQ(d.getFormat(), "SMV");
  EXPECT_STREQ(d.getManufacturer(), "RIGAKU");
  SmvHeader rx = dtrekHeader(2, 2);
  eraseKey(rx, "DTREK_VERSION");
  setKey(rx, "RX_DETECTOR_DESCRIPTION", "RAXIS IV++");
  d.readHeader(smvFile("rx_description.img", rx, 2, 2));
  EXPECT_STREQ(d.getFormat(), "DTREK");
}
