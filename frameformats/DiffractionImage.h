// The frame record of the frame-format library: one detector frame's header geometry in one set of
// units (cm, pixels, degrees, Angstrom) and its pixels as 32-bit integers.
#ifndef RUVEX_DIFFRACTIONIMAGE_H
#define RUVEX_DIFFRACTIONIMAGE_H

#include "CommonReading.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DI {

// Result of DiffractionImage::readHeader.
enum HeaderStatus : int8_t {
  HeaderOk = 0,           // a header reader ran: still check getFormat() for "UNKNOWN"
  NotExistent = 1,        // the file cannot be opened
  NotReadable = 2,        // fewer than four bytes could be read
  UnsupportedFormat = 3   // the MAR fall-back ended with "UNKNOWN"
};

// The library's only exception: malformed frame content. Constructing one prints
// "Exception: <message> " on standard output.
class DiffractionImageException {
public:
  explicit DiffractionImageException(const std::string &msg);
  std::string message;
};

class DiffractionImage {
public:
  DiffractionImage();
  ~DiffractionImage();
  DiffractionImage(const DiffractionImage &) = delete;
  DiffractionImage &operator=(const DiffractionImage &) = delete;

  // What the reconstruction calls.
  HeaderStatus readHeader(const std::string &path);
  void readImage(const std::string &path);
  int32_t *getImage();
  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  // Bytes before the pixels and bytes of one pixel, as the header gives them.
  int32_t getHeaderSize() const { return m_headerSize; }
  int32_t getBytesPerPixel() const { return m_bytesPerPixel; }
  float getBeamCenterX() const { return m_beamCenterX; }
  float getBeamCenterY() const { return m_beamCenterY; }
  float getDistance() const { return m_distance; }
  float getWavelength() const { return m_wavelength; }
  float getTwoTheta() const { return m_twoTheta; }
  float getOmega() const { return m_omega; }
  float getPhi() const { return m_phi; }
  float getChi() const { return m_chi; }
  float getOscillationStart() const { return m_oscillationStart; }
  float getOscillationEnd() const { return m_oscillationEnd; }
  float getPixelSizeX() const { return m_pixelSizeX; }
  const char *getRotationAxis() const { return m_rotationAxis.c_str(); }
  const char *getFormat() const { return m_format.c_str(); }
  const char *getManufacturer() const { return m_manufacturer.c_str(); }
  void getOmegaAxis(double out[3]) const;
  void getPhiAxis(double out[3]) const;
  void getChiAxis(double out[3]) const;
  // The detector is a cylindrical image plate (R-AXIS).
  bool isCylindrical() const { return m_cylindrical; }
  // Why the frame's geometry cannot be carried into this program's goniometer and detector (a
  // full CBF whose axes do not fit them); empty when it can.
  const std::string &getGeometryProblem() const { return m_geometryProblem; }
  // A header field as the file writes it ("SIZE1=1e308;" gives "SIZE1=1e308", a mini-CBF line
  // "# Detector_distance 5e-324 m" gives "Detector_distance 5e-324 m"), by its key in lower case;
  // empty when the header has no such key or its format keeps no text.
  std::string getWritten(const std::string &key) const;
  bool frameOutsideFile() const { return m_frameOutsideFile; }
  // A text header (SMV) whose file ends before the line that closes it.
  bool headerCut() const { return m_headerCut; }
  // How the stored lines lie in the frame where a header's axes place them (full CBF, d*TREK,
  // Saturn); null where they do not.
  const StoredPlacement *getPlacement() const { return m_placed ? &m_placement : nullptr; }
  // A d*TREK header read whole but refused ("UNKNOWN") for a data type that is not read.
  bool unknownDataType() const { return m_unknownDataType; }
  // A d*TREK or Saturn frame whose file holds more than its header and pixels: its header is
  // read, its pixels are refused (these files end with their pixels).
  bool trailingBytes() const { return m_trailingBytes; }

  // What the format readers use.
  void reset();
  static std::string detectFormat(const std::string &path);
  HeaderStatus readHeaderByFormat();
  void readDataByFormat();
  void allocateImage();
  void readRawImage(const std::string &path, int32_t headerSize);
  // The common reading of formats without axis vectors (CommonReading.h). Geometry: called with
  // m_width pixels a stored line, m_height lines and the beam along fast and slow (pixels from
  // the first pixel's centre; a coordinate not known is left unknown), it gives the turned
  // frame's dimensions, pixel sizes and beam.
  void turnCommonGeometry(bool haveFast, double beamFast, bool haveSlow, double beamSlow);
  // The buffer as stored (m_width lines of m_height pixels, after turnCommonGeometry) turned.
  void turnCommonImage();
  // The buffer as stored (`fast` pixels a line) placed in the frame, whose dimensions the record
  // already gives.
  void placeStoredImage(const StoredPlacement &p, int32_t fast);
  void flipImageRows();
  void flipImage(bool mirror);
  static void swap2Bytes(void *p);
  static void swap4Bytes(void *p);
  // Takes ownership of a buffer of m_width x m_height values made by a format reader.
  void adoptImage(std::unique_ptr<int32_t[]> buffer);
  bool hasImage() const { return static_cast<bool>(m_image); }
  // The largest frame accepted, in pixels; no reader allocates more.
  static constexpr int64_t MaxFrameValues = int64_t(1) << 29;
  // width x height when both are positive and the product is at most MaxFrameValues.
  static bool pixelCount(int64_t width, int64_t height, std::size_t &count);
  bool bufferHoldsFrame() const;

  // Header and pixel readers of the frame families, one source file each.
  void readSmvHeader();
  void readSaturnHeader();
  void readDtrekHeader();
  void readSmvImage();
  void readSaturnImage();
  void readDtrekImage();
  void readRaxisFrameHeader();
  void readRaxisFrameImage();
  void readMarHeader();
  void readMarImage();
  void readBrukerHeader();
  void readBrukerImage();
  void readCbfHeader();
  void readCbfImage();
  void readOxfordHeader();
  void readOxfordImage();
  void readStoeHeader();
  void readStoeImage();

  // The record's fields, in declaration order. They are public for the format readers of this
  // library; the rest of the program uses the accessors above.
  static constexpr int HeaderCapacity = 4096;
  char m_header[HeaderCapacity];
  int32_t m_headerSize;
  bool m_bigEndian;
  int32_t m_width;
  int32_t m_height;
  float m_beamCenterX;
  float m_beamCenterY;
  float m_distance;
  float m_wavelength;
  float m_twoTheta;
  float m_omega;
  float m_phi;
  float m_chi;
  float m_oscillationStart;
  float m_oscillationEnd;
  float m_pixelSizeX;
  float m_pixelSizeY;
  std::map<std::string, std::string> m_keyValues;
  std::vector<std::string> m_keyOrder;
  std::string m_date;
  std::string m_rotationAxis;
  std::string m_serialNumber;
  float m_exposureTime;
  std::unique_ptr<int32_t[]> m_image;
  int32_t m_bytesPerPixel;
  float m_detectorVectors[6];
  float m_omegaAxis[3];
  float m_phiAxis[3];
  float m_chiAxis[3];
  std::string m_format;
  std::string m_manufacturer;
  std::string m_fileName;
  bool m_cylindrical = false;
  std::string m_geometryProblem;
  // How a full CBF's stored array is placed in the frame, when its axes placed it.
  bool m_placed = false;
  StoredPlacement m_placement;
  // Number of values in m_image (0 when none is held).
  std::size_t m_imageValues = 0;
  // The buffer that placing stored lines writes into and then swaps with m_image, kept so that
  // the next frame of the same size is placed without allocating.
  std::unique_ptr<int32_t[]> m_placeBuffer;
  std::size_t m_placeValues = 0;
  // The text of the header's fields as written, by key in lower case (SMV and mini-CBF headers).
  std::map<std::string, std::string> m_written;
  // A header read whole but refused ("UNKNOWN") because the frame it gives (header size, width,
  // height, bytes per pixel) does not lie inside the file.
  bool m_frameOutsideFile = false;
  bool m_headerCut = false;
  bool m_unknownDataType = false;
  bool m_trailingBytes = false;
};

} // namespace DI

#endif
