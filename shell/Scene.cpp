#include "Scene.h"

#include "AppWindow.h"
#include "Displayable.h"
#include "QDisplayableListView.h"
#include "QFileDialogEx.h"
#include "vtkMPEG2Writer.h"
#include "vtkMPEG2WriterGUI.h"
#include "vtkRenderWindowGUI.h"
#include "vtkRenderWindowInteractorGUI.h"
#include "vtkRendererGUI.h"

#include <QFile>
#include <QFrame>
#include <QScrollArea>
#include <QSurfaceFormat>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QVTKInteractor.h>

#include <vtkAssembly.h>
#include <vtkAxesActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCaptionActor2D.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkInteractorStyleFlight.h>
#include <vtkInteractorStyleImage.h>
#include <vtkInteractorStyleJoystickActor.h>
#include <vtkInteractorStyleJoystickCamera.h>
#include <vtkInteractorStyleTrackballActor.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkNew.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkRenderer.h>
#include <vtkTextProperty.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <cstdio>

Scene::Scene(const QString& configFileName)
{
  ReadConfigure(configFileName);
  const RuvexConfig& c = m_config;

  m_renderWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  // Quad-buffer stereo (crystal eyes) needs a stereo surface, which the program's surface format
  // asks for only where it says so: the window must not claim what its context lacks.
  m_renderWindow->SetStereoCapableWindow(QSurfaceFormat::defaultFormat().stereo() ? 1 : 0);
  m_renderWindow->SetPointSmoothing(c.pointSmoothing);
  m_renderWindow->SetLineSmoothing(c.lineSmoothing);
  m_renderWindow->SetPolygonSmoothing(c.polygonSmoothing);
  m_renderWindow->SetStereoRender(c.stereoRender);
  m_renderWindow->SetStereoType(c.stereoType);
  if (theAppWindow)
    m_renderWindow->AddObserver(vtkCommand::AbortCheckEvent, theAppWindow->m_abortCheckCommand);

  m_windowToImage = vtkSmartPointer<vtkWindowToImageFilter>::New();
  m_windowToImage->SetInput(m_renderWindow);
  m_windowToImage->ReadFrontBufferOff();
  // Video frames are captured inside the window's end of render, where a second render would
  // recurse; screen shots render before they capture.
  m_windowToImage->ShouldRerenderOff();

  // The interactor and its style must be in place before the window reaches the Qt widget, or
  // the widget installs a style of its own.
  m_interactor = vtkSmartPointer<QVTKInteractor>::New();
  m_interactor->SetRenderWindow(m_renderWindow);
  m_interactor->SetInteractorStyle(
    vtkSmartPointer<vtkInteractorObserver>::Take(NewInteractorStyle(c.style, c.target)));
  m_interactor->SetStillUpdateRate(c.stillUpdateRate);
  m_interactor->SetDesiredUpdateRate(c.desiredUpdateRate);
  m_interactor->SetLightFollowCamera(c.lightFollowCamera);

  m_renderer = vtkSmartPointer<vtkRenderer>::New();
  m_renderWindow->AddRenderer(m_renderer);
  m_renderer->SetBackground(c.background[0], c.background[1], c.background[2]);
  m_renderer->SetTwoSidedLighting(c.twoSidedLighting);
  m_renderer->SetBackingStore(c.backingStore);
  vtkCamera* camera = m_renderer->GetActiveCamera();
  camera->SetParallelProjection(c.parallelProjection != 0 ? 1 : 0);
  camera->SetEyeAngle(c.eyeAngle);
  if (theAppWindow)
  {
    m_renderer->AddObserver(vtkCommand::StartEvent, theAppWindow->m_startCommand);
    m_renderer->AddObserver(vtkCommand::EndEvent, theAppWindow->m_endCommand);
  }

  vtkNew<vtkAxesActor> axes;
  axes->SetShaftTypeToCylinder();
  axes->SetXAxisLabelText("x");
  axes->SetYAxisLabelText("y");
  axes->SetZAxisLabelText("z");
  axes->SetTotalLength(1.5, 1.5, 1.5);
  axes->SetCylinderRadius(0.5 * axes->GetCylinderRadius());
  m_orientationMarker = vtkSmartPointer<vtkOrientationMarkerWidget>::New();
  m_orientationMarker->SetOutlineColor(0.93, 0.57, 0.13);
  m_orientationMarker->SetOrientationMarker(axes);
  m_orientationMarker->SetInteractor(m_interactor);
  m_orientationMarker->SetViewport(0.0, 0.0, 0.2, 0.2);
  m_orientationMarker->SetEnabled(1);
  m_orientationMarker->InteractiveOff();

  m_mpegWriter = vtkSmartPointer<vtkMPEG2Writer>::New();
  m_mpegWriter->SetInputConnection(m_windowToImage->GetOutputPort(0));

  m_panel = new QFrame;
  m_panelLayout = new QVBoxLayout(m_panel);
  m_panelLayout->setContentsMargins(0, 0, 0, 0);
  m_panelLayout->setSpacing(0);
  m_panelLayout->setAlignment(Qt::AlignTop);
  m_rendererGUI = new vtkRendererGUI(m_panel);
  m_panelLayout->addWidget(m_rendererGUI, 0);
  m_rendererGUI->SetRenderer(m_renderer);
  m_renderWindowGUI = new vtkRenderWindowGUI(m_panel);
  m_panelLayout->addWidget(m_renderWindowGUI, 0);
  m_interactorGUI = new vtkRenderWindowInteractorGUI(m_panel);
  m_panelLayout->addWidget(m_interactorGUI, 0);
  m_interactorGUI->SetInteractor(m_interactor);
  m_mpegWriterGUI = new vtkMPEG2WriterGUI(m_panel);
  m_panelLayout->addWidget(m_mpegWriterGUI, 0);
  m_mpegWriterGUI->SetScene(this);
}

Scene::~Scene()
{
  // A recording still running is finished, so the video plays.
  if (m_mpegWriterGUI)
    m_mpegWriterGUI->StopRecording();
  // The panels go while the objects they edit exist (a field left with focus applies its text
  // as it goes); the video panel's objects are only watched.
  delete m_rendererGUI;
  delete m_renderWindowGUI;
  delete m_interactorGUI;
  if (theAppWindow)
    theAppWindow->StopFollowingList();
  // Each displayable leaves the list before it goes, so nothing walking the list meets it.
  while (!m_displayables.empty())
  {
    Displayable* d = m_displayables.front();
    m_displayables.erase(m_displayables.begin());
    d->Delete();
  }
  m_orientationMarker->SetEnabled(0);
  // m_panel belongs to the main window's "Scene" tab by now.
}

void Scene::Render()
{
  m_renderWindow->Render();
}

void Scene::ResetCamera()
{
  m_renderer->ResetCamera();
}

void Scene::AddDisplayable(Displayable* d)
{
  if (!d)
    return;
  m_displayables.push_back(d);
  if (d->Assembly)
    m_renderer->AddViewProp(d->Assembly);
  if (!theAppWindow)
    return;
  if (d->ListItem)
    theAppWindow->m_listView->setCurrentItem(d->ListItem);
  if (m_displayables.size() == 1)
  {
    theAppWindow->m_tabWidget->setTabEnabled(1, true);
    if (d->Panel)
      theAppWindow->ShowObjectPanel(d->Panel);
  }
}

void Scene::RemoveDisplayable(Displayable* d)
{
  auto it = std::find(m_displayables.begin(), m_displayables.end(), d);
  if (it == m_displayables.end())
    return;
  if (d->Assembly)
    m_renderer->RemoveViewProp(d->Assembly);
  // Off the list first: the row change that Delete() causes must not reach this object.
  m_displayables.erase(it);
  d->Delete();
  if (m_displayables.empty() && theAppWindow)
    theAppWindow->m_tabWidget->setTabEnabled(1, false);
}

void Scene::ReadConfigure(const QString& fileName)
{
  m_config = RuvexConfig();
  QString reason;
  bool unreadable = false;
  m_configUnreadable.clear();
  if (!m_config.Read(fileName, &reason, &unreadable))
  {
    if (unreadable)
      m_configUnreadable = reason;
    if (reason.isEmpty())
      std::printf("Ruvex doesn't have a cofigure file\n");
    else
      std::printf("Ruvex couldn't read the configure file %s: %s; it starts with the default "
                  "settings\n",
        QFile::encodeName(fileName).constData(), reason.toLocal8Bit().constData());
    std::fflush(stdout);
  }
  if (!m_config.defaultDirectory.isEmpty())
    QFileDialogEx::SetDefaultDirectory(m_config.defaultDirectory);
  m_viewingStyle = m_config.viewingStyle;
  m_hardwareAccelerationType = m_config.hardwareAccelerationType;
}

RuvexConfig Scene::CurrentConfigure() const
{
  RuvexConfig c = m_config;
  m_renderer->GetBackground(c.background);
  c.twoSidedLighting = m_renderer->GetTwoSidedLighting();
  c.backingStore = m_renderer->GetBackingStore();
  if (vtkCamera* camera = m_renderer->GetActiveCamera())
  {
    // The user's choice: a viewing style's switch of the camera is not theirs to keep.
    c.parallelProjection = m_rendererGUI ? (m_rendererGUI->ChosenParallelProjection() ? 1 : 0)
                                         : camera->GetParallelProjection();
    c.eyeAngle = camera->GetEyeAngle();
  }
  c.pointSmoothing = m_renderWindow->GetPointSmoothing();
  c.lineSmoothing = m_renderWindow->GetLineSmoothing();
  c.polygonSmoothing = m_renderWindow->GetPolygonSmoothing();
  c.stereoRender = m_renderWindow->GetStereoRender();
  c.stereoType = m_renderWindow->GetStereoType();
  c.hasStyle = StyleCode(m_interactor->GetInteractorStyle(), c.style, c.target);
  c.stillUpdateRate = m_interactor->GetStillUpdateRate();
  c.desiredUpdateRate = m_interactor->GetDesiredUpdateRate();
  c.lightFollowCamera = m_interactor->GetLightFollowCamera();
  c.viewingStyle = m_viewingStyle;
  c.hardwareAccelerationType = m_hardwareAccelerationType;
  return c;
}

bool Scene::WriteConfigure(const QString& fileName, QString* error)
{
  // A file whose settings could not be read at start is left alone: the defaults would take the
  // place of what it holds. What is not a regular file is refused by the writer, which says so.
  if (!m_configUnreadable.isEmpty())
    return RuvexConfig::WriteFailed(fileName,
      QStringLiteral("it could not be read at start (%1), and writing over it would lose the "
                     "settings it holds")
        .arg(m_configUnreadable),
      error);
  return RuvexConfig::WriteFile(
    fileName, CurrentConfigure().Format(QFileDialogEx::GetDefaultDirectory()), error);
}

vtkInteractorObserver* Scene::NewInteractorStyle(int style, int target)
{
  switch (style)
  {
    case 0:
      if (target != 0)
        return vtkInteractorStyleJoystickActor::New();
      return vtkInteractorStyleJoystickCamera::New();
    case 1:
      if (target != 0)
        return vtkInteractorStyleTrackballActor::New();
      return vtkInteractorStyleTrackballCamera::New();
    case 2:
      return vtkInteractorStyleFlight::New();
    case 3:
      return vtkInteractorStyleImage::New();
    default:
      return vtkInteractorStyleJoystickCamera::New();
  }
}

bool Scene::StyleCode(vtkInteractorObserver* style, int& code, int& target)
{
  if (!style)
    return false;
  // The image style derives from the trackball-camera style, so it is tested first.
  struct Row
  {
    const char* cls;
    int code;
    int target;
  };
  static const Row rows[] = { { "vtkInteractorStyleJoystickCamera", 0, 0 },
    { "vtkInteractorStyleJoystickActor", 0, 1 }, { "vtkInteractorStyleImage", 3, 0 },
    { "vtkInteractorStyleTrackballCamera", 1, 0 }, { "vtkInteractorStyleTrackballActor", 1, 1 },
    { "vtkInteractorStyleFlight", 2, 0 } };
  for (const Row& r : rows)
    if (style->IsA(r.cls))
    {
      code = r.code;
      target = r.target;
      return true;
    }
  return false;
}
