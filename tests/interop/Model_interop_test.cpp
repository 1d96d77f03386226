// The camera model's file checked by the reference tools: fitsverify passes it, cfitsio
// reads every plane with our values, and astropy (when the machine has it) opens every
// extension.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "CameraGen.h"
#include "TestFiles.h"
#include "model/CameraModel.h"
#include "model/ModelPlanes.h"

namespace calibrella::model {
namespace {

// Surveying and fitting both need a sink to report to; this one drops every event so the test's
// output stays readable.
class QuietSink : public ProgressSink {
 public:
  void Status(const StatusEvent&) override {}
};

// Runs a command through the shell and returns what it printed, errors included. The exit status
// is dropped, so callers judge success by the text alone, and must quote paths themselves.
std::string Shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// A plane by its EXTNAME, read with cfitsio as doubles in FITS order.
std::vector<double> ReadPlane(const std::string& path, const char* name, long& width,
                              long& height) {
  fitsfile* f = nullptr;
  // cfitsio calls do nothing once status is nonzero, so the first failure carries through to the
  // single check after closing. A plane that is not found leaves both axes at 0 and the buffer
  // empty.
  int status = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movnam_hdu(f, IMAGE_HDU, const_cast<char*>(name), 0, &status);
  long axes[2] = {0, 0};
  fits_get_img_size(f, 2, axes, &status);
  width = axes[0];
  height = axes[1];
  std::vector<double> values(size_t(width * height));
  long first[2] = {1, 1};
  fits_read_pix(f, TDOUBLE, first, LONGLONG(values.size()), nullptr, values.data(), nullptr,
                &status);
  // Closing gets its own status, so it neither hides nor replaces the error of the reads.
  int ignored = 0;
  fits_close_file(f, &ignored);
  if (status != 0) throw std::runtime_error(std::string("cfitsio cannot read ") + name);
  return values;
}

TEST(ModelFileInterop, PassesFitsverifyAndReadsBackEverywhere) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  // Unequal sides, so that swapped axes cannot pass the size checks below.
  s.width = 40;
  s.height = 30;
  s.temperatures = {-15, -5};
  s.exposures = {10, 60, 300};
  s.instrument = "ZWO ASI294MM";
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  std::vector<std::string> files = truth.bias_files;
  files.insert(files.end(), truth.dark_files.begin(), truth.dark_files.end());
  QuietSink sink;
  const CameraModel model = FitCameraModel(SurveyFrames(files, sink), {}, sink);
  const std::string path = dir.File("model.fits");
  SaveCameraModel(model, path);

  const std::string report = Shell(std::string(FITSVERIFY_PROGRAM) + " '" + path + "'");
  EXPECT_NE(report.find("0 warning(s) and 0 error(s)"), std::string::npos) << report;

  const CameraModel::Planes& p = model.Data();
  // Extension names count from 1, the model's bias planes from 0: BIAS_1 is bias[0].
  const struct {
    const char* name;
    const std::vector<double>* plane;
  } planes[] = {{"THERMAL", &p.thermal}, {"OFFSET", &p.offset}, {"BIAS_1", &p.bias[0]}};
  for (const auto& plane : planes) {
    SCOPED_TRACE(plane.name);
    long w = 0, h = 0;
    const std::vector<double> read = ReadPlane(path, plane.name, w, h);
    ASSERT_EQ(w, s.width);
    ASSERT_EQ(h, s.height);
    // FITS runs along rows, the model's planes down columns. At 40 by 30, pixel (2, 1) is read[42]
    // but plane[61]. The comparison is exact, so the file must keep every bit of these doubles.
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x)
        ASSERT_EQ(read[size_t(y * w + x)], (*plane.plane)[size_t(x * h + y)]);
  }
  long w = 0, h = 0;
  const std::vector<double> td = ReadPlane(path, "TD", w, h);
  // Element 5 lies in the first row, x = 5 and y = 0, which is 5 * 30 = 150 in the model's order.
  EXPECT_EQ(td[5], double(p.td[size_t(5 % w) * size_t(h) + 0]));

  // astropy, when the machine has it, opens every plane: the system's Python first, which
  // is where Debian's python3-astropy goes.
  std::string python = "python3";
  for (const char* p : {"/usr/bin/python3"})
    if (std::filesystem::exists(p)) python = p;
  // A successful import prints nothing; a missing interpreter or module leaves an error text,
  // since Shell also captures stderr.
  if (Shell(python + " -c 'import astropy'").empty()) {
    const std::string out =
        Shell(python + " -c \"from astropy.io import fits\nh = fits.open('" + path +
              "')\nprint(len(h), all(x.data is not None for x in h), h[0].header['INSTRUME'])\"");
    // Five HDUs plus one per bias temperature and per dark set; the primary one counts and must
    // hold data too.
    EXPECT_EQ(out, std::to_string(5 + model.BiasTemperatures().size() + model.DarkSets().size()) +
                       " True ZWO ASI294MM\n");
  } else {
    std::printf("astropy not installed: its check is left out\n");
  }
}

}  // namespace
}  // namespace calibrella::model
