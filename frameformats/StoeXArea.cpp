#include "StoeXArea.h"

#include "ByteDelta.h"
#include "FrameIo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sys/types.h>

namespace DI {

namespace {

constexpr int FileHeaderSize = 104;
constexpr int TocCountOffset = 72;
constexpr int TocEntrySize = 40;
constexpr int TocLengthOffset = 24;
constexpr int TocPositionOffset = 36;
const char Signature[11] = "STOE_XFILE";  // with its terminating zero: 11 bytes
const char ImageHeaderName[13] = "XArea_ImgHdr";
const char ImageDataName[12] = "XArea_Image";

void say(const char *message)
{
  std::printf("%s", message);
  std::fflush(stdout);
}

struct File {
  std::FILE *f;
  FileCloser closer;
  explicit File(const std::string &path) : f(openRegularFile(path)), closer(f) {}
  bool seek(int64_t pos) { return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }
  bool read(void *dst, size_t n) { return std::fread(dst, 1, n, f) == n; }
};

struct Block {
  int64_t length;
  int64_t position;
};

// The first entry whose name field starts with `name` including its terminating zero.
const uint8_t *findEntry(const std::vector<uint8_t> &toc, const char *name, size_t nameBytes)
{
  for (size_t at = 0; at + TocEntrySize <= toc.size(); at += TocEntrySize)
    if (std::memcmp(toc.data() + at, name, nameBytes) == 0) return toc.data() + at;
  return nullptr;
}

Block blockOf(const uint8_t *entry)
{
  return {loadLEInt32(entry + TocLengthOffset), loadLEInt32(entry + TocPositionOffset)};
}

// Steps 1 to 4 shared by both reads: the file header, the table of contents and the image header.
// Leaves the table in `toc` and the file size in `fileSize`.
std::unique_ptr<XAreaImageHeader> readHeaderPart(File &file, std::vector<uint8_t> &toc, int64_t &fileSize)
{
  if (!file.f) {
    say(" readXImage(): unable to open file ");
    return nullptr;
  }
  fileSize = fileSizeOf(file.f);
  uint8_t head[FileHeaderSize];
  if (!file.read(head, sizeof head) || std::memcmp(head, Signature, sizeof Signature) != 0) {
    say(" readXImage(): not stoe xfile ");
    return nullptr;
  }

  // The count is checked against the file before anything is allocated for it.
  const int32_t count = loadLEInt32(head + TocCountOffset);
  if (count < 0 || fileSize < 0 ||
      int64_t(count) * TocEntrySize > fileSize - FileHeaderSize) {
    say(" readXImage(): error reading toc ");
    return nullptr;
  }
  try {
    toc.assign(size_t(count) * TocEntrySize, 0);
  } catch (const std::bad_alloc &) {
    say(" readXImage(): no memory ");
    return nullptr;
  }
  if (!file.read(toc.data(), toc.size())) {
    say(" readXImage(): error reading toc ");
    return nullptr;
  }

  const uint8_t *entry = findEntry(toc, ImageHeaderName, sizeof ImageHeaderName);
  if (!entry) {
    say(" readXImage(): the file contains no image header");
    return nullptr;
  }
  const Block block = blockOf(entry);
  if (block.position < 0 || block.position > fileSize || !file.seek(block.position)) {
    say(" readXImage(): bad seek for image header ");
    return nullptr;
  }
  // Only the first 400 bytes of a longer block are read; a block too short for the fields, or
  // one that runs past the end of the file, is corrupt.
  auto header = std::make_unique<XAreaImageHeader>();
  const int64_t wanted = block.length < XAreaImageHeader::Size ? block.length : XAreaImageHeader::Size;
  if (block.length < XAreaImageHeader::MinimumSize || block.length > fileSize - block.position ||
      !file.read(header->bytes, size_t(wanted))) {
    say(" readXImage(): corrupt file ");
    return nullptr;
  }
  return header;
}

} // namespace

int32_t XAreaImageHeader::intAt(int offset) const { return loadLEInt32(bytes + offset); }

double XAreaImageHeader::doubleAt(int offset) const { return loadLEDouble(bytes + offset); }

int32_t XAreaImageHeader::bytesPerPixel() const { return int32_t((int64_t(pixelDepth()) + 1) / 8); }

double XAreaImageHeader::beamCenterX() const { return double(int64_t(x0()) + x1()) / 2.0; }

double XAreaImageHeader::beamCenterY() const { return double(int64_t(y0()) + y1()) / 2.0; }

std::unique_ptr<int32_t[]> XAreaImage::takeInt32Pixels()
{
  if (decoded) return std::move(values);
  const int32_t bpp = header.bytesPerPixel();
  if (header.width() <= 0 || header.height() <= 0 || (bpp != 1 && bpp != 2 && bpp != 4)) return nullptr;
  const size_t n = size_t(header.width()) * size_t(header.height());
  if (raw.size() / size_t(bpp) < n) return nullptr;
  std::unique_ptr<int32_t[]> out(new (std::nothrow) int32_t[n]);
  if (!out) return nullptr;
  const uint8_t *p = raw.data();
  for (size_t i = 0; i < n; ++i) {
    if (bpp == 1)
      out[i] = p[i];
    else if (bpp == 2)
      out[i] = loadLE16(p + 2 * i);
    else
      out[i] = loadLEInt32(p + 4 * i);
  }
  return out;
}

std::unique_ptr<XAreaImageHeader> readXImageHeader(const std::string &path)
{
  File file(path);
  std::vector<uint8_t> toc;
  int64_t fileSize = 0;
  return readHeaderPart(file, toc, fileSize);
}

std::unique_ptr<XAreaImage> readXImage(const std::string &path)
{
  std::unique_ptr<XAreaImage> image;
  std::vector<uint8_t> block;
  {
    File file(path);
    std::vector<uint8_t> toc;
    int64_t fileSize = 0;
    std::unique_ptr<XAreaImageHeader> header = readHeaderPart(file, toc, fileSize);
    if (!header) return nullptr;

    const uint8_t *entry = findEntry(toc, ImageDataName, sizeof ImageDataName);
    if (!entry) {
      say(" readXImage(): the file contains no image data ");
      return nullptr;
    }
    const Block where = blockOf(entry);
    if (where.position < 0 || where.position > fileSize || !file.seek(where.position)) {
      say(" readXImage(): bad seek for image data ");
      return nullptr;
    }
    // The length is checked against the file before the block is allocated.
    if (where.length < 0 || where.length > fileSize - where.position) {
      say(" readXImage(): corrupt file ");
      return nullptr;
    }
    try {
      block.resize(size_t(where.length));
    } catch (const std::bad_alloc &) {
      say(" readXImage(): no memory ");
      return nullptr;
    }
    if (!file.read(block.data(), block.size())) {
      say(" readXImage(): corrupt file ");
      return nullptr;
    }
    image = std::make_unique<XAreaImage>();
    image->header = *header;
  }

  const XAreaImageHeader &h = image->header;
  if (h.isPacked()) {
    image->values = uncompressImage(block.data(), block.size(), h.width(), h.height(),
                                    h.overflow16Count(), h.overflow32Count());
    if (!image->values) return nullptr;
    image->decoded = true;
    return image;
  }

  // A plain block must hold width x height pixels of a size the readers can widen.
  const int32_t bpp = h.bytesPerPixel();
  if (h.width() <= 0 || h.height() <= 0 || (bpp != 1 && bpp != 2 && bpp != 4) ||
      uint64_t(h.width()) * uint64_t(h.height()) * uint64_t(bpp) > block.size()) {
    say(" readXImage(): corrupt file ");
    return nullptr;
  }
  image->raw = std::move(block);
  return image;
}

std::unique_ptr<int32_t[]> uncompressImage(const uint8_t *block, size_t length, int32_t width,
                                           int32_t height, int32_t n16, int32_t n32)
{
  // Codes and both tables must lie inside the block.
  const uint64_t count = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
  if (count == 0 || n16 < 0 || n32 < 0 ||
      count + 2 * uint64_t(n16) + 4 * uint64_t(n32) > length) {
    say(" uncompressImage(): corrupt imagedata ");
    return nullptr;
  }
  std::unique_ptr<int32_t[]> out(new (std::nothrow) int32_t[count]);
  if (!out) {
    say(" uncompressImage(): no memory");
    return nullptr;
  }
  const uint8_t *table16 = block + count;
  const uint8_t *table32 = table16 + 2 * size_t(n16);
  // Negative pixels are kept: the Stoe readers take the values as they are.
  size_t used16 = 0, used32 = 0;
  if (!decodeByteDeltas(block, size_t(count), table16, size_t(n16), table32, size_t(n32), out.get(),
                        used16, used32)) {
    // A code asked for an overflow value beyond its table.
    say(" uncompressImage(): corrupt imagedata ");
    return nullptr;
  }
  if (used16 != size_t(n16) || used32 != size_t(n32)) say(" uncompressImage(): corrupt imagedata ");
  return out;
}

} // namespace DI
