// libFuzzer target: any byte string, written to a file, is read as a volume file.
#include "FuzzFile.h"
#include "vtkBrukerXMLImageDataReader.h"

#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string path = fuzz::ScratchPath(".ruv");
  static const bool quiet = (vtkObject::GlobalWarningDisplayOff(), true);
  (void)quiet;
  if (!fuzz::WriteInput(path, data, size))
    return 0;
  vtkNew<vtkBrukerXMLImageDataReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  if (reader->GetErrorCode() != vtkErrorCode::NoError) {
    // Every refusal says why.
    if (reader->GetRefusal().empty())
      std::abort();
    return 0;
  }
  // Touch every voxel: the sanitizers see an array shorter than the extent.
  vtkImageData *image = reader->GetOutput();
  vtkDataArray *scalars = image->GetPointData()->GetScalars();
  const auto *p = static_cast<const unsigned short *>(scalars->GetVoidPointer(0));
  volatile unsigned long long sum = 0;
  for (vtkIdType i = 0; i < image->GetNumberOfPoints(); ++i)
    sum += p[i];
  return 0;
}
