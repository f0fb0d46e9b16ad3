// Base of the readers that build a reciprocal-space volume from frames: the volume's extent and
// reciprocal axes, and an error code that, once set, stays set for the reader's life (the
// pipeline's passes reset it to 0 otherwise); a reader that has failed ends every later pass with
// 0. Whole-extent output only.
#ifndef RUVEX_VTKRECIPROCALVOLUMEREADER_H
#define RUVEX_VTKRECIPROCALVOLUMEREADER_H

#include <vtkImageReader2.h>

class vtkReciprocalVolumeReader : public vtkImageReader2 {
public:
  vtkAbstractTypeMacro(vtkReciprocalVolumeReader, vtkImageReader2);

  // Bounds (xmin, ymin, zmin, xmax, ymax, zmax) in world units that the volume must cover
  // exactly, as for a region; null leaves them free.
  void SetVolumeBounds(const double *bounds);
  // a* (0), b* (1) or c* (2); null for any other index.
  double *GetAxis(int index);
  void SetAxis(double x, double y, double z, int index);

  // --- members that the dialogs, the display and the save command use directly ---------------
  bool VolumeBoundsFixed = false;
  bool InformationDone = false;
  int Dimensions[3] = {0, 0, 0};
  int NumberOfScans = 0;
  int TotalNumberOfFrames = 0;
  int TargetVolumeSize = 256;
  double VolumeBounds[6] = {0, 0, 0, 0, 0, 0};
  double aStar[3] = {0, 0, 0};
  double bStar[3] = {0, 0, 0};
  double cStar[3] = {0, 0, 0};

protected:
  vtkReciprocalVolumeReader() = default;
  ~vtkReciprocalVolumeReader() override = default;

  int RequestInformation(vtkInformation *request, vtkInformationVector **inputVector,
                         vtkInformationVector *outputVector) override;
  int RequestData(vtkInformation *request, vtkInformationVector **inputVector,
                  vtkInformationVector *outputVector) override;

  // A non-zero code is kept; a reset to 0 brings the kept code back.
  void SetErrorCode(unsigned long code) override;
  void Fail(unsigned long code);
  // Runs after a pass that ends failed; tells the user nothing by default.
  virtual void ReportFailure() {}
  unsigned long StickyErrorCode = 0;

private:
  vtkReciprocalVolumeReader(const vtkReciprocalVolumeReader &) = delete;
  void operator=(const vtkReciprocalVolumeReader &) = delete;
  int EndPass(int ok);
};

#endif
