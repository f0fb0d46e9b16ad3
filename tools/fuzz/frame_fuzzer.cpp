// libFuzzer target of the frame library: the input becomes a frame file, which is read as a
// header and as pixels. Any sanitizer report or uncaught exception is a finding.
#include "DiffractionImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // ".pck" lets a MAR300 image plate, recognised partly by its name, be read as one.
  static const std::string path = "/tmp/ruvex_frame_fuzz_" + std::to_string(getpid()) + ".pck";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  DI::DiffractionImage d;
  try {
    d.readHeader(path);
  } catch (const DI::DiffractionImageException &) {
  }
  try {
    d.readImage(path);
    if (d.hasImage()) {
      // Every value the dimensions promise must be there.
      const int32_t *img = d.getImage();
      volatile int64_t sum = 0;
      for (int64_t i = 0; i < int64_t(d.getWidth()) * d.getHeight(); ++i)
        sum = sum + img[i];
    }
  } catch (const DI::DiffractionImageException &) {
    if (d.hasImage())
      __builtin_trap();   // a failed read must not leave pixels behind
  }
  return 0;
}
