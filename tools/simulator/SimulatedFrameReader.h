// Reads the simulator's frame files into the reconstruction (tests, benchmarks, demos).
// Header-only so that the simulator library itself needs no VTK; include it in one source file
// of an executable that links the reconstruction.
#ifndef RUVEX_SIMULATEDFRAMEREADER_H
#define RUVEX_SIMULATEDFRAMEREADER_H

#include "FrameSimulator.h"
#include "vtkDiffractionImageReader.h"

#include <vtkErrorCode.h>
#include <vtkObjectFactory.h>

#include <cstring>

// Feeds simulated frame files to the reconstruction in two stages. A scan record naming the files
// is filled from the header of its first frame, with angles turned from degrees to radians. Pixels
// are then fetched frame by frame, and each frame must have the size recorded for its scan. Both
// stages report trouble through Fail.
class SimulatedFrameReader : public vtkDiffractionImageReader {
public:
  static SimulatedFrameReader *New()
  {
    // Made with plain new, so VTK's base set-up has to be called by hand; the caller owns the
    // reference.
    auto *r = new SimulatedFrameReader;
    r->InitializeObjectBase();
    return r;
  }
  vtkTypeMacro(SimulatedFrameReader, vtkDiffractionImageReader);

  // A scan record for frames prefix + NNN + ".rvx", numbers first..last.
  static ScanStruct MakeScan(const std::string &prefix, int first, int last)
  {
    ScanStruct scan;
    scan.SetFilePrefix(prefix.c_str());
    // Must match the names WriteScan produces: frame 7 becomes prefix + "007.rvx".
    scan.SetFilePattern("%s%03d.rvx");
    scan.FirstFrameOnDisk = scan.FirstFrame = first;
    scan.LastFrameOnDisk = scan.LastFrame = last;
    return scan;
  }

  ScanStruct *ReadScanInfo(ScanStruct &scan) override
  {
    const char *name = this->ComputeFrameFileName(scan.FilePrefix, scan.FilePattern,
                                                  scan.FirstFrame);
    sim::FrameHeader h;
    // Null pixels ask for the header alone.
    if (!name || !sim::ReadFrame(name, h, nullptr)) {
      this->Fail(vtkErrorCode::FileNotFoundError);
      return nullptr;
    }
    const double rad = 3.14159265358979323846 / 180.0;
    scan.WaveLength = h.WaveLength;
    scan.SampleToDetectorDistance = h.Distance;
    scan.ScanAxis = h.Axis;
    scan.TwoTheta = h.TwoTheta * rad;
    scan.Omega = h.Omega * rad;
    scan.Phi = h.Phi * rad;
    scan.Chi = h.Chi * rad;
    scan.AngleIncrement = h.Increment * rad;
    scan.DetectorOrientation = h.Orientation;
    scan.BytesPerPixel = 2;
    scan.Rows = h.Rows;
    scan.Columns = h.Columns;
    scan.BeamCenterRow = h.BeamRow;
    scan.BeamCenterColumn = h.BeamColumn;
    scan.PixelSize = h.PixelSize;
    scan.Format = "RVXSIM";
    scan.NumberOfFrames = scan.LastFrame - scan.FirstFrame + 1;
    scan.StartAngle = h.Start * rad;
    // The end of the last frame, not its start: 90 frames of 1 degree from -45 end at +45.
    scan.EndAngle = scan.StartAngle + scan.NumberOfFrames * scan.AngleIncrement;
    // Null is returned on failure too, so callers must check the error code.
    return nullptr;
  }

  int ReadFrame(void *buffer, int k, int s, int filter) override
  {
    const char *name = this->SetFrameFileName(k, s);
    sim::FrameHeader h;
    // The copy below takes its length from the file, so a frame of another size is refused before
    // it reaches the buffer.
    if (!name || !sim::ReadFrame(name, h, &this->Pixels) || h.Rows != this->Scans[s].Rows ||
        h.Columns != this->Scans[s].Columns) {
      this->Fail(vtkErrorCode::CannotOpenFileError);
      return 0;
    }
    ++this->FramesRead;
    std::memcpy(buffer, this->Pixels.data(), this->Pixels.size() * sizeof(uint16_t));
    return 2;
  }

  // ReadFrame ignores its filter argument, so the pixels are the same for any filter.
  bool FilterChangesFrame(int) override { return false; }

  // Counts successful pixel reads only; header reads and failures leave it unchanged.
  int FramesRead = 0;

protected:
  SimulatedFrameReader() = default;
  // Scratch storage overwritten by each ReadFrame, so calls on one reader must not overlap.
  std::vector<uint16_t> Pixels;
};

#endif
