// The size of the thread team of a parallel pass. On a quiet machine every core this process may
// use; where other work holds some of them, the cores it leaves free: a team larger than that
// makes its threads share cores with the other work, and every wait of the pass then lasts until
// the thread that lost its core gets it back. Where other work holds nearly every core, a third of
// the cores. A team that the user fixed (OMP_NUM_THREADS, OMP_DYNAMIC, or omp_set_num_threads in
// the program) is kept as it is.
#ifndef RUVEX_THREADTEAM_H
#define RUVEX_THREADTEAM_H

#include <string>
#include <vector>

namespace ruvex {

// One look at the machine: its runnable threads (running or waiting for a core), and how many of
// them are threads of this process.
struct LoadSample {
  int Runnable = 0;
  int OwnRunnable = 0;
};

// The machine as a team sees it.
struct TeamLimits {
  int Online = 1;    // cores of the machine
  int Allowed = 1;   // cores this process may run on
  int Requested = 1; // threads the OpenMP run time would start (its nthreads setting)
  bool Fixed = false; // the user set the team: it is used as it is
};

// Threads for a team given looks at the machine taken a moment apart. Other work counts where it
// runs in every look (a thread that only passes by holds no core); work that could run on cores
// this process may not use is taken to run there. The free cores, at least a third of the allowed
// ones (rounded up), at most Requested.
int TeamSize(const std::vector<LoadSample> &samples, const TeamLimits &limits);

// The runnable threads in the text of /proc/loadavg ("0.52 0.58 0.59 3/912 12345" gives 3);
// -1 when the text has no such field.
int RunnableOfLoadAvg(const std::string &text);

// Whether the text of a /proc/<pid>/task/<tid>/stat file shows a runnable thread (state R). The
// thread's name, in parentheses, may hold spaces and parentheses of its own.
bool RunnableOfTaskStat(const std::string &text);

// The machine as it is now: cores, affinity, the OpenMP run time's settings and the environment.
TeamLimits CurrentTeamLimits();

// One look at the machine now; Runnable is -1 when /proc cannot be read.
LoadSample SampleLoad();

// The team for a parallel pass that starts now.
int TeamThreads();

// The team that TeamThreads gave last (0 before its first call).
int LastTeamThreads();

} // namespace ruvex

#endif
