// Oxford frames: not read yet. The header is refused, so no pixels are ever delivered.
#include "DiffractionImage.h"

namespace DI {

void DiffractionImage::readOxfordHeader() { m_format = "UNKNOWN"; }

void DiffractionImage::readOxfordImage()
{
  readOxfordHeader();
}

} // namespace DI
