// Small Bruker frame files written by the tests themselves.
#ifndef RUVEX_TESTS_BRUKER_FIXTURES_H
#define RUVEX_TESTS_BRUKER_FIXTURES_H

#include "BrukerFrameWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures {

// A scratch folder of this test (RUVEX_TEST_DATA), created on demand.
inline std::string ScratchDir()
{
  const char *dir = std::getenv("RUVEX_TEST_DATA");
  std::string path = dir && *dir ? dir : "/tmp";
  return path;
}

inline std::string ScratchPath(const std::string &name)
{
  return ScratchDir() + "/" + name;
}

inline void WriteBytes(const std::string &path, const std::vector<char> &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void WriteText(const std::string &path, const std::string &text)
{
  std::ofstream out(path, std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline void AppendLittleEndian(std::vector<char> &out, uint32_t value, int width)
{
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A small frame with a well-formed header: rows x columns of pixel value `fill`.
inline BrukerFrameWriter SmallFrame(int rows = 16, int columns = 12, uint32_t fill = 7)
{
  BrukerFrameWriter w;
  BrukerFrameGeometry g;
  g.CenterX = columns / 2.0;
  g.CenterY = rows / 2.0;
  w.SetGeometry(g);
  w.SetImage(rows, columns, std::vector<uint32_t>(static_cast<size_t>(rows) * columns, fill));
  return w;
}

} // namespace fixtures

#endif
