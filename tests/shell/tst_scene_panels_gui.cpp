// The renderer, render-window, interactor and video panels on bare VTK objects.
#include "DialogSeam.h"
#include "PanelInput.h"
#include "QFileDialogEx.h"
#include "StateWait.h"
#include "vtkMPEG2WriterGUI.h"
#include "vtkRenderWindowGUI.h"
#include "vtkRenderWindowInteractorGUI.h"
#include "vtkRendererGUI.h"

#include <QColorDialog>
#include <QTemporaryDir>
#include <QtTest>

#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkGenericMovieWriter.h>
#include <vtkImageData.h>
#include <vtkInteractorStyleFlight.h>
#include <vtkInteractorStyleImage.h>
#include <vtkInteractorStyleJoystickCamera.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkWeakPointer.h>
#include <vtkWindowToImageFilter.h>

#include <functional>

namespace
{
// Counts what the panel asks of a movie writer; fails where told to.
class FakeMovieWriter : public vtkGenericMovieWriter
{
public:
  // Defined by vtkStandardNewMacro below. VTK objects are reference counted and made through New,
  // which is also what vtkNew calls.
  static FakeMovieWriter* New();
  vtkTypeMacro(FakeMovieWriter, vtkGenericMovieWriter);
  // A refused start still counts in starts, but its name isn't added to names. A test can
  // therefore tell how often the panel tried from what was really opened.
  void Start() override
  {
    ++starts;
    Error = !FileName || !*FileName || refuseStart;
    if (!Error)
      names.push_back(FileName);
  }
  void Write() override
  {
    // Counted before the failure check, so a failing write is included: with failAtWrite = 3 the
    // third call leaves writes at 3 but centres at 2.
    ++writes;
    if (failAtWrite == writes)
    {
      Error = 1;
      return;
    }
    // Pulls the frame through the pipeline as a real writer would. Without this update the image
    // below could be empty or left over from an earlier frame.
    GetInputAlgorithm(0, 0)->Update();
    auto* image = vtkImageData::SafeDownCast(GetInputDataObject(0, 0));
    int dims[3];
    image->GetDimensions(dims);
    // For the 64x48 window of Capture this is pixel (32, 24). The first component is red, and the
    // cast relies on the filter delivering unsigned char data.
    auto* centre = static_cast<unsigned char*>(image->GetScalarPointer(dims[0] / 2, dims[1] / 2, 0));
    centres.push_back(centre[0]);
    // Runs last, when the frame has been recorded, but still inside the panel's capture. A
    // callback that renders here re-enters the panel.
    if (onWrite)
      onWrite();
  }
  void End() override { ++ends; }

  int starts = 0, writes = 0, ends = 0;
  // Number of the write that fails, counted from 1. Zero never matches, because writes has already
  // been raised when the two are compared.
  int failAtWrite = 0;
  bool refuseStart = false;
  std::vector<QByteArray> names;
  std::vector<int> centres; // red at the centre of each frame written
  std::function<void()> onWrite;
};
vtkStandardNewMacro(FakeMovieWriter);

// A window with a renderer, its window-to-image filter and a fake writer on it.
struct Capture
{
  // Builds the pipeline window -> toImage -> writer before the panel gets the three objects, so a
  // test can press Start straight away. Rendering is off screen, so no visible window is needed.
  Capture()
  {
    window->SetOffScreenRendering(1);
    window->SetSize(64, 48);
    window->AddRenderer(renderer);
    toImage->SetInput(window);
    toImage->ReadFrontBufferOff();
    writer->SetInputConnection(toImage->GetOutputPort());
    panel.SetCaptureObjects(writer, window, toImage);
  }
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkWindowToImageFilter> toImage;
  vtkNew<FakeMovieWriter> writer;
  // Declared last and so destroyed first, while the window, filter and writer it was given still
  // exist.
  vtkMPEG2WriterGUI panel;
};

// Answers every box; records title and text.
struct Boxes
{
  // The handler captures this, so the object has to stay where it was built for as long as the
  // handler is set. Every dialog is cast to QMessageBox unchecked; use it only where the panel
  // opens message boxes.
  explicit Boxes(int answer = QMessageBox::No)
  {
    DialogSeam::SetHandler([this, answer](QDialog& d) {
      auto& box = static_cast<QMessageBox&>(d);
      shown.append(box.windowTitle() + ": " + box.text());
      return answer;
    });
  }
  // Clears the handler instead of restoring an earlier one. When two of these are nested, the
  // outer one stops answering as soon as the inner one has been built.
  ~Boxes() { DialogSeam::SetHandler({}); }
  QStringList shown;
};
}

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for its namesake, which then runs once per row. Each test builds its own VTK objects
// and panels, so none depends on what another left behind.
class TestScenePanels : public QObject
{
  Q_OBJECT

private slots:
  void rendererBindingAndControls();
  void backgroundColourDialog();
  void renderWindowBinding_data();
  void renderWindowBinding();
  void stereoShowsAndRendersTheShownType();
  void labFrame();
  void interactorBinding();
  void interactorStyles_data();
  void interactorStyles();
  void interactorRates_data();
  void interactorRates();
  void styleSwitchesFreeTheOldStyles();
  void videoCountsFramesUntilStop();
  void videoFirstFrameIsTheCurrentView();
  void videoRefusedStarts_data();
  void videoRefusedStarts();
  void videoNameTakesEffectAtStart();
  void videoBrowse();
  void videoWriteFailureStopsAndSays();
  void videoCaptureNeverRecurses();
  void videoFinishedWhenThePanelGoes();
};

void TestScenePanels::rendererBindingAndControls()
{
  vtkNew<vtkRenderer> renderer;
  renderer->SetTwoSidedLighting(1);
  renderer->SetBackingStore(0);
  // Fetched before the modification time is taken: a renderer without a camera creates one on this
  // call, which would count as a change.
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->SetParallelProjection(1);
  camera->SetEyeAngle(1.5);
  // VTK setters raise this time when they change a value. An equal time after SetRenderer shows
  // that filling the controls did not write back to the renderer.
  const vtkMTimeType before = renderer->GetMTime();
  vtkRendererGUI panel;
  panel.SetRenderer(renderer);
  QCOMPARE(renderer->GetMTime(), before);
  QVERIFY(panel.checkBox1->isChecked());
  QVERIFY(!panel.checkBox2->isChecked());
  QCOMPARE(panel.comboBox1->currentText(), QString("Parallel"));
  QCOMPARE(panel.lineEdit1->text(), QString("1.5"));

  // Each control starts from a value opposite to the one it is to produce, so a click that did
  // nothing would fail the comparison after it.
  panel.checkBox1->click();
  QCOMPARE(renderer->GetTwoSidedLighting(), 0);
  panel.checkBox2->click();
  QCOMPARE(renderer->GetBackingStore(), 1);
  choose(panel.comboBox1, 1);
  QCOMPARE(camera->GetParallelProjection(), 0);
  choose(panel.comboBox1, 0);
  QCOMPARE(camera->GetParallelProjection(), 1);
  typeInto(panel.lineEdit1, "3");
  QCOMPARE(camera->GetEyeAngle(), 3.0);
  // Beyond half a turn either way the angle is refused and the field shows the current one.
  for (const char* refused : { "1e308", "-181", "nan" })
  {
    typeInto(panel.lineEdit1, refused);
    QCOMPARE(camera->GetEyeAngle(), 3.0);
    QCOMPARE(panel.lineEdit1->text(), QString("3"));
  }
  // The limit itself is accepted; only values beyond it are refused.
  typeInto(panel.lineEdit1, "-180");
  QCOMPARE(camera->GetEyeAngle(), -180.0);
  // Text that is no number is read as 0 and applied, unlike a number out of range, which leaves
  // the camera as it was.
  typeInto(panel.lineEdit1, "x");
  QCOMPARE(camera->GetEyeAngle(), 0.0);
  typeInto(panel.lineEdit1, "inf");
  QCOMPARE(camera->GetEyeAngle(), 0.0);
}

void TestScenePanels::backgroundColourDialog()
{
  vtkNew<vtkRenderer> renderer;
  renderer->SetBackground(0.1, 0.2, 0.3);
  vtkRendererGUI panel;
  panel.SetRenderer(renderer);
  // The dialog starts from the button's own palette colour, not from the renderer's background. It
  // is read before the first click so that later changes to the button would show.
  const QColor button = panel.pushButton1->palette().color(panel.pushButton1->backgroundRole());
  QList<QColor> startedFrom;
  // Captured by reference, so the same handler first cancels the dialog and later accepts it.
  int answer = QDialog::Rejected;
  DialogSeam::SetHandler([&](QDialog& d) {
    auto& dialog = static_cast<QColorDialog&>(d);
    startedFrom.append(dialog.currentColor());
    // Red is picked on the cancelled run too. The blue part staying at 0.3 then proves that a
    // cancelled choice is dropped.
    dialog.setCurrentColor(Qt::red);
    return answer;
  });
  panel.pushButton1->click();
  double bg[3];
  renderer->GetBackground(bg);
  QCOMPARE(bg[2], 0.3);
  answer = QDialog::Accepted;
  panel.pushButton1->click();
  renderer->GetBackground(bg);
  QCOMPARE(bg[0], 1.0);
  QCOMPARE(bg[1], 0.0);
  QCOMPARE(bg[2], 0.0);
  // A third run after red was accepted: the dialog still opens with the button's colour, which the
  // accepted choice leaves alone.
  panel.pushButton1->click();
  // The handler refers to local variables, so it has to go before they do.
  DialogSeam::SetHandler({});
  QCOMPARE(startedFrom, QList<QColor>({ button, button, button }));
}

// The first three columns set up the window, the last three say what the panel must show. A window
// that is not stereo-capable gets 5 entries instead of 6, as crystal eyes is left out.
void TestScenePanels::renderWindowBinding_data()
{
  QTest::addColumn<int>("capable");
  QTest::addColumn<int>("stereo");
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("checked");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("items");

  QTest::newRow("defaults") << 1 << 0 << VTK_STEREO_RED_BLUE << false << "Red/Blue" << 6;
  QTest::newRow("Dresden on") << 1 << 1 << VTK_STEREO_DRESDEN << true << "Dresden" << 6;
  // Off, the box shows the type the window is set to, not item 0.
  QTest::newRow("interlaced off") << 1 << 0 << VTK_STEREO_INTERLACED << false << "Interlaced" << 6;
  QTest::newRow("not stereo-capable") << 0 << 0 << VTK_STEREO_LEFT << false << "Left eye only" << 5;
  // A type the window cannot do: stereo stays off, and the box shows so.
  QTest::newRow("crystal eyes refused") << 0 << 1 << VTK_STEREO_CRYSTAL_EYES << false << "Red/Blue" << 5;
  // The window can render this type but the box has no entry for it. Stereo stays on and the box
  // falls back to its first entry, while the window keeps its own type.
  QTest::newRow("type not offered") << 1 << 1 << VTK_STEREO_CHECKERBOARD << true << "Red/Blue" << 6;
}

void TestScenePanels::renderWindowBinding()
{
  QFETCH(int, capable);
  QFETCH(int, stereo);
  QFETCH(int, type);
  QFETCH(bool, checked);
  QFETCH(QString, shown);
  QFETCH(int, items);

  vtkNew<vtkRenderWindow> window;
  // Capability and type go in before stereo is switched on, since the window decides at that
  // moment whether it can do the type. This is how the crystal eyes row ends up with stereo off.
  window->SetStereoCapableWindow(capable);
  window->SetStereoType(type);
  window->SetStereoRender(stereo);
  vtkRenderWindowGUI panel;
  panel.SetRenderWindow(window, nullptr);
  QCOMPARE(panel.checkBox4->isChecked(), checked);
  QCOMPARE(panel.comboBox1->isEnabled(), checked);
  QCOMPARE(panel.comboBox1->currentText(), shown);
  QCOMPARE(panel.comboBox1->count(), items);
  // Binding only reads. The type stays even where the box shows another one, as in the
  // checkerboard row.
  QCOMPARE(window->GetStereoType(), type);
  // No marker widget was passed, so there is nothing to be on.
  QVERIFY(!panel.labFrame->isChecked());
}

void TestScenePanels::stereoShowsAndRendersTheShownType()
{
  vtkNew<vtkRenderWindow> window;
  window->SetStereoCapableWindow(1);
  window->SetStereoType(VTK_STEREO_INTERLACED);
  vtkRenderWindowGUI panel;
  panel.SetRenderWindow(window, nullptr);

  panel.checkBox4->click();
  QCOMPARE(window->GetStereoRender(), 1);
  QCOMPARE(window->GetStereoType(), VTK_STEREO_INTERLACED);
  QVERIFY(panel.comboBox1->isEnabled());
  // In the order of the box's entries: entry i must set the i-th type. Adding or moving an entry
  // in the panel means changing this array as well.
  const int stereoTypes[] = { VTK_STEREO_RED_BLUE, VTK_STEREO_INTERLACED, VTK_STEREO_DRESDEN,
    VTK_STEREO_LEFT, VTK_STEREO_RIGHT, VTK_STEREO_CRYSTAL_EYES };
  for (int i = 0; i < 6; ++i)
  {
    choose(panel.comboBox1, i);
    QCOMPARE(window->GetStereoType(), stereoTypes[i]);
  }
  choose(panel.comboBox1, 3);
  panel.checkBox4->click();
  QCOMPARE(window->GetStereoRender(), 0);
  QVERIFY(!panel.comboBox1->isEnabled());

  // On a window that cannot do the configured type, switching on renders the shown one.
  vtkNew<vtkRenderWindow> plain;
  plain->SetStereoCapableWindow(0);
  plain->SetStereoType(VTK_STEREO_CRYSTAL_EYES);
  vtkRenderWindowGUI second;
  second.SetRenderWindow(plain, nullptr);
  // Crystal eyes is not offered here, so the box shows Red/Blue. The panel has to set that type
  // before it turns stereo on, because the window would refuse stereo with the old one.
  second.checkBox4->click();
  QCOMPARE(plain->GetStereoRender(), 1);
  QCOMPARE(plain->GetStereoType(), VTK_STEREO_RED_BLUE);
  QVERIFY(second.checkBox4->isChecked());
}

void TestScenePanels::labFrame()
{
  vtkNew<vtkRenderWindow> window;
  window->SetOffScreenRendering(1);
  vtkNew<vtkRenderer> renderer;
  window->AddRenderer(renderer);
  vtkNew<vtkRenderWindowInteractor> interactor;
  interactor->SetRenderWindow(window);
  vtkNew<vtkAxesActor> axes;
  vtkNew<vtkOrientationMarkerWidget> marker;
  marker->SetOrientationMarker(axes);
  // The widget can only be enabled once it has an interactor, and it draws into that interactor's
  // window, so this order matters.
  marker->SetInteractor(interactor);
  marker->SetEnabled(1);
  vtkRenderWindowGUI panel;
  panel.SetRenderWindow(window, marker);
  QVERIFY(panel.labFrame->isChecked());
  QCOMPARE(marker->GetEnabled(), 1);
  panel.labFrame->click();
  QCOMPARE(marker->GetEnabled(), 0);
  panel.labFrame->click();
  QCOMPARE(marker->GetEnabled(), 1);
  // Switched off while the interactor, window and renderer it is attached to still exist.
  marker->SetEnabled(0);
}

void TestScenePanels::interactorBinding()
{
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkNew<vtkInteractorStyleJoystickCamera> joystick;
  interactor->SetInteractorStyle(joystick);
  interactor->SetStillUpdateRate(0.0001);
  interactor->SetDesiredUpdateRate(15);
  vtkRenderWindowInteractorGUI panel;
  // Puts the target on "Object" first, so that "Camera" below can only come from the bound
  // joystick style.
  panel.comboBox2->setCurrentIndex(1);
  panel.SetInteractor(interactor);
  QCOMPARE(panel.comboBox1->currentText(), QString("Joystick"));
  QCOMPARE(panel.comboBox2->currentText(), QString("Camera"));
  QCOMPARE(panel.lineEdit1->text(), QString("0.0001"));
  QCOMPARE(panel.lineEdit2->text(), QString("15"));
  // Binding must show the style that is already there, not install a new one of the same kind.
  QCOMPARE(interactor->GetInteractorStyle(), joystick.Get());

  // An image style shows "Image" and leaves the target as it is.
  vtkNew<vtkInteractorStyleImage> image;
  interactor->SetInteractorStyle(image);
  vtkRenderWindowInteractorGUI second;
  second.comboBox2->setCurrentIndex(1);
  second.SetInteractor(interactor);
  QCOMPARE(second.comboBox1->currentText(), QString("Image"));
  QCOMPARE(second.comboBox2->currentText(), QString("Object"));
}

// Style and target are box positions. The start style differs from the tested one, so that
// choosing the latter is a real change; in "joystick object" both are 0 and the change of target
// does the work. Flight and image ignore the target, whichever is chosen last.
void TestScenePanels::interactorStyles_data()
{
  QTest::addColumn<int>("startStyle");
  QTest::addColumn<int>("style");
  QTest::addColumn<int>("target");
  QTest::addColumn<bool>("targetChosenLast");
  QTest::addColumn<QString>("expected");

  QTest::newRow("joystick camera") << 1 << 0 << 0 << false << "vtkInteractorStyleJoystickCamera";
  QTest::newRow("joystick object") << 0 << 0 << 1 << true << "vtkInteractorStyleJoystickActor";
  QTest::newRow("trackball object") << 0 << 1 << 1 << false << "vtkInteractorStyleTrackballActor";
  QTest::newRow("trackball camera") << 0 << 1 << 0 << true << "vtkInteractorStyleTrackballCamera";
  QTest::newRow("flight") << 0 << 2 << 0 << false << "vtkInteractorStyleFlight";
  QTest::newRow("object keeps flight") << 0 << 2 << 1 << true << "vtkInteractorStyleFlight";
  QTest::newRow("image") << 0 << 3 << 1 << false << "vtkInteractorStyleImage";
}

void TestScenePanels::interactorStyles()
{
  QFETCH(int, startStyle);
  QFETCH(int, style);
  QFETCH(int, target);
  QFETCH(bool, targetChosenLast);
  QFETCH(QString, expected);

  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkRenderWindowInteractorGUI panel;
  panel.SetInteractor(interactor);
  choose(panel.comboBox1, startStyle);
  if (targetChosenLast)
  {
    choose(panel.comboBox1, style);
    choose(panel.comboBox2, target);
  }
  else
  {
    // The target is only set in its box here, and the style chosen next has to pick it up: style 1
    // with target 1 gives the trackball actor style.
    panel.comboBox2->setCurrentIndex(target);
    choose(panel.comboBox1, style);
  }
  QCOMPARE(QString(interactor->GetInteractorStyle()->GetClassName()), expected);
}

// Zero, negative, infinite and non-numeric input is refused, and the field returns to the current
// rate. A positive rate below the interactor's minimum is passed on: 0.00001 becomes 0.0001 in the
// interactor while the field keeps the typed text.
void TestScenePanels::interactorRates_data()
{
  QTest::addColumn<int>("field"); // 0 still, 1 dynamic
  QTest::addColumn<QString>("typed");
  QTest::addColumn<double>("rate");
  QTest::addColumn<QString>("shown");

  QTest::newRow("still 2") << 0 << "2" << 2.0 << "2";
  QTest::newRow("still 0") << 0 << "0" << 0.5 << "0.5";
  QTest::newRow("still -3") << 0 << "-3" << 0.5 << "0.5";
  QTest::newRow("still no number") << 0 << "fast" << 0.5 << "0.5";
  QTest::newRow("dynamic 30") << 1 << "30" << 30.0 << "30";
  QTest::newRow("dynamic held by the interactor") << 1 << "0.00001" << 0.0001 << "0.00001";
  QTest::newRow("dynamic infinite") << 1 << "inf" << 15.0 << "15";
}

void TestScenePanels::interactorRates()
{
  QFETCH(int, field);
  QFETCH(QString, typed);
  QFETCH(double, rate);
  QFETCH(QString, shown);

  vtkNew<vtkRenderWindowInteractor> interactor;
  // The values the refused rows must come back to: 0.5 for the still rate, 15 for the dynamic one.
  interactor->SetStillUpdateRate(0.5);
  interactor->SetDesiredUpdateRate(15);
  vtkRenderWindowInteractorGUI panel;
  panel.SetInteractor(interactor);
  QLineEdit* edit = field == 0 ? panel.lineEdit1 : panel.lineEdit2;
  typeInto(edit, typed);
  QCOMPARE(field == 0 ? interactor->GetStillUpdateRate() : interactor->GetDesiredUpdateRate(), rate);
  QCOMPARE(edit->text(), shown);
}

void TestScenePanels::styleSwitchesFreeTheOldStyles()
{
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkRenderWindowInteractorGUI panel;
  panel.SetInteractor(interactor);
  // Weak pointers do not keep a style alive and turn null when it is deleted, so they show which
  // styles were freed.
  std::vector<vtkWeakPointer<vtkInteractorObserver>> styles;
  // Twelve passes go through the four styles three times, with the target alternating: even passes
  // use target 0, odd ones target 1.
  for (int i = 0; i < 12; ++i)
  {
    choose(panel.comboBox1, i % 4);
    choose(panel.comboBox2, i % 2);
    styles.emplace_back(interactor->GetInteractorStyle());
  }
  vtkInteractorObserver* current = interactor->GetInteractorStyle();
  // The one reference is the interactor's. A second one would mean the panel still holds the style
  // it created, and that style would leak or outlive its use.
  QCOMPARE(current->GetReferenceCount(), 1);
  for (auto& s : styles)
    QVERIFY(!s || s == current);
}

void TestScenePanels::videoCountsFramesUntilStop()
{
  Capture c;
  QTemporaryDir dir;
  c.panel.lineEdit1->setText(dir.filePath("a.mpg"));
  c.panel.pushButton2->click();
  QVERIFY(c.panel.IsRecording());
  QCOMPARE(c.panel.pushButton2->text(), QString("Stop"));
  for (int i = 0; i < 3; ++i)
    c.window->Render();
  c.panel.pushButton2->click();
  QCOMPARE(c.panel.pushButton2->text(), QString("Start"));
  // Pressing Start records one frame at once and each of the three renders adds another: 1 + 3 =
  // 4. The display keeps the count after Stop.
  QCOMPARE(c.panel.lCDNumber1->intValue(), 4);
  QCOMPARE(c.writer->writes, 4);
  QCOMPARE(c.writer->starts, 1);
  QCOMPARE(c.writer->ends, 1);
  c.window->Render();
  QCOMPARE(c.writer->writes, 4);
  QCOMPARE(c.panel.lCDNumber1->intValue(), 4);
}

void TestScenePanels::videoFirstFrameIsTheCurrentView()
{
  Capture c;
  c.renderer->SetBackground(0, 0, 0);
  c.window->Render();
  // Leaves a black image cached in the filter. A new background does not mark the filter as
  // modified, so the panel has to render and make it read the window again; otherwise the first
  // frame would have red 0 instead of 255.
  c.toImage->Update(); // an earlier screen shot
  c.renderer->SetBackground(1, 0, 0);
  QTemporaryDir dir;
  c.panel.lineEdit1->setText(dir.filePath("a.mpg"));
  c.panel.pushButton2->click();
  QCOMPARE(c.writer->centres.size(), size_t(1));
  QCOMPARE(c.writer->centres[0], 255);
  c.panel.StopRecording();
}

void TestScenePanels::videoRefusedStarts_data()
{
  QTest::addColumn<QString>("name"); // "@" stands for an existing file
  QTest::addColumn<bool>("refuseStart");
  QTest::addColumn<QString>("box");

  QTest::newRow("no name") << "" << false << "Error: No file name for the video";
  QTest::newRow("existing file kept") << "@" << false << "Video recording: ";
  QTest::newRow("writer cannot open") << "x.mpg" << true << "Error: Cannot write the video to ";
}

void TestScenePanels::videoRefusedStarts()
{
  QFETCH(QString, name);
  QFETCH(bool, refuseStart);
  QFETCH(QString, box);

  Capture c;
  QTemporaryDir dir;
  // An empty name stays empty, as joining it to the directory would give the directory's own path.
  QString path = name.isEmpty() ? QString() : dir.filePath(name);
  if (name == "@")
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  c.writer->refuseStart = refuseStart;
  c.panel.lineEdit1->setText(path);
  Boxes boxes(QMessageBox::No);
  c.panel.pushButton2->click();
  QCOMPARE(boxes.shown.size(), 1);
  QVERIFY2(boxes.shown[0].startsWith(box), qPrintable(boxes.shown[0]));
  QVERIFY(!c.panel.IsRecording());
  QCOMPARE(c.panel.pushButton2->text(), QString("Start"));
  QCOMPARE(c.panel.lCDNumber1->intValue(), 0);
  // A refused start must not leave the panel listening to the window, or this render would reach
  // the writer.
  c.window->Render();
  QCOMPARE(c.writer->writes, 0);
  // Pressing again asks again; a writer that never started is never ended.
  c.panel.pushButton2->click();
  QCOMPARE(c.writer->ends, 0);
  if (name == "@")
  {
    QCOMPARE(c.writer->starts, 0);
    // Takes over the handler from boxes, so the question about the existing file is now answered
    // with Yes and recording starts under the same path.
    Boxes yes(QMessageBox::Yes);
    c.panel.pushButton2->click();
    QVERIFY(c.panel.IsRecording());
    QCOMPARE(c.writer->names.back(), QFile::encodeName(path));
    c.panel.StopRecording();
  }
}

void TestScenePanels::videoNameTakesEffectAtStart()
{
  Capture c;
  QTemporaryDir dir;
  // Characters outside ASCII check that the panel hands the writer the name in the encoding the
  // file system uses.
  const QString first = dir.filePath(QString::fromUtf8("Größe α.mpg"));
  const QString second = dir.filePath("second.mpg");
  c.panel.lineEdit1->setText(first);
  c.panel.pushButton2->click();
  // Editing the field while recording must not touch the running video. The three clicks further
  // down stop it, start a second one under the new name and stop that.
  QTest::keyClicks(c.panel.lineEdit1, "x");
  c.panel.lineEdit1->setText(second);
  QCOMPARE(QByteArray(c.writer->GetFileName()), QFile::encodeName(first));
  c.panel.pushButton2->click();
  c.panel.pushButton2->click();
  c.panel.pushButton2->click();
  QCOMPARE(c.writer->names, std::vector<QByteArray>({ QFile::encodeName(first), QFile::encodeName(second) }));
}

void TestScenePanels::videoBrowse()
{
  Capture c;
  // Has no extension on purpose of the comparison below: the chosen path must arrive in the field
  // exactly as given, whatever the filter says.
  QString caption, filter, answer = "/tmp/chosen";
  QFileDialogEx::SetChooser([&](QFileDialogEx::Kind kind, QWidget*, const QString& cap,
                              const QString&, const QString& f) {
    caption = cap;
    filter = f;
    // Answers only a save dialog; one of another kind would get an empty path and leave the field
    // unchanged.
    return kind == QFileDialogEx::Kind::Save ? answer : QString();
  });
  c.panel.pushButton1->click();
  QCOMPARE(c.panel.lineEdit1->text(), QString("/tmp/chosen"));
  QCOMPARE(caption, QString("Save video as"));
  QCOMPARE(filter, QString("MPEG (*.mpg)\nAll (*)"));
  // An empty path is what a cancelled dialog returns, and it must not wipe the name already in the
  // field.
  answer.clear();
  c.panel.pushButton1->click();
  QFileDialogEx::SetChooser({});
  QCOMPARE(c.panel.lineEdit1->text(), QString("/tmp/chosen"));
}

void TestScenePanels::videoWriteFailureStopsAndSays()
{
  Capture c;
  QTemporaryDir dir;
  // Start makes write 1, the first render write 2 and the second render write 3, which fails. The
  // display therefore stops at 2 while the writer has counted 3.
  c.writer->failAtWrite = 3;
  c.panel.lineEdit1->setText(dir.filePath("a.mpg"));
  Boxes boxes;
  c.panel.pushButton2->click();
  c.window->Render();
  c.window->Render();
  QVERIFY(!c.panel.IsRecording());
  QCOMPARE(c.panel.lCDNumber1->intValue(), 2);
  c.window->Render();
  QCOMPARE(c.writer->writes, 3);
  QCOMPARE(boxes.shown.size(), 0); // not inside the render
  // The message appears only once the event loop runs, so the test has to wait for it instead of
  // checking straight away.
  QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), 1, StateWaitMs);
  QVERIFY(boxes.shown[0].startsWith("Error: Cannot write the video to "));
}

void TestScenePanels::videoCaptureNeverRecurses()
{
  Capture c;
  // A capture that renders again (a filter that re-renders, a writer that renders) adds no frame
  // and does not recurse.
  c.toImage->ShouldRerenderOn();
  c.writer->onWrite = [&] { c.window->Render(); };
  QTemporaryDir dir;
  c.panel.lineEdit1->setText(dir.filePath("a.mpg"));
  c.panel.pushButton2->click();
  c.window->Render();
  c.window->Render();
  c.panel.pushButton2->click();
  // One frame from Start and one for each of the two outer renders. The renders nested inside a
  // capture add nothing.
  QCOMPARE(c.panel.lCDNumber1->intValue(), 3);
  QCOMPARE(c.writer->writes, 3);
}

// Builds the objects by hand instead of using Capture, because the window and writer have to
// outlive the panel here.
void TestScenePanels::videoFinishedWhenThePanelGoes()
{
  vtkNew<vtkRenderWindow> window;
  window->SetOffScreenRendering(1);
  vtkNew<vtkRenderer> renderer;
  window->AddRenderer(renderer);
  vtkNew<vtkWindowToImageFilter> toImage;
  toImage->SetInput(window);
  vtkNew<FakeMovieWriter> writer;
  writer->SetInputConnection(toImage->GetOutputPort());
  QTemporaryDir dir;
  {
    vtkMPEG2WriterGUI panel;
    panel.SetCaptureObjects(writer, window, toImage);
    panel.lineEdit1->setText(dir.filePath("a.mpg"));
    panel.pushButton2->click();
    window->Render();
  }
  // The panel went out of scope while recording, so its destruction has to end the video, and just
  // once.
  QCOMPARE(writer->ends, 1);
  // The window must no longer call the destroyed panel. The writes stay at 2: one from Start, one
  // from the render inside the block.
  window->Render();
  QCOMPARE(writer->writes, 2);
}

QTEST_MAIN(TestScenePanels)
#include "tst_scene_panels_gui.moc"
