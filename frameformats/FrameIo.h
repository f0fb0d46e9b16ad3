// Small file and text helpers shared by the frame readers of this library.
#ifndef RUVEX_FRAMEIO_H
#define RUVEX_FRAMEIO_H

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/types.h>

namespace DI {

// Closes a C stream when it goes out of scope.
class FileCloser {
public:
  explicit FileCloser(std::FILE *f) : m_f(f) {}
  ~FileCloser() { if (m_f) std::fclose(m_f); }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;
private:
  std::FILE *m_f;
};

// Opens path for reading as bytes when it is a regular file once links are followed, without
// ever blocking on a FIFO or a device. Null otherwise, with the reason in `why` when given and
// errno set: EINVAL when what is there is not a regular file.
std::FILE *openRegularFile(const std::string &path, std::string *why = nullptr);
// What a file of this mode is when it is not a regular file, in words ("a FIFO (named pipe), not a
// regular file").
const char *fileKind(mode_t mode);

// Size in bytes of an open file, -1 when it cannot be told. The position is left at the start.
int64_t fileSizeOf(std::FILE *f);
// Size in bytes of the file at path, -1 when it cannot be told.
int64_t fileSizeOf(const std::string &path);

// "1 byte", "2 bytes".
std::string bytesText(int64_t n);
// Why a file too short for its header is no frame: "the file of 1 byte does not hold its header,
// bytes 1024 to 4095" (`header` names it, bytes first to last).
std::string headerNotHeldText(int64_t fileSize, const char *header, int64_t first, int64_t last);

bool hostIsBigEndian();

// Reverses the order of n bytes in place.
inline void reverseBytes(void *p, std::size_t n)
{
  unsigned char *b = static_cast<unsigned char *>(p);
  for (std::size_t i = 0; i < n / 2; ++i) {
    const unsigned char t = b[i];
    b[i] = b[n - 1 - i];
    b[n - 1 - i] = t;
  }
}

template <class T>
T reversedBytes(T v)
{
  reverseBytes(&v, sizeof v);
  return v;
}

// An unsigned number stored in n bytes (1 to 8), least significant byte first unless bigEndian,
// whatever the host's byte order.
inline uint64_t loadUnsigned(const unsigned char *p, int n, bool bigEndian = false)
{
  uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | p[bigEndian ? i : n - 1 - i];
  return v;
}
inline uint16_t loadLE16(const unsigned char *p) { return static_cast<uint16_t>(loadUnsigned(p, 2)); }
inline uint32_t loadLE32(const unsigned char *p) { return static_cast<uint32_t>(loadUnsigned(p, 4)); }
inline uint64_t loadLE64(const unsigned char *p) { return loadUnsigned(p, 8); }
inline int16_t loadLEInt16(const unsigned char *p) { return static_cast<int16_t>(loadLE16(p)); }
inline int32_t loadLEInt32(const unsigned char *p) { return static_cast<int32_t>(loadLE32(p)); }
inline double loadLEDouble(const unsigned char *p)
{
  const uint64_t u = loadLE64(p);
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// A number at p as the C conversions read one once white space is skipped: one "+" allowed, the
// longest number prefix taken, independent of the process locale. On success p is moved past the
// number. Reals are read in the given format.
template <class T>
bool readNumber(const char *&p, const char *end, T &out,
                std::chars_format format = std::chars_format::general)
{
  const char *s = p;
  if (s + 1 < end && *s == '+' && s[1] != '-' && s[1] != '+') ++s;  // "+-7" is no number
  T v{};
  std::from_chars_result res;
  if constexpr (std::is_floating_point_v<T>)
    res = std::from_chars(s, end, v, format);
  else
    res = std::from_chars(s, end, v);
  if (res.ec != std::errc()) return false;
  out = v;
  p = res.ptr;
  return true;
}

inline const char *skipSpace(const char *p, const char *end)
{
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Number parsing as the C conversions "%d" and "%f" read a value (leading white space skipped, the
// longest number prefix taken), independent of the process locale. False when no number leads.
bool parseInt(const std::string &text, int32_t &out);
bool parseFloat(const std::string &text, float &out);
// Up to max leading blank-separated reals of text, in order; stops at the first that is no number.
std::vector<float> parseFloats(const std::string &text, std::size_t max);

std::string toLower(std::string s);
// Splits text at any of the separator characters; empty pieces are dropped.
std::vector<std::string> splitWords(const std::string &text, const char *separators);
// text without trailing white space.
std::string rtrim(const std::string &text);

} // namespace DI

#endif
