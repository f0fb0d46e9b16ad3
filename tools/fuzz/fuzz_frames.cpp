// libFuzzer target: any byte string, written to a file, is read as a frame header and as a frame.
#include "DiffractionImage.h"

#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // MAR300 files are known by this suffix.
  static const std::string path = fuzz::ScratchPath(".pck");
  if (!fuzz::WriteInput(path, data, size))
    return 0;

  DI::DiffractionImage image;
  try {
    image.readHeader(path);
  } catch (const DI::DiffractionImageException &) {
  }
  try {
    image.readImage(path);
    if (image.hasImage()) {
      // Touch every delivered pixel: the sanitizers see a buffer smaller than width x height.
      const int32_t *p = image.getImage();
      volatile int64_t sum = 0;
      const int64_t n = int64_t(image.getWidth()) * image.getHeight();
      for (int64_t i = 0; i < n; ++i)
        sum += p[i];
    }
  } catch (const DI::DiffractionImageException &) {
  }
  return 0;
}
