/*
 * Checks Verifica, the command that examines the bias and dark frames and the settings before a
 * calibration. It looks at the settings first and opens no frame if they have findings. Then it
 * takes exposure, temperature and size from the first dark as the reference and compares the other
 * frames with it. Findings go into Report as lines, progress goes to the sink as one text per
 * frame, and State receives the reference values. Most tests write small frames, run the command
 * and compare the whole report, so order and blank lines matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CalibTestSupport.h"
#include "platform/Errors.h"

namespace calibrella {
namespace {

using Lines = std::vector<std::string>;
using test::RawCard;
using test::WriteFrame;

class VerificaTest : public test::CalibTest {
 protected:
  // Returns the whole report of one run. The tests that loop over cases rely on a run starting
  // with an empty report, since they expect only the lines of their own case.
  Lines Verify(const CalibrationInputs& in) {
    calib_.Verifica(in, sink_);
    return calib_.Report.Lines();
  }
  std::string Write(const std::string& name, int w, int h, const std::string& exptime,
                    const std::string& temp, const std::vector<std::string>& extra = {}) {
    std::string path = dir_.File(name);
    WriteFrame(path, w, h, std::vector<uint16_t>(size_t(w) * h, 100), exptime, temp, extra);
    return path;
  }
};

// The settings are all checked before the command stops, so several findings appear together in a
// fixed order: bias, darks, times, name. Each block ends with an empty line. However many times
// are wrong, the list gets one block; "10 " is wrong because of the blank after the number.
TEST_F(VerificaTest, SettingsFindings) {
  std::vector<std::string> ten(10, "missing.fit"), nine(9, "missing.fit");
  struct Case {
    const char* what;
    std::vector<std::string> bias, darks, times;
    std::string name;
    Lines expected;
  } cases[] = {
      {"nine bias", nine, ten, {"5"}, "dk", {"Son necesarios 10 Bias o más", ""}},
      {"all at once",
       nine,
       nine,
       {"x"},
       "",
       {"Son necesarios 10 Bias o más", "", "Son necesarios 10 Darks o más", "",
        "Error en formato de tiempos para Darks", "Por favor, revisa la lista", "",
        "No se ha seleccionado nombre para Darks", ""}},
      {"bad times",
       ten,
       ten,
       {"5", "7.5", "abc", "10 ", ""},
       "dk",
       {"Error en formato de tiempos para Darks", "Por favor, revisa la lista", ""}},
      {"no times", ten, ten, {}, "dk", {"No se han seleccionado tiempos para Darks", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationInputs in{c.bias, c.darks, c.times, c.name, true};
    EXPECT_EQ(Verify(in), c.expected);
    EXPECT_TRUE(sink_.texts.empty());  // no frame was looked at
  }
}

TEST_F(VerificaTest, AcceptsGoodTimesAndABlankName) {
  // These times are accepted although they look odd: a sign, a leading blank, and hexadecimal as
  // $A or 0x10. The name only has to be non-empty, so a single blank passes.
  CalibrationInputs in = GoodInputs();
  in.times = {"5", "+5", "$A", " 5", "0x10"};
  in.base_name = " ";
  EXPECT_EQ(Verify(in), Lines{});
  EXPECT_EQ(calib_.State.LastX, 3);
  EXPECT_EQ(calib_.State.LastY, 2);
  EXPECT_EQ(calib_.State.DarkExposure, 60.0);
  // One status text per frame, bias first, and it is left on the last dark.
  ASSERT_EQ(sink_.texts.size(), 20u);
  EXPECT_EQ(sink_.texts.front(), "VERIFICANDO: " + in.bias[0]);
  EXPECT_EQ(sink_.texts.back(), "VERIFICANDO: " + in.darks[9]);
}

// The last field of the inputs switches the minimum of 10 frames on or off. With it off, one frame
// of each kind is enough, but the first dark is still needed as the reference, so an empty list
// raises EListError at index 0.
TEST_F(VerificaTest, LimitOffAcceptsOneFrameEachButNotNone) {
  CalibrationInputs in{
      {Write("b.fit", 2, 2, "0", "-10")}, {Write("d.fit", 2, 2, "30", "-10")}, {"5"}, "dk", false};
  EXPECT_EQ(Verify(in), Lines{});
  EXPECT_EQ(calib_.State.DarkExposure, 30.0);
  in.darks.clear();
  try {
    calib_.Verifica(in, sink_);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

// These findings concern the reference frame and name no file. Missing exposure and missing
// temperature are each reported, followed by one shared closing line and, unlike the other blocks,
// no empty line.
TEST_F(VerificaTest, ReferenceHeaderFindings) {
  std::string bias = Write("b.fit", 5, 4, "0", "-10");
  struct Case {
    const char* what;
    std::string exptime, temp;
    std::vector<std::string> extra;
    Lines expected;
  } cases[] = {
      {"EXPOSURE stands in for EXPTIME", "", "-10", {RawCard("EXPOSURE", "60")}, {}},
      {"TEMPERAT before CCD-TEMP", "60", "", {RawCard("TEMPERAT", "-10")}, {}},
      {"no exposure",
       "",
       "-10",
       {},
       {"Error en formato de cabecera: Exposición",
        "Por favor, contacta con el responsable de esto"}},
      {"neither",
       "",
       "",
       {},
       {"Error en formato de cabecera: Exposición", "Error en formato de cabecera: Temperatura",
        "Por favor, contacta con el responsable de esto"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calib_.State.LastX = calib_.State.LastY = 0;
    // 7 is a marker: if it is still there after the run, the command stopped before storing the
    // exposure. LastX and LastY are reset too, so that values from the case before can't satisfy
    // the check.
    calib_.State.DarkExposure = 7;
    std::string dark = Write("d.fit", 5, 4, c.exptime, c.temp, c.extra);
    CalibrationInputs in{{bias}, {dark}, {"5"}, "dk", false};
    EXPECT_EQ(Verify(in), c.expected);
    // LastX and LastY are the highest indexes and not the size, so a frame of 5 x 4 gives 4 and 3.
    EXPECT_EQ(calib_.State.LastX, 4);  // set before the header checks
    EXPECT_EQ(calib_.State.LastY, 3);
    EXPECT_EQ(calib_.State.DarkExposure, c.expected.empty() ? 60.0 : 7.0);
  }
}

// Temperatures may differ from the reference by one degree inclusive: -9.0 against -10.0 passes
// and -8.9 does not. Exposures are compared as numbers, so "60.0" equals "60" and "-0" counts as
// zero, but 0.001 is already too much for a bias.
TEST_F(VerificaTest, FrameFindings) {
  // Reference: first dark at 60 s and -10.0 degrees, frames of 4 x 3.
  std::string b0 = Write("b0.fit", 4, 3, "0", "-10.0");
  std::string d0 = Write("d0.fit", 4, 3, "60", "-10.0");
  struct Case {
    const char* what;
    bool is_bias;
    std::string file;
    Lines blocks;  // messages expected for the file, in order
  } cases[] = {
      {"bias at 0.000", true, Write("b1.fit", 4, 3, "0.000", "-10"), {}},
      {"bias at -0", true, Write("b2.fit", 4, 3, "-0", "-10"), {}},
      {"bias at 0.001", true, Write("b3.fit", 4, 3, "0.001", "-10"), {"   Bias: Exposición<>0"}},
      {"bias one degree off", true, Write("b4.fit", 4, 3, "0", "-9.0"), {}},
      {"bias 1.1 degree off",
       true,
       Write("b5.fit", 4, 3, "0", "-8.9"),
       {"   Bias: Temperatura incorrecta"}},
      {"dark at 60.0", false, Write("d1.fit", 4, 3, "60.0", "-10"), {}},
      {"dark 60.5 s",
       false,
       Write("d2.fit", 4, 3, "60.5", "-10"),
       {"   Dark: Exposición incorrecta"}},
      {"dark size, exposure and temperature",
       false,
       Write("d3.fit", 5, 3, "30", "0"),
       {"   Dimensiones incorrectas", "   Dark: Exposición incorrecta",
        "   Dark: Temperatura incorrecta"}},
      {"dark of BITPIX -32",
       false,
       [&] {
         std::string p = Write("d4.fit", 4, 3, "60", "-10");
         std::string bytes = test::ReadBytes(p);
         // BITPIX is the second card, bytes 80 to 159. Only the card is changed, so the frame is
         // refused for what its header declares.
         bytes.replace(80, 80, RawCard("BITPIX", "                 -32"));
         test::WriteBytes(p, bytes);
         return p;
       }(),
       {"   Formato (BITPIX) no soportado"}},
      {"missing dark",
       false,
       dir_.File("nope.fit"),
       {"   No se encuentra el fichero " + dir_.File("nope.fit")}},
      {"truncated dark",
       false,
       [&] {
         std::string p = Write("d5.fit", 4, 3, "60", "-10");
         // 4 x 3 pixels need 24 bytes and only 10 are left, so the frame is refused for its length
         // even though its cards are in order.
         test::TruncateTo(p, 2880 + 10);
         return p;
       }(),
       {"   Datos FITS incompletos: el fichero termina antes del último píxel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The good pair comes first and the file under test is appended after it, so it is compared
    // with d0 and never becomes the reference itself.
    CalibrationInputs in{{b0}, {d0}, {"5"}, "dk", false};
    (c.is_bias ? in.bias : in.darks).push_back(c.file);
    Lines expected;
    // Each finding is a block of its own with the file name repeated, so the dark with three
    // findings takes nine lines.
    for (const auto& message : c.blocks) expected.insert(expected.end(), {c.file, message, ""});
    EXPECT_EQ(Verify(in), expected);
  }
}

// The two bias frames agree with each other, yet both are reported: a bias is compared with the
// first dark and not with the other bias frames.
TEST_F(VerificaTest, BiasAtAnotherTemperatureThanTheDarks) {
  CalibrationInputs in{{Write("b1.fit", 2, 2, "0", "-20"), Write("b2.fit", 2, 2, "0", "-20")},
                       {Write("d.fit", 2, 2, "60", "-10")},
                       {"5"},
                       "dk",
                       false};
  EXPECT_EQ(Verify(in), (Lines{in.bias[0], "   Bias: Temperatura incorrecta", "", in.bias[1],
                               "   Bias: Temperatura incorrecta", ""}));
}

// An exposure that can't be read in a later dark raises an exception, whereas in the first dark it
// is a finding in the report. The block already written for the bias frame must survive, and the
// last status text shows which frame stopped the run.
TEST_F(VerificaTest, UnreadableNumberEndsTheCommandKeepingEarlierBlocks) {
  std::string d0 = Write("d0.fit", 2, 2, "60", "-10");
  CalibrationInputs in{{Write("b0.fit", 2, 2, "1", "-10")},
                       {d0, Write("d1.fit", 2, 2, "", "-10")},
                       {"5"},
                       "dk",
                       false};
  try {
    calib_.Verifica(in, sink_);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid floating point value");
  }
  EXPECT_EQ(calib_.Report.Lines(), (Lines{in.bias[0], "   Bias: Exposición<>0", ""}));
  EXPECT_EQ(sink_.texts.back(), "VERIFICANDO: " + in.darks[1]);
}

TEST_F(VerificaTest, FramesOfBitpixMinus32AreNamedAndTheVerificationGoesOn) {
  // Five bias and five darks of 4 x 3, the darks at 45 s; the listed ones have BITPIX -32.
  struct Case {
    const char* what;
    std::vector<int> float_bias, float_darks;
  } cases[] = {
      {"first dark", {}, {0}},
      {"first and fifth dark", {}, {0, 4}},
      {"first bias", {0}, {}},
      {"first bias and first dark", {0}, {0}},
  };
  auto contains = [](const std::vector<int>& v, int i) {
    return std::find(v.begin(), v.end(), i) != v.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationInputs in{{}, {}, {"5"}, "dk", false};
    Lines expected;
    // The expected blocks are collected in the order in which the command visits the frames, all
    // bias before all darks, so the comparison also checks that order.
    for (bool bias : {true, false}) {
      const std::vector<int>& floats = bias ? c.float_bias : c.float_darks;
      for (int i = 0; i < 5; ++i) {
        std::string name = (bias ? "b" : "d") + std::to_string(i) + ".fit";
        std::string path = Write(name, 4, 3, bias ? "0" : "45", "-10");
        if (contains(floats, i)) {
          std::string bytes = test::ReadBytes(path);
          bytes.replace(80, 80, RawCard("BITPIX", "                 -32"));
          test::WriteBytes(path, bytes);
          expected.insert(expected.end(), {path, "   Formato (BITPIX) no soportado", ""});
        }
        (bias ? in.bias : in.darks).push_back(path);
      }
    }
    // The marker 7 must be replaced by 45 even when the first dark is refused, because its cards
    // can still be read.
    calib_.State.DarkExposure = 7;
    sink_.texts.clear();
    // One block for each: a refused frame's size is the one its cards declare, also when
    // the frame read before it (here the refused first dark frame) has none.
    EXPECT_EQ(Verify(in), expected);
    EXPECT_EQ(sink_.texts.size(), 10u);  // every frame was examined
    // The refused frame's cards still give the exposure and the size it declares.
    EXPECT_EQ(calib_.State.DarkExposure, 45.0);
    EXPECT_EQ(calib_.State.LastX, 3);
    EXPECT_EQ(calib_.State.LastY, 2);
  }
}

// A compressed frame is recognised by its contents and not its name: d2.fit is gzip data under a
// plain name and is still reported as such. The flag passed to the helper chooses between fpack
// tiles and gzip, and the message names the matching tool.
TEST_F(VerificaTest, CompressedFramesAreNamedWithWhatDecompressesThem) {
  const std::string fpack = "   Fotograma comprimido con fpack: descomprímelo con funpack";
  const std::string gzip = "   Fotograma comprimido: descomprímelo con gunzip";
  auto compressed = [&](const std::string& name, bool tiles) {
    test::WriteBytes(dir_.File(name), test::CompressedFrameBytes(tiles));
    return dir_.File(name);
  };
  const std::string b0 = Write("b0.fit", 4, 3, "0", "-10"), d0 = Write("d0.fit", 4, 3, "60", "-10");
  const std::string bz = compressed("b1.fits.fz", true), dz = compressed("d1.fits.fz", true);
  const std::string bg = compressed("b2.fits.gz", false), dg = compressed("d2.fit", false);
  struct Case {
    const char* what;
    CalibrationInputs in;
    Lines expected;
  } cases[] = {
      {"among the frames",
       {{b0, bz, bg}, {d0, dg}, {"5"}, "dk", false},
       {bz, fpack, "", bg, gzip, "", dg, gzip, ""}},
      // The first frame ends the verification: the other compressed frames are named with it.
      {"the first bias frame",
       {{bz, b0, bg}, {d0, dz}, {"5"}, "dk", false},
       {bz, fpack, "", bg, gzip, "", dz, fpack, ""}},
      {"the first dark frame",
       {{b0, bg}, {dz, d0, dg}, {"5"}, "dk", false},
       {dz, fpack, "", bg, gzip, "", dg, gzip, ""}},
  };
  // When the first bias or first dark is compressed, its block comes first and the other
  // compressed frames follow in list order, bias before darks. That is why d1.fits.fz is listed
  // ahead of b2.fits.gz in the last case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verify(c.in), c.expected);
  }
}

// A missing first bias ends the run before the reference size is stored, so LastX keeps its 7. A
// first frame refused only for BITPIX does not end it, because its cards are still available.
TEST_F(VerificaTest, FirstFrameThatDoesNotLoadIsNamed) {
  std::string missing = dir_.File("gone.fit");
  CalibrationInputs in{{missing}, {Write("d.fit", 2, 2, "60", "-10")}, {"5"}, "dk", false};
  calib_.State.LastX = 7;
  EXPECT_EQ(Verify(in), (Lines{missing, "   No se encuentra el fichero " + missing, ""}));
  EXPECT_EQ(calib_.State.LastX, 7);
}

}  // namespace
}  // namespace calibrella
