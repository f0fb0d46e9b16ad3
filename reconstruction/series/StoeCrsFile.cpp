#include "StoeCrsFile.h"

#include "FrameIo.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

CrsResult ReadCrsOrientationMatrix(std::istream &in, double aStar[3], double bStar[3], double cStar[3])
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
        if (!(in >> word))
          return CrsResult::Incomplete;
        // Every entry is one whole finite number, or the file is not used.
        const char *p = word.c_str(), *end = p + word.size();
        if (!DI::readNumber(p, end, m[row][col]) || p != end || !std::isfinite(m[row][col]))
          return CrsResult::Incomplete;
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

CrsResult ReadCrsOrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3])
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
  return ReadCrsOrientationMatrix(in, aStar, bStar, cStar);
}
