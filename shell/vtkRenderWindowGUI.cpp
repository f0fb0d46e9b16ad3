/*
 * Keeps a check box and a combo box in step with a render window's stereo state, and a second
 * check box in step with an orientation marker. A stereo slot writes to the window, reads the
 * result back into the widgets and then renders. Changes made elsewhere arrive through one
 * callback command that observes both objects. Until SetRenderWindow has bound a window and a
 * marker, the slots return without doing anything.
 */
#include "vtkRenderWindowGUI.h"

#include "AppWindow.h"

#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTimer>

#include <vtkCallbackCommand.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkRenderWindow.h>

namespace
{
// Combo index to stereo type: red-blue, interlaced, Dresden, left, right, crystal eyes.
const int StereoTypes[] = { VTK_STEREO_RED_BLUE, VTK_STEREO_INTERLACED, VTK_STEREO_DRESDEN,
  VTK_STEREO_LEFT, VTK_STEREO_RIGHT, VTK_STEREO_CRYSTAL_EYES };
const int StereoTypeCount = 6;
}

vtkRenderWindowGUI::vtkRenderWindowGUI(QWidget* parent)
  : QWidget(parent)
{
  setupUi(this);
  connect(labFrame, &QCheckBox::toggled, this, &vtkRenderWindowGUI::SetLabFrameVisibilitySlot);
  connect(checkBox4, &QCheckBox::toggled, this, &vtkRenderWindowGUI::SetStereo);
  connect(comboBox1, QOverload<int>::of(&QComboBox::activated), this,
    &vtkRenderWindowGUI::SetStereoMode);
  m_follow->SetCallback(Follow);
  m_follow->SetClientData(this);
}

vtkRenderWindowGUI::~vtkRenderWindowGUI()
{
  stopFollowing();
}

void vtkRenderWindowGUI::stopFollowing()
{
  // The weak pointers turn null when VTK deletes their objects, so only live ones are touched. The
  // observers must go before the panel does, because the callback holds a raw pointer to it.
  if (m_renderWindow)
    m_renderWindow->RemoveObserver(m_follow);
  if (m_marker)
    m_marker->RemoveObserver(m_follow);
}

// One callback serves both objects, so the caller's address decides which widget is refreshed.
void vtkRenderWindowGUI::Follow(vtkObject* caller, unsigned long event, void* clientData, void*)
{
  auto* self = static_cast<vtkRenderWindowGUI*>(clientData);
  if (!self)
    return;
  if (caller == self->m_renderWindow.GetPointer())
    self->showStereoState();
  else if (caller == self->m_marker.GetPointer())
  {
    // The marker tells before its state says so.
    const QSignalBlocker b(self->labFrame);
    self->labFrame->setChecked(event == vtkCommand::EnableEvent);
    // Switched from elsewhere (the view's 'i'): the view shows it once the marker is done.
    if (!self->m_switchingMarker)
      QTimer::singleShot(0, self, [] { RenderScene(); });
  }
}

int vtkRenderWindowGUI::StereoTypeOf(int index)
{
  // An empty combo box gives index -1, which ends up as 0 here; callers take 0 as "leave the type
  // alone".
  return index >= 0 && index < StereoTypeCount ? StereoTypes[index] : 0;
}

int vtkRenderWindowGUI::IndexOf(int stereoType)
{
  for (int i = 0; i < StereoTypeCount; ++i)
    if (StereoTypes[i] == stereoType)
      return i;
  return -1;
}

void vtkRenderWindowGUI::SetRenderWindow(vtkRenderWindow* window, vtkOrientationMarkerWidget* marker)
{
  if (!window)
    return;
  // Must run before the pointers are replaced. Binding the same window twice would otherwise leave
  // two observers on it.
  stopFollowing();
  m_renderWindow = window;
  m_marker = marker;
  // Crystal eyes is the last entry, so removing it leaves the other indices matched to
  // StereoTypes. The count test keeps a second binding from removing more: 5 items no longer equal
  // 6.
  if (!window->GetStereoCapableWindow() && comboBox1->count() == StereoTypeCount)
    comboBox1->removeItem(StereoTypeCount - 1);
  showStereoState();
  showLabFrame();
  // The 3D view's keys switch stereo ('3') and the marker ('i') behind the panel's back.
  window->AddObserver(vtkCommand::ModifiedEvent, m_follow);
  if (marker)
  {
    marker->AddObserver(vtkCommand::EnableEvent, m_follow);
    marker->AddObserver(vtkCommand::DisableEvent, m_follow);
  }
}

void vtkRenderWindowGUI::showLabFrame()
{
  const QSignalBlocker b(labFrame);
  labFrame->setChecked(m_marker && m_marker->GetEnabled() != 0);
}

void vtkRenderWindowGUI::showStereoState()
{
  if (!m_renderWindow)
    return;
  const bool on = m_renderWindow->GetStereoRender() != 0;
  // A toggled signal here would call SetStereo and write to the window from within its own event.
  // The combo box needs no blocker, since activated is emitted only for a user's choice.
  const QSignalBlocker b(checkBox4);
  checkBox4->setChecked(on);
  const int index = IndexOf(m_renderWindow->GetStereoType());
  if (index >= 0 && index < comboBox1->count())
    comboBox1->setCurrentIndex(index);
  comboBox1->setEnabled(on);
}

void vtkRenderWindowGUI::SetStereo(bool state)
{
  if (!m_renderWindow)
    return;
  // On: the type that the combo box shows.
  if (state && StereoTypeOf(comboBox1->currentIndex()) != 0)
    m_renderWindow->SetStereoType(StereoTypeOf(comboBox1->currentIndex()));
  m_renderWindow->SetStereoRender(state ? 1 : 0);
  // The window may refuse (a type it cannot do): show what it does.
  showStereoState();
  RenderScene();
}

void vtkRenderWindowGUI::SetStereoMode(int index)
{
  if (!m_renderWindow)
    return;
  const int type = StereoTypeOf(index);
  if (type != 0)
    m_renderWindow->SetStereoType(type);
  showStereoState();
  RenderScene();
}

void vtkRenderWindowGUI::SetLabFrameVisibilitySlot(bool vis)
{
  if (!m_marker)
    return;
  {
    // While the flag is set, Follow queues no render of its own, so the one below is enough. The
    // flag is restored at the end of this block, before rendering.
    const QScopedValueRollback<bool> switching(m_switchingMarker, true);
    m_marker->SetEnabled(vis ? 1 : 0);
  }
  RenderScene();
}
