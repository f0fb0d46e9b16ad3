/*
 * Makes the first error of a reader outlast the pass that raised it. Both pipeline passes run the
 * superclass first and then finish in EndPass, which fails the pass once SetErrorCode has stored a
 * non-zero code.
 */
#include "vtkStickyErrorImageReader.h"

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkStreamingDemandDrivenPipeline.h>

int vtkStickyErrorImageReader::RequestInformation(vtkInformation *request,
                                                  vtkInformationVector **inputVector,
                                                  vtkInformationVector *outputVector)
{
  int ok = this->Superclass::RequestInformation(request, inputVector, outputVector);
  // Must follow the superclass call, which sets the key that is removed here.
  if (vtkInformation *outInfo = outputVector->GetInformationObject(0))
    outInfo->Remove(vtkAlgorithm::CAN_PRODUCE_SUB_EXTENT());
  return this->EndPass(ok);
}

int vtkStickyErrorImageReader::RequestData(vtkInformation *request,
                                           vtkInformationVector **inputVector,
                                           vtkInformationVector *outputVector)
{
  return this->EndPass(this->Superclass::RequestData(request, inputVector, outputVector));
}

int vtkStickyErrorImageReader::EndPass(int ok)
{
  // Without a kept code, the superclass's own result passes through, failures included.
  if (!this->StickyErrorCode)
    return ok;
  this->SetErrorCode(this->StickyErrorCode);
  this->ReportFailure();
  return 0;
}

void vtkStickyErrorImageReader::SetErrorCode(unsigned long code)
{
  // A later non-zero code replaces the kept one; 0 never clears it.
  if (code)
    this->StickyErrorCode = code;
  this->Superclass::SetErrorCode(code ? code : this->StickyErrorCode);
}

void vtkStickyErrorImageReader::Fail(unsigned long code) { this->SetErrorCode(code); }
