/*
 * Shows an interactor's style, target and two update rates, and passes the user's edits back to
 * it. Choosing a style, or a target for style 0 or 1, builds a new style object from both combo
 * boxes, while an edited rate is checked before it is set. Nothing is written until SetInteractor
 * has been given an interactor.
 */
#include "vtkRenderWindowInteractorGUI.h"

#include "PanelFields.h"
#include "Scene.h"

#include <vtkInteractorObserver.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSmartPointer.h>

#include <cmath>

vtkRenderWindowInteractorGUI::vtkRenderWindowInteractorGUI(QWidget* parent)
  : QWidget(parent)
{
  setupUi(this);
  auto activated = QOverload<int>::of(&QComboBox::activated);
  connect(comboBox1, activated, this, &vtkRenderWindowInteractorGUI::SetStyle);
  connect(comboBox2, activated, this, &vtkRenderWindowInteractorGUI::SetTarget);
  PanelFields::OnEdited(lineEdit1, this, &vtkRenderWindowInteractorGUI::SetStillUpdateRate);
  PanelFields::OnEdited(lineEdit2, this, &vtkRenderWindowInteractorGUI::SetDynamicUpdateRate);
}

void vtkRenderWindowInteractorGUI::SetInteractor(vtkRenderWindowInteractor* interactor)
{
  if (!interactor)
    return;
  // Kept as a raw pointer, so the interactor must outlive its use by this panel.
  m_interactor = interactor;
  int style = 0, target = 0;
  if (Scene::StyleCode(interactor->GetInteractorStyle(), style, target))
  {
    // Setting the index from code does not emit activated, so showing the style does not replace
    // it.
    comboBox1->setCurrentIndex(style);
    // Flight and image styles have no target.
    if (style < 2)
      comboBox2->setCurrentIndex(target);
  }
  lineEdit1->setText(PanelFields::Number(interactor->GetStillUpdateRate()));
  lineEdit2->setText(PanelFields::Number(interactor->GetDesiredUpdateRate()));
}

void vtkRenderWindowInteractorGUI::setStyle(int style, int target)
{
  // Take adopts the reference that came with the new object instead of adding one, so it is
  // released once the interactor holds its own.
  m_interactor->SetInteractorStyle(
    vtkSmartPointer<vtkInteractorObserver>::Take(Scene::NewInteractorStyle(style, target)));
}

void vtkRenderWindowInteractorGUI::SetStyle(int index)
{
  if (!m_interactor || index < 0 || index > 3)
    return;
  setStyle(index, comboBox2->currentIndex());
}

void vtkRenderWindowInteractorGUI::SetTarget(int index)
{
  if (!m_interactor)
    return;
  const int style = comboBox1->currentIndex();
  // Flight and image styles do not change with the target.
  if (style == 0 || style == 1)
    setStyle(style, index);
}

namespace
{
// A positive finite rate from the field, or false (the field then shows the current rate).
bool readRate(QLineEdit* field, double current, double& rate)
{
  // Text that does not parse reads as 0, so "abc", an empty field, 0 and -5 all fail the same
  // test. isfinite turns away infinity.
  const float v = field->text().toFloat();
  if (v > 0.0f && std::isfinite(v))
  {
    rate = v;
    return true;
  }
  field->setText(PanelFields::Number(current));
  return false;
}
}

void vtkRenderWindowInteractorGUI::SetStillUpdateRate()
{
  // Left unset because readRate fills it only when it returns true, and it is read only then.
  double rate;
  if (m_interactor && readRate(lineEdit1, m_interactor->GetStillUpdateRate(), rate))
    m_interactor->SetStillUpdateRate(rate);
}

void vtkRenderWindowInteractorGUI::SetDynamicUpdateRate()
{
  double rate;
  if (m_interactor && readRate(lineEdit2, m_interactor->GetDesiredUpdateRate(), rate))
    m_interactor->SetDesiredUpdateRate(rate);
}
