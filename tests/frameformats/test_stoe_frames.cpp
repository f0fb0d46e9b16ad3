// Stoe X-Area frames in the frame record: the header's geometry in record units, the pixels, and
// files the X-Area module refuses.
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "StoeXAreaWriter.h"

#include <cfloat>
#include <cstdlib>

using DI::DiffractionImage;
using fixture::StoeFrame;
using fixture::StoeLayout;
using fixture::smallStoeFrame;

namespace {

std::string writeFrame(const std::string &name, const std::vector<uint8_t> &bytes)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  const std::string path = (dir ? std::string(dir) + "/" : testing::TempDir()) + name;
  EXPECT_TRUE(fixture::writeFile(path, bytes));
  return path;
}

} // namespace

TEST(StoeFrames, HeaderInRecordUnits)
{
  StoeFrame f = smallStoeFrame();
  f.x0 = 10, f.x1 = 1013, f.y0 = 20, f.y1 = 1003;
  f.distance = 120, f.pixelSize = 0.15, f.wavelength = 0.56083;
  f.twoTheta = 15, f.omega = -20, f.chi = -90, f.phi = 35;
  f.scanAxis = 0;
  DiffractionImage d;
  ASSERT_EQ(d.readHeader(writeFrame("header.xi", fixture::buildStoeXArea(f))), DI::HeaderOk);
  EXPECT_STREQ(d.getFormat(), "stoe");
  EXPECT_STREQ(d.getManufacturer(), "stoe");
  EXPECT_EQ(d.getWidth(), 4);
  EXPECT_EQ(d.getHeight(), 3);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 511.5f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 511.5f);
  EXPECT_FLOAT_EQ(d.getDistance(), 12.0f);
  EXPECT_FLOAT_EQ(d.getPixelSizeX(), 0.015f);
  EXPECT_FLOAT_EQ(d.m_pixelSizeY, 0.015f);
  EXPECT_FLOAT_EQ(d.getWavelength(), 0.56083f);
  EXPECT_FLOAT_EQ(d.getTwoTheta(), 15.0f);
  EXPECT_FLOAT_EQ(d.getOmega(), -20.0f);
  EXPECT_FLOAT_EQ(d.getPhi(), 35.0f);
  EXPECT_FLOAT_EQ(d.getChi(), 180.0f);

  // The scan axis; the frame's own scan width is not read, so start and end are equal.
  struct Case {
    int32_t code;
    const char *axis;
    float angle;
  };
  for (const Case &c : {Case{0, "phi", 35.0f}, Case{1, "omega", -20.0f}, Case{2, "", FLT_MAX}, Case{-1, "", FLT_MAX}}) {
    f.scanAxis = c.code;
    ASSERT_EQ(d.readHeader(writeFrame("axis.xi", fixture::buildStoeXArea(f))), DI::HeaderOk);
    EXPECT_STREQ(d.getRotationAxis(), c.axis) << c.code;
    EXPECT_EQ(d.getOscillationStart(), c.angle) << c.code;
    EXPECT_EQ(d.getOscillationEnd(), c.angle) << c.code;
  }
}

TEST(StoeFrames, PixelsPlainAndPacked)
{
  DiffractionImage d;
  for (bool packed : {false, true}) {
    StoeFrame f = smallStoeFrame();
    f.packed = packed;
    if (packed) f.pixels[3] = -40000;  // signed values survive the packing
    d.readImage(writeFrame("pixels.xi", fixture::buildStoeXArea(f)));
    EXPECT_STREQ(d.getFormat(), "stoe");
    const int32_t *p = d.getImage();
    EXPECT_EQ(std::vector<int32_t>(p, p + 12), f.pixels) << packed;
  }

  // Overflow counts that disagree with the codes are reported, and the frame is delivered.
  StoeFrame f = smallStoeFrame();
  f.packed = true;
  f.pixels[7] = 1000;  // 16-bit steps only, so the 32-bit table stays empty
  std::vector<uint8_t> b = fixture::buildStoeXArea(f);
  b.insert(b.end(), {0, 0});  // room for one more 16-bit value than the codes use
  fixture::putInt32(b, StoeLayout::ImageEntry + StoeLayout::EntryLength,
                    int32_t(b.size() - StoeLayout::ImageBlock));
  const int32_t announced = b[StoeLayout::HeaderBlock + 348];
  fixture::putInt32(b, StoeLayout::HeaderBlock + 348, announced + 1);
  testing::internal::CaptureStdout();
  d.readImage(writeFrame("mismatch.xi", b));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " uncompressImage(): corrupt imagedata ");
  const int32_t *p = d.getImage();
  EXPECT_EQ(std::vector<int32_t>(p, p + 12), f.pixels);
}

TEST(StoeFrames, RefusedFilesDeliverNoPixels)
{
  // A header the module refuses: format "UNKNOWN"; a refused image block: no pixels.
  std::vector<uint8_t> b = fixture::buildStoeXArea(smallStoeFrame());
  fixture::putInt32(b, StoeLayout::TocCount, 0x7fffffff);
  DiffractionImage d;
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.readHeader(writeFrame("refused.xi", b)), DI::HeaderOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " readXImage(): error reading toc ");
  EXPECT_STREQ(d.getFormat(), "UNKNOWN");
  d.readImage(writeFrame("refused.xi", b));
  EXPECT_STREQ(d.getFormat(), "UNKNOWN");
  EXPECT_FALSE(d.hasImage());

  for (bool packed : {false, true}) {
    StoeFrame f = smallStoeFrame();
    f.packed = packed;
    b = fixture::buildStoeXArea(f);
    b.resize(b.size() - 3);
    fixture::putInt32(b, StoeLayout::ImageEntry + StoeLayout::EntryLength,
                      int32_t(b.size() - StoeLayout::ImageBlock));
    testing::internal::CaptureStdout();
    d.readImage(writeFrame("short.xi", b));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              packed ? " uncompressImage(): corrupt imagedata " : " readXImage(): corrupt file ");
    EXPECT_STREQ(d.getFormat(), "stoe");
    EXPECT_FALSE(d.hasImage()) << packed;
  }
}
