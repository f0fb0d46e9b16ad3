#pragma once
// The scene renderer's background, two-sided lighting and backing store, and its active camera's
// projection and stereo eye angle. The projection box shows the camera's projection whatever set it
// (a viewing style switches it), while the panel keeps the projection the user chose in it, which
// the configuration file keeps. The panel never owns the renderer.
#include "ui_vtkRendererGUI.h"

#include <QWidget>
#include <vtkNew.h>
#include <vtkWeakPointer.h>

class vtkCallbackCommand;
class vtkCamera;
class vtkObject;
class vtkRenderer;

class vtkRendererGUI : public QWidget, public Ui::vtkRendererGUI
{
  Q_OBJECT

public:
  explicit vtkRendererGUI(QWidget* parent = nullptr);
  ~vtkRendererGUI() override;
  // Shows the renderer's state without changing it.
  void SetRenderer(vtkRenderer* renderer);
  // The projection the user chose in the box, or the camera's at binding when they chose none.
  bool ChosenParallelProjection() const { return m_chosenParallel; }

public slots:
  void SetTwoSidedLighting(bool state);
  void SetBackingStore(bool state);
  void SetProjectionMode(int index);
  void SetEyeAngle();
  void SetBackgroundColor();

private:
  void showProjection();
  void stopFollowing();
  static void FollowCamera(vtkObject* caller, unsigned long event, void* clientData, void* callData);

  vtkRenderer* m_renderer = nullptr;
  vtkWeakPointer<vtkCamera> m_camera; // followed by the projection box
  vtkNew<vtkCallbackCommand> m_followCamera;
  bool m_chosenParallel = true;
};
