// Stoe X-Area frames in the frame record: the image header's geometry and the pixels, through the
// X-Area file module.
#include "DiffractionImage.h"
#include "StoeXArea.h"

namespace DI {

void DiffractionImage::readStoeHeader()
{
  std::unique_ptr<XAreaImageHeader> h = readXImageHeader(m_fileName);
  if (!h) {
    m_format = "UNKNOWN";
    return;
  }
  m_width = h->width();
  m_height = h->height();
  m_beamCenterX = float(h->beamCenterX());
  m_beamCenterY = float(h->beamCenterY());
  m_distance = float(h->distance() * 0.1);
  m_pixelSizeX = float(h->pixelSize() * 0.1);
  m_pixelSizeY = m_pixelSizeX;
  m_wavelength = float(h->wavelength());
  m_twoTheta = float(h->twoTheta());
  m_omega = float(h->omega());
  m_phi = float(h->phi());
  m_chi = float(h->chi() + 270.0);
  // The headers give the frame's position only, so start and end are equal.
  switch (h->scanAxis()) {
  case 0:
    m_rotationAxis = "phi";
    m_oscillationStart = m_oscillationEnd = m_phi;
    break;
  case 1:
    m_rotationAxis = "omega";
    m_oscillationStart = m_oscillationEnd = m_omega;
    break;
  default:
    break;
  }
  m_manufacturer = "stoe";
}

void DiffractionImage::readStoeImage()
{
  readStoeHeader();
  if (m_format == "UNKNOWN") return;
  std::unique_ptr<XAreaImage> frame = readXImage(m_fileName);
  if (!frame) return;
  // The pixels are those of the header just read; a file changed in between is not mixed in.
  if (frame->header.width() != m_width || frame->header.height() != m_height) return;
  size_t count = 0;
  if (!pixelCount(m_width, m_height, count)) throw DiffractionImageException("error allocating image");
  std::unique_ptr<int32_t[]> pixels = frame->takeInt32Pixels();
  if (!pixels) throw DiffractionImageException("error allocating image");
  adoptImage(std::move(pixels));
}

} // namespace DI
