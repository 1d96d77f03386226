// The files for other tools checked by the reference tools: the float masters and the
// hot-pixel mask must pass fitsverify and read back in cfitsio with our values and the
// keywords matchers look for.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "outputs/FitsOut.h"
#include "outputs/Outputs.h"

namespace calibrella::report {
namespace {

using test::ScratchDir;

std::string Fitsverify(const std::string& path) {
  std::string command = std::string(FITSVERIFY_PROGRAM) + " '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string report;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, got);
  ::pclose(pipe);
  return report;
}

class Fits {
 public:
  explicit Fits(const std::string& path) {
    fits_open_file(&file_, path.c_str(), READONLY, &status_);
    if (status_ != 0) throw std::runtime_error("cannot open " + path);
  }
  ~Fits() {
    int ignored = 0;
    if (file_ != nullptr) fits_close_file(file_, &ignored);
  }
  std::string String(const char* key) {
    char value[FLEN_VALUE] = {};
    int status = 0;
    fits_read_key(file_, TSTRING, key, value, nullptr, &status);
    return status == 0 ? value : "<absent>";
  }
  double Double(const char* key) {
    double value = 0;
    int status = 0;
    fits_read_key(file_, TDOUBLE, key, &value, nullptr, &status);
    if (status != 0) throw std::runtime_error(std::string("no ") + key);
    return value;
  }
  std::string History() {
    int cards = 0, status = 0;
    fits_get_hdrspace(file_, &cards, nullptr, &status);
    std::string text;
    for (int i = 1; i <= cards; ++i) {
      char card[FLEN_CARD] = {};
      fits_read_record(file_, i, card, &status);
      // The words of all HISTORY cards as one text, a card's end read as a blank.
      std::string c(card);
      if (!c.starts_with("HISTORY")) continue;
      c = c.substr(8);
      while (!c.empty() && c.back() == ' ') c.pop_back();
      text += c + " ";
    }
    return text;
  }
  void Image(int& bitpix, long& width, long& height) {
    int naxis = 0, status = 0;
    long axes[2] = {0, 0};
    fits_get_img_param(file_, 2, &bitpix, &naxis, axes, &status);
    width = axes[0];
    height = axes[1];
  }
  template <typename T>
  std::vector<T> Pixels(int type, long count) {
    std::vector<T> out(static_cast<size_t>(count));
    int anynul = 0, status = 0;
    fits_read_img(file_, type, 1, count, nullptr, out.data(), &anynul, &status);
    if (status != 0) throw std::runtime_error("cannot read the pixels");
    return out;
  }

 private:
  fitsfile* file_ = nullptr;
  int status_ = 0;
};

constexpr int kWidth = 7;
constexpr int kHeight = 5;

// A master with values that floats cannot hold exactly, negative ones among them.
void Fill(MasterGrid& grid, double base, double step) {
  grid.Reset(kWidth, kHeight);
  for (int x = 0; x < kWidth; ++x)
    for (int y = 0; y < kHeight; ++y) grid.Column(x)[y] = base + step * (x * 10 + y) / 3.0;
}

TEST(MasterFilesInterop, FloatMastersReadBackWithTheirKeywords) {
  ScratchDir dir;
  Calibration calib;
  Fill(calib.State.BiasMaster, 1000.0, 1.0);
  Fill(calib.State.ThermalMaster, -4.0, 0.125);
  calib.State.DarkExposure = 60;
  // The header values matchers group by, as the frames give them (kCarriedKeywords'
  // order): the bias frames agree on all but GAIN and OFFSET; the dark on its own agrees
  // with itself.
  using Texts = std::vector<std::string>;
  std::vector<FrameRecord> frames(3);
  frames[0].file = "/night/bias_001.fit";
  frames[0].temperature = -10.5;
  frames[0].carried = Texts{"ZWO ASI294MC Pro",       "1", "1", "4.63", "4.63", "120", "2.06", "30",
                            "2024-03-01T21:04:05.123"};
  frames[1].file = "/night/bias_002.fit";
  frames[1].temperature = -9.5;
  frames[1].carried = Texts{"ZWO ASI294MC Pro",       "1", "1", "4.630", "4.63", "121", "2.06", "",
                            "2024-03-01T21:04:09.500"};
  frames[2].file = "/night/dark_001.fit";
  frames[2].is_bias = false;
  frames[2].temperature = -10.0;
  frames[2].set_temperature = -10.0;
  frames[2].carried =
      Texts{"O'Brien cam", "2", "2", "9.26", "9.26", "0", "0.5", "10", "2024-03-02T01:00:00"};
  WriteMasters(dir.Dir(), calib, frames);

  struct Expect {
    const char* name;
    const MasterGrid* grid;
    const char* imagetyp;
    double exptime;
    double ncombine;
  } cases[] = {{kBiasMasterName, &calib.State.BiasMaster, "Master Bias", 0.0, 2},
               {kThermalMasterName, &calib.State.ThermalMaster, "Master Thermal", 60.0, 1}};
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    const std::string verdict = Fitsverify(path);
    EXPECT_NE(verdict.find("0 warning(s) and 0 error(s)"), std::string::npos) << verdict;
    Fits f(path);
    int bitpix = 0;
    long width = 0, height = 0;
    f.Image(bitpix, width, height);
    EXPECT_EQ(bitpix, FLOAT_IMG);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    const std::vector<float> pixels = f.Pixels<float>(TFLOAT, width * height);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(pixels[size_t(y) * kWidth + size_t(x)], static_cast<float>(c.grid->At(x, y)))
            << x << "," << y;
    EXPECT_EQ(f.String("IMAGETYP"), c.imagetyp);
    EXPECT_EQ(f.Double("EXPTIME"), c.exptime);
    EXPECT_EQ(f.Double("NCOMBINE"), c.ncombine);
    EXPECT_EQ(f.Double("CCD-TEMP"), -10.0);
    EXPECT_EQ(f.Double("SET-TEMP"), -10.0);
    EXPECT_EQ(f.String("DATE").size(), 19u);
    const std::string history = f.History();
    EXPECT_NE(history.find("dropping the 2 lowest"), std::string::npos) << history;
    EXPECT_NE(history.find("bias_002.fit"), std::string::npos) << history;
    // Never typed or named a dark: tools would subtract it as if it held the bias.
    EXPECT_EQ(f.String("IMAGETYP").find("Dark"), std::string::npos);
  }
  EXPECT_NE(Fits(dir.File(kThermalMasterName)).History().find("dark_001.fit"), std::string::npos);

  // The carried keywords: those every frame of the master's kind agrees on (numbers as
  // numbers), DATE-OBS the first frame's, CCD-TEMP the frames' mean.
  Fits bias(dir.File(kBiasMasterName));
  EXPECT_EQ(bias.String("INSTRUME"), "ZWO ASI294MC Pro");
  EXPECT_EQ(bias.Double("XBINNING"), 1);
  EXPECT_EQ(bias.Double("XPIXSZ"), 4.63);  // "4.63" and "4.630" agree
  EXPECT_EQ(bias.Double("EGAIN"), 2.06);
  EXPECT_EQ(bias.String("GAIN"), "<absent>");    // 120 and 121
  EXPECT_EQ(bias.String("OFFSET"), "<absent>");  // one frame lacks it
  EXPECT_EQ(bias.String("DATE-OBS"), "2024-03-01T21:04:05.123");
  EXPECT_EQ(bias.Double("CCD-TEMP"), -10.0);
  Fits thermal(dir.File(kThermalMasterName));
  EXPECT_EQ(thermal.String("INSTRUME"), "O'Brien cam");
  EXPECT_EQ(thermal.Double("YBINNING"), 2);
  EXPECT_EQ(thermal.Double("GAIN"), 0);
  EXPECT_EQ(thermal.Double("OFFSET"), 10);
  EXPECT_EQ(thermal.String("DATE-OBS"), "2024-03-02T01:00:00");
  EXPECT_EQ(Fits(dir.File(kBiasMasterName)).History().find("dark_001.fit"), std::string::npos);
}

TEST(MasterFilesInterop, HotPixelMaskIsAByteImageWithOnesAtTheList) {
  ScratchDir dir;
  MasterSummary thermal;
  thermal.width = kWidth;
  thermal.height = kHeight;
  thermal.hot_sigma = 5;
  thermal.hot = {{0, 0}, {6, 4}, {3, 1}};
  const std::string list = dir.File("hot.lst");
  WriteHotPixels(list, thermal);
  const std::string mask = MaskPathFor(list);
  const std::string verdict = Fitsverify(mask);
  EXPECT_NE(verdict.find("0 warning(s) and 0 error(s)"), std::string::npos) << verdict;
  Fits f(mask);
  int bitpix = 0;
  long width = 0, height = 0;
  f.Image(bitpix, width, height);
  EXPECT_EQ(bitpix, BYTE_IMG);
  const std::vector<unsigned char> pixels = f.Pixels<unsigned char>(TBYTE, width * height);
  int ones = 0;
  for (unsigned char p : pixels) ones += p;
  EXPECT_EQ(ones, 3);
  // cfitsio counts from 1 at the first FITS row: pixel (3, 1) is element 1 * width + 3.
  EXPECT_EQ(pixels[size_t(1) * kWidth + 3], 1);
  EXPECT_EQ(pixels[size_t(4) * kWidth + 6], 1);
}

}  // namespace
}  // namespace calibrella::report
