// Base of the frame-series readers: an error code, once set, stays set for the reader's life
// (the pipeline's passes reset it to 0 otherwise), and a reader that has failed ends every later
// pass with 0. Whole-extent output only.
#ifndef RUVEX_VTKSTICKYERRORIMAGEREADER_H
#define RUVEX_VTKSTICKYERRORIMAGEREADER_H

#include <vtkImageReader2.h>

class vtkStickyErrorImageReader : public vtkImageReader2 {
public:
  vtkAbstractTypeMacro(vtkStickyErrorImageReader, vtkImageReader2);

protected:
  vtkStickyErrorImageReader() = default;
  ~vtkStickyErrorImageReader() override = default;

  int RequestInformation(vtkInformation *request, vtkInformationVector **inputVector,
                         vtkInformationVector *outputVector) override;
  int RequestData(vtkInformation *request, vtkInformationVector **inputVector,
                  vtkInformationVector *outputVector) override;

  // A non-zero code is kept; a reset to 0 brings the kept code back.
  void SetErrorCode(unsigned long code) override;
  void Fail(unsigned long code);
  // Runs after a pass that ends failed; tells the user nothing by default.
  virtual void ReportFailure() {}
  unsigned long StickyErrorCode = 0;

private:
  vtkStickyErrorImageReader(const vtkStickyErrorImageReader &) = delete;
  void operator=(const vtkStickyErrorImageReader &) = delete;
  int EndPass(int ok);
};

#endif
