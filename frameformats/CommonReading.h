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

// Where the stored image's directions lie in this program's frame: the fast direction along the
// rows (down a column, else along a row), and which of the frame's directions run backwards.
struct StoredPlacement {
  bool FastDownColumns = true;
  bool ReverseRows = false, ReverseColumns = false;
  // The frame's row and column of a stored position (pixels from the first pixel's centre).
  void Place(double f, double s, long fast, long slow, double &row, double &column) const
  {
    double r = FastDownColumns ? f : s, c = FastDownColumns ? s : f;
    const long rows = FastDownColumns ? fast : slow, columns = FastDownColumns ? slow : fast;
    row = ReverseRows ? rows - 1 - r : r;
    column = ReverseColumns ? columns - 1 - c : c;
  }
};

// The common description's placement: row = fast - 1 - f, column = s.
constexpr StoredPlacement CommonPlacement{true, true, false};

// `slow` stored lines of `fast` values placed in the frame.
template <class T>
void placeStoredLines(const T *in, T *out, std::size_t fast, std::size_t slow, const StoredPlacement &p)
{
  const std::size_t columns = p.FastDownColumns ? slow : fast, rows = p.FastDownColumns ? fast : slow;
  // Stored position (f, s) goes to out[f * fastStep + s * slowStep + origin].
  const std::ptrdiff_t rowStep = p.ReverseRows ? -static_cast<std::ptrdiff_t>(columns) : static_cast<std::ptrdiff_t>(columns);
  const std::ptrdiff_t columnStep = p.ReverseColumns ? -1 : 1;
  const std::ptrdiff_t origin = static_cast<std::ptrdiff_t>((p.ReverseRows ? rows - 1 : 0) * columns +
                                                            (p.ReverseColumns ? columns - 1 : 0));
  const std::ptrdiff_t fastStep = p.FastDownColumns ? rowStep : columnStep;
  const std::ptrdiff_t slowStep = p.FastDownColumns ? columnStep : rowStep;
  constexpr std::size_t tile = 64;   // keeps both access patterns in the cache
  for (std::size_t s0 = 0; s0 < slow; s0 += tile)
    for (std::size_t f0 = 0; f0 < fast; f0 += tile) {
      const std::size_t s1 = s0 + tile < slow ? s0 + tile : slow, f1 = f0 + tile < fast ? f0 + tile : fast;
      for (std::size_t f = f0; f < f1; ++f) {
        T *to = out + origin + static_cast<std::ptrdiff_t>(f) * fastStep;
        for (std::size_t s = s0; s < s1; ++s)
          to[static_cast<std::ptrdiff_t>(s) * slowStep] = in[s * fast + f];
      }
    }
}

// Turns `slow` stored lines of `fast` values into `fast` rows of `slow` values.
template <class T> void turnStoredLines(const T *in, T *out, std::size_t fast, std::size_t slow)
{
  placeStoredLines(in, out, fast, slow, CommonPlacement);
}

// The row of the turned frame at a position along fast (pixels from the first pixel's centre).
inline double turnedRow(double fastPosition, long fast) { return static_cast<double>(fast) - 1 - fastPosition; }

// The sense of the scanned circle in this program for a scan right-handed about +fast: +1 for
// omega, -1 for phi (which turns about -z here), 0 for any other circle, whose axis the header
// does not place.
int commonScanSense(const char *axis);

} // namespace DI

#endif
