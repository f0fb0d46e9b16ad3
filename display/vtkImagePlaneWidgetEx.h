#pragma once
// A slicing plane of a volume: VTK's image plane widget whose read-out gives the [h,k,l] of the
// point under the cursor, with a cross-hair mouse cursor while the cursor is active, and which
// reports where it meets a*, b* and c* while the user pushes or moves it.
#include <vtkCommand.h>
#include <vtkImagePlaneWidget.h>
#include <vtkNew.h>

#include "CrossHairCursor.h"

#include <functional>

class vtkCallbackCommand;

class vtkImagePlaneWidgetEx : public vtkImagePlaneWidget
{
public:
  static vtkImagePlaneWidgetEx* New();
  vtkTypeMacro(vtkImagePlaneWidgetEx, vtkImagePlaneWidget);
  static const char* GetRevision() { return "vtkImagePlaneWidgetEx $Revision: 1.6 $"; }

  // Fired after each step of pushing or moving the plane when the axes are known; the call data
  // is an Intercepts*. The intercepts are in multiples of each axis (the plane passes through
  // T[j] times axis j); ReciprocalGeometry::ParallelIntercept marks an axis the plane does not
  // cross. The volume panel fills its plane fields from it.
  static constexpr unsigned long InterceptsEvent = vtkCommand::UserEvent + 3;
  struct Intercepts
  {
    int PlaneIndex;
    double T[3];
  };

  // Disabling gives back the cross-hair cursor if this widget holds it.
  void SetEnabled(int enabling) override;

  // The activation key switches the plane on and off only while the gate (when set) says so;
  // otherwise the key goes on to the interactor's other observers.
  void SetKeyActivationGate(std::function<bool()> gate) { KeyActivationGate = std::move(gate); }

  // a*, b*, c* in world units. Null pointers change nothing; zero or coplanar axes leave no
  // [h,k,l] (the read-out shows "n/a") and no intercepts.
  void SetReciprocalAxes(const double* a, const double* b, const double* c);
  bool HasReciprocalAxes() const { return AxesValid; }

  // Whether the user is changing the plane with the mouse right now (pushing, moving, spinning,
  // rotating or scaling it): the panel does not snap the plane to a lattice plane meanwhile.
  bool IsPlaneInMotion() const;

  const char* GetReadoutText();
  bool IsCursorPushed() const { return Cursor.IsPushed(); }

  double AxesMatrix[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double HKLMatrix[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  // Which of the volume's three planes this is; sent with the intercepts.
  int PlaneIndex = 0;

protected:
  vtkImagePlaneWidgetEx();
  ~vtkImagePlaneWidgetEx() override;

  void StartCursor() override;
  void StopCursor() override;
  // Keys that reach the enabled widget: only its own window-level reset (Shift or Ctrl with r).
  void OnChar() override;
  // The read-out of the cursoring state in [h,k,l]; other states keep the base's text.
  void ManageTextDisplay();
  void ReportIntercepts();
  static void InteractionCallback(
    vtkObject* caller, unsigned long event, void* clientData, void* callData);
  // The activation key and the interactor's end, in place of the base's handler.
  static void KeyPressCallback(
    vtkObject* caller, unsigned long event, void* clientData, void* callData);

  vtkNew<vtkCallbackCommand> InteractionCommand;
  CrossHairCursor Cursor;
  bool AxesValid = false;
  std::function<bool()> KeyActivationGate;

private:
  vtkImagePlaneWidgetEx(const vtkImagePlaneWidgetEx&) = delete;
  void operator=(const vtkImagePlaneWidgetEx&) = delete;
};
