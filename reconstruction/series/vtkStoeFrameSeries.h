// The data pass of vtkStoeReader on the frame-series family's mapping and resampling.
//
// A Stoe scan is the family's scan seen through the rotation C that takes the Stoe axes to the
// family's (C: x -> -y, y -> z, z -> -x): the Stoe beam runs along -z and its goniometer turns
// about +y, the family's beam along +x and its omega about +z. So C Ry(a) C^T = Rz(a), the Stoe
// detector is the family's of orientation 1 (columns along the width, lines along the height),
// omega keeps its sense, phi changes its sign, and Stoe chi + 270 degrees is the family's chi
// about x. The family maps into the rotated volume C V; Reconstruct turns it back.
#ifndef RUVEX_VTKSTOEFRAMESERIES_H
#define RUVEX_VTKSTOEFRAMESERIES_H

#include "vtkDiffractionImageReader.h"

class vtkStoeReader;

class vtkStoeFrameSeries : public vtkDiffractionImageReader {
public:
  static vtkStoeFrameSeries *New();
  vtkTypeMacro(vtkStoeFrameSeries, vtkDiffractionImageReader);

  // The reader whose scans, geometry and frames are used (not owned); its information pass has run.
  void SetStoeReader(vtkStoeReader *reader) { this->Stoe = reader; }
  // Takes the Stoe reader's scans, radius and volume bounds, in this reader's geometry.
  void TakeScans();
  // Builds the volume of the Stoe reader into `volume` (its Dimensions, x fastest). False when the
  // pass failed (the error code of this object or of the Stoe reader is set).
  bool Reconstruct(unsigned short *volume);

  // The point of the family's frame for a point of the Stoe frame, and back.
  static void ToFamily(double out[3], const double stoe[3]);
  static void FromFamily(double out[3], const double family[3]);

  void ComputeDetectorAngles(int s) override;
  void ComputeScanBounds(int s) override;
  int ReadFrame(void *buffer, int k, int s, int filter) override;
  bool FilterChangesFrame(int) override { return false; }
  // The Stoe reader's name of the scan's first frame.
  std::string ScanName(int s) override;

protected:
  vtkStoeFrameSeries() = default;
  ~vtkStoeFrameSeries() override = default;

  vtkStoeReader *Stoe = nullptr;

private:
  vtkStoeFrameSeries(const vtkStoeFrameSeries &) = delete;
  void operator=(const vtkStoeFrameSeries &) = delete;
};

#endif
