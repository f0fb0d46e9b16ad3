// The main road through the window's own commands, with every dialog and file chooser answered by
// the test: simulated Bruker frames and their ".p4p" file become a listed, rendered volume, which
// is saved, opened again, exported as 1D plots, viewed along its reciprocal axes and deleted. Then
// the failures of the file commands, and commands that do not fit the current object.
#include "AppWindow.h"
#include "BrukerSimulatorOutput.h"
#include "SmallExperiment.h"
#include "CommandRules.h"
#include "SourceGeometry.h"
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "QDisplayableListView.h"
#include "QFileDialogEx.h"
#include "ReconstructionReporter.h"
#include "RuvexMain.h"
#include "Scene.h"
#include "StateWait.h"
#include "vtkBoxWidgetEx.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkBrukerReader.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkUnifiedReaderGUI.h"
#include "PermissionsInForce.h"
#include "WriteFailures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>

#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPropCollection.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <cmath>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

namespace
{
struct Choice
{
  QFileDialogEx::Kind kind;
  QString caption, startDir, filter;
};

QByteArray readFile(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(content), content.size());
}

// Every file of a folder, hidden ones included.
QStringList filesIn(const QString& folder)
{
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Pixels of the picture, outside the orientation marker's corner, that are not the background.
int litPixels(Scene* scene)
{
  vtkWindowToImageFilter* grab = scene->m_windowToImage;
  grab->Modified();
  grab->Update();
  vtkImageData* image = grab->GetOutput();
  int dims[3];
  image->GetDimensions(dims);
  auto* rgb = vtkUnsignedCharArray::SafeDownCast(image->GetPointData()->GetScalars());
  if (!rgb)
    return -1;
  const int n = rgb->GetNumberOfComponents();
  int lit = 0;
  for (int y = 0; y < dims[1]; ++y)
    for (int x = 0; x < dims[0]; ++x)
    {
      if (x < dims[0] / 5 + 2 && y < dims[1] / 5 + 2) // the marker's viewport, bottom left
        continue;
      const unsigned char* p = rgb->GetPointer(static_cast<vtkIdType>(n) * (y * dims[0] + x));
      if (p[0] > 8 || p[1] > 8 || p[2] > 8)
        ++lit;
    }
  return lit;
}

QStringList propsOf(Scene* scene)
{
  vtkPropCollection* props = scene->m_renderer->GetViewProps();
  QStringList names;
  props->InitTraversal();
  while (vtkProp* p = props->GetNextProp())
    names << QString("%1 %2").arg(p->GetClassName()).arg(reinterpret_cast<quintptr>(p));
  return names;
}

double dot(const double a[3], const double b[3])
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
}

class TestMainRoad : public QObject
{
  Q_OBJECT

  AppWindow* m_window = nullptr;
  std::unique_ptr<QTemporaryDir> m_run;
  QString m_data, m_frames, m_p4p;
  QStringList m_emptySceneProps;
  sim::Experiment m_experiment = smallExperiment();

  // File choosers: the answers to give, in order, and what was asked.
  QStringList m_answers;
  QList<Choice> m_choices;
  // Boxes shown, as "title: text", and the answer to questions.
  QStringList m_boxes;
  int m_boxAnswer = QMessageBox::Ok;
  // The frame-reader dialog: whether to accept and with which options.
  bool m_plot = true;
  int m_readerDialogs = 0;

  int answer(QDialog& d)
  {
    if (auto* reader = qobject_cast<vtkUnifiedReaderGUI*>(&d))
    {
      ++m_readerDialogs;
      // The folder and the orientation file through the dialog's own buttons and choosers.
      const bool region = reader->GetReader() && reader->GetReader()->VolumeBoundsFixed;
      if (!region)
      {
        reader->dirPB->click();
        reader->p4pPB->click();
      }
      reader->volSizeSB->setValue(region ? 1 : 40); // a region asks for a sampling-rate factor
      reader->xyPlotCB->setChecked(m_plot);
      reader->thresholdBackgroundSB->setValue(0);
      reader->okPB->click();
      return reader->result();
    }
    auto* box = qobject_cast<QMessageBox*>(&d);
    m_boxes << d.windowTitle() + ": " + (box ? box->text() : QString());
    return m_boxAnswer;
  }

  QAction* action(const char* name) { return m_window->findChild<QAction*>(name); }
  QAction* popup(const QString& text)
  {
    for (QAction* a : m_window->m_listView->PopupMenu()->actions())
      if (a->text() == text)
        return a;
    return nullptr;
  }
  DisplayableImageData* rowVolume(int i)
  {
    auto* row = dynamic_cast<QDisplayableListItem*>(m_window->m_listView->topLevelItem(i));
    return row ? DisplayableImageData::SafeDownCast(row->m_displayable) : nullptr;
  }
  void makeCurrent(DisplayableImageData* d) { m_window->m_listView->setCurrentItem(d->ListItem); }
  // Which object commands are enabled: "Save as", "View along a*", "b*", "c*", then the popup's
  // "Rename volume", "Save", "Delete", "Export 1D Plot Average", "Export 1D Plot Maximum".
  QString objectCommands()
  {
    QString out;
    for (const char* a : { "actionSaveAs", "actionViewAStar", "actionViewBStar", "actionViewCStar" })
      out += action(a)->isEnabled() ? 'x' : '.';
    out += ' ';
    for (const char* p : { "Rename volume", "Save", "Delete", "Export 1D Plot Average",
           "Export 1D Plot Maximum" })
      out += popup(p)->isEnabled() ? 'x' : '.';
    return out;
  }

  // A small volume file of known geometry.
  QString writeVolumeFile(const QString& name, const double a[3] = nullptr)
  {
    const double a0[3] = { 300, 10, -20 };
    if (!a)
      a = a0;
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetExtent(0, 9, 0, 9, 0, 9);
    image->SetSpacing(40, 40, 40);
    image->SetOrigin(-180, -180, -180);
    image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
    auto* s = static_cast<unsigned short*>(image->GetScalarPointer());
    for (int i = 0; i < 1000; ++i)
      s[i] = static_cast<unsigned short>((i * 37) % 1000);
    auto w = vtkSmartPointer<vtkBrukerXMLImageDataWriter>::New();
    w->SetInputData(image);
    const QString path = m_data + "/" + name;
    w->SetFileName(QFile::encodeName(path).constData());
    const double b[3] = { 0, 250, 30 }, c[3] = { 0, 0, 0 };
    w->SetAxisX(a);
    w->SetAxisY(b);
    w->SetAxisZ(c);
    w->SetRadius(51.2);
    w->SetWaveLength(0.71073);
    w->Write();
    return w->GetErrorCode() == 0 ? path : QString();
  }

  void deleteAll()
  {
    while (m_window->m_listView->topLevelItemCount() > 0)
    {
      const int before = m_window->m_listView->topLevelItemCount();
      m_window->m_listView->setCurrentItem(m_window->m_listView->topLevelItem(0));
      m_window->DeleteDisplayable();
      if (m_window->m_listView->topLevelItemCount() == before)
        break;
    }
  }

  // Runs a command that writes folder/name over an existing file, once on a disk that fills up
  // after 100 bytes, once on a full one (skipped where no small disk can be mounted).
  template <class Command>
  void replacedFileSurvivesAFullDisk(const QString& name, Command command, const QString& box)
  {
    for (const bool full : { false, true })
    {
      const QString folder = m_data + (full ? "/full disk" : "/filling disk");
      QVERIFY(QDir().mkpath(folder));
      const std::unique_ptr<SmallDisk> disk =
        full ? std::make_unique<SmallDisk>(QFile::encodeName(folder).toStdString()) : nullptr;
      if (disk && !disk->Mounted())
        QSKIP(disk->WhyNot().c_str());
      const QString target = folder + "/" + name;
      writeFile(target, "old content\n");
      if (disk)
        QVERIFY(disk->Fill());
      const QStringList before = filesIn(folder);
      m_boxes.clear();
      m_answers = QStringList{ target };
      {
        FileSizeLimit limit(full ? RLIM_INFINITY : 100);
        command();
      }
      QCOMPARE(m_boxes,
        QStringList({ box.arg(target, full ? "No space left on device" : "File too large") }));
      QCOMPARE(readFile(target), QByteArray("old content\n"));
      QCOMPARE(filesIn(folder), before);
    }
  }

private slots:
  void initTestCase()
  {
    vtkObject::GlobalWarningDisplayOff();
    // A fresh folder for every run: files of an earlier run must not answer for this one.
    m_run = std::make_unique<QTemporaryDir>(
      qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath()) + "/run-XXXXXX");
    QVERIFY(m_run->isValid());
    m_data = m_run->path();
    m_frames = m_data + "/frames";
    QDir().mkpath(m_frames);
    QVERIFY(sim::WriteBrukerScan(
      m_experiment, QFile::encodeName(m_frames + "/scan_").toStdString(), 1, sim::BrukerOptions()));
    m_p4p = m_data + "/crystal.p4p";
    QVERIFY(sim::WriteP4P(QFile::encodeName(m_p4p).toStdString(), m_experiment.Xtal));

    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    QFileDialogEx::SetChooser([this](QFileDialogEx::Kind k, QWidget*, const QString& caption,
                                const QString& start, const QString& filter) {
      m_choices.append({ k, caption, start, filter });
      return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
    });
    QFileDialogEx::SetDefaultDirectory(m_data);
    m_window = new AppWindow;
    m_window->resize(1000, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window, StateWaitMs));
    QVERIFY(QTest::qWaitFor(
      [&] { return m_window->m_scene->m_renderWindow->GetReadyForRendering(); }, StateWaitMs));
    m_emptySceneProps = propsOf(m_window->m_scene);
  }

  void cleanupTestCase()
  {
    delete m_window;
    DialogSeam::SetHandler({});
    QFileDialogEx::SetChooser({});
  }

  void init()
  {
    m_answers.clear();
    m_choices.clear();
    m_boxes.clear();
    m_boxAnswer = QMessageBox::Ok;
    m_readerDialogs = 0;
    m_plot = true;
  }

  void cleanup() { deleteAll(); }

  void mainRoad()
  {
    AppWindow& w = *m_window;
    Scene* scene = w.m_scene;

    // File > Open > Bruker: the folder and the .p4p are chosen through the shared choosers, which
    // start in the shared default directory and move it.
    m_answers = QStringList{ m_frames, m_p4p };
    QElapsedTimer clock;
    clock.start();
    action("actionBruker")->trigger();
    const qint64 firstPicture = clock.elapsed();
    qInfo("Bruker frames to the first rendered picture: %lld ms", firstPicture);
    QCOMPARE(m_readerDialogs, 1);
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(m_choices.size(), 2);
    QCOMPARE(m_choices[0].kind, QFileDialogEx::Kind::Directory);
    QCOMPARE(m_choices[0].startDir, m_data);
    QCOMPARE(m_choices[1].kind, QFileDialogEx::Kind::Open);
    QCOMPARE(m_choices[1].startDir, m_frames);
    QCOMPARE(QFileDialogEx::GetDefaultDirectory(), m_data); // the .p4p's folder

    // Listed with its name, type and dimensions, current, its panel shown.
    QCOMPARE(w.m_listView->topLevelItemCount(), 1);
    DisplayableImageData* frames = rowVolume(0);
    QVERIFY(frames);
    QVERIFY(frames->SourceIsA("vtkBrukerReader"));
    QCOMPARE(frames->ListItem->text(0), QString("frames"));
    QCOMPARE(frames->ListItem->text(1), QString("Volumetric"));
    int dims[3];
    frames->GetImageData()->GetDimensions(dims);
    QVERIFY(dims[0] > 8 && dims[1] > 8 && dims[2] > 8);
    QCOMPARE(frames->ListItem->text(2),
      QString("%1 x %2 x %3").arg(dims[0] - 1).arg(dims[1] - 1).arg(dims[2] - 1));
    QCOMPARE(w.m_listView->currentItem(), static_cast<QTreeWidgetItem*>(frames->ListItem));
    QVERIFY(w.m_tabWidget->isTabEnabled(1));
    QCOMPARE(w.m_objectPanel, static_cast<QWidget*>(frames->Panel));
    QCOMPARE(w.statusBar()->currentMessage(), QString("Ready"));
    QVERIFY(!QApplication::overrideCursor());

    // The picture shows the volume.
    const int lit = litPixels(scene);
    QVERIFY2(lit > 200, qPrintable(QString("%1 lit pixels").arg(lit)));

    // Save under a name without suffix: ".ruv" is added.
    m_answers = QStringList{ m_data + "/saved" };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(m_choices.last().kind, QFileDialogEx::Kind::Save);
    QCOMPARE(m_choices.last().caption, QString("Save to Ruvex file"));
    QCOMPARE(m_choices.last().filter, QString("Ruvex data (*.ruv)\nAll (*.*)"));
    const QString saved = m_data + "/saved.ruv";
    QVERIFY(QFile::exists(saved));
    QVERIFY(!QFile::exists(m_data + "/saved"));

    // Open it again: a second volume of the same geometry and voxels.
    m_answers = QStringList{ saved };
    action("actionRuvex")->trigger();
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(m_choices.last().caption, QString("Open Ruvex data file"));
    QCOMPARE(m_choices.last().filter, QString("Ruvex data file (*.ruv)\nAll (*)"));
    QCOMPARE(w.m_listView->topLevelItemCount(), 2);
    DisplayableImageData* file = rowVolume(1);
    QVERIFY(file && file->SourceIsA("vtkBrukerXMLImageDataReader"));
    QCOMPARE(file->ListItem->text(0), QString("saved.ruv"));
    QCOMPARE(file->ListItem->text(2), frames->ListItem->text(2));
    vtkImageData* a = frames->GetImageData();
    vtkImageData* b = file->GetImageData();
    for (int i = 0; i < 3; ++i)
    {
      QCOMPARE(b->GetOrigin()[i], a->GetOrigin()[i]);
      QCOMPARE(b->GetSpacing()[i], a->GetSpacing()[i]);
    }
    double* axesA[3];
    double* axesB[3];
    double radiusA, radiusB, waveA, waveB;
    QVERIFY(SourceGeometry::Get(frames->Source, axesA, radiusA, waveA));
    QVERIFY(SourceGeometry::Get(file->Source, axesB, radiusB, waveB));
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        QVERIFY(std::fabs(axesA[i][k] - axesB[i][k]) <= 1e-9 * std::fabs(axesA[i][k]) + 1e-12);
    QCOMPARE(float(radiusB), float(radiusA)); // single precision in the file
    QCOMPARE(float(waveB), float(waveA));
    vtkDataArray* va = a->GetPointData()->GetScalars();
    vtkDataArray* vb = b->GetPointData()->GetScalars();
    QCOMPARE(vb->GetNumberOfTuples(), va->GetNumberOfTuples());
    for (vtkIdType i = 0; i < va->GetNumberOfTuples(); ++i)
      if (va->GetTuple1(i) != vb->GetTuple1(i))
        QFAIL(qPrintable(QString("voxel %1 differs").arg(i)));

    // 1D plots of the frames' volume, as "%f %f" lines over the plot's 2-theta range.
    makeCurrent(frames);
    auto* reader = vtkBrukerReader::SafeDownCast(frames->Source);
    QVERIFY(reader && reader->NumberOfPlot1DBins > 1);
    const int bins = reader->NumberOfPlot1DBins;
    QList<QVector<double>> columns[2];
    const char* entries[2] = { "Export 1D Plot Average", "Export 1D Plot Maximum" };
    const char* captions[2] = { "Export 1D average plot to ASCII file",
      "Export 1D maximum plot to ASCII file" };
    for (int which = 0; which < 2; ++which)
    {
      const QString txt = m_data + QString("/plot%1").arg(which);
      m_answers = QStringList{ txt };
      popup(entries[which])->trigger();
      QCOMPARE(m_choices.last().caption, QString(captions[which]));
      QCOMPARE(m_choices.last().filter, QString("ASCII (*.txt)\nAll (*.*)"));
      const QByteArray text = readFile(txt); // no suffix added
      std::istringstream in(text.toStdString());
      std::string line;
      QVector<double> x, y;
      while (std::getline(in, line))
      {
        std::istringstream l(line);
        double u, v;
        std::string rest;
        QVERIFY2(l >> u >> v && !(l >> rest), line.c_str());
        x << u;
        y << v;
      }
      QCOMPARE(x.size(), bins);
      QVERIFY(std::fabs(x.first() - reader->Plot1DTwoThetaRange[0] * 57.295780490442965) < 1e-6);
      QVERIFY(std::fabs(x.last() - reader->Plot1DTwoThetaRange[1] * 57.295780490442965) < 1e-6);
      for (int i = 1; i < bins; ++i)
        QVERIFY(x[i] > x[i - 1]);
      columns[which] = { x, y };
    }
    // No bin's maximum lies below its average, and the frames' spots stand out somewhere.
    bool spot = false;
    for (int i = 0; i < bins; ++i)
    {
      QVERIFY2(columns[1][1][i] + 1e-6 >= columns[0][1][i], qPrintable(QString("bin %1").arg(i)));
      spot = spot || columns[1][1][i] > 2 * m_experiment.Background + 100;
    }
    QVERIFY(spot);

    // Views along a*, b*, c* of either volume look along the simulated crystal's axes.
    const char* views[3] = { "actionViewAStar", "actionViewBStar", "actionViewCStar" };
    vtkCamera* camera = scene->m_renderer->GetActiveCamera();
    for (DisplayableImageData* d : { frames, file })
    {
      makeCurrent(d);
      for (int i = 0; i < 3; ++i)
      {
        action("actionViewX")->trigger(); // a view-up that is not along any of the axes
        action(views[i])->trigger();
        const sim::Vec3 s = m_experiment.Xtal.Star(i);
        const double len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        const double expected[3] = { -s.x / len, -s.y / len, -s.z / len };
        double dop[3], up[3];
        camera->GetDirectionOfProjection(dop);
        camera->GetViewUp(up);
        QVERIFY2(dot(dop, expected) > 1 - 1e-9,
          qPrintable(QString("%1 axis %2: %3 %4 %5").arg(d->GetName()).arg(i).arg(dop[0]).arg(dop[1]).arg(dop[2])));
        QVERIFY(std::fabs(dot(up, dop)) < 0.99 * std::sqrt(dot(up, up))); // a usable view-up
      }
    }

    // Delete both: list and scene empty, "Object" tab off, the picture black.
    makeCurrent(frames);
    popup("Delete")->trigger();
    QCOMPARE(w.m_listView->topLevelItemCount(), 1);
    QCOMPARE(w.m_listView->currentItem(), static_cast<QTreeWidgetItem*>(file->ListItem));
    popup("Delete")->trigger();
    QCOMPARE(w.m_listView->topLevelItemCount(), 0);
    QVERIFY(scene->m_displayables.empty());
    QCOMPARE(propsOf(scene), m_emptySceneProps); // the scene's own (the marker's outline)
    QVERIFY(!w.m_tabWidget->isTabEnabled(1));
    QCOMPARE(litPixels(scene), 0);
  }

  void renameTakesTheHomeFolderOrTheTypedName()
  {
    const QString path = writeVolumeFile("rename.ruv");
    QVERIFY(m_window->OpenVolumeFile(path));
    QTreeWidgetItem* row = m_window->m_listView->currentItem();
    QVERIFY(row);
    QString offered;
    QString typed;
    bool accept = true;
    DialogSeam::SetHandler([&](QDialog& d) {
      auto* input = qobject_cast<QInputDialog*>(&d);
      if (!input)
        return answer(d);
      offered = input->textValue();
      if (!typed.isNull())
        input->setTextValue(typed);
      return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    popup("Rename volume")->trigger();
    QCOMPARE(offered, QDir(QDir::homePath()).dirName());
    QCOMPARE(row->text(0), offered);
    typed = "lysozyme";
    popup("Rename volume")->trigger();
    QCOMPARE(row->text(0), QString("lysozyme"));
    typed = "";
    popup("Rename volume")->trigger(); // an empty name changes nothing
    accept = false;
    typed = "cancelled";
    popup("Rename volume")->trigger();
    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    QCOMPARE(row->text(0), QString("lysozyme"));
  }

  // A file that is no volume file at all is "Not a Ruvex file!"; a volume file refused for what
  // it holds "cannot be opened". Both boxes name the file and the reason.
  void openingWhatIsNoVolumeSaysSo_data()
  {
    QTest::addColumn<QByteArray>("content"); // empty: the file does not exist
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("reason");
    const QString none = "Not a Ruvex file!", damaged = "The volume file cannot be opened.";
    QTest::newRow("text file") << QByteArray("not a volume\n") << none << "The file is not VTK XML image data.";
    QTest::newRow("missing file") << QByteArray() << none << "The file does not exist.";
    QTest::newRow("truncated volume") << QByteArray("<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\"")
                                      << none << "The file is not VTK XML image data.";
    QTest::newRow("extent beyond int")
      << QByteArray("<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"0.1\">"
                    "<ImageData WholeExtent=\"0 2147483647 0 4 0 5\" Origin=\"0 0 0\" Spacing=\"1 1 1\">"
                    "<Piece Extent=\"0 2147483647 0 4 0 5\"></Piece></ImageData></VTKFile>\n")
      << damaged
      << "The WholeExtent \"0 2147483647 0 4 0 5\" is not six ordered integers between -1073741824 and "
         "1073741823.";
    // A picture renamed: its binary data hold many '<' and '>', and it is still no XML.
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 64; ++i)
      png += QByteArray("<") + char(0x80 + i) + "\x01>";
    QTest::newRow("picture") << png << none << "The file is not VTK XML image data.";
    // A volume file changed since its save: its content does not match its check value.
    const QString path = writeVolumeFile("geometry.ruv");
    QVERIFY(!path.isEmpty());
    QByteArray good = readFile(path);
    QVERIFY(good.contains(" Spacing=\"40 40 40\"") && good.contains(" Radius=\"51.200000763\""));
    // The box names this user's cache folder and private temporary folder, where no copy is.
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME"), home = qEnvironmentVariable("HOME");
    const QString tmp = qEnvironmentVariable("TMPDIR");
    const QString cache = xdg.startsWith('/') ? xdg + "/ruvex"
      : home.startsWith('/')                  ? home + "/.cache/ruvex"
                                              : QString();
    const QString where = (cache.isEmpty() ? QString(" or") : ", in your cache folder " + cache + " or") +
      " in your private temporary folder " + (tmp.startsWith('/') ? tmp : QString("/tmp")) +
      "/ruvex-" + QString::number(geteuid()) + ".";
    const QString notWhole = "The file was not written to the end or was changed after its save (its "
                             "content does not match the check value that its save wrote into it).";
    QTest::newRow("changed since its save")
      << QByteArray(good).replace(" Radius=\"51.200000763\"", " Radius=\"51.300000763\"") << damaged
      << notWhole + " No copy of its old content is kept beside it" + where;
    QTest::newRow("bytes after its end")
      << good + "more" << damaged
      << notWhole + " The file holds 4 bytes after its end (</VTKFile>). No copy of its old content is "
         "kept beside it" + where;
    // A volume file with a geometry the program cannot use (without a check value, as files
    // written before it).
    const int check = good.indexOf(" ContentCheck=\"");
    QVERIFY(check > 0);
    good.remove(check, good.indexOf('"', check + 15) + 1 - check);
    QTest::newRow("spacing 0") << QByteArray(good).replace(" Spacing=\"40 40 40\"", " Spacing=\"0 0 0\"")
                               << damaged << "The Spacing \"0 0 0\" is not three finite positive numbers.";
    QTest::newRow("radius 1e300") << QByteArray(good).replace(" Radius=\"51.200000763\"", " Radius=\"1e300\"")
                                  << damaged
                                  << "The Radius \"1e300\" is not a number of voxels from 1 to "
                                     "3.4028234664e+38.";
  }

  void openingWhatIsNoVolumeSaysSo()
  {
    QFETCH(QByteArray, content);
    QFETCH(QString, heading);
    QFETCH(QString, reason);
    const QString path = m_data + "/not a volume é.ruv";
    QFile::remove(path);
    if (!content.isEmpty())
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(content);
    }
    m_answers = QStringList{ path };
    action("actionRuvex")->trigger();
    QCOMPARE(m_boxes, QStringList({ "Warning: " + heading + "\n" + path + ": " + reason }));
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 0);
    QVERIFY(!m_window->m_tabWidget->isTabEnabled(1));
    QVERIFY(!m_window->IsBuildingVolume());
    QVERIFY(action("actionBruker")->isEnabled());
  }

  void saveFailureSaysSoAndKeepsTheOldFile()
  {
    const QString path = writeVolumeFile("keep.ruv");
    QVERIFY(m_window->OpenVolumeFile(path));
    // Into a folder that does not exist.
    m_answers = QStringList{ m_data + "/no such folder/vol.ruv" };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes.size(), 1);
    // The box names the file and the reason.
    QVERIFY2(m_boxes[0].startsWith("Error: ") &&
        m_boxes[0].endsWith(m_data + "/no such folder/vol.ruv: No such file or directory"),
      qPrintable(m_boxes[0]));
    QVERIFY(!QFileInfo::exists(m_data + "/no such folder"));
    // Over a folder of that name: nothing is written, and the folder stays.
    m_boxes.clear();
    QDir().mkpath(m_data + "/a folder.ruv");
    m_answers = QStringList{ m_data + "/a folder.ruv" };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].startsWith("Error: "));
    QVERIFY(QFileInfo(m_data + "/a folder.ruv").isDir());

    // A radius that the file's single precision cannot hold: the box names it, the old file stays.
    m_boxes.clear();
    DisplayableImageData* d = rowVolume(0);
    QVERIFY(d && d->SourceIsA("vtkBrukerXMLImageDataReader"));
    auto* source = static_cast<vtkBrukerXMLImageDataReader*>(d->Source);
    const double radius = source->Radius;
    source->Radius = 1e300;
    const QByteArray old = readFile(path);
    m_answers = QStringList{ path };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes, QStringList({ "Error: Cannot save the volume to " + path +
                        ": The Radius 1e+300 would be stored as \"inf\", which is not a number of voxels "
                        "from 1 to 3.4028234664e+38." }));
    QCOMPARE(readFile(path), old);
    source->Radius = radius;

    // A disk that fills up in the middle of the file, then a full one: the box gives the reason,
    // the volume file that was there stays whole, nothing else is left. Last, as it skips the
    // rest where no small disk can be mounted.
    replacedFileSurvivesAFullDisk("old.ruv", [&] { action("actionSaveAs")->trigger(); },
      "Error: Cannot save the volume to %1: %2");
  }

  // A user who may write another user's volume in a sticky folder saves over it: it is saved, into
  // the file itself, which stays its owner's. Where the folder may not be written and neither the
  // cache folder nor a private folder under $TMPDIR can be made, the box gives the whole reason.
  void saveOverAnotherUsersVolume()
  {
    const QString path = writeVolumeFile("source.ruv");
    QVERIFY(m_window->OpenVolumeFile(path));
    const uid_t alice = 4201;
    {
      const PermissionsInForce asAnyUser(PermissionsInForce::AsAnyUser);
      if (!asAnyUser.InForce())
        QSKIP(asAnyUser.WhyNot().c_str());
    }
    const QString cache = m_data + "/not a folder";
    writeFile(cache, "a file");
    // The cache folder and the temporary folder under a file, for this test only.
    struct CacheHome
    {
      explicit CacheHome(const QString& home)
        : tmp(qgetenv("TMPDIR"))
      {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home));
        qputenv("TMPDIR", QFile::encodeName(home));
      }
      ~CacheHome()
      {
        qunsetenv("XDG_CACHE_HOME");
        if (tmp.isNull())
          qunsetenv("TMPDIR");
        else
          qputenv("TMPDIR", tmp);
      }
      QByteArray tmp;
    } cacheHome(cache);
    struct Case
    {
      const char* folder;
      mode_t mode;
      QString box;
    };
    const Case cases[] = {
      { "/sticky", 01777, "" },
      { "/closed", 0555,
        "Error: Cannot save the volume to %1: Permission denied (its folder may not be written, "
        "and the new content cannot wait in the cache folder " + cache + "/ruvex/: Not a directory; "
        "nor in " + cache + "/ruvex-" + QString::number(geteuid()) + "/: Not a directory)" },
    };
    for (const Case& c : cases)
    {
      const QString folder = m_data + c.folder, target = folder + "/alice.ruv";
      QVERIFY(QDir().mkpath(folder));
      writeFile(target, "Alice's volume");
      const QByteArray name = QFile::encodeName(target), where = QFile::encodeName(folder);
      QCOMPARE(chown(name.constData(), alice, alice), 0);
      QCOMPARE(chmod(name.constData(), 0666), 0);
      QCOMPARE(chown(where.constData(), alice, alice), 0);
      QCOMPARE(chmod(where.constData(), c.mode), 0);
      struct stat before, after;
      QCOMPARE(stat(name.constData(), &before), 0);
      m_boxes.clear();
      m_boxAnswer = QMessageBox::Yes;
      {
        const PermissionsInForce asAnyUser(PermissionsInForce::AsAnyUser);
        m_answers = QStringList{ target };
        action("actionSaveAs")->trigger();
      }
      QCOMPARE(m_boxes.filter(QRegularExpression("^Error: ")),
        c.box.isEmpty() ? QStringList() : QStringList({ c.box.arg(target) }));
      QCOMPARE(stat(name.constData(), &after), 0);
      QCOMPARE(after.st_ino, before.st_ino);
      QCOMPARE(after.st_uid, alice);
      QCOMPARE(after.st_mode & 07777, mode_t(0666));
      QCOMPARE(readFile(target).startsWith("<?xml") || readFile(target).startsWith("<VTKFile"),
        c.box.isEmpty());
      QCOMPARE(filesIn(folder), QStringList({ "alice.ruv" }));
    }
  }

  void addedSuffixNeverReplacesAFileUnasked()
  {
    const QString path = writeVolumeFile("source.ruv");
    QVERIFY(m_window->OpenVolumeFile(path));
    const QString target = m_data + "/precious.ruv";
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write("keep me");
    }
    // The dialog returned "precious": ".ruv" is added, and the existing file is asked about.
    m_boxAnswer = QMessageBox::No;
    m_answers = QStringList{ m_data + "/precious" };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith("Save to Ruvex file: ") && m_boxes[0].contains("precious.ruv"),
      qPrintable(m_boxes[0]));
    QCOMPARE(readFile(target), QByteArray("keep me"));

    m_boxes.clear();
    m_boxAnswer = QMessageBox::Yes;
    m_answers = QStringList{ m_data + "/precious" };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes.size(), 1);
    vtkNew<vtkBrukerXMLImageDataReader> check;
    check->SetFileName(QFile::encodeName(target).constData());
    check->Update();
    QCOMPARE(check->GetErrorCode(), 0ul);
    QCOMPARE(check->Axis_x[0], 300.0);

    // A name the dialog itself returned with the suffix was confirmed there: no second question.
    m_boxes.clear();
    m_answers = QStringList{ target };
    action("actionSaveAs")->trigger();
    QCOMPARE(m_boxes, QStringList());
  }

  void exportFailureSaysSo()
  {
    m_plot = true;
    m_answers = QStringList{ m_frames, m_p4p };
    action("actionBruker")->trigger();
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 1);
    m_boxes.clear();
    m_answers = QStringList{ m_data + "/no such folder/plot.txt" };
    popup("Export 1D Plot Maximum")->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith("Error: ") &&
        m_boxes[0].contains(m_data + "/no such folder/plot.txt: ") &&
        m_boxes[0].endsWith("No such file or directory"),
      qPrintable(m_boxes[0]));

    replacedFileSurvivesAFullDisk("plot.txt", [&] { popup("Export 1D Plot Average")->trigger(); },
      "Error: Cannot write the 1D plot to %1: %2");
  }

  void commandsThatDoNotFitEndQuietly()
  {
    // Nothing listed: the object commands are disabled; given anyway, none asks for a file,
    // none shows a box, the camera stays.
    QCOMPARE(objectCommands(), QString(".... ....."));
    vtkCamera* camera = m_window->m_scene->m_renderer->GetActiveCamera();
    action("actionViewZ")->trigger();
    double before[3];
    camera->GetPosition(before);
    for (const char* a : { "actionSaveAs", "actionViewAStar" })
      action(a)->trigger();
    for (const char* p : { "Save", "Delete", "Export 1D Plot Average", "Rename volume" })
      popup(p)->trigger();
    QCOMPARE(m_choices.size(), 0);
    QCOMPARE(m_boxes, QStringList());

    // A volume file has no 1D plot; its c* here is zero, so "View along c*" leaves the camera.
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("noplot.ruv")));
    DisplayableImageData* file = rowVolume(0);
    QCOMPARE(objectCommands(), QString("xxx. xxx.."));
    camera->GetPosition(before);
    popup("Export 1D Plot Maximum")->trigger();
    action("actionViewCStar")->trigger();
    QCOMPARE(m_choices.size(), 0);
    double after[3];
    camera->GetPosition(after);
    for (int i = 0; i < 3; ++i)
      QCOMPARE(after[i], before[i]);

    // A volume without 1D plot options chosen has none to export either.
    m_plot = false;
    m_answers = QStringList{ m_frames, m_p4p };
    action("actionBruker")->trigger();
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 2);
    QCOMPARE(objectCommands(), QString("xxxx xxx.."));
    m_choices.clear();
    popup("Export 1D Plot Average")->trigger();
    QCOMPARE(m_choices.size(), 0);

    // The entries follow the current object: a volume with plots, back to the file, deletions.
    m_plot = true;
    m_answers = QStringList{ m_frames, m_p4p };
    action("actionBruker")->trigger();
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 3);
    QCOMPARE(objectCommands(), QString("xxxx xxxxx"));
    makeCurrent(file);
    QCOMPARE(objectCommands(), QString("xxx. xxx.."));
    popup("Delete")->trigger();
    QCOMPARE(objectCommands(), QString("xxxx xxx.."));
    deleteAll();
    QCOMPARE(objectCommands(), QString(".... ....."));
    QCOMPARE(m_boxes, QStringList());
  }

  void poleFigureStartUpStyleKeepsItsCameraThroughTheOpenCommand()
  {
    m_window->m_scene->m_viewingStyle = DisplayableImageData::PoleFigureView;
    m_answers = QStringList{ writeVolumeFile("pole.ruv") };
    action("actionRuvex")->trigger();
    m_window->m_scene->m_viewingStyle = DisplayableImageData::ThreeDView;
    DisplayableImageData* d = rowVolume(0);
    QVERIFY(d);
    QCOMPARE(d->ViewingStyle, int(DisplayableImageData::PoleFigureView));
    // Seen from the -z pole of the sphere in the middle of the shell, in perspective.
    vtkCamera* camera = m_window->m_scene->m_renderer->GetActiveCamera();
    const double c = (d->OuterSphere->GetRadius() + d->InnerSphere->GetRadius()) / 2;
    QVERIFY(c > 0);
    QVERIFY(!camera->GetParallelProjection());
    const double* p = camera->GetPosition();
    const double* f = camera->GetFocalPoint();
    QVERIFY2(std::fabs(p[0]) < 1e-9 && std::fabs(p[1]) < 1e-9 && std::fabs(p[2] + c) < 1e-9 * c,
      qPrintable(QString("camera at %1 %2 %3, c = %4").arg(p[0]).arg(p[1]).arg(p[2]).arg(c)));
    QVERIFY(std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]) < 1e-9);
    QCOMPARE(camera->GetViewAngle(), 90.0);
    QCOMPARE(camera->GetClippingRange()[0], c);
    QCOMPARE(camera->GetClippingRange()[1], 2 * c);
    QVERIFY(litPixels(m_window->m_scene) > 0);
  }

  void starViewAlongTheViewUpChoosesAnotherUp()
  {
    // a* along z while the view-up is z (after "View along X"): the camera keeps an up direction.
    const double a[3] = { 0, 0, 5 };
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("alongz.ruv", a)));
    action("actionViewX")->trigger();
    action("actionViewAStar")->trigger();
    vtkCamera* camera = m_window->m_scene->m_renderer->GetActiveCamera();
    double dop[3], up[3];
    camera->GetDirectionOfProjection(dop);
    camera->GetViewUp(up);
    QVERIFY(std::fabs(dop[2] + 1) < 1e-12);
    QVERIFY(std::fabs(dot(up, up) - 1) < 1e-9);
    QVERIFY(std::fabs(dot(up, dop)) < 1e-9);
    vtkMatrix4x4* view = camera->GetViewTransformMatrix();
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        QVERIFY(std::isfinite(view->GetElement(i, j)));
    QVERIFY(litPixels(m_window->m_scene) > 0);
  }

  void cancelledReaderDialogAddsNothing()
  {
    DialogSeam::SetHandler([&](QDialog& d) {
      if (qobject_cast<vtkUnifiedReaderGUI*>(&d))
      {
        ++m_readerDialogs;
        return int(QDialog::Rejected);
      }
      return answer(d);
    });
    action("actionBruker")->trigger();
    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    QCOMPARE(m_readerDialogs, 1);
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 0);
    QCOMPARE(m_boxes, QStringList());
    QVERIFY(action("actionBruker")->isEnabled());
    QVERIFY(m_window->m_listView->isEnabled());
  }

  void regionFromTheBoxIsListed()
  {
    m_answers = QStringList{ m_frames, m_p4p };
    action("actionBruker")->trigger();
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 1);
    DisplayableImageData* parent = rowVolume(0);
    QVERIFY(parent && parent->VOIBox);
    // The box around the middle half of the volume asks for a region, as the volume panel does.
    double b[6];
    parent->GetImageData()->GetBounds(b);
    double inner[6];
    for (int i = 0; i < 3; ++i)
    {
      const double c = (b[2 * i] + b[2 * i + 1]) / 2, h = (b[2 * i + 1] - b[2 * i]) / 4;
      inner[2 * i] = c - h;
      inner[2 * i + 1] = c + h;
    }
    parent->VOIBox->PlaceWidget(inner);
    // The box's own event (1001) reaches the window's region command with the volume.
    QCOMPARE(parent->VOIBox->VOIEventId, 1001);
    parent->VOIBox->InvokeEvent(1001);
    QCOMPARE(m_readerDialogs, 2);
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 2);
    DisplayableImageData* region = rowVolume(1);
    QVERIFY(region);
    QCOMPARE(region->ListItem->text(0), QString("frames_R1"));
    QCOMPARE(m_window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(region->ListItem));
    // Inside the box, within a voxel of the parent.
    double r[6];
    region->GetImageData()->GetBounds(r);
    for (int i = 0; i < 3; ++i)
    {
      QVERIFY(r[2 * i] >= inner[2 * i] - parent->Spacing[i]);
      QVERIFY(r[2 * i + 1] <= inner[2 * i + 1] + parent->Spacing[i]);
    }
    QVERIFY(!m_window->IsBuildingVolume() && m_window->m_listView->isEnabled());
    // Anything but a box, or a box without a volume, asks for nothing.
    m_window->m_regionCommand->SetClientData(nullptr);
    m_window->m_regionCommand->Execute(parent->VOIBox, 1001, nullptr);
    m_window->m_regionCommand->SetClientData(parent);
    m_window->m_regionCommand->Execute(parent, 1001, nullptr);
    QCOMPARE(m_readerDialogs, 2);
  }

  void slicingPlaneKeysActOnTheCurrentVolume()
  {
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("keys1.ruv")));
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("keys2.ruv")));
    DisplayableImageData* first = rowVolume(0);
    DisplayableImageData* second = rowVolume(1);
    QVERIFY(first && second);
    QCOMPARE(m_window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(second->ListItem));
    auto planes = [](DisplayableImageData* d) {
      QString s;
      for (vtkImagePlaneWidgetEx* p : d->SlicingPlanes)
        s += p->GetEnabled() ? 'o' : '.';
      return s;
    };
    QWidget* view = m_window->VtkWidget();
    QTest::keyClick(view, 'x');
    QTest::keyClick(view, 'z');
    QCOMPARE(planes(second), QString("o.o"));
    QTest::keyClick(view, 'x');
    QCOMPARE(planes(second), QString("..o"));
    QCOMPARE(planes(first), QString("..."));

    // VTK's own character event, as the interactor hands it on.
    makeCurrent(first);
    vtkRenderWindowInteractor* interactor = m_window->m_scene->m_interactor;
    interactor->SetKeyCode('y');
    interactor->InvokeEvent(vtkCommand::CharEvent);
    QCOMPARE(planes(first), QString(".o."));
    QCOMPARE(planes(second), QString("..o"));

    // Every key reaches the interaction style once, however many planes are on the interactor.
    int userKeys = 0;
    vtkNew<vtkCallbackCommand> count;
    count->SetClientData(&userKeys);
    count->SetCallback([](vtkObject*, unsigned long, void* n, void*) { ++*static_cast<int*>(n); });
    const unsigned long tag = interactor->AddObserver(vtkCommand::UserEvent, count);
    QTest::keyClick(view, 'u');
    interactor->RemoveObserver(tag);
    QCOMPARE(userKeys, 1);

    // A hidden volume takes its planes with it and answers no key.
    first->SetVisibility(false);
    QCOMPARE(planes(first), QString("..."));
    QTest::keyClick(view, 'y');
    QCOMPARE(planes(first), QString("..."));
    QCOMPARE(planes(second), QString("..o"));
  }

  void statusSaysWaitUntilTheNewVolumeIsShown()
  {
    // Once the frames are read, the volume is made ready for display, which takes long for a large
    // one: no "Ready" until the new volume has been rendered, and the busy cursor meanwhile.
    struct Renders
    {
      Scene* scene;
      int withVolume = 0;
      bool busyAtFirst = false;
    } renders{ m_window->m_scene };
    vtkNew<vtkCallbackCommand> watch;
    watch->SetClientData(&renders);
    watch->SetCallback([](vtkObject*, unsigned long, void* data, void*) {
      auto* r = static_cast<Renders*>(data);
      if (r->scene->m_displayables.empty())
        return;
      if (r->withVolume++ == 0)
        r->busyAtFirst = QApplication::overrideCursor() != nullptr;
    });
    // Ahead of the window's own start command.
    const unsigned long tag =
      m_window->m_scene->m_renderer->AddObserver(vtkCommand::StartEvent, watch, 1.0f);
    QList<int> readyAt; // renders of the volume before each "Ready" after the reader dialog
    auto c = connect(m_window->statusBar(), &QStatusBar::messageChanged, [&](const QString& m) {
      if (m == "Ready" && m_readerDialogs > 0)
        readyAt << renders.withVolume;
    });
    m_answers = QStringList{ m_frames, m_p4p };
    action("actionBruker")->trigger();
    disconnect(c);
    m_window->m_scene->m_renderer->RemoveObserver(tag);
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 1);
    QCOMPARE(readyAt.size(), 1);
    QVERIFY(readyAt[0] > 0);
    QVERIFY(renders.busyAtFirst);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(m_window->statusBar()->currentMessage(), QString("Ready"));
  }

  void regionThatAddsNothingKeepsTheCurrentVolume()
  {
    // Rows: a volume file, a volume from frames, another volume file.
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("first.ruv")));
    m_answers = QStringList{ m_frames, m_p4p };
    action("actionBruker")->trigger();
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("last.ruv")));
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 3);
    DisplayableImageData* frames = rowVolume(1);
    DisplayableImageData* last = rowVolume(2);
    QVERIFY(frames && frames->SourceIsA("vtkBrukerReader") && last);

    // Refused: a volume file written from no frame reader has no frames to read again.
    QCOMPARE(m_window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(last->ListItem));
    last->VOIBox->InvokeEvent(last->VOIBox->VOIEventId);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith("Reload within VOI: "), qPrintable(m_boxes[0]));
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 3);
    QCOMPARE(m_window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(last->ListItem));
    QCOMPARE(m_window->m_objectPanel, static_cast<QWidget*>(last->Panel));

    // Cancelled in the reader dialog.
    makeCurrent(frames);
    DialogSeam::SetHandler([&](QDialog& d) {
      if (qobject_cast<vtkUnifiedReaderGUI*>(&d))
      {
        ++m_readerDialogs;
        return int(QDialog::Rejected);
      }
      return answer(d);
    });
    frames->VOIBox->InvokeEvent(frames->VOIBox->VOIEventId);
    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    QCOMPARE(m_readerDialogs, 2);
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 3);
    QCOMPARE(m_window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(frames->ListItem));
    QCOMPARE(m_window->m_objectPanel, static_cast<QWidget*>(frames->Panel));
  }

  void saveKeepsItsVolumeWhileTheDialogIsOpen()
  {
    // The chooser runs an event loop; another volume listed meanwhile (the start-up file) becomes
    // current. The save still writes the volume the command was given for.
    const double first[3] = { 111, 0, 0 }, second[3] = { 222, 0, 0 };
    QVERIFY(m_window->OpenVolumeFile(writeVolumeFile("first.ruv", first)));
    const QString other = writeVolumeFile("second.ruv", second);
    const QString target = m_data + "/copy.ruv";
    QFileDialogEx::SetChooser([&](QFileDialogEx::Kind, QWidget*, const QString&, const QString&,
                                const QString&) {
      m_window->OpenVolumeFile(other);
      return target;
    });
    action("actionSaveAs")->trigger();
    QFileDialogEx::SetChooser([this](QFileDialogEx::Kind k, QWidget*, const QString& caption,
                                const QString& start, const QString& filter) {
      m_choices.append({ k, caption, start, filter });
      return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
    });
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 2);
    QCOMPARE(m_window->m_listView->currentItem()->text(0), QString("second.ruv"));
    vtkNew<vtkBrukerXMLImageDataReader> check;
    check->SetFileName(QFile::encodeName(target).constData());
    check->Update();
    QCOMPARE(check->GetErrorCode(), 0ul);
    QCOMPARE(check->Axis_x[0], 111.0);
  }

  void readerBoxesGoThroughTheWindowsSeam()
  {
    // The frame-reader dialog refuses an orientation file that is not there: its box reaches the
    // window's seam, and its folder chooser the shared one.
    DialogSeam::SetHandler([&](QDialog& d) {
      if (auto* reader = qobject_cast<vtkUnifiedReaderGUI*>(&d))
      {
        ++m_readerDialogs;
        reader->dirPB->click();
        reader->p4pLE->setText(m_data + "/missing.p4p");
        reader->okPB->click();
        return reader->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
      }
      return answer(d);
    });
    QFileDialogEx::SetDefaultDirectory(m_data);
    m_answers = QStringList{ m_frames };
    action("actionBruker")->trigger();
    DialogSeam::SetHandler([this](QDialog& d) { return answer(d); });
    QCOMPARE(m_readerDialogs, 1);
    QCOMPARE(m_choices.size(), 1);
    QCOMPARE(m_choices[0].startDir, m_data);
    QCOMPARE(QFileDialogEx::GetDefaultDirectory(), m_frames);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith("Error: "), qPrintable(m_boxes[0]));
    QCOMPARE(m_window->m_listView->topLevelItemCount(), 0);

    // The reconstruction's own failures too.
    m_boxes.clear();
    ReconstructionReporter::Current()->Report("Error", "No sufficient memory!");
    QCOMPARE(m_boxes, QStringList({ "Error: No sufficient memory!" }));
  }

  void startupFileWaitsForARunningBuild()
  {
    // The start-up timer may fire while a reader dialog is open: the file opens afterwards.
    const QString path = writeVolumeFile("later.ruv");
    const QByteArray arg = QFile::encodeName(path);
    AppWindow* w = m_window;
    m_window = nullptr;
    delete w;
    w = new AppWindow(arg.constData());
    m_window = w;
    // The build begins before the event loop runs, so the timer fires during the build however
    // long the window takes to show.
    w->BeginVolumeBuild();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w, StateWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(w->IsStartupFilePending(), StateWaitMs); // the timer has fired
    QCOMPARE(w->m_listView->topLevelItemCount(), 0);
    w->EndVolumeBuild();
    QTRY_COMPARE_WITH_TIMEOUT(w->m_listView->topLevelItemCount(), 1, StateWaitMs);
    QCOMPARE(w->m_listView->topLevelItem(0)->text(0), QString("later.ruv"));
    QCOMPARE(m_boxes, QStringList());
  }
};

int main(int argc, char** argv)
{
  RuvexPrepareSurfaceFormat();
  QApplication app(argc, argv);
  RuvexUseCNumbers();
  app.setQuitOnLastWindowClosed(false);
  TestMainRoad test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_mainroad_gui.moc"
