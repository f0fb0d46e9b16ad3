// Limits the address space of the calling process to what it uses now plus `headroom` bytes, so
// that a larger allocation fails. For death tests only: the limit stays for the process's life.
// Sanitizer builds reserve address space of their own and cannot run under such a limit.
#ifndef RUVEX_TESTS_ADDRESSSPACELIMIT_H
#define RUVEX_TESTS_ADDRESSSPACELIMIT_H

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

inline bool LimitAddressSpace(unsigned long headroom)
{
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (!statm)
    return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read)
    return false;
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + headroom;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

#endif
