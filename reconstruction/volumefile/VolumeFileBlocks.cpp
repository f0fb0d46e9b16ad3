#include "VolumeFileBlocks.h"

#include "ParallelParts.h"

#include <vtkDataArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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
  return static_cast<int>(std::min<size_t>(n, 8 * static_cast<size_t>(ruvex::AvailableThreads())));
}

enum BlockState : unsigned char { Pending, Done, Failed };

void RangeOf(const unsigned short *v, size_t n, unsigned short &min, unsigned short &max)
{
  // Compared as signed values shifted by 0x8000, which every x86-64 core vectorizes.
  short lo = std::numeric_limits<short>::max(), hi = std::numeric_limits<short>::min();
#pragma omp simd reduction(min : lo) reduction(max : hi)
  for (size_t i = 0; i < n; ++i) {
    const short s = static_cast<short>(v[i] ^ 0x8000);
    lo = s < lo ? s : lo;
    hi = s > hi ? s : hi;
  }
  min = static_cast<unsigned short>(static_cast<unsigned short>(lo) ^ 0x8000);
  max = static_cast<unsigned short>(static_cast<unsigned short>(hi) ^ 0x8000);
}

bool AllZero(const unsigned char *p, size_t n)
{
  unsigned char any = 0;
#pragma omp simd reduction(| : any)
  for (size_t i = 0; i < n; ++i)
    any |= p[i];
  return any == 0;
}

} // namespace

// One array being compressed: blocks are claimed in order by the workers and by the writer's
// thread while it waits, so the first ones are done first.
struct vtkPrecompressedZLibCompressor::Job {
  const unsigned char *Source = nullptr;
  size_t Size = 0;
  size_t BlockSize = 0;
  size_t Count = 0;
  vtkDataArray *Array = nullptr;
  bool WantRange = false;

  std::vector<std::vector<unsigned char>> Blocks;
  std::unique_ptr<std::atomic<unsigned char>[]> State;
  std::vector<unsigned short> Min, Max;
  std::once_flag ZeroOnce;
  std::vector<unsigned char> ZeroBlock; // a full block of zeros, compressed
  std::atomic<size_t> Claimed{0};
  std::atomic<bool> Cancel{false};
  std::mutex Mutex;
  std::condition_variable Finished;
  std::vector<std::thread> Workers;
  std::unique_ptr<Lane> WriterLane;
  size_t Next = 0; // the block the writer takes next
};

// What one thread needs to compress blocks: zlib's compress2 with its state kept from one block
// to the next (deflateReset gives the state of a fresh deflateInit, so the bytes are the same)
// instead of allocating, touching and returning a few hundred KiB for every block.
struct vtkPrecompressedZLibCompressor::Lane {
  explicit Lane(int level) { this->Ready = deflateInit(&this->Stream, level) == Z_OK; }
  ~Lane()
  {
    if (this->Ready)
      deflateEnd(&this->Stream);
  }
  Lane(const Lane &) = delete;
  void operator=(const Lane &) = delete;

  z_stream Stream{};
  bool Ready = false;
  std::vector<unsigned char> Space;
};

vtkPrecompressedZLibCompressor::vtkPrecompressedZLibCompressor() = default;

vtkPrecompressedZLibCompressor::~vtkPrecompressedZLibCompressor() { this->Forget(); }

bool vtkPrecompressedZLibCompressor::Prepare(vtkDataArray *array, size_t blockSize)
{
  this->Forget();
  this->Reused = 0;
  const void *data = array ? array->GetVoidPointer(0) : nullptr;
  const size_t size = array ? static_cast<size_t>(array->GetNumberOfValues()) *
                                  static_cast<size_t>(array->GetDataTypeSize())
                            : 0;
  if (!data || size == 0 || blockSize == 0)
    return false;
  std::unique_ptr<Job> job;
  try {
    job = std::make_unique<Job>();
    job->Source = static_cast<const unsigned char *>(data);
    job->Size = size;
    job->BlockSize = blockSize;
    job->Count = (size + blockSize - 1) / blockSize;
    job->Array = array;
    job->WantRange = array->GetDataType() == VTK_UNSIGNED_SHORT &&
                     array->GetNumberOfComponents() == 1 &&
                     !array->GetInformation()->Has(vtkDataArray::PER_COMPONENT());
    job->WriterLane = std::make_unique<Lane>(this->GetCompressionLevel());
    job->WriterLane->Space.resize(this->GetMaximumCompressionSpace(blockSize));
    job->Blocks.resize(job->Count);
    job->State.reset(new std::atomic<unsigned char>[job->Count]);
    if (job->WantRange) {
      job->Min.resize(job->Count);
      job->Max.resize(job->Count);
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (size_t b = 0; b < job->Count; ++b)
    job->State[b] = Pending;

  // The writer's thread is busy with the file at first and helps when it waits for a block.
  const size_t workers =
      std::min<size_t>(job->Count - 1, static_cast<size_t>(ruvex::AvailableThreads() - 1));
  Job &j = *job;
  for (size_t w = 0; w < workers; ++w) {
    try {
      j.Workers.emplace_back([this, &j] {
        try {
          Lane lane(this->GetCompressionLevel());
          lane.Space.resize(this->GetMaximumCompressionSpace(j.BlockSize));
          while (this->CompressOne(j, lane)) {
          }
        } catch (const std::bad_alloc &) {
          // The blocks left are compressed by the writer's thread.
        }
      });
    } catch (const std::system_error &) {
      break;
    } catch (const std::bad_alloc &) {
      break;
    }
  }
  this->Current = std::move(job);
  return true;
}

// The block's zlib stream into lane.Space; its size, 0 on failure.
size_t vtkPrecompressedZLibCompressor::CompressBlock(Lane &lane, const unsigned char *data,
                                                     size_t length)
{
  z_stream &z = lane.Stream;
  if (lane.Ready && length <= std::numeric_limits<uInt>::max() &&
      lane.Space.size() <= std::numeric_limits<uInt>::max() && deflateReset(&z) == Z_OK) {
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = lane.Space.data();
    z.avail_out = static_cast<uInt>(lane.Space.size());
    if (deflate(&z, Z_FINISH) == Z_STREAM_END)
      return static_cast<size_t>(z.total_out);
  }
  return this->Superclass::CompressBuffer(data, length, lane.Space.data(), lane.Space.size());
}

// Claims the next block and compresses it; false when none is left.
bool vtkPrecompressedZLibCompressor::CompressOne(Job &job, Lane &lane)
{
  if (job.Cancel)
    return false;
  const size_t b = job.Claimed.fetch_add(1);
  if (b >= job.Count)
    return false;
  const size_t offset = b * job.BlockSize;
  const size_t length = std::min(job.BlockSize, job.Size - offset);
  const unsigned char *data = job.Source + offset;
  bool zero;
  if (job.WantRange) {
    RangeOf(reinterpret_cast<const unsigned short *>(data), length / sizeof(unsigned short),
            job.Min[b], job.Max[b]);
    zero = job.Max[b] == 0;
  } else {
    zero = AllZero(data, length);
  }
  unsigned char state = Failed;
  try {
    // Every full block of zeros compresses to the same bytes: compressed once, copied after.
    if (zero && length == job.BlockSize) {
      std::call_once(job.ZeroOnce, [&] {
        const size_t got = this->CompressBlock(lane, data, length);
        job.ZeroBlock.assign(lane.Space.data(), lane.Space.data() + got);
      });
      if (!job.ZeroBlock.empty()) {
        job.Blocks[b] = job.ZeroBlock;
        state = Done;
      }
    }
    if (state != Done) {
      const size_t got = this->CompressBlock(lane, data, length);
      if (got > 0) {
        job.Blocks[b].assign(lane.Space.data(), lane.Space.data() + got);
        state = Done;
      }
    }
  } catch (const std::bad_alloc &) {
  }
  {
    std::lock_guard<std::mutex> lock(job.Mutex);
    job.State[b] = state;
  }
  job.Finished.notify_all();
  return true;
}

void vtkPrecompressedZLibCompressor::Forget()
{
  if (!this->Current)
    return;
  this->Current->Cancel = true;
  for (std::thread &t : this->Current->Workers)
    t.join();
  this->Current.reset();
}

// Sets the range that VTK's writer computes next, unless something cached one meanwhile.
void vtkPrecompressedZLibCompressor::CacheRange(Job &job)
{
  vtkInformation *info = job.Array->GetInformation();
  if (!job.WantRange || info->Has(vtkDataArray::PER_COMPONENT()))
    return;
  double range[2] = {static_cast<double>(*std::min_element(job.Min.begin(), job.Min.end())),
                     static_cast<double>(*std::max_element(job.Max.begin(), job.Max.end()))};
  vtkNew<vtkInformationVector> components;
  components->SetNumberOfInformationObjects(1);
  components->GetInformationObject(0)->Set(vtkDataArray::COMPONENT_RANGE(), range, 2);
  info->Set(vtkDataArray::PER_COMPONENT(), components);
}

// The writer asks for the blocks in order; a block is handed back only when its bytes are the
// ones prepared (the same memory, which stays unchanged until Forget, or equal bytes).
size_t vtkPrecompressedZLibCompressor::CompressBuffer(unsigned char const *uncompressedData,
                                                      size_t uncompressedSize,
                                                      unsigned char *compressedData,
                                                      size_t compressionSpace)
{
  Job *job = this->Current.get();
  if (job && job->Next < job->Count) {
    const size_t b = job->Next;
    const size_t offset = b * job->BlockSize;
    const size_t length = std::min(job->BlockSize, job->Size - offset);
    if (length == uncompressedSize &&
        (uncompressedData == job->Source + offset ||
         std::memcmp(uncompressedData, job->Source + offset, length) == 0)) {
      // Help with the blocks not yet claimed until this one is done.
      while (job->State[b] == Pending) {
        if (this->CompressOne(*job, *job->WriterLane))
          continue;
        std::unique_lock<std::mutex> lock(job->Mutex);
        job->Finished.wait(lock, [&] { return job->State[b] != Pending; });
      }
      ++job->Next;
      if (job->Next == job->Count)
        this->CacheRange(*job);
      // A block taken is not needed again: the compressed volume is never held whole.
      std::vector<unsigned char> block;
      block.swap(job->Blocks[b]);
      if (job->State[b] == Done && block.size() <= compressionSpace) {
        std::memcpy(compressedData, block.data(), block.size());
        ++this->Reused;
        return block.size();
      }
    }
  }
  return this->Superclass::CompressBuffer(uncompressedData, uncompressedSize, compressedData,
                                          compressionSpace);
}

namespace VolumeFileBlocks {

namespace {

bool ReadInto(int fd, long long position, size_t length, std::vector<char> &text)
{
  try {
    text.resize(length);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return ReadAt(fd, position, text.data(), length);
}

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

size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Reads the text of length bytes at position and decodes it where it is base64; a text that
// would pass the end of the file is not read.
ArrayRead Stored(const AppendedArray &where, long long position, size_t length,
                 std::vector<char> &text, std::vector<unsigned char> &bytes, std::string &why)
{
  const size_t stored = where.Base64 ? Base64Length(length) : length;
  struct stat st;
  if (fstat(where.Descriptor, &st) != 0 || position < 0 || position > st.st_size ||
      stored > static_cast<unsigned long long>(st.st_size - position) ||
      !ReadInto(where.Descriptor, position, stored, text))
    return ArrayRead::Other;
  if (!where.Base64) {
    bytes.assign(text.begin(), text.end());
    return ArrayRead::Read;
  }
  size_t bad = 0;
  if (!DecodeBase64(text.data(), text.size(), bytes, &bad)) {
    why = "holds a character that is not base64 (byte " +
          std::to_string(position + static_cast<long long>(bad)) + " of the file)";
    return ArrayRead::Damaged;
  }
  return bytes.size() >= length ? ArrayRead::Read : ArrayRead::Other;
}

} // namespace

bool ReadAt(int fd, long long at, void *to, size_t n)
{
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, static_cast<char *>(to) + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool DecodeBase64(const char *text, size_t length, std::vector<unsigned char> &bytes, size_t *bad)
{
  if (length % 4) {
    if (bad)
      *bad = length - length % 4;
    return false;
  }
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
  // The first character that is not base64.
  std::atomic<size_t> first{length};
  const int parts = groups < 65536 ? 1 : BlockParts(groups / 16384);
  ruvex::RunParts(parts, [&](int p) {
    const size_t begin = groups * p / parts, end = groups * (p + 1) / parts;
    for (size_t g = begin; g < end; ++g) {
      const unsigned char *q = reinterpret_cast<const unsigned char *>(text) + 4 * g;
      int v[4];
      for (int i = 0; i < 4; ++i) {
        v[i] = table[q[i]];
        // '=' may stand only in the last two places of the last group.
        if (v[i] < 0 && !(q[i] == '=' && g + 1 == groups && i >= 4 - static_cast<int>(padding))) {
          size_t seen = first.load();
          while (4 * g + i < seen && !first.compare_exchange_weak(seen, 4 * g + i)) {
          }
        }
        if (v[i] < 0)
          v[i] = 0;
      }
      unsigned char *o = bytes.data() + 3 * g;
      o[0] = static_cast<unsigned char>(v[0] << 2 | v[1] >> 4);
      o[1] = static_cast<unsigned char>((v[1] & 15) << 4 | v[2] >> 2);
      o[2] = static_cast<unsigned char>((v[2] & 3) << 6 | v[3]);
    }
  });
  if (first < length) {
    if (bad)
      *bad = first;
    return false;
  }
  bytes.resize(groups * 3 - padding);
  return true;
}

unsigned long Adler32(const unsigned char *data, size_t n)
{
  constexpr size_t Part = 1 << 22;
  const size_t count = (n + Part - 1) / Part;
  std::vector<unsigned long> of(count);
  const int parts = BlockParts(count);
  ruvex::RunParts(parts, [&](int p) {
    for (size_t c = count * p / parts; c < count * (p + 1) / parts; ++c) {
      const size_t length = std::min(Part, n - c * Part);
      of[c] = adler32(adler32(0, nullptr, 0), data + c * Part, static_cast<uInt>(length));
    }
  });
  unsigned long adler = adler32(0, nullptr, 0);
  for (size_t c = 0; c < count; ++c)
    adler = adler32_combine(adler, of[c], static_cast<z_off_t>(std::min(Part, n - c * Part)));
  return adler;
}

ArrayRead ReadAppendedArray(const AppendedArray &where, unsigned char *out, size_t size,
                            unsigned long &adler, std::string &why)
{
  const int ws = where.HeaderWordSize;
  if (!out || size == 0 || (ws != 4 && ws != 8) || where.Position < 0 || where.Descriptor < 0)
    return ArrayRead::Other;
  std::vector<char> text;
  std::vector<unsigned char> header;
  ArrayRead got;

  if (!where.Compressed) {
    // The size and the values, one text where it is base64.
    const size_t whole = static_cast<size_t>(ws) + size;
    if (!where.Base64) {
      if (!ReadInto(where.Descriptor, where.Position, static_cast<size_t>(ws), text) ||
          Word(reinterpret_cast<const unsigned char *>(text.data()), ws) != size ||
          !ReadAt(where.Descriptor, where.Position + ws, out, size))
        return ArrayRead::Other;
    } else {
      if ((got = Stored(where, where.Position, whole, text, header, why)) != ArrayRead::Read)
        return got;
      if (Word(header.data(), ws) != size)
        return ArrayRead::Other;
      std::memcpy(out, header.data() + ws, size);
    }
    adler = Adler32(out, size);
    return ArrayRead::Read;
  }

  // Block count, block size, last block size; then the compressed sizes.
  if ((got = Stored(where, where.Position, 3 * static_cast<size_t>(ws), text, header, why)) !=
      ArrayRead::Read)
    return got;
  const uint64_t blocks = Word(header.data(), ws);
  const uint64_t blockSize = Word(header.data() + ws, ws);
  const uint64_t last = Word(header.data() + 2 * ws, ws);
  if (blocks == 0 || blockSize == 0 || last > blockSize || blocks > size / blockSize + 1)
    return ArrayRead::Other;
  const uint64_t lastSize = last ? last : blockSize;
  if ((blocks - 1) * blockSize + lastSize != size)
    return ArrayRead::Other;
  const size_t headerBytes = (3 + static_cast<size_t>(blocks)) * ws;
  if ((got = Stored(where, where.Position, headerBytes, text, header, why)) != ArrayRead::Read)
    return got;
  std::vector<size_t> offsets(static_cast<size_t>(blocks) + 1, 0);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t c = Word(header.data() + (3 + b) * ws, ws);
    if (c < 4 || c > std::numeric_limits<uint32_t>::max())
      return ArrayRead::Other;
    offsets[b + 1] = offsets[b] + static_cast<size_t>(c);
  }

  // The streams, then every block on its own.
  const size_t compressed = offsets.back();
  const long long streamsAt =
      where.Position + static_cast<long long>(where.Base64 ? Base64Length(headerBytes) : headerBytes);
  std::vector<unsigned char> decoded;
  if ((got = Stored(where, streamsAt, compressed, text, decoded, why)) != ArrayRead::Read)
    return got;
  std::vector<char>().swap(text);
  const unsigned char *streams = decoded.data();
  std::atomic<size_t> failed{static_cast<size_t>(blocks)};
  const int parts = BlockParts(static_cast<size_t>(blocks));
  ruvex::RunParts(parts, [&](int p) {
    for (size_t b = blocks * p / parts; b < blocks * (p + 1) / parts && failed == blocks; ++b) {
      // The whole stream, to its own end, which its last four bytes are.
      const size_t expected = b + 1 == blocks ? lastSize : blockSize;
      const uLong stream = static_cast<uLong>(offsets[b + 1] - offsets[b]);
      uLongf length = static_cast<uLongf>(expected);
      uLong used = stream;
      if (uncompress2(out + b * blockSize, &length, streams + offsets[b], &used) != Z_OK ||
          length != expected || used != stream)
        failed = b;
    }
  });
  if (failed < blocks) {
    why = "has a compressed block (" + std::to_string(failed + 1) + " of " +
          std::to_string(blocks) + ") that does not decompress";
    return ArrayRead::Damaged;
  }
  // Each stream ends with the Adler-32 of its block, which zlib checked (big-endian).
  adler = adler32(0, nullptr, 0);
  for (uint64_t b = 0; b < blocks; ++b) {
    const unsigned char *e = streams + offsets[b + 1] - 4;
    const unsigned long block = static_cast<unsigned long>(e[0]) << 24 |
                                static_cast<unsigned long>(e[1]) << 16 |
                                static_cast<unsigned long>(e[2]) << 8 | e[3];
    adler = adler32_combine(adler, block, static_cast<z_off_t>(b + 1 == blocks ? lastSize : blockSize));
  }
  return ArrayRead::Read;
}

} // namespace VolumeFileBlocks
