#include "OrientationMatrixFile.h"

#include "BrukerFrameFormat.h"
#include "FrameIo.h"
#include "InstrumentLimits.h"
#include "ScanGeometryCheck.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

bool Fail(std::string *reason, const std::string &why)
{
  if (reason)
    *reason = why;
  return false;
}

// The rows ORT1, ORT2 and ORT3 of the file into m.
bool ReadRows(const char *path, double m[3][3], std::string *reason)
{
  if (!path || !*path)
    return Fail(reason, "No orientation file is named.");
  std::string why;
  std::unique_ptr<std::FILE, FileCloser> file(DI::openRegularFile(path, &why));
  if (!file)
    return Fail(reason, "The orientation file cannot be opened: " + why);
  // Read in pieces, never more than one byte beyond the limit.
  std::string text;
  char piece[4096];
  size_t got = 0;
  while (text.size() <= static_cast<size_t>(MaxP4PBytes) &&
         (got = std::fread(piece, 1, sizeof piece, file.get())) > 0)
    text.append(piece, got);
  if (std::ferror(file.get()))
    return Fail(reason, "The orientation file cannot be read.");
  if (text.size() > static_cast<size_t>(MaxP4PBytes))
    return Fail(reason, "The orientation file is larger than " + std::to_string(MaxP4PBytes) + " bytes.");

  static const char *const keys[3] = {"ORT1", "ORT2", "ORT3"};
  bool found[3] = {false, false, false};
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto words = BrukerFrame::SplitWords(line);
    for (int row = 0; row < 3; ++row) {
      if (found[row] || words.empty() || words[0] != keys[row])
        continue;
      if (words.size() != 4 || !BrukerFrame::ParseDouble(words[1], m[row][0]) ||
          !BrukerFrame::ParseDouble(words[2], m[row][1]) || !BrukerFrame::ParseDouble(words[3], m[row][2]))
        return Fail(reason, std::string(keys[row]) + " must be followed by three finite numbers: " +
                                std::string(line.substr(0, 200)));
      found[row] = true;
    }
  }
  for (int row = 0; row < 3; ++row)
    if (!found[row])
      return Fail(reason, std::string("The orientation file has no ") + keys[row] + " line.");
  return true;
}

// The axes of each reading of the rows: a*, b*, c* as the columns of the matrix (the plain
// reading) or as its rows, each negated in reverse order (the d*TREK reading).
void AxesOf(const double m[3][3], bool rows, double axes[3][3])
{
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      axes[j][i] = rows ? -m[j][2 - i] : m[i][j];
}

// One check of the matrix for both readings, so that a file serves both or neither: the axes of
// the reading at hand, then those of the other, named as that reading takes them.
std::string MatrixProblem(const double m[3][3], bool rows)
{
  for (const bool own : {true, false}) {
    double axes[3][3];
    AxesOf(m, own ? rows : !rows, axes);
    const std::string problem = OrientationMatrixProblem(axes[0], axes[1], axes[2]);
    if (!problem.empty())
      return own ? problem
                 : std::string(rows ? "read with a*, b* and c* in its columns (as the readers other than the d*TREK "
                                      "reader take it), "
                                    : "read with a*, b* and c* in its rows (as the d*TREK reader takes it), ") +
                     problem;
  }
  return std::string();
}

// The axes a reader takes from the rows, when they give a cell in both readings.
bool Take(const double m[3][3], bool rows, double aStar[3], double bStar[3], double cStar[3], std::string *reason)
{
  const std::string problem = MatrixProblem(m, rows);
  if (!problem.empty())
    return Fail(reason, "The orientation matrix of the ORT1, ORT2 and ORT3 lines cannot be used: " + problem + ".");
  double axes[3][3];
  AxesOf(m, rows, axes);
  double *out[3] = {aStar, bStar, cStar};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      out[j][i] = axes[j][i];
  return true;
}

} // namespace

std::string OrientationMatrixProblem(const double aStar[3], const double bStar[3], const double cStar[3])
{
  using InstrumentLimits::MaxReciprocalAxis;
  using InstrumentLimits::MinReciprocalAxis;
  using ScanGeometryCheck::Number;
  const double *axes[3] = {aStar, bStar, cStar};
  static const char *const names[3] = {"a*", "b*", "c*"};
  bool zero = true;
  for (const double *axis : axes)
    for (int i = 0; i < 3; ++i)
      zero = zero && axis[i] == 0;
  if (zero)
    return "its entries are all zeros";
  // Against unit axes the determinant tells how far the three are from one plane.
  double unit[3][3];
  for (int j = 0; j < 3; ++j) {
    const double length = std::hypot(axes[j][0], axes[j][1], axes[j][2]);
    if (length == 0)
      return std::string("it gives ") + names[j] + " = (0, 0, 0)";
    if (!(length >= MinReciprocalAxis && length <= MaxReciprocalAxis))
      return std::string("it gives ") + names[j] + " a length of " + Number(length) + " per Angstrom, outside " +
             Number(MinReciprocalAxis) + " to " + Number(MaxReciprocalAxis) + " per Angstrom";
    for (int i = 0; i < 3; ++i)
      unit[j][i] = axes[j][i] / length;
  }
  const double det = unit[0][0] * (unit[1][1] * unit[2][2] - unit[1][2] * unit[2][1]) -
                     unit[0][1] * (unit[1][0] * unit[2][2] - unit[1][2] * unit[2][0]) +
                     unit[0][2] * (unit[1][0] * unit[2][1] - unit[1][1] * unit[2][0]);
  if (!(std::fabs(det) > 1e-9))
    return "it gives a*, b* and c* in one plane, so it has no inverse";
  return std::string();
}

bool ReadP4POrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3],
                              std::string *reason)
{
  // Row i of the file holds the i-th components of a*, b*, c*.
  double m[3][3];
  return ReadRows(path, m, reason) && Take(m, false, aStar, bStar, cStar, reason);
}

bool ReadP4PReversedRows(const char *path, double aStar[3], double bStar[3], double cStar[3],
                         std::string *reason)
{
  double m[3][3];
  return ReadRows(path, m, reason) && Take(m, true, aStar, bStar, cStar, reason);
}
