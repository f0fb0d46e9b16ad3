// vtkDiffractionImageReader: the box and median filters of a scan's frames (FrameFilters) and
// the transposing of square frames.
#include "vtkDiffractionImageReader.h"

#include "FrameFilters.h"

#include <utility>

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
  return FrameFilters::BoxFilter(buffer, this->Scans[s].Rows, this->Scans[s].Columns,
                                 FrameFilters::BoxHalfWidth(this->Scans[s].PixelsPerVoxel), 65535);
}

int vtkDiffractionImageReader::BoxFilterFrame(int32_t *buffer, int rows, int columns, int halfWidth)
{
  return FrameFilters::BoxFilter(buffer, rows, columns, halfWidth, 0x7fffffff);
}

template <typename T>
bool vtkDiffractionImageReader::TransposeSquareFrame(T *buffer, int rows, int columns)
{
  if (rows != columns || !buffer)
    return false;
  const size_t n = static_cast<size_t>(rows);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      std::swap(buffer[i * n + j], buffer[j * n + i]);
  return true;
}

template bool vtkDiffractionImageReader::TransposeSquareFrame(uint8_t *, int, int);
template bool vtkDiffractionImageReader::TransposeSquareFrame(uint16_t *, int, int);
template bool vtkDiffractionImageReader::TransposeSquareFrame(uint32_t *, int, int);
