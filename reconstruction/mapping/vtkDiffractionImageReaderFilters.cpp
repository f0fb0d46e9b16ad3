// vtkDiffractionImageReader: the box and median filters of a scan's frames (FrameFilters).
#include "vtkDiffractionImageReader.h"

#include "FrameFilters.h"

#include <utility>

// Hands a scan's frames to the FrameFilters routines with the frame size and box half width taken
// from the scan record, so Rows, Columns and PixelsPerVoxel must already describe the frame in the
// buffer.
int vtkDiffractionImageReader::MedianFilterFrame(uint16_t *out, const uint16_t *in, int s,
                                                 int margin)
{
  return FrameFilters::MedianFilter(out, in, this->Scans[s].Rows, this->Scans[s].Columns, margin);
}

int vtkDiffractionImageReader::MedianFilterFrame(uint32_t *out, const uint32_t *in, int s,
                                                 int margin)
{
  return FrameFilters::MedianFilter(out, in, this->Scans[s].Rows, this->Scans[s].Columns, margin);
}

int vtkDiffractionImageReader::BoxFilterFrame(uint8_t *buffer, int s)
{
  // The last argument is the largest value an 8-bit pixel can hold; the 16-bit overload passes
  // 65535 in its place.
  return FrameFilters::BoxFilter(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                                 FrameFilters::BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 255);
}

int vtkDiffractionImageReader::BoxFilterFrame(uint16_t *buffer, int s)
{
  return FrameFilters::BoxFilter(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                                 FrameFilters::BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 65535);
}

int vtkDiffractionImageReader::BoxFilterClippedFrame(uint32_t *buffer, int s)
{
  // The bound stays that of 16-bit pixels although the buffer is already 32 bits wide, because the
  // values were never widened beyond 65535.
  return FrameFilters::BoxFilter(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                                 FrameFilters::BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 65535);
}

int vtkDiffractionImageReader::BoxFilterFrame(int32_t *buffer, int rows, int columns, int halfWidth)
{
  // Being static, this overload has no scan record to consult, so size and half width come from
  // the caller; the bound is the largest signed 32-bit value.
  return FrameFilters::BoxFilter(buffer, rows, columns, halfWidth, 0x7fffffff);
}

