// libFuzzer target: any byte string, written to a file, is read as a Bruker frame of a series: the
// scan header, the layout and the pixels with their overflow tables.
#include "BrukerFrameFormat.h"
#include "FuzzFile.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string path = fuzz::ScratchPath(".sfrm");
  if (!fuzz::WriteInput(path, data, size))
    return 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file)
    return 0;
  const long long fileSize = BrukerFrame::FileSize(file.get());
  BrukerFrame::Header header;
  if (!header.Read(file.get(), BrukerFrame::ScanRecords))
    return 0;
  BrukerFrame::ScanHeader scan;
  BrukerFrame::Layout layout;
  std::string message;
  BrukerFrame::ParseScanHeader(header, fileSize, scan, message);
  if (!BrukerFrame::ParseLayout(header, fileSize, layout, message))
    return 0;
  // The layout promises no more pixels than the file holds bytes.
  std::vector<uint32_t> pixels(layout.PixelCount());
  BrukerFrame::ReadPixels(file.get(), layout, pixels.data(), message);
  BrukerFrame::NarrowTo16(pixels.data(), pixels.size());
  return 0;
}
