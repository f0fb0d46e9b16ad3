#pragma once
// Stereo rendering of the scene's render window and the laboratory frame (the orientation marker).
// The combo box always shows the window's own stereo type, and switching stereo on renders the
// type it shows. The panel follows the window and the marker whatever changes them (the 3D view's
// own keys too). The panel never owns the window or the marker.
#include "ui_vtkRenderWindowGUI.h"

#include <QWidget>
#include <vtkNew.h>
#include <vtkWeakPointer.h>

class vtkCallbackCommand;
class vtkObject;
class vtkOrientationMarkerWidget;
class vtkRenderWindow;

class vtkRenderWindowGUI : public QWidget, public Ui::vtkRenderWindowGUI
{
  Q_OBJECT

public:
  explicit vtkRenderWindowGUI(QWidget* parent = nullptr);
  ~vtkRenderWindowGUI() override;
  // Shows the window's and the marker's state without changing them.
  void SetRenderWindow(vtkRenderWindow* window, vtkOrientationMarkerWidget* marker);

  // The window's stereo type for a combo index, or 0 for none; and the reverse (-1 for none).
  static int StereoTypeOf(int index);
  static int IndexOf(int stereoType);

public slots:
  void SetStereo(bool state);
  void SetStereoMode(int index);
  void SetLabFrameVisibilitySlot(bool vis);

private:
  // Check box and combo box as the window has them now.
  void showStereoState();
  // "Show laboratory frame" as the marker is now.
  void showLabFrame();
  void stopFollowing();
  static void Follow(vtkObject* caller, unsigned long event, void* clientData, void* callData);

  vtkWeakPointer<vtkRenderWindow> m_renderWindow;
  vtkWeakPointer<vtkOrientationMarkerWidget> m_marker;
  vtkNew<vtkCallbackCommand> m_follow;
  bool m_switchingMarker = false; // the check box switches the marker and renders itself
};
