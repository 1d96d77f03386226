// calibrella-cli's outputs for other tools, run in this process: every option is opt-in
// (the dark files and the standard output of a run stay byte for byte what they are
// without them), a run stopped by its findings still writes its report, and the options
// are read with their mistakes named.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "cli/CliArgs.h"
#include "cli/CliRun.h"

namespace calibrella::cli {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::ReadBytes;
using test::ScratchDir;

std::string ReadAll(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}

struct Result {
  int status;
  std::string out;
};

Result RunTool(const Words& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Result r{RunCli(args, out, err, 0), ReadAll(out)};
  std::fclose(out);
  std::fclose(err);
  return r;
}

std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CliReport : public ::testing::Test {
 protected:
  // count bias and count dark frames of 8 x 6, a little noise, one hot pixel.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      std::vector<uint16_t> bias(48), dark(48);
      for (int p = 0; p < 48; ++p) {
        bias[size_t(p)] = uint16_t(1000 + (p * 7 + i * 3) % 5);
        dark[size_t(p)] = uint16_t(1060 + (p * 5 + i * 7) % 5 + (p == 10 ? 2000 : 0));
      }
      test::WriteFrame(dir_.File("b" + std::to_string(i) + ".fit"), 8, 6, bias, "0", "-10");
      test::WriteFrame(dir_.File("d" + std::to_string(i) + ".fit"), 8, 6, dark, "60", "-10");
      bias_.push_back(dir_.File("b" + std::to_string(i) + ".fit"));
      darks_.push_back(dir_.File("d" + std::to_string(i) + ".fit"));
    }
  }
  Words Args(const std::string& out) {
    Words args = {"--bias"};
    args.insert(args.end(), bias_.begin(), bias_.end());
    args.push_back("--dark");
    args.insert(args.end(), darks_.begin(), darks_.end());
    args.insert(args.end(), {"--times", "5,60,6000", "--name", "dk", "--out", dir_.File(out)});
    return args;
  }
  Words With(Words args, const Words& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  ScratchDir dir_;
  Words bias_, darks_;
};

TEST_F(CliReport, OptionsLeaveTheDarksAndTheOutputAsTheyAre) {
  Frames(10);
  const Result plain = RunTool(Args("plain"));
  ASSERT_EQ(plain.status, kExitFinished);
  EXPECT_EQ(FileNames(dir_.path() / "plain"), (Words{"dk_005.fit", "dk_060.fit", "dk_6000.fit"}));
  const Result full = RunTool(
      With(Args("full"), {"--report", dir_.File("r.html"), "--report-json", dir_.File("r.json"),
                          "--masters", dir_.File("m"), "--hot-pixels", dir_.File("hot.lst")}));
  ASSERT_EQ(full.status, kExitFinished);
  EXPECT_EQ(full.out, plain.out);
  EXPECT_EQ(FileNames(dir_.path() / "full"), FileNames(dir_.path() / "plain"));
  for (const std::string& name : FileNames(dir_.path() / "plain")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadBytes(dir_.File("full/" + name)), ReadBytes(dir_.File("plain/" + name)));
  }
  EXPECT_EQ(FileNames(dir_.path() / "m"), (Words{"bias_master.fit", "thermal_master.fit"}));
  EXPECT_TRUE(fs::exists(dir_.path() / "hot_mask.fit"));
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  EXPECT_EQ(json["frames"].size(), 20u);
  ASSERT_EQ(json["darks"].size(), 3u);
  EXPECT_TRUE(json["darks"][2]["extrapolated"].get<bool>());
  EXPECT_GT(json["darks"][2]["clamped_high"].get<int>(), 0);  // the hot pixel at 100 x
  const std::string html = ReadBytes(dir_.File("r.html"));
  EXPECT_NE(html.find("dk_6000.fit"), std::string::npos);
  EXPECT_NE(ReadBytes(dir_.File("hot.lst")).find("P 2 4 H"), std::string::npos);  // x 2, y 1
}

TEST_F(CliReport, ProvenanceChangesTheHeaderOnly) {
  Frames(10);
  ASSERT_EQ(RunTool(Args("plain")).status, kExitFinished);
  ASSERT_EQ(RunTool(With(Args("prov"), {"--provenance"})).status, kExitFinished);
  for (const char* name : {"dk_005.fit", "dk_6000.fit"}) {
    SCOPED_TRACE(name);
    const std::string plain = ReadBytes(dir_.File(std::string("plain/") + name));
    const std::string prov = ReadBytes(dir_.File(std::string("prov/") + name));
    // The same pixels (the last block: 8 x 6 pixels fit in one) after a header with more
    // cards.
    ASSERT_GE(prov.size(), plain.size());
    EXPECT_EQ(prov.substr(prov.size() - 2880), plain.substr(plain.size() - 2880));
    EXPECT_NE(prov.find("HISTORY Calibrella: synthetic dark"), std::string::npos);
    EXPECT_NE(prov.find("NCOMBINE="), std::string::npos);
    EXPECT_EQ(plain.find("HISTORY"), std::string::npos);
  }
}

TEST_F(CliReport, RunWithFindingsStillWritesItsReport) {
  Frames(3);  // fewer than 10 of each: findings, nothing stacked
  const Result r = RunTool(With(Args("out"), {"--report-json", dir_.File("r.json"), "--report",
                                              dir_.File("r.html"), "--masters", dir_.File("m")}));
  EXPECT_EQ(r.status, kExitFindings);
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  EXPECT_EQ(json["outcome"], "Proceso no terminado por errores");
  EXPECT_FALSE(json["findings"].empty());
  ASSERT_EQ(json["frames"].size(), 6u);
  EXPECT_EQ(json["frames"][3]["kind"], "dark");
  EXPECT_EQ(json["frames"][3]["median"].get<double>(), 1060.0);  // the first dark
  EXPECT_TRUE(json["masters"]["thermal"].is_null());
  EXPECT_FALSE(fs::exists(dir_.path() / "m"));
  EXPECT_TRUE(fs::exists(dir_.path() / "r.html"));
}

TEST(ParseReportOptions, ValuesAndMistakes) {
  const Words base = {"--bias", "b", "--dark", "d", "--name", "dk"};
  auto parse = [&](const Words& more) {
    Words args = base;
    args.insert(args.end(), more.begin(), more.end());
    return ParseCliArgs(args);
  };
  CliParse p = parse({"--report", "r.html", "--report-json", "r.json", "--masters", "m",
                      "--hot-pixels", "h.lst", "--hot-sigma", "7.5", "--provenance"});
  ASSERT_EQ(p.action, CliAction::kRun) << p.error;
  EXPECT_EQ(p.options.report_html, "r.html");
  EXPECT_EQ(p.options.report_json, "r.json");
  EXPECT_EQ(p.options.masters_dir, "m");
  EXPECT_EQ(p.options.hot_pixels, "h.lst");
  EXPECT_EQ(p.options.hot_sigma, 7.5);
  EXPECT_TRUE(p.options.provenance);
  EXPECT_EQ(parse({"--hot-pixels", "h.lst"}).options.hot_sigma, 5.0);
  EXPECT_FALSE(parse({}).options.provenance);

  struct Case {
    Words more;
    const char* error;
  } cases[] = {
      {{"--hot-sigma", "3"}, "--hot-sigma necesita --hot-pixels"},
      {{"--hot-pixels", "h", "--hot-sigma", "0"}, "--hot-sigma necesita un número mayor que 0: 0"},
      {{"--hot-pixels", "h", "--hot-sigma", "x"}, "--hot-sigma necesita un número mayor que 0: x"},
      {{"--report"}, "falta el valor de --report"},
      {{"--masters", "a", "--masters", "b"}, "--masters dada más de una vez"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const CliParse bad = parse(c.more);
    EXPECT_EQ(bad.action, CliAction::kUsageError);
    EXPECT_EQ(bad.error, c.error);
  }
}

}  // namespace
}  // namespace calibrella::cli
