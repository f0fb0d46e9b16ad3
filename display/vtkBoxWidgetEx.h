#pragma once
// The volume-of-interest box of a volume: VTK's box widget with a read-out of the [h,k,l] and
// 2-theta of the handle being dragged, the bounds in the form the region factory takes, and a
// user event by which it asks for a region volume inside it.
#include <vtkBoxWidget.h>
#include <vtkCommand.h>
#include <vtkNew.h>

#include "ProbeReadout.h"

class vtkCallbackCommand;
class vtkTextActor;

class vtkBoxWidgetEx : public vtkBoxWidget
{
public:
  static vtkBoxWidgetEx* New();
  vtkTypeMacro(vtkBoxWidgetEx, vtkBoxWidget);
  static const char* GetRevision() { return "vtkBoxWidgetEx $Revision: 1.9 $"; }

  // Enables the base widget; the read-out shows only while the box is enabled.
  void SetEnabled(int enabling) override;

  // a*, b*, c* in world units. Null pointers change nothing; zero or coplanar axes leave no
  // [h,k,l], and the read-out shows "n/a" for it.
  void SetReciprocalAxes(const double* a, const double* b, const double* c);
  bool HasReciprocalAxes() const { return AxesValid; }

  // The axis-aligned bounds of the box's eight corners: xmin, ymin, zmin, xmax, ymax, zmax.
  void GetBoxBounds(double bounds[6]);

  // Fires VOIEventId: the observer of that event builds a region volume inside GetBoxBounds.
  void RequestRegion() { InvokeEvent(VOIEventId, nullptr); }

  // The read-out shown while a handle is dragged; empty otherwise.
  const char* GetReadoutText();
  vtkTextActor* GetTextActor() { return TextActor; }

  int VOIEventId = vtkCommand::UserEvent + 1;
  // Ewald-sphere radius in world units; 0 leaves the 2-theta out of the read-out.
  double EwaldRadius = 0.0;
  double HKLMatrix[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };

protected:
  vtkBoxWidgetEx();
  ~vtkBoxWidgetEx() override;

  static void HKLCallback(vtkObject* caller, unsigned long event, void* clientData, void* callData);
  void UpdateReadout(unsigned long event);

  vtkNew<vtkTextActor> TextActor;
  vtkNew<vtkCallbackCommand> HKLCommand;
  ProbeReadout::RendererProps SceneProps;
  bool AxesValid = false;

private:
  vtkBoxWidgetEx(const vtkBoxWidgetEx&) = delete;
  void operator=(const vtkBoxWidgetEx&) = delete;
};
