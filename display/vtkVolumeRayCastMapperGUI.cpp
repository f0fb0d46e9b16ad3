/*
 * Edits the ray casting of one volume on a CPU mapper and, when it comes with a property, on a GPU
 * mapper too. SetVolumeRayCastMapper() reads their state into the widgets; until it has been given
 * a mapper, the slots return at once. Afterwards they write to the mappers or the property and
 * render. m_function holds the chosen function, from which the blend modes, the enabled groups and
 * the note follow, and m_range bounds the iso value typed by the user.
 */
#include "vtkVolumeRayCastMapperGUI.h"

#include "DisplayHost.h"
#include "PanelFields.h"

#include <QSignalBlocker>

#include <vtkAlgorithm.h>
#include <vtkContourValues.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cmath>
#include <iostream>

vtkVolumeRayCastMapperGUI::vtkVolumeRayCastMapperGUI(QWidget* parent)
  : QWidget(parent)
{
  setupUi(this);
  noteLabel->hide();
  connect(checkBox2, &QCheckBox::toggled, this, &vtkVolumeRayCastMapperGUI::SetRenderWithOpaque);
  connect(checkBox1, &QCheckBox::toggled, this,
    &vtkVolumeRayCastMapperGUI::SetAutoAdjustSamplingDistance);
  connect(checkBox1, &QCheckBox::toggled, textLabel3, &QWidget::setDisabled);
  connect(checkBox1, &QCheckBox::toggled, lineEdit2, &QWidget::setDisabled);
  PanelFields::OnEdited(lineEdit1, this, &vtkVolumeRayCastMapperGUI::SetSamplingDistanceInObjectSpace);
  PanelFields::OnEdited(lineEdit2, this, &vtkVolumeRayCastMapperGUI::SetSamplingDistanceInImageSpace);
  PanelFields::OnEdited(lineEdit3, this, &vtkVolumeRayCastMapperGUI::SetIsoValue);
  auto activated = QOverload<int>::of(&QComboBox::activated);
  connect(comboBox1, activated, this, &vtkVolumeRayCastMapperGUI::SetRayCastFunction);
  connect(comboBox2, activated, this, &vtkVolumeRayCastMapperGUI::SetMIPMaximizeMethod);
  connect(comboBox3, activated, this, &vtkVolumeRayCastMapperGUI::SetCompositeMethod);
}

int vtkVolumeRayCastMapperGUI::CPUBlendMode(int function)
{
  // The CPU mapper renders iso-surfaces black: it keeps compositing meanwhile.
  return function == MIP ? vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND : vtkVolumeMapper::COMPOSITE_BLEND;
}

int vtkVolumeRayCastMapperGUI::GPUBlendMode(int function)
{
  switch (function)
  {
    case MIP:
      return vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND;
    case IsoSurface:
      return vtkVolumeMapper::ISOSURFACE_BLEND;
    default:
      return vtkVolumeMapper::COMPOSITE_BLEND;
  }
}

void vtkVolumeRayCastMapperGUI::SetVolumeRayCastMapper(
  vtkFixedPointVolumeRayCastMapper* mapper, vtkGPUVolumeRayCastMapper* gpu, vtkVolumeProperty* property)
{
  if (!mapper)
    return;
  m_mapper = mapper;
  // Both or neither are kept: an iso-surface needs the GPU mapper to draw it and the property to
  // hold its value. A non-null m_gpu therefore implies a non-null m_property, which the iso test
  // below relies on.
  m_gpu = gpu && property ? gpu : nullptr;
  m_property = m_gpu ? property : nullptr;

  readRange();
  std::cout << "Range = " << m_range[0] << " to " << m_range[1] << std::endl;

  {
    // Unblocked, setChecked() could write back to the mapper and render. Blocking also silences
    // the connections that disable textLabel3 and lineEdit2, so these two are set by hand after
    // the block.
    const QSignalBlocker b1(checkBox1), b2(checkBox2);
    checkBox2->setChecked(mapper->GetIntermixIntersectingGeometry() != 0);
    checkBox1->setChecked(mapper->GetAutoAdjustSampleDistances() != 0);
  }
  textLabel3->setDisabled(checkBox1->isChecked());
  lineEdit2->setDisabled(checkBox1->isChecked());
  lineEdit1->setText(PanelFields::Number(mapper->GetSampleDistance()));
  lineEdit2->setText(PanelFields::Number(mapper->GetImageSampleDistance()));
  // The iso value of a GPU mapper that renders an iso-surface, else the middle of the range.
  const bool iso = m_gpu && m_gpu->GetBlendMode() == vtkVolumeMapper::ISOSURFACE_BLEND &&
    m_property->GetIsoSurfaceValues()->GetNumberOfContours() > 0;
  lineEdit3->setText(PanelFields::Number(
    iso ? m_property->GetIsoSurfaceValues()->GetValue(0) : (m_range[0] + m_range[1]) * 0.5));

  // What the mappers render: MIP of scalar values, and compositing that interpolates first.
  comboBox2->setCurrentIndex(0);
  comboBox3->setCurrentIndex(1);
  // The GPU mapper is asked first: for an iso-surface the CPU mapper is set to compositing, so its
  // blend mode alone would read as Composite.
  if (m_gpu && m_gpu->GetBlendMode() == vtkVolumeMapper::ISOSURFACE_BLEND)
    m_function = IsoSurface;
  else if (mapper->GetBlendMode() == vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND)
    m_function = MIP;
  else if (mapper->GetBlendMode() == vtkVolumeMapper::COMPOSITE_BLEND)
    m_function = Composite;
  else
  {
    m_function = -1;
    return;
  }
  comboBox1->setCurrentIndex(m_function);
  enableGroups();
  updateNote();
}

// The input is updated first, or the scalar range could be that of older data. Input that is not
// vtkImageData leaves m_range as it was.
void vtkVolumeRayCastMapperGUI::readRange()
{
  if (vtkAlgorithm* input = m_mapper->GetInputAlgorithm())
    input->Update();
  if (auto* image = vtkImageData::SafeDownCast(m_mapper->GetInput()))
    image->GetScalarRange(m_range);
  textLabel4->setText(QStringLiteral("[") + PanelFields::Number(m_range[0]) + QStringLiteral(", "));
  textLabel5->setText(PanelFields::Number(m_range[1]) + QStringLiteral("] :   "));
}

void vtkVolumeRayCastMapperGUI::RefreshRange()
{
  if (!m_mapper)
    return;
  // Copied because readRange() overwrites m_range, and MoveIntoRange() needs both the old and the
  // new ends.
  const double before[2] = { m_range[0], m_range[1] };
  const double iso = currentIsoValue();
  readRange();
  if (m_range[0] == before[0] && m_range[1] == before[1])
    return;
  const double v = MoveIntoRange(iso, before, m_range);
  lineEdit3->setText(PanelFields::Number(v));
  if (m_function == IsoSurface)
    setIsoValue(v);
}

double vtkVolumeRayCastMapperGUI::MoveIntoRange(double v, const double from[2], const double to[2])
{
  const double width = from[1] - from[0];
  // From 0 to 100, the value 25 gives t = 0.25, which in 200 to 400 is 250; 150 is held at t = 1
  // and gives 400. A width of zero cannot be divided by, so t is then 0.5, here 300.
  double t = width > 0 && std::isfinite(v) ? (v - from[0]) / width : 0.5;
  t = std::min(1.0, std::max(0.0, t));
  return to[0] + t * (to[1] - to[0]);
}

// The value an iso-surface is rendered at; the field's value while none is.
double vtkVolumeRayCastMapperGUI::currentIsoValue() const
{
  if (m_function == IsoSurface && m_property &&
    m_property->GetIsoSurfaceValues()->GetNumberOfContours() > 0)
    return m_property->GetIsoSurfaceValues()->GetValue(0);
  return lineEdit3->text().toFloat();
}

void vtkVolumeRayCastMapperGUI::enableGroups()
{
  // The casts give the list one element type, since a braced list of different pointer types
  // cannot be deduced.
  for (QWidget* w : { static_cast<QWidget*>(textLabel1_2), static_cast<QWidget*>(comboBox2) })
    w->setEnabled(m_function == MIP);
  for (QWidget* w : { static_cast<QWidget*>(textLabel3_2), static_cast<QWidget*>(textLabel4),
         static_cast<QWidget*>(textLabel5), static_cast<QWidget*>(lineEdit3) })
    w->setEnabled(m_function == IsoSurface);
  for (QWidget* w : { static_cast<QWidget*>(textLabel2_2), static_cast<QWidget*>(comboBox3) })
    w->setEnabled(m_function == Composite);
}

void vtkVolumeRayCastMapperGUI::updateNote()
{
  // Index 1 of comboBox2 and index 0 of comboBox3 are the choices no mapper renders as such;
  // SetVolumeRayCastMapper() selects the other entries, which need no note.
  QString note;
  if (m_function == MIP && comboBox2->currentIndex() == 1)
    note = tr("MIP of opacity is not available: the largest scalar value is shown.");
  else if (m_function == Composite && comboBox3->currentIndex() == 0)
    note = tr("Classify first is not available: values are interpolated first.");
  else if (m_function == IsoSurface)
    note = m_gpu ? tr("The iso-surface is rendered by the graphics card's mapper.")
                 : tr("Iso-surfaces need the graphics card's mapper, which is not available: "
                      "the volume is composited.");
  noteLabel->setText(note);
  noteLabel->setVisible(!note.isEmpty());
}

void vtkVolumeRayCastMapperGUI::SetRenderWithOpaque(bool state)
{
  if (!m_mapper)
    return;
  m_mapper->SetIntermixIntersectingGeometry(state ? 1 : 0);
  DisplayHost::Current()->Render();
}

void vtkVolumeRayCastMapperGUI::SetAutoAdjustSamplingDistance(bool state)
{
  if (!m_mapper)
    return;
  m_mapper->SetAutoAdjustSampleDistances(state ? 1 : 0);
  if (m_gpu)
    m_gpu->SetAutoAdjustSampleDistances(state ? 1 : 0);
  DisplayHost::Current()->Render();
}

void vtkVolumeRayCastMapperGUI::SetSamplingDistanceInObjectSpace()
{
  if (!m_mapper)
    return;
  // Text that does not parse gives 0, which the test below rejects like a negative or infinite
  // distance; the field then returns to the mapper's value.
  const float d = lineEdit1->text().toFloat();
  // A ray needs a positive step.
  if (!(d > 0.0f) || !std::isfinite(d))
  {
    lineEdit1->setText(PanelFields::Number(m_mapper->GetSampleDistance()));
    return;
  }
  m_mapper->SetSampleDistance(d);
  if (m_gpu)
    m_gpu->SetSampleDistance(d);
  DisplayHost::Current()->Render();
}

void vtkVolumeRayCastMapperGUI::SetSamplingDistanceInImageSpace()
{
  if (!m_mapper)
    return;
  const float d = lineEdit2->text().toFloat();
  // VTK's setters clamp this distance to their own limits, but NaN would pass their comparisons,
  // so it is turned away here.
  if (std::isnan(d))
  {
    lineEdit2->setText(PanelFields::Number(m_mapper->GetImageSampleDistance()));
    return;
  }
  m_mapper->SetImageSampleDistance(d);
  if (m_gpu)
    m_gpu->SetImageSampleDistance(d);
  DisplayHost::Current()->Render();
}

// The two mappers may get different modes: for IsoSurface the CPU one composites while the GPU one
// draws the surface. m_function must already hold the new choice.
void vtkVolumeRayCastMapperGUI::applyFunction()
{
  m_mapper->SetBlendMode(CPUBlendMode(m_function));
  if (m_gpu)
    m_gpu->SetBlendMode(GPUBlendMode(m_function));
}

void vtkVolumeRayCastMapperGUI::setIsoValue(double v)
{
  if (!m_property)
    return;
  vtkContourValues* iso = m_property->GetIsoSurfaceValues();
  // A single contour remains, so index 0, which the rest of the panel reads, is the value being
  // rendered.
  iso->SetNumberOfContours(1);
  iso->SetValue(0, v);
}

void vtkVolumeRayCastMapperGUI::SetRayCastFunction(int index)
{
  if (!m_mapper)
    return;
  if (index >= MIP && index <= Composite)
  {
    m_function = index;
    if (index == IsoSurface)
      setIsoValue(lineEdit3->text().toFloat());
    applyFunction();
    enableGroups();
    updateNote();
    // The callback comes after the mappers have their modes and before Render(), so the volume can
    // change mapper in time for this frame.
    if (m_functionChanged)
      m_functionChanged();
  }
  DisplayHost::Current()->Render();
}

void vtkVolumeRayCastMapperGUI::SetMIPMaximizeMethod(int)
{
  if (!m_mapper)
    return;
  // The choice is passed to no mapper; it only decides the note.
  updateNote();
  DisplayHost::Current()->Render();
}

void vtkVolumeRayCastMapperGUI::SetCompositeMethod(int)
{
  if (!m_mapper)
    return;
  updateNote();
  DisplayHost::Current()->Render();
}

// With a range of 0 to 1000, typing 1500 gives 1000. NaN becomes 0 first and is then held to the
// range too, so a range of 10 to 50 turns it into 10. Without a property only the field takes the
// value.
void vtkVolumeRayCastMapperGUI::SetIsoValue()
{
  if (!m_mapper)
    return;
  float x = lineEdit3->text().toFloat();
  if (std::isnan(x))
    x = 0.0f;
  if (static_cast<float>(m_range[0]) > x)
    x = static_cast<float>(m_range[0]);
  else if (x > static_cast<float>(m_range[1]))
    x = static_cast<float>(m_range[1]);
  lineEdit3->setText(PanelFields::Number(x));
  setIsoValue(x);
  DisplayHost::Current()->Render();
}
