// Resampling into voxels, the frame filters and the 1D plots.
#include "AddressSpaceLimit.h"
#include "GeometryFixture.h"
#include "SimulationFixture.h"

#include <gtest/gtest.h>
#include <vtkErrorCode.h>
#include <vtkNew.h>

#include <algorithm>
#include <omp.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

using namespace fixture;

namespace {

// A reader with one scan of 8 x 8 pixels, one frame, and its mapping lists made.
struct SmallFrame {
  vtkNew<ProbeReader> Reader;
  SmallFrame(int rows = 8, int columns = 8)
  {
    ScanStruct s;
    s.Rows = rows;
    s.Columns = columns;
    s.NumberOfFrames = 1;
    Reader->AddScan(s);
    Reader->PrepareMapping();
  }
};

TEST(Resampling, BilinearSamplesAndRunningMeans)
{
  struct Hit {
    float Row, Column;
  };
  struct Row {
    const char *What;
    std::vector<uint32_t> Pixels; // filled into the 8 x 8 frame from pixel (2, 3) on, row-wise
    std::vector<Hit> Hits;        // in list order (folded from the last to the first)
    unsigned short Expected;
  } rows[] = {
    {"integer position", {70, 0, 0, 0, 0, 0, 0, 0, 0}, {{2, 3}}, 70},
    {"between four pixels", {10, 20, 0, 0, 0, 0, 0, 0, 30, 40}, {{2.5f, 3.25f}}, 22},
    {"two samples 10 then 13", {13, 0, 0, 0, 0, 0, 0, 0, 10}, {{2, 3}, {3, 3}}, 11},
    {"a mean above 65535 is clamped", {100000}, {{2, 3}}, 65535},
  };
  for (const Row &row : rows) {
    SmallFrame f;
    std::vector<uint32_t> frame(64, 0);
    std::copy(row.Pixels.begin(), row.Pixels.end(), frame.begin() + 2 * 8 + 3);
    for (const Hit &h : row.Hits)
      ASSERT_TRUE(f.Reader->Hit(0, 0, 5, h.Row, h.Column));
    unsigned short volume[8] = {0};
    unsigned char counts[8] = {0};
    f.Reader->ResampleFrame(frame.data(), volume, counts, 0, 0);
    EXPECT_EQ(volume[5], row.Expected) << row.What;
    EXPECT_EQ(counts[5], row.Hits.size()) << row.What;
    EXPECT_EQ(volume[4] + volume[6], 0) << row.What;
  }
}

// Beyond 255 hits the count saturates instead of wrapping to 0 (which would let one sample
// replace the mean of all before it).
TEST(Resampling, TheHitCountSaturates)
{
  SmallFrame f;
  std::vector<uint16_t> frame(64, 0);
  frame[2 * 8 + 3] = 1000; // sample at (2, 3); (4, 4) stays 0
  ASSERT_TRUE(f.Reader->Hit(0, 0, 1, 4, 4)); // folded last
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(f.Reader->Hit(0, 0, 1, 2, 3));
  unsigned short volume[2] = {0, 0};
  unsigned char counts[2] = {0, 0};
  f.Reader->ResampleFrame(frame.data(), volume, counts, 0, 0);
  EXPECT_EQ(counts[1], 255);
  EXPECT_GE(volume[1], 990);
}

// A chunk's block files its hits under their frames in the order they were found, whatever the
// frames' order and gaps; blocks taken from one store one after another stay apart.
TEST(HitBlocks, GroupHitsByFrameInFoundOrder)
{
  struct Row {
    const char *What;
    std::vector<int> Frames; // frame of hit e, whose voxel index is e
  };
  std::vector<Row> rows = {
    {"one frame", {4, 4, 4}},
    {"interleaved frames with gaps", {7, 2, 7, 11, 2, 2, 9, 7}},
    {"larger than a region of the store", {}},
    {"the first frame last", {3, 1, 2, 0}},
  };
  for (int e = 0; e < 100; ++e)
    rows[2].Frames.push_back(5 + e * 7 % 4);
  FrameVoxelMappingStore store(1024);
  FrameVoxelMappingStore::Cursor cursor;
  std::vector<FrameVoxelMappingBlock *> blocks;
  for (const Row &row : rows) {
    std::vector<FrameVoxelMappingFound> found;
    for (size_t e = 0; e < row.Frames.size(); ++e)
      found.push_back({row.Frames[e], {static_cast<int>(e), 0.5f * e, 1.5f * e}});
    FrameVoxelMappingBlock *block = nullptr;
    ASSERT_TRUE(FrameVoxelMappingBlock::Make(found.data(), found.size(), store, cursor, block));
    ASSERT_NE(block, nullptr);
    blocks.push_back(block);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row &row = rows[r];
    EXPECT_EQ(blocks[r]->Count(), static_cast<int>(row.Frames.size())) << row.What;
    for (int k = -1; k <= 13; ++k) {
      std::vector<int> expected;
      for (size_t e = 0; e < row.Frames.size(); ++e)
        if (row.Frames[e] == k)
          expected.push_back(static_cast<int>(e));
      int count = -1;
      const FrameVoxelMapping *items = blocks[r]->Items(k, count);
      std::vector<int> got;
      bool positions = true;
      for (int i = 0; i < count; ++i) {
        got.push_back(items[i].VoxelIndex);
        positions = positions && items[i].Column == 1.5f * items[i].VoxelIndex;
      }
      EXPECT_EQ(got, expected) << row.What << ", frame " << k;
      EXPECT_TRUE(positions) << row.What << ", frame " << k;
    }
  }
  FrameVoxelMappingBlock *none = reinterpret_cast<FrameVoxelMappingBlock *>(&none);
  EXPECT_TRUE(FrameVoxelMappingBlock::Make(nullptr, 0, store, cursor, none));
  EXPECT_EQ(none, nullptr);
}

// Without memory for the hits the pass fails with the memory text instead of resampling what
// the mapping found so far.
TEST(HitBlocks, MappingWithoutMemoryFailsThePass)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot run under an address-space limit";
#else
  sim::Experiment e = GeometryExperiment();
  e.Goni.Frames = 360; // a full turn: many hits for a small volume
  auto makeReader = [&e] {
    vtkSmartPointer<ProbeReader> r = vtkSmartPointer<ProbeReader>::New();
    r->AddScan(ScanFor(e));
    r->TargetVolumeSize = 48;
    r->UpdateInformation();
    return r;
  };
  // The mapping's size, to set limits that leave room for the volume and half the hits.
  long long voxels = 0, hits = 0;
  {
    vtkSmartPointer<ProbeReader> r = makeReader();
    voxels = static_cast<long long>(r->Dimensions[0]) * r->Dimensions[1] * r->Dimensions[2];
    ASSERT_TRUE(r->PrepareMapping());
    r->BuildMappingLists(0);
    for (int k = 0; k < e.Goni.Frames; ++k)
      hits += r->CollectHits(0, k).size();
    r->FreeMappingLists();
    ASSERT_GT(hits * 12, 8 * voxels);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto passUnderLimit = [&](unsigned long headroom) {
    omp_set_num_threads(1);
    RecordingReporter reporter;
    vtkSmartPointer<ProbeReader> r = makeReader();
    if (!LimitAddressSpace(headroom))
      std::_Exit(2);
    r->Update();
    // Without frame files, a pass that gets past the mapping fails on the first frame.
    const std::string text = reporter.Texts.size() == 1 ? reporter.Texts[0] : "";
    if (r->MappingRanOutOfMemory() && r->GetErrorCode() == vtkErrorCode::OutOfDiskSpaceError &&
        text == "No sufficient memory!")
      std::_Exit(0);
    std::_Exit(text == "Frame 1 of scan 1 could not be read." ? 3 : 1);
  };
  EXPECT_EXIT(passUnderLimit(voxels * 2 + hits * 6), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(passUnderLimit(voxels * 4 + hits * 40 + (256 << 20)), ::testing::ExitedWithCode(3), "");
#endif
}

TEST(Filters, MedianRemovesImpulsesAndZeroesTheMargin)
{
  for (int margin : {0, 1, 2}) {
    SmallFrame f(9, 10);
    std::vector<uint16_t> in(90, 50), out(90, 7);
    in[4 * 10 + 5] = 60000; // a lone hot pixel
    EXPECT_EQ(f.Reader->MedianFilterFrame(out.data(), in.data(), 0, margin), 2);
    const int w = std::max(margin, 1);
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 10; ++c) {
        bool inside = r >= w && r < 9 - w && c >= w && c < 10 - w;
        EXPECT_EQ(out[r * 10 + c], inside ? 50 : 0) << margin << " " << r << " " << c;
      }
  }
  SmallFrame f(5, 5);
  std::vector<uint32_t> in(25), out(25);
  std::iota(in.begin(), in.end(), 4000000000u);
  EXPECT_EQ(f.Reader->MedianFilterFrame(out.data(), in.data(), 0, 1), 4);
  EXPECT_EQ(out[2 * 5 + 2], in[2 * 5 + 2]); // a linear ramp is its own median
}

// Without memory for its intermediate frame the median filter fails and leaves the output as it
// was, instead of handing over a frame of zeros as a result; the box filter, without memory for
// its rows of copies, leaves the frame as it was and says so by its width.
TEST(Filters, MedianAndBoxWithoutMemoryFail)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot run under an address-space limit";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto filterUnderLimit = [] {
    // Wide rows, so that even the filter's few rows of scratch exceed the limit; one thread, so
    // that the OpenMP runtime needs no thread stacks under it.
    omp_set_num_threads(1);
    const int rows = 16, columns = 1 << 20;
    SmallFrame f(rows, columns);
    std::vector<uint16_t> in(size_t(rows) * columns, 5), out(size_t(rows) * columns, 9);
    // The box filter's frame, with room for the 32-bit means it would write.
    std::vector<uint32_t> room(size_t(rows) * columns);
    auto *box = reinterpret_cast<uint16_t *>(room.data());
    std::fill(box, box + in.size(), uint16_t(5));
    if (!LimitAddressSpace(1 << 20))
      std::_Exit(2);
    const int width = f.Reader->MedianFilterFrame(out.data(), in.data(), 0, 1);
    const bool untouched = std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 9; });
    f.Reader->Scans[0].PixelsPerVoxel = 4; // a box of 3 x 3
    const int boxWidth = f.Reader->BoxFilterFrame(box, 0);
    const bool kept = std::all_of(box, box + in.size(), [](uint16_t v) { return v == 5; });
    std::_Exit(width == 0 && untouched && boxWidth == 2 && kept ? 0 : 1);
  };
  EXPECT_EXIT(filterUnderLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

// The box filter against a plain sum over each box (box centres held h pixels from the edges).
TEST(Filters, BoxMeanMatchesDirectSums)
{
  struct Row {
    double PixelsPerVoxel;
    int Half; // 0: left unchanged
  } rows[] = {{1.9, 0}, {2.0, 1}, {5.9, 1}, {6.0, 2}, {30.0, 0 /* box wider than the frame */}};
  std::mt19937 rng(7);
  for (const Row &row : rows) {
    SmallFrame f(11, 13);
    f.Reader->Scans[0].PixelsPerVoxel = row.PixelsPerVoxel;
    std::vector<uint16_t> in(11 * 13);
    for (auto &v : in)
      v = static_cast<uint16_t>(rng() % 65536);
    std::vector<uint32_t> buffer(11 * 13);
    std::memcpy(buffer.data(), in.data(), in.size() * 2);
    auto *as16 = reinterpret_cast<uint16_t *>(buffer.data());
    int width = f.Reader->BoxFilterFrame(as16, 0);
    if (row.Half == 0) {
      EXPECT_EQ(width, 2) << row.PixelsPerVoxel;
      EXPECT_EQ(std::memcmp(as16, in.data(), in.size() * 2), 0);
      continue;
    }
    ASSERT_EQ(width, 4) << row.PixelsPerVoxel;
    const int h = row.Half, B = 2 * h + 1;
    for (int r = 0; r < 11; ++r)
      for (int c = 0; c < 13; ++c) {
        int r0 = std::min(std::max(r, h), 10 - h), c0 = std::min(std::max(c, h), 12 - h);
        uint64_t sum = 0;
        for (int i = -h; i <= h; ++i)
          for (int j = -h; j <= h; ++j)
            sum += in[(r0 + i) * 13 + c0 + j];
        EXPECT_EQ(buffer[r * 13 + c], sum / (B * B)) << row.PixelsPerVoxel << " " << r << "," << c;
      }
  }
  SmallFrame f8(9, 9);
  f8.Reader->Scans[0].PixelsPerVoxel = 4;
  std::vector<uint32_t> buffer(81, 0);
  auto *as8 = reinterpret_cast<uint8_t *>(buffer.data());
  std::fill(as8, as8 + 81, 200);
  EXPECT_EQ(f8.Reader->BoxFilterFrame(as8, 0), 4);
  EXPECT_EQ(buffer[40], 200u);
}

// Frames large enough to be split into bands of rows, on several thread counts: the box means
// (written over the frame) against plain sums, for 8-, 16- and signed 32-bit pixels, and the
// median filtered in place against the median into another frame.
TEST(Filters, BandedFiltersMatchPlainOnes)
{
  struct Shape {
    int Rows, Columns, Half;
  } shapes[] = {{300, 256, 1}, {301, 257, 2}, {97, 1024, 3}, {15, 8192, 7} /* box as tall as the frame */,
                {160, 420, 9} /* sums beyond a float */,
                {64, 2048, 0 /* median only */}};
  std::mt19937 rng(11);
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    for (const Shape &shape : shapes) {
      const int N = shape.Rows, W = shape.Columns, h = shape.Half, B = 2 * h + 1;
      SCOPED_TRACE(testing::Message() << N << " x " << W << " h " << h << ", " << threads
                                      << " threads");
      std::vector<int32_t> in(size_t(N) * W);
      for (auto &v : in)
        v = static_cast<int32_t>(rng() % 65536);
      auto expected = [&](int r, int c, int64_t offset) {
        const int r0 = std::min(std::max(r, h), N - 1 - h), c0 = std::min(std::max(c, h), W - 1 - h);
        int64_t sum = 0;
        for (int i = -h; i <= h; ++i)
          for (int j = -h; j <= h; ++j)
            sum += in[size_t(r0 + i) * W + c0 + j] - offset;
        return sum / (B * B);
      };
      if (h > 0) {
        SmallFrame f(N, W);
        f.Reader->Scans[0].PixelsPerVoxel = 4 * h; // half width h
        std::vector<uint32_t> wide(in.size()), small(in.size());
        auto *as16 = reinterpret_cast<uint16_t *>(wide.data());
        auto *as8 = reinterpret_cast<uint8_t *>(small.data());
        std::vector<int32_t> negative(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
          as16[i] = static_cast<uint16_t>(in[i]);
          as8[i] = static_cast<uint8_t>(in[i] >> 8);
          negative[i] = in[i] - 40000;
        }
        ASSERT_EQ(f.Reader->BoxFilterFrame(as16, 0), 4);
        ASSERT_EQ(f.Reader->BoxFilterFrame(as8, 0), 4);
        ASSERT_EQ(vtkDiffractionImageReader::BoxFilterFrame(negative.data(), N, W, h), 4);
        int wrong = 0;
        for (int r = 0; r < N; ++r)
          for (int c = 0; c < W; ++c) {
            const size_t i = size_t(r) * W + c;
            int64_t sum8 = 0;
            const int r0 = std::min(std::max(r, h), N - 1 - h), c0 = std::min(std::max(c, h), W - 1 - h);
            for (int a = -h; a <= h; ++a)
              for (int b = -h; b <= h; ++b)
                sum8 += in[size_t(r0 + a) * W + c0 + b] >> 8;
            const int64_t plain = expected(r, c, 0);
            // Signed means truncate towards zero, as C++ division does.
            int64_t signedSum = 0;
            for (int a = -h; a <= h; ++a)
              for (int b = -h; b <= h; ++b)
                signedSum += in[size_t(r0 + a) * W + c0 + b] - 40000;
            wrong += wide[i] != plain || small[i] != sum8 / (B * B) ||
                     negative[i] != signedSum / (B * B);
          }
        EXPECT_EQ(wrong, 0);
      }
      SmallFrame f(N, W);
      std::vector<uint16_t> frame(in.begin(), in.end()), out(in.size(), 1);
      ASSERT_EQ(f.Reader->MedianFilterFrame(out.data(), frame.data(), 0, 2), 2);
      ASSERT_EQ(f.Reader->MedianFilterFrame(frame.data(), frame.data(), 0, 2), 2);
      EXPECT_TRUE(frame == out);
    }
  }
  omp_set_num_threads(saved);
}

// Plot bins: kept range, gaps repeating their neighbour, ranges; no counted bin: empty plot.
TEST(Plot1D, FinalizeKeepsTheCountedRange)
{
  vtkNew<ProbeReader> r;
  r->AddScan(ScanFor(GeometryExperiment()));
  r->UpdateInformation();
  r->AllocatePlot1D();
  const int n = r->NumberOfPlot1DBins;
  ASSERT_GT(n, 10);
  EXPECT_EQ(n, static_cast<int>(3.1415926 / std::atan(0.05 / 5.0) + 1));
  auto set = [&](int b, double sum, double max, int count) {
    r->Plot1DAverage[b] = sum;
    r->Plot1DMaximum[b] = max;
    r->Plot1DCounts[b] = count;
  };
  set(3, 300, 150, 3);   // first counted bin: average 100
  set(4, 0, 90, 0);      // a gap: repeats bin 3
  set(5, 500, 400, 2);   // average 250
  set(6, 0, 30, 0);      // beyond the last counted bin: cut
  r->FinalizePlot1D();
  ASSERT_EQ(r->NumberOfPlot1DBins, 3);
  EXPECT_DOUBLE_EQ(r->Plot1DAverage[0], 100);
  EXPECT_DOUBLE_EQ(r->Plot1DAverage[1], 100);
  EXPECT_DOUBLE_EQ(r->Plot1DMaximum[1], 150);
  EXPECT_DOUBLE_EQ(r->Plot1DAverage[2], 250);
  EXPECT_DOUBLE_EQ(r->Plot1DAverageRange[0], 100);
  EXPECT_DOUBLE_EQ(r->Plot1DAverageRange[1], 250);
  EXPECT_DOUBLE_EQ(r->Plot1DMaximumRange[1], 400);
  EXPECT_NEAR(r->Plot1DTwoThetaRange[0], 3.0 / n * 3.1415926, 1e-12);
  EXPECT_NEAR(r->Plot1DTwoThetaRange[1], 5.0 / n * 3.1415926, 1e-12);

  r->AllocatePlot1D(); // nothing counted
  r->Plot1DMaximum[2] = 77;
  r->FinalizePlot1D();
  EXPECT_EQ(r->NumberOfPlot1DBins, 0);
}

// Every pixel inside the trim border goes to the bin of its 2-theta; the average counts only
// pixels above the background threshold.
TEST(Plot1D, AccumulateBinsPixelsByTwoTheta)
{
  sim::Experiment e = GeometryExperiment();
  vtkNew<ProbeReader> r;
  r->AddScan(ScanFor(e));
  r->TrimOffWidth = 4;
  r->ThresholdBackground = 100;
  r->UpdateInformation();
  r->AllocatePlot1D();
  std::vector<uint16_t> frame(128 * 128, 100);
  const int hotRow = 20, hotColumn = 100;
  frame[hotRow * 128 + hotColumn] = 5000;
  r->AccumulatePlot1D(frame.data(), 0, 0);
  long long counted = 0;
  int hotBin = -1;
  for (int b = 0; b < r->NumberOfPlot1DBins; ++b) {
    counted += r->Plot1DCounts[b];
    if (r->Plot1DMaximum[b] == 5000)
      hotBin = b;
  }
  EXPECT_EQ(counted, 1); // only the hot pixel is above the threshold
  const sim::Vec3 d = sim::PixelDirection(e.Det, hotRow, hotColumn);
  const double tth = std::acos(d.x);
  EXPECT_EQ(hotBin, static_cast<int>(tth / 3.1415926 * r->NumberOfPlot1DBins));
  r->FinalizePlot1D();
  EXPECT_EQ(r->NumberOfPlot1DBins, 1);
  EXPECT_DOUBLE_EQ(r->Plot1DAverage[0], 5000);
}

} // namespace
