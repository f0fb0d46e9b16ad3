// Makes the demo volume: a simulated Bruker omega scan of a known orthorhombic crystal with its
// ".p4p" orientation matrix, reconstructed by vtkBrukerReader and saved as a volume file. The
// result is kept in the output folder; a later run only checks it. Standard output carries the
// volume file's path and nothing else; messages go to standard error.
#include "BrukerSimulatorOutput.h"
#include "FrameSimulator.h"
#include "ReconstructionReporter.h"
#include "vtkBrukerReader.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkObject.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char *const VolumeName = "ruvex-demo.ruv";

// Failures that the reconstruction would show in a box go to standard error.
struct ConsoleReporter : ReconstructionReporter {
  void Report(const char *title, const char *text) override { std::cerr << title << ": " << text << "\n"; }
};

// Sends standard output to standard error while it lives (the reconstruction prints diagnostics).
class StdoutToStderr {
public:
  StdoutToStderr()
  {
    std::cout.flush();
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    if (m_saved >= 0)
      dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutToStderr()
  {
    std::cout.flush();
    std::fflush(stdout);
    if (m_saved >= 0) {
      dup2(m_saved, STDOUT_FILENO);
      close(m_saved);
    }
  }

private:
  int m_saved = -1;
};

sim::Experiment DemoExperiment()
{
  sim::Experiment e;
  e.Xtal = sim::Crystal::FromCell(5.2, 6.3, 7.4, 90, 90, 90);
  e.Xtal.Rotate({0.4, -0.3, 0.85}, 28);
  e.WaveLength = 0.71073;
  e.Det.Rows = e.Det.Columns = 256;
  e.Det.PixelSize = 0.03;
  e.Det.Distance = 4.0;
  e.Det.BeamRow = 127.5;
  e.Det.BeamColumn = 128.5;
  e.Det.TwoTheta = 0;
  e.Goni.Axis = 1;
  e.Goni.Omega = -90;
  e.Goni.Phi = 0;
  e.Goni.Chi = 0;
  e.Goni.Increment = 1.0;
  e.Goni.Frames = 180;
  e.SpotSigma = 0.02;
  e.SpotPeak = 20000;
  e.Background = 8;
  e.SubSteps = 3;
  return e;
}

bool VolumeIsReadable(const std::string &path)
{
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return false;
  vtkNew<vtkBrukerXMLImageDataReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  return reader->GetErrorCode() == 0 && reader->GetOutput()->GetNumberOfPoints() > 0;
}

bool MakeVolume(const fs::path &dir, const std::string &volume)
{
  const sim::Experiment e = DemoExperiment();
  const fs::path frames = dir / "frames";
  std::error_code ec;
  fs::create_directories(frames, ec);
  if (ec) {
    std::cerr << "ruvex-demo: cannot create " << frames << ": " << ec.message() << "\n";
    return false;
  }
  const std::string prefix = (frames / "demo_01_").string();
  const std::string p4p = (frames / "demo.p4p").string();
  sim::BrukerOptions output;
  output.Format = 100;
  output.BytesPerPixel = 1; // overflow tables carry the spots
  std::cerr << "ruvex-demo: simulating " << e.Goni.Frames << " Bruker frames in " << frames << "\n";
  if (!sim::WriteBrukerScan(e, prefix, 1, output) || !sim::WriteP4P(p4p, e.Xtal)) {
    std::cerr << "ruvex-demo: cannot write the frames\n";
    return false;
  }

  std::cerr << "ruvex-demo: reconstructing\n";
  StdoutToStderr quiet;
  vtkNew<vtkBrukerReader> reader;
  ScanStruct scan;
  scan.SetFilePrefix(prefix.c_str());
  scan.SetFilePattern("%s%04d.sfrm");
  scan.FirstFrameOnDisk = scan.FirstFrame = 1;
  scan.LastFrameOnDisk = scan.LastFrame = e.Goni.Frames;
  for (;;) {
    std::unique_ptr<ScanStruct> rest(reader->ReadScanInfo(scan));
    if (reader->GetErrorCode() != 0)
      break;
    reader->AddScan(scan);
    if (!rest)
      break;
    scan = *rest;
  }
  if (!reader->ReadOrientationMatrix(p4p.c_str()))
    std::cerr << "ruvex-demo: no orientation matrix in " << p4p << "\n";
  reader->TargetVolumeSize = 160;
  reader->Update();
  if (reader->GetErrorCode() != 0) {
    std::cerr << "ruvex-demo: the reconstruction failed (error code " << reader->GetErrorCode() << ")\n";
    return false;
  }

  vtkNew<vtkBrukerXMLImageDataWriter> writer;
  writer->SetInputConnection(reader->GetOutputPort());
  writer->SetAxisX(reader->aStar);
  writer->SetAxisY(reader->bStar);
  writer->SetAxisZ(reader->cStar);
  writer->SetRadius(reader->Radius);
  writer->SetWaveLength(reader->Scans[0].WaveLength);
  writer->SetFileName(volume.c_str());
  writer->Write();
  if (writer->GetErrorCode() != 0) {
    std::cerr << "ruvex-demo: cannot write " << volume << "\n";
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv)
{
  // An option such as --help is not taken for a folder name.
  if (argc != 2 || !*argv[1] || argv[1][0] == '-') {
    std::cerr << "Usage: ruvex-demo <output folder>\n";
    return 2;
  }
  vtkObject::GlobalWarningDisplayOff();
  ConsoleReporter reporter;
  ReconstructionReporter::Install(&reporter);

  std::error_code ec;
  const fs::path dir = fs::absolute(argv[1], ec);
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    std::cerr << "ruvex-demo: cannot use the folder " << argv[1] << "\n";
    return 1;
  }
  const std::string volume = (dir / VolumeName).string();
  if (!VolumeIsReadable(volume) && (!MakeVolume(dir, volume) || !VolumeIsReadable(volume))) {
    ReconstructionReporter::Install(nullptr);
    return 1;
  }
  ReconstructionReporter::Install(nullptr);
  std::cout << volume << std::endl;
  return 0;
}
