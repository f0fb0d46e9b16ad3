/*
 * Ties a check box, a list and four field-and-slider rows to one vtkVolumeProperty. A Value picks
 * the row, and row(), get() and set() turn it into widgets and property calls, so sliderMoved()
 * and fieldEdited() serve four slots each. SetVolumeProperty() fills the widgets from the
 * property; until it has been given one, the slots return without effect. Afterwards accepted
 * edits go to the property and are then rendered.
 */
#include "vtkVolumePropertyGUI.h"

#include "DisplayHost.h"
#include "PanelFields.h"

#include <QSignalBlocker>

#include <vtkVolumeProperty.h>

#include <cmath>

vtkVolumePropertyGUI::vtkVolumePropertyGUI(QWidget* parent)
  : QWidget(parent)
{
  setupUi(this);
  connect(checkBox1, &QCheckBox::toggled, this, &vtkVolumePropertyGUI::SetShading);
  // QComboBox emits activated only for a choice by the user, so setCurrentIndex() in
  // SetVolumeProperty() needs no signal blocker.
  connect(comboBox1, QOverload<int>::of(&QComboBox::activated), this,
    &vtkVolumePropertyGUI::SetInterpolationType);
  PanelFields::OnEdited(lineEdit1, this, QOverload<>::of(&vtkVolumePropertyGUI::SetAmbient));
  PanelFields::OnEdited(lineEdit1_2, this, QOverload<>::of(&vtkVolumePropertyGUI::SetDiffuse));
  PanelFields::OnEdited(lineEdit1_3, this, QOverload<>::of(&vtkVolumePropertyGUI::SetSpecular));
  PanelFields::OnEdited(
    lineEdit1_4, this, QOverload<>::of(&vtkVolumePropertyGUI::SetSpecularPower));
  connect(slider1, &QSlider::valueChanged, this, QOverload<int>::of(&vtkVolumePropertyGUI::SetAmbient));
  connect(slider1_2, &QSlider::valueChanged, this, QOverload<int>::of(&vtkVolumePropertyGUI::SetDiffuse));
  connect(slider1_3, &QSlider::valueChanged, this, QOverload<int>::of(&vtkVolumePropertyGUI::SetSpecular));
  connect(slider1_4, &QSlider::valueChanged, this,
    QOverload<int>::of(&vtkVolumePropertyGUI::SetSpecularPower));
}

vtkVolumePropertyGUI::Row vtkVolumePropertyGUI::row(Value which) const
{
  switch (which)
  {
    case Ambient:
      return { lineEdit1, slider1 };
    case Diffuse:
      return { lineEdit1_2, slider1_2 };
    case Specular:
      return { lineEdit1_3, slider1_3 };
    default:
      return { lineEdit1_4, slider1_4 };
  }
}

double vtkVolumePropertyGUI::get(Value which) const
{
  switch (which)
  {
    case Ambient:
      return m_property->GetAmbient(0);
    case Diffuse:
      return m_property->GetDiffuse(0);
    case Specular:
      return m_property->GetSpecular(0);
    default:
      return m_property->GetSpecularPower(0);
  }
}

void vtkVolumePropertyGUI::set(Value which, double v)
{
  switch (which)
  {
    case Ambient:
      m_property->SetAmbient(0, v);
      break;
    case Diffuse:
      m_property->SetDiffuse(0, v);
      break;
    case Specular:
      m_property->SetSpecular(0, v);
      break;
    default:
      m_property->SetSpecularPower(0, v);
      break;
  }
}

// Position 33 gives 33 / 99.0 = 0.3333 for the lighting values; the power is the position itself.
double vtkVolumePropertyGUI::fromSlider(Value which, int n)
{
  if (which == Power)
    return n;
  return static_cast<float>(n / 99.0);
}

// The cast drops the fraction: 0.5 becomes 49.5 and lands on step 49, a power of 12.7 on 12. A
// position therefore cannot stand in for the exact value.
int vtkVolumePropertyGUI::toSlider(Value which, double v)
{
  const float f = static_cast<float>(v);
  return static_cast<int>(which == Power ? f : f * 99.0f);
}

void vtkVolumePropertyGUI::SetVolumeProperty(vtkVolumeProperty* property)
{
  if (!property)
    return;
  m_property = property;
  // The widgets follow the property; nothing runs back into it.
  const QSignalBlocker b0(checkBox1);
  checkBox1->setChecked(property->GetShade(0) != 0);
  const int interpolation = property->GetInterpolationType();
  // Another interpolation type has no entry in the list, so the selection stays where it was.
  if (interpolation == 0 || interpolation == 1)
    comboBox1->setCurrentIndex(interpolation);
  for (Value which : { Ambient, Diffuse, Specular, Power })
  {
    const Row r = row(which);
    const double v = static_cast<float>(get(which));
    r.field->setText(PanelFields::Number(v));
    // Unblocked, setValue() could reach sliderMoved() and write the truncated step back: an
    // ambient of 0.7 goes to step 69, which would return as 0.697.
    const QSignalBlocker b(r.slider);
    r.slider->setValue(toSlider(which, v));
  }
}

void vtkVolumePropertyGUI::SetShading(bool state)
{
  if (!m_property)
    return;
  m_property->SetShade(0, state ? 1 : 0);
  DisplayHost::Current()->Render();
}

void vtkVolumePropertyGUI::SetInterpolationType(int index)
{
  if (!m_property)
    return;
  m_property->SetInterpolationType(index != 0 ? 1 : 0);
  DisplayHost::Current()->Render();
}

void vtkVolumePropertyGUI::sliderMoved(Value which, int n)
{
  if (!m_property)
    return;
  const double v = fromSlider(which, n);
  row(which).field->setText(PanelFields::Number(v));
  set(which, v);
  DisplayHost::Current()->Render();
}

void vtkVolumePropertyGUI::fieldEdited(Value which)
{
  if (!m_property)
    return;
  const Row r = row(which);
  const float x = r.field->text().toFloat();
  // The range test is negated so that NaN, for which comparisons are false, is turned away as
  // well. A power of 200 exceeds PowerMax: the field returns to the slider's value and the
  // property is left alone.
  if (!(x >= 0.0f && x <= maxValue(which)))
  {
    r.field->setText(PanelFields::Number(fromSlider(which, r.slider->value())));
    return;
  }
  // The slider has to go first. When its position changes, sliderMoved() runs inside this call and
  // puts the truncated value in field and property, for 0.5 that is 49 / 99 = 0.4949; the next two
  // statements restore the typed number. When the position stays the same, they are the only
  // write.
  r.slider->setValue(toSlider(which, x));
  r.field->setText(PanelFields::Number(x));
  set(which, x);
  DisplayHost::Current()->Render();
}

void vtkVolumePropertyGUI::SetAmbient() { fieldEdited(Ambient); }
void vtkVolumePropertyGUI::SetDiffuse() { fieldEdited(Diffuse); }
void vtkVolumePropertyGUI::SetSpecular() { fieldEdited(Specular); }
void vtkVolumePropertyGUI::SetSpecularPower() { fieldEdited(Power); }
void vtkVolumePropertyGUI::SetAmbient(int n) { sliderMoved(Ambient, n); }
void vtkVolumePropertyGUI::SetDiffuse(int n) { sliderMoved(Diffuse, n); }
void vtkVolumePropertyGUI::SetSpecular(int n) { sliderMoved(Specular, n); }
void vtkVolumePropertyGUI::SetSpecularPower(int n) { sliderMoved(Power, n); }
