#pragma once
// The main window: actions, menus, tool bars, status bar, object list, "Scene" and "Object" tabs,
// the 3D view, and the VTK callback commands that tie rendering and reading to the window.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <vtkSmartPointer.h>

#include <memory>

class QAction;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTreeWidgetItem;
class QVTKOpenGLNativeWidget;
class QDisplayableListView;
class Scene;
class AppDialogAdapters;
class AppDisplayHost;
class vtkCallbackCommand;
class vtkObject;

class AppWindow : public QMainWindow
{
  Q_OBJECT

public:
  explicit AppWindow(const char* startupFileName = nullptr);
  ~AppWindow() override;

  // Shared with the scene, the panels and the volumes.
  Scene* m_scene = nullptr;
  QDisplayableListView* m_listView = nullptr;
  QTabWidget* m_tabWidget = nullptr;
  QScrollArea* m_objectView = nullptr;
  QWidget* m_objectPanel = nullptr; // shown in the "Object" tab; owned by its displayable
  vtkSmartPointer<vtkCallbackCommand> m_startCommand;
  vtkSmartPointer<vtkCallbackCommand> m_endCommand;
  vtkSmartPointer<vtkCallbackCommand> m_progressCommand;
  vtkSmartPointer<vtkCallbackCommand> m_regionCommand;
  vtkSmartPointer<vtkCallbackCommand> m_abortCheckCommand;

  QVTKOpenGLNativeWidget* VtkWidget() const { return m_vtkWidget; }
  QProgressBar* ProgressBar() const { return m_progressBar; }
  QString ConfigFileName() const { return m_configFileName; }

  // Puts a panel into the "Object" tab. The panel that was there is taken out, never deleted:
  // it belongs to its displayable.
  void ShowObjectPanel(QWidget* panel);
  // Ends following the object list's current row (before displayables are torn down).
  void StopFollowingList();

  // Opens a volume file as the volume-file command does; also used for the start-up file. Returns
  // whether a volume was added.
  bool OpenVolumeFile(const QString& fileName);
  // Saves the current volume as a volume file under the name (".ruv" added when missing). Returns
  // the file written, or an empty string (no volume that can be saved, refused overwrite, failed
  // write, which an "Error" box reports).
  QString SaveVolume(const QString& fileName) { return SaveVolume(currentDisplayable(), fileName); }
  // Writes the current volume's 1D plot (0 average, 1 maximum) as text; same result convention.
  QString Write1DPlot(int which, const QString& fileName)
  {
    return Write1DPlot(currentDisplayable(), which, fileName);
  }
  // Writes a screen shot of the 3D view: kind 0 BMP, 1 JPEG, 2 TIFF. Returns the file written, or
  // an empty string when nothing was written (refused overwrite, failed write, unknown kind).
  QString WriteImage(int kind, const QString& fileName);
  void ChangeToStarView(int axis);
  // Enables the commands that apply to the current object (saving, the star views, the list's
  // popup entries) and disables the others; while a volume is built the locked ones stay off.
  void UpdateObjectCommands();
  void ElevateCamera(double angle);
  void Export1DPlot(int which);

  // While a volume is built the progress callback lets events through; these bracket that time
  // and disable every command that could reach the reader, the volume under construction or the
  // scene objects it uses. Closing the window waits until the build is over.
  void BeginVolumeBuild();
  void EndVolumeBuild();
  bool IsBuildingVolume() const { return m_buildDepth > 0; }
  // Whether the start-up file waits for the running build to end.
  bool IsStartupFilePending() const { return m_startupPending; }

  // Locates the user manual: <program directory>/doc/index.html.
  static QUrl ManualUrl();

  // Callbacks of the commands above (VTK signature).
  static void AbortCheckCallback(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
  static void StartCallback(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
  static void EndCallback(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
  static void ProgressCallback(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
  static void RegionCallback(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);

public slots:
  void ChangeSettingGUI(QTreeWidgetItem* item);
  void SaveConfigure();
  void ChangeToAStarView();
  void ChangeToBStarView();
  void ChangeToCStarView();
  void ChangeToXView();
  void ChangeToYView();
  void ChangeToZView();
  void AzimuthMinus90();
  void AzimuthPlus90();
  void ElevationMinus90();
  void ElevationPlus90();
  void OpenStartupFile();
  void LoadBrukerVolume();
  void LoadStoeVolume();
  void LoadMarVolume();
  void LoadRigakuRAXISVolume();
  void LoadRigakuCCDVolume();
  void LoadRuvexVolume();
  void ChangeVolumeName();
  void DeleteDisplayable();
  void Export1DPlotAve();
  void Export1DPlotMax();
  void SaveRuvexVolume();
  void WriteBmpImage();
  void WriteJpegImage();
  void WriteTiffImage();
  void OnlineHelp();
  void About();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  QAction* makeAction(const char* name, const QString& text, const QString& icon,
    const QString& shortcut, const QString& tip, void (AppWindow::*slot)());
  void buildActionsMenusAndToolBars();
  void loadVolume(int sourceType);
  // Adds a new volume to the scene, resets the camera and renders.
  void showNewVolume(class Displayable* d);
  class Displayable* currentDisplayable() const;
  // Whether the scene still lists d (a file dialog runs an event loop, in which the start-up
  // file may be opened or the list changed).
  bool isListed(class Displayable* d) const;
  QString SaveVolume(class Displayable* d, const QString& fileName);
  QString Write1DPlot(class Displayable* d, int which, const QString& fileName);
  // A name that got a suffix after the save dialog was not asked about: asks before replacing a
  // file of that name. True when the file may be written.
  bool mayReplace(const QString& chosen, const QString& name, const QString& caption);

  QVTKOpenGLNativeWidget* m_vtkWidget = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QScrollArea* m_sceneView = nullptr;
  QWidget* m_scenePanel = nullptr;
  QString m_configFileName;
  QTimer m_startupTimer;
  const char* m_startupFileName = nullptr;

  std::unique_ptr<AppDialogAdapters> m_dialogAdapters;
  // The display reaches the window through this while it is installed.
  std::unique_ptr<AppDisplayHost> m_displayHost;
  // Commands disabled while a volume is built, with the state to restore afterwards.
  QList<QAction*> m_buildLockedActions;
  QList<QPair<QPointer<QAction>, bool>> m_savedActionStates;
  int m_buildDepth = 0;
  // Readers and filters between their start and end; and whether a volume read during the
  // build is being made ready for display (busy until the build ends, with the volume shown).
  int m_runningAlgorithms = 0;
  bool m_preparingVolume = false;
  bool m_closePending = false;
  bool m_startupPending = false; // the start-up file waits for a running build
  bool m_configureSaved = false; // the settings are written once, when the last window closes
};

extern AppWindow* theAppWindow;

// Renders the scene when there is one.
void RenderScene();
// Records the panel now shown in the "Object" tab (null for none).
void SetObjectPanel(QWidget* panel);
