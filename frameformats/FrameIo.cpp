// File and text helpers of the frame readers.
#include "FrameIo.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DI {

const char *fileKind(mode_t mode)
{
  if (S_ISDIR(mode))
    return "a folder, not a file";
  if (S_ISFIFO(mode))
    return "a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device, not a regular file";
  if (S_ISSOCK(mode))
    return "a socket, not a regular file";
  return "not a regular file";
}

// Returns a stream that the caller must close, or null. The text in why is written only on
// failure, and why itself may be null.
std::FILE *openRegularFile(const std::string &path, std::string *why)
{
  // O_NONBLOCK: opening a FIFO or a device must not wait; fstat then sees what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (why)
      *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // The error text is taken before close, which may change errno.
    if (why)
      *why = known ? fileKind(st.st_mode) : std::strerror(errno);
    ::close(fd);
    // Set after close, so the caller finds a definite value whatever close did.
    errno = EINVAL;
    return nullptr;
  }
  // Non-blocking mode was wanted for the open alone; later reads use the ordinary mode.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE *f = ::fdopen(fd, "rb");
  // When fdopen fails, the descriptor still belongs to this function and must be closed here; on
  // success fclose will close it.
  if (!f) {
    if (why)
      *why = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

// Moves the stream: after success it stands at the first byte, wherever it was before, and
// readRawImage reads its header from there. Any failure gives -1.
int64_t fileSizeOf(std::FILE *f)
{
  if (!f || std::fseek(f, 0, SEEK_END) != 0)
    return -1;
  const long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0)
    return -1;
  return size < 0 ? -1 : static_cast<int64_t>(size);
}

int64_t fileSizeOf(const std::string &path)
{
  std::FILE *f = openRegularFile(path);
  if (!f)
    return -1;
  FileCloser closer(f);
  return fileSizeOf(f);
}

std::string bytesText(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string headerNotHeldText(int64_t fileSize, const char *header, int64_t first, int64_t last)
{
  return "the file of " + bytesText(fileSize) + " does not hold its " + header + ", bytes " + std::to_string(first) +
         " to " + std::to_string(last);
}

// The value 1 has its 1 in the last byte on a big-endian host, so the first byte is 0 there and 1
// on a little-endian one.
bool hostIsBigEndian()
{
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

namespace {

template <class T>
bool parseLeading(const std::string &text, T &out)
{
  const char *end = text.data() + text.size();
  const char *p = skipSpace(text.data(), end);
  return readNumber(p, end, out);
}

} // namespace

bool parseInt(const std::string &text, int32_t &out) { return parseLeading(text, out); }

bool parseFloat(const std::string &text, float &out) { return parseLeading(text, out); }

// Stops quietly at the first text that is not a number, so the caller must check how many values
// came back.
std::vector<float> parseFloats(const std::string &text, std::size_t max)
{
  std::vector<float> values;
  const char *p = text.data();
  const char *end = p + text.size();
  float v = 0.0f;
  while (values.size() < max) {
    p = skipSpace(p, end);
    if (!readNumber(p, end, v))
      break;
    values.push_back(v);
  }
  return values;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string toLower(std::string s)
{
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::string> splitWords(const std::string &text, const char *separators)
{
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // strchr also finds the terminating null, so a null character in the text needs the second
    // test to remain part of a word. Runs of separators produce no empty words.
    if (std::strchr(separators, c) && c != '\0') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty())
    words.push_back(word);
  return words;
}

std::string rtrim(const std::string &text)
{
  std::size_t n = text.size();
  // The cast is needed because isspace is undefined for negative char values.
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
    --n;
  return text.substr(0, n);
}

} // namespace DI
