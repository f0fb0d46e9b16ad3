// The voxel grid of a reciprocal-space volume, shared by the frame-series readers: voxel units
// (the Ewald sphere of radius `radius`) against world units (the sphere of radius 2048).
#ifndef RUVEX_VOLUMEGRID_H
#define RUVEX_VOLUMEGRID_H

namespace VolumeGrid {

// A region's bounds (xmin, ymin, zmin, xmax, ymax, zmax), given in world units, in voxel units.
void WorldToVoxels(double bounds[6], double radius);
// Clips a scan's bounds to the volume's voxels, each half a voxel wide, so that a bound that the
// scaling leaves a hair below a voxel's position keeps that voxel.
void Clip(double scanBounds[6], const double volumeBounds[6]);
// Voxels along each axis for the bounds (voxel units), and their product (at most a little past
// INT_MAX). Returns -1, or the first axis that holds no voxel (its dimension then 0); `tooLarge`
// tells whether that axis has more voxels than an int counts.
int Dimensions(const double bounds[6], int dimensions[3], long long &voxels, bool &tooLarge);
// The scale that fits a box of the given extents (voxel units, each above 0) to about
// target^3 voxels, given `scale`, the cube-root fit over all three axes: `scale` itself when every
// axis keeps at least one voxel's length; otherwise an axis shorter than one voxel counts as one
// voxel and the other axes share target^3 (again while a further axis falls below one voxel), so
// that a nearly flat box never swells along its other axes. 0 when no scale fits.
double FitThinAxes(const double extents[3], double target, double scale);
// Origin, spacing and extent of the output for the bounds (voxel units) and dimensions.
void Information(const double bounds[6], const int dimensions[3], double radius, double origin[3],
                 double spacing[3], int extent[6]);

} // namespace VolumeGrid

#endif
