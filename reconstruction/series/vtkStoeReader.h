// The Stoe X-Area frame-series reader: runs of ".xi" image-plate frames (prefix, six-digit number,
// ".xi") become an unsigned 16-bit reciprocal-space volume, with a*, b*, c* from a ".crs" file.
//
// Its own geometry (Ewald sphere through the origin with its centre at (0, 0, m_radius), rotations
// about y, chi in the file's zero plus 270 degrees) fixes the volume; the data pass expresses the
// scans in the frame-series family's geometry and lets vtkStoeFrameSeries map and resample them
// on all cores, then turns the result back into this reader's axes.
#ifndef RUVEX_VTKSTOEREADER_H
#define RUVEX_VTKSTOEREADER_H

#include "StoeXArea.h"

#include "vtkReciprocalVolumeReader.h"

#include <memory>
#include <string>

class vtkStoeReader : public vtkReciprocalVolumeReader {
public:
  static vtkStoeReader *New();
  vtkTypeMacro(vtkStoeReader, vtkReciprocalVolumeReader);
  void PrintSelf(ostream &os, vtkIndent indent) override;
  static const char *RevisionText() { return "vtkStoeReader $Revision: 1.20 $\n"; }

  static constexpr int MaxScans = 64;
  static constexpr int NameCapacity = 256;

  // Appends the scan of frames first..last named by `pattern` ("%s%06d.xi") from `prefix`.
  // False, with nothing added, when 64 scans are held ("Too many scans! ..." is reported once,
  // naming the first run left out; the scans held stay usable), or the prefix or pattern does not
  // fit its field, or the run holds no frames (the first such run is named when no scan is read).
  bool AddScan(const char *prefix, int first, int last, const char *pattern);

  // Path of frame k of scan s, or null; valid until the next call.
  virtual const char *SetFrameFileName(int k, int s);
  // Fills the header fields of scan s from its first and last frame; sets the error code and
  // reports the file and the reason on failure.
  virtual void ReadScanHeaders(int s);
  // Reads frame k of scan s into `buffer` (room for FrameWidth x FrameHeight 32-bit values) and
  // returns the bytes of the pixels left there: 1 or 2 for plain unsigned pixels, 4 for signed
  // 32-bit ones (plain, decoded from the packing, or box-filtered when a voxel spans more than 3
  // pixels). 0 on failure, with the error code set and FrameError naming the file and the reason.
  virtual int ReadFrame(void *buffer, int k, int s);

  // The image header of a frame of format version 1000, or null with the reason in words. With
  // `blockProblem`, what keeps its image block from holding the pixels of a depth that is read
  // (DI::readXImageHeader), found on the same read of the file.
  static std::unique_ptr<DI::XAreaImageHeader> ReadImageHeader(const char *path, std::string &why,
                                                               std::string *blockProblem = nullptr);
  // Why a header's scan axis is none that is read (0 phi, 1 omega), naming its field; else empty.
  static std::string ScanAxisProblem(const DI::XAreaImageHeader &h);
  int CanReadFile(const char *path) override;
  const char *GetFileExtensions() override { return ".xi"; }
  const char *GetDescriptiveName() override { return "Stoe X-Area frames"; }

  // --- geometry (voxel units; angles in radians) ----------------------------------------------
  // Reciprocal point of detector column c and line r of scan s.
  void PixelToReciprocal(double out[3], double column, double line, int s) const;
  // Crystal orientation of scan s at scanned angle a, row-major: Ry(a) G for omega scans,
  // G Ry(a) for phi scans.
  void ScanRotation(double m[9], double angle, int s) const;

  struct StoeScan {
    char FilePrefix[NameCapacity] = {};
    // From the pattern "%s%0<Digits>d<Suffix>".
    int Digits = 6;
    std::string Suffix = ".xi";
    int FirstFrame = 0, LastFrame = 0;
    unsigned char ScanAxis = 1; // 1 omega, 2 phi
    int NumberOfFrames = 0;
    unsigned char BytesPerPixel = 0;
    int FrameWidth = 0, FrameHeight = 0; // pixels per line, lines
    double PixelsPerVoxel = 0;
    double AngleIncrement = 0;
    double TwoTheta = 0, Omega = 0, Phi = 0, Chi = 0; // Chi: the header's plus 270 degrees
    double StartAngle = 0, EndAngle = 0; // EndAngle: the end of the last frame
    double SinTwoTheta = 0, CosTwoTheta = 1;
    // Column angle limits, then line angle limits (2 pixels inside every edge).
    double DetectorAngleLimits[4] = {0, 0, 0, 0};
    double GoniometerRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double TwoThetaRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double BeamCenterColumn = 0, BeamCenterRow = 0; // pixels
    double PixelSize = 0;                           // cm
    double SampleToDetectorDistance = 0;            // cm
    double WaveLength = 0;                          // Angstrom
    double ScanBounds[6] = {0, 0, 0, 0, 0, 0};
  };

  // Scans of one volume share one wavelength: relative differences above this are refused.
  static constexpr double WaveLengthTolerance = 1e-5;

  // --- members that the dialog, the volume objects and the save command use -----------------
  char CrsFileName[NameCapacity] = {};
  double m_radius = 1000.0;
  double m_wavelen = 0;
  StoeScan Scans[MaxScans];
  // Why the last frame read failed, naming the file.
  std::string FrameError;

protected:
  vtkStoeReader();
  ~vtkStoeReader() override;

  void ExecuteInformation() override;
  void ExecuteDataWithInformation(vtkDataObject *output, vtkInformation *outInfo) override;

  // Shows a failure to the user (calling thread only) and sets the error code.
  void Refuse(const std::string &text, unsigned long code);

  // True when the first and the last frame of scan s agree in size and scan axis; otherwise the
  // odd frame is refused by name with both values, and false.
  bool ScanFramesAgree(int s, const DI::XAreaImageHeader &first, const DI::XAreaImageHeader &last);
  void SetupScanGeometry(int s);
  void ComputeScanBounds(int s);
  bool FitVolumeToTargetSize();
  std::string SeriesText() override;
  double *GetScanBounds(int s) override { return this->Scans[s].ScanBounds; }
  void ReadCrsFile();

  std::string FrameFileName;
  bool ScanListFullReported = false;
  // The first run that AddScan refused, and why ("the run /data/x_ from frame 3 to frame 1 holds
  // no frames").
  std::string RefusedRun;

private:
  vtkStoeReader(const vtkStoeReader &) = delete;
  void operator=(const vtkStoeReader &) = delete;
};

#endif
