// The CCP4 packed-image decoder against an encoder written from the format, hand-made bit streams
// and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "ccp4pack.h"
#include "pck_encoder.h"

using namespace DI;
using pcktest::BitWriter;

namespace {

// unique_ptr skips its deleter when it holds null, so fclose never sees a null stream here.
// Closing a tmpfile() also deletes it.
struct Closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// The rewind does two jobs: the decoder starts at the first byte, and C demands a repositioning
// between writing and reading one stream.
File fileWith(const std::string &bytes)
{
  File f(std::tmpfile());
  EXPECT_TRUE(f);
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Without a result pointer the helper itself expects PckOk; with one, the caller judges the
// status. The buffer starts as 0xABCD, not zero, so a pixel the decoder never wrote can't pass for
// a decoded 0.
std::vector<uint16_t> decode16(const std::string &bytes, int x, int y, int *result = nullptr)
{
  File f = fileWith(bytes);
  std::vector<uint16_t> out(size_t(x) * y, 0xABCD);
  const int r = readPckImage16(f.get(), out.data(), x, y);
  if (result) *result = r;
  else EXPECT_EQ(r, PckOk);
  return out;
}

std::vector<int32_t> decode32(const std::string &bytes, int x, int y, int *result = nullptr)
{
  File f = fileWith(bytes);
  std::vector<int32_t> out(size_t(x) * y, 0x5A5A5A5A);
  const int r = readPckImage32(f.get(), out.data(), x, y);
  if (result) *result = r;
  else EXPECT_EQ(r, PckOk);
  return out;
}

enum class Kind { Zero, Smooth, Noisy, Saturated, Extreme };

// Pixels are int64_t so one type holds both the unsigned 16-bit and the signed 32-bit range. They
// lie row by row, and the same seed gives the same image again.
std::vector<int64_t> makeImage(Kind kind, int x, int y, bool sixteenBit, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<int64_t> img(size_t(x) * y);
  for (int r = 0; r < y; ++r)
    for (int c = 0; c < x; ++c) {
      int64_t &v = img[size_t(r) * x + c];
      switch (kind) {
      case Kind::Zero: v = 0; break;
      case Kind::Smooth: v = 100 + 3 * r + 2 * c + (r * c) % 5; break;
      case Kind::Noisy:
        // The cast to int32_t comes before the subtraction: rng() is unsigned, and 0 - 1000000
        // would wrap instead of giving the lower end of -1000000..1000000.
        v = sixteenBit ? int64_t(rng() % 65536) : int64_t(int32_t(rng() % 2000001) - 1000000);
        break;
      case Kind::Saturated:
        // Background with spots at and above the 16-bit sign bit.
        v = (r * 7 + c * 3) % 11 == 0 ? (sixteenBit ? 65535 : 250000) : (r + c) % 4 == 0 ? 40000 : 20;
        break;
      // Neighbours alternate between the ends of the range. INT32_MAX - INT32_MIN is 2^32 - 1,
      // which fits no signed 32-bit difference, so these pixels come back only if sums wrap modulo
      // 2^32.
      case Kind::Extreme:
        v = sixteenBit ? ((r + c) % 2 ? 65535 : 0)
                       : ((r + c) % 2 ? int64_t(INT32_MAX) : int64_t(INT32_MIN));
        break;
      }
    }
  return img;
}

// The exponents and minWidthCode go to the encoder unchanged. An exponent n stands for a block of
// 2^n differences, and width code 7 for 32-bit differences.
struct RoundTrip {
  const char *name;
  Kind kind;
  int x, y;
  bool sixteenBit;
  std::vector<int> exponents;
  int minWidthCode;
};

class PckRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PckRoundTrip, DecodesWhatTheEncoderWrote)
{
  const RoundTrip &t = GetParam();
  // The seed comes from the size, so a failing case repeats exactly: 9 x 7 gives 17 * 9 + 7 = 160.
  const std::vector<int64_t> img = makeImage(t.kind, t.x, t.y, t.sixteenBit, 17u * t.x + t.y);
  pcktest::Options opt;
  opt.exponents = t.exponents;
  opt.minWidthCode = t.minWidthCode;
  const std::string bytes = pcktest::packImage(img, t.x, t.y, t.sixteenBit, opt);
  if (t.sixteenBit) {
    const std::vector<uint16_t> out = decode16(bytes, t.x, t.y);
    // ASSERT stops at the first wrong pixel. Later pixels are predicted from earlier ones, so the
    // rest would mostly repeat the same error.
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(out[i], uint16_t(img[i])) << "pixel " << i;
  } else {
    const std::vector<int32_t> out = decode32(bytes, t.x, t.y);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(out[i], int32_t(img[i])) << "pixel " << i;
  }
}

// The values that the three-bit size field can hold, for blocks of 1 to 128 pixels.
const std::vector<int> AllSizes{0, 1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Images, PckRoundTrip,
    ::testing::Values(
        RoundTrip{"zero16", Kind::Zero, 9, 7, true, {7}, 0},
        RoundTrip{"smooth16", Kind::Smooth, 31, 29, true, AllSizes, 0},
        RoundTrip{"noisy16", Kind::Noisy, 17, 13, true, AllSizes, 0},
        RoundTrip{"saturated16", Kind::Saturated, 33, 33, true, {3, 7, 0}, 0},
        RoundTrip{"extreme16", Kind::Extreme, 5, 5, true, {2}, 0},
        RoundTrip{"twoColumns16", Kind::Noisy, 2, 9, true, {1, 4}, 0},
        RoundTrip{"oneRow16", Kind::Smooth, 13, 1, true, {2}, 0},
        RoundTrip{"wide32in16", Kind::Smooth, 10, 10, true, {7}, 7},
        RoundTrip{"smooth32", Kind::Smooth, 29, 31, false, AllSizes, 0},
        RoundTrip{"noisy32", Kind::Noisy, 23, 11, false, {5, 6, 7}, 0},
        RoundTrip{"saturated32", Kind::Saturated, 15, 21, false, AllSizes, 0},
        RoundTrip{"extreme32", Kind::Extreme, 7, 3, false, {7}, 0},
        RoundTrip{"allWidths32", Kind::Smooth, 12, 12, false, {7}, 7}),
    [](const auto &info) { return std::string(info.param.name); });

// Hand-made streams pin the bit order, the difference widths and the prediction.
TEST(PckBits, HandMadeStreams)
{
  // Block of 2 (n = 1) 4-bit differences 0111 and 1111: bits 100100 111 0 1111, low bits first.
  EXPECT_EQ(decode32(pcktest::announcement(2, 1) + std::string("\xC9\x3D", 2), 2, 1),
            (std::vector<int32_t>{7, 6}));

  // A first block header 000 000: one pixel, width 0, difference 0.
  {
    BitWriter w;
    w.put(0, 6);
    // A header holds n in its low three bits and the width code in the next three: 0 | 6 << 3 is
    // 48. The cast below turns -5 into 0xFFFB, exactly the 16 bits to write.
    w.put(0 | 6 << 3, 6);  // one 16-bit difference
    w.put(uint16_t(-5), 16);
    EXPECT_EQ(decode32(pcktest::announcement(2, 1) + w.bytes(), 2, 1), (std::vector<int32_t>{0, -5}));
  }

  // X = 3: pixel 3 follows pixel 2; pixel 4 is its difference plus (v3 + v2 + v1 + v0 + 2) / 4,
  // pixel 5 plus (v4 + v3 + v2 + v1 + 2) / 4.
  {
    BitWriter w;
    w.put(3 | 5 << 3, 6);  // 8 differences of 8 bits; only 6 are needed
    // Traced: 10, 11, 12, 13, then -3 + 48 / 4 = 9 and 2 + 47 / 4 = 13. The decoder has to stop at
    // the sixth pixel, although the block announces two more.
    for (int d : {10, 1, 1, 1, -3, 2}) w.put(uint8_t(d), 8);
    EXPECT_EQ(decode32(pcktest::announcement(3, 2) + w.bytes(), 3, 2),
              (std::vector<int32_t>{10, 11, 12, 13, 9, 13}));
  }

  // The mean truncates toward zero: (-11 - 11 - 11 - 10 + 2) / 4 is -10, not -11.
  {
    BitWriter w;
    w.put(2 | 5 << 3, 6);
    // In a row of two, pixel 2 is both the left and the upper right neighbour of pixel 3, which is
    // why -11 enters the sum twice for it and once for pixel 1.
    for (int d : {-10, -1, 0, 0}) w.put(uint8_t(d), 8);
    EXPECT_EQ(decode32(pcktest::announcement(2, 2) + w.bytes(), 2, 2),
              (std::vector<int32_t>{-10, -11, -11, -10}));
  }

  // 16 bits: 9C40 hex (40000) is read back as -25536 by the prediction, and stored unsigned.
  {
    BitWriter w;
    w.put(2 | 6 << 3, 6);
    // The last pixel tells signed from unsigned prediction: (4 * -25536 + 2) / 4 truncates to
    // -25535, stored as 40001, while unsigned values would give 160002 / 4 = 40000.
    for (int d : {-25536, 0, 0, 0}) w.put(uint16_t(d), 16);
    EXPECT_EQ(decode16(pcktest::announcement(2, 2) + w.bytes(), 2, 2),
              (std::vector<uint16_t>{40000, 40000, 40000, 40001}));
  }

  // n = 7 and 32-bit width: 128 differences of 32 bits. The mean of four values near -2^31 is
  // formed without overflow.
  {
    BitWriter w;
    w.put(7 | 7 << 3, 6);
    for (int i = 0; i < 128; ++i) w.put(uint32_t(i == 0 ? -2000000000 : 0), 32);
    const std::vector<int32_t> out = decode32(pcktest::announcement(16, 8) + w.bytes(), 16, 8);
    EXPECT_EQ(out[15], -2000000000);
    EXPECT_EQ(out[16], -2000000000);
    // Pixel 16 opens the second row but still follows pixel 15. Pixel 17 is the first to use the
    // mean: (-8000000000 + 2) / 4 truncates to -1999999999.
    EXPECT_EQ(out[17], -1999999999);
  }
}

TEST(PckAnnouncement, FindsTheLineAndChecksItsSize)
{
  const std::vector<int64_t> img = makeImage(Kind::Smooth, 5, 3, true, 1);
  const std::string stream = pcktest::packStream(img, 5, true);
  struct Case {
    const char *name;
    std::string prefix;
    std::string line;
    int expected;
  };
  std::string longLine(700, 'x');
  // The binary prefix states its length, since a literal with zero bytes would otherwise end at
  // the first one. The "other size" case swaps the sides: 3 x 5 has as many pixels as 5 x 3, so
  // comparing the products would not do.
  const Case cases[] = {
      {"canonical", "", pcktest::announcement(5, 3), PckOk},
      {"after binary", std::string("\xD2\x04\0\0\n\0\r\n", 8) + "END OF HEADER", pcktest::announcement(5, 3), PckOk},
      {"after a long line", longLine, pcktest::announcement(5, 3), PckOk},
      {"loose spacing", "\n", "  CCP4   packed image,X:5,Y:\t3\n", PckOk},
      {"zero width passed over", pcktest::announcement(0, 3), pcktest::announcement(5, 3), PckOk},
      {"five digits", "", "\nCCP4 packed image, X: 00005, Y: 0003\n", PckNotFound},
      {"lower case", "", "\nccp4 packed image, X: 0005, Y: 0003\n", PckNotFound},
      {"no line", "just text\n", "", PckNotFound},
      {"other size", "", pcktest::announcement(3, 5), PckSizeMismatch},
  };
  for (const Case &c : cases) {
    int result = 0;
    const std::vector<uint16_t> out = decode16(c.prefix + c.line + stream, 5, 3, &result);
    EXPECT_EQ(result, c.expected) << c.name;
    if (result == PckOk) {
      EXPECT_EQ(out[14], img[14]) << c.name;
    }
  }
  // The buffer is null as well, so the file has to be checked before any pixel is touched.
  EXPECT_EQ(readPckImage16(nullptr, nullptr, 5, 3), PckNoFile);
}

TEST(PckDamage, EveryTruncationIsReportedAndLeavesNoStalePixels)
{
  for (bool sixteen : {true, false}) {
    const std::vector<int64_t> img = makeImage(Kind::Noisy, 9, 8, sixteen, 5);
    const std::string full = pcktest::packImage(img, 9, 8, sixteen, {{3, 0, 7}, 0});
    const size_t head = pcktest::announcement(9, 8).size();
    // Cuts begin right behind the announcement, so the line is still found and the fault lies in
    // the stream. The full length is left out because it decodes.
    for (size_t len = head; len < full.size(); ++len) {
      int result = 0;
      if (sixteen) {
        const std::vector<uint16_t> out = decode16(full.substr(0, len), 9, 8, &result);
        // The helper filled the buffer with 0xABCD, so a 0 here was written by the decoder.
        EXPECT_EQ(out.back(), 0);
      } else {
        const std::vector<int32_t> out = decode32(full.substr(0, len), 9, 8, &result);
        EXPECT_EQ(out.back(), 0);
      }
      ASSERT_EQ(result, PckTruncated) << "length " << len;
    }
  }
}

TEST(PckDamage, RandomStreamsStayInBounds)
{
  std::mt19937 rng(42);
  for (int i = 0; i < 300; ++i) {
    std::string junk(rng() % 300, '\0');
    for (char &c : junk) c = char(rng());
    // The announced size matches the one asked for, which leaves only PckOk and PckTruncated as
    // outcomes. The buffer holds exactly x * y pixels, so a memory checker sees any write past it.
    const int x = 2 + int(rng() % 40), y = 1 + int(rng() % 40);
    int r16 = 0, r32 = 0;
    decode16(pcktest::announcement(x, y) + junk, x, y, &r16);
    decode32(pcktest::announcement(x, y) + junk, x, y, &r32);
    EXPECT_TRUE(r16 == PckOk || r16 == PckTruncated);
    EXPECT_TRUE(r32 == PckOk || r32 == PckTruncated);
  }
}

TEST(PckBound, StreamLengthBoundsThePixelCount)
{
  // Six bits describe at most 128 pixels.
  EXPECT_EQ(maxPckPixels(0), 0);
  // 3 bytes are 24 bits, room for four six-bit headers of 128 pixels each.
  EXPECT_EQ(maxPckPixels(3), 4 * 128);
  BitWriter w;
  for (int i = 0; i < 4; ++i) w.put(7, 6);  // four blocks of 128 zeros in 3 bytes
  EXPECT_EQ(w.bytes().size(), 3u);
  const std::vector<int32_t> out = decode32(pcktest::announcement(32, 16) + w.bytes(), 32, 16);
  // 32 x 16 is 512, so the four blocks fill the image exactly. The fill value is not zero, so the
  // count shows that every pixel was written.
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 512);
}

} // namespace
