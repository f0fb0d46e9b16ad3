// The orientation matrix of a ".p4p" file: the word "ORT1" and the eleven words after it hold the
// three rows of the matrix whose columns are a*, b*, c* (1/Angstrom); words 4 and 8 after "ORT1"
// (the keys of the second and third row) are not looked at.
#ifndef RUVEX_ORIENTATIONMATRIXFILE_H
#define RUVEX_ORIENTATIONMATRIXFILE_H

// Reads a*, b*, c* from `path`. True when the eleven words after "ORT1" were read; false when the
// path is null or empty, the file cannot be opened, holds no word "ORT1" or ends before the
// eleventh word after it. The axes are changed only when the result is true. A word that is not
// a number reads as 0; a number followed by other characters reads as the number.
bool ReadP4POrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3]);

// The C library's text-to-double conversion without the locale: the longest leading number of
// `word`, 0 when there is none or it is not finite.
double LeadingNumber(const char *word);

// The same file for the d*TREK reader: each axis is one row, negated, in reverse order:
// a* = -(ORT1 reversed), b* = -(ORT2 reversed), c* = -(ORT3 reversed). Fails as
// ReadP4POrientationMatrix does, leaving the axes unchanged.
bool ReadP4PReversedRows(const char *path, double aStar[3], double bStar[3], double cStar[3]);

#endif
