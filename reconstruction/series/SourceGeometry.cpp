/*
 * Gives one way to read and set the crystal geometry of three unrelated reader classes, whose
 * members differ in name. Each function tries the classes in turn with SafeDownCast, which yields
 * null for a null source or another class, and so falls through to false.
 */
#include "SourceGeometry.h"

#include "vtkBrukerXMLImageDataReader.h"
#include "vtkDiffractionImageReader.h"
#include "vtkStoeReader.h"

bool SourceGeometry::Get(vtkAlgorithm* source, double* axes[3], double& radius, double& waveLength)
{
  if (auto* r = vtkDiffractionImageReader::SafeDownCast(source))
  {
    axes[0] = r->aStar;
    axes[1] = r->bStar;
    axes[2] = r->cStar;
    radius = r->Radius;
    // The wavelength is that of the first scan, and 0 when the reader has no scans yet, so a
    // caller must expect a zero here despite the true result.
    waveLength = r->NumberOfScans > 0 ? r->Scans[0].WaveLength : 0.0;
    return true;
  }
  if (auto* r = vtkStoeReader::SafeDownCast(source))
  {
    axes[0] = r->aStar;
    axes[1] = r->bStar;
    axes[2] = r->cStar;
    radius = r->m_radius;
    waveLength = r->m_wavelen;
    return true;
  }
  if (auto* r = vtkBrukerXMLImageDataReader::SafeDownCast(source))
  {
    axes[0] = r->Axis_x;
    axes[1] = r->Axis_y;
    axes[2] = r->Axis_z;
    radius = r->Radius;
    waveLength = r->WaveLength;
    return true;
  }
  return false;
}

bool SourceGeometry::SetAxis(vtkAlgorithm* source, const double axis[3], int i)
{
  if (i < 0 || i > 2)
    return false;
  if (auto* r = vtkDiffractionImageReader::SafeDownCast(source))
  {
    r->SetAxis(axis[0], axis[1], axis[2], i);
    return true;
  }
  if (auto* r = vtkStoeReader::SafeDownCast(source))
  {
    r->SetAxis(axis[0], axis[1], axis[2], i);
    return true;
  }
  if (auto* r = vtkBrukerXMLImageDataReader::SafeDownCast(source))
  {
    r->SetAxis(axis, i);
    return true;
  }
  return false;
}
