#pragma once
// Shading, interpolation and lighting of one volume's vtkVolumeProperty (component 0). Ambient,
// diffuse and specular run 0 to 1 on sliders of 99 steps; the specular power has a slider of its
// own, 0 to PowerMax in whole steps. The panel never owns the property.
#include "ui_vtkVolumePropertyGUI.h"

#include <QWidget>

class vtkVolumeProperty;

class vtkVolumePropertyGUI : public QWidget, public Ui::vtkVolumePropertyGUI
{
  Q_OBJECT

public:
  explicit vtkVolumePropertyGUI(QWidget* parent = nullptr);

  // Shows the property's state without changing the property.
  void SetVolumeProperty(vtkVolumeProperty* property);
  vtkVolumeProperty* GetVolumeProperty() const { return m_property; }

  static constexpr int PowerMax = 128;

public slots:
  void SetShading(bool state);
  void SetInterpolationType(int index);
  void SetAmbient();
  void SetDiffuse();
  void SetSpecular();
  void SetSpecularPower();
  void SetAmbient(int n);
  void SetDiffuse(int n);
  void SetSpecular(int n);
  void SetSpecularPower(int n);

private:
  enum Value { Ambient, Diffuse, Specular, Power };
  struct Row
  {
    QLineEdit* field;
    QSlider* slider;
  };
  Row row(Value which) const;
  double get(Value which) const;
  void set(Value which, double v);
  static double fromSlider(Value which, int n);
  static int toSlider(Value which, double v);
  static double maxValue(Value which) { return which == Power ? PowerMax : 1.0; }
  void sliderMoved(Value which, int n);
  void fieldEdited(Value which);

  vtkVolumeProperty* m_property = nullptr;
};
