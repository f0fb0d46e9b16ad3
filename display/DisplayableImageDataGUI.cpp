/*
 * Fills a settings panel from one volume and carries the user's edits back to it.
 * SetDisplayableImageData must come first: until a volume is bound, the slots that act on one
 * return at once. After that, a typical slot calls the volume or one of its widgets and then
 * redraws the scene through the display host. In the other direction, the sphere and the slicing
 * planes report drags through one shared VTK command, whose callback writes the fields.
 * StarVectors holds the axes at full precision between the text fields, the direct cell display
 * and the volume.
 */
#include "DisplayableImageDataGUI.h"

#include "DisplayHost.h"
#include "DisplayableImageData.h"
#include "ReciprocalGeometry.h"
#include "vtkBoxWidgetEx.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkImageSphereWidget.h"

#include <QSignalBlocker>
#include <QStandardItemModel>

#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <charconv>
#include <cmath>

namespace
{
// Both tables serve the messages of StarChanged and are indexed like StarVectors[axis][component].
const char* const AxisNames[3] = { "a*", "b*", "c*" };
const char* const ComponentNames[3] = { "x", "y", "z" };
}

DisplayableImageDataGUI::DisplayableImageDataGUI(QWidget* parent)
  : QWidget(parent)
{
  // Creates the form's child widgets, so it has to run before the loop below touches the group
  // boxes.
  setupUi(this);
  for (QGroupBox* box : { PlaneGB1, PlaneGB2, PlaneGB3 })
  {
    QPalette p = box->palette();
    p.setColor(QPalette::Highlight, QColor(0, 0, 255));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    box->setPalette(p);
  }
  WidgetCommand->SetCallback(WidgetCallback);
  // The command keeps a bare pointer to the panel, which is why ReleaseWidgets has to take it off
  // the widgets before the panel goes.
  WidgetCommand->SetClientData(this);
}

DisplayableImageDataGUI::~DisplayableImageDataGUI()
{
  // A widget that outlives the panel would otherwise still hold the command and call back into a
  // destroyed object.
  ReleaseWidgets();
  ImageData = nullptr;
}

// The observed widgets are held by weak pointers, which turn null when a widget is deleted, so
// this also works after the volume has gone. The pointers are cleared at the end, and a second
// call then finds nothing to do.
void DisplayableImageDataGUI::ReleaseWidgets()
{
  if (ObservedSphere)
    ObservedSphere->RemoveObserver(WidgetCommand);
  for (auto& p : ObservedPlanes)
    if (p)
      p->RemoveObserver(WidgetCommand);
  ObservedSphere = nullptr;
  for (auto& p : ObservedPlanes)
    p = nullptr;
}

// ------------------------------------------------------------------------------------------
// Numbers in fields

bool DisplayableImageDataGUI::ParseNumber(const QString& text, double& value)
{
  const QByteArray s = text.trimmed().toUtf8();
  const char* p = s.constData();
  const char* end = p + s.size();
  // std::from_chars takes neither leading blanks nor a plus sign, so the blanks are trimmed and
  // one plus is skipped by hand.
  const bool plus = p != end && *p == '+';
  if (plus)
    ++p;
  // Refuses an empty text and a lone "+". Without the second test "+-0.5" would pass as -0.5,
  // because the plus is already skipped.
  if (p == end || (plus && *p == '-'))
    return false;
  double v = 0;
  const auto r = std::from_chars(p, end, v);
  // The whole text has to be used up, so "0.05x" fails although 0.05 was read. from_chars also
  // accepts "inf" and "nan", which the last test turns away. On failure the caller's value stays
  // untouched.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
    return false;
  value = v;
  return true;
}

QString DisplayableImageDataGUI::FormatNumber(double v)
{
  return QString::number(v, 'g', 6);
}

// ------------------------------------------------------------------------------------------
// Binding

void DisplayableImageDataGUI::SetDisplayableImageData(DisplayableImageData* d)
{
  if (!d)
    return;
  // Takes the command off the previously bound widgets first. Binding the same volume again would
  // otherwise register it twice and report each drag twice.
  ReleaseWidgets();
  ImageData = d;

  // The sphere and the planes report to the panel while the user drags them.
  if (d->SphereWidget)
  {
    ObservedSphere = d->SphereWidget;
    d->SphereWidget->AddObserver(vtkImageSphereWidget::TwoThetaEvent, WidgetCommand);
  }
  for (int i = 0; i < 3; ++i)
    if (d->SlicingPlanes[i])
    {
      ObservedPlanes[i] = d->SlicingPlanes[i];
      d->SlicingPlanes[i]->AddObserver(vtkImagePlaneWidgetEx::InterceptsEvent, WidgetCommand);
    }

  outlineCB->setChecked(d->GetOutlineVisibility());
  abcStarAxesVisibilityCB->setChecked(d->GetStarAxesVisibility());
  ShowStarFields();

  viewingStyleCB->setCurrentIndex(d->ViewingStyle);
  // The combo box signals only when its index changes, so a style equal to the one already shown
  // would not reach the group boxes or the volume without this direct call.
  SetViewingStyle(d->ViewingStyle);
  if (d->HardwareAccelerationType != DisplayableImageData::SoftwareRayCast)
    radioButton2->setChecked(true);
  else
    radioButton1->setChecked(true);
  (d->ZPositiveHemisphere ? zpositiveRB : znegativeRB)->setChecked(true);

  if (vtkImageSphereWidget* s = d->SphereWidget)
  {
    // The centre in [h,k,l]; the world point itself while the axes give no [h,k,l].
    double c[3], hkl[3];
    // Each index is a row of HKLMatrix times the centre. With 20 on the diagonal and zeros
    // elsewhere, a centre of (0.1, 0, 0.05) shows as 2, 0, 1. ChangeCenterSlot goes the opposite
    // way with AxesMatrix.
    s->GetCenter(c);
    if (s->HasReciprocalAxes())
    {
      for (int i = 0; i < 3; ++i)
        hkl[i] = s->HKLMatrix[i][0] * c[0] + s->HKLMatrix[i][1] * c[1] + s->HKLMatrix[i][2] * c[2];
    }
    else
      std::copy(c, c + 3, hkl);
    centerH->setText(FormatNumber(hkl[0]));
    centerK->setText(FormatNumber(hkl[1]));
    centerL->setText(FormatNumber(hkl[2]));
    spinBox1->setValue(s->GetPhiResolution());
    twoThetaDSB->setValue(s->GetTwoTheta());
  }
  {
    // Blocked so that filling the field cannot run a connected slot and send the value straight
    // back to the volume.
    const QSignalBlocker blocker(ThicknessDSB);
    ThicknessDSB->setValue(d->Thickness);
  }
  // Connected after the field is filled, so the first binding does not send the spin box's rounded
  // value back to the volume. The unique connection keeps a later binding from making Set2Theta
  // run twice per change.
  connect(twoThetaDSB, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
    &DisplayableImageDataGUI::Set2Theta, Qt::UniqueConnection);

  // "Pole Figure" stays on show for a volume opened in it, but cannot be chosen.
  if (auto* model = qobject_cast<QStandardItemModel*>(viewingStyleCB->model()))
    if (QStandardItem* item = model->item(DisplayableImageData::PoleFigureView))
      item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));

  // Works from StarVectors, so it has to follow ShowStarFields.
  CalcAndDisplayABC();
}

void DisplayableImageDataGUI::ShowStarFields()
{
  for (int axis = 0; axis < 3; ++axis)
  {
    // The three axes share one buffer inside the volume, so this axis is copied out before the
    // next call overwrites it.
    const double* v = ImageData ? ImageData->GetStarVector(axis) : nullptr;
    for (int k = 0; k < 3; ++k)
    {
      StarVectors[axis][k] = v ? v[k] : 0.0;
      // setText also clears the field's modified flag, so StarChanged does not take a filled-in
      // number for a user's edit.
      StarField(axis, k)->setText(FormatNumber(StarVectors[axis][k]));
    }
  }
}

// ------------------------------------------------------------------------------------------
// Reports of the probing widgets

void DisplayableImageDataGUI::WidgetCallback(
  vtkObject* caller, unsigned long event, void* clientData, void* callData)
{
  auto* self = static_cast<DisplayableImageDataGUI*>(clientData);
  // The type behind callData depends on the event: a double for the sphere's 2-theta, an
  // Intercepts record for a plane. An event without data is dropped.
  if (!self || !callData)
    return;
  if (event == vtkImageSphereWidget::TwoThetaEvent)
    self->SetTwoThetaValue(*static_cast<double*>(callData));
  else if (event == vtkImagePlaneWidgetEx::InterceptsEvent)
  {
    const auto* r = static_cast<vtkImagePlaneWidgetEx::Intercepts*>(callData);
    self->UpdateSlicingPlaneFields(r->PlaneIndex, r->T);
  }
}

void DisplayableImageDataGUI::UpdateSlicingPlaneFields(int plane, const double t[3])
{
  if (plane < 0 || plane > 2 || !t)
    return;
  QGroupBox* const boxes[3] = { PlaneGB1, PlaneGB2, PlaneGB3 };
  // An unchecked box means the plane is not tied to lattice intercepts, so its fields keep the
  // numbers the user left there.
  if (!boxes[plane]->isChecked())
    return;
  // The fields follow the plane; filling them must not snap the plane back.
  for (int k = 0; k < 3; ++k)
  {
    QCheckBox* infinity = InfinityBox(plane, k);
    QDoubleSpinBox* value = ValueBox(plane, k);
    const QSignalBlocker b1(infinity), b2(value);
    // Intercepts of 2, ParallelIntercept and 0.5 give H = 2, K marked infinite with its number
    // field disabled, and L = 0.5. A value that is neither the marker nor finite leaves its pair
    // of controls as it was.
    if (t[k] == ReciprocalGeometry::ParallelIntercept)
    {
      infinity->setChecked(true);
      value->setEnabled(false);
    }
    else if (std::isfinite(t[k]))
    {
      infinity->setChecked(false);
      value->setEnabled(true);
      value->setValue(t[k]);
    }
  }
}

void DisplayableImageDataGUI::SetTwoThetaValue(double v)
{
  // Signals stay on here, unlike in the plane fields: a changed value runs Set2Theta, which
  // updates the volume and redraws. The spin box signals only a real change, so a report of the
  // value already shown ends here.
  twoThetaDSB->setValue(v);
}

// ------------------------------------------------------------------------------------------
// Slots

void DisplayableImageDataGUI::Render()
{
  DisplayHost::Current()->Render();
}

void DisplayableImageDataGUI::SetViewingStyle(int op)
{
  if (!ImageData)
    return;
  // The two plot styles enable none of the three groups, while the pole figure shares the sphere's
  // controls. An index outside the enum leaves the groups as they are.
  if (op >= DisplayableImageData::ThreeDView && op <= DisplayableImageData::MaximumPlotView)
  {
    threeDViewGB->setEnabled(op == DisplayableImageData::ThreeDView);
    SphereViewGB->setEnabled(
      op == DisplayableImageData::SphereView || op == DisplayableImageData::PoleFigureView);
    SliceViewGB->setEnabled(op == DisplayableImageData::SliceView);
  }
  ImageData->SetViewingStyle(op);
  Render();
}

void DisplayableImageDataGUI::ChangeToNone(bool op)
{
  // A radio button also reports being switched off. Ignoring that leaves one mapper change and one
  // redraw per choice.
  if (!op || !ImageData)
    return;
  ImageData->SetHardwareAccelerationType(DisplayableImageData::SoftwareRayCast);
  Render();
}

void DisplayableImageDataGUI::ChangeToGraphicsCard(bool op)
{
  if (!op || !ImageData)
    return;
  ImageData->SetHardwareAccelerationType(DisplayableImageData::GraphicsCardTexture);
  Render();
}

void DisplayableImageDataGUI::ShowOutline(bool state)
{
  if (!ImageData)
    return;
  ImageData->ShowOutline(state);
  Render();
}

void DisplayableImageDataGUI::ChangeSphereResolution(int res)
{
  if (!ImageData || !ImageData->SphereWidget)
    return;
  ImageData->SphereWidget->SetPhiResolution(res);
  // In VTK's spheres theta runs around the full circle and phi from pole to pole, so twice as many
  // steps, 36 for 18, keep the facets evenly proportioned.
  ImageData->SphereWidget->SetThetaResolution(2 * res);
  Render();
}

void DisplayableImageDataGUI::ResetSphereRadius()
{
  if (!ImageData || !ImageData->SphereWidget)
    return;
  vtkImageSphereWidget* s = ImageData->SphereWidget;
  const double r = s->GetSphereRadius();
  if (s->GetRadius() != r)
  {
    // A radius of zero or less is replaced by a tiny positive one, so the widget is never given a
    // sphere without extent.
    s->SetRadius(r > 0 ? r : 1e-5);
    Render();
  }
}

void DisplayableImageDataGUI::Set2Theta(double value)
{
  if (!ImageData)
    return;
  ImageData->Set2Theta(value);
  Render();
}

void DisplayableImageDataGUI::SetThickness(double value)
{
  if (!ImageData)
    return;
  ImageData->SetThickness(value);
  Render();
}

void DisplayableImageDataGUI::ChangeToZPositiveHemisphere(bool view)
{
  if (!view || !ImageData)
    return;
  ImageData->SetHemisphere(1);
  Render();
}

void DisplayableImageDataGUI::ChangeToZNegativeHemisphere(bool view)
{
  if (!view || !ImageData)
    return;
  ImageData->SetHemisphere(-1);
  Render();
}

void DisplayableImageDataGUI::ShowStarAxes(bool vis)
{
  if (!ImageData)
    return;
  ImageData->ShowStarAxes(vis);
  Render();
}

void DisplayableImageDataGUI::ChangeCenterSlot()
{
  if (!ImageData || !ImageData->SphereWidget)
    return;
  // ParseNumber leaves its output alone on failure, so these zeros stand in for unreadable fields.
  double hkl[3] = { 0, 0, 0 };
  // A text that is no number counts as 0.
  ParseNumber(centerH->text(), hkl[0]);
  ParseNumber(centerK->text(), hkl[1]);
  ParseNumber(centerL->text(), hkl[2]);
  vtkImageSphereWidget* s = ImageData->SphereWidget;
  // Row i of AxesMatrix gathers component i of the three axes. With 0.05 on the diagonal and zeros
  // elsewhere, [2, 0, 1] lands at (0.1, 0, 0.05).
  double p[3];
  for (int i = 0; i < 3; ++i)
    p[i] = s->AxesMatrix[i][0] * hkl[0] + s->AxesMatrix[i][1] * hkl[1] + s->AxesMatrix[i][2] * hkl[2];
  s->SetCenter(p);
  Render();
}

void DisplayableImageDataGUI::AdjustSlicing1()
{
  AdjustSlicing(0);
}

void DisplayableImageDataGUI::AdjustSlicing2()
{
  AdjustSlicing(1);
}

void DisplayableImageDataGUI::AdjustSlicing3()
{
  AdjustSlicing(2);
}

void DisplayableImageDataGUI::AdjustSlicing(int plane)
{
  if (!ImageData)
    return;
  vtkImagePlaneWidgetEx* p = ImageData->SlicingPlanes[plane];
  // During a drag the plane itself drives the fields; snapping it now would pull it away from the
  // mouse.
  if (p && p->IsPlaneInMotion())
    return;
  QGroupBox* const boxes[3] = { PlaneGB1, PlaneGB2, PlaneGB3 };
  double hkl[3] = { 0, 0, 0 };
  const bool snap = boxes[plane]->isChecked();
  // An infinity box wins over the number beside it. When the plane is not to snap, the zeros are
  // passed along with snap false.
  if (snap)
    for (int k = 0; k < 3; ++k)
      hkl[k] = InfinityBox(plane, k)->isChecked() ? ReciprocalGeometry::ParallelIntercept
                                                  : ValueBox(plane, k)->value();
  ImageData->AdjustSlicing(plane, snap, hkl);
  Render();
}

void DisplayableImageDataGUI::ShowVOIBox(bool state)
{
  if (!ImageData)
    return;
  ImageData->ShowVOIBox(state);
  Render();
}

void DisplayableImageDataGUI::AlignVOI()
{
  if (!ImageData || !ImageData->VOIBox)
    return;
  vtkCamera* camera = DisplayHost::Current()->Camera();
  if (!camera)
    return;
  vtkBoxWidgetEx* box = ImageData->VOIBox;
  vtkNew<vtkPolyData> handles;
  box->GetPolyData(handles);
  // A VTK box widget describes itself by 15 points: eight corners, six face handles and, as point
  // 14, the centre.
  if (handles->GetNumberOfPoints() < 15)
    return;
  double c[3], volumeCentre[3], wxyz[4];
  handles->GetPoint(14, c); // the centre handle
  ImageData->GetVolumeCenter(volumeCentre);
  camera->GetViewTransformObject()->GetOrientationWXYZ(wxyz);

  // The placed box, turned back by the view's rotation about its own centre, put where it was.
  vtkNew<vtkTransform> t;
  // Makes the steps below apply in the order written. A placed centre of (10, 10, 10) goes to the
  // origin, is unmoved by the rotation and ends at the handle's position c. In VTK's default order
  // the rotation would swing the box away.
  t->PostMultiply();
  t->Translate(-volumeCentre[0], -volumeCentre[1], -volumeCentre[2]);
  // The view transform turns world directions into screen directions. The negated angle is its
  // inverse, which lines the box's edges up with the screen.
  t->RotateWXYZ(-wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
  t->Translate(c);
  box->SetTransform(t);
  // Setting the transform does not count as an interaction, so whatever listens for the end of a
  // drag is told by hand.
  box->InvokeEvent(vtkCommand::EndInteractionEvent, nullptr);
}

void DisplayableImageDataGUI::ReloadVOI()
{
  if (!ImageData || !ImageData->VOIBox)
    return;
  // The volume hands the box's request to the application's region command.
  ImageData->VOIBox->RequestRegion();
}

// ------------------------------------------------------------------------------------------
// Reciprocal axes and the direct cell

QLineEdit* DisplayableImageDataGUI::StarField(int axis, int component) const
{
  // The indices are not checked here or in the two lookups below; callers pass 0 to 2.
  QLineEdit* const fields[3][3] = { { aStar1, aStar2, aStar3 }, { bStar1, bStar2, bStar3 },
    { cStar1, cStar2, cStar3 } };
  return fields[axis][component];
}

QCheckBox* DisplayableImageDataGUI::InfinityBox(int plane, int axis) const
{
  QCheckBox* const boxes[3][3] = { { HInfinityCB1, KInfinityCB1, LInfinityCB1 },
    { HInfinityCB2, KInfinityCB2, LInfinityCB2 }, { HInfinityCB3, KInfinityCB3, LInfinityCB3 } };
  return boxes[plane][axis];
}

QDoubleSpinBox* DisplayableImageDataGUI::ValueBox(int plane, int axis) const
{
  QDoubleSpinBox* const boxes[3][3] = { { HValueSB1, KValueSB1, LValueSB1 },
    { HValueSB2, KValueSB2, LValueSB2 }, { HValueSB3, KValueSB3, LValueSB3 } };
  return boxes[plane][axis];
}

void DisplayableImageDataGUI::AStarChangedSlot()
{
  StarChanged(0);
}

void DisplayableImageDataGUI::BStarChangedSlot()
{
  StarChanged(1);
}

void DisplayableImageDataGUI::CStarChangedSlot()
{
  StarChanged(2);
}

// Works in three stages: take over the edited fields, show the resulting cell, then send the axes
// to the volume if they describe one. A component that cannot be read keeps its old value while
// the others still count.
void DisplayableImageDataGUI::StarChanged(int axis)
{
  // Only text the user edited counts: leaving a field untouched changes nothing. Return runs this
  // twice (returnPressed, then editingFinished) and leaving the field once more: the first run
  // takes the edit.
  QStringList messages;
  bool changed = false;
  for (int k = 0; k < 3; ++k)
  {
    QLineEdit* f = StarField(axis, k);
    if (!f->isModified())
      continue;
    // Cleared before parsing, so a refused text is reported once and the repeat runs skip the
    // field.
    f->setModified(false);
    double v;
    if (ParseNumber(f->text(), v))
    {
      // The comparison uses the stored value, not the six digits on show. With 0.05123456 stored,
      // retyping the displayed 0.0512346 counts as a change and replaces it.
      changed = changed || v != StarVectors[axis][k];
      StarVectors[axis][k] = v;
      continue;
    }
    messages << tr("%1 %2: \"%3\" is not a number (write it like 0.05); it stays %4.")
                  .arg(AxisNames[axis], ComponentNames[k], f->text(), FormatNumber(StarVectors[axis][k]));
    f->setText(FormatNumber(StarVectors[axis][k]));
  }
  if (!changed)
  {
    // The label is left alone when there is nothing to say; otherwise the second run after Return
    // would wipe the message the first one had just written.
    if (!messages.isEmpty())
      axisMessage_Label->setText(messages.join('\n'));
    return;
  }
  CalcAndDisplayABC();
  const ReciprocalGeometry::DirectCell cell =
    ReciprocalGeometry::DirectCellOf(StarVectors[0], StarVectors[1], StarVectors[2]);
  if (!cell.Valid)
    messages << tr("The axes are zero, parallel or coplanar: the volume keeps its axes.");
  // An empty list clears an earlier message, since the new input was accepted.
  axisMessage_Label->setText(messages.join('\n'));
  // Starting from zero axes, entering a* = (0.1, 0, 0) and then b* = (0, 0.1, 0) stops here both
  // times, with the numbers kept in StarVectors. Adding c* = (0, 0, 0.05) completes a cell and
  // lets all three through.
  if (!cell.Valid || !ImageData)
    return;
  // Every axis that differs from the volume's goes to it: axes typed in one after the other
  // into a degenerate set arrive together once they describe a cell.
  for (int a = 0; a < 3; ++a)
  {
    // Points into the volume's shared buffer, so the comparison has to be finished before the next
    // GetStarVector call. Unchanged axes are skipped, sparing the volume an update.
    const double* current = ImageData->GetStarVector(a);
    const double* v = StarVectors[a];
    if (!current || current[0] != v[0] || current[1] != v[1] || current[2] != v[2])
      ImageData->SetStarVector(v[0], v[1], v[2], a);
  }
  Render();
}

void DisplayableImageDataGUI::CalcAndDisplayABC()
{
  const ReciprocalGeometry::DirectCell cell =
    ReciprocalGeometry::DirectCellOf(StarVectors[0], StarVectors[1], StarVectors[2]);
  if (!cell.Valid)
  {
    abc_Values->setText(tr("n/a"));
    // The angles sit in a label of their own, and their text starts with a comma to continue the
    // lengths. It is emptied here so that no comma trails after "n/a".
    alphaBetaGamma_Values->setText(QString());
    cellVolume_Values->setText(tr("n/a"));
    return;
  }
  abc_Values->setText(QStringLiteral("%1, %2, %3")
                        .arg(FormatNumber(cell.A), FormatNumber(cell.B), FormatNumber(cell.C)));
  alphaBetaGamma_Values->setText(QStringLiteral(", %1, %2, %3")
                                   .arg(FormatNumber(cell.Alpha), FormatNumber(cell.Beta),
                                     FormatNumber(cell.Gamma)));
  QString volume = tr("%1 Å³").arg(FormatNumber(cell.Volume));
  // Left-handed axes still give a valid cell, so the volume is shown and only marked.
  if (cell.LeftHanded)
    volume += tr(" (left-handed axes)");
  cellVolume_Values->setText(volume);
}
