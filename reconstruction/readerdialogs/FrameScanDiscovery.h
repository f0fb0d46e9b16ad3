// Finding rotation scans among the file names of a frame folder: name patterns, the folder's own
// name, and the grouping of sorted names into runs of consecutively numbered frames.
#ifndef RUVEX_FRAMESCANDISCOVERY_H
#define RUVEX_FRAMESCANDISCOVERY_H

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FrameScanDiscovery {

// The patterns of a name filter: split at ";" (at blanks when it holds no ";" but a blank), each
// trimmed. Empty patterns are kept; they match no name.
QStringList SplitNameFilter(const QString &filter);
// The patterns as expressions ("*", "?", "[set]"; letter case ignored); empty ones are left out.
std::vector<QRegularExpression> CompileNamePatterns(const QStringList &patterns);
// True when the name matches one of the patterns.
bool MatchesNameFilter(const QString &name, const std::vector<QRegularExpression> &patterns);

// A folder path with "/" separators and no trailing "/" (kept for a root folder).
QString NormalizedFolderPath(const QString &path);
// The folder's own name: the part after the last "/" of the normalised path; empty for a root.
QString FolderName(const QString &path);

// Why a file whose name passes the patterns is not listed, or is listed but lies in no scan.
enum class LeftOut {
  Hidden,        // the name begins with "."
  NotRegular,    // a folder, FIFO, device, socket or broken link
  Unreadable,    // no permission to read it
  TooLong,       // folder and name, or the pattern, longer than a scan record's fields
  CaseOfEnding,  // pairs with a neighbour only when letter case is ignored
  NoNeighbour,   // no neighbouring name with the next number: a single frame, or one after a gap
};

// The files of a folder that may be frames, as bytes in the file system's encoding (never
// converted to text, so any name can be opened again).
struct FolderListing {
  bool Readable = false;          // the folder could be read
  std::string Error;              // why not
  std::vector<QByteArray> Names;  // regular, readable, not hidden; sorted by byte value
  std::map<LeftOut, std::vector<QByteArray>> Skipped; // names that pass the patterns, left out
};

// Lists the folder's entries whose names pass the patterns (matched on their decoded text).
FolderListing ListFolder(const QByteArray &folder, const std::vector<QRegularExpression> &patterns);

// A name as text for the user: decoded with the file system's codec, or as Latin-1 when its bytes
// are not valid text there.
QString DisplayName(const QByteArray &name);

// The lines of a message box that lists files: at most `max` of them, then one line that counts
// the rest.
constexpr int MaxListedLines = 10;
QStringList CappedLines(const QStringList &lines, int max = MaxListedLines);

// One run of consecutively numbered frames. Names are file names without their folder, as bytes
// in the file system's encoding.
struct NameRun {
  QByteArray Prefix;   // the name up to the frame number
  QByteArray Pattern;  // "%s%0<digits>d" and the rest of the name, each '%' of it doubled
  int First = 0, Last = 0;
  int FirstIndex = 0, LastIndex = 0; // positions of the first and last name in the listing
};

// Forms the name of frame `number` from a prefix and a pattern (the reader's naming rule); an
// empty result means no name.
using FrameNamer =
  std::function<QByteArray(const QByteArray &prefix, const QByteArray &pattern, int number)>;

// The frame number holds at most this many digits (the pattern gives its width as one digit).
constexpr int MaxFrameDigits = 9;

// Groups a listing sorted by byte value into runs. A run begins at a name whose successor has the
// same length, differs from it first in a digit and agrees with it after that digit run; it goes
// on through every following name that `namer` gives for the run's prefix and the next number.
std::vector<NameRun> GroupFrameNames(const std::vector<QByteArray> &sortedNames,
                                     const FrameNamer &namer);

// Names of a sorted listing that lie in none of the runs, with the reason.
std::map<LeftOut, std::vector<QByteArray>> NamesOutsideRuns(const std::vector<QByteArray> &names,
                                                           const std::vector<NameRun> &runs);

// Groups the names of a sorted listing into runs of Stoe X-Area frames: prefix, six digits and
// ".xi"; a run goes on while the next name carries the next number with the same prefix, so every
// name begins a run, a single file too. Other names, and those ending in "_F.xi", are skipped.
// The pattern of every run is "%s%06d.xi".
std::vector<NameRun> GroupStoeFrameNames(const std::vector<QByteArray> &sortedNames);

} // namespace FrameScanDiscovery

#endif
