#include "FrameFilters.h"

#include "ParallelParts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

template <typename T> inline T Median3(T a, T b, T c)
{
  if (a > b)
    std::swap(a, b);
  if (b > c)
    std::swap(b, c);
  return a > b ? a : b;
}

// Parts for a pass over rows of a frame: enough to share it among the threads, none too small.
int RowParts(int rows, int columns)
{
  const long long pixels = static_cast<long long>(rows) * columns;
  if (pixels < 65536 || rows < 2)
    return 1;
  return static_cast<int>(std::min<long long>({rows, 4LL * ruvex::AvailableThreads(),
                                               pixels / 16384}));
}

// n / d as C++ divides (towards zero) for a fixed d > 0: where every |n| <= d * largest is
// exact in a double, a multiplication by 1 / d, corrected by one where the product rounds.
template <typename Wide> class Quotient {
public:
  Quotient(Wide d, uint64_t largest)
    : D(static_cast<int64_t>(d)), Inverse(1.0 / static_cast<double>(d)),
      Fast(largest < (uint64_t(1) << 52) / static_cast<uint64_t>(d))
  {
  }
  // For |n| <= d * largest on the fast path; any n otherwise.
  Wide operator()(Wide n) const
  {
    if (!Fast)
      return n / static_cast<Wide>(D);
    const int64_t v = static_cast<int64_t>(n);
    const int64_t m = v < 0 ? -v : v;
    int64_t q = static_cast<int64_t>(static_cast<double>(m) * Inverse);
    q -= q * D > m;
    q += (q + 1) * D <= m;
    return static_cast<Wide>(v < 0 ? -q : q);
  }

private:
  int64_t D;
  double Inverse;
  bool Fast;
};

// out[c] = box[c] / area for box sums below 2^24 (exact in a float): the quotient by a
// multiplication, corrected by one where it rounds across a whole number. Vectorised.
template <typename T> void BoxSumMeans(const int32_t *box, T *out, int n, int32_t area)
{
  const float inverse = 1.0f / static_cast<float>(area);
  for (int c = 0; c < n; ++c) {
    const int32_t m = box[c];
    int32_t q = static_cast<int32_t>(static_cast<float>(m) * inverse);
    q -= q * area > m;
    q += (q + 1) * area <= m;
    out[c] = static_cast<T>(q);
  }
}

// box[c] = the sum of column[c - H .. c + H] for the columns whose box lies inside the row.
template <int H, typename Sum> void DirectBoxSums(const Sum *column, int32_t *box, int n)
{
  for (int c = H; c < n - H; ++c) {
    Sum sum = column[c - H];
    for (int i = 1 - H; i <= H; ++i)
      sum += column[c + i];
    box[c] = static_cast<int32_t>(sum);
  }
}

// Box means of B x B pixels written over the pixels: out(r, c) = S(clamp(r), clamp(c)) / B^2,
// the box held inside the frame. Bands of rows run in parallel, each with running column sums
// and then the box sums along the row (direct for narrow boxes, running for wider ones). A band
// reads the rows around it from copies taken before any band writes, and the rows it has
// already overwritten from a ring of the last h + 1.
// Returns false, the frame unchanged, without memory for these few rows.
template <typename T, typename Sum>
bool BoxMeansInPlace(T *buffer, int N, int W, int h, uint64_t largest)
{
  const int B = 2 * h + 1;
  const size_t w = static_cast<size_t>(W);
  auto centre = [&](int r) { return std::min(std::max(r, h), N - 1 - h); };
  // Bands several boxes tall, so that the rows copied around them stay few, and one a thread.
  const int parts =
    std::max(1, std::min({RowParts(N, W), ruvex::AvailableThreads(), N / (4 * B)}));
  struct Band {
    int First, End, Low, High; // rows First..End-1 written, rows Low..High read
    size_t Rows;               // copied rows: above, below, then the ring
  };
  std::vector<Band> bands(static_cast<size_t>(parts));
  std::vector<size_t> start(static_cast<size_t>(parts) + 1, 0);
  for (int p = 0; p < parts; ++p) {
    Band &band = bands[static_cast<size_t>(p)];
    band.First = static_cast<int>(static_cast<long long>(N) * p / parts);
    band.End = static_cast<int>(static_cast<long long>(N) * (p + 1) / parts);
    band.Low = centre(band.First) - h;
    band.High = centre(band.End - 1) + h;
    band.Rows = static_cast<size_t>(std::max(0, band.First - band.Low)) +
                static_cast<size_t>(std::max(0, band.High - band.End + 1)) + (h + 1);
    start[static_cast<size_t>(p) + 1] = start[static_cast<size_t>(p)] + band.Rows * w;
  }
  std::vector<T> rows;
  std::vector<Sum> sums;
  // Box sums of unsigned pixels below 2^24 are exact in a float.
  const uint64_t area = static_cast<uint64_t>(B) * B;
  const bool exact = !std::is_signed<T>::value && area * (largest + 1) <= (uint64_t(1) << 24);
  std::vector<int32_t> boxes;
  try {
    rows.resize(start.back());
    sums.resize(static_cast<size_t>(parts) * w);
    if (exact)
      boxes.resize(static_cast<size_t>(parts) * w);
  } catch (const std::bad_alloc &) {
    return false;
  }
  auto copyRow = [&](T *to, int r) {
    std::memcpy(to, buffer + static_cast<size_t>(r) * w, w * sizeof(T));
  };
  ruvex::RunParts(parts, [&](int p) {
    const Band &band = bands[static_cast<size_t>(p)];
    T *to = rows.data() + start[static_cast<size_t>(p)];
    for (int r = band.Low; r < band.First; ++r, to += w)
      copyRow(to, r);
    for (int r = band.End; r <= band.High; ++r, to += w)
      copyRow(to, r);
  });
  using Wide = typename std::conditional<std::is_signed<Sum>::value, int64_t, uint64_t>::type;
  const Quotient<Wide> mean(static_cast<Wide>(B) * B, largest);
  ruvex::RunParts(parts, [&](int p) {
    const Band &band = bands[static_cast<size_t>(p)];
    const T *above = rows.data() + start[static_cast<size_t>(p)];
    const T *below = above + static_cast<size_t>(std::max(0, band.First - band.Low)) * w;
    T *ring = rows.data() + start[static_cast<size_t>(p) + 1] - static_cast<size_t>(h + 1) * w;
    Sum *column = sums.data() + static_cast<size_t>(p) * w;
    // Row i as it was read, while row r is the next to be written.
    auto original = [&](int i, int r) -> const T * {
      if (i < band.First)
        return above + static_cast<size_t>(i - band.Low) * w;
      if (i >= band.End)
        return below + static_cast<size_t>(i - band.End) * w;
      if (i < r)
        return ring + static_cast<size_t>(i % (h + 1)) * w;
      return buffer + static_cast<size_t>(i) * w;
    };
    int previous = -1;
    for (int r = band.First; r < band.End; ++r) {
      const int rc = centre(r);
      if (previous < 0) {
        std::fill(column, column + w, Sum(0));
        for (int i = rc - h; i <= rc + h; ++i) {
          const T *row = original(i, r);
          for (size_t c = 0; c < w; ++c)
            column[c] += row[c];
        }
      } else if (rc != previous) {
        const T *add = original(rc + h, r), *drop = original(rc - h - 1, r);
        for (size_t c = 0; c < w; ++c)
          column[c] = column[c] + add[c] - drop[c];
      }
      previous = rc;
      T *o = buffer + static_cast<size_t>(r) * w;
      std::memcpy(ring + static_cast<size_t>(r % (h + 1)) * w, o, w * sizeof(T));
      // Running sums of the column sums along the row, divided by the box area.
      Wide left = 0, right = 0;
      for (int c = 0; c < B; ++c) {
        left += column[c];
        right += column[W - B + c];
      }
      if (exact) {
        // The box sums of the row, then the divisions on the whole row. Boxes up to 7 wide sum
        // their columns directly (vectorised, at most 6 additions a pixel); wider ones keep one
        // chain of additions along the row.
        int32_t *box = boxes.data() + static_cast<size_t>(p) * w;
        if (h == 1)
          DirectBoxSums<1>(column, box, W);
        else if (h == 2)
          DirectBoxSums<2>(column, box, W);
        else if (h == 3)
          DirectBoxSums<3>(column, box, W);
        else {
          Wide run = left;
          for (int c = h + 1; c <= W - h - 1; ++c) {
            run = run + column[c + h] - column[c - h - 1];
            box[c] = static_cast<int32_t>(run);
          }
          box[h] = static_cast<int32_t>(left);
        }
        for (int c = 0; c < h; ++c)
          box[c] = static_cast<int32_t>(left);
        for (int c = W - 1 - h; c <= W - 1; ++c)
          box[c] = static_cast<int32_t>(right);
        BoxSumMeans(box, o, W, B * B);
        continue;
      }
      Wide run = left;
      for (int c = 0; c <= h; ++c)
        o[c] = static_cast<T>(mean(left));
      for (int c = h + 1; c <= W - h - 1; ++c) {
        run = run + column[c + h] - column[c - h - 1];
        o[c] = static_cast<T>(mean(run));
      }
      for (int c = W - 1 - h; c <= W - 1; ++c)
        o[c] = static_cast<T>(mean(right));
    }
  });
  return true;
}

} // namespace

namespace FrameFilters {

// The median of three along each row, then the median of three of those along each column;
// margin pixels (at least one) are 0. out may be in: each band of rows then takes the row
// medians of the rows just outside it before any band writes.
template <typename T> int MedianFilter(T *out, const T *in, int N, int W, int margin)
{
  const int w = std::max(margin, 1);
  const int inner = N - 2 * w; // rows w .. N - w - 1
  const size_t size = static_cast<size_t>(N) * W;
  if (inner <= 0 || W - 2 * w <= 0) {
    std::memset(out, 0, size * sizeof(T));
    return static_cast<int>(sizeof(T));
  }
  const int parts = RowParts(inner, W);
  // For each part: a ring of the row medians of three rows, turning over as the part moves
  // down, and the row medians of the rows above and below it. Without memory for them the frame
  // fails and the output stays as it was.
  std::vector<T> rings;
  try {
    rings.resize(static_cast<size_t>(parts) * 5 * W);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  auto first = [&](int p) { return w + static_cast<int>(static_cast<long long>(inner) * p / parts); };
  auto rowMedians = [&](T *h, int r) {
    const T *q = in + static_cast<size_t>(r) * W;
    for (int c = w; c <= W - w - 1; ++c)
      h[c] = Median3(q[c - 1], q[c], q[c + 1]);
  };
  ruvex::RunParts(parts, [&](int p) {
    T *outside = rings.data() + (static_cast<size_t>(p) * 5 + 3) * W;
    rowMedians(outside, first(p) - 1);
    rowMedians(outside + W, first(p + 1));
  });
  std::memset(out, 0, static_cast<size_t>(w) * W * sizeof(T));
  std::memset(out + static_cast<size_t>(N - w) * W, 0, static_cast<size_t>(w) * W * sizeof(T));
  ruvex::RunParts(parts, [&](int p) {
    const int begin = first(p), end = first(p + 1);
    T *ring = rings.data() + static_cast<size_t>(p) * 5 * W;
    const T *above = ring + 3 * static_cast<size_t>(W), *below = above + W;
    auto slot = [&](int r) { return ring + static_cast<size_t>((r + 3) % 3) * W; };
    std::memcpy(slot(begin - 1), above, static_cast<size_t>(W) * sizeof(T));
    rowMedians(slot(begin), begin);
    for (int r = begin; r < end; ++r) {
      // Row r + 1 is still as it was read: this part writes only rows up to r.
      if (r + 1 < end)
        rowMedians(slot(r + 1), r + 1);
      else
        std::memcpy(slot(r + 1), below, static_cast<size_t>(W) * sizeof(T));
      const T *a = slot(r - 1), *b = slot(r), *c3 = slot(r + 1);
      T *o = out + static_cast<size_t>(r) * W;
      for (int c = 0; c < w; ++c)
        o[c] = o[W - 1 - c] = 0;
      for (int c = w; c <= W - w - 1; ++c)
        o[c] = Median3(a[c], b[c], c3[c]);
    }
  });
  return static_cast<int>(sizeof(T));
}

// Half width of the box for a frame of the given pixels per voxel; 0 for no box.
int BoxHalfWidth(double pixelsPerVoxel)
{
  if (!(pixelsPerVoxel >= 0) || !std::isfinite(pixelsPerVoxel) || pixelsPerVoxel > 1e6)
    return 0;
  return static_cast<int>(pixelsPerVoxel * 0.5 + 1) / 2;
}

// The box mean of a frame of T pixels no larger than `largest`, as 32-bit values in the same
// buffer (which has room for them); returns 4, or the input width when the frame is left as
// it is (no box, a box larger than the frame, no memory).
template <typename T> int BoxFilter(T *buffer, int N, int W, int h, uint64_t largest)
{
  const int width = static_cast<int>(sizeof(T));
  if (h < 1 || h > 1000000)
    return width;
  const int B = 2 * h + 1;
  if (B > N || B > W) // a box larger than the frame: the frame is left as it is
    return width;
  // Column sums fit 32 bits unless a box is taller than 65537 rows of 16-bit pixels; signed
  // pixels sum in 64 bits.
  bool done;
  if (std::is_signed<T>::value)
    done = BoxMeansInPlace<T, int64_t>(buffer, N, W, h, largest);
  else if (static_cast<uint64_t>(B) * largest <= 0xffffffffu)
    done = BoxMeansInPlace<T, uint32_t>(buffer, N, W, h, largest);
  else
    done = BoxMeansInPlace<T, uint64_t>(buffer, N, W, h, largest);
  if (!done)
    return width;
  if constexpr (sizeof(T) < 4) {
    using Out = typename std::conditional<std::is_signed<T>::value, int32_t, uint32_t>::type;
    ruvex::WidenTo32InPlace<sizeof(T)>(buffer, static_cast<size_t>(N) * W,
                                       [](const unsigned char *p) {
                              T v;
                              std::memcpy(&v, p, sizeof v);
                              return static_cast<uint32_t>(static_cast<Out>(v));
                            });
  }
  return 4;
}

template int MedianFilter(uint16_t *, const uint16_t *, int, int, int);
template int MedianFilter(uint32_t *, const uint32_t *, int, int, int);
template int BoxFilter(uint8_t *, int, int, int, uint64_t);
template int BoxFilter(uint16_t *, int, int, int, uint64_t);
template int BoxFilter(uint32_t *, int, int, int, uint64_t);
template int BoxFilter(int32_t *, int, int, int, uint64_t);

} // namespace FrameFilters
