/*
 * Gives a new scan its starting values, stores frame names only when they fit whole, and finds the
 * angle for an axis code.
 */
#include "ScanStruct.h"

#include <cstring>

ScanStruct::ScanStruct()
{
  ScanAxis = 1;
  FilePrefix[0] = '\0';
  FilePattern[0] = '\0';
  for (int i = 0; i < 3; ++i) {
    // Minimum above maximum: a box that holds nothing yet.
    ScanBounds[i] = 2147483647.0;
    ScanBounds[i + 3] = -2147483648.0;
  }
}

static bool CopyName(char *field, const char *text)
{
  if (!text)
    return false;
  size_t n = std::strlen(text);
  // The terminator needs room too: 255 characters fit, 256 do not.
  if (n >= static_cast<size_t>(ScanStruct::NameCapacity))
    return false;
  std::memcpy(field, text, n + 1);
  return true;
}

bool ScanStruct::SetFilePrefix(const char *text) { return CopyName(FilePrefix, text); }
bool ScanStruct::SetFilePattern(const char *text) { return CopyName(FilePattern, text); }

double &ScanStruct::AxisAngle(int axis)
{
  switch (axis) {
  case 0: return TwoTheta;
  case 1: return Omega;
  case 2: return Phi;
  default: return Chi;
  }
}
