// The orientation matrix of a ".p4p" file: the lines ORT1, ORT2 and ORT3 hold the three rows of the
// matrix whose columns are a*, b*, c* (1/Angstrom).
#ifndef RUVEX_ORIENTATIONMATRIXFILE_H
#define RUVEX_ORIENTATIONMATRIXFILE_H

#include <string>

// Reads a*, b*, c* from `path`. True when the first line beginning with each of the words ORT1,
// ORT2 and ORT3 holds that word and exactly three finite numbers, and the matrix gives a cell
// read either way: its columns as the axes and, as ReadP4PReversedRows takes it, its rows. False
// when the path is null or empty, the file cannot be opened, a row is missing or malformed, the
// matrix gives no cell (OrientationMatrixProblem) either way, or the file is larger than any
// orientation file; `reason` (when given) then says why. The axes are changed only on success.
bool ReadP4POrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3],
                              std::string *reason = nullptr);

// What keeps reciprocal axes (1/Angstrom) read from an orientation file from giving a cell, as a
// clause ("its entries are all zeros", "it gives a*, b* and c* in one plane, so it has no
// inverse", "it gives b* = (0, 0, 0)", "it gives a* a length of 1e-300 per Angstrom, outside
// 0.0001 to 100 per Angstrom"); empty when they give one.
std::string OrientationMatrixProblem(const double aStar[3], const double bStar[3], const double cStar[3]);

// Largest file read, in bytes; an orientation file holds a few kilobytes.
constexpr long long MaxP4PBytes = 1 << 20;

// The same file for the d*TREK reader: each axis is one row, negated, in reverse order:
// a* = -(ORT1 reversed), b* = -(ORT2 reversed), c* = -(ORT3 reversed). Accepts and refuses exactly
// the files that ReadP4POrientationMatrix does (its own axes named first), leaving the axes
// unchanged on failure.
bool ReadP4PReversedRows(const char *path, double aStar[3], double bStar[3], double cStar[3],
                         std::string *reason = nullptr);

#endif
