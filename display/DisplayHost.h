#pragma once
// What the display needs of the application: the scene's renderer, render window and interactor,
// render and camera requests, the configured viewing style and acceleration, the callback
// commands that volumes attach to their readers and boxes, the object list and the object panel.
// The application installs its own; without one (tests, tools) the built-in host has no scene:
// null objects, no-op requests and the default style.
class QTreeWidget;
class QWidget;
class vtkCamera;
class vtkCallbackCommand;
class vtkObject;
class vtkRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;

class DisplayHost
{
public:
  virtual ~DisplayHost() = default;

  virtual vtkRenderer* Renderer() { return nullptr; }
  virtual vtkRenderWindow* RenderWindow() { return nullptr; }
  virtual vtkRenderWindowInteractor* Interactor() { return nullptr; }
  // Renders the scene.
  virtual void Render() {}
  // Resets the camera to the visible props.
  virtual void ResetCamera() {}

  // What a new volume copies from the scene (DisplayableImageData's ViewingStyleType and
  // HardwareAccelerationKind).
  virtual int ViewingStyle() const { return 0; }
  virtual int HardwareAccelerationType() const { return 1; }

  // Start, end and progress observers for readers and filters; the region command for a volume's
  // box of interest, whose client data the volume sets to itself. Null when there are none.
  virtual vtkCallbackCommand* StartCommand() { return nullptr; }
  virtual vtkCallbackCommand* EndCommand() { return nullptr; }
  virtual vtkCallbackCommand* ProgressCommand() { return nullptr; }
  virtual vtkCallbackCommand* RegionCommand() { return nullptr; }

  // The object list, where displayables put their rows; null for none.
  virtual QTreeWidget* ObjectList() { return nullptr; }
  // The panel recorded as shown in the "Object" tab, and recording one (null for none).
  virtual QWidget* ObjectPanel() const { return nullptr; }
  virtual void SetObjectPanel(QWidget* panel) {}
  // Puts a displayable's panel into the "Object" tab.
  virtual void ShowObjectPanel(QWidget* panel) {}
  // The parent of the display's dialogs; null for none.
  virtual QWidget* DialogParent() { return nullptr; }
  // A volume took new reciprocal axes: the commands that use them follow.
  virtual void AxesChanged() {}

  // The camera of Renderer(), or null.
  vtkCamera* Camera();
  // Adds the start, end and progress commands that exist as observers of the algorithm.
  void AttachProgressObservers(vtkObject* algorithm);

  // The host in use (never null). Install sets a new one (not owned; null restores the built-in
  // one) and returns the previous one.
  static DisplayHost* Current();
  static DisplayHost* Install(DisplayHost* host);
};
