// Writes the seed corpus of the frame fuzzer: the small frames of the library's tests.
#include "RaxisFixture.h"
#include "SmvFixture.h"

#include <cstdio>

int main(int argc, char **argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto save = [&](const std::string &name, const fixture::Bytes &b) {
    std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f)
      return false;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return true;
  };
  using namespace fixture;
  SmvPixels px;
  px.width = 6;
  px.height = 4;
  bool ok = save("adsc.img", smvBytes(adscHeader(6, 4), px));

  SmvHeader saturn = {{"HEADER_BYTES", "512"}, {"CCD_DETECTOR_DESCRIPTION", "Saturn"},
                      {"BYTE_ORDER", "big_endian"}, {"SIZE1", "6"}, {"SIZE2", "4"},
                      {"SCAN_WAVELENGTH", "0.71"}, {"CCD_SPATIAL_BEAM_POSITION", "1 2"},
                      {"CCD_DETECTOR_SIZE", "5 3"}, {"CCD_GONIO_NAMES", "Dist 2Theta"},
                      {"CCD_GONIO_VALUES", "40 5"}, {"CRYSTAL_GONIO_NAMES", "Omega Chi Phi"},
                      {"CRYSTAL_GONIO_VALUES", "1 2 3"}, {"ROTATION", "0 1"},
                      {"ROTATION_AXIS_NAME", "Omega"}, {"CCD_DETECTOR_VECTORS", "1 0 0 0 1 0"}};
  ok = save("saturn.img", smvBytes(saturn, px)) && ok;

  SmvHeader dtrek = {{"HEADER_BYTES", "512"}, {"DTREK_VERSION", "d*TREK"}, {"BYTE_ORDER", "little_endian"},
                     {"DATA_TYPE", "unsigned short int"}, {"SIZE1", "6"}, {"SIZE2", "4"},
                     {"SCAN_WAVELENGTH", "1.54"}, {"ROTATION", "0 1"}, {"ROTATION_AXIS_NAME", "Omega"},
                     {"CRYSTAL_GONIO_VALUES", "1 2 3"}, {"CRYSTAL_GONIO_VECTORS", "1 0 0 0 1 0 0 0 1"},
                     {"DETECTOR_NAMES", "RAXIS_"}, {"RAXIS_GONIO_NAMES", "Dist 2Theta"},
                     {"RAXIS_GONIO_VALUES", "100 0"}, {"RX_DETECTOR_VECTORS", "0 -1 0 -1 0 0"},
                     {"RAXIS_SPATIAL_BEAM_POSITION", "1 1"}, {"RAXIS_COMPRESSION_RATIO", "8"}};
  ok = save("dtrek.img", smvBytes(dtrek, px)) && ok;

  RaxisFile flat = RaxisFile::plate(6, 4);
  ok = save("raxis_old.osc", flat.bytes()) && ok;
  flat.putInt(852, 3);
  flat.putFloat(928, 1.0f);
  flat.putInt(980, 2);
  flat.putText(984, "omega, chi, phi");
  ok = save("raxis_axes.osc", flat.bytes()) && ok;
  return ok ? 0 : 1;
}
