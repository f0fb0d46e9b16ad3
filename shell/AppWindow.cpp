/*
 * Runs the main window: it builds the menus, object list, tabs and 3D view, and turns commands
 * into loads, saves, exports and camera moves. Work that makes a volume is bracketed by
 * BeginVolumeBuild and EndVolumeBuild, because progress callbacks process events and the user
 * could otherwise start a second build or delete an object in the middle of one. VTK's start,
 * progress and end callbacks reach the window through theAppWindow and drive the status text, wait
 * cursor and progress bar. The current row of the list decides which object a command works on and
 * which commands are enabled.
 */
#include "AppWindow.h"

#include "AppDialogAdapters.h"
#include "AppDisplayHost.h"
#include "AtomicFile.h"
#include "CommandRules.h"
#include "DialogSeam.h"
#include "Displayable.h"
#include "DisplayableImageData.h"
#include "QDisplayableListView.h"
#include "PointerProbe.h"
#include "QFileDialogEx.h"
#include "RuvexAboutGUI.h"
#include "Scene.h"
#include "vtkRenderWindowGUI.h"
#include "SourceGeometry.h"
#include "vtkBoxWidgetEx.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkDiffractionImageReader.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>

#include <vtkAlgorithm.h>
#include <vtkBMPWriter.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkErrorCode.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkJPEGWriter.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTIFFReader.h>
#include <vtkTIFFWriter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Set by the constructor and cleared by the destructor if it still points to that window. The
// static callbacks and the free functions below test it for null, so a late event from VTK finds
// no window and is dropped.
AppWindow* theAppWindow = nullptr;

namespace
{
// The smart pointer holds the reference. clientData is a bare pointer that the command neither
// owns nor deletes.
vtkSmartPointer<vtkCallbackCommand> newCommand(
  void (*callback)(vtkObject*, unsigned long, void*, void*), void* clientData)
{
  auto c = vtkSmartPointer<vtkCallbackCommand>::New();
  c->SetCallback(callback);
  c->SetClientData(clientData);
  return c;
}

// The link from the list's current row to ChangeSettingGUI, kept so that StopFollowingList can cut
// just this one.
QMetaObject::Connection s_listFollowing;

bool isValueWidget(QWidget* w)
{
  return qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
    qobject_cast<QAbstractSlider*>(w);
}

// Qt gives the focus to a wheel-focus widget before any filter sees the wheel; a panel's boxes
// and sliders take it only from a click or a key.
void takeFocusOnlyFromClicks(QWidget* panel)
{
  // WheelFocus is several bits, those of StrongFocus and one more for the wheel, so the test
  // compares the whole mask; StrongFocus drops the wheel and keeps click and Tab. Just the
  // children that exist now are changed, so this is called for each panel as it goes into its
  // view.
  for (QWidget* w : panel->findChildren<QWidget*>())
    if (isValueWidget(w) && (w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
      w->setFocusPolicy(Qt::StrongFocus);
}

// The wheel over a spin box, combo box or slider of a panel that the user has not clicked into
// scrolls the panel instead of changing the value under the pointer.
class PanelWheelGuard : public QObject
{
public:
  PanelWheelGuard(QObject* parent, std::initializer_list<QScrollArea*> areas)
    : QObject(parent)
    , m_areas(areas.begin(), areas.end())
  {
  }

protected:
  // Returning true swallows the wheel, false lets Qt deliver it as usual. A widget that has the
  // focus keeps its wheel, as the user has clicked into it or tabbed to it.
  bool eventFilter(QObject* object, QEvent* event) override
  {
    if (event->type() != QEvent::Wheel)
      return false;
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || w->hasFocus() || !isValueWidget(w))
      return false;
    for (QScrollArea* area : m_areas)
    {
      if (area && area->widget() && area->widget()->isAncestorOf(w))
      {
        // This event passes through the filter again with the scroll bar as its object, and a
        // scroll bar is an abstract slider too. It is not inside the area's own widget, though, so
        // no area matches in that second pass and the bar gets the event.
        QCoreApplication::sendEvent(area->verticalScrollBar(), event);
        return true;
      }
    }
    return false;
  }

private:
  // Guarded pointers: the filter sits on the application and may still be asked after an area is
  // gone, when its entry reads as null.
  std::vector<QPointer<QScrollArea>> m_areas;
};

// The picture as the writer encodes it, in memory, for AtomicFile to write: VTK's image writers do
// not see every failed write (the TIFF writer misses its last one). The TIFF writer writes only
// files: it writes one in memory, which is read back, so that a picture cut short by a write that
// it missed is refused.
bool encodePicture(vtkImageWriter* writer, QByteArray& picture, QString& reason)
{
  // Stays null for the TIFF writer, which leads on to the file in memory further down.
  vtkUnsignedCharArray* bytes = nullptr;
  if (auto* bmp = vtkBMPWriter::SafeDownCast(writer))
  {
    bmp->WriteToMemoryOn();
    bmp->Write();
    bytes = bmp->GetResult();
  }
  else if (auto* jpeg = vtkJPEGWriter::SafeDownCast(writer))
  {
    jpeg->WriteToMemoryOn();
    jpeg->Write();
    bytes = jpeg->GetResult();
  }
  if (bytes)
  {
    const bool ok =
      writer->GetErrorCode() == vtkErrorCode::NoError && bytes->GetNumberOfValues() > 0;
    // This QByteArray constructor copies the bytes, so the picture stays valid after the writer
    // and its buffer are deleted.
    if (ok)
      picture = QByteArray(reinterpret_cast<const char*>(bytes->GetPointer(0)),
        static_cast<int>(bytes->GetNumberOfValues()));
    else
      reason = CommandRules::WriterFailure(writer->GetErrorCode());
    return ok;
  }

  // A file without a name in any folder; its memory is freed once the last descriptor is closed,
  // so there is nothing to remove on any way out.
  const int fd = memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0)
  {
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // VTK takes a name, not a descriptor. For descriptor 7 this is /proc/self/fd/7, which opens the
  // same memory file, both for the writer and for the reader that checks it.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  writer->SetFileName(path.c_str());
  writer->Write();
  const unsigned long code = writer->GetErrorCode();
  bool ok = code == vtkErrorCode::NoError;
  if (!ok)
    reason = CommandRules::WriterFailure(code);
  else
  {
    vtkNew<vtkTIFFReader> check;
    check->SetFileName(path.c_str());
    check->Update();
    // The two start with different values, so if either size cannot be had, 0 is compared with -1
    // and the picture is refused.
    int written[3] = { 0, 0, 0 }, shot[3] = { -1, -1, -1 };
    check->GetOutput()->GetDimensions(written);
    if (auto* input = vtkImageData::SafeDownCast(writer->GetInputDataObject(0, 0)))
      input->GetDimensions(shot);
    struct stat st;
    ok = check->GetErrorCode() == vtkErrorCode::NoError && written[0] == shot[0] &&
      written[1] == shot[1] && fstat(fd, &st) == 0 && st.st_size > 0;
    if (ok)
    {
      // The size has to be set before the read, which fills the array in place. pread starts at
      // offset 0 whatever was read or written before, and a count short of the file's size is a
      // failure.
      picture.resize(static_cast<int>(st.st_size));
      ok = pread(fd, picture.data(), static_cast<size_t>(st.st_size), 0) == st.st_size;
    }
    if (!ok)
      reason = AppWindow::tr("the picture was not written whole");
  }
  close(fd);
  return ok;
}
}

// Stands outside the namespaces because Qt's Q_INIT_RESOURCE cannot be used inside one.
static void initResources()
{
  Q_INIT_RESOURCE(ruvex);
}

// May be called at any time: before the window has its scene, and after the scene is deleted, it
// does nothing.
void RenderScene()
{
  if (theAppWindow && theAppWindow->m_scene)
    theAppWindow->m_scene->Render();
}

// Records the panel and gives it a least width, but leaves the tab as it is;
// AppWindow::ShowObjectPanel calls this and then puts the panel into the tab. Null clears the
// record.
void SetObjectPanel(QWidget* panel)
{
  if (!theAppWindow)
    return;
  theAppWindow->m_objectPanel = panel;
  if (panel)
    panel->setMinimumWidth(380);
}

AppWindow::AppWindow(const char* startupFileName)
  : QMainWindow(nullptr)
  , m_startupFileName(startupFileName)
{
  initResources();
  setObjectName("Ruvex");
  theAppWindow = this;
  // The host is installed before the scene and the list are made, so that it is there for them.
  // Until the scene exists its calls answer null for the renderer, render window and interactor.
  m_displayHost = std::make_unique<AppDisplayHost>(*this);
  DisplayHost::Install(m_displayHost.get());
  m_scene = nullptr;
  // The frame-reader dialogs' choosers start in the shared default directory; their boxes and
  // the reconstruction's go through the window's dialog seam.
  m_dialogAdapters = std::make_unique<AppDialogAdapters>(this);

  setWindowIcon(QIcon(QStringLiteral(":/ruvex.png")));
  m_configFileName = QDir::homePath() + QStringLiteral("/ruvex.cfg");

  // The callbacks find the window through theAppWindow, so the client data given here is not read
  // by them, except by RegionCallback.
  m_abortCheckCommand = newCommand(AbortCheckCallback, nullptr);
  m_startCommand = newCommand(StartCallback, this);
  m_endCommand = newCommand(EndCallback, this);
  m_progressCommand = newCommand(ProgressCallback, this);

  m_progressBar = new QProgressBar(statusBar());
  m_progressBar->setMaximumWidth(500);
  m_progressBar->setRange(0, 100);
  // Reset puts the value below the minimum, here to -1 for the range 0 to 100. EndCallback uses
  // that to tell whether the bar shows progress.
  m_progressBar->reset();
  statusBar()->addPermanentWidget(m_progressBar, 0);

  // RegionCallback takes its client data for the volume to cut from. With null it returns at once,
  // so a volume has to be set as client data before a box can make a region.
  m_regionCommand = newCommand(RegionCallback, nullptr);

  buildActionsMenusAndToolBars();

  auto* hsplit = new QSplitter(Qt::Horizontal, this);
  hsplit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setCentralWidget(hsplit);
  auto* vsplit = new QSplitter(Qt::Vertical, hsplit);
  vsplit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

  m_listView = new QDisplayableListView(this, vsplit, "objectList");
  m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_listView->setHeaderLabels({ tr("Displayable object"), tr("Data type"), tr("Dimensions") });
  m_listView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_listView->setRootIsDecorated(true);
  // The connection is stored because the destructor must cut it before the scene goes.
  s_listFollowing = connect(
    m_listView, &QTreeWidget::currentItemChanged, this, &AppWindow::ChangeSettingGUI);

  m_tabWidget = new QTabWidget(vsplit);
  m_tabWidget->setMinimumSize(405, 0);
  m_sceneView = new QScrollArea(m_tabWidget);
  m_sceneView->setWidgetResizable(true);
  m_tabWidget->addTab(m_sceneView, tr("Scene"));
  m_objectView = new QScrollArea(m_tabWidget);
  m_objectView->setWidgetResizable(true);
  m_tabWidget->addTab(m_objectView, tr("Object"));
  m_tabWidget->setTabEnabled(1, false);
  // On the application the filter sees the events of every widget, also of panels added later. It
  // comes after the two scroll areas because it copies their pointers, and as a child of the
  // window it goes with the window.
  qApp->installEventFilter(new PanelWheelGuard(this, { m_sceneView, m_objectView }));

  m_scene = new Scene(m_configFileName);

  m_scenePanel = m_scene->m_panel;
  m_scenePanel->setMinimumWidth(380);
  takeFocusOnlyFromClicks(m_scenePanel);
  // The scroll area becomes the panel's parent. The focus policies are changed before this, so the
  // wheel cannot take the focus from the first moment the panel shows.
  m_sceneView->setWidget(m_scenePanel);
  m_scenePanel->show();

  m_vtkWidget = new QVTKOpenGLNativeWidget(hsplit);
  m_vtkWidget->setRenderWindow(m_scene->m_renderWindow);
  m_vtkWidget->setMinimumSize(500, 500);

  m_scene->m_interactor->Initialize();
  m_scene->m_renderWindowGUI->SetRenderWindow(m_scene->m_renderWindow, m_scene->m_orientationMarker);

  m_scene->ResetCamera();
  UpdateObjectCommands(); // nothing listed yet
  statusBar()->showMessage(tr("Ready"));

  // The startup file is opened from the event loop a second later, not here, so the window is
  // complete when the file is read or a box about a refused file comes up.
  connect(&m_startupTimer, &QTimer::timeout, this, &AppWindow::OpenStartupFile);
  m_startupTimer.setSingleShot(true);
  m_startupTimer.start(1000);
}

AppWindow::~AppWindow()
{
  const std::string rule(56, '=');
  std::cout << rule << '\n' << "In AppWindow::~AppWindow()" << '\n' << rule << std::endl;
  std::fflush(stdout);

  m_startupTimer.stop();
  // The commands are dropped before the scene goes, so nothing new attaches to them.
  m_abortCheckCommand = m_startCommand = m_endCommand = m_progressCommand = m_regionCommand = nullptr;

  // While the scene is taken down its rows may leave the list, and each change of the current row
  // would call ChangeSettingGUI with objects that are being deleted.
  StopFollowingList();
  delete m_scene;
  // Null from here on, so that RenderScene and the display host, still installed for a moment, do
  // not reach the deleted scene.
  m_scene = nullptr;
  m_objectPanel = nullptr;
  // Goes while the window still exists, since its reporter uses the window as the parent of its
  // boxes.
  m_dialogAdapters.reset();
  if (DisplayHost::Current() == m_displayHost.get())
    DisplayHost::Install(nullptr);
  if (theAppWindow == this)
    theAppWindow = nullptr;
}

// The object name is more than a label: UpdateObjectCommands finds the action by it, so a name
// changed here must be changed there too. An empty icon or shortcut is left unset, and a null slot
// leaves the action unconnected, as for Quit, which is connected by its caller.
QAction* AppWindow::makeAction(const char* name, const QString& text, const QString& icon,
  const QString& shortcut, const QString& tip, void (AppWindow::*slot)())
{
  auto* a = new QAction(text, this);
  a->setObjectName(QString::fromLatin1(name));
  if (!icon.isEmpty())
    a->setIcon(QIcon(icon));
  if (!shortcut.isEmpty())
    a->setShortcut(QKeySequence(shortcut));
  a->setStatusTip(tip);
  if (slot)
    connect(a, &QAction::triggered, this, slot);
  return a;
}

// Makes the actions first and then places them, because the tool bars and menus share the same
// action objects: enabling one changes its button and its menu entry together. Their parent is the
// window, which deletes them.
void AppWindow::buildActionsMenusAndToolBars()
{
  QAction* bruker = makeAction("actionBruker", tr("Bruker"), QString(), tr("Ctrl+B"),
    tr("Load Bruker scan data"), &AppWindow::LoadBrukerVolume);
  QAction* mar = makeAction("actionMar", tr("Mar"), QString(), tr("Ctrl+A"),
    tr("Load Mar scan data"), &AppWindow::LoadMarVolume);
  QAction* raxis = makeAction("actionRAXIS", tr("R-AXIS"), QString(), QString(),
    tr("Load Rigaku Cylindric/flat IP data in R-AXIS format"), &AppWindow::LoadRigakuRAXISVolume);
  QAction* dtrek = makeAction("actionDTrek", tr("d*TREK"), QString(), QString(),
    tr("Load Rigaku data in d*TREK format"), &AppWindow::LoadRigakuCCDVolume);
  QAction* stoe = makeAction("actionStoe", tr("Stoe"), QString(), tr("Ctrl+T"),
    tr("Load Stoe scan data"), &AppWindow::LoadStoeVolume);
  QAction* ruvex = makeAction("actionRuvex", tr("RUVEX"), ":/open.png", tr("Ctrl+M"),
    tr("Load RUVEX volume data"), &AppWindow::LoadRuvexVolume);
  QAction* saveAs = makeAction("actionSaveAs", tr("Save as"), ":/save.png", tr("Ctrl+S"),
    tr("Save as RUVEX volume data"), &AppWindow::SaveRuvexVolume);
  QAction* bmp = makeAction("actionBMP", tr("BMP"), QString(), QString(),
    tr("Save screen shot in BMP"), &AppWindow::WriteBmpImage);
  QAction* jpeg = makeAction("actionJPEG", tr("JPEG"), QString(), QString(),
    tr("Save screen shot in JPEG"), &AppWindow::WriteJpegImage);
  QAction* tiff = makeAction("actionTIFF", tr("TIFF"), QString(), QString(),
    tr("Save screen shot in TIFF"), &AppWindow::WriteTiffImage);
  QAction* quit = makeAction("actionQuit", tr("Quit"), QString(), tr("Ctrl+Q"), tr("Quit RUVEX"), nullptr);
  // Quit closes the windows instead of ending the event loop, so it goes through closeEvent and
  // waits for a running build like any other close.
  connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);
  QAction* aStar = makeAction("actionViewAStar", tr("View along a*"), ":/view_astar.png", QString(),
    tr("View along a*"), &AppWindow::ChangeToAStarView);
  QAction* bStar = makeAction("actionViewBStar", tr("View along b*"), ":/view_bstar.png", QString(),
    tr("View along b*"), &AppWindow::ChangeToBStarView);
  QAction* cStar = makeAction("actionViewCStar", tr("View along c*"), ":/view_cstar.png", QString(),
    tr("View along c*"), &AppWindow::ChangeToCStarView);
  QAction* viewX = makeAction("actionViewX", tr("View along X"), ":/view_x.png", QString(),
    tr("View along X"), &AppWindow::ChangeToXView);
  QAction* viewY = makeAction("actionViewY", tr("View along Y"), ":/view_y.png", QString(),
    tr("View along Y"), &AppWindow::ChangeToYView);
  QAction* viewZ = makeAction("actionViewZ", tr("View along Z"), ":/view_z.png", QString(),
    tr("View along Z"), &AppWindow::ChangeToZView);
  QAction* azMinus = makeAction("actionAzimuthMinus90", tr("Azimuth -90"), ":/azimuth_minus90.png",
    QString(), tr("Azimuth -90"), &AppWindow::AzimuthMinus90);
  QAction* azPlus = makeAction("actionAzimuthPlus90", tr("Azimuth 90"), ":/azimuth_plus90.png",
    QString(), tr("Azimuth 90"), &AppWindow::AzimuthPlus90);
  QAction* elMinus = makeAction("actionElevateMinus90", tr("Elevate -90"), ":/elevate_minus90.png",
    QString(), tr("Elevate -90"), &AppWindow::ElevationMinus90);
  QAction* elPlus = makeAction("actionElevatePlus90", tr("Elevate 90"), ":/elevate_plus90.png",
    QString(), tr("Elevate 90"), &AppWindow::ElevationPlus90);
  QAction* manual = makeAction("actionUserManual", tr("User manual"), QString(), tr("F1"),
    tr("User manual"), &AppWindow::OnlineHelp);
  QAction* about = makeAction("actionAbout", tr("About"), QString(), QString(), tr("About RUVEX"),
    &AppWindow::About);

  // Frame families whose reader is not part of this build stay disabled.
  bruker->setEnabled(DisplayableImageData::IsSourceTypeAvailable(DisplayableImageData::BrukerFrames));
  mar->setEnabled(DisplayableImageData::IsSourceTypeAvailable(DisplayableImageData::MarFrames));
  raxis->setEnabled(DisplayableImageData::IsSourceTypeAvailable(DisplayableImageData::RigakuRAXISFrames));
  dtrek->setEnabled(DisplayableImageData::IsSourceTypeAvailable(DisplayableImageData::RigakuDTrekFrames));
  stoe->setEnabled(DisplayableImageData::IsSourceTypeAvailable(DisplayableImageData::StoeFrames));
  ruvex->setEnabled(DisplayableImageData::IsSourceTypeAvailable(DisplayableImageData::VolumeFile));
  // Reading frames or a volume, saving one and the star views reach volumes and readers: none
  // of them may run while a volume is built.
  m_buildLockedActions = { bruker, mar, raxis, dtrek, stoe, ruvex, saveAs, aStar, bStar, cStar };

  QToolBar* fileBar = addToolBar(tr("fileToolBar"));
  fileBar->setObjectName("fileToolBar");
  fileBar->setIconSize(QSize(16, 16));
  fileBar->addAction(ruvex);
  fileBar->addAction(saveAs);

  // Fills the tool bar and the menu with the same entries in the same order. The separators are
  // made anew for each and belong to the widget that shows them.
  auto addViewEntries = [&](QWidget* w) {
    w->addAction(aStar);
    w->addAction(bStar);
    w->addAction(cStar);
    auto* s1 = new QAction(w);
    s1->setSeparator(true);
    w->addAction(s1);
    w->addAction(viewX);
    w->addAction(viewY);
    w->addAction(viewZ);
    auto* s2 = new QAction(w);
    s2->setSeparator(true);
    w->addAction(s2);
    w->addAction(azMinus);
    w->addAction(azPlus);
    w->addAction(elMinus);
    w->addAction(elPlus);
  };
  QToolBar* viewBar = addToolBar(tr("viewToolBar"));
  viewBar->setObjectName("viewToolBar");
  viewBar->setIconSize(QSize(16, 16));
  addViewEntries(viewBar);

  QMenu* file = menuBar()->addMenu(tr("&File"));
  QMenu* open = file->addMenu(tr("&Open"));
  open->addAction(bruker);
  open->addAction(mar);
  QMenu* rigaku = open->addMenu(tr("&Rigaku"));
  rigaku->addAction(raxis);
  rigaku->addAction(dtrek);
  open->addAction(stoe);
  open->addAction(ruvex);
  file->addAction(saveAs);
  file->addSeparator();
  QMenu* shot = file->addMenu(tr("Screen shot"));
  shot->addAction(bmp);
  shot->addAction(jpeg);
  shot->addAction(tiff);
  file->addAction(quit);

  QMenu* viewing = menuBar()->addMenu(tr("&Viewing"));
  addViewEntries(viewing);

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(manual);
  help->addAction(about);
}

// The stored connection is emptied afterwards, so a second call does nothing.
void AppWindow::StopFollowingList()
{
  if (s_listFollowing)
    disconnect(s_listFollowing);
  s_listFollowing = QMetaObject::Connection();
}

// Puts panel into the Object tab, or empties the tab for null. The old panel is taken out first
// unless it is the one wanted, in which case it stays in place with its scroll position. A scroll
// area scrolls by moving its widget, so a panel taken out is moved back to 0, 0.
void AppWindow::ShowObjectPanel(QWidget* panel)
{
  if (m_objectView->widget() != panel || !panel)
  {
    // takeWidget, not setWidget over it: QScrollArea deletes the widget it replaces, and the
    // panel belongs to its displayable.
    if (QWidget* old = m_objectView->takeWidget())
      old->move(0, 0);
  }
  SetObjectPanel(panel);
  if (panel)
  {
    // False when this panel was left in place above; setting it again is then skipped.
    if (m_objectView->widget() != panel)
    {
      takeFocusOnlyFromClicks(panel);
      m_objectView->setWidget(panel);
    }
    panel->show();
  }
}

// Null when no row is current, when the current row is of another type, or when the row carries no
// displayable. Callers have to test for it.
Displayable* AppWindow::currentDisplayable() const
{
  auto* row = dynamic_cast<QDisplayableListItem*>(m_listView->currentItem());
  return row ? row->m_displayable : nullptr;
}

// Runs whenever the current row changes. The commands are updated before anything can return, so
// they fit the new row even when there is none. A row without a displayable leaves the panel and
// the outlines as they were.
void AppWindow::ChangeSettingGUI(QTreeWidgetItem* item)
{
  UpdateObjectCommands();
  if (!item)
  {
    // Index 1 is the Object tab, which the constructor adds second.
    m_tabWidget->setTabEnabled(1, false);
    ShowObjectPanel(nullptr);
    return;
  }
  auto* row = dynamic_cast<QDisplayableListItem*>(item);
  Displayable* d = row ? row->m_displayable : nullptr;
  if (!d)
    return;
  ShowObjectPanel(d->Panel);
  if (m_scene)
  {
    // The outlines are cleared for the whole scene before one is highlighted, as the row that was
    // current before is not known here.
    for (Displayable* other : m_scene->m_displayables)
      other->UnhighlightOutline();
  }
  d->HighlightOutline();
  RenderScene();
}

void AppWindow::SaveConfigure()
{
  // Once a run: a box about a failed write is itself the last window, and closing it would
  // save and warn again.
  if (m_configureSaved)
    return;
  m_configureSaved = true;
  QString reason;
  if (m_scene && !m_scene->WriteConfigure(m_configFileName, &reason))
    DialogSeam::Critical(this, tr("Error"),
      tr("Cannot write the settings to %1: %2").arg(QDir::toNativeSeparators(m_configFileName), reason));
}

// Called by the startup timer and, if a build was running then, once more by EndVolumeBuild.
void AppWindow::OpenStartupFile()
{
  // Null and an empty name both mean that no file was given.
  if (!m_startupFileName || !*m_startupFileName)
    return;
  if (IsBuildingVolume())
  {
    // A reader dialog or a reconstruction runs below this event: open once it has returned.
    m_startupPending = true;
    return;
  }
  OpenVolumeFile(QFile::decodeName(m_startupFileName));
}

// A close during a build is refused but remembered; EndVolumeBuild asks for it again.
void AppWindow::closeEvent(QCloseEvent* event)
{
  if (m_buildDepth > 0)
  {
    // The build runs inside a slot below this event: close once it has returned.
    m_closePending = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// Builds can nest, so the calls are counted: the first locks (0 to 1), an inner one just counts (1
// to 2). Each call needs its EndVolumeBuild, on failure too, or the actions, list and object panel
// stay disabled and the window cannot be closed.
void AppWindow::BeginVolumeBuild()
{
  if (m_buildDepth++ > 0)
    return;
  m_savedActionStates.clear();
  for (QAction* a : m_buildLockedActions)
  {
    // The state is read before the action is disabled; the other way round it would be restored as
    // disabled. The guarded pointer allows for an action deleted during the build.
    m_savedActionStates.append({ QPointer<QAction>(a), a->isEnabled() });
    a->setEnabled(false);
  }
  // With the list and the panel disabled the user cannot choose another object or change its
  // settings while the build processes events.
  m_listView->setEnabled(false);
  m_objectView->setEnabled(false);
}

// Undoes the outermost BeginVolumeBuild. With a depth of 2 the first call goes to 1 and returns,
// the second goes to 0 and unlocks; a call without a build finds 0 and is ignored before the count
// can go negative.
void AppWindow::EndVolumeBuild()
{
  if (m_buildDepth == 0 || --m_buildDepth > 0)
    return;
  // Comes before UpdateObjectCommands, which then corrects Save as and the star views for the
  // object that is current now. The other way round the old states would overwrite the new ones.
  for (auto& saved : m_savedActionStates)
    if (saved.first)
      saved.first->setEnabled(saved.second);
  m_savedActionStates.clear();
  // The current object may have changed during the build (the new volume became current).
  UpdateObjectCommands();
  m_listView->setEnabled(true);
  m_objectView->setEnabled(true);
  if (m_preparingVolume)
  {
    // Gives back the extra wait cursor that EndCallback set when the reader finished.
    m_preparingVolume = false;
    if (QApplication::overrideCursor())
      QApplication::restoreOverrideCursor();
    if (m_runningAlgorithms == 0)
      statusBar()->showMessage(tr("Ready"));
  }
  // A close that was asked for wins over a startup file that waits, which is then forgotten. Both
  // run from the event loop with a delay of 0, after the slot that did the build has returned.
  if (m_closePending)
  {
    m_closePending = false;
    m_startupPending = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
  else if (m_startupPending)
  {
    m_startupPending = false;
    QTimer::singleShot(0, this, &AppWindow::OpenStartupFile);
  }
}

// ---- callbacks

void AppWindow::AbortCheckCallback(vtkObject* caller, unsigned long, void*, void*)
{
  auto* window = vtkRenderWindow::SafeDownCast(caller);
  if (!window)
    return;
  // The window in the Qt widget never reports pending events: a button pressed over the 3D view
  // since the render started is asked of the window system.
  if (window->GetEventPending() ||
    (theAppWindow && PointerProbe::ButtonPressedOver(theAppWindow->VtkWidget())))
    window->SetAbortRender(1);
}

// Works as a pair with EndCallback: the override cursors form a stack, one pushed here and one
// popped there. Renders push a cursor too but are not counted as running algorithms.
void AppWindow::StartCallback(vtkObject* caller, unsigned long, void*, void*)
{
  if (!theAppWindow)
    return;
  // A drag that goes on while the scene renders is no press that abandons the render.
  if (vtkRenderer::SafeDownCast(caller))
    PointerProbe::RememberButtons();
  else
    ++theAppWindow->m_runningAlgorithms;
  theAppWindow->statusBar()->showMessage(tr("Please wait ..."));
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void AppWindow::EndCallback(vtkObject* caller, unsigned long, void*, void*)
{
  AppWindow* w = theAppWindow;
  if (!w)
    return;
  if (!vtkRenderer::SafeDownCast(caller))
  {
    // Kept at 0 if an end arrives whose start was not counted.
    w->m_runningAlgorithms = std::max(0, w->m_runningAlgorithms - 1);
    // What a build has read is made ready for display next, which takes a while for a large
    // volume: busy until the build ends with the volume on the screen.
    if (w->IsBuildingVolume() && !w->m_preparingVolume)
    {
      // A second cursor is pushed on purpose. The start pushed one, this makes two, the restore
      // further down leaves one, and EndVolumeBuild takes that away. The flag lets this happen
      // once in a build, however many algorithms end in it.
      w->m_preparingVolume = true;
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
  }
  // Renders in between (the view repainted while a reader runs) end nothing of that.
  w->statusBar()->showMessage(
    w->m_runningAlgorithms > 0 || w->m_preparingVolume ? tr("Please wait ...") : tr("Ready"));
  if (QApplication::overrideCursor())
    QApplication::restoreOverrideCursor();
  QProgressBar* bar = w->m_progressBar;
  // After a reset the value is below the minimum, so a bar that shows nothing is left alone.
  if (bar->value() >= bar->minimum())
  {
    // QProgressBar::reset() repaints at once, and painting inside a render makes Qt's
    // compositing context current: the rest of the frame (the orientation marker, the copy to
    // the screen) would go to the wrong context and the picture come out black. After a render
    // the reset waits for the event loop.
    if (vtkRenderer::SafeDownCast(caller))
      QMetaObject::invokeMethod(bar, &QProgressBar::reset, Qt::QueuedConnection);
    else
      bar->reset();
  }
}

void AppWindow::ProgressCallback(vtkObject* caller, unsigned long, void*, void*)
{
  auto* algorithm = vtkAlgorithm::SafeDownCast(caller);
  if (!theAppWindow || !algorithm)
    return;
  double progress = algorithm->GetProgress();
  // Written as a negated comparison because each comparison with NaN is false; progress < 0.0
  // would let NaN through to the conversion to int.
  if (!(progress >= 0.0)) // also NaN
    progress = 0.0;
  // Cut to 1.0 and then truncated: 0.456 gives 45, and 1.7 gives 100.
  theAppWindow->m_progressBar->setValue(static_cast<int>(std::min(progress, 1.0) * 100));
  theAppWindow->m_progressBar->show();
  // Keeps the window alive while a reader runs, but also lets clicks, timers and close requests in
  // at this point. The build lock, the pending close and the pending startup file exist for such
  // events.
  QCoreApplication::processEvents();
}

// Makes a new volume from the part of the volume inside the box, and does nothing unless the
// caller is a box and the client data a volume.
void AppWindow::RegionCallback(vtkObject* caller, unsigned long, void* clientData, void*)
{
  auto* box = vtkBoxWidgetEx::SafeDownCast(caller);
  auto* parent = static_cast<vtkObject*>(clientData);
  auto* volume = parent ? DisplayableImageData::SafeDownCast(parent) : nullptr;
  if (!theAppWindow || !box || !volume)
    return;
  double bounds[6];
  box->GetBoxBounds(bounds);
  AppWindow* w = theAppWindow;
  // Locked from before the region is computed until it is on the screen, and unlocked also when no
  // region came of it.
  w->BeginVolumeBuild();
  DisplayableImageData* region = DisplayableImageData::NewRegion(volume, bounds);
  if (region)
    w->showNewVolume(region);
  w->EndVolumeBuild();
}

// ---- commands

void AppWindow::showNewVolume(Displayable* d)
{
  if (!d || !m_scene)
    return;
  // Added before the camera is reset and the scene rendered, so that both can take the new object
  // into account.
  m_scene->AddDisplayable(d);
  // A volume resets the camera for its style: a plain reset would undo the pole-figure camera.
  if (auto* volume = DisplayableImageData::SafeDownCast(d))
    volume->ResetCameraForStyle();
  else
    m_scene->ResetCamera();
  m_scene->Render();
}

// The common way of the load commands. The check for a running build matters although the actions
// are locked then, since other code can call the commands directly.
void AppWindow::loadVolume(int sourceType)
{
  // One build at a time; frame families of no reader in this build make nothing.
  if (IsBuildingVolume() || !DisplayableImageData::IsSourceTypeAvailable(sourceType))
    return;
  BeginVolumeBuild();
  DisplayableImageData* d = DisplayableImageData::NewFromSource(nullptr, sourceType);
  if (d)
    showNewVolume(d);
  // Reached with and without a volume, so a load that gave nothing unlocks the window as well.
  EndVolumeBuild();
}

// The number goes to loadVolume as the source type, which must be one that IsSourceTypeAvailable
// accepts; otherwise the command does nothing.
void AppWindow::LoadBrukerVolume() { loadVolume(200); }
void AppWindow::LoadStoeVolume() { loadVolume(201); }
void AppWindow::LoadMarVolume() { loadVolume(202); }
void AppWindow::LoadRigakuRAXISVolume() { loadVolume(203); }
void AppWindow::LoadRigakuCCDVolume() { loadVolume(204); }

void AppWindow::LoadRuvexVolume()
{
  QString name = QFileDialogEx::getOpenFileName(
    this, tr("Open Ruvex data file"), tr("Ruvex data file (*.ruv)\nAll (*)"));
  if (!name.isEmpty())
    OpenVolumeFile(name);
}

// True if the volume was opened and shown. False comes without a box for an empty name or during
// another build, and with a warning when the file was refused.
bool AppWindow::OpenVolumeFile(const QString& fileName)
{
  if (fileName.isEmpty() || IsBuildingVolume())
    return false;
  BeginVolumeBuild();
  // The file system's encoding, not Latin-1: folders with other letters open too.
  DisplayableImageData::Refusal refusal;
  DisplayableImageData* d = DisplayableImageData::NewFromSource(
    QFile::encodeName(fileName).constData(), DisplayableImageData::VolumeFile, &refusal);
  if (d)
    showNewVolume(d);
  // The build ends before the warning, so the window is not left locked for as long as the box
  // waits for an answer.
  EndVolumeBuild();
  if (!d)
  {
    // The file and why it was refused: a volume file that cannot be opened, or none at all.
    QString message = (refusal.NoVolumeFile ? tr("Not a Ruvex file!")
                                            : tr("The volume file cannot be opened.")) +
      QLatin1Char('\n') + QDir::toNativeSeparators(fileName);
    // The text then reads, for example, "Not a Ruvex file!", and on the next line "/data/a.ruv: "
    // followed by the reason.
    if (!refusal.Reason.empty())
      message += QStringLiteral(": ") + QString::fromStdString(refusal.Reason);
    DialogSeam::Warning(this, tr("Warning"), message);
  }
  return d != nullptr;
}

void AppWindow::ChangeVolumeName()
{
  QTreeWidgetItem* row = m_listView->currentItem();
  if (!row)
    return;
  QInputDialog dialog(this);
  dialog.setWindowTitle(tr("Rename volume"));
  dialog.setLabelText(tr("New name:"));
  dialog.setTextEchoMode(QLineEdit::Normal);
  dialog.setTextValue(QDir(QDir::homePath()).dirName());
  if (DialogSeam::Exec(dialog) != QDialog::Accepted)
    return;
  const QString name = dialog.textValue();
  // An empty name leaves the row as it is. The new name is the text of the row's first column;
  // nothing else is changed here.
  if (!name.isEmpty())
    row->setText(0, name);
}

void AppWindow::DeleteDisplayable()
{
  Displayable* d = currentDisplayable();
  if (!d || !m_scene)
    return;
  m_scene->RemoveDisplayable(d);
  RenderScene();
}

// The number picks the plot through all the export methods: 0 is the average, 1 the maximum.
void AppWindow::Export1DPlotAve() { Export1DPlot(0); }
void AppWindow::Export1DPlotMax() { Export1DPlot(1); }

// True if name may be written. If "scan" was chosen and "scan.ruv" is to be written, the two
// differ, so an existing scan.ruv is asked about here; with "scan.ruv" chosen the dialog has
// already asked.
bool AppWindow::mayReplace(const QString& chosen, const QString& name, const QString& caption)
{
  // The save dialog asked about the name it returned, not about the one with the added suffix.
  if (name == chosen || !QFileInfo::exists(name))
    return true;
  return DialogSeam::Question(
    this, caption, tr("%1 already exists.\nDo you want to replace it?").arg(name));
}

namespace
{
// The reader of d when it holds the plot (0 average, 1 maximum).
vtkDiffractionImageReader* plotReader(Displayable* d, int which)
{
  // The cast of a null or other source gives null, so objects that did not come from such a reader
  // have no plot. The average is required for either plot: a maximum without an average counts as
  // none.
  auto* r = d ? vtkDiffractionImageReader::SafeDownCast(d->Source) : nullptr;
  if (!r || !r->Plot1DAverage || (which != 0 && which != 1))
    return nullptr;
  return (which == 0 ? r->Plot1DAverage : r->Plot1DMaximum) ? r : nullptr;
}
}

// Sets the commands that depend on the current object. It has to run whenever the current row may
// have changed: ChangeSettingGUI, the constructor and the end of a build call it.
void AppWindow::UpdateObjectCommands()
{
  Displayable* d = currentDisplayable();
  double* axes[3];
  double radius = 0, waveLength = 0;
  // axes is filled just when this is true. The later uses test geometry first, and the && keeps
  // the unset pointers from being read.
  const bool geometry = d && SourceGeometry::Get(d->Source, axes, radius, waveLength);
  auto enable = [this](QObject* parent, const char* name, bool on) {
    auto* a = parent->findChild<QAction*>(QString::fromLatin1(name));
    // An action that is not found is passed over. The locked ones are left disabled during a
    // build, even if the object that became current would allow them.
    if (a && !(IsBuildingVolume() && m_buildLockedActions.contains(a)))
      a->setEnabled(on);
  };
  const bool savable = geometry && CommandRules::IsSavableSource(d->Source);
  enable(this, "actionSaveAs", savable);
  const char* views[3] = { "actionViewAStar", "actionViewBStar", "actionViewCStar" };
  for (int i = 0; i < 3; ++i)
  {
    double position[3];
    enable(this, views[i], geometry && CommandRules::StarViewPosition(axes[i], position));
  }
  QMenu* popup = m_listView->PopupMenu();
  // Renaming needs a row and nothing more, while deleting needs a displayable behind it.
  enable(popup, "popupRename", m_listView->currentItem() != nullptr);
  enable(popup, "popupSave", savable);
  enable(popup, "popupDelete", d != nullptr);
  enable(popup, "popupExportAverage", plotReader(d, 0) != nullptr);
  enable(popup, "popupExportMaximum", plotReader(d, 1) != nullptr);
}

// Compares the pointer with the scene's list and does not follow it, so it can be asked about an
// object that may have been deleted since, as after a file dialog.
bool AppWindow::isListed(Displayable* d) const
{
  return d && m_scene &&
    std::find(m_scene->m_displayables.begin(), m_scene->m_displayables.end(), d) !=
    m_scene->m_displayables.end();
}

void AppWindow::Export1DPlot(int which)
{
  Displayable* d = currentDisplayable();
  // Checked before the dialog, so the user is not asked for a file name when there is nothing to
  // export.
  if (!plotReader(d, which))
    return;
  const QString caption = which == 0 ? tr("Export 1D average plot to ASCII file")
                                     : tr("Export 1D maximum plot to ASCII file");
  const QString name =
    QFileDialogEx::getSaveFileName(this, caption, tr("ASCII (*.txt)\nAll (*.*)"));
  // The plot of the volume that was current when the command was given.
  if (!name.isEmpty() && isListed(d))
    Write1DPlot(d, which, name);
}

// Returns the name written, or an empty string if there was nothing to write or the write failed;
// a failure has then been shown in a box.
QString AppWindow::Write1DPlot(Displayable* d, int which, const QString& fileName)
{
  vtkDiffractionImageReader* reader = plotReader(d, which);
  if (!reader || fileName.isEmpty())
    return QString();
  const double* values = which == 0 ? reader->Plot1DAverage : reader->Plot1DMaximum;
  // A negative count is taken as 0 before it goes to the formatter.
  const int bins = std::max(reader->NumberOfPlot1DBins, 0);
  const QByteArray text = CommandRules::Format1DPlot(values, bins, reader->Plot1DTwoThetaRange);

  AtomicFile file;
  // The steps run in this order and the first that fails ends the chain, leaving its reason in
  // file. The plot counts as written once Commit has succeeded.
  if (!file.Open(QFile::encodeName(fileName).toStdString()) ||
    !file.Write(text.constData(), static_cast<std::size_t>(text.size())) || !file.Commit())
  {
    const QString reason = QString::fromLocal8Bit(file.Reason().c_str());
    DialogSeam::Critical(
      this, tr("Error"), tr("Cannot write the 1D plot to %1: %2").arg(fileName, reason));
    return QString();
  }
  return fileName;
}

void AppWindow::SaveRuvexVolume()
{
  Displayable* d = currentDisplayable();
  if (!d || !CommandRules::IsSavableSource(d->Source))
    return;
  const QString name = QFileDialogEx::getSaveFileName(
    this, tr("Save to Ruvex file"), tr("Ruvex data (*.ruv)\nAll (*.*)"));
  // The volume that was current when the command was given.
  if (!name.isEmpty() && isListed(d))
    SaveVolume(d, name);
}

// Returns the name under which the volume was saved, which may differ from fileName by an added
// suffix, or an empty string when there is no geometry, the user declined to replace a file, or
// the save failed.
QString AppWindow::SaveVolume(Displayable* d, const QString& fileName)
{
  double* axes[3];
  double radius = 0, waveLength = 0;
  if (!d || fileName.isEmpty() || !SourceGeometry::Get(d->Source, axes, radius, waveLength))
    return QString();
  const QString name = CommandRules::VolumeFileName(fileName);
  if (!mayReplace(fileName, name, tr("Save to Ruvex file")))
    return QString();

  // The writer goes through a temporary file beside the target: a failed save keeps an older file.
  vtkBrukerXMLImageDataWriter* writer = vtkBrukerXMLImageDataWriter::New();
  writer->SetAxisX(axes[0]);
  writer->SetAxisY(axes[1]);
  writer->SetAxisZ(axes[2]);
  writer->SetRadius(radius);
  writer->SetWaveLength(waveLength);
  // The writer is connected to the source's output port, so the volume's data are brought up to
  // date by the pipeline when Write runs.
  writer->SetInputConnection(d->Source->GetOutputPort(0));
  writer->SetFileName(QFile::encodeName(name).constData());
  const int written = writer->Write();
  // The code and the refusal are copied out before Delete, after which the writer must not be
  // used.
  const unsigned long code = writer->GetErrorCode();
  // A volume or geometry that the file cannot hold is named by the writer.
  const QString refusal = QString::fromStdString(writer->GetRefusal());
  writer->Delete();
  // Both have to be right: a return value of 1 with an error code set is still a failure.
  if (written != 1 || code != vtkErrorCode::NoError)
  {
    DialogSeam::Critical(this, tr("Error"),
      tr("Cannot save the volume to %1: %2")
        .arg(name, refusal.isEmpty() ? CommandRules::WriterFailure(code) : refusal));
    return QString();
  }
  return name;
}

// The first argument of WriteImage is the format: 0 for BMP, 1 for JPEG and 2 for TIFF.
void AppWindow::WriteBmpImage()
{
  QString name = QFileDialogEx::getSaveFileName(
    this, tr("Save to Image file"), tr("Image file (*.bmp)\nAll (*.*)"));
  if (!name.isEmpty())
    WriteImage(0, name);
}

void AppWindow::WriteJpegImage()
{
  QString name = QFileDialogEx::getSaveFileName(
    this, tr("Save to Image file"), tr("Image file (*.jpg *jpeg)\nAll (*.*)"));
  if (!name.isEmpty())
    WriteImage(1, name);
}

void AppWindow::WriteTiffImage()
{
  QString name = QFileDialogEx::getSaveFileName(
    this, tr("Save to Image file"), tr("Image file (*tif *tiff)\nAll (*.*)"));
  if (!name.isEmpty())
    WriteImage(2, name);
}

// Returns the name written or an empty string. The picture is encoded in memory first and the
// target opened after that, so a picture that cannot be encoded leaves an existing file untouched.
QString AppWindow::WriteImage(int kind, const QString& fileName)
{
  if (!m_scene || fileName.isEmpty())
    return QString();
  const QString name = CommandRules::ImageFileName(kind, fileName);
  if (name.isEmpty())
    return QString();
  if (!mayReplace(fileName, name, tr("Save to Image file")))
    return QString();
  vtkImageWriter* writer = nullptr;
  switch (kind)
  {
    case 0:
      writer = vtkBMPWriter::New();
      break;
    case 1:
      writer = vtkJPEGWriter::New();
      break;
    default:
      writer = vtkTIFFWriter::New();
      break;
  }

  // Doubles as the result: if it is still empty at the end, the picture was written.
  QString reason;
  // Until the widget has been shown there is no OpenGL context to draw the picture in.
  if (!m_scene->m_renderWindow->GetReadyForRendering())
    reason = tr("the 3D view is not on the screen");
  else
  {
    m_scene->Render();
    // The filter does not notice by itself that the window's content has changed. Without this
    // call a second screen shot could deliver the picture kept from the first.
    m_scene->m_windowToImage->Modified();
    writer->SetInputConnection(m_scene->m_windowToImage->GetOutputPort());
    QByteArray picture;
    if (encodePicture(writer, picture, reason))
    {
      AtomicFile file;
      if (!file.Open(QFile::encodeName(name).toStdString()) ||
        !file.Write(picture.constData(), static_cast<std::size_t>(picture.size())) ||
        !file.Commit())
        reason = QString::fromLocal8Bit(file.Reason().c_str());
    }
  }
  writer->Delete();
  if (!reason.isEmpty())
  {
    DialogSeam::Critical(
      this, tr("Error"), tr("Cannot write the screen shot to %1: %2").arg(name, reason));
    return QString();
  }
  return name;
}

void AppWindow::ChangeToAStarView() { ChangeToStarView(0); }
void AppWindow::ChangeToBStarView() { ChangeToStarView(1); }
void AppWindow::ChangeToCStarView() { ChangeToStarView(2); }

// Looks at the origin along one of the source's three axes, 0 to 2. It returns without moving the
// camera if the object has no geometry or the axis gives no position.
void AppWindow::ChangeToStarView(int axis)
{
  Displayable* d = currentDisplayable();
  double* axes[3];
  double radius = 0, waveLength = 0;
  if (axis < 0 || axis > 2 || !d || !m_scene ||
    !SourceGeometry::Get(d->Source, axes, radius, waveLength))
    return;
  double position[3];
  if (!CommandRules::StarViewPosition(axes[axis], position))
    return;
  vtkCamera* camera = m_scene->m_renderer->GetActiveCamera();
  // Focal point and position come first, because the test of the view-up below and
  // OrthogonalizeViewUp go by the new direction of view.
  camera->SetFocalPoint(0.0, 0.0, 0.0);
  camera->SetPosition(position);
  // A view-up along the new direction of view leaves the camera without an up direction (VTK's
  // view matrix degenerates): then the world axis least along the view becomes the view-up.
  double up[3];
  camera->GetViewUp(up);
  // For a position of length 1 this is a cosine above 0.999, an angle below about 2.6 degrees. The
  // absolute value catches a view-up that points the opposite way as well.
  if (std::abs(vtkMath::Dot(up, position)) > 0.999 * vtkMath::Norm(up))
  {
    int least = 0;
    // With position 0, 0, 1 the components of X and Y are both 0; the strict comparison keeps the
    // first, so X becomes the view-up.
    for (int i = 1; i < 3; ++i)
      if (std::abs(position[i]) < std::abs(position[least]))
        least = i;
    double e[3] = { 0, 0, 0 };
    e[least] = 1.0;
    camera->SetViewUp(e);
    // The chosen world axis need not be at a right angle to the view; this turns it so.
    camera->OrthogonalizeViewUp();
  }
  m_scene->ResetCamera();
  m_scene->Render();
}

namespace
{
// viewUp must not be parallel to position, or the camera has no up direction; the three callers
// pass vectors at right angles. The reset comes last because it works on the direction set before
// it.
void lookAlong(Scene* scene, const double position[3], const double viewUp[3])
{
  vtkCamera* camera = scene->m_renderer->GetActiveCamera();
  camera->SetFocalPoint(0.0, 0.0, 0.0);
  camera->SetPosition(position[0], position[1], position[2]);
  camera->SetViewUp(viewUp[0], viewUp[1], viewUp[2]);
  scene->ResetCamera();
  scene->Render();
}
}

// The camera stands on +X with Z up, which puts Y to the right: the view -1, 0, 0 crossed with 0,
// 0, 1 gives 0, 1, 0.
void AppWindow::ChangeToXView()
{
  const double p[3] = { 100, 0, 0 }, up[3] = { 0, 0, 1 };
  lookAlong(m_scene, p, up);
}

// From +Y with X up, Z points to the right.
void AppWindow::ChangeToYView()
{
  const double p[3] = { 0, 100, 0 }, up[3] = { 1, 0, 0 };
  lookAlong(m_scene, p, up);
}

// From +Z with Y up, X points to the right, the usual picture of a plane.
void AppWindow::ChangeToZView()
{
  const double p[3] = { 0, 0, 100 }, up[3] = { 0, 1, 0 };
  lookAlong(m_scene, p, up);
}

// The camera is turned by +90 degrees about its view-up, so on the screen the scene seems to turn
// by -90, hence the opposite sign.
void AppWindow::AzimuthMinus90()
{
  m_scene->m_renderer->GetActiveCamera()->Azimuth(90);
  // The near and far planes belong to the old position; left as they were, they could cut off
  // parts of the scene.
  m_scene->m_renderer->ResetCameraClippingRange();
  m_scene->Render();
}

void AppWindow::AzimuthPlus90()
{
  m_scene->m_renderer->GetActiveCamera()->Azimuth(-90);
  m_scene->m_renderer->ResetCameraClippingRange();
  m_scene->Render();
}

// Elevation moves the camera over the focal point but leaves the view-up alone, and after 90
// degrees the two would be parallel. The sideways vector w is the axis of that turn and does not
// change, so it is taken before the turn and gives the new view-up after it.
void AppWindow::ElevateCamera(double angle)
{
  vtkCamera* camera = m_scene->m_renderer->GetActiveCamera();
  double dop[3], up[3], w[3];
  camera->GetDirectionOfProjection(dop);
  camera->GetViewUp(up);
  vtkMath::Cross(dop, up, w);
  camera->Elevation(angle);
  camera->GetDirectionOfProjection(dop);
  // Example for +90: the view 0, 0, -1 with up 0, 1, 0 gives w = 1, 0, 0. After the turn the view
  // is 0, -1, 0, and w crossed with it gives the new up 0, 0, -1, at a right angle to the view
  // again.
  vtkMath::Cross(w, dop, up);
  camera->SetViewUp(up);
  m_scene->m_renderer->ResetCameraClippingRange();
  m_scene->Render();
}

void AppWindow::ElevationMinus90() { ElevateCamera(-90); }
void AppWindow::ElevationPlus90() { ElevateCamera(90); }

// The manual is looked for beside the program, not in the working folder: a program in /opt/ruvex
// gives /opt/ruvex/doc/index.html. Whether the file exists is not checked.
QUrl AppWindow::ManualUrl()
{
  return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/doc/index.html"));
}

void AppWindow::OnlineHelp()
{
  const QUrl url = ManualUrl();
  if (!QDesktopServices::openUrl(url))
    DialogSeam::Critical(this, tr("Error"),
      tr("Cannot show the user manual %1: no web browser could be started.")
        .arg(QDir::toNativeSeparators(url.toLocalFile())));
}

void AppWindow::About()
{
  RuvexAboutGUI dialog(nullptr);
  DialogSeam::Exec(dialog);
}
