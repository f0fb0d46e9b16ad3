// Helpers for tests that write small frame files into their scratch folder.
#ifndef RUVEX_TEST_FIXTUREFILES_H
#define RUVEX_TEST_FIXTUREFILES_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

// The folder comes from RUVEX_TEST_DATA; an unset or empty variable gives /tmp. path() and both
// write() overloads go through here, so changing the variable moves every file they name.
inline std::string dataDir()
{
  const char *d = std::getenv("RUVEX_TEST_DATA");
  return d && *d ? std::string(d) : std::string("/tmp");
}

inline std::string path(const std::string &name) { return dataDir() + "/" + name; }

using Bytes = std::vector<unsigned char>;

inline std::string write(const std::string &name, const Bytes &bytes)
{
  const std::string p = path(name);
  // Truncating drops the longer tail of an earlier file with this name. The stream closes when the
  // function returns, so the caller can open the returned path at once.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

inline std::string write(const std::string &name, const std::string &text)
{
  return write(name, Bytes(text.begin(), text.end()));
}

inline void append(Bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }

inline void putBE16(Bytes &b, uint16_t v)
{
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v & 0xFF));
}
inline void putLE16(Bytes &b, uint16_t v)
{
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
// The highest byte goes first: 0x01020304 is appended as 01 02 03 04. putLE32 runs the shifts the
// other way and appends 04 03 02 01.
inline void putBE32(Bytes &b, uint32_t v)
{
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<unsigned char>((v >> s) & 0xFF));
}
inline void putLE32(Bytes &b, uint32_t v)
{
  for (int s = 0; s <= 24; s += 8)
    b.push_back(static_cast<unsigned char>((v >> s) & 0xFF));
}

} // namespace fixture

#endif
