/*
 * Turns a folder of .xi frames into a checkable list of runs and passes the checked ones to a
 * vtkStoeReader. SetDataDirectory drops the old listing, groups the file names, opens headers
 * until one in a run is usable, and fills the tree. Choosing a row makes its entry the current
 * one, and the two frame boxes then edit that entry. A row's position in the tree is also its
 * index in ScanInfoList, so the two must keep the same order. The reader is changed in OkSlot
 * alone; until then edits stay in the dialog's entries.
 */
#include "vtkStoeReaderGUI.h"

#include "FrameScanDiscovery.h"
#include "ReaderDialogSeam.h"
#include "vtkStoeReader.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace {

QString General(double v) { return QString::number(v, 'g', 6); }

} // namespace

vtkStoeReaderGUI::vtkStoeReaderGUI(QWidget *parent) : QDialog(parent)
{
  this->setupUi(this);
  connect(okPB, &QPushButton::clicked, this, &vtkStoeReaderGUI::OkSlot);
  connect(cancelPB, &QPushButton::clicked, this, &vtkStoeReaderGUI::CancelSlot);
  connect(dirPB, &QPushButton::clicked, this, &vtkStoeReaderGUI::BrowseSlot);
  connect(crsPB, &QPushButton::clicked, this, &vtkStoeReaderGUI::BrowseCrsFileSlot);
  connect(scanListLB, &QTreeWidget::currentItemChanged, this,
          &vtkStoeReaderGUI::CurrentScanListItemChangedSlot);
  connect(fromSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkStoeReaderGUI::FromFrameRangeChangeSlot);
  connect(toSB, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &vtkStoeReaderGUI::ToFrameRangeChangeSlot);
  connect(pushButton4, &QPushButton::clicked, this, &vtkStoeReaderGUI::SelectAll);
  connect(pushButton5, &QPushButton::clicked, this, &vtkStoeReaderGUI::UnselectAll);
  this->ResetWidgets();
}

vtkStoeReaderGUI::~vtkStoeReaderGUI() = default;

// A null reader is accepted and leaves the size box as the form made it. For a reader with fixed
// bounds the same box becomes a factor on the reader's radius, and OkSlot tests VolumeBoundsFixed
// again to read it that way.
void vtkStoeReaderGUI::SetReader(vtkStoeReader *reader)
{
  this->Reader = reader;
  if (!reader || !reader->VolumeBoundsFixed)
    return;
  textLabel1_2->setText(tr("Scaling factor:"));
  textLabel2->setText(QStringLiteral(" "));
  // A second call with another reader must not connect the slot twice, hence the unique
  // connection.
  connect(volSizeSB, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          &vtkStoeReaderGUI::SamplingRateChangeSlot, Qt::UniqueConnection);
  volSizeSB->setMinimum(1);
  volSizeSB->setMaximum(100);
  volSizeSB->setSingleStep(1);
  volSizeSB->setValue(2);
  // Called directly because setValue emits nothing when the box already holds 2.
  this->SamplingRateChangeSlot(volSizeSB->value());
}

void vtkStoeReaderGUI::StartFrom(const vtkStoeReader *reader)
{
  if (!reader)
    return;
  crsFileNameLE->setText(QFile::decodeName(reader->CrsFileName));
  // The prefix is a path plus the start of a file name, so its parent is the folder: /data/run1_
  // gives /data. With no scan or an empty prefix nothing is listed here.
  if (reader->NumberOfScans > 0 && reader->Scans[0].FilePrefix[0])
    this->SetDataDirectory(QFileInfo(QFile::decodeName(reader->Scans[0].FilePrefix)).absolutePath());
}

QByteArray vtkStoeReaderGUI::GetDataDirectory() const { return QFile::encodeName(this->DataDirectory); }

// The entry stays owned by the dialog and is gone after the next SetDataDirectory; an index out of
// range gives null.
const vtkStoeReaderGUI::_ScanInfoEntry *vtkStoeReaderGUI::GetScan(int i) const
{
  if (i < 0 || i >= static_cast<int>(this->ScanInfoList.size()))
    return nullptr;
  return this->ScanInfoList[i].get();
}

vtkStoeReaderGUI::_ScanInfoEntry *vtkStoeReaderGUI::Current()
{
  const int i = this->currentStoeScanNode;
  return i >= 0 && i < static_cast<int>(this->ScanInfoList.size()) ? this->ScanInfoList[i].get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Listing a folder

void vtkStoeReaderGUI::ResetWidgets()
{
  this->Accepted = false;
  this->currentStoeScanNode = -1;
  dirLE->clear();
  scanListLB->setSelectionMode(QAbstractItemView::SingleSelection);
  scanListLB->clear();
  scanListLB->setColumnCount(1);
  scanListLB->setHeaderLabels(QStringList() << tr("Scan"));
  scanListLB->setEnabled(false);
  scanParaGB->setEnabled(false);
  okPB->setEnabled(false);
  // Nothing of an earlier run stays on show.
  for (QSpinBox *box : {fromSB, toSB}) {
    QSignalBlocker block(box);
    box->setRange(0, 0);
    box->clear();
  }
  frameDimTL->setText(tr("Frame dimensions: "));
  angleRangeTL->setText(tr("Angle range: "));
  twoThetaLB->setText(tr("2-Theta: "));
  omegaLB->setText(tr("Omega: "));
  phiLB->setText(tr("Phi: "));
  chiLB->setText(tr("Chi: "));
  scanTypeTL->setText(tr("Scan Axis: "));
}

void vtkStoeReaderGUI::BrowseSlot()
{
  const QString dir =
    ReaderDialogSeam::Current()->GetExistingDirectory(this, tr("Choose a folder of Stoe frames"));
  if (!dir.isEmpty())
    this->SetDataDirectory(dir);
}

void vtkStoeReaderGUI::BrowseCrsFileSlot()
{
  const QString file = ReaderDialogSeam::Current()->GetOpenFileName(
    this, tr("Choose a crs file"), tr("STOE crs file (*.crs)\nAll (*)"));
  if (!file.isEmpty())
    crsFileNameLE->setText(file);
}

void vtkStoeReaderGUI::SetDataDirectory(const QString &path)
{
  // The entries go before the tree is cleared: if clearing changes the current item, the slot
  // finds an empty list and returns.
  this->Directory.reset();
  this->ScanInfoList.clear();
  this->ResetWidgets();

  const QString folder = FrameScanDiscovery::NormalizedFolderPath(path);
  this->Directory = std::make_unique<QDir>(folder);
  dirLE->setText(path);
  this->DataDirectory = FrameScanDiscovery::FolderName(folder);

  using FrameScanDiscovery::LeftOut;
  const FrameScanDiscovery::FolderListing listing = FrameScanDiscovery::ListFolder(
    QFile::encodeName(folder), FrameScanDiscovery::CompileNamePatterns(QStringList() << QStringLiteral("*.xi")));
  // Collects lines from three places, the folder itself, the skipped names and the headers
  // FindStoeScans could not use, so that the user gets one box.
  QStringList unreadable;
  if (!listing.Readable)
    unreadable << folder + QStringLiteral(": ") + QString::fromStdString(listing.Error);
  for (const auto &skipped : listing.Skipped)
    if (skipped.first == LeftOut::NotRegular || skipped.first == LeftOut::Unreadable)
      for (const QByteArray &name : skipped.second)
        unreadable << FrameScanDiscovery::DisplayName(name) +
                        (skipped.first == LeftOut::NotRegular ? tr(": not a regular file") : tr(": not readable"));
  this->FindStoeScans(listing.Names, unreadable);
  this->FillScanListView();
  if (!unreadable.isEmpty())
    ReaderDialogSeam::Current()->Warning(this, tr("Error"),
                                         tr("These files are left out of the listing:\n") +
                                           FrameScanDiscovery::CappedLines(unreadable).join(QLatin1Char('\n')));
}

// Makes at most one entry per run, from the first frame whose header is usable; later frames are
// not opened. For frames 1 to 10 with 1 and 2 refused, two lines go to unreadable and the entry
// covers 3 to 10, so NumberOfFrames is 8. A run with no usable header gives no entry.
void vtkStoeReaderGUI::FindStoeScans(const std::vector<QByteArray> &names, QStringList &unreadable)
{
  QByteArray folder = QFile::encodeName(this->Directory->absolutePath());
  if (!folder.endsWith('/'))
    folder += '/';
  for (const FrameScanDiscovery::NameRun &run : FrameScanDiscovery::GroupStoeFrameNames(names)) {
    // A frame whose header cannot be read is named, and the rest of the run is listed from the
    // next frame on.
    for (int n = run.First; n <= run.Last; ++n) {
      const QByteArray name = run.Prefix + QByteArray::number(n).rightJustified(6, '0') + ".xi";
      std::string why;
      std::unique_ptr<DI::XAreaImageHeader> h = vtkStoeReader::ReadImageHeader((folder + name).constData(), why);
      if (h && !vtkStoeReader::ScanAxisProblem(*h).empty())
        why = vtkStoeReader::ScanAxisProblem(*h);
      else if (h && folder.size() + run.Prefix.size() >= vtkStoeReader::NameCapacity)
        why = "the path is too long";
      else if (h) {
        auto entry = std::make_unique<_ScanInfoEntry>();
        entry->Prefix = folder + run.Prefix;
        // The OnDisk pair stays fixed as the limit of the boxes; FirstFrame and LastFrame start
        // equal to it and are what the user narrows.
        entry->FirstFrameOnDisk = entry->FirstFrame = n;
        entry->LastFrameOnDisk = entry->LastFrame = run.Last;
        entry->NumberOfFrames = run.Last - n + 1;
        entry->FirstFileName = FrameScanDiscovery::DisplayName(name);
        entry->LastFileName = FrameScanDiscovery::DisplayName(names[run.LastIndex]);
        entry->TwoTheta = h->twoTheta();
        entry->Omega = h->omega();
        entry->Phi = h->phi();
        entry->Chi = h->chi();
        entry->FrameSize[0] = h->width();
        entry->FrameSize[1] = h->height();
        entry->ScanAxis = h->scanAxis() == 1 ? 1 : 2;
        entry->StartAngle = entry->ScanAxis == 1 ? entry->Omega : entry->Phi;
        // The end of the last frame, not its start: omega 10 with 8 frames of 0.5 degrees ends at
        // 14.
        entry->EndAngle = entry->StartAngle + entry->NumberOfFrames * h->scanWidth();
        this->ScanInfoList.push_back(std::move(entry));
        break;
      }
      unreadable << FrameScanDiscovery::DisplayName(name) + QStringLiteral(": ") + QString::fromStdString(why);
    }
  }
}

void vtkStoeReaderGUI::FillScanListView()
{
  if (this->ScanInfoList.empty())
    return;
  // Sorting would move rows away from the entries they stand for.
  scanListLB->setSortingEnabled(false);
  for (const auto &entry : this->ScanInfoList) {
    auto *item = new QTreeWidgetItem(scanListLB);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    item->setText(0, entry->FirstFileName + QStringLiteral(" - ") + entry->LastFileName);
  }
  scanParaGB->setEnabled(true);
  okPB->setEnabled(true);
  scanListLB->setEnabled(true);
  // Making the first row current runs CurrentScanListItemChangedSlot, which fills the boxes and
  // labels.
  scanListLB->setCurrentItem(scanListLB->topLevelItem(0));
}

// ---------------------------------------------------------------------------------------------
// The current run

void vtkStoeReaderGUI::CurrentScanListItemChangedSlot(QTreeWidgetItem *item)
{
  const int index = item ? scanListLB->indexOfTopLevelItem(item) : -1;
  if (index < 0 || index >= static_cast<int>(this->ScanInfoList.size()))
    return;
  this->currentStoeScanNode = index;
  const _ScanInfoEntry &e = *this->ScanInfoList[index];
  {
    // The new entry is already current, so an unblocked setRange could overwrite it: a box at 5
    // given the range 20 to 50 jumps to 20, and the slot would store that over a FirstFrame of 30.
    QSignalBlocker b1(fromSB), b2(toSB);
    fromSB->setRange(e.FirstFrameOnDisk, e.LastFrameOnDisk);
    toSB->setRange(e.FirstFrameOnDisk, e.LastFrameOnDisk);
    fromSB->setValue(e.FirstFrame);
    toSB->setValue(e.LastFrame);
  }
  frameDimTL->setText(tr("Frame dimensions: ") + QString::number(e.FrameSize[0]) + QStringLiteral(" x ") +
                      QString::number(e.FrameSize[1]));
  angleRangeTL->setText(tr("Angle range: [") + General(e.StartAngle) + QStringLiteral(", ") +
                        General(e.EndAngle) + QStringLiteral("]"));
  twoThetaLB->setText(tr("2-Theta: ") + General(e.TwoTheta));
  omegaLB->setText(tr("Omega: ") + General(e.Omega));
  phiLB->setText(tr("Phi: ") + General(e.Phi));
  chiLB->setText(tr("Chi: ") + General(e.Chi));
  scanTypeTL->setText(e.ScanAxis == 1 ? tr("Scan Axis: Omega") : tr("Scan Axis: Phi"));
}

void vtkStoeReaderGUI::FromFrameRangeChangeSlot(int n)
{
  _ScanInfoEntry *e = this->Current();
  if (!e)
    return;
  // Keeps FirstFrame at or below LastFrame by pulling the box back: with LastFrame 40, a typed 50
  // becomes 40. The block stops the correction from calling this slot again.
  if (n > e->LastFrame) {
    n = e->LastFrame;
    QSignalBlocker block(fromSB);
    fromSB->setValue(n);
  }
  e->FirstFrame = n;
}

void vtkStoeReaderGUI::ToFrameRangeChangeSlot(int n)
{
  _ScanInfoEntry *e = this->Current();
  if (!e)
    return;
  // The mirror case: with FirstFrame 20, a typed 10 becomes 20.
  if (n < e->FirstFrame) {
    n = e->FirstFrame;
    QSignalBlocker block(toSB);
    toSB->setValue(n);
  }
  e->LastFrame = n;
}

void vtkStoeReaderGUI::SelectAll()
{
  for (int i = 0; i < scanListLB->topLevelItemCount(); ++i)
    scanListLB->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void vtkStoeReaderGUI::UnselectAll()
{
  for (int i = 0; i < scanListLB->topLevelItemCount(); ++i)
    scanListLB->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void vtkStoeReaderGUI::SamplingRateChangeSlot(double f)
{
  vtkStoeReader *r = this->Reader;
  if (!r)
    return;
  double n[3];
  // For bounds 2 apart, a radius of 51200 and a factor of 2, an edge is 2 * 51200 * 2 / 2048 =
  // 100, and a cube of it reads 100 x 100 x 100 = 1e+06.
  for (int d = 0; d < 3; ++d)
    n[d] = (r->VolumeBounds[d + 3] - r->VolumeBounds[d]) * r->m_radius * f / 2048;
  textLabel2->setText(General(n[0]) + QStringLiteral(" x ") + General(n[1]) + QStringLiteral(" x ") +
                      General(n[2]) + QStringLiteral(" = ") + General(n[0] * n[1] * n[2]));
}

// ---------------------------------------------------------------------------------------------
// OK and Cancel

void vtkStoeReaderGUI::OkSlot()
{
  if (_ScanInfoEntry *e = this->Current()) {
    e->FirstFrame = fromSB->value();
    e->LastFrame = toSB->value();
  }
  vtkStoeReader *r = this->Reader;
  const QByteArray crs = QFile::encodeName(crsFileNameLE->text());
  // Tested before a scan is added, so a refusal leaves the reader as it was and the dialog open. A
  // length equal to the capacity is refused too, because the closing zero needs a place.
  if (r && crs.size() >= vtkStoeReader::NameCapacity) {
    ReaderDialogSeam::Current()->Warning(this, tr("Error"), tr("The path of the crs file is too long."));
    return;
  }
  if (r) {
    std::vector<int> checked;
    for (int i = 0; i < scanListLB->topLevelItemCount() && i < static_cast<int>(this->ScanInfoList.size()); ++i)
      if (scanListLB->topLevelItem(i)->checkState(0) == Qt::Checked)
        checked.push_back(i);
    // The reader holds a limited number of scans: the runs beyond them are left out, and the
    // user is told how many.
    const int room = std::max(vtkStoeReader::MaxScans - r->NumberOfScans, 0);
    // With room for 3 runs and 5 checked, leftOut is 2 and the first 3 in list order stay.
    const int leftOut = std::max(static_cast<int>(checked.size()) - room, 0);
    checked.resize(checked.size() - leftOut);
    for (int i : checked) {
      const _ScanInfoEntry &e = *this->ScanInfoList[i];
      std::cout << "adding .........................." << scanListLB->topLevelItem(i)->text(0).toStdString()
                << std::endl
                << "prefix =  " << e.Prefix.constData() << std::endl
                << "from =  " << e.FirstFrame << std::endl
                << "to =  " << e.LastFrame << std::endl;
      // The pattern becomes %s%06d.xi, the same six-digit form FindStoeScans used. A refusal ends
      // the loop, but nothing here takes back the runs already added.
      if (!r->AddScan(e.Prefix.constData(), e.FirstFrame, e.LastFrame, ("%s%06d" + e.Suffix).constData()))
        break;
      // Set per added run, so OK with nothing checked closes the dialog with IsAccepted() still
      // false.
      this->Accepted = true;
      r->TargetVolumeSize = static_cast<int>(volSizeSB->value());
    }
    if (leftOut > 0)
      ReaderDialogSeam::Current()->Warning(
        this, tr("Error"),
        tr("Too many scans!\n%1 of the %2 checked runs in %5 were left out: the volume is built from "
           "the first %3 (at most %4 runs make one volume).")
          .arg(leftOut)
          .arg(leftOut + room)
          .arg(room)
          .arg(vtkStoeReader::MaxScans)
          .arg(this->Directory ? QDir::toNativeSeparators(this->Directory->absolutePath()) : QString()));
    if (r->VolumeBoundsFixed) {
      // The factor scales the radius in place: 100 with a factor of 2 becomes 200, and running it
      // again would give 400. The test below also keeps out NaN, which fails the comparison.
      const double x = volSizeSB->value() * r->m_radius;
      if (x >= 0)
        r->m_radius = x;
    }
    // The extra byte is the closing zero; the length test above makes it fit. An empty field
    // clears the reader's file name.
    std::memcpy(r->CrsFileName, crs.constData(), crs.size() + 1);
  }
  this->accept();
}

void vtkStoeReaderGUI::CancelSlot() { this->reject(); }
