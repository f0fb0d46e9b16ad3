/*
 * Prepares name filters and folder paths, and gathers sorted file names into runs whose frame
 * number rises by one. SplitNameFilter's patterns suit CompileNamePatterns, whose result
 * MatchesNameFilter tests names against. Both grouping functions look only at neighbours in the
 * list, so an unsorted list breaks one series into several runs.
 */
#include "FrameScanDiscovery.h"

#include <QDir>
#include <QRegularExpression>

#include <climits>

namespace FrameScanDiscovery {

// A semicolon takes precedence, so "my scan*.img;*.cbf" keeps its space, while "*.img *.cbf"
// splits at it. Doubled separators leave empty patterns here, which CompileNamePatterns drops.
QStringList SplitNameFilter(const QString &filter)
{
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

// An empty pattern list matches no name, rather than every name.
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
  // cleanPath drops a trailing slash except at a root, so "/data/run1/" still yields "run1".
  if (p.endsWith(QLatin1Char('/')))
    return QString(); // a root folder
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text becomes part of a printf-style pattern, where a lone percent sign would start a
// conversion.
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

// Finds the counter from the first difference between two neighbours, then lets namer decide how
// far the run goes. "a_0009.img" and "a_0010.img" first differ at index 4; widening over the
// digits gives prefix "a_", pattern "%s%04d.img" and First 9. If namer's next name is not the
// neighbour, the run holds one name; a last name left without a neighbour gets no run.
std::vector<NameRun> GroupFrameNames(const std::vector<QByteArray> &names,
                                     const FrameNamer &namer)
{
  std::vector<NameRun> runs;
  const size_t count = names.size();
  size_t k = 0;
  while (k + 1 < count) {
    const QByteArray &a = names[k];
    const QByteArray &b = names[k + 1];
    if (a.size() != b.size()) {
      ++k;
      continue;
    }
    int p = 0;
    while (p < a.size() && a[p] == b[p])
      ++p;
    if (p >= a.size() || !IsDigit(a[p])) {
      ++k;
      continue;
    }
    int s = p;
    while (s > 0 && IsDigit(a[s - 1]))
      --s;
    int e = p + 1;
    while (e < a.size() && IsDigit(a[e]))
      ++e;
    // Equal tails mean that just this one digit run varies: "a1_2" and "a2_3" are not paired.
    if (a.mid(e) != b.mid(e)) {
      ++k;
      continue;
    }
    // A longer digit run keeps its leading digits in the prefix, as long as the names differ
    // within the last nine.
    if (e - s > MaxFrameDigits)
      s = e - MaxFrameDigits;
    // The difference lies in the digits just moved to the prefix, so the two names share no
    // prefix.
    if (p < s) {
      ++k;
      continue;
    }
    const int digits = e - s;
    NameRun run;
    run.Prefix = a.left(s);
    // With nine digits at most, one character holds the width, and toInt cannot overflow.
    run.Pattern = QByteArray("%s%0") + char('0' + digits) + 'd' + EscapePercent(a.mid(e));
    run.First = a.mid(s, digits).toInt();
    run.Last = run.First;
    run.FirstIndex = static_cast<int>(k);
    size_t m = k;
    // The INT_MAX test keeps Last + 1 from overflowing.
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

namespace {

// The frame number of a Stoe frame name, or -1.
int StoeFrameNumber(const QByteArray &name)
{
  if (name.size() < 9 || !name.endsWith(".xi") || name.endsWith("_F.xi"))
    return -1;
  int number = 0;
  // Reads the six digits before ".xi": "s000123.xi" gives 123.
  for (int i = name.size() - 9; i < name.size() - 3; ++i) {
    if (!IsDigit(name[i]))
      return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

} // namespace

// Other files between two frames do not end a run, so FirstIndex to LastIndex may span names that
// are not frames. A lone frame still makes a run.
std::vector<NameRun> GroupStoeFrameNames(const std::vector<QByteArray> &sortedNames)
{
  // The frame names of the listing, by their position in it.
  std::vector<int> frames;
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
      // Equal length is needed beside the prefix test: "ab000002.xi" also starts with "a", but
      // does not follow "a000001.xi".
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
