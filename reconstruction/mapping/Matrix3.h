// Row-major 3 x 3 matrices (double[9]) of the readers' scan geometry.
#ifndef RUVEX_MATRIX3_H
#define RUVEX_MATRIX3_H

#include <cstring>

namespace ruvex {

// out = a b; out may be a or b.
inline void MatMul(double out[9], const double a[9], const double b[9])
{
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  std::memcpy(out, r, sizeof r);
}

} // namespace ruvex

#endif
