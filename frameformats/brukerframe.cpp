// Bruker frame module: reads a format-86 or format-100 frame with its overflow and underflow tables.
#include "brukerframe.h"

#include "FrameIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace DI {

namespace {

// A negative value means the environment has not been read yet, so a negative setting is not
// really cached: it is looked up again on each call.
int g_debugLevel = -1;

// Largest header we accept, in 512-byte blocks (a 96-record header needs 15).
constexpr long MaxHeaderBlocks = 1L << 16;

// Converting a NaN or an out-of-range double to int32_t is undefined in C++, so those cases are
// settled before the cast; a NaN becomes 0.
int32_t clampToInt32(double v)
{
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t clampToInt32(int64_t v)
{
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t littleEndian(const unsigned char *p, int bytes)
{
  return static_cast<uint32_t>(loadUnsigned(p, bytes));
}

// strtol already saturates at the limits of long. This carries the saturation on to int where long
// is wider, so 3000000000 becomes 2147483647 instead of wrapping.
int toInt(long v)
{
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Bytes left in the file after the current position, or -1 when that cannot be told.
long bytesLeft(FILE *file)
{
  // Measures by seeking to the end and back, so on success the caller's position is unchanged. A
  // position already past the end gives -1 as well.
  long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

size_t roundUp16(size_t n) { return (n + 15) / 16 * 16; }

// True when count entries of width bytes fit in the rest of the file. Compared before multiplying,
// so a count whose byte size would wrap is refused too.
bool countFits(FILE *file, long count, int width)
{
  // The division rounds down: with 100 bytes left and 16-byte entries, a count of 6 passes and 7
  // does not. An unknown remainder (-1) refuses every count, even 0.
  long left = bytesLeft(file);
  return count >= 0 && left >= 0 && static_cast<unsigned long>(count) <= static_cast<unsigned long>(left) / width;
}

// A table of count entries of width bytes, stored padded to a multiple of 16 bytes.
struct Table {
  std::vector<unsigned char> bytes;
  size_t count = 0;
  int width = 0;
  size_t next = 0;
  // Hands out the entries in file order, one per call. When the table is used up or was not read,
  // *value stays as it was, so the pixel keeps its marker value.
  bool take(uint32_t *value)
  {
    if (next >= count) return false;
    *value = littleEndian(bytes.data() + next * width, width);
    ++next;
    return true;
  }
};

// Reads one table of a format-100 frame; the padding after the last table may be missing.
// Prints the messages for name and returns false on failure.
bool readTable(FILE *file, long count, int width, const char *name, Table *table)
{
  int dbg = getBrukerDebugLevel();
  if (!countFits(file, count, width)) {
    std::printf("\a\nFRM2FRM-F-in frm read %s table: %d\n", name, BrukerShortRead);
    return false;
  }
  size_t n = static_cast<size_t>(count) * static_cast<size_t>(width);
  try {
    table->bytes.resize(n);
  } catch (const std::bad_alloc &) {
    std::printf("\a\nFRM2FRM-F-out of memory->too many %ss\n", name);
    return false;
  }
  int err = readBytes(file, table->bytes.data(), n);
  if (err != 0) {
    std::printf("\a\nFRM2FRM-F-in frm read %s table: %d\n", name, err);
    return false;
  }
  // Ten bytes of entries are followed by 6 of padding. Seeking beyond the end of a regular file
  // succeeds, so a file that ends without its padding matters only when another table is read
  // next: countFits then refuses it.
  std::fseek(file, static_cast<long>(roundUp16(n) - n), SEEK_CUR);
  table->count = static_cast<size_t>(count);
  table->width = width;
  if (dbg > 2) std::printf("FRM2FRM-I-read %s table block\n", name);
  return true;
}

} // namespace

int getBrukerDebugLevel()
{
  if (g_debugLevel < 0) {
    // SAXI$DBGLEVEL wins when both variables are set. Text that does not begin with a number gives
    // level 0.
    const char *v = std::getenv("SAXI$DBGLEVEL");
    if (!v) v = std::getenv("SAXI_DBGLEVEL");
    g_debugLevel = v ? toInt(std::strtol(v, nullptr, 10)) : 0;
  }
  return g_debugLevel;
}

void forgetBrukerDebugLevel() { g_debugLevel = -1; }

int readBytes(FILE *file, void *buffer, size_t n, size_t *bytesRead)
{
  size_t got = n ? std::fread(buffer, 1, n, file) : 0;
  if (bytesRead) *bytesRead = got;
  if (got == n) return 0;
  // Falls back to EIO so that a stream error cannot come back as 0, which callers take as success.
  if (std::ferror(file)) return errno ? errno : EIO;
  return BrukerShortRead;
}

int readPixelBlock(FILE *file, void *buffer, size_t rows, size_t bytesPerRow, size_t *bytesRead)
{
  return readBytes(file, buffer, rows * bytesPerRow, bytesRead);
}

int closeFrameFile(FILE *file) { return (file && std::fclose(file) != 0) ? errno : 0; }

// Fills exactly BrukerRecordLength characters and writes no terminating zero, so record needs that
// much room and must not be used as a C string.
void setHeaderLine(char *record, const char *text)
{
  int i = 0;
  for (; i < BrukerRecordLength && text[i] && text[i] != '\r' && text[i] != '\n'; ++i)
    record[i] = text[i];
  for (; i < BrukerRecordLength; ++i) record[i] = ' ';
}

// The caller owns the returned file and closes it. Only the two record names are checked here;
// whether the format number is supported is left to the callers.
FILE *openBrukerFrame(const char *path, int mode, int *format, int *error)
{
  *format = 0;
  *error = 0;
  FILE *file = openRegularFile(path);
  if (!file) {
    *error = errno ? errno : -1;
    return nullptr;
  }
  if (getBrukerDebugLevel() > 3) std::printf("\nCheck for BRUKER frame file format\n");
  // 88 bytes cover the first 80-byte record and the 8-character name of the second, enough for
  // both comparisons.
  char start[88];
  if (readBytes(file, start, sizeof start) != 0 || std::memcmp(start, "FORMAT :", 8) != 0
      || std::memcmp(start + 80, "VERSION:", 8) != 0) {
    std::fclose(file);
    *error = -1;
    return nullptr;
  }
  char number[73];
  std::memcpy(number, start + 8, 72);
  number[72] = '\0';
  *format = toInt(std::strtol(number, nullptr, 10));
  // readHeaderBlock reads from the current position, so the file has to be back at its first byte.
  std::rewind(file);
  return file;
}

// Works in two steps because the header's length is stored inside it: the first three records give
// the block count, then the remainder is read.
int readHeaderBlock(FILE *file, char *block, long *headerBytes)
{
  *headerBytes = 0;
  std::memset(block, 0, BrukerHeaderBlockBytes);
  const size_t first = 3 * BrukerRecordLength;
  int err = readBytes(file, block, first);
  if (err != 0) return err;
  long blocks = 0;
  // The upper limit also keeps the product below at 33554432 bytes at most, which fits a 32-bit
  // long.
  if (brukerInts(brukerRecordValue(block, 2), &blocks, 1) != 1 || blocks < 1
      || blocks > MaxHeaderBlocks)
    return -1;
  long total = blocks * BrukerBlockSize;
  // Ten blocks are 5120 bytes and fill 64 records; twenty are 10240 bytes, of which 7680 are kept
  // and 2560 skipped.
  size_t kept = std::min<long>(total, BrukerHeaderBlockBytes);
  if (kept < first) {
    // A one-block header shorter than three records cannot be; refuse it like a damaged one.
    return -1;
  }
  err = readBytes(file, block + first, kept - first);
  if (err != 0) return err;
  if (total > BrukerHeaderBlockBytes) {
    long rest = total - BrukerHeaderBlockBytes;
    // fseek can move past the end of a file without failing, so the remaining length is compared
    // first.
    long left = bytesLeft(file);
    if (left < rest) return BrukerShortRead;
    if (std::fseek(file, rest, SEEK_CUR) != 0) return errno ? errno : EIO;
  }
  *headerBytes = total;
  return 0;
}

std::string brukerRecordValue(const char *headerBlock, int record)
{
  if (record < 0 || record >= BrukerRecordCount) return "empty field";
  const char *r = headerBlock + record * BrukerRecordLength;
  size_t len = 0;
  while (len < BrukerRecordLength - 1 && r[len] != '\0') ++len;
  // At least two characters must follow the 8-character name. The substitute text does not begin
  // with a number, so brukerInts returns 0 for it and the caller's preset values stand.
  if (len < 10) return "empty field";
  return std::string(r + 8, len - 8);
}

// Entries of out beyond the returned count are left alone, which lets callers preset defaults. "12
// 1.5 7" gives 12, 1 and 7.
int brukerInts(const std::string &text, long *out, int max)
{
  const char *p = text.c_str();
  int n = 0;
  while (n < max) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p) break;
    out[n++] = v;
    p = end;
    // Skip the rest of a token such as "1.5" so the next integer starts after a blank.
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  return n;
}

int brukerReals(const std::string &text, double *out, int max)
{
  // Read as "%lf" reads, but independent of the process locale.
  const char *p = text.c_str();
  const char *end = p + text.size();
  int n = 0;
  while (n < max) {
    p = skipSpace(p, end);
    if (!readNumber(p, end, out[n])) break;
    ++n;
  }
  return n;
}

// Reads everything in stored order (header, pixels, tables), closes the file, and only then
// widens, corrects and scales the pixels in one buffer. A failure on the way closes the file and
// returns null, though headerBlock may already have been written.
std::unique_ptr<int32_t[]> readBrukerFrame(const char *path, char *headerBlock)
{
  const int dbg = getBrukerDebugLevel();
  int format = 0, error = 0;
  FILE *file = openBrukerFrame(path, 0, &format, &error);
  if (!file) {
    if (error == -1) {
      std::printf("\aFRM2FRM-F-unknown file format (must be Bruker format)\n");
    } else {
      if (error == 13) std::printf("ERROR:Access or sharing violation\n");
      else if (error == 2) std::printf("ERROR:File or path not found\n");
      std::printf("\a\nFRM2FRM-F-in frm open: %d\n", error);
    }
    return nullptr;
  }
  if (format != 86 && format != 100) {
    std::printf("\aFRM2FRM-F-unknown Bruker file format (not 86 or 100)\n");
    closeFrameFile(file);
    return nullptr;
  }
  if (dbg > 2) std::printf("FRM2FRM-I-opened input frm open\n");

  long headerBytes = 0;
  int err = readHeaderBlock(file, headerBlock, &headerBytes);
  if (err != 0) {
    std::printf("\a\nFRM2FRM-F-in frm read: %d\n", err);
    closeFrameFile(file);
    return nullptr;
  }
  if (dbg > 2) std::printf("FRM2FRM-I-read frm header block\n");

  long pixelb[2] = {0, 0}, rows = 0, cols = 0, version = 0;
  // Record 39 holds the bytes per pixel and, for format 100, the width of an underflow entry.
  int npixelb = brukerInts(brukerRecordValue(headerBlock, 39), pixelb, 2);
  brukerInts(brukerRecordValue(headerBlock, 40), &rows, 1);
  brukerInts(brukerRecordValue(headerBlock, 41), &cols, 1);
  brukerInts(brukerRecordValue(headerBlock, 1), &version, 1);
  const long b = npixelb >= 1 ? pixelb[0] : 0;
  if (b != 1 && b != 2 && b != 4) {
    std::printf("\a\nFRM2FRM-F-unsupported bytes per pixel: %ld\n", b);
    closeFrameFile(file);
    return nullptr;
  }
  if (rows < 1 || cols < 1 || rows > INT32_MAX || cols > INT32_MAX) {
    std::printf("Image dimensions: rows: %ld cols: %ld", rows, cols);
    std::printf("\a\nFRM2FRM-F-bad image dimensions\n");
    closeFrameFile(file);
    return nullptr;
  }
  // With both dimensions at most 2147483647, the pixel count stays below 2^62 and its byte size
  // below 2^64, so neither product wraps in a 64-bit size_t.
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const size_t pixelBytes = count * static_cast<size_t>(b);

  // A header that promises more pixels than the file holds gets no buffer for them.
  long left = bytesLeft(file);
  // When the remaining length is unknown (-1) the check is passed over, and readPixelBlock reports
  // a short file instead.
  if (left >= 0 && pixelBytes > static_cast<size_t>(left)) {
    std::printf("\nFRM2FRM-W-possible incomplete read of image data block: %ld\n", left);
    std::printf("\a\nFRM2FRM-F-in frm read data: %d\n", BrukerShortRead);
    closeFrameFile(file);
    return nullptr;
  }
  std::unique_ptr<int32_t[]> image(new (std::nothrow) int32_t[count]);
  if (!image) {
    std::printf("Image dimensions: rows: %ld cols: %ld", rows, cols);
    std::printf("\a\nFRM2FRM-F-out of memory->too many counts in image\n");
    closeFrameFile(file);
    return nullptr;
  }
  // The stored bytes go into the front of the result buffer itself. They fit because a stored
  // pixel has at most 4 bytes, the size of a result pixel.
  unsigned char *raw = reinterpret_cast<unsigned char *>(image.get());
  size_t got = 0;
  err = readPixelBlock(file, raw, static_cast<size_t>(rows), static_cast<size_t>(cols * b), &got);
  if (err != 0) {
    // An incomplete block is never used as data.
    if (err == BrukerShortRead)
      std::printf("\nFRM2FRM-W-possible incomplete read of image data block: %zu\n", got);
    std::printf("\a\nFRM2FRM-F-in frm read data: %d\n", err);
    closeFrameFile(file);
    return nullptr;
  }
  if (dbg > 2) std::printf("FRM2FRM-I-read image data block\n");

  // Overflow and underflow tables follow the pixels.
  long counts[3] = {0, 0, 0};
  // Format 86 has one overflow count here. Format 100 has three: underflows, 2-byte overflows and
  // 4-byte overflows, in the order their tables are stored.
  brukerInts(brukerRecordValue(headerBlock, 20), counts, format == 86 ? 1 : 3);
  std::vector<char> table86;
  Table under, over1, over2;
  long underflows = counts[0];
  if (format == 86) {
    if (counts[0] >= 1) {
      if (!countFits(file, counts[0], 16)) {
        std::printf("\a\nFRM2FRM-F-in frm read overflow table: %d\n", BrukerShortRead);
        closeFrameFile(file);
        return nullptr;
      }
      size_t n = static_cast<size_t>(counts[0]) * 16;
      try {
        table86.resize(n);
      } catch (const std::bad_alloc &) {
        std::printf("\a\nFRM2FRM-F-out of memory->too many overflows\n");
        closeFrameFile(file);
        return nullptr;
      }
      err = readBytes(file, table86.data(), n);
      if (err != 0) {
        std::printf("\a\nFRM2FRM-F-in frm read overflow table: %d\n", err);
        closeFrameFile(file);
        return nullptr;
      }
      if (dbg > 2) std::printf("FRM2FRM-I-read overflow table block\n");
    }
  } else {
    if (underflows >= 1) {
      long w = npixelb >= 2 ? pixelb[1] : 0;
      // A missing or zero width is taken as 1 byte.
      if (w == 0) w = 1;
      if (w != 1 && w != 2 && w != 4) {
        std::printf("\a\nFRM2FRM-F-unsupported underflow entry width: %ld\n", w);
        closeFrameFile(file);
        return nullptr;
      }
      if (!readTable(file, underflows, static_cast<int>(w), "underflow", &under)) {
        closeFrameFile(file);
        return nullptr;
      }
    }
    if (counts[1] >= 1 && !readTable(file, counts[1], 2, "over1flow", &over1)) {
      closeFrameFile(file);
      return nullptr;
    }
    if (counts[2] >= 1 && !readTable(file, counts[2], 4, "over2flow", &over2)) {
      closeFrameFile(file);
      return nullptr;
    }
  }
  closeFrameFile(file);

  // Widen to 32 bits, last pixel first so that nothing unread is overwritten.
  if (b != 4) {
    // With 2-byte pixels, pixel 1 lies in bytes 2-3, and pixel 0 widens into bytes 0-3. Going
    // forward would destroy pixel 1 before it was read.
    for (size_t i = count; i-- > 0;)
      image[i] = static_cast<int32_t>(littleEndian(raw + i * b, static_cast<int>(b)));
  } else {
    for (size_t i = 0; i < count; ++i) {
      uint32_t v = littleEndian(raw + i * 4, 4);
      image[i] = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    }
  }

  if (format == 86) {
    // An entry is 16 characters: 9 for the value, then 7 for the pixel's index. "   123456" with "
    // 500" sets pixel 500 to 123456. Entries with no index or one outside the image are skipped,
    // and a repeated index keeps its last value.
    for (long e = 0; e < counts[0]; ++e) {
      char value[10], index[8];
      std::memcpy(value, &table86[e * 16], 9);
      value[9] = '\0';
      std::memcpy(index, &table86[e * 16 + 9], 7);
      index[7] = '\0';
      char *end = nullptr;
      long idx = std::strtol(index, &end, 10);
      if (end == index || idx < 0 || static_cast<size_t>(idx) >= count) continue;
      image[idx] = toInt(std::strtol(value, nullptr, 10));
    }
  } else {
    long baseline = 0;
    if (version > 8) {
      long nexp[3] = {0, 0, 0};
      // The baseline is used only when all three numbers are present; otherwise it stays 0.
      if (brukerInts(brukerRecordValue(headerBlock, 79), nexp, 3) == 3) baseline = nexp[2];
    }
    // The tables carry no pixel indices: the nth marker takes the nth entry, so this loop must run
    // from the first pixel on. The order of the tests matters too: a 1-byte 255 may become 65535
    // from over1, which then sends it to over2 for its full value.
    for (size_t i = 0; i < count; ++i) {
      uint32_t v = static_cast<uint32_t>(image[i]);
      if (b == 1 && v == 255) over1.take(&v);
      if (b <= 2 && v == 65535) over2.take(&v);
      int64_t out;
      // An underflow entry is the final value and gets no baseline. With baseline 32, a stored 5
      // becomes 37, while a stored 0 whose entry is 30 becomes 30. An underflow count of -1 turns
      // the baseline off for the whole frame.
      if (underflows > 0 && v == 0) {
        under.take(&v);
        out = v;
      } else {
        out = static_cast<int64_t>(v) + (underflows != -1 ? baseline : 0);
      }
      image[i] = clampToInt32(out);
    }
  }

  double linear[2] = {1.0, 0.0};
  // If only the factor is given, the offset keeps its preset 0.
  if (brukerReals(brukerRecordValue(headerBlock, 58), linear, 2) == 0) linear[0] = 1.0;
  if (linear[0] != 1.0 || linear[1] != 0.0) {
    // Adding 0.5 before truncating rounds positive results to the nearest integer: 7 with factor
    // 0.5 and offset 0 gives 3.5, then 4.
    for (size_t i = 0; i < count; ++i)
      image[i] = clampToInt32(std::trunc(image[i] * linear[0] + linear[1] + 0.5));
  }
  return image;
}

} // namespace DI
