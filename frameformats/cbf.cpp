// Cbf frames: not read yet. The header is refused, so no pixels are ever delivered.
#include "DiffractionImage.h"

namespace DI {

void DiffractionImage::readCbfHeader() { m_format = "UNKNOWN"; }

void DiffractionImage::readCbfImage()
{
  readCbfHeader();
}

} // namespace DI
