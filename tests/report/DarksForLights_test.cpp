// The darks for lights: each light's decision and its reason, against a source whose real
// sets and model are set by the test; the real darks made and the set written.
#include "outputs/DarksForLights.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CalibTestSupport.h"
#include "CameraGen.h"
#include "TestFiles.h"
#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "model/CameraModel.h"
#include "outputs/LightsRun.h"
#include "platform/Files.h"

namespace calibrella::lights {
namespace {

using test::RawCard;
using test::ReadBytes;
using test::ScratchDir;

// The identity shared by the fake source and the test lights. A case changes one property of its
// light, so a refusal can come only from that property.
CameraIdentity Camera() {
  CameraIdentity c;
  c.width = 64;
  c.height = 48;
  c.xbinning = 1;
  c.ybinning = 1;
  c.gain = 100;
  c.offset = 10;
  c.readout_mode = "HQ";
  c.instrument = "CAM";
  return c;
}

// Real darks of 300 s at -10 °C and of 60 s at -5 °C, a model fitted from -10 to -5 °C whose
// expected error grows with the exposure.
class FakeSource : public DarkSource {
 public:
  // The qualified name is needed: inside the class a plain Camera() would name this function and
  // call itself without end.
  CameraIdentity Camera() const override { return lights::Camera(); }
  // Each set gives exposure, temperature, number of darks and a text about its bias, which the
  // reason for a real dark repeats. The degree sign's string is split before the "C" because a hex
  // escape would take that letter as another digit.
  std::vector<RealDarkSet> RealSets() const override {
    return {{300, -10.0, 10,
             "10 bias a -10.0 \xC2\xB0"
             "C"},
            {60, -5.0, 10, ""}};
  }
  // The decision allows 5 degrees beyond either end: 0.0 is exactly 5 above -5 and still gets a
  // dark, while -15.2 is 5.2 below -10 and is refused.
  TemperatureRange FittedTemperatures() const override { return {-10, -5}; }
  // An empty text means that the model accepts the condition. The 7200 s case lies above the limit
  // and gets this text as its reason.
  std::string SyntheticRefusal(double t, double) const override {
    return t > 3600 ? "el modelo no llega a tanto" : "";
  }
  // For 120 s this gives 2 + 1.2 = 3.2 ADU, the number that the reasons and tables below are
  // checked for.
  double ExpectedError(double t, double) const override { return 2 + t / 100; }
};

// A light of the source's own camera. It has no set temperature unless a case adds one, so a light
// without a measured temperature is refused by default.
LightHeader Light(const std::string& name, double t, std::optional<double> temperature) {
  LightHeader h;
  h.path = name;
  h.camera = Camera();
  h.exposure = t;
  h.temperature = temperature;
  return h;
}

struct Case {
  const char* what;
  LightHeader light;
  DecisionOptions options;
  How how;
  const char* dark;    // "" for none
  const char* reason;  // a part of the reason
};

// The cases sit on both sides of each limit. A light at -11.0 is exactly 1 degree from the set at
// -10.0 and takes the real dark; one at -7.46 is 2.54 degrees away and gets a synthetic dark named
// -7.5. The camera cases change one property each, and a property missing from the light is left
// out of the comparison.
std::vector<Case> Cases() {
  // The header is taken by value, so the change is made to a copy and the result can stand
  // directly in the table.
  auto with = [](LightHeader h, auto change) {
    change(h);
    return h;
  };
  const DecisionOptions plain;
  // The first flag stands for --use-set-point and the second for --extrapolate, as the cases that
  // use these two constants show.
  const DecisionOptions set_point{true, false};
  const DecisionOptions extrapolate{false, true};
  return {
      {"exact set", Light("a.fit", 300, -10.4), plain, How::kReal, "dark_300s_-10.0C.fit",
       "Dark real: 10 darks de 300 s a -10.0 \xC2\xB0"
       "C con 10 bias"},
      {"set exactly 1 degree away", Light("a.fit", 300, -11.0), plain, How::kReal,
       "dark_300s_-10.0C.fit",
       "a 1.0 \xC2\xB0"
       "C del light"},
      {"another exposure", Light("b.fit", 120, -10.2), plain, How::kSynthetic,
       "dark_120s_-10.2C.fit", "no hay darks reales de 120 s"},
      {"another temperature", Light("c.fit", 300, -7.46), plain, How::kSynthetic,
       "dark_300s_-7.5C.fit", "los darks reales de 300 s m\xC3\xA1s cercanos est\xC3\xA1n a -10.0"},
      {"other size", with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.width = 32; }),
       plain, How::kRefused, "", "el tama\xC3\xB1o (32 x 48 en el light, 64 x 48"},
      {"other x binning",
       with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.xbinning = 2; }), plain,
       How::kRefused, "", "el binning en x (XBINNING 2 en el light, 1 en los fotogramas)"},
      {"other y binning",
       with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.ybinning = 2; }), plain,
       How::kRefused, "", "el binning en y"},
      {"other gain", with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.gain = 120; }),
       plain, How::kRefused, "", "la ganancia (GAIN 120 en el light, 100 en los fotogramas)"},
      {"other offset", with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.offset = 30; }),
       plain, How::kRefused, "", "el offset (OFFSET 30"},
      {"other readout mode",
       with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.readout_mode = "Fast"; }),
       plain, How::kRefused, "", "el modo de lectura (READOUTM 'Fast' en el light, 'HQ'"},
      {"other instrument",
       with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.instrument = "OTRA"; }), plain,
       How::kRefused, "", "el instrumento (INSTRUME 'OTRA'"},
      {"a keyword the light lacks is not compared",
       with(Light("d.fit", 300, -10), [](LightHeader& h) { h.camera.gain.reset(); }), plain,
       How::kReal, "dark_300s_-10.0C.fit", "Dark real"},
      {"no exposure", with(Light("e.fit", 300, -10), [](LightHeader& h) { h.exposure.reset(); }),
       plain, How::kRefused, "", "no tiene exposici\xC3\xB3n (EXPTIME ni EXPOSURE)"},
      {"no temperature", Light("f.fit", 300, std::nullopt), plain, How::kRefused, "",
       "no tiene temperatura (TEMPERAT ni CCD-TEMP ni SET-TEMP), y no se adivina"},
      {"SET-TEMP without --use-set-point",
       with(Light("g.fit", 300, std::nullopt), [](LightHeader& h) { h.set_temperature = -10; }),
       plain, How::kRefused, "",
       "solo la de consigna SET-TEMP -10.0 \xC2\xB0"
       "C, que solo se usa con --use-set-point"},
      {"SET-TEMP with --use-set-point",
       with(Light("g.fit", 300, std::nullopt), [](LightHeader& h) { h.set_temperature = -10; }),
       set_point, How::kReal, "dark_300s_-10.0C.fit",
       "SET-TEMP (-10.0 \xC2\xB0"
       "C), no medida, por --use-set-point"},
      {"a measured temperature wins over SET-TEMP",
       with(Light("g.fit", 120, -8), [](LightHeader& h) { h.set_temperature = -10; }), set_point,
       How::kSynthetic, "dark_120s_-8.0C.fit", "a 120 s y -8.0"},
      {"outside the range", Light("h.fit", 120, -15.2), plain, How::kRefused, "",
       "-15.2 \xC2\xB0"
       "C queda 5.2 \xC2\xB0"
       "C fuera de las temperaturas del modelo (-10.0 \xC2\xB0"
       "C a -5.0 \xC2\xB0"
       "C); --extrapolate lo permite"},
      {"5 degrees outside is inside", Light("h.fit", 120, 0.0), plain, How::kSynthetic,
       "dark_120s_0.0C.fit", "error esperado 3.2 ADU"},
      {"outside the range with --extrapolate", Light("h.fit", 120, -15.2), extrapolate,
       How::kSynthetic, "dark_120s_-15.2C.fit", "extrapolado por --extrapolate"},
      {"the model refuses", Light("i.fit", 7200, -10), plain, How::kRefused, "",
       "Rechazado: el modelo no llega a tanto."},
      {"unreadable", with(Light("j.fit", 300, -10), [](LightHeader& h) { h.unreadable = "roto"; }),
       plain, How::kRefused, "", "Rechazado: roto."},
  };
}

TEST(DarksForLights, DecidesEachCaseWithItsReason) {
  const FakeSource source;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Each light is decided alone, so the plan holds one dark, or none when the light is refused.
    // Sharing between lights has its own test.
    const DarksDecision d = Decide({c.light}, source, c.options);
    ASSERT_EQ(d.lights.size(), 1u);
    const LightDecision& l = d.lights[0];
    EXPECT_EQ(l.how, c.how);
    EXPECT_NE(l.reason.find(c.reason), std::string::npos) << l.reason;
    EXPECT_EQ(l.reason.back(), '.');
    // The light holds an optional index into the list of darks, not a file name. It is empty for a
    // refused light, which the table writes as "".
    EXPECT_EQ(l.dark ? d.darks[*l.dark].file : "", c.dark);
    // An error is expected only of a dark computed by the model; real and refused ones carry none.
    EXPECT_EQ(l.expected_error.has_value(), c.how == How::kSynthetic);
    EXPECT_EQ(d.darks.size(), c.how == How::kRefused ? 0u : 1u);
  }
}

// Synthetic darks are shared by exposure and rounded temperature: -10.21 and -10.24 both become
// -10.2, but -10.26 becomes -10.3 and needs its own. The two 300 s lights, at -10.3 and -9.8, are
// both within 1 degree of the real set and take its dark at -10.0. The darks stand in the order in
// which the lights first need them.
TEST(DarksForLights, LightsOfOneConditionShareTheirDark) {
  const FakeSource source;
  const DarksDecision d =
      Decide({Light("1.fit", 120, -10.21), Light("2.fit", 120, -10.24), Light("3.fit", 300, -10.3),
              Light("4.fit", 300, -9.8), Light("5.fit", 120, -10.26)},
             source, {});
  ASSERT_EQ(d.darks.size(), 3u);
  EXPECT_EQ(d.darks[0].file, "dark_120s_-10.2C.fit");
  EXPECT_EQ(d.darks[1].file, "dark_300s_-10.0C.fit");
  EXPECT_EQ(d.darks[2].file, "dark_120s_-10.3C.fit");
  EXPECT_EQ(d.lights[0].dark, d.lights[1].dark);
  EXPECT_EQ(d.lights[2].dark, d.lights[3].dark);
  // A light that comes later shares what was planned.
  const DarksDecision later = Decide({Light("6.fit", 120, -10.2)}, source, {}, &d);
  // The earlier plan is carried over whole: its five lights and the new one make six, and the
  // three darks stay three because -10.2 at 120 s is already there.
  EXPECT_EQ(later.darks.size(), 3u);
  EXPECT_EQ(later.lights.size(), 6u);
  EXPECT_EQ(later.lights.back().dark, d.lights[0].dark);
}

// A set whose temperature lies on a half of the last digit shown: its dark's name and the
// reason that names the set say the same temperature.
TEST(DarksForLights, ReasonNamesTheSetAsItsDarkIsNamed) {
  class HalfwaySource : public FakeSource {
   public:
    // The double nearest to -9.95 lies slightly above it, so printing it directly with one decimal
    // gives -9.9, while the dark's name rounds to -10.0. The reason has to use the same rounding
    // as the name. The light at -9.9 is close enough to take this real set.
    std::vector<RealDarkSet> RealSets() const override { return {{300, -9.95, 10, ""}}; }
  };
  const HalfwaySource source;
  const DarksDecision d = Decide({Light("a.fit", 300, -9.9)}, source, {});
  ASSERT_EQ(d.lights.size(), 1u);
  // Must be fatal: the next line uses the index.
  ASSERT_TRUE(d.lights[0].dark.has_value());
  EXPECT_EQ(d.darks[*d.lights[0].dark].file, "dark_300s_-10.0C.fit");
  EXPECT_NE(d.lights[0].reason.find("10 darks de 300 s a -10.0 \xC2\xB0"
                                    "C"),
            std::string::npos)
      << d.lights[0].reason;
}

// The exposure is shown without needless zeros (300, 0.5), the temperature with one decimal (5
// becomes 5.0). A half rounds away from zero, so -10.25 becomes -10.3.
TEST(DarksForLights, NamesShowExposureAndTemperature) {
  EXPECT_EQ(DarkFileName(300, -10.2), "dark_300s_-10.2C.fit");
  EXPECT_EQ(DarkFileName(0.5, 5), "dark_0.5s_5.0C.fit");
  EXPECT_EQ(ConditionTemperature(-10.25), -10.3);
  EXPECT_EQ(ConditionTemperature(-0.04), 0.0);
  // Negative zero compares equal to zero, so the check above cannot tell them apart. With the sign
  // kept, a name could read "-0.0".
  EXPECT_FALSE(std::signbit(ConditionTemperature(-0.04)));
}

TEST(DarksForLights, TablesHoldOneEntryPerLight) {
  const FakeSource source;
  // One light of each outcome: real, refused, synthetic. The first name holds a comma and quotes,
  // so the CSV has to enclose it in quotes and double those inside.
  const DarksDecision d = Decide({Light("a, \"b\".fit", 300, -10),
                                  Light("c.fit", 300, std::nullopt), Light("d.fit", 120, -10)},
                                 source, {});
  const auto j = nlohmann::json::parse(DecisionsJson(d));
  ASSERT_EQ(j["lights"].size(), 3u);
  EXPECT_EQ(j["lights"][0]["light"], "a, \"b\".fit");
  EXPECT_EQ(j["lights"][0]["dark"], "dark_300s_-10.0C.fit");
  EXPECT_EQ(j["lights"][0]["how"], "real");
  // Null rather than 0 or a missing key: a real dark has no expected error to give.
  EXPECT_TRUE(j["lights"][0]["expected_error_adu"].is_null());
  EXPECT_TRUE(j["lights"][1]["dark"].is_null());
  EXPECT_EQ(j["lights"][1]["how"], "refused");
  EXPECT_EQ(j["lights"][2]["how"], "synthetic");
  EXPECT_EQ(j["lights"][2]["expected_error_adu"], 3.2);
  const std::string csv = DecisionsCsv(d);
  // The rows end in CR LF, so the text before the first one is the heading.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "light,dark,how,reason,expected_error_adu");
  EXPECT_NE(csv.find("\r\n\"a, \"\"b\"\".fit\",dark_300s_-10.0C.fit,real,"), std::string::npos);
  EXPECT_NE(csv.find(",synthetic,"), std::string::npos);
  EXPECT_NE(csv.find(",3.2\r\n"), std::string::npos);
  const std::string table = DecisionsTable(d);
  EXPECT_NE(table.find("rechazado"), std::string::npos);
  EXPECT_NE(table.find("c.fit: Rechazado: el light no tiene temperatura"), std::string::npos);
  // A light told on its own (as --watch tells the lights that come later) is its row of the
  // table, in the heading's columns, and a refusal's reason under it.
  const auto line = [&](size_t k) {
    size_t at = 0;
    // The first step passes the heading, so k = 0 gives the first light's row. With three lights,
    // k = 3 is the line after the last row, where the refusal's reason stands.
    for (size_t i = 0; i <= k; ++i) at = table.find('\n', at) + 1;
    return table.substr(at, table.find('\n', at) + 1 - at);
  };
  EXPECT_EQ(DecisionLine(d, d.lights[0]), line(0));
  EXPECT_EQ(DecisionLine(d, d.lights[2]), line(2));
  // In the whole table the reason follows all the rows; told alone, the refused light has it
  // directly under its own row.
  EXPECT_EQ(DecisionLine(d, d.lights[1]), line(1) + line(3));
}

// The table on standard output is for people: how a light gets its dark in Spanish words
// (the JSON and the CSV keep theirs, for scripts), and a refused light's temperature when
// its header gives one.
TEST(DarksForLights, TheTableSaysHowInSpanishAndARefusedLightsTemperature) {
  const FakeSource source;
  // Refused for its width alone. Its exposure and temperature are known, so the row shows both and
  // puts a dash for the dark and the error.
  LightHeader small = Light("s.fit", 300, -10);
  small.camera.width = 32;
  const DarksDecision d =
      Decide({Light("a.fit", 300, -10), Light("b.fit", 120, -10), small}, source, {});
  const std::string table = DecisionsTable(d);
  // Each expected row begins and ends with a line break, so it must match a whole line. The
  // columns are padded by characters, not bytes: the accented letter takes two bytes, yet its word
  // is followed by two blanks, just like the other nine-letter word.
  for (const char* row : {"\na.fit  300    -10.0   real       dark_300s_-10.0C.fit  -\n",
                          "\nb.fit  120    -10.0   sint\xC3\xA9tico  dark_120s_-10.0C.fit  3.2\n",
                          "\ns.fit  300    -10.0   rechazado  -                     -\n"})
    EXPECT_NE(table.find(row), std::string::npos) << row << table;
  const auto j = nlohmann::json::parse(DecisionsJson(d));
  EXPECT_EQ(j["lights"][1]["how"], "synthetic");
  EXPECT_EQ(j["lights"][2]["how"], "refused");
}

TEST(LightHeader, ReadsAnyImageHeaderWithoutItsData) {
  ScratchDir dir;
  // The header gives a measured temperature of -10.25 and a set one of -10. The reader must keep
  // both, together with the names of the keywords that supplied the exposure and the temperature.
  std::vector<std::string> cards = {RawCard("SIMPLE", "T"),
                                    RawCard("BITPIX", "-32"),
                                    RawCard("NAXIS", "2"),
                                    RawCard("NAXIS1", "64"),
                                    RawCard("NAXIS2", "48"),
                                    RawCard("EXPOSURE", "300.0"),
                                    RawCard("TEMPERAT", "-10.25"),
                                    RawCard("SET-TEMP", "-10"),
                                    RawCard("XBINNING", "2"),
                                    RawCard("YBINNING", "2"),
                                    RawCard("GAIN", "120"),
                                    RawCard("OFFSET", "30"),
                                    RawCard("READOUTM", "'HQ     '"),
                                    RawCard("INSTRUME", "'CAM'"),
                                    RawCard("DATE-OBS", "'2026-01-02T22:00:00'")};
  // The header alone: the data is not there yet.
  test::WriteBytes(dir.File("l.fits"), test::FitsBytes(cards, {}));
  const LightHeader h = ReadLightHeader(dir.File("l.fits"));
  ASSERT_EQ(h.unreadable, "");
  EXPECT_EQ(h.camera.width, 64);
  EXPECT_EQ(h.camera.height, 48);
  EXPECT_EQ(h.exposure, 300.0);
  EXPECT_EQ(h.exposure_keyword, "EXPOSURE");
  EXPECT_EQ(h.temperature, -10.25);
  EXPECT_EQ(h.temperature_keyword, "TEMPERAT");
  EXPECT_EQ(h.set_temperature, -10.0);
  EXPECT_EQ(h.camera.xbinning, 2.0);
  EXPECT_EQ(h.camera.gain, 120.0);
  EXPECT_EQ(h.camera.offset, 30.0);
  // FITS strings may be padded with blanks at the end; they must go, or the mode would not equal
  // the same mode written without padding.
  EXPECT_EQ(h.camera.readout_mode, "HQ");
  EXPECT_EQ(h.camera.instrument, "CAM");
  EXPECT_EQ(h.date_obs, "2026-01-02T22:00:00");
  // Fifteen cards and END take 1280 bytes, so the header fills one block of 2880. Each pixel of
  // BITPIX -32 takes 4 bytes, so the data ends at 2880 + 12288 = 15168, without the padding to a
  // full block. The file here is shorter than that, which must not make it unreadable.
  EXPECT_EQ(h.data_end, 2880u + 64u * 48u * 4u);

  test::WriteBytes(
      dir.File("rgb.fits"),
      test::FitsBytes({RawCard("SIMPLE", "T"), RawCard("BITPIX", "16"), RawCard("NAXIS", "3"),
                       RawCard("NAXIS1", "4"), RawCard("NAXIS2", "4"), RawCard("NAXIS3", "3")},
                      {}));
  // A light must be a single plane, and the message tells how many the file has.
  EXPECT_NE(ReadLightHeader(dir.File("rgb.fits")).unreadable.find("3 planos"), std::string::npos);
  test::WriteBytes(dir.File("text.fit"), "no FITS");
  EXPECT_NE(ReadLightHeader(dir.File("text.fit")).unreadable, "");
  EXPECT_EQ(ReadLightHeader(dir.File("none.fit")).unreadable, "no existe el fichero");
}

// A night: bias and darks at -10 °C, lights of their exposure and of another.
class LightsRunTest : public ::testing::Test {
 protected:
  static constexpr int kW = 12, kH = 9;

  // An exposure of "0" makes bias frames; with any other the level is 37 higher. The pattern term
  // varies from 0 to 10 with pixel and frame, and pixel 5 is hot: in the first bias it is 1000 +
  // 35 % 11 + 3000 = 4002, in the first dark 4039. The paths are added to frames_ in the order of
  // the calls, which the first test relies on to tell bias from darks.
  void Frames(const std::string& name, int count, const std::string& t, const std::string& temp) {
    for (int i = 0; i < count; ++i) {
      std::vector<uint16_t> px(kW * kH);
      for (size_t p = 0; p < px.size(); ++p)
        px[p] = static_cast<uint16_t>(1000 + (t == "0" ? 0 : 37) + (p * 7 + size_t(i) * 13) % 11 +
                                      (p == 5 ? 3000 : 0));
      const std::string path = dir_.File(name + std::to_string(i + 1) + ".fit");
      test::WriteFrame(path, kW, kH, px, t, temp, {RawCard("GAIN", "100")});
      frames_.push_back(path);
    }
  }
  // Writes a flat light and returns its path. It is not added to frames_, so it does not count
  // among the calibration frames. An empty temperature makes a light that is refused for having
  // none.
  std::string LightFile(const std::string& name, const std::string& t, const std::string& temp,
                        const std::vector<std::string>& extra = {}) {
    const std::string path = dir_.File(name);
    test::WriteFrame(path, kW, kH, std::vector<uint16_t>(kW * kH, 1500), t, temp, extra);
    return path;
  }

  ScratchDir dir_;
  std::vector<std::string> frames_;
  test::RecordingSink progress_;
};

TEST_F(LightsRunTest, RealDarkIsTheDarkSeriesDarkOfItsExposure) {
  Frames("bias", 6, "0", "-10.0");
  Frames("dark", 6, "60", "-10.2");
  // The dark series of the same frames at their own exposure.
  Calibration parts;
  // The series writes its dark into this folder, where the comparison below reads it as
  // dk_060.fit.
  parts.State.ProgramDir = dir_.Dir();
  CalibrationInputs in;
  // The six bias frames were written first, so they are the first six paths.
  in.bias.assign(frames_.begin(), frames_.begin() + 6);
  in.darks.assign(frames_.begin() + 6, frames_.end());
  in.times = {"60"};
  in.base_name = "dk";
  in.minimum_count = false;
  ASSERT_EQ(parts.Proceso(in, progress_, [] {}), Calibration::Outcome::kFinished);

  LightsRequest request;
  // The first two lights are 0.6 and 0.7 degrees from the darks at -10.2, within the limit of 1,
  // and share the real dark. No darks have the third light's 30 s, so it needs the model.
  request.lights = {LightFile("l1.fit", "60", "-10.8"), LightFile("l2.fit", "60", "-9.5"),
                    LightFile("l3.fit", "30", "-10")};
  request.frames = frames_;
  // The folder must end in a slash, since file names are appended to it directly.
  request.out_dir = dir_.Dir() + "out/";
  LightsRun run(request);
  run.Prepare(progress_);
  run.Write(progress_);
  const DarksDecision& d = run.Decision();
  ASSERT_EQ(d.darks.size(), 2u);
  EXPECT_EQ(d.lights[0].how, How::kReal);
  EXPECT_EQ(d.lights[1].how, How::kReal);
  // Darks of one temperature give no doubling temperature: a light within 1 °C of it takes
  // the model's dark with no temperature term, and its reason says so.
  EXPECT_EQ(d.lights[2].how, How::kSynthetic);
  EXPECT_NE(d.lights[2].reason.find("sin t\xC3\xA9rmino de temperatura"), std::string::npos)
      << d.lights[2].reason;
  EXPECT_EQ(d.darks[0].file, "dark_60s_-10.2C.fit");
  // Compares whole files, so the header has to agree with the series' dark as well as the pixels.
  EXPECT_EQ(ReadBytes(request.out_dir + "dark_60s_-10.2C.fit"), ReadBytes(dir_.File("dk_060.fit")));
  EXPECT_EQ(ReadBytes(run.JsonPath()), DecisionsJson(d));
  EXPECT_EQ(ReadBytes(run.CsvPath()), DecisionsCsv(d));
}

TEST_F(LightsRunTest, NeverOverwritesAnInputAndWritesTheSetWholeOrNotAtAll) {
  Frames("bias", 5, "0", "-10");
  Frames("dark", 5, "60", "-10");
  // The same request is used three times: first with a light in the place of its own dark, then
  // with one in the place of the CSV table, and last with a separate output folder and a write
  // that fails.
  LightsRequest request;
  // A light named as its own dark would be, in the output folder.
  request.lights = {LightFile("dark_60s_-10.0C.fit", "60", "-10")};
  request.frames = frames_;
  request.out_dir = dir_.Dir();
  {
    LightsRun run(request);
    try {
      // The refusal has to come while preparing, before anything is written; that no JSON table
      // exists afterwards confirms it.
      run.Prepare(progress_);
      FAIL() << "an input was to be overwritten";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("no se sobrescribe"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(FileExists(dir_.File(kDecisionsJson)));
  // A table over an input is refused before any header is read.
  test::WriteBytes(dir_.File(kDecisionsCsv), "light,dark\r\n");
  request.lights = {dir_.File(kDecisionsCsv)};
  {
    LightsRun run(request);
    // The path given as a light is the one where the CSV table would go. The check below shows
    // that its bytes are unchanged.
    EXPECT_ANY_THROW(run.Prepare(progress_));
  }
  EXPECT_EQ(ReadBytes(dir_.File(kDecisionsCsv)), "light,dark\r\n");

  request.lights = {LightFile("l.fit", "60", "-10")};
  request.out_dir = dir_.Dir() + "out/";
  LightsRun run(request);
  run.Prepare(progress_);
  // Armed between the two steps, so preparing succeeds and the failure falls on writing the set.
  // It is cleared before the checks that follow.
  fault::FailWritesAfter(100, 28 /* ENOSPC */);
  EXPECT_ANY_THROW(run.Write(progress_));
  fault::Clear();
  // Nothing of the set (on Windows the folder's lock file stays while the run holds it).
  EXPECT_FALSE(FileExists(run.JsonPath()));
  EXPECT_FALSE(FileExists(run.CsvPath()));
  EXPECT_FALSE(FileExists(request.out_dir + "dark_60s_-10.0C.fit"));
}

// The run starts without lights and still writes its tables, with an empty list. Each light added
// afterwards is decided at once and the table on disk brought up to date. Both lights within 1
// degree of -10 use one dark file, and the refused light gets an entry too.
TEST_F(LightsRunTest, LightsThatComeLaterAreAdded) {
  Frames("bias", 5, "0", "-10");
  Frames("dark", 5, "60", "-10");
  LightsRequest request;
  request.frames = frames_;
  request.out_dir = dir_.Dir() + "out/";
  LightsRun run(request);
  run.Prepare(progress_);
  run.Write(progress_);
  EXPECT_EQ(nlohmann::json::parse(ReadBytes(run.JsonPath()))["lights"].size(), 0u);
  EXPECT_EQ(run.Add(LightFile("a.fit", "60", "-10.1"), progress_).how, How::kReal);
  EXPECT_EQ(run.Add(LightFile("b.fit", "60", "-9.9"), progress_).how, How::kReal);
  EXPECT_EQ(run.Add(LightFile("c.fit", "60", ""), progress_).how, How::kRefused);
  const auto j = nlohmann::json::parse(ReadBytes(run.JsonPath()));
  ASSERT_EQ(j["lights"].size(), 3u);
  EXPECT_EQ(j["lights"][1]["dark"], "dark_60s_-10.0C.fit");
  EXPECT_TRUE(FileExists(request.out_dir + "dark_60s_-10.0C.fit"));
}

// A generated night: a camera of bias and dark sets at -20, -10 and 0 °C (10 to 300 s),
// and lights of every kind. Each synthetic dark is, pixel for pixel, the dark the model
// writes for --dark-at at the light's exposure and temperature.
class GeneratedNight : public ::testing::Test {
 protected:
  void SetUp() override {
    truth_ = framegen::GenerateCamera(settings_, dir_.Dir() + "frames/");
    frames_ = truth_.bias_files;
    frames_.insert(frames_.end(), truth_.dark_files.begin(), truth_.dark_files.end());
  }
  // The default width of 64 matches the generated camera; another width makes a light that must be
  // refused.
  std::string Light(const std::string& name, const std::string& t, const std::string& temp,
                    const std::vector<std::string>& extra = {}, int width = 64) {
    const std::string path = dir_.File(name);
    test::WriteFrame(path, width, 48, std::vector<uint16_t>(size_t(width) * 48, 2000), t, temp,
                     extra);
    return path;
  }
  // The order matters: each row of expected outcomes below is matched to these lights by position.
  // The last four are those refused without options: too cold for the model, no temperature, only
  // a set temperature, and another size.
  std::vector<std::string> Lights() {
    return {Light("l300_-10.1.fit", "300", "-10.1"),
            Light("l120_-10.fit", "120", "-10.0"),
            Light("l120_-10.04.fit", "120", "-10.04"),
            Light("l300_-5.fit", "300", "-5.0"),
            Light("l60_-30.fit", "60", "-30.0"),
            Light("l60_none.fit", "60", ""),
            Light("l300_setpoint.fit", "300", "", {RawCard("SET-TEMP", "-10")}),
            Light("l300_small.fit", "300", "-10", {}, 32)};
  }
  // The pixels of a FITS frame file.
  static std::vector<uint16_t> Pixels(const std::string& path) {
    // The pixels are copied out because the loaded frame is gone when the function returns.
    TPlaca f(nullptr);
    EXPECT_TRUE(f.LoadFits(path)) << path;
    return std::vector<uint16_t>(f.Image.Data(), f.Image.Data() + f.Image.Count());
  }

  ScratchDir dir_;
  framegen::CameraSettings settings_;
  framegen::CameraTruth truth_;
  std::vector<std::string> frames_;
  test::RecordingSink progress_;
};

TEST_F(GeneratedNight, EachLightGetsItsDarkAndSyntheticOnesAreTheModelsDarkAt) {
  // The model fitted, checked and kept, as --save-model keeps it: from the frames or from
  // the file, one model gives one dark and one expected error for one condition.
  const std::string model_file = dir_.File("modelo.fits");
  model::LeaveOut check;
  model::CameraModel fitted =
      model::FitCameraModel(model::SurveyFrames(frames_, progress_), {}, progress_, &check);
  model::SaveCameraModel(fitted, model_file);
  struct Night {
    const char* what;
    bool with_frames;
    DecisionOptions options;
    std::vector<How> how;
  };
  const How R = How::kReal, S = How::kSynthetic, X = How::kRefused;
  // The options change two places: extrapolation lets the light at -30 have a synthetic dark, and
  // the set point gives the seventh light the real dark at -10. With only the model there are no
  // real sets, so the first light, real in the other rows, becomes synthetic.
  const Night nights[] = {
      {"--frames", true, {}, {R, S, S, S, X, X, X, X}},
      {"--frames --use-set-point --extrapolate", true, {true, true}, {R, S, S, S, S, X, R, X}},
      {"--model", false, {}, {S, S, S, S, X, X, X, X}},
  };
  for (const Night& night : nights) {
    SCOPED_TRACE(night.what);
    LightsRequest request;
    request.lights = Lights();
    if (night.with_frames) {
      request.frames = frames_;
    } else {
      request.model = model_file;
    }
    // The position in the array numbers the folder, out_0/ to out_2/, so one night's files cannot
    // pass for another's.
    request.out_dir = dir_.Dir() + "out_" + std::to_string(&night - nights) + "/";
    request.decision = night.options;
    LightsRun run(request);
    run.Prepare(progress_);
    run.Write(progress_);
    const DarksDecision& d = run.Decision();
    std::printf("%s\n%s\n", night.what, DecisionsTable(d).c_str());
    ASSERT_EQ(d.lights.size(), night.how.size());
    for (size_t i = 0; i < d.lights.size(); ++i) {
      SCOPED_TRACE(d.lights[i].light + ": " + d.lights[i].reason);
      EXPECT_EQ(d.lights[i].how, night.how[i]);
    }
    EXPECT_EQ(d.lights[1].dark, d.lights[2].dark);  // 120 s at -10.0 and -10.04: one dark
    // The light of another size is told against what the camera came from.
    EXPECT_NE(d.lights[7].reason.find(night.with_frames ? "64 x 48 en los fotogramas)"
                                                        : "64 x 48 en el modelo)"),
              std::string::npos)
        << d.lights[7].reason;
    // Every synthetic dark against the model's own dark of its exposure and temperature.
    const model::CameraModel model = model::LoadCameraModel(model_file);
    for (const DarkPlan& plan : d.darks) {
      if (plan.how != How::kSynthetic) continue;
      SCOPED_TRACE(plan.file);
      const std::string dark_at = dir_.File("dark_at.fit");
      // The same file is written again for each plan and read right after, so only one reference
      // exists at a time.
      model.WriteDark({plan.exposure, plan.temperature, ""}, dark_at);
      EXPECT_EQ(Pixels(request.out_dir + plan.file), Pixels(dark_at));
      // The pixels are compared first, so a failure here alone points to the header. The
      // comparison is made inside EXPECT_TRUE so that a mismatch does not print two whole files.
      EXPECT_TRUE(ReadBytes(request.out_dir + plan.file) == ReadBytes(dark_at))
          << "the header differs (MODELERR, MODELOFF?)";
      ASSERT_TRUE(plan.expected_error.has_value());
      // Exact equality is intended: both values must come from the same calculation on the same
      // model, so no tolerance is allowed.
      EXPECT_EQ(*plan.expected_error,
                model.Expected({plan.exposure, plan.temperature, ""}).sigma_adu);
    }
  }
}

}  // namespace
}  // namespace calibrella::lights
