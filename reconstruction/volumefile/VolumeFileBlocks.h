// The compressed blocks of a volume file's appended data, on every core.
//
// VTK's XML writer cuts an array into blocks (32 KiB by default) and compresses each one as an
// independent zlib stream; the appended data holds a header (block count, block size, size of
// the last block, each block's compressed size; 32- or 64-bit words) and then the streams, both
// base64-encoded apart or raw. Compressing the blocks beside the writer, in parallel and with
// the writer's own compressor and level, gives the bytes that it writes itself; on reading, the
// blocks are decoded and decompressed in parallel straight into the array.
#ifndef RUVEX_VOLUMEFILEBLOCKS_H
#define RUVEX_VOLUMEFILEBLOCKS_H

#include <vtkZLibDataCompressor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class vtkDataArray;

// A zlib compressor that compresses an array's blocks on the other cores while the writer
// takes them one by one, and compresses anything else itself. It keeps the class name of VTK's
// zlib compressor (no type macro of its own), which the file names as its compressor.
class vtkPrecompressedZLibCompressor : public vtkZLibDataCompressor {
public:
  using Superclass = vtkZLibDataCompressor;
  static vtkPrecompressedZLibCompressor *New();

  // Starts compressing the array's values in blocks of blockSize bytes and returns at once; a
  // block the writer asks for before it is done is waited for, and the writer helps with the
  // others meanwhile. The array must stay unchanged until Forget(). A single-component unsigned
  // 16-bit array whose range is not cached gets it computed with the blocks and cached when the
  // last block is taken: VTK's writer asks for it next. False (nothing started) for an empty
  // array or without memory.
  bool Prepare(vtkDataArray *array, size_t blockSize);
  void Forget();
  // Blocks handed back since the last Prepare (kept after Forget).
  size_t BlocksReused() const { return this->Reused; }

protected:
  vtkPrecompressedZLibCompressor();
  ~vtkPrecompressedZLibCompressor() override;
  size_t CompressBuffer(unsigned char const *uncompressedData, size_t uncompressedSize,
                        unsigned char *compressedData, size_t compressionSpace) override;

private:
  struct Job;
  struct Lane;
  bool CompressOne(Job &job, Lane &lane);
  size_t CompressBlock(Lane &lane, const unsigned char *data, size_t length);
  void CacheRange(Job &job);

  std::unique_ptr<Job> Current;
  size_t Reused = 0;

  vtkPrecompressedZLibCompressor(const vtkPrecompressedZLibCompressor &) = delete;
  void operator=(const vtkPrecompressedZLibCompressor &) = delete;
};

namespace VolumeFileBlocks {

// Where an array's appended data lies and how it is stored.
struct AppendedArray {
  int Descriptor = -1;    // the file, read at its own offsets
  long long Position = 0; // byte of the file where the array's data begins
  bool Base64 = true;
  int HeaderWordSize = 4; // 4 (UInt32) or 8 (UInt64)
  bool Compressed = true; // zlib blocks after their header; else the values after their size
};

enum class ArrayRead {
  Read,    // out holds the values, adler their Adler-32
  Damaged, // the data do not decode: `why` says how
  Other,   // a header that does not describe the array: left to VTK's own reading
};
// Reads the array's appended data into out (exactly size bytes) on every core: zlib blocks
// decompressed, or the values as stored. The Adler-32 of the values is put together from the
// ends of the zlib blocks, which zlib checked against what it decompressed, or worked out over
// the values. Base64 text must decode cleanly.
ArrayRead ReadAppendedArray(const AppendedArray &where, unsigned char *out, size_t size,
                            unsigned long &adler, std::string &why);

// n bytes of the file at `at`, all of them; false where it ends before or cannot be read.
bool ReadAt(int fd, long long at, void *to, size_t n);

// Base64 text (a multiple of 4 characters, '=' padding only at the end) into bytes; false on
// any other character, whose offset in the text goes to `bad` where given.
bool DecodeBase64(const char *text, size_t length, std::vector<unsigned char> &bytes,
                  size_t *bad = nullptr);

// The Adler-32 of n bytes, on every core.
unsigned long Adler32(const unsigned char *data, size_t n);

} // namespace VolumeFileBlocks

#endif
