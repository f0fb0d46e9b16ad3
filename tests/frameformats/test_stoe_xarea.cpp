// The Stoe X-Area file module: table of contents, image header, plain and packed pixels, and the
// messages of damaged files.
#include <gtest/gtest.h>

#include "StoeXArea.h"
#include "StoeXAreaWriter.h"

#include <cstdlib>
#include <functional>

using fixture::StoeFrame;
using fixture::StoeLayout;
using fixture::smallStoeFrame;

namespace {

// The folder from RUVEX_TEST_DATA gets a "/" added here, while TempDir() already ends with a
// separator, so `name` must be a bare file name without a leading one.
std::string scratch(const std::string &name)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  return (dir ? std::string(dir) + "/" : testing::TempDir()) + name;
}

// A failed write is recorded as a test failure but the path is still returned, so the caller goes
// on and its own checks fail as well. Names are reused between cases, so a file has to be read
// before the next call with the same name.
std::string writeBytes(const std::string &name, const std::vector<uint8_t> &bytes)
{
  const std::string path = scratch(name);
  EXPECT_TRUE(fixture::writeFile(path, bytes));
  return path;
}

// Runs `read` with standard output captured; returns what was printed.
std::string captured(const std::function<void()> &read)
{
  // googletest allows one capture of standard output at a time, so `read` must not call captured()
  // itself. A failed expectation inside `read`, such as the one in writeBytes(), prints to
  // standard output too and ends up in the returned text.
  testing::internal::CaptureStdout();
  read();
  return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(StoeXArea, HeaderFieldsAsStored)
{
  StoeFrame f = smallStoeFrame();
  f.width = 1024;
  f.height = 1000;
  // The beam centre is expected at the midpoint of these limits: (10 + 1013) / 2 = 511.5 and (20 +
  // 1004) / 2 = 512. The first sum is odd on purpose of the check below, since integer division
  // would give 511.
  f.x0 = 10, f.x1 = 1013, f.y0 = 20, f.y1 = 1004;
  f.scanAxis = 1;
  f.depth = 32;
  f.wavelength = 1.5418, f.distance = 120, f.pixelSize = 0.15;
  f.twoTheta = 12.5, f.omega = -33.25, f.chi = -90, f.phi = 181.5, f.scanWidth = 0.5;
  f.pixels.clear();  // the header read does not look at the pixels
  auto h = DI::readXImageHeader(writeBytes("fields.xi", fixture::buildStoeXArea(f)));
  // ASSERT rather than EXPECT: the lines below dereference the pointer, so the test has to stop
  // here when the read returned null.
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version(), 1000);
  EXPECT_EQ(h->bytesPerPixel(), 4);
  EXPECT_FALSE(h->isPacked());
  EXPECT_EQ(h->width(), 1024);
  EXPECT_EQ(h->height(), 1000);
  EXPECT_DOUBLE_EQ(h->beamCenterX(), 511.5);
  EXPECT_DOUBLE_EQ(h->beamCenterY(), 512.0);
  EXPECT_EQ(h->scanAxis(), 1);
  EXPECT_DOUBLE_EQ(h->wavelength(), 1.5418);
  EXPECT_DOUBLE_EQ(h->distance(), 120);
  EXPECT_DOUBLE_EQ(h->pixelSize(), 0.15);
  EXPECT_DOUBLE_EQ(h->twoTheta(), 12.5);
  EXPECT_DOUBLE_EQ(h->omega(), -33.25);
  EXPECT_DOUBLE_EQ(h->chi(), -90);
  EXPECT_DOUBLE_EQ(h->phi(), 181.5);
  EXPECT_DOUBLE_EQ(h->scanWidth(), 0.5);

  // Bytes per pixel from the depth, in integer arithmetic.
  for (auto [depth, bpp] : {std::pair{7, 1}, {8, 1}, {15, 2}, {16, 2}, {31, 4}, {32, 4}}) {
    DI::XAreaImageHeader d;
    // The depth is set straight in the header's bytes, at the same offset 4 that the "three bytes
    // per pixel" case further down overwrites in a file. Depths one short of a full byte count
    // must not lose a byte: 15 gives 2, where 15 / 8 alone would give 1.
    d.bytes[4] = uint8_t(depth);
    EXPECT_EQ(d.bytesPerPixel(), bpp) << depth;
  }
}

TEST(StoeXArea, PlainPixelsWidenUnsignedOrSigned)
{
  struct Case {
    int depth;
    std::vector<int32_t> stored, expected;
  };
  // The values sit on both sides of the sign bit. Stored bytes of 255 and 16-bit values of 65535
  // must stay positive when widened, not turn into -1, while 32-bit pixels keep their sign, so
  // 0x80000000 comes out as the most negative int32_t.
  const Case cases[] = {
      {8, {0, 1, 127, 128, 254, 255}, {0, 1, 127, 128, 254, 255}},
      {16, {0, 1, 32767, 32768, 65534, 65535}, {0, 1, 32767, 32768, 65534, 65535}},
      {32, {0, -1, -5, 2147483647, int32_t(0x80000000), 70000}, {0, -1, -5, 2147483647, int32_t(0x80000000), 70000}},
  };
  for (const Case &c : cases) {
    StoeFrame f;
    f.width = 3;
    f.height = 2;
    f.depth = c.depth;
    f.pixels = c.stored;
    auto image = DI::readXImage(writeBytes("plain.xi", fixture::buildStoeXArea(f)));
    ASSERT_TRUE(image) << c.depth;
    // Plain pixels stay in `raw` as stored until takeInt32Pixels() widens them, so the size
    // follows the depth: six pixels take 6, 12 and 24 bytes for depths 8, 16 and 32.
    EXPECT_FALSE(image->decoded);
    EXPECT_EQ(image->bytesPerPixel(), c.depth / 8);
    EXPECT_EQ(image->raw.size(), 6u * (c.depth / 8));
    auto pixels = image->takeInt32Pixels();
    ASSERT_TRUE(pixels);
    // The returned array carries no length, so the six values of the 3 x 2 frame are counted by
    // hand here.
    EXPECT_EQ(std::vector<int32_t>(pixels.get(), pixels.get() + 6), c.expected) << c.depth;
  }
}

TEST(StoeXArea, PackedCodesAndTables)
{
  // Codes 0 and 253 are the extreme one-byte differences; 127 adds nothing.
  {
    // The running value starts at 0 and each code adds code - 127. So 127 gives 0, 253 adds 126
    // and gives 126, and the two zeros take off 127 each, giving -1 and -128.
    const std::vector<uint8_t> block = {127, 253, 0, 0};
    auto v = DI::uncompressImage(block.data(), block.size(), 2, 2, 0, 0);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::vector<int32_t>(v.get(), v.get() + 4), (std::vector<int32_t>{0, 126, -1, -128}));
  }
  // A first code 255 starts with the first 32-bit value; 254 takes the 16-bit table in order.
  {
    // The block holds one code per pixel, then the 16-bit table, then the 32-bit table, and the
    // last two arguments count the values of those tables. Traced: 255 gives 100000, 254 adds -300
    // for 99700, the next 254 adds 7 for 99707, and 130 adds 130 - 127 = 3 for 99710.
    std::vector<uint8_t> block = {255, 254, 254, 130};
    fixture::appendInt16(block, -300);
    fixture::appendInt16(block, 7);
    fixture::appendInt32(block, 100000);
    auto v = DI::uncompressImage(block.data(), block.size(), 4, 1, 2, 1);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::vector<int32_t>(v.get(), v.get() + 4), (std::vector<int32_t>{100000, 99700, 99707, 99710}));
  }
  // A whole frame with every kind of step, packed by the test's encoder and read back.
  StoeFrame f;
  f.packed = true;
  f.width = 7;
  f.height = 5;
  for (int i = 0; i < 35; ++i) {
    // As 12 is a multiple of 3, an entry meets the same divisor in each round, and the division
    // truncates: 5 / 2 = 2, -127 / 3 = -42, -40000 / 2 = -20000, while 40000 and -2000000000 stay
    // whole. The steps thus need one-byte, 16-bit and 32-bit differences.
    const int32_t steps[] = {0, 5, -127, 126, 127, -128, 40000, -40000, 30000, -2000000000, 2000000000, 1};
    // The first pixel counts from 0, because back() on an empty vector is undefined. The sum is
    // formed unsigned since signed overflow is undefined too: by i = 21 the value is near
    // -1000000000, and a further -2000000000 leaves the int32_t range.
    const uint32_t previous = i ? uint32_t(f.pixels.back()) : 0u;
    f.pixels.push_back(int32_t(previous + uint32_t(steps[i % 12] / (i % 3 + 1))));  // wraps at 32 bits
  }
  auto image = DI::readXImage(writeBytes("packed.xi", fixture::buildStoeXArea(f)));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->decoded);
  EXPECT_EQ(image->bytesPerPixel(), 4);
  auto pixels = image->takeInt32Pixels();
  EXPECT_EQ(std::vector<int32_t>(pixels.get(), pixels.get() + 35), f.pixels);
}

TEST(StoeXArea, PackedCountMismatchIsReportedAndDelivered)
{
  // The header announces one more 16-bit value than the codes use; the table holds it.
  std::vector<uint8_t> block = {254, 128};
  // Code 254 takes this value, giving 1000, and 128 adds 1, giving 1001. Both pixels are then
  // complete and 555 is left over, so the pixels are returned along with the message. Too few
  // values or codes give a null result instead, as the next test checks.
  fixture::appendInt16(block, 1000);
  fixture::appendInt16(block, 555);
  std::unique_ptr<int32_t[]> v;
  const std::string out = captured([&] { v = DI::uncompressImage(block.data(), block.size(), 2, 1, 2, 0); });
  EXPECT_EQ(out, " uncompressImage(): corrupt imagedata ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v[0], 1000);
  EXPECT_EQ(v[1], 1001);
}

TEST(StoeXArea, PackedDecoderStaysInsideItsBlock)
{
  struct Case {
    const char *what;
    std::vector<uint8_t> block;
    int32_t width, height, n16, n32;
  };
  // Two codes ask for a 16-bit value and the table holds one, four bytes in all. With a count of 1
  // the second code finds the table used up; with a count of 2 the table would need 2 + 2 * 2 = 6
  // bytes and reach past the block.
  std::vector<uint8_t> twoWith16 = {254, 254};
  fixture::appendInt16(twoWith16, 9);
  std::vector<uint8_t> twoWith32 = {255, 255};
  fixture::appendInt32(twoWith32, 9);
  // The last case guards the size check itself: 2147483647 values of two bytes and as many of four
  // make 12884901882 bytes, which is -6 in 32-bit signed arithmetic and would seem to fit into a
  // two-byte block. Sizes therefore have to be compared in a wider type.
  const Case cases[] = {
      {"more 16-bit codes than values", twoWith16, 2, 1, 1, 0},
      {"more 32-bit codes than values", twoWith32, 2, 1, 0, 1},
      {"announced 16-bit table beyond the block", twoWith16, 2, 1, 2, 0},
      {"announced 32-bit table beyond the block", twoWith32, 2, 1, 0, 2},
      {"negative count", twoWith16, 2, 1, -1, 0},
      {"fewer codes than pixels", {127, 127, 127}, 2, 2, 0, 0},
      {"huge dimensions", {127, 127}, 2147483647, 2147483647, 0, 0},
      {"no pixels", {127}, 0, 1, 0, 0},
      {"counts whose byte size wraps", {127, 127}, 2, 1, 2147483647, 2147483647},
  };
  for (const Case &c : cases) {
    std::unique_ptr<int32_t[]> v;
    const std::string out = captured(
        [&] { v = DI::uncompressImage(c.block.data(), c.block.size(), c.width, c.height, c.n16, c.n32); });
    EXPECT_FALSE(v) << c.what;
    EXPECT_EQ(out, " uncompressImage(): corrupt imagedata ") << c.what;
  }
}

TEST(StoeXArea, TableOfContentsMatchesWholeNames)
{
  const std::vector<uint8_t> good = fixture::buildStoeXArea(smallStoeFrame());

  // The signature includes its zero byte.
  {
    std::vector<uint8_t> b = good;
    // Offset 10 is the zero that ends the signature. The text before it is unchanged, so a
    // comparison of the visible characters alone would still accept this file.
    b[10] = ' ';
    std::unique_ptr<DI::XAreaImageHeader> h;
    EXPECT_EQ(captured([&] { h = DI::readXImageHeader(writeBytes("sig.xi", b)); }), " readXImage(): not stoe xfile ");
    EXPECT_FALSE(h);
  }
  // A longer name that begins with the block's name is another block.
  {
    std::vector<uint8_t> b = good;
    // The first 12 characters are still "XArea_ImgHdr", so a comparison limited to that length
    // would wrongly match.
    fixture::putText(b, StoeLayout::HeaderEntry, "XArea_ImgHdrX");
    std::unique_ptr<DI::XAreaImageHeader> h;
    EXPECT_EQ(captured([&] { h = DI::readXImageHeader(writeBytes("longname.xi", b)); }),
              " readXImage(): the file contains no image header");
    EXPECT_FALSE(h);
    // The header entry has to be restored first: with its name still changed, the whole-frame read
    // would stop at the missing header and never look for the image block.
    b = good;
    fixture::putText(b, StoeLayout::ImageEntry, "XArea_ImageX");
    std::unique_ptr<DI::XAreaImage> image;
    EXPECT_EQ(captured([&] { image = DI::readXImage(writeBytes("longname.xi", b)); }),
              " readXImage(): the file contains no image data ");
    EXPECT_FALSE(image);
  }
  // The first entry of a name counts, wherever the table lists it.
  {
    std::vector<uint8_t> b = good;
    // The info entry stands ahead of the others and is turned into a second image entry here. Its
    // 24 bytes are just enough for the small frame's pixels, and the real entry after it is cut to
    // 4 bytes, so the read succeeds only through the first one.
    fixture::putEntry(b, StoeLayout::InfoEntry, "XArea_Image", 24, int32_t(StoeLayout::ImageBlock));
    fixture::putEntry(b, StoeLayout::ImageEntry, "XArea_Image", 4, int32_t(StoeLayout::ImageBlock));
    auto image = DI::readXImage(writeBytes("first.xi", b));
    ASSERT_TRUE(image) << "the later, too short entry was taken";
    // Now the first entry bears the header's name with a length of 16, too short for the fields.
    // The intact header entry further on must not be used as a fallback, so the read fails.
    fixture::putEntry(b, StoeLayout::InfoEntry, "XArea_ImgHdr", 16, int32_t(StoeLayout::InfoBlock));
    std::unique_ptr<DI::XAreaImageHeader> h;
    EXPECT_EQ(captured([&] { h = DI::readXImageHeader(writeBytes("first.xi", b)); }), " readXImage(): corrupt file ");
    EXPECT_FALSE(h);
  }
  // A header block longer than 400 bytes is read up to its 400th byte.
  {
    std::vector<uint8_t> b = good;
    fixture::putInt32(b, StoeLayout::HeaderEntry + StoeLayout::EntryLength, 412);
    auto image = DI::readXImage(writeBytes("longheader.xi", b));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->header.width(), 4);
  }
}

TEST(StoeXArea, DamagedFilesFailWithTheirMessage)
{
  using Mutation = std::function<void(std::vector<uint8_t> &)>;
  // The returned function copies the offset and the value, as it runs long after setInt() has
  // returned.
  auto setInt = [](size_t at, int32_t v) -> Mutation { return [=](std::vector<uint8_t> &b) { fixture::putInt32(b, at, v); }; };
  const size_t headerLength = StoeLayout::HeaderEntry + StoeLayout::EntryLength;
  const size_t headerPosition = StoeLayout::HeaderEntry + StoeLayout::EntryPosition;
  const size_t imageLength = StoeLayout::ImageEntry + StoeLayout::EntryLength;
  const size_t imagePosition = StoeLayout::ImageEntry + StoeLayout::EntryPosition;
  // Field offsets in the cases count from here, for example + 4 for the depth and + 20 for the
  // width.
  const size_t header = StoeLayout::HeaderBlock;

  struct Case {
    const char *what;
    Mutation damage;
    bool packed;
    const char *headerMessage;  // of the header-only read; empty: it succeeds
    const char *imageMessage;   // of the whole-frame read
  };
  // Where the header read fails, the whole-frame read gives the same message, since it reads the
  // header first. Damage to the image entry or to the pixel sizes leaves the header read silent
  // and successful. Lengths are tried just past their limits as well as far beyond: 23 bytes is
  // one short of the 24 that the pixels take, and pop_back() cuts the image block by its last
  // byte.
  const Case cases[] = {
      {"file shorter than its header", [](auto &b) { b.resize(100); }, false,
       " readXImage(): not stoe xfile ", " readXImage(): not stoe xfile "},
      {"huge table count", setInt(StoeLayout::TocCount, 0x7fffffff), false,
       " readXImage(): error reading toc ", " readXImage(): error reading toc "},
      {"negative table count", setInt(StoeLayout::TocCount, -3), false,
       " readXImage(): error reading toc ", " readXImage(): error reading toc "},
      {"table cut short", [](auto &b) { b.resize(StoeLayout::Toc + 50); }, false,
       " readXImage(): error reading toc ", " readXImage(): error reading toc "},
      {"empty table", setInt(StoeLayout::TocCount, 0), false,
       " readXImage(): the file contains no image header", " readXImage(): the file contains no image header"},
      {"header position beyond the file", setInt(headerPosition, 1 << 30), false,
       " readXImage(): bad seek for image header ", " readXImage(): bad seek for image header "},
      {"negative header position", setInt(headerPosition, -400), false,
       " readXImage(): bad seek for image header ", " readXImage(): bad seek for image header "},
      {"header position inside the table of contents", setInt(headerPosition, 0), false,
       " readXImage(): bad seek for image header ", " readXImage(): bad seek for image header "},
      {"header block too short for its fields", setInt(headerLength, 300), false,
       " readXImage(): corrupt file ", " readXImage(): corrupt file "},
      {"header block past the end of the file", setInt(headerLength, 0x7fffffff), false,
       " readXImage(): corrupt file ", " readXImage(): corrupt file "},
      {"header block cut by the end of the file", [](auto &b) { b.resize(StoeLayout::HeaderBlock + 200); }, false,
       " readXImage(): corrupt file ", " readXImage(): corrupt file "},
      {"no image block", [](auto &b) { b[StoeLayout::ImageEntry] = 'Y'; }, false,
       "", " readXImage(): the file contains no image data "},
      {"image position beyond the file", setInt(imagePosition, 1 << 30), false,
       "", " readXImage(): bad seek for image data "},
      // Pixels are never read from the headers.
      {"image position inside the table of contents", setInt(imagePosition, 16), false,
       "", " readXImage(): bad seek for image data "},
      {"image block over the image header", setInt(imagePosition, int32_t(header) + 8), false,
       "", " readXImage(): corrupt file "},
      {"image block past the end of the file", setInt(imageLength, 0x7fffffff), false,
       "", " readXImage(): corrupt file "},
      {"negative image length", setInt(imageLength, -1), false,
       "", " readXImage(): corrupt file "},
      {"image block cut by the end of the file", [](auto &b) { b.pop_back(); }, false,
       "", " readXImage(): corrupt file "},
      {"plain block shorter than its pixels", setInt(imageLength, 23), false,
       "", " readXImage(): corrupt file "},
      {"plain image of huge dimensions", setInt(header + 20, 0x7fffffff), false,
       "", " readXImage(): corrupt file "},
      {"plain image of negative width", setInt(header + 20, -4), false,
       "", " readXImage(): corrupt file "},
      {"three bytes per pixel", setInt(header + 4, 24), false,
       "", " readXImage(): corrupt file "},
      {"packed image of huge dimensions", setInt(header + 24, 0x7fffffff), true,
       "", " uncompressImage(): corrupt imagedata "},
      {"packed table counts beyond the block", setInt(header + 352, 1000000), true,
       "", " uncompressImage(): corrupt imagedata "},
  };
  for (const Case &c : cases) {
    StoeFrame f = smallStoeFrame();
    // This must be set before the file is built, because it decides how the pixels are written;
    // the damage is then done to the finished bytes.
    f.packed = c.packed;
    std::vector<uint8_t> b = fixture::buildStoeXArea(f);
    c.damage(b);
    const std::string path = writeBytes("damaged.xi", b);

    std::unique_ptr<DI::XAreaImageHeader> h;
    EXPECT_EQ(captured([&] { h = DI::readXImageHeader(path); }), c.headerMessage) << c.what;
    // An empty expected message stands for success, so the header must be there exactly when the
    // first character is the terminating zero.
    EXPECT_EQ(bool(h), *c.headerMessage == 0) << c.what;
    std::unique_ptr<DI::XAreaImage> image;
    // The whole output is compared, so a second message would fail too: an error reported by
    // uncompressImage() must not be followed by one from readXImage().
    EXPECT_EQ(captured([&] { image = DI::readXImage(path); }), c.imageMessage) << c.what;
    EXPECT_FALSE(image) << c.what;
  }

  std::unique_ptr<DI::XAreaImage> image;
  // The path comes from scratch() and not from writeBytes(), which would create the file. No test
  // here writes this name, and it must not exist in the folder.
  EXPECT_EQ(captured([&] { image = DI::readXImage(scratch("missing.xi")); }), " readXImage(): unable to open file ");
  EXPECT_FALSE(image);
}
