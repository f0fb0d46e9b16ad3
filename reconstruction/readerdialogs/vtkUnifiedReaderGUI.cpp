/*
 * Lists the scans found in a folder of frames, lets the user correct each scan's geometry, and
 * gives the checked ones to the bound reader. SetReader comes before SetDataDirectory, because it
 * picks the name filter and because headers are read by new instances of the bound reader's class.
 * Spin boxes edit the record of the current row, and Edited bits mark typed values so that
 * ApplyFrameRange can keep them when it reads the headers again. Lengths are held in centimetres,
 * wavelengths in angstroms and angles in radians; the boxes convert. OkSlot makes its checks
 * before it adds a scan.
 */
#include "vtkUnifiedReaderGUI.h"

#include "FrameScanDiscovery.h"
#include "OrientationMatrixFile.h"
#include "ReaderDialogSeam.h"
#include "mar.h"
#include "vtkDiffractionImageReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <vtkErrorCode.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ReaderUnits {

namespace {
constexpr double ElectronVoltAngstrom = 12398.424121;
constexpr double KiloElectronVoltAngstrom = 12.398424121;
} // namespace

// Unit 1 is millimetres and the others are centimetres: 0.0172 cm shows as 0.172. ShownToLength
// undoes it for the same unit.
double LengthToShown(double cm, int unit) { return unit == 1 ? cm * 10 : cm; }
double ShownToLength(double value, int unit) { return unit == 1 ? value / 10 : value; }

double WaveLengthToShown(double angstrom, int unit)
{
  switch (unit) {
  case 1: return angstrom / 10;
  case 2: return ElectronVoltAngstrom / angstrom;
  case 3: return KiloElectronVoltAngstrom / angstrom;
  default: return angstrom;
  }
}

double ShownToWaveLength(double value, int unit)
{
  switch (unit) {
  case 1: return value * 10;
  case 2: return ElectronVoltAngstrom / value;
  case 3: return KiloElectronVoltAngstrom / value;
  default: return value;
  }
}

} // namespace ReaderUnits

using namespace ReaderUnits;

namespace {

// Axes are numbered 2-theta 0, omega 1, phi 2 and chi 3. StartBox, EndBox, AxisAngle and the bits
// shifted by the axis share this numbering, so they have to change together.
constexpr int LastScanAxis = 3;

// The beam centre in whole pixels, cut toward zero and held within the boxes' range.
int WholePixels(double v, int maximum)
{
  // Written as a negation so that NaN, which is not greater than 0 either, also gives 0 and does
  // not reach the cast.
  if (!(v > 0))
    return 0;
  if (v >= maximum)
    return maximum;
  return static_cast<int>(v);
}

void ShowValue(QDoubleSpinBox *box, double v)
{
  // Without the block the box's slot would run, store the value as rounded by the box and mark it
  // as typed by the user. Infinity and NaN show as 0.
  QSignalBlocker block(box);
  box->setValue(std::isfinite(v) ? v : 0.0);
}

// Italic marks a frame box whose number is not applied yet; the font is set again only when the
// style really changes.
void SetItalic(QWidget *w, bool italic)
{
  QFont f = w->font();
  if (f.italic() != italic) {
    f.setItalic(italic);
    w->setFont(f);
  }
}

QString General(double v) { return QString::number(v, 'g', 6); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction, binding, reference count

vtkUnifiedReaderGUI::vtkUnifiedReaderGUI(QWidget *parent) : QDialog(parent)
{
  this->setupUi(this);

  connect(okPB, &QPushButton::clicked, this, &vtkUnifiedReaderGUI::OkSlot);
  connect(cancelPB, &QPushButton::clicked, this, &vtkUnifiedReaderGUI::CancelSlot);
  connect(dirPB, &QPushButton::clicked, this, &vtkUnifiedReaderGUI::BrowseSlot);
  connect(dirLE, &QLineEdit::returnPressed, this, &vtkUnifiedReaderGUI::DirLESlot);
  connect(p4pPB, &QPushButton::clicked, this, &vtkUnifiedReaderGUI::BrowseP4PSlot);
  connect(scanListLB, &QTreeWidget::currentItemChanged, this,
          &vtkUnifiedReaderGUI::CurrentScanListItemChangedSlot);
  connect(fromSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkUnifiedReaderGUI::FromFrameRangeChangeSlot);
  connect(toSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkUnifiedReaderGUI::ToFrameRangeChangeSlot);
  connect(pushButton4, &QPushButton::clicked, this, &vtkUnifiedReaderGUI::SelectAll);
  connect(pushButton5, &QPushButton::clicked, this, &vtkUnifiedReaderGUI::UnselectAll);
  connect(centerXSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkUnifiedReaderGUI::CenterXChangeSlot);
  connect(centerYSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkUnifiedReaderGUI::CenterYChangeSlot);
  auto dvalue = QOverload<double>::of(&QDoubleSpinBox::valueChanged);
  auto cindex = QOverload<int>::of(&QComboBox::currentIndexChanged);
  connect(pixelSizeDSB, dvalue, this, &vtkUnifiedReaderGUI::PixelSizeValueChangeSlot);
  connect(pixelSizeCB, cindex, this, &vtkUnifiedReaderGUI::PixelSizeUnitChangeSlot);
  connect(STIDistanceDSB, dvalue, this,
          &vtkUnifiedReaderGUI::SampleToDetectorDistanceValueChangeSlot);
  connect(STIDistanceCB, cindex, this,
          &vtkUnifiedReaderGUI::SampleToDetectorDistanceUnitChangeSlot);
  connect(wavelengthDSB, dvalue, this, &vtkUnifiedReaderGUI::WaveLengthValueChangeSlot);
  connect(wavelengthCB, cindex, this, &vtkUnifiedReaderGUI::WaveLengthUnitChangeSlot);
  connect(twoThetaDSB1, dvalue, this, &vtkUnifiedReaderGUI::StartTwoThetaChangeSlot);
  connect(twoThetaDSB2, dvalue, this, &vtkUnifiedReaderGUI::EndTwoThetaChangeSlot);
  connect(omegaDSB1, dvalue, this, &vtkUnifiedReaderGUI::StartOmegaChangeSlot);
  connect(omegaDSB2, dvalue, this, &vtkUnifiedReaderGUI::EndOmegaChangeSlot);
  connect(phiDSB1, dvalue, this, &vtkUnifiedReaderGUI::StartPhiChangeSlot);
  connect(phiDSB2, dvalue, this, &vtkUnifiedReaderGUI::EndPhiChangeSlot);
  connect(chiDSB1, dvalue, this, &vtkUnifiedReaderGUI::StartChiChangeSlot);
  connect(chiDSB2, dvalue, this, &vtkUnifiedReaderGUI::EndChiChangeSlot);
  connect(incrAngleDSB, dvalue, this, &vtkUnifiedReaderGUI::IncrementChangeSlot);
  // A value typed into a start box is the user's even when it equals the one shown, which changes
  // no value: it is taken when the box is left.
  for (int axis = 0; axis <= LastScanAxis; ++axis) {
    // textEdited comes from typing alone, not from setValue, so the bit says that the user touched
    // this start box.
    QDoubleSpinBox *box = StartBox(axis);
    if (auto *edit = box->findChild<QLineEdit *>())
      connect(edit, &QLineEdit::textEdited, this, [this, axis] { this->TypedAngles |= 1u << axis; });
    connect(box, &QAbstractSpinBox::editingFinished, this, [this, axis, box] {
      // editingFinished also arrives when the box merely loses the focus; without the bit a look
      // at the box would count as an edit.
      if (!(this->TypedAngles & (1u << axis)))
        return;
      this->TypedAngles &= ~(1u << axis);
      this->StartAngleChanged(axis, box->value());
    });
  }
  // Which circles the frame header does not give, and the value assumed for them.
  assumedAnglesTL = new QLabel(advancedOptionsGroupBox);
  assumedAnglesTL->setObjectName(QStringLiteral("assumedAnglesTL"));
  assumedAnglesTL->setWordWrap(true);
  assumedAnglesTL->hide();
  vboxLayout3->addWidget(assumedAnglesTL);
  connect(medianFilterCB, &QCheckBox::stateChanged, this, &vtkUnifiedReaderGUI::MedianFilterSlot);
  connect(trimOffWidthSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkUnifiedReaderGUI::TrimOffWidthChangedSlot);
  connect(xyPlotCB, &QCheckBox::stateChanged, this, &vtkUnifiedReaderGUI::Plot1DSlot);

  // Last, because it reaches assumedAnglesTL through ClearScanFields and ShowAssumedAngles, and
  // that label has to exist by then.
  this->ResetScanList();
}

vtkUnifiedReaderGUI::~vtkUnifiedReaderGUI() = default;

vtkUnifiedReaderGUI *vtkUnifiedReaderGUI::Register()
{
  ++this->ReferenceCount;
  return this;
}

// Dropping the last reference deletes the dialog, so it must have been made with new, and the
// caller must not use the pointer afterwards unless it holds another reference.
void vtkUnifiedReaderGUI::UnRegister()
{
  if (--this->ReferenceCount < 1)
    delete this;
}

QByteArray vtkUnifiedReaderGUI::GetDataDirectory() const
{
  return QFile::encodeName(this->DataDirectory);
}

// Points into the dialog's own list and is gone after the next SetDataDirectory. Changes made
// through it set no Edited bit, so a later change of the frame range may replace them.
ScanStruct *vtkUnifiedReaderGUI::GetScan(int i)
{
  if (i < 0 || i >= static_cast<int>(this->ScanList.size()))
    return nullptr;
  return &this->ScanList[i]->Scan;
}

// Adapts the dialog to the reader's class: the meaning of the size box, the options shown, the
// title and the name filter. A null reader only unbinds; NewProbe then returns null and later
// listings find no scan.
void vtkUnifiedReaderGUI::SetReader(vtkDiffractionImageReader *reader)
{
  this->Reader = reader;
  if (!reader)
    return;

  if (reader->VolumeBoundsFixed) {
    this->FactorMode = true;
    textLabel1_2->setText(tr("Sampling rate factor:"));
    textLabel2->setText(QStringLiteral(" "));
    connect(volSizeSB, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &vtkUnifiedReaderGUI::SamplingRateChangeSlot, Qt::UniqueConnection);
    volSizeSB->setMinimum(1);
    volSizeSB->setMaximum(100);
    volSizeSB->setSingleStep(1);
    volSizeSB->setValue(2);
    this->SamplingRateChangeSlot(volSizeSB->value());
  }

  // A reader without a median filter gets the box unchecked and disabled, saying why.
  const bool median = reader->HasMedianFilter();
  // this->Reader is set by now, so if one of these calls changes its box, the box's slot writes
  // the option back to the same reader.
  medianFilterCB->setCheckState(median && reader->MedianFilter ? Qt::Checked : Qt::Unchecked);
  medianFilterCB->setEnabled(median);
  medianFilterCB->setToolTip(median ? tr("Use median filter (very time-consuming)")
                                    : tr("This reader has no median filter: the option would not "
                                         "change its volumes."));
  trimOffWidthSB->setValue(reader->TrimOffWidth);
  xyPlotCB->setChecked(reader->Plot1D);

  struct Kind {
    const char *ClassName;
    int Code;
    const char *Title;
    bool P4PLabel;
    const char *Filter;
  };
  static const Kind kinds[] = {
    {"vtkBrukerReader", 0, QT_TR_NOOP("Bruker Reader"), true, "*.sfrm;*.gfrm;*.?[0-9][0-9]"},
    {"vtkRigakuDTrekReader", 1, QT_TR_NOOP("d*TREK Reader"), true, "*.img;*.cbf;*.mar[0-9][0-9][0-9][0-9];*.pck"},
    {"vtkRigakuRAXISReader", 2, QT_TR_NOOP("Rigaku R-AXIS Reader"), true, "*.osc;*.img;"},
    {"vtkMarCCDReader", 4, QT_TR_NOOP("Mar Reader"), false, "*.img;*.mar2300"},
  };
  // The first class that matches wins, and IsA also accepts derived classes, so a class derived
  // from one in the table needs its row ahead of it. Code is what RefusalReason and BrowseP4PSlot
  // test later.
  for (const Kind &k : kinds) {
    if (reader->IsA(k.ClassName)) {
      this->ReaderKind = k.Code;
      this->setWindowTitle(tr(k.Title));
      if (k.P4PLabel)
        orientationLabel->setText(tr("P4P file: "));
      this->NameFilter = QString::fromLatin1(k.Filter);
      return;
    }
  }
  // A reader of another kind lists every file.
  this->ReaderKind = -1;
  this->setWindowTitle(tr("Frame Reader"));
  this->NameFilter = QStringLiteral("*");
}

// ---------------------------------------------------------------------------------------------
// Listing a folder

void vtkUnifiedReaderGUI::ResetScanList()
{
  this->Accepted = false;
  this->CurrentScan = -1;

  scanListLB->setSelectionMode(QAbstractItemView::SingleSelection);
  scanListLB->clear();
  scanListLB->setColumnCount(1);
  scanListLB->setHeaderLabels(QStringList() << tr("Scan"));
  scanListLB->setEnabled(false);
  okPB->setEnabled(false);
  this->ClearScanFields();

  // ShowAssumedAngles makes its text from these labels: it cuts off the last character and what
  // follows " or ", so the colon and that separator are part of the format.
  twoThetaLB->setText(QStringLiteral("2") + QChar(0x03B8) + QStringLiteral(":"));
  omegaLB->setText(QString(QChar(0x03A9)) + QStringLiteral(":"));
  phiLB->setText(QString(QChar(0x03D5)) + QStringLiteral(":"));
  chiLB->setText(QString(QChar(0x03A7)) + QStringLiteral(" or ") + QChar(0x03BA) +
                 QStringLiteral(":"));
}

// The boxes that a listed scan enables together. The end angle boxes are left out because only the
// scan axis may have its end edited; ShowCurrentScan switches that one on.
QList<QAbstractSpinBox *> vtkUnifiedReaderGUI::ScanFields() const
{
  return {fromSB,        toSB,         centerXSB, centerYSB, pixelSizeDSB, STIDistanceDSB,
          wavelengthDSB, twoThetaDSB1, omegaDSB1, phiDSB1,   chiDSB1,      incrAngleDSB};
}

void vtkUnifiedReaderGUI::ClearScanFields()
{
  QList<QAbstractSpinBox *> boxes = this->ScanFields();
  for (int axis = 0; axis <= LastScanAxis; ++axis)
    boxes << EndBox(axis);
  // No value of the last scan stays behind the empty text.
  {
    // Sets the range to 0..0 first, so that minimum() in the loop is 0 and no frame number of the
    // last scan survives.
    QSignalBlocker b1(fromSB), b2(toSB);
    fromSB->setRange(0, 0);
    toSB->setRange(0, 0);
  }
  for (QAbstractSpinBox *box : boxes) {
    QSignalBlocker block(box);
    // What is not a QSpinBox is taken for a QDoubleSpinBox without a check, so ScanFields and
    // EndBox may hold these two kinds and no other.
    if (auto *spin = qobject_cast<QSpinBox *>(box))
      spin->setValue(spin->minimum());
    else
      static_cast<QDoubleSpinBox *>(box)->setValue(0);
    box->clear();
    box->setEnabled(false);
  }
  SetItalic(fromSB, false);
  SetItalic(toSB, false);
  frameDimTL->setText(tr("Frame dimensions: "));
  // An angle typed but not yet taken belongs to the scan that was shown, so it is dropped with it.
  this->TypedAngles = 0;
  this->ShowAssumedAngles();
}

void vtkUnifiedReaderGUI::BrowseSlot()
{
  const QString dir = ReaderDialogSeam::Current()->GetExistingDirectory(
    this, tr("Choose a folder that contains frames"));
  if (dir.isEmpty())
    return;
  this->SetDataDirectory(dir);
  dirLE->setText(dir);
}

void vtkUnifiedReaderGUI::DirLESlot() { this->SetDataDirectory(dirLE->text()); }

// Drops the old listing, lists the folder and reports what was left out. An empty path stands for
// the current directory, so Return in an empty path field lists that.
void vtkUnifiedReaderGUI::SetDataDirectory(const QString &path)
{
  this->Directory.reset();
  this->ScanList.clear();
  this->ResetScanList();

  const QString folder =
    FrameScanDiscovery::NormalizedFolderPath(path.isEmpty() ? QDir::currentPath() : path);
  this->Directory = std::make_unique<QDir>(folder);
  this->DataDirectory = FrameScanDiscovery::FolderName(folder);

  const auto patterns = FrameScanDiscovery::CompileNamePatterns(
    FrameScanDiscovery::SplitNameFilter(this->NameFilter));
  const FrameScanDiscovery::FolderListing listing =
    FrameScanDiscovery::ListFolder(QFile::encodeName(this->Directory->absolutePath()), patterns);
  // Starts with the names ListFolder skipped; FindScans adds the names outside a run, the paths
  // that are too long and the scans that could not be read.
  ListingProblems problems;
  problems.Skipped = listing.Skipped;
  this->FindScans(listing.Names, problems);
  this->FillScanListView();
  this->ReportListing(folder, listing, problems);
}

// A new object of the bound reader's class, so trial reads and their errors do not touch the bound
// one. The caller owns it: the uses here hand it to vtkSmartPointer with Take, which adds no
// reference. Null when no reader is bound.
vtkDiffractionImageReader *vtkUnifiedReaderGUI::NewProbe() const
{
  if (!this->Reader)
    return nullptr;
  return vtkDiffractionImageReader::SafeDownCast(this->Reader->NewInstance());
}

void vtkUnifiedReaderGUI::FindScans(const std::vector<QByteArray> &names,
                                    ListingProblems &problems)
{
  using FrameScanDiscovery::LeftOut;
  auto namer = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
  if (!namer)
    return;
  // Copies the returned characters at once, so the result does not depend on what the next call
  // does to them. A null name becomes an empty one.
  auto frameName = [&namer](const QByteArray &prefix, const QByteArray &pattern, int number) {
    const char *name = namer->ComputeFrameFileName(prefix.constData(), pattern.constData(), number);
    return name ? QByteArray(name) : QByteArray();
  };
  const std::vector<FrameScanDiscovery::NameRun> runs =
    FrameScanDiscovery::GroupFrameNames(names, frameName);
  for (auto &left : FrameScanDiscovery::NamesOutsideRuns(names, runs)) {
    auto &skipped = problems.Skipped[left.first];
    skipped.insert(skipped.end(), left.second.begin(), left.second.end());
  }

  QByteArray folder = QFile::encodeName(this->Directory->absolutePath());
  if (!folder.endsWith('/'))
    folder += '/';

  // Each scan is read on its own: a reader that failed on one scan is replaced for the next.
  auto reader = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
  for (const FrameScanDiscovery::NameRun &run : runs) {
    auto entry = std::make_unique<ScanEntry>();
    ScanStruct &scan = entry->Scan;
    // A prefix or pattern the record refuses costs the whole run: its names, both end indexes
    // included, are reported as too long.
    if (!scan.SetFilePrefix((folder + run.Prefix).constData()) ||
        !scan.SetFilePattern(run.Pattern.constData())) {
      auto &tooLong = problems.Skipped[LeftOut::TooLong];
      for (int i = run.FirstIndex; i <= run.LastIndex; ++i)
        tooLong.push_back(names[i]);
      continue;
    }
    scan.FirstFrameOnDisk = scan.FirstFrame = run.First;
    scan.LastFrameOnDisk = scan.LastFrame = run.Last;

    // A longer run on disk may hold further scans, each returned as a new record that is read in
    // turn behind the one it came from.
    int remaining = run.Last - run.First + 1;
    // Each pass reads one scan. remaining starts at the number of frames in the run, so a run of
    // 10 frames yields at most 10 records and the loop ends even if the reader kept returning
    // further ones.
    for (;;) {
      std::unique_ptr<ScanStruct> further;
      bool failed = false;
      try {
        // Takes ownership of the further record, which is then freed on each way out. A failure
        // can show as an error code or as an exception, and both count.
        further.reset(reader->ReadScanInfo(entry->Scan));
        failed = reader->GetErrorCode() != 0;
      } catch (const std::exception &) {
        failed = true;
      }
      if (failed) {
        // Scans of this run that were read before stay listed; the failed record is reported and
        // what lay behind it is not tried.
        const ScanStruct &s = entry->Scan;
        const QByteArray first = frameName(s.FilePrefix, s.FilePattern, s.FirstFrameOnDisk);
        UnreadScan unread;
        unread.First = FrameScanDiscovery::DisplayName(first);
        unread.Last = FrameScanDiscovery::DisplayName(
          frameName(s.FilePrefix, s.FilePattern, s.LastFrameOnDisk));
        unread.Frames = s.LastFrameOnDisk - s.FirstFrameOnDisk + 1;
        // Asked before the reader is replaced below, because the text and the code are in the
        // failed one.
        unread.Reason = this->RefusalReason(reader, first);
        problems.UnreadScans.push_back(unread);
        reader = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
        break;
      }
      // entry is empty after the move, hence the new ScanEntry before the further record is copied
      // in.
      this->ScanList.push_back(std::move(entry));
      if (!further || --remaining <= 0)
        break;
      entry = std::make_unique<ScanEntry>();
      entry->Scan = *further;
    }
  }
}

// Tries three sources in turn: the note for plates the Mar reader cannot read, the failed reader's
// own text, and last its error code with VTK's name for it.
QString vtkUnifiedReaderGUI::RefusalReason(vtkDiffractionImageReader *reader,
                                           const QByteArray &first) const
{
  // The Mar dialog's filter also lists mar345 plates (*.mar2300), which its reader cannot read.
  if (this->ReaderKind == 4 && !first.isEmpty() && DI::getMarType(first.toStdString()) == DI::Mar345)
    return tr("these are mar345 image plates, not MarCCD frames; the d*TREK dialog (File > Open > "
              "Rigaku > d*TREK) reads them.");
  const QString reason =
    FrameScanDiscovery::DisplayName(QByteArray::fromStdString(reader->GetFailureText()));
  if (!reason.isEmpty())
    return reason;
  return tr("the reader reports error code %1 (%2)")
    .arg(reader->GetErrorCode())
    .arg(QString::fromLatin1(vtkErrorCode::GetStringFromErrorCode(reader->GetErrorCode())));
}

// Shows at most one box. An unreadable folder is reported alone, an empty list gives an error that
// says why, a list with gaps gives a warning, and a complete listing stays silent.
void vtkUnifiedReaderGUI::ReportListing(const QString &folder,
                                        const FrameScanDiscovery::FolderListing &listing,
                                        const ListingProblems &problems)
{
  using FrameScanDiscovery::LeftOut;
  if (!listing.Readable) {
    ReaderDialogSeam::Current()->Warning(
      this, tr("Error"),
      tr("The folder %1 cannot be read: %2.")
        .arg(folder, QString::fromLocal8Bit(listing.Error.c_str())));
    return;
  }
  auto frames = [](int n) { return n == 1 ? tr("1 frame") : tr("%1 frames").arg(n); };
  QStringList unread;
  // The four texts go in with one arg call, so a percent sign and digit in a file name are not
  // taken for a place marker.
  for (const UnreadScan &u : problems.UnreadScans)
    unread << tr("%1 - %2 (%3): %4").arg(u.First, u.Last, frames(u.Frames), u.Reason);
  QStringList lines;
  // With scans listed, those that could not be read come first among what was left out.
  if (!unread.isEmpty() && !this->ScanList.empty()) {
    lines << tr("Scans that could not be read:");
    lines << FrameScanDiscovery::CappedLines(unread);
  }
  // A folder of one frame: that frame is the message.
  const bool oneFrame = this->ScanList.empty() && unread.isEmpty() && listing.Names.size() == 1;
  for (const auto &skipped : problems.Skipped) {
    if (skipped.second.empty() || (oneFrame && skipped.first == LeftOut::NoNeighbour))
      continue;
    QString why;
    switch (skipped.first) {
    case LeftOut::Hidden: why = tr("hidden (the name begins with a dot)"); break;
    case LeftOut::NotRegular:
      why = tr("not a regular file (a folder, FIFO, device or broken link)");
      break;
    case LeftOut::Unreadable: why = tr("no permission to read the file"); break;
    case LeftOut::TooLong:
      why = tr("the folder and file name are too long (at most 255 characters)");
      break;
    case LeftOut::CaseOfEnding:
      why = tr("the name's ending differs in letter case from its neighbour's");
      break;
    case LeftOut::NoNeighbour:
      why = tr("not in a run of consecutively numbered frames (a single frame, or one after a "
               "gap in the numbering)");
      break;
    }
    lines << tr("%1 not listed, %2: %3")
               .arg(skipped.second.size() == 1 ? tr("1 file")
                                                : tr("%1 files").arg(skipped.second.size()))
               .arg(why, FrameScanDiscovery::DisplayName(skipped.second.front()));
  }
  if (this->ScanList.empty()) {
    // Frames that were found but refused lead: which scan, how many frames, and why.
    QString text;
    if (problems.UnreadScans.size() == 1) {
      const UnreadScan &u = problems.UnreadScans.front();
      text = tr("The scan %1 - %2 (%3) cannot be read: %4")
               .arg(u.First, u.Last, frames(u.Frames), u.Reason);
    } else if (!unread.isEmpty())
      text = tr("%1 scans in %2 cannot be read:").arg(unread.size()).arg(folder) +
             QStringLiteral("\n") + FrameScanDiscovery::CappedLines(unread).join(QLatin1Char('\n'));
    else if (oneFrame) {
      QByteArray frame = QFile::encodeName(folder);
      if (!frame.endsWith('/'))
        frame += '/';
      text = tr("%1 is the only frame in %2, and one frame is not a scan: a scan is a run of at least two "
                "consecutively numbered frames.")
               .arg(FrameScanDiscovery::DisplayName(frame + listing.Names.front()), folder);
    } else if (!listing.Names.empty())
      text = tr("No scan was found among the %1 frames in %2 (names %3).")
               .arg(listing.Names.size())
               .arg(folder, this->NameFilter);
    else
      text = tr("No frames were found in %1 (names %2).").arg(folder, this->NameFilter);
    if (!lines.isEmpty())
      text += QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
    ReaderDialogSeam::Current()->Warning(this, tr("Error"), text);
  } else if (!lines.isEmpty()) {
    ReaderDialogSeam::Current()->Warning(
      this, tr("Warning"),
      tr("Not every frame in %1 is listed.").arg(folder) + QStringLiteral("\n\n") +
        lines.join(QLatin1Char('\n')));
  }
}

// Leaves the widgets disabled when there is no scan. Row i stands for ScanList[i], which is why
// sorting is off and rows are added in list order.
void vtkUnifiedReaderGUI::FillScanListView()
{
  if (this->ScanList.empty())
    return;
  auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
  if (!probe)
    return;
  auto frameName = [&probe](const ScanStruct &s, int n) {
    const char *name = probe->ComputeFrameFileName(s.FilePrefix, s.FilePattern, n);
    return name ? FrameScanDiscovery::DisplayName(name) : QString();
  };
  scanListLB->setSortingEnabled(false);
  int number = 1;
  for (const auto &entry : this->ScanList) {
    const ScanStruct &s = entry->Scan;
    auto *item = new QTreeWidgetItem(scanListLB);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    // The number starts at 1 and has three digits, so row 0 begins with 001; CheckBeforeAccepting
    // names a scan the same way.
    item->setText(0, QStringLiteral("%1  %2 - %3")
                       .arg(number++, 3, 10, QLatin1Char('0'))
                       .arg(frameName(s, s.FirstFrameOnDisk), frameName(s, s.LastFrameOnDisk)));
  }
  scanListLB->setEnabled(true);
  okPB->setEnabled(true);
  for (QAbstractSpinBox *box : this->ScanFields())
    box->setEnabled(true);
  scanListLB->setCurrentItem(scanListLB->topLevelItem(0));
}

// ---------------------------------------------------------------------------------------------
// The current scan

vtkUnifiedReaderGUI::ScanEntry *vtkUnifiedReaderGUI::Current()
{
  // Null when no row is chosen or the list is empty; the edit slots depend on this to ignore
  // changes without a scan.
  if (this->CurrentScan < 0 || this->CurrentScan >= static_cast<int>(this->ScanList.size()))
    return nullptr;
  return this->ScanList[this->CurrentScan].get();
}

QDoubleSpinBox *vtkUnifiedReaderGUI::StartBox(int axis) const
{
  QDoubleSpinBox *boxes[] = {twoThetaDSB1, omegaDSB1, phiDSB1, chiDSB1};
  return boxes[axis];
}

QDoubleSpinBox *vtkUnifiedReaderGUI::EndBox(int axis) const
{
  QDoubleSpinBox *boxes[] = {twoThetaDSB2, omegaDSB2, phiDSB2, chiDSB2};
  return boxes[axis];
}

void vtkUnifiedReaderGUI::CurrentScanListItemChangedSlot(QTreeWidgetItem *item)
{
  const int index = item ? scanListLB->indexOfTopLevelItem(item) : -1;
  if (index < 0 || index >= static_cast<int>(this->ScanList.size()))
    return;
  this->CurrentScan = index;
  this->ShowCurrentScan();
}

// Copies the record into the boxes with their signals blocked, so showing a scan changes nothing
// in it and marks nothing as edited.
void vtkUnifiedReaderGUI::ShowCurrentScan()
{
  ScanEntry *entry = this->Current();
  if (!entry)
    return;
  const ScanStruct &s = entry->Scan;

  {
    QSignalBlocker b1(fromSB), b2(toSB);
    fromSB->setRange(s.FirstFrameOnDisk, s.LastFrameOnDisk);
    toSB->setRange(s.FirstFrameOnDisk, s.LastFrameOnDisk);
    fromSB->setValue(s.FirstFrame);
    toSB->setValue(s.LastFrame);
  }
  SetItalic(fromSB, false);
  SetItalic(toSB, false);

  frameDimTL->setText(tr("Frame dimensions: ") + QString::number(s.Rows) + QStringLiteral(" x ") +
                      QString::number(s.Columns));

  {
    QSignalBlocker b1(centerXSB), b2(centerYSB);
    // X pairs with the row and Y with the column, here as in CenterXChangeSlot and
    // CenterYChangeSlot.
    centerXSB->setValue(WholePixels(s.BeamCenterRow, centerXSB->maximum()));
    centerYSB->setValue(WholePixels(s.BeamCenterColumn, centerYSB->maximum()));
  }

  // Shown without writing back: the record keeps its exact values until the user types.
  ShowValue(pixelSizeDSB, LengthToShown(s.PixelSize, pixelSizeCB->currentIndex()));
  ShowValue(STIDistanceDSB, LengthToShown(s.SampleToDetectorDistance, STIDistanceCB->currentIndex()));
  this->ShowWaveLength(s.WaveLength);

  // An unfinished entry for the last scan must not be taken for this one when the box is left.
  this->TypedAngles = 0;
  for (int axis = 0; axis <= LastScanAxis; ++axis) {
    EndBox(axis)->setEnabled(false);
    ShowValue(StartBox(axis), entry->Scan.AxisAngle(axis) * RadiansToDegrees);
  }
  // Only the scan axis gets an end box, and its start box shows StartAngle. With a ScanAxis
  // outside 0 to 3 the four end boxes stay disabled.
  if (s.ScanAxis >= 0 && s.ScanAxis <= LastScanAxis) {
    ShowValue(StartBox(s.ScanAxis), s.StartAngle * RadiansToDegrees);
    EndBox(s.ScanAxis)->setEnabled(true);
    ShowValue(EndBox(s.ScanAxis), s.EndAngle * RadiansToDegrees);
  }
  this->ShowIncrement();
  this->ShowAssumedAngles();
}

void vtkUnifiedReaderGUI::ShowAssumedAngles()
{
  // Works from the AssumedAngles bits of the current scan. Without a current scan no axis counts
  // as assumed, so the tooltips are emptied and the label is hidden.
  ScanEntry *entry = this->Current();
  QStringList assumed;
  const QLabel *names[] = {twoThetaLB, omegaLB, phiLB, chiLB};
  for (int axis = 0; axis <= LastScanAxis; ++axis) {
    // An angle the user has typed is no longer assumed.
    const bool isAssumed = entry && (entry->Scan.AssumedAngles & (1u << axis)) &&
                           !(entry->Edited & (EditedAxisAngle0 << axis));
    StartBox(axis)->setToolTip(isAssumed ? tr("Not in the frame header: %1%2 assumed")
                                             .arg(entry->Scan.AxisAngle(axis) * RadiansToDegrees)
                                             .arg(QChar(0x00B0))
                                         : QString());
    if (isAssumed) {
      // Turns a label into a plain name: the chi label loses its colon and then the part from " or
      // " on, so one symbol is left.
      QString name = names[axis]->text();
      name.chop(1); // the colon
      assumed << tr("%1 = %2%3").arg(name.section(QStringLiteral(" or "), 0, 0))
                   .arg(entry->Scan.AxisAngle(axis) * RadiansToDegrees)
                   .arg(QChar(0x00B0));
    }
  }
  assumedAnglesTL->setText(assumed.isEmpty() ? QString()
                                             : tr("Not in the frame header, assumed: %1")
                                                 .arg(assumed.join(QStringLiteral(", "))));
  assumedAnglesTL->setVisible(!assumed.isEmpty());
}

void vtkUnifiedReaderGUI::ShowWaveLength(double angstrom)
{
  if (this->ScanList.empty())
    return;
  ShowValue(wavelengthDSB, WaveLengthToShown(angstrom, wavelengthCB->currentIndex()));
}

void vtkUnifiedReaderGUI::ShowIncrement()
{
  if (ScanEntry *entry = this->Current())
    ShowValue(incrAngleDSB, entry->Scan.AngleIncrement * RadiansToDegrees);
}

// ---------------------------------------------------------------------------------------------
// Frame range

void vtkUnifiedReaderGUI::FromFrameRangeChangeSlot(int n)
{
  if (!this->Current())
    return;
  // A start beyond the end is marked and not applied, so the user can pass through it: from 1..10
  // to 20..30, a 20 typed first turns italic, and 30 in the other box then applies both.
  if (n > toSB->value()) {
    SetItalic(fromSB, true);
    return;
  }
  SetItalic(fromSB, false);
  SetItalic(toSB, false);
  this->ApplyFrameRange(n, toSB->value());
}

void vtkUnifiedReaderGUI::ToFrameRangeChangeSlot(int n)
{
  if (!this->Current())
    return;
  if (n < fromSB->value()) {
    SetItalic(toSB, true);
    return;
  }
  SetItalic(fromSB, false);
  SetItalic(toSB, false);
  this->ApplyFrameRange(fromSB->value(), n);
}

// Reads the scan's headers again for the new range and keeps what the user typed.
void vtkUnifiedReaderGUI::ApplyFrameRange(int first, int last)
{
  ScanEntry *entry = this->Current();
  auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
  if (!entry || !probe)
    return;
  // old refers to the live record and scan is the working copy, so a failed read leaves the record
  // as it was.
  const ScanStruct &old = entry->Scan;
  ScanStruct scan = old;
  scan.FirstFrame = first;
  scan.LastFrame = last;
  bool failed = false;
  try {
    // A further scan found in the new range is freed and not listed: the row stays one scan.
    std::unique_ptr<ScanStruct> further(probe->ReadScanInfo(scan));
    failed = probe->GetErrorCode() != 0;
  } catch (const std::exception &) {
    failed = true;
  }
  if (failed) {
    QString text =
      tr("The frames %1 to %2 of this scan cannot be read; the frame range stays %3 to %4.")
        .arg(first)
        .arg(last)
        .arg(old.FirstFrame)
        .arg(old.LastFrame);
    const std::string why = probe->GetFailureText();
    if (!why.empty())
      text += QStringLiteral("\n") + FrameScanDiscovery::DisplayName(QByteArray::fromStdString(why));
    ReaderDialogSeam::Current()->Warning(this, tr("Error"), text);
    this->ShowCurrentScan();
    return;
  }

  // What the user typed wins over what the read put into scan. The bits stay set, so the values
  // also survive the next change of the range.
  const unsigned edited = entry->Edited;
  if (edited & EditedWaveLength)
    scan.WaveLength = old.WaveLength;
  if (edited & EditedDistance)
    scan.SampleToDetectorDistance = old.SampleToDetectorDistance;
  if (edited & EditedPixelSize)
    scan.PixelSize = old.PixelSize;
  if (edited & EditedBeamRow)
    scan.BeamCenterRow = old.BeamCenterRow;
  if (edited & EditedBeamColumn)
    scan.BeamCenterColumn = old.BeamCenterColumn;
  for (int axis = 0; axis <= LastScanAxis; ++axis)
    if (edited & (EditedAxisAngle0 << axis))
      scan.AxisAngle(axis) = entry->Scan.AxisAngle(axis);
  // Kept only if the scan still turns about the same axis; typed angles of another axis would mean
  // nothing.
  if ((edited & EditedScanAngles) && scan.ScanAxis == old.ScanAxis) {
    // The typed start, end and increment describe the old first frame: move the start along.
    scan.AngleIncrement = old.AngleIncrement;
    // With start 10, increment 0.5 and the first frame moved from 1 to 5, the start becomes 12;
    // with 6 frames left the end is 15.
    scan.StartAngle = old.StartAngle + (first - old.FirstFrame) * old.AngleIncrement;
    scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
    if (scan.ScanAxis >= 0 && scan.ScanAxis <= LastScanAxis)
      scan.AxisAngle(scan.ScanAxis) = scan.StartAngle;
  }
  // old points at this record, so it holds the new values from here on.
  entry->Scan = scan;
  this->ShowCurrentScan();
}

// ---------------------------------------------------------------------------------------------
// Check marks

void vtkUnifiedReaderGUI::SelectAll()
{
  for (int i = 0; i < scanListLB->topLevelItemCount(); ++i)
    scanListLB->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void vtkUnifiedReaderGUI::UnselectAll()
{
  for (int i = 0; i < scanListLB->topLevelItemCount(); ++i)
    scanListLB->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

// ---------------------------------------------------------------------------------------------
// Geometry edits

void vtkUnifiedReaderGUI::CenterXChangeSlot(int n)
{
  if (ScanEntry *e = this->Current()) {
    e->Scan.BeamCenterRow = n;
    e->Edited |= EditedBeamRow;
  }
}

void vtkUnifiedReaderGUI::CenterYChangeSlot(int n)
{
  if (ScanEntry *e = this->Current()) {
    e->Scan.BeamCenterColumn = n;
    e->Edited |= EditedBeamColumn;
  }
}

void vtkUnifiedReaderGUI::PixelSizeValueChangeSlot(double v)
{
  if (ScanEntry *e = this->Current()) {
    e->Scan.PixelSize = ShownToLength(v, pixelSizeCB->currentIndex());
    e->Edited |= EditedPixelSize;
  }
}

// Converts from the record, not from the rounded number in the box, so switching units back and
// forth loses nothing. The value is not marked as typed.
void vtkUnifiedReaderGUI::PixelSizeUnitChangeSlot(int i)
{
  if (ScanEntry *e = this->Current())
    ShowValue(pixelSizeDSB, LengthToShown(e->Scan.PixelSize, i));
}

void vtkUnifiedReaderGUI::SampleToDetectorDistanceValueChangeSlot(double v)
{
  if (ScanEntry *e = this->Current()) {
    e->Scan.SampleToDetectorDistance = ShownToLength(v, STIDistanceCB->currentIndex());
    e->Edited |= EditedDistance;
  }
}

void vtkUnifiedReaderGUI::SampleToDetectorDistanceUnitChangeSlot(int i)
{
  if (ScanEntry *e = this->Current())
    ShowValue(STIDistanceDSB, LengthToShown(e->Scan.SampleToDetectorDistance, i));
}

void vtkUnifiedReaderGUI::WaveLengthValueChangeSlot(double v)
{
  if (ScanEntry *e = this->Current()) {
    e->Scan.WaveLength = ShownToWaveLength(v, wavelengthCB->currentIndex());
    e->Edited |= EditedWaveLength;
  }
}

void vtkUnifiedReaderGUI::WaveLengthUnitChangeSlot(int i)
{
  if (ScanEntry *e = this->Current())
    ShowValue(wavelengthDSB, WaveLengthToShown(e->Scan.WaveLength, i));
}

// For an axis that does not scan, the angle is stored and no longer counts as assumed. For the
// scan axis the end is held and the increment follows: end 10, 20 frames and a start moved from 0
// to 2 turn 0.5 into 0.4.
void vtkUnifiedReaderGUI::StartAngleChanged(int axis, double degrees)
{
  ScanEntry *e = this->Current();
  if (!e)
    return;
  ScanStruct &s = e->Scan;
  s.AxisAngle(axis) = degrees * DegreesToRadians;
  if (s.ScanAxis != axis) {
    e->Edited |= EditedAxisAngle0 << axis;
    this->ShowAssumedAngles();
    return;
  }
  s.StartAngle = degrees * DegreesToRadians;
  if (s.NumberOfFrames > 0)
    s.AngleIncrement = (s.EndAngle - s.StartAngle) / s.NumberOfFrames;
  e->Edited |= EditedScanAngles;
  this->ShowIncrement();
}

// Needs no axis, because ShowCurrentScan enables just the scan axis's end box. The start is held:
// start 0, 20 frames and an end moved from 10 to 12 turn the increment from 0.5 into 0.6.
void vtkUnifiedReaderGUI::EndAngleChanged(double degrees)
{
  ScanEntry *e = this->Current();
  if (!e)
    return;
  ScanStruct &s = e->Scan;
  s.EndAngle = degrees * DegreesToRadians;
  if (s.NumberOfFrames > 0)
    s.AngleIncrement = (s.EndAngle - s.StartAngle) / s.NumberOfFrames;
  e->Edited |= EditedScanAngles;
  this->ShowIncrement();
}

void vtkUnifiedReaderGUI::StartTwoThetaChangeSlot(double v) { this->StartAngleChanged(0, v); }
void vtkUnifiedReaderGUI::StartOmegaChangeSlot(double v) { this->StartAngleChanged(1, v); }
void vtkUnifiedReaderGUI::StartPhiChangeSlot(double v) { this->StartAngleChanged(2, v); }
void vtkUnifiedReaderGUI::StartChiChangeSlot(double v) { this->StartAngleChanged(3, v); }
void vtkUnifiedReaderGUI::EndTwoThetaChangeSlot(double v) { this->EndAngleChanged(v); }
void vtkUnifiedReaderGUI::EndOmegaChangeSlot(double v) { this->EndAngleChanged(v); }
void vtkUnifiedReaderGUI::EndPhiChangeSlot(double v) { this->EndAngleChanged(v); }
void vtkUnifiedReaderGUI::EndChiChangeSlot(double v) { this->EndAngleChanged(v); }

// The start is held and the end follows: start 2 with 20 frames of 0.5 ends at 12. Together with
// the two angle methods this keeps the end equal to the start plus frames times increment.
void vtkUnifiedReaderGUI::IncrementChangeSlot(double v)
{
  ScanEntry *e = this->Current();
  if (!e)
    return;
  ScanStruct &s = e->Scan;
  s.AngleIncrement = v * DegreesToRadians;
  s.EndAngle = s.StartAngle + s.NumberOfFrames * s.AngleIncrement;
  e->Edited |= EditedScanAngles;
  int axis = LastScanAxis;
  // Finds the scan axis by its enabled end box. isEnabledTo looks no further up than the group
  // box, so the search also works while the group itself is disabled.
  for (int a = 0; a <= LastScanAxis; ++a)
    if (EndBox(a)->isEnabledTo(advancedOptionsGroupBox)) {
      axis = a;
      break;
    }
  // ShowValue blocks the signal; otherwise EndAngleChanged would compute the increment again from
  // the rounded end.
  ShowValue(EndBox(axis), s.EndAngle * RadiansToDegrees);
}

// ---------------------------------------------------------------------------------------------
// Reader options

void vtkUnifiedReaderGUI::SamplingRateChangeSlot(double f)
{
  if (!this->Reader)
    return;
  // A bound 4 wide with radius 1024 and factor 3 gives 4 * 1024 * 3 / 2048 = 6, and a cube of that
  // edge shows 216 as the product.
  const double r = this->Reader->Radius * f / 2048;
  const double *b = this->Reader->VolumeBounds;
  const double nx = (b[3] - b[0]) * r, ny = (b[4] - b[1]) * r, nz = (b[5] - b[2]) * r;
  textLabel2->setText(General(nx) + QStringLiteral(" x ") + General(ny) + QStringLiteral(" x ") +
                      General(nz) + QStringLiteral(" = ") + General(nx * ny * nz));
}

void vtkUnifiedReaderGUI::MedianFilterSlot(int state)
{
  // This option and the two below go into the reader at once, not at OK, so Cancel does not take
  // them back.
  if (this->Reader)
    this->Reader->MedianFilter = state == Qt::Checked;
}

void vtkUnifiedReaderGUI::TrimOffWidthChangedSlot(int n)
{
  if (this->Reader)
    this->Reader->TrimOffWidth = n;
}

void vtkUnifiedReaderGUI::Plot1DSlot(int state)
{
  if (this->Reader)
    this->Reader->Plot1D = state == Qt::Checked;
}

void vtkUnifiedReaderGUI::BrowseP4PSlot()
{
  QString filter;
  switch (this->ReaderKind) {
  case 0: filter = tr("Bruker p4p file (*.p4p)\nAll (*)"); break;
  case 1:
  case 2: filter = tr("Rigaku p4p file (*.p4p)\nAll (*)"); break;
  case 4: filter = tr("Mar p4p file (*.p4p)\nAll (*)"); break;
  default: filter = tr("p4p file (*.p4p)\nAll (*)"); break;
  }
  const QString path =
    ReaderDialogSeam::Current()->GetOpenFileName(this, tr("Choose a p4p file"), filter);
  if (!path.isEmpty())
    p4pLE->setText(path);
}

// ---------------------------------------------------------------------------------------------
// OK and Cancel

QString vtkUnifiedReaderGUI::ScanProblem(const ScanStruct &s)
{
  // The reason comes from the reader class as source text, so it is looked up in that class's
  // translation context. An empty result means that no problem was found.
  const std::string why = vtkDiffractionImageReader::ScanProblem(s);
  return why.empty() ? QString() : QCoreApplication::translate("vtkDiffractionImageReader", why.c_str());
}

void vtkUnifiedReaderGUI::Refuse(const QString &text)
{
  ReaderDialogSeam::Current()->Warning(this, tr("Error"), text);
}

// Stops at the first problem, shows it and returns false without changing the bound reader, so the
// user can correct it and press OK again. OkSlot has to test for a null reader before the call,
// and checked must hold valid indexes of ScanList.
bool vtkUnifiedReaderGUI::CheckBeforeAccepting(const std::vector<int> &checked)
{
  vtkDiffractionImageReader *r = this->Reader;
  if (r->GetErrorCode() != 0) {
    this->Refuse(tr("The reader reports an error (code %1) and cannot build a volume. "
                    "Press Cancel and open the frames again.")
                   .arg(r->GetErrorCode()));
    return false;
  }
  if (checked.empty()) {
    this->Refuse(tr("No scan is checked. Check the scans to read, or press Cancel."));
    return false;
  }
  // One place of MaxScans is kept free: a limit of 10 with 2 scans in the reader leaves room for
  // 7.
  const int room = vtkDiffractionImageReader::MaxScans - 1 - r->NumberOfScans;
  if (static_cast<int>(checked.size()) > room) {
    this->Refuse(tr("Too many scans! At most %1 scans can be read into one volume; %2 are "
                    "checked in %3.")
                   .arg(room)
                   .arg(checked.size())
                   .arg(this->Directory ? QDir::toNativeSeparators(this->Directory->absolutePath()) : QString()));
    return false;
  }
  for (int i : checked) {
    const ScanStruct &s = this->ScanList[i]->Scan;
    const QString problem = ScanProblem(s);
    if (!problem.isEmpty()) {
      scanListLB->setCurrentItem(scanListLB->topLevelItem(i));
      // Named by its number in the list and its first frame.
      QString scan = tr("Scan %1").arg(i + 1, 3, 10, QLatin1Char('0'));
      auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
      const char *first =
        probe ? probe->ComputeFrameFileName(s.FilePrefix, s.FilePattern, s.FirstFrame) : nullptr;
      if (first)
        scan += QStringLiteral(" (%1)").arg(FrameScanDiscovery::DisplayName(first));
      this->Refuse(tr("%1: %2").arg(scan, problem));
      return false;
    }
  }
  if (r->VolumeBoundsFixed) {
    // The same product that OkSlot stores later, tested here because nothing is undone once scans
    // have been added.
    const double radius = volSizeSB->value() * r->Radius;
    if (!std::isfinite(radius) || !(radius > 0)) {
      this->Refuse(tr("The sampling rate factor gives no usable volume."));
      return false;
    }
  }
  const QString problem = this->OrientationFileProblem();
  if (!problem.isEmpty()) {
    this->Refuse(tr("Cannot read the orientation file %1: %2").arg(p4pLE->text(), problem));
    return false;
  }
  return true;
}

// Returns an empty text when there is nothing to object to. The cheap questions about the file
// come first; then a probe really reads it, since being readable does not make it hold a matrix.
QString vtkUnifiedReaderGUI::OrientationFileProblem()
{
  const QString p4p = p4pLE->text();
  if (p4p.isEmpty())
    return QString(); // no orientation file: the volume gets no axes
  const QFileInfo info(p4p);
  if (!info.exists())
    return tr("there is no such file.");
  if (!info.isFile())
    return tr("it is not a regular file.");
  if (!info.isReadable())
    return tr("there is no permission to read it.");
  // Read by a reader of the bound one's class, so that a failure leaves the bound reader as it is.
  auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(this->NewProbe());
  if (probe && !probe->ReadOrientationMatrix(QFile::encodeName(p4p).constData())) {
    const std::string why = probe->GetFailureText();
    return why.empty() ? tr("it holds no orientation matrix that can be read.")
                       : QString::fromLocal8Bit(why.c_str());
  }
  return QString();
}

void vtkUnifiedReaderGUI::OkSlot()
{
  vtkDiffractionImageReader *r = this->Reader;
  if (!r)
    return;

  std::vector<int> checked;
  const int items = std::min(scanListLB->topLevelItemCount(), static_cast<int>(this->ScanList.size()));
  for (int i = 0; i < items; ++i)
    if (scanListLB->topLevelItem(i)->checkState(0) == Qt::Checked)
      checked.push_back(i);
  if (!this->CheckBeforeAccepting(checked))
    return;

  for (int i : checked) {
    this->Accepted = true;
    r->AddScan(this->ScanList[i]->Scan);
    r->TargetVolumeSize = static_cast<int>(volSizeSB->value());
  }
  // Scales the radius in place, so it must run once per accepted dialog: a factor of 2 applied
  // twice would give 4.
  if (r->VolumeBoundsFixed)
    r->Radius = volSizeSB->value() * r->Radius;
  if (r->Plot1D)
    r->ThresholdBackground = thresholdBackgroundSB->value();
  // Now on the bound reader, after the probe has read the same file; with an empty field the name
  // passed is empty.
  r->ReadOrientationMatrix(QFile::encodeName(p4pLE->text()).constData());
  // The conversion factor serves as a value here: it is one degree in radians, used when
  // noInterpolationCB is checked; otherwise the angle is 0.
  r->MaxFrameOffsetAngle = noInterpolationCB->isChecked() ? DegreesToRadians : 0.0;
  this->accept();
}

void vtkUnifiedReaderGUI::CancelSlot() { this->reject(); }
