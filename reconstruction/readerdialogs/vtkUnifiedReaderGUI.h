// The frame-reader dialog of the readers built on vtkDiffractionImageReader: the user chooses a
// folder of frames, checks the scans found there, corrects their geometry and sets the reader's
// options; OK hands the checked scans to the bound reader. A volume and its regions share one
// dialog, which lives by a reference count.
#ifndef RUVEX_VTKUNIFIEDREADERGUI_H
#define RUVEX_VTKUNIFIEDREADERGUI_H

#include "FrameScanDiscovery.h"
#include "ScanStruct.h"
#include "ui_vtkUnifiedReaderGUI.h"
#include "vtkDiffractionImageReader.h"

#include <QDialog>
#include <QDir>
#include <QString>
#include <QStringList>

#include <vtkWeakPointer.h>

#include <map>
#include <memory>
#include <vector>

class QLabel;
class QTreeWidgetItem;

// Unit conversions of the parameter area. Lengths: 0 centimetres, 1 millimetres; wavelength:
// 0 Angstrom, 1 nanometres, 2 eV, 3 keV (photon energy).
namespace ReaderUnits {
double LengthToShown(double cm, int unit);
double ShownToLength(double value, int unit);
double WaveLengthToShown(double angstrom, int unit);
double ShownToWaveLength(double value, int unit);
constexpr double DegreesToRadians = 0.017453292222222222;
constexpr double RadiansToDegrees = 57.295780490442965;
} // namespace ReaderUnits

class vtkUnifiedReaderGUI : public QDialog, public Ui::vtkUnifiedReaderGUI {
  Q_OBJECT

public:
  explicit vtkUnifiedReaderGUI(QWidget *parent = nullptr);
  ~vtkUnifiedReaderGUI() override;

  // Binds the reader (not owned) and adapts the dialog to its kind; scans, folder and edits stay.
  void SetReader(vtkDiffractionImageReader *reader);
  vtkDiffractionImageReader *GetReader() const { return this->Reader; }
  bool IsAccepted() const { return this->Accepted; }
  void SetAccepted(bool accepted) { this->Accepted = accepted; }
  // The chosen folder's own name, in the file system's encoding (empty for a root folder).
  QByteArray GetDataDirectory() const;
  QString GetDataDirectoryName() const { return this->DataDirectory; }

  vtkUnifiedReaderGUI *Register();
  void UnRegister();
  int GetReferenceCount() const { return this->ReferenceCount; }

  // Lists the folder, groups its frames into scans and shows them.
  void SetDataDirectory(const QString &path);

  // What the tests and the caller may inspect.
  int GetReaderKind() const { return this->ReaderKind; }
  QString GetNameFilter() const { return this->NameFilter; }
  int GetNumberOfScans() const { return static_cast<int>(this->ScanList.size()); }
  ScanStruct *GetScan(int i);
  int GetCurrentScanIndex() const { return this->CurrentScan; }
  // The scan record as the user left it, or null; a problem that would stop the volume from
  // being built, in words, or an empty text.
  static QString ScanProblem(const ScanStruct &scan);

public slots:
  void OkSlot();
  void CancelSlot();
  void BrowseSlot();
  void DirLESlot();
  void BrowseP4PSlot();
  void CurrentScanListItemChangedSlot(QTreeWidgetItem *item);
  void FromFrameRangeChangeSlot(int n);
  void ToFrameRangeChangeSlot(int n);
  void SelectAll();
  void UnselectAll();
  void CenterXChangeSlot(int n);
  void CenterYChangeSlot(int n);
  void PixelSizeValueChangeSlot(double v);
  void PixelSizeUnitChangeSlot(int i);
  void SampleToDetectorDistanceValueChangeSlot(double v);
  void SampleToDetectorDistanceUnitChangeSlot(int i);
  void WaveLengthValueChangeSlot(double v);
  void WaveLengthUnitChangeSlot(int i);
  void StartTwoThetaChangeSlot(double v);
  void EndTwoThetaChangeSlot(double v);
  void StartOmegaChangeSlot(double v);
  void EndOmegaChangeSlot(double v);
  void StartPhiChangeSlot(double v);
  void EndPhiChangeSlot(double v);
  void StartChiChangeSlot(double v);
  void EndChiChangeSlot(double v);
  void IncrementChangeSlot(double v);
  void SamplingRateChangeSlot(double f);
  void MedianFilterSlot(int state);
  void TrimOffWidthChangedSlot(int n);
  void Plot1DSlot(int state);

private:
  // Fields the user has typed for a scan; a new reading of its headers keeps them.
  enum EditedField : unsigned {
    EditedWaveLength = 1u << 0,
    EditedDistance = 1u << 1,
    EditedPixelSize = 1u << 2,
    EditedBeamRow = 1u << 3,
    EditedBeamColumn = 1u << 4,
    EditedAxisAngle0 = 1u << 5, // 2-theta, omega, phi, chi: bits 5 to 8
    EditedScanAngles = 1u << 9, // start, end or increment of the scan axis
  };
  struct ScanEntry {
    ScanStruct Scan;
    unsigned Edited = 0;
  };

  // A scan that the reader refused while the folder was listed: its first and last frame, its
  // number of frames and the reason.
  struct UnreadScan {
    QString First, Last;
    int Frames = 0;
    QString Reason;
  };
  // What a listing could not take: names by reason, and the scans that could not be read.
  struct ListingProblems {
    std::map<FrameScanDiscovery::LeftOut, std::vector<QByteArray>> Skipped;
    std::vector<UnreadScan> UnreadScans;
  };

  void ResetScanList();
  // The parameter area without a current scan: every field empty and closed to input.
  void ClearScanFields();
  // The fields of the parameter area but the end boxes, which follow the scan axis.
  QList<QAbstractSpinBox *> ScanFields() const;
  void FindScans(const std::vector<QByteArray> &names, ListingProblems &problems);
  // Why the reader refused the scan whose first frame is `first`, in words.
  QString RefusalReason(vtkDiffractionImageReader *reader, const QByteArray &first) const;
  void FillScanListView();
  // Tells the user what the listing of the folder did not list, or that it found no frames.
  void ReportListing(const QString &folder, const FrameScanDiscovery::FolderListing &listing,
                     const ListingProblems &problems);
  void ShowCurrentScan();
  // The note and tool tips on the circles that the frame header does not give.
  void ShowAssumedAngles();
  void ShowWaveLength(double angstrom);
  void ShowIncrement();
  ScanEntry *Current();
  void ApplyFrameRange(int first, int last);
  void StartAngleChanged(int axis, double degrees);
  void EndAngleChanged(double degrees);
  QDoubleSpinBox *StartBox(int axis) const;
  QDoubleSpinBox *EndBox(int axis) const;
  // A new reader of the bound reader's class for reading headers: its error codes never reach
  // the reader that builds the volume.
  vtkDiffractionImageReader *NewProbe() const;
  // Checks what OK would hand over; false (with a message, nothing handed over) when it cannot
  // build a volume.
  bool CheckBeforeAccepting(const std::vector<int> &checked);
  // Why the orientation file named in p4pLE cannot be read, or an empty text.
  QString OrientationFileProblem();
  void Refuse(const QString &text);

  std::vector<std::unique_ptr<ScanEntry>> ScanList;
  // The reader belongs to its volume object; a reader deleted while the dialog waits for its next
  // binding reads as none.
  vtkWeakPointer<vtkDiffractionImageReader> Reader;
  int ReaderKind = -1;
  std::unique_ptr<QDir> Directory;
  QString DataDirectory;
  QString NameFilter;
  bool Accepted = false;
  int ReferenceCount = 1;
  int CurrentScan = -1;
  bool FactorMode = false;
  // Start boxes (bit per axis) typed into since the current scan was shown, not yet left.
  unsigned TypedAngles = 0;
  QLabel *assumedAnglesTL = nullptr;
};

#endif
