/*
 * Keeps the error state and the volume bookkeeping that the derived readers share. Both pipeline
 * passes run the superclass first and send its result through EndPass, which turns it into a
 * failure once an error code is kept. The bounds helpers change VolumeBounds and, through
 * GetScanBounds, the scans' own boxes in place, so both must stay in the same units. Dimensions
 * must be set before AllocateVolume, which sizes the output by them.
 */
#include "vtkReciprocalVolumeReader.h"

#include "ScanGeometryCheck.h"
#include "VolumeGrid.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>

int vtkReciprocalVolumeReader::RequestInformation(vtkInformation *request,
                                                  vtkInformationVector **inputVector,
                                                  vtkInformationVector *outputVector)
{
  int ok = this->Superclass::RequestInformation(request, inputVector, outputVector);
  // The superclass announces that it can deliver parts of the extent, so the key is removed after
  // its call; AllocateVolume fills the whole extent whatever was requested.
  if (vtkInformation *outInfo = outputVector->GetInformationObject(0))
    outInfo->Remove(vtkAlgorithm::CAN_PRODUCE_SUB_EXTENT());
  return this->EndPass(ok);
}

int vtkReciprocalVolumeReader::RequestData(vtkInformation *request,
                                           vtkInformationVector **inputVector,
                                           vtkInformationVector *outputVector)
{
  return this->EndPass(this->Superclass::RequestData(request, inputVector, outputVector));
}

// Without a kept code the superclass's result passes through unchanged, a 0 included, and
// ReportFailure is not called. Otherwise the code is set again first, so that an override of
// ReportFailure finds it in place.
int vtkReciprocalVolumeReader::EndPass(int ok)
{
  if (!this->StickyErrorCode)
    return ok;
  this->SetErrorCode(this->StickyErrorCode);
  this->ReportFailure();
  return 0;
}

// After code 5, a reset to 0 passes 5 on to the superclass, while a later code 7 replaces the 5.
void vtkReciprocalVolumeReader::SetErrorCode(unsigned long code)
{
  if (code)
    this->StickyErrorCode = code;
  this->Superclass::SetErrorCode(code ? code : this->StickyErrorCode);
}

void vtkReciprocalVolumeReader::Fail(unsigned long code) { this->SetErrorCode(code); }

void vtkReciprocalVolumeReader::SetVolumeBounds(const double *bounds)
{
  if (!bounds)
    return;
  std::copy(bounds, bounds + 6, this->VolumeBounds);
  this->VolumeBoundsFixed = true;
}

double *vtkReciprocalVolumeReader::GetAxis(int index)
{
  // The pointer leads into the reader's own axis, so writing through it changes the reader.
  return index == 0 ? this->aStar : index == 1 ? this->bStar : index == 2 ? this->cStar : nullptr;
}

void vtkReciprocalVolumeReader::SetAxis(double x, double y, double z, int index)
{
  if (double *axis = this->GetAxis(index)) {
    axis[0] = x;
    axis[1] = y;
    axis[2] = z;
  }
}

bool vtkReciprocalVolumeReader::BeginInformation()
{
  if (this->InformationDone)
    return false;
  // Marked before the kept code is looked at, so a first call that returns false for a failure
  // still counts as the one run.
  this->InformationDone = true;
  return !this->StickyErrorCode;
}

void vtkReciprocalVolumeReader::FixedBoundsToVoxels(double radius)
{
  double *V = this->VolumeBounds;
  // The conversion comes first because the scans' bounds are already in voxels; clipping them to
  // world units would mix the two.
  VolumeGrid::WorldToVoxels(V, radius);
  for (int s = 0; s < this->NumberOfScans; ++s)
    VolumeGrid::Clip(this->GetScanBounds(s), V);
}

void vtkReciprocalVolumeReader::BoundsOfScans()
{
  double *V = this->VolumeBounds;
  // Starts from scan 0 rather than from the zeros of a new reader, which would pull the origin
  // into the box. Scans reaching from 5 to 9 and from 7 to 12 along x give 5 to 12.
  std::copy(this->GetScanBounds(0), this->GetScanBounds(0) + 6, V);
  for (int s = 1; s < this->NumberOfScans; ++s)
    for (int d = 0; d < 3; ++d) {
      V[d] = std::min(V[d], this->GetScanBounds(s)[d]);
      V[d + 3] = std::max(V[d + 3], this->GetScanBounds(s)[d + 3]);
    }
}

void vtkReciprocalVolumeReader::ScaleBounds(double f)
{
  for (int i = 0; i < 6; ++i)
    this->VolumeBounds[i] *= f;
  for (int s = 0; s < this->NumberOfScans; ++s)
    for (int i = 0; i < 6; ++i)
      this->GetScanBounds(s)[i] *= f;
}

std::string vtkReciprocalVolumeReader::RadiusProblem(double radius)
{
  // Tested after the cast to float: 1e40 is finite as a double but infinite as a float, and 1e-50
  // becomes 0, so both are refused.
  if (std::isfinite(static_cast<float>(radius)) && static_cast<float>(radius) > 0)
    return std::string();
  return "The volume of " + this->SeriesText() + " cannot be made: its Ewald radius of " +
         ScanGeometryCheck::Number(radius) + " voxels is no usable number.";
}

void vtkReciprocalVolumeReader::SetGridInformation(double radius)
{
  VolumeGrid::Information(this->VolumeBounds, this->Dimensions, radius, this->DataOrigin,
                          this->DataSpacing, this->DataExtent);
  this->DataScalarType = VTK_UNSIGNED_SHORT;
  this->NumberOfScalarComponents = 1;
}

// The inverse of the points' distance: neighbours 0.5 voxel apart give 2 pixels per voxel.
double vtkReciprocalVolumeReader::PixelsPerVoxel(const double a[3], const double b[3])
{
  const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
  return d > 0 ? 1 / d : 0;
}

unsigned short *vtkReciprocalVolumeReader::AllocateVolume(vtkDataObject *output,
                                                          vtkInformation *outInfo, const char *name,
                                                          bool &memoryShort)
{
  // Cleared first, so that a null result with the flag unset means a kept failure or no image to
  // fill.
  memoryShort = false;
  if (this->StickyErrorCode) {
    this->SetErrorCode(this->StickyErrorCode);
    return nullptr;
  }
  vtkImageData *image = vtkImageData::SafeDownCast(output);
  if (!image || !outInfo)
    return nullptr;
  // VTK extents include both ends, so a dimension of 256 runs from 0 to 255.
  int extent[6] = {0, this->Dimensions[0] - 1, 0, this->Dimensions[1] - 1, 0,
                   this->Dimensions[2] - 1};
  image->SetExtent(extent);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  vtkDataArray *scalars = image->GetPointData()->GetScalars();
  // Widened before multiplying: 2048 voxels along each axis make 8589934592, too many for a 32-bit
  // int.
  const long long voxels =
    static_cast<long long>(this->Dimensions[0]) * this->Dimensions[1] * this->Dimensions[2];
  // AllocateScalars returns no status, so success is judged by the array it leaves behind.
  if (!scalars || scalars->GetNumberOfTuples() != voxels || !scalars->GetVoidPointer(0)) {
    memoryShort = true;
    return nullptr;
  }
  scalars->SetName(name);
  // The memory belongs to the image's scalars: the caller fills it but must not free it, and it
  // lasts no longer than they do.
  return static_cast<unsigned short *>(scalars->GetVoidPointer(0));
}
