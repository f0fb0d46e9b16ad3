/*
 * Extends the box widget by listening to the widget's own interaction events and writing the
 * dragged handle's reciprocal coordinates into a text actor. The base widget moves the box and
 * keeps its points; the read-out and the bounds are both taken from those points.
 * SetReciprocalAxes fills the matrix the read-out uses, and the text is cleared when the
 * interaction ends.
 */
#include "vtkBoxWidgetEx.h"

#include <vtkCallbackCommand.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkTextActor.h>

#include <algorithm>

#include "ReciprocalGeometry.h"

vtkObjectFactoryNewMacro(vtkBoxWidgetEx);

vtkBoxWidgetEx::vtkBoxWidgetEx()
{
  ProbeReadout::SetReadoutStyle(TextActor);
  TextActor->SetInput("");
  SceneProps.Add(TextActor);

  HKLCommand->SetCallback(HKLCallback);
  HKLCommand->SetClientData(this);
  AddObserver(vtkCommand::StartInteractionEvent, HKLCommand, Priority);
  AddObserver(vtkCommand::InteractionEvent, HKLCommand, Priority);
  AddObserver(vtkCommand::EndInteractionEvent, HKLCommand, Priority);
}

vtkBoxWidgetEx::~vtkBoxWidgetEx()
{
  RemoveObserver(HKLCommand);
}

void vtkBoxWidgetEx::SetEnabled(int enabling)
{
  vtkBoxWidget::SetEnabled(enabling);
  // The base can refuse to enable, so its resulting state is asked for instead of trusting the
  // argument. It must run first, because it also settles CurrentRenderer.
  if (GetEnabled())
    SceneProps.PlaceIn(CurrentRenderer);
  TextActor->SetVisibility(GetEnabled() ? 1 : 0);
}

void vtkBoxWidgetEx::SetReciprocalAxes(const double* a, const double* b, const double* c)
{
  double axesMatrix[3][3];
  ReciprocalGeometry::SetReciprocalAxes(a, b, c, axesMatrix, HKLMatrix, AxesValid);
}

void vtkBoxWidgetEx::GetBoxBounds(double bounds[6])
{
  // The limits start reversed so that the first corner replaces both; with no points they stay
  // reversed.
  double lo[3] = { 2147483647.0, 2147483647.0, 2147483647.0 };
  double hi[3] = { -2147483648.0, -2147483648.0, -2147483648.0 };
  // The first eight points of the box are its corners.
  const vtkIdType n = std::min<vtkIdType>(8, Points->GetNumberOfPoints());
  for (vtkIdType p = 0; p < n; ++p)
  {
    double x[3];
    Points->GetPoint(p, x);
    for (int i = 0; i < 3; ++i)
    {
      lo[i] = std::min(lo[i], x[i]);
      hi[i] = std::max(hi[i], x[i]);
    }
  }
  for (int i = 0; i < 3; ++i)
  {
    // VTK's usual bounds alternate minimum and maximum. Here a box from the origin to (10, 20, 30)
    // gives 0, 0, 0, 10, 20, 30.
    bounds[i] = lo[i];
    bounds[i + 3] = hi[i];
  }
}

const char* vtkBoxWidgetEx::GetReadoutText()
{
  const char* text = TextActor->GetInput();
  return text ? text : "";
}

void vtkBoxWidgetEx::HKLCallback(vtkObject*, unsigned long event, void* clientData, void*)
{
  if (auto* self = static_cast<vtkBoxWidgetEx*>(clientData))
    self->UpdateReadout(event);
}

void vtkBoxWidgetEx::UpdateReadout(unsigned long event)
{
  if (event == vtkCommand::EndInteractionEvent)
  {
    TextActor->SetInput("");
    TextActor->Modified();
    return;
  }
  if (event != vtkCommand::StartInteractionEvent && event != vtkCommand::InteractionEvent)
    return;
  // Only while one of the seven handles is dragged; its point is the centre of its face (points 8
  // to 13) or of the box (point 14).
  int handle = -1;
  for (int i = 0; i < 7; ++i)
    if (CurrentHandle && CurrentHandle == Handle[i])
      handle = i;
  // Other drags, such as rotating the box, end here and leave the text as it was.
  if (handle < 0 || Points->GetNumberOfPoints() < 15)
    return;
  double x[3];
  Points->GetPoint(8 + handle, x);
  std::string text = ProbeReadout::HKLText(AxesValid, HKLMatrix, x);
  // The 2-theta comes from the handle's distance to the world origin, so it needs no valid axes.
  if (EwaldRadius > 0)
    text += "; " + ProbeReadout::TwoThetaText(vtkMath::Norm(x), EwaldRadius);
  TextActor->SetInput(text.c_str());
  TextActor->Modified();
}
