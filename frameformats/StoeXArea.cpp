#include "StoeXArea.h"

#include "ByteDelta.h"
#include "FrameIo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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

// Prints the library's message and gives the reason in words.
void fail(const char *message, std::string *why, const std::string &words)
{
  say(message);
  if (why)
    *why = words;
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
  int64_t entry; // file offset of the block's table entry
};

// The first entry whose name field starts with `name` including its terminating zero.
const uint8_t *findEntry(const std::vector<uint8_t> &toc, const char *name, size_t nameBytes)
{
  for (size_t at = 0; at + TocEntrySize <= toc.size(); at += TocEntrySize)
    if (std::memcmp(toc.data() + at, name, nameBytes) == 0) return toc.data() + at;
  return nullptr;
}

Block blockOf(const std::vector<uint8_t> &toc, const uint8_t *entry)
{
  return {loadLEInt32(entry + TocLengthOffset), loadLEInt32(entry + TocPositionOffset),
          FileHeaderSize + (entry - toc.data())};
}

// "its image header position 0 (byte 180)", naming the word of the block's table entry.
std::string positionText(const char *block, const Block &b)
{
  return std::string("its ") + block + " position " + std::to_string(b.position) + " (byte " +
         std::to_string(b.entry + TocPositionOffset) + ")";
}

std::string lengthText(const char *block, const Block &b)
{
  return std::string("its ") + block + " length of " + bytesText(b.length) + " (byte " +
         std::to_string(b.entry + TocLengthOffset) + ")";
}

// "its table of contents of 3 entries (byte 72)"
std::string tableText(const std::vector<uint8_t> &toc)
{
  const size_t n = toc.size() / TocEntrySize;
  return "its table of contents of " + std::to_string(n) + (n == 1 ? " entry" : " entries") + " (byte " +
         std::to_string(TocCountOffset) + ")";
}

// Why a block that starts inside the file header and table of contents cannot be read there;
// empty for one that starts after them. The table runs up to its last entry that is read (the
// image header's, the image block's): a block that starts after that entry blames the count of
// entries ("its table of contents of 16 entries (byte 72) ends at byte 743, past its image header
// position 240 (byte 180)"), one that starts before it its own position ("its image block
// position 0 (byte 220) lies inside the file header and table of contents, bytes 0 to 223").
std::string insideTable(const char *name, const Block &b, const std::vector<uint8_t> &toc, int64_t usedEnd)
{
  const int64_t tocEnd = FileHeaderSize + int64_t(toc.size());
  if (b.position < 0 || b.position >= tocEnd)
    return std::string();
  if (b.position >= usedEnd)
    return tableText(toc) + " ends at byte " + std::to_string(tocEnd - 1) + ", past " + positionText(name, b);
  return positionText(name, b) + " lies inside the file header and table of contents, bytes 0 to " +
         std::to_string(tocEnd - 1);
}

// The file offset after the last of these blocks' table entries.
int64_t entriesEnd(std::initializer_list<const Block *> blocks)
{
  int64_t end = FileHeaderSize;
  for (const Block *b : blocks)
    if (b)
      end = std::max(end, b->entry + TocEntrySize);
  return end;
}

// Steps 1 to 4 shared by both reads: the file header, the table of contents and the image header.
// Leaves the table in `toc` and the file size in `fileSize`.
std::unique_ptr<XAreaImageHeader> readHeaderPart(File &file, std::vector<uint8_t> &toc, int64_t &fileSize,
                                                 Block &headerBlock, std::string *why)
{
  if (!file.f) {
    fail(" readXImage(): unable to open file ", why, "the file cannot be opened");
    return nullptr;
  }
  fileSize = fileSizeOf(file.f);
  uint8_t head[FileHeaderSize];
  if (!file.read(head, sizeof head)) {
    fail(" readXImage(): not stoe xfile ", why, headerNotHeldText(fileSize, "file header", 0, FileHeaderSize - 1));
    return nullptr;
  }
  if (std::memcmp(head, Signature, sizeof Signature) != 0) {
    fail(" readXImage(): not stoe xfile ", why, "it does not begin with the X-Area signature STOE_XFILE");
    return nullptr;
  }

  // The count is checked against the file before anything is allocated for it.
  const int32_t count = loadLEInt32(head + TocCountOffset);
  const std::string tocTooLong = "its table of contents of " + std::to_string(count) + " entries (byte " +
                                 std::to_string(TocCountOffset) + ") does not fit the file of " +
                                 bytesText(fileSize);
  if (count < 0 || fileSize < 0 ||
      int64_t(count) * TocEntrySize > fileSize - FileHeaderSize) {
    fail(" readXImage(): error reading toc ", why, tocTooLong);
    return nullptr;
  }
  try {
    toc.assign(size_t(count) * TocEntrySize, 0);
  } catch (const std::bad_alloc &) {
    fail(" readXImage(): no memory ", why, "no memory for its table of contents");
    return nullptr;
  }
  if (!file.read(toc.data(), toc.size())) {
    fail(" readXImage(): error reading toc ", why, tocTooLong);
    return nullptr;
  }

  const uint8_t *entry = findEntry(toc, ImageHeaderName, sizeof ImageHeaderName);
  if (!entry) {
    fail(" readXImage(): the file contains no image header", why, tableText(toc) + " names no image header");
    return nullptr;
  }
  const Block block = blockOf(toc, entry);
  headerBlock = block;
  // The image header lies after the file header and the table of contents.
  const uint8_t *imageEntry = findEntry(toc, ImageDataName, sizeof ImageDataName);
  const Block image = imageEntry ? blockOf(toc, imageEntry) : Block{};
  if (const std::string inside =
        insideTable("image header", block, toc, entriesEnd({&block, imageEntry ? &image : nullptr}));
      !inside.empty()) {
    fail(" readXImage(): bad seek for image header ", why, inside);
    return nullptr;
  }
  if (block.position < 0 || block.position > fileSize || !file.seek(block.position)) {
    fail(" readXImage(): bad seek for image header ", why,
         positionText("image header", block) + " lies outside the file of " + bytesText(fileSize));
    return nullptr;
  }
  // Only the first 400 bytes of a longer block are read; a block too short for the fields, or
  // one that runs past the end of the file, is corrupt.
  auto header = std::make_unique<XAreaImageHeader>();
  const int64_t wanted = block.length < XAreaImageHeader::Size ? block.length : XAreaImageHeader::Size;
  if (block.length < XAreaImageHeader::MinimumSize) {
    fail(" readXImage(): corrupt file ", why,
         lengthText("image header", block) + " is less than the " + bytesText(XAreaImageHeader::MinimumSize) +
           " of its fields");
    return nullptr;
  }
  if (block.length > fileSize - block.position || !file.read(header->bytes, size_t(wanted))) {
    fail(" readXImage(): corrupt file ", why,
         lengthText("image header", block) + " from byte " + std::to_string(block.position) +
           " runs past the end of the file of " + bytesText(fileSize));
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

namespace {

// The image block of a frame whose header has been read: its table entry and its place in the
// file (after the table of contents, clear of the image header block, inside the file). False
// after a failure (message printed, and *why).
bool imageBlockPlace(const std::vector<uint8_t> &toc, int64_t fileSize, const Block &headerBlock, Block &where,
                     std::string *why)
{
  const uint8_t *entry = findEntry(toc, ImageDataName, sizeof ImageDataName);
  if (!entry) {
    fail(" readXImage(): the file contains no image data ", why, tableText(toc) + " names no image block");
    return false;
  }
  where = blockOf(toc, entry);
  if (const std::string inside = insideTable("image block", where, toc, entriesEnd({&headerBlock, &where}));
      !inside.empty()) {
    fail(" readXImage(): bad seek for image data ", why, inside);
    return false;
  }
  if (where.position < 0 || where.position > fileSize) {
    fail(" readXImage(): bad seek for image data ", why,
         positionText("image block", where) + " lies outside the file of " + bytesText(fileSize));
    return false;
  }
  // The length is checked against the file before the block is allocated.
  if (where.length < 0 || where.length > fileSize - where.position) {
    fail(" readXImage(): corrupt file ", why,
         lengthText("image block", where) + " from byte " + std::to_string(where.position) +
           " runs past the end of the file of " + bytesText(fileSize));
    return false;
  }
  // Pixels are never read from the fields of the image header.
  const int64_t headerEnd = headerBlock.position + std::min<int64_t>(headerBlock.length, XAreaImageHeader::Size);
  if (where.length > 0 && where.position < headerEnd && headerBlock.position < where.position + where.length) {
    fail(" readXImage(): corrupt file ", why,
         "its image block, bytes " + std::to_string(where.position) + " to " +
           std::to_string(where.position + where.length - 1) + " (bytes " + std::to_string(where.entry + TocPositionOffset) +
           " and " + std::to_string(where.entry + TocLengthOffset) + "), overlaps its image header, bytes " +
           std::to_string(headerBlock.position) + " to " + std::to_string(headerEnd - 1));
    return false;
  }
  return true;
}

// Room in a plain image block for width x height pixels of the header's bytes per pixel, a depth
// already found to be read. False after a failure (message printed, and *why).
bool plainPixelsFit(const XAreaImageHeader &h, const Block &where, std::string *why)
{
  if (h.width() <= 0 || h.height() <= 0 ||
      uint64_t(h.width()) * uint64_t(h.height()) * uint64_t(h.bytesPerPixel()) > uint64_t(where.length)) {
    fail(" readXImage(): corrupt file ", why,
         "its image block of " + bytesText(where.length) + " does not hold " + std::to_string(h.width()) + " x " +
           std::to_string(h.height()) + " pixels of " + bytesText(h.bytesPerPixel()));
    return false;
  }
  return true;
}

} // namespace

std::string XAreaImageHeader::depthProblem() const
{
  const int32_t d = pixelDepth();
  if (d == 7 || d == 8 || d == 15 || d == 16 || d == 31 || d == 32)
    return std::string();
  return "its pixel depth of " + std::to_string(d) + (d == 1 ? " bit" : " bits") +
         " (image header byte 4) is none that is read: 8, 16 or 32 bits (or 7, 15 or 31 for the same)";
}

std::unique_ptr<XAreaImageHeader> readXImageHeader(const std::string &path, std::string *why,
                                                   std::string *blockProblem)
{
  File file(path);
  std::vector<uint8_t> toc;
  int64_t fileSize = 0;
  Block headerBlock{}, where{};
  std::unique_ptr<XAreaImageHeader> h = readHeaderPart(file, toc, fileSize, headerBlock, why);
  if (h && blockProblem) {
    blockProblem->clear();
    if (imageBlockPlace(toc, fileSize, headerBlock, where, blockProblem) && !h->isPacked())
      plainPixelsFit(*h, where, blockProblem);
  }
  return h;
}

std::unique_ptr<XAreaImage> readXImage(const std::string &path, std::string *why)
{
  std::unique_ptr<XAreaImage> image;
  std::vector<uint8_t> block;
  {
    File file(path);
    std::vector<uint8_t> toc;
    int64_t fileSize = 0;
    Block headerBlock{}, where{};
    std::unique_ptr<XAreaImageHeader> header = readHeaderPart(file, toc, fileSize, headerBlock, why);
    if (!header || !imageBlockPlace(toc, fileSize, headerBlock, where, why))
      return nullptr;
    // A plain block holds its pixels in a depth that is read.
    if (!header->isPacked()) {
      if (const std::string depth = header->depthProblem(); !depth.empty()) {
        fail(" readXImage(): corrupt file ", why, depth);
        return nullptr;
      }
      if (!plainPixelsFit(*header, where, why))
        return nullptr;
    }
    if (!file.seek(where.position)) {
      fail(" readXImage(): bad seek for image data ", why,
           positionText("image block", where) + " cannot be reached in the file of " + bytesText(fileSize));
      return nullptr;
    }
    try {
      block.resize(size_t(where.length));
    } catch (const std::bad_alloc &) {
      fail(" readXImage(): no memory ", why, "no memory for its image block of " + bytesText(where.length));
      return nullptr;
    }
    if (!file.read(block.data(), block.size())) {
      fail(" readXImage(): corrupt file ", why, "its image block cannot be read");
      return nullptr;
    }
    image = std::make_unique<XAreaImage>();
    image->header = *header;
  }

  const XAreaImageHeader &h = image->header;
  if (h.isPacked()) {
    image->values = uncompressImage(block.data(), block.size(), h.width(), h.height(),
                                    h.overflow16Count(), h.overflow32Count());
    if (!image->values) {
      if (why)
        *why = "its packed image block of " + bytesText(int64_t(block.size())) + " does not decode to " +
               std::to_string(h.width()) + " x " + std::to_string(h.height()) + " pixels";
      return nullptr;
    }
    image->decoded = true;
    return image;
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
