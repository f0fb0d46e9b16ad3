/*
 * Turns a folder's entries into runs of consecutively numbered frames. ListFolder filters the
 * names by their decoded text but keeps and sorts them as raw bytes; GroupFrameNames or
 * GroupStoeFrameNames then walks that sorted list and describes each run by prefix, pattern,
 * numbers and positions. NamesOutsideRuns uses those positions to explain the names left over, so
 * it needs the very list that was grouped, in the same order. The functions share no state.
 */
#include "FrameScanDiscovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FrameScanDiscovery {

QStringList SplitNameFilter(const QString &filter)
{
  // A ";" anywhere takes precedence, so patterns may then contain blanks: "my scan*.img;*.cbf"
  // gives two patterns, "*.img *.cbf" also two.
  QChar sep = QLatin1Char(';');
  if (!filter.contains(sep) && filter.contains(QLatin1Char(' ')))
    sep = QLatin1Char(' ');
  QStringList patterns = filter.split(sep);
  for (QString &p : patterns)
    p = p.trimmed();
  return patterns;
}

std::vector<QRegularExpression> CompileNamePatterns(const QStringList &patterns)
{
  std::vector<QRegularExpression> out;
  for (const QString &p : patterns)
    if (!p.isEmpty())
      out.emplace_back(QRegularExpression::wildcardToRegularExpression(p),
                       QRegularExpression::CaseInsensitiveOption);
  return out;
}

bool MatchesNameFilter(const QString &name, const std::vector<QRegularExpression> &patterns)
{
  for (const QRegularExpression &re : patterns)
    if (re.match(name).hasMatch())
      return true;
  return false;
}

QString NormalizedFolderPath(const QString &path)
{
  return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString FolderName(const QString &path)
{
  QString p = NormalizedFolderPath(path);
  // cleanPath strips a trailing "/" except from a root, so one still there marks a root.
  // "/data/run1/" gives "run1".
  if (p.endsWith(QLatin1Char('/')))
    return QString(); // a root folder
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString DisplayName(const QByteArray &name)
{
  QTextCodec *codec = QTextCodec::codecForLocale();
  if (codec) {
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(name.constData(), name.size(), &state);
    if (state.invalidChars == 0)
      return text;
  }
  // Latin-1 maps every byte to one character, so this fallback cannot fail.
  return QString::fromLatin1(name);
}

QStringList CappedLines(const QStringList &lines, int max)
{
  if (lines.size() <= max)
    return lines;
  // 13 lines with a max of 10 give 11: the first ten and one that counts the other 3.
  return lines.mid(0, max)
         << QCoreApplication::translate("FrameScanDiscovery", "... and %1 more.").arg(lines.size() - max);
}

FolderListing ListFolder(const QByteArray &folder, const std::vector<QRegularExpression> &patterns)
{
  FolderListing listing;
  struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.constData()));
  if (!dir) {
    // errno is read at once, before another library call can overwrite it.
    listing.Error = std::strerror(errno);
    return listing;
  }
  listing.Readable = true;
  QByteArray base = folder;
  if (!base.endsWith('/'))
    base += '/';
  while (const dirent *entry = readdir(dir.get())) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..")
      continue;
    // Tested before the reasons below, so Skipped never names a file that the filter excludes.
    if (!MatchesNameFilter(DisplayName(name), patterns))
      continue;
    const QByteArray path = base + name;
    struct stat st;
    LeftOut reason;
    // The first reason that applies is the one recorded. stat follows links, so a link to a
    // regular file is accepted and a broken one counts as NotRegular.
    if (name.startsWith('.'))
      reason = LeftOut::Hidden;
    else if (stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
      reason = LeftOut::NotRegular;
    else if (access(path.constData(), R_OK) != 0)
      reason = LeftOut::Unreadable;
    else {
      listing.Names.push_back(name);
      continue;
    }
    listing.Skipped[reason].push_back(name);
  }
  // Grouping compares neighbours only, so it depends on this order.
  std::sort(listing.Names.begin(), listing.Names.end());
  for (auto &skipped : listing.Skipped)
    std::sort(skipped.second.begin(), skipped.second.end());
  return listing;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Neighbouring names pair as frames when they have the same length, differ first (at p) in a
// digit and agree after that digit run [s, e).
bool PairedDigitRun(const QByteArray &a, const QByteArray &b, int &p, int &s, int &e)
{
  if (a.size() != b.size())
    return false;
  p = 0;
  while (p < a.size() && a[p] == b[p])
    ++p;
  if (p >= a.size() || !IsDigit(a[p]))
    return false;
  // The run also takes in the equal digits left of the difference. "s1_0009.img" and "s1_0010.img"
  // differ first at p = 5, while the run is [3, 7), the whole "0009".
  s = p;
  while (s > 0 && IsDigit(a[s - 1]))
    --s;
  e = p + 1;
  while (e < a.size() && IsDigit(a[e]))
    ++e;
  return a.mid(e) == b.mid(e);
}

bool Pairs(const QByteArray &a, const QByteArray &b)
{
  int p, s, e;
  return PairedDigitRun(a, b, p, s, e);
}

// The rest of a name becomes part of a format pattern, where a single '%' would start a
// conversion: "_50%.img" becomes "_50%%.img".
QByteArray EscapePercent(const QByteArray &text)
{
  QByteArray out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%')
      out += '%';
  }
  return out;
}

} // namespace

std::vector<NameRun> GroupFrameNames(const std::vector<QByteArray> &names,
                                     const FrameNamer &namer)
{
  std::vector<NameRun> runs;
  const size_t count = names.size();
  size_t k = 0;
  while (k + 1 < count) {
    const QByteArray &a = names[k];
    int p = 0, s = 0, e = 0;
    if (!PairedDigitRun(a, names[k + 1], p, s, e)) {
      ++k;
      continue;
    }
    // A longer digit run keeps its leading digits in the prefix, as long as the names differ
    // within the last nine.
    if (e - s > MaxFrameDigits)
      s = e - MaxFrameDigits;
    // The names differ only in digits that now belong to the prefix, so they cannot be frames of
    // one run.
    if (p < s) {
      ++k;
      continue;
    }
    const int digits = e - s;
    NameRun run;
    run.Prefix = a.left(s);
    // "s1_0009.img" gives the prefix "s1_", the pattern "%s%04d.img" and the first number 9. The
    // width is written as one character, which holds because digits is at most 9; nine digits also
    // fit an int.
    run.Pattern = QByteArray("%s%0") + char('0' + digits) + 'd' + EscapePercent(a.mid(e));
    run.First = a.mid(s, digits).toInt();
    run.Last = run.First;
    run.FirstIndex = static_cast<int>(k);
    size_t m = k;
    // The next name must equal byte for byte what namer forms, so a gap ends the run. Of 0009,
    // 0010 and 0012 the run takes the first two. A run may hold a single frame: 0010 and 0012
    // pair, but 0011 is expected after 0010.
    while (m + 1 < count && run.Last < INT_MAX) {
      const QByteArray expected = namer(run.Prefix, run.Pattern, run.Last + 1);
      if (expected.isEmpty() || names[m + 1] != expected)
        break;
      ++m;
      ++run.Last;
    }
    run.LastIndex = static_cast<int>(m);
    runs.push_back(run);
    k = m + 1;
  }
  return runs;
}

std::map<LeftOut, std::vector<QByteArray>> NamesOutsideRuns(const std::vector<QByteArray> &names,
                                                           const std::vector<NameRun> &runs)
{
  std::vector<bool> inRun(names.size(), false);
  for (const NameRun &run : runs)
    for (int i = std::max(run.FirstIndex, 0);
         i <= run.LastIndex && i < static_cast<int>(names.size()); ++i)
      inRun[i] = true;
  std::map<LeftOut, std::vector<QByteArray>> out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (inRun[i])
      continue;
    bool caseOnly = false;
    // For i = 0, i - 1 wraps to the largest size_t and fails the test j < names.size().
    // "a_001.IMG" and "a_002.img" pair only in lower case, so both are put down to CaseOfEnding.
    for (size_t j : {i - 1, i + 1})
      if (j < names.size() && !Pairs(names[i], names[j]) &&
          Pairs(names[i].toLower(), names[j].toLower()))
        caseOnly = true;
    out[caseOnly ? LeftOut::CaseOfEnding : LeftOut::NoNeighbour].push_back(names[i]);
  }
  return out;
}

namespace {

// The frame number of a Stoe frame name, or -1.
int StoeFrameNumber(const QByteArray &name)
{
  // Nine characters are the six digits and ".xi"; six digits keep the number at 999999 or less.
  if (name.size() < 9 || !name.endsWith(".xi") || name.endsWith("_F.xi"))
    return -1;
  int number = 0;
  for (int i = name.size() - 9; i < name.size() - 3; ++i) {
    if (!IsDigit(name[i]))
      return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

} // namespace

std::vector<NameRun> GroupStoeFrameNames(const std::vector<QByteArray> &sortedNames)
{
  // The frame names of the listing, by their position in it.
  std::vector<int> frames;
  // Working on positions lets a run continue across other names. With "a_000001.xi",
  // "a_000001_F.xi" and "a_000002.xi" the run has frames 1 to 2 and positions 0 to 2, so its
  // position range can span names that are not frames.
  for (int k = 0; k < static_cast<int>(sortedNames.size()); ++k)
    if (StoeFrameNumber(sortedNames[k]) >= 0)
      frames.push_back(k);
  std::vector<NameRun> runs;
  for (size_t f = 0; f < frames.size(); ++f) {
    const QByteArray &name = sortedNames[frames[f]];
    NameRun run;
    run.Prefix = name.left(name.size() - 9);
    run.Pattern = "%s%06d.xi";
    run.First = run.Last = StoeFrameNumber(name);
    run.FirstIndex = run.LastIndex = frames[f];
    while (f + 1 < frames.size()) {
      const QByteArray &next = sortedNames[frames[f + 1]];
      // Equal length together with the shared start means that the prefixes are identical, not
      // merely that one begins with the other.
      if (StoeFrameNumber(next) != run.Last + 1 || next.size() != name.size() || !next.startsWith(run.Prefix))
        break;
      ++run.Last;
      run.LastIndex = frames[++f];
    }
    runs.push_back(run);
  }
  return runs;
}

} // namespace FrameScanDiscovery
