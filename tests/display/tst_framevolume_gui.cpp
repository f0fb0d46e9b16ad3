// Volumes built from Bruker, d*TREK, R-AXIS and MarCCD frames through the frame-reader dialog, and region
// volumes re-read inside a box by the reader that the parent's source names, with the shared
// dialog answered by the test.

#include "AppWindow.h"
#include "BrukerSimulatorOutput.h"
#include "SmallExperiment.h"
#include "VendorSimulatorOutput.h"
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "DisplayableImageDataGUI.h"
#include "QDisplayableListItem.h"
#include "QDisplayableListView.h"
#include "ReconstructionReporter.h"
#include "TransferFuncEditor.h"
#include "Scene.h"
#include "StateWait.h"
#include "vtkBoxWidgetEx.h"
#include "vtkBrukerReader.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkUnifiedReaderGUI.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>

#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkPNGWriter.h>
#include <vtkWindowToImageFilter.h>
#include <vtkXYPlotActor.h>
#include <vtkXYPlotWidget.h>
#include <vtkColorTransferFunction.h>
#include <vtkImageShiftScale.h>
#include <vtkPiecewiseFunction.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
#include <vtkSmartPointer.h>
#include <vtkActor.h>
#include <vtkTextProperty.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
struct Removed
{
  // Takes the volume out of the scene instead of deleting it here, so a VolumePtr fits only
  // volumes that are also added to the scene. With theAppWindow null there is no scene to ask, and
  // nothing happens.
  void operator()(DisplayableImageData* d) const
  {
    if (d && theAppWindow)
      theAppWindow->m_scene->RemoveDisplayable(d);
  }
};
using VolumePtr = std::unique_ptr<DisplayableImageData, Removed>;

// Collects reports as texts, so that a test can check that a build reported nothing. It installs
// itself as it is constructed and puts the previous reporter back when destroyed, so its lifetime
// is the span in which reports are caught.
struct QuietReporter : ReconstructionReporter
{
  QStringList Texts;
  // Runs during construction and keeps what Install returns for the destructor. Texts is declared
  // before it and therefore already exists when this object becomes the installed reporter.
  ReconstructionReporter* Previous = ReconstructionReporter::Install(this);
  ~QuietReporter() override { ReconstructionReporter::Install(Previous); }
  void Report(const char*, const char* text) override { Texts << text; }
};
}

// GUI tests that share one AppWindow. A test sets the answer fields below, calls fromFrames() or
// region(), and the dialog that opens is answered by answer() inside that call. The volumes are
// held by VolumePtr, so each test leaves the scene as it found it even when a QVERIFY returns
// early.
class FrameVolumeGuiTest : public QObject
{
  Q_OBJECT

private:
  AppWindow* window = nullptr;
  QString dataDir, frameDir, p4p;
  // Folders and orientation files of the other frame families, by reader class.
  QMap<QString, QString> vendorDirs, vendorP4p;
  // Both the source of the simulated frames and the reference that hasTheCrystalsAxes() compares
  // with, so it must not change after initTestCase() has written the files.
  sim::Experiment experiment = smallExperiment();
  QuietReporter* reporter = nullptr;

  // How the test answers the next frame-reader dialogs.
  bool acceptDialog = true;
  // Goes into one spin box with two meanings: the volume size when a whole volume is built, and
  // the sampling-rate factor when the bounds are fixed by a region's box. Tests that build a
  // region after its parent change it in between.
  double volumeSizeOrFactor = 32;
  bool plot = false;
  // Counts dialogs other than message boxes, the rejected ones included, so a test can tell a
  // cancelled dialog from one that did not open.
  int dialogsShown = 0;
  // Borrowed, not owned: the volumes hold the references to the dialog. It is set for rejected
  // dialogs too, so it may outlive what it points to and is good for use only while a volume holds
  // that dialog.
  vtkUnifiedReaderGUI* lastDialog = nullptr;

  QStringList boxTexts; // the message boxes shown, answered with OK

  // Stands in for the user: DialogSeam hands over each dialog, and the returned code is the
  // dialog's result for the code that opened it. Message boxes are sorted out first, so they add
  // to boxTexts and not to dialogsShown.
  int answer(QDialog& dialog)
  {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog))
    {
      boxTexts << box->text();
      return QMessageBox::Ok;
    }
    // Counted before the cast, so an unexpected kind of dialog also shows up in the tests' counts.
    ++dialogsShown;
    auto* d = qobject_cast<vtkUnifiedReaderGUI*>(&dialog);
    if (!d)
      return QDialog::Rejected;
    lastDialog = d;
    if (!acceptDialog)
      return QDialog::Rejected;
    // The reader's class name selects the folder and orientation file. The Bruker reader has no
    // entry in either map and gets frameDir and p4p; R-AXIS and MarCCD have a folder of their own
    // but fall back to the shared p4p; d*TREK has both.
    const QString kind = d->GetReader() ? d->GetReader()->GetClassName() : QString();
    // A region reuses its parent's dialog, which still holds the scans found the first time, so
    // the folder is set only when there are none.
    if (d->GetNumberOfScans() == 0)
      d->SetDataDirectory(vendorDirs.value(kind, frameDir));
    d->p4pLE->setText(vendorP4p.value(kind, p4p));
    d->volSizeSB->setValue(volumeSizeOrFactor);
    d->xyPlotCB->setChecked(plot);
    d->thresholdBackgroundSB->setValue(0);
    // Pressing OK through the slot runs the dialog's own acceptance code. Its result is passed on
    // as it is, so a dialog that does not accept these inputs counts as rejected.
    d->OkSlot();
    return d->result();
  }

  // Builds a volume through the dialog, as no file name is given, and adds it to the scene. The
  // result is null when the dialog is cancelled.
  VolumePtr fromFrames(int sourceType = DisplayableImageData::BrukerFrames)
  {
    DisplayableImageData* d = DisplayableImageData::NewFromSource(nullptr, sourceType);
    // The volume joins the scene before the VolumePtr takes it, because the deleter works by
    // removing it from there.
    if (d)
      window->m_scene->AddDisplayable(d);
    return VolumePtr(d);
  }

  // Builds a region of the parent and lists it, or returns null when it is cancelled or refused.
  // The bounds hold the three minima first and then the three maxima, as innerBox() writes them.
  VolumePtr region(DisplayableImageData* parent, const double bounds[6])
  {
    DisplayableImageData* d = DisplayableImageData::NewRegion(parent, bounds);
    if (d)
      window->m_scene->AddDisplayable(d);
    return VolumePtr(d);
  }

  // The reciprocal axes of a volume in 1/Angstrom are the simulated crystal's.
  bool hasTheCrystalsAxes(DisplayableImageData* d) const
  {
    for (int i = 0; i < 3; ++i)
    {
      const sim::Vec3 s = experiment.Xtal.Star(i);
      const double* v = d->GetStarVector(i);
      const double expected[3] = { s.x, s.y, s.z };
      // The comparison is written as "not less than the tolerance" so that a NaN component fails
      // as well; a plain "greater than" test would let it through.
      for (int k = 0; k < 3; ++k)
        if (!(std::fabs(v[k] - expected[k]) < 1e-9))
        {
          qWarning("axis %d component %d: %g instead of %g", i, k, v[k], expected[k]);
          return false;
        }
    }
    return true;
  }

  // A quarter-size box around the parent's centre.
  static void innerBox(DisplayableImageData* d, double b[6])
  {
    double c[3];
    d->GetVolumeCenter(c);
    for (int i = 0; i < 3; ++i)
    {
      // A quarter of the extent to either side makes each edge of the box half the parent's. For
      // example, 40 voxels of spacing 10 span 400, so h is 100 and the box runs from 100 below the
      // centre to 100 above it.
      const double h = d->Dimensions[i] * d->Spacing[i] / 4;
      b[i] = c[i] - h;
      b[i + 3] = c[i] + h;
    }
  }

  // A volume file of a small image whose SourceClass attribute reads `sourceClass`.
  QString volumeFileFrom(const QByteArray& sourceClass, double radius = 51.2, const QString& fileName = QString())
  {
    // Writes a 10 x 10 x 10 image with the real writer and then edits the bytes, which gives a
    // valid volume file naming any class as its source. Every failure returns an empty string,
    // which the callers check.
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetExtent(0, 9, 0, 9, 0, 9);
    image->SetSpacing(40, 40, 40);
    image->SetOrigin(-200, -200, -200);
    image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
    auto* s = static_cast<unsigned short*>(image->GetScalarPointer());
    // The 1000 voxels take the values 0 to 96 in turn, so the image is not constant and has a data
    // range to work with.
    for (int i = 0; i < 1000; ++i)
      s[i] = static_cast<unsigned short>(i % 97);
    // Without a file name the source class names the file, for example vtkBrukerReader.ruv. The
    // base name matters, since regions of the volume are named after it.
    const QString name = dataDir + "/" + (fileName.isEmpty() ? sourceClass + ".ruv" : fileName);
    auto w = vtkSmartPointer<vtkBrukerXMLImageDataWriter>::New();
    w->SetInputData(image);
    w->SetFileName(QFile::encodeName(name).constData());
    const double a[3] = { 100, 0, 0 }, b[3] = { 0, 100, 0 }, c[3] = { 0, 0, 100 };
    w->SetAxisX(a);
    w->SetAxisY(b);
    w->SetAxisZ(c);
    w->SetRadius(radius);
    w->SetWaveLength(0.71073);
    w->Write();
    if (w->GetErrorCode() != 0)
      return QString();
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
      return QString();
    QByteArray bytes = f.readAll();
    f.close();
    // An image set with SetInputData comes from a vtkTrivialProducer, which is the class the
    // writer records here. The replacement relies on exactly this text; for the row that asks for
    // vtkTrivialProducer itself it changes nothing.
    bytes.replace("SourceClass=\"vtkTrivialProducer\"", "SourceClass=\"" + sourceClass + "\"");
    // Edited, the file no longer matches its check value: without one, it opens as older files do.
    const int check = bytes.indexOf(" ContentCheck=\"");
    // The searched text is 15 characters long, so the value starts at check + 15 and the next
    // quote closes it. With check at 40 and an 8-character value the quote is at 63, and 63 + 1 -
    // 40 = 24 characters go: the 15, the value and the closing quote.
    if (check >= 0)
      bytes.remove(check, bytes.indexOf('"', check + 15) + 1 - check);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return QString();
    // The file is flushed and closed when f goes out of scope, which is before the caller opens it
    // by the returned name.
    f.write(bytes);
    return name;
  }

private slots:
  // Runs once before all tests. The frame files come first, then the reporter and the dialog
  // handler, and the window last, so whatever the window reports or asks while it starts already
  // reaches the test.
  void initTestCase()
  {
    vtkObject::GlobalWarningDisplayOff();
    dataDir = qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath());
    // The folder's name is part of the expectations: the volume built from it is called frames_one
    // and its regions frames_one_R1 and so on. The other families' folders name their volumes in
    // the same way.
    frameDir = dataDir + "/frames_one";
    QDir().mkpath(frameDir);
    QVERIFY(sim::WriteBrukerScan(
      experiment, QFile::encodeName(frameDir + "/scan_").toStdString(), 1, sim::BrukerOptions()));
    p4p = dataDir + "/crystal.p4p";
    QVERIFY(sim::WriteP4P(QFile::encodeName(p4p).toStdString(), experiment.Xtal));
    // The same crystal as d*TREK frames (with the d*TREK reader's ".p4p"), on a cylindrical
    // R-AXIS plate and as MarCCD frames, each in a folder of its own.
    const auto folder = [&](const char* name) {
      const QString dir = dataDir + "/" + name;
      QDir().mkpath(dir);
      return dir;
    };
    const auto prefix = [](const QString& dir) { return QFile::encodeName(dir + "/scan_").toStdString(); };
    // The keys are the readers' class names, which answer() looks up; a key spelled differently
    // would silently fall back to the Bruker folder.
    vendorDirs["vtkRigakuDTrekReader"] = folder("frames_dtrek");
    vendorP4p["vtkRigakuDTrekReader"] = vendorDirs["vtkRigakuDTrekReader"] + "/crystal.p4p";
    QVERIFY(sim::WriteDtrekScan(experiment, prefix(vendorDirs["vtkRigakuDTrekReader"]), 1));
    QVERIFY(sim::WriteDtrekP4P(QFile::encodeName(vendorP4p["vtkRigakuDTrekReader"]).toStdString(), experiment.Xtal));
    // A copy, so that only the R-AXIS frames get the cylindrical, swung-out detector. The crystal
    // stays the same, and hasTheCrystalsAxes() holds for this family too.
    sim::Experiment plate = experiment;
    plate.Det.Cylindrical = true;
    plate.Det.TwoTheta = 20;
    vendorDirs["vtkRigakuRAXISReader"] = folder("frames_raxis");
    QVERIFY(sim::WriteRaxisScan(plate, prefix(vendorDirs["vtkRigakuRAXISReader"]), 1));
    vendorDirs["vtkMarCCDReader"] = folder("frames_mar");
    QVERIFY(sim::WriteMarCcdScan(experiment, prefix(vendorDirs["vtkMarCCDReader"]), 1));

    reporter = new QuietReporter;
    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    window = new AppWindow;
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, StateWaitMs));
    window->m_scene->m_viewingStyle = DisplayableImageData::ThreeDView;
    window->m_scene->m_hardwareAccelerationType = DisplayableImageData::SoftwareRayCast;
  }

  void cleanupTestCase()
  {
    // The window goes first, while the handler and the reporter are still in place, so that
    // dialogs or reports during its destruction do not reach a real user or a deleted object.
    delete window;
    DialogSeam::SetHandler({});
    delete reporter;
  }

  // Qt Test calls this before each test function and each data row. A test therefore states only
  // the answers that differ from these, and its counts start at zero.
  void init()
  {
    acceptDialog = true;
    volumeSizeOrFactor = 32;
    plot = false;
    dialogsShown = 0;
    boxTexts.clear();
    lastDialog = nullptr;
  }

  void buildsABrukerVolumeThroughTheDialog()
  {
    VolumePtr d = fromFrames();
    QVERIFY(d);
    QCOMPARE(dialogsShown, 1);
    QCOMPARE(QString(d->GetName()), QString("frames_one"));
    QVERIFY(d->SourceIsA("vtkBrukerReader"));
    QVERIFY(d->ReaderDialog == lastDialog);
    // One reference means that the volume is the dialog's only holder; each region made from it
    // adds another.
    QCOMPARE(d->ReaderDialog->GetReferenceCount(), 1);
    QVERIFY(d->Dimensions[0] > 8 && d->Dimensions[1] > 8 && d->Dimensions[2] > 8);
    QCOMPARE(d->ListItem->text(2),
      QString("%1 x %2 x %3").arg(d->Dimensions[0]).arg(d->Dimensions[1]).arg(d->Dimensions[2]));
    QVERIFY(hasTheCrystalsAxes(d.get()));
    // The Ewald sphere has radius 2048 in world units.
    QVERIFY(std::fabs(d->GetEwaldRadius() - 2048.0) < 1e-6);
    QVERIFY(reporter->Texts.isEmpty());
  }

  void plotsComeWithTheFramesAndTheirStyles()
  {
    // Built with the plot box unchecked, this volume shows that the plots and their widgets are
    // missing altogether, not merely disabled.
    VolumePtr none = fromFrames();
    QVERIFY(none);
    QVERIFY(!none->AveragePlot && !none->MaximumPlot && !none->AveragePlotWidget);

    plot = true;
    VolumePtr d = fromFrames();
    QVERIFY(d);
    auto* reader = static_cast<vtkBrukerReader*>(d->Source);
    QVERIFY(reader->Plot1D && reader->NumberOfPlot1DBins > 1);
    QVERIFY(d->AveragePlot && d->MaximumPlot && d->AveragePlotWidget && d->MaximumPlotWidget);
    // The volume starts in the 3D view, so the widgets exist but stay disabled until a plot style
    // is chosen.
    QVERIFY(!d->AveragePlotWidget->GetEnabled() && !d->MaximumPlotWidget->GetEnabled());

    // x runs over the plot's 2-theta range in degrees; the maximum's y axis has 10 to spare.
    const double* xr = d->AveragePlot->GetXRange();
    QVERIFY(std::fabs(xr[0] - reader->Plot1DTwoThetaRange[0] * 180 / M_PI) < 1e-5);
    QVERIFY(std::fabs(xr[1] - reader->Plot1DTwoThetaRange[1] * 180 / M_PI) < 1e-5);
    const double* yr = d->MaximumPlot->GetYRange();
    // A maximum range of 0 to 500 is drawn as -10 to 510. The average plot's upper end, checked
    // below, has no such margin.
    QCOMPARE(yr[0], reader->Plot1DMaximumRange[0] - 10);
    QCOMPARE(yr[1], reader->Plot1DMaximumRange[1] + 10);
    QCOMPARE(d->AveragePlot->GetYRange()[1], reader->Plot1DAverageRange[1]);

    // The styles exclude one another: choosing a plot enables its widget, disables the other one
    // and hides the ray-cast volume.
    d->SetViewingStyle(DisplayableImageData::AveragePlotView);
    QVERIFY(d->AveragePlotWidget->GetEnabled() && !d->MaximumPlotWidget->GetEnabled());
    QVERIFY(!d->Volume->GetVisibility());
    d->SetViewingStyle(DisplayableImageData::MaximumPlotView);
    QVERIFY(!d->AveragePlotWidget->GetEnabled() && d->MaximumPlotWidget->GetEnabled());
    window->m_scene->Render();
    auto shot = vtkSmartPointer<vtkWindowToImageFilter>::New();
    shot->SetInput(window->m_scene->m_renderWindow);
    // The filter reads the frame that Render() has just drawn instead of rendering again.
    shot->ShouldRerenderOff();
    auto png = vtkSmartPointer<vtkPNGWriter>::New();
    png->SetInputConnection(shot->GetOutputPort());
    png->SetFileName(QFile::encodeName(dataDir + "/maximum_plot.png").constData());
    png->Write();
    // Hiding the volume must also switch off the plot's widget, and showing it again must bring
    // back the same plot, since the viewing style has not changed in between.
    d->SetVisibility(false);
    QVERIFY(!d->MaximumPlotWidget->GetEnabled());
    d->SetVisibility(true);
    QVERIFY(d->MaximumPlotWidget->GetEnabled());
    d->SetViewingStyle(DisplayableImageData::ThreeDView);
    QVERIFY(!d->MaximumPlotWidget->GetEnabled() && d->Volume->GetVisibility());
  }

  void buildsVolumesOfTheOtherFrameFamilies_data()
  {
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<QString>("readerClass");
    QTest::addColumn<QString>("name");
    QTest::newRow("d*TREK") << int(DisplayableImageData::RigakuDTrekFrames)
                            << "vtkRigakuDTrekReader" << "frames_dtrek";
    QTest::newRow("R-AXIS cylindrical") << int(DisplayableImageData::RigakuRAXISFrames)
                                        << "vtkRigakuRAXISReader" << "frames_raxis";
    QTest::newRow("MarCCD") << int(DisplayableImageData::MarFrames) << "vtkMarCCDReader" << "frames_mar";
  }
  void buildsVolumesOfTheOtherFrameFamilies()
  {
    QFETCH(int, sourceType);
    QFETCH(QString, readerClass);
    QFETCH(QString, name);
    QVERIFY(DisplayableImageData::IsSourceTypeAvailable(sourceType));
    VolumePtr d = fromFrames(sourceType);
    QVERIFY(d);
    QCOMPARE(dialogsShown, 1);
    QCOMPARE(QString(d->GetName()), name);
    QVERIFY(d->SourceIsA(readerClass.toLatin1().constData()));
    // The cast goes to the base class that the readers share, so one test body can look at the
    // scans of every family.
    auto* reader = static_cast<vtkDiffractionImageReader*>(d->Source);
    QCOMPARE(reader->NumberOfScans, 1);
    QCOMPARE(reader->Scans[0].Cylindrical, readerClass == "vtkRigakuRAXISReader");
    QVERIFY(hasTheCrystalsAxes(d.get()));
    QVERIFY(reporter->Texts.isEmpty());
  }

  // File > Open > Mar reaches the MarCCD reader through its own dialog.
  void theMarEntryBuildsAMarCCDVolume()
  {
    QAction* mar = window->findChild<QAction*>("actionMar");
    QVERIFY(mar && mar->isEnabled());
    // The menu entry adds the volume itself, so the test finds it by comparing the count before
    // and after. The trigger returns only once the dialog has been answered and the volume built.
    const size_t before = window->m_scene->m_displayables.size();
    mar->trigger();
    QCOMPARE(dialogsShown, 1);
    QVERIFY(lastDialog);
    QCOMPARE(lastDialog->windowTitle(), QString("Mar Reader"));
    QCOMPARE(lastDialog->GetNameFilter(), QString("*.img;*.mar2300"));
    QCOMPARE(window->m_scene->m_displayables.size(), before + 1);
    // Adopts the volume that the window has just appended, so that it is removed at the end as if
    // fromFrames() had made it.
    VolumePtr d(DisplayableImageData::SafeDownCast(window->m_scene->m_displayables.back()));
    QVERIFY(d);
    QVERIFY(d->SourceIsA("vtkMarCCDReader"));
    QCOMPARE(QString(d->GetName()), QString("frames_mar"));
    QVERIFY(hasTheCrystalsAxes(d.get()));
    QVERIFY(reporter->Texts.isEmpty());
  }

  void plotTextsStayApartAndTheAxisLinesAway()
  {
    plot = true;
    VolumePtr d = fromFrames();
    QVERIFY(d && d->AveragePlot);
    d->ShowStarAxes(true);
    // The texts in colours of their own: title magenta, axis titles yellow; the tick labels and
    // the curve stay white, the a*, b*, c* lines are red, green and blue.
    for (vtkXYPlotActor* p : { d->AveragePlot, d->MaximumPlot })
    {
      p->GetTitleTextProperty()->SetColor(1, 0, 1);
      p->GetAxisTitleTextProperty()->SetColor(1, 1, 0);
    }
    // Each plot style in a wide and in a tall 3D view.
    const QSize before = window->size();
    // Measures the render window, not the main window: the panels take part of the width, and the
    // plot's layout depends on the view alone.
    auto viewSize = [&] {
      const int* size = window->m_scene->m_renderWindow->GetSize();
      return QSize(size[0], size[1]);
    };
    const QSize viewBefore = viewSize();
    const QList<QPair<int, QSize>> cases = {
      { DisplayableImageData::AveragePlotView, QSize(1270, 560) },
      { DisplayableImageData::AveragePlotView, QSize(920, 980) },
      { DisplayableImageData::MaximumPlotView, QSize(1270, 560) },
      { DisplayableImageData::MaximumPlotView, QSize(920, 980) },
    };
    for (const auto& c : cases)
    {
      const int style = c.first;
      window->resize(c.second);
      const bool wide = c.second.width() > c.second.height();
      // A resize reaches the view through the event loop, so the test waits until the view is wide
      // or tall like the requested window. Reading the pixels earlier could test the previous
      // shape.
      QTRY_VERIFY_WITH_TIMEOUT(wide == (viewSize().width() > viewSize().height()), StateWaitMs);
      d->SetViewingStyle(style);
      QVERIFY(!d->StarAxisActors[0]->GetVisibility() && !d->StarAxisActors[2]->GetVisibility());
      QVERIFY(d->GetStarAxesVisibility()); // the user's choice stands
      window->m_scene->Render();
      auto shot = vtkSmartPointer<vtkWindowToImageFilter>::New();
      shot->SetInput(window->m_scene->m_renderWindow);
      shot->ShouldRerenderOff();
      shot->Update();
      vtkImageData* img = shot->GetOutput();
      auto png = vtkSmartPointer<vtkPNGWriter>::New();
      png->SetInputData(img);
      png->SetFileName(QFile::encodeName(
        dataDir + QString("/plot_style_%1_%2.png").arg(style).arg(c.second.width())).constData());
      png->Write();

      int dims[3];
      img->GetDimensions(dims);
      const int comps = img->GetNumberOfScalarComponents();
      // Returns the first colour component of a pixel. Row 0 is the bottom of the picture, so a
      // larger y is higher up.
      auto at = [&](int x, int y) { return static_cast<unsigned char*>(img->GetScalarPointer(x, y, 0)); };
      // Both red and blue must be bright and more than twice the green, which still accepts the
      // darker pixels at the letters' edges. For example (200, 90, 210) passes as 180 < 200, while
      // (200, 120, 210) fails as 240 is more than 200.
      auto magenta = [](const unsigned char* p) { return p[0] > 100 && p[2] > 100 && 2 * p[1] < std::min(p[0], p[2]); };
      auto yellow = [](const unsigned char* p) { return p[0] > 100 && p[1] > 100 && 2 * p[2] < std::min(p[0], p[1]); };
      auto white = [](const unsigned char* p) { return std::min({ p[0], p[1], p[2] }) > 60; };
      // Finds a pure red, green or blue: one bright channel and next to nothing in the two others.
      // For example (180, 20, 15) counts, with 35 left over, and (180, 30, 15) with 45 does not.
      // Magenta and yellow have two bright channels and fail.
      auto line = [](const unsigned char* p) {
        const int hi = std::max({ p[0], p[1], p[2] });
        const int others = p[0] + p[1] + p[2] - hi;
        return hi > 100 && others < 40;
      };
      QVERIFY(comps >= 3);
      // Bounding boxes (x0, y0, x1, y1; y up) of the title, of the y title (the yellow text in the
      // upper half) and of everything white; lines outside the orientation marker's corner.
      int title[4] = { dims[0], dims[1], -1, -1 }, yTitle[4] = { dims[0], dims[1], -1, -1 };
      // The value -1 stands for "none seen". The boxes start inverted in the same way, with their
      // minima beyond the picture and their maxima at -1, so an untouched box is recognised by its
      // negative maximum.
      int whiteTop = -1, lines = 0;
      // Widens a box to include a pixel. In a 1000 x 500 picture the empty box (1000, 500, -1, -1)
      // becomes (600, 450, 600, 450) with its first pixel at (600, 450).
      auto grow = [](int* b, int x, int y) {
        b[0] = std::min(b[0], x);
        b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x);
        b[3] = std::max(b[3], y);
      };
      // Each pixel falls into at most one class. Yellow in the lower half, where the x axis title
      // lies, matches none of them and is ignored. In a 1000 x 500 picture coloured lines are not
      // counted where x is at most 202 and y at most 102.
      for (int y = 0; y < dims[1]; ++y)
        for (int x = 0; x < dims[0]; ++x)
        {
          const unsigned char* p = at(x, y);
          if (magenta(p))
            grow(title, x, y);
          else if (yellow(p) && y > dims[1] / 2)
            grow(yTitle, x, y);
          else if (white(p))
            whiteTop = std::max(whiteTop, y);
          else if (line(p) && (x > dims[0] / 5 + 2 || y > dims[1] / 5 + 2))
            ++lines;
        }
      // Without this check a missing title would pass the tests below, because an empty box
      // contains no foreign pixels.
      QVERIFY(title[2] >= 0 && yTitle[2] >= 0 && whiteTop >= 0);
      QCOMPARE(lines, 0);
      // The title lies above the curve, the ticks and their labels.
      QVERIFY2(title[1] > whiteTop, qPrintable(QString("title from row %1, plot up to %2").arg(title[1]).arg(whiteTop)));
      // Nothing white and no other text inside either title's box.
      for (const int* b : { title, yTitle })
        for (int y = b[1]; y <= b[3]; ++y)
          for (int x = b[0]; x <= b[2]; ++x)
          {
            // In the title's box yellow is the foreign text, in the y title's box magenta is.
            // White is foreign in both, being the curve, the ticks or their labels.
            const unsigned char* p = at(x, y);
            QVERIFY2(!white(p) && !(b == title ? yellow(p) : magenta(p)),
              qPrintable(QString("style %1: (%2, %3) in a title's box").arg(style).arg(x).arg(y)));
          }
    }
    // The window is shared, so its size is restored, and the view is waited for, before the
    // remaining checks and the later tests.
    window->resize(before);
    QTRY_COMPARE_WITH_TIMEOUT(viewSize(), viewBefore, StateWaitMs);
    // Another style brings the lines back; hidden by choice they stay hidden in the plot.
    d->SetViewingStyle(DisplayableImageData::ThreeDView);
    QVERIFY(d->StarAxisActors[1]->GetVisibility());
    // Switching the axes on while a plot is shown records the choice but must not draw the lines;
    // they appear only with the change to the slice view.
    d->ShowStarAxes(false);
    d->SetViewingStyle(DisplayableImageData::AveragePlotView);
    d->ShowStarAxes(true);
    QVERIFY(!d->StarAxisActors[1]->GetVisibility());
    d->SetViewingStyle(DisplayableImageData::SliceView);
    QVERIFY(d->StarAxisActors[1]->GetVisibility() && d->GetStarAxesVisibility());
  }

  void cancellingTheDialogLeavesNothing()
  {
    acceptDialog = false;
    // Together with the dialog count this shows that the dialog did open and that rejecting it
    // left no row behind.
    const int rows = window->m_listView->topLevelItemCount();
    QVERIFY(!fromFrames());
    QCOMPARE(dialogsShown, 1);
    QCOMPARE(window->m_listView->topLevelItemCount(), rows);
  }

  void regionsShareTheDialogAndCountTheirNames()
  {
    VolumePtr parent = fromFrames();
    QVERIFY(parent);
    vtkUnifiedReaderGUI* dialog = parent->ReaderDialog;
    double box[6];
    innerBox(parent.get(), box);

    volumeSizeOrFactor = 1; // the sampling-rate factor in front of fixed bounds
    VolumePtr first = region(parent.get(), box);
    QVERIFY(first);
    QCOMPARE(QString(first->GetName()), QString("frames_one_R1"));
    QVERIFY(first->ReaderDialog == dialog);
    // Parent and region hold one reference each on the same dialog.
    QCOMPARE(dialog->GetReferenceCount(), 2);
    QVERIFY(first->SourceIsA("vtkBrukerReader"));
    auto* reader = static_cast<vtkBrukerReader*>(first->Source);
    QVERIFY(reader->VolumeBoundsFixed);
    // The region lies inside the box, within a voxel of the parent.
    double bounds[6];
    first->GetImageData()->GetBounds(bounds);
    for (int i = 0; i < 3; ++i)
    {
      // GetBounds() alternates minimum and maximum per axis, while the box keeps the minima in 0
      // to 2 and the maxima in 3 to 5, hence the two ways of indexing. For y these are bounds[2]
      // and bounds[3] against box[1] and box[4].
      QVERIFY2(bounds[2 * i] >= box[i] - parent->Spacing[i] &&
          bounds[2 * i + 1] <= box[i + 3] + parent->Spacing[i],
        qPrintable(QString("axis %1: %2..%3 in %4..%5")
                     .arg(i).arg(bounds[2 * i]).arg(bounds[2 * i + 1]).arg(box[i]).arg(box[i + 3])));
    }

    // A cancelled region counts nothing; the next accepted one is the second.
    acceptDialog = false;
    QVERIFY(!region(parent.get(), box));
    QCOMPARE(parent->RegionCount, 1);
    QCOMPARE(dialog->GetReferenceCount(), 2);
    acceptDialog = true;
    VolumePtr second = region(parent.get(), box);
    QVERIFY(second);
    QCOMPARE(QString(second->GetName()), QString("frames_one_R2"));
    QCOMPARE(dialog->GetReferenceCount(), 3);
    // Removing the regions gives their references back, from 3 to 1, and leaves the parent's
    // dialog alive.
    second.reset();
    first.reset();
    QCOMPARE(dialog->GetReferenceCount(), 1);
  }

  void volumePanelReloadsTheBoxAtTheChosenSampling()
  {
    VolumePtr parent = fromFrames();
    QVERIFY(parent && parent->ImageDataGUI);
    DisplayableImageDataGUI* panel = parent->ImageDataGUI;
    const double parentRadius = static_cast<vtkBrukerReader*>(parent.get()->Source)->Radius;
    double box[6];
    innerBox(parent.get(), box);
    // The widget wants minimum and maximum side by side for each axis, so the box is reordered
    // from (x0, y0, z0, x1, y1, z1) to (x0, x1, y0, y1, z0, z1).
    const double placed[6] = { box[0], box[3], box[1], box[4], box[2], box[5] };
    parent->VOIBox->PlaceWidget(const_cast<double*>(placed));

    // Reloading needs a box, so the button stays disabled until the box is switched on.
    QVERIFY(!panel->reloadPB->isEnabled());
    panel->VOI_CB->setChecked(true);
    QVERIFY(panel->reloadPB->isEnabled());
    volumeSizeOrFactor = 3;
    // Building the parent has already counted one dialog; from here on only the click's dialog
    // counts.
    dialogsShown = 0;
    const int rows = window->m_listView->topLevelItemCount();
    QTest::mouseClick(panel->reloadPB, Qt::LeftButton);

    // The shared dialog asked for the factor, and the region's reader got it.
    QCOMPARE(dialogsShown, 1);
    QVERIFY(lastDialog == parent->ReaderDialog);
    QCOMPARE(window->m_listView->topLevelItemCount(), rows + 1);
    // The new region becomes the list's current item, which is how the test gets hold of it. The
    // VolumePtr below then takes it over and removes it before its parent.
    auto* item = static_cast<QDisplayableListItem*>(window->m_listView->currentItem());
    QVERIFY(item);
    VolumePtr region(DisplayableImageData::SafeDownCast(item->GetDisplayable()));
    QVERIFY(region && region.get() != parent.get());
    QCOMPARE(QString(region->GetName()), QString("frames_one_R1"));
    auto* reader = static_cast<vtkBrukerReader*>(region->Source);
    QVERIFY(reader->VolumeBoundsFixed);
    // The factor multiplies the parent's sampling: a parent with a radius of 16 would give a
    // region with 48.
    QCOMPARE(reader->Radius, 3 * parentRadius);
    // The region has a panel of its own.
    QVERIFY(region->ImageDataGUI && region->ImageDataGUI != panel);
  }

  void anEditedAxisIsSavedWithTheVolume()
  {
    VolumePtr d = fromFrames();
    QVERIFY(d && d->ImageDataGUI);
    // This field holds the second component of b*, which is GetStarVector(1)[1].
    QLineEdit* field = d->ImageDataGUI->bStar2;
    const double old = d->GetStarVector(1)[1];
    const double edited = old * 1.25;
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // Seventeen significant digits are enough to give back the same double, which allows the tight
    // tolerance after Return has committed the text.
    QTest::keyClicks(field, QString::number(edited, 'g', 17));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(std::fabs(d->GetStarVector(1)[1] - edited) < 1e-12 * std::fabs(edited));

    // SaveVolume() is given only a path, so the volume to save is chosen by making its row the
    // current one.
    window->m_listView->setCurrentItem(d->ListItem);
    const QString saved = window->SaveVolume(dataDir + "/edited_axis.ruv");
    QVERIFY(!saved.isEmpty());
    VolumePtr again(
      DisplayableImageData::NewFromSource(QFile::encodeName(saved).constData(), 205));
    QVERIFY(again);
    window->m_scene->AddDisplayable(again.get());
    // The file keeps the axes with 11 digits, the radius and wavelength in single precision.
    QVERIFY(std::fabs(again->GetStarVector(1)[1] - edited) < 1e-6 * std::fabs(edited));
    // The field shows 6 significant digits, so the text matches exactly although the value read
    // back is slightly rounded.
    QCOMPARE(again->ImageDataGUI->bStar2->text(), QString::number(edited, 'g', 6));
  }

  void regionStartsFromItsParentsTransferFunctions()
  {
    VolumePtr parent = fromFrames();
    QVERIFY(parent);
    TransferFuncEditor* pe = parent->TransferFunctionEditor;
    // The range must be wide enough to be narrowed by one at each end further down and still hold
    // four joints.
    QVERIFY(pe && pe->HighSpinBox->value() > pe->LowSpinBox->value() + 4);
    // The user's layout: a fourth joint, new colours and heights, a narrower range.
    pe->AddJointOnLine(pe->Joints[1]->RightLine);
    // Every joint gets values of its own, so a mixed-up order would show: the hues are 40, 100,
    // 160 and 220, and the vertical moves -15, -5, 5 and 15.
    for (int i = 0; i < pe->Joints.size(); ++i)
    {
      pe->Joints[i]->SetColour(QColor::fromHsv(40 + 60 * i, 150, 200));
      pe->Joints[i]->MoveBy(QPoint(0, 10 * i - 15));
    }
    pe->LowSpinBox->setValue(pe->LowSpinBox->value() + 1);
    pe->HighSpinBox->setValue(pe->HighSpinBox->value() - 1);
    // The edits reach the parent's volume here; the region made below has to start from this state
    // and not from default functions.
    pe->Apply();

    double box[6];
    innerBox(parent.get(), box);
    volumeSizeOrFactor = 1;
    VolumePtr r = region(parent.get(), box);
    QVERIFY(r);
    TransferFuncEditor* re = r->TransferFunctionEditor;
    QVERIFY(re && re != pe);
    QCOMPARE(re->DataRangeOfInterest[0], pe->DataRangeOfInterest[0]);
    QCOMPARE(re->DataRangeOfInterest[1], pe->DataRangeOfInterest[1]);
    QCOMPARE(r->ShiftScale->GetShift(), parent->ShiftScale->GetShift());
    QCOMPARE(r->ShiftScale->GetScale(), parent->ShiftScale->GetScale());
    QCOMPARE(re->Joints.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
      QCOMPARE(re->Joints[i]->pos(), pe->Joints[i]->pos());
      QCOMPARE(re->Joints[i]->Colour(), pe->Joints[i]->Colour());
    }
    // The region's volume has its parent's transfer functions.
    vtkVolumeProperty* pp = parent->Volume->GetProperty();
    vtkVolumeProperty* rp = r->Volume->GetProperty();
    // Equal functions but separate property objects, so that editing the region afterwards does
    // not change its parent.
    QVERIFY(pp != rp);
    QCOMPARE(rp->GetRGBTransferFunction(0)->GetSize(), 4);
    for (int i = 0; i < 4; ++i)
    {
      // A colour node has six values, starting with position, red, green and blue; an opacity node
      // has four, starting with position and opacity. Only these leading values are compared,
      // without the midpoint and sharpness.
      double a[6], b[6], o[4], q[4];
      pp->GetRGBTransferFunction(0)->GetNodeValue(i, a);
      rp->GetRGBTransferFunction(0)->GetNodeValue(i, b);
      pp->GetScalarOpacity(0)->GetNodeValue(i, o);
      rp->GetScalarOpacity(0)->GetNodeValue(i, q);
      for (int k = 0; k < 4; ++k)
        QCOMPARE(b[k], a[k]);
      QCOMPARE(q[0], o[0]);
      QCOMPARE(q[1], o[1]);
    }
  }

  void regionsOfVolumeFilesFollowTheirSourceClass_data()
  {
    QTest::addColumn<QByteArray>("sourceClass");
    QTest::addColumn<bool>("built");
    QTest::newRow("Bruker") << QByteArray("vtkBrukerReader") << true;
    QTest::newRow("d*TREK") << QByteArray("vtkRigakuDTrekReader") << true;
    QTest::newRow("R-AXIS") << QByteArray("vtkRigakuRAXISReader") << true;
    QTest::newRow("MarCCD") << QByteArray("vtkMarCCDReader") << true;
    // The class name must match exactly: neither another case nor a longer name that begins with a
    // known one may select a reader.
    QTest::newRow("case differs") << QByteArray("vtkbrukerReader") << false;
    QTest::newRow("only begins with the name") << QByteArray("vtkBrukerReaderX") << false;
    QTest::newRow("another class") << QByteArray("vtkTrivialProducer") << false;
  }
  void regionsOfVolumeFilesFollowTheirSourceClass()
  {
    QFETCH(QByteArray, sourceClass);
    QFETCH(bool, built);
    const QString file = volumeFileFrom(sourceClass);
    QVERIFY(!file.isEmpty());
    VolumePtr parent(
      DisplayableImageData::NewFromSource(QFile::encodeName(file).constData(), 205));
    QVERIFY(parent);
    window->m_scene->AddDisplayable(parent.get());
    const double box[6] = { -1000, -1000, -1000, 1000, 1000, 1000 };
    volumeSizeOrFactor = 1;
    VolumePtr r = region(parent.get(), box);
    QCOMPARE(bool(r), built);
    // An unknown source class is refused before the reader dialog opens, so those rows show a
    // message box and no dialog.
    QCOMPARE(dialogsShown, built ? 1 : 0);
    // A volume whose reader this program lacks says so instead of failing silently.
    QCOMPARE(boxTexts.size(), built ? 0 : 1);
    if (!built)
      QVERIFY2(boxTexts[0].contains("cannot be read again") && boxTexts[0].contains(sourceClass),
        qPrintable(boxTexts[0]));
    if (r)
    {
      QVERIFY(r->SourceIsA(sourceClass.constData()));
      QCOMPARE(QString(r->GetName()), QFileInfo(file).fileName() + "_R1");
      auto* reader = static_cast<vtkDiffractionImageReader*>(r->Source);
      // The dialog of a volume file has no scans yet, so answer() picks the folder by the reader's
      // class. A cylindrical scan for R-AXIS alone shows that the matching reader and frames were
      // used.
      QCOMPARE(reader->Scans[0].Cylindrical, sourceClass == "vtkRigakuRAXISReader");
      QVERIFY(r->Dimensions[0] > 1 && r->Dimensions[1] > 1 && r->Dimensions[2] > 1);
    }
  }

  // A region whose grid has a single voxel along an axis is no volume: refused with its size
  // once the sampling factor is known, and nothing is listed. Here the parent's Ewald sphere is one
  // voxel wide, the smallest a volume file may hold, and the box narrower than that voxel.
  void aRegionOfASingleVoxelIsRefused()
  {
    const QString file = volumeFileFrom("vtkBrukerReader", 1.0, "one-voxel-sphere.ruv");
    QVERIFY(!file.isEmpty());
    VolumePtr parent(DisplayableImageData::NewFromSource(QFile::encodeName(file).constData(), 205));
    QVERIFY(parent);
    window->m_scene->AddDisplayable(parent.get());
    const int listed = window->m_listView->topLevelItemCount();
    const double box[6] = { -100, -100, -100, 100, 100, 100 };
    volumeSizeOrFactor = 1;
    // The grid's size depends on the sampling factor, so the refusal can come only after the
    // dialog has been accepted: one dialog and one message box are expected.
    VolumePtr r = region(parent.get(), box);
    QVERIFY(!r);
    QCOMPARE(dialogsShown, 1);
    QCOMPARE(boxTexts, QStringList() << "The region one-voxel-sphere.ruv_R1 would be 1 x 1 x 1 voxels, "
                                        "which is no volume: a region needs at least 2 voxels along each "
                                        "axis. Draw a larger box or choose a larger sampling factor.");
    QCOMPARE(window->m_listView->topLevelItemCount(), listed);
  }

  void refusesARegionWithoutParent()
  {
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    // The box itself is valid, which leaves the missing parent as the reason for the null result.
    // It must come back without asking anything.
    QVERIFY(!DisplayableImageData::NewRegion(nullptr, box));
    QCOMPARE(dialogsShown, 0);
  }
};

QTEST_MAIN(FrameVolumeGuiTest)
#include "tst_framevolume_gui.moc"
