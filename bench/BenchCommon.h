// Small helpers shared by the benchmarks.
#ifndef RUVEX_BENCHCOMMON_H
#define RUVEX_BENCHCOMMON_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Wall-clock seconds.
inline double Now()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "--name=1,2,4" into {1, 2, 4}, leaving out values below `least`; false (list unchanged) when
// arg is another option.
inline bool ParseList(const char *arg, const char *name, std::vector<int> &list, int least = 1)
{
  const std::string prefix = std::string("--") + name + "=";
  if (std::string(arg).rfind(prefix, 0) != 0)
    return false;
  list.clear();
  std::stringstream in(arg + prefix.size());
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty() && std::atoi(item.c_str()) >= least)
      list.push_back(std::atoi(item.c_str()));
  return true;
}

// A detector frame of width x height counts: background with noise, a few strong spots and the
// odd huge value, from the given seed. The first gapColumns columns of each row are gaps (-1);
// values below 0 become `floor`.
inline std::vector<int32_t> NoisyFrame(int width, int height, unsigned seed, int gapColumns,
                                       int32_t floor)
{
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<int32_t> pixels(size_t(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    double v = 40.0 + noise(random);
    const unsigned r = random() % 1000;
    if (r < 8) v += 2000 + random() % 20000;
    if (r == 999) v = 1048576.0 + random() % 100000;
    if (i % width < size_t(gapColumns)) v = -1;
    pixels[i] = int32_t(v < 0 ? floor : v);
  }
  return pixels;
}

} // namespace bench

#endif
