// The exact bytes of ruvex.cfg written from the built-in defaults, with a given data directory.
#ifndef RUVEX_TEST_DEFAULTCONFIGTEXT_H
#define RUVEX_TEST_DEFAULTCONFIGTEXT_H

#include <QByteArray>

// Builds the settings text that a run with untouched settings is expected to leave on disk, so
// tests can compare whole files byte for byte. The argument must already be in the file's own
// encoding, since it is spliced in as raw bytes.
inline QByteArray defaultConfigText(const QByteArray& dataDirectory)
{
  // The comparison is exact, so spacing, tabs, the order of lines and the six decimals all matter;
  // other tests also swap single entries of this text by substring.
  return "# This configure file is created by Ruvex program.\n"
         "# You can edit it manually.\n"
         "\n"
         "vtk class \t\t Property \t\t Value\n"
         "QFileDialogEx \t\t Default_Data_Directory \t\t " +
    dataDirectory +
    "\n"
    "vtkRenderer \t\t Background \t\t 0.000000 0.000000 0.000000\n"
    "vtkRenderer \t\t TwoSidedLighting \t\t 1\n"
    "vtkRenderer \t\t BackingStore \t\t 0\n"
    "vtkCamera \t\t ParallelProjection \t\t 1\n"
    "vtkCamera \t\t EyeAngle \t\t 1.500000\n"
    "vtkRenderWindow \t\t PointSmoothing \t\t 0\n"
    "vtkRenderWindow \t\t LineSmoothing \t\t 0\n"
    "vtkRenderWindow \t\t PolygonSmoothing \t\t 0\n"
    "vtkRenderWindow \t\t StereoRender \t\t 0\n"
    "vtkRenderWindow \t\t StereoType \t\t 2\n"
    "vtkRenderWindowInteractor \t\t Style \t\t 0\n"
    "vtkRenderWindowInteractor \t\t Target \t\t 0\n"
    "vtkRenderWindowInteractor \t\t StillUpdateRate \t\t 0.000100\n"
    "vtkRenderWindowInteractor \t\t DesiredUpdateRate \t\t 15.000000\n"
    "vtkRenderWindowInteractor \t\t LightFollowCamera \t\t 0\n"
    "DisplayableImageData \t\t ViewingStyle \t\t 0\n"
    "DisplayableImageData \t\t HardwareAccelerationType \t\t 1\n";
}

#endif
