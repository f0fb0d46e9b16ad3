#include "RuvexConfig.h"

#include "AtomicFile.h"
#include "FrameIo.h"

#include <QFile>
#include <QTextCodec>

#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

struct Token
{
  int begin;
  int end;
};

std::vector<Token> tokenize(const QByteArray& line)
{
  std::vector<Token> tokens;
  int i = 0;
  const int n = line.size();
  while (i < n)
  {
    while (i < n && isBlank(line[i]))
      ++i;
    if (i >= n)
      break;
    int b = i;
    while (i < n && !isBlank(line[i]))
      ++i;
    tokens.push_back({ b, i });
  }
  return tokens;
}

// Like C's "%d": optional sign, then at least one digit; anything after the digits is ignored
// ("1.7" reads 1). Values outside int are refused.
bool parseInt(const QByteArray& s, int& out)
{
  const char* p = s.constData();
  const char* e = p + s.size();
  if (p < e && *p == '+')
    ++p;
  if (p == e || !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-'))
    return false;
  long long v = 0;
  auto r = std::from_chars(p, e, v);
  if (r.ec != std::errc() || r.ptr == p || v < INT32_MIN || v > INT32_MAX)
    return false;
  out = static_cast<int>(v);
  return true;
}

// A real in C notation whatever the process locale; the longest number at the start counts.
bool parseReal(const QByteArray& s, double& out)
{
  const char* p = s.constData();
  const char* e = p + s.size();
  if (p < e && *p == '+')
    ++p;
  if (p == e || *p == '+')
    return false;
  double v = 0;
  auto r = std::from_chars(p, e, v);
  if (r.ec != std::errc() || r.ptr == p || !std::isfinite(v))
    return false;
  out = v;
  return true;
}

QString decodePath(const QByteArray& bytes)
{
  QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
  QTextCodec::ConverterState state;
  QString s = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars == 0 && state.remainingChars == 0)
    return s;
  // files written by older versions hold the directory as Latin-1 (every byte, NULs included)
  return QString::fromLatin1(bytes.constData(), bytes.size());
}

// A directory name fit for the file: one line without control characters, no longer than a
// path can be.
bool isUsableDirectory(const QString& dir)
{
  if (dir.toUtf8().size() >= PATH_MAX)
    return false;
  for (const QChar c : dir)
    if (c.category() == QChar::Other_Control)
      return false;
  return true;
}

QByteArray real(double v)
{
  // A value that rounds to minus zero is written as zero: "-0.000000" reads back as -0, which
  // prints without its sign, so the text would change from one save to the next.
  const QByteArray text = QByteArray::number(v, 'f', 6);
  return text == "-0.000000" ? text.mid(1) : text;
}

const char* const Sep = " \t\t ";

// How a value read is held to what its panel allows.
enum class Hold
{
  OnOff,  // an integer, not 0 = on: kept as 1 or 0
  Choice, // an integer code from lo to hi; any other leaves the setting as it was
  Range,  // a real from lo to hi; any other leaves the setting as it was
};

// The settings of one value, in the file's order: an integer or a real field and the values
// accepted for it.
struct Setting
{
  const char* cls;
  const char* prop;
  int RuvexConfig::*integer;
  double RuvexConfig::*real;
  Hold hold;
  double lo = 0;
  double hi = 0;
  bool styleLine = false; // written only while the style is a known one
};

constexpr double Rate = RuvexConfig::RateMax;
constexpr double Eye = RuvexConfig::EyeAngleLimit;

const Setting Settings[] = {
  { "vtkRenderer", "TwoSidedLighting", &RuvexConfig::twoSidedLighting, nullptr, Hold::OnOff },
  { "vtkRenderer", "BackingStore", &RuvexConfig::backingStore, nullptr, Hold::OnOff },
  { "vtkCamera", "ParallelProjection", &RuvexConfig::parallelProjection, nullptr, Hold::OnOff },
  { "vtkCamera", "EyeAngle", nullptr, &RuvexConfig::eyeAngle, Hold::Range, -Eye, Eye },
  { "vtkRenderWindow", "PointSmoothing", &RuvexConfig::pointSmoothing, nullptr, Hold::OnOff },
  { "vtkRenderWindow", "LineSmoothing", &RuvexConfig::lineSmoothing, nullptr, Hold::OnOff },
  { "vtkRenderWindow", "PolygonSmoothing", &RuvexConfig::polygonSmoothing, nullptr, Hold::OnOff },
  { "vtkRenderWindow", "StereoRender", &RuvexConfig::stereoRender, nullptr, Hold::OnOff },
  { "vtkRenderWindow", "StereoType", &RuvexConfig::stereoType, nullptr, Hold::Choice,
    RuvexConfig::StereoTypeMin, RuvexConfig::StereoTypeMax },
  { "vtkRenderWindowInteractor", "Style", &RuvexConfig::style, nullptr, Hold::Choice, 0,
    RuvexConfig::StyleMax, true },
  { "vtkRenderWindowInteractor", "Target", &RuvexConfig::target, nullptr, Hold::OnOff, 0, 0, true },
  { "vtkRenderWindowInteractor", "StillUpdateRate", nullptr, &RuvexConfig::stillUpdateRate,
    Hold::Range, 0, Rate },
  { "vtkRenderWindowInteractor", "DesiredUpdateRate", nullptr, &RuvexConfig::desiredUpdateRate,
    Hold::Range, 0, Rate },
  { "vtkRenderWindowInteractor", "LightFollowCamera", &RuvexConfig::lightFollowCamera, nullptr,
    Hold::OnOff },
  { "DisplayableImageData", "ViewingStyle", &RuvexConfig::viewingStyle, nullptr, Hold::Choice, 0,
    RuvexConfig::ViewingStyleMax },
  { "DisplayableImageData", "HardwareAccelerationType", &RuvexConfig::hardwareAccelerationType,
    nullptr, Hold::Choice, 0, RuvexConfig::AccelerationTypeMax },
};
}

bool RuvexConfig::Read(const QString& path, QString* reason, bool* unreadable)
{
  if (reason)
    reason->clear();
  if (unreadable)
    *unreadable = false;
  auto refuse = [&](const QString& why) {
    if (reason)
      *reason = why;
    return false;
  };
  auto fail = [&](const QString& why) {
    if (unreadable)
      *unreadable = true;
    return refuse(why);
  };
  // Never waits on a FIFO or reads a device: a regular file only.
  std::string why;
  errno = 0;
  std::FILE* f = DI::openRegularFile(QFile::encodeName(path).toStdString(), &why);
  if (!f)
  {
    if (errno == ENOENT)
      return refuse(QString());
    // EINVAL: something other than a regular file, which is refused unread
    return errno == EINVAL ? refuse(QString::fromLocal8Bit(why.c_str()))
                           : fail(QString::fromLocal8Bit(why.c_str()));
  }
  DI::FileCloser closer(f);
  const auto tooLarge = [&](qint64 size) {
    return refuse(QStringLiteral("%1 bytes, larger than a settings file can be (%2 bytes)")
                    .arg(size)
                    .arg(MaxFileSize));
  };
  const int64_t size = DI::fileSizeOf(f);
  if (size > MaxFileSize)
    return tooLarge(size);
  // One byte more than allowed tells a file that grew meanwhile.
  QByteArray text(MaxFileSize + 1, Qt::Uninitialized);
  const size_t got = std::fread(text.data(), 1, text.size(), f);
  if (std::ferror(f))
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
  if (got > size_t(MaxFileSize))
    return tooLarge(qint64(got));
  text.truncate(int(got));
  ReadText(text);
  return true;
}

void RuvexConfig::ReadText(const QByteArray& text)
{
  for (const QByteArray& line : text.split('\n'))
  {
    if (line.startsWith('#'))
      continue;
    const std::vector<Token> tok = tokenize(line);
    if (tok.size() < 2)
      continue;
    auto word = [&](size_t i) { return line.mid(tok[i].begin, tok[i].end - tok[i].begin); };
    const QByteArray cls = word(0);
    const QByteArray prop = word(1);
    const QByteArray value = tok.size() > 2 ? word(2) : QByteArray();

    if (cls == "QFileDialogEx" && prop == "Default_Data_Directory")
    {
      QByteArray rest = line.mid(tok[1].end).trimmed();
      const QString dir = decodePath(rest);
      if (!dir.isEmpty() && isUsableDirectory(dir))
        defaultDirectory = dir;
    }
    else if (cls == "vtkRenderer" && prop == "Background")
    {
      for (size_t i = 0; i < 3 && 2 + i < tok.size(); ++i)
      {
        double v;
        if (!parseReal(word(2 + i), v))
          break;
        if (v >= 0 && v <= 1)
          background[i] = v;
      }
    }
    for (const Setting& e : Settings)
    {
      if (cls != e.cls || prop != e.prop)
        continue;
      int i;
      double r;
      if (e.hold == Hold::OnOff && parseInt(value, i))
        this->*e.integer = i != 0 ? 1 : 0;
      else if (e.hold == Hold::Choice && parseInt(value, i) && i >= e.lo && i <= e.hi)
        this->*e.integer = i;
      else if (e.hold == Hold::Range && parseReal(value, r) && r >= e.lo && r <= e.hi)
        this->*e.real = r;
    }
  }
}

QByteArray RuvexConfig::Format(const QString& dir) const
{
  QByteArray out;
  auto line = [&](const char* cls, const char* prop, const QByteArray& value) {
    out += cls;
    out += Sep;
    out += prop;
    out += Sep;
    out += value;
    out += '\n';
  };

  out += "# This configure file is created by Ruvex program.\n";
  out += "# You can edit it manually.\n\n";
  out += "vtk class \t\t Property \t\t Value\n";
  if (isUsableDirectory(dir))
    line("QFileDialogEx", "Default_Data_Directory", dir.toUtf8());
  line("vtkRenderer", "Background",
    real(background[0]) + ' ' + real(background[1]) + ' ' + real(background[2]));
  for (const Setting& e : Settings)
    if (hasStyle || !e.styleLine)
      line(e.cls, e.prop, e.integer ? QByteArray::number(this->*e.integer) : real(this->*e.real));
  return out;
}

bool RuvexConfig::WriteFile(const QString& path, const QByteArray& text, QString* reason)
{
  AtomicFile f;
  if (f.Open(QFile::encodeName(path).toStdString()) &&
    f.Write(text.constData(), static_cast<std::size_t>(text.size())) && f.Commit())
    return true;
  return WriteFailed(path, QString::fromLocal8Bit(f.Reason().c_str()), reason);
}

bool RuvexConfig::WriteFailed(const QString& path, const QString& why, QString* error)
{
  std::printf("Ruvex couldn't write the configure file %s: %s\n",
    QFile::encodeName(path).constData(), why.toLocal8Bit().constData());
  std::fflush(stdout);
  if (error)
    *error = why;
  return false;
}
