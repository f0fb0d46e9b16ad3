// ruvex-stoe-series <folder>: writes a simulated Stoe X-Area omega scan of a known monoclinic
// crystal (90 frames of 256 x 256 pixels, xtal000001.xi ...) and its orientation file xtal.crs
// into the folder, for trying File > Open > Stoe. Prints the folder.
#include "StoeSimulatorOutput.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char **argv)
{
  // An option such as --help is not taken for a folder name.
  if (argc != 2 || !*argv[1] || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  sim::StoeExperiment e;
  e.Xtal = sim::Crystal::FromCell(5.4, 7.9, 9.3, 90, 104, 90);
  e.Xtal.Rotate({0.3, -0.5, 0.8}, 37);
  e.Geo.Width = e.Geo.Height = 256;
  e.Geo.X0 = e.Geo.Y0 = 0;
  e.Geo.X1 = e.Geo.Y1 = 255;
  e.Geo.PixelSize = 0.4;
  e.Geo.Distance = 60;
  e.Geo.Omega = -45;
  e.Geo.Chi = 20;
  e.Geo.Frames = 90;
  e.Geo.ScanWidth = 1;
  e.SpotSigma = 0.012;
  e.SubSteps = 3;
  if (!sim::WriteStoeScan(e, folder + "/xtal", 1, sim::StoeOptions{16, true, 1.0}) ||
      !sim::WriteCrs(folder + "/xtal.crs", e.Xtal)) {
    std::fprintf(stderr, "cannot write the frames into %s\n", folder.c_str());
    return 1;
  }
  std::printf("%s\n", folder.c_str());
  return 0;
}
