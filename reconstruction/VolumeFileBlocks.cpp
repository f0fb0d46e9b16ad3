/*
 * Spreads the zlib work of block-compressed volume data over threads, in both directions. For
 * writing, Prepare compresses a whole buffer in advance, and CompressBuffer then hands the stored
 * blocks out in order, compressing on the spot whatever does not match. For reading, ReadZLibArray
 * checks the block header against the expected size and the file length, loads the streams,
 * decoding base64 where needed, and inflates the blocks side by side into the caller's buffer.
 */
#include "VolumeFileBlocks.h"

#include "ParallelParts.h"

#include <vtkObjectFactory.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

vtkPrecompressedZLibCompressor *vtkPrecompressedZLibCompressor::New()
{
  auto *c = new vtkPrecompressedZLibCompressor;
  c->InitializeObjectBase();
  return c;
}

namespace {

// Parts for n independent blocks: a few per thread.
int BlockParts(size_t n)
{
  // Never more parts than blocks, so no part is empty: with 8 threads, 5 blocks give 5 parts and
  // 1000 give 64.
  return static_cast<int>(std::min<size_t>(n, 8 * static_cast<size_t>(ruvex::AvailableThreads())));
}

} // namespace

// Keeps the pointer, not a copy, so the data must outlive the prepared blocks. On false nothing
// stays prepared and CompressBuffer works as the plain compressor.
bool vtkPrecompressedZLibCompressor::Prepare(const unsigned char *data, size_t size,
                                             size_t blockSize)
{
  this->Forget();
  this->Reused = 0;
  if (!data || size == 0 || blockSize == 0)
    return false;
  // Rounds up to count a short last block: 100 bytes in blocks of 32 give 4 blocks, the last of 4
  // bytes.
  const size_t n = (size + blockSize - 1) / blockSize;
  try {
    this->Blocks.resize(n);
  } catch (const std::bad_alloc &) {
    this->Forget();
    return false;
  }
  std::atomic<bool> failed{false};
  const int parts = BlockParts(n);
  ruvex::RunParts(parts, [&](int p) {
    try {
      std::vector<unsigned char> space(this->GetMaximumCompressionSpace(blockSize));
      // Neighbouring parts share a boundary, so each block is done once: 10 blocks in 4 parts
      // split at 0, 2, 5, 7 and 10.
      for (size_t b = n * p / parts; b < n * (p + 1) / parts; ++b) {
        const size_t length = std::min(blockSize, size - b * blockSize);
        const size_t got = this->Superclass::CompressBuffer(data + b * blockSize, length,
                                                            space.data(), space.size());
        if (got == 0) {
          failed = true;
          return;
        }
        this->Blocks[b].assign(space.data(), space.data() + got);
      }
    } catch (const std::bad_alloc &) {
      failed = true;
    }
  });
  if (failed) {
    this->Forget();
    return false;
  }
  // Set only after every block succeeded, because a non-null Source is what lets CompressBuffer
  // use the blocks.
  this->Source = data;
  this->SourceSize = size;
  this->BlockSize = blockSize;
  return true;
}

// Leaves Reused alone, so the count can still be read afterwards; Prepare resets it.
void vtkPrecompressedZLibCompressor::Forget()
{
  this->Blocks.clear();
  this->Blocks.shrink_to_fit();
  this->Source = nullptr;
  this->SourceSize = this->BlockSize = 0;
  this->Next = 0;
}

// The writer asks for the blocks in order; a block is handed back only when its bytes are the
// ones prepared (the same memory, which stays unchanged until Forget, or equal bytes).
size_t vtkPrecompressedZLibCompressor::CompressBuffer(unsigned char const *uncompressedData,
                                                      size_t uncompressedSize,
                                                      unsigned char *compressedData,
                                                      size_t compressionSpace)
{
  if (this->Source && this->Next < this->Blocks.size()) {
    const size_t offset = this->Next * this->BlockSize;
    const size_t length = std::min(this->BlockSize, this->SourceSize - offset);
    const std::vector<unsigned char> &block = this->Blocks[this->Next];
    // The length is compared first, so memcmp stays inside both buffers, and it runs only when the
    // pointers differ. On a mismatch Next does not move, and the same block is tried again at the
    // next call.
    if (length == uncompressedSize && block.size() <= compressionSpace &&
        (uncompressedData == this->Source + offset ||
         std::memcmp(uncompressedData, this->Source + offset, length) == 0)) {
      std::memcpy(compressedData, block.data(), block.size());
      ++this->Next;
      ++this->Reused;
      return block.size();
    }
  }
  return this->Superclass::CompressBuffer(uncompressedData, uncompressedSize, compressedData,
                                          compressionSpace);
}

namespace VolumeFileBlocks {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

bool ReadAt(std::FILE *f, long long position, size_t length, std::vector<char> &text)
{
  try {
    text.resize(length);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 &&
         std::fread(text.data(), 1, length, f) == length;
}

// Copies with memcpy because p need not be aligned, and reads in the machine's byte order. Any
// size but 8 reads 4 bytes, so callers must admit only 4 and 8.
uint64_t Word(const unsigned char *p, int size)
{
  if (size == 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Length with padding: 12 bytes take 16 characters, 13 take 20.
size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

} // namespace

bool DecodeBase64(const char *text, size_t length, std::vector<unsigned char> &bytes)
{
  if (length % 4)
    return false;
  static const auto table = [] {
    std::array<signed char, 256> t;
    t.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  const size_t groups = length / 4;
  size_t padding = 0;
  if (groups > 0) {
    if (text[length - 1] == '=')
      ++padding;
    if (text[length - 2] == '=')
      ++padding;
  }
  try {
    bytes.resize(groups * 3);
  } catch (const std::bad_alloc &) {
    return false;
  }
  std::atomic<bool> bad{false};
  // Short texts stay in one part; from 65536 groups on, there is at most one part per 16384
  // groups.
  const int parts = groups < 65536 ? 1 : BlockParts(groups / 16384);
  ruvex::RunParts(parts, [&](int p) {
    const size_t first = groups * p / parts, end = groups * (p + 1) / parts;
    for (size_t g = first; g < end; ++g) {
      const unsigned char *q = reinterpret_cast<const unsigned char *>(text) + 4 * g;
      int v[4];
      for (int i = 0; i < 4; ++i) {
        v[i] = table[q[i]];
        // '=' may stand only in the last two places of the last group.
        if (v[i] < 0 && !(q[i] == '=' && g + 1 == groups && i >= 4 - static_cast<int>(padding)))
          bad = true;
        // Padding and bad characters both count as 0, which keeps the shifts below on non-negative
        // values.
        if (v[i] < 0)
          v[i] = 0;
      }
      unsigned char *o = bytes.data() + 3 * g;
      // Four 6-bit values make three bytes: "AQID" is 0, 16, 8, 3 and gives 1, 2, 3.
      o[0] = static_cast<unsigned char>(v[0] << 2 | v[1] >> 4);
      o[1] = static_cast<unsigned char>((v[1] & 15) << 4 | v[2] >> 2);
      o[2] = static_cast<unsigned char>((v[2] & 3) << 6 | v[3]);
    }
  });
  if (bad)
    return false;
  // The last group wrote three bytes whatever its padding, so the surplus is cut only now.
  bytes.resize(groups * 3 - padding);
  return true;
}

// On false, out may already hold some inflated blocks.
bool ReadZLibArray(const AppendedArray &where, unsigned char *out, size_t size)
{
  const int ws = where.HeaderWordSize;
  if (!out || size == 0 || (ws != 4 && ws != 8) || where.Position < 0)
    return false;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(where.FileName.c_str(), "rb"));
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
    return false;
  const long long fileSize = ftello(file.get());
  if (fileSize < 0 || where.Position > fileSize)
    return false;
  const long long room = fileSize - where.Position;

  // Block count, block size, last block size; then the compressed sizes.
  std::vector<char> text;
  std::vector<unsigned char> header;
  const size_t head = 3 * static_cast<size_t>(ws);
  // Three words are 12 or 24 bytes, a multiple of 3, so their base64 text ends on a group boundary
  // and decodes without the rest of the header.
  const size_t headText = where.Base64 ? Base64Length(head) : head;
  if (static_cast<long long>(headText) > room || !ReadAt(file.get(), where.Position, headText, text))
    return false;
  if (where.Base64) {
    if (!DecodeBase64(text.data(), text.size(), header))
      return false;
  } else {
    header.assign(text.begin(), text.end());
  }
  const uint64_t blocks = Word(header.data(), ws);
  const uint64_t blockSize = Word(header.data() + ws, ws);
  const uint64_t last = Word(header.data() + 2 * ws, ws);
  // Bounding the block count here keeps the product below from overflowing and limits the header
  // allocation.
  if (blocks == 0 || blockSize == 0 || last > blockSize || blocks > size / blockSize + 1)
    return false;
  // A last size of 0 means a full last block: 3 blocks of 32 with last 0 make 96 bytes, and 4 with
  // last 4 make 100.
  const uint64_t lastSize = last ? last : blockSize;
  if ((blocks - 1) * blockSize + lastSize != size)
    return false;
  const size_t headerBytes = (3 + static_cast<size_t>(blocks)) * ws;
  const size_t headerText = where.Base64 ? Base64Length(headerBytes) : headerBytes;
  if (static_cast<long long>(headerText) > room ||
      !ReadAt(file.get(), where.Position, headerText, text))
    return false;
  if (where.Base64) {
    if (!DecodeBase64(text.data(), text.size(), header) || header.size() < headerBytes)
      return false;
  } else {
    header.assign(text.begin(), text.end());
  }
  // Block b occupies offsets[b] to offsets[b + 1]: sizes 10 and 7 give 0, 10, 17. Checking each
  // size and each sum against room keeps the additions from wrapping.
  std::vector<size_t> offsets(static_cast<size_t>(blocks) + 1, 0);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t c = Word(header.data() + (3 + b) * ws, ws);
    if (c == 0 || c > static_cast<uint64_t>(room))
      return false;
    offsets[b + 1] = offsets[b] + static_cast<size_t>(c);
    if (offsets[b + 1] > static_cast<size_t>(room))
      return false;
  }

  // The streams, then every block on its own.
  const size_t compressed = offsets.back();
  const size_t dataText = where.Base64 ? Base64Length(compressed) : compressed;
  // The streams are encoded apart from the header, so their text starts right after the header's
  // padding.
  if (static_cast<long long>(headerText + dataText) > room ||
      !ReadAt(file.get(), where.Position + static_cast<long long>(headerText), dataText, text))
    return false;
  file.reset();
  std::vector<unsigned char> decoded;
  const unsigned char *streams = reinterpret_cast<const unsigned char *>(text.data());
  if (where.Base64) {
    if (!DecodeBase64(text.data(), text.size(), decoded) || decoded.size() != compressed)
      return false;
    // The swap releases the text's memory before inflating; clear would keep its capacity.
    std::vector<char>().swap(text);
    streams = decoded.data();
  }
  std::atomic<bool> failed{false};
  const int parts = BlockParts(static_cast<size_t>(blocks));
  ruvex::RunParts(parts, [&](int p) {
    for (size_t b = blocks * p / parts; b < blocks * (p + 1) / parts && !failed; ++b) {
      // Each block has its own range of out, so the parts need no lock. got goes in as the room
      // and comes back as the bytes produced, so a block that inflates short fails too.
      const size_t expected = b + 1 == blocks ? lastSize : blockSize;
      uLongf got = static_cast<uLongf>(expected);
      if (uncompress(out + b * blockSize, &got, streams + offsets[b],
                     static_cast<uLong>(offsets[b + 1] - offsets[b])) != Z_OK ||
          got != expected)
        failed = true;
    }
  });
  return !failed;
}

} // namespace VolumeFileBlocks
