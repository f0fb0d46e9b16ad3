// Small helpers shared by the benchmarks.
#ifndef RUVEX_BENCHCOMMON_H
#define RUVEX_BENCHCOMMON_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Wall-clock seconds.
inline double Now()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "--name=1,2,4" into {1, 2, 4}; false (list unchanged) when arg is another option.
inline bool ParseList(const char *arg, const char *name, std::vector<int> &list)
{
  const std::string prefix = std::string("--") + name + "=";
  if (std::string(arg).rfind(prefix, 0) != 0)
    return false;
  list.clear();
  std::stringstream in(arg + prefix.size());
  std::string item;
  while (std::getline(in, item, ','))
    if (std::atoi(item.c_str()) > 0)
      list.push_back(std::atoi(item.c_str()));
  return true;
}

} // namespace bench

#endif
