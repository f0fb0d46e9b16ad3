// Small file and text helpers shared by the frame readers of this library.
#ifndef RUVEX_FRAMEIO_H
#define RUVEX_FRAMEIO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
// ever blocking on a FIFO or a device. Null otherwise, with the reason in `why` when given.
std::FILE *openRegularFile(const std::string &path, std::string *why = nullptr);

// Size in bytes of an open file, -1 when it cannot be told. The position is left at the start.
int64_t fileSizeOf(std::FILE *f);
// Size in bytes of the file at path, -1 when it cannot be told.
int64_t fileSizeOf(const std::string &path);

bool hostIsBigEndian();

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
