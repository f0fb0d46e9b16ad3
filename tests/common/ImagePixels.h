// Reading a frame in the frame-record tests: the header (asserted to read) and the pixels.
#ifndef RUVEX_TEST_IMAGEPIXELS_H
#define RUVEX_TEST_IMAGEPIXELS_H

#include "DiffractionImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

inline void readHeaderOf(DI::DiffractionImage &d, const std::string &path)
{
  ASSERT_EQ(d.readHeader(path), DI::HeaderOk);
}

// The pixels held by d, or an empty vector when it holds none.
inline std::vector<int32_t> pixelsOf(DI::DiffractionImage &d)
{
  if (!d.hasImage()) return {};
  const int32_t *p = d.getImage();
  return std::vector<int32_t>(p, p + size_t(d.getWidth()) * size_t(d.getHeight()));
}

// Reads the frame at path first.
inline std::vector<int32_t> pixelsOf(DI::DiffractionImage &d, const std::string &path)
{
  d.readImage(path);
  return pixelsOf(d);
}

} // namespace fixture

#endif
