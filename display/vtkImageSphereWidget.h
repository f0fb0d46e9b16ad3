#pragma once
// The 2-theta sphere of a volume: a sphere about the reciprocal origin whose radius stands for one
// scattering angle. The widget's own sphere is not drawn; the part of it inside the volume's box
// is, with the volume's intensities sampled on it in grey. The right button scales the sphere and
// shows its 2-theta; the left button on the sphere shows the [h,k,l] and the voxel value under the
// mouse, with a cross-hair cursor.
#include <vtkCommand.h>
#include <vtkNew.h>
#include <vtkSphereWidget.h>

#include "CrossHairCursor.h"
#include "ProbeReadout.h"

class vtkActor;
class vtkBox;
class vtkCallbackCommand;
class vtkCellPicker;
class vtkImageData;
class vtkLookupTable;
class vtkPolyDataMapper;
class vtkProbeFilter;
class vtkTextActor;

class vtkImageSphereWidget : public vtkSphereWidget
{
public:
  static vtkImageSphereWidget* New();
  vtkTypeMacro(vtkImageSphereWidget, vtkSphereWidget);
  static const char* GetRevision() { return "vtkImageSphereWidget $Revision: 1.15 $"; }

  // Fired while the user scales the sphere; the call data is a double* with its 2-theta in
  // degrees. The volume panel follows it.
  static constexpr unsigned long TwoThetaEvent = vtkCommand::UserEvent + 2;

  // Enabling shows the probe, and the read-out when the Ewald radius is known; disabling hides
  // both and gives back the cross-hair cursor if this widget holds it.
  void SetEnabled(int enabling) override;

  // The volume sampled on the sphere; the sphere is clipped to the volume's box. Null: nothing.
  void SetInput(vtkImageData* image);
  // The intensities that map to black and white.
  void SetScalarRange(const double range[2]);
  // Radius the widget keeps for its sphere; the sphere takes it (1e-5 when not positive).
  void SetSphereRadius(double r);
  double GetSphereRadius() const { return SphereRadius; }
  // Ewald-sphere radius in world units; the sphere then gets an eighth of it.
  void SetEwaldRadius(double r);
  double GetEwaldRadius() const { return EwaldRadius; }
  // a*, b*, c* in world units. Null pointers change nothing; zero or coplanar axes leave no
  // [h,k,l], and the read-out shows "n/a" for it.
  void SetReciprocalAxes(const double* a, const double* b, const double* c);
  bool HasReciprocalAxes() const { return AxesValid; }

  // 2-theta in degrees of the sphere's radius; 180 at and beyond the limiting sphere, 0 without an
  // Ewald radius.
  double GetTwoTheta();
  // Sizes the sphere for 2-theta in degrees (held to 0..180) unless it is within 1e-5 of that size
  // already; a value that is not a number changes nothing.
  void SetTwoTheta(double twoTheta);

  // The voxel value under the mouse, or 2147483647 when the mouse is not on the probe or the
  // point lies outside the image.
  int GetPickedIntensity();
  // Whether the last pick lies in the volume's box, bounds included.
  bool IsPickInsideVolume();

  const char* GetReadoutText();
  vtkActor* GetProbeActor() { return ProbeActor; }
  vtkTextActor* GetTextActor() { return TextActor; }
  vtkProbeFilter* GetProbeFilter() { return ProbeFilter; }
  bool IsCursorPushed() const { return Cursor.IsPushed(); }

  // Columns a*, b*, c* in world units, and the inverse: [h,k,l] of a world point x is HKLMatrix x.
  double AxesMatrix[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  double HKLMatrix[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };

protected:
  vtkImageSphereWidget();
  ~vtkImageSphereWidget() override;

  void RegisterPickers() override;

  static void ProcessEvents(vtkObject* object, unsigned long event, void* clientData, void* callData);
  static void HKLCallback(vtkObject* caller, unsigned long event, void* clientData, void* callData);
  void OnLeftButtonDown();
  void OnLeftButtonUp();
  void OnRightButtonDown();
  void OnMouseMove();
  void UpdateReadout(unsigned long event);
  // Picks what the user sees (the probe, and the handle when it is shown) at the event position.
  bool PickProbe(vtkProp** picked = nullptr);
  int IntensityAt(const double p[3]);
  void SetText(const std::string& text);

  vtkNew<vtkBox> ClipBox;
  vtkNew<vtkProbeFilter> ProbeFilter;
  vtkNew<vtkPolyDataMapper> ProbeMapper;
  vtkNew<vtkLookupTable> ProbeLookupTable;
  vtkNew<vtkActor> ProbeActor;
  vtkNew<vtkCellPicker> ProbePicker;
  vtkNew<vtkCallbackCommand> EventCommand;
  vtkNew<vtkCallbackCommand> HKLCommand;
  vtkNew<vtkTextActor> TextActor;
  ProbeReadout::RendererProps SceneProps;
  CrossHairCursor Cursor;
  double EwaldRadius = 0.0;
  double SphereRadius = 50.0;
  bool AxesValid = false;

private:
  vtkImageSphereWidget(const vtkImageSphereWidget&) = delete;
  void operator=(const vtkImageSphereWidget&) = delete;
};
