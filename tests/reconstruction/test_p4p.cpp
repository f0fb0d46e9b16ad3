// Orientation matrix of a ".p4p" file: the lines ORT1, ORT2 and ORT3.
#include "OrientationMatrixFile.h"
#include "bruker_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace {

using Axes = std::array<double, 9>; // a*, b*, c*

// What one call to the reader left behind. The reason stays empty unless the reader writes to it.
struct Result {
  bool ok;
  Axes axes;
  std::string reason;
};

// Nine different negative values, none of which occurs in an expected matrix. A reader that stored
// even one component before it failed would break the comparison with this array.
const Axes Untouched = {-1, -2, -3, -4, -5, -6, -7, -8, -9};

// Each case keeps its own file: the fuzz test takes them as seeds.
Result Read(const std::string &text, const std::string &name)
{
  const std::string path = fixtures::ScratchPath(name + ".p4p");
  fixtures::WriteText(path, text);
  Result r{false, Untouched, ""};
  // Each pointer stands for three consecutive doubles, so a* fills elements 0 to 2, b* 3 to 5 and
  // c* 6 to 8.
  r.ok = ReadP4POrientationMatrix(path.c_str(), &r.axes[0], &r.axes[3], &r.axes[6], &r.reason);
  return r;
}

} // namespace

TEST(P4PFile, RowsBecomeComponentsOfTheAxes)
{
  // The file holds the rows 1 2 3, 4 5 6 and 7 8 10, and a* takes the first number of each row:
  // (1, 4, 7). The last entry is 10 because with 9 the determinant would be 0 instead of -3, and
  // the matrix would be refused.
  const Axes expected = {1, 4, 7, 2, 5, 8, 3, 6, 10};
  struct Case {
    const char *what;
    const char *text;
  } cases[] = {
    {"well formed", "FILEID test\nCELL 5 6 7 90 90 90\nORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 10\nZEROS 0 0\n"},
    {"tabs, CRLF and blank lines", "\r\n\tORT1\t1 2 3\r\n\n ORT2 4\t5 6\r\nORT3 7 8 10"},
    {"rows in another order", "ORT3 7 8 10\nORT1 1 2 3\nORT2 4 5 6\n"},
    {"the key inside a title", "TITLE ORT1 9 9 9\nORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 10\n"},
    {"longer words are not the key", "ORT10 0 0 0\nORT1x 9\nORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 10\n"},
    {"the first row of a key counts", "ORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 10\nORT1 0 0 0\n"},
    {"signs and exponents", "ORT1 +1 2e0 3.0\nORT2 4 5 6\nORT3 7 8 1e1"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Read(c.text, "good-" + std::to_string(++n));
    EXPECT_TRUE(r.ok) << r.reason;
    // Exact comparison works because all these values, also when written as 2e0 or 1e1, are small
    // integers that a double holds exactly.
    EXPECT_EQ(r.axes, expected);
  }
}

// A row that is missing or not three finite numbers: the file is not used and the reason names it.
TEST(P4PFile, NoMatrixLeavesTheAxesAndSaysWhy)
{
  // The leading newline ends the ORT1 line that a case puts in front of it.
  const std::string rows23 = "\nORT2 4 5 6\nORT3 7 8 9\n";
  struct Case {
    const char *what;
    std::string text;
    // Only a part of the message. Where it is just a key, the case checks which row is blamed and
    // leaves the wording free.
    const char *reason;
  } cases[] = {
    {"lower-case key", "ort1 1 2 3" + rows23, "no ORT1 line"},
    {"key joined to its number", "ORT11 2 3" + rows23, "no ORT1 line"},
    {"no key", "CELL 5 6 7 90 90 90\n", "no ORT1 line"},
    {"empty file", "", "no ORT1 line"},
    {"no ORT2", "ORT1 1 2 3\nORT3 7 8 9\n", "no ORT2 line"},
    {"no ORT3", "ORT1 1 2 3\nORT2 4 5 6\n", "no ORT3 line"},
    {"two numbers", "ORT1 1 2" + rows23, "ORT1 must be followed by three finite numbers"},
    {"four numbers", "ORT1 1 2 3 4" + rows23, "ORT1"},
    {"rows on one line", "ORT1 1 2 3 ORT2 4 5 6 ORT3 7 8 9", "ORT1"},
    {"trailing characters", "ORT1 1.5abc 2 3" + rows23, "ORT1"},
    {"text", "ORT1 1 2 3\nORT2 x 5 6\nORT3 7 8 9\n", "ORT2"},
    {"overflow", "ORT1 1 2 3\nORT2 4 5 6\nORT3 1e999 8 9\n", "ORT3"},
    {"nan", "ORT1 nan 2 3" + rows23, "ORT1"},
    {"infinity", "ORT1 1 2 3\nORT2 4 -inf 6\nORT3 7 8 9\n", "ORT2"},
    {"huge one-word file", std::string(MaxP4PBytes + 1, 'x'), "larger than"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Read(c.text, "bad-" + std::to_string(++n));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.axes, Untouched);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
  // After the loop n is the number of the last case, so this deletes the file of more than
  // MaxP4PBytes and keeps the small ones. The huge case must therefore stay last in the table.
  std::remove(fixtures::ScratchPath("bad-" + std::to_string(n) + ".p4p").c_str());
  Axes axes = Untouched;
  // The cast gives all three list elements the type const char *; a bare nullptr beside string
  // literals would not compile here.
  for (const char *path : {static_cast<const char *>(nullptr), "", "/nonexistent/matrix.p4p"}) {
    // Called without the last argument, so a failure must also work when no reason is asked for.
    EXPECT_FALSE(ReadP4POrientationMatrix(path, &axes[0], &axes[3], &axes[6]));
    EXPECT_EQ(axes, Untouched);
  }
  // A directory opens but cannot be read.
  std::string reason;
  EXPECT_FALSE(ReadP4POrientationMatrix(fixtures::ScratchDir().c_str(), &axes[0], &axes[3], &axes[6], &reason));
  EXPECT_FALSE(reason.empty());
}

// Rows that are numbers but give no cell: the file is not used, as when a row is missing, and the
// reason says what is wrong with the matrix.
TEST(P4PFile, AMatrixThatGivesNoCellIsRefusedAndSaysWhy)
{
  const std::string cannot = "The orientation matrix of the ORT1, ORT2 and ORT3 lines cannot be used: ";
  struct Case {
    const char *what;
    const char *text;
    // Lengths are printed to six significant digits. In the column case a* is (100, 0, 7), with
    // length sqrt(10049) = 100.245, while the row (100, 0, 0) is exactly at the limit and passes.
    // In the row case c* is (60, 60, 60), with length 103.923, while the longest column is only
    // about 60.01. A zero column also leaves no inverse, but the expected reason is the more
    // specific one.
    std::string reason;
  } cases[] = {
    {"zeros", "ORT1 0 0 0\nORT2 0 0 0\nORT3 0 0 0\n", "its entries are all zeros."},
    {"minus zeros", "ORT1 -0 -0 -0\nORT2 -0 -0 -0\nORT3 -0 -0 -0\n", "its entries are all zeros."},
    {"no inverse", "ORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 9\n", "it gives a*, b* and c* in one plane, so it has no inverse."},
    {"a row of zeros", "ORT1 0.1 0.1 0\nORT2 0 0 0\nORT3 0 0.1 0.1\n", "it gives a*, b* and c* in one plane, so it has no inverse."},
    {"two rows alike", "ORT1 0.1 0.2 0.3\nORT2 0 0.1 0\nORT3 0.1 0.2 0.3\n", "it gives a*, b* and c* in one plane, so it has no inverse."},
    {"a column of zeros", "ORT1 0.1 0 0\nORT2 0 0 0\nORT3 0 0.1 0\n", "it gives c* = (0, 0, 0)."},
    {"a tiny axis", "ORT1 1e-300 0 0\nORT2 0 0.1 0\nORT3 0 0 0.1\n", "it gives a* a length of 1e-300 per Angstrom, outside 0.0001 to 100 per Angstrom."},
    {"a huge axis", "ORT1 0.1 0 0\nORT2 0 1e300 0\nORT3 0 0 0.1\n", "it gives b* a length of 1e+300 per Angstrom, outside 0.0001 to 100 per Angstrom."},
    // One check of the matrix for both readings of the file: its columns, and its rows as the
    // d*TREK reader takes them.
    {"a column over the limit, rows within", "ORT1 100 0 0\nORT2 0 0 1\nORT3 7 8 90\n", "it gives a* a length of 100.245 per Angstrom, outside 0.0001 to 100 per Angstrom."},
    {"a row over the limit, columns within", "ORT1 1 0 0\nORT2 0 1 0\nORT3 60 60 60\n",
     "read with a*, b* and c* in its rows (as the d*TREK reader takes it), it gives c* a length of 103.923 per Angstrom, outside 0.0001 to 100 per Angstrom."},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Read(c.text, "nocell-" + std::to_string(++n));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.axes, Untouched);
    // The whole message is compared, so a change to its wording or number format has to be
    // repeated in the table.
    EXPECT_EQ(r.reason, cannot + c.reason);
  }
}

TEST(P4PFile, VeryLongLinesAreHarmless)
{
  // The word is used once as a line of its own and once in front of ORT3. If the reader cut long
  // lines into pieces, the tail " ORT3" could pass for a row without numbers and hide the real one
  // on the last line.
  const std::string longWord(5000, 'x');
  const Result r = Read(longWord + "\nORT1 1 2 3 \nORT2 4 5 6\n" + longWord + " ORT3\nORT3 7 8 10", "long");
  ASSERT_TRUE(r.ok) << r.reason;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(r.axes, (Axes{1, 4, 7, 2, 5, 8, 3, 6, 10}));
}
