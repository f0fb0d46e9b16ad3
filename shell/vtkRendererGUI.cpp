/*
 * Loads a renderer's settings and its active camera's projection and eye angle into the widgets,
 * then writes each user change back and renders. SetRenderer also starts observing the camera that
 * is active at that moment, so a projection switched elsewhere reaches the combo box through
 * FollowCamera. The slots ask the renderer for its active camera each time. Without a renderer
 * they do nothing.
 */
#include "vtkRendererGUI.h"

#include "AppWindow.h"
#include "DialogSeam.h"
#include "PanelFields.h"
#include "RuvexConfig.h"

#include <QColorDialog>
#include <QSignalBlocker>

#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <cmath>

vtkRendererGUI::vtkRendererGUI(QWidget* parent)
  : QWidget(parent)
{
  setupUi(this);
  connect(pushButton1, &QPushButton::clicked, this, &vtkRendererGUI::SetBackgroundColor);
  connect(checkBox1, &QCheckBox::toggled, this, &vtkRendererGUI::SetTwoSidedLighting);
  connect(checkBox2, &QCheckBox::toggled, this, &vtkRendererGUI::SetBackingStore);
  connect(comboBox1, QOverload<int>::of(&QComboBox::activated), this,
    &vtkRendererGUI::SetProjectionMode);
  PanelFields::OnEdited(lineEdit1, this, &vtkRendererGUI::SetEyeAngle);
  m_followCamera->SetCallback(FollowCamera);
  m_followCamera->SetClientData(this);
}

vtkRendererGUI::~vtkRendererGUI()
{
  stopFollowing();
}

void vtkRendererGUI::stopFollowing()
{
  // The callback carries a raw pointer to this panel, so it must be taken off a camera that is
  // still alive before the panel goes or moves to another camera.
  if (m_camera)
    m_camera->RemoveObserver(m_followCamera);
  m_camera = nullptr;
}

void vtkRendererGUI::FollowCamera(vtkObject*, unsigned long, void* clientData, void*)
{
  if (auto* self = static_cast<vtkRendererGUI*>(clientData))
    self->showProjection();
}

void vtkRendererGUI::showProjection()
{
  // Index 0 is parallel and 1 is perspective. Setting it from code does not emit activated, so
  // m_chosenParallel keeps the user's choice.
  if (m_camera)
    comboBox1->setCurrentIndex(m_camera->GetParallelProjection() ? 0 : 1);
}

void vtkRendererGUI::SetRenderer(vtkRenderer* renderer)
{
  if (!renderer)
    return;
  m_renderer = renderer;
  // Without the blockers, setChecked could emit toggled, and the slots would write back to the
  // renderer and render during binding.
  const QSignalBlocker b1(checkBox1), b2(checkBox2);
  checkBox1->setChecked(renderer->GetTwoSidedLighting() != 0);
  checkBox2->setChecked(renderer->GetBackingStore() != 0);
  vtkCamera* camera = renderer->GetActiveCamera();
  m_chosenParallel = camera->GetParallelProjection() != 0;
  lineEdit1->setText(PanelFields::Number(camera->GetEyeAngle()));
  // Viewing styles switch the projection; the box shows what the camera does.
  stopFollowing();
  // Stored only after stopFollowing, which clears m_camera and needs the old value to find the old
  // observer.
  m_camera = camera;
  camera->AddObserver(vtkCommand::ModifiedEvent, m_followCamera);
  showProjection();
}

void vtkRendererGUI::SetTwoSidedLighting(bool state)
{
  if (!m_renderer)
    return;
  m_renderer->SetTwoSidedLighting(state ? 1 : 0);
  RenderScene();
}

void vtkRendererGUI::SetBackingStore(bool state)
{
  if (!m_renderer)
    return;
  m_renderer->SetBackingStore(state ? 1 : 0);
  RenderScene();
}

void vtkRendererGUI::SetProjectionMode(int index)
{
  if (!m_renderer)
    return;
  m_chosenParallel = index == 0;
  m_renderer->GetActiveCamera()->SetParallelProjection(index == 0 ? 1 : 0);
  RenderScene();
}

void vtkRendererGUI::SetEyeAngle()
{
  if (!m_renderer)
    return;
  // A text that is no number reads as 0.
  const double angle = lineEdit1->text().toDouble();
  // The test below is a negated <= so that NaN is refused too: a comparison with NaN is false, and
  // a plain > would let it through.
  vtkCamera* camera = m_renderer->GetActiveCamera();
  // An angle the settings file would not keep is refused: the field shows the current one again.
  if (!(std::abs(angle) <= RuvexConfig::EyeAngleLimit))
  {
    lineEdit1->setText(PanelFields::Number(camera->GetEyeAngle()));
    return;
  }
  camera->SetEyeAngle(angle);
  RenderScene();
}

void vtkRendererGUI::SetBackgroundColor()
{
  if (!m_renderer)
    return;
  // Starts from the button's own colour each time.
  QColorDialog dialog(pushButton1->palette().color(pushButton1->backgroundRole()));
  if (DialogSeam::Exec(dialog) != QDialog::Accepted)
    return;
  const QColor colour = dialog.currentColor();
  if (!colour.isValid())
    return;
  // Qt's channels run from 0 to 255 and VTK's from 0 to 1, so 51 becomes 0.2.
  m_renderer->SetBackground(colour.red() / 255.0, colour.green() / 255.0, colour.blue() / 255.0);
  RenderScene();
}
