// d*TREK (R-AXIS) and Saturn/Mercury SMV frames.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "SmvFixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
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
          {"RX_DETECTOR_VECTORS", "0 1 0 1 0 0"},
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
          {"CCD_DETECTOR_VECTORS", "0 1 0 1 0 0"}};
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

// The detector's fast and slow directions in d*TREK's goniometer frame place the stored lines:
// the frame's rows run along +x and its columns along +y, so the stored pixel f along fast and s
// along slow lies at f F + s S, in every arrangement. The beam position and the pixel sizes go
// with the pixels; a detector named in DETECTOR_NAMES gives its vectors under its own prefix.
TEST(DtrekFrames, DetectorVectorsPlaceTheStoredLines)
{
  const char *arrangements[] = {"0 1 0 1 0 0", "0 -1 0 1 0 0", "0 1 0 -1 0 0", "0 -1 0 -1 0 0",
                                "1 0 0 0 1 0", "-1 0 0 0 1 0", "1 0 0 0 -1 0", "-1 0 0 0 -1 0"};
  const int fast = 5, slow = 3;   // SIZE1 pixels a line, SIZE2 lines
  bool prefixed = false;
  for (const char *vectors : arrangements) {
    int v[6];
    ASSERT_EQ(std::sscanf(vectors, "%d %d %d %d %d %d", v, v + 1, v + 2, v + 3, v + 4, v + 5), 6);
    SmvHeader h = dtrekHeader(fast, slow);
    prefixed = !prefixed;
    if (prefixed)
      eraseKey(h, "RX_DETECTOR_VECTORS");
    setKey(h, prefixed ? "RAXIS_DETECTOR_VECTORS" : "RX_DETECTOR_VECTORS", vectors);
    setKey(h, "RAXIS_SPATIAL_BEAM_POSITION", "1 2");   // the centre of stored pixel 1 of line 2
    setKey(h, "RAXIS_DETECTOR_SIZE", "5 6");           // 1 mm pixels along fast, 2 mm along slow
    DiffractionImage d;
    d.readImage(smvFile("dtrek_vectors.img", h, fast, slow, 2, [](int line, int f) { return uint32_t(10 * line + f); }));
    ASSERT_TRUE(d.hasImage()) << vectors;
    const int height = std::abs(v[0]) * fast + std::abs(v[3]) * slow;
    const int width = std::abs(v[1]) * fast + std::abs(v[4]) * slow;
    ASSERT_EQ(d.getHeight(), height) << vectors;
    ASSERT_EQ(d.getWidth(), width) << vectors;
    // Row along x, column along y, from the corner of the frame nearest -x and -y.
    const auto row = [&](int f, int s) { return v[0] * f + v[3] * s - std::min(0, v[0] * (fast - 1)) - std::min(0, v[3] * (slow - 1)); };
    const auto column = [&](int f, int s) { return v[1] * f + v[4] * s - std::min(0, v[1] * (fast - 1)) - std::min(0, v[4] * (slow - 1)); };
    for (int s = 0; s < slow; ++s)
      for (int f = 0; f < fast; ++f)
        EXPECT_EQ(d.getImage()[row(f, s) * width + column(f, s)], 10 * s + f) << vectors;
    EXPECT_FLOAT_EQ(d.getBeamCenterY(), static_cast<float>(row(1, 2))) << vectors;
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), static_cast<float>(column(1, 2))) << vectors;
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), v[1] != 0 ? 0.1f : 0.2f) << vectors;   // along a row: along y
    EXPECT_FLOAT_EQ(d.m_pixelSizeY, v[0] != 0 ? 0.1f : 0.2f) << vectors;
  }
  // Without detector vectors the lines stay as stored, mirrored as older headers' distortion
  // vectors say (the fast direction's y, the slow direction's x).
  const std::pair<const char *, bool> distortions[] = {{"1 0 0 1", false}, {"0 -1 -1 0", true}};
  for (const auto &[distortion, mirrored] : distortions) {
    SmvHeader h = dtrekHeader(fast, slow);
    eraseKey(h, "RX_DETECTOR_VECTORS");
    setKey(h, "RAXIS_SPATIAL_DISTORTION_VECTORS", distortion);
    DiffractionImage d;
    d.readImage(smvFile("dtrek_distortion.img", h, fast, slow, 2, [](int line, int f) { return uint32_t(10 * line + f); }));
    ASSERT_TRUE(d.hasImage()) << distortion;
    EXPECT_EQ(d.getWidth(), fast) << distortion;
    EXPECT_EQ(d.getImage()[0], mirrored ? 10 * (slow - 1) + fast - 1 : 0) << distortion;
  }
}

// Detector vectors that do not lie one along x and one along y, and goniometer vectors that give
// an axis no direction, are refused naming the key as the file writes it: the header is read, its
// geometry is not taken and its pixels are not read.
TEST(DtrekFrames, VectorsThatPlaceNothingAreRefusedByName)
{
  const char *off = ") do not lie one along the x and one along the y axis of the goniometer frame, in either "
                    "sense, as this reader takes them";
  const struct {
    bool Saturn;
    const char *Key, *Value;
    std::string Says;
  } cases[] = {
    {false, "RX_DETECTOR_VECTORS", "0 0 1 1 0 0", std::string("its detector vectors (RX_DETECTOR_VECTORS=0 0 1 1 0 0") + off},
    {false, "RX_DETECTOR_VECTORS", "0.7071 0.7071 0 1 0 0", std::string("its detector vectors (RX_DETECTOR_VECTORS=0.7071 0.7071 0 1 0 0") + off},
    {false, "RX_DETECTOR_VECTORS", "1 0 0 -1 0 0", std::string("its detector vectors (RX_DETECTOR_VECTORS=1 0 0 -1 0 0") + off},
    {false, "RX_DETECTOR_VECTORS", "0 1 0 1 0", "its detector vectors (RX_DETECTOR_VECTORS=0 1 0 1 0) are not six numbers"},
    {false, "RX_DETECTOR_VECTORS", "0 1 0 nan 0 0", std::string("its detector vectors (RX_DETECTOR_VECTORS=0 1 0 nan 0 0") + off},
    {true, "CCD_DETECTOR_VECTORS", "0 1 0 0 0 -1", std::string("its detector vectors (CCD_DETECTOR_VECTORS=0 1 0 0 0 -1") + off},
    {false, "CRYSTAL_GONIO_VECTORS", "1 0 0 0 0 0 1 0 0", "its goniometer vectors (CRYSTAL_GONIO_VECTORS=1 0 0 0 0 0 1 0 0) give the chi axis no direction"},
    {false, "CRYSTAL_GONIO_VECTORS", "1 0 0 0 1 0", "its goniometer vectors (CRYSTAL_GONIO_VECTORS=1 0 0 0 1 0) are not nine numbers"},
  };
  for (const auto &c : cases) {
    SmvHeader h = c.Saturn ? saturnHeader(3, 3) : dtrekHeader(3, 3);
    setKey(h, c.Key, c.Value);
    const std::string p = smvFile("dtrek_refused_vectors.img", h, 3, 3);
    DiffractionImage d;
    ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
    EXPECT_STREQ(d.getFormat(), c.Saturn ? "SMV" : "DTREK") << c.Value;
    EXPECT_EQ(d.getGeometryProblem(), c.Says);
    if (std::string(c.Key) != "CRYSTAL_GONIO_VECTORS") {
      EXPECT_EQ(thrownMessage([&] { d.readImage(p); }), c.Says);
      EXPECT_FALSE(d.hasImage()) << c.Value;
    }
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
  EXPECT_EQ(d.m_detectorVectors[3], 1.0f);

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
