#pragma once
// The rules behind the main window's file and camera commands, kept apart from the window so that
// they can be checked on their own: file-name suffixes, the 1D-plot text, the words for a failed
// writer, which sources can be saved and the camera placement of a look along a reciprocal axis.
#include <QByteArray>
#include <QString>

class vtkAlgorithm;

namespace CommandRules
{
// A volume file's name: ".ruv" is appended unless the name ends in it, in any letter case.
QString VolumeFileName(const QString& chosen);

// A screen shot's name for kind 0 (BMP), 1 (JPEG) or 2 (TIFF): the name is kept when it ends in
// ".bmp"; ".jpg" or ".jpeg"; ".tif" or ".tiff" (any letter case), else ".bmp", ".jpg" or ".tif"
// is appended. Empty for any other kind.
QString ImageFileName(int kind, const QString& chosen);

// 2-theta in degrees of bin i of n bins spread evenly over range (radians, first and last bin
// centre). A single bin lies at the start of the range.
double Plot1DBinTwoTheta(int i, int n, const double range[2]);

// The text of a 1D plot: one "%f %f\n" line per bin, 2-theta in degrees and the bin's value,
// always with a decimal point. Empty for no bins or no values.
QByteArray Format1DPlot(const double* values, int n, const double range[2]);

// Why a VTK writer (the video writer included) failed, in words, from its error code: the text
// of AtomicFile's error numbers (what the target is, or the system's text).
QString WriterFailure(unsigned long code);

// Whether the volume-file writer can be fed from this source (a frame reader or a volume file).
bool IsSavableSource(vtkAlgorithm* source);

// The camera position of a look along an axis: the unit vector of the axis, looking at the origin.
// False, with nothing written, when the axis has no length or is not finite.
bool StarViewPosition(const double axis[3], double position[3]);
}
