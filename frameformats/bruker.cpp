// Bruker frames: not read yet. The header is refused, so no pixels are ever delivered.
#include "DiffractionImage.h"

namespace DI {

void DiffractionImage::readBrukerHeader() { m_format = "UNKNOWN"; }

void DiffractionImage::readBrukerImage()
{
  readBrukerHeader();
}

} // namespace DI
