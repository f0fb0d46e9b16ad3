#pragma once
// Software ray casting of one volume: opaque geometry mixed in, sample distances and their
// automatic adjustment, and the ray-cast function (MIP, iso-surface, composite). The functions
// are blend modes of the mappers; the choices VTK no longer has ("classify first", MIP of
// opacity) are kept in the panel, render as the nearest mode there is, and the panel says so.
// Iso-surfaces render on the GPU mapper (the CPU one cannot), with their value in the property.
// The panel owns none of the objects it edits.
#include "ui_vtkVolumeRayCastMapperGUI.h"

#include <QWidget>
#include <functional>

class vtkFixedPointVolumeRayCastMapper;
class vtkGPUVolumeRayCastMapper;
class vtkVolumeProperty;

class vtkVolumeRayCastMapperGUI : public QWidget, public Ui::vtkVolumeRayCastMapperGUI
{
  Q_OBJECT

public:
  enum Function { MIP = 0, IsoSurface = 1, Composite = 2 };

  explicit vtkVolumeRayCastMapperGUI(QWidget* parent = nullptr);

  // Shows the mappers' state. The mapper's input is brought up to date first, so the iso value
  // works on the range of the data the mapper renders. gpu and property may be null: there are
  // then no iso-surfaces.
  void SetVolumeRayCastMapper(vtkFixedPointVolumeRayCastMapper* mapper,
    vtkGPUVolumeRayCastMapper* gpu = nullptr, vtkVolumeProperty* property = nullptr);
  // Runs after the function changed, so the volume can pick the mapper that renders it.
  void SetFunctionChangedCallback(std::function<void()> callback) { m_functionChanged = callback; }

  int GetFunction() const { return m_function; }
  const double* GetRange() const { return m_range; }
  // Reads the range of what the mapper renders again (the editor's intensity window changed it)
  // and shows it. When the range changed, the iso value keeps its place within it: the field
  // shows the moved value, and an iso-surface being rendered takes it (the caller renders).
  void RefreshRange();
  // The blend mode that renders a function choice on the CPU and on the GPU mapper.
  static int CPUBlendMode(int function);
  static int GPUBlendMode(int function);
  // v at the same fraction of range `to` as it has of range `from`, held within `to`; the middle
  // of `to` when `from` is a single value or v is not a number.
  static double MoveIntoRange(double v, const double from[2], const double to[2]);

public slots:
  void SetRenderWithOpaque(bool state);
  void SetAutoAdjustSamplingDistance(bool state);
  void SetSamplingDistanceInObjectSpace();
  void SetSamplingDistanceInImageSpace();
  void SetRayCastFunction(int index);
  void SetMIPMaximizeMethod(int index);
  void SetIsoValue();
  void SetCompositeMethod(int index);

private:
  void readRange();
  void enableGroups();
  void applyFunction();
  void setIsoValue(double v);
  double currentIsoValue() const;
  void updateNote();

  vtkFixedPointVolumeRayCastMapper* m_mapper = nullptr;
  vtkGPUVolumeRayCastMapper* m_gpu = nullptr;
  vtkVolumeProperty* m_property = nullptr;
  double m_range[2] = { 0.0, 1.0 };
  int m_function = Composite;
  std::function<void()> m_functionChanged;
};
