// Runs independent parts of one job in parallel, on a team sized by ThreadTeam.h, also from code
// that already runs inside a parallel region (the frame stage reads a frame beside the resampling
// of the one before): there the parts become tasks of the running team, even a team of one
// thread, instead of a nested region.
#ifndef RUVEX_PARALLELPARTS_H
#define RUVEX_PARALLELPARTS_H

#include "ThreadTeam.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ruvex {

// Threads that a job started here may use: the running team's, else the most a team may have.
inline int AvailableThreads()
{
  return std::max(1, omp_get_level() > 0 ? omp_get_num_threads() : omp_get_max_threads());
}

// Calls body(p) once for every p in [0, parts), in any order and on any thread; returns when all
// are done. body must not throw.
template <typename Body> void RunParts(int parts, const Body &body)
{
  if (parts <= 1) {
    if (parts == 1)
      body(0);
    return;
  }
  const Body *run = &body;
  if (omp_get_level() > 0) {
#pragma omp taskloop grainsize(1) firstprivate(run)
    for (int p = 0; p < parts; ++p)
      (*run)(p);
  } else {
    const int team = std::min(parts, TeamThreads());
#pragma omp parallel for schedule(dynamic, 1) firstprivate(run) num_threads(team)
    for (int p = 0; p < parts; ++p)
      (*run)(p);
  }
}

// Parts of about `grain` items each for a pass over n items, at most four a thread.
inline int PartsFor(size_t n, size_t grain)
{
  const size_t wanted = n / std::max<size_t>(grain, 1);
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(wanted, 4 * AvailableThreads())));
}

// Calls body(begin, end) over [first, last) split into parts of about `grain` items.
template <typename Body> void RunRanges(size_t first, size_t last, size_t grain, const Body &body)
{
  if (last <= first)
    return;
  const size_t n = last - first;
  const int parts = PartsFor(n, grain);
  RunParts(parts, [&](int p) {
    body(first + n * p / parts, first + n * (p + 1) / parts);
  });
}

// Widens n values of From bytes each, packed at the start of buffer, to 32-bit values in
// place; load(bytes) gives a value. From the back in stages whose reads and writes do not meet,
// each stage split over the threads; the first few values run backwards on one thread.
template <size_t From, typename Load> void WidenTo32InPlace(void *buffer, size_t n, const Load &load)
{
  static_assert(From >= 1 && From < 4, "values narrower than 32 bits");
  constexpr size_t from = From;
  auto *bytes = static_cast<unsigned char *>(buffer);
  auto convert = [&](size_t i) {
    const uint32_t v = load(bytes + i * from);
    std::memcpy(bytes + i * 4, &v, 4);
  };
  constexpr size_t Grain = 32768;
  size_t end = n;
  while (end >= 4096) {
    // Writes of [begin, end) land at or after 4 begin, past its reads below from * end.
    const size_t begin = (end * from + 3) / 4;
    RunRanges(begin, end, Grain, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i)
        convert(i);
    });
    end = begin;
  }
  for (size_t i = end; i-- > 0;)
    convert(i);
}

} // namespace ruvex

#endif
