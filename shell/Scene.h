#pragma once
// Everything that renders: renderer, render window, interactor and its style, the orientation
// marker, the window-to-image filter; the listed displayables; and the configuration file.
#include "RuvexConfig.h"

#include <QObject>
#include <QPointer>
#include <vtkSmartPointer.h>
#include <vector>

class Displayable;
class QFrame;
class QVBoxLayout;
class QVTKInteractor;
class vtkGenericOpenGLRenderWindow;
class vtkInteractorObserver;
class vtkOrientationMarkerWidget;
class vtkRenderer;
class vtkWindowToImageFilter;
class vtkMPEG2Writer;
class vtkMPEG2WriterGUI;
class vtkRenderWindowGUI;
class vtkRenderWindowInteractorGUI;
class vtkRendererGUI;

class Scene : public QObject
{
  Q_OBJECT

public:
  explicit Scene(const QString& configFileName);
  ~Scene() override;

  void Render();
  void ResetCamera();
  void AddDisplayable(Displayable* d);
  void RemoveDisplayable(Displayable* d);

  void ReadConfigure(const QString& fileName);
  // False on failure, with the reason in error when given.
  bool WriteConfigure(const QString& fileName, QString* error = nullptr);
  // The configuration as the live objects hold it now.
  RuvexConfig CurrentConfigure() const;

  // Builds the interaction style for a configured Style and Target (unknown styles give the
  // joystick camera), and the reverse; the latter returns false for a style of none of the six.
  static vtkInteractorObserver* NewInteractorStyle(int style, int target);
  static bool StyleCode(vtkInteractorObserver* style, int& code, int& target);

  std::vector<Displayable*> m_displayables;
  vtkSmartPointer<vtkRenderer> m_renderer;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> m_renderWindow;
  vtkSmartPointer<QVTKInteractor> m_interactor;
  vtkSmartPointer<vtkWindowToImageFilter> m_windowToImage;
  vtkSmartPointer<vtkOrientationMarkerWidget> m_orientationMarker;
  // Video writer fed by m_windowToImage.
  vtkSmartPointer<vtkMPEG2Writer> m_mpegWriter;
  // Holds the scene's settings panels; the main window's "Scene" tab adopts it.
  QFrame* m_panel = nullptr;
  QVBoxLayout* m_panelLayout = nullptr;
  // The scene panels in m_panel; the main window binds the render-window panel once the window
  // shows the scene.
  QPointer<vtkRendererGUI> m_rendererGUI;
  QPointer<vtkRenderWindowGUI> m_renderWindowGUI;
  QPointer<vtkRenderWindowInteractorGUI> m_interactorGUI;
  QPointer<vtkMPEG2WriterGUI> m_mpegWriterGUI;

  // Read at start; m_viewingStyle and m_hardwareAccelerationType are copied by every new volume.
  RuvexConfig m_config;
  // Why the file there could not be read at start; while set, WriteConfigure leaves it alone.
  QString m_configUnreadable;
  int m_viewingStyle = 0;
  int m_hardwareAccelerationType = 1;
};
