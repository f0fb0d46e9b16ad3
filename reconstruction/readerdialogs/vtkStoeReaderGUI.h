// The Stoe frame dialog: the user chooses a folder of ".xi" frames and a ".crs" orientation file;
// the dialog lists the runs of consecutively numbered frames with the geometry of each run's first
// frame, lets the user narrow each run's frame range, and OK hands the checked runs, the volume
// size (or a region's sampling factor) and the orientation file to the bound vtkStoeReader.
// Made for one volume or region and deleted after its run.
#ifndef RUVEX_VTKSTOEREADERGUI_H
#define RUVEX_VTKSTOEREADERGUI_H

#include "ui_vtkStoeReaderGUI.h"

#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QString>
#include <QStringList>

#include <vtkWeakPointer.h>

#include <memory>
#include <vector>

class QTreeWidgetItem;
class vtkStoeReader;

class vtkStoeReaderGUI : public QDialog, public Ui::vtkStoeReaderGUI {
  Q_OBJECT

public:
  // One run of frames: Prefix + six digits + Suffix.
  struct _ScanInfoEntry {
    QByteArray Prefix; // absolute, in the file system's encoding
    QByteArray Suffix = ".xi";
    int FirstFrameOnDisk = 0, LastFrameOnDisk = 0;
    int FirstFrame = 0, LastFrame = 0;
    int NumberOfFrames = 0;
    QString FirstFileName, LastFileName;
    double StartAngle = 0, EndAngle = 0;           // degrees
    double TwoTheta = 0, Omega = 0, Phi = 0, Chi = 0; // degrees, as the header stores them
    int FrameSize[2] = {0, 0};                     // width, height
    int ScanAxis = 1;                              // 1 omega, 2 phi
  };

  explicit vtkStoeReaderGUI(QWidget *parent = nullptr);
  ~vtkStoeReaderGUI() override;

  void SetReader(vtkStoeReader *reader);
  bool IsAccepted() const { return this->Accepted; }
  // The chosen folder's own name, in the file system's encoding.
  QByteArray GetDataDirectory() const;

  // Lists the folder and shows its runs. Files whose header cannot be read are left out and
  // named in one warning (the first ten, the rest counted); the listing goes on after them.
  void SetDataDirectory(const QString &path);
  // Starts on the folder of the given reader's first scan and on its crs file (a region read
  // again from its volume's frames).
  void StartFrom(const vtkStoeReader *reader);
  int GetNumberOfScans() const { return static_cast<int>(this->ScanInfoList.size()); }
  const _ScanInfoEntry *GetScan(int i) const;

public slots:
  void OkSlot();
  void CancelSlot();
  void BrowseSlot();
  void BrowseCrsFileSlot();
  void CurrentScanListItemChangedSlot(QTreeWidgetItem *item);
  void FromFrameRangeChangeSlot(int n);
  void ToFrameRangeChangeSlot(int n);
  void SelectAll();
  void UnselectAll();
  void SamplingRateChangeSlot(double f);

private:
  void ResetWidgets();
  void FindStoeScans(const std::vector<QByteArray> &names, QStringList &unreadable);
  void FillScanListView();
  _ScanInfoEntry *Current();

  // The reader belongs to its volume object.
  vtkWeakPointer<vtkStoeReader> Reader;
  bool Accepted = false;
  std::unique_ptr<QDir> Directory;
  QString DataDirectory;
  std::vector<std::unique_ptr<_ScanInfoEntry>> ScanInfoList;
  int currentStoeScanNode = -1;
};

#endif
