/*
 * Lets the user shape a volume's colour and opacity by moving joints over a logarithmic histogram,
 * and choose the intensity range with paired spin boxes and sliders. The joints form a chain from
 * left to right in which neighbours share one line, the RightLine of one being the LeftLine of the
 * next; adding, removing and rebuilding joints must keep that true. SetDisplayable supplies the
 * data range and the histogram source, and ApplyTo the volume property. Apply needs both: it turns
 * joints and range into transfer functions, window and probe ranges, then renders.
 */
#include "TransferFuncEditor.h"

#include "DialogSeam.h"
#include "DisplayHost.h"
#include "DisplayableImageData.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkImageSphereWidget.h"
#include "vtkVolumeRayCastMapperGUI.h"

#include <QApplication>
#include <QColorDialog>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainterPathStroker>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <vtkColorTransferFunction.h>
#include <vtkDataArray.h>
#include <vtkImageAccumulate.h>
#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkLookupTable.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace TransferFuncRules;

namespace
{
// How far from a line or a joint's square the pointer still grabs it, in pixels.
constexpr double GrabMargin = 2.5;

QPen solidPen(const QColor& c)
{
  return QPen(c, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// A range bound as the integer the spin boxes show.
int boxValue(double v)
{
  // The negated comparison sends NaN to INT_MIN as well. Both bounds are tested before the cast
  // because converting a double outside the int range is undefined. The cast drops the fraction:
  // 300.7 becomes 300.
  if (!(v > INT_MIN))
    return INT_MIN;
  return v < INT_MAX ? int(v) : INT_MAX;
}

QPoint centreOf(const QLineF& line, bool secondEnd)
{
  return (secondEnd ? line.p2() : line.p1()).toPoint();
}
}

// ------------------------------------------------------------------------------------------
// Lines and joints

QPainterPath JointLine::shape() const
{
  QPainterPath path;
  path.moveTo(line().p1());
  path.lineTo(line().p2());
  QPainterPathStroker stroker;
  // The stroke reaches GrabMargin to either side, 5 pixels in all, so that a line one pixel wide
  // can be hit with the mouse.
  stroker.setWidth(2 * GrabMargin);
  stroker.setCapStyle(Qt::SquareCap);
  return stroker.createStroke(path);
}

QRectF JointLine::boundingRect() const
{
  // Must enclose shape(): the scene picks candidates by bounding rectangle first, and a grab
  // margin outside it would not be found.
  return QGraphicsLineItem::boundingRect().adjusted(-GrabMargin, -GrabMargin, GrabMargin, GrabMargin);
}

const QPen& Joint::JointPen()
{
  static const QPen pen = solidPen(Qt::black);
  return pen;
}

const QPen& Joint::SelectedJointPen()
{
  static const QPen pen = solidPen(Qt::red);
  return pen;
}

// The one-pixel outline adds a pixel to the rectangle, so the square drawn is JointSize pixels
// wide.
Joint::Joint(QGraphicsScene* canvas, const QColor& colour)
  : QGraphicsRectItem(0, 0, JointSize - 1, JointSize - 1)
{
  setPen(JointPen());
  SetColour(colour);
  // Joints lie above the lines (1) and the histogram (0), which also puts them first in the hit
  // list.
  setZValue(2);
  const QRectF r = canvas->sceneRect();
  CanvasWidth = int(r.width());
  CanvasHeight = int(r.height());
  MaxX = CanvasWidth - 1;
  MaxY = CanvasHeight - 1;
  // The scene owns the joint from here on. Deleting a joint directly is still allowed, since an
  // item takes itself out of its scene.
  canvas->addItem(this);
}

void Joint::SetColour(const QColor& c)
{
  setBrush(QBrush(c, Qt::SolidPattern));
}

QPainterPath Joint::shape() const
{
  QPainterPath path;
  path.addRect(rect().adjusted(-GrabMargin, -GrabMargin, GrabMargin, GrabMargin));
  return path;
}

QRectF Joint::boundingRect() const
{
  return QGraphicsRectItem::boundingRect().united(shape().boundingRect());
}

void Joint::SetSelected(bool on)
{
  if (Selected == on)
    return;
  Selected = on;
  const QPen& pen = on ? SelectedJointPen() : JointPen();
  setPen(pen);
  if (LeftLine)
    LeftLine->setPen(pen);
  if (RightLine)
    RightLine->setPen(pen);
}

void Joint::MoveBy(QPoint delta)
{
  // The limits and the line ends refer to the centre of the square, while pos() is its top left
  // corner; hence JointHalfSize is added here and subtracted again in setPos.
  const int cx = HoldTo(int(x()) + delta.x() + JointHalfSize, MinX, MaxX);
  const int cy = HoldTo(int(y()) + delta.y() + JointHalfSize, MinY, MaxY);
  const QPointF c(cx, cy);
  // Only the end at this joint moves. The far end belongs to the neighbour and is kept.
  if (LeftLine)
    LeftLine->setLine(QLineF(LeftLine->line().p1(), c));
  if (RightLine)
    RightLine->setLine(QLineF(c, RightLine->line().p2()));
  setPos(cx - JointHalfSize, cy - JointHalfSize);
}

void Joint::ChooseColor()
{
  QColorDialog dialog(Colour());
  if (DialogSeam::Exec(dialog) != QDialog::Accepted)
    return;
  const QColor c = dialog.currentColor();
  if (c.isValid())
    SetColour(c);
}

// ------------------------------------------------------------------------------------------
// The view and its mouse rules

QCanvasViewPlus::QCanvasViewPlus(QGraphicsScene* canvas, TransferFuncEditor* editor)
  : QGraphicsView(canvas, editor)
  , Editor(editor)
{
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSceneRect(canvas->sceneRect());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QList<QGraphicsItem*> QCanvasViewPlus::HitList(const QPoint& pos) const
{
  // Topmost items come first, so a joint wins over the line ends beneath it, and a line over the
  // histogram.
  return scene()->items(mapToScene(pos), Qt::IntersectsItemShape, Qt::DescendingOrder);
}

void QCanvasViewPlus::mousePressEvent(QMouseEvent* e)
{
  const QPoint pos = e->pos();
  if (e->button() == Qt::RightButton)
  {
    // A joint being dragged must not be removed under the drag.
    if (DraggedJoint)
      return;
    for (QGraphicsItem* item : HitList(pos))
    {
      if (auto* j = dynamic_cast<Joint*>(item))
      {
        Editor->RemoveJoint(j);
        // RemoveJoint may have deleted this item, and the list still holds its pointer, so the
        // loop must end here. An end joint is not removed, but the click is still used up and does
        // not split the line below it.
        break;
      }
      if (auto* line = dynamic_cast<QGraphicsLineItem*>(item))
      {
        // The cast matches histogram columns too; AddJointOnLine recognises them by their absence
        // from the chain.
        Editor->AddJointOnLine(line);
        break;
      }
    }
    scene()->update();
  }
  else if (e->button() == Qt::LeftButton)
  {
    LastMousePos = pos;
    for (QGraphicsItem* item : HitList(pos))
    {
      auto* j = dynamic_cast<Joint*>(item);
      if (!j)
        continue;
      DraggedJoint = j;
      // The limits are set at each press because the neighbours may have changed since the last
      // one. The end joints are pinned to the first and last column and move only vertically. An
      // inner joint stays a pixel clear of its neighbours: between centres at 0 and 100 it may go
      // from 1 to 99, so the joints keep their order from left to right.
      if (!j->LeftLine)
        j->MinX = j->MaxX = 0;
      else if (j->RightLine)
      {
        j->MinX = int(j->LeftLine->line().x1()) + 1;
        j->MaxX = int(j->RightLine->line().x2()) - 1;
      }
      else
        j->MinX = j->MaxX = j->CanvasWidth - 1;
      j->SetSelected(true);
      scene()->update();
      break;
    }
  }
}

void QCanvasViewPlus::mouseReleaseEvent(QMouseEvent*)
{
  // Any release ends the drag; the joint never stays marked as dragged.
  if (DraggedJoint)
  {
    DraggedJoint->SetSelected(false);
    scene()->update();
  }
  DraggedJoint = nullptr;
}

// The first click's release has already ended its drag, and Qt delivers the second press here
// instead of to mousePressEvent, so no joint is held while the colour dialog is open.
void QCanvasViewPlus::mouseDoubleClickEvent(QMouseEvent* e)
{
  if (e->button() != Qt::LeftButton)
    return;
  for (QGraphicsItem* item : HitList(e->pos()))
  {
    if (auto* j = dynamic_cast<Joint*>(item))
    {
      j->ChooseColor();
      scene()->update();
      return;
    }
    if (dynamic_cast<QGraphicsLineItem*>(item))
      return;
  }
}

void QCanvasViewPlus::mouseMoveEvent(QMouseEvent* e)
{
  const QPoint delta = e->pos() - LastMousePos;
  // Updated without a drag as well, so that a delta always covers just the step since the previous
  // event.
  LastMousePos = e->pos();
  if (!DraggedJoint)
    return;
  DraggedJoint->MoveBy(delta);
  scene()->update();
}

// ------------------------------------------------------------------------------------------
// The editor

TransferFuncEditor::TransferFuncEditor(int width, int height, QWidget* parent, const char* name)
  : QWidget(parent)
  , Size(UsableCanvasSize(width, height))
{
  if (name)
    setObjectName(QString::fromUtf8(name));
  const int w = Size.width(), h = Size.height();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(5);
  layout->setAlignment(Qt::AlignLeft);

  Canvas = new QGraphicsScene(0, 0, w, h, this);
  Canvas->setBackgroundBrush(Qt::white);
  CanvasView = new QCanvasViewPlus(Canvas, this);
  // The frame takes one pixel on each side, which leaves a viewport of exactly w by h, one pixel
  // per scene unit.
  CanvasView->setFixedSize(w + 2, h + 2);
  layout->addWidget(CanvasView);

  HistogramPen = QPen(QColor(200, 200, 200), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  HistogramLines.reserve(w);
  // One line per canvas column, created once and reused: DrawHistogram moves and shows them, and
  // column i stands for bin i.
  for (int i = 0; i < w; ++i)
  {
    QGraphicsLineItem* line = Canvas->addLine(i, h - 1, i, h - 1, HistogramPen);
    line->setZValue(0);
    line->hide();
    HistogramLines.push_back(line);
  }

  LowSpinBox = new QSpinBox(this);
  HighSpinBox = new QSpinBox(this);
  LowSlider = new QSlider(Qt::Horizontal, this);
  HighSlider = new QSlider(Qt::Horizontal, this);
  // Each pair is connected both ways. This settles after one round because valueChanged is sent
  // only when the value really changes. The range slots listen to the spin boxes alone; a slider
  // reaches them through its box.
  connect(LowSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), LowSlider, &QSlider::setValue);
  connect(LowSlider, &QSlider::valueChanged, LowSpinBox, &QSpinBox::setValue);
  connect(HighSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), HighSlider, &QSlider::setValue);
  connect(HighSlider, &QSlider::valueChanged, HighSpinBox, &QSpinBox::setValue);
  connect(LowSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
    &TransferFuncEditor::ChangeLowDataRangeOfInterest);
  connect(HighSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
    &TransferFuncEditor::ChangeHighDataRangeOfInterest);

  auto* rangeRow = new QHBoxLayout;
  rangeRow->setSpacing(5);
  auto* lowGroup = new QHBoxLayout;
  auto* highGroup = new QHBoxLayout;
  for (QHBoxLayout* g : { lowGroup, highGroup })
  {
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
  }
  lowGroup->addWidget(LowSpinBox);
  lowGroup->addWidget(LowSlider);
  highGroup->addWidget(HighSlider);
  highGroup->addWidget(HighSpinBox);
  rangeRow->addLayout(lowGroup);
  rangeRow->addLayout(highGroup);
  layout->addLayout(rangeRow);

  ApplyButton = new QPushButton(tr("Apply"), this);
  ResetButton = new QPushButton(tr("Reset"), this);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setSpacing(5);
  buttonRow->addWidget(ApplyButton);
  buttonRow->addWidget(ResetButton);
  layout->addLayout(buttonRow);
  connect(ApplyButton, &QPushButton::clicked, this, &TransferFuncEditor::Apply);
  connect(ResetButton, &QPushButton::clicked, this, &TransferFuncEditor::Reset);

  InitJoints(3);
  resize(w + 10, h + 10);
}

TransferFuncEditor::~TransferFuncEditor()
{
  // The scene and the view are children of this widget and are deleted after this body. The scene
  // takes the joints with it, so the view must not keep a pointer to one.
  CanvasView->DraggedJoint = nullptr;
}

void TransferFuncEditor::InitJoints(int n)
{
  // Fewer than two joints would leave no line to split, and the chain needs its two pinned ends.
  // Existing joints have to be cleared first, see BuildJoints.
  BuildJoints(DefaultJoints(std::max(n, 2), Size));
}

JointLine* TransferFuncEditor::NewLine(const QLineF& line)
{
  auto* item = new JointLine(line);
  item->setPen(Joint::JointPen());
  item->setZValue(1);
  Canvas->addItem(item);
  return item;
}

void TransferFuncEditor::ClearJoints()
{
  CanvasView->DraggedJoint = nullptr;
  // A line is shared by two joints, so deleting only the left ones frees each line once. The first
  // joint has none, and deleting null does nothing.
  for (Joint* j : Joints)
    delete j->LeftLine;
  qDeleteAll(Joints);
  Joints.clear();
}

void TransferFuncEditor::RemoveJoint(Joint* j)
{
  const int k = Joints.indexOf(j);
  // The two end joints stay, since they hold the ends of the range. An unknown joint has index -1
  // and is refused by the same test.
  if (k <= 0 || k >= Joints.size() - 1)
    return;
  Joint* left = Joints[k - 1];
  Joint* right = Joints[k + 1];
  left->RightLine->setLine(QLineF(left->RightLine->line().p1(), right->LeftLine->line().p2()));
  delete j->RightLine;
  right->LeftLine = left->RightLine;
  if (CanvasView->DraggedJoint == j)
    CanvasView->DraggedJoint = nullptr;
  Joints.removeAt(k);
  delete j;
}

void TransferFuncEditor::AddJointOnLine(QGraphicsLineItem* line)
{
  int k = 0;
  // Looks for the joint that has this line on its right; the last joint has none, so the search
  // stops before it.
  while (k + 1 < Joints.size() && Joints[k]->RightLine != line)
    ++k;
  if (k + 1 >= Joints.size())
    return; // a histogram line
  Joint* left = Joints[k];
  Joint* right = Joints[k + 1];
  const QLine old = line->line().toLine();
  QPoint m;
  if (!SplitPoint(old, m))
    return;
  auto* j = new Joint(Canvas, MeanHsv(left->Colour(), right->Colour()));
  j->setPos(m - QPoint(JointHalfSize, JointHalfSize));
  // The existing line becomes the right half and a new one the left half. j must take over
  // left->RightLine before that pointer is set to the new line, or the right half would drop out
  // of the chain.
  left->RightLine->setLine(QLineF(m, old.p2()));
  j->RightLine = left->RightLine;
  JointLine* first = NewLine(QLineF(old.p1(), m));
  left->RightLine = first;
  j->LeftLine = first;
  Joints.insert(k + 1, j);
}

std::vector<JointState> TransferFuncEditor::JointStates() const
{
  std::vector<JointState> states;
  for (const Joint* j : Joints)
  {
    JointState s;
    s.Position = j->pos();
    // The anchor is the centre where the lines meet, read from a line end where there is one. Only
    // a joint without lines has it worked out from its position.
    if (j->LeftLine)
      s.Anchor = centreOf(j->LeftLine->line(), true);
    else if (j->RightLine)
      s.Anchor = centreOf(j->RightLine->line(), false);
    else
      s.Anchor = (j->pos() + QPointF(JointHalfSize, JointHalfSize)).toPoint();
    s.Colour = j->Colour();
    states.push_back(s);
  }
  return states;
}

void TransferFuncEditor::BuildJoints(const std::vector<JointState>& states)
{
  QPoint previous;
  for (const JointState& s : states)
  {
    auto* j = new Joint(Canvas, s.Colour);
    j->setPos(s.Position);
    // Joints has to be empty on entry. Otherwise the first new joint would be tied to the last old
    // one by a line starting at (0, 0), the initial value of previous.
    if (!Joints.isEmpty())
    {
      JointLine* line = NewLine(QLineF(previous, s.Anchor));
      j->LeftLine = line;
      Joints.back()->RightLine = line;
    }
    Joints.append(j);
    previous = s.Anchor;
  }
}

void TransferFuncEditor::SetDisplayable(DisplayableImageData* d)
{
  ImageData = d;
  // Without an image the pointer is still stored, but the controls, the range and the accumulator
  // keep their earlier state.
  vtkImageData* image = d ? d->GetImageData() : nullptr;
  if (!image)
    return;
  image->GetScalarRange(DataRange);
  DataRangeOfInterest[0] = DataRange[0];
  DataRangeOfInterest[1] = DataRange[1];
  const int min = boxValue(DataRange[0]), max = boxValue(DataRange[1]);
  // Both pairs of controls span the whole data range. That low stays below high is checked in the
  // two range slots, not by these limits.
  LowSlider->setMinimum(min);
  LowSpinBox->setMinimum(min);
  HighSlider->setMaximum(max);
  HighSpinBox->setMaximum(max);
  LowSlider->setMaximum(max);
  LowSpinBox->setMaximum(max);
  HighSlider->setMinimum(min);
  HighSpinBox->setMinimum(min);
  LowSpinBox->setValue(min);
  HighSpinBox->setValue(max);

  Accumulator = vtkSmartPointer<vtkImageAccumulate>::New();
  // Counts the values of Source itself, not the output of ShiftScale, so the bins can be laid out
  // in the units of the chosen range.
  Accumulator->SetInputConnection(d->Source->GetOutputPort(0));
  // One bin per canvas column, which UpdateHistogram relies on when it reads w counts.
  Accumulator->SetComponentExtent(0, Size.width() - 1, 0, 0, 0, 0);
  UpdateHistogram();
}

void TransferFuncEditor::ApplyTo(vtkVolumeProperty* p)
{
  if (!p)
    return;
  // Kept so that later clicks on Apply, and Reset and CopyFrom, act on the same property.
  VolumeProperty = p;
  Apply();
}

void TransferFuncEditor::Apply()
{
  if (!VolumeProperty || !ImageData || !ImageData->ShiftScale)
    return;
  const double low = DataRangeOfInterest[0], high = DataRangeOfInterest[1];
  const IntensityWindow window = WindowOf(low, high);
  ImageData->ShiftScale->SetShift(window.Shift);
  ImageData->ShiftScale->SetScale(window.Scale);
  // The iso values work on the window's 8-bit copy: its range follows the window.
  if (ImageData->RayCastPanel)
    ImageData->RayCastPanel->RefreshRange();

  vtkColorTransferFunction* colour = VolumeProperty->GetRGBTransferFunction(0);
  vtkPiecewiseFunction* opacity = VolumeProperty->GetScalarOpacity(0);
  // Points are added at new positions below, so any left from the previous call would stay in the
  // curves.
  colour->RemoveAllPoints();
  opacity->RemoveAllPoints();
  colour->SetColorSpaceToHSV();
  // With wrapping, hue is interpolated the short way round the colour circle: from 350 to 10
  // degrees it passes through 0, not back through 180.
  colour->HSVWrapOn();
  for (const Joint* j : Joints)
  {
    int h, s, v;
    j->Colour().getHsv(&h, &s, &v);
    // The position comes from the joint's pixel and window.Top, not from low and high, so the
    // functions are defined on the windowed values.
    const double x = TransferValue(j->x(), j->CanvasWidth, window.Top);
    colour->AddHSVPoint(x, h / 360.0, s / 255.0, v / 255.0);
    opacity->AddPoint(x, Opacity(j->y(), j->CanvasHeight));
  }

  // The range slots only store numbers; the histogram takes up a new range here.
  UpdateHistogram();

  // The probes colour the same window; an empty range is shown one unit wide.
  const double shown[2] = { low, high > low ? high : low + 1 };
  if (ImageData->SphereWidget)
    ImageData->SphereWidget->SetScalarRange(shown);
  if (vtkImagePlaneWidgetEx* plane = ImageData->SlicingPlanes[0])
    if (vtkLookupTable* table = plane->GetLookupTable())
      table->SetTableRange(shown[0], shown[1]);

  DisplayHost::Current()->Render();
}

void TransferFuncEditor::Reset()
{
  // Only the joints go back to their defaults. The intensity range stays as chosen and is applied
  // again.
  ClearJoints();
  InitJoints(3);
  Canvas->update();
  Apply();
}

void TransferFuncEditor::CopyFrom(const TransferFuncEditor* src)
{
  if (!src || src == this)
    return;
  // The slots run on each change and may refuse a value in between. Going from 0..100 to 200..300,
  // low = 200 is refused while high is still 100; then high = 300 is accepted and the slot picks
  // up 200 with it.
  LowSpinBox->setValue(boxValue(src->DataRangeOfInterest[0]));
  HighSpinBox->setValue(boxValue(src->DataRangeOfInterest[1]));
  LowSlider->setValue(boxValue(src->DataRangeOfInterest[0]));
  HighSlider->setValue(boxValue(src->DataRangeOfInterest[1]));
  // Set after the boxes, whose slots store whole numbers, so that fractions in the source range
  // are kept.
  DataRangeOfInterest[0] = src->DataRangeOfInterest[0];
  DataRangeOfInterest[1] = src->DataRangeOfInterest[1];

  // The source's joints are refitted from its canvas size to this one, which may differ.
  const std::vector<JointState> states = FitJoints(src->JointStates(), src->Size, Size);
  ClearJoints();
  if (states.size() >= 2)
    BuildJoints(states);
  else
    InitJoints(3);
  Canvas->update();
  Apply();
}

void TransferFuncEditor::UpdateHistogram()
{
  if (!Accumulator)
    return;
  const int w = Size.width();
  const double low = DataRangeOfInterest[0], high = DataRangeOfInterest[1];
  Accumulator->SetComponentOrigin(low, 0, 0);
  Accumulator->SetComponentSpacing(BinSpacing(low, high, w), 1, 1);
  Accumulator->Update();
  vtkDataArray* counts = Accumulator->GetOutput()->GetPointData()->GetScalars();
  // With too few counts the histogram drawn before stays as it is.
  if (!counts || counts->GetNumberOfTuples() < w)
    return;
  double range[2] = { counts->GetTuple1(0), counts->GetTuple1(0) };
  for (int i = 0; i < w; ++i)
  {
    const double c = counts->GetTuple1(i);
    range[0] = std::min(range[0], c);
    range[1] = std::max(range[1], c);
    HistogramCounts[i] = LogCount(c);
  }
  // Adding 1 keeps the logarithm defined for an empty bin, which gives 0; a largest count of 999
  // gives ln(1000), about 6.9.
  HistogramLogRange[0] = std::log(range[0] + 1);
  HistogramLogRange[1] = std::log(range[1] + 1);
  DrawHistogram();
  Canvas->update();
}

void TransferFuncEditor::DrawHistogram()
{
  const int w = Size.width(), h = Size.height();
  const double m = HistogramLogRange[1];
  // No counts at all: nothing to draw, and nothing of an earlier histogram stays.
  if (!(m > 0))
  {
    for (QGraphicsLineItem* line : HistogramLines)
      line->hide();
    return;
  }
  for (int i = 0; i < w; ++i)
  {
    // y grows downwards, so a column starts on the bottom row, h - 1, and ends at its top.
    HistogramLines[i]->setLine(i, h - 1, i, ColumnTop(HistogramCounts[i], m, h));
    HistogramLines[i]->show();
  }
}

void TransferFuncEditor::ShowRangeAccepted(bool accepted, QSpinBox* refused)
{
  // Starts from the plain application font, so accepting a range clears the italics from both
  // boxes: a change in one can make a value refused in the other valid. The refused box may be
  // null only when accepted is true.
  QFont font = QApplication::font();
  if (!accepted)
  {
    font.setItalic(true);
    refused->setFont(font);
    return;
  }
  LowSpinBox->setFont(font);
  HighSpinBox->setFont(font);
}

void TransferFuncEditor::ChangeLowDataRangeOfInterest(int value)
{
  if (value >= HighSpinBox->value())
  {
    // The box keeps showing the refused value in italics, while DataRangeOfInterest holds the last
    // accepted pair, which is what Apply uses.
    ShowRangeAccepted(false, LowSpinBox);
    return;
  }
  ShowRangeAccepted(true, nullptr);
  DataRangeOfInterest[0] = value;
  DataRangeOfInterest[1] = HighSpinBox->value();
}

void TransferFuncEditor::ChangeHighDataRangeOfInterest(int value)
{
  if (value <= LowSpinBox->value())
  {
    ShowRangeAccepted(false, HighSpinBox);
    return;
  }
  ShowRangeAccepted(true, nullptr);
  // The other end is read from its box again because it may hold a value refused earlier that is
  // valid now. With a range of 0..100, low = 200 is refused; high = 300 then stores 200..300.
  DataRangeOfInterest[0] = LowSpinBox->value();
  DataRangeOfInterest[1] = value;
}
