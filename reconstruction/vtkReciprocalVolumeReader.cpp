/*
 * Wraps both pipeline passes of the superclass so that an error raised in one also fails the later
 * ones. SetErrorCode records the code in StickyErrorCode, and EndPass, which closes both passes,
 * checks it, restores it and calls ReportFailure. The volume's bounds and axes are simply stored
 * here.
 */
#include "vtkReciprocalVolumeReader.h"

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>

int vtkReciprocalVolumeReader::RequestInformation(vtkInformation *request,
                                                  vtkInformationVector **inputVector,
                                                  vtkInformationVector *outputVector)
{
  int ok = this->Superclass::RequestInformation(request, inputVector, outputVector);
  // The superclass sets this key during its own pass, so the removal has to come after that call.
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

int vtkReciprocalVolumeReader::EndPass(int ok)
{
  // A kept code overrules ok, even when the superclass reports success.
  if (!this->StickyErrorCode)
    return ok;
  this->SetErrorCode(this->StickyErrorCode);
  this->ReportFailure();
  return 0;
}

void vtkReciprocalVolumeReader::SetErrorCode(unsigned long code)
{
  if (code)
    this->StickyErrorCode = code;
  this->Superclass::SetErrorCode(code ? code : this->StickyErrorCode);
}

void vtkReciprocalVolumeReader::Fail(unsigned long code) { this->SetErrorCode(code); }

void vtkReciprocalVolumeReader::SetVolumeBounds(const double *bounds)
{
  // Null changes nothing, so bounds fixed by an earlier call stay fixed. Otherwise six values are
  // read.
  if (!bounds)
    return;
  std::copy(bounds, bounds + 6, this->VolumeBounds);
  this->VolumeBoundsFixed = true;
}

double *vtkReciprocalVolumeReader::GetAxis(int index)
{
  return index == 0 ? this->aStar : index == 1 ? this->bStar : index == 2 ? this->cStar : nullptr;
}

void vtkReciprocalVolumeReader::SetAxis(double x, double y, double z, int index)
{
  // An index outside 0 to 2 yields null and is ignored.
  if (double *axis = this->GetAxis(index)) {
    axis[0] = x;
    axis[1] = y;
    axis[2] = z;
  }
}
