/*
 * Converts between joint positions in canvas pixels and intensities, opacities and colours, and
 * builds, splits and rescales joint layouts. The functions keep no state, so a result depends on
 * the arguments alone. Positions may be fractional while anchors are whole pixels; the two are
 * worked out separately and can differ. Divisions by a canvas size less one rely on sizes of at
 * least 2, which UsableCanvasSize provides.
 */
#include "TransferFuncRules.h"

#include <algorithm>
#include <cmath>

namespace TransferFuncRules
{
QSize UsableCanvasSize(int width, int height)
{
  return QSize(std::clamp(width, MinCanvasSize, MaxCanvasWidth), std::max(height, MinCanvasSize));
}

int DefaultHue(int i, int n)
{
  // The product comes before the division: for n = 5, joint 1 gets 255 / 4 = 63, where 1 / 4 first
  // would give 0.
  return 255 * i / (n - 1);
}

QPointF DefaultPosition(int i, int n, QSize canvas)
{
  const double t = double(i) / (n - 1);
  const int w = canvas.width(), h = canvas.height();
  return QPointF((w - 1) * t - JointHalfSize, (h - 1) - (h - 1) * t - JointHalfSize);
}

QLine DefaultLine(int i, int n, QSize canvas)
{
  const int w = canvas.width(), h = canvas.height();
  // Integer division puts joint 1 of 3 on a 100 x 100 canvas at (49, 50), while DefaultPosition
  // centres it at (49.5, 49.5).
  auto end = [&](int k) { return QPoint((w - 1) * k / (n - 1), h - (h - 1) * k / (n - 1) - 1); };
  return QLine(end(i - 1), end(i));
}

std::vector<JointState> DefaultJoints(int n, QSize canvas)
{
  std::vector<JointState> joints;
  for (int i = 0; i < n; ++i)
  {
    // Joint 0 has no line on its left, so it takes the start of joint 1's line.
    const QPoint anchor = i > 0 ? DefaultLine(i, n, canvas).p2() : DefaultLine(1, n, canvas).p1();
    joints.push_back(
      { DefaultPosition(i, n, canvas), anchor, QColor::fromHsv(DefaultHue(i, n), 255, 255, 255) });
  }
  return joints;
}

int HoldTo(int v, int min, int max)
{
  // Unlike std::clamp, this stays defined when min exceeds max: with min 5 and max 3, 4 gives 5
  // and 7 gives 3.
  return v < min ? min : std::min(v, max);
}

bool SplitPoint(const QLine& line, QPoint& point)
{
  if (line.x2() - line.x1() < 2)
    return false;
  point = QPoint(int(std::floor((line.x1() + line.x2()) * 0.5 + 0.5)),
    int(std::floor((line.y1() + line.y2()) * 0.5 + 0.5)));
  return true;
}

QColor MeanHsv(const QColor& a, const QColor& b)
{
  int ha, sa, va, hb, sb, vb;
  a.getHsv(&ha, &sa, &va);
  b.getHsv(&hb, &sb, &vb);
  return QColor::fromHsv((ha + hb) / 2, (sa + sb) / 2, (va + vb) / 2, 255);
}

IntensityWindow WindowOf(double low, double high)
{
  double width = high - low;
  // The negated test also turns a NaN width into 1.
  if (!(width > 0))
    width = 1;
  IntensityWindow w;
  w.Shift = -low;
  w.Top = std::min(width, 255.0);
  // A range of 100 to 1100 gives Top 255 and Scale 0.255; 0 to 50 gives Top 50 and Scale 1.
  w.Scale = w.Top / width;
  return w;
}

double TransferValue(double x, int canvasWidth, double top)
{
  return (x + JointHalfSize) / canvasWidth * top;
}

double Opacity(double y, int canvasHeight)
{
  return 1.0 - (y + JointHalfSize) / (canvasHeight - 1);
}

double BinSpacing(double low, double high, int columns)
{
  const double width = high > low ? high - low : 1.0;
  return width / (columns - 1);
}

int LogCount(double count)
{
  return int(std::log(count + 1));
}

int ColumnTop(int c, double m, int canvasHeight)
{
  // With m = 6 and 100 rows, c = 3 gives 100 - 49 - 1 = 50, c = 6 gives row 0 and c = 0 gives row
  // 99.
  return canvasHeight - int(std::floor(c / m * (canvasHeight - 1))) - 1;
}

std::vector<JointState> FitJoints(const std::vector<JointState>& joints, QSize from, QSize to)
{
  std::vector<JointState> fitted;
  if (joints.size() < 2)
    return fitted;
  const double sx = double(to.width() - 1) / (from.width() - 1);
  const double sy = double(to.height() - 1) / (from.height() - 1);
  auto scaled = [&](const JointState& j) {
    JointState s = j;
    // The centre is scaled, not the corner, because the square keeps its size on the new canvas.
    const QPointF centre = j.Position + QPointF(JointHalfSize, JointHalfSize);
    s.Position = QPointF(centre.x() * sx, centre.y() * sy) - QPointF(JointHalfSize, JointHalfSize);
    s.Anchor = QPoint(HoldTo(int(std::lround(j.Anchor.x() * sx)), 0, to.width() - 1),
      HoldTo(int(std::lround(j.Anchor.y() * sy)), 0, to.height() - 1));
    return s;
  };
  JointState first = scaled(joints.front());
  JointState last = scaled(joints.back());
  first.Anchor.setX(0);
  first.Position.setX(-JointHalfSize);
  last.Anchor.setX(to.width() - 1);
  last.Position.setX(to.width() - 1 - JointHalfSize);
  fitted.push_back(first);
  for (size_t i = 1; i + 1 < joints.size(); ++i)
  {
    const JointState s = scaled(joints[i]);
    // The test is against the last joint kept: shrinking a width of 101 to 11 takes anchors 0, 4,
    // 50, 100 to 0, 0, 5, 10, and the second is dropped.
    if (s.Anchor.x() > fitted.back().Anchor.x() && s.Anchor.x() < last.Anchor.x())
      fitted.push_back(s);
  }
  fitted.push_back(last);
  return fitted;
}
}
