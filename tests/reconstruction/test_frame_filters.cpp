// The frame filters on their own, against plain per-pixel formulations: the median of the three
// row medians around each pixel, and the mean of the box around it summed pixel by pixel. Frames
// of odd, non-square, one-row and one-column shapes, edges, values at the top of their type, and
// frames large enough to be split into bands of rows.
#include "FrameFilters.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

int64_t MiddleOfThree(int64_t a, int64_t b, int64_t c)
{
  int64_t v[3] = {a, b, c};
  std::sort(v, v + 3);
  return v[1];
}

// Median of three along rows, then of those along columns; zero within the margin.
template <typename T>
std::vector<int64_t> PlainMedian(const std::vector<T> &in, int rows, int columns, int margin)
{
  const int w = std::max(margin, 1);
  std::vector<int64_t> out(in.size(), 0);
  auto at = [&](int r, int c) { return static_cast<int64_t>(in[size_t(r) * columns + c]); };
  for (int r = w; r < rows - w; ++r)
    for (int c = w; c < columns - w; ++c) {
      int64_t m[3];
      for (int i = 0; i < 3; ++i)
        m[i] = MiddleOfThree(at(r + i - 1, c - 1), at(r + i - 1, c), at(r + i - 1, c + 1));
      out[size_t(r) * columns + c] = MiddleOfThree(m[0], m[1], m[2]);
    }
  return out;
}

// The mean of the box of (2h + 1)^2 pixels whose centre is the pixel moved inside the frame by
// as little as the box needs, truncated towards zero.
template <typename T>
std::vector<int64_t> PlainBoxMean(const std::vector<T> &in, int rows, int columns, int h)
{
  const int64_t area = int64_t(2 * h + 1) * (2 * h + 1);
  std::vector<int64_t> out(in.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int r0 = std::clamp(r, h, rows - 1 - h), c0 = std::clamp(c, h, columns - 1 - h);
      int64_t sum = 0;
      for (int i = r0 - h; i <= r0 + h; ++i)
        for (int j = c0 - h; j <= c0 + h; ++j)
          sum += static_cast<int64_t>(in[size_t(i) * columns + j]);
      out[size_t(r) * columns + c] = sum / area;
    }
  return out;
}

// Where two frames differ: the count and the first pixel, for the failure message.
std::string Differences(const std::vector<int64_t> &got, const std::vector<int64_t> &want, int columns)
{
  size_t wrong = 0, first = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && wrong++ == 0)
      first = i;
  if (!wrong)
    return std::string();
  std::ostringstream text;
  text << wrong << " pixels differ, first at row " << first / columns << " column " << first % columns
       << ": " << got[first] << " instead of " << want[first];
  return text.str();
}

template <typename T> std::vector<T> RandomFrame(size_t n, uint64_t largest, std::mt19937_64 &rng)
{
  std::vector<T> frame(n);
  for (T &v : frame) {
    if constexpr (std::is_signed<T>::value)
      v = static_cast<T>(rng()); // the whole range, both signs
    else
      v = static_cast<T>(rng() % (largest + 1));
  }
  return frame;
}

template <typename T> std::string CheckMedian(const std::vector<T> &in, int rows, int columns, int margin)
{
  const std::vector<int64_t> want = PlainMedian(in, rows, columns, margin);
  std::vector<T> out(in.size(), T(7)), same = in;
  if (FrameFilters::MedianFilter(out.data(), in.data(), rows, columns, margin) != int(sizeof(T)))
    return "the filter failed";
  if (FrameFilters::MedianFilter(same.data(), same.data(), rows, columns, margin) != int(sizeof(T)))
    return "the filter in place failed";
  std::string text = Differences(std::vector<int64_t>(out.begin(), out.end()), want, columns);
  if (text.empty())
    text = Differences(std::vector<int64_t>(same.begin(), same.end()), want, columns);
  return text;
}

// The box filter of `in` in a buffer of 32-bit room, against the plain mean (or, where the box
// does not fit the frame, against the frame left as it is).
template <typename T>
std::string CheckBox(const std::vector<T> &in, int rows, int columns, int h, uint64_t largest)
{
  std::vector<uint32_t> buffer(in.size() + 1, 0xabababab);
  T *pixels = reinterpret_cast<T *>(buffer.data());
  std::memcpy(pixels, in.data(), in.size() * sizeof(T));
  const int width = FrameFilters::BoxFilter(pixels, rows, columns, h, largest);
  if (h < 1 || 2 * h + 1 > rows || 2 * h + 1 > columns) {
    if (width != int(sizeof(T)))
      return "a frame the box does not fit came back " + std::to_string(width) + " bytes wide";
    return std::memcmp(pixels, in.data(), in.size() * sizeof(T)) == 0 ? "" : "the frame changed";
  }
  if (width != 4)
    return "came back " + std::to_string(width) + " bytes wide";
  if (buffer.back() != 0xabababab)
    return "wrote past the frame";
  std::vector<int64_t> got(in.size());
  for (size_t i = 0; i < in.size(); ++i)
    got[i] = std::is_signed<T>::value ? int64_t(int32_t(buffer[i])) : int64_t(buffer[i]);
  return Differences(got, PlainBoxMean(in, rows, columns, h), columns);
}

struct Shape {
  int Rows, Columns;
};

// Small frames: the edges make up most of them.
const Shape SmallShapes[] = {{1, 1},  {1, 9},  {9, 1},  {2, 2},   {3, 3},   {3, 8},
                             {8, 3},  {4, 4},  {5, 7},  {7, 5},   {12, 9},  {13, 11},
                             {17, 33}, {40, 21}, {9, 64}};

TEST(FrameFilters, MedianMatchesThePlainMedianOfRowMedians)
{
  std::mt19937_64 rng(3);
  for (const Shape &s : SmallShapes)
    for (int margin : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << s.Rows << " x " << s.Columns << ", margin " << margin);
      const size_t n = size_t(s.Rows) * s.Columns;
      EXPECT_EQ(CheckMedian(RandomFrame<uint16_t>(n, 65535, rng), s.Rows, s.Columns, margin), "");
      // Few distinct values: ties everywhere.
      EXPECT_EQ(CheckMedian(RandomFrame<uint16_t>(n, 2, rng), s.Rows, s.Columns, margin), "");
      EXPECT_EQ(CheckMedian(RandomFrame<uint32_t>(n, 0xffffffffu, rng), s.Rows, s.Columns, margin), "");
    }
}

TEST(FrameFilters, BoxMeanMatchesThePlainMean)
{
  std::mt19937_64 rng(5);
  for (const Shape &s : SmallShapes)
    for (int h : {0, 1, 2, 3, 4, 8}) {
      SCOPED_TRACE(testing::Message() << s.Rows << " x " << s.Columns << ", half width " << h);
      const size_t n = size_t(s.Rows) * s.Columns;
      EXPECT_EQ(CheckBox(RandomFrame<uint8_t>(n, 255, rng), s.Rows, s.Columns, h, 255), "");
      EXPECT_EQ(CheckBox(RandomFrame<uint16_t>(n, 65535, rng), s.Rows, s.Columns, h, 65535), "");
      // A 32-bit frame clipped to 16 bits, as the readers hand it over.
      EXPECT_EQ(CheckBox(RandomFrame<uint32_t>(n, 65535, rng), s.Rows, s.Columns, h, 65535), "");
      EXPECT_EQ(CheckBox(RandomFrame<uint32_t>(n, 0xffffffffu, rng), s.Rows, s.Columns, h,
                         0xffffffffu), "");
      EXPECT_EQ(CheckBox(RandomFrame<int32_t>(n, 0x7fffffff, rng), s.Rows, s.Columns, h, 0x7fffffff),
                "");
    }
}

// Frames at the top of their range, and sums that fall exactly on multiples of the box area:
// no sum overflows and no quotient rounds up.
TEST(FrameFilters, BoxMeanOfExtremeValues)
{
  const int rows = 19, columns = 23;
  const size_t n = size_t(rows) * columns;
  for (int h : {1, 3, 7, 8, 9}) {
    SCOPED_TRACE(testing::Message() << "half width " << h);
    EXPECT_EQ(CheckBox(std::vector<uint8_t>(n, 255), rows, columns, h, 255), "");
    EXPECT_EQ(CheckBox(std::vector<uint16_t>(n, 65535), rows, columns, h, 65535), "");
    EXPECT_EQ(CheckBox(std::vector<uint32_t>(n, 65535), rows, columns, h, 65535), "");
    EXPECT_EQ(CheckBox(std::vector<uint32_t>(n, 0xffffffffu), rows, columns, h, 0xffffffffu), "");
    EXPECT_EQ(CheckBox(std::vector<int32_t>(n, std::numeric_limits<int32_t>::max()), rows, columns, h,
                       0x7fffffff), "");
    EXPECT_EQ(CheckBox(std::vector<int32_t>(n, std::numeric_limits<int32_t>::min()), rows, columns, h,
                       0x7fffffff), "");
    // Checkerboards of the two ends, and ramps: every remainder of the division turns up.
    std::vector<uint16_t> board(n), ramp(n);
    std::vector<int32_t> signedBoard(n);
    for (size_t i = 0; i < n; ++i) {
      const bool odd = (i / columns + i % columns) % 2;
      board[i] = odd ? 65535 : 0;
      ramp[i] = static_cast<uint16_t>(i * 37 % 65536);
      signedBoard[i] = odd ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    }
    EXPECT_EQ(CheckBox(board, rows, columns, h, 65535), "");
    EXPECT_EQ(CheckBox(ramp, rows, columns, h, 65535), "");
    EXPECT_EQ(CheckBox(signedBoard, rows, columns, h, 0x7fffffff), "");
  }
}

// Frames large enough to be split into bands of rows, on one and on several threads.
TEST(FrameFilters, BandedFramesMatchThePlainFilters)
{
  const Shape shapes[] = {{300, 256}, {97, 1024}, {257, 301}};
  std::mt19937_64 rng(9);
  const int saved = omp_get_max_threads();
  for (int threads : {1, 4})
    for (const Shape &s : shapes) {
      omp_set_num_threads(threads);
      SCOPED_TRACE(testing::Message() << s.Rows << " x " << s.Columns << ", " << threads << " threads");
      const size_t n = size_t(s.Rows) * s.Columns;
      EXPECT_EQ(CheckMedian(RandomFrame<uint16_t>(n, 65535, rng), s.Rows, s.Columns, 0), "");
      EXPECT_EQ(CheckMedian(RandomFrame<uint32_t>(n, 0xffffffffu, rng), s.Rows, s.Columns, 3), "");
      for (int h : {1, 5, 12}) {
        SCOPED_TRACE(testing::Message() << "half width " << h);
        EXPECT_EQ(CheckBox(RandomFrame<uint16_t>(n, 65535, rng), s.Rows, s.Columns, h, 65535), "");
        EXPECT_EQ(CheckBox(RandomFrame<int32_t>(n, 0x7fffffff, rng), s.Rows, s.Columns, h, 0x7fffffff),
                  "");
      }
    }
  omp_set_num_threads(saved);
}

TEST(FrameFilters, BoxHalfWidthOfPixelsPerVoxel)
{
  struct Case {
    double PixelsPerVoxel;
    int Half;
  } cases[] = {{0, 0},   {1.99, 0},       {2, 1},         {5.99, 1},  {6, 2},     {10, 3},
               {14, 4},  {1e6, 250000},   {1e6 + 1, 0},   {-1, 0},    {-0.0, 0},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), 0}};
  for (const Case &c : cases)
    EXPECT_EQ(FrameFilters::BoxHalfWidth(c.PixelsPerVoxel), c.Half) << c.PixelsPerVoxel;
}

} // namespace
