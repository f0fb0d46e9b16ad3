/*
 * Answers the display code's questions about its surroundings from the members of the main window.
 * Nothing is cached: each call reads the window as it is then, so the scene's objects are null
 * before the window has made its scene and after it has deleted it, and rendering does nothing in
 * those times. Callers must therefore allow for null.
 */
#include "AppDisplayHost.h"

#include "AppWindow.h"
#include "QDisplayableListView.h"
#include "Scene.h"

#include <QVTKInteractor.h>

#include <vtkCallbackCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

vtkRenderer* AppDisplayHost::Renderer()
{
  return m_window.m_scene ? m_window.m_scene->m_renderer : nullptr;
}

vtkRenderWindow* AppDisplayHost::RenderWindow()
{
  return m_window.m_scene ? m_window.m_scene->m_renderWindow : nullptr;
}

vtkRenderWindowInteractor* AppDisplayHost::Interactor()
{
  return m_window.m_scene ? m_window.m_scene->m_interactor : nullptr;
}

void AppDisplayHost::Render()
{
  if (m_window.m_scene)
    m_window.m_scene->Render();
}

void AppDisplayHost::ResetCamera()
{
  if (m_window.m_scene)
    m_window.m_scene->ResetCamera();
}

// Without a scene the base class gives the style.
int AppDisplayHost::ViewingStyle() const
{
  return m_window.m_scene ? m_window.m_scene->m_viewingStyle : DisplayHost::ViewingStyle();
}

int AppDisplayHost::HardwareAccelerationType() const
{
  return m_window.m_scene ? m_window.m_scene->m_hardwareAccelerationType
                          : DisplayHost::HardwareAccelerationType();
}

vtkCallbackCommand* AppDisplayHost::StartCommand()
{
  return m_window.m_startCommand;
}

vtkCallbackCommand* AppDisplayHost::EndCommand()
{
  return m_window.m_endCommand;
}

vtkCallbackCommand* AppDisplayHost::ProgressCommand()
{
  return m_window.m_progressCommand;
}

vtkCallbackCommand* AppDisplayHost::RegionCommand()
{
  return m_window.m_regionCommand;
}

QTreeWidget* AppDisplayHost::ObjectList()
{
  return m_window.m_listView;
}

QWidget* AppDisplayHost::ObjectPanel() const
{
  return m_window.m_objectPanel;
}

// The leading :: picks the free function; without it this method would call itself. It records the
// panel but does not put it into the tab, which ShowObjectPanel does.
void AppDisplayHost::SetObjectPanel(QWidget* panel)
{
  ::SetObjectPanel(panel);
}

void AppDisplayHost::ShowObjectPanel(QWidget* panel)
{
  m_window.ShowObjectPanel(panel);
}

QWidget* AppDisplayHost::DialogParent()
{
  return &m_window;
}

void AppDisplayHost::AxesChanged()
{
  m_window.UpdateObjectCommands();
}
