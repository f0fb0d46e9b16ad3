#include "OrientationMatrixFile.h"

#include "BrukerFrameFormat.h"
#include "FrameIo.h"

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

} // namespace

bool ReadP4POrientationMatrix(const char *path, double aStar[3], double bStar[3], double cStar[3],
                              std::string *reason)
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
  double m[3][3];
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
  for (int row = 0; row < 3; ++row) {
    aStar[row] = m[row][0];
    bStar[row] = m[row][1];
    cStar[row] = m[row][2];
  }
  return true;
}

bool ReadP4PReversedRows(const char *path, double aStar[3], double bStar[3], double cStar[3])
{
  // Columns as read: row i of the file is (a[i], b[i], c[i]).
  double a[3], b[3], c[3];
  if (!ReadP4POrientationMatrix(path, a, b, c))
    return false;
  double *axes[3] = {aStar, bStar, cStar};
  for (int i = 0; i < 3; ++i) {
    axes[i][0] = -c[i];
    axes[i][1] = -b[i];
    axes[i][2] = -a[i];
  }
  return true;
}
