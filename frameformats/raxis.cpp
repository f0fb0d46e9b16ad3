#include "DiffractionImage.h"
namespace DI {
void DiffractionImage::readRaxisFrameHeader() { m_format = "UNKNOWN"; }
void DiffractionImage::readRaxisFrameImage() { readRaxisFrameHeader(); }
}
