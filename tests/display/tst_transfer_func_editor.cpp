// The transfer-function editor on its view, driven by mouse events: default joints, Apply's
// window and transfer functions on a real volume's property, drag limits, the right-click and
// double-click actions, range refusal, copying another editor, and a constant volume.
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "TestDisplayHost.h"
#include "SmallVolumeFile.h"
#include "TransferFuncEditor.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkImageSphereWidget.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkActor.h>
#include <vtkMapper.h>
#include <vtkImageShiftScale.h>
#include <vtkLookupTable.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
struct Deleted
{
  void operator()(DisplayableImageData* d) const
  {
    if (d)
      d->Delete();
  }
};
using VolumePtr = std::unique_ptr<DisplayableImageData, Deleted>;

// A small volume file in the test's folder whose voxel i holds value(i).
QString writeVolume(const QString& name, const std::function<unsigned short(int)>& value)
{
  const QString path = qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath()) + "/" + name;
  return WriteSmallVolumeFile(path, value) ? path : QString();
}

VolumePtr openVolume(const QString& path)
{
  DisplayableImageData::SetTextureSupportProbe([](vtkRenderWindow*, vtkVolumeProperty*) { return false; });
  VolumePtr d(DisplayableImageData::NewFromSource(QFile::encodeName(path).constData(),
    DisplayableImageData::VolumeFile));
  DisplayableImageData::SetTextureSupportProbe({});
  return d;
}

void mouse(TransferFuncEditor* e, QEvent::Type type, Qt::MouseButton button, QPoint pos,
  Qt::MouseButtons held = Qt::NoButton)
{
  QWidget* viewport = e->CanvasView->viewport();
  const Qt::MouseButtons buttons =
    type == QEvent::MouseButtonRelease ? held : (held | button);
  QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &event);
}

void press(TransferFuncEditor* e, Qt::MouseButton b, QPoint p, Qt::MouseButtons held = Qt::NoButton)
{
  mouse(e, QEvent::MouseButtonPress, b, p, held);
}
void release(TransferFuncEditor* e, Qt::MouseButton b, QPoint p, Qt::MouseButtons held = Qt::NoButton)
{
  mouse(e, QEvent::MouseButtonRelease, b, p, held);
}
void moveTo(TransferFuncEditor* e, QPoint p, Qt::MouseButtons held = Qt::LeftButton)
{
  mouse(e, QEvent::MouseMove, Qt::NoButton, p, held);
}

QPoint centre(const Joint* j)
{
  return (j->pos() + QPointF(4, 4)).toPoint();
}

int jointLines(TransferFuncEditor* e)
{
  int n = 0;
  for (QGraphicsItem* item : e->Canvas->items())
    n += dynamic_cast<JointLine*>(item) != nullptr;
  return n;
}

// Whether a line's end lies on a joint's centre (within the half pixel of a default joint).
bool endsAt(const QPointF& end, const Joint* j)
{
  const QPointF c = j->pos() + QPointF(4, 4);
  return std::fabs(end.x() - c.x()) <= 0.5 && std::fabs(end.y() - c.y()) <= 0.5;
}

// Every line joins its two joints' centres; the joints share it.
bool linesJoinTheJoints(TransferFuncEditor* e)
{
  const QList<Joint*>& j = e->Joints;
  if (j.front()->LeftLine || j.back()->RightLine || jointLines(e) != j.size() - 1)
    return false;
  for (int i = 0; i + 1 < j.size(); ++i)
  {
    if (!j[i]->RightLine || j[i]->RightLine != j[i + 1]->LeftLine)
      return false;
    const QLineF l = j[i]->RightLine->line();
    if (!endsAt(l.p1(), j[i]) || !endsAt(l.p2(), j[i + 1]))
      return false;
  }
  return true;
}

// The colour function's node i in RGB, and the opacity function's node i.
void colourNode(vtkVolumeProperty* p, int i, double node[6])
{
  p->GetRGBTransferFunction(0)->GetNodeValue(i, node);
}
void opacityNode(vtkVolumeProperty* p, int i, double node[4])
{
  p->GetScalarOpacity(0)->GetNodeValue(i, node);
}
bool sameRgb(const double node[6], const QColor& c)
{
  return std::fabs(node[1] - c.redF()) < 0.005 && std::fabs(node[2] - c.greenF()) < 0.005 &&
    std::fabs(node[3] - c.blueF()) < 0.005;
}
}

class TestTransferFuncEditor : public QObject
{
  Q_OBJECT

private:
  QString rampFile, constantFile;

private slots:
  void initTestCase()
  {
    vtkObject::GlobalWarningDisplayOff();
    // Values 0 to 4000 across the volume.
    rampFile = writeVolume("ramp.ruv", [](int i) { return static_cast<unsigned short>(i * 4000 / 728); });
    constantFile = writeVolume("constant.ruv", [](int) { return static_cast<unsigned short>(7); });
    QVERIFY(!rampFile.isEmpty() && !constantFile.isEmpty());
  }

  void cleanup() { DialogSeam::SetHandler({}); }

  void defaultJointsAndLines()
  {
    TransferFuncEditor e(360, 100);
    QCOMPARE(e.CanvasWidth(), 360);
    QCOMPARE(e.Joints.size(), 3);
    const QPointF centres[3] = { { 0, 99 }, { 179.5, 49.5 }, { 359, 0 } };
    const int hues[3] = { 0, 127, 255 };
    for (int i = 0; i < 3; ++i)
    {
      QCOMPARE(e.Joints[i]->pos() + QPointF(4, 4), centres[i]);
      QCOMPARE(e.Joints[i]->Colour(), QColor::fromHsv(hues[i], 255, 255));
      QCOMPARE(e.Joints[i]->zValue(), 2.0);
    }
    QCOMPARE(e.Joints[0]->RightLine->line().toLine(), QLine(0, 99, 179, 50));
    QCOMPARE(e.Joints[2]->LeftLine->line().toLine(), QLine(179, 50, 359, 0));
    QVERIFY(e.Joints[0]->RightLine == e.Joints[1]->LeftLine);
    QCOMPARE(jointLines(&e), 2);
    QCOMPARE(int(e.HistogramLines.size()), 360);
    for (QGraphicsLineItem* l : e.HistogramLines)
      QVERIFY(!l->isVisible());
    // The view shows the canvas pixel for pixel.
    QCOMPARE(e.CanvasView->size(), QSize(362, 102));
    QCOMPARE(e.CanvasView->mapToScene(QPoint(0, 0)), QPointF(0, 0));
    QCOMPARE(e.CanvasView->mapToScene(QPoint(359, 99)), QPointF(359, 99));

    // A canvas wider than the histogram's arrays is narrowed to them.
    TransferFuncEditor wide(1000, 100);
    QCOMPARE(wide.CanvasWidth(), 750);
    QCOMPARE(int(wide.HistogramLines.size()), 750);
    QCOMPARE(wide.Joints.back()->pos().x() + 4, 749.0);
  }

  void bindingAndApplyWriteTheVolume()
  {
    TestDisplayHost host;
    VolumePtr d = openVolume(rampFile);
    QVERIFY(d);
    TransferFuncEditor* e = d->TransferFunctionEditor;
    QVERIFY(e);
    QCOMPARE(e->parentWidget(), d->SecondSubPanel);
    QCOMPARE(d->SecondSubPanelLayout->indexOf(e), 0);
    QCOMPARE(e->ImageData, d.get());
    vtkVolumeProperty* property = d->Volume->GetProperty();
    QCOMPARE(e->VolumeProperty, property);
    QVERIFY(d->ShellVolume->GetProperty() == property);

    // Both pairs span the data; the range of interest is the whole range.
    for (QSpinBox* b : { e->LowSpinBox, e->HighSpinBox })
      QVERIFY(b->minimum() == 0 && b->maximum() == 4000);
    for (QSlider* s : { e->LowSlider, e->HighSlider })
      QVERIFY(s->minimum() == 0 && s->maximum() == 4000);
    QCOMPARE(e->LowSpinBox->value(), 0);
    QCOMPARE(e->HighSpinBox->value(), 4000);
    QCOMPARE(e->LowSlider->value(), 0);
    QCOMPARE(e->HighSlider->value(), 4000);
    QCOMPARE(e->DataRangeOfInterest[0], 0.0);
    QCOMPARE(e->DataRangeOfInterest[1], 4000.0);
    QCOMPARE(d->ShiftScale->GetShift(), 0.0);
    QCOMPARE(d->ShiftScale->GetScale(), 255.0 / 4000);

    // Three colour and opacity points at 0, 179.5/360 and 359/360 of 255.
    auto checkDefaultNodes = [&](double top) {
      QCOMPARE(property->GetRGBTransferFunction(0)->GetSize(), 3);
      QCOMPARE(property->GetScalarOpacity(0)->GetSize(), 3);
      QCOMPARE(property->GetRGBTransferFunction(0)->GetColorSpace(), VTK_CTF_HSV);
      QVERIFY(property->GetRGBTransferFunction(0)->GetHSVWrap());
      const double xs[3] = { 0, 179.5 / 360 * top, 359.0 / 360 * top };
      const int hues[3] = { 0, 127, 255 };
      const double alphas[3] = { 0, 0.5, 1 };
      for (int i = 0; i < 3; ++i)
      {
        double c[6], o[4];
        colourNode(property, i, c);
        opacityNode(property, i, o);
        QVERIFY2(std::fabs(c[0] - xs[i]) < 1e-9, qPrintable(QString::number(c[0])));
        QVERIFY(sameRgb(c, QColor::fromHsv(hues[i], 255, 255)));
        QVERIFY(std::fabs(o[0] - xs[i]) < 1e-9);
        QVERIFY(std::fabs(o[1] - alphas[i]) < 1e-9);
      }
    };
    checkDefaultNodes(255);
    // The histogram was drawn: the ramp puts two or three voxels in every column but the last,
    // which holds only the largest value.
    for (QGraphicsLineItem* l : e->HistogramLines)
      QVERIFY(l->isVisible() && (l->line().y2() < 99) == (l != e->HistogramLines.back()));

    // The editor as the panel shows it, for a look.
    QVERIFY(e->grab().save(qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath()) + "/editor.png"));

    // A new range changes nothing in the volume until Apply.
    e->LowSpinBox->setValue(100);
    e->HighSlider->setValue(150);
    QCOMPARE(e->HighSpinBox->value(), 150);
    QCOMPARE(e->DataRangeOfInterest[0], 100.0);
    QCOMPARE(e->DataRangeOfInterest[1], 150.0);
    QCOMPARE(d->ShiftScale->GetShift(), 0.0);
    const int renders = host.renders;
    e->ApplyButton->click();
    QCOMPARE(host.renders, renders + 1);
    QCOMPARE(d->ShiftScale->GetShift(), -100.0);
    QCOMPARE(d->ShiftScale->GetScale(), 1.0);
    checkDefaultNodes(50);
    // The slicing planes colour the same window.
    double tableRange[2];
    d->SlicingPlanes[0]->GetLookupTable()->GetTableRange(tableRange);
    QCOMPARE(tableRange[0], 100.0);
    QCOMPARE(tableRange[1], 150.0);
    const double* probeRange = d->SphereWidget->GetProbeActor()->GetMapper()->GetScalarRange();
    QCOMPARE(probeRange[0], 100.0);
    QCOMPARE(probeRange[1], 150.0);

    // The window on real voxels: below low 0, one step per unit, clamped at 255.
    d->ShiftScale->Update();
    vtkImageData* in = d->GetImageData();
    vtkImageData* out = d->ShiftScale->GetOutput();
    int checked = 0;
    for (vtkIdType i = 0; i < in->GetNumberOfPoints(); ++i)
    {
      const double v = in->GetPointData()->GetScalars()->GetTuple1(i);
      const double expected = std::min(255.0, std::max(0.0, v - 100));
      QCOMPARE(out->GetPointData()->GetScalars()->GetTuple1(i), expected);
      ++checked;
    }
    QCOMPARE(checked, 729);

    // Reset: three default joints again, applied.
    e->RemoveJoint(e->Joints[1]);
    e->ResetButton->click();
    QCOMPARE(e->Joints.size(), 3);
    QVERIFY(linesJoinTheJoints(e));
    checkDefaultNodes(50);
  }

  void dragStaysWithinLimits()
  {
    TransferFuncEditor e(360, 100);
    Joint* inner = e.Joints[1];
    QPoint p = centre(inner); // (179, 49) for the half-pixel default
    press(&e, Qt::LeftButton, p);
    QCOMPARE(e.CanvasView->DraggedJoint, inner);
    QVERIFY(inner->Selected);
    QCOMPARE(inner->pen().color(), QColor(Qt::red));
    QCOMPARE(inner->LeftLine->pen().color(), QColor(Qt::red));
    QCOMPARE(inner->MinX, 1);
    QCOMPARE(inner->MaxX, 358);

    struct Step
    {
      QPoint by;
      QPoint centre;
    } steps[] = {
      { { 500, 0 }, { 358, 49 } },   // stops one pixel short of the last joint
      { { -10, 0 }, { 348, 49 } },   // relative: comes back at once
      { { -1000, -1000 }, { 1, 0 } }, // first joint's neighbour, top row
      { { 40, 2000 }, { 41, 99 } },  // bottom row
    };
    for (const Step& s : steps)
    {
      p += s.by;
      moveTo(&e, p);
      QCOMPARE(centre(inner), s.centre);
      QCOMPARE(inner->LeftLine->line().p2().toPoint(), s.centre);
      QCOMPARE(inner->RightLine->line().p1().toPoint(), s.centre);
    }
    release(&e, Qt::LeftButton, p);
    QVERIFY(!e.CanvasView->DraggedJoint);
    QVERIFY(!inner->Selected);
    QCOMPARE(inner->RightLine->pen().color(), QColor(Qt::black));
    // Without a dragged joint a move does nothing.
    moveTo(&e, p + QPoint(30, -30), Qt::NoButton);
    QCOMPARE(centre(inner), QPoint(41, 99));

    // The end joints move only up and down, within the canvas.
    for (int k : { 0, 2 })
    {
      Joint* j = e.Joints[k];
      const int x = k == 0 ? 0 : 359;
      QPoint q = centre(j);
      press(&e, Qt::LeftButton, q);
      QCOMPARE(e.CanvasView->DraggedJoint, j);
      q += QPoint(-70, -40);
      moveTo(&e, q);
      QCOMPARE(centre(j).x(), x);
      QCOMPARE(centre(j).y(), k == 0 ? 59 : 0);
      q += QPoint(90, 500);
      moveTo(&e, q);
      QCOMPARE(centre(j), QPoint(x, 99));
      release(&e, Qt::LeftButton, q);
    }
    QVERIFY(linesJoinTheJoints(&e));
  }

  void rightClickAddsAndRemoves()
  {
    TestDisplayHost host;
    VolumePtr d = openVolume(rampFile);
    QVERIFY(d);
    TransferFuncEditor* e = d->TransferFunctionEditor;

    // The end joints stay.
    press(e, Qt::RightButton, centre(e->Joints[0]));
    press(e, Qt::RightButton, centre(e->Joints[2]));
    QCOMPARE(e->Joints.size(), 3);

    // An inner joint goes; its neighbours are joined by one line.
    Joint* first = e->Joints[0];
    Joint* last = e->Joints[2];
    press(e, Qt::RightButton, centre(e->Joints[1]) + QPoint(2, -2)); // near, not on, its square's centre
    QCOMPARE(e->Joints.size(), 2);
    QCOMPARE(jointLines(e), 1);
    QCOMPARE(first->RightLine, last->LeftLine);
    QCOMPARE(first->RightLine->line().toLine(), QLine(0, 99, 359, 0));

    // Two pixels beside the line (y = 99 - 99 x / 359) still hit it: a new joint at the
    // midpoint, halves going up, with the mean colour.
    press(e, Qt::RightButton, QPoint(100, 73));
    QCOMPARE(e->Joints.size(), 3);
    QCOMPARE(centre(e->Joints[1]), QPoint(180, 50));
    QCOMPARE(e->Joints[1]->Colour(), QColor::fromHsv(127, 255, 255));
    QVERIFY(linesJoinTheJoints(e));
    // A joint is grabbed two pixels outside its square too.
    press(e, Qt::LeftButton, QPoint(186, 50));
    QCOMPARE(e->CanvasView->DraggedJoint, e->Joints[1]);
    release(e, Qt::LeftButton, QPoint(186, 50));

    // Where only histogram lines lie, nothing changes.
    QVERIFY(e->HistogramLines[300]->isVisible());
    press(e, Qt::RightButton, QPoint(300, 98));
    QCOMPARE(e->Joints.size(), 3);

    // A line one pixel wide is not split.
    Joint* inner = e->Joints[1];
    press(e, Qt::LeftButton, centre(inner));
    moveTo(e, centre(inner) + QPoint(500, 0));
    release(e, Qt::LeftButton, centre(inner));
    QCOMPARE(e->Joints[2]->LeftLine->line().toLine().dx(), 1);
    press(e, Qt::RightButton, QPoint(358, centre(inner).y() / 2));
    QCOMPARE(e->Joints.size(), 3);

    // A right press on the joint being dragged is ignored; the drag goes on.
    press(e, Qt::LeftButton, centre(inner));
    press(e, Qt::RightButton, centre(inner), Qt::LeftButton);
    QCOMPARE(e->Joints.size(), 3);
    QCOMPARE(e->CanvasView->DraggedJoint, inner);
    QPoint p = centre(inner) + QPoint(-20, 10);
    moveTo(e, p);
    QCOMPARE(centre(inner), QPoint(338, 60));
    release(e, Qt::RightButton, p, Qt::LeftButton);
    release(e, Qt::LeftButton, p);
    QVERIFY(!inner->Selected);

    // Joints removed under a drag by a reset leave no dragged joint behind.
    press(e, Qt::LeftButton, centre(e->Joints[1]));
    QVERIFY(e->CanvasView->DraggedJoint);
    e->Reset();
    QVERIFY(!e->CanvasView->DraggedJoint);
    moveTo(e, QPoint(10, 10));
    release(e, Qt::LeftButton, QPoint(10, 10));
    QCOMPARE(e->Joints.size(), 3);
  }

  void doubleClickChoosesAColour()
  {
    TransferFuncEditor e(360, 100);
    int shown = 0;
    QColor chosen;
    DialogSeam::SetHandler([&](QDialog& dialog) {
      ++shown;
      auto* c = qobject_cast<QColorDialog*>(&dialog);
      if (!c || !chosen.isValid())
        return int(QDialog::Rejected);
      c->setCurrentColor(chosen);
      return int(QDialog::Accepted);
    });
    Joint* j = e.Joints[1];
    const QColor before = j->Colour();
    // Cancelled: nothing changes.
    mouse(&e, QEvent::MouseButtonDblClick, Qt::LeftButton, centre(j));
    QCOMPARE(shown, 1);
    QCOMPARE(j->Colour(), before);
    chosen = QColor(128, 128, 128);
    mouse(&e, QEvent::MouseButtonDblClick, Qt::LeftButton, centre(j));
    QCOMPARE(shown, 2);
    QCOMPARE(j->Colour(), chosen);
    // A line met first, or another button: no dialog.
    mouse(&e, QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(90, 74));
    mouse(&e, QEvent::MouseButtonDblClick, Qt::RightButton, centre(j));
    QCOMPARE(shown, 2);
  }

  void emptyRangeIsRefused()
  {
    TransferFuncEditor e(360, 100);
    e.LowSpinBox->setRange(0, 500);
    e.HighSpinBox->setRange(0, 500);
    e.LowSlider->setRange(0, 500);
    e.HighSlider->setRange(0, 500);
    e.HighSpinBox->setValue(200);
    e.LowSpinBox->setValue(50);
    QCOMPARE(e.DataRangeOfInterest[0], 50.0);
    QCOMPARE(e.DataRangeOfInterest[1], 200.0);
    e.LowSpinBox->setValue(200);
    QVERIFY(e.LowSpinBox->font().italic());
    QCOMPARE(e.DataRangeOfInterest[0], 50.0);
    e.LowSpinBox->setValue(199);
    QVERIFY(!e.LowSpinBox->font().italic());
    QCOMPARE(e.DataRangeOfInterest[0], 199.0);
    e.HighSpinBox->setValue(199);
    QVERIFY(e.HighSpinBox->font().italic());
    QCOMPARE(e.DataRangeOfInterest[1], 200.0);
    e.HighSpinBox->setValue(300);
    QVERIFY(!e.HighSpinBox->font().italic() && !e.LowSpinBox->font().italic());
    QCOMPARE(e.DataRangeOfInterest[0], 199.0);
    QCOMPARE(e.DataRangeOfInterest[1], 300.0);
  }

  void copyFromTakesTheWholeLayout()
  {
    TestDisplayHost host;
    VolumePtr d = openVolume(rampFile);
    QVERIFY(d);
    TransferFuncEditor* target = d->TransferFunctionEditor;
    vtkVolumeProperty* property = d->Volume->GetProperty();

    // A source of twelve joints, more than splitting the first line could ever give.
    TransferFuncEditor src(360, 100);
    while (src.Joints.size() < 12)
    {
      Joint* widest = src.Joints[0];
      for (Joint* j : src.Joints)
        if (j->RightLine && j->RightLine->line().dx() > widest->RightLine->line().dx())
          widest = j;
      src.AddJointOnLine(widest->RightLine);
    }
    QCOMPARE(src.Joints.size(), 12);
    for (int i = 0; i < 12; ++i)
    {
      src.Joints[i]->SetColour(QColor::fromHsv(i * 30, 100 + i * 10, 250 - i * 5));
      src.Joints[i]->MoveBy(QPoint(0, (i * 37) % 90 - 45));
    }
    QVERIFY(linesJoinTheJoints(&src));
    src.DataRangeOfInterest[0] = 120.5;
    src.DataRangeOfInterest[1] = 5000; // beyond this volume's data: the boxes clamp, the copy does not

    target->CopyFrom(&src);
    QCOMPARE(target->Joints.size(), 12);
    QVERIFY(linesJoinTheJoints(target));
    QCOMPARE(target->DataRangeOfInterest[0], 120.5);
    QCOMPARE(target->DataRangeOfInterest[1], 5000.0);
    QCOMPARE(target->HighSpinBox->value(), 4000);
    QCOMPARE(d->ShiftScale->GetShift(), -120.5);
    QCOMPARE(property->GetRGBTransferFunction(0)->GetSize(), 12);
    for (int i = 0; i < 12; ++i)
    {
      QCOMPARE(target->Joints[i]->pos(), src.Joints[i]->pos());
      QCOMPARE(target->Joints[i]->Colour(), src.Joints[i]->Colour());
      double c[6];
      colourNode(property, i, c);
      QVERIFY2(sameRgb(c, src.Joints[i]->Colour()), qPrintable(QString::number(i)));
    }
    // Every inner joint can still be dragged between its neighbours.
    for (int i = 1; i < 11; ++i)
    {
      Joint* j = target->Joints[i];
      press(target, Qt::LeftButton, centre(j));
      if (target->CanvasView->DraggedJoint == j)
        QVERIFY2(j->MinX <= centre(j).x() && centre(j).x() <= j->MaxX, qPrintable(QString::number(i)));
      release(target, Qt::LeftButton, centre(j));
    }

    // A source of two joints: two joints, one line, no default joint left over.
    TransferFuncEditor two(360, 100);
    two.RemoveJoint(two.Joints[1]);
    two.Joints[1]->MoveBy(QPoint(0, 60));
    two.DataRangeOfInterest[0] = 0;
    two.DataRangeOfInterest[1] = 1000;
    target->CopyFrom(&two);
    QCOMPARE(target->Joints.size(), 2);
    QVERIFY(linesJoinTheJoints(target));
    QCOMPARE(target->Joints[1]->pos(), two.Joints[1]->pos());
    QCOMPARE(property->GetScalarOpacity(0)->GetSize(), 2);
    double o[4];
    opacityNode(property, 1, o);
    QVERIFY(std::fabs(o[1] - (1 - 60.0 / 99)) < 1e-9);
  }

  void constantVolumeAndEmptyHistogram()
  {
    TestDisplayHost host;
    VolumePtr d = openVolume(constantFile);
    QVERIFY(d);
    TransferFuncEditor* e = d->TransferFunctionEditor;
    QCOMPARE(e->DataRangeOfInterest[0], 7.0);
    QCOMPARE(e->DataRangeOfInterest[1], 7.0);
    // The empty window is taken one unit wide: every voxel maps to 0, nothing is NaN.
    QCOMPARE(d->ShiftScale->GetShift(), -7.0);
    QCOMPARE(d->ShiftScale->GetScale(), 1.0);
    vtkVolumeProperty* property = d->Volume->GetProperty();
    for (int i = 0; i < 3; ++i)
    {
      double c[6];
      colourNode(property, i, c);
      QVERIFY(std::isfinite(c[0]) && std::isfinite(c[1]));
    }
    // All voxels in the first column; the others stay on the bottom row.
    QVERIFY(e->HistogramLines[0]->isVisible());
    QCOMPARE(e->HistogramLines[0]->line().toLine(), QLine(0, 99, 0, 100 - int(std::floor(6 / std::log(730.0) * 99)) - 1));
    QCOMPARE(e->HistogramLines[1]->line().toLine(), QLine(1, 99, 1, 99));

    // A range holding no voxels leaves no column of the last histogram standing.
    e->DataRangeOfInterest[0] = 1000;
    e->DataRangeOfInterest[1] = 2000;
    e->Apply();
    for (QGraphicsLineItem* l : e->HistogramLines)
      QVERIFY(!l->isVisible());
  }
};

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  TestTransferFuncEditor test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_transfer_func_editor.moc"
