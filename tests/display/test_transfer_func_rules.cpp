// The editor's arithmetic without a window: default layout, splitting, colour means, the
// intensity window, histogram columns and fitting a layout onto another canvas.
#include "TransferFuncRules.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace TransferFuncRules;

TEST(TransferFuncRules, DefaultJointsRunUpTheDiagonalOf360By100)
{
  const QSize canvas(360, 100);
  // The hues spread evenly over 0 to 255 and are cut to integers: the middle one is 127.5 and
  // becomes 127.
  const int hues[3] = { 0, 127, 255 };
  // Centres run from the bottom left pixel to the top right one, so the middle joint is at half of
  // 359 and half of 99.
  const QPointF centres[3] = { { 0, 99 }, { 179.5, 49.5 }, { 359, 0 } };
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(DefaultHue(i, 3), hues[i]);
    // A joint's position is its top left corner, four pixels left of and above its centre.
    EXPECT_EQ(DefaultPosition(i, 3, canvas) + QPointF(4, 4), centres[i]) << i;
  }
  // Lines have integer ends: the centre (179.5, 49.5) becomes (179, 50), and both lines must use
  // the same point to join up.
  EXPECT_EQ(DefaultLine(1, 3, canvas), QLine(0, 99, 179, 50));
  EXPECT_EQ(DefaultLine(2, 3, canvas), QLine(179, 50, 359, 0));
}

TEST(TransferFuncRules, CanvasWidthIsHeldToTheHistogramArrays)
{
  EXPECT_EQ(UsableCanvasSize(360, 100), QSize(360, 100));
  // Widths are capped at 750, and both dimensions are raised to at least 2.
  EXPECT_EQ(UsableCanvasSize(751, 100), QSize(750, 100));
  EXPECT_EQ(UsableCanvasSize(0, 1), QSize(2, 2));
}

TEST(TransferFuncRules, SplitPointRoundsHalvesUpAndNeedsTwoPixels)
{
  // The negative row tells rounding up from rounding away from zero, which would give -2 for -1.5.
  struct Case
  {
    QLine line;
    bool split;
    QPoint point;
  } cases[] = {
    { QLine(0, 99, 359, 0), true, QPoint(180, 50) },    // 179.5, 49.5
    { QLine(10, -3, 12, 0), true, QPoint(11, -1) },     // -1.5 goes up to -1
    { QLine(10, 5, 11, 90), false, QPoint() },          // one pixel wide
    { QLine(10, 5, 10, 5), false, QPoint() },
  };
  for (const Case& c : cases)
  {
    QPoint p;
    // The point is compared only after a successful split, so nothing is required of it on
    // refusal.
    EXPECT_EQ(SplitPoint(c.line, p), c.split) << c.line.x1() << " " << c.line.x2();
    if (c.split)
      EXPECT_EQ(p, c.point);
  }
}

TEST(TransferFuncRules, MeanColourHalvesEachHsvComponentTowardZero)
{
  // Reads the integer components, because the rounding under test would be hidden by comparing
  // whole colours loosely.
  auto hsv = [](const QColor& c) {
    int h, s, v;
    c.getHsv(&h, &s, &v);
    return std::array<int, 3>{ h, s, v };
  };
  EXPECT_EQ(hsv(MeanHsv(QColor::fromHsv(0, 255, 255), QColor::fromHsv(255, 255, 255))),
    (std::array<int, 3>{ 127, 255, 255 }));
  // All three sums are odd: 31, 301 and 91 halve to 15.5, 150.5 and 45.5 and lose their fraction.
  EXPECT_EQ(hsv(MeanHsv(QColor::fromHsv(10, 100, 51), QColor::fromHsv(21, 201, 40))),
    (std::array<int, 3>{ 15, 150, 45 }));
  // Grey has hue -1: with hue 0 the sum -1 halves to 0, with hue 100 to 49.
  const QColor grey(128, 128, 128);
  EXPECT_EQ(hsv(MeanHsv(grey, QColor::fromHsv(0, 255, 255)))[0], 0);
  EXPECT_EQ(hsv(MeanHsv(grey, QColor::fromHsv(100, 255, 255)))[0], 49);
}

TEST(TransferFuncRules, IntensityWindowFillsAtMost255Steps)
{
  // Wide ranges are compressed to 255 steps: for 0 to 4000 the scale is 0.06375. Narrow ones are
  // not stretched, so 100 to 150 keeps a scale of 1 and ends at 50.
  struct Case
  {
    double low, high, shift, scale, top;
  } cases[] = {
    { 0, 4000, 0, 255.0 / 4000, 255 },
    { 100, 150, -100, 1, 50 },
    { 0, 255, 0, 1, 255 },
    { 7, 7, -7, 1, 1 },   // empty: one unit wide, nothing divides by zero
    { 9, 3, -9, 1, 1 },   // reversed
  };
  for (const Case& c : cases)
  {
    const IntensityWindow w = WindowOf(c.low, c.high);
    EXPECT_DOUBLE_EQ(w.Shift, c.shift) << c.low << ".." << c.high;
    EXPECT_DOUBLE_EQ(w.Scale, c.scale) << c.low << ".." << c.high;
    EXPECT_DOUBLE_EQ(w.Top, c.top) << c.low << ".." << c.high;
    // The window maps low to 0 and, for a real range, high to the top.
    EXPECT_DOUBLE_EQ((c.low + w.Shift) * w.Scale, 0.0);
    // Empty and reversed windows are left out because their top is the substituted width of 1,
    // which high does not map to.
    if (c.high > c.low)
      EXPECT_NEAR((c.high + w.Shift) * w.Scale, w.Top, 1e-12);
  }
}

TEST(TransferFuncRules, JointsMapOntoTheWindowAndTheOpacityScale)
{
  // Last joint of a 360-pixel canvas: 359/360 of the top; top row opaque, bottom row clear.
  EXPECT_DOUBLE_EQ(TransferValue(355, 360, 255), 359.0 / 360 * 255);
  EXPECT_DOUBLE_EQ(TransferValue(-4, 360, 255), 0.0);
  EXPECT_DOUBLE_EQ(Opacity(-4, 100), 1.0);
  EXPECT_DOUBLE_EQ(Opacity(95, 100), 0.0);
  // The centre is 45.5 + 4 = 49.5, halfway down the 99 rows between top and bottom.
  EXPECT_DOUBLE_EQ(Opacity(45.5, 100), 0.5);
}

TEST(TransferFuncRules, HistogramColumnsAreLogScaled)
{
  EXPECT_DOUBLE_EQ(BinSpacing(0, 359, 360), 1.0);
  // An empty range counts as one unit wide, and 360 columns have 359 gaps between them.
  EXPECT_DOUBLE_EQ(BinSpacing(5, 5, 360), 1.0 / 359);
  EXPECT_EQ(LogCount(0), 0);
  // The count goes through log(count + 1) and loses its fraction. The tiny addition keeps the
  // first value from falling just below 3; the next one is about 2.97 and gives 2.
  EXPECT_EQ(LogCount(std::exp(3.0) - 1 + 1e-9), 3);
  EXPECT_EQ(LogCount(std::exp(3.0) - 1.5), 2);
  // Full count reaches the top row; zero stays on the bottom row.
  const double m = std::log(1000.0 + 1);
  EXPECT_EQ(ColumnTop(0, m, 100), 99);
  EXPECT_EQ(ColumnTop(3, 3.0, 100), 0);
}

namespace
{
// Builds joints at the given columns. Rows step by 7 and hues by 20, so a joint swapped or lost in
// fitting is noticed. Position lies 4 pixels up and left of the anchor, as on the canvas.
std::vector<JointState> layout(const std::vector<int>& xs, int height)
{
  std::vector<JointState> joints;
  for (size_t i = 0; i < xs.size(); ++i)
  {
    const int y = int(i * 7 % height);
    joints.push_back({ QPointF(xs[i] - 4, y - 4), QPoint(xs[i], y), QColor::fromHsv(int(i) * 20, 200, 180) });
  }
  return joints;
}
}

TEST(TransferFuncRules, FittingOntoAnEqualCanvasKeepsEverything)
{
  // Neighbours such as 40 and 41 are one pixel apart and must not be taken for crowded when the
  // scale is 1.
  const std::vector<JointState> src =
    layout({ 0, 3, 5, 40, 41, 100, 180, 181, 250, 300, 357, 359 }, 100);
  const std::vector<JointState> fitted = FitJoints(src, QSize(360, 100), QSize(360, 100));
  ASSERT_EQ(fitted.size(), src.size());
  for (size_t i = 0; i < src.size(); ++i)
  {
    EXPECT_EQ(fitted[i].Position, src[i].Position) << i;
    EXPECT_EQ(fitted[i].Anchor, src[i].Anchor) << i;
    EXPECT_EQ(fitted[i].Colour, src[i].Colour) << i;
  }
  // The half-pixel centre of a default joint survives.
  std::vector<JointState> d = { { QPointF(-4, 95), QPoint(0, 99), Qt::red },
    { QPointF(175.5, 45.5), QPoint(179, 50), Qt::green }, { QPointF(355, -4), QPoint(359, 0), Qt::blue } };
  // The centre is 179.5 but the anchor 179, so a position recomputed from the anchor would lose
  // the half pixel.
  EXPECT_EQ(FitJoints(d, QSize(360, 100), QSize(360, 100))[1].Position, QPointF(175.5, 45.5));
}

TEST(TransferFuncRules, FittingOntoANarrowerCanvasDropsCrowdedJoints)
{
  // Shrinking from 749 to 359 steps puts columns 0 to 3 at 0, 0.48, 0.96 and 1.44, too close for
  // four separate pixels. The two end joints must survive with their colours.
  const std::vector<JointState> src = layout({ 0, 1, 2, 3, 300, 748, 749 }, 100);
  const std::vector<JointState> fitted = FitJoints(src, QSize(750, 100), QSize(360, 50));
  ASSERT_GE(fitted.size(), 2u);
  EXPECT_EQ(fitted.front().Anchor.x(), 0);
  EXPECT_EQ(fitted.back().Anchor.x(), 359);
  EXPECT_EQ(fitted.front().Colour, src.front().Colour);
  EXPECT_EQ(fitted.back().Colour, src.back().Colour);
  // Anchors must increase strictly, because two joints in one column would leave a line of no
  // width.
  for (size_t i = 1; i < fitted.size(); ++i)
    EXPECT_GT(fitted[i].Anchor.x(), fitted[i - 1].Anchor.x()) << i;
  for (const JointState& j : fitted)
    EXPECT_TRUE(j.Anchor.y() >= 0 && j.Anchor.y() <= 49);
  // 300 of 749 lands at 144 of 359.
  bool found = false;
  for (const JointState& j : fitted)
    found = found || j.Anchor.x() == 144;
  EXPECT_TRUE(found);
  // A single joint cannot span a canvas, so the result is empty.
  EXPECT_TRUE(FitJoints(layout({ 0 }, 100), QSize(360, 100), QSize(360, 100)).empty());
}
