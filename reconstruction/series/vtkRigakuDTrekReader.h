// The frame-series reader for every frame the frame library reads (d*TREK, Saturn, ADSC, R-AXIS,
// MAR, Oxford, CBF, ...): headers and 32-bit pixels through the frame record, the orientation
// matrix of a ".p4p" file with its rows taken as the negated axes in reverse order.
#ifndef RUVEX_VTKRIGAKUDTREKREADER_H
#define RUVEX_VTKRIGAKUDTREKREADER_H

#include "HeaderFieldText.h"
#include "vtkDiffractionImageReader.h"

#include <string>
#include <vector>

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
  // refused by its name; then a first frame of a d*TREK or Saturn header whose file holds more
  // than its header and pixels. Always null (no continuation scans).
  ScanStruct *ReadScanInfo(ScanStruct &scan) override;
  // a* = -(ORT1 reversed), b* = -(ORT2 reversed), c* = -(ORT3 reversed), 1/Angstrom.
  bool ReadOrientationMatrix(const char *path) override;
  // 32-bit pixels, median-filtered when MedianFilter is on, whatever the filter flag; returns 4.
  // A frame whose header gives another size than the scan's is refused for its size, also when
  // its file holds more than that header and pixels.
  int ReadFrame(void *buffer, int k, int s, int filter) override;
  bool FilterChangesFrame(int) override { return false; }

protected:
  vtkRigakuDTrekReader() = default;
  ~vtkRigakuDTrekReader() override = default;

private:
  // A frame's size as its header gives it: its width (columns) and height (rows) as the header
  // names and writes them, and what is wrong with the header's words for them.
  struct FrameSize {
    std::string Name;
    HeaderFieldText::Field Width, Height;
    std::string Problem;
    // Why its pixels are not read when its file holds more bytes than its header and pixels.
    std::string Trailing;
    bool SameSize(const FrameSize &other) const
    {
      return Width.Own == other.Width.Own && Height.Own == other.Height.Own;
    }
    // The sizes beside another frame's.
    std::vector<HeaderFieldText::Field> Beside(const FrameSize &other) const
    {
      std::vector<HeaderFieldText::Field> fields = {Width, Height};
      fields[0].Scans = other.Width.Own;
      fields[1].Scans = other.Height.Own;
      return fields;
    }
  };
  // The size of frame `number` of a scan; false when its header cannot be read.
  bool ReadFrameSize(const ScanStruct &scan, int number, FrameSize &size);
  // The size of the frame whose header the record holds.
  void TakeFrameSize(const std::string &name, const FrameInfo &info, FrameSize &size) const;
  // Why the frame library read no header or no pixels of the last frame: for a text header read
  // whole, the fields that keep the frame from lying in its file, named as written; else the
  // library's own reason.
  std::string FrameProblemText(const std::string &name) const;

  vtkRigakuDTrekReader(const vtkRigakuDTrekReader &) = delete;
  void operator=(const vtkRigakuDTrekReader &) = delete;
};

#endif
