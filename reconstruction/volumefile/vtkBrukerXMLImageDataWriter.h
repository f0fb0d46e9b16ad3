#ifndef RUVEX_VTKBRUKERXMLIMAGEDATAWRITER_H
#define RUVEX_VTKBRUKERXMLIMAGEDATAWRITER_H

#include <vtkXMLImageDataWriter.h>

#include <memory>
#include <string>

class AtomicFile;
class vtkPrecompressedZLibCompressor;

// Writes a reciprocal-space volume as VTK XML image data (".ruv") with the crystal geometry and
// the class of the frame reader that built it as extra attributes of the ImageData element.
//
// The input must be one unsigned 16-bit component of point scalars, and the geometry as the file
// will hold it (Radius and WaveLength in single precision) must be what the reader accepts;
// otherwise nothing is written, the error code is set and GetRefusal() says why.
// The file is written through an AtomicFile and put in place of the target only when everything
// was written, so a failed or killed save leaves an existing file untouched. Success is judged by
// GetErrorCode() after Write(); a failure of the system sets its error number as the code. The
// data are compressed on every core into exactly the bytes that VTK's own zlib compression writes.
// A file written with appended data, zlib-compressed or not, carries the check value by which the
// reader tells whether it is whole (VolumeFileChecks::ContentCheck): the writer reads the layout
// of what it wrote back as the reader will, and a file that would not pass is not put in place.
class vtkBrukerXMLImageDataWriter : public vtkXMLImageDataWriter
{
public:
  static vtkBrukerXMLImageDataWriter* New();
  vtkTypeMacro(vtkBrukerXMLImageDataWriter, vtkXMLImageDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static const char* GetRevision() { return "vtkBrukerXMLImageDataWriter $Revision: 1.4 $"; }

  const char* GetDefaultFileExtension() override { return "ruv"; }

  // Each copies three doubles; a null pointer changes nothing.
  void SetAxisX(const double* v);
  void SetAxisY(const double* v);
  void SetAxisZ(const double* v);
  const double* GetAxisX() const { return this->Axis_x; }
  const double* GetAxisY() const { return this->Axis_y; }
  const double* GetAxisZ() const { return this->Axis_z; }

  // Stored as given; a value that the reader would refuse makes the next write fail.
  void SetRadius(double r);
  void SetWaveLength(double w);
  double GetRadius() const { return this->Radius; }
  double GetWaveLength() const { return this->WaveLength; }

  // Why the last write refused its input or geometry, or could not make or put in place its file,
  // in words; empty when it did not.
  const std::string& GetRefusal() const { return this->Refusal; }

  vtkTypeBool ProcessRequest(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

protected:
  vtkBrukerXMLImageDataWriter();
  ~vtkBrukerXMLImageDataWriter() override;

  void WritePrimaryElementAttributes(ostream& os, vtkIndent indent) override;
  void SetProgressPartial(float fraction) override;

  double Axis_x[3];
  double Axis_y[3];
  double Axis_z[3];
  double Radius;
  double WaveLength;

private:
  int CheckInput(vtkInformationVector** inputVector);
  std::string SourceClassToWrite();
  vtkPrecompressedZLibCompressor* BlockCompressor();
  void PrepareBlocks(vtkInformationVector** inputVector);
  void ForgetBlocks();
  int BeginAtomicWrite();
  void EndAtomicWrite(bool ok);
  bool SealContent(AtomicFile& file);

  std::string Refusal;
  std::unique_ptr<AtomicFile> File; // the file being written, while a write is under way
  bool Checked = false;             // whether it gets a check value
  int BlocksSinceWriteBack = 0;
  char* SavedFileName = nullptr;

  vtkBrukerXMLImageDataWriter(const vtkBrukerXMLImageDataWriter&) = delete;
  void operator=(const vtkBrukerXMLImageDataWriter&) = delete;
};

#endif
