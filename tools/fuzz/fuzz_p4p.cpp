// libFuzzer target: any byte string, written to a file, is read as an orientation-matrix file.
#include "FuzzFile.h"
#include "OrientationMatrixFile.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string path = fuzz::ScratchPath(".p4p");
  if (!fuzz::WriteInput(path, data, size))
    return 0;
  double axes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string reason;
  const bool ok = ReadP4POrientationMatrix(path.c_str(), &axes[0], &axes[3], &axes[6], &reason);
  // A matrix that is read holds finite numbers; a refusal always says why.
  for (double v : axes)
    if (!std::isfinite(v))
      std::abort();
  if (!ok && reason.empty())
    std::abort();
  // The d*TREK reading of the same file accepts exactly what the plain reading accepts, and says
  // why where it refuses.
  double rows[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string rowsReason;
  const bool rowsOk = ReadP4PReversedRows(path.c_str(), &rows[0], &rows[3], &rows[6], &rowsReason);
  if (rowsOk != ok || (!rowsOk && rowsReason.empty()))
    std::abort();
  for (int i = 0; i < 3 && ok; ++i)
    for (int j = 0; j < 3; ++j)
      if (rows[3 * i + j] != -axes[3 * (2 - j) + i])
        std::abort();
  return 0;
}
