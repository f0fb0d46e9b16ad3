// Writes the seed corpus of the frame fuzzer: the small frames of the library's tests.
#include "RaxisFixture.h"
#include "SmvFixture.h"
#include "mar_fixtures.h"

#include <cstdio>

// Needs a target directory that already exists, since fopen creates files but no folders. Returns
// 2 without an argument, 1 if some seed could not be opened for writing and 0 otherwise.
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
  // One 6 by 4 pixel block is shared by the three SMV seeds, so SIZE1 and SIZE2 in the headers
  // below have to stay 6 and 4.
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
  // The save call stands left of && so that it runs even after an earlier failure; with the
  // operands swapped, one failed file would skip all later seeds.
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
  // The same object is changed after its first save, so the order matters: raxis_old.osc is
  // written without these four fields, raxis_axes.osc with them.
  flat.putInt(852, 3);
  flat.putFloat(928, 1.0f);
  flat.putInt(980, 2);
  flat.putText(984, "omega, chi, phi");
  ok = save("raxis_axes.osc", flat.bytes()) && ok;

  // MAR frames: MarCCD, mar345 with overflow records, MAR300 (read as such under a ".pck" name).
  auto saveText = [&](const std::string &name, const std::string &s) {
    // Copies by iterator range rather than as a C string, so zero bytes inside the binary frames
    // are kept.
    return save(name, fixture::Bytes(s.begin(), s.end()));
  };
  // Sixteen values for a 4 by 4 image, the size that the FORMAT record gives too. 40000 and 65535
  // lie above the signed 16-bit limit of 32767.
  const std::vector<int64_t> plate = {1, 2, 40000, 3, 65535, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100};
  martest::MarCcdFile ccd;
  ccd.pixels = {1, 2, 3, 4, 5, 40000};
  ok = saveText("marccd.img", ccd.bytes()) && ok;
  martest::Mar345File m345;
  m345.w[1] = 4;
  m345.w[2] = 1;
  m345.w[5] = 16;
  m345.records = {"FORMAT 4 PCK 16", "PHI START 0 END 1 OSC 1", "CENTER X 2 Y 2"};
  m345.overflow = {{5, 100000}};
  m345.packed = martest::packed(plate, 4, 4, true);
  ok = saveText("mar345.mar2300", m345.bytes()) && ok;
  martest::Mar300File m300;
  m300.words[0] = 100;
  m300.words[1] = 1;
  m300.packed = martest::packed(std::vector<int64_t>(100, 7), 100, 1, false);
  ok = saveText("mar300.pck", m300.bytes()) && ok;
  // Reuses the words and packed data of the file above, so the two MAR300 seeds differ just in
  // what this flag changes in bytes().
  m300.text = true;
  ok = saveText("mar300text.pck", m300.bytes()) && ok;
  return ok ? 0 : 1;
}
