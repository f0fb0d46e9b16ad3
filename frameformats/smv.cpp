#include "DiffractionImage.h"
namespace DI {
void DiffractionImage::readSmvHeader() { m_format = "UNKNOWN"; }
void DiffractionImage::readSaturnHeader() { m_format = "UNKNOWN"; }
void DiffractionImage::readDtrekHeader() { m_format = "UNKNOWN"; }
void DiffractionImage::readSmvImage() { readSmvHeader(); }
void DiffractionImage::readSaturnImage() { readSaturnHeader(); }
void DiffractionImage::readDtrekImage() { readDtrekHeader(); }
}
