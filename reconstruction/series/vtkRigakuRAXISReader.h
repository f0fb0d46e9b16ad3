// The frame-series reader for Rigaku R-AXIS image plates, flat or cylindrical: the big-endian
// plate header and 16-bit pixels read directly, the orientation matrix of a ".p4p" file. A
// cylindrical plate (per scan, ScanStruct::Cylindrical) has a geometry of its own: columns run
// around a cylinder of radius SampleToDetectorDistance about the lab z axis, rows along it.
#ifndef RUVEX_VTKRIGAKURAXISREADER_H
#define RUVEX_VTKRIGAKURAXISREADER_H

#include "vtkDiffractionImageReader.h"

#include <string>

class vtkRigakuRAXISReader : public vtkDiffractionImageReader {
public:
  static vtkRigakuRAXISReader *New();
  vtkTypeMacro(vtkRigakuRAXISReader, vtkDiffractionImageReader);
  static const char *RevisionText() { return "vtkRigakuRAXISReader $Revision: 1.1 $\n"; }
  // The revisions of this class and its base, base first.
  static std::string CollectRevisions();

  // 1 when the file holds an R-AXIS plate header, else 0.
  int CanReadFile(const char *fname) override;
  const char *GetDescriptiveName() override { return "Rigaku R-AXIS Reader"; }

  // Fills the record from the first frame's header: angles in radians, StartAngle at the start
  // of the first frame's range and AngleIncrement with the sign of its axis's angle, Cylindrical
  // from the header. Always null (no continuation scans).
  ScanStruct *ReadScanInfo(ScanStruct &scan) override;
  // One plate header in degrees and centimetres (angles at the middle of the frame); owned by
  // the caller; null when the header cannot be read or names an unsupported scan axis.
  FrameInfo *ReadFrameHeader(const char *path) override;
  // The plate at path as this reader reads it: its lines as stored (DetectorOrientation) and the
  // beam at the line and pixel that its header gives, copied into `info`; false with the reason
  // when its header cannot be used.
  static bool ReadPlateLayout(const char *path, FrameInfo &info, std::string &why);
  bool ReadOrientationMatrix(const char *path) override;
  // The 16-bit pixels, unfiltered whatever the options say; returns 2, or 0 on failure.
  int ReadFrame(void *buffer, int k, int s, int filter) override;
  bool FilterChangesFrame(int) override { return false; }
  // No median filter: MedianFilter is not looked at.
  bool HasMedianFilter() const override { return false; }

  // Flat scans use the family's geometry, cylindrical ones their own.
  void PixelToReciprocal(double out[3], int row, int column, int s) override;
  void ComputeDetectorAngles(int s) override;
  bool MapCrossingToFrame(double sinA, double cosA, double scratch[9], const double h[3],
                          int s) override;

protected:
  vtkRigakuRAXISReader() = default;
  ~vtkRigakuRAXISReader() override = default;

private:
  struct Plate;
  // Reads the plate header of path; false with the reason in `why` (without the path) when it
  // cannot be used.
  static bool ReadPlate(const char *path, Plate &plate, std::string &why);
  // A plate as the frames of a scan about `scanAxis` compare it (ScanConsistency).
  static ScanConsistency::Frame ConsistencyFrame(const Plate &plate, const std::string &name, int scanAxis);

  vtkRigakuRAXISReader(const vtkRigakuRAXISReader &) = delete;
  void operator=(const vtkRigakuRAXISReader &) = delete;
};

#endif
