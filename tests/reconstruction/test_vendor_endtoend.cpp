// Whole reconstructions from simulated d*TREK, Saturn, ADSC, mini-CBF, mar345, MAR300 and flat
// R-AXIS (through the d*TREK reader), R-AXIS (flat and cylindrical) and MarCCD (through both
// readers) frame series of a known crystal, with wide frames (2 degrees) so that half a frame's
// rotation would show: the peaks must lie at integer Miller indices through the reader's own a*,
// b*, c*, at the 2-theta of the simulated crystal's lattice points, and where the lattice puts
// them. The formats without axis vectors are written from their common description
// (sim::CommonImage), one scan per circle the format places, with the other of omega and phi beside
// it where the header gives one; d*TREK and Saturn detectors in several arrangements of their
// fast and slow directions.
#include "BrukerSimulatorOutput.h"
#include "SimulationFixture.h"
#include "VolumeChecks.h"
#include "VendorSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstdio>

namespace {

enum class Family { Dtrek, Saturn, Adsc, MiniCbf, FullCbf, Mar345, Mar300, Raxis, RaxisDtrek, MarCcd };

struct Scenario {
  const char *Name;
  Family Kind;
  int Axis;
  double Omega, Phi, Chi, TwoTheta;
  double Increment;
  int Orientation;
  bool Cylindrical;
  sim::RaxisOptions Raxis;
  sim::MarCcdOptions Mar;
  // MarCCD frames through the d*TREK reader (the frame library) rather than the MarCCD reader.
  bool MarThroughDtrek = false;
  sim::FullCbfOptions Cbf = sim::FullCbfOptions();
  // d*TREK and Saturn: the detector's fast and slow directions (the Saturn flag is the family's).
  sim::DtrekOptions Dtrek = sim::DtrekOptions();
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.Name; }

sim::RaxisOptions OldStyle(const char *device)
{
  sim::RaxisOptions o;
  o.OldStyle = true;
  o.Device = device;
  return o;
}

sim::MarCcdOptions Mar(int bytes, bool big, bool distanceAtStart)
{
  sim::MarCcdOptions o;
  o.BytesPerPixel = bytes;
  o.BigEndian = big;
  o.DistanceAtStart = distanceAtStart;
  return o;
}

sim::DtrekOptions Vectors(int fast, int slow)
{
  sim::DtrekOptions o;
  o.Fast = fast;
  o.Slow = slow;
  return o;
}

sim::FullCbfOptions Cbf(int fast, int slow)
{
  sim::FullCbfOptions o;
  o.Fast = fast;
  o.Slow = slow;
  return o;
}

sim::Experiment ExperimentOf(const Scenario &sc)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = sc.Axis;
  e.Goni.Omega = sc.Omega;
  e.Goni.Phi = sc.Phi;
  e.Goni.Chi = sc.Chi;
  e.Goni.Increment = sc.Increment;
  e.Goni.Frames = static_cast<int>(std::lround(90 / std::fabs(sc.Increment)));
  e.Det.TwoTheta = sc.TwoTheta;
  e.Det.Orientation = sc.Orientation;
  e.Det.Cylindrical = sc.Cylindrical;
  e.SubSteps = 8;
  return e;
}

// Writes the series and reads it as the frame-reader dialog does; null (with a failure) when
// anything goes wrong.
vtkSmartPointer<vtkDiffractionImageReader> Reconstruct(const Scenario &sc, const sim::Experiment &e)
{
  const std::string prefix = fixture::DataDir() + sc.Name + "_";
  vtkSmartPointer<vtkDiffractionImageReader> reader;
  const char *pattern = nullptr;
  bool written = false;
  switch (sc.Kind) {
  case Family::Dtrek:
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.img";
    written = sim::WriteDtrekScan(e, prefix, 1, 0, sc.Dtrek) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::Saturn: {
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.img";
    sim::DtrekOptions saturn = sc.Dtrek;
    saturn.Saturn = true;
    written = sim::WriteDtrekScan(e, prefix, 1, 0, saturn) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  }
  case Family::FullCbf:
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.cbf";
    written = sim::WriteFullCbfScan(e, prefix, 1, sc.Cbf) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::Mar345:
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.mar2300";
    written = sim::WriteMar345Scan(e, prefix, 1) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::Mar300:
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.pck";
    written = sim::WriteMar300Scan(e, prefix, 1) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::Adsc:
    // ADSC frames through the d*TREK reader, which takes any frame the frame library reads.
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.img";
    written = sim::WriteAdscScan(e, prefix, 1) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::MiniCbf:
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.cbf";
    written = sim::WriteMiniCbfScan(e, prefix, 1) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::RaxisDtrek:
    // Flat R-AXIS plates through the d*TREK reader, which reads them as the R-AXIS reader does.
    reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
    pattern = "%s%03d.osc";
    written = sim::WriteRaxisScan(e, prefix, 1, sc.Raxis) && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::Raxis:
    reader = vtkSmartPointer<vtkRigakuRAXISReader>::New();
    pattern = "%s%03d.osc";
    written = sim::WriteRaxisScan(e, prefix, 1, sc.Raxis) && sim::WriteP4P(prefix + ".p4p", e.Xtal);
    break;
  case Family::MarCcd:
    pattern = "%s%03d.img";
    written = sim::WriteMarCcdScan(e, prefix, 1, sc.Mar);
    if (sc.MarThroughDtrek) {
      reader = vtkSmartPointer<vtkRigakuDTrekReader>::New();
      written = written && sim::WriteDtrekP4P(prefix + ".p4p", e.Xtal);
    } else {
      reader = vtkSmartPointer<vtkMarCCDReader>::New();
      written = written && sim::WriteP4P(prefix + ".p4p", e.Xtal);
    }
    break;
  }
  EXPECT_TRUE(written);
  if (!written)
    return nullptr;
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern(pattern);
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = e.Goni.Frames;
  EXPECT_EQ(reader->ReadScanInfo(scan), nullptr);
  EXPECT_EQ(reader->GetErrorCode(), 0u);
  EXPECT_EQ(scan.Cylindrical, sc.Cylindrical);
  reader->AddScan(scan);
  EXPECT_TRUE(reader->ReadOrientationMatrix((prefix + ".p4p").c_str()));
  reader->MaxFrameOffsetAngle = 0;
  reader->TargetVolumeSize = 128;
  reader->Update();
  EXPECT_EQ(reader->GetErrorCode(), 0u);
  return reader->GetErrorCode() == 0 ? reader : nullptr;
}

class VendorEndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(VendorEndToEnd, PeaksAtIntegerHklAndTheSimulatedTwoTheta)
{
  const Scenario &sc = GetParam();
  const sim::Experiment e = ExperimentOf(sc);
  fixture::RecordingReporter reporter;
  vtkSmartPointer<vtkDiffractionImageReader> reader = Reconstruct(sc, e);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reporter.Texts.empty());
  // A frame of 2 degrees places a peak up to a degree from its point (up to 0.15 in [h,k,l]
  // here); on average over the peaks it sits on it, where half a frame would turn them all.
  const fixture::PeakCheck check =
    fixture::CheckPeaks(reader.GetPointer(), reader->GetOutput(), e.Xtal, e.WaveLength, e.Background);
  EXPECT_GE(check.Peaks, 10u);
  EXPECT_GE(check.Measured, 5u);
  EXPECT_LE(check.WorstHkl, 0.15);
  EXPECT_LE(check.WorstTwoTheta, 0.05);
  const double turned = fixture::TurnAboutScanAxis(reader.GetPointer(), reader->GetOutput(), e, e.Background);
  EXPECT_LT(std::fabs(turned), 0.25) << "peaks turned about the scan axis by " << turned << " degrees";
}

const sim::RaxisOptions Table;
const sim::MarCcdOptions Plain;

INSTANTIATE_TEST_SUITE_P(
  Series, VendorEndToEnd,
  ::testing::Values(
    Scenario{"dtrek_omega", Family::Dtrek, 1, -30, 10, 5, 0, 2.0, 0, false, Table, Plain},
    Scenario{"dtrek_phi", Family::Dtrek, 2, 20, 0, 35, 20, 2.0, 0, false, Table, Plain},
    Scenario{"dtrek_chi", Family::Dtrek, 3, 70, 60, -40, 0, -1.0, 0, false, Table, Plain},
    Scenario{"saturn_omega", Family::Saturn, 1, -30, 10, 5, 0, 2.0, 0, false, Table, Plain},
    Scenario{"saturn_phi", Family::Saturn, 2, 20, 0, 35, 20, 2.0, 0, false, Table, Plain},
    Scenario{"saturn_chi", Family::Saturn, 3, 70, 60, -40, 0, -1.0, 0, false, Table, Plain},
    // Detectors whose fast direction runs along d*TREK's x, in either sense; omega scans up and down.
    Scenario{"dtrek_omega_fast_x", Family::Dtrek, 1, -30, 10, 5, 0, 2.0, 0, false, Table, Plain, false,
             sim::FullCbfOptions(), Vectors(1, 2)},
    Scenario{"saturn_omega_up", Family::Saturn, 1, 40, 10, 5, 0, -2.0, 0, false, Table, Plain, false,
             sim::FullCbfOptions(), Vectors(-1, -2)},
    Scenario{"saturn_phi_mirrored", Family::Saturn, 2, 20, 0, 35, 20, 2.0, 0, false, Table, Plain, false,
             sim::FullCbfOptions(), Vectors(-2, 1)},
    Scenario{"adsc_omega", Family::Adsc, 1, -30, 0, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"adsc_phi", Family::Adsc, 2, 0, 10, 0, 0, -1.0, 0, false, Table, Plain},
    // The other of omega and phi beside the scan.
    Scenario{"adsc_omega_phi35", Family::Adsc, 1, -30, 35, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"adsc_phi_omega25", Family::Adsc, 2, 25, 10, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"minicbf_omega", Family::MiniCbf, 1, -30, 0, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"minicbf_omega_down", Family::MiniCbf, 1, 60, 0, 0, 0, -1.0, 0, false, Table, Plain},
    // Full CBF: the detector's directions in every arrangement the axes can give.
    Scenario{"fullcbf_omega", Family::FullCbf, 1, -30, 10, 0, 0, 2.0, 0, false, Table, Plain, false, Cbf(1, -2)},
    Scenario{"fullcbf_omega_mirrored", Family::FullCbf, 1, -30, 10, 0, 0, 2.0, 0, false, Table, Plain, false, Cbf(1, 2)},
    Scenario{"fullcbf_phi", Family::FullCbf, 2, 25, 20, 0, 0, 2.0, 0, false, Table, Plain, false, Cbf(2, 1)},
    Scenario{"fullcbf_phi_down", Family::FullCbf, 2, -15, 50, 0, 0, -1.0, 0, false, Table, Plain, false, Cbf(-2, -1)},
    Scenario{"mar345_phi", Family::Mar345, 2, 0, 40, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"mar345_omega", Family::Mar345, 1, -30, 0, 0, 0, -1.0, 0, false, Table, Plain},
    Scenario{"mar345_omega_phi35", Family::Mar345, 1, -30, 35, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"mar300_phi", Family::Mar300, 2, 0, -20, 0, 0, 2.0, 0, false, Table, Plain},
    Scenario{"mar300_phi_omega20", Family::Mar300, 2, 20, 30, 0, 0, -2.0, 0, false, Table, Plain},
    Scenario{"raxis_dtrek_omega", Family::RaxisDtrek, 1, -30, 10, 5, 0, 2.0, 0, false, Table, Plain},
    Scenario{"raxis_dtrek_phi", Family::RaxisDtrek, 2, 20, 0, 35, 20, 2.0, 1, false, Table, Plain},
    Scenario{"raxis_dtrek_chi", Family::RaxisDtrek, 3, 70, 60, -40, 0, -1.0, 0, false, Table, Plain},
    Scenario{"raxis_dtrek_phi_old", Family::RaxisDtrek, 2, 20, 0, 35, 0, -2.0, 1, false,
             OldStyle("R-AXIS IV"), Plain},
    Scenario{"raxis_dtrek_omega_old", Family::RaxisDtrek, 1, -30, 10, 5, 0, 2.0, 0, false,
             OldStyle("R-AXIS-CS"), Plain},
    Scenario{"raxis_flat_phi", Family::Raxis, 2, 20, 0, 35, 0, 2.0, 1, false, Table, Plain},
    Scenario{"raxis_flat_omega_old", Family::Raxis, 1, -30, 10, 5, 0, 2.0, 0, false,
             OldStyle("R-AXIS-CS"), Plain},
    Scenario{"raxis_flat_phi_old", Family::Raxis, 2, 20, 0, 35, 0, -2.0, 0, false,
             OldStyle("R-AXIS IV"), Plain},
    Scenario{"raxis_cyl_omega", Family::Raxis, 1, -30, 10, 5, 25, 2.0, 0, true, Table, Plain},
    Scenario{"raxis_cyl_phi", Family::Raxis, 2, 20, 0, 35, -15, 2.0, 1, true, Table, Plain},
    Scenario{"raxis_cyl_chi", Family::Raxis, 3, 70, 60, -40, 0, -2.0, 0, true, Table, Plain},
    Scenario{"marccd_omega", Family::MarCcd, 1, -30, 0, 0, 0, 2.0, 0, false, Table, Mar(2, false, false)},
    Scenario{"marccd_phi", Family::MarCcd, 2, 0, 20, 0, 0, 2.0, 0, false, Table, Mar(4, true, true)},
    Scenario{"marccd_phi_down", Family::MarCcd, 2, 0, 70, 0, 0, -1.0, 0, false, Table, Mar(2, false, false)},
    Scenario{"marccd_dtrek_omega", Family::MarCcd, 1, -30, 0, 0, 0, 2.0, 0, false, Table, Mar(2, false, false), true},
    Scenario{"marccd_dtrek_phi", Family::MarCcd, 2, 0, 20, 0, 0, -2.0, 0, false, Table, Mar(4, true, true), true},
    Scenario{"marccd_omega_phi35", Family::MarCcd, 1, -30, 35, 0, 0, 2.0, 0, false, Table, Mar(2, false, false)},
    Scenario{"marccd_dtrek_omega_phi35", Family::MarCcd, 1, -30, 35, 0, 0, 2.0, 0, false, Table, Mar(2, false, false),
             true},
    Scenario{"marccd_phi_omega20", Family::MarCcd, 2, 20, 10, 0, 0, 2.0, 0, false, Table, Mar(2, false, false)}),
  [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.Name); });

} // namespace
