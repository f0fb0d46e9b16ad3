// The frame-series reader for MarCCD frames: the 3072-byte header at byte 1024 and the pixels
// from byte 4096, read here without the frame record (the header's geometry as the frame library
// reads it); flat detector, the orientation matrix of a ".p4p" file.
#ifndef RUVEX_VTKMARCCDREADER_H
#define RUVEX_VTKMARCCDREADER_H

#include "ScanGeometryCheck.h"
#include "vtkDiffractionImageReader.h"

#include <cstdint>
#include <string>
#include <vector>

class vtkMarCCDReader : public vtkDiffractionImageReader {
public:
  static vtkMarCCDReader *New();
  vtkTypeMacro(vtkMarCCDReader, vtkDiffractionImageReader);
  static const char *RevisionText() { return "vtkMarCCDReader $Revision: 1.5 $\n"; }
  // The revisions of this class and its base, base first.
  static std::string CollectRevisions();

  // 1 when the MarCCD header can be read, else 0.
  int CanReadFile(const char *fname) override;
  const char *GetDescriptiveName() override { return "Mar"; }

  // Fills the record from the first and the last frame's header (omega and phi scans, read as
  // mar.h says; a circle whose sense the header does not define, other than 0, is refused, quoted
  // as the header writes it). A scan of one frame takes the header's rotation range. A MarCCD
  // file ends with its pixels: one shorter or longer than its header and pixels is refused. Always
  // null.
  ScanStruct *ReadScanInfo(ScanStruct &scan) override;
  // a*, b*, c* in 1/Angstrom from the ORT1-ORT3 rows of a ".p4p" file, as the Bruker reader
  // reads them; a named file without a matrix fails (FileFormatError).
  bool ReadOrientationMatrix(const char *path) override;
  // The frame's pixels (1, 2 or 4 bytes) turned as mar.h says; box-filtered 8- and 16-bit frames
  // when the box filter applies. A file other than its header and pixels long is refused. The
  // filter flag is not looked at.
  int ReadFrame(void *buffer, int k, int s, int filter) override;
  bool FilterChangesFrame(int) override { return false; }
  // No median filter: MedianFilter is not looked at.
  bool HasMedianFilter() const override { return false; }

  // The circles at fixed angles whose sense the header does not define, 2-theta (word 167) and
  // chi (169), in degrees as the header writes them, each with its word. Omega (168) and phi (171)
  // share the scanned circle's axis at chi 0 and turn as it does: they are read.
  static std::vector<ScanGeometryCheck::Circle> FixedCircles(double twoTheta, double chi);
  // The same from the header's words.
  static std::vector<ScanGeometryCheck::Circle> FixedCircles(const int32_t words[]);

protected:
  vtkMarCCDReader() = default;
  ~vtkMarCCDReader() override = default;

private:
  vtkMarCCDReader(const vtkMarCCDReader &) = delete;
  void operator=(const vtkMarCCDReader &) = delete;
};

#endif
