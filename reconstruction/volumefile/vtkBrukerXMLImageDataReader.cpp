/*
 * Reads a VTK XML image file of one unsigned 16-bit component with its geometry attributes, and
 * refuses it with a reason where a check fails. RequestInformation holds the file, checks its
 * markup and lets the base parse it, which leads to ReadPrimaryElement with the layout, geometry
 * and check value tests. The file then stays held until RequestData has read the values, each
 * whole array being compared with the records in Check. Refusals made here go through Refuse,
 * which sets both the error code and the text in Refusal. Check, Refusal and NoVolumeFile describe
 * one file and are reset by the next RequestInformation.
 */
#include "vtkBrukerXMLImageDataReader.h"

#include "AtomicFile.h"
#include "UserAccount.h"
#include "FrameIo.h"
#include "VolumeFileBlocks.h"
#include "VolumeFileChecks.h"
#include "VolumeFileInput.h"
#include "VolumeLimits.h"

#include <vtkDataArray.h>
#include <vtkErrorCode.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationDoubleKey.h>
#include <vtkInformationDoubleVectorKey.h>
#include <vtkInformationStringKey.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkZLibDataCompressor.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

vtkObjectFactoryNewMacro(vtkBrukerXMLImageDataReader);

vtkInformationKeyMacro(vtkBrukerXMLImageDataReader, SOURCE_CLASS, String);
// The axis keys are restricted to three values: VTK reports an error when a vector of another
// length is set under them.
vtkInformationKeyRestrictedMacro(vtkBrukerXMLImageDataReader, AXIS_X, DoubleVector, 3);
vtkInformationKeyRestrictedMacro(vtkBrukerXMLImageDataReader, AXIS_Y, DoubleVector, 3);
vtkInformationKeyRestrictedMacro(vtkBrukerXMLImageDataReader, AXIS_Z, DoubleVector, 3);
vtkInformationKeyMacro(vtkBrukerXMLImageDataReader, RADIUS, Double);
vtkInformationKeyMacro(vtkBrukerXMLImageDataReader, WAVELENGTH, Double);

namespace
{
// These stand in for attributes that the file lacks, so a file without them is still read.
const char* const DefaultSourceClass = "vtkBrukerReader";
const double DefaultRadius = 100.0;
const double DefaultWaveLength = 0.71073;

// A name as a shell takes it as one word.
std::string ShellWord(const std::string& name)
{
  // A name made only of these characters needs no quotes. An empty name does not pass here and
  // becomes '', which a shell still takes as a word.
  if (!name.empty() &&
    name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+.,/:@%") ==
      std::string::npos)
    return name;
  std::string word = "'";
  // Nothing can be escaped inside single quotes, so a quote in the name closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : name)
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Copies at most 127 bytes, never ending inside a UTF-8 sequence.
void CopySourceClass(const char* text, char dest[128])
{
  size_t n = std::strlen(text);
  if (n > 127)
  {
    n = 127;
    // text[n] is the first byte left out. If it continues a character, the cut steps back to that
    // character's lead byte and drops it whole: a two-byte character at bytes 126 and 127 leaves n
    // at 126.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  std::memcpy(dest, text, n);
  dest[n] = '\0';
}
}

vtkBrukerXMLImageDataReader::vtkBrukerXMLImageDataReader()
  : Radius(DefaultRadius)
  , WaveLength(DefaultWaveLength)
  , Input(std::make_unique<VolumeFileInput>())
{
  this->SourceClass[0] = '\0';
  for (int i = 0; i < 3; ++i)
    this->Axis_x[i] = this->Axis_y[i] = this->Axis_z[i] = 0.0;
}

// Destroying Input also closes a file still held, as when RequestInformation succeeded and no
// RequestData followed.
vtkBrukerXMLImageDataReader::~vtkBrukerXMLImageDataReader() = default;

void vtkBrukerXMLImageDataReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

// The pointer leads to the member itself, so writing through it changes the axis; SetAxis relies
// on that. Any index but 0 to 2 gives null.
double* vtkBrukerXMLImageDataReader::GetAxis(int i)
{
  switch (i)
  {
    case 0: return this->Axis_x;
    case 1: return this->Axis_y;
    case 2: return this->Axis_z;
    default: return nullptr;
  }
}

void vtkBrukerXMLImageDataReader::SetAxis(const double v[3], int i)
{
  // A wrong index or a null vector leaves the axes as they are.
  double* axis = this->GetAxis(i);
  if (!axis || !v)
    return;
  for (int k = 0; k < 3; ++k)
    axis[k] = v[k];
}

// The reason of a refusal, for a file whose content is known not to match its check value: first
// what that tells, then the copy of its old content that a save into it kept, if any.
std::string vtkBrukerXMLImageDataReader::WithCheck(const std::string& reason) const
{
  if (!this->Check.Fails())
    return reason;
  std::string text = "The file was not written to the end or was changed after its save (its "
                     "content does not match the check value that its save wrote into it).";
  if (!reason.empty())
    text += " " + reason;
  // The copies that the save which wrote its start kept of the file as it was opened.
  const std::string file = this->FileName ? this->FileName : "";
  // The lookup takes the check value stored in the file and the open descriptor, so this text has
  // to be made before Input is closed; both Request methods close it last.
  const std::vector<std::string> copies =
    AtomicFile::KeptCopies(file, this->Check.Stored, this->Input->Descriptor());
  if (copies.empty())
  {
    std::vector<std::string> places = { "beside it" };
    if (const std::string cache = AtomicFile::CacheFolderName(); !cache.empty())
      places.push_back("in your cache folder " + cache);
    if (const std::string own = AtomicFile::PrivateFolderName(); !own.empty())
      places.push_back("in your private temporary folder " + own);
    text += " No copy of its old content is kept";
    // Three places read as "beside it, in your cache folder X or in your private temporary folder
    // Y"; with two, only the "or" is used.
    for (size_t i = 0; i < places.size(); ++i)
      text += (i == 0 ? " " : i + 1 == places.size() ? " or " : ", ") + places[i];
    return text + ".";
  }
  text += " Its old content is kept in " + copies[0];
  struct stat st;
  // The owner is named only when the copy belongs to another user than the one running the
  // program.
  if (stat(copies[0].c_str(), &st) == 0 && st.st_uid != geteuid())
    text += " (a copy by " + UserAccount::NameOf(st.st_uid) + ")";
  // Both names are quoted as shell words, and the -- keeps a name that starts with a dash from
  // being taken as an option.
  return text + ". To take it back, copy it into the file: cp -- " + ShellWord(copies[0]) + " " +
    ShellWord(file);
}

// Returns false in every case, so that a caller can refuse and leave in one statement; in the
// methods that return int this becomes VTK's 0 for failure. The error macro gets the bare reason,
// while Refusal also gets what WithCheck adds.
bool vtkBrukerXMLImageDataReader::Refuse(const std::string& reason, unsigned long code)
{
  vtkErrorMacro(<< reason << " " << (this->GetFileName() ? this->GetFileName() : ""));
  this->Refusal = this->WithCheck(reason);
  this->SetErrorCode(code);
  return false;
}

// Opens the file, or the very file opened before for a later pass, and holds it.
bool vtkBrukerXMLImageDataReader::HoldFile(bool again)
{
  std::string reason;
  const std::string name = this->FileName ? this->FileName : "";
  const VolumeFileInput::Outcome held =
    again ? this->Input->OpenAgain(name, reason) : this->Input->Open(name, reason);
  if (held == VolumeFileInput::Held)
    return true;
  // A file that exists but cannot be opened, or that a save has taken, may still be a volume file,
  // so it is not marked here.
  this->NoVolumeFile = held == VolumeFileInput::Missing || held == VolumeFileInput::NotRegular;
  return this->Refuse(reason,
    held == VolumeFileInput::Missing  ? vtkErrorCode::FileNotFoundError
      : held == VolumeFileInput::NotRegular ? vtkErrorCode::FileFormatError
                                            : vtkErrorCode::CannotOpenFileError);
}

// Replaces the base's opening by name: the parser and the data reading get a stream over the
// descriptor already held, so they see the very file that was checked. Each opening starts again
// at the first byte.
int vtkBrukerXMLImageDataReader::OpenVTKFile()
{
  if (this->Input->Descriptor() < 0)
  {
    vtkErrorMacro("The file is not open.");
    return 0;
  }
  this->Stream = &this->Input->Rewound();
  return 1;
}

void vtkBrukerXMLImageDataReader::CloseVTKFile()
{
  this->Stream = nullptr; // the file stays held until the data are read
}

bool vtkBrukerXMLImageDataReader::CheckFileBeforeParsing()
{
  std::string reason;
  // Input from a string has no descriptor to check and goes straight to the parser.
  if (this->ReadFromInputString || VolumeFileChecks::CheckMarkup(this->Input->Descriptor(), reason))
    return true;
  // The reason's text tells the two cases apart: a file that is no VTK XML image at all, or one
  // that is but passes a limit.
  this->NoVolumeFile = reason == VolumeFileChecks::NotImageData;
  return this->Refuse(reason, vtkErrorCode::FileFormatError);
}

bool vtkBrukerXMLImageDataReader::CheckLayoutBeforeReading(vtkXMLDataElement* ePrimary)
{
  if (this->ReadFromInputString)
    return true;
  vtkXMLDataParser* parser = this->GetXMLParser();
  std::string reason;
  // Besides its verdict, this fills Check, whose Arrays are later used by Verified. A position of
  // -1 stands for a file without appended data.
  const bool laidOut = VolumeFileChecks::CheckLayout(this->Input->Descriptor(), this->Input->Head(),
    parser ? parser->GetRootElement() : nullptr, ePrimary,
    parser ? parser->GetAppendedDataPosition() : -1, MaxVolumeVoxels(), reason, &this->Check);
  return laidOut || this->Refuse(reason, vtkErrorCode::FileFormatError);
}

int vtkBrukerXMLImageDataReader::ReadPrimaryElement(vtkXMLDataElement* ePrimary)
{
  // The base reads the extents and sets up the pieces: nothing it reads may be out of bounds.
  if (!this->CheckLayoutBeforeReading(ePrimary))
    return 0;
  std::string reason;
  // These are judged from the attribute text before the base turns them into the image's spacing
  // and origin.
  if (!VolumeFileChecks::CheckSpacing(ePrimary->GetAttribute("Spacing"), reason) ||
    !VolumeFileChecks::CheckOrigin(ePrimary->GetAttribute("Origin"), reason))
    return this->Refuse(reason, vtkErrorCode::FileFormatError);
  if (!this->Superclass::ReadPrimaryElement(ePrimary))
    return 0;

  // The geometry that the writer would refuse to write is refused here.
  using VolumeFileChecks::Reading;
  static const char* const axisNames[3] = { "Axis_x", "Axis_y", "Axis_z" };
  double axes[3][3];
  for (int i = 0; i < 3; ++i)
  {
    const Reading a =
      VolumeFileChecks::ReadAxis(axisNames[i], ePrimary->GetAttribute(axisNames[i]), axes[i], reason);
    if (a == Reading::Refused)
      return this->Refuse(reason, vtkErrorCode::FileFormatError);
    // axes is uninitialised until here, so an axis that is absent or has fewer than three numbers
    // becomes zero in all three places.
    if (a == Reading::Absent)
      axes[i][0] = axes[i][1] = axes[i][2] = 0.0;
  }
  double radius = DefaultRadius, waveLength = DefaultWaveLength;
  if (VolumeFileChecks::ReadRadius(ePrimary->GetAttribute("Radius"), radius, reason) ==
      Reading::Refused ||
    VolumeFileChecks::ReadWaveLength(ePrimary->GetAttribute("WaveLength"), waveLength, reason) ==
      Reading::Refused)
    return this->Refuse(reason, vtkErrorCode::FileFormatError);

  // Nothing else is wrong with it, but it is not what its save wrote, or that cannot be told.
  if (this->Check.Fails())
    return this->Refuse("", vtkErrorCode::FileFormatError);
  // What is left here is a check value with nothing computed to compare it with: Fails does not
  // count an empty Computed, and Matches demands one. Files that carry no check value pass both
  // tests.
  if (this->Check.Present && !this->Check.Matches())
    return this->Refuse("The check value of the file cannot be computed over its data.",
      vtkErrorCode::FileFormatError);

  // The members are set only after the last test, so a refused file does not leave half of its
  // geometry in them. An empty SourceClass counts as a missing one.
  const char* sourceClass = ePrimary->GetAttribute("SourceClass");
  CopySourceClass(sourceClass && *sourceClass ? sourceClass : DefaultSourceClass, this->SourceClass);
  for (int i = 0; i < 3; ++i)
    this->SetAxis(axes[i], i);
  this->Radius = radius;
  this->WaveLength = waveLength;
  return 1;
}

void vtkBrukerXMLImageDataReader::SetupOutputInformation(vtkInformation* outInfo)
{
  this->Superclass::SetupOutputInformation(outInfo);
  // Publishes what ReadPrimaryElement stored, so that filters downstream can have the geometry
  // before any voxel is read.
  outInfo->Set(SOURCE_CLASS(), this->SourceClass);
  outInfo->Set(AXIS_X(), this->Axis_x, 3);
  outInfo->Set(AXIS_Y(), this->Axis_y, 3);
  outInfo->Set(AXIS_Z(), this->Axis_z, 3);
  outInfo->Set(RADIUS(), this->Radius);
  outInfo->Set(WAVELENGTH(), this->WaveLength);
}

void vtkBrukerXMLImageDataReader::CopyOutputInformation(vtkInformation* outInfo, int port)
{
  this->Superclass::CopyOutputInformation(outInfo, port);
  // The values are taken from the executive's own output information, where SetupOutputInformation
  // put them. A key that is missing there leaves the entry of outInfo untouched.
  vtkInformation* local = this->GetExecutive()->GetOutputInformation(port);
  if (!local)
    return;
  if (local->Has(SOURCE_CLASS()))
    outInfo->CopyEntry(local, SOURCE_CLASS());
  if (local->Has(AXIS_X()))
    outInfo->CopyEntry(local, AXIS_X());
  if (local->Has(AXIS_Y()))
    outInfo->CopyEntry(local, AXIS_Y());
  if (local->Has(AXIS_Z()))
    outInfo->CopyEntry(local, AXIS_Z());
  if (local->Has(RADIUS()))
    outInfo->CopyEntry(local, RADIUS());
  if (local->Has(WAVELENGTH()))
    outInfo->CopyEntry(local, WAVELENGTH());
}

// The base reports a file it cannot use only by an empty output: give it an error code.
int vtkBrukerXMLImageDataReader::RequestInformation(
  vtkInformation* request, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  // All that is known of an earlier file goes first. Refuse consults Check, so a failed check left
  // over from that file would add its text to a refusal of this one.
  this->SetErrorCode(vtkErrorCode::NoError);
  this->Refusal.clear();
  this->NoVolumeFile = false;
  this->Check = VolumeFileChecks::ContentCheck();
  if (!this->ReadFromInputString)
  {
    if (!this->HoldFile(false))
      return 0;
    if (!this->CheckFileBeforeParsing())
    {
      this->Input->Close();
      return 0;
    }
    // The file held now is the one parsed.
    this->ReadMTime = vtkTimeStamp();
  }
  int result = 0;
  try
  {
    // Running out of memory while parsing is turned into a refusal here, so that the exception
    // does not pass into the pipeline.
    result = this->Superclass::RequestInformation(request, inputVector, outputVector);
  }
  catch (const std::bad_alloc&)
  {
    this->Refuse("There is not enough memory to read the file.", vtkErrorCode::OutOfDiskSpaceError);
    this->Input->Close();
    return 0;
  }
  // On success the file is left open on purpose: RequestData goes on with the same descriptor.
  if (result && !this->InformationError)
    return result;
  if (this->GetErrorCode() == vtkErrorCode::NoError)
    this->SetErrorCode(vtkErrorCode::FileFormatError);
  // No refusal was recorded, so it was the base that could not use the file, and it is reported as
  // no volume file. The text is made before the file is closed because WithCheck needs the
  // descriptor.
  if (this->Refusal.empty())
  {
    this->NoVolumeFile = true;
    this->Refusal = this->WithCheck(VolumeFileChecks::NotImageData);
  }
  this->Input->Close();
  return 0;
}

int vtkBrukerXMLImageDataReader::RequestData(
  vtkInformation* request, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  int result = 0;
  // A later pass without a new look at the file: only the same file, unchanged, is read.
  const bool held = this->ReadFromInputString || this->Input->Descriptor() >= 0 ||
    this->HoldFile(true);
  try
  {
    // When the file could not be held, result stays 0 and the refusal that HoldFile recorded goes
    // through the common failure path below.
    if (held)
      result = this->Superclass::RequestData(request, inputVector, outputVector);
  }
  catch (const std::bad_alloc&)
  {
    this->Refuse("There is not enough memory to read the volume.", vtkErrorCode::OutOfDiskSpaceError);
  }
  vtkImageData* output = vtkImageData::GetData(outputVector, 0);

  // The base can report success and still have set one of its error flags, so all of them are
  // asked.
  bool ok = result && this->GetErrorCode() == vtkErrorCode::NoError && !this->InformationError &&
    !this->DataError && !this->ReadError && output;
  if (ok)
  {
    vtkDataArray* scalars = output->GetPointData()->GetScalars();
    // The rest of the program gets exactly one 16-bit value for each point: an extent of 10 by 10
    // by 10 points needs 1000 tuples of one component.
    ok = scalars && scalars->GetDataType() == VTK_UNSIGNED_SHORT &&
      scalars->GetNumberOfComponents() == 1 && output->GetNumberOfPoints() > 0 &&
      scalars->GetNumberOfTuples() == output->GetNumberOfPoints();
    if (!ok)
      this->Refuse("The file holds no volume of one unsigned 16-bit component.", vtkErrorCode::FileFormatError);
  }
  if (!ok)
  {
    if (this->GetErrorCode() == vtkErrorCode::NoError)
      this->SetErrorCode(vtkErrorCode::FileFormatError);
    // A refusal made during the reading is more exact and is kept; this general one is only for
    // failures that left no reason.
    if (this->Refusal.empty())
    {
      // Data that do not decode are not what a save wrote.
      this->Check.Damaged = this->Check.Present;
      this->Refusal = this->WithCheck("The volume data of the file are damaged.");
    }
    // Empties the output, so that a partly filled volume is not passed on.
    if (output)
      output->Initialize();
  }
  // Closed after success as well. A further RequestData without a new RequestInformation then goes
  // through OpenAgain, which demands the same unchanged file.
  this->Input->Close();
  return ok ? 1 : 0;
}

// Where the array's data are appended in a layout that the parallel reading knows: zlib blocks
// or the values as they are, in the machine's byte order.
static bool AppendedLayout(vtkXMLDataParser* parser, vtkXMLDataElement* da,
  VolumeFileBlocks::AppendedArray& where)
{
  // Each false below only means that the array is left to the base's own reading, not that the
  // file is refused. The fields of where may be partly set by then and count only after true.
  if (!parser || !da)
    return false;
  if (parser->GetCompressor() && !vtkZLibDataCompressor::SafeDownCast(parser->GetCompressor()))
    return false;
  where.Compressed = parser->GetCompressor() != nullptr;
  const char* format = da->GetAttribute("format");
  vtkTypeInt64 offset = 0;
  if (!format || std::strcmp(format, "appended") != 0 || !da->GetScalarAttribute("offset", offset) ||
    offset < 0)
    return false;
  vtkXMLDataElement* root = parser->GetRootElement();
  if (!root)
    return false;
  // The values are to land in the array as they are stored, so a file in the other byte order, or
  // one that does not state its order, goes to the base.
  const char* order = root->GetAttribute("byte_order");
  const char* machine = DI::hostIsBigEndian() ? "BigEndian" : "LittleEndian";
  if (!order || std::strcmp(order, machine) != 0)
    return false;
  const char* header = root->GetAttribute("header_type");
  // Without a header_type the size words are taken as 32-bit.
  if (!header || std::strcmp(header, "UInt32") == 0)
    where.HeaderWordSize = 4;
  else if (std::strcmp(header, "UInt64") == 0)
    where.HeaderWordSize = 8;
  else
    return false;
  vtkXMLDataElement* appended = root->FindNestedElementWithName("AppendedData");
  const char* encoding = appended ? appended->GetAttribute("encoding") : nullptr;
  if (!encoding)
    return false;
  if (std::strcmp(encoding, "base64") == 0)
    where.Base64 = true;
  else if (std::strcmp(encoding, "raw") == 0)
    where.Base64 = false;
  else
    return false;
  const vtkTypeInt64 start = parser->GetAppendedDataPosition();
  // Tested before the sum is made, so that a huge offset cannot overflow it. With the data
  // starting at 1000, an offset of 24 gives position 1024.
  if (start <= 0 || offset > std::numeric_limits<vtkTypeInt64>::max() - start)
    return false;
  where.Position = start + offset;
  return true;
}

// The Adler-32 of an array's values in the byte order of the file, as its check value takes them.
static unsigned long StoredAdler(vtkAbstractArray* array, bool swapped)
{
  const auto* values = static_cast<const unsigned char*>(array->GetVoidPointer(0));
  const size_t word = static_cast<size_t>(array->GetDataTypeSize());
  const size_t bytes = static_cast<size_t>(array->GetNumberOfValues()) * word;
  // Values already in the file's order, and values of one byte, need no copy.
  if (!swapped || word < 2)
    return VolumeFileBlocks::Adler32(values, bytes);
  // With a null buffer zlib returns the starting value of the checksum.
  unsigned long adler = adler32(0, nullptr, 0);
  std::vector<unsigned char> chunk;
  for (size_t at = 0; at < bytes; at += chunk.size())
  {
    // The swap is done in a copy, since the array must keep the machine's order. A chunk holds up
    // to 65536 whole values, so none is split: 200000 bytes of 16-bit values go as 131072 and
    // 68928.
    chunk.assign(values + at, values + at + std::min<size_t>(bytes - at, word << 16));
    for (size_t i = 0; i < chunk.size(); i += word)
      DI::reverseBytes(chunk.data() + i, word);
    adler = adler32(adler, chunk.data(), static_cast<uInt>(chunk.size()));
  }
  return adler;
}

bool vtkBrukerXMLImageDataReader::RefuseData(vtkXMLDataElement* da, const std::string& why)
{
  // Set before Refuse is called, because Refuse asks Check.Fails() whether to add the text on the
  // check value and the kept copies. Without a check value it stays false.
  this->Check.Damaged = this->Check.Present;
  const char* name = da ? da->GetAttribute("Name") : nullptr;
  return this->Refuse("The data array " + (name ? "\"" + std::string(name) + "\"" : std::string("without a name")) +
      " " + why + ".",
    vtkErrorCode::FileFormatError);
}

// The values that became the volume must be those that the check value covers.
bool vtkBrukerXMLImageDataReader::Verified(
  vtkXMLDataElement* da, vtkAbstractArray* array, unsigned long adler)
{
  const unsigned long long bytes = static_cast<unsigned long long>(array->GetNumberOfValues()) *
    static_cast<unsigned long long>(array->GetDataTypeSize());
  // Records are matched by the address of the parsed element, so they hold only as long as the
  // parser keeps that tree. An array without a record passes.
  for (const auto& a : this->Check.Arrays)
    if (a.Element == da && (a.Bytes != bytes || a.Adler != adler))
      return this->RefuseData(da, "does not hold the values that the check value covers");
  return true;
}

int vtkBrukerXMLImageDataReader::ReadArrayValues(vtkXMLDataElement* da, vtkIdType arrayIndex,
  vtkAbstractArray* array, vtkIdType startIndex, vtkIdType numValues, FieldType type)
{
  // Only a read that fills the array from its first value to its last can take the parallel way
  // and be compared with a checksum of the whole; a partial read is left to the base and not
  // compared.
  const bool whole = !this->ReadFromInputString && array && arrayIndex == 0 && startIndex == 0 &&
    numValues > 0 && numValues == array->GetNumberOfValues() && array->GetVoidPointer(0);
  VolumeFileBlocks::AppendedArray where;
  if (whole && this->Input->Descriptor() >= 0 && AppendedLayout(this->XMLParser, da, where))
  {
    where.Descriptor = this->Input->Descriptor();
    const size_t bytes =
      static_cast<size_t>(numValues) * static_cast<size_t>(array->GetDataTypeSize());
    unsigned long adler = 0;
    std::string why;
    switch (VolumeFileBlocks::ReadAppendedArray(
      where, static_cast<unsigned char*>(array->GetVoidPointer(0)), bytes, adler, why))
    {
      case VolumeFileBlocks::ArrayRead::Read:
        return this->Verified(da, array, adler) ? 1 : 0;
      case VolumeFileBlocks::ArrayRead::Damaged:
        return this->RefuseData(da, why) ? 1 : 0;
      // Nothing is refused here: the base reads the array again from its beginning.
      case VolumeFileBlocks::ArrayRead::Other:
        break;
    }
  }
  if (!this->Superclass::ReadArrayValues(da, arrayIndex, array, startIndex, numValues, type))
    return 0;
  // Nothing to compare: the read was partial, or the check gave no records.
  if (!whole || this->Check.Arrays.empty())
    return 1;
  vtkXMLDataElement* root = this->XMLParser ? this->XMLParser->GetRootElement() : nullptr;
  const char* order = root ? root->GetAttribute("byte_order") : nullptr;
  const bool bigEndian = order && std::strcmp(order, "BigEndian") == 0;
  // The base has turned the values into the machine's order, so they are swapped back for the
  // checksum when the file's order differs. A file that names no order counts as little-endian.
  return this->Verified(da, array, StoredAdler(array, bigEndian != DI::hostIsBigEndian())) ? 1 : 0;
}
