// The frame-series reader for every frame the frame library reads (d*TREK, Saturn, ADSC, R-AXIS,
// MAR, Oxford, CBF, ...): headers and 32-bit pixels through the frame record, the orientation
// matrix of a ".p4p" file with its rows taken as the negated axes in reverse order.
#ifndef RUVEX_VTKRIGAKUDTREKREADER_H
#define RUVEX_VTKRIGAKUDTREKREADER_H

#include "vtkDiffractionImageReader.h"

#include <string>

class vtkRigakuDTrekReader : public vtkDiffractionImageReader {
public:
  static vtkRigakuDTrekReader *New();
  vtkTypeMacro(vtkRigakuDTrekReader, vtkDiffractionImageReader);
  static const char *RevisionText() { return "vtkRigakuDTrekReader $Revision: 1.5 $\n"; }
  // The revisions of this class and its base, base first.
  static std::string CollectRevisions();

  // Fills the record from the first frame's header: angles in radians, StartAngle at the start
  // of the first frame's rotation range (in the record's sign convention for the scan axis). A
  // first or last frame whose size differs from the other two of the first, second and last is
  // refused by its name. Always null (no continuation scans).
  ScanStruct *ReadScanInfo(ScanStruct &scan) override;
  // a* = -(ORT1 reversed), b* = -(ORT2 reversed), c* = -(ORT3 reversed), 1/Angstrom.
  bool ReadOrientationMatrix(const char *path) override;
  // 32-bit pixels, median-filtered when MedianFilter is on, whatever the filter flag; returns 4.
  int ReadFrame(void *buffer, int k, int s, int filter) override;
  bool FilterChangesFrame(int) override { return false; }

protected:
  vtkRigakuDTrekReader() = default;
  ~vtkRigakuDTrekReader() override = default;

private:
  // A frame's size as its header gives it, with the header's words for the width and height and
  // what is wrong with those words.
  struct FrameSize {
    std::string Name;
    int Rows = 0, Columns = 0;
    std::string Width, Height, Problem;
  };
  // The size of frame `number` of a scan; false when its header cannot be read.
  bool ReadFrameSize(const ScanStruct &scan, int number, FrameSize &size);
  // Why the frame library read no header or no pixels of the last frame: for a text header read
  // whole, the fields that keep the frame from lying in its file, named as written; else the
  // library's own reason.
  std::string FrameProblemText(const std::string &name) const;

  vtkRigakuDTrekReader(const vtkRigakuDTrekReader &) = delete;
  void operator=(const vtkRigakuDTrekReader &) = delete;
};

#endif
