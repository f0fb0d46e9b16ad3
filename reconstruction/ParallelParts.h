// Runs independent parts of one job on every core, also from code that already runs inside a
// parallel region (the frame stage reads a frame beside the resampling of the one before): there
// the parts become tasks of the running team instead of a nested region of one thread.
#ifndef RUVEX_PARALLELPARTS_H
#define RUVEX_PARALLELPARTS_H

#include <omp.h>

#include <algorithm>

namespace ruvex {

// Threads that a job started here may use.
inline int AvailableThreads()
{
  return std::max(1, omp_in_parallel() ? omp_get_num_threads() : omp_get_max_threads());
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
  if (omp_in_parallel()) {
#pragma omp taskloop grainsize(1) firstprivate(run)
    for (int p = 0; p < parts; ++p)
      (*run)(p);
  } else {
#pragma omp parallel for schedule(dynamic, 1) firstprivate(run)
    for (int p = 0; p < parts; ++p)
      (*run)(p);
  }
}

} // namespace ruvex

#endif
