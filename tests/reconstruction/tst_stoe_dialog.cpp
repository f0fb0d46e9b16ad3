// The Stoe frame dialog driven headlessly: run discovery in a folder, the labels of a run, the
// frame range, OK's hand-over to the reader (and a volume built from it), the region's factor.
#include "StoeSimulatorOutput.h"
#include "StoeXAreaWriter.h"
#include "readerdialog_fixtures.h"
#include "vtkStoeReader.h"
#include "vtkStoeReaderGUI.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <vtkNew.h>

#include <sys/stat.h>

namespace {

// Frames prefix + six digits + ".xi" for numbers first..last with a small header.
void WriteFrames(const QString &dir, const QString &prefix, int first, int last, fixture::StoeFrame f = {})
{
  for (int n = first; n <= last; ++n) {
    f.omega = f.scanAxis == 1 ? 10 + (n - first) * f.scanWidth : f.omega;
    const QString name = dir + "/" + prefix + QString("%1").arg(n, 6, 10, QChar('0')) + ".xi";
    QVERIFY(fixture::writeStoeXArea(QFile::encodeName(name).toStdString(), f));
  }
}

QStringList ItemTexts(vtkStoeReaderGUI &d)
{
  QStringList texts;
  for (int i = 0; i < d.scanListLB->topLevelItemCount(); ++i)
    texts << d.scanListLB->topLevelItem(i)->text(0);
  return texts;
}

} // namespace

class TestStoeDialog : public QObject {
  Q_OBJECT

private slots:
  void initTestCase()
  {
    // Qt's offscreen platform never deletes its screen; kept here, it is not reported as a leak.
    static QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
  }

  void discoversRunsOfSixDigitFrames()
  {
    QTemporaryDir dir;
    WriteFrames(dir.path(), "a", 1, 90);
    QVERIFY(fixture::writeStoeXArea((dir.path() + "/a000001_F.xi").toStdString(), {}));
    WriteFrames(dir.path(), "b", 1, 2);
    WriteFrames(dir.path(), "b", 4, 4);
    WriteFrames(dir.path(), "c", 999998, 999999);
    // Names that are no frame names are skipped, whatever else the folder holds.
    for (const char *name : {"notes.xi", "x12.xi", "d00001.xi", "e000001.XI", "f000001.xi.bak"})
      QVERIFY(fixture::writeStoeXArea((dir.path() + "/" + name).toStdString(), {}));
    // An unreadable frame is left out and named; the listing goes on after it.
    QVERIFY(fixture::writeFile((dir.path() + "/g000001.xi").toStdString(), {1, 2, 3}));
    WriteFrames(dir.path(), "g", 2, 3);
    WriteFrames(dir.path(), "h", 7, 7);
    // A frame of a scan axis that is not read is named with its field.
    fixture::StoeFrame twoTheta;
    twoTheta.scanAxis = 2;
    WriteFrames(dir.path(), "m", 1, 1, twoTheta);
    // A pipe named like a frame is named too, never opened.
    QCOMPARE(mkfifo(QFile::encodeName(dir.path() + "/k000001.xi").constData(), 0600), 0);

    ScriptedSeam seam;
    seam.Directory = dir.path();
    vtkStoeReaderGUI dialog;
    dialog.BrowseSlot();
    QCOMPARE(seam.Captions, QStringList() << "Choose a folder of Stoe frames");
    QCOMPARE(ItemTexts(dialog), QStringList() << "a000001.xi - a000090.xi"
                                              << "b000001.xi - b000002.xi"
                                              << "b000004.xi - b000004.xi"
                                              << "c999998.xi - c999999.xi"
                                              << "g000002.xi - g000003.xi"
                                              << "h000007.xi - h000007.xi");
    QCOMPARE(seam.Warnings.size(), 1);
    QVERIFY2(seam.Warnings[0].contains("g000001.xi: the file of 3 bytes does not hold its file header, bytes 0 to 103"), qPrintable(seam.Warnings[0]));
    QVERIFY2(seam.Warnings[0].contains("k000001.xi: not a regular file"), qPrintable(seam.Warnings[0]));
    QVERIFY2(seam.Warnings[0].contains("m000001.xi: its scan axis 2 (image header byte 80) is neither 0 (phi) nor 1 (omega)"),
             qPrintable(seam.Warnings[0]));
    QVERIFY(dialog.okPB->isEnabled());
    QCOMPARE(dialog.GetScan(0)->Prefix, QFile::encodeName(QDir(dir.path()).absolutePath() + "/a"));
    QCOMPARE(dialog.GetDataDirectory(), QFile::encodeName(QDir(dir.path()).dirName()));
  }

  // Thousands of unreadable frames in one run (another X-Area version, damaged files) are walked
  // in one pass: the readable rest of the run is listed, and the warning names the first ten.
  void thousandsOfUnreadableFramesAreWalkedAndCounted()
  {
    QTemporaryDir dir;
    constexpr int unreadable = 25000;
    for (int n = 1; n <= unreadable; ++n) {
      const QString name = dir.path() + QString("/u%1.xi").arg(n, 6, 10, QChar('0'));
      QVERIFY(fixture::writeFile(QFile::encodeName(name).toStdString(), {1, 2, 3}));
    }
    WriteFrames(dir.path(), "u", unreadable + 1, unreadable + 3);
    ScriptedSeam seam;
    vtkStoeReaderGUI dialog;
    dialog.SetDataDirectory(dir.path());
    QCOMPARE(ItemTexts(dialog), QStringList() << "u025001.xi - u025003.xi");
    QCOMPARE(dialog.GetScan(0)->FirstFrameOnDisk, 25001);
    QCOMPARE(seam.Warnings.size(), 1);
    const QStringList lines = seam.Warnings[0].split('\n');
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines[0], QString("Error: These files are left out of the listing:"));
    QCOMPARE(lines[1], QString("u000001.xi: the file of 3 bytes does not hold its file header, bytes 0 to 103"));
    QCOMPARE(lines[10], QString("u000010.xi: the file of 3 bytes does not hold its file header, bytes 0 to 103"));
    QCOMPARE(lines[11], QString("... and 24990 more."));
  }

  // Runs beyond the reader's 64 scans are left out with one box that counts them; the volume is
  // built from the first 64.
  void runsBeyondTheScanLimitAreCounted()
  {
    QTemporaryDir dir;
    for (int run = 0; run < vtkStoeReader::MaxScans + 2; ++run)
      WriteFrames(dir.path(), QString("r%1_").arg(run, 2, 10, QChar('0')), 1, 1);
    ScriptedSeam seam;
    RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    vtkStoeReaderGUI dialog;
    dialog.SetReader(reader);
    dialog.SetDataDirectory(dir.path());
    QCOMPARE(dialog.GetNumberOfScans(), 66);
    dialog.OkSlot();
    QVERIFY(dialog.IsAccepted());
    QCOMPARE(reader->NumberOfScans, 64);
    QCOMPARE(QByteArray(reader->Scans[63].FilePrefix).right(4), QByteArray("r63_"));
    QCOMPARE(seam.Warnings, QStringList() << "Error: Too many scans!\n2 of the 66 checked runs in " +
                                               QDir::toNativeSeparators(QDir(dir.path()).absolutePath()) +
                                               " were left out: the volume is built from the first 64 (at most "
                                               "64 runs make one volume).");
    QVERIFY(reporter.Reports.empty());
  }

  void anEmptyFolderListsNothing()
  {
    QTemporaryDir dir;
    ScriptedSeam seam;
    vtkStoeReaderGUI dialog;
    dialog.SetDataDirectory(dir.path());
    QCOMPARE(dialog.scanListLB->topLevelItemCount(), 0);
    QVERIFY(!dialog.okPB->isEnabled());
    QVERIFY(!dialog.scanParaGB->isEnabled());
    QVERIFY(seam.Warnings.isEmpty());
  }

  void showsTheCurrentRunAndClampsItsFrameRange()
  {
    QTemporaryDir dir;
    fixture::StoeFrame f;
    f.scanAxis = 1;
    f.scanWidth = 0.5;
    f.twoTheta = 12.5;
    f.chi = -3;
    f.width = 40;
    f.height = 30;
    f.pixels.assign(40 * 30, 1);
    WriteFrames(dir.path(), "om", 1, 40, f);
    ScriptedSeam seam;
    vtkStoeReaderGUI dialog;
    dialog.SetDataDirectory(dir.path());
    QCOMPARE(dialog.angleRangeTL->text(), QString("Angle range: [10, 30]"));
    QCOMPARE(dialog.scanTypeTL->text(), QString("Scan Axis: Omega"));
    QCOMPARE(dialog.frameDimTL->text(), QString("Frame dimensions: 40 x 30"));
    QCOMPARE(dialog.twoThetaLB->text(), QString("2-Theta: 12.5"));
    QCOMPARE(dialog.chiLB->text(), QString("Chi: -3"));
    dialog.toSB->setValue(20);
    dialog.fromSB->setValue(25); // above the last frame: set back
    QCOMPARE(dialog.fromSB->value(), 20);
    dialog.fromSB->setValue(5);
    dialog.toSB->setValue(3); // below the first frame: set back
    QCOMPARE(dialog.toSB->value(), 5);
    QCOMPARE(dialog.GetScan(0)->FirstFrame, 5);
    QCOMPARE(dialog.GetScan(0)->LastFrame, 5);

    // A folder whose frames cannot be read shows no run, and nothing of the last one.
    QTemporaryDir unreadable;
    QVERIFY(fixture::writeFile((unreadable.path() + "/u000001.xi").toStdString(), {1, 2, 3}));
    dialog.SetDataDirectory(unreadable.path());
    QCOMPARE(dialog.GetNumberOfScans(), 0);
    QStringList labels;
    for (QLabel *label : {dialog.angleRangeTL, dialog.scanTypeTL, dialog.frameDimTL, dialog.twoThetaLB,
                          dialog.omegaLB, dialog.phiLB, dialog.chiLB})
      labels << label->text();
    QCOMPARE(labels, QStringList({"Angle range: ", "Scan Axis: ", "Frame dimensions: ", "2-Theta: ", "Omega: ",
                                  "Phi: ", "Chi: "}));
    QVERIFY(dialog.fromSB->text().isEmpty() && dialog.toSB->text().isEmpty());
  }

  // OK hands the checked runs over; the reader then builds the volume from them, in a folder
  // whose name is not ASCII.
  void okHandsTheCheckedRunsToTheReader()
  {
    QTemporaryDir root;
    const QString dir = root.path() + QString::fromUtf8("/Kristall_\xc3\xa4\xc3\xb8");
    QVERIFY(QDir().mkpath(dir));
    sim::StoeExperiment e;
    e.Xtal = sim::Crystal::FromCell(4.6, 5.1, 5.6, 90, 103, 90);
    e.Geo.Width = e.Geo.Height = 48;
    e.Geo.X1 = e.Geo.Y1 = 47;
    e.Geo.Frames = 12;
    e.SpotSigma = 0.025;
    e.SubSteps = 1;
    const QByteArray folder = QFile::encodeName(dir);
    QVERIFY(sim::WriteStoeScan(e, folder.toStdString() + "/x", 1, sim::StoeOptions()));
    QVERIFY(sim::WriteStoeScan(e, folder.toStdString() + "/y", 1, sim::StoeOptions()));
    const QString crs = dir + "/x.crs";
    QVERIFY(sim::WriteCrs(QFile::encodeName(crs).toStdString(), e.Xtal));

    ScriptedSeam seam;
    seam.Directory = dir;
    seam.File = crs;
    RecordingReporter reporter;
    vtkNew<vtkStoeReader> reader;
    vtkStoeReaderGUI dialog;
    dialog.SetReader(reader);
    dialog.BrowseSlot();
    dialog.BrowseCrsFileSlot();
    QCOMPARE(seam.Filters.last(), QString("STOE crs file (*.crs)\nAll (*)"));
    QCOMPARE(dialog.crsFileNameLE->text(), crs);
    QCOMPARE(ItemTexts(dialog), QStringList() << "x000001.xi - x000012.xi" << "y000001.xi - y000012.xi");
    dialog.fromSB->setValue(3);
    dialog.scanListLB->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    dialog.volSizeSB->setValue(40);
    dialog.okPB->click();
    QVERIFY(dialog.IsAccepted());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(reader->NumberOfScans, 1);
    QCOMPARE(reader->Scans[0].FirstFrame, 3);
    QCOMPARE(reader->Scans[0].LastFrame, 12);
    QCOMPARE(reader->TargetVolumeSize, 40);
    QCOMPARE(QByteArray(reader->CrsFileName), QFile::encodeName(crs));
    QCOMPARE(dialog.GetDataDirectory(), QFile::encodeName(QString::fromUtf8("Kristall_\xc3\xa4\xc3\xb8")));
    reader->Update();
    QCOMPARE(reader->GetErrorCode(), 0ul);
    QVERIFY(reporter.Reports.empty());
    QVERIFY(reader->aStar[0] != 0 || reader->aStar[1] != 0 || reader->aStar[2] != 0);
  }

  // For a region the size box is a sampling factor; OK multiplies the radius by it, also when no
  // run is checked (nothing is then accepted).
  void aRegionsDialogScalesTheRadius()
  {
    QTemporaryDir dir;
    WriteFrames(dir.path(), "r", 1, 3);
    ScriptedSeam seam;
    vtkNew<vtkStoeReader> reader;
    reader->m_radius = 512;
    const double bounds[6] = {0, 0, 0, 64, 32, 16};
    reader->SetVolumeBounds(bounds);
    vtkStoeReaderGUI dialog;
    dialog.SetReader(reader);
    QCOMPARE(dialog.textLabel1_2->text(), QString("Scaling factor:"));
    QCOMPARE(dialog.volSizeSB->value(), 2.0);
    QCOMPARE(dialog.textLabel2->text(), QString("32 x 16 x 8 = 4096"));
    dialog.SetDataDirectory(dir.path());
    dialog.UnselectAll();
    dialog.volSizeSB->setValue(3);
    dialog.crsFileNameLE->setText("/some/where.crs");
    dialog.OkSlot();
    QVERIFY(!dialog.IsAccepted());
    QCOMPARE(reader->NumberOfScans, 0);
    QCOMPARE(reader->m_radius, 1536.0);
    QCOMPARE(QByteArray(reader->CrsFileName), QByteArray("/some/where.crs"));
    QCOMPARE(reader->TargetVolumeSize, 256);
  }
};

QTEST_MAIN(TestStoeDialog)
#include "tst_stoe_dialog.moc"
