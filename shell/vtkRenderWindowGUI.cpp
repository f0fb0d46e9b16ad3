#include "vtkRenderWindowGUI.h"

#include "AppWindow.h"

#include <QSignalBlocker>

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
}

int vtkRenderWindowGUI::StereoTypeOf(int index)
{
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
  m_renderWindow = window;
  m_marker = marker;
  if (!window->GetStereoCapableWindow() && comboBox1->count() == StereoTypeCount)
    comboBox1->removeItem(StereoTypeCount - 1);
  showStereoState();
  const QSignalBlocker b(labFrame);
  labFrame->setChecked(marker && marker->GetEnabled() != 0);
}

void vtkRenderWindowGUI::showStereoState()
{
  const bool on = m_renderWindow->GetStereoRender() != 0;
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
  m_marker->SetEnabled(vis ? 1 : 0);
  RenderScene();
}
