#include "ThreadTeam.h"

#include <omp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ruvex {

int TeamSize(const std::vector<LoadSample> &samples, const TeamLimits &limits)
{
  const int requested = std::max(1, limits.Requested);
  if (limits.Fixed)
    return requested;
  int others = INT_MAX;
  for (const LoadSample &s : samples)
    if (s.Runnable >= 0)
      others = std::min(others, std::max(0, s.Runnable - std::max(0, s.OwnRunnable)));
  if (others == INT_MAX)
    return requested; // nothing seen: as the run time would
  const int allowed = std::max(1, limits.Allowed);
  const int elsewhere = std::max(0, limits.Online - allowed);
  const int here = std::max(0, others - elsewhere);
  // Where other work holds nearly every core the team shares cores whatever its size, and a
  // third of the cores does about as well as any team; one thread would get one share only.
  const int least = (allowed + 2) / 3;
  return std::max(1, std::min(requested, std::max(allowed - here, least)));
}

int RunnableOfLoadAvg(const std::string &text)
{
  // Three averages, then runnable/total.
  const size_t slash = text.find('/');
  if (slash == std::string::npos)
    return -1;
  size_t start = slash;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
    --start;
  if (start == slash || slash - start > 9 || (start > 0 && text[start - 1] != ' '))
    return -1;
  return std::atoi(text.c_str() + start);
}

bool RunnableOfTaskStat(const std::string &text)
{
  // "tid (name) S ...": the state follows the last closing parenthesis.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 1] == ' ' &&
         text[close + 2] == 'R';
}

namespace {

// The start of a small file of /proc; empty when it cannot be read.
std::string ReadProcFile(const char *path)
{
  char buffer[512];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::string();
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

int AllowedCores()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return -1;
  return CPU_COUNT(&set);
}

} // namespace

TeamLimits CurrentTeamLimits()
{
  TeamLimits limits;
  limits.Requested = std::max(1, omp_get_max_threads());
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const int allowed = AllowedCores();
  limits.Online = static_cast<int>(std::max(1L, online));
  limits.Allowed = allowed > 0 ? allowed : limits.Online;
  const char *env = std::getenv("OMP_NUM_THREADS");
  // The run time starts a thread a core this process may use, unless told otherwise.
  limits.Fixed = (env && *env) || omp_get_dynamic() || limits.Requested != limits.Allowed;
  return limits;
}

LoadSample SampleLoad()
{
  LoadSample sample;
  sample.Runnable = RunnableOfLoadAvg(ReadProcFile("/proc/loadavg"));
  if (sample.Runnable < 0)
    return sample;
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks)
    return sample;
  char path[64];
  while (const dirent *e = readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9')
      continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%.20s/stat", e->d_name);
    sample.OwnRunnable += RunnableOfTaskStat(ReadProcFile(path));
  }
  closedir(tasks);
  return sample;
}

namespace {
std::atomic<int> LastTeam{0};
}

int LastTeamThreads()
{
  return LastTeam.load(std::memory_order_relaxed);
}

int TeamThreads()
{
  const TeamLimits limits = CurrentTeamLimits();
  if (limits.Fixed || limits.Requested == 1) {
    LastTeam.store(limits.Requested, std::memory_order_relaxed);
    return limits.Requested;
  }
  // A few looks a little apart, so that work that only passes by is not taken for a busy core.
  constexpr int Looks = 3;
  std::vector<LoadSample> samples;
  samples.reserve(Looks);
  for (int i = 0; i < Looks; ++i) {
    if (i > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    samples.push_back(SampleLoad());
  }
  const int team = TeamSize(samples, limits);
  LastTeam.store(team, std::memory_order_relaxed);
  return team;
}

} // namespace ruvex
