#pragma once
// The arithmetic of the transfer-function editor, free of widgets and VTK: the default joints and
// their lines, drag limits, splitting a line, the intensity window, the mapping of joints onto
// the transfer functions, the log-scaled histogram columns and the copy of a joint layout onto
// another canvas. Canvas coordinates are integer pixels, y = 0 at the top.
#include <QColor>
#include <QLine>
#include <QPointF>
#include <QSize>

#include <vector>

namespace TransferFuncRules
{
// A joint is a square of JointSize pixels; its position is the top-left corner and its centre
// lies JointHalfSize further right and down.
constexpr int JointSize = 9;
constexpr int JointHalfSize = 4;
// The histogram keeps one column per canvas pixel in arrays of this size: wider canvases are
// narrowed to it.
constexpr int MaxCanvasWidth = 750;
// The smallest canvas on which two joints and the opacity scale make sense.
constexpr int MinCanvasSize = 2;

// The canvas size an editor uses for the requested one.
QSize UsableCanvasSize(int width, int height);

// Joint i of n default joints (n >= 2): its hue, position (top-left corner) and, for i > 0, the
// line from joint i - 1. The centres run along the rising diagonal from the bottom left to the
// top right; hues run from 0 to 255.
int DefaultHue(int i, int n);
QPointF DefaultPosition(int i, int n, QSize canvas);
QLine DefaultLine(int i, int n, QSize canvas);

// v held to [min, max]: below min gives min, else at most max.
int HoldTo(int v, int min, int max);

// The point that splits a line, each coordinate rounded with halves going up; false when the
// line spans fewer than 2 pixels in x.
bool SplitPoint(const QLine& line, QPoint& point);
// The mean of two colours in HSV, each component summed as integers and halved toward zero.
QColor MeanHsv(const QColor& a, const QColor& b);

// The intensity window of a range of interest [low, high]: shift = -low and
// scale = r / (high - low), with r = min(high - low, 255) the top of the 8-bit values it fills.
// An empty or reversed range is taken as one unit wide, so nothing divides by zero.
struct IntensityWindow
{
  double Shift = 0;
  double Scale = 1;
  double Top = 1;
};
IntensityWindow WindowOf(double low, double high);

// Where a joint at position (x, y) lands on the transfer functions whose values run from 0 to
// top: its intensity and its opacity.
double TransferValue(double x, int canvasWidth, double top);
double Opacity(double y, int canvasHeight);

// The histogram: one bin per canvas column over [low, high] (an empty range again one unit wide).
double BinSpacing(double low, double high, int columns);
// The integer part of ln(count + 1).
int LogCount(double count);
// The y of the top of column line whose log count is c, with m the largest log count; the line
// runs from the bottom row up to it. Only defined for m > 0.
int ColumnTop(int c, double m, int canvasHeight);

// A joint as the copy sees it: position, the integer point where its lines meet (its centre
// on the canvas's grid) and colour.
struct JointState
{
  QPointF Position;
  QPoint Anchor;
  QColor Colour;
};
// The joints of a layout made on a canvas of one size, placed on a canvas of another: positions
// and anchors scaled (identical when the sizes agree); the end joints stay on the canvas's
// edges, and an inner joint that would not lie strictly between its neighbours is dropped, so
// every inner joint keeps room to be dragged. Fewer than two joints give none.
std::vector<JointState> FitJoints(const std::vector<JointState>& joints, QSize from, QSize to);

// The layout of n default joints (n >= 2): positions, the points where their lines meet and
// colours (full saturation and value).
std::vector<JointState> DefaultJoints(int n, QSize canvas);
}
