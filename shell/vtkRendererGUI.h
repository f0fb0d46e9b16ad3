#pragma once
// The scene renderer's background, two-sided lighting and backing store, and its active camera's
// projection and stereo eye angle. The panel never owns the renderer.
#include "ui_vtkRendererGUI.h"

#include <QWidget>

class vtkRenderer;

class vtkRendererGUI : public QWidget, public Ui::vtkRendererGUI
{
  Q_OBJECT

public:
  explicit vtkRendererGUI(QWidget* parent = nullptr);
  // Shows the renderer's state without changing it.
  void SetRenderer(vtkRenderer* renderer);

public slots:
  void SetTwoSidedLighting(bool state);
  void SetBackingStore(bool state);
  void SetProjectionMode(int index);
  void SetEyeAngle();
  void SetBackgroundColor();

private:
  vtkRenderer* m_renderer = nullptr;
};
