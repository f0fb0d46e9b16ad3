#include "RuvexConfig.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// A directory name fit for the file: one line without control characters.
bool isUsableDirectory(const QString& dir)
{
  for (const QChar c : dir)
    if (c.category() == QChar::Other_Control)
      return false;
  return true;
}

QByteArray real(double v)
{
  return QByteArray::number(v, 'f', 6);
}

const char* const Sep = " \t\t ";
}

bool RuvexConfig::Read(const QString& path)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return false;
  ReadText(f.readAll());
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

    auto setInt = [&](int& field, int lo = INT32_MIN, int hi = INT32_MAX) {
      int v;
      if (parseInt(value, v) && v >= lo && v <= hi)
        field = v;
    };
    auto setReal = [&](double& field) {
      double v;
      if (parseReal(value, v))
        field = v;
    };
    auto setRate = [&](double& field) {
      double v;
      if (parseReal(value, v) && v >= 0)
        field = v;
    };

    if (cls == "QFileDialogEx")
    {
      if (prop == "Default_Data_Directory")
      {
        QByteArray rest = line.mid(tok[1].end).trimmed();
        const QString dir = decodePath(rest);
        if (!dir.isEmpty() && isUsableDirectory(dir))
          defaultDirectory = dir;
      }
    }
    else if (cls == "vtkRenderer")
    {
      if (prop == "Background")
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
      else if (prop == "TwoSidedLighting")
        setInt(twoSidedLighting);
      else if (prop == "BackingStore")
        setInt(backingStore);
    }
    else if (cls == "vtkCamera")
    {
      if (prop == "ParallelProjection")
        setInt(parallelProjection);
      else if (prop == "EyeAngle")
        setReal(eyeAngle);
    }
    else if (cls == "vtkRenderWindow")
    {
      if (prop == "PointSmoothing")
        setInt(pointSmoothing);
      else if (prop == "LineSmoothing")
        setInt(lineSmoothing);
      else if (prop == "PolygonSmoothing")
        setInt(polygonSmoothing);
      else if (prop == "StereoRender")
        setInt(stereoRender);
      else if (prop == "StereoType")
        setInt(stereoType, StereoTypeMin, StereoTypeMax);
    }
    else if (cls == "vtkRenderWindowInteractor")
    {
      if (prop == "Style")
        setInt(style, 0, StyleMax);
      else if (prop == "Target")
        setInt(target);
      else if (prop == "StillUpdateRate")
        setRate(stillUpdateRate);
      else if (prop == "DesiredUpdateRate")
        setRate(desiredUpdateRate);
      else if (prop == "LightFollowCamera")
        setInt(lightFollowCamera);
    }
    else if (cls == "DisplayableImageData")
    {
      if (prop == "ViewingStyle")
        setInt(viewingStyle, 0, ViewingStyleMax);
      else if (prop == "HardwareAccelerationType")
        setInt(hardwareAccelerationType, 0, AccelerationTypeMax);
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
  auto num = [](int v) { return QByteArray::number(v); };

  out += "# This configure file is created by Ruvex program.\n";
  out += "# You can edit it manually.\n\n";
  out += "vtk class \t\t Property \t\t Value\n";
  if (isUsableDirectory(dir))
    line("QFileDialogEx", "Default_Data_Directory", dir.toUtf8());
  line("vtkRenderer", "Background",
    real(background[0]) + ' ' + real(background[1]) + ' ' + real(background[2]));
  line("vtkRenderer", "TwoSidedLighting", num(twoSidedLighting));
  line("vtkRenderer", "BackingStore", num(backingStore));
  line("vtkCamera", "ParallelProjection", num(parallelProjection));
  line("vtkCamera", "EyeAngle", real(eyeAngle));
  line("vtkRenderWindow", "PointSmoothing", num(pointSmoothing));
  line("vtkRenderWindow", "LineSmoothing", num(lineSmoothing));
  line("vtkRenderWindow", "PolygonSmoothing", num(polygonSmoothing));
  line("vtkRenderWindow", "StereoRender", num(stereoRender));
  line("vtkRenderWindow", "StereoType", num(stereoType));
  if (hasStyle)
  {
    line("vtkRenderWindowInteractor", "Style", num(style));
    line("vtkRenderWindowInteractor", "Target", num(target));
  }
  line("vtkRenderWindowInteractor", "StillUpdateRate", real(stillUpdateRate));
  line("vtkRenderWindowInteractor", "DesiredUpdateRate", real(desiredUpdateRate));
  line("vtkRenderWindowInteractor", "LightFollowCamera", num(lightFollowCamera));
  line("DisplayableImageData", "ViewingStyle", num(viewingStyle));
  line("DisplayableImageData", "HardwareAccelerationType", num(hardwareAccelerationType));
  return out;
}

bool RuvexConfig::WriteFile(const QString& path, const QByteArray& text, QString* reason)
{
  QSaveFile f(path);
  bool ok = f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
  QString error = f.errorString();
  if (ok)
  {
    ok = f.commit();
    error = f.errorString();
  }
  else
    f.cancelWriting();
  if (!ok)
  {
    std::printf("Ruvex couldn't write the configure file %s: %s\n",
      QFile::encodeName(path).constData(), error.toLocal8Bit().constData());
    std::fflush(stdout);
    if (reason)
      *reason = error;
  }
  return ok;
}
