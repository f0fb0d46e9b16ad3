#include "StoeCrsFile.h"

#include "FrameIo.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Why a word is not one whole finite number; empty when it is.
std::string NotFinite(const std::string &word, double &value)
{
  const char *p = word.c_str(), *end = p + word.size();
  if (DI::readNumber(p, end, value) && p == end)
    return std::isnan(value) ? "which is not a number" : std::isinf(value) ? "which is infinite" : "";
  // A number too large or too small for double precision.
  const char *b = word.c_str() + (word.size() > 1 && word[0] == '+');
  double v;
  const std::from_chars_result r = std::from_chars(b, end, v);
  if (r.ec == std::errc::result_out_of_range && r.ptr == end)
    return "which lies beyond double precision";
  return "which is not a number";
}

} // namespace

CrsResult ReadCrsOrientationMatrix(std::istream &in, double aStar[3], double bStar[3], double cStar[3],
                                   std::string *why)
{
  static const char *const keys[3] = {"OMAX", "OMAY", "OMAZ"};
  std::string word;
  bool pending = false; // `word` holds a word not yet looked at
  for (;;) {
    if (!pending && !(in >> word))
      return CrsResult::Incomplete;
    pending = false;
    if (word != keys[0])
      continue;
    double m[3][3];
    int row = 0;
    for (; row < 3; ++row) {
      if (row > 0) {
        if (!(in >> word))
          return CrsResult::Incomplete;
        if (word != keys[row]) {
          pending = true; // may begin the next group
          break;
        }
      }
      for (int col = 0; col < 3; ++col) {
        // A row cut short by the next key is incomplete.
        if (!(in >> word) || word == keys[0] || word == keys[1] || word == keys[2])
          return CrsResult::Incomplete;
        // Every entry is one whole finite number, or the file is not used.
        if (const std::string bad = NotFinite(word, m[row][col]); !bad.empty()) {
          if (why)
            *why = std::string("its ") + keys[row] + " row holds " + word + " as its entry " + std::to_string(col + 1) +
                   ", " + bad;
          return CrsResult::Unusable;
        }
      }
    }
    if (row < 3)
      continue;
    for (int r = 0; r < 3; ++r) {
      aStar[r] = m[r][0];
      bStar[r] = m[r][1];
      cStar[r] = m[r][2];
    }
    return CrsResult::Read;
  }
}

CrsResult ReadCrsOrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3],
                                   std::string *why)
{
  // Only regular files: a pipe or a device would block or never end.
  std::FILE *f = path && *path ? DI::openRegularFile(path) : nullptr;
  if (!f)
    return CrsResult::CannotOpen;
  DI::FileCloser closer(f);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    text.append(chunk, n);
  std::istringstream in(text);
  return ReadCrsOrientationMatrix(in, aStar, bStar, cStar, why);
}
