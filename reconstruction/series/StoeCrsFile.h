// The orientation matrix of a Stoe ".crs" file: the word "OMAX" and its three numbers, directly
// followed by "OMAY" and three numbers and "OMAZ" and three numbers, give the rows of the matrix
// whose columns are a*, b*, c* (1/Angstrom). Words are separated by white space.
#ifndef RUVEX_STOECRSFILE_H
#define RUVEX_STOECRSFILE_H

#include <istream>

enum class CrsResult {
  Read,        // all nine numbers were read
  CannotOpen,  // no path, or the file cannot be opened
  Incomplete,  // no complete OMAX / OMAY / OMAZ group before the end of the file
};

// Reads a*, b*, c* from the text. A group whose OMAX is not directly followed (after its three
// numbers) by OMAY, or OMAY by OMAZ, is skipped and the search goes on after it. The axes are
// changed only when the result is Read. A word that is not a number reads as 0.
CrsResult ReadCrsOrientationMatrix(std::istream &in, double aStar[3], double bStar[3], double cStar[3]);
CrsResult ReadCrsOrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3]);

#endif
