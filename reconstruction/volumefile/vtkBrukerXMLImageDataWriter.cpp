#include "vtkBrukerXMLImageDataWriter.h"

#include "AtomicFile.h"
#include "VolumeFileBlocks.h"
#include "VolumeFileChecks.h"
#include "vtkBrukerXMLImageDataReader.h"

#include <vtkDataArray.h>
#include <vtkDemandDrivenPipeline.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkZLibDataCompressor.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

vtkObjectFactoryNewMacro(vtkBrukerXMLImageDataWriter);

namespace
{
// Only class-name characters reach the file, so a loaded name cannot add markup or attributes.
std::string ClassNameOnly(const char* name)
{
  std::string out = name ? name : "";
  for (char& c : out)
  {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!keep)
      c = '_';
  }
  return out.empty() ? std::string("vtkBrukerReader") : out;
}

}

vtkBrukerXMLImageDataWriter::vtkBrukerXMLImageDataWriter()
  : Radius(100.0)
  , WaveLength(0.71073)
{
  for (int i = 0; i < 3; ++i)
    this->Axis_x[i] = this->Axis_y[i] = this->Axis_z[i] = 0.0;
  // VTK's zlib compression at the same level, its blocks compressed ahead on every core.
  vtkNew<vtkPrecompressedZLibCompressor> compressor;
  compressor->SetCompressionLevel(this->GetCompressionLevel());
  this->SetCompressor(compressor);
}

vtkBrukerXMLImageDataWriter::~vtkBrukerXMLImageDataWriter()
{
  // A write interrupted by an exception must not leave its temporary file behind.
  if (this->File)
    this->EndAtomicWrite(false);
}

void vtkBrukerXMLImageDataWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkBrukerXMLImageDataWriter::SetAxisX(const double* v)
{
  if (v)
  {
    std::memcpy(this->Axis_x, v, sizeof(this->Axis_x));
    this->Modified();
  }
}

void vtkBrukerXMLImageDataWriter::SetAxisY(const double* v)
{
  if (v)
  {
    std::memcpy(this->Axis_y, v, sizeof(this->Axis_y));
    this->Modified();
  }
}

void vtkBrukerXMLImageDataWriter::SetAxisZ(const double* v)
{
  if (v)
  {
    std::memcpy(this->Axis_z, v, sizeof(this->Axis_z));
    this->Modified();
  }
}

void vtkBrukerXMLImageDataWriter::SetRadius(double r)
{
  this->Radius = r;
  this->Modified();
}

void vtkBrukerXMLImageDataWriter::SetWaveLength(double w)
{
  this->WaveLength = w;
  this->Modified();
}

std::string vtkBrukerXMLImageDataWriter::SourceClassToWrite()
{
  vtkAlgorithm* producer =
    this->GetNumberOfInputConnections(0) > 0 ? this->GetInputAlgorithm(0, 0) : nullptr;
  if (vtkBrukerXMLImageDataReader* reader = vtkBrukerXMLImageDataReader::SafeDownCast(producer))
    return ClassNameOnly(reader->SourceClass);
  return ClassNameOnly(producer ? producer->GetClassName() : nullptr);
}

void vtkBrukerXMLImageDataWriter::WritePrimaryElementAttributes(ostream& os, vtkIndent indent)
{
  // The check first, where a cut save changes the file first: its digits come once all is written.
  this->Checked = this->File && this->DataMode == vtkXMLWriter::Appended &&
    (!this->Compressor || vtkZLibDataCompressor::SafeDownCast(this->Compressor));
  if (this->Checked)
    os << " " << VolumeFileChecks::ContentCheckName << "=\"" << VolumeFileChecks::UnsetContentCheck
       << "\"";
  this->Superclass::WritePrimaryElementAttributes(os, indent);
  os << " SourceClass=\"" << this->SourceClassToWrite() << "\"";
  os << " Axis_x=\"" << VolumeFileChecks::AxisText(this->Axis_x) << "\"";
  os << " Axis_y=\"" << VolumeFileChecks::AxisText(this->Axis_y) << "\"";
  os << " Axis_z=\"" << VolumeFileChecks::AxisText(this->Axis_z) << "\"";
  os << " Radius=\"" << VolumeFileChecks::SingleText(this->Radius) << "\"";
  os << " WaveLength=\"" << VolumeFileChecks::SingleText(this->WaveLength) << "\"";
}

int vtkBrukerXMLImageDataWriter::CheckInput(vtkInformationVector** inputVector)
{
  this->Refusal.clear();
  vtkImageData* input = vtkImageData::GetData(inputVector[0], 0);
  vtkDataArray* scalars = input ? input->GetPointData()->GetScalars() : nullptr;
  if (!scalars || scalars->GetDataType() != VTK_UNSIGNED_SHORT ||
    scalars->GetNumberOfComponents() != 1)
    this->Refusal = "The volume must have one unsigned 16-bit component of point scalars.";
  else
  {
    // Exactly what the reader will make of the file's text.
    const double* const axes[3] = { this->Axis_x, this->Axis_y, this->Axis_z };
    VolumeFileChecks::CheckGeometryToWrite(
      axes, this->Radius, this->WaveLength, input->GetSpacing(), input->GetOrigin(), this->Refusal);
  }
  if (this->Refusal.empty())
    return 1;
  vtkErrorMacro(<< this->Refusal);
  return 0;
}

// Points FileName at a new file for the base class to write, which EndAtomicWrite puts in place.
int vtkBrukerXMLImageDataWriter::BeginAtomicWrite()
{
  if (!this->FileName || !*this->FileName)
  {
    vtkErrorMacro("No file name to write to.");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return 0;
  }
  auto file = std::make_unique<AtomicFile>();
  if (!file->Open(this->FileName))
  {
    this->SetErrorCode(static_cast<unsigned long>(file->Error()));
    this->Refusal = file->Reason();
    vtkErrorMacro("Cannot write " << this->FileName << ": " << this->Refusal);
    return 0;
  }
  this->BlocksSinceWriteBack = 0;
  this->Checked = false;
  // Swap the name without Modified(), so the pipeline does not see a changed writer.
  const std::string& path = file->Path();
  char* pathCopy = new char[path.size() + 1];
  std::memcpy(pathCopy, path.c_str(), path.size() + 1);
  std::swap(this->FileName, pathCopy);
  this->SavedFileName = pathCopy;
  this->File = std::move(file);
  return 1;
}

// Puts the target name back; puts the finished file in place or drops it.
void vtkBrukerXMLImageDataWriter::EndAtomicWrite(bool ok)
{
  delete[] this->FileName;
  this->FileName = this->SavedFileName;
  this->SavedFileName = nullptr;
  std::unique_ptr<AtomicFile> file = std::move(this->File);
  if (!ok)
    return; // the file is dropped with the AtomicFile
  if (this->Checked && !this->SealContent(*file))
  {
    this->SetErrorCode(vtkErrorCode::UnknownError);
    vtkErrorMacro("Cannot write " << file->Target() << ": " << this->Refusal);
    return;
  }
  if (!file->Commit())
  {
    this->SetErrorCode(static_cast<unsigned long>(file->Error()));
    this->Refusal = file->Reason();
    vtkErrorMacro("Cannot write " << file->Target() << ": " << this->Refusal);
  }
}

// Reads the layout of the written file back as the reader will, and puts its check value in.
bool vtkBrukerXMLImageDataWriter::SealContent(AtomicFile& file)
{
  vtkNew<vtkXMLDataParser> parser;
  parser->SetFileName(file.Path().c_str());
  vtkXMLDataElement* root = parser->Parse() ? parser->GetRootElement() : nullptr;
  vtkXMLDataElement* primary = root ? root->FindNestedElementWithName("ImageData") : nullptr;
  VolumeFileChecks::ContentCheck check;
  std::string reason;
  if (!primary)
    reason = "it does not read back as VTK XML image data";
  else if (!VolumeFileChecks::CheckLayout(file.Descriptor(), std::string(), root, primary,
             parser->GetAppendedDataPosition(), std::numeric_limits<long long>::max() / 16, reason,
             &check))
    reason = "it does not read back: " + reason;
  else if (!check.Present || check.Computed.empty())
    reason = "its check value cannot be computed";
  else if (pwrite(file.Descriptor(), check.Computed.data(), check.Computed.size(), check.Offset) !=
    static_cast<ssize_t>(check.Computed.size()))
    reason = std::string("its check value cannot be written: ") + std::strerror(errno);
  if (reason.empty())
  {
    // The copy of the old content that a save into the file keeps records it.
    file.SetContentMark(check.Computed);
    return true;
  }
  this->Refusal = "The written file was not put in place: " + reason + ".";
  return false;
}

vtkTypeBool vtkBrukerXMLImageDataWriter::ProcessRequest(
  vtkInformation* request, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  if (!request->Has(vtkDemandDrivenPipeline::REQUEST_DATA()))
    return this->Superclass::ProcessRequest(request, inputVector, outputVector);

  // A write in pieces comes here once per piece; the first one checks and sets up.
  const bool toFile = !this->GetWriteToOutputString();
  if (!toFile || !this->File)
  {
    this->SetErrorCode(vtkErrorCode::NoError);
    if (!this->CheckInput(inputVector))
    {
      this->SetErrorCode(vtkErrorCode::UnknownError);
      return 0;
    }
    if (toFile && !this->BeginAtomicWrite())
      return 0;
  }
  vtkTypeBool result = 0;
  this->PrepareBlocks(inputVector);
  try
  {
    result = this->Superclass::ProcessRequest(request, inputVector, outputVector);
  }
  catch (...)
  {
    this->ForgetBlocks();
    if (toFile)
      this->EndAtomicWrite(false);
    throw;
  }
  this->ForgetBlocks();
  if (!toFile)
    return result;
  bool failed = !result || this->GetErrorCode() != vtkErrorCode::NoError;
  if (!failed && request->Get(vtkStreamingDemandDrivenPipeline::CONTINUE_EXECUTING()))
    return result;
  if (failed)
  {
    request->Remove(vtkStreamingDemandDrivenPipeline::CONTINUE_EXECUTING());
    if (this->GetErrorCode() == vtkErrorCode::NoError)
      this->SetErrorCode(vtkErrorCode::UnknownError);
  }
  this->EndAtomicWrite(!failed);
  return this->GetErrorCode() == vtkErrorCode::NoError ? result : 0;
}

vtkPrecompressedZLibCompressor* vtkBrukerXMLImageDataWriter::BlockCompressor()
{
  return dynamic_cast<vtkPrecompressedZLibCompressor*>(this->Compressor);
}

// Starts compressing the scalars' blocks on the other cores while the base class writes them one
// by one. The level is the writer's own; data written in another byte order than the machine's,
// or any block that does not match, is compressed by the base class as usual.
void vtkBrukerXMLImageDataWriter::PrepareBlocks(vtkInformationVector** inputVector)
{
  vtkPrecompressedZLibCompressor* compressor = this->BlockCompressor();
#ifdef VTK_WORDS_BIGENDIAN
  const int machineOrder = vtkXMLWriter::BigEndian;
#else
  const int machineOrder = vtkXMLWriter::LittleEndian;
#endif
  if (!compressor || this->DataMode == vtkXMLWriter::Ascii || this->ByteOrder != machineOrder)
    return;
  vtkImageData* input = vtkImageData::GetData(inputVector[0], 0);
  vtkDataArray* scalars = input ? input->GetPointData()->GetScalars() : nullptr;
  if (!scalars)
    return;
  compressor->SetCompressionLevel(this->GetCompressionLevel());
  compressor->Prepare(scalars, this->BlockSize);
}

// Called after each block of data: starts writing the temporary file's pages to disk every few
// blocks, so that the flush at the end has little left to do.
void vtkBrukerXMLImageDataWriter::SetProgressPartial(float fraction)
{
  this->Superclass::SetProgressPartial(fraction);
#ifdef __linux__
  if (this->File && ++this->BlocksSinceWriteBack >= 128)
  {
    this->BlocksSinceWriteBack = 0;
    (void)sync_file_range(this->File->Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
#endif
}

void vtkBrukerXMLImageDataWriter::ForgetBlocks()
{
  if (vtkPrecompressedZLibCompressor* compressor = this->BlockCompressor())
    compressor->Forget();
}
