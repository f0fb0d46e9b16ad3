// The orientation matrix of a Stoe ".crs" file: the word "OMAX" and its three numbers, directly
// followed by "OMAY" and three numbers and "OMAZ" and three numbers, give the rows of the matrix
// whose columns are a*, b*, c* (1/Angstrom). Words are separated by white space.
#ifndef RUVEX_STOECRSFILE_H
#define RUVEX_STOECRSFILE_H

#include <istream>
#include <string>

enum class CrsResult {
  Read,        // all nine numbers were read
  CannotOpen,  // no path, or the file cannot be opened
  Incomplete,  // no complete OMAX / OMAY / OMAZ group before the end of the file
  Unusable,    // a complete group, one of whose entries is no finite number
};

// Reads a*, b*, c* from the text. A group whose OMAX is not directly followed (after its three
// numbers) by OMAY, or OMAY by OMAZ, is skipped and the search goes on after it. The axes are
// changed only when the result is Read. A group with an entry that is not one whole finite
// number is Unusable, and *why (when given) names the row and the entry: "its OMAY row holds nan
// as its entry 2, which is not a number".
CrsResult ReadCrsOrientationMatrix(std::istream &in, double aStar[3], double bStar[3], double cStar[3],
                                   std::string *why = nullptr);
CrsResult ReadCrsOrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3],
                                   std::string *why = nullptr);

#endif
