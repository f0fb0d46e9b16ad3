// vtkDiffractionImageReader: the data pass, its frame stage and the resampling of frames.
#include "vtkDiffractionImageReader.h"

#include "ParallelParts.h"

#include <vtkErrorCode.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void vtkDiffractionImageReader::ExecuteDataWithInformation(vtkDataObject *output,
                                                           vtkInformation *outInfo)
{
  bool memoryShort = false;
  unsigned short *volume = this->AllocateVolume(output, outInfo, "vtkDiffractionImage", memoryShort);
  if (!volume) {
    if (memoryShort) {
      this->ReportError("No sufficient memory!");
      this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    }
    return;
  }
  const long long voxels =
    static_cast<long long>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];

  if (!this->PrepareMapping()) {
    this->FreeMappingLists();
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  for (int s = 0; s < this->MappedScans && !this->MappingFailed.load(); ++s)
    this->BuildMappingLists(s);
#ifdef __GLIBC__
  // The mapping threads' scratch is free now: back to the system before the frame stage.
  malloc_trim(0);
#endif
  if (this->MappingFailed.load()) {
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
  }
  if (this->StickyErrorCode) {
    this->FreeMappingLists();
    return;
  }
  // A volume that no pixel reaches would stay empty: that is no volume.
  bool hits = false;
  for (int s = 0; s < this->MappedScans && !hits; ++s)
    for (int k = 0; k < this->Scans[s].NumberOfFrames && !hits; ++k)
      hits = this->HitCount(s, k) > 0;
  if (!hits) {
    this->FreeMappingLists();
    const std::string text = "No pixel of any frame of " + this->SeriesText() +
                             " maps into the volume: it would stay empty. The detector geometry of "
                             "the scans reaches no voxel of it.";
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::UnknownError, text);
    return;
  }
  std::cout << "Size of m_framePixelToVoxelMappingList[scan] = " << this->HitCount(0, 0) - 1
            << std::endl;

  std::unique_ptr<unsigned char[]> counts(new (std::nothrow) unsigned char[voxels]);
  if (!counts) {
    this->FreeMappingLists();
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  this->FrameStage(volume, counts.get());
  this->FreeMappingLists();
  this->PlotBins.clear();
  this->PlotBins.shrink_to_fit();
  this->PlotBinsScan = -1;
  // Blank frames (or counts that average to nothing) give a volume of zeros: no volume either.
  if (!this->StickyErrorCode &&
      std::all_of(volume, volume + voxels, [](unsigned short v) { return v == 0; })) {
    const std::string text = "The frames of " + this->SeriesText() +
                             " have no counts where they map into the volume: every voxel of it "
                             "would be zero.";
    vtkErrorMacro(<< text);
    this->Fail(vtkErrorCode::UnknownError, text);
  }
}

void vtkDiffractionImageReader::FrameStage(unsigned short *volume, unsigned char *counts)
{
  size_t largest = 0;
  for (int s = 0; s < this->MappedScans; ++s)
    largest = std::max(largest, static_cast<size_t>(this->Scans[s].Rows) *
                                  static_cast<size_t>(this->Scans[s].Columns));
  // Two frame buffers: the next frame is read while the last one is folded in.
  std::unique_ptr<uint32_t[]> frames[2];
  frames[0].reset(new (std::nothrow) uint32_t[largest ? largest : 1]);
  frames[1].reset(new (std::nothrow) uint32_t[largest ? largest : 1]);
  if (!frames[0] || !frames[1]) {
    this->FreeMappingLists();
    this->ReportError("No sufficient memory!");
    this->Fail(vtkErrorCode::OutOfDiskSpaceError);
    return;
  }
  const long long voxels =
    static_cast<long long>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
  // Cleared on every thread: the first touch of fresh pages is the costly part.
  const int slabs = static_cast<int>(std::min<long long>(voxels / 65536 + 1, 256));
  ruvex::RunParts(slabs, [&](int p) {
    const size_t a = static_cast<size_t>(voxels * p / slabs);
    const size_t b = static_cast<size_t>(voxels * (p + 1) / slabs);
    std::memset(volume + a, 0, (b - a) * sizeof(unsigned short));
    std::memset(counts + a, 0, b - a);
  });
  if (this->Plot1D)
    this->AllocatePlot1D();

  // The frames to read: those with hits, and every frame when the plot is wanted.
  struct Job {
    int Scan, Frame;
    bool Hits;
  };
  std::vector<Job> jobs;
  bool readTwice = false;
  for (int s = 0; s < this->MappedScans; ++s) {
    if (this->Plot1D && this->FilterChangesFrame(s))
      readTwice = true;
    for (int k = 0; k < this->Scans[s].NumberOfFrames; ++k) {
      const bool hits = this->HitCount(s, k) > 0;
      if (hits || this->Plot1D)
        jobs.push_back({s, k, hits});
    }
  }
  const int total = std::max(1, this->TotalNumberOfFrames);
  int done = 0;
  auto fold = [&](const Job &job, const void *buffer, int width, bool plot, bool resample) {
    if (plot) {
      if (width == 1)
        this->AccumulatePlot1D(static_cast<const uint8_t *>(buffer), job.Frame, job.Scan);
      else if (width == 2)
        this->AccumulatePlot1D(static_cast<const uint16_t *>(buffer), job.Frame, job.Scan);
      else if (width == 4)
        this->AccumulatePlot1D(static_cast<const uint32_t *>(buffer), job.Frame, job.Scan);
    }
    if (resample) {
      if (width == 1)
        this->ResampleFrame(static_cast<const uint8_t *>(buffer), volume, counts, job.Frame, job.Scan);
      else if (width == 2)
        this->ResampleFrame(static_cast<const uint16_t *>(buffer), volume, counts, job.Frame,
                            job.Scan);
      else if (width == 4)
        this->ResampleFrame(static_cast<const uint32_t *>(buffer), volume, counts, job.Frame,
                            job.Scan);
    }
  };
  auto progress = [&](const Job &job) {
    if (!job.Hits)
      return;
    ++done;
    if (done % 10 == 0 || done == this->TotalNumberOfFrames)
      this->UpdateProgress(0.6 + 0.4 * done / total);
  };

  // One thread team serves the whole series: the frame reader's and the filters' parts, the
  // resampling and the plot run as tasks of it, and frame reads and progress stay on this thread.
#pragma omp parallel num_threads(ruvex::TeamThreads())
#pragma omp master
  if (readTwice) {
    // The plot wants the unfiltered frame, the volume the filtered one: two reads a frame.
    for (const Job &job : jobs) {
      int width = this->ReadFrame(frames[0].get(), job.Frame, job.Scan, 0);
      if (width)
        fold(job, frames[0].get(), width, true, false);
      if (width && job.Hits) {
        width = this->ReadFrame(frames[0].get(), job.Frame, job.Scan, 1);
        fold(job, frames[0].get(), width, false, true);
      }
      if (!width) {
        this->FrameReadFailed(job.Frame, job.Scan);
        break; // the volume is lost: no need to read the frames after it
      }
      progress(job);
    }
  } else {
    // One read a frame: frame j + 1 is read while frame j is folded into the volume and added to
    // the plot.
    const int filter = this->Plot1D ? 0 : 1;
    int width = jobs.empty() ? 0 : this->ReadFrame(frames[0].get(), jobs[0].Frame, jobs[0].Scan,
                                                   filter);
    for (size_t j = 0; j < jobs.size(); ++j) {
      if (!width) {
        this->FrameReadFailed(jobs[j].Frame, jobs[j].Scan);
        break;
      }
      uint32_t *current = frames[j % 2].get();
      uint32_t *next = frames[(j + 1) % 2].get();
      const Job &job = jobs[j];
      if (this->Plot1D) {
#pragma omp task firstprivate(current, width)
        fold(job, current, width, true, false);
      }
      if (job.Hits) {
#pragma omp task firstprivate(current, width)
        fold(job, current, width, false, true);
      }
      int nextWidth = 0;
      if (j + 1 < jobs.size())
        nextWidth = this->ReadFrame(next, jobs[j + 1].Frame, jobs[j + 1].Scan, filter);
#pragma omp taskwait
      progress(job);
      width = nextWidth;
    }
  }
  if (this->Plot1D)
    this->FinalizePlot1D();
}

template <typename T>
void vtkDiffractionImageReader::ResampleList(const FrameVoxelMapping *items, int count,
                                             const T *frame, unsigned short *volume,
                                             unsigned char *counts, int s)
{
  const size_t W = static_cast<size_t>(this->Scans[s].Columns);
  const int N = this->Scans[s].Rows;
  for (int e = count - 1; e >= 0; --e) {
    const FrameVoxelMapping &hit = items[e];
    const int r0 = static_cast<int>(hit.Row), c0 = static_cast<int>(hit.Column);
    if (r0 < 0 || c0 < 0 || r0 + 1 >= N || c0 + 1 >= static_cast<int>(W))
      continue;
    const float fr = hit.Row - static_cast<float>(r0);
    const float fc = hit.Column - static_cast<float>(c0);
    const T *p = frame + static_cast<size_t>(r0) * W + c0;
    const double value =
      (double(p[1]) * fc + double(p[0]) * (1 - fc)) * (1 - fr) +
      (double(p[W + 1]) * fc + double(p[W]) * (1 - fc)) * fr;
    const unsigned n = counts[hit.VoxelIndex];
    // The count saturates at 255; from then on a new sample weighs 1/256.
    if (n < 255)
      counts[hit.VoxelIndex] = static_cast<unsigned char>(n + 1);
    const double w = double(n) / double(n + 1);
    double mean = (1 - w) * value + w * volume[hit.VoxelIndex];
    mean = std::min(std::max(mean, 0.0), 65535.0);
    volume[hit.VoxelIndex] = static_cast<unsigned short>(mean);
  }
}

template <typename T>
void vtkDiffractionImageReader::ResampleFrame(const T *frame, unsigned short *volume,
                                              unsigned char *counts, int k, int s)
{
  const FrameVoxelMappingList *lists = this->m_framePixelToVoxelMappingList[s];
  if (!lists || !frame || k < 0 || k >= this->Scans[s].NumberOfFrames)
    return;
  // Hits filed outside the mapping are folded right after those of the first chunk.
  const FrameVoxelMappingList &own = lists[k];
  auto countOf = [&](int c) {
    int count;
    this->ChunkHitsOf(s, k, c, count);
    return c == 0 ? count + own.Count : count;
  };
  auto fold = [&](int c) {
    int count;
    const FrameVoxelMapping *items = this->ChunkHitsOf(s, k, c, count);
    this->ResampleList(items, count, frame, volume, counts, s);
    if (c == 0)
      this->ResampleList(own.Items, own.Count, frame, volume, counts, s);
  };
  // The chunks of one frame hold disjoint voxels (disjoint rows of planes): fold them in
  // parallel; the result does not depend on the number of threads. Runs of neighbouring chunks
  // with about the same number of hits make the parts.
  const int chunks = this->MappingChunks;
  long long hits = 0;
  for (int c = 0; c < chunks; ++c)
    hits += countOf(c);
  if (hits == 0)
    return;
  const long long wanted = std::max(1LL, std::min(4LL * ruvex::AvailableThreads(), hits / 1024));
  const long long share = std::max(1LL, hits / wanted);
  std::vector<int> starts;
  try {
    starts.reserve(static_cast<size_t>(wanted) + 2);
  } catch (const std::bad_alloc &) {
    for (int c = 0; c < chunks; ++c)
      fold(c);
    return;
  }
  starts.push_back(0);
  long long run = 0;
  for (int c = 0; c < chunks; ++c) {
    run += countOf(c);
    if (run >= share && c + 1 < chunks && starts.size() <= static_cast<size_t>(wanted)) {
      starts.push_back(c + 1);
      run = 0;
    }
  }
  starts.push_back(chunks);
  ruvex::RunParts(static_cast<int>(starts.size()) - 1, [&](int p) {
    for (int c = starts[p]; c < starts[p + 1]; ++c)
      fold(c);
  });
}

template void vtkDiffractionImageReader::ResampleFrame(const uint8_t *, unsigned short *,
                                                       unsigned char *, int, int);
template void vtkDiffractionImageReader::ResampleFrame(const uint16_t *, unsigned short *,
                                                       unsigned char *, int, int);
template void vtkDiffractionImageReader::ResampleFrame(const uint32_t *, unsigned short *,
                                                       unsigned char *, int, int);
