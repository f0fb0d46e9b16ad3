/*
 * Reads the matrix as whitespace-separated words, so line breaks do not matter, and converts each
 * value with LeadingNumber. ReadP4PReversedRows builds on ReadP4POrientationMatrix and only
 * rearranges its result.
 */
#include "OrientationMatrixFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

double LeadingNumber(const char *word)
{
  if (!word)
    return 0;
  const char *p = word;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
    ++p;
  // from_chars takes no leading plus, so the sign is read here; a second sign, as in "--5", is
  // then refused below.
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  double value = 0;
  const auto result = std::from_chars(p, p + std::strlen(p), value);
  if (result.ec != std::errc() || !std::isfinite(value) || *p == '-' || *p == '+')
    return 0;
  return negative ? -value : value;
}

bool ReadP4POrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3])
{
  if (!path || !*path)
    return false;
  std::ifstream in(path);
  if (!in)
    return false;
  std::string word;
  bool found = false;
  while (in >> word) {
    if (word == "ORT1") {
      found = true;
      break;
    }
  }
  if (!found)
    return false;
  double m[3][3];
  for (int row = 0; row < 3; ++row) {
    if (row > 0 && !(in >> word)) // the key of this row
      return false;
    for (int col = 0; col < 3; ++col) {
      if (!(in >> word))
        return false;
      m[row][col] = LeadingNumber(word.c_str());
    }
  }
  // Copied only after all nine values are in, so a file that ends early leaves the caller's axes
  // alone.
  for (int row = 0; row < 3; ++row) {
    aStar[row] = m[row][0];
    bStar[row] = m[row][1];
    cStar[row] = m[row][2];
  }
  return true;
}

bool ReadP4PReversedRows(const char *path, double aStar[3], double bStar[3], double cStar[3])
{
  // Columns as read: row i of the file is (a[i], b[i], c[i]).
  double a[3], b[3], c[3];
  if (!ReadP4POrientationMatrix(path, a, b, c))
    return false;
  double *axes[3] = {aStar, bStar, cStar};
  // A first row of 1 2 3 arrives as a[0], b[0], c[0] and makes aStar -3 -2 -1.
  for (int i = 0; i < 3; ++i) {
    axes[i][0] = -c[i];
    axes[i][1] = -b[i];
    axes[i][2] = -a[i];
  }
  return true;
}
