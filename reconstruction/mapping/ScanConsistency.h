// Whether the frames of one scan agree, as one experiment's do: the headers of its first, second
// and last frames (and of the second-to-last, where those show the last to be the odd one) give
// the same wavelength, distance, pixel size, beam centre, fixed circles, plate and scan axis, and
// scanned angles that follow one step a frame. Shared by every frame-series reader. Plain C++.
#ifndef RUVEX_SCANCONSISTENCY_H
#define RUVEX_SCANCONSISTENCY_H

#include <functional>
#include <string>
#include <vector>

namespace ScanConsistency {

// A field as the messages name it.
struct Field {
  std::string Name;     // "wavelength"
  std::string Names;    // "wavelengths"
  std::string Unit;     // "Angstrom", "degree"; empty for a code
  bool Counted = false; // the unit takes an "s" for values other than 1 and -1
  // What the frames of one scan may differ by besides the rounding of their values: read-backs of
  // the beam's energy and the detector's distance, far below what would change a volume. Angles
  // are written as set.
  double Slack = 0;
};

// One frame's value of a field, in the field's unit and the header's own sense.
struct Reading {
  double Value = 0;
  // Half a unit of the last digit that the header writes: two frames' values agree when they
  // differ by no more than the sum of theirs (and the rounding of single precision).
  double Resolution = 0;
  std::string Where; // the header's words or place: "SCAN_WAVELENGTH=0.71073", "header word 227"
};

struct Frame {
  std::string Name;
  int Index = 0;               // frames after the scan's first
  std::vector<Reading> Values; // one for each of the scan's fields
  Reading Angle;               // the scanned angle where the frame starts, degrees
  bool HasStep = false;
  Reading Step;                // the frame's own rotation, degrees, where its header gives one
  // Why its header gives no usable values, in the reader's words ("the omega offset (header byte
  // 960) is infinite"); the frame is then named for it before anything is compared.
  std::string Problem;
};

// The fields that the readers compare, as the messages name them.
inline const Field WaveLength{"wavelength", "wavelengths", "Angstrom", false, 1e-4};
inline const Field Distance{"detector distance", "detector distances", "cm", false, 1e-3};
inline const Field PixelSize{"pixel size", "pixel sizes", "cm", false};
inline const Field BeamRow{"beam centre row", "beam centre rows", "pixel", true};
inline const Field BeamColumn{"beam centre column", "beam centre columns", "pixel", true};
// The beam centre as headers that count it along x and y give it.
inline const Field BeamX{"beam centre x", "beam centre x values", "pixel", true};
inline const Field BeamY{"beam centre y", "beam centre y values", "pixel", true};
inline const Field TwoTheta{"2-theta angle", "2-theta angles", "degree", true};
inline const Field ScanAxis{"scan axis", "scan axes", "", false};
inline const Field RotationRange{"rotation range", "rotation ranges", "degree", true};
// The goniometer angles by the scan record's axis code: 1 omega, 2 phi, 3 chi.
Field Circle(int axis);

struct Scan {
  std::vector<Field> Fields;
  Field Angle;               // {"omega angle", "omega angles", "degree", true}
  Field Step;                // as the headers name it: RotationRange, "scan width", ...
  std::vector<Frame> Frames; // the frames read, in the order of their Index
};

struct Verdict {
  std::string Why;    // empty when the frames agree
  std::string Blamed; // the odd frame, or every frame read when nothing tells which ("A and C")
  bool Both = false;  // Blamed names more than one frame
  int Odd = -1;       // the odd frame's place in Scan::Frames, or -1
};

// Why the frames read disagree: "its omega angle 0 degrees (header word 168) does not follow -19
// and -18 degrees of B and C", "its wavelength 1 Angstrom (SCAN_WAVELENGTH=1) differs from
// 0.71073 Angstrom of B and C"; a frame is the odd one when the others agree without it and give
// enough to tell (two frames whose headers give their steps, or three), or when its value alone is
// no finite number. Where nothing tells, every frame read is blamed: "their wavelengths 0.71073
// and 1 Angstrom (header word 227) differ".
Verdict Compare(const Scan &scan);

// A scan about `scanAxis` (1 omega, 2 phi, 3 chi): the fields given, then the two circles that stand
// still in the order omega, phi, chi; its scanned angle, and its step as the headers name it.
Scan ScanAbout(int scanAxis, std::vector<Field> fields, const Field &step);
// A frame's values of the circles that stand still in a scan about `scanAxis`, in ScanAbout's order.
void AddFixedCircles(Frame &f, int scanAxis, const Reading &omega, const Reading &phi, const Reading &chi);

// Reads frame `index` (0 the first) of the scan into f; false when its header cannot be read,
// which leaves the frame out of the comparison.
using FrameRead = std::function<bool(int index, Frame &f)>;

// Compare for a scan of `frames` frames whose first frame is scan.Frames[0]: its second (three
// frames or more) and last frames are read, and the second-to-last where those show the last to
// be the odd one.
Verdict CompareScan(Scan scan, int frames, const FrameRead &read);

// Half a unit of the last decimal of the coarsest number with a decimal point in a header's words
// ("ROTATION=0.00 1.000" 0.005), and never less than `floor`: numbers written without a point
// ("%g" drops the zeros) tell nothing of their precision.
double Resolution(const std::string &words, double floor);

} // namespace ScanConsistency

#endif
