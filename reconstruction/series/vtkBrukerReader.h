// The frame-series reader for Bruker area-detector frames (formats 86 and 100): the scan geometry
// from the 80-character header records, frames with their overflow tables and the frame filters,
// and the orientation matrix of a ".p4p" file. Everything else is vtkDiffractionImageReader's.
#ifndef RUVEX_VTKBRUKERREADER_H
#define RUVEX_VTKBRUKERREADER_H

#include "vtkDiffractionImageReader.h"

#include <cstdint>
#include <string>

class vtkBrukerReader : public vtkDiffractionImageReader {
public:
  static vtkBrukerReader *New();
  vtkTypeMacro(vtkBrukerReader, vtkDiffractionImageReader);
  static const char *RevisionText() { return "vtkBrukerReader $Revision: 1.72 $\n"; }
  // The revisions of this class and its base, base first.
  static std::string CollectRevisions();

  // 1 when the file opens and its first record holds format 86 or 100, else 0.
  int CanReadFile(const char *fname) override;
  const char *GetDescriptiveName() override { return "Bruker"; }

  // Reads the scan's first frame header: geometry in radians, cm and pixels, NumberOfFrames,
  // StartAngle and EndAngle. When the run on disk holds more frames than this scan (NFRAMES),
  // the record is shortened and a continuation record for the rest is returned (caller owns).
  ScanStruct *ReadScanInfo(ScanStruct &scan) override;
  // a*, b*, c* in 1/Angstrom from the ORT1-ORT3 rows of a ".p4p" file.
  bool ReadOrientationMatrix(const char *path) override;
  // Filter 0: 32-bit pixels with the overflows applied (returns 4). Filter 1: 16-bit pixels, held
  // at 65535 (returns 2), or the 32-bit box means when the box filter applies (returns 4).
  int ReadFrame(void *buffer, int k, int s, int filter) override;

protected:
  vtkBrukerReader() = default;
  ~vtkBrukerReader() override = default;

private:
  // MedianFilterFrame of the frame in place; false (failure set) when memory is short.
  template <typename T> bool MedianFilterInPlace(T *frame, int s, const std::string &name);

  vtkBrukerReader(const vtkBrukerReader &) = delete;
  void operator=(const vtkBrukerReader &) = delete;
};

#endif
