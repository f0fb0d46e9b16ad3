/*
 * Shows a volume's values on a sphere and reads out the point under the mouse or the sphere's
 * 2-theta. The base's sphere source is clipped to the volume's box and probed, and the resulting
 * actor is what gets drawn and picked. While enabled, mouse events from the interactor reach
 * ProcessEvents, whose handlers set State and then fire the widget's interaction events;
 * UpdateReadout answers those and chooses its text by State. State must therefore be set before an
 * interaction event is fired. SetInput supplies the box, the probed data and the scalar range
 * together.
 */
#include "vtkImageSphereWidget.h"

#include <vtkActor.h>
#include <vtkAssemblyNode.h>
#include <vtkAssemblyPath.h>
#include <vtkBox.h>
#include <vtkCallbackCommand.h>
#include <vtkCellPicker.h>
#include <vtkClipPolyData.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkObjectFactory.h>
#include <vtkPickingManager.h>
#include <vtkPointData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProbeFilter.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkTextActor.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "ReciprocalGeometry.h"

vtkObjectFactoryNewMacro(vtkImageSphereWidget);

namespace
{
// Marks the absence of a value; IntensityAt stops real values one below it, so the two cannot be
// confused.
constexpr int NoIntensity = INT_MAX;
}

vtkImageSphereWidget::vtkImageSphereWidget()
{
  SetRadius(SphereRadius);
  SetCenter(0, 0, 0);
  SetPhiResolution(100);
  SetThetaResolution(200);
  // The left button reads out and does not move the sphere; the sphere itself is never drawn.
  TranslationOff();
  SetRepresentationToOff();

  // The sphere inside the volume's box, with the volume sampled on it.
  vtkNew<vtkClipPolyData> clipper;
  // Clipping comes before probing, so the volume is sampled just on the part of the sphere within
  // its box. The box function is negative inside, hence InsideOutOn to keep that part.
  clipper->SetInputConnection(SphereSource->GetOutputPort());
  clipper->SetClipFunction(ClipBox);
  clipper->InsideOutOn();
  ProbeFilter->SetInputConnection(clipper->GetOutputPort());
  ProbeMapper->SetInputConnection(ProbeFilter->GetOutputPort());
  ProbeMapper->SetColorModeToMapScalars();
  // With hue and saturation held at 0, the value ramp gives greys from black to white.
  ProbeLookupTable->SetHueRange(0, 0);
  ProbeLookupTable->SetSaturationRange(0, 0);
  ProbeLookupTable->SetValueRange(0, 1);
  ProbeLookupTable->Build();
  ProbeMapper->SetLookupTable(ProbeLookupTable);
  ProbeActor->SetMapper(ProbeMapper);
  SceneProps.Add(ProbeActor);

  ProbeReadout::SetReadoutStyle(TextActor);
  TextActor->SetInput("");
  SceneProps.Add(TextActor);

  ProbePicker->SetTolerance(0.005);
  // Picking is limited to the list PickProbe fills, so other props in front of the sphere do not
  // block it.
  ProbePicker->PickFromListOn();

  // Two commands with separate sources: EventCommand hears the interactor's mouse events while the
  // widget is enabled, and HKLCommand hears the interaction events this widget fires itself.
  EventCommand->SetCallback(ProcessEvents);
  EventCommand->SetClientData(this);
  HKLCommand->SetCallback(HKLCallback);
  HKLCommand->SetClientData(this);
  AddObserver(vtkCommand::InteractionEvent, HKLCommand, 0.0f);
  AddObserver(vtkCommand::StartInteractionEvent, HKLCommand, 0.0f);
  AddObserver(vtkCommand::EndInteractionEvent, HKLCommand, 0.0f);
}

vtkImageSphereWidget::~vtkImageSphereWidget()
{
  // The interactor must not call back into a deleted widget.
  if (Interactor && Enabled)
    SetEnabled(0);
  RemoveObserver(HKLCommand);
}

void vtkImageSphereWidget::RegisterPickers()
{
  vtkSphereWidget::RegisterPickers();
  if (vtkPickingManager* pm = GetPickingManager())
    pm->AddPicker(ProbePicker, this);
}

void vtkImageSphereWidget::SetEnabled(int enabling)
{
  if (!Interactor)
  {
    vtkErrorMacro(<< "The interactor must be set prior to enabling/disabling widget");
    return;
  }
  if (!enabling)
  {
    // Hiding comes before the Enabled test, so a widget that is already disabled still gets its
    // actors hidden.
    ProbeActor->VisibilityOff();
    TextActor->VisibilityOff();
    if (!Enabled)
      return;
    Cursor.Pop();
    Interactor->RemoveObserver(EventCommand);
    vtkSphereWidget::SetEnabled(0);
    return;
  }
  if (Enabled)
    return;
  // The renderer is settled here and not left to the base, because the actors are placed in it
  // before the base is enabled.
  if (!CurrentRenderer)
  {
    const int* last = Interactor->GetLastEventPosition();
    SetCurrentRenderer(Interactor->FindPokedRenderer(last[0], last[1]));
    if (!CurrentRenderer)
      return;
  }
  SceneProps.PlaceIn(CurrentRenderer);
  ProbeActor->VisibilityOn();
  TextActor->SetVisibility(EwaldRadius > 0 ? 1 : 0);
  vtkSphereWidget::SetEnabled(1);
  // The base may have declined, in which case no mouse observers are added.
  if (!Enabled)
    return;
  // Every mouse event of the widget comes to this class; the base's handlers run from here.
  Interactor->RemoveObserver(EventCallbackCommand);
  for (unsigned long event : { vtkCommand::MouseMoveEvent, vtkCommand::LeftButtonPressEvent,
         vtkCommand::LeftButtonReleaseEvent, vtkCommand::RightButtonPressEvent,
         vtkCommand::RightButtonReleaseEvent })
    Interactor->AddObserver(event, EventCommand, Priority);
}

void vtkImageSphereWidget::SetInput(vtkImageData* image)
{
  if (!image)
    return;
  double origin[3], spacing[3];
  int extent[6];
  image->GetOrigin(origin);
  image->GetSpacing(spacing);
  image->GetExtent(extent);
  double bounds[6];
  for (int i = 0; i < 3; ++i)
  {
    bounds[2 * i] = origin[i] + extent[2 * i] * spacing[i];
    // The upper face lies one spacing past the last sample: origin 0, spacing 2 and extent 0 to 63
    // give 0 to 128.
    bounds[2 * i + 1] = origin[i] + (extent[2 * i + 1] + 1) * spacing[i];
  }
  ClipBox->SetBounds(bounds);
  ProbeFilter->SetSourceData(image);
  // This replaces a range set earlier through SetScalarRange, so a custom range has to be set
  // after the input.
  ProbeMapper->SetScalarRange(image->GetScalarRange());
}

void vtkImageSphereWidget::SetScalarRange(const double range[2])
{
  ProbeMapper->SetScalarRange(range[0], range[1]);
}

void vtkImageSphereWidget::SetSphereRadius(double r)
{
  // A radius of zero or less becomes 1e-5 on the sphere, while SphereRadius keeps the number that
  // was asked for.
  if (GetRadius() != r)
    SetRadius(r > 0 ? r : 1e-5);
  SphereRadius = r;
}

void vtkImageSphereWidget::SetEwaldRadius(double r)
{
  EwaldRadius = r;
  // While disabled the text stays hidden; SetEnabled applies the same test on EwaldRadius later.
  if (Enabled)
    TextActor->SetVisibility(EwaldRadius > 0 ? 1 : 0);
  // The sphere is resized as well: an Ewald radius of 8 gives a sphere of radius 1. An angle set
  // through SetTwoTheta is lost, so set the Ewald radius first.
  SetSphereRadius(r / 8.0);
}

void vtkImageSphereWidget::SetReciprocalAxes(const double* a, const double* b, const double* c)
{
  ReciprocalGeometry::SetReciprocalAxes(a, b, c, AxesMatrix, HKLMatrix, AxesValid);
}

double vtkImageSphereWidget::GetTwoTheta()
{
  return ReciprocalGeometry::TwoThetaOfRadius(GetRadius(), EwaldRadius);
}

void vtkImageSphereWidget::SetTwoTheta(double twoTheta)
{
  if (!std::isfinite(twoTheta))
    return;
  const double r = ReciprocalGeometry::RadiusOfTwoTheta(twoTheta, EwaldRadius);
  // A change too small to matter leaves both sphere and text alone, so an angle echoed back by an
  // observer of TwoThetaEvent does nothing if it maps to the current radius.
  if (std::fabs(r - GetRadius()) <= 1e-5)
    return;
  SetRadius(r > 0 ? r : 1e-5);
  SetText(ProbeReadout::Format("2-Theta = %f", std::clamp(twoTheta, 0.0, 180.0)));
}

bool vtkImageSphereWidget::PickProbe(vtkProp** picked)
{
  if (!Interactor || !CurrentRenderer)
    return false;
  // The list is rebuilt for each pick because HandleVisibility can change between picks.
  ProbePicker->InitializePickList();
  ProbePicker->AddPickList(ProbeActor);
  if (HandleVisibility)
    ProbePicker->AddPickList(HandleActor);
  const int* e = Interactor->GetEventPosition();
  vtkAssemblyPath* path = GetAssemblyPath(e[0], e[1], 0.0, ProbePicker);
  if (!path)
    return false;
  // The first node of the path is the picked actor itself, which lets the caller tell the probe
  // from the handle.
  if (picked)
    *picked = path->GetFirstNode()->GetViewProp();
  return true;
}

// Tests the position left by the latest pick, so it has meaning only after PickProbe has returned
// true.
bool vtkImageSphereWidget::IsPickInsideVolume()
{
  double p[3], b[6];
  ProbePicker->GetPickPosition(p);
  ClipBox->GetBounds(b);
  for (int i = 0; i < 3; ++i)
  {
    // The probe's edge lies on the box up to rounding.
    const double slack = 1e-9 * (std::fabs(b[2 * i]) + std::fabs(b[2 * i + 1]) + 1.0);
    if (p[i] < b[2 * i] - slack || p[i] > b[2 * i + 1] + slack)
      return false;
  }
  return true;
}

int vtkImageSphereWidget::IntensityAt(const double p[3])
{
  auto* image = vtkImageData::SafeDownCast(ProbeFilter->GetSource());
  if (!image)
    return NoIntensity;
  double q[3] = { p[0], p[1], p[2] };
  // FindPoint gives the nearest sample, so the result is a stored value and not an interpolated
  // one; outside the image it gives -1.
  const vtkIdType id = image->FindPoint(q);
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  if (id < 0 || !scalars || id >= scalars->GetNumberOfTuples())
    return NoIntensity;
  const double v = scalars->GetComponent(id, 0);
  // NaN and infinities are turned away first, since clamping does not remove a NaN and converting
  // one to int is undefined.
  if (!std::isfinite(v))
    return NoIntensity;
  // Truncated toward zero; values beyond an int stop at its ends (the largest means "none").
  return static_cast<int>(std::clamp(v, double(INT_MIN), double(INT_MAX - 1)));
}

// Picks afresh at the interactor's current event position, whatever State is, and gives
// NoIntensity when the pick misses.
int vtkImageSphereWidget::GetPickedIntensity()
{
  if (!PickProbe())
    return NoIntensity;
  double p[3];
  ProbePicker->GetPickPosition(p);
  return IntensityAt(p);
}

const char* vtkImageSphereWidget::GetReadoutText()
{
  const char* text = TextActor->GetInput();
  return text ? text : "";
}

void vtkImageSphereWidget::SetText(const std::string& text)
{
  TextActor->SetInput(text.c_str());
  TextActor->Modified();
}

void vtkImageSphereWidget::ProcessEvents(vtkObject*, unsigned long event, void* clientData, void*)
{
  auto* self = static_cast<vtkImageSphereWidget*>(clientData);
  if (!self)
    return;
  switch (event)
  {
    case vtkCommand::LeftButtonPressEvent:
      self->OnLeftButtonDown();
      break;
    case vtkCommand::LeftButtonReleaseEvent:
      self->OnLeftButtonUp();
      break;
    case vtkCommand::RightButtonPressEvent:
      self->OnRightButtonDown();
      break;
    case vtkCommand::RightButtonReleaseEvent:
      // This class has no right-release handler of its own, so the base ends the scaling.
      self->vtkSphereWidget::OnRightButtonUp();
      break;
    case vtkCommand::MouseMoveEvent:
      self->OnMouseMove();
      break;
    default:
      break;
  }
  // The base's handlers mark the event handled on their own command; this one is the observer.
  if (self->EventCallbackCommand->GetAbortFlag())
  {
    // The flag is cleared as it is passed on; left set, it would make later events look handled
    // too.
    self->EventCallbackCommand->SetAbortFlag(0);
    self->EventCommand->SetAbortFlag(1);
  }
}

void vtkImageSphereWidget::OnLeftButtonDown()
{
  if (!Interactor)
    return;
  const int* e = Interactor->GetEventPosition();
  if (!CurrentRenderer || !CurrentRenderer->IsInViewport(e[0], e[1]))
  {
    State = vtkSphereWidget::Outside;
    return;
  }
  vtkProp* picked = nullptr;
  // The order matters: the inside test reads the position this pick has just stored.
  if (!PickProbe(&picked) || !IsPickInsideVolume())
  {
    State = vtkSphereWidget::Outside;
    return;
  }
  // On the probe, Moving serves as the read-out state: OnMouseMove keeps it from the base, so the
  // sphere does not follow the mouse. The cross-hair pushed here is popped in OnLeftButtonUp.
  if (picked == ProbeActor.GetPointer())
  {
    Cursor.Push();
    State = vtkSphereWidget::Moving;
    HighlightSphere(1);
  }
  else if (picked == HandleActor)
  {
    // Positioning is left to the base's mouse handling, which moves the handle over the sphere.
    State = vtkSphereWidget::Positioning;
    HighlightHandle(1);
  }
  else
  {
    State = vtkSphereWidget::Outside;
    return;
  }
  // The base measures a drag from this position, so it must be stored before the first move
  // arrives.
  ProbePicker->GetPickPosition(LastPickPosition);
  ValidPick = 1;
  // Aborting keeps observers of lower priority, such as a camera style, from acting on the same
  // press.
  EventCommand->SetAbortFlag(1);
  StartInteraction();
  InvokeEvent(vtkCommand::StartInteractionEvent, nullptr);
  Interactor->Render();
}

void vtkImageSphereWidget::OnRightButtonDown()
{
  if (!Interactor)
    return;
  State = vtkSphereWidget::Scaling;
  const int* e = Interactor->GetEventPosition();
  if (!CurrentRenderer || !CurrentRenderer->IsInViewport(e[0], e[1]))
  {
    State = vtkSphereWidget::Outside;
    return;
  }
  // Either the probe or the handle will do here, so the picked prop is not asked for.
  if (PickProbe() && IsPickInsideVolume())
  {
    ProbePicker->GetPickPosition(LastPickPosition);
    ValidPick = 1;
    HighlightSphere(1);
    EventCommand->SetAbortFlag(1);
    StartInteraction();
    InvokeEvent(vtkCommand::StartInteractionEvent, nullptr);
    Interactor->Render();
  }
  else
  {
    State = vtkSphereWidget::Outside;
    HighlightSphere(0);
  }
}

void vtkImageSphereWidget::OnLeftButtonUp()
{
  // Whatever the state has become since (a right press scales), the cursor this widget pushed
  // goes back.
  Cursor.Pop();
  // In these two states no interaction was begun, so there is none to end and no end event is
  // fired.
  if (State == vtkSphereWidget::Outside || State == vtkSphereWidget::Start)
    return;
  State = vtkSphereWidget::Start;
  HighlightSphere(0);
  HighlightHandle(0);
  SizeHandles();
  EventCommand->SetAbortFlag(1);
  EndInteraction();
  InvokeEvent(vtkCommand::EndInteractionEvent, nullptr);
  Interactor->Render();
}

void vtkImageSphereWidget::OnMouseMove()
{
  // Scaling and Positioning are carried out by the base, which ignores moves in the Outside and
  // Start states.
  if (State != vtkSphereWidget::Moving)
  {
    vtkSphereWidget::OnMouseMove();
    return;
  }
  // The left button only reads out: the sphere stays where it is.
  EventCommand->SetAbortFlag(1);
  // HKLCallback answers this event at once, so the new text is in place before the render below.
  InvokeEvent(vtkCommand::InteractionEvent, nullptr);
  Interactor->Render();
}

void vtkImageSphereWidget::HKLCallback(vtkObject*, unsigned long event, void* clientData, void*)
{
  if (auto* self = static_cast<vtkImageSphereWidget*>(clientData))
    self->UpdateReadout(event);
}

void vtkImageSphereWidget::UpdateReadout(unsigned long event)
{
  if (event == vtkCommand::EndInteractionEvent)
  {
    SetText("");
    return;
  }
  if (event != vtkCommand::StartInteractionEvent && event != vtkCommand::InteractionEvent)
    return;
  if (State == vtkSphereWidget::Moving)
  {
    // Off the probe there is nothing to read out.
    if (!PickProbe())
    {
      SetText("");
      return;
    }
    double p[3];
    ProbePicker->GetPickPosition(p);
    std::string text = ProbeReadout::HKLText(AxesValid, HKLMatrix, p);
    // The coordinates are shown even without an intensity; the number is appended just when there
    // is one.
    const int v = IntensityAt(p);
    if (v != NoIntensity)
      text += ProbeReadout::Format(": %d", v);
    SetText(text);
  }
  else if (State == vtkSphereWidget::Scaling)
  {
    // Between radius 1 and the limiting sphere, where 2-theta is 180.
    double r = GetRadius();
    if (r < 1.0)
      r = 1.0;
    // With an Ewald radius of 10 the radius is held between 1 and 20. With 0.3 the upper limit of
    // 0.6 falls below 1, and the lower limit wins.
    if (EwaldRadius > 0 && r > 2.0 * EwaldRadius)
      r = std::max(1.0, 2.0 * EwaldRadius);
    if (r != GetRadius())
      SetRadius(r);
    if (EwaldRadius > 0)
    {
      // The angle is computed after the radius has been corrected, so text and observers get the
      // limited value.
      double twoTheta = GetTwoTheta();
      SetText(ProbeReadout::Format("2-Theta = %f", twoTheta));
      // The call data points to a local variable, so an observer must copy the angle during the
      // call. The press that starts scaling fires this too, before any drag.
      InvokeEvent(TwoThetaEvent, &twoTheta);
    }
  }
}
