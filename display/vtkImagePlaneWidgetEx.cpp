#include "vtkImagePlaneWidgetEx.h"

#include <vtkAbstractPropPicker.h>
#include <vtkCallbackCommand.h>
#include <vtkObjectFactory.h>
#include <vtkPlaneSource.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkTextActor.h>

#include "ProbeReadout.h"
#include "ReciprocalGeometry.h"

vtkObjectFactoryNewMacro(vtkImagePlaneWidgetEx);

vtkImagePlaneWidgetEx::vtkImagePlaneWidgetEx()
{
  // The read-out is drawn as the other probing widgets draw theirs.
  ProbeReadout::SetReadoutStyle(TextActor);
  // Runs after the base has updated the plane or the cursor for an event and before it renders,
  // ahead of every other observer of the widget.
  InteractionCommand->SetCallback(InteractionCallback);
  InteractionCommand->SetClientData(this);
  AddObserver(vtkCommand::StartInteractionEvent, InteractionCommand, 10.0f);
  AddObserver(vtkCommand::InteractionEvent, InteractionCommand, 10.0f);
  // The base's key handler calls OnChar, which the image plane widget overrides to hand keys to
  // the interaction style: the activation key never switched the plane, and every key reached
  // the style once more for each plane on the interactor.
  KeyPressCallbackCommand->SetCallback(KeyPressCallback);
  KeyPressCallbackCommand->SetClientData(this);
}

vtkImagePlaneWidgetEx::~vtkImagePlaneWidgetEx()
{
  RemoveObserver(InteractionCommand);
}

void vtkImagePlaneWidgetEx::SetEnabled(int enabling)
{
  if (!enabling)
    Cursor.Pop();
  vtkImagePlaneWidget::SetEnabled(enabling);
}

void vtkImagePlaneWidgetEx::KeyPressCallback(
  vtkObject* caller, unsigned long event, void* clientData, void* callData)
{
  auto* self = static_cast<vtkImagePlaneWidgetEx*>(clientData);
  if (!self)
    return;
  if (event != vtkCommand::CharEvent)
  {
    vtkInteractorObserver::ProcessEvents(
      caller, event, static_cast<vtkInteractorObserver*>(self), callData);
    return;
  }
  if (!self->KeyActivationGate || self->KeyActivationGate())
    self->vtkInteractorObserver::OnChar();
}

void vtkImagePlaneWidgetEx::OnChar()
{
  // The style has every key from the interactor itself.
  vtkRenderWindowInteractor* i = Interactor;
  const bool r = i && (i->GetKeyCode() == 'r' || i->GetKeyCode() == 'R');
  if (r && (i->GetShiftKey() || i->GetControlKey()))
    vtkImagePlaneWidget::OnChar();
}

void vtkImagePlaneWidgetEx::SetReciprocalAxes(const double* a, const double* b, const double* c)
{
  ReciprocalGeometry::SetReciprocalAxes(a, b, c, AxesMatrix, HKLMatrix, AxesValid);
}

bool vtkImagePlaneWidgetEx::IsPlaneInMotion() const
{
  switch (State)
  {
    case vtkImagePlaneWidget::Pushing:
    case vtkImagePlaneWidget::Spinning:
    case vtkImagePlaneWidget::Rotating:
    case vtkImagePlaneWidget::Moving:
    case vtkImagePlaneWidget::Scaling:
      return true;
    default:
      return false;
  }
}

const char* vtkImagePlaneWidgetEx::GetReadoutText()
{
  const char* text = TextActor->GetInput();
  return text ? text : "";
}

void vtkImagePlaneWidgetEx::StartCursor()
{
  vtkImagePlaneWidget::StartCursor();
  if (State == vtkImagePlaneWidget::Cursoring)
    Cursor.Push();
}

void vtkImagePlaneWidgetEx::StopCursor()
{
  // Whatever the state has become since (a middle press pushes the plane), the cursor this
  // widget pushed goes back.
  Cursor.Pop();
  vtkImagePlaneWidget::StopCursor();
}

void vtkImagePlaneWidgetEx::InteractionCallback(
  vtkObject*, unsigned long event, void* clientData, void*)
{
  auto* self = static_cast<vtkImagePlaneWidgetEx*>(clientData);
  if (!self)
    return;
  if (self->State == vtkImagePlaneWidget::Cursoring)
    self->ManageTextDisplay();
  else if (event == vtkCommand::InteractionEvent &&
    (self->State == vtkImagePlaneWidget::Pushing || self->State == vtkImagePlaneWidget::Moving))
    self->ReportIntercepts();
}

void vtkImagePlaneWidgetEx::ManageTextDisplay()
{
  if (!DisplayText || State != vtkImagePlaneWidget::Cursoring)
    return;
  std::string text = "Off Image";
  if (CurrentImageValue != VTK_DOUBLE_MAX)
  {
    // The picked point itself, not the voxel centre the cursor snaps to.
    double p[3];
    PlanePicker->GetPickPosition(p);
    text = ProbeReadout::HKLText(AxesValid, HKLMatrix, p) +
      ProbeReadout::Format(": %g", CurrentImageValue);
  }
  TextActor->SetInput(text.c_str());
  TextActor->Modified();
}

void vtkImagePlaneWidgetEx::ReportIntercepts()
{
  if (!AxesValid)
    return;
  Intercepts report;
  report.PlaneIndex = PlaneIndex;
  double normal[3], origin[3];
  PlaneSource->GetNormal(normal);
  PlaneSource->GetOrigin(origin);
  ReciprocalGeometry::PlaneIntercepts(normal, origin, AxesMatrix, report.T);
  InvokeEvent(InterceptsEvent, &report);
}
