// Mar frames: not read yet. The header is refused, so no pixels are ever delivered.
#include "DiffractionImage.h"

namespace DI {

void DiffractionImage::readMarHeader() { m_format = "UNKNOWN"; }

void DiffractionImage::readMarImage()
{
  readMarHeader();
}

} // namespace DI
