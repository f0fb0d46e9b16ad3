// The frame-reader dialog driven headlessly: reader kinds, scan discovery in a folder, editing,
// unit conversions, OK's hand-over and refusals, the reference count.
#include "BrukerFrameWriter.h"
#include "BrukerSimulatorOutput.h"
#include "FifoWatch.h"
#include "FrameScanDiscovery.h"
#include "readerdialog_fixtures.h"
#include "SimulationFixture.h"
#include "VendorSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkUnifiedReaderGUI.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuRAXISReader.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <memory>

#include <unistd.h>

namespace {

const double Rad = 0.017453292222222222;

vtkSmartPointer<FakeFrameReader> MakeReader(const char *kind = "vtkBrukerReader")
{
  auto r = vtkSmartPointer<FakeFrameReader>::Take(FakeFrameReader::New());
  r->Kind = kind;
  return r;
}

// Writes frames prefix + number (zero-padded to `digits`) + suffix, numbers first..last.
void WriteRun(const QString &dir, const QString &prefix, int first, int last, int digits,
              const QString &suffix, const std::string &header = std::string())
{
  for (int n = first; n <= last; ++n)
    QVERIFY(WriteFakeFrame(dir + "/" + prefix + QString("%1").arg(n, digits, 10, QChar('0')) +
                             suffix,
                           header));
}

QStringList ItemTexts(vtkUnifiedReaderGUI &d)
{
  QStringList texts;
  for (int i = 0; i < d.scanListLB->topLevelItemCount(); ++i)
    texts << d.scanListLB->topLevelItem(i)->text(0);
  return texts;
}

// Runs of a listing, as "prefix|pattern|first-last" joined by "; ".
QString Runs(const QStringList &names)
{
  auto namer = vtkSmartPointer<vtkDiffractionImageReader>::New();
  std::vector<QByteArray> bytes;
  for (const QString &n : names)
    bytes.push_back(n.toUtf8());
  std::sort(bytes.begin(), bytes.end());
  auto runs = FrameScanDiscovery::GroupFrameNames(
    bytes, [&](const QByteArray &prefix, const QByteArray &pattern, int number) {
      const char *name = namer->ComputeFrameFileName(prefix, pattern, number);
      return name ? QByteArray(name) : QByteArray();
    });
  QStringList out;
  for (const auto &r : runs)
    out << QString::fromUtf8(r.Prefix + "|" + r.Pattern + "|") + QString::number(r.First) + "-" +
             QString::number(r.Last);
  return out.join("; ");
}

// Frame k (from 0) of a scan of Bruker frames of 20 x 18 pixels of value 7 with complete headers.
BrukerFrameWriter SmallBrukerFrame(int k)
{
  BrukerFrameWriter w;
  BrukerFrameGeometry g;
  g.CenterX = 9;
  g.CenterY = 10;
  g.Omega = k * g.Increment;
  w.SetGeometry(g);
  w.SetImage(20, 18, std::vector<uint32_t>(20 * 18, 7));
  return w;
}

// A real reader of the named class.
vtkSmartPointer<vtkDiffractionImageReader> NewFamilyReader(const QString &kind)
{
  vtkDiffractionImageReader *r = nullptr;
  if (kind == "vtkBrukerReader")
    r = vtkBrukerReader::New();
  else if (kind == "vtkRigakuDTrekReader")
    r = vtkRigakuDTrekReader::New();
  else if (kind == "vtkRigakuRAXISReader")
    r = vtkRigakuRAXISReader::New();
  else if (kind == "vtkMarCCDReader")
    r = vtkMarCCDReader::New();
  return vtkSmartPointer<vtkDiffractionImageReader>::Take(r);
}

// The simulated experiment as the frames that a reader of that class reads, prefix + number.
bool WriteFamilyFrames(const QString &kind, const sim::Experiment &e, const QString &prefix)
{
  const std::string p = QFile::encodeName(prefix).toStdString();
  if (kind == "vtkBrukerReader")
    return sim::WriteBrukerScan(e, p, 1, sim::BrukerOptions());
  if (kind == "vtkRigakuDTrekReader")
    return sim::WriteDtrekScan(e, p, 1);
  if (kind == "vtkRigakuRAXISReader")
    return sim::WriteRaxisScan(e, p, 1);
  return sim::WriteMarCcdScan(e, p, 1);
}

std::vector<unsigned short> Voxels(vtkImageData *img)
{
  const auto *v = static_cast<const unsigned short *>(img->GetScalarPointer());
  return std::vector<unsigned short>(v, v + img->GetNumberOfPoints());
}

// A dialog bound to a new reader of `kind` that has listed `dir`, and its seam.
struct ListedFolder {
  std::unique_ptr<ScriptedSeam> Seam = std::make_unique<ScriptedSeam>();
  std::unique_ptr<vtkUnifiedReaderGUI> Dialog = std::make_unique<vtkUnifiedReaderGUI>();
  vtkSmartPointer<vtkDiffractionImageReader> Reader;
  ListedFolder(const QString &kind, const QString &dir) : Reader(NewFamilyReader(kind))
  {
    Dialog->SetReader(Reader);
    Dialog->SetDataDirectory(dir);
  }
};

// OK with the orientation file `p4p` and a volume of 128 voxels aimed at; the volume's peaks lie
// at integer [h,k,l] of the experiment's crystal and at its 2-theta.
void BuildAndCheckPeaks(ListedFolder &f, const QString &p4p, const sim::Experiment &e)
{
  f.Dialog->p4pLE->setText(p4p);
  f.Dialog->volSizeSB->setValue(128);
  f.Dialog->OkSlot();
  QVERIFY(f.Dialog->IsAccepted());
  QVERIFY2(f.Seam->Warnings.isEmpty(), qPrintable(f.Seam->Warnings.join("; ")));
  vtkDiffractionImageReader *r = f.Reader;
  r->Update();
  QCOMPARE(r->GetErrorCode(), 0ul);
  const fixture::PeakCheck check = fixture::CheckPeaks(r, r->GetOutput(), e.Xtal, e.WaveLength, e.Background);
  QVERIFY(check.Measured >= 5);
  QVERIFY2(check.WorstHkl <= 0.15, r->GetClassName());
  QVERIFY2(check.WorstTwoTheta <= 0.05, r->GetClassName());
}

// One reading of a header: two scan records agree on every field of the geometry.
void CompareScanGeometry(const ScanStruct &a, const ScanStruct &b)
{
  QCOMPARE(a.Rows, b.Rows);
  QCOMPARE(a.Columns, b.Columns);
  QCOMPARE(a.DetectorOrientation, b.DetectorOrientation);
  double ScanStruct::*const fields[] = {
    &ScanStruct::BeamCenterRow, &ScanStruct::BeamCenterColumn, &ScanStruct::Phi, &ScanStruct::Omega,
    &ScanStruct::Chi, &ScanStruct::TwoTheta, &ScanStruct::StartAngle, &ScanStruct::AngleIncrement,
    &ScanStruct::PixelSize, &ScanStruct::SampleToDetectorDistance, &ScanStruct::WaveLength};
  for (size_t i = 0; i < std::size(fields); ++i)
    QVERIFY2(std::fabs(a.*fields[i] - b.*fields[i]) < 1e-5,
             qPrintable(QString("field %1: %2 and %3").arg(i).arg(a.*fields[i]).arg(b.*fields[i])));
}

QStringList Numbered(const QString &prefix, int first, int last, int digits, const QString &suffix)
{
  QStringList names;
  for (int n = first; n <= last; ++n)
    names << prefix + QString("%1").arg(n, digits, 10, QChar('0')) + suffix;
  return names;
}

} // namespace

class TestReaderDialog : public QObject {
  Q_OBJECT

  QTemporaryDir *tmp = nullptr;
  QString Folder(const QString &name)
  {
    const QString path = tmp->path() + "/" + name;
    QDir().mkpath(path);
    return path;
  }

private slots:
  void init()
  {
    delete tmp;
    tmp = new QTemporaryDir;
    QVERIFY(tmp->isValid());
    FakeFrameReader::Readers().clear();
  }
  void cleanupTestCase() { delete tmp; }

  void readerKinds_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("p4pFilter");
    QTest::newRow("bruker") << "vtkBrukerReader" << 0 << "Bruker Reader" << "P4P file: "
                            << "*.sfrm;*.gfrm;*.?[0-9][0-9]" << "Bruker p4p file (*.p4p)\nAll (*)";
    QTest::newRow("dtrek") << "vtkRigakuDTrekReader" << 1 << "d*TREK Reader" << "P4P file: "
                           << "*.img;*.cbf;*.mar[0-9][0-9][0-9][0-9];*.pck" << "Rigaku p4p file (*.p4p)\nAll (*)";
    QTest::newRow("raxis") << "vtkRigakuRAXISReader" << 2 << "Rigaku R-AXIS Reader" << "P4P file: "
                           << "*.osc;*.img;" << "Rigaku p4p file (*.p4p)\nAll (*)";
    QTest::newRow("mar") << "vtkMarCCDReader" << 4 << "Mar Reader" << "Orientation-file: "
                         << "*.img;*.mar2300" << "Mar p4p file (*.p4p)\nAll (*)";
  }
  void readerKinds()
  {
    QFETCH(QString, kind);
    ScriptedSeam seam;
    seam.File = "/some/where/m.p4p";
    vtkUnifiedReaderGUI d;
    QCOMPARE(d.windowTitle(), QString("Frame Reader"));
    auto r = MakeReader(kind.toLatin1());
    d.SetReader(r);
    QTEST(d.GetReaderKind(), "code");
    QTEST(d.windowTitle(), "title");
    QTEST(d.orientationLabel->text(), "label");
    QTEST(d.GetNameFilter(), "filter");
    // Not a region: the size box keeps its range.
    QCOMPARE(d.textLabel1_2->text(), QString("Preferred Volume Size:"));
    QCOMPARE(d.volSizeSB->minimum(), 8.0);
    QCOMPARE(d.volSizeSB->maximum(), 1024.0);
    QCOMPARE(d.volSizeSB->value(), 256.0);
    QVERIFY(!d.okPB->isEnabled());
    QCOMPARE(d.twoThetaLB->text(), QString::fromUtf8("2θ:"));
    QCOMPARE(d.chiLB->text(), QString::fromUtf8("Χ or κ:"));

    d.p4pPB->click();
    QCOMPARE(seam.Captions, QStringList() << "Choose a p4p file");
    QTEST(seam.Filters.value(0), "p4pFilter");
    QCOMPARE(d.p4pLE->text(), seam.File);
  }

  // Mini-CBF frames, listed by the d*TREK dialog: their header gives no chi and no phi, so the
  // dialog shows them at 0 and says that it assumed them, until the user types a value.
  void assumedAnglesAreShown()
  {
    ScriptedSeam seam;
    const QString dir = tmp->path() + "/pilatus";
    QVERIFY(QDir().mkpath(dir));
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Axis = 1;
    e.Goni.Omega = 10;
    e.Goni.Frames = 3;
    e.SubSteps = 1;
    QVERIFY(sim::WriteMiniCbfScan(e, QFile::encodeName(dir + "/pil_").toStdString(), 1));
    auto r = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    vtkUnifiedReaderGUI d;
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QCOMPARE(seam.Warnings, QStringList());
    QCOMPARE(d.GetNumberOfScans(), 1);
    QCOMPARE(d.GetScan(0)->ScanAxis, 1);
    QCOMPARE(d.omegaDSB1->value(), 10.0);
    QCOMPARE(d.phiDSB1->value(), 0.0);
    QCOMPARE(d.chiDSB1->value(), 0.0);
    auto *note = d.findChild<QLabel *>("assumedAnglesTL");
    QVERIFY(note);
    QVERIFY(!note->isHidden());
    QCOMPARE(note->text(), QString::fromUtf8("Not in the frame header, assumed: ϕ = 0°, Χ = 0°"));
    QCOMPARE(d.phiDSB1->toolTip(), QString::fromUtf8("Not in the frame header: 0° assumed"));
    QCOMPARE(d.omegaDSB1->toolTip(), QString());
    d.phiDSB1->setValue(12.5);
    QCOMPARE(note->text(), QString::fromUtf8("Not in the frame header, assumed: Χ = 0°"));
    QCOMPARE(d.phiDSB1->toolTip(), QString());
    // The assumed value typed in is the user's too, though the field's value does not change.
    d.chiDSB1->selectAll();
    QTest::keyClicks(d.chiDSB1, "0");
    emit d.chiDSB1->editingFinished(); // the field is left
    QVERIFY(note->isHidden());
    QCOMPARE(d.chiDSB1->toolTip(), QString());
    QCOMPARE(d.GetScan(0)->Chi, 0.0);
    d.chiDSB1->setValue(-3);
    QVERIFY(note->isHidden());
    // Passing through a field without typing leaves its angle assumed.
    d.SetDataDirectory(dir);
    emit d.chiDSB1->editingFinished();
    QCOMPARE(note->text(), QString::fromUtf8("Not in the frame header, assumed: ϕ = 0°, Χ = 0°"));
  }

  void nameFilters_data()
  {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("match");
    const QString bruker = "*.sfrm;*.gfrm;*.?[0-9][0-9]";
    QTest::newRow("bruker number") << bruker << "abc_01.001" << true;
    QTest::newRow("bruker a-name") << bruker << "abc_01.a00" << true;
    QTest::newRow("bruker case") << bruker << "X_001.SFRM" << true;
    QTest::newRow("bruker letters") << bruker << "abc_01.txt" << false;
    QTest::newRow("bruker two chars") << bruker << "abc.01" << false;
    QTest::newRow("trailing empty") << "*.img;" << "" << false;
    QTest::newRow("img") << "*.img;" << "x0001.IMG" << true;
    QTest::newRow("blank separated") << "*.osc *.img" << "a.osc" << true;
    QTest::newRow("mar2300") << "*.img;*.mar2300" << "f_001.mar2300" << true;
  }
  void nameFilters()
  {
    QFETCH(QString, filter);
    QFETCH(QString, name);
    const auto patterns =
      FrameScanDiscovery::CompileNamePatterns(FrameScanDiscovery::SplitNameFilter(filter));
    QTEST(FrameScanDiscovery::MatchesNameFilter(name, patterns), "match");
  }

  void grouping_data()
  {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("runs");
    QTest::newRow("bruker run") << Numbered("abc_01.", 1, 90, 3, "") << "abc_01.|%s%03d|1-90";
    QTest::newRow("past 999") << (QStringList() << "abc_01.998" << "abc_01.999" << "abc_01.a00"
                                                << "abc_01.a01")
                              << "abc_01.|%s%03d|998-1001";
    QTest::newRow("gap") << Numbered("x", 1, 10, 4, ".img") + Numbered("x", 12, 20, 4, ".img")
                         << "x|%s%04d.img|1-10; x|%s%04d.img|12-20";
    QTest::newRow("lone pair") << (QStringList() << "x001.img" << "x003.img") << "x|%s%03d.img|1-1";
    QTest::newRow("single") << (QStringList() << "x001.img") << "";
    QTest::newRow("letter first") << (QStringList() << "run_a_001.img" << "run_b_001.img") << "";
    QTest::newRow("scan numbers") << (QStringList() << "scan1_001.sfrm" << "scan2_001.sfrm")
                                  << "scan|%s%01d_001.sfrm|1-2";
    QTest::newRow("other prefix ends run")
      << (QStringList() << "x_001.img" << "x_002.img" << "y_003.img") << "x_|%s%03d.img|1-2";
    QTest::newRow("percent in name") << (QStringList() << "f_001%n.img" << "f_002%n.img"
                                                       << "f_003%n.img")
                                     << "f_|%s%03d%%n.img|1-3";
    QTest::newRow("ten digits") << (QStringList() << "i0000000001.cbf" << "i0000000002.cbf")
                                << "i0|%s%09d.cbf|1-2";
    QTest::newRow("differs before last nine")
      << (QStringList() << "a1000000000000.x" << "a2000000000000.x") << "";
    QTest::newRow("different rest") << (QStringList() << "a001.img" << "a002.osc") << "";
  }
  void grouping()
  {
    QFETCH(QStringList, names);
    QTEST(Runs(names), "runs");
  }

  void folderNames_data()
  {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("trailing slash") << "/data/frames/" << "frames";
    QTest::newRow("plain") << "/data/frames" << "frames";
    QTest::newRow("root") << "/" << "";
    QTest::newRow("doubled") << "/data//frames//" << "frames";
  }
  void folderNames()
  {
    QFETCH(QString, path);
    QTEST(FrameScanDiscovery::FolderName(path), "name");
  }

  // A folder whose name is outside Latin-1, listed through Browse: items, records, the current
  // scan, and names that round-trip to the files on disk.
  void discovery()
  {
    const QString dir = Folder(QString::fromUtf8("Kristall_%s_λ_ü"));
    WriteRun(dir, "abc_01.", 1, 3, 3, "", "start 10 incr 0.25");
    WriteRun(dir, "abc_02.", 5, 6, 3, "", "axis 2 phi 30 start 30");
    QVERIFY(WriteFakeFrame(dir + "/notes.txt"));
    QVERIFY(QDir().mkdir(dir + "/sub.001"));
    QVERIFY(QDir().mkdir(dir + "/sub.002"));

    ScriptedSeam seam;
    seam.Directory = dir + "/";
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.dirPB->click();
    QCOMPARE(seam.Captions, QStringList() << "Choose a folder that contains frames");
    QCOMPARE(d.dirLE->text(), seam.Directory);
    QCOMPARE(d.GetDataDirectoryName(), QString::fromUtf8("Kristall_%s_λ_ü"));
    QCOMPARE(d.GetDataDirectory(), QString::fromUtf8("Kristall_%s_λ_ü").toUtf8());

    QCOMPARE(ItemTexts(d), QStringList() << "001  " + dir + "/abc_01.001 - " + dir + "/abc_01.003"
                                         << "002  " + dir + "/abc_02.005 - " + dir + "/abc_02.006");
    QVERIFY(d.okPB->isEnabled());
    QVERIFY(d.scanListLB->isEnabled());
    QCOMPARE(d.scanListLB->topLevelItem(1)->checkState(0), Qt::Checked);
    ScanStruct *s = d.GetScan(0);
    QCOMPARE(QFile::decodeName(s->FilePrefix), dir + "/abc_01.");
    QCOMPARE(QByteArray(s->FilePattern), QByteArray("%s%03d"));
    QCOMPARE(s->FirstFrameOnDisk, 1);
    QCOMPARE(s->LastFrame, 3);
    QCOMPARE(s->NumberOfFrames, 3);                     // the header was read
    QCOMPARE(s->StartAngle, 10 * 3.1415926 / 180);

    // The first scan is current and shown.
    QCOMPARE(d.GetCurrentScanIndex(), 0);
    QCOMPARE(d.fromSB->value(), 1);
    QCOMPARE(d.toSB->maximum(), 3);
    QCOMPARE(d.frameDimTL->text(), QString("Frame dimensions: 512 x 512"));
    QCOMPARE(d.centerXSB->value(), 256);                // cut toward zero, record keeps .75
    QCOMPARE(s->BeamCenterRow, 256.75);
    QCOMPARE(d.omegaDSB1->value(), 10.0);
    QVERIFY(d.omegaDSB2->isEnabled());
    QCOMPARE(d.omegaDSB2->value(), 10.75);
    QVERIFY(!d.phiDSB2->isEnabled());
    QCOMPARE(d.twoThetaDSB1->value(), 10.0);
    QCOMPARE(d.incrAngleDSB->value(), 0.25);

    d.scanListLB->setCurrentItem(d.scanListLB->topLevelItem(1));
    QVERIFY(d.phiDSB2->isEnabled());
    QVERIFY(!d.omegaDSB2->isEnabled());
    QCOMPARE(d.phiDSB1->value(), 30.0);

    // Headers were read by readers of the bound one's class, never by the bound reader itself.
    QVERIFY(!FakeFrameReader::Readers().empty());
    for (const auto *probe : FakeFrameReader::Readers())
      QVERIFY(probe != r.GetPointer());
  }

  // Each scan stands on its own: one the reader cannot read is named with the reason, and the
  // scans after it are listed; the reader that builds the volume carries no error.
  void eachScanStandsOnItsOwn()
  {
    const QString dir = Folder("frames");
    WriteRun(dir, "s1_", 1, 2, 3, ".sfrm");
    WriteRun(dir, "s2_", 1, 2, 3, ".sfrm");
    WriteRun(dir, "s3_", 1, 2, 3, ".sfrm", "bad");
    WriteRun(dir, "s4_", 1, 2, 3, ".sfrm");
    WriteRun(dir, "t_", 1, 6, 3, ".sfrm", "nframes 4");

    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QCOMPARE(ItemTexts(d), QStringList()
                             << "001  " + dir + "/s1_001.sfrm - " + dir + "/s1_002.sfrm"
                             << "002  " + dir + "/s2_001.sfrm - " + dir + "/s2_002.sfrm"
                             << "003  " + dir + "/s4_001.sfrm - " + dir + "/s4_002.sfrm"
                             << "004  " + dir + "/t_001.sfrm - " + dir + "/t_004.sfrm"
                             << "005  " + dir + "/t_005.sfrm - " + dir + "/t_006.sfrm");
    QCOMPARE(d.GetScan(4)->NumberOfFrames, 2);
    QCOMPARE(seam.Warnings.size(), 1);
    QVERIFY2(seam.Warnings[0].startsWith("Warning: Not every frame in " + dir + " is listed."),
             qPrintable(seam.Warnings[0]));
    QVERIFY2(seam.Warnings[0].contains(dir + "/s3_001.sfrm - " + dir + "/s3_002.sfrm (2 frames): "),
             qPrintable(seam.Warnings[0]));
    QVERIFY(d.okPB->isEnabled());
    d.OkSlot();
    QVERIFY(d.IsAccepted());
    QCOMPARE(r->NumberOfScans, 5);
    QCOMPARE(r->GetErrorCode(), 0ul);
  }

  // The real Bruker reader: a first scan whose first frame cannot be read hides nothing after it,
  // and the box says which frame and why.
  void unreadableFirstScanBeforeAGoodOne_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty file") << "empty" << "not a Bruker frame";
    QTest::newRow("text file") << "text" << "not a Bruker frame";
    QTest::newRow("link to /etc/passwd") << "passwd" << "not a Bruker frame";
    QTest::newRow("header cut short") << "short" << "the frame header is too short";
  }
  void unreadableFirstScanBeforeAGoodOne()
  {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString dir = Folder("first");
    for (int n = 1; n <= 3; ++n) {
      const QString b = dir + QString("/b_%1.sfrm").arg(n, 3, 10, QChar('0'));
      QVERIFY(SmallBrukerFrame(n - 1).Write(QFile::encodeName(b).toStdString()));
      const QString a = dir + QString("/a_%1.sfrm").arg(n, 3, 10, QChar('0'));
      if (kind == "passwd")
        QVERIFY(QFile::link("/etc/passwd", a));
      else if (kind == "short")
        QVERIFY(WriteFakeFrame(a, "FORMAT :        100" + std::string(200, ' ')));
      else
        QVERIFY(WriteFakeFrame(a, kind == "text" ? "no frame" : ""));
    }
    if (kind == "empty")
      QVERIFY(QFile::resize(dir + "/a_001.sfrm", 0));

    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = vtkSmartPointer<vtkBrukerReader>::New();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QCOMPARE(ItemTexts(d), QStringList() << "001  " + dir + "/b_001.sfrm - " + dir + "/b_003.sfrm");
    QVERIFY(d.okPB->isEnabled());
    QCOMPARE(seam.Warnings.size(), 1);
    QVERIFY2(seam.Warnings[0].contains(dir + "/a_001.sfrm - " + dir + "/a_003.sfrm (3 frames): " + dir +
                                       "/a_001.sfrm: " + reason),
             qPrintable(seam.Warnings[0]));
  }

  // A folder whose every scan is refused: the box begins with the scan, its number of frames and
  // the reason, not with "No frames were found". The reason is the reader's, except for mar345
  // plates in the Mar dialog, which are sent to the d*TREK dialog.
  void refusedSeriesLeadsWithTheScan_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("reason"); // empty: the reason that the reader gives
    QTest::newRow("MarCCD at chi 10, Mar dialog") << "vtkMarCCDReader" << "marccd" << "";
    QTest::newRow("mini-CBF at 2-theta 10, d*TREK dialog") << "vtkRigakuDTrekReader" << "minicbf" << "";
    QTest::newRow("mar345 plates, Mar dialog")
      << "vtkMarCCDReader" << "mar345"
      << "these are mar345 image plates, not MarCCD frames; the d*TREK dialog (File > Open > "
         "Rigaku > d*TREK) reads them.";
  }
  void refusedSeriesLeadsWithTheScan()
  {
    QFETCH(QString, kind);
    QFETCH(QString, series);
    QFETCH(QString, reason);
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Axis = 1;
    e.Goni.Frames = 5;
    e.SubSteps = 1;
    const QString dir = Folder(series);
    const std::string prefix = QFile::encodeName(dir + "/x_").toStdString();
    if (series == "marccd") {
      e.Goni.Chi = 10;
      QVERIFY(sim::WriteMarCcdScan(e, prefix, 1));
    } else if (series == "minicbf") {
      // Written at 2-theta 0, then turned to 10 degrees as a detector arm would record it.
      QVERIFY(sim::WriteMiniCbfScan(e, prefix, 1));
      for (int n = 1; n <= 5; ++n) {
        QFile f(dir + QString("/x_%1.cbf").arg(n, 3, 10, QChar('0')));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        const int at = bytes.indexOf("Detector_2theta ");
        int end = at;
        while (end >= 0 && end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
          ++end;
        QVERIFY(at >= 0 && end < bytes.size());
        bytes.replace(at, end - at, "Detector_2theta 10.0000 deg.");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
      }
    } else
      QVERIFY(sim::WriteMar345Scan(e, prefix, 1));
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 5);
    if (reason.isEmpty()) {
      // What a reader of that class says of the scan.
      auto probe = NewFamilyReader(kind);
      ScanStruct scan;
      QVERIFY(scan.SetFilePrefix(prefix.c_str()));
      QVERIFY(scan.SetFilePattern(("%s%03d." + QFileInfo(names[0]).suffix()).toLatin1().constData()));
      scan.FirstFrameOnDisk = scan.FirstFrame = 1;
      scan.LastFrameOnDisk = scan.LastFrame = 5;
      delete probe->ReadScanInfo(scan);
      QVERIFY(probe->GetErrorCode() != 0);
      reason = QString::fromStdString(probe->GetFailureText());
      QVERIFY(!reason.isEmpty());
    }

    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = NewFamilyReader(kind);
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QCOMPARE(d.GetNumberOfScans(), 0);
    QCOMPARE(seam.Warnings.size(), 1);
    QCOMPARE(seam.Warnings[0].section('\n', 0, 0),
             "Error: The scan " + dir + "/" + names[0] + " - " + dir + "/" + names[4] +
               " (5 frames) cannot be read: " + reason);
  }

  // Names that the discovery cannot take are counted in the box, one line per reason with an
  // example; the good run beside them is listed.
  void namesNotListed_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("hidden") << "hidden" << "1 file not listed, hidden (the name begins with a dot): .h_001.sfrm";
    QTest::newRow("long path")
      << "long" << "2 files not listed, the folder and file name are too long (at most 255 characters): " + QString(240, 'x') + "_001.sfrm";
    QTest::newRow("run of percent signs")
      << "percent" << "2 files not listed, the folder and file name are too long (at most 255 characters): p_001" + QString(130, '%') + ".sfrm";
    QTest::newRow("ending in another case")
      << "case" << "3 files not listed, the name's ending differs in letter case from its neighbour's: c_001.sfrm";
    QTest::newRow("frame after a gap")
      << "gap" << "1 file not listed, not in a run of consecutively numbered frames (a single frame, or one after a gap in the numbering): g_004.sfrm";
    QTest::newRow("link to a FIFO")
      << "fifo" << "2 files not listed, not a regular file (a folder, FIFO, device or broken link): f_001.sfrm";
    QTest::newRow("no permission") << "unreadable" << "1 file not listed, no permission to read the file: u_001.sfrm";
  }
  void namesNotListed()
  {
    QFETCH(QString, kind);
    QFETCH(QString, line);
    if (kind == "unreadable" && geteuid() == 0)
      QSKIP("every file is readable for root");
    const QString dir = Folder("names");
    WriteRun(dir, "a_", 1, 3, 3, ".sfrm");
    std::unique_ptr<FifoWatch> fifo;
    if (kind == "hidden")
      WriteRun(dir, ".h_", 1, 1, 3, ".sfrm");
    else if (kind == "long")
      WriteRun(dir, QString(240, 'x') + "_", 1, 2, 3, ".sfrm");
    else if (kind == "percent")
      WriteRun(dir, "p_", 1, 2, 3, QString(130, '%') + ".sfrm");
    else if (kind == "case") {
      WriteRun(dir, "c_", 1, 1, 3, ".sfrm");
      WriteRun(dir, "c_", 2, 2, 3, ".SFRM");
      WriteRun(dir, "c_", 3, 3, 3, ".sfrm");
    } else if (kind == "gap") {
      WriteRun(dir, "g_", 1, 2, 3, ".sfrm");
      WriteRun(dir, "g_", 4, 4, 3, ".sfrm");
    } else if (kind == "fifo") {
      fifo = std::make_unique<FifoWatch>(QFile::encodeName(dir + "/fifo").toStdString());
      QVERIFY(fifo->Made());
      QVERIFY(QFile::link(dir + "/fifo", dir + "/f_001.sfrm"));
      QVERIFY(QDir().mkdir(dir + "/f_002.sfrm"));
    } else if (kind == "unreadable") {
      WriteRun(dir, "u_", 1, 1, 3, ".sfrm");
      QVERIFY(QFile::setPermissions(dir + "/u_001.sfrm", QFileDevice::WriteOwner));
    }

    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QCOMPARE(d.GetNumberOfScans(), kind == "gap" ? 2 : 1);
    QCOMPARE(seam.Warnings.size(), 1);
    QVERIFY2(seam.Warnings[0].startsWith("Warning: "), qPrintable(seam.Warnings[0]));
    QVERIFY2(seam.Warnings[0].endsWith("\n" + line), qPrintable(seam.Warnings[0]));
    if (fifo)
      QVERIFY(!fifo->Released());
  }

  // Names whose bytes are not valid text in the file system's encoding are listed, shown and
  // read: the path reaches the reader byte for byte.
  void latin1Names()
  {
    const QString dir = Folder("latin1");
    const QByteArray folder = QFile::encodeName(dir);
    for (int n = 1; n <= 3; ++n)
      QVERIFY(SmallBrukerFrame(n - 1).Write(
        (folder + "/caf\xe9_" + QByteArray::number(n).rightJustified(3, '0') + ".sfrm").toStdString()));

    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = vtkSmartPointer<vtkBrukerReader>::New();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QVERIFY2(seam.Warnings.isEmpty(), qPrintable(seam.Warnings.join('\n')));
    QCOMPARE(ItemTexts(d), QStringList() << "001  " + dir + QString::fromLatin1("/caf\xe9_001.sfrm - ") +
                                              dir + QString::fromLatin1("/caf\xe9_003.sfrm"));
    QCOMPARE(QByteArray(d.GetScan(0)->FilePrefix), folder + "/caf\xe9_");
    QCOMPARE(d.GetScan(0)->Rows, 20);
    d.OkSlot();
    QVERIFY(d.IsAccepted());
    std::vector<uint32_t> frame(20 * 18);
    QCOMPARE(r->ReadFrame(frame.data(), 2, 0, 0), 4);
    QCOMPARE(frame[5], 7u);
    // Qt cannot list these names, so they are removed by their bytes.
    for (int n = 1; n <= 3; ++n)
      QCOMPARE(unlink(r->SetFrameFileName(n - 1, 0)), 0);
  }

  void emptyAndMissingFolders()
  {
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    const QString dir = Folder("one");
    WriteRun(dir, "a_", 1, 1, 3, ".sfrm");
    const QString lone = Folder("lone");
    WriteRun(lone, "a_", 1, 1, 3, ".sfrm");
    WriteRun(lone, "b_", 5, 5, 3, ".sfrm");
    const QString empty = Folder("empty");
    const QString missing = tmp->path() + "/missing";
    const QString notFrames = Folder("other");
    QVERIFY(WriteFakeFrame(notFrames + "/notes.txt"));
    const QString names = " (names *.sfrm;*.gfrm;*.?[0-9][0-9]).";
    const QStringList expected = {
      "Error: " + dir + "/a_001.sfrm is the only frame in " + dir +
        ", and one frame is not a scan: a scan is a run of at least two consecutively numbered frames.",
      "Error: No scan was found among the 2 frames in " + lone + names +
        "\n\n2 files not listed, not in a run of consecutively numbered frames (a single frame, or one "
        "after a gap in the numbering): a_001.sfrm",
      "Error: No frames were found in " + empty + names,
      "Error: No frames were found in " + notFrames + names,
      "Error: The folder " + missing + " cannot be read: No such file or directory.",
    };
    int i = 0;
    for (const QString &path : {dir, lone, empty, notFrames, missing}) {
      seam.Warnings.clear();
      d.SetDataDirectory(path);
      QCOMPARE(d.GetNumberOfScans(), 0);
      QVERIFY(!d.okPB->isEnabled());
      QVERIFY(!d.scanListLB->isEnabled());
      QCOMPARE(seam.Warnings, QStringList() << expected[i++]);
    }
    // Frames found but every scan refused: the box says so first, one line a scan.
    const QString bad = Folder("bad");
    WriteRun(bad, "b1_", 1, 2, 3, ".sfrm", "bad");
    WriteRun(bad, "b2_", 1, 3, 3, ".sfrm", "bad");
    seam.Warnings.clear();
    d.SetDataDirectory(bad);
    QCOMPARE(d.GetNumberOfScans(), 0);
    QCOMPARE(seam.Warnings.size(), 1);
    const QStringList box = seam.Warnings[0].split('\n');
    QCOMPARE(box.size(), 3);
    QCOMPARE(box[0], "Error: 2 scans in " + bad + " cannot be read:");
    QVERIFY2(box[1].startsWith(bad + "/b1_001.sfrm - " + bad + "/b1_002.sfrm (2 frames): the reader"),
             qPrintable(box[1]));
    QVERIFY2(box[2].startsWith(bad + "/b2_001.sfrm - " + bad + "/b2_003.sfrm (3 frames): the reader"),
             qPrintable(box[2]));

    // Cancelling the folder chooser changes nothing.
    d.dirPB->click();
    QCOMPARE(d.dirLE->text(), QString());
    // Slots that edit the current scan do nothing without scans.
    d.wavelengthDSB->setValue(3);
    d.incrAngleDSB->setValue(2);
    d.fromSB->setValue(5);
    QCOMPARE(d.GetNumberOfScans(), 0);
  }

  // A listing without scans leaves no earlier scan's geometry beside the empty list: every field
  // of the parameter area is empty and takes no input, until a listing shows a scan again.
  void listingWithoutScansClearsTheScanFields()
  {
    const QString good = Folder("good"), bad = Folder("bad"), empty = Folder("none");
    WriteRun(good, "g_", 3, 9, 3, ".img",
             "rows 300 columns 200 row 150.5 column 99 pixel 0.0172 distance 12 wavelength 1.54 "
             "twotheta 20 omega 5 phi 7 chi 9 incr 0.1 start 5");
    WriteRun(bad, "b_", 1, 3, 3, ".img", "bad");
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader("vtkMarCCDReader");
    d.SetReader(r);
    QList<QAbstractSpinBox *> fields = d.advancedOptionsGroupBox->findChildren<QAbstractSpinBox *>();
    QCOMPARE(fields.size(), 16);
    for (const QString &folder : {bad, empty}) {
      d.SetDataDirectory(good);
      QVERIFY2(d.GetNumberOfScans() == 1, qPrintable(seam.Warnings.join("; ")));
      QCOMPARE(d.frameDimTL->text(), QString("Frame dimensions: 300 x 200"));
      QCOMPARE(d.centerXSB->text(), QString("150"));
      QVERIFY(d.omegaDSB2->isEnabled());
      d.SetDataDirectory(folder);
      QCOMPARE(d.GetNumberOfScans(), 0);
      QVERIFY2(!d.frameDimTL->text().contains(QRegularExpression("[0-9]")), qPrintable(d.frameDimTL->text()));
      for (QAbstractSpinBox *box : fields) {
        QVERIFY2(box->text().isEmpty(), qPrintable(box->objectName() + ": " + box->text()));
        QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
      }
    }
    // All open again but the end boxes of the axes that are not scanned.
    d.SetDataDirectory(good);
    for (QAbstractSpinBox *box : fields)
      if (box->isEnabled())
        QVERIFY2(!box->text().isEmpty(), qPrintable(box->objectName()));
    QCOMPARE(std::count_if(fields.begin(), fields.end(), [](QAbstractSpinBox *b) { return b->isEnabled(); }), 13);
  }

  void unitConversions_data()
  {
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("shown");
    QTest::newRow("angstrom") << 0 << 0.71073;
    QTest::newRow("nanometer") << 1 << 0.071073;
    QTest::newRow("eV") << 2 << 17444.6331532368;
    QTest::newRow("keV") << 3 << 17.4446331532;
  }
  void unitConversions()
  {
    QFETCH(int, unit);
    QFETCH(double, shown);
    QVERIFY(std::fabs(ReaderUnits::WaveLengthToShown(0.71073, unit) - shown) < 1e-9);
    QVERIFY(std::fabs(ReaderUnits::ShownToWaveLength(shown, unit) - 0.71073) < 1e-9);

    const QString dir = Folder("u");
    WriteRun(dir, "u_", 1, 2, 3, ".sfrm", "pixel 0.0135 distance 4.123456789012");
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    ScanStruct *s = d.GetScan(0);
    d.wavelengthCB->setCurrentIndex(unit);
    QVERIFY(std::fabs(d.wavelengthDSB->value() - shown) < 1e-9);
    QCOMPARE(s->WaveLength, 0.71073);                   // showing writes nothing back
    d.STIDistanceCB->setCurrentIndex(1);
    QCOMPARE(s->SampleToDetectorDistance, 4.123456789012);

    // Typed values in the shown unit.
    const double typed[] = {1.5406, 0.15406, 8048, 8.048};
    d.wavelengthDSB->setValue(typed[unit]);
    const double expected[] = {1.5406, 1.5406, 12398.424121 / 8048, 12.398424121 / 8.048};
    QVERIFY(std::fabs(s->WaveLength - expected[unit]) < 1e-12);
    d.pixelSizeCB->setCurrentIndex(1);
    QCOMPARE(d.pixelSizeDSB->value(), 0.135);
    d.pixelSizeDSB->setValue(0.2);
    QVERIFY(std::fabs(s->PixelSize - 0.02) < 1e-15);
    d.pixelSizeCB->setCurrentIndex(0);
    QCOMPARE(d.pixelSizeDSB->value(), 0.02);
  }

  void angleEditing()
  {
    const QString dir = Folder("a");
    WriteRun(dir, "om_", 1, 90, 3, ".sfrm", "axis 1 start 0 incr 0.5 omega 0 phi 20");
    WriteRun(dir, "ph_", 1, 10, 3, ".sfrm", "axis 2 start 5 incr 1 phi 5 omega 7");
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    QCOMPARE(d.GetNumberOfScans(), 2);

    ScanStruct *om = d.GetScan(0);
    d.omegaDSB2->setValue(90);
    QCOMPARE(om->EndAngle, 90 * Rad);
    QCOMPARE(d.incrAngleDSB->value(), 1.0);
    QVERIFY(std::fabs(om->AngleIncrement - Rad) < 1e-15);
    d.incrAngleDSB->setValue(0.25);
    QCOMPARE(d.omegaDSB2->value(), 22.5);
    QVERIFY(std::fabs(om->EndAngle - 22.5 * Rad) < 1e-12);

    d.scanListLB->setCurrentItem(d.scanListLB->topLevelItem(1));
    ScanStruct *ph = d.GetScan(1);
    const double end = ph->EndAngle;
    d.omegaDSB1->setValue(12);
    QCOMPARE(ph->Omega, 12 * Rad);
    QCOMPARE(ph->StartAngle, 5 * Rad);
    QCOMPARE(ph->EndAngle, end);
    d.phiDSB1->setValue(8);
    QCOMPARE(ph->Phi, 8 * Rad);
    QCOMPARE(ph->StartAngle, 8 * Rad);
    QCOMPARE(ph->EndAngle, end);
    QVERIFY(std::fabs(ph->AngleIncrement - (15 - 8) * Rad / 10) < 1e-12);
    QVERIFY(std::fabs(d.incrAngleDSB->value() - 0.7) < 1e-9);

    // Edits survive selecting another scan and coming back.
    d.scanListLB->setCurrentItem(d.scanListLB->topLevelItem(0));
    QCOMPARE(d.omegaDSB2->value(), 22.5);
    d.scanListLB->setCurrentItem(d.scanListLB->topLevelItem(1));
    QCOMPARE(d.omegaDSB1->value(), 12.0);
    QCOMPARE(d.phiDSB1->value(), 8.0);

    // Listing again discards them.
    d.SetDataDirectory(dir);
    QCOMPARE(d.GetScan(1)->Omega, 7 * Rad);
  }

  // A new frame range re-reads the headers of the scan and keeps what the user typed.
  void frameRange()
  {
    const QString dir = Folder("r");
    for (int n = 1; n <= 10; ++n)
      QVERIFY(WriteFakeFrame(dir + QString("/f_%1.sfrm").arg(n, 3, 10, QChar('0')),
                             "incr 0.5 wavelength 0.9 start " + std::to_string(n * 0.5)));
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    ScanStruct *s = d.GetScan(0);
    QCOMPARE(s->StartAngle, 0.5 * 3.1415926 / 180);

    // Untouched: the new first frame's header gives the start.
    d.fromSB->setValue(3);
    QCOMPARE(s->FirstFrame, 3);
    QCOMPARE(s->NumberOfFrames, 8);
    QCOMPARE(s->StartAngle, 1.5 * 3.1415926 / 180);

    // Edits: wavelength, beam centre, increment.
    d.wavelengthDSB->setValue(1.1);
    d.centerYSB->setValue(300);
    d.incrAngleDSB->setValue(0.4);
    const double start = s->StartAngle;
    d.toSB->setValue(7);
    QCOMPARE(s->LastFrame, 7);
    QCOMPARE(s->NumberOfFrames, 5);
    QCOMPARE(s->WaveLength, 1.1);
    QCOMPARE(s->BeamCenterColumn, 300.0);
    QCOMPARE(s->AngleIncrement, 0.4 * Rad);
    QCOMPARE(s->StartAngle, start);
    QVERIFY(std::fabs(s->EndAngle - (start + 5 * 0.4 * Rad)) < 1e-12);
    d.fromSB->setValue(5);
    QVERIFY(std::fabs(s->StartAngle - (start + 2 * 0.4 * Rad)) < 1e-12);
    QCOMPARE(d.omegaDSB1->value(), s->StartAngle / Rad);
    QCOMPARE(s->WaveLength, 1.1);

    // A reversed range is shown in italics and not taken.
    d.fromSB->setValue(7);
    d.toSB->setValue(6);
    QVERIFY(d.toSB->font().italic());
    QCOMPARE(s->FirstFrame, 7);
    QCOMPARE(s->LastFrame, 7);
    d.toSB->setValue(9);
    QVERIFY(!d.toSB->font().italic());
    QCOMPARE(s->LastFrame, 9);

    // A range whose first header cannot be read keeps the last good one.
    QVERIFY(WriteFakeFrame(dir + "/f_002.sfrm", "bad"));
    d.fromSB->setValue(2);
    QCOMPARE(seam.Warnings.size(), 1);
    QCOMPARE(s->FirstFrame, 7);
    QCOMPARE(d.fromSB->value(), 7);
    QCOMPARE(r->GetErrorCode(), 0ul);
  }

  // The three options reach the reader as soon as their boxes change, even on Cancel; a shared
  // dialog bound again shows the new reader's options and keeps its scans and edits.
  void optionsAndRebinding()
  {
    const QString dir = Folder("o");
    WriteRun(dir, "o_", 1, 4, 3, ".sfrm");
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    d.medianFilterCB->setChecked(true);
    d.trimOffWidthSB->setValue(7);
    d.xyPlotCB->setChecked(true);
    QVERIFY(d.thresholdBackgroundSB->isEnabled());
    d.wavelengthDSB->setValue(1.25);
    d.show();
    d.cancelPB->click();
    QVERIFY(!d.isVisible());
    QVERIFY(r->MedianFilter);
    QCOMPARE(r->TrimOffWidth, 7);
    QVERIFY(r->Plot1D);
    QCOMPARE(r->NumberOfScans, 0);
    QVERIFY(!d.IsAccepted());

    auto region = MakeReader();
    region->Radius = 1000;
    const double bounds[6] = {0, 0, 0, 262.144, 262.144, 262.144};
    region->SetVolumeBounds(bounds);
    d.SetReader(region);
    QVERIFY(!d.medianFilterCB->isChecked());
    QCOMPARE(d.trimOffWidthSB->value(), 0);
    QVERIFY(!d.xyPlotCB->isChecked());
    QVERIFY(r->MedianFilter);                           // the first reader is left alone
    QCOMPARE(d.GetNumberOfScans(), 1);
    QCOMPARE(d.GetScan(0)->WaveLength, 1.25);
    QCOMPARE(d.textLabel1_2->text(), QString("Sampling rate factor:"));
    QCOMPARE(d.volSizeSB->minimum(), 1.0);
    QCOMPARE(d.volSizeSB->maximum(), 100.0);
    QCOMPARE(d.volSizeSB->value(), 2.0);
    QCOMPARE(d.textLabel2->text(), QString("256 x 256 x 256 = 1.67772e+07"));
    d.volSizeSB->setValue(1);
    QCOMPARE(d.textLabel2->text(), QString("128 x 128 x 128 = 2.09715e+06"));
    d.volSizeSB->setValue(2);

    d.OkSlot();
    QVERIFY(d.IsAccepted());
    QCOMPARE(region->NumberOfScans, 1);
    QCOMPARE(region->Radius, 2000.0);
    QCOMPARE(region->TargetVolumeSize, 2);
    QCOMPARE(region->Scans[0].WaveLength, 1.25);

    // A reader deleted before the dialog is bound again is no longer reached.
    d.SetAccepted(false);
    d.SetReader(MakeReader());        // the temporary releases the reader right after binding
    QVERIFY(!d.GetReader());
    d.medianFilterCB->setChecked(true);
    d.OkSlot();
    QVERIFY(!d.IsAccepted());
  }

  // The median-filter box by family: offered where the reader filters, and the option then
  // changes the volume; unchecked and disabled, saying why, where the reader has no median
  // filter, whose volume the option leaves as it is.
  void medianFilterByFamily_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("filters");
    QTest::newRow("Bruker") << "vtkBrukerReader" << true;
    QTest::newRow("d*TREK") << "vtkRigakuDTrekReader" << true;
    QTest::newRow("R-AXIS") << "vtkRigakuRAXISReader" << false;
    QTest::newRow("MarCCD") << "vtkMarCCDReader" << false;
  }
  void medianFilterByFamily()
  {
    QFETCH(QString, kind);
    QFETCH(bool, filters);
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Frames = 12;
    const QString dir = Folder("median");
    QVERIFY(WriteFamilyFrames(kind, e, dir + "/m_"));
    std::vector<unsigned short> volumes[2];
    for (bool option : {false, true}) {
      ScriptedSeam seam;
      vtkUnifiedReaderGUI d;
      auto r = NewFamilyReader(kind);
      r->MedianFilter = option; // as a reader bound again for a region may come
      d.SetReader(r);
      QCOMPARE(d.medianFilterCB->isEnabled(), filters);
      QCOMPARE(d.medianFilterCB->isChecked(), filters && option);
      QCOMPARE(d.medianFilterCB->toolTip(), filters ? QString("Use median filter (very time-consuming)")
                                                    : QString("This reader has no median filter: the "
                                                              "option would not change its volumes."));
      d.SetDataDirectory(dir);
      QCOMPARE(d.GetNumberOfScans(), 1);
      d.volSizeSB->setValue(48);
      d.OkSlot();
      QVERIFY(d.IsAccepted());
      QVERIFY2(seam.Warnings.isEmpty(), qPrintable(seam.Warnings.join("; ")));
      r->MedianFilter = option; // what the box cannot set, the reader ignores
      r->Update();
      QCOMPARE(r->GetErrorCode(), 0ul);
      volumes[option] = Voxels(r->GetOutput());
    }
    QVERIFY(!volumes[0].empty());
    QCOMPARE(volumes[0].size(), volumes[1].size());
    QCOMPARE(volumes[0] != volumes[1], filters);
  }

  // MarCCD frames of a known crystal through the d*TREK dialog (the frame library) and through
  // the Mar dialog (the MarCCD reader): both show the scan as it was simulated, phi with its sign
  // and the beam at its row and column of the frame as delivered, and their volumes have their
  // peaks at integer [h,k,l] through their orientation files and at the simulated 2-theta.
  void marCcdFramesThroughBothDialogs()
  {
    sim::Experiment e = fixture::SmallExperiment();
    e.Det.Rows = 112; // not square, the beam off the middle: rows and columns cannot pass swapped
    e.Det.BeamRow = 50.3;
    e.Det.BeamColumn = 70.8;
    // A phi scan, the circles the header does not define at 0; downward here, upward as MarCCD
    // headers have it.
    e.Goni.Axis = 2;
    e.Goni.Omega = 0;
    e.Goni.Phi = 35;
    e.Goni.Chi = 0;
    e.Goni.Increment = -2;
    e.Goni.Frames = 45;
    e.SubSteps = 8;
    const QString dir = Folder("marccd");
    QVERIFY(sim::WriteMarCcdScan(e, QFile::encodeName(dir + "/x_").toStdString(), 1));
    QVERIFY(sim::WriteDtrekP4P(QFile::encodeName(dir + "/dtrek.p4p").toStdString(), e.Xtal));
    QVERIFY(sim::WriteP4P(QFile::encodeName(dir + "/bruker.p4p").toStdString(), e.Xtal));

    std::vector<ScanStruct> read;
    for (const char *kind : {"vtkRigakuDTrekReader", "vtkMarCCDReader"}) {
      const bool dtrek = QString(kind) == "vtkRigakuDTrekReader";
      ListedFolder f(kind, dir);
      vtkUnifiedReaderGUI &d = *f.Dialog;
      QCOMPARE(d.windowTitle(), QString(dtrek ? "d*TREK Reader" : "Mar Reader"));
      QCOMPARE(d.GetNumberOfScans(), 1);
      const ScanStruct s = *d.GetScan(0);
      QCOMPARE(s.Rows, 112);
      QCOMPARE(s.Columns, 128);
      // The frame library keeps single precision.
      QVERIFY(std::fabs(s.BeamCenterRow - 50.3) < 1e-4);
      QVERIFY(std::fabs(s.BeamCenterColumn - 70.8) < 1e-4);
      QCOMPARE(s.ScanAxis, 2);
      QVERIFY(std::fabs(s.Phi / Rad - 35) < 1e-6);
      QVERIFY(std::fabs(d.phiDSB1->value() - 35) < 1e-9);
      QVERIFY(std::fabs(s.Omega / Rad) < 1e-6);
      QVERIFY(std::fabs(s.Chi / Rad) < 1e-6);
      QVERIFY(std::fabs(s.StartAngle / Rad - 35) < 1e-6);
      QVERIFY(std::fabs(s.AngleIncrement / Rad + 2) < 1e-6);
      read.push_back(s);
      BuildAndCheckPeaks(f, dir + (dtrek ? "/dtrek.p4p" : "/bruker.p4p"), e);
      if (QTest::currentTestFailed())
        return;
    }
    // One reading of the header: the two routes agree on every field of the scan.
    CompareScanGeometry(read[0], read[1]);
  }

  // R-AXIS plates through the R-AXIS dialog and through the d*TREK dialog (the frame library): both
  // show the beam at the line and pixel that the header writes (bytes 544 and 540, counted in the
  // lines as the plate stores them), hold one scan record, and build one volume with its peaks at
  // integer [h,k,l]; whichever way the plate's lines run.
  void raxisPlatesThroughBothDialogs_data()
  {
    QTest::addColumn<int>("verticalScan");
    QTest::newRow("lines as the plates write them") << 0;
    QTest::newRow("lines the other way") << 1;
  }
  void raxisPlatesThroughBothDialogs()
  {
    QFETCH(int, verticalScan);
    sim::Experiment e = fixture::SmallExperiment();
    e.Det.Rows = 112;
    e.Det.BeamRow = 40.3;
    e.Det.BeamColumn = 90.6;
    e.Goni.Axis = 1;
    e.Goni.Increment = 2;
    e.Goni.Frames = 45;
    e.SubSteps = 8;
    const QString dir = Folder("raxis");
    sim::RaxisOptions plates;
    plates.VerticalScan = verticalScan;
    QVERIFY(sim::WriteRaxisScan(e, QFile::encodeName(dir + "/x_").toStdString(), 1, plates));
    // Named ".img", as both dialogs list them.
    for (const QString &name : QDir(dir).entryList({"*.osc"}))
      QVERIFY(QDir(dir).rename(name, QFileInfo(name).completeBaseName() + ".img"));
    QVERIFY(sim::WriteDtrekP4P(QFile::encodeName(dir + "/dtrek.p4p").toStdString(), e.Xtal));
    QVERIFY(sim::WriteP4P(QFile::encodeName(dir + "/bruker.p4p").toStdString(), e.Xtal));
    QFile first(dir + "/x_001.img");
    QVERIFY(first.open(QIODevice::ReadOnly));
    QDataStream header(first.read(548));
    header.setFloatingPointPrecision(QDataStream::SinglePrecision);
    header.skipRawData(540);
    float beamX = 0, beamY = 0;
    header >> beamX >> beamY;

    std::vector<ScanStruct> read;
    std::vector<std::vector<unsigned short>> volumes;
    for (const char *kind : {"vtkRigakuRAXISReader", "vtkRigakuDTrekReader"}) {
      ListedFolder f(kind, dir);
      vtkUnifiedReaderGUI &d = *f.Dialog;
      QVERIFY2(d.GetNumberOfScans() == 1, qPrintable(f.Seam->Warnings.join("; ")));
      const ScanStruct s = *d.GetScan(0);
      QCOMPARE(s.BeamCenterRow, double(beamY));
      QCOMPARE(s.BeamCenterColumn, double(beamX));
      QCOMPARE(d.centerXSB->value(), int(beamY));
      QCOMPARE(d.centerYSB->value(), int(beamX));
      read.push_back(s);
      BuildAndCheckPeaks(f, dir + (QString(kind) == "vtkRigakuDTrekReader" ? "/dtrek.p4p" : "/bruker.p4p"), e);
      if (QTest::currentTestFailed())
        return;
      volumes.push_back(Voxels(f.Reader->GetOutput()));
    }
    CompareScanGeometry(read[0], read[1]);
    // One volume, but for the rounding of 16- and 32-bit pixels.
    QCOMPARE(volumes[0].size(), volumes[1].size());
    for (size_t i = 0; i < volumes[0].size(); ++i)
      QVERIFY(std::abs(volumes[0][i] - volumes[1][i]) <= 1);
  }

  // A header without axis vectors does not record the sense of its scan: an instrument that turns
  // the other way gives the volume of another crystal until the user gives the scan the start and
  // the increment with their signs changed, which the dialog takes.
  void scanOfTheOtherSenseByNegativeIncrement()
  {
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Axis = 1;
    e.Goni.Omega = -30;
    e.Goni.Increment = 2;
    e.Goni.Frames = 45;
    e.SubSteps = 8;
    const QString dir = Folder("marccd_left");
    sim::MarCcdOptions left;
    left.Sense = -1;
    QVERIFY(sim::WriteMarCcdScan(e, QFile::encodeName(dir + "/x_").toStdString(), 1, left));
    QVERIFY(sim::WriteDtrekP4P(QFile::encodeName(dir + "/dtrek.p4p").toStdString(), e.Xtal));
    for (bool turned : {false, true}) {
      ScriptedSeam seam;
      vtkUnifiedReaderGUI d;
      auto r = NewFamilyReader("vtkRigakuDTrekReader");
      d.SetReader(r);
      d.SetDataDirectory(dir);
      QCOMPARE(d.GetNumberOfScans(), 1);
      // The instrument scans upward in its own sense: the last frame first.
      QVERIFY(std::fabs(d.omegaDSB1->value() + 60) < 1e-6);
      QVERIFY(std::fabs(d.incrAngleDSB->value() - 2) < 1e-6);
      if (turned) {
        d.omegaDSB1->setValue(60);
        d.incrAngleDSB->setValue(-2);
      }
      d.p4pLE->setText(dir + "/dtrek.p4p");
      d.volSizeSB->setValue(128);
      d.OkSlot();
      QVERIFY(d.IsAccepted());
      r->Update();
      QCOMPARE(r->GetErrorCode(), 0ul);
      const fixture::PeakCheck check =
        fixture::CheckPeaks(r.GetPointer(), r->GetOutput(), e.Xtal, e.WaveLength, e.Background);
      QCOMPARE(check.Measured >= 5 && check.WorstHkl <= 0.15 && check.WorstTwoTheta <= 0.05, turned);
    }
  }

  // OK hands the checked scans over, then the options, the orientation file and the
  // interpolation limit, in this order; the dialog closes.
  void okHandsOver()
  {
    const QString dir = Folder("ok");
    WriteRun(dir, "a_", 1, 3, 3, ".sfrm");
    WriteRun(dir, "b_", 1, 4, 3, ".sfrm");
    WriteRun(dir, "c_", 1, 5, 3, ".sfrm");
    const QString p4p = dir + QString::fromUtf8("/Matrix_λ.p4p");
    QVERIFY(WriteFakeFrame(p4p, "ORT1 1 0 0\nORT2 0 1 0\nORT3 0 0 1\n"));
    ScriptedSeam seam;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    d.scanListLB->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    d.volSizeSB->setValue(300);
    d.xyPlotCB->setChecked(true);
    d.thresholdBackgroundSB->setValue(250);
    d.noInterpolationCB->setChecked(true);
    d.p4pLE->setText(p4p);
    d.show();
    d.okPB->click();
    QVERIFY(seam.Warnings.isEmpty());
    QVERIFY(!d.isVisible());
    QVERIFY(d.IsAccepted());
    QCOMPARE(r->NumberOfScans, 2);
    QCOMPARE(r->Scans[0].NumberOfFrames, 3);
    QCOMPARE(r->Scans[1].NumberOfFrames, 5);
    QCOMPARE(r->TotalNumberOfFrames, 8);
    QCOMPARE(r->TargetVolumeSize, 300);
    QCOMPARE(r->ThresholdBackground, 250);
    QCOMPARE(r->MaxFrameOffsetAngle, Rad);
    QCOMPARE(QFile::decodeName(r->OrientationPath.c_str()), p4p);
    QCOMPARE(r->ScansAtOrientation, 2);

    d.SelectAll();
    QCOMPARE(d.scanListLB->topLevelItem(1)->checkState(0), Qt::Checked);
  }

  // OK refuses what cannot build a volume: a box names the problem, the dialog stays open with
  // the user's values and the reader gets nothing.
  void okRefusals_data()
  {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("message");
    QTest::newRow("wavelength 0") << "wavelength" << "wavelength";
    QTest::newRow("energy 0") << "energy" << "wavelength";
    QTest::newRow("distance negative") << "distance" << "distance";
    QTest::newRow("pixel 0") << "pixel" << "pixel size";
    QTest::newRow("increment 0") << "increment" << "increment";
    QTest::newRow("too many scans") << "full" << "Too many scans! At most 1 scans can be read into one volume; 2 are checked in {folder}.";
    QTest::newRow("reader error") << "error" << "error";
    QTest::newRow("missing orientation file") << "p4p" << "orientation file";
    QTest::newRow("orientation file is a folder") << "p4p folder" << "not a regular file";
    QTest::newRow("garbage orientation file") << "p4p garbage" << "holds no orientation matrix";
    QTest::newRow("nothing checked") << "none" << "No scan is checked";
    QTest::newRow("16 rows") << "rows" << "at least 17 rows and 17 columns";
    QTest::newRow("no frames") << "frames" << "/b_001.sfrm): the scan holds no frames.";
    QTest::newRow("detector orientation 4") << "orientation" << "orientation must be 0, 1, 2 or 3";
    QTest::newRow("beam centre not a number") << "centre" << "direct beam position";
    QTest::newRow("orientation file without ORT3") << "ort3" << "has no ORT3 line";
    QTest::newRow("orientation row not numbers") << "ort1" << "ORT1 must be followed by three finite numbers";
  }
  void okRefusals()
  {
    QFETCH(QString, edit);
    QFETCH(QString, message);
    const QString dir = Folder("refuse");
    message.replace("{folder}", QDir::toNativeSeparators(QDir(dir).absolutePath()));
    WriteRun(dir, "a_", 1, 3, 3, ".sfrm");
    WriteRun(dir, "b_", 1, 3, 3, ".sfrm");
    ScriptedSeam seam;
    RecordingReporter reporter;
    vtkUnifiedReaderGUI d;
    auto r = MakeReader();
    d.SetReader(r);
    d.SetDataDirectory(dir);
    d.scanListLB->setCurrentItem(d.scanListLB->topLevelItem(1));
    int scansBefore = 0;
    if (edit == "wavelength")
      d.wavelengthDSB->setValue(0);
    else if (edit == "energy") {
      d.wavelengthCB->setCurrentIndex(2);
      d.wavelengthDSB->setValue(0);
    } else if (edit == "distance")
      d.STIDistanceDSB->setValue(-5);
    else if (edit == "pixel")
      d.pixelSizeDSB->setValue(0);
    else if (edit == "increment")
      d.incrAngleDSB->setValue(0);
    else if (edit == "full") {
      for (int i = 0; i < 125; ++i)
        r->AddScan(*d.GetScan(0));
      scansBefore = 125;
    } else if (edit == "error")
      r->AddScan(*d.GetScan(0)), r->ForceError(vtkErrorCode::FileFormatError), scansBefore = 1;
    else if (edit == "p4p")
      d.p4pLE->setText(dir + "/none.p4p");
    else if (edit == "p4p folder")
      d.p4pLE->setText(dir);
    else if (edit == "p4p garbage") {
      QVERIFY(WriteFakeFrame(dir + "/cell.p4p", "garbage"));
      d.p4pLE->setText(dir + "/cell.p4p");
    } else if (edit == "none")
      d.UnselectAll();
    else if (edit == "rows")
      d.GetScan(1)->Rows = 16;
    else if (edit == "frames")
      d.GetScan(1)->NumberOfFrames = 0;
    else if (edit == "orientation")
      d.GetScan(1)->DetectorOrientation = 4;
    else if (edit == "centre")
      d.GetScan(1)->BeamCenterColumn = std::nan("");
    else if (edit.startsWith("ort")) {
      const QString p4p = dir + "/" + edit + ".p4p";
      QVERIFY(WriteFakeFrame(p4p, edit == "ort3" ? "ORT1 1 0 0\nORT2 0 1 0\n" : "ORT1 1.5abc 0 0\nORT2 0 1 0\nORT3 0 0 1\n"));
      d.p4pLE->setText(p4p);
    }
    const ScanStruct typed = *d.GetScan(1);
    d.scanListLB->setCurrentItem(d.scanListLB->topLevelItem(0));

    d.show();
    d.okPB->click();
    QCOMPARE(seam.Warnings.size(), 1);
    QVERIFY2(seam.Warnings[0].startsWith("Error: "), qPrintable(seam.Warnings[0]));
    QVERIFY2(seam.Warnings[0].contains(message), qPrintable(seam.Warnings[0]));
    QVERIFY(reporter.Reports.empty());
    QVERIFY(d.isVisible());
    QVERIFY(!d.IsAccepted());
    QCOMPARE(r->NumberOfScans, scansBefore);
    QCOMPARE(r->OrientationPath, std::string("(not read)"));
    const ScanStruct &kept = *d.GetScan(1);
    QCOMPARE(kept.WaveLength, typed.WaveLength);
    QCOMPARE(kept.SampleToDetectorDistance, typed.SampleToDetectorDistance);
    QCOMPARE(kept.AngleIncrement, typed.AngleIncrement);
    if (!edit.startsWith("p4p") && !edit.startsWith("ort") && edit != "full" && edit != "error" &&
        edit != "none")
      QCOMPARE(d.GetCurrentScanIndex(), 1);             // the scan at fault is shown
  }

  // The real Bruker reader behind the dialog: a run that its headers split in two, a run past
  // frame 999 named a00, a01, geometry from the headers, and OK into the reader with its .p4p.
  void brukerFrames()
  {
    const QString dir = Folder(QString::fromUtf8("Brücke_λ"));
    auto write = [&](const QString &name, int number, int frames, double omega) {
      BrukerFrameWriter w;
      BrukerFrameGeometry g;
      g.Number = number;
      g.NumberOfFrames = frames;
      g.Start = omega;
      g.Omega = omega;
      g.Increment = 0.25;
      g.CenterX = 40;
      g.CenterY = 20.5;
      g.Distance = 5.0;
      g.WaveLength = 1.5418;
      w.SetGeometry(g);
      w.SetImage(64, 48, std::vector<uint32_t>(64 * 48, 9));
      QVERIFY(w.Write(QFile::encodeName(dir + "/" + name).toStdString()));
    };
    for (int n = 1; n <= 6; ++n)
      write(QString("abc_01.%1").arg(n, 3, 10, QChar('0')), (n - 1) % 3 + 1, 3, 10 + n * 0.25);
    const char *past999[] = {"xyz_02.998", "xyz_02.999", "xyz_02.a00", "xyz_02.a01"};
    for (int i = 0; i < 4; ++i)
      write(past999[i], 1, 1, 30 + i * 0.25);
    const QString p4p = dir + "/cell.p4p";
    QVERIFY(WriteFakeFrame(p4p, "ORT1 0.1 0.2 0.3\nORT2 0.4 0.5 0.6\nORT3 0.7 0.8 1.0"));

    ScriptedSeam seam;
    seam.Directory = dir;
    vtkUnifiedReaderGUI d;
    auto r = vtkSmartPointer<vtkBrukerReader>::New();
    d.SetReader(r);
    QCOMPARE(d.windowTitle(), QString("Bruker Reader"));
    d.BrowseSlot();
    QCOMPARE(ItemTexts(d), QStringList()
                             << "001  " + dir + "/abc_01.001 - " + dir + "/abc_01.003"
                             << "002  " + dir + "/abc_01.004 - " + dir + "/abc_01.006"
                             << "003  " + dir + "/xyz_02.998 - " + dir + "/xyz_02.a01");
    const ScanStruct &a = *d.GetScan(1);
    QCOMPARE(a.NumberOfFrames, 3);
    QCOMPARE(a.ScanAxis, 1);
    QCOMPARE(a.WaveLength, 1.5418);
    QCOMPARE(a.SampleToDetectorDistance, 5.8);          // the KAF2 detector adds 0.8 cm
    QCOMPARE(a.PixelSize, 1 / 81.92);                  // from the detector table
    QCOMPARE(a.BeamCenterRow, 63 - 20.5);
    QVERIFY(std::fabs(a.StartAngle - 11.0 * 3.1415926 / 180) < 1e-12);
    const ScanStruct &x = *d.GetScan(2);
    QCOMPARE(x.FirstFrame, 998);
    QCOMPARE(x.LastFrame, 1001);
    QCOMPARE(x.NumberOfFrames, 4);
    QVERIFY(std::fabs(x.StartAngle - 30 * 3.1415926 / 180) < 1e-12);

    // An orientation file without a matrix is refused before anything reaches the reader.
    QVERIFY(WriteFakeFrame(dir + "/garbage.p4p", "no matrix here"));
    d.p4pLE->setText(dir + "/garbage.p4p");
    d.OkSlot();
    QCOMPARE(seam.Warnings, QStringList() << "Error: Cannot read the orientation file " + dir +
                                               "/garbage.p4p: The orientation file has no ORT1 line.");
    QVERIFY(!d.IsAccepted());
    QCOMPARE(r->NumberOfScans, 0);

    seam.Warnings.clear();
    d.p4pLE->setText(p4p);
    d.OkSlot();
    QVERIFY(seam.Warnings.isEmpty());
    QVERIFY(d.IsAccepted());
    QCOMPARE(r->GetErrorCode(), 0ul);
    QCOMPARE(r->NumberOfScans, 3);
    QCOMPARE(r->TotalNumberOfFrames, 10);
    QCOMPARE(r->aStar[1], 0.4);
    QCOMPARE(r->cStar[2], 1.0);
    QCOMPARE(QByteArray(r->SetFrameFileName(3, 2)), QFile::encodeName(dir + "/xyz_02.a01"));
  }

  void referenceCount()
  {
    QPointer<vtkUnifiedReaderGUI> d = new vtkUnifiedReaderGUI;
    QCOMPARE(d->GetReferenceCount(), 1);
    QCOMPARE(d->Register(), d.data());
    d->Register();
    d->UnRegister();
    d->UnRegister();
    QVERIFY(!d.isNull());
    QCOMPARE(d->GetReferenceCount(), 1);
    d->UnRegister();
    QVERIFY(d.isNull());
  }
};

// Qt's offscreen platform never frees its screen objects. Full allocation stacks let the leak
// checker tell them apart from the program's own allocations.
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char *__lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

QTEST_MAIN(TestReaderDialog)
#include "tst_readerdialog.moc"
