// The whole program, run in-process: start, show, quit, configuration file and shutdown lines.
#include "DecodedVideo.h"
#include "DefaultConfigText.h"
#include "FifoWatch.h"
#include "PanelInput.h"
#include "PermissionsInForce.h"
#include "AppWindow.h"
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "QDisplayableListView.h"
#include "QFileDialogEx.h"
#include "RuvexMain.h"
#include "Scene.h"
#include "StateWait.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkMPEG2WriterGUI.h"
#include "vtkRenderWindowGUI.h"
#include "vtkRenderWindowInteractorGUI.h"
#include "vtkRendererGUI.h"

#include <QAction>
#include <QColorDialog>
#include <QImage>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QVTKInteractor.h>
#include <QtTest>

#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkInteractorStyleImage.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <climits>
#include <clocale>
#include <memory>
#include <cmath>
#include <dlfcn.h>
#include <cstdio>
#include <unistd.h>

namespace
{
// Runs the complete program inside the test process and checks what it shows, prints and leaves on
// disk. Most tests prepare a temporary home folder, pass a callback to runRuvex that works on the
// live window, and after shutdown examine the return code, the captured output and ruvex.cfg. A
// second run in the same home shows whether settings come back. Since the runs share one process,
// dialog handlers, the atShown hook, the locale and environment variables are global state that a
// test has to put back before the next run.
struct RunResult
{
  // What RuvexMain returned.
  int rc = 0;
  // Everything written to file descriptor 1 during the run, whether through stdio or directly.
  QByteArray out;
};

// Runs the program with HOME at home, calls during() once the window is up and has rendered,
// then ends it the way quit says ("action": File > Quit, "close": the window's close button).
// Runs as the window is shown, before the event loop gets to the start-up timer.
std::function<void(AppWindow&)> atShown;

// Returns after the program has shut down completely, so during must copy out what is checked
// later: the window and its scene are gone by then. The caller's hooks are kept except onShown,
// which is replaced here. A startupFile, if given, becomes the single command-line argument, in
// encoded form.
RunResult runRuvex(const QString& home, std::function<void(AppWindow&)> during,
  const QString& quit = "action", RuvexMainHooks hooks = {}, QByteArray startupFile = {})
{
  qputenv("HOME", QFile::encodeName(home));
  QFileDialogEx::SetDefaultDirectory(home); // what start-up does before main for this HOME

  // The arguments need writable buffers that outlive the call, and argv ends with a null pointer
  // in both cases.
  QByteArray arg0 = "ruvex";
  char* argv[] = { arg0.data(), startupFile.isEmpty() ? nullptr : startupFile.data(), nullptr };
  int argc = startupFile.isEmpty() ? 1 : 2;

  hooks.onShown = [&](AppWindow& w) {
    if (atShown)
      atShown(w);
    // A zero timer delays the rest until the event loop runs, so the callback acts on a running
    // program as a user would. It belongs to the window and dies with it.
    QTimer::singleShot(0, &w, [&w, during, quit] {
      QVERIFY(QTest::qWaitForWindowExposed(&w, StateWaitMs));
      // Rendering before the OpenGL surface is ready would have nothing to draw on, so being
      // exposed is not enough.
      QVERIFY(QTest::qWaitFor(
        [&] { return w.m_scene->m_renderWindow->GetReadyForRendering(); }, StateWaitMs));
      w.m_scene->Render();
      // A failed QVERIFY inside during returns from during alone, so the program is still told to
      // quit below.
      if (during)
        during(w);
      if (quit == "action")
        w.findChild<QAction*>("actionQuit")->trigger();
      else
        w.close();
    });
  };

  RunResult r;
  // Text buffered before the run has to go to the real output first, or it would end up in the
  // captured bytes.
  std::fflush(stdout);
  QTemporaryFile sink;
  sink.open();
  // The real standard output is kept under another descriptor while number 1 points to the
  // temporary file.
  const int saved = dup(1);
  dup2(sink.handle(), 1);
  r.rc = RuvexMain(argc, argv, hooks);
  // Flushed while descriptor 1 still leads to the file; after the switch back the last lines, such
  // as those of the destructor, would be missing from the capture.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  sink.seek(0);
  r.out = sink.readAll();
  return r;
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An 8 x 6 x 4 volume file of axes 100 along x, y and z.
bool writeVolumeFile(const QString& path)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  // Extents are inclusive point indices, so 0 to 7 is 8 points.
  image->SetExtent(0, 7, 0, 5, 0, 3);
  image->SetSpacing(40, 40, 40);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* v = static_cast<unsigned short*>(image->GetScalarPointer());
  // The values rise by 50 from voxel to voxel and end at 191 * 50 = 9550, well inside 16 bits.
  for (int i = 0; i < 8 * 6 * 4; ++i)
    v[i] = static_cast<unsigned short>(i * 50);
  auto writer = vtkSmartPointer<vtkBrukerXMLImageDataWriter>::New();
  writer->SetInputData(image);
  const double a[3] = { 100, 0, 0 }, b[3] = { 0, 100, 0 }, c[3] = { 0, 0, 100 };
  writer->SetAxisX(a);
  writer->SetAxisY(b);
  writer->SetAxisZ(c);
  writer->SetRadius(51.2);
  writer->SetWaveLength(0.71073);
  writer->SetFileName(QFile::encodeName(path).constData());
  writer->Write();
  // Write itself reports nothing here; the error code, 0 for success, tells whether the file was
  // written.
  return writer->GetErrorCode() == 0;
}

// Printed as the window is destroyed. Tests look for it at the end of the output: that shows both
// that the destructor ran and that nothing was printed after it.
const QByteArray DestructorLines =
  QByteArray(56, '=') + "\nIn AppWindow::~AppWindow()\n" + QByteArray(56, '=') + "\n";
}

// Qt Test runs the slots in the order of their declaration and calls a test once for each row of
// its _data partner. A failing QCOMPARE or QVERIFY returns from the function at once, which is why
// global state is often restored ahead of the checks.
class TestApp : public QObject
{
  Q_OBJECT

private slots:
  void noOpenGLExitsWithMinusOne();
  void programWithoutDisplayOrOpenGLSaysSo_data();
  void programWithoutDisplayOrOpenGLSaysSo();
  void firstRunWritesTheDefaultFile();
  void changedSettingsSurviveARestart();
  void damagedConfigurationNeverStopsTheProgram_data();
  void damagedConfigurationNeverStopsTheProgram();
  void refusedSettingsFileStartsWithDefaults_data();
  void refusedSettingsFileStartsWithDefaults();
  void unwritableSettingsWarnOnceAndQuit_data();
  void unwritableSettingsWarnOnceAndQuit();
  void unreadableSettingsAreKept();
  void homeOutsideLatin1();
  void startupFileThatIsNoVolume();
  void startupFileOpensAfterTheTimer();
  void numbersInTheCLocale();
  void settingsChangedInThePanelsSurviveARestart();
  void projectionBoxShowsTheCameraAndTheFileKeepsTheChoice();
  void recordingRunningAtShutdownIsFinished();
};

void TestApp::noOpenGLExitsWithMinusOne()
{
  // Static because the message handler is a plain function pointer: its lambda cannot capture a
  // local.
  static QStringList warnings;
  warnings.clear();
  QtMessageHandler old = qInstallMessageHandler(
    [](QtMsgType type, const QMessageLogContext&, const QString& msg) {
      if (type == QtWarningMsg)
        warnings << msg;
    });
  QByteArray arg0 = "ruvex";
  char* argv[] = { arg0.data(), nullptr };
  int argc = 1;
  RuvexMainHooks hooks;
  bool windowBuilt = false;
  // Overrides the OpenGL check, so the exit path is taken even on a machine that has OpenGL.
  hooks.hasOpenGL = [] { return false; };
  hooks.onShown = [&](AppWindow&) { windowBuilt = true; };
  const int rc = RuvexMain(argc, argv, hooks);
  // Put back before the checks, as one that fails leaves the function.
  qInstallMessageHandler(old);
  QCOMPARE(rc, -1);
  QVERIFY(!windowBuilt);
  QVERIFY(!theAppWindow);
  QVERIFY(warnings.contains("This system has no OpenGL support. Exiting."));
}

void TestApp::programWithoutDisplayOrOpenGLSaysSo_data()
{
  // An empty platform means that QT_QPA_PLATFORM stays unset, which leaves the choice to Qt.
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("message");
  QTest::newRow("no display") << QString() << "no display is set";
  // Qt's offscreen platform has no OpenGL here: the real check takes the exit path.
  QTest::newRow("offscreen") << "offscreen" << "This system has no OpenGL support. Exiting.";
}

// Starts the built program as a process of its own, because Qt ends the process itself when it
// finds no display.
void TestApp::programWithoutDisplayOrOpenGLSaysSo()
{
  QFETCH(QString, platform);
  QFETCH(QString, message);
  // The link /proc/self/exe leads to this test's binary; the program is expected in the
  // neighbouring folder named shell.
  const QString program = QFileInfo("/proc/self/exe").canonicalPath() + "/../shell/ruvex";
  if (!QFileInfo(program).isExecutable())
    QSKIP("the ruvex program is not built");
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The test's own display settings would be inherited otherwise and the program would start
  // normally.
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  if (!platform.isEmpty())
    env.insert("QT_QPA_PLATFORM", platform);
  env.insert("HOME", home.path());
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, QStringList());
  QVERIFY(p.waitForFinished(StateWaitMs));
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  // An exit status keeps the low 8 bits, so -1 arrives as 255.
  QCOMPARE(p.exitCode(), 255);
  QVERIFY2(p.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
  // A start that fails this early must not leave a settings file behind.
  QVERIFY(!QFileInfo::exists(home.filePath("ruvex.cfg")));
}

void TestApp::firstRunWritesTheDefaultFile()
{
  QTemporaryDir home;
  QString title, status;
  bool objectTabEnabled = true;
  // The window's state is copied out here, as it no longer exists when runRuvex returns.
  const RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    title = w.windowTitle();
    status = w.statusBar()->currentMessage();
    objectTabEnabled = w.m_tabWidget->isTabEnabled(1);
    // A picture of the screen for whoever looks into the test's data folder.
    const QByteArray data = qgetenv("RUVEX_TEST_DATA");
    if (!data.isEmpty())
      QGuiApplication::primaryScreen()
        ->grabWindow(0, 0, 0, w.frameGeometry().right() + 1, w.frameGeometry().bottom() + 1)
        .save(QFile::decodeName(data) + "/ruvex-window.png");
  });
  QCOMPARE(r.rc, 0);
  QCOMPARE(title, QString("RUVEX --- Visualization of X-Ray Diffraction in 3D Reciprocal Space"));
  QCOMPARE(status, QString("Ready"));
  QVERIFY(!objectTabEnabled);
  // The spelling is the program's own, and has to match it. Other tests search for the misspelt
  // word to tell this message from the rest.
  QVERIFY2(r.out.contains("Ruvex doesn't have a cofigure file\n"), r.out.constData());
  QVERIFY2(r.out.endsWith(DestructorLines), r.out.constData());
  QVERIFY(!theAppWindow);

  // The data directory of a first run is the home folder itself.
  const QByteArray expected = defaultConfigText(QFile::encodeName(home.path()));
  QCOMPARE(readFile(home.filePath("ruvex.cfg")), expected);
}

// The first run changes settings and closes by the window's button; the second reads them from the
// live objects and quits by the menu, so both ways out are covered.
void TestApp::changedSettingsSurviveARestart()
{
  QTemporaryDir home;
  const QString dataDir = home.filePath("frames of crystal 7");
  QVERIFY(QDir().mkpath(dataDir));

  // First run: change settings the way the panels and the dialogs do, then close the window.
  RunResult r = runRuvex(
    home.path(),
    [&](AppWindow& w) {
      Scene* s = w.m_scene;
      s->m_renderer->SetBackground(0.25, 0.5, 0.75);
      // The projection is kept as the user chose it in its box (viewing styles switch the
      // camera's own).
      choose(s->m_rendererGUI->comboBox1, 1);
      s->m_renderWindow->SetStereoRender(1);
      s->m_renderWindow->SetStereoType(VTK_STEREO_ANAGLYPH);
      vtkInteractorStyleImage* style = vtkInteractorStyleImage::New();
      s->m_interactor->SetInteractorStyle(style);
      // The interactor holds its own reference to the style; this releases the one that New gave.
      style->Delete();
      // Answers the folder dialog without showing it. Choosing a folder this way makes it the
      // default directory, which the settings file then has to contain.
      QFileDialogEx::SetChooser([&](auto...) { return dataDir; });
      QFileDialogEx::getExistingDirectory(&w, "frames");
      // Removed again, as it holds a reference to a local of this test.
      QFileDialogEx::SetChooser({});
    },
    "close");
  QCOMPARE(r.rc, 0);
  QVERIFY(r.out.endsWith(DestructorLines));
  const QByteArray written = readFile(home.filePath("ruvex.cfg"));
  QVERIFY(written.contains("Default_Data_Directory \t\t " + QFile::encodeName(dataDir) + "\n"));

  // Second run: the same settings are live again, and are written back unchanged.
  double bg[3] = { 0, 0, 0 };
  // The -1 values cannot be mistaken for real results, so a callback that did not run fails the
  // checks.
  int parallel = -1, stereo = -1, stereoType = -1, capable = -1, offered = -1;
  QString styleClass, dialogStart;
  r = runRuvex(home.path(), [&](AppWindow& w) {
    Scene* s = w.m_scene;
    capable = s->m_renderWindow->GetStereoCapableWindow();
    offered = s->m_renderWindowGUI->comboBox1->count();
    s->m_renderer->GetBackground(bg);
    parallel = s->m_renderer->GetActiveCamera()->GetParallelProjection();
    stereo = s->m_renderWindow->GetStereoRender();
    stereoType = s->m_renderWindow->GetStereoType();
    styleClass = s->m_interactor->GetInteractorStyle()->GetClassName();
    dialogStart = QFileDialogEx::GetDefaultDirectory();
  });
  QCOMPARE(r.rc, 0);
  QVERIFY(!r.out.contains("cofigure"));
  QCOMPARE(bg[0], 0.25);
  QCOMPARE(bg[1], 0.5);
  QCOMPARE(bg[2], 0.75);
  QCOMPARE(parallel, 0);
  QCOMPARE(stereo, 1);
  QCOMPARE(stereoType, VTK_STEREO_ANAGLYPH);
  // The surface asks for no quad buffers: the window does not claim them, and crystal eyes is
  // not offered.
  QCOMPARE(capable, 0);
  QCOMPARE(offered, 5);
  QCOMPARE(styleClass, QString("vtkInteractorStyleImage"));
  // runRuvex sets the default directory to the home folder before each start, so this value can
  // only have come from the settings file.
  QCOMPARE(dialogStart, dataDir);
  // Reading and writing back must be stable to the byte, or the file would drift from run to run.
  QCOMPARE(readFile(home.filePath("ruvex.cfg")), written);
}

void TestApp::damagedConfigurationNeverStopsTheProgram_data()
{
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("style");      // interaction style live after start
  QTest::addColumn<QByteArray>("rewritten"); // expected in the file written at the end
  QByteArray junk;
  // The multiplication wraps at 32 bits and the top byte is kept, which looks random yet gives the
  // same 65536 bytes on every run.
  for (int i = 0; i < 65536; ++i)
    junk += char((i * 2654435761u) >> 24);
  QTest::newRow("binary junk") << junk << "vtkInteractorStyleJoystickCamera"
                               << QByteArray("Style \t\t 0\n");
  // Style 7 does not exist, so the program falls back to 0 instead of keeping the number.
  QTest::newRow("unknown style number")
    << QByteArray("vtkRenderWindowInteractor \t\t Style \t\t 7\nvtkRenderWindowInteractor \t\t Target \t\t 0\n")
    << "vtkInteractorStyleJoystickCamera"
    << QByteArray("Style \t\t 0\nvtkRenderWindowInteractor \t\t Target \t\t 0\n");
  // Single spaces are accepted as separators too. Target 5 is brought to 1 and still selects the
  // actor variant of the style.
  QTest::newRow("actor target")
    << QByteArray("vtkRenderWindowInteractor Style 1\nvtkRenderWindowInteractor Target 5\n")
    << "vtkInteractorStyleTrackballActor" << QByteArray("Style \t\t 1\nvtkRenderWindowInteractor \t\t Target \t\t 1\n");
  // The viewing style and the acceleration type are not in the rewritten text; the test checks
  // both on the live scene.
  QTest::newRow("out-of-range enumerations")
    << QByteArray("vtkRenderWindow StereoType 99\nDisplayableImageData ViewingStyle 42\n"
                  "DisplayableImageData HardwareAccelerationType -3\n")
    << "vtkInteractorStyleJoystickCamera"
    << QByteArray("StereoType \t\t 2\nvtkRenderWindowInteractor");
  // Three kinds of repair in one file: the huge eye angle goes back to the default 1.5, the
  // 524288-letter directory must not be written back at full length, and a backing store of 9
  // becomes 1.
  QTest::newRow("values beyond what the panels allow")
    << "vtkCamera EyeAngle 1e308\nQFileDialogEx Default_Data_Directory /" +
      QByteArray(1 << 19, 'd') + "\nvtkRenderer BackingStore 9\n"
    << "vtkInteractorStyleJoystickCamera"
    << QByteArray("BackingStore \t\t 1\nvtkCamera \t\t ParallelProjection \t\t 1\n"
                  "vtkCamera \t\t EyeAngle \t\t 1.500000\n");
  // Empty content tells the test to create a folder under the file's name.
  QTest::newRow("folder in place of the file") << QByteArray() << "vtkInteractorStyleJoystickCamera"
                                               << QByteArray();
}

void TestApp::damagedConfigurationNeverStopsTheProgram()
{
  QFETCH(QByteArray, content);
  QFETCH(QString, style);
  QFETCH(QByteArray, rewritten);
  QTemporaryDir home;
  const QString cfg = home.filePath("ruvex.cfg");
  if (content.isEmpty())
    QVERIFY(QDir().mkpath(cfg));
  else
  {
    QFile f(cfg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  QString liveStyle;
  int viewing = -1, accel = -1;
  QStringList boxes;
  // Records title and text of a message box and answers OK without showing it, so no run can hang
  // on a dialog.
  DialogSeam::SetHandler([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    boxes << d.windowTitle() + ": " + (box ? box->text() : QString());
    return int(QMessageBox::Ok);
  });
  const RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    liveStyle = w.m_scene->m_interactor->GetInteractorStyle()->GetClassName();
    viewing = w.m_scene->m_viewingStyle;
    accel = w.m_scene->m_hardwareAccelerationType;
  });
  DialogSeam::SetHandler({});
  QCOMPARE(r.rc, 0);
  QCOMPARE(liveStyle, style);
  QCOMPARE(viewing, 0);
  QCOMPARE(accel, 1);
  QVERIFY(r.out.endsWith(DestructorLines));
  if (content.isEmpty())
  {
    // A folder cannot be replaced by the file: the failure is said, the program still ends well.
    QVERIFY2(r.out.contains("Ruvex couldn't write the configure file "), r.out.constData());
    QCOMPARE(boxes.size(), 1);
    // The second condition asks for a reason after the colon, not just the path.
    QVERIFY2(boxes[0].startsWith("Error: Cannot write the settings to " + cfg + ": ") &&
        !boxes[0].endsWith(": "),
      qPrintable(boxes[0]));
    QVERIFY(QFileInfo(cfg).isDir());
    QVERIFY2(r.out.contains("Ruvex couldn't read the configure file " + QFile::encodeName(cfg) +
               ": a folder, not a file; it starts with the default settings\n"),
      r.out.constData());
  }
  else
  {
    QVERIFY2(readFile(cfg).contains(rewritten), readFile(cfg).constData());
    // With a PATH_MAX of 4096, as on Linux, this allows less than 8192 bytes, far below the half
    // megabyte that one row puts in.
    QVERIFY(readFile(cfg).size() < 2 * PATH_MAX); // nothing huge is ever written back
    QCOMPARE(boxes, QStringList());
  }
}

void TestApp::refusedSettingsFileStartsWithDefaults_data()
{
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason"); // in the one line printed at start
  QTest::newRow("fifo") << "fifo" << "a FIFO (named pipe), not a regular file";
  QTest::newRow("link to a device") << "device" << "a device, not a regular file";
  // One byte over the limit of 1048576, the smallest size that is refused.
  QTest::newRow("larger than any settings file")
    << "oversized" << "1048577 bytes, larger than a settings file can be (1048576 bytes)";
}

void TestApp::refusedSettingsFileStartsWithDefaults()
{
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  QTemporaryDir home;
  const QString cfg = home.filePath("ruvex.cfg");
  std::unique_ptr<FifoWatch> fifo;
  if (kind == "fifo")
  {
    // Should the start wait on it after all, the watch lets it go on with an end of file.
    fifo = std::make_unique<FifoWatch>(QFile::encodeName(cfg).toStdString());
    QVERIFY(fifo->Made());
  }
  else if (kind == "device")
    QVERIFY(QFile::link("/dev/zero", cfg));
  else
  {
    QFile f(cfg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file begins with a valid entry, and resize pads the rest. An eye angle of 1.5 instead of
    // 3 later shows that nothing was taken from it.
    f.write("vtkCamera EyeAngle 3\n");
    QVERIFY(f.resize(RuvexConfig::MaxFileSize + 1));
  }

  QStringList boxes;
  DialogSeam::SetHandler([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    boxes << d.windowTitle() + ": " + (box ? box->text() : QString());
    return int(QMessageBox::Ok);
  });
  double eye = 0;
  const RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    eye = w.m_scene->m_renderer->GetActiveCamera()->GetEyeAngle();
    // Nothing is ever written through a link to a device.
    if (kind == "device")
      QVERIFY(QFile::remove(cfg));
  });
  DialogSeam::SetHandler({});
  QCOMPARE(r.rc, 0);
  QVERIFY2(r.out.endsWith(DestructorLines), r.out.constData());
  QCOMPARE(eye, 1.5);
  const QByteArray said = "Ruvex couldn't read the configure file " + QFile::encodeName(cfg) + ": " +
    reason.toUtf8() + "; it starts with the default settings\n";
  // Said once and not repeated when the settings are written at the end.
  QVERIFY2(r.out.contains(said) && r.out.count("couldn't read") == 1, r.out.constData());
  // The misspelt word belongs to the message for a missing file, which would be wrong here:
  // something does exist under that name.
  QVERIFY2(!r.out.contains("cofigure"), r.out.constData());
  if (kind == "fifo")
  {
    // The start did not wait on the pipe, so the watch had no need to let it go.
    QVERIFY(!fifo->Released());
    // Not replaced either: one box says so, and the program ends.
    QCOMPARE(boxes, QStringList({ "Error: Cannot write the settings to " + cfg +
                      ": a FIFO (named pipe), not a regular file" }));
    QCOMPARE(r.out.count("couldn't write"), 1);
    // The pipe is still there and was not swapped for a regular file.
    QVERIFY(!QFileInfo(cfg).isFile() && QFileInfo::exists(cfg));
  }
  else
  {
    QCOMPARE(boxes, QStringList());
    // Only the pipe stays in place; the oversized file is replaced by the defaults.
    QCOMPARE(readFile(cfg), defaultConfigText(QFile::encodeName(home.path())));
  }
}

void TestApp::unwritableSettingsWarnOnceAndQuit_data()
{
  QTest::addColumn<QString>("kind");
  QTest::newRow("folder") << "folder";
  QTest::newRow("dangling link") << "dangling link";
  QTest::newRow("home not writable") << "home not writable";
}

void TestApp::unwritableSettingsWarnOnceAndQuit()
{
  QFETCH(QString, kind);
  QTemporaryDir home;
  const QString cfg = home.filePath("ruvex.cfg");
  if (kind == "folder")
    QVERIFY(QDir().mkpath(cfg));
  else if (kind == "dangling link")
    QVERIFY(QFile::link(home.filePath("gone/ruvex.cfg"), cfg));
  else
  {
    // Permissions do not bind the super-user, so the write would succeed and no warning come.
    if (geteuid() == 0)
      QSKIP("the super-user writes into any folder");
    // Read and search remain allowed, so the program can start; creating a file in the folder is
    // not.
    QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ExeOwner));
  }

  // The box is shown for real and answered by its OK button: closing it closes the program's
  // last window once more. A box that keeps coming back is counted, and only the first few shown.
  QStringList boxes;
  DialogSeam::SetHandler([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    boxes << d.windowTitle() + ": " + (box ? box->text() : QString());
    // From the fourth box on the answer comes without showing it, which lets a loop of warnings
    // end and be reported by the count.
    if (!box || boxes.size() > 3)
      return int(QMessageBox::Ok);
    // Queued before exec() so that the click is delivered by the box's own event loop; after
    // exec() it would come too late.
    QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    return box->exec();
  });
  const RunResult r = runRuvex(home.path(), {});
  DialogSeam::SetHandler({});
  // Write permission is given back before the checks, so that the temporary folder can be removed
  // even when one fails.
  QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QCOMPARE(r.rc, 0);
  QVERIFY2(r.out.endsWith(DestructorLines), r.out.constData());
  QCOMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].startsWith("Error: Cannot write the settings to " + cfg + ": "), qPrintable(boxes[0]));
}

// A settings file that cannot be read keeps the settings it holds: the program starts with the
// defaults, and at the end says once why it does not write them over the file.
void TestApp::unreadableSettingsAreKept()
{
  QTemporaryDir home;
  const QString cfg = home.filePath("ruvex.cfg");
  // Differs from the default of 1.5, so a file overwritten with defaults would be noticed.
  const QByteArray mine = "vtkCamera \t\t EyeAngle \t\t 3.000000\n";
  {
    QFile f(cfg);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(mine) == mine.size());
  }
  // An empty set of flags is mode 000: not even the owner may read the file.
  QVERIFY(QFile::setPermissions(cfg, {}));
  QStringList boxes;
  RunResult r;
  {
    const PermissionsInForce permissions;
    // Where permissions are not enforced the file would simply be read, and the test would prove
    // nothing.
    if (!permissions.InForce())
      QSKIP(permissions.WhyNot().c_str());
    // Tries the very access that the program must be refused, in case mode 000 has no effect after
    // all.
    if (QFile(cfg).open(QIODevice::ReadOnly))
      QSKIP("a file of mode 000 is read all the same here");
    DialogSeam::SetHandler([&](QDialog& d) {
      auto* box = qobject_cast<QMessageBox*>(&d);
      boxes << d.windowTitle() + ": " + (box ? box->text() : QString());
      return int(QMessageBox::Ok);
    });
    r = runRuvex(home.path(), {});
    DialogSeam::SetHandler({});
  }
  // The test itself has to read the file again for the comparison.
  QVERIFY(QFile::setPermissions(cfg, QFile::ReadOwner | QFile::WriteOwner));
  QCOMPARE(readFile(cfg), mine);
  QCOMPARE(r.rc, 0);
  QVERIFY2(r.out.contains("Ruvex couldn't read the configure file " + QFile::encodeName(cfg) +
             ": Permission denied; it starts with the default settings\n"),
    r.out.constData());
  QCOMPARE(boxes, QStringList({ "Error: Cannot write the settings to " + cfg +
                    ": it could not be read at start (Permission denied), and writing over it "
                    "would lose the settings it holds" }));
}

void TestApp::homeOutsideLatin1()
{
  QTemporaryDir base;
  // Cyrillic and Chinese letters have no place in Latin-1, so a path that passed through it on the
  // way to the file or back would be damaged.
  const QString home = base.filePath(QString::fromUtf8("дом 家"));
  QVERIFY(QDir().mkpath(home));
  const QString data = home + QString::fromUtf8("/Ωmega frames");
  QVERIFY(QDir().mkpath(data));
  // Changes the directory while the program runs; it is written at exit.
  runRuvex(home, [&](AppWindow&) { QFileDialogEx::SetDefaultDirectory(data); });
  const QByteArray cfg = readFile(home + "/ruvex.cfg");
  QVERIFY(cfg.contains("Default_Data_Directory \t\t " + data.toUtf8() + "\n"));

  QString start;
  // This run starts with the default directory set to home, so finding the other folder proves
  // that it was read from the file.
  runRuvex(home, [&](AppWindow&) { start = QFileDialogEx::GetDefaultDirectory(); });
  QCOMPARE(start, data);
}

void TestApp::startupFileThatIsNoVolume()
{
  QTemporaryDir home;
  const QString text = home.filePath("notes ä.txt");
  {
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a volume\n");
  }
  QStringList boxes;
  bool windowCameFirst = false; // the window comes first, the file a second later
  DialogSeam::SetHandler([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    boxes << d.windowTitle() + ": " + (box ? box->text() : QString());
    windowCameFirst = theAppWindow && theAppWindow->isVisible();
    return int(QMessageBox::Ok);
  });
  QByteArray arg = QFile::encodeName(text);
  bool listedNothing = false;
  int boxesAtFirst = -1;
  // Runs as the window is shown and before the event loop, so it sees the state ahead of the
  // start-up timer: no box yet.
  atShown = [&](AppWindow&) { boxesAtFirst = boxes.size(); };
  const RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    // The file is opened by a timer, so the callback has to wait for the box; quitting at once
    // could end the run before it.
    QVERIFY(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, StateWaitMs));
    listedNothing = w.m_listView->topLevelItemCount() == 0 && w.isVisible();
  }, "action", {}, arg);
  DialogSeam::SetHandler({});
  QCOMPARE(r.rc, 0);
  QCOMPARE(boxes, QStringList({ "Warning: Not a Ruvex file!\n" + text + ": The file is not VTK XML image data." }));
  // The hook refers to locals of this test and would otherwise be called by the next run.
  atShown = {};
  QVERIFY(listedNothing);
  QVERIFY(windowCameFirst);
  QCOMPARE(boxesAtFirst, 0);
}

void TestApp::startupFileOpensAfterTheTimer()
{
  QTemporaryDir home;
  // The letter outside ASCII also tests that the argument is decoded from the file system's
  // encoding.
  const QString path = home.filePath("crystal ä.ruv");
  QVERIFY(writeVolumeFile(path));
  QStringList boxes;
  DialogSeam::SetHandler([&](QDialog& d) {
    boxes << d.windowTitle();
    return int(QMessageBox::Ok);
  });
  int rowsAtFirst = -1;
  QString name, dims;
  bool objectTab = false, panelShown = false;
  atShown = [&](AppWindow& w) { rowsAtFirst = w.m_listView->topLevelItemCount(); }; // window first
  runRuvex(home.path(), [&](AppWindow& w) {
    // The row appears when the timer has opened the file, some time after the window.
    QVERIFY(QTest::qWaitFor([&] { return w.m_listView->topLevelItemCount() > 0; }, StateWaitMs));
    QTreeWidgetItem* row = w.m_listView->topLevelItem(0);
    name = row->text(0);
    dims = row->text(2);
    objectTab = w.m_tabWidget->isTabEnabled(1);
    panelShown = w.m_objectPanel != nullptr;
  }, "action", {}, QFile::encodeName(path));
  // Cleared before the checks, because a failed one returns and would leave a hook that points to
  // dead locals.
  atShown = {};
  DialogSeam::SetHandler({});
  QCOMPARE(rowsAtFirst, 0);
  QCOMPARE(boxes, QStringList());
  QCOMPARE(name, QString("crystal ä.ruv"));
  // The file has 8 x 6 x 4 points; the list shows the intervals between them, one less in each
  // direction.
  QCOMPARE(dims, QString("7 x 5 x 3"));
  QVERIFY(objectTab && panelShown);
}

// QApplication takes over the locale of the environment on Unix, where German would write 0,5. The
// test runs the program in such an environment and expects points in printing, reading and
// writing.
void TestApp::numbersInTheCLocale()
{
  QTemporaryDir locales;
  const QString target = locales.filePath("de_DE.UTF-8");
  // A negative result means that localedef did not start or crashed. Its exit code is not trusted
  // beyond that: the folder it should create decides.
  if (QProcess::execute("localedef", { "-i", "de_DE", "-f", "UTF-8", target }) < 0 ||
    !QFileInfo(target).isDir())
    QSKIP("cannot build a de_DE locale here");
  qputenv("LOCPATH", QFile::encodeName(locales.path()));
  // LC_ALL outranks the other locale variables, so the machine's own settings do not interfere.
  qputenv("LC_ALL", "de_DE.UTF-8");

  QTemporaryDir home;
  {
    QFile f(home.filePath("ruvex.cfg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // With a decimal comma in force, reading would stop at the point and give 2.
    f.write("vtkCamera EyeAngle 2.5\n");
  }
  QByteArray printed;
  double eye = 0;
  runRuvex(home.path(), [&](AppWindow& w) {
    char buf[32];
    // Shows the locale in force inside the running program, not just the one requested.
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    printed = buf;
    eye = w.m_scene->m_renderer->GetActiveCamera()->GetEyeAngle();
  });
  qunsetenv("LC_ALL");
  qunsetenv("LOCPATH");
  // The process goes on to other tests, so the locale is reset along with the variables.
  std::setlocale(LC_ALL, "C");
  QCOMPARE(printed, QByteArray("0.5"));
  QCOMPARE(eye, 2.5);
  QVERIFY(readFile(home.filePath("ruvex.cfg")).contains("EyeAngle \t\t 2.500000\n"));
}

void TestApp::settingsChangedInThePanelsSurviveARestart()
{
  QTemporaryDir home;
  // First run: every kept setting changed, through its panel where one has it.
  RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    Scene* s = w.m_scene;
    QVERIFY(s->m_rendererGUI && s->m_renderWindowGUI && s->m_interactorGUI && s->m_mpegWriterGUI);
    QVERIFY(s->m_renderWindowGUI->labFrame->isChecked());
    // Accepts the colour dialog with 51, 102 and 153, which are 0.2, 0.4 and 0.6 of 255, the
    // numbers expected in the file.
    DialogSeam::SetHandler([](QDialog& d) {
      static_cast<QColorDialog&>(d).setCurrentColor(QColor(51, 102, 153));
      return int(QDialog::Accepted);
    });
    s->m_rendererGUI->pushButton1->click();
    DialogSeam::SetHandler({});
    s->m_rendererGUI->checkBox1->click();
    s->m_rendererGUI->checkBox2->click();
    choose(s->m_rendererGUI->comboBox1, 1);
    typeInto(s->m_rendererGUI->lineEdit1, "2.5");
    s->m_renderWindowGUI->checkBox4->click();
    choose(s->m_renderWindowGUI->comboBox1, 3);
    choose(s->m_interactorGUI->comboBox1, 1);
    choose(s->m_interactorGUI->comboBox2, 1);
    typeInto(s->m_interactorGUI->lineEdit1, "0.5");
    typeInto(s->m_interactorGUI->lineEdit2, "20");
    // These four settings are set on the objects directly, not through a panel.
    s->m_renderWindow->SetPointSmoothing(1);
    s->m_renderWindow->SetLineSmoothing(1);
    s->m_renderWindow->SetPolygonSmoothing(1);
    s->m_interactor->SetLightFollowCamera(1);
  });
  QCOMPARE(r.rc, 0);
  // Starts from the default text and swaps entry by entry, so a setting that changed without being
  // asked to shows up as a difference as well.
  QByteArray expected = defaultConfigText(QFile::encodeName(home.path()));
  const char* changes[][2] = {
    { "Background \t\t 0.000000 0.000000 0.000000", "Background \t\t 0.200000 0.400000 0.600000" },
    { "TwoSidedLighting \t\t 1", "TwoSidedLighting \t\t 0" },
    { "BackingStore \t\t 0", "BackingStore \t\t 1" },
    { "ParallelProjection \t\t 1", "ParallelProjection \t\t 0" },
    { "EyeAngle \t\t 1.500000", "EyeAngle \t\t 2.500000" },
    { "PointSmoothing \t\t 0", "PointSmoothing \t\t 1" },
    { "LineSmoothing \t\t 0", "LineSmoothing \t\t 1" },
    { "PolygonSmoothing \t\t 0", "PolygonSmoothing \t\t 1" },
    { "StereoRender \t\t 0", "StereoRender \t\t 1" },
    { "StereoType \t\t 2", "StereoType \t\t 4" },
    { "\t Style \t\t 0", "\t Style \t\t 1" },
    { "Target \t\t 0", "Target \t\t 1" },
    { "StillUpdateRate \t\t 0.000100", "StillUpdateRate \t\t 0.500000" },
    { "DesiredUpdateRate \t\t 15.000000", "DesiredUpdateRate \t\t 20.000000" },
    { "LightFollowCamera \t\t 0", "LightFollowCamera \t\t 1" },
  };
  // An entry that is not found would make the replacement do nothing unnoticed, so its presence is
  // checked first. replace() changes every match, which is why Style carries a leading tab and
  // space: without them "ViewingStyle" would be changed too.
  for (auto& c : changes)
  {
    QVERIFY2(expected.contains(c[0]), c[0]);
    expected.replace(c[0], c[1]);
  }
  // Compared as lists of lines, so a failure names the line that differs instead of the whole
  // text.
  QCOMPARE(readFile(home.filePath("ruvex.cfg")).split('\n'), expected.split('\n'));

  // Second run: the panels show what the objects were given, and the file comes back unchanged.
  r = runRuvex(home.path(), [&](AppWindow& w) {
    Scene* s = w.m_scene;
    QVERIFY(!s->m_rendererGUI->checkBox1->isChecked());
    QVERIFY(s->m_rendererGUI->checkBox2->isChecked());
    QCOMPARE(s->m_rendererGUI->comboBox1->currentText(), QString("Perspective"));
    QCOMPARE(s->m_rendererGUI->lineEdit1->text(), QString("2.5"));
    QVERIFY(s->m_renderWindowGUI->checkBox4->isChecked());
    // The box's entry 3 is kept in the file as stereo type 4: the file holds VTK's number, not the
    // position in the list.
    QCOMPARE(s->m_renderWindowGUI->comboBox1->currentText(), QString("Left eye only"));
    QCOMPARE(s->m_interactorGUI->comboBox1->currentText(), QString("Trackball"));
    QCOMPARE(s->m_interactorGUI->comboBox2->currentText(), QString("Object"));
    QCOMPARE(s->m_interactorGUI->lineEdit1->text(), QString("0.5"));
    QCOMPARE(s->m_interactorGUI->lineEdit2->text(), QString("20"));
  });
  QCOMPARE(r.rc, 0);
  QCOMPARE(readFile(home.filePath("ruvex.cfg")), expected);
}

void TestApp::projectionBoxShowsTheCameraAndTheFileKeepsTheChoice()
{
  // Every viewing style switches the camera's projection: the box shows it, while the file
  // keeps the projection the user chose.
  QTemporaryDir home;
  const QString volume = home.filePath("v.ruv");
  QVERIFY(writeVolumeFile(volume));
  // Both runs use the same steps. They start in perspective, so the parallel projection seen after
  // opening comes from the volume's viewing style and not from the user.
  auto openAndCheckStyles = [&](AppWindow& w) {
    QComboBox* box = w.m_scene->m_rendererGUI->comboBox1;
    vtkCamera* camera = w.m_scene->m_renderer->GetActiveCamera();
    QVERIFY(w.OpenVolumeFile(volume));
    auto* d = DisplayableImageData::SafeDownCast(w.m_scene->m_displayables.at(0));
    QVERIFY(d);
    QVERIFY(camera->GetParallelProjection());
    QCOMPARE(box->currentText(), QString("Parallel"));
    // Goes through one style of each projection and ends in the parallel one. At exit the camera
    // thus disagrees with the user's choice, and the file shows which of them was kept.
    d->SetViewingStyle(DisplayableImageData::PoleFigureView);
    QVERIFY(!camera->GetParallelProjection());
    QCOMPARE(box->currentText(), QString("Perspective"));
    d->SetViewingStyle(DisplayableImageData::SliceView);
    QVERIFY(camera->GetParallelProjection());
    QCOMPARE(box->currentText(), QString("Parallel"));
  };
  const QByteArray perspective = "vtkCamera \t\t ParallelProjection \t\t 0\n";
  RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    choose(w.m_scene->m_rendererGUI->comboBox1, 1);
    QVERIFY(!w.m_scene->m_renderer->GetActiveCamera()->GetParallelProjection());
    openAndCheckStyles(w);
  });
  QCOMPARE(r.rc, 0);
  QVERIFY(readFile(home.filePath("ruvex.cfg")).contains(perspective));

  // The next run starts in the chosen projection, and a volume opened at once changes no choice.
  bool startedInPerspective = false;
  r = runRuvex(home.path(), [&](AppWindow& w) {
    // Taken before the volume is opened, since opening it switches the camera.
    startedInPerspective = !w.m_scene->m_renderer->GetActiveCamera()->GetParallelProjection() &&
      w.m_scene->m_rendererGUI->comboBox1->currentText() == "Perspective";
    openAndCheckStyles(w);
  });
  QCOMPARE(r.rc, 0);
  QVERIFY(startedInPerspective);
  QVERIFY(readFile(home.filePath("ruvex.cfg")).contains(perspective));
}

void TestApp::recordingRunningAtShutdownIsFinished()
{
  QTemporaryDir home;
  const QString video = home.filePath("session.mpg");
  QString shot;
  int counted = 0;
  RunResult r = runRuvex(home.path(), [&](AppWindow& w) {
    // The still picture is taken before recording starts, as the reference for the first frame.
    shot = w.WriteImage(0, home.filePath("view.bmp"));
    vtkMPEG2WriterGUI* panel = w.m_scene->m_mpegWriterGUI;
    panel->lineEdit1->setText(video);
    panel->pushButton2->click();
    // Nothing stops the recording afterwards: the callback returns and the program quits, so
    // shutdown has to complete the video.
    QVERIFY(panel->IsRecording());
    w.m_scene->Render();
    w.m_scene->Render();
    counted = panel->lCDNumber1->intValue();
  });
  QCOMPARE(r.rc, 0);
  // Two renders are asked for, yet three frames are expected: the first is the view from before
  // them.
  QCOMPARE(counted, 3);
  QVERIFY(!shot.isEmpty());
  const QImage image(shot);
  const DecodedVideo v = DecodedVideo::Read(video);
  QCOMPARE(int(v.frames.size()), 3);
  // Clearing the lowest bit rounds an odd size down to an even one: 601 becomes 600.
  QCOMPARE(v.width, image.width() & ~1);
  QCOMPARE(v.height, image.height() & ~1);
  // The first frame is the view of the screen shot, upright.
  double sum = 0;
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x)
    {
      const QRgb p = image.pixel(x, y);
      const unsigned char* q = v.Pixel(0, x, y);
      // Differences are taken as int because a channel may be brighter or darker in the video.
      const int d[3] = { qRed(p) - q[0], qGreen(p) - q[1], qBlue(p) - q[2] };
      for (int c : d)
        sum += double(c) * c;
    }
  const double mse = sum / (3.0 * v.width * v.height);
  // The signal-to-noise ratio in decibels; identical pictures would divide by zero and get 99
  // instead. The limit of 30 dB means a mean square error below 65, about 8 steps out of 255,
  // which leaves room for lossy compression but not for a different picture.
  const double db = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  QVERIFY2(db > 30.0, qPrintable(QString::number(db)));
}

// No QApplication is made here, as every run of the program brings its own. The extra connection
// is opened through dlopen, so the test needs no link to xcb and goes on without it where the
// library is missing.
int main(int argc, char** argv)
{
  // Xvfb resets itself when its last client leaves, and a program started during the reset
  // cannot connect. Each run here closes its connection, so one more is held for the whole test.
  if (void* xcb = dlopen("libxcb.so.1", RTLD_NOW))
    if (auto connect = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(xcb, "xcb_connect")))
      connect(nullptr, nullptr);
  TestApp test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_app_gui.moc"
