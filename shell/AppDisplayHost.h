/*
 * Declares the DisplayHost that forwards to an AppWindow. The window creates it, installs it as
 * the current host early in its constructor, and uninstalls it in its destructor if it is still
 * the current one.
 */
#pragma once
// The main window as the display's host: its scene, commands, object list and "Object" tab.
#include "DisplayHost.h"

class AppWindow;

class AppDisplayHost : public DisplayHost
{
public:
  explicit AppDisplayHost(AppWindow& window) : m_window(window) {}

  vtkRenderer* Renderer() override;
  vtkRenderWindow* RenderWindow() override;
  vtkRenderWindowInteractor* Interactor() override;
  void Render() override;
  void ResetCamera() override;
  int ViewingStyle() const override;
  int HardwareAccelerationType() const override;
  vtkCallbackCommand* StartCommand() override;
  vtkCallbackCommand* EndCommand() override;
  vtkCallbackCommand* ProgressCommand() override;
  vtkCallbackCommand* RegionCommand() override;
  QTreeWidget* ObjectList() override;
  QWidget* ObjectPanel() const override;
  void SetObjectPanel(QWidget* panel) override;
  void ShowObjectPanel(QWidget* panel) override;
  QWidget* DialogParent() override;
  void AxesChanged() override;

private:
  // A plain reference, not owned: the window has to outlive this host, and does, as it owns the
  // host itself.
  AppWindow& m_window;
};
