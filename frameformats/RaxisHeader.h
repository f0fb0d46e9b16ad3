// R-AXIS image-plate files: a big-endian header record of which the first 1400 bytes are
// described here, followed by records of unsigned 16-bit big-endian pixels.
#ifndef RUVEX_RAXISHEADER_H
#define RUVEX_RAXISHEADER_H

#include <cstddef>
#include <cstdint>
#include <istream>

namespace DI {

// The first 1400 bytes of an R-AXIS file. After readRaxisHeader every numeric field is in the
// machine's byte order; text fields are left as stored (not terminated).
struct RaxisHeader {
  char deviceName[52];         // 0
  float reserved52[6];         // 52
  char reserved76[12];         // 76
  float reserved88;            // 88
  char reserved92[164];        // 92
  char dateText[36];           // 256
  float wavelength;            // 292: Angstrom
  char reserved296[20];        // 296
  float reserved316;           // 316
  char reserved320[24];        // 320
  float cameraLength;          // 344: mm
  float reserved348[2];        // 348
  char reserved356[92];        // 356
  int32_t cylindrical;         // 448: 1 for a cylindrical plate
  float reserved452;           // 452
  char reserved456[64];        // 456
  float reserved520;           // 520
  float oscStart;              // 524: degrees (old-style header)
  float oscEnd;                // 528: degrees (old-style header)
  int32_t reserved532;         // 532
  float exposureTime;          // 536
  float beamX;                 // 540: pixels along a line
  float beamY;                 // 544: pixels across lines
  float omegaAngle;            // 548: degrees (old-style header)
  float chiAngle;              // 552: degrees (old-style header)
  float twoTheta;              // 556: degrees
  float reserved560;           // 560
  char reserved564[204];       // 564
  int32_t nx;                  // 768: pixels per line
  int32_t ny;                  // 772: lines
  float pixelSizeX;            // 776: mm
  float pixelSizeY;            // 780: mm
  int32_t recordLength;        // 784: bytes per record
  int32_t numberOfRecords;     // 788: records of pixel data after the header record
  int32_t reserved792[2];      // 792
  float reserved800[3];        // 800
  char reserved812[20];        // 812
  int32_t scanDirectionX;      // 832
  int32_t scanDirectionY;      // 836
  int32_t frontBack;           // 840
  float reserved844[2];        // 844
  int32_t numberOfAxes;        // 852: < 1 marks an old-style header
  int32_t reserved856;         // 856
  float axisVectors[5][3];     // 860
  float axisStart[5];          // 920: degrees
  float axisEnd[5];            // 940: degrees
  float axisOffset[5];         // 960: degrees
  int32_t scanAxis;            // 980: index of the scanned axis in the tables
  char axisNames[40];          // 984: blank- and/or comma-separated
  char reserved1024[376];      // 1024
};

static_assert(sizeof(RaxisHeader) == 1400, "the R-AXIS header record holds 1400 bytes");
static_assert(offsetof(RaxisHeader, wavelength) == 292, "R-AXIS header layout");
static_assert(offsetof(RaxisHeader, cylindrical) == 448, "R-AXIS header layout");
static_assert(offsetof(RaxisHeader, nx) == 768, "R-AXIS header layout");
static_assert(offsetof(RaxisHeader, scanDirectionX) == 832, "R-AXIS header layout");
static_assert(offsetof(RaxisHeader, axisVectors) == 860, "R-AXIS header layout");
static_assert(offsetof(RaxisHeader, scanAxis) == 980, "R-AXIS header layout");
static_assert(offsetof(RaxisHeader, axisNames) == 984, "R-AXIS header layout");

constexpr int RaxisHeaderBytes = 1400;

// Reads the header record from a stream positioned at the start of the file: 1400 bytes into
// header (converted to the machine's byte order), then skips the rest of the header record.
// False when the 1400 bytes could not be read or the stream failed.
bool readRaxisHeader(std::istream &in, RaxisHeader &header);

// Number of 16-bit pixel values that the header's records hold (recordLength x numberOfRecords / 2),
// or -1 when the record length or count is not positive.
int64_t raxisPixelValues(const RaxisHeader &header);

// Reads header and pixels from a stream positioned at the start of the file into pixels, which
// holds `capacity` values, in the machine's byte order. False when the header cannot be read,
// when its records hold more values than `capacity` (nothing is read then) or when the pixel
// data is shorter than the header announces. On success the first raxisPixelValues(header)
// values of pixels are set. The header read is stored in *header when it is given.
bool readRaxisImage(std::istream &in, uint16_t *pixels, std::size_t capacity,
                    RaxisHeader *header = nullptr);

// The geometry of a plate as this program reads it, for every reader of R-AXIS files. Angles in
// degrees in the program's sense: the axis table's chi and phi turn the other way, every axis
// reads its table value plus its offset, and the circles stand at the middle of the frame. An
// old-style header (no axis table) gives omega and chi negated and the range in oscStart and
// oscEnd: an omega scan on a CS goniometer ("R-AXIS-CS" in the device name), a phi scan else.
struct RaxisGeometry {
  double Omega = 0, Chi = 0, Phi = 0;
  int ScanAxis = 0;            // 1 omega, 2 phi, 3 chi; 0 another axis of the table
  int TableAxis = -1;          // the scanned axis' index in the axis table (-1: old style)
  double Start = 0, Increment = 0;
  // Rows and columns as the plate's scan directions give them: 0 rows downward, 1 rows upward,
  // 2 and 3 the same with columns mirrored.
  int Orientation = 0;
};
RaxisGeometry raxisGeometry(const RaxisHeader &h);

} // namespace DI

#endif
