// CBF frames: mini-CBF header text and byte-offset pixels, full CBF files written by CBFlib, how
// the two are told apart, and damaged files.
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "FullCbfWriter.h"
#include "ImagePixels.h"
#include "MiniCbfWriter.h"
#include "ThrownMessage.h"
#include "byteoffset.h"

#include <cfloat>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using fixture::pixelsOf;
using fixture::readHeaderOf;
using ruvex_test::FullCbf;
using ruvex_test::MiniCbf;

namespace {

std::string scratch(const std::string &name)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}


std::string miniFile(const MiniCbf &m, const std::string &name = "mini.cbf")
{
  std::string p = scratch(name);
  m.write(p);
  return p;
}

std::string fullFile(const FullCbf &f, const std::string &name = "full.cbf")
{
  std::string p = scratch(name);
  EXPECT_EQ(f.write(p), 0);
  return p;
}

// Replaces the header line that starts with key, or drops it when line is empty.
MiniCbf withLine(MiniCbf m, const std::string &key, const std::string &line)
{
  for (auto it = m.header.begin(); it != m.header.end(); ++it)
    if (it->compare(0, key.size(), key) == 0) {
      if (line.empty()) m.header.erase(it);
      else *it = line;
      return m;
    }
  if (!line.empty()) m.header.push_back(line);
  return m;
}

} // namespace

TEST(ByteOffset, DecodesWhatTheEncoderWrote)
{
  std::mt19937 rng(7);
  std::vector<int32_t> values = {0, 127, -127, 128, -32767, 32767, 40000, INT32_MAX, INT32_MIN, 5};
  std::uniform_int_distribution<int32_t> wide(INT32_MIN, INT32_MAX), narrow(-300, 300);
  for (int i = 0; i < 2000; ++i) values.push_back(i % 3 ? narrow(rng) : wide(rng));
  for (bool big : {false, true}) {
    const std::string enc = ruvex_test::encodeByteOffset(values, big);
    const auto *in = reinterpret_cast<const unsigned char *>(enc.data());
    std::vector<int32_t> out(values.size());
    EXPECT_EQ(DI::decodeByteOffset(in, enc.size(), out.data(), out.size(), big), long(enc.size()));
    EXPECT_EQ(out, values);
    // Every cut of the input is reported, never read past.
    for (size_t cut : {size_t(0), size_t(1), enc.size() / 2, enc.size() - 1}) {
      std::vector<unsigned char> part(in, in + cut);
      EXPECT_EQ(DI::decodeByteOffset(part.data(), part.size(), out.data(), out.size(), big), -1);
    }
  }
}

TEST(MiniCbfHeader, PilatusHeaderInRecordUnits)
{
  MiniCbf m;
  const std::string path = miniFile(m);
  DI::DiffractionImage d;
  readHeaderOf(d, path);
  EXPECT_STREQ(d.getFormat(), "MINI-CBF");
  EXPECT_STREQ(d.getManufacturer(), "DECTRIS");
  // Delivered with its rows along the goniometer axis X: the file's 4 pixels a line become rows.
  EXPECT_EQ(d.getWidth(), 3);
  EXPECT_EQ(d.getHeight(), 4);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.0172f);
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.0172f);
  EXPECT_FLOAT_EQ(d.getDistance(), 25.0f);
  EXPECT_FLOAT_EQ(d.getWavelength(), 1.0332f);
  EXPECT_FLOAT_EQ(d.m_exposureTime, 0.5f);
  EXPECT_FLOAT_EQ(d.getTwoTheta(), 0.0f);
  // Beam_xy (1231.50, 1263.50) counts from the first pixel's corner along fast and slow: the
  // pixel centres 1231 and 1263; the row counts the fast direction back from the last pixel.
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 1263.0f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 3.0f - 1231.0f);
  EXPECT_FLOAT_EQ(d.getOscillationStart(), 10.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), 10.1f);
  EXPECT_STREQ(d.getRotationAxis(), "omega");
  EXPECT_FLOAT_EQ(d.getOmega(), 10.0f);
  // No Chi or Phi line: both stay unknown.
  EXPECT_EQ(d.getChi(), FLT_MAX);
  EXPECT_EQ(d.getPhi(), FLT_MAX);
  EXPECT_EQ(d.m_date, "2026-12-17T04:00:00.000");

  // Without PILATUS on the first line the header convention still marks a mini-CBF.
  MiniCbf plain;
  plain.pilatusFirstLine = false;
  readHeaderOf(d, miniFile(plain));
  EXPECT_STREQ(d.getFormat(), "MINI-CBF");

  MiniCbf big;
  big.width = 2463;
  big.height = 2527;
  readHeaderOf(d, miniFile(big));
  EXPECT_EQ(d.getWidth(), 2527);
  EXPECT_EQ(d.getHeight(), 2463);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 1263.0f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 2462.0f - 1231.0f);
}

TEST(MiniCbfHeader, HeaderLineVariants)
{
  struct Case {
    const char *key;
    const char *line;
    std::function<void(const DI::DiffractionImage &)> check;
  };
  const Case cases[] = {
    {"Beam_xy", "Beam_xy (211.82, 217.36) mm", [](const DI::DiffractionImage &d) {
       EXPECT_NEAR(d.getBeamCenterX(), 217.36 / 0.172 - 0.5, 1e-3);
       EXPECT_NEAR(d.getBeamCenterY(), 3 - (211.82 / 0.172 - 0.5), 1e-3);
     }},
    {"Pixel_size", "Pixel_size 172e-6 m x 100e-6 m", [](const DI::DiffractionImage &d) {
       // Along a delivered row runs the file's slow direction.
       EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.01f);
       EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.0172f);
     }},
    {"Oscillation_axis", "Oscillation_axis X, CCW", [](const DI::DiffractionImage &d) {
       EXPECT_STREQ(d.getRotationAxis(), "omega");
       EXPECT_FLOAT_EQ(d.getOscillationStart(), -10.0f);
       EXPECT_FLOAT_EQ(d.getOscillationEnd(), -10.1f);
     }},
    {"Chi", "Chi 12.5 deg.", [](const DI::DiffractionImage &d) {
       EXPECT_FLOAT_EQ(d.getChi(), 12.5f);
       EXPECT_EQ(d.getPhi(), FLT_MAX);
     }},
    {"Beam_xy", "", [](const DI::DiffractionImage &d) { EXPECT_EQ(d.getBeamCenterX(), FLT_MAX); }},
    {"Oscillation_axis", "Oscillation_axis PHI", [](const DI::DiffractionImage &d) {
       EXPECT_STREQ(d.getRotationAxis(), "phi");
     }},
    {"Oscillation_axis", "Oscillation_axis OMEGA", [](const DI::DiffractionImage &d) {
       EXPECT_STREQ(d.getRotationAxis(), "omega");
     }},
    {"N_oscillations", "", [](const DI::DiffractionImage &d) {
       EXPECT_FLOAT_EQ(d.getOscillationEnd(), d.getOscillationStart());
     }},
    {"N_oscillations", "N_oscillations 3", [](const DI::DiffractionImage &d) {
       EXPECT_FLOAT_EQ(d.getOscillationEnd(), 10.3f);
     }},
    {"Detector_distance", "detector_DISTANCE 0.1 m", [](const DI::DiffractionImage &d) {
       EXPECT_FLOAT_EQ(d.getDistance(), 10.0f);
     }},
  };
  for (const Case &c : cases) {
    DI::DiffractionImage d;
    readHeaderOf(d, miniFile(withLine(MiniCbf(), c.key, c.line)));
    SCOPED_TRACE(std::string(c.key) + ": " + c.line);
    c.check(d);
  }

  DI::DiffractionImage d;
  try {
    d.readHeader(miniFile(withLine(MiniCbf(), "Beam_xy", "Beam_xy (1.0, 2.0) px")));
    ADD_FAILURE() << "no exception for the unit px";
  } catch (const DI::DiffractionImageException &e) {
    EXPECT_EQ(e.message, "MiniCBF Beam centre unit is neither pixel nor mm");
  }
}

TEST(MiniCbfImage, BytesOffsetPixelsWithGapsAsZero)
{
  MiniCbf m;
  m.pixels = {-1, -2, 7, 300, -300, 70000, INT32_MAX, INT32_MIN + 1, 2000000000, 12, 0, 65535};
  // Three lines of four pixels, delivered as four rows of three: row r, column c holds pixel
  // 3 - r of line c.
  const std::vector<int32_t> expected = {300, 0, 65535, 7, INT32_MAX, 0, 0, 70000, 12, 0, 0, 2000000000};
  for (const char *order : {"LITTLE_ENDIAN", "BIG_ENDIAN"}) {
    m.byteOrder = order;
    DI::DiffractionImage d;
    EXPECT_EQ(pixelsOf(d, miniFile(m)), expected) << order;
    EXPECT_EQ(d.getWidth(), 3);
  }
  // Byte-offset data are signed whatever the element type says: gaps never become hot pixels.
  for (const char *type : {"", "unsigned 32-bit integer"}) {
    m.byteOrder = "LITTLE_ENDIAN";
    m.elementType = type;
    DI::DiffractionImage d;
    EXPECT_EQ(pixelsOf(d, miniFile(m)), expected) << "element type '" << type << "'";
  }
}

// Damaged mini-CBFs: an exception or no pixels, never pixels that were not decoded.
TEST(MiniCbfImage, DamagedFilesDeliverNoPixels)
{
  MiniCbf good;
  good.pixels = std::vector<int32_t>(12, 1000);
  const std::string goodBytes = good.bytes();
  const size_t binaryAt = goodBytes.find("\x0c\x1a\x04\xd5") + 4;
  struct Case { const char *what; std::string bytes; const char *message; };
  std::vector<Case> cases;
  auto variant = [&](const char *what, std::function<void(MiniCbf &)> edit, const char *message) {
    MiniCbf m = good;
    edit(m);
    cases.push_back({what, m.bytes(), message});
  };
  variant("element count", [](MiniCbf &m) { m.elements = 11; }, "MiniCBF element count does not match the frame size");
  variant("no element count", [](MiniCbf &m) { m.elements = -1; }, "MiniCBF element count does not match the frame size");
  variant("size beyond file", [](MiniCbf &m) { m.binarySize = 1 << 20; }, "MiniCBF binary data is truncated");
  variant("size too small", [](MiniCbf &m) { m.binarySize = 13; }, "MiniCBF binary data is truncated");
  variant("no size", [](MiniCbf &m) { m.binarySize = -1; }, "MiniCBF binary data is truncated");
  variant("packed", [](MiniCbf &m) { m.conversions = "x-CBF_PACKED"; }, "MiniCBF image is not byte-offset compressed");
  variant("fewer pixels than counted", [](MiniCbf &m) { m.pixels.resize(6); m.binarySize = 12; },
          "MiniCBF binary data is truncated");
  std::string badMarker = goodBytes;
  badMarker[binaryAt - 1] = 'x';
  cases.push_back({"marker", badMarker, "MiniCBF binary section is damaged"});
  cases.push_back({"cut in the data", goodBytes.substr(0, binaryAt + 8), "MiniCBF binary data is truncated"});
  cases.push_back({"cut before the data", goodBytes.substr(0, binaryAt - 20), nullptr});
  cases.push_back({"no binary section", goodBytes.substr(0, goodBytes.find("--CIF-BINARY")), nullptr});

  for (const Case &c : cases) {
    const std::string path = scratch("damaged.cbf");
    MiniCbf::writeBytes(path, c.bytes);
    DI::DiffractionImage d;
    try {
      d.readImage(path);
      EXPECT_EQ(c.message, nullptr) << c.what << ": no exception";
    } catch (const DI::DiffractionImageException &e) {
      EXPECT_EQ(e.message, c.message ? c.message : "") << c.what;
    }
    EXPECT_FALSE(d.hasImage()) << c.what;
  }

  // Without its dimensions the header is not accepted.
  std::string noDims = goodBytes;
  noDims.replace(noDims.find("X-Binary-Size-Second-Dimension"), 6, "Y-Nope");
  MiniCbf::writeBytes(scratch("nodims.cbf"), noDims);
  DI::DiffractionImage d;
  readHeaderOf(d, scratch("nodims.cbf"));
  EXPECT_STREQ(d.getFormat(), "UNKNOWN");
}

// The pixels of a full CBF as stored (`fast` a line), placed as the record's header read placed
// them (its axes' placement is tested on its own below).
std::vector<int32_t> asPlaced(const DI::DiffractionImage &d, const std::vector<int32_t> &stored, int fast)
{
  std::vector<int32_t> out(stored.size());
  DI::placeStoredLines(stored.data(), out.data(), size_t(fast), stored.size() / size_t(fast), d.m_placement);
  return out;
}

// A full CBF has a binary section too; it still takes CBFlib's path. Its axes place the array:
// the omega axis (x) along the stored lines, and the file's y, which turns towards the frame's
// columns' start here, across them: the frame runs up the lines and back across them.
TEST(FullCbf, GeometryAndPixelsThroughCbflib)
{
  FullCbf f;
  f.pixels = {-1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -15};
  const std::string path = fullFile(f);
  DI::DiffractionImage d;
  readHeaderOf(d, path);
  EXPECT_STREQ(d.getFormat(), "CBF");
  EXPECT_STREQ(d.getManufacturer(), "DECTRIS");
  EXPECT_EQ(d.getGeometryProblem(), "");
  EXPECT_EQ(d.getWidth(), 3);
  EXPECT_EQ(d.getHeight(), 5);
  EXPECT_FLOAT_EQ(d.getWavelength(), 0.71073f);
  EXPECT_FLOAT_EQ(d.getDistance(), 25.0f);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.01f);
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.02f);
  EXPECT_NEAR(d.getBeamCenterX(), 2 - 150.0, 1e-3);
  EXPECT_NEAR(d.getBeamCenterY(), 4 - 100.0, 1e-3);
  EXPECT_STREQ(d.getRotationAxis(), "omega");
  EXPECT_FLOAT_EQ(d.getOscillationStart(), 12.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), 12.5f);
  EXPECT_FLOAT_EQ(d.getTwoTheta(), 0.0f);
  EXPECT_FLOAT_EQ(d.getOmega(), 12.0f);
  EXPECT_FLOAT_EQ(d.getPhi(), -30.0f);   // the phi axis along omega; this program's phi turns about -z
  EXPECT_FLOAT_EQ(d.getChi(), 0.0f);
  EXPECT_FLOAT_EQ(d.m_exposureTime, 1.5f);
  EXPECT_EQ(d.m_date, "17/12/2026 4:5:6.500000");

  // Row r, column c holds stored pixel 4 - r of line 2 - c.
  EXPECT_EQ(pixelsOf(d, path), (std::vector<int32_t>{0, 10, 5, 14, 9, 4, 13, 8, 3, 12, 7, 2, 11, 6, 0}));
}

TEST(FullCbf, MakerAndScanAxis)
{
  const std::pair<const char *, const char *> makers[] = {
    {"PILATUS 6M", "DECTRIS"}, {"MAR 345", "MAR"}, {"ADSC QUANTUM 315", "ADSC"},
    {"RIGAKU SATURN 944", "RIGAKU"}, {"a home-made camera", ""}};
  for (const auto &m : makers) {
    FullCbf f;
    f.detectorType = m.first;
    DI::DiffractionImage d;
    readHeaderOf(d, fullFile(f));
    EXPECT_STREQ(d.getManufacturer(), m.second) << m.first;
  }
  struct Axis { double phiInc, omegaInc, kappaInc; const char *axis; float start, end; };
  const Axis axes[] = {
    {0.25, 0.5, 0.0, "phi", 30.0f, 30.25f},     // phi is tried first
    {0.0, 0.0, 1.0, "kappa", 5.0f, 6.0f},
    {0.0, 0.0, 0.0, "unknown", 5.0f, 5.0f},     // the kappa values stay
  };
  for (const Axis &a : axes) {
    FullCbf f;
    f.phiIncrement = a.phiInc;
    f.omegaIncrement = a.omegaInc;
    f.kappa = 5.0;
    f.kappaIncrement = a.kappaInc;
    DI::DiffractionImage d;
    readHeaderOf(d, fullFile(f));
    EXPECT_STREQ(d.getRotationAxis(), a.axis);
    EXPECT_FLOAT_EQ(d.getOscillationStart(), a.start) << a.axis;
    EXPECT_FLOAT_EQ(d.getOscillationEnd(), a.end) << a.axis;
  }
}

TEST(FullCbf, OneDimensionalArrayAsSquareFrame)
{
  FullCbf f;
  f.width = 8;
  f.height = 8;
  f.oneRow = true;
  for (int i = 0; i < 64; ++i) f.pixels.push_back(i);
  DI::DiffractionImage d;
  std::vector<int32_t> px = pixelsOf(d, fullFile(f));
  EXPECT_EQ(d.getWidth(), 8);
  EXPECT_EQ(d.getHeight(), 8);
  ASSERT_EQ(px.size(), 64u);
  EXPECT_EQ(px[63], 63);
}

TEST(FullCbf, DamagedFileDeliversNoPixels)
{
  FullCbf f;
  f.width = 40;
  f.height = 30;
  for (int i = 0; i < 1200; ++i) f.pixels.push_back(i * 37 % 1000);
  const std::string path = fullFile(f);
  std::FILE *in = std::fopen(path.c_str(), "rb");
  std::string bytes(1 << 16, '\0');
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), in));
  std::fclose(in);
  const size_t binaryAt = bytes.find("\x0c\x1a\x04\xd5") + 4;
  ASSERT_NE(binaryAt, std::string::npos + 4);

  std::string flipped = bytes;
  flipped[binaryAt + 100] ^= 0x55;   // the message digest no longer matches
  // A detector element of an unlisted detector made CBFlib divide by zero (found by fuzzing).
  std::string orphanElement = bytes;
  const std::string elementOf = "_diffrn_detector_element.detector_id DETECTOR1";
  const size_t element = orphanElement.find(elementOf);
  ASSERT_NE(element, std::string::npos);
  orphanElement[element + elementOf.size() - 1] = '2';
  // Without a usable digest, a 3-byte difference read as three 1-byte ones leaves a stream of more
  // elements than declared: CBFlib wrote them past the frame (found by fuzzing).
  std::string noDigest = bytes;
  const size_t md5 = noDigest.find("Content-MD5: ");
  ASSERT_NE(md5, std::string::npos);
  noDigest[md5 + 13] = '!';
  std::string extraElements = noDigest;
  const size_t wide = extraElements.find('\x80', binaryAt);
  ASSERT_NE(wide, std::string::npos);
  extraElements[wide] = 0x01;
  const std::string cases[] = {bytes.substr(0, binaryAt + 50), flipped, bytes.substr(0, bytes.size() / 3),
                               orphanElement, extraElements};
  for (const std::string &c : cases) {
    MiniCbf::writeBytes(scratch("damaged-full.cbf"), c);
    DI::DiffractionImage d;
    try {
      d.readImage(scratch("damaged-full.cbf"));
    } catch (const DI::DiffractionImageException &) {
    }
    EXPECT_FALSE(d.hasImage());
  }
  // The unusable digest alone does not stop an intact stream.
  MiniCbf::writeBytes(scratch("damaged-full.cbf"), noDigest);
  DI::DiffractionImage intact;
  std::vector<int32_t> px = pixelsOf(intact, scratch("damaged-full.cbf"));
  ASSERT_EQ(px.size(), 1200u);
  std::vector<int32_t> stored(1200);
  for (int i = 0; i < 1200; ++i) stored[i] = i * 37 % 1000;
  EXPECT_EQ(px, asPlaced(intact, stored, f.width));

  MiniCbf::writeBytes(scratch("damaged-full.cbf"), orphanElement);
  DI::DiffractionImage d;
  EXPECT_EQ(d.readHeader(scratch("damaged-full.cbf")), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "UNKNOWN");
}

TEST(FullCbf, UncompressedPixelsReadAndRareCompressionsRefused)
{
  FullCbf f;
  f.width = 4;
  f.height = 3;
  f.pixels = {0, 1, -2, 3, 70000, 5, 6, 7, 8, 9, 10, 2000000000};
  f.compression = CBF_NONE;
  DI::DiffractionImage d;
  const std::vector<int32_t> stored = {0, 1, 0, 3, 70000, 5, 6, 7, 8, 9, 10, 2000000000};
  const std::vector<int32_t> px = pixelsOf(d, fullFile(f, "plain.cbf"));
  EXPECT_EQ(px, asPlaced(d, stored, 4));

  // CBFlib's other decoders trust the stream; such a frame is refused with its compression named.
  // So is a packed frame of other than 4-byte elements.
  f.compression = CBF_CANONICAL;
  DI::DiffractionImage p;
  EXPECT_EQ(thrownMessage([&] { p.readImage(fullFile(f, "canonical.cbf")); }),
            "CBF image compression \"canonical\" is not supported");
  EXPECT_FALSE(p.hasImage());
  f.compression = CBF_PACKED;
  f.elementBytes = 2;
  EXPECT_EQ(thrownMessage([&] { p.readImage(fullFile(f, "packed16.cbf")); }),
            "CBF packed image of 2-byte elements is not supported");
  EXPECT_FALSE(p.hasImage());
}

// Axes that this program's goniometer (omega, chi, phi) and flat detector across the beam cannot
// take are named; the array then stays as stored.
TEST(FullCbf, AxesThatDoNotFitTheGoniometerAreNamed)
{
  struct Case {
    const char *name;
    std::function<void(FullCbf &)> edit;
    const char *problem;
  } cases[] = {
      {"kappa", [](FullCbf &f) { f.kappa = 30; }, "its axis GONIOMETER_KAPPA stands at 30 degrees across the scan axis GONIOMETER_OMEGA"},
      {"two turn", [](FullCbf &f) { f.phiIncrement = 0.5; }, "its axes GONIOMETER_OMEGA and GONIOMETER_PHI both turn during the frame"},
      {"none turns", [](FullCbf &f) { f.omegaIncrement = 0; }, "none of its goniometer axes turns during the frame"},
      {"scan along the beam", [](FullCbf &f) { f.omegaAxis[0] = 0; f.omegaAxis[2] = 1; },
       "its scan axis GONIOMETER_OMEGA (0, 0, 1) does not stand across the beam (0, 0, -1)"},
      {"tilted detector", [](FullCbf &f) { f.fastAxis[0] = 0.8; f.fastAxis[2] = 0.6; },
       "its detector's fast and slow directions (0.8, 0, 0.6) and (0, 1, 0) do not lie along the scan axis"},
  };
  for (const Case &c : cases) {
    FullCbf f;
    f.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    c.edit(f);
    DI::DiffractionImage d;
    readHeaderOf(d, fullFile(f, "axes.cbf"));
    EXPECT_STREQ(d.getFormat(), "CBF") << c.name;
    EXPECT_NE(d.getGeometryProblem().find(c.problem), std::string::npos) << c.name << ": " << d.getGeometryProblem();
    EXPECT_EQ(d.getWidth(), 5) << c.name;
    EXPECT_EQ(pixelsOf(d, scratch("axes.cbf"))[14], 15) << c.name;
  }
}

// An axis chain that names a missing axis or runs in a circle, or a detector axis of zero length,
// made CBFlib's beam-centre search run forever (found by fuzzing): the detector geometry stays
// unknown, the rest is read.
TEST(FullCbf, BrokenAxisChainLeavesDetectorGeometryUnknown)
{
  FullCbf f;
  f.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::string path = fullFile(f);
  std::FILE *in = std::fopen(path.c_str(), "rb");
  std::string bytes(1 << 16, '\0');
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), in));
  std::fclose(in);
  auto edited = [&bytes](const std::vector<std::pair<std::string, std::string>> &edits) {
    std::string b = bytes;
    for (const auto &e : edits) {
      const size_t at = b.find(e.first);
      EXPECT_NE(at, std::string::npos) << e.first;
      if (at != std::string::npos) b.replace(at, e.first.size(), e.second);
    }
    return b;
  };
  const std::string cases[] = {
      edited({{" DETECTOR1 DETECTOR_Y\r\n DETECTOR1 DETECTOR_Z\r\n", ""},
              {"DETECTOR_X translation detector DETECTOR_Y", "DETECTOR_X translation detector DETECTOR_Q"}}),
      edited({{"DETECTOR_Z translation detector .", "DETECTOR_Z translation detector DETECTOR_X"}}),
      // A detector axis of zero length (rows of the axis table slid by a damaged row).
      edited({{"DETECTOR_Z translation detector . 0 0 -1", "DETECTOR_Z translation detector . 0 0 0"}}),
  };
  for (const std::string &c : cases) {
    MiniCbf::writeBytes(scratch("axes.cbf"), c);
    DI::DiffractionImage d;
    readHeaderOf(d, scratch("axes.cbf"));
    EXPECT_STREQ(d.getFormat(), "CBF");
    EXPECT_EQ(d.getBeamCenterX(), FLT_MAX);
    EXPECT_EQ(d.getDistance(), FLT_MAX);
    EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.02f);
    EXPECT_STREQ(d.getRotationAxis(), "omega");
    const std::vector<int32_t> px = pixelsOf(d, scratch("axes.cbf"));
    ASSERT_EQ(px.size(), 15u);
    EXPECT_EQ(px[14], 15);
  }
}

// CBFlib's parser overran its stack with a category or save-frame name of a thousand characters
// (found by fuzzing): a file with a CIF name longer than 75 characters is not given to it.
TEST(FullCbf, OverlongCifNamesRefused)
{
  FullCbf f;
  const std::string path = fullFile(f);
  std::FILE *in = std::fopen(path.c_str(), "rb");
  std::string bytes(1 << 16, '\0');
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), in));
  std::fclose(in);
  const std::string after = "_diffrn.id DS1\r\n";
  const size_t at = bytes.find(after);
  ASSERT_NE(at, std::string::npos);
  const std::string inserts[] = {"_" + std::string(1300, 'c') + ".x 1\r\n",
                                 "save_" + std::string(3000, 's') + "\r\nsave_\r\n"};
  for (const std::string &insert : inserts) {
    MiniCbf::writeBytes(scratch("names.cbf"), std::string(bytes).insert(at + after.size(), insert));
    DI::DiffractionImage d;
    readHeaderOf(d, scratch("names.cbf"));
    EXPECT_STREQ(d.getFormat(), "UNKNOWN");
    EXPECT_TRUE(pixelsOf(d, scratch("names.cbf")).empty());
  }
}

// A binary section without a MIME header (the bare marker and CBFlib's own binary header) made
// CBFlib print from a byte-order text it never set (found by fuzzing): such a file is refused.
TEST(FullCbf, BinarySectionWithoutMimeHeaderRefused)
{
  const std::string header = "\x80\xe8\x03" + std::string(15, '\0') + "\n" + std::string(5, '\0') + "\n";
  const std::string marks[] = {std::string("\x0c\x1a\x04\xd5", 4), "\r\n" + std::string("\x04\xd5", 2),
                               "\r\n\x04" + std::string(80, '7') + "\xd5"};
  for (const std::string &mark : marks) {
    MiniCbf::writeBytes(scratch("nomime.cbf"), "###CBF: VERSION 1.5\r\n;" + mark + header + ";\r\n");
    DI::DiffractionImage d;
    readHeaderOf(d, scratch("nomime.cbf"));
    EXPECT_STREQ(d.getFormat(), "UNKNOWN");
    EXPECT_TRUE(pixelsOf(d, scratch("nomime.cbf")).empty());
  }
}
