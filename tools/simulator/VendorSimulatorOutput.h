// Output of the frame simulator in the vendor families that the frame-series readers take: SMV
// frames with d*TREK headers (ROTATION lines, R-AXIS or Saturn detectors) or ADSC headers, R-AXIS
// flat and cylindrical image plates, MarCCD frames, Pilatus mini-CBF frames, mar345 and MAR300
// image plates, and the crystal's orientation matrix as the ".p4p" file of the d*TREK reader. Each
// header gives every frame's true rotation range in the family's own sign conventions, and the
// fields that the family's instruments write beside those that the readers need.
#ifndef RUVEX_VENDORSIMULATOROUTPUT_H
#define RUVEX_VENDORSIMULATOROUTPUT_H

#include "FrameSimulator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Frame names: prefix + three-digit number (first..) + extension.
std::string VendorFrameName(const std::string &prefix, int number, const char *extension);

// Which header fields a writer puts in: every field that the family's instruments write (the
// default), or only those that the readers need, to show that they read frames without the rest.
enum class Fields { AsInstruments, Needed };

// The detector as the formats without axis vectors store it (ADSC, MarCCD, mar345, MAR300,
// mini-CBF): Slow lines of Fast pixels, seen from the sample with the goniometer axis along +fast;
// the beam's position along fast and slow in pixels from the first pixel's centre.
struct CommonFrame {
  int Fast = 0, Slow = 0;
  double BeamFast = 0, BeamSlow = 0;
  std::vector<uint16_t> Lines;
};
CommonFrame CommonImage(const Experiment &e, int k);
// The scanned angle at the start and the end of frame k in those formats (right-handed about
// +fast); false for a chi scan, which they do not place.
bool CommonScan(const Experiment &e, int k, double &start, double &end);

struct DtrekOptions {
  bool Saturn = false;   // a Saturn/Mercury CCD's header (detector "CCD_", no DTREK_VERSION)
  // Needed: no DETECTOR_NUMBER, SOURCE_, date, units, dimensions, detector gonio vector,
  // saturation or distortion lines
  Fields Header = Fields::AsInstruments;
  // The detector's fast and slow directions in d*TREK's goniometer frame: 1 its x (down the
  // simulator's rows), 2 its y (along its columns), negative the other way. The pixels are stored
  // to match.
  int Fast = 2, Slow = 1;
};
// d*TREK (".img"): 16-bit little-endian pixels after a 1024-byte header (a Saturn's full header,
// 2048 bytes). Orientation 0 only.
bool WriteDtrekScan(const Experiment &e, const std::string &prefix, int first, unsigned threads = 0,
                    const DtrekOptions &o = DtrekOptions());

struct AdscOptions {
  Fields Header = Fields::AsInstruments;   // Needed: no DATE and the other unread keys
};
// ADSC (".img"): 16-bit little-endian pixels after a 512-byte header; omega and phi scans at chi 0
// (the header places no chi axis), the other of omega and phi in PHI or OMEGA, orientation 0. The
// beam centre in mm from the detector's edge. Instruments scan upward (a positive OSC_RANGE): a
// scan that turns the other way is written as the same frames taken upward, numbered from its
// end.
bool WriteAdscScan(const Experiment &e, const std::string &prefix, int first, unsigned threads = 0,
                   const AdscOptions &o = AdscOptions());
// The ".p4p" rows that the d*TREK reader turns into a*, b*, c*: row i = -(axis i reversed).
bool WriteDtrekP4P(const std::string &path, const Crystal &x);

struct RaxisOptions {
  // Old-style header (no axis table): a phi scan, or an omega scan with Device "R-AXIS-CS".
  bool OldStyle = false;
  // The instrument's name, after the "RAXIS" that begins every file.
  std::string Device = "R-AXIS IV++";
  // Offsets of the omega, chi and phi axes in the axis table (degrees).
  double Offsets[3] = {1.5, -2.0, 3.0};
  // Byte 836, the vertical scan direction: 0 as the plates write it, 1 the other way. The lines
  // are stored in the order that it and the detector's orientation give.
  int VerticalScan = 0;
  Fields Header = Fields::AsInstruments;   // Needed: no byte-order mark, date or old scan range
};
// R-AXIS (".osc"): flat or cylindrical plate (Experiment::Det.Cylindrical), orientation 0 or 1.
// The header fills one record of the plate's line length (at least 1400 bytes, which plates
// narrower than any instrument's need).
bool WriteRaxisScan(const Experiment &e, const std::string &prefix, int first,
                    const RaxisOptions &o = RaxisOptions(), unsigned threads = 0);

struct MarCcdOptions {
  int BytesPerPixel = 2;     // 2 or 4
  bool BigEndian = false;    // header words and pixels
  bool DistanceAtStart = false;  // word 160 left 0, the distance in word 174
  // -1: an instrument whose scan turns the other way (left-handed about +fast), which the
  // header cannot tell; its angles are the right-handed ones with their signs changed.
  int Sense = 1;
  // Needed: no TIFF image directory, images-in-file or saturation words, time stamps or the
  // distance words beside the one the reader takes.
  Fields Header = Fields::AsInstruments;
};
// MarCCD (".img"): omega, chi or phi scans, orientation 0, stored as CommonImage, upward (a scan
// of the other sense numbered from its end); omega and phi beside the scan in the scan's sense,
// 2-theta and chi as the simulator has them (the header does not define their sense). The file
// is a TIFF image (its directory in the first 1024 bytes, the pixels from byte 4096) that image
// viewers open.
bool WriteMarCcdScan(const Experiment &e, const std::string &prefix, int first,
                     const MarCcdOptions &o = MarCcdOptions(), unsigned threads = 0);

struct MiniCbfOptions {
  // Write the fixed "Chi" and "Phi" lines (a header may have none; they then stand at 0).
  bool ChiPhiLines = false;
  // Needed: no Count_cutoff, Exposure_period and the other lines that the reader does not take.
  Fields Header = Fields::AsInstruments;
};
// Pilatus mini-CBF (".cbf"): omega scans, orientation 0, 2-theta 0, stored as CommonImage
// ("Oscillation_axis X, CW"); Beam_xy counts pixels along fast and slow from the corner of the
// first pixel. The detector is named by its size where a Pilatus has that size (487 x 619 a
// PILATUS 300K), else without one ("PILATUS").
bool WriteMiniCbfScan(const Experiment &e, const std::string &prefix, int first,
                      const MiniCbfOptions &o = MiniCbfOptions(), unsigned threads = 0);

struct FullCbfOptions {
  // The detector's fast and slow directions in the file's laboratory frame: 1 its x (the omega
  // axis), 2 its y, negative the other way. The default is a Pilatus's: the common description.
  int Fast = 1, Slow = -2;
};
// Full CBF (".cbf", imgCIF axes): omega or phi scans at chi 0 and 2-theta 0, orientation 0. The
// scan axis turns upward (a positive angle_increment): a scan that turns the other way is written
// as the same frames taken upward, numbered from its end.
bool WriteFullCbfScan(const Experiment &e, const std::string &prefix, int first,
                      const FullCbfOptions &o = FullCbfOptions(), unsigned threads = 0);

struct Mar345Options {
  // Needed: no "mar research" identification, binary header words beyond the size and format, or
  // keyword records that the reader does not take.
  Fields Header = Fields::AsInstruments;
};
// mar345 (".mar2300" for a plate of 2300 pixels a line, whatever its size): square plates, omega
// or phi scans, stored as CommonImage, upward; omega and phi beside the scan in the scan's sense,
// 2-theta and chi as the simulator has them.
bool WriteMar345Scan(const Experiment &e, const std::string &prefix, int first, unsigned threads = 0,
                     const Mar345Options &o = Mar345Options());
// MAR300 (".pck"): square plates, phi scans, stored as CommonImage, upward; omega as the
// simulator has it. The beam centre in mm from the plate's edge.
bool WriteMar300Scan(const Experiment &e, const std::string &prefix, int first, unsigned threads = 0);

} // namespace sim

#endif
