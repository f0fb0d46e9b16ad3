// Base of the readers that build a reciprocal-space volume from frames: the volume's extent and
// reciprocal axes, the pieces of the passes that the readers share, and an error code that, once
// set, stays set for the reader's life (the pipeline's passes reset it to 0 otherwise); a reader
// that has failed ends every later pass with 0. Whole-extent output only.
#ifndef RUVEX_VTKRECIPROCALVOLUMEREADER_H
#define RUVEX_VTKRECIPROCALVOLUMEREADER_H

#include <vtkImageReader2.h>

#include <string>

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

  // --- pieces of the readers' information and data passes ---------------------------------
  // Bounds (xmin, ymin, zmin, xmax, ymax, zmax; voxel units) of scan s.
  virtual double *GetScanBounds(int s) = 0;
  // "the series" followed by the first scan's first frame, for the failure texts.
  virtual std::string SeriesText() = 0;
  // The start of the information pass, which runs once for the reader's life: false when it ran
  // before or a failure is kept.
  bool BeginInformation();
  // VolumeBounds, fixed by the caller in world units, in voxel units of the Ewald sphere of
  // `radius`, and the bounds of every scan clipped to them.
  void FixedBoundsToVoxels(double radius);
  // VolumeBounds around the bounds of every scan (one at least).
  void BoundsOfScans();
  // VolumeBounds and the bounds of every scan scaled by f.
  void ScaleBounds(double f);
  // Why the volume file, which keeps the Ewald radius in single precision, cannot keep `radius`
  // (a sentence naming the series); empty when it can.
  std::string RadiusProblem(double radius);
  // The output's origin, spacing and extent for VolumeBounds and Dimensions, of unsigned 16-bit
  // scalars.
  void SetGridInformation(double radius);
  // Detector pixels per voxel from the reciprocal points of two neighbouring pixels; 0 when they
  // coincide.
  static double PixelsPerVoxel(const double a[3], const double b[3]);

  // The start of a data pass: the output's unsigned 16-bit scalars over Dimensions, named
  // `name`. Null when the pass ends here: a failure is kept (the error code set again), no image
  // to fill, or (memoryShort set) no memory for the volume.
  unsigned short *AllocateVolume(vtkDataObject *output, vtkInformation *outInfo, const char *name,
                                 bool &memoryShort);

private:
  vtkReciprocalVolumeReader(const vtkReciprocalVolumeReader &) = delete;
  void operator=(const vtkReciprocalVolumeReader &) = delete;
  int EndPass(int ok);
};

#endif
