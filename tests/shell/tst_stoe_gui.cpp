// File > Open > Stoe through the window's own commands, with every dialog and file chooser
// answered by the test: a simulated Stoe series and its ".crs" file become a listed volume; a
// region of it is re-read through a new Stoe dialog; the volume is saved and opened again.
#include "AppWindow.h"
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "DisplayableImageDataGUI.h"
#include "QDisplayableListView.h"
#include "PanelInput.h"
#include "QFileDialogEx.h"
#include "ReconstructionReporter.h"
#include "Scene.h"
#include "SmallExperiment.h"
#include "StateWait.h"
#include "StoeSimulatorOutput.h"
#include "vtkBoxWidgetEx.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkStoeReader.h"
#include "vtkStoeReaderGUI.h"

#include <QAction>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

class TestStoeGui : public QObject
{
  Q_OBJECT

  AppWindow* m_window = nullptr;
  std::unique_ptr<QTemporaryDir> m_run;
  QString m_data, m_frames, m_crs;
  QStringList m_answers, m_boxes, m_reports;
  // The Stoe dialogs shown, as they were when OK was pressed.
  QList<QPointer<vtkStoeReaderGUI>> m_dialogs;
  QStringList m_dialogLabels;
  // What each Stoe dialog showed when it opened: folder, crs file, scans listed.
  QStringList m_dialogStarts;

  struct Reporter : ReconstructionReporter
  {
    QStringList* Texts;
    ReconstructionReporter* Previous = ReconstructionReporter::Install(this);
    explicit Reporter(QStringList* t) : Texts(t) {}
    ~Reporter() override { ReconstructionReporter::Install(Previous); }
    void Report(const char*, const char* text) override { *Texts << text; }
  };
  std::unique_ptr<Reporter> m_reporter;

  int answer(QDialog& d)
  {
    if (auto* stoe = qobject_cast<vtkStoeReaderGUI*>(&d))
    {
      m_dialogs << stoe;
      m_dialogLabels << stoe->textLabel1_2->text();
      m_dialogStarts << stoe->dirLE->text() + "|" + stoe->crsFileNameLE->text() + "|" +
          QString::number(stoe->GetNumberOfScans());
      stoe->dirPB->click();
      stoe->crsPB->click();
      stoe->volSizeSB->setValue(stoe->textLabel1_2->text() == "Scaling factor:" ? 1 : 40);
      stoe->okPB->click();
      return stoe->result();
    }
    m_boxes << d.windowTitle();
    return QDialog::Accepted;
  }

  QAction* action(const char* name) { return m_window->findChild<QAction*>(name); }
  DisplayableImageData* rowVolume(int i)
  {
    auto* row = dynamic_cast<QDisplayableListItem*>(m_window->m_listView->topLevelItem(i));
    return row ? DisplayableImageData::SafeDownCast(row->m_displayable) : nullptr;
  }

private slots:
  void initTestCase()
  {
    vtkObject::GlobalWarningDisplayOff();
    m_run = std::make_unique<QTemporaryDir>(
      qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath()) + "/run-XXXXXX");
    QVERIFY(m_run->isValid());
    m_data = m_run->path();
    m_frames = m_data + "/stoe";
    QDir().mkpath(m_frames);
    sim::StoeExperiment e;
    e.Xtal = smallExperiment().Xtal;
    e.Geo.Width = e.Geo.Height = 64;
    e.Geo.X1 = e.Geo.Y1 = 63;
    e.Geo.PixelSize = 1.0;
    e.Geo.Distance = 50;
    e.Geo.Frames = 20;
    e.SpotSigma = 0.025;
    e.SubSteps = 2;
    QVERIFY(sim::WriteStoeScan(e, QFile::encodeName(m_frames + "/xtal").toStdString(), 1, sim::StoeOptions()));
    m_crs = m_data + "/xtal.crs";
    QVERIFY(sim::WriteCrs(QFile::encodeName(m_crs).toStdString(), e.Xtal));

    m_reporter = std::make_unique<Reporter>(&m_reports);
    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    QFileDialogEx::SetChooser([this](QFileDialogEx::Kind, QWidget*, const QString&, const QString&,
                                const QString&) { return m_answers.isEmpty() ? QString() : m_answers.takeFirst(); });
    QFileDialogEx::SetDefaultDirectory(m_data);
    m_window = new AppWindow;
    m_window->resize(1000, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window, StateWaitMs));
    QVERIFY(QTest::qWaitFor(
      [&] { return m_window->m_scene->m_renderWindow->GetReadyForRendering(); }, StateWaitMs));
  }

  void cleanupTestCase()
  {
    delete m_window;
    DialogSeam::SetHandler({});
    QFileDialogEx::SetChooser({});
    m_reporter.reset();
  }

  void openRegionSaveAndReopen()
  {
    // File > Open > Stoe: the folder and the .crs through the dialog's choosers.
    QVERIFY(action("actionStoe")->isEnabled());
    m_answers = QStringList{ m_frames, m_crs };
    action("actionStoe")->trigger();
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(m_reports, QStringList());
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 1);
    DisplayableImageData* volume = rowVolume(0);
    QVERIFY(volume && volume->SourceIsA("vtkStoeReader"));
    QCOMPARE(volume->ListItem->text(0), QString("stoe"));
    auto* reader = vtkStoeReader::SafeDownCast(volume->Source);
    QCOMPARE(reader->TargetVolumeSize, 40);
    QVERIFY(reader->aStar[0] != 0 || reader->aStar[1] != 0 || reader->aStar[2] != 0);
    const double* shown = volume->GetStarVector(0);
    QVERIFY(std::fabs(shown[0]) + std::fabs(shown[1]) + std::fabs(shown[2]) > 0);
    // The dialog of the volume was deleted after its run.
    QCOMPARE(m_dialogs.size(), 1);
    QVERIFY(m_dialogs[0].isNull());

    // A region of the middle half, as the box asks: a new Stoe dialog in factor mode.
    double b[6], inner[6];
    volume->GetImageData()->GetBounds(b);
    for (int i = 0; i < 3; ++i)
    {
      const double c = (b[2 * i] + b[2 * i + 1]) / 2, h = (b[2 * i + 1] - b[2 * i]) / 4;
      inner[2 * i] = c - h;
      inner[2 * i + 1] = c + h;
    }
    volume->VOIBox->PlaceWidget(inner);
    m_answers = QStringList{ m_frames, m_crs };
    volume->VOIBox->InvokeEvent(volume->VOIBox->VOIEventId);
    QCOMPARE(m_dialogs.size(), 2);
    QVERIFY(m_dialogs[1].isNull());
    QCOMPARE(m_dialogLabels[1], QString("Scaling factor:"));
    // The volume's dialog started empty; the region's on the volume's frames and crs file.
    QCOMPARE(m_dialogStarts[0], QString("||0"));
    QCOMPARE(m_dialogStarts[1], m_frames + "|" + m_crs + "|1");
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 2);
    DisplayableImageData* region = rowVolume(1);
    QVERIFY(region && region->SourceIsA("vtkStoeReader"));
    QCOMPARE(region->ListItem->text(0), QString("stoe_R1"));
    QCOMPARE(vtkStoeReader::SafeDownCast(region->Source)->m_radius, reader->m_radius);
    double r[6];
    region->GetImageData()->GetBounds(r);
    for (int i = 0; i < 3; ++i)
    {
      QVERIFY(r[2 * i] >= inner[2 * i] - volume->Spacing[i]);
      QVERIFY(r[2 * i + 1] <= inner[2 * i + 1] + volume->Spacing[i]);
    }

    // Save the volume and open it again.
    m_window->m_listView->setCurrentItem(volume->ListItem);
    m_answers = QStringList{ m_data + "/stoe.ruv" };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes, QStringList());
    m_answers = QStringList{ m_data + "/stoe.ruv" };
    action("actionRuvex")->trigger();
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 3);
    DisplayableImageData* file = rowVolume(2);
    QVERIFY(file && file->SourceIsA("vtkBrukerXMLImageDataReader"));
    auto* fileReader = vtkBrukerXMLImageDataReader::SafeDownCast(file->Source);
    QCOMPARE(QString(fileReader->SourceClass), QString("vtkStoeReader"));
    QCOMPARE(QString(file->GetImageData()->GetPointData()->GetScalars()->GetName()), QString("StoeImage"));
    for (int i = 0; i < 3; ++i)
      QVERIFY(std::fabs(fileReader->Axis_x[i] - reader->aStar[i]) <= 1e-6 * (1 + std::fabs(reader->aStar[i])));
    QVERIFY(std::fabs(fileReader->Radius - reader->m_radius) <= 1e-5 * reader->m_radius);

    // A region of the re-opened volume is read from the frames through a Stoe dialog as well.
    file->VOIBox->PlaceWidget(inner);
    m_answers = QStringList{ m_frames, m_crs };
    file->VOIBox->InvokeEvent(file->VOIBox->VOIEventId);
    QCOMPARE(m_dialogs.size(), 3);
    // A volume file does not record the folder of its frames: that dialog starts empty.
    QCOMPARE(m_dialogStarts[2], QString("||0"));
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 4);
    QVERIFY(rowVolume(3) && rowVolume(3)->SourceIsA("vtkStoeReader"));
    QCOMPARE(m_reports, QStringList());

    // A box narrower than a voxel gives no region: a box says so and nothing is listed.
    double tiny[6];
    for (int i = 0; i < 3; ++i)
    {
      const double c = (inner[2 * i] + inner[2 * i + 1]) / 2;
      tiny[2 * i] = c - volume->Spacing[i] / 10;
      tiny[2 * i + 1] = c + volume->Spacing[i] / 10;
    }
    volume->VOIBox->PlaceWidget(tiny);
    m_answers = QStringList{ m_frames, m_crs };
    volume->VOIBox->InvokeEvent(volume->VOIBox->VOIEventId);
    QCOMPARE(m_dialogs.size(), 4);
    QCOMPARE(m_boxes, QStringList({ "Reload within VOI" }));
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 4);
    QCOMPARE(m_reports, QStringList());
  }

  // A ".crs" file whose rows are zero gives a volume without axes: the views along a*, b*, c* are
  // grey until axes that describe a cell are typed into its panel, and then follow them at once.
  void starViewsFollowTypedAxes()
  {
    const QString zeroCrs = m_data + "/zero.crs";
    sim::Crystal none;
    std::fill(std::begin(none.Ub), std::end(none.Ub), 0.0);
    QVERIFY(sim::WriteCrs(QFile::encodeName(zeroCrs).toStdString(), none));
    const int listed = m_window->m_listView->topLevelItemCount();
    m_boxes.clear();
    m_reports.clear();
    m_answers = QStringList{ m_frames, zeroCrs };
    action("actionStoe")->trigger();
    QCOMPARE(m_window->m_listView->topLevelItemCount(), listed + 1);
    DisplayableImageData* volume = rowVolume(listed);
    QVERIFY(volume);
    QCOMPARE(m_window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(volume->ListItem));
    auto views = [this] {
      QString on;
      for (const char* a : { "actionViewAStar", "actionViewBStar", "actionViewCStar" })
        on += action(a)->isEnabled() ? 'x' : '.';
      return on;
    };
    QCOMPARE(views(), QString("..."));

    DisplayableImageDataGUI* panel = volume->ImageDataGUI;
    typeInto(panel->aStar1, "0.1");
    typeInto(panel->bStar2, "0.1");
    QCOMPARE(views(), QString("...")); // no cell yet: the volume has no axes
    typeInto(panel->cStar3, "0.2");
    QCOMPARE(views(), QString("xxx"));
    action("actionViewX")->trigger();
    action("actionViewCStar")->trigger();
    double dop[3];
    m_window->m_scene->m_renderer->GetActiveCamera()->GetDirectionOfProjection(dop);
    QVERIFY2(std::fabs(dop[2] + 1) < 1e-9, qPrintable(QString("%1 %2 %3").arg(dop[0]).arg(dop[1]).arg(dop[2])));

    // Axes typed back to zero describe no cell: the volume keeps its axes, and the views with it.
    typeInto(panel->cStar3, "0");
    QCOMPARE(views(), QString("xxx"));
    QCOMPARE(m_boxes, QStringList());
    // The reader said that the file gives no axes, and nothing else.
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(zeroCrs), qPrintable(m_reports[0]));
  }
};

QTEST_MAIN(TestStoeGui)
#include "tst_stoe_gui.moc"
