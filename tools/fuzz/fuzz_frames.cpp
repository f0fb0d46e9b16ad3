// libFuzzer target: any byte string, written to a file, is read as a frame header and as a frame,
// and as the text of a Stoe ".crs" orientation file.
#include "DiffractionImage.h"
#include "StoeCrsFile.h"

#include "FuzzFile.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // MAR300 files are known by this suffix.
  static const std::string path = fuzz::ScratchPath(".pck");
  if (!fuzz::WriteInput(path, data, size))
    return 0;

  {
    std::istringstream text(std::string(reinterpret_cast<const char *>(data), size));
    double a[3], b[3], c[3];
    std::string why;
    ReadCrsOrientationMatrix(text, a, b, c, &why);
  }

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
