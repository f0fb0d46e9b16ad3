// The frame record: reset state, detection, dispatch status, the raw pixel reader and the buffer
// operations.
#include "ThrownMessage.h"
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "FifoWatch.h"
#include "FixtureFiles.h"
#include "FrameIo.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

using DI::DiffractionImage;
using DI::DiffractionImageException;
using fixture::Bytes;

namespace {

// FLT_MAX and INT32_MAX mark values that are not known, whereas exposure time and detector vectors
// start at 0. Format and file name are not looked at here; the callers check them.
void expectResetState(DiffractionImage &d)
{
  EXPECT_EQ(d.m_headerSize, 0);
  EXPECT_FALSE(d.m_bigEndian);
  EXPECT_EQ(d.getWidth(), INT32_MAX);
  EXPECT_EQ(d.getHeight(), INT32_MAX);
  for (float v : {d.m_beamCenterX, d.m_beamCenterY, d.m_distance, d.m_wavelength, d.m_twoTheta,
                  d.m_omega, d.m_phi, d.m_chi, d.m_oscillationStart, d.m_oscillationEnd,
                  d.m_pixelSizeX, d.m_pixelSizeY})
    EXPECT_EQ(v, FLT_MAX);
  EXPECT_TRUE(d.m_keyValues.empty());
  EXPECT_TRUE(d.m_keyOrder.empty());
  EXPECT_EQ(d.m_date, "");
  EXPECT_STREQ(d.getRotationAxis(), "");
  EXPECT_EQ(d.m_serialNumber, "unknown");
  EXPECT_EQ(d.m_exposureTime, 0.0f);
  EXPECT_FALSE(d.hasImage());
  EXPECT_EQ(d.m_bytesPerPixel, 2);
  for (float v : d.m_detectorVectors)
    EXPECT_EQ(v, 0.0f);
  double a[3];
  d.getOmegaAxis(a);
  EXPECT_EQ(a[0], 0.0); EXPECT_EQ(a[1], 0.0); EXPECT_EQ(a[2], 1.0);
  d.getPhiAxis(a);
  EXPECT_EQ(a[0], 0.0); EXPECT_EQ(a[1], 0.0); EXPECT_EQ(a[2], 1.0);
  d.getChiAxis(a);
  EXPECT_EQ(a[0], 1.0); EXPECT_EQ(a[1], 0.0); EXPECT_EQ(a[2], 0.0);
  EXPECT_STREQ(d.getManufacturer(), "");
  // ASSERT keeps a dirty header from printing a message for each byte. It leaves only this helper,
  // so it stands last, where no other check is skipped.
  for (unsigned char c : d.m_header)
    ASSERT_EQ(c, 0);
}

} // namespace

TEST(FrameRecord, ConstructedAndResetRecordsHoldTheResetValues)
{
  DiffractionImage d;
  expectResetState(d);
  EXPECT_STREQ(d.getFormat(), "");

  // Dirty every field, then reset.
  d.m_width = 3; d.m_height = 2; d.m_bytesPerPixel = 4; d.m_bigEndian = true; d.m_headerSize = 9;
  d.m_beamCenterX = d.m_pixelSizeY = d.m_chi = 1.0f;
  d.m_keyValues["size1"] = "3"; d.m_keyOrder.push_back("SIZE1");
  d.m_date = "x"; d.m_rotationAxis = "phi"; d.m_serialNumber = "N/A"; d.m_exposureTime = 2;
  d.m_detectorVectors[1] = -1; d.m_omegaAxis[2] = -1; d.m_phiAxis[0] = 5; d.m_chiAxis[0] = -1;
  d.m_header[100] = 7; d.m_manufacturer = "ADSC"; d.m_format = "SMV"; d.m_fileName = "f";
  // The size was set above, as allocateImage works from m_width and m_height. With a buffer
  // present, reset() also has to drop the pixels, which hasImage() then shows.
  d.allocateImage();
  d.reset();
  expectResetState(d);
  EXPECT_STREQ(d.getFormat(), "");
  EXPECT_EQ(d.m_fileName, "");
}

TEST(FrameRecord, ExceptionPrintsItsConsoleLine)
{
  testing::internal::CaptureStdout();
  // The constructor does the printing: nothing is thrown, so the capture must start before this
  // line. The blank before the line feed is part of the expected text.
  DiffractionImageException e("bad size");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception: bad size \n");
  EXPECT_EQ(e.message, "bad size");
}

TEST(FrameRecord, DetectsTheFormatFromTheFirstFourCharacters)
{
  struct Case { const char *name; std::string bytes; const char *tag; };
  // CR LF counts as one character, a lone CR does not. "{\r\nab" therefore has four characters and
  // is recognised, while the five bytes "\r\n{\r\n" shrink to three and are "not readable". Four
  // characters that match no rule give "unknown" instead.
  const Case cases[] = {
      {"mar", std::string("II*\0xxxx", 8), "mar"},
      {"mar_single_I", "I*II", "unknown"},
      {"adsc_brace_lf", "{\nHEADER", "adsc"},
      {"adsc_lf_brace", "\n{\nX", "adsc"},
      {"adsc_brace_crlf", "{\r\nHEADER", "adsc"},
      {"adsc_crlf_brace", "\r\n{\r\nX", "adsc"},
      {"brace_cr_only", "{\rxx", "unknown"},
      {"brace_blank", "{ \nx", "unknown"},
      {"raxis", "RAXIS-IV", "raxis"},
      {"raxis_dash", "R-AXIS4", "raxis"},
      {"raxis_wrong", "RAXX", "unknown"},
      {"cbf", "###CBF", "cbf"},
      {"cbf_two", "##_CBF", "unknown"},
      {"bruker", "FORMAT :", "bruker"},
      {"bruker_wrong", "FORX", "unknown"},
      {"oxford", "OD SAPPHIRE", "oxford"},
      {"oxford_wrong", "ODX ", "unknown"},
      {"stoe", "STOE", "stoe"},
      {"stoe_wrong", "STOP", "unknown"},
      {"other", "abcd", "unknown"},
      {"three_after_crlf", "{\r\nab", "adsc"},
      {"three_bytes", "III", "not readable"},
      {"crlf_makes_three", "\r\n{\r\n", "not readable"},
      {"short_after_crlf", "\r\n{x", "not readable"},
      {"empty", "", "not readable"},
  };
  for (const Case &c : cases) {
    // The case name becomes part of the file name, so it has to be unique in the table.
    const std::string p = fixture::write(std::string("detect_") + c.name, c.bytes);
    EXPECT_EQ(DiffractionImage::detectFormat(p), c.tag) << c.name;
  }
  EXPECT_EQ(DiffractionImage::detectFormat(fixture::path("no_such_file")), "not existent");
}

TEST(FrameRecord, ReadHeaderReportsMissingShortAndUnrecognisedFiles)
{
  DiffractionImage d;
  EXPECT_EQ(d.readHeader(fixture::path("no_such_file")), DI::NotExistent);
  EXPECT_STREQ(d.getFormat(), "not existent");
  // The name is stored even though the file could not be opened.
  EXPECT_EQ(d.m_fileName, fixture::path("no_such_file"));

  EXPECT_EQ(d.readHeader(fixture::write("three.img", "abc")), DI::NotReadable);
  EXPECT_STREQ(d.getFormat(), "not readable");

  // Matches no rule and is no MAR file.
  const std::string garbage = fixture::write("garbage.img", std::string(600, 'z'));
  EXPECT_EQ(d.readHeader(garbage), DI::UnsupportedFormat);
  // readHeader leaves "UNKNOWN" in capitals as the format, unlike the "unknown" that detectFormat
  // returns.
  EXPECT_STREQ(d.getFormat(), "UNKNOWN");
  // readImage does not throw for an unsupported file. The failure shows in hasImage(), and as an
  // exception once getImage() is called.
  d.readImage(garbage);
  EXPECT_FALSE(d.hasImage());
  EXPECT_EQ(thrownMessage([&] { d.getImage(); }), "image is NULL");

  // readImage on missing and short files reads nothing.
  d.readImage(fixture::path("no_such_file"));
  EXPECT_STREQ(d.getFormat(), "not existent");
  EXPECT_FALSE(d.hasImage());
}

// Frames are opened only when they are regular files once links are followed: a link to a FIFO
// or a device, or a folder, reads as a missing file at once and is never waited on.
TEST(FrameRecord, OnlyRegularFilesAreOpened)
{
  // Outside the data folder, whose files seed the fuzzer.
  char folder[] = "/tmp/ruvex_regularXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  // Held by pointer so that the watch can be ended before the folder is removed further down.
  auto fifo = std::make_unique<FifoWatch>(dir + "/fifo");
  ASSERT_TRUE(fifo->Made());
  const struct {
    const char *Link;
    std::string Target;
    const char *Reason;
  } cases[] = {{"/fifo.sfrm", dir + "/fifo", "FIFO"},
               {"/zero.img", "/dev/zero", "device"},
               {"/folder.cbf", dir, "folder"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Link);
    const std::string link = dir + c.Link;
    ASSERT_EQ(symlink(c.Target.c_str(), link.c_str()), 0);
    DiffractionImage d;
    EXPECT_EQ(d.readHeader(link), DI::NotExistent);
    d.readImage(link);
    EXPECT_FALSE(d.hasImage());
    std::string why;
    EXPECT_EQ(DI::openRegularFile(link, &why), nullptr);
    EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    // -1 stands for no regular file, which keeps it apart from the size 0 of an empty one.
    EXPECT_EQ(DI::fileSizeOf(link), -1);
    // Each link is removed in its own round, because rmdir at the end succeeds only on an empty
    // folder.
    unlink(link.c_str());
  }
  std::string why;
  EXPECT_EQ(DI::openRegularFile(dir + "/none", &why), nullptr);
  EXPECT_EQ(why, "No such file or directory");

  // A link to a regular file opens as the file.
  const std::string file = dir + "/frame.img";
  fixture::Bytes bytes{'a', 'b', 'c', 'd', 'e'};
  FILE *out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  ASSERT_EQ(symlink(file.c_str(), (dir + "/link.img").c_str()), 0);
  FILE *in = DI::openRegularFile(dir + "/link.img");
  ASSERT_NE(in, nullptr);
  // The buffer is zeroed and longer than the file, so the five bytes read are followed by a
  // terminator and can be compared as a string.
  char read[8] = {};
  EXPECT_EQ(std::fread(read, 1, sizeof read, in), 5u);
  EXPECT_STREQ(read, "abcde");
  std::fclose(in);
  unlink((dir + "/link.img").c_str());
  unlink(file.c_str());
  // The watch is asked before it is destroyed, and it is destroyed before rmdir, which needs the
  // FIFO gone from the folder.
  EXPECT_FALSE(fifo->Released()) << "a reader waited on the FIFO";
  fifo.reset();
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(FrameRecord, RecognisedFamiliesThatRefuseTheirHeaderDeliverNoPixels)
{
  // Files that pass detection but hold no valid header of their family.
  const std::pair<const char *, std::string> files[] = {
      {"refused.cbf", "###\n"}, {"refused.sfrm", "FORM\n"}, {"refused.ox", "OD x"},
      {"refused.xi", "STOE"}, {"refused.osc", "RAXIS"}, {"refused_smv.img", "{\r\nA=1;\r\n}\r\n"},
      {"refused_lf_first.img", "\n{\nA=1;\n}\n"}};
  for (const auto &f : files) {
    const std::string p = fixture::write(f.first, f.second);
    DiffractionImage d;
    // HeaderOk says only that the family was detected. That its reader refused the header shows in
    // the format "UNKNOWN", so a caller has to look at both.
    EXPECT_EQ(d.readHeader(p), DI::HeaderOk) << f.first;
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << f.first;
    d.readImage(p);
    EXPECT_STREQ(d.getFormat(), "UNKNOWN") << f.first;
    EXPECT_FALSE(d.hasImage()) << f.first;
  }
}

// ---------------------------------------------------------------------------------------------
// Raw pixel reader

namespace {

// A file of `header` bytes (a recognisable pattern) followed by the given pixel bytes.
std::string rawFile(const std::string &name, int header, const Bytes &pixels)
{
  Bytes b;
  // The pattern repeats every 251 bytes, out of step with powers of two, so a header read from a
  // wrong offset is unlikely to match. Byte 15 holds 15 and byte 4095 holds 79.
  for (int i = 0; i < header; ++i)
    b.push_back(static_cast<unsigned char>(i % 251));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return fixture::write(name, b);
}

// The reader takes size, pixel width and byte order from the record, so the caller sets those
// members first. If no pixels were read, getImage() throws instead of giving a null range.
std::vector<int32_t> readRaw(DiffractionImage &d, const std::string &path, int header)
{
  d.readRawImage(path, header);
  return std::vector<int32_t>(d.getImage(), d.getImage() + d.m_width * d.m_height);
}

} // namespace

TEST(RawPixelReader, ConvertsByteOrderDataTypeAndOverflowRatio)
{
  struct Case {
    const char *name;
    int bytesPerPixel;
    bool bigEndian;
    const char *ratio;   // nullptr: key absent
    std::vector<uint32_t> stored;
    std::vector<int32_t> expected;
  };
  // With a ratio, a set top bit marks a compressed 16-bit value: the low 15 bits are multiplied,
  // so 0x8005 at ratio 8 is 5 * 8 = 40, while 0x7FFF stays 32767. At 2000000000, 0x8002 would be
  // 4000000000 and is held at INT32_MAX. Without a ratio 0x8005 is plain 32773. In 32-bit data
  // 0xFFFFFFFF becomes 0, but its neighbour 0xFFFFFFFE stays -2.
  const Case cases[] = {
      {"le16", 2, false, nullptr, {1, 0x1234, 0x8005, 0xFFFF}, {1, 0x1234, 32773, 65535}},
      {"be16", 2, true, nullptr, {1, 0x1234, 0x8005, 0xFFFF}, {1, 0x1234, 32773, 65535}},
      {"ratio8", 2, false, "8", {0x8005, 0x7FFF, 0x8000, 3}, {40, 32767, 0, 3}},
      {"ratio8_be", 2, true, "8 ", {0x8005, 0x7FFF, 0xFFFF, 3}, {40, 32767, 32767 * 8, 3}},
      // The expansion saturates instead of overflowing.
      {"ratio_huge", 2, false, "2000000000", {0x8002, 0x8000, 7, 8}, {INT32_MAX, 0, 7, 8}},
      // A ratio that is no positive number keeps the stored value.
      {"ratio_text", 2, false, "abc", {0x8005, 1, 2, 3}, {32773, 1, 2, 3}},
      {"ratio_zero", 2, false, "0", {0x8005, 1, 2, 3}, {32773, 1, 2, 3}},
      {"le32", 4, false, nullptr, {0xFFFFFFFFu, 0x80000000u, 70000, 0xFFFFFFFEu},
       {0, INT32_MIN, 70000, -2}},
      {"be32", 4, true, nullptr, {0xFFFFFFFFu, 0x01020304u, 70000, 5}, {0, 0x01020304, 70000, 5}},
  };
  for (const Case &c : cases) {
    Bytes px;
    for (uint32_t v : c.stored) {
      if (c.bytesPerPixel == 2)
        c.bigEndian ? fixture::putBE16(px, uint16_t(v)) : fixture::putLE16(px, uint16_t(v));
      else
        c.bigEndian ? fixture::putBE32(px, v) : fixture::putLE32(px, v);
    }
    const std::string p = rawFile(std::string("raw_") + c.name, 16, px);
    DiffractionImage d;
    d.m_width = 2;
    d.m_height = 2;
    d.m_bytesPerPixel = c.bytesPerPixel;
    d.m_bigEndian = c.bigEndian;
    // The key is set only when the case has a ratio, since an absent key and an unusable text are
    // separate cases.
    if (c.ratio)
      d.m_keyValues["raxis_compression_ratio"] = c.ratio;
    EXPECT_EQ(readRaw(d, p, 16), c.expected) << c.name;
    // The last of the 16 header bytes must reach m_header as well as the pixels reaching the
    // image.
    EXPECT_EQ(d.m_header[15], 15) << c.name;
  }
}

TEST(RawPixelReader, KeepsAtMost4096HeaderBytes)
{
  Bytes px;
  for (int i = 0; i < 4; ++i)
    fixture::putLE16(px, uint16_t(100 + i));
  // The header is 904 bytes longer than what is kept. Those bytes still have to be skipped, or the
  // pixels would start inside the header pattern.
  const std::string p = rawFile("raw_longheader", 5000, px);
  DiffractionImage d;
  d.m_width = 4;
  d.m_height = 1;
  d.m_header[0] = 1;   // sentinel neighbours stay untouched
  d.m_headerSize = -7;
  EXPECT_EQ(readRaw(d, p, 5000), (std::vector<int32_t>{100, 101, 102, 103}));
  EXPECT_EQ(d.m_header[0], 0);
  // 4095 is the last index that is kept. The cast makes the comparison independent of whether the
  // element type is signed.
  EXPECT_EQ(static_cast<unsigned char>(d.m_header[4095]), 4095 % 251);
  EXPECT_EQ(d.m_headerSize, -7);   // the member is the header reader's business
}

TEST(RawPixelReader, ShortOrMissingFilesRaiseTheirMessagesAndLeaveNoPixels)
{
  // Eight bytes are exactly a 2 x 2 image of 16-bit pixels, so the seven-byte file below is short
  // by a single byte.
  Bytes px(8, 0);
  const std::string full = rawFile("raw_full", 32, px);
  const std::string shortHeader = rawFile("raw_short_header", 20, {});
  const std::string shortPixels = rawFile("raw_short_pixels", 32, Bytes(7, 0));
  struct Case { std::string path; int header; int width; int bpp; const char *message; };
  const Case cases[] = {
      {fixture::path("raw_missing"), 32, 2, 2, "error opening raw image"},
      {shortHeader, 32, 2, 2, "error reading header"},
      {full, -1, 2, 2, "error reading header"},
      {shortPixels, 32, 2, 2, "error reading raw image"},
      {full, 32, 2, 4, "error reading raw image"},        // 16 bytes wanted, 8 there
      {full, 32, 2, 3, "error reading raw image"},        // no such pixel size
      {full, 32, 0, 2, "error reading raw image"},
      {full, 32, INT32_MAX, 2, "error reading raw image"},   // absurd width: no allocation
  };
  for (const Case &c : cases) {
    // A new record for each case, so hasImage() can't report a buffer left by an earlier one.
    DiffractionImage d;
    d.m_width = c.width;
    d.m_height = 2;
    d.m_bytesPerPixel = c.bpp;
    EXPECT_EQ(thrownMessage([&] { d.readRawImage(c.path, c.header); }), c.message) << c.path;
    EXPECT_FALSE(d.hasImage()) << c.path;
  }
}

// ---------------------------------------------------------------------------------------------
// Buffer operations

namespace {

// The size goes in first because allocateImage uses it. v must hold w * h values: a longer one
// would be copied past the buffer. A record that already has an image can be given another.
void setImage(DiffractionImage &d, int w, int h, const std::vector<int32_t> &v)
{
  d.m_width = w;
  d.m_height = h;
  d.allocateImage();
  std::memcpy(d.getImage(), v.data(), v.size() * sizeof(int32_t));
}

std::vector<int32_t> image(DiffractionImage &d)
{
  return std::vector<int32_t>(d.getImage(), d.getImage() + d.m_width * d.m_height);
}

} // namespace

TEST(BufferOperations, CommonReadingTurnsTheStoredImageAQuarterWithItsBeam)
{
  // 4 pixels a line, 2 lines: stored (line s, pixel f) is 10 s + f. Seen from the sample with the
  // goniometer axis along +f, the frame's rows run up the axis: row r holds pixel 3 - r of every
  // line, a turn and no mirror image (a transpose would give 10 c + r).
  DiffractionImage d;
  std::vector<int32_t> stored;
  for (int s = 0; s < 2; ++s)
    for (int f = 0; f < 4; ++f)
      stored.push_back(10 * s + f);
  d.m_width = 4;
  d.m_height = 2;
  d.m_pixelSizeX = 0.1f;
  d.m_pixelSizeY = 0.2f;
  // Each coordinate comes with a flag that says whether it is known. The one along the line is
  // reversed and becomes Y, 4 - 1 - 1.0 = 2, while the line coordinate 0.25 becomes X unchanged.
  d.turnCommonGeometry(true, 1.0, true, 0.25);
  ASSERT_EQ(d.getWidth(), 2);
  ASSERT_EQ(d.getHeight(), 4);
  EXPECT_EQ(d.m_pixelSizeX, 0.2f);
  EXPECT_EQ(d.m_pixelSizeY, 0.1f);
  EXPECT_FLOAT_EQ(d.getBeamCenterY(), 2.0f);
  EXPECT_FLOAT_EQ(d.getBeamCenterX(), 0.25f);
  // The geometry is turned first, so the record already has its final size of 2 x 4 when the
  // pixels arrive, still in lines of 4. Both layouts need eight pixels, so the buffer fits, and
  // turnCommonImage then reorders it.
  d.allocateImage();
  std::memcpy(d.getImage(), stored.data(), stored.size() * sizeof(int32_t));
  d.turnCommonImage();
  // Traced for r = 0, c = 1: the last pixel of the second stored line, 10 + 3 = 13, ends up at the
  // right of the top row.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(d.getImage()[r * 2 + c], 10 * c + (3 - r)) << r << "," << c;

  // A coordinate that is not known stays unknown.
  DiffractionImage half;
  half.m_width = half.m_height = 3;
  // The flag decides, not the number: the 0 passed as unknown must not turn into a beam position,
  // and the other coordinate is still set.
  half.turnCommonGeometry(false, 0, true, 1.5);
  EXPECT_EQ(half.getBeamCenterY(), FLT_MAX);
  EXPECT_FLOAT_EQ(half.getBeamCenterX(), 1.5f);

  DiffractionImage empty;
  empty.turnCommonImage();   // no buffer: nothing happens
  EXPECT_FALSE(empty.hasImage());
}

TEST(BufferOperations, RowFlipAndMirror)
{
  DiffractionImage d;
  setImage(d, 2, 3, {1, 2, 3, 4, 5, 6});
  d.flipImageRows();
  EXPECT_EQ(image(d), (std::vector<int32_t>{5, 6, 3, 4, 1, 2}));
  // With false the order of the rows is reversed, just as flipImageRows does, so the second flip
  // restores the image. The middle of three rows stays in place.
  d.flipImage(false);
  EXPECT_EQ(image(d), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  setImage(d, 5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // With true each row is reversed in itself and the rows keep their order. Width 5 covers the odd
  // case, where the middle pixel stays.
  d.flipImage(true);
  EXPECT_EQ(image(d), (std::vector<int32_t>{5, 4, 3, 2, 1, 10, 9, 8, 7, 6}));
  setImage(d, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  d.flipImage(false);
  EXPECT_EQ(image(d), (std::vector<int32_t>{5, 6, 7, 8, 1, 2, 3, 4}));

  DiffractionImage empty;
  empty.flipImageRows();
  empty.flipImage(true);
  EXPECT_FALSE(empty.hasImage());

  // A dimension that is not positive: nothing happens to the buffer.
  setImage(d, 2, 2, {1, 2, 3, 4});
  d.m_width = 0;
  d.flipImage(true);
  d.flipImage(false);
  d.turnCommonImage();
  // The width must be restored before image() is called, as that helper takes its pixel count from
  // the record.
  d.m_width = 2;
  EXPECT_EQ(image(d), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(BufferOperations, AllocationRefusesBadAndAbsurdSizes)
{
  DiffractionImage d;
  for (auto wh : {std::pair<int, int>{0, 5}, {5, 0}, {-3, 5}, {5, INT32_MIN}}) {
    d.m_width = wh.first;
    d.m_height = wh.second;
    EXPECT_EQ(thrownMessage([&] { d.allocateImage(); }), "bad size");
  }
  // Both sides are positive, so this passes the "bad size" check and fails as an allocation of
  // about 4.6e18 pixels. A reset record holds these same values, so allocating before a header is
  // read ends here too.
  d.m_width = INT32_MAX;
  d.m_height = INT32_MAX;
  EXPECT_EQ(thrownMessage([&] { d.allocateImage(); }), "error allocating image");
  EXPECT_FALSE(d.hasImage());
  // The refusals leave the record usable: a sensible size allocates afterwards.
  d.m_width = 3;
  d.m_height = 2;
  d.allocateImage();
  EXPECT_TRUE(d.hasImage());
}

TEST(BufferOperations, ByteSwaps)
{
  unsigned char two[2] = {0x12, 0x34};
  // The swap works in place on the caller's bytes.
  DiffractionImage::swap2Bytes(two);
  EXPECT_EQ(two[0], 0x34);
  EXPECT_EQ(two[1], 0x12);
  unsigned char four[4] = {1, 2, 3, 4};
  DiffractionImage::swap4Bytes(four);
  EXPECT_EQ(four[0], 4); EXPECT_EQ(four[1], 3); EXPECT_EQ(four[2], 2); EXPECT_EQ(four[3], 1);
}

// The number reader that every text header shares reads as "%d" and "%f" do, in any locale.
TEST(FrameIo, NumbersReadAsTheCConversionsDo)
{
  struct Case { const char *text; bool ok; float value; };
  const Case reals[] = {{" \t12.5xyz", true, 12.5f}, {"+7", true, 7.0f}, {"-0.25;", true, -0.25f},
                        {"1e3", true, 1000.0f}, {"+-7", false, 0}, {"abc", false, 0}, {"", false, 0}};
  for (const Case &c : reals) {
    // The -99 shows that a failed parse leaves the variable as it was. "+-7" fails because only
    // one sign is accepted.
    float v = -99.0f;
    EXPECT_EQ(DI::parseFloat(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -99.0f) << c.text;
  }
  int32_t i = 0;
  EXPECT_TRUE(DI::parseInt("  -42;", i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(DI::parseInt("99999999999", i));   // out of range: no number
  // Reading stops at the first word that is no number, so the 3 behind the x is not taken and
  // fewer than the five values asked for come back.
  EXPECT_EQ(DI::parseFloats("1 2.5 x 3", 5), (std::vector<float>{1.0f, 2.5f}));
  // Fixed notation stops before an exponent.
  const std::string text = "1e3";
  const char *p = text.c_str();
  double d = 0;
  // readNumber moves p behind what it used. In fixed notation "1e3" gives 1 and leaves p at the
  // 'e', where parseFloat above reads 1000.
  EXPECT_TRUE(DI::readNumber(p, p + text.size(), d, std::chars_format::fixed));
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(*p, 'e');

  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0xF8, 0x3F};
  EXPECT_EQ(DI::loadUnsigned(bytes, 4), 0x04030201u);
  // The third argument selects big-endian order; without it the first byte is the lowest.
  EXPECT_EQ(DI::loadUnsigned(bytes, 4, true), 0x01020304u);
  EXPECT_EQ(DI::loadLEInt16(bytes + 6), int16_t(0x3FF8));
  // Read from the last byte down this is 3FF8 followed by zeros, the IEEE double 1.5: exponent 0
  // and the top fraction bit set.
  const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(DI::loadLEDouble(one), 1.5);
  EXPECT_EQ(DI::reversedBytes(uint32_t(0x01020304)), 0x04030201u);
}
