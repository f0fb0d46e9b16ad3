#pragma once
// The transfer-function editor of a volume: a log-scaled histogram of the volume's intensities
// over a range of interest, and over it a polyline of joints whose x is an intensity, whose
// height is the opacity there and whose fill is the colour there. Apply writes the range as the
// volume's intensity window and the joints as its colour and opacity transfer functions; nothing
// in the volume changes while joints or the range are edited.
#include "TransferFuncRules.h"

#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QList>
#include <QPen>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class DisplayableImageData;
class QGraphicsScene;
class QPushButton;
class QSlider;
class QSpinBox;
class TransferFuncEditor;
class vtkImageAccumulate;
class vtkVolumeProperty;

// A line that is grabbed within a few pixels of it, not only on its one-pixel stroke.
class JointLine : public QGraphicsLineItem
{
public:
  using QGraphicsLineItem::QGraphicsLineItem;
  QPainterPath shape() const override;
  QRectF boundingRect() const override;
};

class Joint : public QGraphicsRectItem
{
public:
  Joint(QGraphicsScene* canvas, const QColor& colour);

  static const QPen& JointPen();
  static const QPen& SelectedJointPen();

  void SetSelected(bool on);
  void MoveBy(QPoint delta);
  // Opens the colour dialog on the joint's colour; a cancelled dialog changes nothing.
  void ChooseColor();
  QColor Colour() const { return brush().color(); }
  void SetColour(const QColor& c);
  // The joint's square with a margin around it, so that it is easy to grab.
  QPainterPath shape() const override;
  QRectF boundingRect() const override;

  JointLine* LeftLine = nullptr;
  JointLine* RightLine = nullptr;
  int MinX = 0, MaxX = 0;
  int MinY = 0, MaxY = 0;
  int CanvasWidth = 0, CanvasHeight = 0;
  bool Selected = false;
};

// The view that shows the canvas and turns the mouse into joint edits.
class QCanvasViewPlus : public QGraphicsView
{
public:
  QCanvasViewPlus(QGraphicsScene* canvas, TransferFuncEditor* editor);

  QPoint LastMousePos;
  Joint* DraggedJoint = nullptr;
  TransferFuncEditor* Editor = nullptr;

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

private:
  // The items under the pointer, front-most first.
  QList<QGraphicsItem*> HitList(const QPoint& pos) const;
};

class TransferFuncEditor : public QWidget
{
  Q_OBJECT

public:
  TransferFuncEditor(int width, int height, QWidget* parent = nullptr, const char* name = nullptr);
  ~TransferFuncEditor() override;

  // Binds the volume: its data range becomes the range of interest and the widgets' limits, and
  // the first histogram is drawn.
  void SetDisplayable(DisplayableImageData* d);
  // Remembers the property whose transfer functions Apply writes, and applies; null is ignored.
  void ApplyTo(vtkVolumeProperty* p);
  // Takes another editor's range of interest and its joints (positions, lines and colours), then
  // applies.
  void CopyFrom(const TransferFuncEditor* src);

  void InitJoints(int n);
  void RemoveJoint(Joint* j);
  void AddJointOnLine(QGraphicsLineItem* line);
  void UpdateHistogram();
  void DrawHistogram();

  // Canvas size in use (the requested one, held to what the histogram arrays allow).
  int CanvasWidth() const { return Size.width(); }
  int CanvasHeight() const { return Size.height(); }
  // The joints as positions, anchors and colours, left to right.
  std::vector<TransferFuncRules::JointState> JointStates() const;

  QGraphicsScene* Canvas = nullptr;
  QCanvasViewPlus* CanvasView = nullptr;
  QPushButton* ApplyButton = nullptr;
  QPushButton* ResetButton = nullptr;
  QSpinBox* LowSpinBox = nullptr;
  QSpinBox* HighSpinBox = nullptr;
  QSlider* LowSlider = nullptr;
  QSlider* HighSlider = nullptr;
  // Left to right; the canvas owns the items.
  QList<Joint*> Joints;
  double DataRange[2] = { 0, 0 };
  double DataRangeOfInterest[2] = { 0, 0 };
  vtkSmartPointer<vtkImageAccumulate> Accumulator;
  std::array<int, TransferFuncRules::MaxCanvasWidth> HistogramCounts{};
  double HistogramLogRange[2] = { 0, 0 };
  QPen HistogramPen;
  std::vector<QGraphicsLineItem*> HistogramLines;
  DisplayableImageData* ImageData = nullptr;
  vtkVolumeProperty* VolumeProperty = nullptr;

public slots:
  void languageChange() {}
  void Apply();
  void Reset();
  void ChangeLowDataRangeOfInterest(int value);
  void ChangeHighDataRangeOfInterest(int value);

private:
  void ClearJoints();
  // A joint line on the canvas, drawn with the joint pen.
  JointLine* NewLine(const QLineF& line);
  void BuildJoints(const std::vector<TransferFuncRules::JointState>& states);
  void ShowRangeAccepted(bool accepted, QSpinBox* refused);

  QSize Size;
};
