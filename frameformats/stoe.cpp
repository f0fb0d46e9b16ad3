// Stoe frames: not read yet. The header is refused, so no pixels are ever delivered.
#include "DiffractionImage.h"

namespace DI {

void DiffractionImage::readStoeHeader() { m_format = "UNKNOWN"; }

void DiffractionImage::readStoeImage()
{
  readStoeHeader();
}

} // namespace DI
