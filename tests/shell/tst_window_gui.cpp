// The main window: its menus, tool bars and tabs, the empty scene, camera turns, screen shots,
// the list's popup menu and first-enabled-row walk, the manual, About, and the build lock.
#include "AppWindow.h"
#include "DialogSeam.h"
#include "QDisplayableListView.h"
#include "QFileDialogEx.h"
#include "RuvexAboutGUI.h"
#include "RuvexMain.h"
#include "Scene.h"
#include "StateWait.h"
#include "vtkRenderWindowGUI.h"
#include "WriteFailures.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVTKOpenGLNativeWidget.h>
#include <QtTest>

#include <vtkBMPReader.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkNew.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTIFFReader.h>
#include <vtkWindowToImageFilter.h>

#include <cmath>
#include <dlfcn.h>
#include <memory>

namespace
{
// Texts of a menu's or tool bar's entries; "-" for a separator, "name>" for a sub-menu.
QStringList entries(QWidget* w)
{
  // The entries come out in the order the widget holds its actions, so comparing this list with an
  // expected one checks order as well as wording.
  QStringList out;
  for (QAction* a : w->actions())
    out << (a->isSeparator() ? QString("-") : a->menu() ? a->text() + ">" : a->text());
  return out;
}

// Finds the sub-menu whose entry has exactly this text, mnemonic ampersand included, so "&File"
// matches where "File" does not. An entry without a menu is passed over even if its text fits, and
// null comes back when nothing matches.
QMenu* subMenu(QWidget* w, const QString& text)
{
  for (QAction* a : w->actions())
    if (a->menu() && a->text() == text)
      return a->menu();
  return nullptr;
}

// Counts the pixels of an RGB image region that are clearly not black.
int colouredPixels(vtkImageData* image, int x0, int y0, int x1, int y1)
{
  // The region is half-open: columns x0 to x1 - 1 and rows y0 to y1 - 1. It must lie inside the
  // image, whose extent is taken to start at 0 and whose scalars are read as single bytes.
  int n = 0;
  const int comps = image->GetNumberOfScalarComponents();
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
    {
      auto* p = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
      int sum = 0;
      // At most three components are added up, so an alpha channel, which is high in an opaque
      // picture, cannot make a black pixel look coloured.
      for (int c = 0; c < std::min(comps, 3); ++c)
        sum += p[c];
      // The limit is on the sum of the channels, not on each one: (40, 40, 40) gives 120 and still
      // counts as black, while (0, 0, 121) counts as coloured.
      if (sum > 120)
        ++n;
    }
  return n;
}

// Checks a picture of the empty 3D view: the orientation marker in the lower-left fifth,
// black elsewhere. VTK images have their first row at the bottom, except what VTK's TIFF reader
// gives (the file itself is top-down as TIFF says).
void checkEmptyScenePicture(vtkImageData* image, int width, int height, bool lossy, bool topDown = false)
{
  // A failing QCOMPARE or QVERIFY returns from this helper alone. The failure is recorded for the
  // running test, but the caller carries on with its next statement, so nothing after a call may
  // rely on the picture being right.
  int dims[3];
  image->GetDimensions(dims);
  QCOMPARE(dims[0], width);
  QCOMPARE(dims[1], height);
  // First row of the marker's band. For a height of 500 the band is rows 0 to 99 in a bottom-up
  // image, and rows 400 to 499 in a top-down one, where the bottom of the view comes last.
  const int y0 = topDown ? height - height / 5 : 0;
  QVERIFY(colouredPixels(image, 0, y0, width / 5, y0 + height / 5) > 20);
  // The region that must be black starts at a quarter of the width and height, while the marker is
  // looked for within a fifth. At 500 by 500 pixels the marker has 0 to 99 and this region begins
  // at 125, so the marker's edge pixels fall in the gap between them.
  const int elsewhere = colouredPixels(image, width / 4, topDown ? 0 : height / 4, width,
    topDown ? height - height / 4 : height);
  // JPEG compression can leave faint colour in black areas, so a lossy picture may have up to 49
  // stray pixels. The lossless formats must have none.
  QVERIFY2(lossy ? elsewhere < 50 : elsewhere == 0, qPrintable(QString::number(elsewhere)));
}

// One dialog that the test's handler answered in place of a user. The text stays empty for a
// dialog that is not a message box.
struct Answered
{
  QString title;
  QString text;
};
}

// Qt Test runs the private slots in the order they are declared here, and they all share one
// window. What a test leaves behind, such as the camera, the window size or the rows of the list,
// is what the next one finds, so a test that changes something others depend on has to put it
// back. Slots ending in _data supply the rows for the test of the same name.
class TestWindow : public QObject
{
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase();
  void cleanup();

  void menusToolBarsAndTabs();
  void actions_data();
  void actions();
  void emptySceneRendersWithMarker();
  void cameraTurns_data();
  void cameraTurns();
  void screenShots_data();
  void screenShots();
  void screenShotDoesNotOverwriteUnasked();
  void screenShotFailureSaysSo();
  void readerCallbacksDriveTheStatusBar();
  void keysOfTheViewShowInTheScenePanel();
  void popupMenu();
  void firstEnabledRowInPreOrder();
  void userManualUrl();
  void userManualWithoutBrowserSaysSo();
  void aboutBox();
  void panelWheelScrollsUnlessClickedInto();
  void buttonPressedOverTheViewAbortsRender();
  void volumeBuildLocksCommands(); // closes the window: last

private:
  // Stands in for the user's home folder for the whole run, so it has to outlive the window that
  // takes its configuration path from it.
  std::unique_ptr<QTemporaryDir> m_home;
  std::unique_ptr<AppWindow> m_window;
  // The dialogs answered since the last cleanup, oldest first. Tests compare its size to prove
  // that exactly one box, or none, was shown.
  QList<Answered> m_boxes;
  // What the handler returns for the next dialogs. A test sets it to No to refuse a question, and
  // cleanup() puts it back to Yes.
  int m_boxAnswer = QMessageBox::Yes;
};

void TestWindow::initTestCase()
{
  // HOME is redirected before the window is built, so the configuration file name that
  // menusToolBarsAndTabs() checks lies in this temporary folder and not in the home of whoever
  // runs the tests.
  m_home = std::make_unique<QTemporaryDir>();
  qputenv("HOME", QFile::encodeName(m_home->path()));
  QFileDialogEx::SetDefaultDirectory(m_home->path());
  m_window = std::make_unique<AppWindow>(nullptr);
  m_window->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), StateWaitMs));
  // An exposed window is not enough for the picture tests: the render window also has to have its
  // OpenGL context. Rendering or grabbing pixels before that would give nothing to compare.
  QVERIFY(QTest::qWaitFor(
    [&] { return m_window->m_scene->m_renderWindow->GetReadyForRendering(); }, StateWaitMs));
  // The handler notes the dialog and returns an answer without running it, so no test blocks on a
  // modal box. It captures this, which is why cleanupTestCase() takes it away again.
  DialogSeam::SetHandler([this](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    m_boxes.append({ d.windowTitle(), box ? box->text() : QString() });
    return m_boxAnswer;
  });
}

void TestWindow::cleanupTestCase()
{
  DialogSeam::SetHandler({});
  QFileDialogEx::SetChooser({});
  // The window is destroyed here and not left to the member's destructor, so that the check below
  // can see the global window pointer cleared while the test can still report it.
  m_window.reset();
  QVERIFY(!theAppWindow);
}

// Runs after each test function and after each data row, so every row starts with no recorded
// boxes. The chooser is removed as well because some tests install one that refers to their own
// local variables, which are gone by now.
void TestWindow::cleanup()
{
  m_boxes.clear();
  m_boxAnswer = QMessageBox::Yes;
  QFileDialogEx::SetChooser({});
}

void TestWindow::menusToolBarsAndTabs()
{
  AppWindow& w = *m_window;
  QCOMPARE(w.objectName(), QString("Ruvex"));
  QVERIFY(!w.windowIcon().isNull());
  // value(0) gives an invalid size if the icon has none, so a missing picture shows up as a failed
  // comparison and not as an access past the end of the list.
  QCOMPARE(w.windowIcon().availableSizes().value(0), QSize(32, 32));

  QCOMPARE(entries(w.menuBar()), QStringList({ "&File>", "&Viewing>", "&Help>" }));
  QMenu* file = subMenu(w.menuBar(), "&File");
  QCOMPARE(entries(file), QStringList({ "&Open>", "Save as", "-", "Screen shot>", "Quit" }));
  QMenu* open = subMenu(file, "&Open");
  QCOMPARE(entries(open), QStringList({ "Bruker", "Mar", "&Rigaku>", "Stoe", "RUVEX" }));
  QCOMPARE(entries(subMenu(open, "&Rigaku")), QStringList({ "R-AXIS", "d*TREK" }));
  QCOMPARE(entries(subMenu(file, "Screen shot")), QStringList({ "BMP", "JPEG", "TIFF" }));
  // The same list is compared with the Viewing menu and with the view tool bar further down, so
  // the two must offer the same entries, separators included, in the same order.
  const QStringList viewEntries = { "View along a*", "View along b*", "View along c*", "-",
    "View along X", "View along Y", "View along Z", "-", "Azimuth -90", "Azimuth 90",
    "Elevate -90", "Elevate 90" };
  QCOMPARE(entries(subMenu(w.menuBar(), "&Viewing")), viewEntries);
  QCOMPARE(entries(subMenu(w.menuBar(), "&Help")), QStringList({ "User manual", "About" }));

  auto* fileBar = w.findChild<QToolBar*>("fileToolBar");
  auto* viewBar = w.findChild<QToolBar*>("viewToolBar");
  QVERIFY(fileBar && viewBar);
  QCOMPARE(fileBar->windowTitle(), QString("fileToolBar"));
  QCOMPARE(viewBar->windowTitle(), QString("viewToolBar"));
  QCOMPARE(fileBar->iconSize(), QSize(16, 16));
  QCOMPARE(entries(fileBar), QStringList({ "RUVEX", "Save as" }));
  QCOMPARE(entries(viewBar), viewEntries);
  QCOMPARE(w.toolBarArea(fileBar), Qt::TopToolBarArea);

  QCOMPARE(w.m_tabWidget->count(), 2);
  QCOMPARE(w.m_tabWidget->tabText(0), QString("Scene"));
  QCOMPARE(w.m_tabWidget->tabText(1), QString("Object"));
  QVERIFY(!w.m_tabWidget->isTabEnabled(1));
  QVERIFY(w.m_tabWidget->minimumWidth() >= 405);
  auto* sceneView = qobject_cast<QScrollArea*>(w.m_tabWidget->widget(0));
  QVERIFY(sceneView && sceneView->widget() == w.m_scene->m_panel);

  QCOMPARE(w.m_listView->columnCount(), 3);
  QCOMPARE(w.m_listView->headerItem()->text(0), QString("Displayable object"));
  QCOMPARE(w.m_listView->headerItem()->text(1), QString("Data type"));
  QCOMPARE(w.m_listView->headerItem()->text(2), QString("Dimensions"));
  QCOMPARE(w.m_listView->topLevelItemCount(), 0);

  QCOMPARE(w.statusBar()->currentMessage(), QString("Ready"));
  QVERIFY(w.ProgressBar()->maximumWidth() <= 500);
  QVERIFY(w.VtkWidget()->minimumSize() == QSize(500, 500));
  // QCOMPARE needs both sides to have the same type, hence the cast to the base class that
  // renderWindow() returns.
  QCOMPARE(w.VtkWidget()->renderWindow(), static_cast<vtkRenderWindow*>(w.m_scene->m_renderWindow));
  QCOMPARE(w.ConfigFileName(), m_home->path() + "/ruvex.cfg");
}

void TestWindow::actions_data()
{
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shortcut");
  QTest::addColumn<QString>("tip");
  QTest::addColumn<QSize>("icon");
  QTest::addColumn<bool>("enabled"); // with the commands this program has today
  // A default QSize is invalid, and actions() reads that as "this command must have no icon at
  // all", not as "the size does not matter".
  const QSize none;
  // The object name doubles as the name of the data row, so a failure report says directly which
  // command is wrong.
  auto row = [](const char* n, const char* t, const char* s, const char* tip, QSize icon, bool on) {
    QTest::newRow(n) << QString(n) << QString(t) << QString(s) << QString(tip) << icon << on;
  };
  row("actionBruker", "Bruker", "Ctrl+B", "Load Bruker scan data", none, true);
  row("actionMar", "Mar", "Ctrl+A", "Load Mar scan data", none, true);
  row("actionRAXIS", "R-AXIS", "", "Load Rigaku Cylindric/flat IP data in R-AXIS format", none, true);
  row("actionDTrek", "d*TREK", "", "Load Rigaku data in d*TREK format", none, true);
  row("actionStoe", "Stoe", "Ctrl+T", "Load Stoe scan data", none, true);
  row("actionRuvex", "RUVEX", "Ctrl+M", "Load RUVEX volume data", QSize(16, 13), true);
  // Saving and the star views need a current volume: nothing is listed yet.
  row("actionSaveAs", "Save as", "Ctrl+S", "Save as RUVEX volume data", QSize(14, 14), false);
  row("actionBMP", "BMP", "", "Save screen shot in BMP", none, true);
  row("actionJPEG", "JPEG", "", "Save screen shot in JPEG", none, true);
  row("actionTIFF", "TIFF", "", "Save screen shot in TIFF", none, true);
  row("actionQuit", "Quit", "Ctrl+Q", "Quit RUVEX", none, true);
  row("actionViewAStar", "View along a*", "", "View along a*", QSize(16, 16), false);
  row("actionViewBStar", "View along b*", "", "View along b*", QSize(16, 16), false);
  row("actionViewCStar", "View along c*", "", "View along c*", QSize(16, 16), false);
  row("actionViewX", "View along X", "", "View along X", QSize(16, 16), true);
  row("actionViewY", "View along Y", "", "View along Y", QSize(16, 16), true);
  row("actionViewZ", "View along Z", "", "View along Z", QSize(16, 16), true);
  row("actionAzimuthMinus90", "Azimuth -90", "", "Azimuth -90", QSize(16, 16), true);
  row("actionAzimuthPlus90", "Azimuth 90", "", "Azimuth 90", QSize(16, 16), true);
  row("actionElevateMinus90", "Elevate -90", "", "Elevate -90", QSize(16, 16), true);
  row("actionElevatePlus90", "Elevate 90", "", "Elevate 90", QSize(16, 16), true);
  row("actionUserManual", "User manual", "F1", "User manual", none, true);
  row("actionAbout", "About", "", "About RUVEX", none, true);
}

void TestWindow::actions()
{
  QFETCH(QString, name);
  QFETCH(QString, text);
  QFETCH(QString, shortcut);
  QFETCH(QString, tip);
  QFETCH(QSize, icon);
  QFETCH(bool, enabled);
  auto* a = m_window->findChild<QAction*>(name);
  QVERIFY(a);
  QCOMPARE(a->text(), text);
  QCOMPARE(a->shortcut(), QKeySequence(shortcut));
  QCOMPARE(a->statusTip(), tip);
  QCOMPARE(a->isEnabled(), enabled);
  if (icon.isValid())
    QCOMPARE(a->icon().availableSizes().value(0), icon);
  else
    QVERIFY(a->icon().isNull());
}

void TestWindow::emptySceneRendersWithMarker()
{
  AppWindow& w = *m_window;
  QStringList messages;
  // The status bar outlives this test while the slot writes to a local list, so the connection is
  // kept in c and cut right after the one render being watched.
  auto c = connect(w.statusBar(), &QStatusBar::messageChanged,
    [&](const QString& m) { messages << m; });
  w.m_scene->Render();
  disconnect(c);
  // every render says so in the status bar, and leaves no busy cursor behind
  QCOMPARE(messages, QStringList({ "Please wait ...", "Ready" }));
  QVERIFY(!QApplication::overrideCursor());

  vtkWindowToImageFilter* grab = w.m_scene->m_windowToImage;
  // The filter's pipeline cannot tell that the contents of the window changed. Without Modified(),
  // Update() could hand back the picture of an earlier grab.
  grab->Modified();
  grab->Update();
  const int* size = w.m_scene->m_renderWindow->GetSize();
  checkEmptyScenePicture(grab->GetOutput(), size[0], size[1], false);
}

void TestWindow::cameraTurns_data()
{
  // The commands are short keys that cameraTurns() translates into action names. They are
  // triggered from left to right, each turn starting from where the one before left the camera.
  QTest::addColumn<QStringList>("commands");
  QTest::addColumn<QVector<double>>("direction"); // focal point to camera, normalised
  QTest::addColumn<QVector<double>>("viewUp");
  using V = QVector<double>;
  QTest::newRow("X") << QStringList{ "X" } << V{ 1, 0, 0 } << V{ 0, 0, 1 };
  QTest::newRow("Y") << QStringList{ "Y" } << V{ 0, 1, 0 } << V{ 1, 0, 0 };
  QTest::newRow("Z") << QStringList{ "Z" } << V{ 0, 0, 1 } << V{ 0, 1, 0 };
  // "Azimuth -90" turns by +90 degrees about the view-up (right-handed), "Azimuth 90" by -90.
  QTest::newRow("Z, Azimuth -90") << QStringList{ "Z", "Az-90" } << V{ 1, 0, 0 } << V{ 0, 1, 0 };
  QTest::newRow("Z, Azimuth 90") << QStringList{ "Z", "Az90" } << V{ -1, 0, 0 } << V{ 0, 1, 0 };
  // Traced from Z, where the camera is at (0, 0, 1): the first Azimuth 90 takes it to (-1, 0, 0),
  // the second to (0, 0, -1), and Azimuth -90 brings it back to (-1, 0, 0). The view-up is the
  // axis of these turns and stays (0, 1, 0).
  QTest::newRow("two Azimuth 90, one Azimuth -90")
    << QStringList{ "Z", "Az90", "Az90", "Az-90" } << V{ -1, 0, 0 } << V{ 0, 1, 0 };
  // Elevating over the top keeps the view-up perpendicular to the new direction of view.
  QTest::newRow("X, Elevate 90") << QStringList{ "X", "El90" } << V{ 0, 0, 1 } << V{ -1, 0, 0 };
  // Elevate 90 makes the old view-up the new direction and the negated old direction the new
  // view-up; Elevate -90 does the reverse. Here direction (1, 0, 0) with view-up (0, 0, 1) becomes
  // direction (0, 0, -1) with view-up (1, 0, 0).
  QTest::newRow("X, Elevate -90") << QStringList{ "X", "El-90" } << V{ 0, 0, -1 } << V{ 1, 0, 0 };
  QTest::newRow("Y, Elevate 90") << QStringList{ "Y", "El90" } << V{ 1, 0, 0 } << V{ 0, -1, 0 };
  QTest::newRow("four Elevate 90 come round")
    << QStringList{ "Z", "El90", "El90", "El90", "El90" } << V{ 0, 0, 1 } << V{ 0, 1, 0 };
}

void TestWindow::cameraTurns()
{
  QFETCH(QStringList, commands);
  QFETCH(QVector<double>, direction);
  QFETCH(QVector<double>, viewUp);
  AppWindow& w = *m_window;
  const QMap<QString, QString> actionOf = { { "X", "actionViewX" }, { "Y", "actionViewY" },
    { "Z", "actionViewZ" }, { "Az-90", "actionAzimuthMinus90" }, { "Az90", "actionAzimuthPlus90" },
    { "El-90", "actionElevateMinus90" }, { "El90", "actionElevatePlus90" } };
  // Each row begins with X, Y or Z, which set the whole view whatever it was before. That makes
  // the rows independent of the camera left by an earlier row or test.
  for (const QString& c : commands)
    w.findChild<QAction*>(actionOf[c])->trigger();

  vtkCamera* camera = w.m_scene->m_renderer->GetActiveCamera();
  double p[3], f[3], up[3];
  camera->GetPosition(p);
  camera->GetFocalPoint(f);
  camera->GetViewUp(up);
  double d[3] = { p[0] - f[0], p[1] - f[1], p[2] - f[2] };
  // The distance to the camera is not under test, so it is divided out before the comparison. The
  // view-up is compared as it is, so it must also have unit length.
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  QVERIFY(len > 0);
  for (int i = 0; i < 3; ++i)
  {
    QVERIFY2(std::abs(f[i]) < 1e-9, "focal point leaves the origin");
    QVERIFY2(std::abs(d[i] / len - direction[i]) < 1e-6, qPrintable(QString("direction %1 %2 %3")
                                                                 .arg(d[0] / len).arg(d[1] / len).arg(d[2] / len)));
    QVERIFY2(std::abs(up[i] - viewUp[i]) < 1e-6,
      qPrintable(QString("view-up %1 %2 %3").arg(up[0]).arg(up[1]).arg(up[2])));
  }
}

void TestWindow::screenShots_data()
{
  // kind is 0 for BMP, 1 for JPEG and 2 for TIFF, and serves as an index into the action and
  // filter lists in screenShots(). typed is the name given to the file chooser, written the name
  // the file must end up with.
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("written");
  QTest::newRow("bmp, suffix added") << 0 << "shot" << "shot.bmp";
  QTest::newRow("bmp in capitals kept") << 0 << "a.BMP" << "a.BMP";
  QTest::newRow("jpeg kept in any case") << 1 << "b.JpEg" << "b.JpEg";
  QTest::newRow("jpg kept") << 1 << "c.jpg" << "c.jpg";
  // An ending that is not accepted for the format is not replaced but kept as part of the name,
  // with the default suffix added after it: "d.jpe" becomes "d.jpe.jpg".
  QTest::newRow("jpe gets jpg") << 1 << "d.jpe" << "d.jpe.jpg";
  QTest::newRow("tiff kept") << 2 << "e.tiff" << "e.tiff";
  QTest::newRow("tif added") << 2 << "f" << "f.tif";
  QTest::newRow("tif in capitals kept") << 2 << "g.TIF" << "g.TIF";
  QTest::newRow("folder with blanks and non-Latin-1 name") << 0 << QString::fromUtf8("dir ä/снимок 1")
                                                         << QString::fromUtf8("dir ä/снимок 1.bmp");
}

void TestWindow::screenShots()
{
  QFETCH(int, kind);
  QFETCH(QString, typed);
  QFETCH(QString, written);
  AppWindow& w = *m_window;
  QTemporaryDir dir;
  // Only the row with the non-Latin-1 name writes in here, but the folder can be made for all of
  // them: the count of leftovers below looks at plain files in the picture's own folder, so an
  // empty sub-folder does not disturb it.
  QDir(dir.path()).mkpath(QString::fromUtf8("dir ä"));
  // A fixed view makes the marker look the same in each row, so the pixel counts do not depend on
  // how an earlier test left the camera.
  w.findChild<QAction*>("actionViewZ")->trigger();

  QString caption, filter;
  // The chooser answers with a name only when it is asked for a file to save and with the main
  // window as parent. Any other request gets an empty name, as if cancelled, and the test then
  // fails for want of a file.
  QFileDialogEx::SetChooser([&](QFileDialogEx::Kind k, QWidget* parent, const QString& cap,
                              const QString&, const QString& flt) {
    caption = cap;
    filter = flt;
    return k == QFileDialogEx::Kind::Save && parent == &w ? dir.filePath(typed) : QString();
  });
  const char* shotActions[] = { "actionBMP", "actionJPEG", "actionTIFF" };
  w.findChild<QAction*>(shotActions[kind])->trigger();
  QCOMPARE(caption, QString("Save to Image file"));
  const QStringList filters = { "Image file (*.bmp)\nAll (*.*)", "Image file (*.jpg *jpeg)\nAll (*.*)",
    "Image file (*tif *tiff)\nAll (*.*)" };
  QCOMPARE(filter, filters[kind]);
  QVERIFY(m_boxes.isEmpty());

  const QString path = dir.filePath(written);
  QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
  QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files).size(), 1); // nothing else left behind
  // Each format is read back by the VTK reader made for it, and CanReadFile() must accept the file
  // first. A picture written in the wrong format under the right suffix would be refused there.
  vtkSmartPointer<vtkImageReader2> reader;
  if (kind == 0)
    reader = vtkSmartPointer<vtkBMPReader>::New();
  else if (kind == 1)
    reader = vtkSmartPointer<vtkJPEGReader>::New();
  else
    reader = vtkSmartPointer<vtkTIFFReader>::New();
  // The VTK readers take the path as bytes in the file system's encoding. The array is held in a
  // variable so that the pointers taken from it stay valid for the calls below.
  const QByteArray name = QFile::encodeName(path);
  QVERIFY(reader->CanReadFile(name.constData()));
  reader->SetFileName(name.constData());
  reader->Update();
  const int* size = w.m_scene->m_renderWindow->GetSize();
  // JPEG is the lossy format, and VTK's TIFF reader gives its rows top-down here, hence the two
  // flags.
  checkEmptyScenePicture(reader->GetOutput(), size[0], size[1], kind == 1, kind == 2);
}

void TestWindow::screenShotDoesNotOverwriteUnasked()
{
  AppWindow& w = *m_window;
  QTemporaryDir dir;
  const QString existing = dir.filePath("old.bmp");
  {
    // The inner block closes the file at its end, which makes sure its contents are on disk before
    // the screen shot is tried over it.
    QFile f(existing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
  }
  // "old" becomes "old.bmp" after the dialog, which never asked about that name.
  m_boxAnswer = QMessageBox::No;
  // An empty result means that nothing was written. Together with the contents read back below,
  // this shows that No leaves the old file alone.
  QVERIFY(w.WriteImage(0, dir.filePath("old")).isEmpty());
  QCOMPARE(m_boxes.size(), 1);
  QVERIFY(m_boxes[0].text.contains(existing));
  QFile f(existing);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), QByteArray("keep me"));
  f.close();

  m_boxes.clear();
  m_boxAnswer = QMessageBox::Yes;
  QCOMPARE(w.WriteImage(0, dir.filePath("old")), existing);
  QCOMPARE(m_boxes.size(), 1);
  // The old contents were 7 bytes long, so a size above 1000 shows that a picture has taken their
  // place.
  QVERIFY(QFileInfo(existing).size() > 1000);

  // A name that already had its suffix was the dialog's to confirm: no second question.
  m_boxes.clear();
  QCOMPARE(w.WriteImage(0, existing), existing);
  QVERIFY(m_boxes.isEmpty());
}

void TestWindow::screenShotFailureSaysSo()
{
  AppWindow& w = *m_window;
  QTemporaryDir dir;
  const QString target = dir.filePath("no such folder/shot.tif");
  QVERIFY(w.WriteImage(2, target).isEmpty());
  QCOMPARE(m_boxes.size(), 1);
  QCOMPARE(m_boxes[0].title, QString("Error"));
  // The box must name the file, followed by a colon and something more. The wording of the reason
  // is left open, but an empty one fails.
  QVERIFY2(m_boxes[0].text.contains(target + ": ") && !m_boxes[0].text.endsWith(": "),
    qPrintable(m_boxes[0].text)); // the file and the reason

  // Cancelling the dialog writes nothing and says nothing.
  m_boxes.clear();
  // An empty name is what the chooser gives when the user cancels. The generic lambda takes
  // whatever arguments the chooser is called with.
  QFileDialogEx::SetChooser([](auto...) { return QString(); });
  w.findChild<QAction*>("actionJPEG")->trigger();
  QVERIFY(m_boxes.isEmpty());

  // A disk that fills up one byte before the end of the picture, then a full one (where a small
  // disk can be mounted): one box with the file and the reason, the picture that was there
  // stays, nothing else is left.
  const char* suffixes[3] = { ".bmp", ".jpg", ".tif" };
  qint64 sizes[3];
  for (int kind = 0; kind < 3; ++kind)
  {
    // A full-size picture of each kind is written first to learn its length, which sets the limit
    // for the filling disk. The view must not change in between, or the later picture could need a
    // different number of bytes.
    const QString shot = w.WriteImage(kind, dir.filePath(QString("size") + suffixes[kind]));
    sizes[kind] = QFileInfo(shot).size();
    QVERIFY(sizes[kind] > 100);
  }
  // The file size limit is tried before the mounted disk because QSKIP ends the whole test
  // function: where no disk can be mounted, the first case has still been checked.
  for (const bool full : { false, true })
  {
    const QString folder = dir.filePath(full ? "full" : "filling");
    QVERIFY(QDir().mkpath(folder));
    const std::unique_ptr<SmallDisk> disk =
      full ? std::make_unique<SmallDisk>(QFile::encodeName(folder).toStdString()) : nullptr;
    if (disk && !disk->Mounted())
      QSKIP(disk->WhyNot().c_str());
    // The old pictures have to be in place before the disk is filled, as there would be no room
    // for them afterwards.
    for (const char* suffix : suffixes)
    {
      QFile f(folder + "/old" + suffix);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("old picture");
    }
    if (disk)
      QVERIFY(disk->Fill());
    // Listed after the disk was filled, so whatever filling it left there is in both lists. Hidden
    // files are included so that a leftover temporary file with a leading dot would be noticed
    // too.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (int kind = 0; kind < 3; ++kind)
    {
      const QString target = folder + "/old" + suffixes[kind];
      m_boxes.clear();
      {
        // If a picture takes 5000 bytes, the limit is 4999: nearly everything can be written and
        // the failure comes at the very end, where it is easiest to miss. The block keeps the
        // limit to this one call, away from the checks that follow.
        FileSizeLimit limit(full ? RLIM_INFINITY : sizes[kind] - 1);
        // The target already carries its suffix, so no question about replacing it is asked, and
        // the one box counted below has to be the error.
        QVERIFY2(w.WriteImage(kind, target).isEmpty(), suffixes[kind]);
      }
      QCOMPARE(m_boxes.size(), 1);
      const QString text = "Cannot write the screen shot to " + target + ": ";
      if (full)
        QCOMPARE(m_boxes[0].text, text + "No space left on device");
      else
        QVERIFY2(m_boxes[0].text.startsWith(text) && m_boxes[0].text.size() > text.size(),
          qPrintable(m_boxes[0].text));
      QFile f(target);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), QByteArray("old picture"));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  }
}

void TestWindow::readerCallbacksDriveTheStatusBar()
{
  AppWindow& w = *m_window;
  // No file is read here. The reader merely serves as a source of events, fired by hand in the
  // order a real read would send them.
  vtkSmartPointer<vtkImageReader2> reader = vtkSmartPointer<vtkBMPReader>::New();
  reader->AddObserver(vtkCommand::StartEvent, w.m_startCommand);
  reader->AddObserver(vtkCommand::EndEvent, w.m_endCommand);
  reader->AddObserver(vtkCommand::ProgressEvent, w.m_progressCommand);

  bool eventsRan = false;
  // A timer of zero length fires as soon as events are processed. Nothing in this test does so
  // before the flag is checked, so the flag can be set only if the callbacks themselves let events
  // through.
  QTimer::singleShot(0, [&] { eventsRan = true; });
  reader->InvokeEvent(vtkCommand::StartEvent);
  QCOMPARE(w.statusBar()->currentMessage(), QString("Please wait ..."));
  QVERIFY(QApplication::overrideCursor());
  // The fraction is shown as a whole percentage with the rest cut off: 0.427 is 42.7 percent and
  // must appear as 42, not 43.
  reader->UpdateProgress(0.427);
  QCOMPARE(w.ProgressBar()->value(), 42);
  QVERIFY(w.ProgressBar()->isVisible());
  QVERIFY(eventsRan); // the window stays alive while a volume is built
  reader->InvokeEvent(vtkCommand::EndEvent);
  QCOMPARE(w.statusBar()->currentMessage(), QString("Ready"));
  QVERIFY(!QApplication::overrideCursor());
  // One below the minimum is the value QProgressBar takes when it is reset, so this tells a
  // cleared bar from one standing at zero.
  QCOMPARE(w.ProgressBar()->value(), w.ProgressBar()->minimum() - 1);
  reader->InvokeEvent(vtkCommand::EndEvent); // an extra end pops nothing
  QVERIFY(!QApplication::overrideCursor());

  // After a render the reset waits for the event loop (see the empty-scene picture test).
  reader->UpdateProgress(0.5);
  w.m_scene->Render();
  QTRY_COMPARE_WITH_TIMEOUT(w.ProgressBar()->value(), w.ProgressBar()->minimum() - 1, StateWaitMs);
}

void TestWindow::keysOfTheViewShowInTheScenePanel()
{
  // VTK's own keys in the 3D view: '3' switches stereo, 'i' the laboratory frame.
  AppWindow& w = *m_window;
  vtkRenderWindowGUI* panel = w.m_scene->m_renderWindowGUI;
  vtkGenericOpenGLRenderWindow* window = w.m_scene->m_renderWindow;
  vtkOrientationMarkerWidget* marker = w.m_scene->m_orientationMarker;
  // The loop below expects to start with stereo off and the marker on. It toggles each of them
  // twice and so leaves both as it found them.
  QVERIFY(!window->GetStereoRender() && marker->GetEnabled());
  QVERIFY(!panel->checkBox4->isChecked() && !panel->comboBox1->isEnabled());
  QVERIFY(panel->labFrame->isChecked());
  // Each key redraws the view: what was last rendered shows the marker exactly when it is on.
  int renders = 0;
  vtkNew<vtkCallbackCommand> counter;
  counter->SetClientData(&renders);
  counter->SetCallback(
    [](vtkObject*, unsigned long, void* count, void*) { ++*static_cast<int*>(count); });
  window->AddObserver(vtkCommand::EndEvent, counter);
  // Grabs the marker's corner without rendering again. With the filter's usual extra render the
  // picture would be up to date even if the key press had not redrawn the view, and the check
  // would prove nothing.
  auto markerPixelsShown = [&] {
    vtkNew<vtkWindowToImageFilter> shown;
    shown->SetInput(window);
    shown->ShouldRerenderOff();
    shown->Update();
    const int* size = window->GetSize();
    return colouredPixels(shown->GetOutput(), 0, 0, size[0] / 5, size[1] / 5);
  };
  for (bool on : { true, false })
  {
    // The count is taken before the key is sent, because the redraw may happen during the key
    // event or later from the event loop. The wait further down accepts either.
    int before = renders;
    QTest::keyClick(w.VtkWidget(), '3');
    QCOMPARE(window->GetStereoRender(), on ? 1 : 0);
    QCOMPARE(panel->checkBox4->isChecked(), on);
    QCOMPARE(panel->comboBox1->isEnabled(), on);
    QCOMPARE(panel->comboBox1->currentText(), QString("Red/Blue"));
    QTRY_VERIFY_WITH_TIMEOUT(renders > before, StateWaitMs);
    before = renders;
    // The two switches run in opposite directions: in the round where stereo goes on, this key
    // turns the marker off, and in the second round it brings the marker back.
    QTest::keyClick(w.VtkWidget(), 'i');
    QCOMPARE(marker->GetEnabled(), on ? 0 : 1);
    QCOMPARE(panel->labFrame->isChecked(), !on);
    QTRY_VERIFY_WITH_TIMEOUT(renders > before, StateWaitMs);
    const int markerPixels = markerPixelsShown();
    QVERIFY2(on ? markerPixels == 0 : markerPixels > 20, qPrintable(QString::number(markerPixels)));
  }
  // The observer writes to a local counter, so it has to go before this function returns; the next
  // render would otherwise write to a dead variable.
  window->RemoveObserver(counter);
}

void TestWindow::popupMenu()
{
  QDisplayableListView* list = m_window->m_listView;
  QMenu* menu = list->PopupMenu();
  QCOMPARE(entries(menu), QStringList({ "Rename volume", "Save", "Delete", "Export 1D Plot Average",
                            "Export 1D Plot Maximum" }));
  QWidget* shown = nullptr;
  bool firstUnderCursor = false;
  // The menu runs its own event loop, so the event sent below does not return while the menu is
  // open. This timer fires inside that loop, looks at the menu and closes it, which lets the test
  // go on.
  QTimer::singleShot(100, [&] {
    shown = QApplication::activePopupWidget();
    if (shown == menu)
      firstUnderCursor =
        menu->actionGeometry(menu->actions().first()).contains(menu->mapFromGlobal(QCursor::pos()));
    if (shown)
      shown->close();
  });
  // over the empty list, wherever the click was
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 200), list->mapToGlobal(QPoint(5, 200)));
  QApplication::sendEvent(list->viewport(), &event);
  QCOMPARE(shown, static_cast<QWidget*>(menu));
  QVERIFY(firstUnderCursor);
}

void TestWindow::firstEnabledRowInPreOrder()
{
  QDisplayableListView* list = m_window->m_listView;
  auto* a = new QDisplayableListItem(list, "a");
  // The child rows are made without a list and join it through their parent. In pre-order the tree
  // then reads a, a1, a2, b, c.
  auto* a1 = new QDisplayableListItem(nullptr, "a1");
  auto* a2 = new QDisplayableListItem(nullptr, "a2");
  a->addChild(a1);
  a->addChild(a2);
  auto* b = new QDisplayableListItem(list, "b");
  auto* c = new QDisplayableListItem(list, "c");

  // a row, then the rows below it, then the rows after it
  a->setDisabled(true); // its rows are disabled with it
  QVERIFY(list->SelectFirstEnabledItem());
  QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(b));
  a->setDisabled(false);
  a1->setDisabled(true);
  // The walk can also begin at a given row: a1 itself is disabled, so its next sibling a2 is
  // chosen.
  QVERIFY(QDisplayableListItem::SelectFirstEnabledFrom(a1));
  QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(a2));
  a2->setDisabled(true);
  // Rows b and c are enabled at this point, yet the result is false: a walk begun at a1 covers a1
  // and the siblings after it but does not climb to the rows that follow their parent. The current
  // row stays a2.
  QVERIFY(!QDisplayableListItem::SelectFirstEnabledFrom(a1)); // no enabled row from a1 on
  QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(a2));
  // Moving the current row to c first makes the next check meaningful, since the walk must then
  // visibly go back to the top of the list.
  list->setCurrentItem(c);
  QVERIFY(list->SelectFirstEnabledItem());
  QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(a));
  a->setDisabled(true);
  b->setDisabled(true);
  c->setDisabled(true);
  QVERIFY(!list->SelectFirstEnabledItem()); // all disabled: nothing changes
  QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(a));

  // Rows without a displayable only render when ticked; the Object tab stays as it was.
  c->setDisabled(false);
  c->SetOn(true);
  QVERIFY(!m_window->m_tabWidget->isTabEnabled(1));

  // Clearing the list deletes its rows, so the pointers a to c must not be used after this.
  list->clear();
  QVERIFY(!list->SelectFirstEnabledItem());
  QVERIFY(!m_window->m_tabWidget->isTabEnabled(1));
  QVERIFY(!m_window->m_objectPanel);
}

// Receives the URL in place of a browser. QDesktopServices calls its handler by slot name, which
// is why this has to be a QObject with a slot and not a plain function.
class UrlCatcher : public QObject
{
  Q_OBJECT
public:
  QList<QUrl> urls;
public slots:
  void open(const QUrl& url) { urls << url; }
};

void TestWindow::userManualUrl()
{
  UrlCatcher catcher;
  // The handler is in place just for this one trigger and is removed before the checks: a failed
  // check leaves the function, and Qt would be left with a pointer to a destroyed catcher.
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  m_window->findChild<QAction*>("actionUserManual")->trigger();
  QDesktopServices::unsetUrlHandler("file");
  QCOMPARE(catcher.urls.size(), 1);
  const QUrl url = catcher.urls[0];
  QVERIFY(url.isLocalFile());
  QCOMPARE(url.toLocalFile(), QCoreApplication::applicationDirPath() + "/doc/index.html");
  // The local path alone would hide extra parts of the URL, such as a query or a fragment.
  // Comparing the whole URL shows that there are none.
  QCOMPARE(url, QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/doc/index.html"));
}

void TestWindow::userManualWithoutBrowserSaysSo()
{
  // No program that could show the page can be found.
  QTemporaryDir emptyBin;
  const QByteArray path = qgetenv("PATH");
  const QByteArray browser = qgetenv("BROWSER");
  // Qt looks for a browser along PATH and in these variables. With an empty folder as the whole
  // path and the variables gone, it finds none.
  qputenv("PATH", QFile::encodeName(emptyBin.path()));
  qunsetenv("BROWSER");
  qunsetenv("DEFAULT_BROWSER");
  m_boxes.clear();
  m_window->findChild<QAction*>("actionUserManual")->trigger();
  // The environment is restored before the first check, because a failed check returns at once and
  // would leave the later tests without a usable PATH. BROWSER is set again only if it had been
  // set before.
  qputenv("PATH", path);
  if (!browser.isNull())
    qputenv("BROWSER", browser);
  QCOMPARE(m_boxes.size(), 1);
  QCOMPARE(m_boxes[0].title, QString("Error"));
  QVERIFY2(m_boxes[0].text.contains(QCoreApplication::applicationDirPath() + "/doc/index.html") &&
      m_boxes[0].text.contains("browser"),
    qPrintable(m_boxes[0].text));
}

void TestWindow::aboutBox()
{
  QString title, text;
  QImage logo;
  bool modalAndParentless = false;
  // For this test the dialog is really run, unlike with the usual handler. Its texts and logo are
  // copied into local variables so that they can be checked after the command has returned.
  DialogSeam::SetHandler([&](QDialog& d) {
    auto* about = qobject_cast<RuvexAboutGUI*>(&d);
    if (!about)
      return 0;
    title = about->windowTitle();
    text = about->textLabel2->text();
    logo = about->label_2->pixmap(Qt::ReturnByValue).toImage();
    modalAndParentless = !about->parentWidget();
    // The click has to be queued before exec(), which blocks. It is delivered once the dialog's
    // own event loop runs, and exec() then returns.
    QTimer::singleShot(0, about->pushButton, &QPushButton::click);
    return about->exec(); // OK ends it
  });
  const QSize before = m_window->size();
  m_window->findChild<QAction*>("actionAbout")->trigger();
  // The usual handler comes back before any check, since this test's handler refers to local
  // variables and a failed check would leave it installed.
  DialogSeam::SetHandler([this](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    m_boxes.append({ d.windowTitle(), box ? box->text() : QString() });
    return m_boxAnswer;
  });
  QCOMPARE(title, QString("RUVEX"));
  QVERIFY(text.contains("RUVEX") && text.contains("Version 3.0"));
  QVERIFY(modalAndParentless);
  QCOMPARE(logo.size(), QSize(32, 32));
  // Both pictures are brought to the same pixel format first, so that the comparison is about
  // their pixels and not about how each was stored.
  QCOMPARE(logo.convertToFormat(QImage::Format_ARGB32),
    m_window->windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32));
  QCOMPARE(m_window->size(), before);
}

namespace
{
// Presses and releases pointer buttons as a user would, through the X server's XTEST extension
// (loaded at run time: only its library is installed, not its headers).
struct FakePointer
{
  // The display is opened only after both libraries and all five functions were found. If anything
  // is missing, display stays null, and the test takes that as the sign to skip.
  FakePointer()
  {
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst)
      return;
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    sync = reinterpret_cast<int (*)(void*, int)>(dlsym(x11, "XSync"));
    close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
    // Without the headers the compiler cannot check these signatures, so each one has to match the
    // C function it names. Pointers to the display are passed as plain void pointers.
    motion = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(
      dlsym(xtst, "XTestFakeMotionEvent"));
    button = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
      dlsym(xtst, "XTestFakeButtonEvent"));
    // A null name makes Xlib take the display from the environment. This is a connection of its
    // own, separate from the one Qt uses.
    display = open && sync && close && motion && button ? open(nullptr) : nullptr;
  }
  ~FakePointer()
  {
    if (display)
      close(display);
  }
  // The point is in coordinates of the whole screen, and -1 stands for the screen the pointer is
  // already on. Like press(), this may be called only when display is not null.
  void moveTo(const QPoint& p)
  {
    motion(display, -1, p.x(), p.y(), 0);
    // XSync waits until the server has handled the request. Without it the next look at the
    // pointer, made over another connection, could still see the old state.
    sync(display, 0);
  }
  void press(bool down)
  {
    // Button 1 is the left one. The server holds it down until it is told otherwise, so each press
    // needs its release, or the button would stay down for the rest of the session.
    button(display, 1, down ? 1 : 0, 0);
    sync(display, 0);
  }
  void* x11 = nullptr;
  void* xtst = nullptr;
  void* display = nullptr;
  int (*sync)(void*, int) = nullptr;
  int (*close)(void*) = nullptr;
  int (*motion)(void*, int, int, int, unsigned long) = nullptr;
  int (*button)(void*, unsigned, int, unsigned long) = nullptr;
};
}

void TestWindow::buttonPressedOverTheViewAbortsRender()
{
  FakePointer pointer;
  if (!pointer.display)
    QSKIP("The X server offers no XTEST extension");
  AppWindow& w = *m_window;
  vtkRenderWindow* window = w.m_scene->m_renderWindow;
  QWidget* view = w.VtkWidget();
  // Asks the callback directly, as VTK would in the middle of a render. The flag is cleared first,
  // so the result comes from this call alone.
  auto check = [&] {
    window->SetAbortRender(0);
    AppWindow::AbortCheckCallback(window, vtkCommand::AbortCheckEvent, nullptr, nullptr);
    return window->GetAbortRender();
  };
  const QPoint inside = view->mapToGlobal(view->rect().center());
  const QPoint outside = w.statusBar()->mapToGlobal(w.statusBar()->rect().center());

  // Sends the start and end callbacks as a pair, so that no busy cursor or status message is left
  // over. What the start learned about the buttons must still hold for the checks after it: a
  // button pressed later aborts, one already held does not.
  auto renderStarts = [&] {
    AppWindow::StartCallback(w.m_scene->m_renderer, vtkCommand::StartEvent, &w, nullptr);
    AppWindow::EndCallback(w.m_scene->m_renderer, vtkCommand::EndEvent, &w, nullptr);
  };

  pointer.moveTo(inside);
  renderStarts();
  QCOMPARE(check(), 0);
  pointer.press(true);
  QCOMPARE(check(), 1);
  // A drag: the button was down when the render started.
  renderStarts();
  QCOMPARE(check(), 0);
  pointer.press(false);
  QCOMPARE(check(), 0);
  // A button pressed elsewhere leaves the render alone.
  pointer.moveTo(outside);
  renderStarts();
  pointer.press(true);
  QCOMPARE(check(), 0);
  pointer.press(false);
  // The presses were real, so their events are still on the way to the window. They are dealt with
  // here and the flag is cleared, so that neither reaches the tests that follow.
  QCoreApplication::processEvents();
  window->SetAbortRender(0);
}

void TestWindow::volumeBuildLocksCommands()
{
  AppWindow& w = *m_window;
  const QStringList locked = { "actionBruker", "actionMar", "actionRAXIS", "actionDTrek",
    "actionStoe", "actionRuvex", "actionSaveAs", "actionViewAStar", "actionViewBStar",
    "actionViewCStar" };
  QMap<QString, bool> before;
  for (QAction* a : w.findChildren<QAction*>())
    if (!a->objectName().isEmpty())
      before[a->objectName()] = a->isEnabled();
  // Pretend the locked commands were available, as they will be once volumes exist.
  for (const QString& name : locked)
    w.findChild<QAction*>(name)->setEnabled(true);

  // Builds are counted, not just flagged: two begins need two ends. After the first end below the
  // commands must still be locked.
  w.BeginVolumeBuild();
  w.BeginVolumeBuild(); // nested (a region built from inside a build) is fine
  for (const QString& name : locked)
    QVERIFY2(!w.findChild<QAction*>(name)->isEnabled(), qPrintable(name));
  for (const char* free : { "actionBMP", "actionViewX", "actionAzimuthPlus90", "actionQuit",
         "actionUserManual", "actionAbout" })
    QVERIFY(w.findChild<QAction*>(free)->isEnabled());
  QVERIFY(!w.m_listView->isEnabled());
  QVERIFY(!w.m_objectView->isEnabled());

  // Quitting while the build runs waits for it.
  w.findChild<QAction*>("actionQuit")->trigger();
  QVERIFY(w.isVisible());
  w.EndVolumeBuild();
  QVERIFY(!w.findChild<QAction*>("actionBruker")->isEnabled());
  QVERIFY(w.isVisible());
  w.EndVolumeBuild();
  // The loaders come back; saving and the star views follow the current object (none).
  const QStringList objectCommands = { "actionSaveAs", "actionViewAStar", "actionViewBStar",
    "actionViewCStar" };
  // The commands were all enabled by hand above, so a plain restoring of that state would fail
  // here. Those that need a current object must come back disabled because nothing is listed.
  for (const QString& name : locked)
    QCOMPARE(w.findChild<QAction*>(name)->isEnabled(), !objectCommands.contains(name));
  QVERIFY(w.m_listView->isEnabled());
  QVERIFY(w.m_objectView->isEnabled());
  // The close that was put off may come from the event loop after the last end, hence the wait.
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), StateWaitMs);
}

void TestWindow::panelWheelScrollsUnlessClickedInto()
{
  AppWindow& w = *m_window;
  const QSize size = w.size();
  // A window this low makes the scene panel taller than its view, which gives the scroll bar a
  // range to move in. The old size is restored at the end.
  w.resize(size.width(), 420);
  w.m_tabWidget->setCurrentIndex(0);
  auto* view = qobject_cast<QScrollArea*>(w.m_tabWidget->widget(0));
  QVERIFY(view);
  QScrollBar* bar = view->verticalScrollBar();
  QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, StateWaitMs);
  bar->setValue(0);

  QComboBox* combo = nullptr;
  // Any combo box that can react to the wheel will do: it must be enabled, visible and have a
  // second entry to move to.
  for (QComboBox* c : view->widget()->findChildren<QComboBox*>())
    if (c->isEnabled() && c->isVisible() && c->count() > 1)
      combo = c;
  QVERIFY(combo);
  combo->setCurrentIndex(0);
  QApplication::setActiveWindow(&w);
  // The focus is parked in the list first, so that a combo box that takes it on the wheel event
  // would be found out.
  w.m_listView->setFocus();
  QTRY_VERIFY_WITH_TIMEOUT(w.m_listView->hasFocus(), StateWaitMs);
  auto wheel = [&] {
    const QPoint at = combo->rect().center();
    // An angle of -120 is one notch of an ordinary wheel turned towards the user: it scrolls a
    // panel down, or moves a combo box from entry 0 to entry 1.
    QWheelEvent e(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
      Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system: Qt gives the focus by policy only for such wheels.
    QSpontaneKeyEvent::setSpontaneous(&e);
    // The event goes through notify() directly because sendEvent() would clear the spontaneous
    // mark set just above.
    qApp->notify(combo, &e);
  };

  // Not clicked into: the wheel scrolls the panel, and neither the value nor the focus moves.
  wheel();
  QCOMPARE(combo->currentIndex(), 0);
  QVERIFY(!combo->hasFocus());
  QVERIFY(bar->value() > 0);

  // Clicked into: the wheel changes the value as usual.
  combo->setFocus();
  QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus(), StateWaitMs);
  wheel();
  QCOMPARE(combo->currentIndex(), 1);

  combo->setCurrentIndex(0);
  w.resize(size);
}

int main(int argc, char** argv)
{
  // Qt wants a default surface format to be chosen before the application object exists, so this
  // call cannot move below the next line.
  RuvexPrepareSurfaceFormat();
  QApplication app(argc, argv);
  // On Unix the QApplication constructor sets the process locale from the environment. A number
  // format chosen before it would be lost, so this call has to come after.
  RuvexUseCNumbers();
  // One test closes the main window while the run goes on. Closing the last window must not ask
  // the application to quit in the middle of a wait.
  app.setQuitOnLastWindowClosed(false);
  TestWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_window_gui.moc"
