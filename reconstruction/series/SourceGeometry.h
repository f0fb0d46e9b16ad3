#pragma once
// The crystal geometry that a volume takes from its source, by the source's class: the reciprocal
// axes a*, b*, c* in world units, the Ewald radius in voxels and the wavelength in Angstrom. A new
// kind of source gets its branch here, in both functions.
class vtkAlgorithm;

namespace SourceGeometry
{
// Pointers into the source for the axes (valid as long as it lives). False, with nothing written,
// for a source of another class or none.
bool Get(vtkAlgorithm* source, double* axes[3], double& radius, double& waveLength);

// Stores axis i (0, 1 or 2; world units) into the source. False for another index or a source of
// another class.
bool SetAxis(vtkAlgorithm* source, const double axis[3], int i);
}
