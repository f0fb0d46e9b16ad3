// The frame-series reader: one or more rotation scans of diffraction frames become an unsigned
// 16-bit reciprocal-space volume with its crystal geometry and, on request, 1D 2-theta plots.
//
// Vendor readers derive from it and override the frame access: ReadScanInfo, ReadFrameHeader,
// ReadFrame (filter flag 0: the read for the plot, 1: the read for resampling) and, for other
// detector shapes, PixelToReciprocal, ComputeDetectorAngles and MapCrossingToFrame.
#ifndef RUVEX_VTKDIFFRACTIONIMAGEREADER_H
#define RUVEX_VTKDIFFRACTIONIMAGEREADER_H

#include "DiffractionImage.h"
#include "FrameVoxelMappingList.h"
#include "ScanConsistency.h"
#include "ScanGeometryCheck.h"
#include "ScanStruct.h"

#include "vtkReciprocalVolumeReader.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class vtkDiffractionImageReader : public vtkReciprocalVolumeReader {
public:
  static vtkDiffractionImageReader *New();
  vtkTypeMacro(vtkDiffractionImageReader, vtkReciprocalVolumeReader);
  void PrintSelf(ostream &os, vtkIndent indent) override;
  static const char *RevisionText() { return "vtkDiffractionImageReader $Revision: 1.39 $\n"; }

  static constexpr int MaxScans = 127;

  // --- scans and frames -------------------------------------------------------------------
  void AddScan(const ScanStruct &scan);
  // Fills the record's geometry, NumberOfFrames, StartAngle and EndAngle from the frame headers;
  // returns a new record (owned by the caller) for the rest of a longer run, or null.
  virtual ScanStruct *ReadScanInfo(ScanStruct &scan);
  virtual bool ReadOrientationMatrix(const char *path);
  // One frame header through the frame library, in the record's units (degrees); owned by the
  // caller; null when the header cannot be read.
  virtual FrameInfo *ReadFrameHeader(const char *path);
  // Reads frame k of scan s into buffer (room for Rows x Columns 32-bit values); returns the
  // width in bytes (1, 2 or 4) of the pixels left there, or 0 on failure. Runs beside the
  // resampling of the previous frame and the plot binning (which calls PixelToReciprocal): an
  // override must not change geometry state (scan records, radius, bounds, limits).
  virtual int ReadFrame(void *buffer, int k, int s, int filter);
  // True when ReadFrame with filter 1 may give other pixels than with filter 0, so that a frame
  // read for the plot must be read again for resampling.
  virtual bool FilterChangesFrame(int s) { return true; }
  // True when ReadFrame applies the median filter that MedianFilter asks for.
  virtual bool HasMedianFilter() const { return true; }
  const char *SetFrameFileName(int k, int s);
  const char *ComputeFrameFileName(const char *prefix, const char *pattern, int number);
  int32_t *ReadFramePixels(const char *path);
  // Why the last ReadFrameHeader or ReadFramePixels gave null, for the reader's failure text.
  const std::string &GetFrameProblem() const { return this->FrameProblem; }

  // The first failure in words (which file or scan, and why); empty while nothing failed.
  std::string GetFailureText() const;
  // Why a scan record cannot be read into a volume (an untranslated text naming the field and its
  // value), or empty when it can.
  static std::string ScanProblem(const ScanStruct &scan);

  // --- geometry ---------------------------------------------------------------------------
  virtual void PixelToReciprocal(double out[3], int row, int column, int s);
  virtual void ComputeDetectorAngles(int s);
  // Files one crossing of voxel point h (the sine and cosine of the scan angle) under its frame;
  // true when recorded. Runs on the mapping threads, many calls at once: an override may read
  // the scan geometry and use the scratch matrix and the helpers RotateToLab, FrameOfAngle and
  // RecordHit; it records a hit only through RecordHit or AppendHit (which file it with the
  // calling thread's chunk, never in a list of the override's choosing) and changes no member.
  // PixelToReciprocal, ComputeDetectorAngles and MapCrossingToFrame of a detector shape must
  // stay inverse to each other.
  virtual bool MapCrossingToFrame(double sinA, double cosA, double scratch[9], const double h[3],
                                  int s);
  void CalcRotationMatrix(double m[9], double angle, int axisCode, int s);
  void ComputeScanRotation(int s);
  // Virtual so that a reader whose detector covers only part of its frame can bound its scans.
  virtual void ComputeScanBounds(int s);
  bool SolveEwaldCrossing(double x, double y, double z, int s);
  static bool Append(FrameVoxelMappingList &list, const FrameVoxelMapping &hit)
  {
    return list.Append(hit);
  }
  void BuildMappingLists(int s);
  static void MultiplyMatrixVector(double out[3], const double m[9], const double v[3],
                                   bool transpose);
  // Ewald radius of scan s in voxel units: Radius scaled by the first scan's wavelength over
  // this scan's, so scans of different wavelengths share one reciprocal space.
  double ScanRadius(int s) const;

  // Mapping lists outside a data pass (for inspection): make empty lists for every scan, run
  // the mapping, collect the hits of one frame in their fixed order, free them.
  bool PrepareMapping();
  std::vector<FrameVoxelMapping> CollectHits(int s, int k) const;
  void FreeMappingLists();

  // --- frame stage ------------------------------------------------------------------------
  template <typename T>
  void ResampleFrame(const T *frame, unsigned short *volume, unsigned char *counts, int k, int s);
  void AllocatePlot1D();
  template <typename T> void AccumulatePlot1D(const T *frame, int k, int s);
  void FinalizePlot1D();
  // 3-point median of each row, then of each column; returns the pixel width, or 0 (out left
  // untouched) when there is no memory for the intermediate frame.
  int MedianFilterFrame(uint16_t *out, const uint16_t *in, int s, int margin);
  int MedianFilterFrame(uint32_t *out, const uint32_t *in, int s, int margin);
  // Box mean of the 8- or 16-bit pixels in buffer (room for 32-bit values); returns 4 when the
  // buffer now holds 32-bit means, the input width when it is left unchanged.
  int BoxFilterFrame(uint8_t *buffer, int s);
  int BoxFilterFrame(uint16_t *buffer, int s);
  // The same box mean for a frame of 32-bit pixels no larger than 65535 (a 16-bit frame not yet
  // narrowed): returns 4, also when the frame is left unchanged.
  int BoxFilterClippedFrame(uint32_t *buffer, int s);
  // Box mean over (2 halfWidth + 1)^2 signed 32-bit pixels of a frame of rows x columns, summed
  // in 64 bits, for readers with a box rule of their own. Returns 4; the frame is left unchanged
  // for halfWidth < 1, a box larger than the frame or no memory.
  static int BoxFilterFrame(int32_t *buffer, int rows, int columns, int halfWidth);

  // --- members that the dialogs, the display and the vendor readers use directly -----------
  DI::DiffractionImage FrameImage;
  double Radius = 1000.0;
  bool BoxFilter = true;
  bool MedianFilter = false;
  double MaxFrameOffsetAngle = 0.017453292222222222;
  bool Plot1D = false;
  int ThresholdBackground = 0;
  ScanStruct Scans[MaxScans];
  int TrimOffWidth = 0;
  double *Plot1DMaximum = nullptr;
  double *Plot1DAverage = nullptr;
  int *Plot1DCounts = nullptr;
  int NumberOfPlot1DBins = 0;
  double Plot1DTwoThetaRange[2] = {0, 0};
  double Plot1DAverageRange[2] = {0, 0};
  double Plot1DMaximumRange[2] = {0, 0};

protected:
  vtkDiffractionImageReader();
  ~vtkDiffractionImageReader() override;

  void ExecuteInformation() override;
  void ExecuteDataWithInformation(vtkDataObject *output, vtkInformation *outInfo) override;

  // Error codes are sticky (set here, by a vendor reader or through Fail).
  using vtkReciprocalVolumeReader::Fail;
  // Also keeps the text of the first failure, for the user.
  void Fail(unsigned long code, const std::string &text);
  // For ReadOrientationMatrix: `read` as its result; an orientation file that was named but gave
  // no matrix fails (FileFormatError, with why). No file named is no failure: the volume then has
  // no axes.
  bool OrientationFileRead(bool read, const char *path, const std::string &why);
  // Reports a failure to the user through the installed reporter (calling thread only).
  void ReportError(const char *text);
  // Shows the failure text once, after a pass (calling thread only).
  void ReportFailure() override;
  // A frame read gave nothing: the failure names the frame unless the reader named one already.
  void FrameReadFailed(int k, int s);

  // Checks the geometry of scan s; false (error code set, the text naming the scan's first frame)
  // for values that would divide by zero, give no defined geometry or no instrument has.
  bool ValidateScan(int s);
  // Name of the first frame of scan s, for the failure texts; empty when none can be formed.
  virtual std::string ScanName(int s);
  // "Scan 2 (its first frame) cannot be used: " followed by why.
  std::string ScanRefusalText(int s, const std::string &why);
  std::string SeriesText() override;
  double *GetScanBounds(int s) override { return this->Scans[s].ScanBounds; }
  void FitVolumeToTargetSize();
  // Appends a hit to frame k of scan s: inside the mapping to the calling thread's chunk (of
  // the scan it maps only), outside it to the frame's own list.
  bool AppendHit(int s, int k, const FrameVoxelMapping &hit);
  // Voxel point h turned by the goniometer of scan s to the scan angle (sin, cos): M(a) h.
  void RotateToLab(double out[3], double sinA, double cosA, const double h[3], int s) const;
  // Frame k of scan s that holds the scan angle (sin, cos), brought into the scan's range, with
  // the angle's position within the frame (0 to 1) in offset; false outside the scan, also for
  // positions between -1 and 0 (the position is floored, not truncated).
  bool FrameOfAngle(double sinA, double cosA, int s, int &k, double &offset) const;
  // True when a hit at (row, column) keeps TrimOffWidth pixels from every edge of the frame.
  bool InsideTrim(int s, float row, float column) const;
  // Records voxel point h at (row, column) of frame k of scan s: the trim test, the voxel index
  // and AppendHit; false when it is not recorded.
  bool RecordHit(int s, int k, const double h[3], double row, double column);
  // Name of file `number` of a scan, for ReadScanInfo; false ("File does not exist: ",
  // FileNotFoundError) when no name can be formed.
  bool ScanFrameName(const ScanStruct &scan, int number, std::string &name);
  // Name of frame k of scan s, for ReadFrame; false (FileNotFoundError) when there is none or
  // no buffer to read it into.
  bool FrameName(int k, int s, const void *buffer, std::string &name);
  // A failure with its text for the user and the error macro (which names this reader).
  void Refuse(unsigned long code, const std::string &text);
  // "rows x columns", for the texts of frames of another size.
  static std::string SizeText(long long rows, long long columns)
  {
    return std::to_string(rows) + " x " + std::to_string(columns);
  }
  // For ReadScanInfo: false (CannotOpenFileError, a message naming the file, the field and its
  // value) when the geometry from the header of `name` holds a value no instrument has, or words
  // that give no number (`noNumber`, ScanGeometryCheck::Geometry); the header's own words for a
  // field, where given, are shown in place of its value. Without `withStep` the increment and end
  // angle, which the scan's other frames give, are not judged; `lengthsInMm`: the header's lengths
  // are millimetres.
  bool CheckHeaderGeometry(const ScanStruct &scan, const std::string &name,
                           const ScanGeometryCheck::Texts &written = ScanGeometryCheck::Texts(),
                           const ScanGeometryCheck::Texts &noNumber = ScanGeometryCheck::Texts(),
                           bool withStep = true, bool lengthsInMm = false);
  // For ReadScanInfo: false (CannotOpenFileError, a message naming the odd frame, or every frame
  // read, with the field and the values) when the frames of a scan of `frames` frames disagree
  // (ScanConsistency::CompareScan; scan.Frames holds the first).
  bool CheckScanConsistency(const ScanConsistency::Scan &scan, int frames, const ScanConsistency::FrameRead &read);
  // Voxel index of voxel point h, or -1 when it lies outside the volume.
  long long VoxelIndexOf(const double h[3]) const;
  int HitCount(int s, int k) const;
  // The hits of frame k of scan s that the mapping filed under chunk c.
  const FrameVoxelMapping *ChunkHitsOf(int s, int k, int c, int &count) const;
  // Folds hits into the volume from the last to the first.
  template <typename T> void ResampleList(const FrameVoxelMapping *items, int count, const T *frame,
                                          unsigned short *volume, unsigned char *counts, int s);
  void ComputePlotBins(int s);
  void ComputeDetectorShell(int s);
  void FrameStage(unsigned short *volume, unsigned char *counts);

  // Fixed rotations of a scan, M(a) = Left * R(Axis, a) * Right, and the cached detector limits.
  struct ScanKinematics {
    double Left[9];
    double Axis[3];
    double Right[9];
    double TanLimits[4];
    // Squared distances from the origin between which the detector records anything.
    double Shell2[2] = {0, 0};
    // The scan's angular range as a cone around its middle angle: cos and sin of the middle,
    // cos of half the range; RangeTest false for a range of a full turn or more.
    double MidCos = 1, MidSin = 0, HalfCos = -1;
    // Set with the mapping lists: the Ewald radius, (2 radius)^2, Left's first row . Axis.
    double Radius = 0, Limit2 = 0, LeftAxis = 0;
    bool RangeTest = false;
    bool Valid = false;
  };
  ScanKinematics Kinematics[MaxScans];

  // m_framePixelToVoxelMappingList[s]: NumberOfFrames lists of the hits filed outside the
  // mapping. MappingBlocks[s]: MappingChunks blocks (null for a chunk without hits) of the hits
  // the mapping found in each chunk (a band of rows of one z plane, MappingBands bands a plane);
  // a frame's hits, taken in chunk order, run through the volume in memory order.
  FrameVoxelMappingList *m_framePixelToVoxelMappingList[MaxScans] = {};
  FrameVoxelMappingBlock **MappingBlocks[MaxScans] = {};
  // Memory of the blocks of every scan.
  FrameVoxelMappingStore MappingStore;
  int MappingChunks = 1;
  int MappingBands = 1;
  // Scans whose geometry the information pass derived; scans added later are not mapped.
  int MappedScans = 0;
  std::atomic<bool> MappingFailed{false};

  std::vector<int> PlotBins;
  int PlotBinsScan = -1;
  std::string FrameFileName;
  std::string FrameProblem;
  mutable std::mutex FailureMutex;
  std::string FailureText;
  bool FailureReported = false;

private:
  vtkDiffractionImageReader(const vtkDiffractionImageReader &) = delete;
  void operator=(const vtkDiffractionImageReader &) = delete;
};

#endif
