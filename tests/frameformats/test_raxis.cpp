// R-AXIS image plates: the header record, the pixel records and the frame record's reader.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "RaxisFixture.h"
#include "RaxisHeader.h"

#include <cfloat>
#include <fstream>
#include <functional>
#include <sstream>

using DI::DiffractionImage;
using DI::DiffractionImageException;
using fixture::RaxisFile;

namespace {

std::string writePlate(const std::string &name, const RaxisFile &f)
{
  return fixture::write(name, f.bytes());
}

// A header using the axis table: omega, chi, phi with phi (index 2) scanned from 10 to 10.5, rows
// downward (scan direction y set).
RaxisFile axisTablePlate(int nx, int ny)
{
  RaxisFile f = RaxisFile::plate(nx, ny);
  f.putInt(836, 1);
  f.putInt(852, 3);
  f.putFloat(920, 15.0f);    // omega start and end
  f.putFloat(940, 15.0f);
  f.putFloat(924, 90.0f);    // chi start and end
  f.putFloat(944, 90.0f);
  f.putFloat(928, 10.0f);    // phi start and end
  f.putFloat(948, 10.5f);
  f.putFloat(960, 1.0f);     // omega offset
  f.putFloat(968, -2.0f);    // phi offset
  f.putInt(980, 2);
  f.putText(984, "Omega, Chi, Phi");
  return f;
}

} // namespace

TEST(RaxisPlates, AxisTableHeaderGivesGeometryInTheRecordsUnits)
{
  const std::string p = writePlate("raxis_axes.osc", axisTablePlate(2, 3));
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(p), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "R-AXIS");
  EXPECT_STREQ(d.getManufacturer(), "RIGAKU");
  EXPECT_EQ(d.getWidth(), 2);
  EXPECT_EQ(d.getHeight(), 3);
  EXPECT_FLOAT_EQ(d.getDistance(), 15.0f);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.01f);
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.01f);
  EXPECT_FLOAT_EQ(d.getWavelength(), 1.5418f);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 1.5f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 2.25f);
  // The reading of the R-AXIS reader: table value plus offset, chi and phi turned the other way,
  // the circles at the middle of the frame.
  EXPECT_FLOAT_EQ(d.getOscillationStart(), -8.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), -8.5f);
  EXPECT_STREQ(d.getRotationAxis(), "phi");
  EXPECT_FLOAT_EQ(d.getOmega(), 16.0f);
  EXPECT_FLOAT_EQ(d.getChi(), -90.0f);
  EXPECT_FLOAT_EQ(d.getPhi(), -8.25f);
  EXPECT_FALSE(d.isCylindrical());
  EXPECT_FLOAT_EQ(d.getTwoTheta(), -4.0f);
  EXPECT_FLOAT_EQ(d.m_exposureTime, 12.5f);
  EXPECT_EQ(d.m_date, "2003-05-06");
  EXPECT_EQ(d.m_serialNumber, "N/A");
  EXPECT_EQ(d.m_detectorVectors[0], 1.0f);
  EXPECT_EQ(d.m_detectorVectors[4], -1.0f);
  double axis[3];
  d.getOmegaAxis(axis);
  EXPECT_EQ(axis[2], 1.0);   // the rotation axes keep their reset values
}

TEST(RaxisPlates, OldStyleFieldsWithoutAnAxisTable)
{
  // No axis table: a phi scan, or an omega scan on a CS goniometer; omega and chi negated.
  for (const char *device : {"R-AXIS4   ", "R-AXIS-CS "}) {
    RaxisFile f = RaxisFile::plate(2, 2);
    f.putText(0, device);
    DiffractionImage d;
    d.readHeader(writePlate("raxis_old.osc", f));
    const bool cs = std::string(device).find("CS") != std::string::npos;
    EXPECT_STREQ(d.getRotationAxis(), cs ? "omega" : "phi") << device;
    EXPECT_FLOAT_EQ(d.getOscillationStart(), 3.0f) << device;
    EXPECT_FLOAT_EQ(d.getOscillationEnd(), 4.0f) << device;
    EXPECT_FLOAT_EQ(cs ? d.getOmega() : d.getPhi(), 3.5f) << device;
    EXPECT_FLOAT_EQ(cs ? d.getPhi() : d.getOmega(), -7.0f) << device;
    EXPECT_FLOAT_EQ(d.getChi(), -95.0f) << device;
  }
  // A table axis beyond omega, chi and phi keeps its name (no reader scans it); chi is scanned
  // the other way.
  RaxisFile f = axisTablePlate(2, 2);
  f.putInt(980, 3);
  f.putText(984, "Omega, Chi, Phi, 2theta");
  DiffractionImage d;
  d.readHeader(writePlate("raxis_names.osc", f));
  EXPECT_STREQ(d.getRotationAxis(), "2theta");
  f.putInt(980, 1);
  f.putFloat(944, 91.0f);
  d.readHeader(writePlate("raxis_names.osc", f));
  EXPECT_STREQ(d.getRotationAxis(), "chi");
  EXPECT_FLOAT_EQ(d.getOscillationStart(), -90.0f);
  EXPECT_FLOAT_EQ(d.getOscillationEnd(), -91.0f);
  f.putInt(448, 1);
  d.readHeader(writePlate("raxis_names.osc", f));
  EXPECT_TRUE(d.isCylindrical());
}

TEST(RaxisPlates, ScanDirectionFlagsSetTheDetectorVectors)
{
  struct Case { int dirX, dirY, frontBack; float fastX, slowY; };
  const Case cases[] = {{0, 0, 0, 1, 1}, {1, 0, 0, -1, 1}, {0, 5, 0, 1, -1},
                        {0, 0, 1, -1, 1}, {1, 1, 1, 1, -1}, {0, 0, 2, 1, 1}};
  for (const Case &c : cases) {
    RaxisFile f = RaxisFile::plate(2, 2);
    f.putInt(832, c.dirX);
    f.putInt(836, c.dirY);
    f.putInt(840, c.frontBack);
    DiffractionImage d;
    d.readHeader(writePlate("raxis_dirs.osc", f));
    EXPECT_EQ(d.m_detectorVectors[0], c.fastX) << c.dirX << c.dirY << c.frontBack;
    EXPECT_EQ(d.m_detectorVectors[4], c.slowY) << c.dirX << c.dirY << c.frontBack;
    EXPECT_EQ(d.m_detectorVectors[1] + d.m_detectorVectors[2] + d.m_detectorVectors[3]
                  + d.m_detectorVectors[5], 0.0f);
  }
}

TEST(RaxisPlates, PixelsAreUnsignedAndInFileOrder)
{
  // Header record longer than 1400 bytes (record length 2 nx = 1600): the rest is skipped.
  for (int nx : {3, 800}) {
    RaxisFile f = RaxisFile::plate(nx, 2);
    f.putInt(836, 1);
    f.pixels[0] = 0x8000;
    f.pixels[1] = 0xFFFF;
    const std::string p = writePlate("raxis_pixels.osc", f);
    DiffractionImage d;
    d.readImage(p);
    ASSERT_TRUE(d.hasImage()) << nx;
    EXPECT_STREQ(d.getFormat(), "R-AXIS");
    EXPECT_EQ(d.getImage()[0], 32768);
    EXPECT_EQ(d.getImage()[1], 65535);
    for (int i = 2; i < nx * 2; ++i)
      ASSERT_EQ(d.getImage()[i], f.pixels[i]) << nx << " " << i;
  }
}

TEST(RaxisPlates, ScanDirectionsAreUndoneInTheBufferAndTheBeam)
{
  // 3 x 2 pixels 1 8 15 / 22 29 36, beam at column 1.5 and row 2.25 as stored.
  struct Case { int dirX, dirY; std::vector<int32_t> pixels; float column, row; };
  const Case cases[] = {{0, 1, {1, 8, 15, 22, 29, 36}, 1.5f, 2.25f},
                        {0, 0, {22, 29, 36, 1, 8, 15}, 1.5f, -1.25f},
                        {1, 1, {15, 8, 1, 36, 29, 22}, 0.5f, 2.25f},
                        {1, 0, {36, 29, 22, 15, 8, 1}, 0.5f, -1.25f}};
  for (const Case &c : cases) {
    RaxisFile f = RaxisFile::plate(3, 2);
    f.putInt(832, c.dirX);
    f.putInt(836, c.dirY);
    DiffractionImage d;
    d.readImage(writePlate("raxis_dirs.osc", f));
    ASSERT_TRUE(d.hasImage());
    EXPECT_EQ(std::vector<int32_t>(d.getImage(), d.getImage() + 6), c.pixels) << c.dirX << c.dirY;
    EXPECT_FLOAT_EQ(d.getBeamCenterX(), c.column) << c.dirX << c.dirY;
    EXPECT_FLOAT_EQ(d.getBeamCenterY(), c.row) << c.dirX << c.dirY;
  }
}

TEST(RaxisPlates, StreamFunctionsCheckTheCallersArray)
{
  RaxisFile f = RaxisFile::plate(4, 2);
  const fixture::Bytes b = f.bytes();
  const std::string data(b.begin(), b.end());
  {
    std::istringstream in(data);
    DI::RaxisHeader h;
    ASSERT_TRUE(DI::readRaxisHeader(in, h));
    EXPECT_EQ(h.nx, 4);
    EXPECT_EQ(h.numberOfRecords, 2);
    EXPECT_FLOAT_EQ(h.cameraLength, 150.0f);
    EXPECT_EQ(DI::raxisPixelValues(h), 8);
  }
  {
    std::istringstream in(data);
    std::vector<uint16_t> px(8);
    ASSERT_TRUE(DI::readRaxisImage(in, px.data(), px.size()));
    EXPECT_EQ(px, f.pixels);
  }
  {
    // Records announce 8 values, the array holds 7: nothing is written.
    std::istringstream in(data);
    std::vector<uint16_t> px(8, 0xABCD);
    EXPECT_FALSE(DI::readRaxisImage(in, px.data(), 7));
    EXPECT_EQ(px, std::vector<uint16_t>(8, 0xABCD));
  }
  {
    std::istringstream in(data.substr(0, data.size() - 1));
    std::vector<uint16_t> px(8);
    EXPECT_FALSE(DI::readRaxisImage(in, px.data(), px.size()));
  }
  {
    std::istringstream in(data.substr(0, 1399));
    DI::RaxisHeader h;
    EXPECT_FALSE(DI::readRaxisHeader(in, h));
  }
}

TEST(RaxisPlates, DamagedFilesAreRefusedOrReported)
{
  // Refused at the header: the format becomes "UNKNOWN" and no pixels are delivered.
  struct Refused { const char *name; std::function<void(RaxisFile &)> edit; std::size_t cut; };
  const Refused refused[] = {
      {"short_header", [](RaxisFile &) {}, 1399},
      {"nx_zero", [](RaxisFile &f) { f.putInt(768, 0); }, 0},
      {"ny_negative", [](RaxisFile &f) { f.putInt(772, -3); }, 0},
      {"absurd_size", [](RaxisFile &f) { f.putInt(768, INT32_MAX); f.putInt(772, INT32_MAX); }, 0},
      {"beyond_file", [](RaxisFile &f) { f.putInt(772, 1000); }, 0},
      {"truncated_pixels", [](RaxisFile &) {}, 1400 + 2 * 4 * 3 - 1},
      {"header_record_beyond_file", [](RaxisFile &f) { f.putInt(784, 100000); }, 1400 + 2 * 4 * 3},
  };
  for (const Refused &c : refused) {
    RaxisFile f = RaxisFile::plate(4, 3);
    c.edit(f);
    fixture::Bytes b = f.bytes();
    if (c.cut)
      b.resize(c.cut);
    const std::string p = fixture::write("raxis_refused.osc", b);
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(p), DI::HeaderOk) << c.name;
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << c.name;
    d.readImage(p);
    EXPECT_FALSE(d.hasImage()) << c.name;
  }

  // Records that do not hold exactly the image: an error, no pixels.
  const std::string path = fixture::path("raxis_records.osc");
  for (auto records : {std::pair<int, int>{8, 4}, {8, 2}, {0, 3}, {-8, 3}, {8, -1}}) {
    RaxisFile f = RaxisFile::plate(4, 3);
    f.putInt(784, records.first);
    f.putInt(788, records.second);
    f.pixels.resize(4 * 4 + 4, 1);   // file long enough for every variant
    fixture::write("raxis_records.osc", f.bytes());
    DiffractionImage d;
    EXPECT_EQ(thrownMessage([&] { d.readImage(path); }), "error reading RAXIS file: " + path)
        << records.first << " x " << records.second;
    EXPECT_FALSE(d.hasImage());
  }

  // An unopenable file detected as R-AXIS goes through the family's own messages.
  DiffractionImage d;
  d.m_fileName = fixture::path("no_such_plate.osc");
  EXPECT_EQ(thrownMessage([&] { d.readRaxisFrameHeader(); }),
            "error opening RAXIS file: " + d.m_fileName);
  EXPECT_EQ(thrownMessage([&] { d.readRaxisFrameImage(); }),
            "error opening RAXIS file: " + d.m_fileName);
}
