// Writes full (imgCIF) CBF files for tests through CBFlib's own writer: the geometry categories
// are given as CIF text, read into a CBFlib handle, and the pixel sizes and the byte-offset image
// are set through CBFlib before cbf_write_file. Header-only.
#ifndef RUVEX_TESTS_FULLCBFWRITER_H
#define RUVEX_TESTS_FULLCBFWRITER_H

#include <cbflib/cbf.h>
#include <cbflib/cbf_simple.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ruvex_test {

// Describes one single-frame scan. A test changes the fields it cares about and calls write, which
// turns them into CIF text with cif() and lets CBFlib add the image. The defaults alone give a
// complete frame of 5 x 3 zero pixels.
struct FullCbf {
  // Goes between single quotes in the CIF text, so it may contain spaces.
  std::string detectorType = "PILATUS 6M";
  double wavelength = 0.71073;
  int width = 5;                // fast dimension
  int height = 3;               // slow dimension
  bool oneRow = false;          // store the width x height pixels as one array dimension
  double pixelFast = 0.2, pixelSlow = 0.1;            // mm
  double beamFast = 100.0, beamSlow = 150.0;          // beam position, pixels from the first one's centre
  double distance = 250.0;                            // mm
  double phi = 30.0, phiIncrement = 0.0;
  double omega = 12.0, omegaIncrement = 0.5;
  double kappa = 0.0, kappaIncrement = 0.0;
  double integrationTime = 1.5;
  // Directions in the file's laboratory frame (x along the omega axis, z toward the source): the
  // goniometer's axes and the detector's fast (ELEMENT_X) and slow (ELEMENT_Y) directions.
  double omegaAxis[3] = {1, 0, 0};
  // A unit vector in the x-z plane, 50 degrees from the default omega axis: cos 50 is 0.64279 and
  // sin 50 is 0.76604.
  double kappaAxis[3] = {0.64279, 0, 0.76604};
  double phiAxis[3] = {1, 0, 0};
  double fastAxis[3] = {1, 0, 0};
  double slowAxis[3] = {0, 1, 0};
  // Written without quotes, so it must not contain spaces.
  std::string date = "2026-12-17T04:05:06.5";
  // Row after row, fast direction first. write fills missing pixels with 0 and drops those beyond
  // width * height.
  std::vector<int32_t> pixels;
  unsigned int compression = CBF_BYTE_OFFSET;
  // Changes only how CBFlib reads the bytes: with 4-byte elements and false, a pixel of -1 counts
  // as 4294967295.
  bool elementSigned = true;
  int elementBytes = 4;         // 4, or 2 to store the pixels' low 16 bits

  // Builds the text category by category. The categories refer to each other by ids such as DS1,
  // ELEMENT1, ARRAY1 and the axis names, so an id must be changed everywhere at once.
  std::string cif() const
  {
    char num[64];
    // Returns a copy of the shared buffer, so several calls may stand in one expression. 250.0
    // comes out as "250".
    auto f = [&num](double v) {
      std::snprintf(num, sizeof num, "%.10g", v);
      return std::string(num);
    };
    std::string s = "###CBF: VERSION 1.5\n\ndata_testframe\n\n_diffrn.id DS1\n\n";
    s += "_diffrn_radiation.diffrn_id DS1\n_diffrn_radiation.wavelength_id WAVELENGTH1\n\n";
    s += "loop_\n_diffrn_radiation_wavelength.id\n_diffrn_radiation_wavelength.wavelength\n"
         "_diffrn_radiation_wavelength.wt\nWAVELENGTH1 " + f(wavelength) + " 1.0\n\n";
    s += "_diffrn_detector.diffrn_id DS1\n_diffrn_detector.id DETECTOR1\n"
         "_diffrn_detector.type '" + detectorType + "'\n_diffrn_detector.number_of_axes 3\n\n";
    s += "loop_\n_diffrn_detector_axis.detector_id\n_diffrn_detector_axis.axis_id\n"
         "DETECTOR1 DETECTOR_X\nDETECTOR1 DETECTOR_Y\nDETECTOR1 DETECTOR_Z\n\n";
    s += "loop_\n_diffrn_detector_element.id\n_diffrn_detector_element.detector_id\n"
         "ELEMENT1 DETECTOR1\n\n";
    s += "loop_\n_diffrn_data_frame.id\n_diffrn_data_frame.detector_element_id\n"
         "_diffrn_data_frame.array_id\n_diffrn_data_frame.binary_id\nFRAME1 ELEMENT1 ARRAY1 1\n\n";
    s += "loop_\n_diffrn_measurement.diffrn_id\n_diffrn_measurement.id\n"
         "_diffrn_measurement.number_of_axes\n_diffrn_measurement.method\n"
         "DS1 GONIOMETER 3 rotation\n\n";
    s += "loop_\n_diffrn_measurement_axis.measurement_id\n_diffrn_measurement_axis.axis_id\n"
         "GONIOMETER GONIOMETER_PHI\nGONIOMETER GONIOMETER_KAPPA\nGONIOMETER GONIOMETER_OMEGA\n\n";
    s += "loop_\n_diffrn_scan.id\n_diffrn_scan.frame_id_start\n_diffrn_scan.frame_id_end\n"
         "_diffrn_scan.frames\nSCAN1 FRAME1 FRAME1 1\n\n";
    s += "loop_\n_diffrn_scan_axis.scan_id\n_diffrn_scan_axis.axis_id\n_diffrn_scan_axis.angle_start\n"
         "_diffrn_scan_axis.angle_range\n_diffrn_scan_axis.angle_increment\n"
         "_diffrn_scan_axis.displacement_start\n_diffrn_scan_axis.displacement_range\n"
         "_diffrn_scan_axis.displacement_increment\n";
    // Range and increment are equal because the scan has one frame. The defaults give "12 0.5 0.5
    // 0 0 0": three angle columns, then three displacement columns.
    s += "SCAN1 GONIOMETER_OMEGA " + f(omega) + " " + f(omegaIncrement) + " " + f(omegaIncrement) + " 0 0 0\n";
    s += "SCAN1 GONIOMETER_KAPPA " + f(kappa) + " " + f(kappaIncrement) + " " + f(kappaIncrement) + " 0 0 0\n";
    s += "SCAN1 GONIOMETER_PHI " + f(phi) + " " + f(phiIncrement) + " " + f(phiIncrement) + " 0 0 0\n";
    // A translation leaves the angle columns 0 and puts the distance in the displacement start.
    s += "SCAN1 DETECTOR_Z 0 0 0 " + f(distance) + " 0 0\n";
    s += "SCAN1 DETECTOR_Y 0 0 0 0 0 0\nSCAN1 DETECTOR_X 0 0 0 0 0 0\n\n";
    s += "loop_\n_diffrn_scan_frame.frame_id\n_diffrn_scan_frame.frame_number\n"
         "_diffrn_scan_frame.integration_time\n_diffrn_scan_frame.scan_id\n_diffrn_scan_frame.date\n"
         "FRAME1 1 " + f(integrationTime) + " SCAN1 " + date + "\n\n";
    s += "loop_\n_diffrn_scan_frame_axis.frame_id\n_diffrn_scan_frame_axis.axis_id\n"
         "_diffrn_scan_frame_axis.angle\n_diffrn_scan_frame_axis.displacement\n";
    // The frame's settings repeat the scan's start values, so both tables must be changed
    // together.
    s += "FRAME1 GONIOMETER_OMEGA " + f(omega) + " 0\nFRAME1 GONIOMETER_KAPPA " + f(kappa) + " 0\n";
    s += "FRAME1 GONIOMETER_PHI " + f(phi) + " 0\nFRAME1 DETECTOR_Z 0 " + f(distance) + "\n";
    s += "FRAME1 DETECTOR_Y 0 0\nFRAME1 DETECTOR_X 0 0\n\n";
    // The first pixel's centre (where the array axes' displacement 0 puts it, as imgCIF defines
    // the displacement) lies so that the beam (along z) meets position (beamFast, beamSlow),
    // counted in pixels from that centre.
    s += "loop_\n_axis.id\n_axis.type\n_axis.equipment\n_axis.depends_on\n_axis.vector[1]\n"
         "_axis.vector[2]\n_axis.vector[3]\n_axis.offset[1]\n_axis.offset[2]\n_axis.offset[3]\n";
    auto v = [&f](const double (&a)[3]) { return f(a[0]) + " " + f(a[1]) + " " + f(a[2]); };
    // The fourth column names the axis that carries this one. Omega hangs on nothing, kappa on
    // omega and phi on kappa, so turning omega moves the other two.
    s += "GONIOMETER_OMEGA rotation goniometer . " + v(omegaAxis) + " . . .\n";
    s += "GONIOMETER_KAPPA rotation goniometer GONIOMETER_OMEGA " + v(kappaAxis) + " . . .\n";
    s += "GONIOMETER_PHI rotation goniometer GONIOMETER_KAPPA " + v(phiAxis) + " . . .\n";
    s += "SOURCE general source . 0 0 1 . . .\nGRAVITY general gravity . 0 -1 0 . . .\n";
    // The source lies toward +z, so a positive distance along -z moves the detector away from it.
    s += "DETECTOR_Z translation detector . 0 0 -1 0 0 0\n";
    s += "DETECTOR_Y translation detector DETECTOR_Z 0 1 0 0 0 0\n";
    s += "DETECTOR_X translation detector DETECTOR_Y 1 0 0 0 0 0\n";
    double firstPixel[3];
    // With the defaults this gives -100 * 0.2 = -20 mm along x and -150 * 0.1 = -15 mm along y.
    // Going 100 pixels fast and 150 slow from there leads back to 0, where the beam passes.
    for (int i = 0; i < 3; ++i)
      firstPixel[i] = -beamFast * pixelFast * fastAxis[i] - beamSlow * pixelSlow * slowAxis[i];
    s += "ELEMENT_X translation detector DETECTOR_X " + v(fastAxis) + " " + v(firstPixel) + "\n";
    // Offset 0, because ELEMENT_Y rides on ELEMENT_X and already gets the first pixel's offset
    // from it.
    s += "ELEMENT_Y translation detector ELEMENT_X " + v(slowAxis) + " 0 0 0\n\n";
    s += "loop_\n_array_structure_list.array_id\n_array_structure_list.index\n"
         "_array_structure_list.dimension\n_array_structure_list.precedence\n"
         "_array_structure_list.direction\n_array_structure_list.axis_set_id\n";
    // The default 5 x 3 frame becomes a single dimension of 15 here, and the array then refers to
    // ELEMENT_X alone.
    if (oneRow) {
      s += "ARRAY1 1 " + std::to_string(width * height) + " 1 increasing ELEMENT_X\n\n";
    } else {
      s += "ARRAY1 1 " + std::to_string(width) + " 1 increasing ELEMENT_X\n";
      s += "ARRAY1 2 " + std::to_string(height) + " 2 increasing ELEMENT_Y\n\n";
    }
    s += "loop_\n_array_structure_list_axis.axis_set_id\n_array_structure_list_axis.axis_id\n"
         "_array_structure_list_axis.displacement\n_array_structure_list_axis.displacement_increment\n";
    s += "ELEMENT_X ELEMENT_X 0 " + f(pixelFast) + "\nELEMENT_Y ELEMENT_Y 0 " + f(pixelSlow) + "\n\n";
    s += "loop_\n_array_element_size.array_id\n_array_element_size.index\n_array_element_size.size\n";
    // Starting values only: write sets the pixel sizes through CBFlib afterwards, leaving out the
    // slow one when oneRow is set.
    s += "ARRAY1 1 1e-4\nARRAY1 2 1e-4\n\n";
    // The question mark is CIF's unknown value and holds the place for the image that write sets.
    s += "loop_\n_array_data.array_id\n_array_data.binary_id\n_array_data.data\nARRAY1 1 ?\n";
    return s;
  }

  // Returns 0 or the first CBFlib error code.
  int write(const std::string &path) const
  {
    // The text goes through a file beside the output, because CBFlib reads from a stream. A file
    // that already has this name is overwritten and then removed.
    const std::string text = path + ".cif";
    FILE *t = std::fopen(text.c_str(), "wb");
    if (!t) return -1;
    const std::string c = cif();
    std::fwrite(c.data(), 1, c.size(), t);
    std::fclose(t);
    cbf_handle h = nullptr;
    int rc = cbf_make_handle(&h);
    if (rc) return rc;
    FILE *in = std::fopen(text.c_str(), "rb");
    rc = in ? cbf_read_file(h, in, MSG_DIGEST) : -1;   // CBFlib closes in
    // From here each step runs only while rc is 0, so the first error is the one returned and the
    // clean-up at the end is still reached.
    if (!rc) rc = cbf_set_pixel_size_fs(h, 0, 1, pixelFast);
    if (!rc && !oneRow) rc = cbf_set_pixel_size_fs(h, 0, 2, pixelSlow);
    std::vector<int32_t> image = pixels;
    image.resize(size_t(width) * size_t(height));
    // Must agree with the dimensions in cif(): 1 x 15 for oneRow with the default size, otherwise
    // 3 x 5.
    const size_t slow = oneRow ? 1 : size_t(height), fast = oneRow ? image.size() : size_t(width);
    // Keeps the low 16 bits of each pixel, so 70000 becomes 4464. It must outlive cbf_set_image,
    // which may be given its data.
    std::vector<int16_t> narrow(image.begin(), image.end());
    void *data = elementBytes == 2 ? static_cast<void *>(narrow.data()) : image.data();
    if (!rc)
      rc = cbf_set_image(h, 0, 0, compression, data, size_t(elementBytes), elementSigned ? 1 : 0,
                         slow, fast);
    // Opened for reading as well, because the argument 1 below tells CBFlib that it can read the
    // file back. CBFlib then takes over the stream and closes it, so there is no fclose here.
    FILE *out = rc ? nullptr : std::fopen(path.c_str(), "wb+");
    if (!rc)
      rc = out ? cbf_write_file(h, out, 1, CBF, MSG_DIGEST | MIME_HEADERS,
                                ENC_NONE | ENC_CRTERM | ENC_LFTERM)
               : -1;
    cbf_free_handle(h);
    std::remove(text.c_str());
    return rc;
  }
};

} // namespace ruvex_test

#endif
