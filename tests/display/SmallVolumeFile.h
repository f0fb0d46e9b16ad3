#pragma once
// Writes a 9 x 9 x 9 volume file (origin -4, axes 3 along x, y, z, radius 40) whose voxel i
// holds value(i); returns false when the writer fails.
#include "vtkBrukerXMLImageDataWriter.h"

#include <QFile>
#include <QString>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <functional>

inline bool WriteSmallVolumeFile(const QString& path, const std::function<unsigned short(int)>& value)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetExtent(0, 8, 0, 8, 0, 8);
  image->SetOrigin(-4, -4, -4);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* s = static_cast<unsigned short*>(image->GetScalarPointer());
  for (int i = 0; i < 9 * 9 * 9; ++i)
    s[i] = value(i);
  const double a[3] = { 3, 0, 0 }, b[3] = { 0, 3, 0 }, c[3] = { 0, 0, 3 };
  auto writer = vtkSmartPointer<vtkBrukerXMLImageDataWriter>::New();
  writer->SetInputData(image);
  writer->SetFileName(QFile::encodeName(path).constData());
  writer->SetAxisX(a);
  writer->SetAxisY(b);
  writer->SetAxisZ(c);
  writer->SetRadius(40);
  writer->SetWaveLength(0.71073);
  writer->Write();
  return writer->GetErrorCode() == 0;
}
