// Checks of a volume file (VTK XML image data) made before VTK reads any of its data, so that a
// damaged or hostile file is refused with a reason instead of crashing or exhausting memory.
#ifndef RUVEX_VOLUMEFILECHECKS_H
#define RUVEX_VOLUMEFILECHECKS_H

#include <cstdint>
#include <string>
#include <vector>

class vtkXMLDataElement;

namespace VolumeFileChecks
{
// Limits of the XML part of the file (everything before the appended data).
constexpr long long MaxMarkupBytes = 16LL << 20;
constexpr long long MaxTagBytes = 1LL << 20;
constexpr int MaxDepth = 32;
// Most components of a data array.
constexpr long long MaxComponents = 1024;

// The check value by which a volume file tells whether it is whole: the writer puts it in the
// attribute ContentCheck, the first of the ImageData element, as eight hexadecimal digits (VTK's
// own reader ignores it). It is the CRC-32 of the file's XML part (every byte before the first
// byte of its appended data, or of the whole file where it has none, the check's own digits read
// as "00000000"), continued over a record for each binary data array of the pieces in the order
// of the file: its size in bytes and the Adler-32 of its values as stored, uncompressed (eight
// and four bytes, little-endian). Zlib ends each compressed block with the Adler-32 of the block,
// which it verifies as the block is decompressed: the check is put together from those ends and
// needs no second pass over compressed data. Files written before it have none.
struct ContentCheck
{
  bool Present = false;  // the ImageData element carries one
  long long Offset = -1; // where its digits stand in the file
  std::string Stored;    // its text
  std::string Computed;  // the value of the file as it is; empty where it cannot be computed
  bool Cut = false;      // data that it covers lie past the end of the file
  bool Damaged = false;  // data that it covers do not decode, or bytes follow the file's end
  // What the check takes from each binary data array: the reading of the data verifies the
  // bytes that become the volume against it.
  struct Array
  {
    const vtkXMLDataElement* Element;
    unsigned long long Bytes;
    unsigned long Adler;
  };
  std::vector<Array> Arrays;
  bool Matches() const
  {
    return Present && !Cut && !Damaged && !Computed.empty() && Computed == Stored;
  }
  // Known not to match: the file is not what its save wrote.
  bool Fails() const
  {
    return Present && (Cut || Damaged || (!Computed.empty() && Computed != Stored));
  }
};
constexpr const char* ContentCheckName = "ContentCheck";
// The refusal of a file that is no volume file at all.
constexpr const char* NotImageData = "The file is not VTK XML image data.";
constexpr const char* UnsetContentCheck = "00000000";

// Scans the XML part of the open file without building it. First the file must be VTK XML: only
// white space (after a UTF-8 byte order mark) before the first markup, and VTKFile as its first
// element; then its size, the size of each tag and the nesting depth are checked. False with a
// reason when it is not VTK XML or a limit is passed.
bool CheckMarkup(int fd, std::string& reason);

// Checks the parsed file before its data are read: WholeExtent and every Piece Extent are six
// ordered integers, each piece lies inside the whole extent, the volume has at most
// `maxVoxels` voxels, every binary data array's size header (with its compression blocks)
// matches the array's extent and fits in the bytes of the file, and after the appended data
// come only the file's closing tags. The file is read through fd; head holds its first bytes as
// the parser read them, where it has them. `appendedPosition` is the offset of the first byte of
// appended data, or negative when the file has none. Where `check` is given, the file's
// ContentCheck is found and, as far as the layout allows, computed; a refusal for data past the
// end of the file marks it Cut, one for data that do not decode or bytes after the end Damaged.
bool CheckLayout(int fd, const std::string& head, vtkXMLDataElement* root,
  vtkXMLDataElement* primary, int64_t appendedPosition, long long maxVoxels, std::string& reason,
  ContentCheck* check = nullptr);

// Six integers within half the int range, ordered pairwise (min <= max); false otherwise.
bool ParseExtent(const char* text, int extent[6]);

// The geometry attributes of the ImageData element: the writer's text, the reader's reading and
// one check of the value read, which the writer applies to the text it is about to write.
// Every number has 11 significant digits; Radius and WaveLength are single precision.
std::string AxisText(const double axis[3]);
std::string SingleText(double value);

// The smallest Ewald radius in voxels: a sphere of less than one voxel's radius does not reach
// the origin's neighbours, so the voxel grid cannot describe it.
constexpr double MinRadius = 1;

enum class Reading
{
  Absent,  // the text holds no number (or, for an axis, fewer than three): the default applies
  Valid,   // the value is read
  Refused, // a number the program cannot use; the reason names the attribute and its text
};
// The number at the start of the text (leading blanks skipped), in single precision a number of
// voxels from MinRadius up, or a wavelength within the instrument's bounds.
Reading ReadRadius(const char* text, double& radius, std::string& reason);
Reading ReadWaveLength(const char* text, double& waveLength, std::string& reason);
// The first three numbers of the text, all finite; anything after them is ignored.
Reading ReadAxis(const char* name, const char* text, double axis[3], std::string& reason);
// VTK's Spacing: when present, three finite positive numbers.
bool CheckSpacing(const char* text, std::string& reason);
// VTK's Origin: when present, three finite numbers.
bool CheckOrigin(const char* text, std::string& reason);

// What the writer stores for the geometry, read back as the reader reads it: false, with the
// reason naming the attribute, the value and its text, when the reader would refuse the file.
bool CheckGeometryToWrite(const double* const axes[3], double radius, double waveLength,
  const double spacing[3], const double origin[3], std::string& reason);
}

#endif
