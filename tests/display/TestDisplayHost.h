/*
 * Stands in for the application's display: code under test reaches it through the DisplayHost
 * interface, and the test then reads the public counters and fields. Render and camera requests
 * only add to a count, so nothing is drawn. The list is a real widget, so a QApplication must
 * exist before the host is built.
 */
#pragma once
// A display host for tests: an object list, a renderer without a window, counters for the render
// and camera requests, the configured style, and start/end/progress commands that count their
// events. Installed while it lives.
#include "DisplayHost.h"

#include <QTreeWidget>

#include <vtkCallbackCommand.h>
#include <vtkNew.h>
#include <vtkRenderer.h>

class TestDisplayHost : public DisplayHost
{
public:
  TestDisplayHost()
  {
    for (int i = 0; i < 3; ++i)
    {
      // Each command carries the address of its own counter, so one callback serves all three: an
      // event on m_commands[1] raises m_events[1], which Ends() returns.
      m_commands[i]->SetClientData(&m_events[i]);
      m_commands[i]->SetCallback([](vtkObject*, unsigned long, void* n, void*) { ++*static_cast<int*>(n); });
    }
    m_previous = Install(this);
  }
  // Puts back what Install returned at construction, so nested hosts must end in reverse order.
  ~TestDisplayHost() override { Install(m_previous); }
  TestDisplayHost(const TestDisplayHost&) = delete;
  TestDisplayHost& operator=(const TestDisplayHost&) = delete;

  vtkRenderer* Renderer() override { return m_renderer; }
  void Render() override { ++renders; }
  void ResetCamera() override { ++cameraResets; }
  int ViewingStyle() const override { return viewingStyle; }
  int HardwareAccelerationType() const override { return acceleration; }
  vtkCallbackCommand* StartCommand() override { return m_commands[0]; }
  vtkCallbackCommand* EndCommand() override { return m_commands[1]; }
  vtkCallbackCommand* ProgressCommand() override { return m_commands[2]; }
  QTreeWidget* ObjectList() override { return &list; }
  QWidget* ObjectPanel() const override { return panel; }
  void SetObjectPanel(QWidget* p) override { panel = p; }

  int Starts() const { return m_events[0]; }
  int Ends() const { return m_events[1]; }
  int Progresses() const { return m_events[2]; }

  QTreeWidget list;
  // Held but not deleted here; its owner must outlive its use.
  QWidget* panel = nullptr;
  int renders = 0;
  int cameraResets = 0;
  int viewingStyle = 0;
  int acceleration = 1;

private:
  DisplayHost* m_previous = nullptr;
  vtkNew<vtkRenderer> m_renderer;
  vtkNew<vtkCallbackCommand> m_commands[3];
  // The commands point into this array, so they must not fire after the host is gone.
  int m_events[3] = { 0, 0, 0 };
};
