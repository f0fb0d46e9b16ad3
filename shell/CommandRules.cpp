/*
 * Stateless helpers that turn a chosen file name, a writer's error code, plot values or an axis
 * into what a command needs. Unusable input shows in the return value, as an empty result or
 * false. The two file-name functions share one suffix test, and the plot text takes its angles
 * from Plot1DBinTwoTheta.
 */
#include "CommandRules.h"

#include "AtomicFile.h"
#include "SourceGeometry.h"

#include <QCoreApplication>

#include <vtkErrorCode.h>
#include <vtkGenericMovieWriter.h>

#include <cmath>

namespace
{
constexpr double RadToDeg = 57.295780490442965;

bool endsWithAny(const QString& name, std::initializer_list<const char*> suffixes)
{
  for (const char* s : suffixes)
    if (name.endsWith(QLatin1String(s), Qt::CaseInsensitive))
      return true;
  return false;
}
}

QString CommandRules::WriterFailure(unsigned long code)
{
  switch (code)
  {
    case vtkErrorCode::NoError:
      return QCoreApplication::translate("AppWindow", "the writer gave no reason");
    case vtkErrorCode::OutOfDiskSpaceError:
      return QCoreApplication::translate("AppWindow", "the disk is full");
    case vtkErrorCode::CannotOpenFileError:
      return QCoreApplication::translate("AppWindow", "the file cannot be created");
    default:
      break;
  }
  // Codes below VTK's own range are system error numbers. Zero never gets here, because the
  // NoError case has already returned.
  if (code < vtkErrorCode::FirstVTKErrorCode)
    return QString::fromLocal8Bit(AtomicFile::Describe(static_cast<int>(code)).c_str());
  return QCoreApplication::translate("AppWindow", "the writer failed (%1)")
    .arg(QString::fromLatin1(vtkGenericMovieWriter::GetStringFromErrorCode(code)));
}

QString CommandRules::VolumeFileName(const QString& chosen)
{
  // An empty name comes back as ".ruv", so a cancelled choice has to be caught before this call.
  return endsWithAny(chosen, { ".ruv" }) ? chosen : chosen + QStringLiteral(".ruv");
}

QString CommandRules::ImageFileName(int kind, const QString& chosen)
{
  switch (kind)
  {
    case 0:
      return endsWithAny(chosen, { ".bmp" }) ? chosen : chosen + QStringLiteral(".bmp");
    case 1:
      // The suffix is added, not exchanged: "a.JPEG" stays as it is, while "a.png" becomes
      // "a.png.jpg".
      return endsWithAny(chosen, { ".jpg", ".jpeg" }) ? chosen : chosen + QStringLiteral(".jpg");
    case 2:
      return endsWithAny(chosen, { ".tif", ".tiff" }) ? chosen : chosen + QStringLiteral(".tif");
    default:
      return QString();
  }
}

double CommandRules::Plot1DBinTwoTheta(int i, int n, const double range[2])
{
  // With one bin there is no step: the bin sits at the start of the range.
  const double step = n > 1 ? (range[1] - range[0]) / (n - 1) : 0.0;
  // For range 0 to 0.5 and three bins the step is 0.25, so bin 2 gives 0.5 radians, about 28.65
  // degrees.
  return (range[0] + i * step) * RadToDeg;
}

QByteArray CommandRules::Format1DPlot(const double* values, int n, const double range[2])
{
  QByteArray text;
  if (!values || n <= 0)
    return text;
  for (int i = 0; i < n; ++i)
  {
    // QString's printf formats in the C locale whatever the process locale says.
    text += QString::asprintf("%f %f\n", Plot1DBinTwoTheta(i, n, range), values[i]).toLatin1();
  }
  return text;
}

bool CommandRules::IsSavableSource(vtkAlgorithm* source)
{
  double* axes[3];
  double radius = 0, waveLength = 0;
  return SourceGeometry::Get(source, axes, radius, waveLength);
}

bool CommandRules::StarViewPosition(const double axis[3], double position[3])
{
  // hypot: neither tiny nor huge components under- or overflow on the way.
  const double length = std::hypot(axis[0], axis[1], axis[2]);
  // The negated comparison also turns away a NaN length, which "length <= 0.0" would let through.
  // Axis (0, 3, 4) has length 5 and gives (0, 0.6, 0.8).
  if (!(length > 0.0) || !std::isfinite(length))
    return false;
  for (int i = 0; i < 3; ++i)
    position[i] = axis[i] / length;
  return true;
}
