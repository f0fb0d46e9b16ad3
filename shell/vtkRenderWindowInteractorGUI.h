#pragma once
// The interactor's style and target, and the still and desired update rates. A change of style
// hands a new style object to the interactor. The panel renders nothing and owns nothing.
#include "ui_vtkRenderWindowInteractorGUI.h"

#include <QWidget>

class vtkRenderWindowInteractor;

class vtkRenderWindowInteractorGUI : public QWidget, public Ui::vtkRenderWindowInteractorGUI
{
  Q_OBJECT

public:
  explicit vtkRenderWindowInteractorGUI(QWidget* parent = nullptr);
  // Shows the interactor's style and rates without changing them.
  void SetInteractor(vtkRenderWindowInteractor* interactor);

public slots:
  void SetStyle(int index);
  void SetTarget(int index);
  void SetStillUpdateRate();
  void SetDynamicUpdateRate();

private:
  void setStyle(int style, int target);

  vtkRenderWindowInteractor* m_interactor = nullptr;
};
