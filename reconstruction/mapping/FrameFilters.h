// The frame filters of the frame-series readers, on frames of rows x columns pixels held row by
// row: the median of three along rows then columns, and the box mean. Plain C++ (the parts of a
// frame run on the OpenMP threads).
#ifndef RUVEX_FRAMEFILTERS_H
#define RUVEX_FRAMEFILTERS_H

#include <cstdint>

namespace FrameFilters {

// The median of three along each row, then the median of three of those along each column;
// pixels within `margin` (at least one) of an edge are 0, and so is a frame too small for any
// inside pixel. out may be in. Returns the pixel width, or 0 (out left untouched) when there is
// no memory for the few rows it needs. For uint16_t and uint32_t pixels.
template <typename T> int MedianFilter(T *out, const T *in, int rows, int columns, int margin);

// Half width of the box for a frame of the given pixels per voxel; 0 for no box.
int BoxHalfWidth(double pixelsPerVoxel);

// The mean over the (2 halfWidth + 1)^2 box around each pixel, the box held inside the frame
// (pixels near an edge take the mean of the nearest whole box), truncated towards zero, written
// over the frame as 32-bit values (the buffer has room for rows x columns of them). `largest`
// bounds the pixels' magnitude. Returns 4, or the input width when the frame is left as it is
// (halfWidth < 1, a box larger than the frame, no memory). For uint8_t, uint16_t, uint32_t and
// int32_t pixels.
template <typename T> int BoxFilter(T *buffer, int rows, int columns, int halfWidth, uint64_t largest);

} // namespace FrameFilters

#endif
