// CBF's packed compressions (versions 1 and 2, predicted from the row before or flat): streams
// written by CBFlib's own writer decode to the pixels written, and damaged streams are refused
// without a read past their end.
#include <gtest/gtest.h>

#include "DiffractionImage.h"
#include "FullCbfWriter.h"
#include "MiniCbfWriter.h"
#include "cbfpacked.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using ruvex_test::FullCbf;

namespace {

std::string scratch(const std::string &name)
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string fileBytes(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The compressed bytes of the file's binary section, as its MIME header sizes them.
std::vector<unsigned char> streamOf(const std::string &file)
{
  const size_t section = file.find("--CIF-BINARY-FORMAT-SECTION--");
  const size_t sizeAt = file.find("X-Binary-Size:", section);
  const size_t marker = file.find("\x0c\x1a\x04\xd5", section);
  EXPECT_NE(marker, std::string::npos);
  if (sizeAt == std::string::npos || marker == std::string::npos) return {};
  const size_t size = std::strtoul(file.c_str() + sizeAt + 14, nullptr, 10);
  return std::vector<unsigned char>(file.begin() + long(marker) + 4,
                                    file.begin() + long(marker + 4 + size));
}

struct Mode {
  const char *name;
  unsigned int compression;
  DI::CbfPackedLayout layout;  // without its row length
};

const Mode kModes[] = {
    {"v1", CBF_PACKED, {false, false, 0}},
    {"v2", CBF_PACKED_V2, {true, false, 0}},
    {"v1-flat", CBF_PACKED | CBF_FLAT_IMAGE, {false, true, 0}},
    {"v2-flat", CBF_PACKED_V2 | CBF_FLAT_IMAGE, {true, true, 0}},
};

enum class Kind { Smooth, Noisy, Extreme, Gaps };

std::vector<int32_t> image(Kind kind, int width, int height, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> wide(INT32_MIN, INT32_MAX), small(-40, 40);
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MIN + 1, INT32_MAX - 1};
  std::vector<int32_t> v;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      switch (kind) {
      case Kind::Smooth: v.push_back(1000 + 37 * r + 11 * c + small(rng)); break;
      case Kind::Noisy: v.push_back(rng() % 8 ? small(rng) * 900 : wide(rng)); break;
      case Kind::Extreme: v.push_back(extremes[rng() % 7]); break;
      case Kind::Gaps: v.push_back(c % 5 == 4 ? -1 : r % 7 == 6 ? -2 : 200 + small(rng)); break;
      }
    }
  return v;
}

FullCbf packedFrame(const Mode &m, int width, int height, Kind kind, unsigned seed)
{
  FullCbf f;
  f.width = width;
  f.height = height;
  f.compression = m.compression;
  f.pixels = image(kind, width, height, seed);
  return f;
}

} // namespace

// Every mode, several sizes (one row, two columns, blocks of 128 values across rows) and value
// ranges, signed and unsigned elements: the decoder gives back exactly what CBFlib's writer was
// given, uses the whole stream, and the frame reader delivers it with negatives as 0.
TEST(CbfPacked, RoundTripsThroughCbflibsWriter)
{
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 1}, {2, 9}, {3, 7}, {129, 5}, {37, 23}};
  unsigned seed = 1;
  for (const Mode &m : kModes)
    for (const auto &size : sizes)
      for (Kind kind : {Kind::Smooth, Kind::Noisy, Kind::Extreme, Kind::Gaps})
        for (bool isSigned : {true, false}) {
          FullCbf f = packedFrame(m, size.first, size.second, kind, seed++);
          f.elementSigned = isSigned;
          const std::string path = scratch("packed.cbf");
          ASSERT_EQ(f.write(path), 0);
          const std::string what = std::string(m.name) + " " + std::to_string(f.width) + "x"
                                   + std::to_string(f.height) + " kind " + std::to_string(int(kind))
                                   + (isSigned ? " signed" : " unsigned");

          const std::vector<unsigned char> stream = streamOf(fileBytes(path));
          DI::CbfPackedLayout layout = m.layout;
          layout.fast = size_t(f.width);
          std::vector<int32_t> decoded(f.pixels.size());
          EXPECT_EQ(DI::decodeCbfPacked(stream.data(), stream.size(), decoded.data(), decoded.size(),
                                        layout),
                    long(stream.size()))
              << what;
          EXPECT_EQ(decoded, f.pixels) << what;

          DI::DiffractionImage d;
          d.readImage(path);
          ASSERT_TRUE(d.hasImage()) << what;
          std::vector<int32_t> stored = f.pixels, expected = f.pixels;
          for (int32_t &v : stored) v = v < 0 ? 0 : v;
          // Placed in the frame as the file's axes say (a frame of one line stays as stored).
          if (d.m_placed)
            DI::placeStoredLines(stored.data(), expected.data(), size_t(f.width), size_t(f.height), d.m_placement);
          else
            expected = stored;
          EXPECT_EQ(std::vector<int32_t>(d.getImage(), d.getImage() + expected.size()), expected) << what;
        }
}

// Each cut of a stream is refused; so is a stream that announces another element count or whose
// rows are one element long (the prediction from the row before would need the element itself).
TEST(CbfPacked, DamagedStreamsRefused)
{
  for (const Mode &m : kModes) {
    const FullCbf f = packedFrame(m, 19, 11, Kind::Noisy, 77);
    ASSERT_EQ(f.write(scratch("packed-cut.cbf")), 0);
    const std::vector<unsigned char> stream = streamOf(fileBytes(scratch("packed-cut.cbf")));
    DI::CbfPackedLayout layout = m.layout;
    layout.fast = 19;
    std::vector<int32_t> out(f.pixels.size());
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      // An exact copy, so that a read past the cut is a read past the allocation.
      const std::vector<unsigned char> part(stream.begin(), stream.begin() + long(cut));
      EXPECT_EQ(DI::decodeCbfPacked(part.data(), part.size(), out.data(), out.size(), layout), -1)
          << m.name << " cut at " << cut;
    }
    EXPECT_EQ(DI::decodeCbfPacked(stream.data(), stream.size(), out.data(), out.size() - 1, layout), -1)
        << m.name;
  }
  DI::CbfPackedLayout column;
  column.fast = 1;
  std::vector<unsigned char> zeros(40, 0);
  zeros[0] = 4;    // four elements
  zeros[32] = 2;   // one block of four zero differences
  std::vector<int32_t> out(4);
  EXPECT_EQ(DI::decodeCbfPacked(zeros.data(), zeros.size(), out.data(), 4, column), -1);
  column.flat = true;
  EXPECT_EQ(DI::decodeCbfPacked(zeros.data(), zeros.size(), out.data(), 4, column), 33);
  EXPECT_EQ(out, std::vector<int32_t>(4, 0));
}

// Random bit streams behind a valid header: decoded within their bounds or refused, never more.
TEST(CbfPacked, RandomStreamsStayInBounds)
{
  std::mt19937 rng(5);
  for (int t = 0; t < 3000; ++t) {
    const size_t count = 1 + rng() % 200;
    std::vector<unsigned char> stream(32 + rng() % 300);
    for (unsigned char &b : stream) b = static_cast<unsigned char>(rng());
    for (int i = 0; i < 8; ++i) stream[i] = static_cast<unsigned char>(uint64_t(count) >> (8 * i));
    DI::CbfPackedLayout layout = kModes[t % 4].layout;
    layout.fast = 2 + rng() % 30;
    std::vector<int32_t> out(count);
    const long used = DI::decodeCbfPacked(stream.data(), stream.size(), out.data(), count, layout);
    EXPECT_TRUE(used == -1 || (used > 32 && size_t(used) <= stream.size())) << t;
  }
}

// Frames for the fuzz corpus: one per mode, and one whose digest cannot be checked so that changed
// bytes reach the decoder.
TEST(CbfPacked, SeedFramesForTheFuzzCorpus)
{
  for (const Mode &m : kModes) {
    ASSERT_EQ(packedFrame(m, 24, 16, Kind::Gaps, 3).write(scratch(std::string("seed-packed-") + m.name + ".cbf")), 0);
  }
  std::string bytes = fileBytes(scratch("seed-packed-v2.cbf"));
  const size_t md5 = bytes.find("Content-MD5: ");
  ASSERT_NE(md5, std::string::npos);
  bytes[md5 + 13] = '!';
  ruvex_test::MiniCbf::writeBytes(scratch("seed-packed-nodigest.cbf"), bytes);
  DI::DiffractionImage d;
  d.readImage(scratch("seed-packed-nodigest.cbf"));
  ASSERT_TRUE(d.hasImage());
  // A gap: stored pixel 4 of the first line, where the file's axes place it.
  double row = 4, column = 0;
  if (d.m_placed)
    d.m_placement.Place(4, 0, 24, 16, row, column);
  EXPECT_EQ(d.getImage()[size_t(row) * size_t(d.getWidth()) + size_t(column)], 0);
}
