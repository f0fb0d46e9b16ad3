// The simulator's frames as the instruments write them: every reader that takes a format reads
// them exactly as frames that carry only the fields the readers need (of Bruker frames, only the
// records they read), so the readers take both; MarCCD frames are TIFF images that an image
// library opens; and ADSC, full-CBF and MAR instruments, which scan upward only, number the frames
// of a scan that turns the other way from its end.
// (MAR300 headers and full CBF files have no field that the readers could do without.)
#include "BrukerSimulatorOutput.h"
#include "SimulationFixture.h"
#include "VendorSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>
#include <vtkTIFFReader.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using sim::Fields;

// A three-frame omega scan that every format records.
sim::Experiment Scan()
{
  sim::Experiment e = fixture::SmallExperiment();
  e.Goni.Axis = 1;
  e.Goni.Omega = -30;
  e.Goni.Frames = 3;
  e.SubSteps = 1;
  return e;
}

vtkDiffractionImageReader *Dtrek() { return vtkRigakuDTrekReader::New(); }
vtkDiffractionImageReader *Raxis() { return vtkRigakuRAXISReader::New(); }
vtkDiffractionImageReader *Mar() { return vtkMarCCDReader::New(); }
vtkDiffractionImageReader *Bruker() { return vtkBrukerReader::New(); }

// The scan record as a reader fills it, in words, and frame 2 as it delivers it.
struct Reading {
  std::string Scan, Failure;
  unsigned Assumed = 0;   // the circles the header does not give
  int Width = 0;
  std::vector<uint32_t> Pixels;
};

Reading Read(vtkDiffractionImageReader *reader, const std::string &prefix, const char *pattern, int frames)
{
  Reading r;
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern(pattern);
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = frames;
  reader->ReadScanInfo(scan);
  if (reader->GetErrorCode() != 0) {
    r.Failure = reader->GetFailureText();
    return r;
  }
  char text[600];
  std::snprintf(text, sizeof text,
                "axis %d from %.17g by %.17g to %.17g, %d frames; 2-theta %.17g omega %.17g phi %.17g chi %.17g; "
                "%d x %d pixels of %.17g cm, %d bytes, orientation %d, %s; beam row %.17g column "
                "%.17g; %.17g cm; %.17g A; %s %s",
                scan.ScanAxis, scan.StartAngle, scan.AngleIncrement, scan.EndAngle, scan.NumberOfFrames,
                scan.TwoTheta, scan.Omega, scan.Phi, scan.Chi, scan.Rows, scan.Columns,
                scan.PixelSize, scan.BytesPerPixel, scan.DetectorOrientation,
                scan.Cylindrical ? "cylindrical" : "flat", scan.BeamCenterRow, scan.BeamCenterColumn,
                scan.SampleToDetectorDistance, scan.WaveLength, scan.Manufacturer.c_str(), scan.Format.c_str());
  r.Scan = text;
  r.Assumed = scan.AssumedAngles;
  reader->AddScan(scan);
  r.Pixels.assign(static_cast<size_t>(scan.Rows) * scan.Columns, 0);
  r.Width = reader->ReadFrame(r.Pixels.data(), 1, 0, 1);
  return r;
}

struct Format {
  const char *Name;
  const char *Pattern;
  std::function<bool(const sim::Experiment &, const std::string &, Fields)> Write;
  std::vector<std::function<vtkDiffractionImageReader *()>> Readers;
  std::function<void(sim::Experiment &)> Detector = [](sim::Experiment &) {};
};

TEST(SimulatedFrames, ReadTheSameWithTheFieldsThatOnlyInstrumentsWrite)
{
  using E = const sim::Experiment &;
  using P = const std::string &;
  const auto dtrek = [](bool saturn) {
    return [saturn](E e, P p, Fields f) {
      sim::DtrekOptions o;
      o.Saturn = saturn;
      o.Header = f;
      return sim::WriteDtrekScan(e, p, 1, 1, o);
    };
  };
  const auto raxis = [](bool oldStyle) {
    return [oldStyle](E e, P p, Fields f) {
      sim::RaxisOptions o;
      o.OldStyle = oldStyle;
      o.Header = f;
      return sim::WriteRaxisScan(e, p, 1, o, 1);
    };
  };
  const auto marccd = [](int bytes, bool big) {
    return [bytes, big](E e, P p, Fields f) {
      sim::MarCcdOptions o;
      o.BytesPerPixel = bytes;
      o.BigEndian = big;
      o.Header = f;
      return sim::WriteMarCcdScan(e, p, 1, o, 1);
    };
  };
  const auto adsc = [](E e, P p, Fields f) {
    sim::AdscOptions o;
    o.Header = f;
    return sim::WriteAdscScan(e, p, 1, 1, o);
  };
  const auto mar345 = [](E e, P p, Fields f) {
    sim::Mar345Options o;
    o.Header = f;
    return sim::WriteMar345Scan(e, p, 1, 1, o);
  };
  const auto minicbf = [](E e, P p, Fields f) {
    sim::MiniCbfOptions o;
    o.Header = f;
    return sim::WriteMiniCbfScan(e, p, 1, o, 1);
  };
  const auto bruker = [](E e, P p, Fields f) {
    sim::BrukerOptions o;
    o.FramesPerRun = 1;
    o.AllRecords = f == Fields::AsInstruments;
    return sim::WriteBrukerScan(e, p, 1, o, 1);
  };
  const auto cylindrical = [](sim::Experiment &e) { e.Det.Cylindrical = true; };
  const Format formats[] = {
    {"dtrek", "%s%03d.img", dtrek(false), {Dtrek}},
    {"saturn", "%s%03d.img", dtrek(true), {Dtrek}},
    {"adsc", "%s%03d.img", adsc, {Dtrek}},
    {"raxis", "%s%03d.osc", raxis(false), {Raxis, Dtrek}},
    {"raxis_cylindrical", "%s%03d.osc", raxis(false), {Raxis}, cylindrical},
    // Lines of 720 pixels: a header record of 1440 bytes, longer than the header's 1400.
    {"raxis_wide", "%s%03d.osc", raxis(false), {Raxis, Dtrek}, [](sim::Experiment &e) {
       e.Det.Columns = 720;
       e.Det.BeamColumn = 350.2;
     }},
    {"raxis_old", "%s%03d.osc", raxis(true), {Raxis, Dtrek}, [](sim::Experiment &e) {
       e.Goni.Axis = 2;
       e.Goni.Omega = 0;
     }},
    {"marccd", "%s%03d.img", marccd(2, false), {Mar, Dtrek}},
    {"marccd_4_big", "%s%03d.img", marccd(4, true), {Mar, Dtrek}},
    {"mar345", "%s%03d.mar2300", mar345, {Dtrek}},
    {"minicbf", "%s%03d.cbf", minicbf, {Dtrek}},
    {"bruker", "%s%04d.sfrm", bruker, {Bruker}},
  };
  for (const Format &format : formats) {
    sim::Experiment e = Scan();
    format.Detector(e);
    const std::string all = fixture::DataDir() + format.Name + "_all_";
    const std::string needed = fixture::DataDir() + format.Name + "_needed_";
    ASSERT_TRUE(format.Write(e, all, Fields::AsInstruments)) << format.Name;
    ASSERT_TRUE(format.Write(e, needed, Fields::Needed)) << format.Name;
    for (const auto &make : format.Readers) {
      vtkSmartPointer<vtkDiffractionImageReader> a = vtkSmartPointer<vtkDiffractionImageReader>::Take(make());
      vtkSmartPointer<vtkDiffractionImageReader> n = vtkSmartPointer<vtkDiffractionImageReader>::Take(make());
      const std::string which = std::string(format.Name) + " through " + a->GetClassName();
      const Reading ra = Read(a, all, format.Pattern, e.Goni.Frames);
      const Reading rn = Read(n, needed, format.Pattern, e.Goni.Frames);
      ASSERT_EQ(ra.Failure, "") << which;
      ASSERT_EQ(rn.Failure, "") << which;
      EXPECT_EQ(ra.Scan, rn.Scan) << which;
      // A circle that only the full header gives (ADSC's PHI of an omega scan) is not assumed there.
      EXPECT_EQ(ra.Assumed & ~rn.Assumed, 0u) << which;
      EXPECT_GT(ra.Width, 0) << which;
      EXPECT_EQ(ra.Width, rn.Width) << which;
      EXPECT_TRUE(ra.Pixels == rn.Pixels) << which;
    }
  }
}

// MarCCD frames are TIFF files: an image library reads their pixels, one stored line a TIFF row,
// in either byte order and depth.
TEST(SimulatedFrames, MarCcdFramesAreTiffImages)
{
  sim::Experiment e = Scan();
  e.Det.Rows = 40;      // 40 pixels a stored line, 56 lines
  e.Det.Columns = 56;
  e.Det.BeamRow = 20.5;
  e.Det.BeamColumn = 30.25;
  e.Goni.Frames = 1;
  const sim::CommonFrame stored = sim::CommonImage(e, 0);
  for (int bytes : {2, 4})
    for (bool big : {false, true}) {
      sim::MarCcdOptions o;
      o.BytesPerPixel = bytes;
      o.BigEndian = big;
      const std::string prefix =
        fixture::DataDir() + "tiff_" + std::to_string(bytes) + (big ? "_big_" : "_little_");
      ASSERT_TRUE(sim::WriteMarCcdScan(e, prefix, 1, o, 1));
      const std::string path = sim::VendorFrameName(prefix, 1, ".img");
      vtkNew<vtkTIFFReader> tiff;
      ASSERT_NE(tiff->CanReadFile(path.c_str()), 0) << path;
      tiff->SetFileName(path.c_str());
      tiff->Update();
      int d[3];
      tiff->GetOutput()->GetDimensions(d);
      ASSERT_EQ(d[0], stored.Fast) << path;
      ASSERT_EQ(d[1], stored.Slow) << path;
      ASSERT_EQ(tiff->GetOutput()->GetNumberOfScalarComponents(), 1) << path;
      size_t wrong = 0;
      for (int y = 0; y < d[1]; ++y)
        for (int x = 0; x < d[0]; ++x)
          wrong += tiff->GetOutput()->GetScalarComponentAsDouble(x, y, 0, 0) !=
                   stored.Lines[static_cast<size_t>(y) * stored.Fast + x];
      EXPECT_EQ(wrong, 0u) << path;
    }
}

// A phi scan that turns the other way from the instrument's positive sense, written as ADSC, full-CBF
// and MAR instruments write it: the same frames taken upward, numbered from the scan's end. The
// files are those of the scan that the simulator turns the other way from the far end.
TEST(SimulatedFrames, InstrumentsThatScanUpwardNumberAScanTheOtherWayFromItsEnd)
{
  sim::Experiment forward = Scan();
  forward.Goni.Axis = 2;
  forward.Goni.Omega = 0;
  forward.Goni.Phi = -10;   // three frames to -7 degrees, the instruments' sense downward
  sim::Experiment back = forward;
  back.Goni.Phi = -7;
  back.Goni.Increment = -1;
  const struct {
    const char *Name, *Extension;
    std::function<bool(const sim::Experiment &, const std::string &)> Write;
  } formats[] = {
    {"adsc", ".img", [](const sim::Experiment &e, const std::string &p) {
       return sim::WriteAdscScan(e, p, 1, 1);
     }},
    {"cbf", ".cbf", [](const sim::Experiment &e, const std::string &p) {
       return sim::WriteFullCbfScan(e, p, 1, sim::FullCbfOptions(), 1);
     }},
    // (Without the file's name, which a full MarCCD header holds.)
    {"marccd", ".img", [](const sim::Experiment &e, const std::string &p) {
       sim::MarCcdOptions o;
       o.Header = Fields::Needed;
       return sim::WriteMarCcdScan(e, p, 1, o, 1);
     }},
    {"mar345", ".mar2300", [](const sim::Experiment &e, const std::string &p) {
       return sim::WriteMar345Scan(e, p, 1, 1);
     }},
    {"mar300", ".pck", [](const sim::Experiment &e, const std::string &p) {
       return sim::WriteMar300Scan(e, p, 1, 1);
     }},
  };
  const auto bytes = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const auto &f : formats) {
    const std::string a = fixture::DataDir() + "upward_" + f.Name + "_";
    const std::string b = fixture::DataDir() + "back_" + f.Name + "_";
    ASSERT_TRUE(f.Write(forward, a)) << f.Name;
    ASSERT_TRUE(f.Write(back, b)) << f.Name;
    for (int k = 1; k <= forward.Goni.Frames; ++k) {
      const std::string written = bytes(sim::VendorFrameName(a, k, f.Extension));
      EXPECT_FALSE(written.empty()) << f.Name << " " << k;
      EXPECT_TRUE(written == bytes(sim::VendorFrameName(b, k, f.Extension))) << f.Name << " frame " << k;
    }
  }
}

} // namespace
