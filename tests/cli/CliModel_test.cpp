// calibrella-cli's camera model run, in this process: its options and their mistakes, the
// darks it makes from frames and from its file (the same bytes), its refusals and findings,
// which write nothing, and its report.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CameraGen.h"
#include "TestFiles.h"
#include "cli/CliArgs.h"
#include "cli/CliRun.h"
#include "platform/Files.h"
#include "report/PageParts.h"

namespace calibrella::cli {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunTool(const Words& args) {
  test::StreamFile out, err;
  const int status = RunCli(args, out.get(), err.get(), 0);
  return Result{status, out.Text(), err.Text()};
}

TEST(ParseModelOptions, MistakesNameWhatIsWrong) {
  struct Case {
    Words args;
    const char* error;
  } cases[] = {
      {{"--frames", "f", "--model", "m.fits"}, "--frames y --model no pueden ir juntas"},
      {{"--frames", "f", "--bias", "b"}, "--bias no va con --frames"},
      {{"--model", "m.fits", "--times", "5"}, "--times no va con --model"},
      {{"--model", "m.fits", "--save-model", "n.fits"}, "--save-model necesita --frames"},
      {{"--model", "m.fits", "--doubling-temperature", "5"},
       "--doubling-temperature necesita --frames"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--dark-at", "60@-10"},
       "--dark-at necesita --frames o --model"},
      {{"--frames", "f", "--doubling-temperature", "-2"},
       "--doubling-temperature necesita un número de grados mayor que 0: -2"},
      {{"--frames", "f", "--check-darks-list", "x.txt"},
       "--check-darks-list necesita un nombre terminado en .lst (Siril solo carga listas .lst): "
       "x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CliParse parse = ParseCliArgs(c.args);
    EXPECT_EQ(parse.action, CliAction::kUsageError);
    EXPECT_EQ(parse.error, c.error);
  }
  const CliParse ok = ParseCliArgs({"--frames", "a", "b", "--dark-at", "60@-10", "--out", "o"});
  ASSERT_EQ(ok.action, CliAction::kRun);
  EXPECT_TRUE(ok.options.model_run);
  EXPECT_EQ(ok.options.frames, (Words{"a", "b"}));
  EXPECT_EQ(ok.options.name, "dark");
  EXPECT_EQ(*ok.options.dark_at, "60@-10");
}

class CliModel : public ::testing::Test {
 protected:
  // linear: no glow at t = 0 and no bending pixels, which no synthetic dark knows.
  void Camera(std::vector<double> temperatures, bool linear = false) {
    framegen::CameraSettings s;
    if (linear) s.glow = s.bending_fraction = 0;
    s.width = 24;
    s.height = 16;
    s.temperatures = std::move(temperatures);
    s.exposures = {10, 60, 300};
    truth_ = framegen::GenerateCamera(s, dir_.File("frames"));
    settings_ = s;
  }
  test::ScratchDir dir_;
  framegen::CameraTruth truth_;
  framegen::CameraSettings settings_;
};

// "Proceso"'s check of real darks takes a saved model's temperature term: the dark at 0 °C,
// which it skips without one, is predicted.
TEST_F(CliModel, TheRealDarksCheckPredictsADarkAtAnotherTemperatureWithAModelFile) {
  Camera({-20, -10}, /*linear=*/true);
  ASSERT_EQ(
      RunTool({"--frames", dir_.File("frames"), "--save-model", dir_.File("model.fits")}).status,
      kExitFinished);
  const std::string real = dir_.File("real_0C.fit");
  framegen::WriteCameraFrame(settings_, truth_, 300, 0, 21, real);
  Words args = {"--bias"};
  for (const std::string& f : truth_.bias_files)
    if (f.find("bias_-10.0_") != std::string::npos) args.push_back(f);
  args.push_back("--dark");
  for (const std::string& f : truth_.dark_files)
    if (f.find("dark_-10.0_60.0s_") != std::string::npos) args.push_back(f);
  for (const char* w : {"--no-limit", "--name", "dk", "--times", "60", "--check-darks"})
    args.push_back(w);
  args.push_back(real);
  Words plain = args, with = args;
  plain.insert(plain.end(), {"--out", dir_.File("plain")});
  with.insert(with.end(),
              {"--out", dir_.File("with"), "--model", dir_.File("model.fits"), "--report-json",
               dir_.File("with.json"), "--report", dir_.File("with.html")});
  const Result skipped = RunTool(plain);
  ASSERT_EQ(skipped.status, kExitFinished) << skipped.err;
  EXPECT_NE(skipped.out.find("Sin comparar: " + real + ": a 0."), std::string::npos) << skipped.out;
  const Result predicted = RunTool(with);
  ASSERT_EQ(predicted.status, kExitFinished) << predicted.err;
  EXPECT_EQ(predicted.out.find("Sin comparar"), std::string::npos) << predicted.out;
  EXPECT_NE(predicted.out.find("A otra temperatura, la corriente de oscuridad sigue el modelo de "
                               "la cámara (se duplica cada "),
            std::string::npos)
      << predicted.out;
  EXPECT_NE(predicted.out.find("300 s: dentro del ruido"), std::string::npos) << predicted.out;
  EXPECT_NE(predicted.out.find("predicho a 0.00 °C"), std::string::npos) << predicted.out;
  // The report shows the model it rests on: its sets, doubling temperatures and own check.
  const auto json = nlohmann::json::parse(test::ReadBytes(dir_.File("with.json")));
  const auto& model = json["dark_check"]["camera_model"];
  EXPECT_EQ(model["file"], dir_.File("model.fits"));
  EXPECT_EQ(model["dark_sets"].size(), 6u);
  EXPECT_EQ(model["leave_out"].size(), 6u);
  EXPECT_NEAR(model["doubling_bulk"]["td"].get<double>(), 5, 0.2);
  EXPECT_NEAR(model["doubling_hot"]["td"].get<double>(), 8, 0.5);  // four hot pixels
  EXPECT_TRUE(model["doubling_hot"]["uncertainty"].is_number());
  EXPECT_EQ(json["dark_check"]["darks"][0]["temperature_factor"].is_number(), true);
  const std::string html = test::ReadBytes(dir_.File("with.html"));
  for (const char* text : {"Modelo de la cámara", "Temperatura de duplicación, píxeles calientes",
                           "Cada dark real del modelo, predicho sin él."})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  // The dark files are the run's own, model or not.
  EXPECT_EQ(test::ReadBytes(dir_.File("plain/dk_060.fit")),
            test::ReadBytes(dir_.File("with/dk_060.fit")));
}

TEST_F(CliModel, DarksFromFramesAndFromTheModelFileAreTheSameBytes) {
  Camera({-20, -10});
  const Result fit = RunTool({"--frames", dir_.File("frames"), "--dark-at", "120@-12.5,60@-10",
                              "--out", dir_.File("out"), "--save-model", dir_.File("model.fits"),
                              "--report-json", dir_.File("model.json"), "--report",
                              dir_.File("model.html"), "--check-darks-list", dir_.File("nf.lst")});
  ASSERT_EQ(fit.status, kExitFinished) << fit.err;
  EXPECT_NE(fit.out.find("Grupos de fotogramas:"), std::string::npos);
  EXPECT_NE(fit.out.find("Cada dark real, predicho sin él:"), std::string::npos);
  EXPECT_NE(fit.out.find("dark_120s_-12.5C.fit: error esperado"), std::string::npos) << fit.out;
  for (const char* f :
       {"out/dark_120s_-12.5C.fit", "out/dark_60s_-10C.fit", "nf.lst", "nf_mask.fit", "model.html"})
    EXPECT_TRUE(fs::exists(dir_.File(f))) << f;
  const auto json = nlohmann::json::parse(test::ReadBytes(dir_.File("model.json")));
  EXPECT_EQ(json["groups"].size(), 8u);  // two bias sets and six dark sets
  EXPECT_EQ(json["leave_out"].size(), 6u);
  EXPECT_EQ(json["darks"][0]["file"], "dark_120s_-12.5C.fit");
  EXPECT_TRUE(json["model"]["doubling_bulk"]["uncertainty_c"].is_number());

  // A frame given twice is left out, and said: the darks are those of the frames once.
  const Result twice = RunTool({"--frames", dir_.File("frames"), truth_.dark_files.front(),
                                "--dark-at", "120@-12.5", "--out", dir_.File("twice")});
  ASSERT_EQ(twice.status, kExitFinished) << twice.err;
  EXPECT_NE(twice.err.find("Se deja fuera: " + truth_.dark_files.front() + " es el mismo fichero"),
            std::string::npos)
      << twice.err;
  EXPECT_EQ(test::ReadBytes(dir_.File("out/dark_120s_-12.5C.fit")),
            test::ReadBytes(dir_.File("twice/dark_120s_-12.5C.fit")));

  const Result again = RunTool({"--model", dir_.File("model.fits"), "--dark-at", "120@-12.5,60@-10",
                                "--out", dir_.File("again")});
  ASSERT_EQ(again.status, kExitFinished) << again.err;
  for (const char* f : {"dark_120s_-12.5C.fit", "dark_60s_-10C.fit"})
    EXPECT_EQ(test::ReadBytes(dir_.File(std::string("out/") + f)),
              test::ReadBytes(dir_.File(std::string("again/") + f)))
        << f;
}

// The model's page reads as the run's does at any width: the same style, its wide tables
// scrolling inside their own box, the chart with ticks on both axes and one legend entry in
// each temperature's colour beside its title.
TEST_F(CliModel, ThePageHasTheRunsStyleScrollingTablesAndALegendInTheSeriesColours) {
  Camera({-20, -10});
  const Result fit = RunTool({"--frames", dir_.File("frames"), "--dark-at", "120@-12.5", "--out",
                              dir_.File("out"), "--report", dir_.File("model.html")});
  ASSERT_EQ(fit.status, kExitFinished) << fit.err;
  const std::string html = test::ReadBytes(dir_.File("model.html"));
  EXPECT_NE(html.find("<meta name=\"viewport\""), std::string::npos);
  EXPECT_NE(html.find(report::page::kStyle), std::string::npos);
  for (const char* table :
       {"<h2>Cada dark real, predicho sin él</h2>\n<div class=\"scroll\"><table>",
        "<h2>Darks hechos</h2>\n<div class=\"scroll\"><table>"})
    EXPECT_NE(html.find(table), std::string::npos) << table;
  const size_t svg = html.find("<svg");
  ASSERT_NE(svg, std::string::npos);
  const std::string chart = html.substr(svg, html.find("</svg>", svg) - svg);
  EXPECT_NE(chart.find("viewBox=\"0 0 560 "), std::string::npos);  // it scales with the page
  const std::regex y_tick("text-anchor=\"end\">-?[0-9.]+</text>");
  EXPECT_GE(std::distance(std::sregex_iterator(chart.begin(), chart.end(), y_tick),
                          std::sregex_iterator()),
            3);
  const std::regex entry("y=\"15\" text-anchor=\"end\" fill=\"(#[0-9a-f]{6})\">● -?[0-9.]+ °C<");
  std::set<std::string> colours;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), entry);
       it != std::sregex_iterator(); ++it) {
    colours.insert((*it)[1]);
    // Each point of a temperature in its legend's colour.
    EXPECT_NE(chart.find("fill=\"" + (*it)[1].str() + "\"><title>"), std::string::npos);
  }
  EXPECT_EQ(colours.size(), 2u) << chart;
}

TEST_F(CliModel, RefusalsAndFindingsWriteNothing) {
  Camera({-10});
  const Result refused = RunTool(
      {"--frames", dir_.File("frames"), "--dark-at", "60@-10.00,60@0", "--out", dir_.File("out")});
  EXPECT_EQ(refused.status, kExitFailure);
  EXPECT_NE(refused.err.find("--doubling-temperature"), std::string::npos) << refused.err;
  EXPECT_TRUE(!fs::exists(dir_.File("out")) || fs::is_empty(dir_.File("out")));
  // The refusal is the last of standard error, after the status lines, and quiet or not.
  for (const Result& r : {refused, RunTool({"--quiet", "--frames", dir_.File("frames"), "--dark-at",
                                            "60@0", "--out", dir_.File("out")})}) {
    const std::string& err = r.err;
    const size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    const std::string tail = err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(tail.rfind("No se puede hacer el dark 60@0: ", 0), 0u) << err;
    EXPECT_EQ(r.status, kExitFailure);
  }

  const Result given = RunTool({"--frames", dir_.File("frames"), "--dark-at", "60@0", "--out",
                                dir_.File("out"), "--doubling-temperature", "6"});
  EXPECT_EQ(given.status, kExitFinished) << given.err;
  EXPECT_TRUE(fs::exists(dir_.File("out/dark_60s_0C.fit")));
  // Its warning (0 °C is outside the darks') comes before the dark is written, whose status
  // line ends the run.
  const size_t warning = given.err.find("El dark 60@0 se extrapola");
  EXPECT_NE(warning, std::string::npos) << given.err;
  EXPECT_LT(warning, given.err.rfind("GRABANDO: dark_60s_0C.fit\n")) << given.err;

  test::WriteFrame(dir_.File("frames/odd.fit"), 8, 8, std::vector<uint16_t>(64, 100), "60", "-10");
  const Result findings =
      RunTool({"--frames", dir_.File("frames"), "--dark-at", "60@-10", "--out", dir_.File("out2")});
  EXPECT_EQ(findings.status, kExitFindings);
  EXPECT_NE(findings.out.find("   Dimensiones incorrectas"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.File("out2/dark_60s_-10C.fit")));

  // An output that is one of the frames is refused before anything is read.
  fs::remove(dir_.File("frames/odd.fit"));
  const Result clash =
      RunTool({"--frames", dir_.File("frames"), "--save-model", truth_.dark_files.front()});
  EXPECT_EQ(clash.status, kExitFailure);
}

#if !defined(_WIN32)
// A link put under an output's name once the run has checked its outputs: refused when that
// file is opened or when the set is named, never written through, the user's file untouched
// and nothing of the set named. A link that was there before the run is written through.
TEST_F(CliModel, ALinkPlantedDuringTheRunIsRefusedAndTheUsersFileKept) {
  Camera({-10});
  const std::string first = dir_.File("out/dark_10s_-10C.fit");
  const std::string second = dir_.File("out/dark_60s_-10C.fit");
  const std::string model = dir_.File("model.fits");
  const std::string page = dir_.File("model.html");
  const std::string mine = dir_.File("mine.txt");
  const std::string text = "notas de la noche\n";
  struct Case {
    const char* what;
    fault::OutputStep step;
    std::string at;     // the file whose step plants the link
    int seen;           // steps of it before: a file tried before the run is opened once then
    std::string under;  // the name the link goes under
    std::string refused;
  } cases[] = {
      {"a later dark's name, as the first is opened", fault::OutputStep::kOpening, first, 0, second,
       second + " (el dark 60@-10)"},
      {"the page's name, as the model is opened", fault::OutputStep::kOpening, model, 1, page,
       page + " (el informe HTML)"},
      {"the page's name, as the set is named", fault::OutputStep::kChecking, "", 0, page,
       page + " (el informe HTML)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.File("out"));
    fs::remove(model);
    fs::remove(page);
    test::WriteBytes(mine, text);
    bool planted = false;
    int seen = 0;
    fault::OnOutputStep([&](fault::OutputStep step, const std::string& path) {
      if (planted || step != c.step || (!c.at.empty() && path != c.at) || seen++ < c.seen) return;
      planted = true;
      fs::create_symlink(mine, c.under);
    });
    const Result r = RunTool({"--frames", dir_.File("frames"), "--dark-at", "10@-10,60@-10",
                              "--out", dir_.File("out"), "--save-model", model, "--report", page});
    fault::OnOutputStep(nullptr);
    ASSERT_TRUE(planted);
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_NE(r.err.find("El fichero de salida " + c.refused +
                         " lleva ahora a otro fichero que antes del proceso: no se sobrescribe"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadBytes(mine), text);
    EXPECT_FALSE(fs::exists(model));
    EXPECT_TRUE(fs::is_symlink(c.under));
  }
  // There before the run: the frames' rule, the dark written through the link.
  fs::remove_all(dir_.File("out"));
  fs::create_directories(dir_.File("out"));
  fs::create_symlink(mine, second);
  const Result r = RunTool(
      {"--frames", dir_.File("frames"), "--dark-at", "10@-10,60@-10", "--out", dir_.File("out")});
  EXPECT_EQ(r.status, kExitFinished) << r.err;
  EXPECT_EQ(test::ReadBytes(mine).substr(0, 6), "SIMPLE");
}
#endif

}  // namespace
}  // namespace calibrella::cli
