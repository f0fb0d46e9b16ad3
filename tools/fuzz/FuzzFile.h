// Scratch file of a fuzz target: the input is written to it for readers that take a path.
#ifndef RUVEX_FUZZFILE_H
#define RUVEX_FUZZFILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

inline std::string ScratchPath(const char *suffix)
{
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/ruvex-fuzz-" + std::to_string(getpid()) + suffix;
}

inline bool WriteInput(const std::string &path, const uint8_t *data, size_t size)
{
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

} // namespace fuzz

#endif
