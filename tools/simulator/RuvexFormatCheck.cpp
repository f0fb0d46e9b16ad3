// ruvex-format-check: one simulated experiment of a known crystal written as Bruker frames and in
// other frame formats, each reconstructed as the frame-reader dialogs do (the scan record from
// the reader's own header reading, the dialog's default volume size, the orientation file), and
// measured against the Bruker volume: the volume's size, how far its peaks lie from integer
// [h,k,l] through the axes of the orientation file (RMS of the distance), and the RMS and largest
// 2-theta difference of its 400 strongest peaks from the Bruker volume's (each list sorted by
// 2-theta, compared in order).
//
//   ruvex-format-check [--formats=dtrek,adsc,...|all] [--axis=omega|phi|chi] [--dir=DIR]
//                      [--size=512] [--frames=90]
//
// Formats: dtrek, saturn, adsc, raxis (R-AXIS and d*TREK readers), marccd (MarCCD and d*TREK
// readers), mar345, mar300, minicbf, cbf. A format that cannot record all of the experiment's
// fixed circles (or whose header does not define their sense) gets the experiment with those it
// cannot record at 0, and a Bruker volume of its own; mini-CBF frames have the size of a Pilatus
// 300K (487 x 619 pixels of 172 um) and a Bruker volume of that detector.
#include "BrukerSimulatorOutput.h"
#include "FrameSimulator.h"
#include "SimulationFixture.h"
#include "VendorSimulatorOutput.h"
#include "vtkBrukerReader.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double Deg = 3.14159265358979323846 / 180.0;

struct Options {
  std::vector<std::string> Formats;
  int Axis = 1;
  std::string Dir = (std::filesystem::temp_directory_path() / "ruvex-format-check").string();
  int Size = 512;
  int Frames = 90;
};

// The circles at fixed angles that a format records: none, omega and phi (beside the scan, on its
// axis at chi 0), or all.
enum Circles { NoCircles, Coaxial, AllCircles };
const char *const CirclesMark[3] = {"*", "+", ""};

// The experiment: a monoclinic crystal of 8, 9.5, 11 Angstrom, beta 103 degrees, in a
// general orientation; 1-degree frames; the beam off the detector's middle in both directions.
sim::Experiment Experiment(const Options &o, Circles circles, bool pilatus)
{
  sim::Experiment e;
  e.Xtal = sim::Crystal::FromCell(8, 9.5, 11, 90, 103, 90);
  e.Xtal.Rotate({0.3, -0.5, 0.8}, 37);
  e.WaveLength = 0.71073;
  e.Det.Rows = e.Det.Columns = o.Size;
  e.Det.PixelSize = 0.012 * 512 / o.Size;
  if (pilatus) {
    // 487 pixels along the goniometer axis (a stored line), 619 across it.
    e.Det.Rows = 487;
    e.Det.Columns = 619;
    e.Det.PixelSize = 0.0172;
  }
  e.Det.Distance = 5.0;
  e.Det.BeamColumn = 261.3 * e.Det.Columns / 512;
  e.Det.BeamRow = 250.6 * e.Det.Rows / 512;
  e.Goni.Axis = o.Axis;
  e.Goni.Omega = o.Axis == 1 ? -45 : circles != NoCircles ? 20 : 0;
  e.Goni.Phi = o.Axis == 2 ? -10 : circles != NoCircles ? 35 : 0;
  e.Goni.Chi = o.Axis == 3 ? -30 : circles == AllCircles ? 10 : 0;
  e.Goni.Increment = 1.0;
  e.Goni.Frames = o.Frames;
  e.SpotSigma = 0.008;
  e.SpotPeak = 20000;
  e.Background = 10;
  e.SubSteps = 5;
  return e;
}

struct Measured {
  bool Ok = false;
  std::string Why;
  int Dims[3] = {0, 0, 0};
  bool HasAxes = false;
  size_t Peaks = 0;
  double HklRms = 0;
  std::vector<double> TwoTheta;   // of the 400 strongest wholly sampled peaks, sorted
  std::string Scan;               // the scan record as the reader filled it
};

template <typename Reader> Measured Measure(Reader *reader, double background)
{
  Measured m;
  vtkImageData *img = reader->GetOutput();
  img->GetDimensions(m.Dims);
  m.HasAxes = false;
  for (int a = 0; a < 3; ++a)
    m.HasAxes = m.HasAxes || reader->aStar[a] != 0 || reader->bStar[a] != 0 || reader->cStar[a] != 0;
  std::vector<fixture::Peak> peaks = fixture::FindPeaks(reader, img, 3000, background + 5);
  double sum = 0;
  std::vector<std::pair<double, double>> strong; // height, 2-theta
  for (const fixture::Peak &p : peaks) {
    if (!p.Complete)
      continue;
    ++m.Peaks;
    double d2 = 0;
    for (int a = 0; a < 3; ++a)
      d2 += (p.Hkl[a] - std::round(p.Hkl[a])) * (p.Hkl[a] - std::round(p.Hkl[a]));
    sum += d2;
    double w[3];
    if (!fixture::Centroid(img, p.World, 6.0, background + 5, w))
      continue;
    const double q = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    strong.emplace_back(p.Height, 2 * std::asin(q / (2 * 2048.0)) / Deg);
  }
  m.HklRms = m.Peaks ? std::sqrt(sum / m.Peaks) : 0;
  std::sort(strong.begin(), strong.end(), [](auto &a, auto &b) { return a.first > b.first; });
  strong.resize(std::min<size_t>(strong.size(), 400));
  for (auto &s : strong)
    m.TwoTheta.push_back(s.second);
  std::sort(m.TwoTheta.begin(), m.TwoTheta.end());
  m.Ok = true;
  return m;
}

std::string ScanText(const ScanStruct &s)
{
  const char *axes[] = {"2-theta", "omega", "phi", "chi"};
  char text[400];
  std::snprintf(text, sizeof text,
                "%s scan from %.3f by %.3f deg; 2-theta %.3f omega %.3f phi %.3f chi %.3f; beam row %.3f "
                "column %.3f; %d x %d pixels of %.5f cm at %.4f cm; %.5f A",
                s.ScanAxis >= 0 && s.ScanAxis <= 3 ? axes[s.ScanAxis] : "unknown", s.StartAngle / Deg,
                s.AngleIncrement / Deg, s.TwoTheta / Deg, s.Omega / Deg, s.Phi / Deg, s.Chi / Deg,
                s.BeamCenterRow, s.BeamCenterColumn, s.Rows, s.Columns, s.PixelSize,
                s.SampleToDetectorDistance, s.WaveLength);
  return text;
}

// Reads the scan prefix + pattern, frames 1..frames, as the frame-reader dialog does, and builds
// the volume with the dialog's default options.
Measured Reconstruct(vtkDiffractionImageReader *reader, const std::string &prefix, const char *pattern,
                     int frames, const std::string &p4p, double background)
{
  Measured m;
  fixture::RecordingReporter reporter;
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern(pattern);
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = frames;
  {
    auto probe = vtkSmartPointer<vtkDiffractionImageReader>::Take(
      vtkDiffractionImageReader::SafeDownCast(reader->NewInstance()));
    std::unique_ptr<ScanStruct> further(probe->ReadScanInfo(scan));
    if (probe->GetErrorCode() != 0) {
      m.Why = "the scan is refused: " + probe->GetFailureText();
      return m;
    }
  }
  m.Scan = ScanText(scan);
  reader->AddScan(scan);
  reader->TargetVolumeSize = 256;
  reader->ReadOrientationMatrix(p4p.c_str());
  reader->MaxFrameOffsetAngle = 0;
  reader->Update();
  if (reader->GetErrorCode() != 0) {
    m.Why = "no volume: " + reader->GetFailureText();
    return m;
  }
  Measured r = Measure(reader, background);
  r.Scan = m.Scan;
  return r;
}

struct Route {
  std::string Format, Reader;
  Circles Fixed;                           // the fixed circles that the format records
  std::function<bool(const sim::Experiment &, const std::string &)> Write;
  const char *Pattern;
  std::function<vtkDiffractionImageReader *()> NewReader;
  bool Pilatus = false;                    // a Pilatus 300K's detector
};

vtkDiffractionImageReader *Dtrek() { return vtkRigakuDTrekReader::New(); }

std::vector<Route> Routes()
{
  using E = const sim::Experiment &;
  using S = const std::string &;
  const auto saturn = [](E e, S p) {
    sim::DtrekOptions o;
    o.Saturn = true;
    return sim::WriteDtrekScan(e, p, 1, 0, o);
  };
  return {
    {"d*TREK", "d*TREK", AllCircles, [](E e, S p) { return sim::WriteDtrekScan(e, p, 1); }, "%s%03d.img", Dtrek},
    {"Saturn", "d*TREK", AllCircles, saturn, "%s%03d.img", Dtrek},
    {"ADSC", "d*TREK", Coaxial, [](E e, S p) { return sim::WriteAdscScan(e, p, 1); }, "%s%03d.img", Dtrek},
    {"R-AXIS", "R-AXIS", AllCircles, [](E e, S p) { return sim::WriteRaxisScan(e, p, 1); }, "%s%03d.osc",
     [] { return static_cast<vtkDiffractionImageReader *>(vtkRigakuRAXISReader::New()); }},
    {"R-AXIS", "d*TREK", AllCircles, [](E e, S p) { return sim::WriteRaxisScan(e, p, 1); }, "%s%03d.osc", Dtrek},
    {"MarCCD", "MarCCD", Coaxial, [](E e, S p) { return sim::WriteMarCcdScan(e, p, 1); }, "%s%03d.img",
     [] { return static_cast<vtkDiffractionImageReader *>(vtkMarCCDReader::New()); }},
    {"MarCCD", "d*TREK", Coaxial, [](E e, S p) { return sim::WriteMarCcdScan(e, p, 1); }, "%s%03d.img", Dtrek},
    {"mar345", "d*TREK", Coaxial, [](E e, S p) { return sim::WriteMar345Scan(e, p, 1); }, "%s%03d.mar2300", Dtrek},
    {"MAR300", "d*TREK", Coaxial, [](E e, S p) { return sim::WriteMar300Scan(e, p, 1); }, "%s%03d.pck", Dtrek},
    {"mini-CBF", "d*TREK", NoCircles, [](E e, S p) { return sim::WriteMiniCbfScan(e, p, 1); }, "%s%03d.cbf", Dtrek,
     true},
    {"CBF", "d*TREK", NoCircles, [](E e, S p) { return sim::WriteFullCbfScan(e, p, 1); }, "%s%03d.cbf", Dtrek},
  };
}

std::string Key(const std::string &format)
{
  std::string k;
  for (char c : format)
    if (std::isalnum(static_cast<unsigned char>(c)))
      k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

bool Wanted(const Options &o, const std::string &format)
{
  if (o.Formats.empty())
    return true;
  for (const std::string &f : o.Formats)
    if (f == "all" || Key(f) == Key(format))
      return true;
  return false;
}

} // namespace

int main(int argc, char **argv)
{
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&a](const char *key) { return a.substr(std::strlen(key)); };
    if (a.rfind("--formats=", 0) == 0) {
      std::stringstream list(value("--formats="));
      for (std::string f; std::getline(list, f, ',');)
        o.Formats.push_back(f);
    } else if (a.rfind("--axis=", 0) == 0) {
      const std::string axis = value("--axis=");
      o.Axis = axis == "phi" ? 2 : axis == "chi" ? 3 : 1;
    } else if (a.rfind("--dir=", 0) == 0) {
      o.Dir = value("--dir=");
    } else if (a.rfind("--size=", 0) == 0) {
      o.Size = std::max(64, std::atoi(value("--size=").c_str()));
    } else if (a.rfind("--frames=", 0) == 0) {
      o.Frames = std::max(4, std::atoi(value("--frames=").c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--formats=dtrek,saturn,adsc,raxis,marccd,mar345,mar300,minicbf,cbf|all] [--axis=omega|phi|chi] "
                   "[--dir=DIR] [--size=512] [--frames=90]\n",
                   argv[0]);
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(o.Dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot make %s: %s\n", o.Dir.c_str(), ec.message().c_str());
    return 1;
  }
  const char *axisName = o.Axis == 1 ? "omega" : o.Axis == 2 ? "phi" : "chi";
  std::printf("Experiment: %d frames of %dx%d, 1-degree %s steps, crystal 8, 9.5, 11 A, 90, 103, 90\n",
              o.Frames, o.Size, o.Size, axisName);

  // The Bruker volume of each variant of the experiment (fixed circles, detector).
  std::map<std::pair<Circles, bool>, Measured> bruker;
  auto brukerOf = [&](Circles circles, bool pilatus) -> const Measured & {
    auto it = bruker.find({circles, pilatus});
    if (it != bruker.end())
      return it->second;
    const sim::Experiment e = Experiment(o, circles, pilatus);
    const std::string prefix = o.Dir + "/bruker_" + std::to_string(circles) + (pilatus ? "_pilatus_" : "_") + axisName + "_";
    Measured m;
    sim::BrukerOptions b;
    if (!sim::WriteBrukerScan(e, prefix, 1, b) || !sim::WriteP4P(prefix + ".p4p", e.Xtal)) {
      m.Why = "cannot write the Bruker frames";
    } else {
      vtkNew<vtkBrukerReader> reader;
      m = Reconstruct(reader, prefix, "%s%04d.sfrm", e.Goni.Frames, prefix + ".p4p", e.Background);
    }
    return bruker.emplace(std::make_pair(circles, pilatus), m).first->second;
  };

  std::printf("\n%-10s %-7s %-13s %6s %7s %9s %9s  %s\n", "format", "reader", "volume", "peaks", "hkl RMS",
              "2th RMS", "2th max", "scan as read");
  auto row = [](const std::string &format, const std::string &reader, const Measured &m, const Measured *ref) {
    if (!m.Ok) {
      std::printf("%-10s %-7s %s\n", format.c_str(), reader.c_str(), m.Why.c_str());
      return;
    }
    char volume[40], hkl[16] = "no axes", rms[16] = "-", max[16] = "-";
    std::snprintf(volume, sizeof volume, "%dx%dx%d", m.Dims[0], m.Dims[1], m.Dims[2]);
    if (m.HasAxes)
      std::snprintf(hkl, sizeof hkl, "%.3f", m.HklRms);
    if (ref && ref->Ok) {
      const size_t n = std::min(m.TwoTheta.size(), ref->TwoTheta.size());
      double sum = 0, worst = 0;
      for (size_t i = 0; i < n; ++i) {
        const double d = std::fabs(m.TwoTheta[i] - ref->TwoTheta[i]);
        sum += d * d;
        worst = std::max(worst, d);
      }
      if (n) {
        std::snprintf(rms, sizeof rms, "%.4f", std::sqrt(sum / n));
        std::snprintf(max, sizeof max, "%.4f", worst);
      }
    }
    std::printf("%-10s %-7s %-13s %6zu %7s %9s %9s  %s\n", format.c_str(), reader.c_str(), volume, m.Peaks, hkl,
                rms, max, m.Scan.c_str());
  };

  std::map<std::pair<Circles, bool>, bool> shown;
  for (const Route &r : Routes()) {
    if (!Wanted(o, r.Format))
      continue;
    const std::string mark = std::string(CirclesMark[r.Fixed]) + (r.Pilatus ? "p" : "");
    const Measured &ref = brukerOf(r.Fixed, r.Pilatus);
    if (!shown[{r.Fixed, r.Pilatus}]) {
      row("Bruker" + mark, "Bruker", ref, &ref);
      shown[{r.Fixed, r.Pilatus}] = true;
    }
    const sim::Experiment e = Experiment(o, r.Fixed, r.Pilatus);
    const std::string prefix = o.Dir + "/" + Key(r.Format) + "_" + axisName + "_";
    Measured m;
    if (!r.Write(e, prefix)) {
      m.Why = std::string("the format cannot record this experiment (") + axisName + " scan)";
    } else {
      const bool dtrek = r.Reader == "d*TREK";
      const std::string p4p = prefix + (dtrek ? "dtrek.p4p" : "bruker.p4p");
      if (dtrek ? !sim::WriteDtrekP4P(p4p, e.Xtal) : !sim::WriteP4P(p4p, e.Xtal)) {
        m.Why = "cannot write " + p4p;
      } else {
        vtkSmartPointer<vtkDiffractionImageReader> reader = vtkSmartPointer<vtkDiffractionImageReader>::Take(r.NewReader());
        m = Reconstruct(reader, prefix, r.Pattern, e.Goni.Frames, p4p, e.Background);
      }
    }
    row(r.Format + mark, r.Reader, m, &ref);
  }
  std::printf("\n* written without fixed circles, + with omega and phi beside the scan but chi at 0 (the format\n"
              "  records no more, or not their sense); p on a Pilatus 300K; each against the Bruker volume of\n"
              "  that experiment.\n");
  return 0;
}
