// Placeholder: the frame record is being written.
#include "DiffractionImage.h"
#include <cstdio>

namespace DI {
DiffractionImageException::DiffractionImageException(const std::string &msg) : message(msg)
{
  std::printf("Exception: %s \n", message.c_str());
}
DiffractionImage::DiffractionImage() { reset(); }
DiffractionImage::~DiffractionImage() = default;
void DiffractionImage::reset() { m_image.reset(); m_format.clear(); }
HeaderStatus DiffractionImage::readHeader(const std::string &) { m_format = "UNKNOWN"; return UnsupportedFormat; }
void DiffractionImage::readImage(const std::string &) { m_image.reset(); }
int32_t *DiffractionImage::getImage()
{
  if (!m_image) throw DiffractionImageException("image is NULL");
  return m_image.get();
}
} // namespace DI
