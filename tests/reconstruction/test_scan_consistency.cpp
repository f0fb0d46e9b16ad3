// The frames of one scan must agree: the comparison of the first, second and last frame headers,
// and every family's scan reading refusing one damaged frame by its name, the field and the frames
// it disagrees with.
#include "BrukerSimulatorOutput.h"
#include "MiniCbfWriter.h"
#include "ScanConsistency.h"
#include "SimulationFixture.h"
#include "StoeSimulatorOutput.h"
#include "VendorSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"
#include "vtkStoeReader.h"

#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ScanConsistency::Reading;

// A frame of a scan about omega: its wavelength, its scanned angle and, where given, its step.
ScanConsistency::Frame Frame(const char *name, int index, double waveLength, double angle, double step = NAN,
                             double rounding = 0.0005)
{
  ScanConsistency::Frame f;
  f.Name = name;
  f.Index = index;
  f.Values = {{waveLength, 0.000005, "W"}};
  f.Angle = {angle, rounding, "ROT"};
  f.HasStep = !std::isnan(step);
  f.Step = {step, rounding, "R"};
  return f;
}

ScanConsistency::Scan ScanOf(std::vector<ScanConsistency::Frame> frames)
{
  ScanConsistency::Scan s;
  s.Fields = {ScanConsistency::WaveLength};
  s.Angle = ScanConsistency::Circle(1);
  s.Step = ScanConsistency::RotationRange;
  s.Frames = std::move(frames);
  return s;
}

} // namespace

// The odd frame is the one the others agree without; where nothing tells, every frame read is
// named. Angles follow one step within the rounding of the digits the headers write.
TEST(ScanConsistency, TheOddFrameIsNamedWithTheFieldAndBothValues)
{
  const double nan = std::nan("");
  struct Case {
    const char *What;
    std::vector<ScanConsistency::Frame> Frames;
    const char *Blamed, *Why;
  };
  std::vector<Case> cases = {
    {"agree", {Frame("A", 0, 0.71073, 0, 1), Frame("B", 1, 0.71073, 1, 1), Frame("C", 2, 0.71073, 2, 1)}, "", ""},
    {"first wavelength",
     {Frame("A", 0, 1.5418, 0, 1), Frame("B", 1, 0.71073, 1, 1), Frame("C", 2, 0.71073, 2, 1)},
     "A",
     "its wavelength 1.5418 Angstrom (W) differs from 0.71073 Angstrom of B and C"},
    {"two frames", {Frame("A", 0, 0.71073, 0, 1), Frame("C", 1, 1.5418, 1, 1)}, "A and C",
     "their wavelengths 0.71073 and 1.5418 Angstrom (W) differ"},
    {"first angle",
     {Frame("A", 0, 0.71073, 0, 1), Frame("B", 1, 0.71073, -19, 1), Frame("C", 2, 0.71073, -18, 1)},
     "A",
     "its omega angle 0 degrees (ROT) does not follow -19 and -18 degrees of B and C"},
    {"last step", {Frame("A", 0, 0.71073, 0, 1), Frame("B", 1, 0.71073, 1, 1), Frame("C", 2, 0.71073, 2, 3)}, "C",
     "its rotation range 3 degrees (R) differs from 1 degree of A and B"},
    {"no steps to tell",
     {Frame("A", 0, 0.71073, 0), Frame("B", 1, 0.71073, 5), Frame("C", 2, 0.71073, 2)},
     "A, B and C",
     "their omega angles 0, 5 and 2 degrees (ROT) do not follow one step"},
    {"two decimals of a third of a degree",
     {Frame("A", 0, 0.71073, 0, 0.33, 0.005), Frame("B", 1, 0.71073, 0.33, 0.33, 0.005),
      Frame("C", 2, 0.71073, 0.67, 0.33, 0.005)},
     "",
     ""},
    {"the same a thousandth off",
     {Frame("A", 0, 0.71073, 0, 0.33), Frame("B", 1, 0.71073, 0.33, 0.33), Frame("C", 2, 0.71073, 0.67, 0.33)},
     "C",
     "its omega angle 0.67 degrees (ROT) does not follow 0 and 0.33 degrees of A and B"},
    // Read-backs of one setting differ in their last digits: not what a damaged header gives.
    {"wavelength read back 5e-5 Angstrom off",
     {Frame("A", 0, 0.71073, 0, 1), Frame("B", 1, 0.71078, 1, 1), Frame("C", 2, 0.71073, 2, 1)}, "", ""},
    {"wavelength 2e-4 Angstrom off",
     {Frame("A", 0, 0.71073, 0, 1), Frame("B", 1, 0.71093, 1, 1), Frame("C", 2, 0.71073, 2, 1)},
     "B",
     "its wavelength 0.71093 Angstrom (W) differs from 0.71073 Angstrom of A and C"},
    {"last angle no number",
     {Frame("A", 0, 0.71073, 0, 1), Frame("B", 1, 0.71073, 1, 1), Frame("C", 2, 0.71073, nan, 1)},
     "C",
     "its omega angle (ROT) is not a number"},
    // A value that is no finite number is the odd one even where two frames tell nothing else.
    {"two frames, one infinite", {Frame("A", 0, 0.71073, 0, 1), Frame("C", 1, 0.71073, -HUGE_VAL, 1)}, "C",
     "its omega angle (ROT) is infinite"},
  };
  ScanConsistency::Frame unusable = Frame("B", 1, 0.71073, 1, 1);
  unusable.Problem = "the omega offset (header byte 960) is infinite";
  cases.push_back({"a frame unusable in itself", {Frame("A", 0, 1.5418, 0, 1), unusable, Frame("C", 2, 0.71073, 2, 1)},
                   "B", "the omega offset (header byte 960) is infinite"});
  for (const auto &c : cases) {
    const ScanConsistency::Verdict v = ScanConsistency::Compare(ScanOf(c.Frames));
    EXPECT_EQ(v.Why, c.Why) << c.What;
    EXPECT_EQ(v.Blamed, c.Blamed) << c.What;
    EXPECT_EQ(v.Both, std::string(c.Blamed).find(' ') != std::string::npos) << c.What;
  }

  EXPECT_EQ(ScanConsistency::Resolution("ROTATION=0.00 1.000 0.33", 0.0005), 0.005);
  EXPECT_EQ(ScanConsistency::Resolution("ROTATION=-20 -19 1", 0.0005), 0.0005);
  EXPECT_NEAR(ScanConsistency::Resolution("Start_angle 1.5e-3 deg.", 1e-9), 5e-5, 1e-15);
  EXPECT_EQ(ScanConsistency::Resolution("header word 168", 0.0005), 0.0005);
}

// The second and the last frame are read; the second-to-last only where the others show the last
// to be the odd one, and it is then named beside it.
TEST(ScanConsistency, TheSecondToLastTellsAboutTheLast)
{
  for (const bool lastOdd : {false, true}) {
    std::vector<int> read;
    const auto frame = [&read, lastOdd](int index, ScanConsistency::Frame &f) {
      read.push_back(index);
      const std::string name = "f" + std::to_string(index);
      f = Frame(name.c_str(), index, 0.71073, index == 9 && lastOdd ? 0 : index, 1);
      return true;
    };
    ScanConsistency::Scan s = ScanOf({Frame("f0", 0, 0.71073, 0, 1)});
    const ScanConsistency::Verdict v = ScanConsistency::CompareScan(s, 10, frame);
    EXPECT_EQ(read, lastOdd ? std::vector<int>({1, 9, 8}) : std::vector<int>({1, 9}));
    EXPECT_EQ(v.Why, lastOdd ? "its omega angle 0 degrees (ROT) does not follow 1 and 8 degrees of f1 and f8" : "");
  }
}

namespace {

// RaxisDtrek: R-AXIS plates through the d*TREK reader.
enum class Family { Bruker, MarCcd, Dtrek, Adsc, MiniCbf, Raxis, RaxisDtrek, Stoe };

std::string ReadAll(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const std::string &bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

using Damage = std::function<void(const std::string &)>;

// Bytes of a 32-bit word, little- or big-endian, at a byte offset.
Damage Word(size_t at, uint32_t v, bool big)
{
  return [=](const std::string &path) {
    std::string b = ReadAll(path);
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
    WriteAll(path, b);
  };
}

Damage BigFloat(size_t at, float f)
{
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return Word(at, u, true);
}

Damage LittleDouble(size_t at, double d)
{
  return [=](const std::string &path) {
    std::string b = ReadAll(path);
    std::memcpy(&b[at], &d, 8);
    WriteAll(path, b);
  };
}

// Record i of a Bruker header given another value.
Damage Record(int i, const std::string &value)
{
  return [=](const std::string &path) {
    std::string b = ReadAll(path);
    b.replace(80 * i + 8, 72, value + std::string(72 - value.size(), ' '));
    WriteAll(path, b);
  };
}

// The value of "KEY=value;" in an SMV header, the padding after the closing brace keeping the
// header's length.
Damage Key(const std::string &key, const std::string &value)
{
  return [=](const std::string &path) {
    std::string b = ReadAll(path);
    const size_t at = b.find("\n" + key + "=") + 1, end = b.find(';', at);
    const std::string line = key + "=" + value;
    const long grow = long(line.size()) - long(end - at);
    b.replace(at, end - at, line);
    const size_t padding = b.find("}\n") + 2;
    if (grow > 0)
      b.erase(padding, size_t(grow));
    else
      b.insert(padding, size_t(-grow), ' ');
    WriteAll(path, b);
  };
}

// A mini-CBF header line that begins with `key` written anew.
Damage Line(const std::string &key, const std::string &line)
{
  return [=](const std::string &path) {
    std::string b = ReadAll(path);
    const size_t at = b.find("# " + key) + 2;
    b.replace(at, b.find('\r', at) - at, line);
    WriteAll(path, b);
  };
}

// The simulated crystal's scan in the family's files, and its frames' names.
struct Series {
  Family Kind;
  std::string Prefix;
  int Frames;

  std::string Name(int k) const
  {
    switch (Kind) {
    case Family::Bruker: return sim::BrukerFrameName(Prefix, k);
    case Family::Stoe: return sim::StoeFrameName(Prefix, k);
    case Family::MiniCbf: return sim::VendorFrameName(Prefix, k, ".cbf");
    case Family::Raxis:
    case Family::RaxisDtrek: return sim::VendorFrameName(Prefix, k, ".osc");
    default: return sim::VendorFrameName(Prefix, k, ".img");
    }
  }

  bool Write() const
  {
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Frames = Frames;
    e.SubSteps = 1;
    switch (Kind) {
    case Family::Bruker: return sim::WriteBrukerScan(e, Prefix, 1, sim::BrukerOptions());
    case Family::MarCcd: return sim::WriteMarCcdScan(e, Prefix, 1);
    case Family::Dtrek: return sim::WriteDtrekScan(e, Prefix, 1);
    case Family::Adsc: return sim::WriteAdscScan(e, Prefix, 1);
    case Family::MiniCbf: return sim::WriteMiniCbfScan(e, Prefix, 1);
    case Family::Raxis:
    case Family::RaxisDtrek: return sim::WriteRaxisScan(e, Prefix, 1);
    case Family::Stoe: {
      sim::StoeExperiment stoe;
      stoe.Xtal = e.Xtal;
      stoe.Geo.Width = stoe.Geo.Height = 64;
      stoe.Geo.X1 = stoe.Geo.Y1 = 63;
      stoe.Geo.Frames = Frames;
      stoe.SubSteps = 1;
      return sim::WriteStoeScan(stoe, Prefix, 1, sim::StoeOptions());
    }
    }
    return false;
  }

  // How its scan reading ends: the refusal's text, or empty.
  std::string Refusal() const
  {
    if (Kind == Family::Stoe) {
      fixture::RecordingReporter reporter;
      vtkNew<vtkStoeReader> reader;
      reader->AddScan(Prefix.c_str(), 1, Frames, "%s%06d.xi");
      reader->UpdateInformation();
      return reporter.Texts.empty() ? std::string() : reporter.Texts[0];
    }
    vtkSmartPointer<vtkDiffractionImageReader> reader;
    const char *pattern = "%s%03d.img";
    switch (Kind) {
    case Family::Bruker: reader = vtkSmartPointer<vtkBrukerReader>::New(); pattern = "%s%04d.sfrm"; break;
    case Family::MarCcd: reader = vtkSmartPointer<vtkMarCCDReader>::New(); break;
    case Family::Raxis: reader = vtkSmartPointer<vtkRigakuRAXISReader>::New(); pattern = "%s%03d.osc"; break;
    case Family::RaxisDtrek: reader = vtkSmartPointer<vtkRigakuDTrekReader>::New(); pattern = "%s%03d.osc"; break;
    case Family::MiniCbf: pattern = "%s%03d.cbf"; [[fallthrough]];
    default: reader = vtkSmartPointer<vtkRigakuDTrekReader>::New(); break;
    }
    ScanStruct scan;
    scan.SetFilePrefix(Prefix.c_str());
    scan.SetFilePattern(pattern);
    scan.FirstFrameOnDisk = scan.FirstFrame = 1;
    scan.LastFrameOnDisk = scan.LastFrame = Frames;
    delete reader->ReadScanInfo(scan);
    return reader->GetErrorCode() ? reader->GetFailureText() : std::string();
  }
};

} // namespace

// One header field of the first, the second or the last frame damaged to a value an instrument
// could have: the scan is refused, the damaged frame named first with the field, beside the frames
// it disagrees with; of two frames, both are named. Undamaged series read.
TEST(ScanConsistency, EveryFamilyRefusesOneDamagedFrame)
{
  constexpr size_t Stoe = fixture::StoeLayout::HeaderBlock;
  const auto stoeBeam = [](const std::string &path) {
    Word(Stoe + 28, 40, false)(path);
    Word(Stoe + 36, 40, false)(path);
  };
  const struct {
    Family Kind;
    const char *Field; // the field as the refusal names it; empty: undamaged
    Damage Change;
  } rows[] = {
    {Family::Bruker, "", nullptr},
    {Family::Bruker, "omega angle", Record(33, "37.000000")},
    {Family::Bruker, "beam centre x", Record(54, "40.000000 40.000000")},
    {Family::Bruker, "detector distance", Record(55, "6.500000")},
    {Family::Bruker, "wavelength", Record(63, "1.54180")},
    {Family::Bruker, "pixel size", Record(78, "CCD-PXL-KAF2 100 0.8")},
    {Family::MarCcd, "", nullptr},
    {Family::MarCcd, "omega angle", Word(1024 + 4 * 168, 37000, false)},
    {Family::MarCcd, "beam centre x", Word(1024 + 4 * 161, 40000, false)},
    {Family::MarCcd, "detector distance", Word(1024 + 4 * 160, 65000, false)},
    {Family::MarCcd, "wavelength", Word(1024 + 4 * 227, 154180, false)},
    {Family::MarCcd, "pixel size", Word(1024 + 4 * 193, 600000, false)},
    {Family::Dtrek, "", nullptr},
    {Family::Dtrek, "omega angle", Key("ROTATION", "37 38 1 10 0 0 1 1 1 1")},
    {Family::Dtrek, "beam centre row", Key("RX_SPATIAL_BEAM_POSITION", "40 40")},
    {Family::Dtrek, "detector distance", Key("RX_GONIO_VALUES", "0 0 0 65 -0")},
    {Family::Dtrek, "wavelength", Key("SCAN_WAVELENGTH", "1.5418")},
    {Family::Dtrek, "pixel size", Key("RX_DETECTOR_SIZE", "80 80")},
    {Family::Adsc, "", nullptr},
    {Family::Adsc, "omega angle", Key("OSC_START", "37")},
    {Family::Adsc, "beam centre column", Key("BEAM_CENTER_X", "4")},
    {Family::Adsc, "detector distance", Key("DISTANCE", "65")},
    {Family::Adsc, "wavelength", Key("WAVELENGTH", "1.5418")},
    {Family::Adsc, "pixel size", Key("PIXEL_SIZE", "0.6")},
    {Family::MiniCbf, "", nullptr},
    {Family::MiniCbf, "omega angle", Line("Start_angle", "Start_angle 37 deg.")},
    {Family::MiniCbf, "beam centre row", Line("Beam_xy", "Beam_xy (40, 40) pixels")},
    {Family::MiniCbf, "detector distance", Line("Detector_distance", "Detector_distance 0.065 m")},
    {Family::MiniCbf, "wavelength", Line("Wavelength", "Wavelength 1.5418 A")},
    {Family::MiniCbf, "pixel size", Line("Pixel_size", "Pixel_size 6e-4 m x 6e-4 m")},
    {Family::Raxis, "", nullptr},
    {Family::Raxis, "omega angle", [](const std::string &p) { BigFloat(920, 37)(p); BigFloat(940, 38)(p); }},
    {Family::Raxis, "beam centre column", BigFloat(540, 40)},
    {Family::Raxis, "detector distance", BigFloat(344, 65)},
    {Family::Raxis, "wavelength", BigFloat(292, 1.5418f)},
    {Family::Raxis, "pixel size", BigFloat(776, 0.6f)},
    {Family::Raxis, "cylindrical flag", Word(448, 1, true)},
    {Family::Raxis, "vertical scan direction", Word(836, 1, true)},
    {Family::Stoe, "", nullptr},
    {Family::Stoe, "omega angle", LittleDouble(Stoe + 200, 37)},
    {Family::Stoe, "beam centre column", stoeBeam},
    {Family::Stoe, "detector distance", LittleDouble(Stoe + 176, 65)},
    {Family::Stoe, "wavelength", LittleDouble(Stoe + 152, 1.5418)},
    {Family::Stoe, "pixel size", LittleDouble(Stoe + 184, 0.6)},
  };
  int n = 0;
  for (const auto &row : rows)
    for (const int frames : {3, 2})
      for (int damaged = 1; damaged <= frames; ++damaged) {
        if (!row.Change && damaged > 1)
          continue;
        const Series series{row.Kind, fixture::DataDir() + "agree" + std::to_string(++n) + "_", frames};
        ASSERT_TRUE(series.Write()) << n;
        if (row.Change)
          row.Change(series.Name(damaged));
        const std::string text = series.Refusal();
        const std::string what = std::to_string(int(row.Kind)) + " " + row.Field + " of frame " +
                                 std::to_string(damaged) + " of " + std::to_string(frames) + ": " + text;
        if (!row.Change) {
          EXPECT_EQ(text, "") << what;
          continue;
        }
        const bool stoe = row.Kind == Family::Stoe;
        if (frames == 3) {
          const std::string lead = stoe ? "Cannot use the Stoe frame " : "Unusable geometry in the header of ";
          EXPECT_EQ(text.rfind(lead + series.Name(damaged) + ": its " + row.Field + " ", 0), 0u) << what;
        } else {
          const std::string lead = stoe ? "Cannot use the Stoe frames " : "Unusable geometry in the headers of ";
          const std::string plural = row.Field + std::string(row.Field == std::string("beam centre x") ? " values" : "s");
          EXPECT_EQ(text.rfind(lead + series.Name(1) + " and " + series.Name(2) + ": their " + plural + " ", 0), 0u)
            << what;
        }
        for (int k = 1; k <= frames; ++k)
          EXPECT_NE(text.find(series.Name(k)), std::string::npos) << what;
      }
}

// Of a longer scan, a last frame off the step is told by the second-to-last frame beside it.
TEST(ScanConsistency, TheLastOfALongerScanIsToldByItsNeighbour)
{
  const Series series{Family::MarCcd, fixture::DataDir() + "agree_long_", 6};
  ASSERT_TRUE(series.Write());
  Word(1024 + 4 * 168, 37000, false)(series.Name(6));
  EXPECT_EQ(series.Refusal(), "Unusable geometry in the header of " + series.Name(6) +
                                ": its omega angle 37 degrees (header word 168) does not follow 1 and 4 degrees of " +
                                series.Name(2) + " and " + series.Name(5));
}

// R-AXIS plates through the d*TREK reader, which takes flat plates only: a scan of cylindrical
// plates whose first plate says that it is flat is refused for that flag, not read as flat
// plates; a plate whose lines run the other way is named with the words that say so.
TEST(ScanConsistency, RaxisPlatesThroughTheDtrekReaderNameTheirShapeAndDirection)
{
  const struct {
    bool Cylindrical;
    int Damaged;
    Damage Change;
    const char *Why;
    int Others[2];
  } rows[] = {
    {true, 1, Word(448, 0, true), "its cylindrical flag 0 (header byte 448) differs from 1 of ", {2, 3}},
    {false, 3, Word(836, 1, true), "its detector orientation 0 (header bytes 832 and 836) differs from 1 of ", {1, 2}},
  };
  int n = 0;
  for (const auto &row : rows) {
    sim::Experiment e = fixture::SmallExperiment();
    e.Det.Cylindrical = row.Cylindrical;
    e.Goni.Frames = 3;
    e.SubSteps = 1;
    const Series series{Family::RaxisDtrek, fixture::DataDir() + "plates" + std::to_string(++n) + "_", 3};
    ASSERT_TRUE(sim::WriteRaxisScan(e, series.Prefix, 1));
    row.Change(series.Name(row.Damaged));
    EXPECT_EQ(series.Refusal(), "Unusable geometry in the header of " + series.Name(row.Damaged) + ": " + row.Why +
                                  series.Name(row.Others[0]) + " and " + series.Name(row.Others[1]));
  }
}

// Angles whose sense the reading turns (an ADSC or MAR phi, a d*TREK omega, an R-AXIS phi),
// scanned or standing beside the scan, are quoted in the header's own sense: the damaged frame's value as its words
// give it, beside the others' as theirs do.
TEST(ScanConsistency, AnglesAreQuotedAsTheHeadersWriteThem)
{
  const struct {
    Family Kind;
    int Axis;
    double Omega, Phi;
    Damage Change;
    const char *Why;
  } rows[] = {
    {Family::Adsc, 2, 0, 10, Key("OSC_START", "37"), "its phi angle 37 degrees (OSC_START=37) does not follow -13 and -12 degrees"},
    {Family::Adsc, 1, 0, -35, Key("PHI", "40"), "its phi angle 40 degrees (PHI=40) differs from 35 degrees"},
    {Family::Dtrek, 2, 10, 20, Key("CRYSTAL_GONIO_VALUES", "5 0 20"),
     "its omega angle 5 degrees (CRYSTAL_GONIO_VALUES=5 0 20) differs from -10 degrees"},
    {Family::Raxis, 1, 0, 20, [](const std::string &p) { BigFloat(928, -30)(p); BigFloat(948, -30)(p); },
     "its phi angle -27 degrees (phi start -30, end -30 and offset 3 degrees, header bytes 928, 948 and 968) "
     "differs from -20 degrees"},
  };
  int n = 0;
  for (const auto &row : rows) {
    sim::Experiment e = fixture::SmallExperiment();
    e.Goni.Axis = row.Axis;
    e.Goni.Omega = row.Omega;
    e.Goni.Phi = row.Phi;
    e.Goni.Frames = 3;
    e.SubSteps = 1;
    const Series series{row.Kind, fixture::DataDir() + "sense" + std::to_string(++n) + "_", 3};
    ASSERT_TRUE(row.Kind == Family::Adsc    ? sim::WriteAdscScan(e, series.Prefix, 1)
                : row.Kind == Family::Raxis ? sim::WriteRaxisScan(e, series.Prefix, 1)
                                            : sim::WriteDtrekScan(e, series.Prefix, 1));
    row.Change(series.Name(3));
    EXPECT_EQ(series.Refusal(), "Unusable geometry in the header of " + series.Name(3) + ": " + row.Why + " of " +
                                  series.Name(1) + " and " + series.Name(2));
  }
}

// The chi axis that a d*TREK header's goniometer vectors give turns the whole scan: a first frame
// whose vectors put it elsewhere is named for it, not taken for every frame.
TEST(ScanConsistency, TheChiAxisOfTheFirstFrameIsComparedToo)
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = 3;
  e.Goni.Chi = 20;
  e.Goni.Frames = 3;
  e.SubSteps = 1;
  const Series series{Family::Dtrek, fixture::DataDir() + "chi_axis_", 3};
  ASSERT_TRUE(sim::WriteDtrekScan(e, series.Prefix, 1));
  Key("CRYSTAL_GONIO_VECTORS", "1 0 0 0 1 0 1 0 0")(series.Name(1));
  EXPECT_EQ(series.Refusal(), "Unusable geometry in the header of " + series.Name(1) +
                                ": its chi axis y 1 (CRYSTAL_GONIO_VECTORS=1 0 0 0 1 0 1 0 0) differs from 0 of " +
                                series.Name(2) + " and " + series.Name(3));
}
