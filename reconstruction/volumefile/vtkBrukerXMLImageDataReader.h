#ifndef RUVEX_VTKBRUKERXMLIMAGEDATAREADER_H
#define RUVEX_VTKBRUKERXMLIMAGEDATAREADER_H

#include "VolumeFileChecks.h"

#include <vtkXMLImageDataReader.h>

#include <memory>
#include <string>

class VolumeFileInput;

class vtkInformationDoubleKey;
class vtkInformationDoubleVectorKey;
class vtkInformationStringKey;

// Reads a volume file (".ruv") written by vtkBrukerXMLImageDataWriter: the image, the class of
// the frame reader that built it and its crystal geometry. Attributes that are absent or
// unreadable take their defaults ("vtkBrukerReader", zero axes, Radius 100, WaveLength 0.71073).
//
// The file is opened once and every pass reads that one file through its descriptor, from its
// first byte to its last, whatever its name leads to meanwhile; it is held shared while it is
// read, so that this program's saves of it wait (AtomicFile::HoldForReading). One that a save
// holds beyond a short wait is refused.
//
// Refused with a nonzero error code after Update(): a missing file, a file that is not VTK XML
// image data, truncated or corrupt data (base64 that does not decode cleanly among them),
// bytes after the file's end (</VTKFile>), point scalars that are not one unsigned 16-bit
// component, a Spacing that is not three positive numbers, an Origin that is not three finite
// numbers, and geometry that the writer would not write (see VolumeFileChecks): a Radius below
// one voxel or beyond single precision, a WaveLength no instrument has, an axis that is not
// finite. Before VTK reads it, the file's XML part must be of sane size and depth, its extents
// ordered and nested, its volume within the memory limit and its data headers consistent with
// the extents and the file. A file that carries a check value (VolumeFileChecks::ContentCheck)
// must match it, over the very bytes that become the volume. Where its content is known not to
// match (the value worked out differs; data that it covers lie past the end of the file, do not
// decode or are followed by more bytes), the file was not written to the end or was changed
// after its save: whatever the refusal, it says so first and names the copy of its old content
// that the save which cut it kept, or that none is kept. A refusal made before that is known
// (the voxel limit, memory) says nothing of the check.
class vtkBrukerXMLImageDataReader : public vtkXMLImageDataReader
{
public:
  static vtkBrukerXMLImageDataReader* New();
  vtkTypeMacro(vtkBrukerXMLImageDataReader, vtkXMLImageDataReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static const char* GetRevision() { return "vtkBrukerXMLImageDataReader $Revision: 1.7 $"; }

  // The axis of index 0, 1 or 2 (a*, b*, c*), null for any other index.
  double* GetAxis(int i);
  // Copies v into the axis of index 0, 1 or 2; other indices change nothing.
  void SetAxis(const double v[3], int i);

  void CopyOutputInformation(vtkInformation* outInfo, int port) override;

  // Keys under which the geometry travels with the output information.
  static vtkInformationStringKey* SOURCE_CLASS();
  static vtkInformationDoubleVectorKey* AXIS_X();
  static vtkInformationDoubleVectorKey* AXIS_Y();
  static vtkInformationDoubleVectorKey* AXIS_Z();
  static vtkInformationDoubleKey* RADIUS();
  static vtkInformationDoubleKey* WAVELENGTH();

  // Why the last read was refused, when it was; empty when the file was read or no reason is known.
  const std::string& GetRefusal() const { return this->Refusal; }
  // Whether the file refused is no volume file at all (none there, or not VTK XML image data),
  // rather than a volume file that cannot be opened.
  bool GetRefusedAsNoVolumeFile() const { return this->NoVolumeFile; }

  // Valid after a successful read.
  char SourceClass[128];
  double Axis_x[3];
  double Axis_y[3];
  double Axis_z[3];
  double Radius;
  double WaveLength;

protected:
  vtkBrukerXMLImageDataReader();
  ~vtkBrukerXMLImageDataReader() override;

  int ReadPrimaryElement(vtkXMLDataElement* ePrimary) override;
  void SetupOutputInformation(vtkInformation* outInfo) override;
  int RequestInformation(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;
  // A whole array of zlib blocks in appended data is read on every core; anything else, and
  // anything that does not add up there, is left to the base class.
  int ReadArrayValues(vtkXMLDataElement* da, vtkIdType arrayIndex, vtkAbstractArray* array,
    vtkIdType startIndex, vtkIdType numValues, FieldType type = OTHER) override;
  // VTK's parser and data reading read the file held open.
  int OpenVTKFile() override;
  void CloseVTKFile() override;

private:
  // Checks made before VTK reads the XML and before it reads any data; each refusal sets the
  // error code and the reason.
  bool HoldFile(bool again);
  bool CheckFileBeforeParsing();
  bool CheckLayoutBeforeReading(vtkXMLDataElement* ePrimary);
  bool Refuse(const std::string& reason, unsigned long code);
  bool RefuseData(vtkXMLDataElement* da, const std::string& why);
  bool Verified(vtkXMLDataElement* da, vtkAbstractArray* array, unsigned long adler);
  std::string WithCheck(const std::string& reason) const;

  std::string Refusal;
  bool NoVolumeFile = false;
  VolumeFileChecks::ContentCheck Check; // the file's check value, as far as it was worked out
  std::unique_ptr<VolumeFileInput> Input; // the file, held from RequestInformation to RequestData

  vtkBrukerXMLImageDataReader(const vtkBrukerXMLImageDataReader&) = delete;
  void operator=(const vtkBrukerXMLImageDataReader&) = delete;
};

#endif
