// Orientation matrix of a ".p4p" file: the word ORT1 and the eleven words after it.
#include "OrientationMatrixFile.h"
#include "bruker_fixtures.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Axes = std::array<double, 9>; // a*, b*, c*

struct Result {
  bool ok;
  Axes axes;
};

const Axes Untouched = {-1, -2, -3, -4, -5, -6, -7, -8, -9};

Result Read(const std::string &text)
{
  const std::string path = fixtures::ScratchPath("matrix.p4p");
  fixtures::WriteText(path, text);
  Result r{false, Untouched};
  r.ok = ReadP4POrientationMatrix(path.c_str(), &r.axes[0], &r.axes[3], &r.axes[6]);
  return r;
}

} // namespace

TEST(P4PFile, RowsBecomeComponentsOfTheAxes)
{
  const Axes expected = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  struct Case {
    const char *what;
    const char *text;
  } cases[] = {
    {"well formed", "FILEID test\nCELL 5 6 7 90 90 90\nORT1 1 2 3\nORT2 4 5 6\nORT3 7 8 9\nZEROS 0 0\n"},
    {"tabs and blank lines", "\n\tORT1\t1 2\n3 ORT2 4\t5 6\n\n ORT3 7 8 9"},
    {"any words at 4 and 8", "ORT1 1 2 3 x 4 5 6 ORT9 7 8 9"},
    {"a longer word is not the key", "ORT10 0 0 0 ORT1x 9 ORT1 1 2 3 ORT2 4 5 6 ORT3 7 8 9"},
    {"ends right after the last word", "ORT1 1 2 3 ORT2 4 5 6 ORT3 7 8 9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Read(c.text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.axes, expected);
  }
  // The C conversion: text gives 0, a number with trailing characters gives the number.
  const Result r = Read("ORT1 -0.05 1e-2x abc ORT2 .5 +2 - ORT3 nan 3.25,0 7");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.axes, (Axes{-0.05, 0.5, 0, 0.01, 2, 3.25, 0, 0, 7}));
}

TEST(P4PFile, NoMatrixLeavesTheAxes)
{
  struct Case {
    const char *what;
    const char *text;
  } cases[] = {
    {"lower-case key", "ort1 1 2 3 ORT2 4 5 6 ORT3 7 8 9"},
    {"key joined to its number", "ORT11 2 3 ORT2 4 5 6 ORT3 7 8 9"},
    {"no key", "CELL 5 6 7 90 90 90\n"},
    {"empty file", ""},
    {"ends inside the first row", "ORT1 1 2"},
    {"ends inside the third row", "ORT1 1 2 3 ORT2 4 5 6 ORT3 7 8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Read(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.axes, Untouched);
  }
  Axes axes = Untouched;
  for (const char *path : {static_cast<const char *>(nullptr), "", "/nonexistent/matrix.p4p"}) {
    EXPECT_FALSE(ReadP4POrientationMatrix(path, &axes[0], &axes[3], &axes[6]));
    EXPECT_EQ(axes, Untouched);
  }
  // A directory opens but holds no words.
  EXPECT_FALSE(ReadP4POrientationMatrix(fixtures::ScratchDir().c_str(), &axes[0], &axes[3], &axes[6]));
}

TEST(P4PFile, VeryLongWordsAreHarmless)
{
  const std::string longWord(5000, 'x');
  const Result r = Read(longWord + " ORT1 1 " + longWord + " 3 ORT2 4 5 6 ORT3 7 8 9");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.axes, (Axes{1, 4, 7, 0, 5, 8, 3, 6, 9}));
}
