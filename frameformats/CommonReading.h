// Detectors whose headers carry no axis vectors (ADSC, MarCCD, mar345, MAR300, Pilatus mini-CBF)
// share one description: the stored image, its lines of fast pixels shown left to right and the
// lines downward, is the detector seen from the sample, and the goniometer axis runs along +fast,
// turning right-handed for positive angles. This program's frame has its rows along -z (the omega
// axis points up the rows) and its columns along -y, seen from the crystal: the stored image
// arrives turned a quarter, row = fast - 1 - f, column = s (a turn, never a transpose, which would
// mirror the detector).
#ifndef RUVEX_COMMONREADING_H
#define RUVEX_COMMONREADING_H

#include <cstddef>

namespace DI {

class DiffractionImage;

// Turns `slow` stored lines of `fast` values into `fast` rows of `slow` values.
template <class T> void turnStoredLines(const T *in, T *out, std::size_t fast, std::size_t slow)
{
  for (std::size_t r = 0; r < fast; ++r)
    for (std::size_t c = 0; c < slow; ++c)
      out[r * slow + c] = in[c * fast + (fast - 1 - r)];
}

// The row of the turned frame at a position along fast (pixels from the first pixel's centre).
inline double turnedRow(double fastPosition, long fast) { return static_cast<double>(fast) - 1 - fastPosition; }

// The sense of the scanned circle in this program for a scan right-handed about +fast: +1 for
// omega, -1 for phi (which turns about -z here), 0 for any other circle, whose axis the header
// does not place.
int commonScanSense(const char *axis);

} // namespace DI

#endif
