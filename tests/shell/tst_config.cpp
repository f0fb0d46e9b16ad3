// The configuration file's reader and writer, and the shared default directory of the dialogs.
#include "CaptureStdout.h"
#include "DefaultConfigText.h"
#include "QFileDialogEx.h"
#include "RuvexConfig.h"
#include "WriteFailures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <clocale>
#include <memory>
#include <cstdio>
#include <unistd.h>

// Feeds configuration text to RuvexConfig and checks the resulting fields, or the text that Format
// writes from them, then checks the directory QFileDialogEx keeps for its dialogs. ReadText stores
// a directory it finds in defaultDirectory, while Format takes the directory as an argument, so a
// round trip has to pass it on by hand. Each slot ending in _data builds rows for the slot of the
// same name, which QtTest runs once per row; the column names and types must match its QFETCH
// lines. The dialog directory, the chooser and the numeric locale belong to the whole process, so
// a test that changes them affects those run after it.
class TestConfig : public QObject
{
  Q_OBJECT

private slots:
  void defaultsFormatExactly();
  void readsWhatItWrites();
  void writtenTextReadsBackAsWritten_data();
  void writtenTextReadsBackAsWritten();
  void lines_data();
  void lines();
  void damagedFilesKeepDefaults_data();
  void damagedFilesKeepDefaults();
  void directoryLine_data();
  void directoryLine();
  void lineBreakInDirectoryIsNeverWritten();
  void missingFileReportsFalse();
  void failedWriteIsReportedAndKeepsOldFile();
  void numbersIgnoreTheLocale();
  void fileDialogsShareTheDirectory();
};

void TestConfig::defaultsFormatExactly()
{
  const QByteArray expected = defaultConfigText("/home/x y");
  QCOMPARE(RuvexConfig().Format("/home/x y"), expected);

  // An interaction style of none of the six known kinds writes neither Style nor Target.
  RuvexConfig other;
  // Clearing hasStyle drops both the Style and the Target line, which leaves 20 lines; leaving out
  // just the directory line gives 21, as lineBreakInDirectoryIsNeverWritten checks.
  other.hasStyle = false;
  const QByteArray text = other.Format("/home");
  QCOMPARE(text.count('\n'), 20);
  // The tabs are part of the search because the property ViewingStyle also contains the word
  // Style.
  QVERIFY(!text.contains("\t\t Style \t\t"));
  QVERIFY(!text.contains("Target"));
}

void TestConfig::readsWhatItWrites()
{
  // A setting lost in reading would fall back to its default, for example an eye angle of 1.5
  // instead of 3.25, and make the second text differ from the first. The fractions fit in the six
  // decimals that are written, so no rounding hides or causes a difference.
  RuvexConfig c;
  c.background[0] = 0.25;
  c.background[1] = 1;
  c.background[2] = 0.125;
  c.twoSidedLighting = 0;
  c.backingStore = 1;
  c.parallelProjection = 0;
  c.eyeAngle = 3.25;
  c.pointSmoothing = c.lineSmoothing = c.polygonSmoothing = 1;
  c.stereoRender = 1;
  c.stereoType = 7;
  c.style = 3;
  c.target = 0;
  c.stillUpdateRate = 0.5;
  c.desiredUpdateRate = 30;
  c.lightFollowCamera = 1;
  c.viewingStyle = 3;
  c.hardwareAccelerationType = 0;
  const QString dir = QString::fromUtf8("/data/Кристалл 結晶/run 1");
  const QByteArray text = c.Format(dir);

  RuvexConfig r;
  r.ReadText(text);
  QCOMPARE(r.Format(r.defaultDirectory), text);
  QCOMPARE(r.defaultDirectory, dir);
}

void TestConfig::writtenTextReadsBackAsWritten_data()
{
  QTest::addColumn<QByteArray>("text");
  // At six decimals this value would print as -0.000000, although the number itself is not zero.
  QTest::newRow("eye angle rounding to minus zero") << QByteArray("vtkCamera EyeAngle -0.0000004\n");
}

// What is read from a file is written so that reading and writing it again gives the same text.
void TestConfig::writtenTextReadsBackAsWritten()
{
  QFETCH(QByteArray, text);
  RuvexConfig c;
  c.ReadText(text);
  // The first output may differ from the input, since numbers are rounded to six decimals. From
  // then on the text has to be stable: written, read into a fresh object and written again, it
  // must not change.
  const QByteArray written = c.Format("/h");
  RuvexConfig back;
  back.ReadText(written);
  QCOMPARE(back.Format("/h"), written);
  QVERIFY2(!written.contains("-0.000000"), written.constData());
}

void TestConfig::lines_data()
{
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("expect"); // "field=value" checked after reading

  // Green and blue stay at their default of 0.
  QTest::newRow("single background value sets red only")
    << QByteArray("vtkRenderer Background 0.5\n") << QByteArray("bg=0.5,0,0");
  // The 0.7 after the bad value is neither taken for blue nor moved up to green.
  QTest::newRow("background stops at the first bad value")
    << QByteArray("vtkRenderer Background 0.5 x 0.7\n") << QByteArray("bg=0.5,0,0");
  QTest::newRow("indented line is a setting")
    << QByteArray("   \tvtkCamera \t\t EyeAngle \t\t 2.5\n") << QByteArray("eye=2.5");
  QTest::newRow("hash only in column one makes a comment")
    << QByteArray("#vtkCamera EyeAngle 2.5\n") << QByteArray("eye=1.5");
  // As with %d, reading stops at the point, so 1.7 gives 1, and a leading plus sign is accepted.
  QTest::newRow("integer read like %d") << QByteArray("vtkRenderer TwoSidedLighting 1.7\n"
                                                     "vtkRenderer BackingStore +1\n")
                                        << QByteArray("two=1;store=1");
  QTest::newRow("unparsable value keeps the setting")
    << QByteArray("vtkRenderer TwoSidedLighting yes\nvtkCamera EyeAngle nan\nvtkCamera EyeAngle inf\n")
    << QByteArray("two=1;eye=1.5");
  QTest::newRow("later line overrides")
    << QByteArray("vtkCamera EyeAngle 2\nvtkCamera EyeAngle 3\n") << QByteArray("eye=3");
  // Names are matched with regard to case, so vtkcamera is not vtkCamera. A known property under
  // an unknown class is ignored too, however many values follow it.
  QTest::newRow("unknown class or property ignored")
    << QByteArray("vtkCamera Zoom 3\nvtkcamera EyeAngle 3\nFoo EyeAngle 3 4 5 6\n")
    << QByteArray("eye=1.5");
  QTest::newRow("windows line ends")
    << QByteArray("vtkCamera EyeAngle 2\r\nvtkRenderWindow StereoType 3\r\n")
    << QByteArray("eye=2;stereo=3");
  // The values lie outside the accepted ranges, many of them by just one: ViewingStyle 6 is
  // refused where 5 is taken in the next row, and StereoType 12 where 11 is taken. The expected
  // numbers are the defaults.
  QTest::newRow("out-of-range enumerations keep defaults")
    << QByteArray("DisplayableImageData ViewingStyle 6\nDisplayableImageData ViewingStyle -1\n"
                  "DisplayableImageData HardwareAccelerationType 2\n"
                  "vtkRenderWindow StereoType 0\nvtkRenderWindow StereoType 12\n"
                  "vtkRenderWindowInteractor Style 7\nvtkRenderWindowInteractor Style -2\n")
    << QByteArray("view=0;accel=1;stereo=2;style=0");
  QTest::newRow("in-range enumerations are taken")
    << QByteArray("DisplayableImageData ViewingStyle 5\n"
                  "DisplayableImageData HardwareAccelerationType 0\n"
                  "vtkRenderWindow StereoType 11\nvtkRenderWindowInteractor Style 2\n")
    << QByteArray("view=5;accel=0;stereo=11;style=2");
  // Each component is judged on its own: 1.5 and -0.1 are skipped and 0.25 still reaches blue.
  // This differs from text that is no number, which ends the reading of the line.
  QTest::newRow("background outside 0-1 keeps its components")
    << QByteArray("vtkRenderer Background 1.5 -0.1 0.25\n") << QByteArray("bg=0,0,0.25");
  // 1e999 is too large for a double, so it counts as non-finite although it is written as a plain
  // number.
  QTest::newRow("negative or non-finite rates keep defaults")
    << QByteArray("vtkRenderWindowInteractor StillUpdateRate -1\n"
                  "vtkRenderWindowInteractor DesiredUpdateRate nan\n"
                  "vtkRenderWindowInteractor DesiredUpdateRate 1e999\n"
                  "vtkRenderWindowInteractor DesiredUpdateRate -inf\n")
    << QByteArray("still=0.0001;desired=15");
  // These values are finite but beyond the limits: -180.5 is refused where -180 is taken, and
  // 1.1e38 where 1e38 is taken.
  QTest::newRow("reals beyond what their panel allows keep the setting")
    << QByteArray("vtkCamera EyeAngle 1e308\nvtkCamera EyeAngle -180.5\n"
                  "vtkRenderWindowInteractor StillUpdateRate 1.1e38\n"
                  "vtkRenderWindowInteractor DesiredUpdateRate 1e300\n")
    << QByteArray("eye=1.5;still=0.0001;desired=15");
  QTest::newRow("ends of the ranges are taken")
    << QByteArray("vtkCamera EyeAngle -180\nvtkRenderWindowInteractor DesiredUpdateRate 1e38\n")
    << QByteArray("eye=-180;desired=1e38");
  // A nonzero value is stored as 1, so -7 reads as 1 rather than being refused as out of range.
  QTest::newRow("on/off values are kept as 1 or 0")
    << QByteArray("vtkRenderer TwoSidedLighting 0\nvtkRenderer BackingStore -7\n")
    << QByteArray("two=0;store=1");
  QTest::newRow("rates of zero and more are taken")
    << QByteArray("vtkRenderWindowInteractor StillUpdateRate 0\nvtkRenderWindowInteractor DesiredUpdateRate 30\n")
    << QByteArray("still=0;desired=30");
  // Twenty nines do not fit even a 64-bit integer, and the setting keeps its default of 1.
  QTest::newRow("integer overflow refused")
    << QByteArray("vtkRenderer TwoSidedLighting 99999999999999999999\n") << QByteArray("two=1");
  QTest::newRow("title line is ignored")
    << QByteArray("vtk class \t\t Property \t\t Value\n") << QByteArray("eye=1.5");
}

void TestConfig::lines()
{
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, expect);
  RuvexConfig c;
  c.ReadText(text);
  // An expectation such as "two=0;store=1" is split at the semicolons and then at the equals sign.
  // For bg the value is split again at commas and must hold three numbers. A key that no branch
  // knows fails the test, so a misspelt row cannot pass unchecked.
  for (const QByteArray& check : expect.split(';'))
  {
    const QList<QByteArray> kv = check.split('=');
    const QByteArray key = kv[0], value = kv[1];
    if (key == "bg")
    {
      const QList<QByteArray> rgb = value.split(',');
      for (int i = 0; i < 3; ++i)
        QCOMPARE(c.background[i], rgb[i].toDouble());
    }
    else if (key == "eye")
      QCOMPARE(c.eyeAngle, value.toDouble());
    else if (key == "two")
      QCOMPARE(c.twoSidedLighting, value.toInt());
    else if (key == "store")
      QCOMPARE(c.backingStore, value.toInt());
    else if (key == "stereo")
      QCOMPARE(c.stereoType, value.toInt());
    else if (key == "view")
      QCOMPARE(c.viewingStyle, value.toInt());
    else if (key == "accel")
      QCOMPARE(c.hardwareAccelerationType, value.toInt());
    else if (key == "style")
      QCOMPARE(c.style, value.toInt());
    else if (key == "still")
      QCOMPARE(c.stillUpdateRate, value.toDouble());
    else if (key == "desired")
      QCOMPARE(c.desiredUpdateRate, value.toDouble());
    else
      QFAIL(key.constData());
  }
}

void TestConfig::damagedFilesKeepDefaults_data()
{
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("dir");
  QByteArray junk;
  // 7919 is odd, so its multiples modulo 256 run through every byte value, 16 times over in 4096
  // steps. The junk therefore contains NULs and line feeds, and is the same in each run.
  for (int i = 0; i < 4096; ++i)
    junk += char((i * 7919) & 0xff);
  QTest::newRow("binary junk") << junk << QString();
  // The length is given because a QByteArray made from the literal alone would end at the first
  // NUL.
  QTest::newRow("nul bytes") << QByteArray("vtkCamera\0EyeAngle\0 7\n\0\0\0", 24) << QString();
  // This is twice the size that Read accepts, but the text goes straight to ReadText, which has to
  // cope with it unaided.
  QTest::newRow("one huge line") << QByteArray(2 * 1024 * 1024, 'x') << QString();
  QTest::newRow("huge value") << "vtkCamera EyeAngle " + QByteArray(100000, '9') + "\n" << QString();
  QTest::newRow("keys without values")
    << QByteArray("vtkRenderer Background\nvtkCamera EyeAngle\nvtkRenderWindowInteractor\n") << QString();
  // The expected /home shows that the directory line lies within the first 200 bytes. The settings
  // before the cut hold default values and those after it are absent, so the result equals the
  // defaults either way.
  QTest::newRow("file cut in the middle of a line") << RuvexConfig().Format("/home").left(200)
                                                    << QString("/home");
  QTest::newRow("empty directory value")
    << QByteArray("QFileDialogEx Default_Data_Directory   \t \n") << QString();
  QTest::newRow("nul in directory")
    << QByteArray("QFileDialogEx Default_Data_Directory /a\0b\n", 41) << QString();
  // Invalid UTF-8 falls back to Latin-1, which must not stop at the NUL.
  QTest::newRow("nul after invalid utf-8 in directory")
    << QByteArray("QFileDialogEx Default_Data_Directory /\xff\0\v\n", 42) << QString();
  QTest::newRow("directory longer than any path")
    << "QFileDialogEx Default_Data_Directory /" + QByteArray(1 << 20, 'd') + "\n" << QString();
  // The four lines hold a vertical tab, an escape sequence, DEL and U+0085, the last a control
  // character that takes two bytes in UTF-8. One such character rejects the whole value.
  QTest::newRow("control characters in directory")
    << QByteArray("QFileDialogEx Default_Data_Directory /a\vb\n"
                  "QFileDialogEx Default_Data_Directory /a\x1b[31mb\n"
                  "QFileDialogEx Default_Data_Directory /a\x7f\n"
                  "QFileDialogEx Default_Data_Directory /a\xc2\x85\n")
    << QString();
}

void TestConfig::damagedFilesKeepDefaults()
{
  QFETCH(QByteArray, text);
  QFETCH(QString, dir);
  RuvexConfig c;
  c.ReadText(text);
  // Whatever the file held, the defaults stand and the text written next is well formed.
  QCOMPARE(c.Format("/home"), RuvexConfig().Format("/home"));
  // The directory is checked apart from the settings, because the Format calls above are given a
  // fixed one and would not show what was read.
  QCOMPARE(c.defaultDirectory, dir);
}

void TestConfig::directoryLine_data()
{
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("dir");
  QTest::newRow("blanks inside kept, ends trimmed")
    << QByteArray("QFileDialogEx \t\t Default_Data_Directory \t\t  /my data/run 2 \t\r\n")
    << QString("/my data/run 2");
  QTest::newRow("utf-8") << QByteArray("QFileDialogEx Default_Data_Directory /d/\xc3\xa9t\xc3\xa9 \xe7\xb5\x90\n")
                         << QString::fromUtf8("/d/été 結");
  // PATH_MAX counts the terminating NUL, so the longest path has PATH_MAX - 1 bytes: the slash and
  // PATH_MAX - 2 letters.
  const QByteArray longest = "/" + QByteArray(PATH_MAX - 2, 'd');
  QTest::newRow("longest path") << "QFileDialogEx Default_Data_Directory " + longest + "\n"
                                << QString(longest);
  // The byte e9 followed by a t is not valid UTF-8, so the line is decoded as Latin-1, where e9 is
  // é.
  QTest::newRow("latin-1 from an older file")
    << QByteArray("QFileDialogEx Default_Data_Directory /d/\xe9t\xe9\n") << QString::fromUtf8("/d/été");
}

void TestConfig::directoryLine()
{
  QFETCH(QByteArray, line);
  QFETCH(QString, dir);
  RuvexConfig c;
  c.ReadText(line);
  QCOMPARE(c.defaultDirectory, dir);
}

void TestConfig::lineBreakInDirectoryIsNeverWritten()
{
  // A folder named with a line break would otherwise add lines of its choosing to the file.
  const QString evil = "/tmp/x\nvtkRenderWindowInteractor \t\t Style \t\t 2";
  // Format leaves the directory line out altogether instead of cutting or escaping the name. If
  // the second half were written as a line of its own, reading it back would set style to 2
  // instead of the default 0.
  const QByteArray text = RuvexConfig().Format(evil);
  RuvexConfig back;
  back.ReadText(text);
  QCOMPARE(back.style, 0);
  QVERIFY(!text.contains("Default_Data_Directory"));
  QCOMPARE(text.count('\n'), 21);
  // Nor is one longer than any path, which would not be read back.
  QCOMPARE(RuvexConfig().Format("/" + QString(PATH_MAX, 'd')), text);

  // The setter refuses such names as well, along with a null string, and a refusal must leave the
  // current directory in place.
  const QString before = QFileDialogEx::GetDefaultDirectory();
  QVERIFY(!QFileDialogEx::SetDefaultDirectory(evil));
  QVERIFY(!QFileDialogEx::SetDefaultDirectory("/tmp/a\rb"));
  QVERIFY(!QFileDialogEx::SetDefaultDirectory(QString()));
  QCOMPARE(QFileDialogEx::GetDefaultDirectory(), before);
}

void TestConfig::missingFileReportsFalse()
{
  QTemporaryDir dir;
  RuvexConfig c;
  // The placeholder shows that Read itself clears the reason when the file is absent, rather than
  // leaving the string untouched.
  QString why = "?";
  QVERIFY(!c.Read(dir.filePath("absent.cfg"), &why));
  QCOMPARE(why, QString()); // nothing there, nothing to explain
  QVERIFY(!c.Read(dir.path(), &why)); // a folder is no file
  QCOMPARE(why, QString("a folder, not a file"));
  // Neither of the failed reads may have changed a setting.
  QCOMPARE(c.Format("/h"), RuvexConfig().Format("/h"));

  // The largest file that is read, and one byte more.
  const QString path = dir.filePath("ruvex.cfg");
  QByteArray text = "vtkCamera EyeAngle 3\n";
  // Blanks fill the file up to exactly the limit, as one last line without a line end. They must
  // be accepted without disturbing the eye angle set before them.
  text.append(RuvexConfig::MaxFileSize - text.size(), ' ');
  QFile f(path);
  // The file stays open for the extra byte written below, so each write is flushed to let Read see
  // it through the path.
  QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush());
  QVERIFY(c.Read(path, &why));
  QCOMPARE(c.eyeAngle, 3.0);
  QVERIFY(f.write("\n") == 1 && f.flush());
  // A fresh object is needed: c already holds 3 from the accepted read, while 1.5 here proves that
  // nothing was taken from the refused file.
  RuvexConfig big;
  QVERIFY(!big.Read(path, &why));
  QCOMPARE(why, QString("1048577 bytes, larger than a settings file can be (1048576 bytes)"));
  QCOMPARE(big.eyeAngle, 1.5);
}

void TestConfig::failedWriteIsReportedAndKeepsOldFile()
{
  QTemporaryDir dir;
  const QString good = dir.filePath("ruvex.cfg");
  QVERIFY(RuvexConfig::WriteFile(good, "old\n"));

  // A path below a regular file cannot be created, whoever runs the test.
  const QString bad = good + "/ruvex.cfg";
  // Starting from true makes sure that the false checked below comes from WriteFile.
  bool ok = true;
  // No reason string is passed here; the failure is expected as a single line on standard output
  // that names the path.
  const QByteArray out = captureStdout([&] { ok = RuvexConfig::WriteFile(bad, "new\n"); });
  QVERIFY(!ok);
  QVERIFY2(out.startsWith("Ruvex couldn't write the configure file ") && out.endsWith("\n") &&
      out.count('\n') == 1,
    out.constData());
  QVERIFY(out.contains(QFile::encodeName(bad)));

  QFile f(good);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), QByteArray("old\n"));
  f.close();
  // no temporary file is left behind
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // A disk that fills up after 2 bytes, then a full one (where a small disk can be mounted): the
  // reason is given and the old file stays whole.
  for (const bool full : { false, true })
  {
    const QString folder = dir.filePath(full ? "full" : "filling");
    QVERIFY(QDir().mkpath(folder));
    // The disk exists in the second pass only. It is declared before the file handle below and so
    // is destroyed after it, when the file on it is closed.
    const std::unique_ptr<SmallDisk> disk =
      full ? std::make_unique<SmallDisk>(QFile::encodeName(folder).toStdString()) : nullptr;
    // Skipping ends the whole test function, but by then the pass with the size limit has already
    // run.
    if (disk && !disk->Mounted())
      QSKIP(disk->WhyNot().c_str());
    const QString path = folder + "/ruvex.cfg";
    // The old content has to be in place before the disk is filled, or there would be nothing to
    // preserve.
    QVERIFY(RuvexConfig::WriteFile(path, "old\n"));
    if (disk)
      QVERIFY(disk->Fill());
    // The names are compared before and after the write instead of being counted, so the check
    // does not depend on what else is in the folder.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QString reason;
    {
      // The limit of 2 bytes stops the 4 bytes of "new\n" halfway; the full disk needs no limit.
      // The inner braces end the life of the limit before the checks run.
      FileSizeLimit limit(full ? RLIM_INFINITY : 2);
      ok = RuvexConfig::WriteFile(path, "new\n", &reason);
    }
    QVERIFY(!ok);
    // These are the system's texts for ENOSPC and EFBIG, so the reason must come from the write
    // that failed and not from a later call that replaced the error.
    QCOMPARE(reason, QString(full ? "No space left on device" : "File too large"));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("old\n"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  }
}

void TestConfig::numbersIgnoreTheLocale()
{
  // Build a decimal-comma locale where the system can; without one there is nothing to show.
  QTemporaryDir locales;
  const QString target = locales.filePath("de_DE.UTF-8");
  // A negative result means that localedef could not start or crashed. Other exit codes are not
  // judged here; whether the locale folder exists decides.
  if (QProcess::execute("localedef", { "-i", "de_DE", "-f", "UTF-8", target }) < 0 ||
    !QFileInfo(target).isDir())
    QSKIP("cannot build a de_DE locale here");
  // LOCPATH tells the C library where to look for compiled locales, so it must be set before
  // setlocale is called.
  qputenv("LOCPATH", QFile::encodeName(locales.path()));
  const char* was = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (!was)
    QSKIP("de_DE locale not loadable");
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  QCOMPARE(QByteArray(probe), QByteArray("1,5")); // the locale is really in force

  RuvexConfig c;
  // Functions that follow the locale would stop at the point and read 2.75 as 2, and would write a
  // comma. Both reading and writing therefore happen while the German locale is in force.
  c.ReadText("vtkCamera EyeAngle 2.75\nvtkRenderer Background 0.5 0.25 1\n");
  const QByteArray text = c.Format("/h");
  // The locale goes back to C before the checks, because a failing check returns at once and would
  // leave the decimal comma to the tests that follow.
  std::setlocale(LC_NUMERIC, "C");
  QCOMPARE(c.eyeAngle, 2.75);
  QCOMPARE(c.background[1], 0.25);
  QVERIFY(text.contains("EyeAngle \t\t 2.750000\n"));
  QVERIFY(text.contains("Background \t\t 0.500000 0.250000 1.000000\n"));
}

void TestConfig::fileDialogsShareTheDirectory()
{
  QTemporaryDir tmp;
  const QString base = QDir(tmp.path()).absolutePath();
  QDir(base).mkpath("frames one/scan");
  QDir(base).mkpath("shots");
  QVERIFY(QFileDialogEx::SetDefaultDirectory(base));

  QString answer;
  QString seenStart;
  QFileDialogEx::Kind seenKind {};
  // The chooser takes the place of a real dialog: it records the kind and the start folder it was
  // given and returns whatever answer holds at that moment. It captures these locals by reference,
  // so changing answer steers the next call.
  QFileDialogEx::SetChooser(
    [&](QFileDialogEx::Kind kind, QWidget*, const QString&, const QString& start, const QString&) {
      seenKind = kind;
      seenStart = start;
      return answer;
    });

  // A chosen folder itself becomes the default ...
  answer = base + "/frames one/scan";
  QCOMPARE(QFileDialogEx::getExistingDirectory(nullptr, "dir"), answer);
  QCOMPARE(seenStart, base);
  QCOMPARE(seenKind, QFileDialogEx::Kind::Directory);
  QCOMPARE(QFileDialogEx::GetDefaultDirectory(), answer);

  // ... the next dialog starts there; a file to save moves it to the file's folder, even when
  // the file does not exist yet ...
  answer = base + "/shots/new.bmp";
  // The start folder seen here is the one chosen in the previous step, so the three kinds of
  // dialog share one directory and the order of these steps matters.
  QCOMPARE(QFileDialogEx::getSaveFileName(nullptr, "save", "Image file (*.bmp)"), answer);
  QCOMPARE(seenStart, base + "/frames one/scan");
  QCOMPARE(QFileDialogEx::GetDefaultDirectory(), base + "/shots");

  // ... an opened file to its folder ...
  answer = base + "/frames one/a.ruv";
  QFileDialogEx::getOpenFileName(nullptr, "open", "Ruvex data (*.ruv)");
  QCOMPARE(seenKind, QFileDialogEx::Kind::Open);
  QCOMPARE(QFileDialogEx::GetDefaultDirectory(), base + "/frames one");

  // ... and cancelling any of them changes nothing.
  answer.clear();
  QVERIFY(QFileDialogEx::getOpenFileName(nullptr, "open", "").isEmpty());
  QVERIFY(QFileDialogEx::getSaveFileName(nullptr, "save", "").isEmpty());
  QVERIFY(QFileDialogEx::getExistingDirectory(nullptr, "dir").isEmpty());
  QCOMPARE(QFileDialogEx::GetDefaultDirectory(), base + "/frames one");

  // The chooser refers to local variables, so it has to be removed before they go out of scope.
  QFileDialogEx::SetChooser({});
}

// Supplies main(). The moc output is included after it because a class with Q_OBJECT that is
// defined in a source file needs its generated code in the same translation unit.
QTEST_MAIN(TestConfig)
#include "tst_config.moc"
