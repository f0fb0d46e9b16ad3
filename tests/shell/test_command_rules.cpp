// File-name suffixes, the 1D-plot text, the words of a writer's failure, the geometry of a volume's
// source and the star-view camera position of the main window's commands.
#include "AtomicFile.h"
#include "CommandRules.h"
#include "SourceGeometry.h"
#include "vtkBrukerReader.h"
#include "vtkBrukerXMLImageDataReader.h"

#include <vtkImageReader2.h>
#include <vtkNew.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
// Checks the rules behind the main window's commands without starting the window. A table drives
// the file-name cases; the plot text is compared both as bytes and, parsed back, as numbers; the
// source geometry and star-view tests call their functions on small hand-made inputs. The last
// test puts real obstacles on disk, lets an AtomicFile fail on them and turns its error code into
// words. Outputs are often preset to odd values such as -1 or 7, so that a refused call can be
// seen to leave them alone.
struct NameCase
{
  // Values outside the listed kinds are valid input as well: 3 and -2 in the table expect an empty
  // name.
  int kind; // -1 volume file, 0 BMP, 1 JPEG, 2 TIFF
  const char* chosen;
  const char* written;
};

// The suffix counts only at the very end of the path and with its dot, in either case: "/data/ruv"
// and "/data.ruv/vol" both get one added. A foreign suffix is kept and the right one put after it,
// as in "shot.jpg.bmp". JPEG and TIFF accept two spellings but add the short one.
const NameCase nameCases[] = {
  { -1, "/data/vol", "/data/vol.ruv" },
  { -1, "/data/VOL.RUV", "/data/VOL.RUV" },
  { -1, "/data/vol.ruv.txt", "/data/vol.ruv.txt.ruv" },
  { -1, "/data/ruv", "/data/ruv.ruv" },
  { -1, "/data.ruv/vol", "/data.ruv/vol.ruv" },
  { 0, "shot", "shot.bmp" },
  { 0, "shot.Bmp", "shot.Bmp" },
  { 0, "shot.jpg", "shot.jpg.bmp" },
  { 1, "shot.JPEG", "shot.JPEG" },
  { 1, "shot.jPg", "shot.jPg" },
  { 1, "shot.jpe", "shot.jpe.jpg" },
  { 2, "shot.tiff", "shot.tiff" },
  { 2, "shot.TIF", "shot.TIF" },
  { 2, "shot.tifff", "shot.tifff.tif" },
  { 3, "shot", "" },
  { -2, "shot.bmp", "" },
};

class FileNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(FileNames, SuffixIsAddedOnlyWhenMissing)
{
  // Volume names have a function of their own; the other kinds, the unknown ones included, go to
  // ImageFileName.
  const NameCase& c = GetParam();
  const QString written = c.kind == -1 ? CommandRules::VolumeFileName(QString::fromUtf8(c.chosen))
                                       : CommandRules::ImageFileName(c.kind, QString::fromUtf8(c.chosen));
  EXPECT_EQ(written.toStdString(), c.written) << c.kind << " " << c.chosen;
}

INSTANTIATE_TEST_SUITE_P(Commands, FileNames, ::testing::ValuesIn(nameCases));

// Parses "%f %f\n" lines back into pairs; fails on anything else.
bool parseLines(const QByteArray& text, std::vector<std::pair<double, double>>& rows)
{
  std::istringstream in(text.toStdString());
  // The classic locale makes a decimal point the expected separator whatever the global C++ locale
  // is.
  in.imbue(std::locale::classic());
  std::string line;
  while (std::getline(in, line))
  {
    std::istringstream l(line);
    l.imbue(std::locale::classic());
    double x, y;
    std::string rest;
    // A third token on the line fails the parse, so a stray column cannot slip through.
    if (!(l >> x >> y) || (l >> rest))
      return false;
    rows.emplace_back(x, y);
  }
  // getline also accepts a last line without a newline, so the ending is checked separately. Empty
  // text counts as valid with no rows.
  return text.isEmpty() || text.endsWith('\n');
}

TEST(Plot1DText, BinsSpreadOverTheRangeInDegrees)
{
  // An odd count of 181 gives 180 steps, so both ends of the range fall on a bin.
  const int n = 181;
  std::vector<double> values(n);
  for (int i = 0; i < n; ++i)
    values[i] = 0.5 * i;
  const double range[2] = { 0.1, 0.5 };
  const QByteArray text = CommandRules::Format1DPlot(values.data(), n, range);
  // The range is given in radians and written in degrees: 0.1 rad is 5.729578 and 0.5 rad is
  // 28.647890. The last value is 0.5 * 180 = 90.
  EXPECT_TRUE(text.startsWith("5.729578 0.000000\n")) << text.left(40).toStdString();
  EXPECT_TRUE(text.endsWith("28.647890 90.000000\n"));
  std::vector<std::pair<double, double>> rows;
  ASSERT_TRUE(parseLines(text, rows));
  ASSERT_EQ(rows.size(), 181u);
  // Evenly spaced: bin i lies at 0.1 + i * 0.4 / 180 radians.
  for (int i = 0; i < n; ++i)
  {
    // Six decimals round by up to 5e-7, hence the tolerance. The values are multiples of 0.5,
    // which six decimals hold exactly, so the next check can be strict.
    EXPECT_NEAR(rows[i].first, (0.1 + i * 0.4 / 180) * 180 / M_PI, 2e-6) << i;
    EXPECT_DOUBLE_EQ(rows[i].second, values[i]);
  }
}

TEST(Plot1DText, OneBinSitsAtTheStartAndNoBinsWriteNothing)
{
  const double range[2] = { 0.2, 0.2 };
  const double one = 42.25;
  const QByteArray text = CommandRules::Format1DPlot(&one, 1, range);
  EXPECT_EQ(text.toStdString(), "11.459156 42.250000\n");
  const double wide[2] = { 0.2, 0.9 };
  // A single bin has no step to spread over, as n - 1 is 0, so the upper end of the range has no
  // effect: 0.2 rad gives 11.459156 either way.
  EXPECT_EQ(CommandRules::Format1DPlot(&one, 1, wide).toStdString(), "11.459156 42.250000\n");
  EXPECT_TRUE(CommandRules::Format1DPlot(&one, 0, range).isEmpty());
  // A null array gives empty text even with a positive count.
  EXPECT_TRUE(CommandRules::Format1DPlot(nullptr, 5, range).isEmpty());
}

TEST(Plot1DText, DecimalPointInADecimalCommaLocale)
{
  // A German locale of our own, built where the test may write.
  const std::string dir = qEnvironmentVariable("RUVEX_TEST_DATA", "/tmp").toStdString();
  // The quotes keep a folder name with spaces in one piece for the shell.
  const std::string command =
    "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "cannot build a de_DE locale here";
  // glibc looks for compiled locales in LOCPATH before the system's own.
  setenv("LOCPATH", dir.c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "the de_DE locale does not load";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  const double v[2] = { 1.5, 2.25 };
  const double range[2] = { 0.0, 1.0 };
  const QByteArray text = CommandRules::Format1DPlot(v, 2, range);
  // The C locale is put back before the checks, so what they and later tests print has decimal
  // points again.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_STREQ(probe, "0,5"); // the locale is in force
  // Two bins land on the two ends of the range: 0 and 1 rad, which is 57.295780 degrees.
  EXPECT_EQ(text.toStdString(), "0.000000 1.500000\n57.295780 2.250000\n");
}

TEST(SourceGeometry, TakenFromTheReaderByItsClass)
{
  vtkNew<vtkBrukerReader> frames;
  frames->aStar[0] = 10;
  frames->bStar[1] = 20;
  frames->cStar[2] = 30;
  frames->Radius = 512;
  double* axes[3] = { nullptr, nullptr, nullptr };
  double radius = -1, waveLength = -1;
  // Without scans there is no wavelength yet.
  ASSERT_TRUE(SourceGeometry::Get(frames, axes, radius, waveLength));
  // The call still succeeds in this state; a wavelength of 0 is how the lack of scans shows.
  EXPECT_EQ(waveLength, 0.0);
  frames->NumberOfScans = 1;
  frames->Scans[0].WaveLength = 1.5418;
  ASSERT_TRUE(SourceGeometry::Get(frames, axes, radius, waveLength));
  // These compare addresses: the axes handed out point into the reader's own arrays, so they are
  // usable only while the reader lives.
  EXPECT_EQ(axes[0], frames->aStar);
  EXPECT_EQ(axes[1], frames->bStar);
  EXPECT_EQ(axes[2], frames->cStar);
  EXPECT_EQ(radius, 512);
  EXPECT_EQ(waveLength, 1.5418);
  EXPECT_TRUE(CommandRules::IsSavableSource(frames));

  vtkNew<vtkBrukerXMLImageDataReader> file;
  file->Radius = 77;
  file->WaveLength = 0.56;
  ASSERT_TRUE(SourceGeometry::Get(file, axes, radius, waveLength));
  EXPECT_EQ(axes[1], file->Axis_y);
  EXPECT_EQ(radius, 77);
  EXPECT_EQ(waveLength, 0.56);

  // Another class, or none, gives nothing and leaves the outputs alone.
  vtkNew<vtkImageReader2> other;
  // A marker that neither refused call may overwrite.
  radius = -1;
  EXPECT_FALSE(SourceGeometry::Get(other, axes, radius, waveLength));
  EXPECT_FALSE(SourceGeometry::Get(nullptr, axes, radius, waveLength));
  EXPECT_EQ(radius, -1);
  EXPECT_FALSE(CommandRules::IsSavableSource(other));
}

TEST(StarView, UnitAxisOrNothing)
{
  // The length is 13, since 9 + 16 + 144 = 169, so the parts of the unit vector are easy to state.
  const double axis[3] = { 3, -4, 12 };
  double p[3] = { 7, 7, 7 };
  ASSERT_TRUE(CommandRules::StarViewPosition(axis, p));
  EXPECT_DOUBLE_EQ(p[0], 3.0 / 13);
  EXPECT_DOUBLE_EQ(p[1], -4.0 / 13);
  EXPECT_DOUBLE_EQ(p[2], 12.0 / 13);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // None of these has a direction: a zero length, a NaN and an infinite part cannot be scaled to
  // length 1.
  const double bad[][3] = { { 0, 0, 0 }, { nan, 1, 0 }, { inf, 0, 0 } };
  for (const auto& b : bad)
  {
    double q[3] = { 7, 7, 7 };
    EXPECT_FALSE(CommandRules::StarViewPosition(b, q)) << b[0] << " " << b[1];
    EXPECT_EQ(q[0], 7);
  }
  // Tiny and huge axes still give a unit vector.
  const double tiny[3] = { 1e-200, 0, 0 };
  ASSERT_TRUE(CommandRules::StarViewPosition(tiny, p));
  EXPECT_DOUBLE_EQ(p[0], 1.0);
  const double huge[3] = { 0, 3e300, 4e300 };
  ASSERT_TRUE(CommandRules::StarViewPosition(huge, p));
  EXPECT_DOUBLE_EQ(p[1], 0.6);
  EXPECT_DOUBLE_EQ(p[2], 0.8);
}
}

// The reason of a failed save as the volume save and the video give it, from the writer's error
// code alone: what stands in place of the file.
TEST(WriterFailure, SaysWhatStandsInPlaceOfTheFile)
{
  const char* root = std::getenv("RUVEX_TEST_DATA");
  const std::string dir = std::string(root ? root : "/tmp") + "/writer failure";
  // Leftovers of an earlier run would make mkdir and mkfifo fail because the name exists.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  struct Case
  {
    const char* name;
    // mkdir and mkfifo share this signature, so the table can hold either as the maker of the
    // obstacle.
    int (*make)(const char*, mode_t);
    const char* reason;
  };
  const Case cases[] = {
    { "folder", mkdir, "a folder, not a file" },
    { "fifo", mkfifo, "a FIFO (named pipe), not a regular file" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(c.make(path.c_str(), 0755), 0);
    AtomicFile file;
    EXPECT_FALSE(file.Open(path));
    EXPECT_EQ(CommandRules::WriterFailure(static_cast<unsigned long>(file.Error())).toStdString(),
      c.reason);
  }
  // A plain errno value, with no file involved, gives the system's own text.
  EXPECT_EQ(CommandRules::WriterFailure(ENOSPC).toStdString(), "No space left on device");
}
