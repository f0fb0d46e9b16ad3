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
  // The d*TREK reading of the same file reads the same rows, so it fails alike on the file; as
  // it takes other axes from them (the rows, not the columns), only the test of the axes against
  // a cell (their lengths, one plane) may end otherwise.
  double rows[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string rowsReason;
  const bool rowsOk = ReadP4PReversedRows(path.c_str(), &rows[0], &rows[3], &rows[6], &rowsReason);
  if (!rowsOk && rowsReason.empty())
    std::abort();
  const std::string axesRefused = "The orientation matrix of the ORT1, ORT2 and ORT3 lines cannot be used";
  const auto byAxes = [&axesRefused](const std::string &why) { return why.rfind(axesRefused, 0) == 0; };
  if (rowsOk != ok && !byAxes(ok ? rowsReason : reason))
    std::abort();
  if (!ok && !rowsOk && (!byAxes(reason) || !byAxes(rowsReason)) && reason != rowsReason)
    std::abort();
  if (!rowsOk)
    return 0;
  for (int i = 0; i < 3 && ok; ++i)
    for (int j = 0; j < 3; ++j)
      if (rows[3 * i + j] != -axes[3 * (2 - j) + i])
        std::abort();
  return 0;
}
