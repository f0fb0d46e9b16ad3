// Damaged frames: every truncation and many corruptions of small valid files of each family must
// end in a refusal or the library's exception, never in a crash, an over-read or pixels that
// were not read. Run under the sanitizers, this is the main guard of the readers' bounds.
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "RaxisFixture.h"
#include "SmvFixture.h"

#include <set>

using DI::DiffractionImage;
using DI::DiffractionImageException;
using namespace fixture;

namespace {

// The dimensions are given twice, once for the header text and once for the pixel block. They must
// agree, or the intact file would already be refused.
Bytes adscFixture()
{
  SmvPixels px;
  px.width = 6;
  px.height = 4;
  return smvBytes(adscHeader(6, 4), px);
}

Bytes saturnFixture()
{
  SmvHeader h = {{"HEADER_BYTES", "512"}, {"CCD_DETECTOR_DESCRIPTION", "Saturn"},
                 {"BYTE_ORDER", "big_endian"}, {"SIZE1", "5"}, {"SIZE2", "3"},
                 {"SCAN_WAVELENGTH", "0.71"}, {"CCD_SPATIAL_BEAM_POSITION", "1 2"},
                 {"CCD_DETECTOR_SIZE", "5 3"}, {"CCD_GONIO_NAMES", "Dist 2Theta"},
                 {"CCD_GONIO_VALUES", "40 5"}, {"ROTATION", "0 1"}, {"ROTATION_AXIS_NAME", "Omega"}};
  SmvPixels px;
  px.width = 5;
  px.height = 3;
  // The pixel bytes must follow the header's BYTE_ORDER, and the 5 by 3 block its SIZE1 and SIZE2.
  px.bigEndian = true;
  return smvBytes(h, px);
}

Bytes dtrekFixture()
{
  SmvHeader h = {{"HEADER_BYTES", "512"}, {"DTREK_VERSION", "d*TREK"}, {"BYTE_ORDER", "little_endian"},
                 {"DATA_TYPE", "long int"}, {"SIZE1", "3"}, {"SIZE2", "4"}, {"SCAN_WAVELENGTH", "1.54"},
                 {"ROTATION", "0 1"}, {"ROTATION_AXIS_NAME", "Omega"}, {"CRYSTAL_GONIO_VALUES", "1 2 3"},
                 {"DETECTOR_NAMES", "RX_"}, {"RX_DETECTOR_VECTORS", "0 -1 0 -1 0 0"},
                 {"RX_SPATIAL_BEAM_POSITION", "1 1"}, {"RAXIS_COMPRESSION_RATIO", "8"}};
  SmvPixels px;
  px.width = 3;
  px.height = 4;
  // Four bytes per pixel match the header's "long int".
  px.bytesPerPixel = 4;
  return smvBytes(h, px);
}

Bytes raxisFixture()
{
  RaxisFile f = RaxisFile::plate(5, 3);
  f.putInt(852, 3);
  f.putFloat(928, 1.0f);
  f.putInt(980, 2);
  f.putText(984, "omega chi phi");
  return f.bytes();
}

const std::set<std::string> kFormats = {"SMV", "DTREK", "R-AXIS", "UNKNOWN", "not readable",
                                        "not existent"};

// Reads the file both ways and checks what a caller may rely on.
void readBothWays(const std::string &path, const std::string &what)
{
  // One record serves both reads, so the pixel read also has to cope with whatever an accepted,
  // refused or interrupted header read left in it.
  DiffractionImage d;
  int32_t headerWidth = -1, headerHeight = -1;
  bool headerAccepted = false;
  // Only the library's own exception counts as a proper report. Another exception type, such as
  // one from a failed allocation, escapes from here and fails the test.
  try {
    const DI::HeaderStatus s = d.readHeader(path);
    // The status alone is not enough: a header counts as accepted only if the format was
    // recognised too. If the read throws, the flag stays false and the size comparison further
    // down is skipped.
    headerAccepted = s == DI::HeaderOk && std::string(d.getFormat()) != "UNKNOWN";
    if (headerAccepted) {
      headerWidth = d.getWidth();
      headerHeight = d.getHeight();
    }
    EXPECT_TRUE(kFormats.count(d.m_format)) << what << ": format " << d.m_format;
  } catch (const DiffractionImageException &) {
  }

  try {
    d.readImage(path);
  } catch (const DiffractionImageException &) {
    EXPECT_FALSE(d.hasImage()) << what << ": pixels left after a failed read";
    return;
  }
  // Returning without an exception and without pixels is a valid refusal, so there is nothing more
  // to check.
  if (!d.hasImage())
    return;
  ASSERT_STRNE(d.getFormat(), "UNKNOWN") << what;
  ASSERT_GT(d.getWidth(), 0) << what;
  ASSERT_GT(d.getHeight(), 0) << what;
  // A header accepted alone describes the buffer that the pixel read delivers.
  if (headerAccepted) {
    EXPECT_EQ(d.getWidth(), headerWidth) << what;
    EXPECT_EQ(d.getHeight(), headerHeight) << what;
  }
  // Touch every value: the sanitizer reports a buffer smaller than its dimensions.
  int64_t sum = 0;
  const int32_t *img = d.getImage();
  // The product is widened to 64 bits before multiplying, so that damaged dimensions cannot
  // overflow the loop bound.
  for (int64_t i = 0; i < int64_t(d.getWidth()) * d.getHeight(); ++i)
    sum += img[i];
  (void)sum;
}

struct Family {
  const char *name;
  Bytes (*make)();
};

const Family kFamilies[] = {{"adsc", adscFixture}, {"saturn", saturnFixture},
                            {"dtrek", dtrekFixture}, {"raxis", raxisFixture}};

} // namespace

TEST(DamagedFrames, IntactFixturesAreRead)
{
  // The other tests accept refusals, so they would pass on fixtures that no reader recognises.
  // This test shows that the undamaged bytes get as far as the pixels.
  for (const Family &f : kFamilies) {
    const std::string p = write(std::string("intact_") + f.name, f.make());
    DiffractionImage d;
    ASSERT_EQ(d.readHeader(p), DI::HeaderOk) << f.name;
    ASSERT_STRNE(d.getFormat(), "UNKNOWN") << f.name;
    d.readImage(p);
    EXPECT_TRUE(d.hasImage()) << f.name;
  }
}

TEST(DamagedFrames, EveryTruncationIsRefusedOrReported)
{
  for (const Family &f : kFamilies) {
    const Bytes full = f.make();
    const std::string p = path(std::string("truncated_") + f.name);
    // Lengths run from the empty file to one byte short of the whole. The full length is left out
    // because it must deliver pixels.
    for (std::size_t len = 0; len < full.size(); ++len) {
      write(std::string("truncated_") + f.name, Bytes(full.begin(), full.begin() + len));
      readBothWays(p, std::string(f.name) + " cut at " + std::to_string(len));
      // readBothWays tolerates delivered pixels, but a truncated file must not yield them. A fresh
      // record makes this stricter check independent of an earlier header read.
      DiffractionImage d;
      try {
        d.readImage(p);
      } catch (const DiffractionImageException &) {
      }
      EXPECT_FALSE(d.hasImage()) << f.name << " cut at " << len << " delivered pixels";
    }
  }
}

TEST(DamagedFrames, CorruptedBytesNeverCrash)
{
  const unsigned char values[] = {0x00, 0xFF, 0x7F, 0x80, '\n', '\r', '}', '=', ';', '9', '-', ' '};
  for (const Family &f : kFamilies) {
    const Bytes full = f.make();
    const std::string name = std::string("corrupt_") + f.name;
    const std::string p = path(name);
    for (std::size_t at = 0; at < full.size(); ++at) {
      // Text headers: every byte; binary header: the first and last byte of every field; the
      // pixel areas: a sample.
      const bool binary = std::string(f.name) == "raxis";
      // In the binary header the bytes at both ends of a four-byte word are damaged, for example
      // 852 and 855, so the most significant byte is hit in either byte order.
      const bool inHeader = binary ? at < 1024 && (at % 4 == 0 || at % 4 == 3) : at < 512;
      if (!inHeader && at % 97 != 0)
        continue;
      for (unsigned char v : values) {
        // Starting from the full copy keeps the damage to one byte per file.
        Bytes b = full;
        b[at] = v;
        write(name, b);
        readBothWays(p, std::string(f.name) + " byte " + std::to_string(at) + "=" + std::to_string(v));
      }
    }
  }
}

TEST(DamagedFrames, ExtremeRaxisFieldsNeverCrash)
{
  const int offsets[] = {768, 772, 784, 788, 852, 980};
  // The list holds both ends of the 32-bit range, and 5 and 6 are the plate's width and one more.
  const int32_t values[] = {0, -1, 1, 2, 1399, 1400, 1401, INT32_MAX, INT32_MIN, 0x10000, 5, 6};
  const std::string p = path("raxis_extreme.osc");
  for (int off : offsets)
    for (int32_t v : values) {
      RaxisFile f = RaxisFile::plate(5, 3);
      f.putInt(off, v);
      Bytes b = f.header;   // the fixture's own padding must not follow the damaged length
      for (uint16_t px : f.pixels)
        putBE16(b, px);
      write("raxis_extreme.osc", b);
      readBothWays(p, "offset " + std::to_string(off) + "=" + std::to_string(v));
    }
}

TEST(DamagedFrames, ExtremeSmvValuesNeverCrash)
{
  const char *keys[] = {"HEADER_BYTES", "SIZE1", "SIZE2", "PIXEL_SIZE", "BEAM_CENTER_X ", "OSC_START"};
  // Among these, 99999999999999 does not fit 32 bits, 1e39 is beyond the largest float and 1e-45
  // is below the smallest normal one.
  const char *values[] = {"0", "-1", "2147483647", "-2147483648", "99999999999999", "1e39", "nan",
                          "inf", "", " ", "+", "-", "0x10", "4096", "4097", "1e-45"};
  const std::string p = path("adsc_extreme.img");
  for (const char *k : keys)
    for (const char *v : values) {
      SmvHeader h = adscHeader(6, 4);
      setKey(h, k, v);
      // The pixel block stays 6 by 4 whatever the header claims, so a large SIZE1 asks for more
      // data than the file holds.
      SmvPixels px;
      px.width = 6;
      px.height = 4;
      write("adsc_extreme.img", smvBytes(h, px));
      readBothWays(p, std::string(k) + "=" + v);
    }
}
