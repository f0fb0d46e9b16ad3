// Values of the experiment geometry that an instrument can have: the frame-series readers and the
// volume file refuse anything outside them. Lengths in centimetres, the wavelength in Angstrom,
// angles in degrees, the beam centre and frame sizes in pixels.
#ifndef RUVEX_INSTRUMENTLIMITS_H
#define RUVEX_INSTRUMENTLIMITS_H

namespace InstrumentLimits {

constexpr double MinWaveLength = 0.01, MaxWaveLength = 20;   // Angstrom
constexpr double MinDistance = 0.1, MaxDistance = 1000;      // cm, sample to detector
constexpr double MinPixelSize = 1e-4, MaxPixelSize = 1;      // cm
constexpr double MinIncrement = 1e-4, MaxIncrement = 180;    // degrees a frame
constexpr double MaxAngle = 36000;                           // degrees, any goniometer angle
// Lengths of a*, b*, c* (1/Angstrom): cell edges of 0.01 to 10000 Angstrom.
constexpr double MinReciprocalAxis = 1e-4, MaxReciprocalAxis = 100;
// The beam centre may lie off the detector, but not more than this many detector widths (or
// heights) beyond its edge.
constexpr double MaxBeamCentreOffDetector = 10;
// Rows and columns a frame has at least.
constexpr int MinFrameSide = 17;

} // namespace InstrumentLimits

#endif
