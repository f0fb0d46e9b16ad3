/*
 * Searches a stream for three consecutive keyed rows and hands out their columns as the axes. The
 * path overload checks and opens the file, then passes it to the stream overload.
 */
#include "StoeCrsFile.h"

#include "OrientationMatrixFile.h"

#include <filesystem>
#include <fstream>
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
        // In "OMAX 1 2 3 OMAX 4 5 6 OMAY ...", the second OMAX breaks the first group; kept
        // pending, it starts the next one instead of being lost.
        if (word != keys[row]) {
          pending = true; // may begin the next group
          break;
        }
      }
      for (int col = 0; col < 3; ++col) {
        if (!(in >> word))
          return CrsResult::Incomplete;
        m[row][col] = LeadingNumber(word.c_str());
      }
    }
    // A broken group is dropped whole, so rows of different groups never mix.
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
  if (!path || !*path)
    return CrsResult::CannotOpen;
  // Only regular files: a pipe or a device would block or never end.
  std::error_code error;
  // With the error code given, a missing path yields false instead of an exception.
  if (!std::filesystem::is_regular_file(path, error))
    return CrsResult::CannotOpen;
  std::ifstream in(path);
  if (!in)
    return CrsResult::CannotOpen;
  return ReadCrsOrientationMatrix(in, aStar, bStar, cStar);
}
