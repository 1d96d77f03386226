// calibrella-cli's outputs for other tools, run in this process: every option is opt-in
// (the dark files and the standard output of a run stay byte for byte what they are
// without them), a run stopped by its findings still writes its report, and the options
// are read with their mistakes named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestFiles.h"
#include "analysis/RunReport.h"
#include "calib/Progress.h"
#include "calib/Stacking.h"
#include "cli/CliArgs.h"
#include "cli/CliRun.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Parallel.h"

namespace calibrella::cli {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::ReadBytes;
using test::ScratchDir;

// What one run of the tool leaves behind: its exit status and the full text of both output
// streams.
struct Result {
  int status;
  std::string out;
  std::string err;
  // The last line of standard error: the outcome or the failure's text.
  std::string LastErrLine() const {
    // Works on a copy. For "a\nb\n" the trailing newline goes first, then the text after the last
    // remaining newline, "b", is the answer.
    std::string text = err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  }
};

Result RunTool(const Words& args) {
  test::StreamFile out, err;
  const int status = RunCli(args, out.get(), err.get(), 0);
  return Result{status, out.Text(), err.Text()};
}

// The names directly inside a folder, without their path. A directory iterator promises no order,
// so they are sorted to be comparable between folders and with literal lists.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CliReport : public ::testing::Test {
 protected:
  // count distinct bias and dark frames of 8 x 6, a little noise, one hot pixel; the darks
  // listed in bright carry 400 ADU more (a light leak).
  void Frames(int count, const std::vector<int>& bright = {}) {
    for (int i = 0; i < count; ++i) {
      const int leak = std::find(bright.begin(), bright.end(), i) != bright.end() ? 400 : 0;
      std::vector<uint16_t> bias(48), dark(48);
      for (int p = 0; p < 48; ++p) {
        bias[size_t(p)] = uint16_t(1000 + (p * 7 + i * 3) % 5);
        dark[size_t(p)] = uint16_t(1060 + leak + (p * 5 + i * 7) % 5 + (p == 10 ? 2000 : 0));
      }
      // The pattern repeats every five frames: a corner pixel keeps the frames distinct.
      bias[47] = uint16_t(bias[47] + i / 5);
      dark[47] = uint16_t(dark[47] + i / 5);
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

TEST_F(CliReport, FramesReadAsStreamsGiveTheReportOfWholeFrames) {
  // Frames of 64 x 48 (a frame keeps at most 1024 bright pixels), 11 bias and 10 darks, read
  // in bands of eight rows by three workers, against the same run reading whole frames:
  // every statistic, bright pixel and read-noise pair of the report is the same. Among the
  // frames: an odd bias frame with no pair, cosmic hits, hot pixels, a dark with more
  // bright pixels than are kept, and one whose first rows stand far above the rest (their
  // level is not the frame's, so its bright pixels are looked for in the whole frame).
  std::mt19937 rng(5);
  auto frame = [&](int i, bool dark) {
    std::vector<uint16_t> v(64 * 48);
    for (size_t p = 0; p < v.size(); ++p) {
      const int y = int(p / 64);
      int level = dark ? 1100 + int(rng() % 23) : 1000 + int(rng() % 9);
      if (dark && p % 97 == 5) level += 3000;                    // hot pixels
      if (!dark && i == 2 && p >= 700 && p < 712) level = 9000;  // a cosmic hit
      if (dark && i == 3 && p % 2 == 0) level = 65535;           // more than are kept
      if (dark && i == 4 && y < 8) level += 2000 + int(rng() % 50);
      v[p] = uint16_t(level);
    }
    const std::string name = dir_.File((dark ? "d" : "b") + std::to_string(i) + ".fit");
    test::WriteFrame(name, 64, 48, v, dark ? "60" : "0", "-10");
    (dark ? darks_ : bias_).push_back(name);
  };
  for (int i = 0; i < 11; ++i) frame(i, false);
  for (int i = 0; i < 10; ++i) frame(i, true);
  auto report = [&](const std::string& name) {
    const Result r = RunTool(With(Args("out"), {"--report-json", dir_.File(name + ".json")}));
    EXPECT_EQ(r.status, kExitFinished) << r.err;
    auto json = nlohmann::json::parse(ReadBytes(dir_.File(name + ".json")));
    json.erase("run");  // its date and the files' names
    return json;
  };
  SetWorkers(3);
  LimitStreaming(SIZE_MAX, 1);
  const auto streamed = report("streamed");
  // Small frames are kept whole and counted at the stage's end; counted row by row, the
  // same figures.
  report::KeepFramesBelow(0);
  const auto counted = report("counted");
  report::KeepFramesBelow(SIZE_MAX);
  LimitStreaming(0);
  const auto whole = report("whole");
  LimitStreaming(SIZE_MAX);
  SetWorkers(0);
  EXPECT_EQ(streamed.dump(1), whole.dump(1));
  EXPECT_EQ(counted.dump(1), whole.dump(1));
  ASSERT_EQ(whole["frames"].size(), 21u);
  EXPECT_EQ(whole["set"]["read_noise_pairs"], 5);
}

// Two runs over the same frames, one bare and one with the extra outputs, are compared byte for
// byte. A difference in any dark file or in standard output means that an option has leaked into
// the normal result.
TEST_F(CliReport, OptionsLeaveTheDarksAndTheOutputAsTheyAre) {
  // Ten of each kind is the least the verification accepts without --no-limit.
  Frames(10);
  const Result plain = RunTool(Args("plain"));
  ASSERT_EQ(plain.status, kExitFinished);
  // Times are padded to three digits, and a longer one such as 6000 is not cut.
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
  // The mask has no option of its own: its name comes from the list's, hot.lst giving hot_mask.fit
  // beside it.
  EXPECT_TRUE(fs::exists(dir_.path() / "hot_mask.fit"));
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  // Ten bias frames and ten darks.
  EXPECT_EQ(json["frames"].size(), 20u);
  ASSERT_EQ(json["darks"].size(), 3u);
  EXPECT_TRUE(json["darks"][2]["extrapolated"].get<bool>());
  // 2000 ADU in 60 s becomes 200000 in 6000 s, more than the 65535 a 16-bit pixel can hold.
  EXPECT_GT(json["darks"][2]["clamped_high"].get<int>(), 0);  // the hot pixel at 100 x
  const std::string html = ReadBytes(dir_.File("r.html"));
  EXPECT_NE(html.find("dk_6000.fit"), std::string::npos);
  // The list's row is 4 where the frame's is 1, which fits counting from the opposite edge: 6 - 1
  // - 1 = 4.
  EXPECT_NE(ReadBytes(dir_.File("hot.lst")).find("P 2 4 H"), std::string::npos);  // x 2, y 1
  // The default threshold: 1 ADU/s, 60 ADU over the darks' minute; the hot pixel's 2000 ADU
  // is the one above it.
  const auto& thermal = json["masters"]["thermal"];
  EXPECT_EQ(thermal["hot_list_rate"].get<double>(), 1.0);
  EXPECT_EQ(thermal["hot_list_threshold"].get<double>(), 60.0);
  EXPECT_EQ(thermal["hot_list_pixels"], 1);
  // These frames give every pixel the same trimmed mean (the hot one aside): a thermal
  // master without spread has no threshold in sigmas.
  EXPECT_EQ(thermal["sigma"].get<double>(), 0.0);
  // Null rather than 0 or infinity: dividing the threshold by a spread of zero has no meaningful
  // result.
  EXPECT_TRUE(thermal["hot_list_sigma"].is_null());
  EXPECT_TRUE(ReadBytes(dir_.File("hot.lst"))
                  .starts_with("# Calibrella " CALIBRELLA_VERSION ": hot pixels of the thermal "
                               "master, dark current > 1.0 ADU/s, value > 60.000 ADU over the "
                               "darks' exposure\n"));
}

// The lines of standard error, without the last newline.
Words ErrLines(const Result& r) {
  Words lines;
  std::string text = r.err;
  // Each pass starts just after the previous newline. A text ending in a newline therefore adds no
  // empty last line, while blank lines in the middle are kept, and a last line without a newline
  // still counts.
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The report has to record the request itself, so that a reader can tell which settings produced
// the files. Values are checked against what the command line carried, including the options that
// were left out.
TEST_F(CliReport, TheReportSaysHowTheRunWasAskedFor) {
  Frames(10);
  const Result r = RunTool(
      With(Args("out"), {"--report-json", dir_.File("r.json"), "--report", dir_.File("r.html"),
                         "--hot-pixels", dir_.File("hot.lst"), "--hot-sigma", "7"}));
  ASSERT_EQ(r.status, kExitFinished) << r.err;
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  const auto& run = json["run"];
  EXPECT_EQ(run["date"].get<std::string>().size(), 19u);  // YYYY-MM-DDThh:mm:ss, UTC
  // The times are stored as the words given, not as numbers.
  EXPECT_EQ(run["times"], (Words{"5", "60", "6000"}));
  EXPECT_EQ(run["base_name"], "dk");
  EXPECT_EQ(run["dark_dir"], dir_.File("out"));
  EXPECT_EQ(run["minimum_count"], true);
  EXPECT_EQ(run["hot_sigma"].get<double>(), 7.0);
  // The two thresholds exclude each other: with --hot-sigma given, the rate is null instead of its
  // default of 1.
  EXPECT_TRUE(run["hot_rate"].is_null());
  // An option that was not given is present as null, not missing.
  EXPECT_EQ(run["masters_dir"], nullptr);
  // The ten bias files share one folder, and it is listed once. The same holds for the darks.
  EXPECT_EQ(run["bias_folders"], (Words{dir_.Dir()}));
  EXPECT_EQ(run["dark_folders"], (Words{dir_.Dir()}));
  // The master bias's profiles: one mean per column and per row.
  EXPECT_EQ(json["masters"]["bias"]["column_means"].size(), 8u);
  EXPECT_EQ(json["masters"]["bias"]["row_means"].size(), 6u);
  const std::string html = ReadBytes(dir_.File("r.html"));
  for (const char* text : {"La ejecución", "Fecha (UTC)", "--hot-sigma 7.0", "Carpetas de los bias",
                           "Perfil por columnas", "Perfil por filas"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
}

// Outliers stay in the masters unless --reject-outliers is given. This checks that such a run
// warns, and that the warning, the JSON and the HTML agree on which frames they were and how much
// they shift the thermal master.
TEST_F(CliReport, StackedOutliersAreToldWithWhatTheyChangeInTheMaster) {
  // Three bright darks out of twelve: few enough to stand out, but too many for the trimming to
  // remove, so the master really changes.
  Frames(12, {2, 5, 9});
  const Result plain = RunTool(Args("plain"));
  const Result told = RunTool(
      With(Args("told"), {"--report-json", dir_.File("r.json"), "--report", dir_.File("r.html")}));
  ASSERT_EQ(told.status, kExitFinished) << told.err;
  // The run itself is the plain one: the same darks and the same standard output.
  EXPECT_EQ(told.out, plain.out);
  for (const std::string& name : FileNames(dir_.path() / "plain"))
    EXPECT_EQ(ReadBytes(dir_.File("told/" + name)), ReadBytes(dir_.File("plain/" + name))) << name;
  const Words lines = ErrLines(told);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), kFinishedText);
  // The warning stands just before the closing line, where it is the last thing read before the
  // outcome.
  const std::string& warning = lines[lines.size() - 2];
  EXPECT_TRUE(warning.starts_with("Aviso: Se han apilado 3 darks marcados como atípicos (" +
                                  darks_[2] + ", " + darks_[5] + ", " + darks_[9] + "): "))
      << warning;
  // The bare run stacks the same three darks without a word: here the warning comes with the
  // reports.
  EXPECT_EQ(plain.err.find("Aviso"), std::string::npos);

  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  const auto& effect = json["outlier_effect"];
  EXPECT_EQ(effect["rejected"], false);
  EXPECT_EQ(effect["dark_files"], (Words{darks_[2], darks_[5], darks_[9]}));
  EXPECT_TRUE(effect["bias_files"].empty());
  // With them: the thermal master of the run (60 ADU of dark current, and one bright
  // frame's 400 over 8 kept values); without them, the 60 ADU.
  const double with = effect["thermal_median_with"].get<double>();
  EXPECT_NEAR(with, json["masters"]["thermal"]["median"].get<double>(), 1e-9);
  // Eight of twelve values are kept, and one of the bright ones stays among them: 60 + 400 / 8 =
  // 110. The margin of 2 leaves room for the noise, which does not cancel exactly over twelve
  // frames.
  EXPECT_NEAR(with, 110.0, 2.0);
  EXPECT_NEAR(effect["thermal_median_without"].get<double>(), 60.0, 2.0);
  EXPECT_EQ(json["alerts"].size(), 1u);
  // The alert is the same sentence as on standard error, without its prefix.
  EXPECT_EQ("Aviso: " + json["alerts"][0].get<std::string>(), warning);
  // The frames are listed bias first, so after twelve bias entries dark number 5 is entry 17. It
  // is marked as an outlier but not as rejected, because it was stacked.
  EXPECT_TRUE(json["frames"][12 + 5]["outlier"].get<bool>());
  EXPECT_FALSE(json["frames"][12 + 5]["rejected"].get<bool>());
  EXPECT_NE(ReadBytes(dir_.File("r.html")).find("class=\"box bad\"><b>Se han apilado 3 darks"),
            std::string::npos);
}

// Rejecting must be the same as never having listed the outliers. The result is compared with a
// second run that is given just the nine other darks, and its dark files must match byte for byte.
TEST_F(CliReport, RejectingOutliersStacksWhatTheListWithoutThemStacks) {
  Frames(12, {2, 5, 9});
  const Result rejected =
      RunTool(With(Args("rejected"), {"--reject-outliers", "--report-json", dir_.File("r.json"),
                                      "--masters", dir_.File("m")}));
  ASSERT_EQ(rejected.status, kExitFinished) << rejected.err;
  const Words lines = ErrLines(rejected);
  EXPECT_EQ(lines.front(), "--reject-outliers: se dejan fuera 3 darks atípicos: " + darks_[2] +
                               ", " + darks_[5] + ", " + darks_[9]);
  EXPECT_EQ(lines.back(), kFinishedText);
  // With the outliers left out there is nothing to warn about: the run reports an action instead
  // of an alert.
  EXPECT_EQ(rejected.err.find("Aviso"), std::string::npos);
  // The same darks as a run given the nine others (the limit of 10 is met by the lists as
  // given, so it is lifted for the nine).
  Words nine;
  for (size_t i = 0; i < darks_.size(); ++i)
    if (i != 2 && i != 5 && i != 9) nine.push_back(darks_[i]);
  // From here on the command line names nine darks, and indexes into darks_ no longer match the
  // file numbers.
  darks_ = nine;
  ASSERT_EQ(RunTool(With(Args("nine"), {"--no-limit"})).status, kExitFinished);
  EXPECT_EQ(FileNames(dir_.path() / "rejected"), FileNames(dir_.path() / "nine"));
  for (const std::string& name : FileNames(dir_.path() / "nine"))
    EXPECT_EQ(ReadBytes(dir_.File("rejected/" + name)), ReadBytes(dir_.File("nine/" + name)))
        << name;
  // The master counts the frames really stacked, not those given. A FITS integer ends at column 30
  // of its card, hence the run of blanks.
  EXPECT_NE(ReadBytes(dir_.File("m/thermal_master.fit")).find("NCOMBINE=                    9"),
            std::string::npos);

  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  ASSERT_EQ(json["frames"].size(), 24u);  // every frame given, the left-out ones marked
  // Twelve bias entries come first, so darks 2, 5 and 9 are entries 14, 17 and 21.
  for (size_t i = 0; i < 24; ++i)
    EXPECT_EQ(json["frames"][i]["rejected"], i == 14 || i == 17 || i == 21) << i;
  EXPECT_TRUE(json["alerts"].empty());
  ASSERT_EQ(json["actions"].size(), 1u);
  EXPECT_TRUE(json["actions"][0].get<std::string>().starts_with(
      "Se dejaron fuera de los masters 3 darks marcados como atípicos (--reject-outliers)"));
  EXPECT_EQ(json["outlier_effect"]["rejected"], true);
  // In this run the master is the one without outliers, so it has to equal the "without" figure;
  // when they are stacked it equals the "with" figure.
  EXPECT_NEAR(json["outlier_effect"]["thermal_median_without"].get<double>(),
              json["masters"]["thermal"]["median"].get<double>(), 1e-9);
}

TEST_F(CliReport, WithOutlierRejectionTheVerificationsFindingsComeFirst) {
  // A dark whose header is 20 degrees off, and one whose exposure differs: each is the
  // verification's finding, never an outlier quietly left out.
  struct Case {
    const char* what;
    const char* exposure;
    const char* temperature;
  } cases[] = {{"temperature", "60", "10"}, {"exposure", "90", "-10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bias_.clear();
    darks_.clear();
    Frames(10);
    std::vector<uint16_t> dark(48, 1500);
    test::WriteFrame(darks_[4], 8, 6, dark, c.exposure, c.temperature);
    const Result plain = RunTool(Args("plain"));
    const Result rejecting = RunTool(With(Args("rejecting"), {"--reject-outliers"}));
    EXPECT_EQ(plain.status, kExitFindings);
    EXPECT_EQ(rejecting.status, kExitFindings);
    EXPECT_EQ(rejecting.out, plain.out);
    EXPECT_NE(plain.out.find(darks_[4]), std::string::npos) << plain.out;
    EXPECT_TRUE(FileNames(dir_.path() / "rejecting").empty());
  }
}

// Two limits meet here. The verification wants ten frames of each kind as given, which --no-limit
// lifts; rejection wants five of each left, which it does not lift. Six darks less two are four,
// so the first row fails even with --no-limit.
TEST_F(CliReport, RejectingOutliersNeedsFiveFramesOfEachKindLeft) {
  struct Case {
    const char* what;
    int frames;
    std::vector<int> bright;
    Words more;
    int status;
    std::string last;
  } cases[] = {
      {"four darks left",
       6,
       {1, 4},
       {"--no-limit"},
       kExitFailure,
       "Quedan 4 darks tras dejar fuera los atípicos (--reject-outliers): hacen falta al menos 5 "
       "de cada tipo."},
      {"lists shorter than the verification's minimum: its finding, nothing left out",
       8,
       {1},
       {},
       kExitFindings,
       kStoppedByFindingsText},
      {"nothing stands out", 10, {}, {}, kExitFinished, kFinishedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frames appends, so without this the row would also stack the previous row's files.
    bias_.clear();
    darks_.clear();
    Frames(c.frames, c.bright);
    // Removed so that a report left by the previous row cannot pass for this one's.
    fs::remove(dir_.path() / "r.json");
    const Result r = RunTool(With(
        Args("out"), With({"--reject-outliers", "--report-json", dir_.File("r.json")}, c.more)));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.LastErrLine(), c.last);
    // The report is written whatever happens, with every frame given.
    const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
    EXPECT_EQ(json["frames"].size(), size_t(2 * c.frames));
    // A failure is also recorded as the last finding, so a reader of the JSON alone learns why the
    // run stopped.
    if (c.status == kExitFailure) {
      EXPECT_EQ(json["findings"].back(), c.last);
    }
  }
}

TEST_F(CliReport, RejectionIsToldBeforeAnyStatusTextAndTheTextsNameOnlyTheFramesStacked) {
  // The frames are judged from the run's own reading: what it read before its judgement
  // (every frame given) never shows, and a run that starts again without the outliers shows
  // only its own texts.
  struct Case {
    const char* what;
    int frames;
    std::vector<int> bright;
    Words more;
    std::string note;
    const char* failure;  // nullptr: the run finishes
  } cases[] = {
      {"nothing stands out",
       10,
       {},
       {},
       "--reject-outliers: ningún fotograma se sale del resto; se apilan todos",
       nullptr},
      {"two darks left out",
       11,
       {3, 7},
       {},
       "--reject-outliers: se dejan fuera 2 darks atípicos: ",
       nullptr},
      {"too few darks left",
       6,
       {1, 4},
       {"--no-limit"},
       "--reject-outliers: se dejan fuera 2 darks atípicos: ",
       "Quedan 4 darks tras dejar fuera los atípicos (--reject-outliers): hacen falta al menos 5 "
       "de cada tipo."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bias_.clear();
    darks_.clear();
    Frames(c.frames, c.bright);
    Words left, stacked = bias_;
    for (int i = 0; i < c.frames; ++i)
      (std::count(c.bright.begin(), c.bright.end(), i) ? left : stacked).push_back(darks_[i]);
    fs::remove_all(dir_.path() / "out");
    const Result r = RunTool(With(Args("out"), With({"--reject-outliers"}, c.more)));
    const Words lines = ErrLines(r);
    ASSERT_FALSE(lines.empty());
    std::string note = c.note;
    for (size_t i = 0; i < left.size(); ++i) note += (i ? ", " : "") + left[i];
    EXPECT_EQ(lines.front(), note);
    if (c.failure != nullptr) {
      EXPECT_EQ(r.status, kExitFailure);
      EXPECT_EQ(lines, (Words{note, c.failure}));
      EXPECT_TRUE(FileNames(dir_.path() / "out").empty());
      continue;
    }
    EXPECT_EQ(r.status, kExitFinished) << r.err;
    Words verified;
    for (size_t i = 1; i < lines.size(); ++i) {
      for (const std::string& out : left) EXPECT_EQ(lines[i].find(out), std::string::npos) << i;
      if (lines[i].starts_with(kVerifyingText))
        verified.push_back(lines[i].substr(std::string(kVerifyingText).size()));
    }
    EXPECT_EQ(verified, stacked);
    EXPECT_EQ(lines.back(), kFinishedText);
  }
}

TEST_F(CliReport, WithOutlierRejectionAFrameWhosePixelsCannotBeReadStopsTheRunAsWithout) {
  Frames(10);
  // The verification reads headers only: the stacking meets the failure.
  fault::FailReadsFrom(2880, EIO, darks_[6]);
  const Result plain = RunTool(Args("plain"));
  const Result rejecting = RunTool(With(Args("rejecting"), {"--reject-outliers"}));
  fault::Clear();
  EXPECT_EQ(plain.status, kExitFailure);
  EXPECT_EQ(rejecting.status, kExitFailure);
  EXPECT_NE(plain.err.find("error en Master Térmico, fichero " + darks_[6]), std::string::npos)
      << plain.err;
  EXPECT_EQ(rejecting.err,
            "--reject-outliers: ningún fotograma se sale del resto; se apilan todos\n" + plain.err);
  EXPECT_EQ(rejecting.out, plain.out);
}

// Cards added to the header can make the file longer, so the pixels sit at different offsets in
// the two files and have to be compared from the end. FITS pads its data to blocks of 2880 bytes.
TEST_F(CliReport, ProvenanceChangesTheHeaderOnly) {
  Frames(10);
  ASSERT_EQ(RunTool(Args("plain")).status, kExitFinished);
  ASSERT_EQ(RunTool(With(Args("prov"), {"--provenance"})).status, kExitFinished);
  // One time shorter than the darks' exposure and one far longer, so that both directions of
  // scaling are covered.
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
    // Without the option there must be no trace of it, which keeps the default dark files
    // unchanged.
    EXPECT_EQ(plain.find("HISTORY"), std::string::npos);
  }
}

TEST_F(CliReport, AFrameGivenTwiceIsAWarningAndStackedAsGiven) {
  Frames(10);
  bias_.push_back(bias_[3]);
  const Result r = RunTool(
      With(Args("out"), {"--report-json", dir_.File("r.json"), "--masters", dir_.File("m")}));
  EXPECT_EQ(r.status, kExitFinished);
  EXPECT_NE(r.err.find("Aviso: " + bias_[3] + " es el mismo fichero que " + bias_[3] +
                       " (fuera de las cifras de ruido)"),
            std::string::npos)
      << r.err;
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  ASSERT_EQ(json["duplicates"].size(), 1u);
  EXPECT_EQ(json["frames"][10]["duplicate_of"], bias_[3]);
  EXPECT_EQ(json["frames"][10]["same_file"], true);
  // The masters are stacked from the list as given: eleven bias frames.
  EXPECT_NE(ReadBytes(dir_.File("m/bias_master.fit")).find("NCOMBINE=                   11"),
            std::string::npos);
  EXPECT_EQ(json["frames"].size(), 21u);
}

// A run stopped by the verification has still measured its frames, and the report must hold those
// figures together with the findings and the outcome. What needs stacking is null.
TEST_F(CliReport, RunWithFindingsStillWritesItsReport) {
  Frames(3);  // fewer than 10 of each: findings, nothing stacked
  const Result r = RunTool(With(Args("out"), {"--report-json", dir_.File("r.json"), "--report",
                                              dir_.File("r.html"), "--masters", dir_.File("m")}));
  EXPECT_EQ(r.status, kExitFindings);
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  EXPECT_EQ(json["outcome"], kStoppedByFindingsText);
  EXPECT_FALSE(json["findings"].empty());
  ASSERT_EQ(json["frames"].size(), 6u);
  // Three bias frames come first, so entry 3 is dark number 0.
  EXPECT_EQ(json["frames"][3]["kind"], "dark");
  // In that dark the noise term is 0 at every pixel, so 47 of 48 pixels are exactly 1060 and the
  // hot one cannot move the median.
  EXPECT_EQ(json["frames"][3]["median"].get<double>(), 1060.0);  // the first dark
  EXPECT_TRUE(json["masters"]["thermal"].is_null());
  EXPECT_TRUE(FileNames(dir_.path() / "m").empty());  // made, as --out is, and left empty
  EXPECT_TRUE(fs::exists(dir_.path() / "r.html"));
}

TEST_F(CliReport, AReportNamedDashGoesToStandardOutputAfterTheReportLines) {
  struct Case {
    const char* what;
    int frames;
    Words more;
    int status;
    const char* outcome;
  } cases[] = {
      {"a finished run", 10, {"--report-json", "-"}, kExitFinished, kFinishedText},
      {"a run stopped by its findings",
       3,
       {"--report-json=-"},
       kExitFindings,
       kStoppedByFindingsText},
      {"a failed run",
       3,
       {"--no-limit", "--report-json", "-"},
       kExitFailure,
       "Invalid floating point operation."},
  };
  ASSERT_FALSE(fs::exists("-"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bias_.clear();
    darks_.clear();
    Frames(c.frames);
    const Result r = RunTool(With(Args("out"), c.more));
    EXPECT_EQ(r.status, c.status) << r.err;
    // The error report's lines, then the JSON.
    const size_t json_start = r.out.find("{\n");
    ASSERT_NE(json_start, std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(r.out.substr(json_start));
    EXPECT_EQ(json["outcome"], c.outcome);
    EXPECT_EQ(json_start == 0, c.status != kExitFindings) << r.out;
    EXPECT_FALSE(fs::exists("-"));
  }
  // The HTML page the same way, a file named "-" given as "./-".
  bias_.clear();
  darks_.clear();
  Frames(10);
  const Result r = RunTool(With(Args("out"), {"--report", "-", "--report-json", dir_.File("-")}));
  EXPECT_EQ(r.status, kExitFinished) << r.err;
  EXPECT_TRUE(r.out.starts_with("<!DOCTYPE html>")) << r.out.substr(0, 100);
  EXPECT_TRUE(fs::exists(dir_.path() / "-"));
}

TEST_F(CliReport, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsRead) {
  Frames(10);
  fs::create_directories(dir_.path() / "sub");
  fs::create_directories(dir_.path() / "m");
  test::WriteBytes(dir_.File("m/bias_master.fit"), ReadBytes(bias_[9]));
  test::WriteBytes(dir_.File("h_mask.fit"), ReadBytes(bias_[8]));
  bias_[9] = dir_.File("m/bias_master.fit");
  bias_[8] = dir_.File("h_mask.fit");
  // A hot list is named *.lst: a bias frame under such a name stands for an input it could
  // overwrite.
  test::WriteBytes(dir_.File("b3.lst"), ReadBytes(bias_[3]));
  test::WriteBytes(dir_.File("real.lst"), ReadBytes(darks_[4]));
  bias_[3] = dir_.File("b3.lst");
  const std::string d1_other_spelling = dir_.File("sub/../d1.fit");
  struct Case {
    const char* what;
    Words more;
    std::string error;
  } cases[] = {
      {"hot list over a bias frame",
       {"--hot-pixels", bias_[3]},
       "El fichero de salida " + bias_[3] +
           " (la lista de píxeles calientes) es el fichero de "
           "entrada " +
           bias_[3] + ": no se sobrescribe."},
      {"report over a dark, spelled otherwise",
       {"--report", d1_other_spelling},
       "El fichero de salida " + d1_other_spelling +
           " (el informe HTML) es el fichero de entrada " + darks_[1] + ": no se sobrescribe."},
      {"masters over an input",
       {"--masters", dir_.File("m")},
       "El fichero de salida " + dir_.File("m/bias_master.fit") +
           " (el master bias) es el "
           "fichero de entrada " +
           bias_[9] + ": no se sobrescribe."},
      {"the mask over an input",
       {"--hot-pixels", dir_.File("h.lst")},
       "El fichero de salida " + dir_.File("h_mask.fit") +
           " (la máscara de píxeles calientes) es "
           "el fichero de entrada " +
           bias_[8] + ": no se sobrescribe."},
      {"the list of pixels that do not scale over a real dark",
       {"--check-darks", dir_.File("real.lst"), "--check-darks-list", dir_.File("real.lst")},
       "El fichero de salida " + dir_.File("real.lst") +
           " (la lista de píxeles que no escalan) es el fichero de entrada " +
           dir_.File("real.lst") + ": no se sobrescribe."},
      {"report and JSON into one file",
       {"--report", dir_.File("r"), "--report-json", dir_.File("sub/../r")},
       "Dos ficheros de salida son el mismo fichero: " + dir_.File("sub/../r") +
           " (el informe JSON) y " + dir_.File("r") + " (el informe HTML)"},
      {"report over a dark file of the run",
       {"--report", dir_.File("out/dk_060.fit")},
       "Dos ficheros de salida son el mismo fichero: " + dir_.File("out/dk_060.fit") +
           " (un dark sintético) y " + dir_.File("out/dk_060.fit") + " (el informe HTML)"},
      // A folder on a card or a stick (FAT, exFAT, NTFS) or with casefold ignores case:
      // names that differ only by it are one file wherever the folder lies.
      {"report over a dark file of the run, by another case",
       {"--report", dir_.File("out/DK_005.FIT")},
       "Dos ficheros de salida son el mismo fichero: " + dir_.File("out/dk_005.fit") +
           " (un dark sintético) y " + dir_.File("out/DK_005.FIT") + " (el informe HTML)"},
      {"JSON over a dark frame, by another case",
       {"--report-json", dir_.File("D5.FIT")},
       "El fichero de salida " + dir_.File("D5.FIT") +
           " (el informe JSON) es el fichero de entrada " + darks_[5] + ": no se sobrescribe."},
      {"the masters by another case",
       {"--masters", dir_.File("m2"), "--report", dir_.File("m2/Bias_Master.fit")},
       "Dos ficheros de salida son el mismo fichero: " + dir_.File("m2/bias_master.fit") +
           " (el master bias) y " + dir_.File("m2/Bias_Master.fit") + " (el informe HTML)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> before;
    for (const auto* list : {&bias_, &darks_})
      for (const std::string& f : *list) before.push_back(ReadBytes(f));
    const Result r = RunTool(With(Args("out"), c.more));
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.LastErrLine(), c.error);
    EXPECT_EQ(r.err.find("VERIFICANDO"), std::string::npos) << "nothing read";
    EXPECT_FALSE(fs::exists(dir_.path() / "out")) << "nothing written";
    std::vector<std::string> after;
    for (const auto* list : {&bias_, &darks_})
      for (const std::string& f : *list) after.push_back(ReadBytes(f));
    EXPECT_EQ(after, before);
  }
#if !defined(_WIN32)
  // A link is the file it leads to.
  fs::create_symlink(darks_[2], dir_.path() / "link.json");
  const Result r = RunTool(With(Args("out"), {"--report-json", dir_.File("link.json")}));
  EXPECT_EQ(r.status, kExitFailure);
  EXPECT_NE(r.LastErrLine().find("es el fichero de entrada " + darks_[2]), std::string::npos);
#endif
}

#if !defined(_WIN32)
// Another user (a sync tool, a script) changes the folders while the run goes on: a link
// put in place of an output's name, or of its folder, once the check before the run is
// past. Each output is checked again when it is opened and when the set is named.
TEST_F(CliReport, ALinkPlantedDuringTheRunIsRefusedAndNothingOfTheSetIsNamed) {
  Frames(10);
  fs::create_directories(dir_.path() / "in");
  fs::create_directories(dir_.path() / "elsewhere");
  // An input that bears a master's name, in a folder of its own.
  test::WriteBytes(dir_.File("in/bias_master.fit"), ReadBytes(bias_[9]));
  bias_[9] = dir_.File("in/bias_master.fit");
  const std::string page = dir_.File("r.html");
  const std::string json = dir_.File("r.json");
  struct Case {
    const char* what;
    fault::OutputStep step;
    std::string at;  // the output whose step plants the link
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"the page's name, as it is opened", fault::OutputStep::kOpening, page,
       [&] { fs::create_symlink(bias_[0], page); },
       "El fichero de salida " + page + " (el informe HTML) es el fichero de entrada " + bias_[0] +
           ": no se sobrescribe."},
      {"the JSON's name, before the set is named", fault::OutputStep::kChecking, "",
       [&] { fs::create_symlink(darks_[3], json); },
       "El fichero de salida " + json + " (el informe JSON) es el fichero de entrada " + darks_[3] +
           ": no se sobrescribe."},
      {"the masters' folder, for one of the inputs' folders", fault::OutputStep::kOpening,
       dir_.File("m/bias_master.fit"),
       [&] {
         fs::remove_all(dir_.path() / "m");
         fs::create_directory_symlink(dir_.path() / "in", dir_.path() / "m");
       },
       "El fichero de salida " + dir_.File("m/bias_master.fit") +
           " (el master bias) es el fichero de entrada " + bias_[9] + ": no se sobrescribe."},
      {"the masters' folder, for another folder", fault::OutputStep::kChecking, "",
       [&] {
         fs::remove_all(dir_.path() / "m");
         fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "m");
       },
       "El fichero de salida " + dir_.File("m/bias_master.fit") +
           " (el master bias) lleva ahora a otro fichero que antes del proceso: no se "
           "sobrescribe."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> before;
    for (const auto* list : {&bias_, &darks_})
      for (const std::string& f : *list) before.push_back(ReadBytes(f));
    // The first opening of a file is the check before the run.
    int openings = 0;
    fault::OnOutputStep([&](fault::OutputStep step, const std::string& path) {
      if (step != c.step || (!c.at.empty() && path != c.at)) return;
      if (step == fault::OutputStep::kOpening && ++openings != 2) return;
      if (step == fault::OutputStep::kChecking && ++openings != 1) return;
      c.plant();
    });
    const Result r = RunTool(
        With(Args("out"), {"--report", page, "--report-json", json, "--masters", dir_.File("m")}));
    fault::OnOutputStep(nullptr);
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.LastErrLine(), c.error);
    EXPECT_EQ(r.err.find("Proceso finalizado"), std::string::npos);
    std::vector<std::string> after;
    for (const auto* list : {&bias_, &darks_})
      for (const std::string& f : *list) after.push_back(ReadBytes(f));
    EXPECT_EQ(after, before) << "no input changed";
    // Nothing of the set named: no page, no plain JSON, no master anywhere.
    EXPECT_FALSE(fs::exists(page) && !fs::is_symlink(page));
    EXPECT_FALSE(fs::exists(json) && !fs::is_symlink(json));
    for (const char* folder : {"m", "elsewhere"})
      if (fs::exists(dir_.path() / folder) && !fs::is_symlink(dir_.path() / folder)) {
        EXPECT_TRUE(FileNames(dir_.path() / folder).empty()) << folder;
      }
    EXPECT_EQ(FileNames(dir_.path() / "in"), Words{"bias_master.fit"});
    for (const fs::path& p : {fs::path(page), fs::path(json), dir_.path() / "m"}) fs::remove_all(p);
    fs::remove_all(dir_.path() / "out");
  }
}
#endif

#if !defined(_WIN32)
TEST_F(CliReport, ALinkPlantedUnderADarkFileDuringTheRunIsRefused) {
  Frames(10);
  const std::string dark = dir_.File("out/dk_060.fit");
  const std::string before = ReadBytes(bias_[2]);
  bool planted = false;
  fault::OnOutputStep([&](fault::OutputStep step, const std::string& path) {
    if (step != fault::OutputStep::kOpening || path != dark || planted) return;
    planted = true;
    fs::create_symlink(bias_[2], dark);
  });
  const Result r = RunTool(Args("out"));
  fault::OnOutputStep(nullptr);
  ASSERT_TRUE(planted);
  EXPECT_EQ(r.status, kExitFailure);
  EXPECT_EQ(r.LastErrLine(), "El fichero de salida " + dark +
                                 " es uno de los fotogramas de entrada: no se sobrescribe.");
  EXPECT_EQ(ReadBytes(bias_[2]), before);
}

// A link under a dark file's name to a file of the user's that is no input: written through
// when it was there before the run (the frames' file rule), refused when it came during the
// run (before the series reached that file, or as its file is opened), with the refused file
// named above the failure and the user's file untouched.
TEST_F(CliReport, ALinkUnderADarkFileIsWrittenThroughOnlyWhenItWasThereBeforeTheRun) {
  Frames(10);
  const std::string first = dir_.File("out/dk_005.fit");
  const std::string dark = dir_.File("out/dk_060.fit");
  const std::string mine = dir_.File("mine.txt");
  const std::string text = "notas de la noche\n";
  struct Case {
    const char* when;
    const std::string* plant_at;  // the file whose opening plants it; none: before the run
  } cases[] = {{"before the run", nullptr},
               {"as an earlier dark file is opened", &first},
               {"as its own file is opened", &dark}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    test::WriteBytes(mine, text);
    if (c.plant_at == nullptr) {
      fs::create_directories(dir_.path() / "out");
      fs::create_symlink(mine, dark);
    }
    bool planted = false;
    fault::OnOutputStep([&](fault::OutputStep step, const std::string& path) {
      if (c.plant_at == nullptr || step != fault::OutputStep::kOpening || path != *c.plant_at ||
          planted)
        return;
      planted = true;
      fs::create_symlink(mine, dark);
    });
    const Result r = RunTool(Args("out"));
    fault::OnOutputStep(nullptr);
    if (c.plant_at == nullptr) {
      EXPECT_EQ(r.status, kExitFinished) << r.err;
      EXPECT_EQ(ReadBytes(mine).substr(0, 6), "SIMPLE");
    } else {
      ASSERT_TRUE(planted);
      EXPECT_EQ(r.status, kExitFailure);
      EXPECT_EQ(r.LastErrLine(), "El fichero de salida " + dark +
                                     " lleva ahora a otro fichero que antes del proceso: no se "
                                     "sobrescribe.");
      EXPECT_NE(r.err.find("calibrella-cli: error en Hace Darks, fichero " + dark + "\n"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(ReadBytes(mine) == text) << "the user's file was written";
    }
    EXPECT_TRUE(fs::is_symlink(dark));
    fs::remove_all(dir_.path() / "out");
  }
}
#endif

// A set of outputs in three folders: the masters, the hot list and its mask, the reports.
class CliSet : public CliReport {
 protected:
  void SetUp() override {
    Frames(10);
    fs::create_directories(dir_.path() / "lists");
  }
  Words SetArgs() {
    return With(Args("out"),
                {"--masters", dir_.File("m"), "--hot-pixels", dir_.File("lists/h.lst"), "--report",
                 dir_.File("r.html"), "--report-json", dir_.File("r.json")});
  }
  std::vector<std::string> SetFiles() const {
    return {dir_.File("m/bias_master.fit"),
            dir_.File("m/thermal_master.fit"),
            dir_.File("lists/h.lst"),
            dir_.File("lists/h_mask.fit"),
            dir_.File("r.json"),
            dir_.File("r.html")};
  }
  // The files' bytes; the masters' without their DATE card, the second they were written.
  std::vector<std::string> Contents() const {
    std::vector<std::string> bytes;
    for (const std::string& f : SetFiles()) {
      std::string b = fs::exists(f) ? ReadBytes(f) : "";
      for (size_t at = 0; at + 80 <= b.size() && at < 2880 * 4; at += 80)
        if (b.compare(at, 9, "DATE    =") == 0) b.erase(at, 80);
      bytes.push_back(b);
    }
    return bytes;
  }
  // The bias frames one ADU higher and a second hot pixel in the darks: other masters,
  // another list and mask.
  void RaiseBias() {
    for (size_t i = 0; i < bias_.size(); ++i) {
      std::vector<uint16_t> bias(48), dark(48);
      for (int p = 0; p < 48; ++p) {
        bias[size_t(p)] = uint16_t(1001 + (p * 7 + int(i) * 3) % 5);
        dark[size_t(p)] =
            uint16_t(1061 + (p * 5 + int(i) * 7) % 5 + (p == 10 || p == 20 ? 2000 : 0));
      }
      test::WriteFrame(bias_[i], 8, 6, bias, "0", "-10");
      test::WriteFrame(darks_[i], 8, 6, dark, "60", "-10");
    }
  }
  // Whatever is in the set's folders besides the set and the dark files: nothing.
  std::vector<std::string> Litter() const {
    std::vector<std::string> litter;
    for (const char* folder : {"m", "lists", "out", ""})
      for (const std::string& name : FileNames(dir_.path() / folder))
        if (name.rfind(".~cal-", 0) == 0) litter.push_back(std::string(folder) + "/" + name);
    return litter;
  }
};

TEST_F(CliSet, AFailureAtAnyRenameLeavesTheWholeOldSet) {
  ASSERT_EQ(RunTool(SetArgs()).status, kExitFinished);
  const std::vector<std::string> old = Contents();
  RaiseBias();
  for (size_t k = 0; k < SetFiles().size(); ++k) {
    SCOPED_TRACE("failure at rename " + std::to_string(k));
    size_t renames = 0;
    fault::OnOutputStep([&](fault::OutputStep step, const std::string&) {
      if (step == fault::OutputStep::kRenaming && renames++ == k)
        throw EInOutError(io_code::kDeviceFailure);
    });
    const Result r = RunTool(SetArgs());
    fault::OnOutputStep(nullptr);
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_NE(r.LastErrLine().find("I/O error 31"), std::string::npos) << r.LastErrLine();
    // The masters and the list as they were; the reports, written after the failure as
    // after any, tell it.
    const std::vector<std::string> now = Contents();
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(now[i] == old[i]) << SetFiles()[i];
    EXPECT_EQ(nlohmann::json::parse(now[4])["outcome"], r.LastErrLine());
    EXPECT_TRUE(Litter().empty()) << Litter().front();
  }
  // And the run without a failure names the new set.
  ASSERT_EQ(RunTool(SetArgs()).status, kExitFinished);
  const std::vector<std::string> now = Contents();
  for (size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(now[i] != old[i]) << SetFiles()[i];
}

#if !defined(_WIN32)
// A run in a child process, ended by a signal as the k-th file of its set is about to be
// named (before any with k = 0). SIGKILL ends it there; the others reach the handler.
int RunEndedAt(const Words& args, size_t k, int sig) {
  const pid_t child = ::fork();
  if (child == 0) {
    size_t renames = 0;
    fault::OnOutputStep([&](fault::OutputStep step, const std::string&) {
      if (step == fault::OutputStep::kRenaming && renames++ == k) ::raise(sig);
    });
    RunTool(args);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(CliSet, ASignalAtAnyRenameLeavesTheWholeNewSetOrTheNextRunCompletesIt) {
  ASSERT_EQ(RunTool(SetArgs()).status, kExitFinished);
  const std::vector<std::string> old = Contents();
  RaiseBias();
  // The new set's figures (the reports carry their date: they only have to be new).
  ASSERT_EQ(RunTool(SetArgs()).status, kExitFinished);
  const std::vector<std::string> fresh = Contents();
  const auto whole_new = [&] {
    const std::vector<std::string> now = Contents();
    for (size_t i = 0; i < now.size(); ++i) {
      if (i < 4) {
        EXPECT_TRUE(now[i] == fresh[i]) << SetFiles()[i];
      }
      EXPECT_TRUE(now[i] != old[i]) << SetFiles()[i];
    }
  };
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    for (size_t k = 0; k < SetFiles().size(); ++k) {
      SCOPED_TRACE("signal " + std::to_string(sig) + " at rename " + std::to_string(k));
      // The old set back in place, named by a plain run of the old frames.
      for (size_t i = 0; i < old.size(); ++i) test::WriteBytes(SetFiles()[i], old[i]);
      ASSERT_EQ(RunEndedAt(SetArgs(), k, sig), sig);
      if (sig != SIGKILL) {
        whole_new();
        EXPECT_TRUE(Litter().empty()) << Litter().front();
        continue;
      }
      // Killed: the next run into these folders completes the naming before it reads a
      // frame, even one that stops on its findings (here: too few frames), and leaves no
      // temporary behind. It writes no masters, no list: the set left is the killed run's.
      Words few = {"--bias"};
      few.insert(few.end(), bias_.begin(), bias_.begin() + 3);
      few.push_back("--dark");
      few.insert(few.end(), darks_.begin(), darks_.begin() + 3);
      few.insert(few.end(), {"--times", "5", "--name", "dk", "--out", dir_.File("out"), "--masters",
                             dir_.File("m"), "--hot-pixels", dir_.File("lists/h.lst")});
      EXPECT_EQ(RunTool(few).status, kExitFindings);
      const std::vector<std::string> now = Contents();
      for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(now[i] == fresh[i]) << SetFiles()[i];
      EXPECT_TRUE(now[4] != old[4] && now[5] != old[5]);
      EXPECT_TRUE(Litter().empty()) << Litter().front();
    }
  }
}
#endif

#if !defined(_WIN32)
TEST_F(CliReport, WhatTheRunWouldMeetAtItsEndIsRefusedBeforeAnyFrameIsRead) {
  Frames(10);
  test::SmallDisk disk(dir_.File("ro"), "size=64k");
  const bool read_only = disk.mounted() && disk.MakeReadOnly();
  const std::string long_name(300, 'n');
  // The run's arguments with one option's value changed.
  const auto changed = [this](const std::string& option, const std::string& value) {
    Words args = Args("out");
    *(std::find(args.begin(), args.end(), option) + 1) = value;
    return args;
  };
  struct Case {
    const char* what;
    Words args;
    std::string error;
  } cases[] = {
      {"a dark folder that takes no new file", With(Args("ro"), {}),
       "No se puede escribir un dark sintético " + dir_.File("ro/dk_005.fit") +
           ": File access denied."},
      {"a base name too long for the folder's file system", changed("--name", long_name),
       "No se puede escribir un dark sintético " + dir_.File("out/" + long_name + "_005.fit") +
           ": Invalid filename."},
      {"the dark files in /proc", changed("--out", "/proc/self"),
       "No se puede escribir un dark sintético /proc/self/dk_005.fit: File access denied."},
      {"a report over a file of /proc", With(Args("out"), {"--report", "/proc/self/comm"}),
       "No se puede escribir el informe HTML /proc/self/comm: File access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!read_only && c.error.find("/ro/") != std::string::npos) continue;  // no tmpfs here
    const std::string comm = ReadBytes("/proc/self/comm");
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.LastErrLine(), c.error);
    EXPECT_EQ(r.err.find("VERIFICANDO"), std::string::npos) << "nothing read";
    EXPECT_EQ(ReadBytes("/proc/self/comm"), comm);
  }
}

TEST_F(CliReport, ASetWithoutRoomUnderTheOpenFileLimitIsRefusedBeforeAnyFrameIsRead) {
  Frames(10);
  const std::string page = dir_.File("r.html");
  const pid_t child = ::fork();
  if (child == 0) {
    struct rlimit few = {24, 24};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(3);
    const Result r = RunTool(With(Args("out"), {"--report", page, "--masters", dir_.File("m")}));
    const bool refused =
        r.status == kExitFailure && r.err.find("VERIFICANDO") == std::string::npos &&
        r.LastErrLine() == "No se puede escribir el master bias " + dir_.File("m/bias_master.fit") +
                               ": Too many open files.";
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST_F(CliReport, ARunWithoutThreadsToStartGoesOnWithFewerAndWritesTheSame) {
  Frames(10);
  const auto run = [&](const std::string& name) {
    return RunTool(With(Args(name), {"--masters", dir_.File(name + "-m"), "--hot-pixels",
                                     dir_.File(name + ".lst")}));
  };
  const Result plain = run("plain");
  fault::FailThreadStarts(true);
  const Result threadless = run("threadless");
  fault::FailThreadStarts(false);
  ASSERT_EQ(plain.status, kExitFinished) << plain.err;
  EXPECT_EQ(threadless.status, kExitFinished) << threadless.err;
  EXPECT_EQ(threadless.out, plain.out);
  for (const std::string& name : FileNames(dir_.path() / "plain"))
    EXPECT_EQ(ReadBytes(dir_.File("threadless/" + name)), ReadBytes(dir_.File("plain/" + name)))
        << name;
  EXPECT_EQ(ReadBytes(dir_.File("threadless.lst")), ReadBytes(dir_.File("plain.lst")));
  EXPECT_EQ(FileNames(dir_.path() / "threadless-m"), FileNames(dir_.path() / "plain-m"));
}

TEST_F(CliReport, AFailureOfTheProcessNamesTheStageWithoutAnInnocentFrame) {
  Frames(10);
  // Every frame's pixels fail to read as a process out of descriptors does.
  fault::FailReadsFrom(2880, EMFILE);
  const Result r = RunTool(Args("out"));
  fault::Clear();
  EXPECT_EQ(r.status, kExitFailure);
  const Words lines = ErrLines(r);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "Too many open files.");
  EXPECT_EQ(lines[lines.size() - 2], "calibrella-cli: error en Master Bias");
}

// A bad output path should cost nothing: it is found before the frames are read, not after a long
// stacking. Folders that are merely missing are not an error.
TEST_F(CliReport, OutputsAreCheckedBeforeTheRunAndTheirFoldersMade) {
  Frames(10);
  // A plain file under the name of a wanted folder, so that the folder cannot be made.
  test::WriteBytes(dir_.File("plain"), "a file, not a folder");
  // A folder under the name of a wanted report, so that the file cannot be opened for writing.
  fs::create_directories(dir_.path() / "taken.html");
  struct Case {
    const char* what;
    Words more;
    std::string error;
  } cases[] = {
      {"a report in a folder that is a file",
       {"--report", dir_.File("plain/r.html")},
       "No se puede crear el directorio " + dir_.File("plain/") + "."},
      {"a report where a folder stands",
       {"--report-json", dir_.File("taken.html")},
       "No se puede escribir el informe JSON " + dir_.File("taken.html") + ": File access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RunTool(With(Args("out"), c.more));
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.LastErrLine(), c.error);
    EXPECT_EQ(r.err.find("VERIFICANDO"), std::string::npos) << "nothing read";
  }
  // Missing folders are made, as --out's is.
  const Result r = RunTool(With(Args("out"), {"--report", dir_.File("new/a/r.html"), "--hot-pixels",
                                              dir_.File("new/b/hot.lst")}));
  ASSERT_EQ(r.status, kExitFinished) << r.err;
  EXPECT_TRUE(fs::exists(dir_.path() / "new/a/r.html"));
  // The mask goes into the new folder beside its list.
  EXPECT_TRUE(fs::exists(dir_.path() / "new/b/hot_mask.fit"));
  EXPECT_EQ(r.LastErrLine(), kFinishedText);
}

// The failures come at two stages: one row fails while the headers are read, the other passes that
// and fails in stacking. In both, the two reports must exist and carry the failure's text as the
// outcome.
TEST_F(CliReport, AFailedRunStillWritesItsReportWithTheFailure) {
  struct Case {
    const char* what;
    int frames;
    // Called after Frames has run, since it overwrites one of the files just written and looks its
    // path up in darks_ at that moment.
    std::function<void()> damage;
    Words more;
    const char* failure;
  } cases[] = {
      {"a header the verification cannot read",
       10,
       [this] { test::WriteFrame(darks_[6], 8, 6, std::vector<uint16_t>(48, 1060), "60", "NaN"); },
       {},
       "'NaN' is not a valid floating point value."},
      {"too few frames to stack", 3, [] {}, {"--no-limit"}, "Invalid floating point operation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bias_.clear();
    darks_.clear();
    Frames(c.frames);
    c.damage();
    fs::remove(dir_.path() / "r.json");
    const Result r = RunTool(With(
        Args("out"),
        With({"--report-json", dir_.File("r.json"), "--report", dir_.File("r.html")}, c.more)));
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.LastErrLine(), c.failure);
    ASSERT_TRUE(fs::exists(dir_.path() / "r.json"));
    const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
    EXPECT_EQ(json["outcome"], c.failure);
    EXPECT_EQ(json["findings"].back(), c.failure);
    // The list holds every frame given, including the one whose header could not be read.
    EXPECT_EQ(json["frames"].size(), size_t(2 * c.frames));
    EXPECT_NE(ReadBytes(dir_.File("r.html")).find(c.failure), std::string::npos);
  }
}

// Masters, hot list and mask must not replace earlier files until the dark series has succeeded.
// Were they written as soon as they were ready, a failure in the series would leave new masters
// beside old darks.
TEST_F(CliReport, AFailedRunLeavesEveryEarlierOutputAsItWas) {
  Frames(10);
  fs::create_directories(dir_.path() / "m");
  for (const char* name : {"m/bias_master.fit", "m/thermal_master.fit", "hot.lst", "hot_mask.fit"})
    test::WriteBytes(dir_.File(name), "earlier");
  // The dark series fails at its first file: a folder stands under its name.
  fs::create_directories(dir_.path() / "out/dk_005.fit");
  const Result r = RunTool(
      With(Args("out"), {"--masters", dir_.File("m"), "--hot-pixels", dir_.File("hot.lst")}));
  EXPECT_EQ(r.status, kExitFailure);
  EXPECT_EQ(r.LastErrLine(), "File access denied.");
  for (const char* name :
       {"m/bias_master.fit", "m/thermal_master.fit", "hot.lst", "hot_mask.fit"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadBytes(dir_.File(name)), "earlier");
  }
  // Nothing but the two names: no temporary file may stay behind in the folder.
  EXPECT_EQ(FileNames(dir_.path() / "m"), (Words{"bias_master.fit", "thermal_master.fit"}));
}

// The failure comes after the dark series, while the reports and masters are being written. The
// dark files stay, since they were complete, but no part of the set of extra outputs that failed
// may appear under its final name.
TEST_F(CliReport, ALateFailureNamesItsFileAndNoneOfTheSetAppears) {
  Frames(10);
  // The report's folder passes the check before the run (an empty file fits) and fills up
  // when the page is written at its end.
  test::SmallDisk disk(dir_.File("disk"), "size=8k");
  // Mounting depends on the system and its rights, so where it is not possible the test is skipped
  // instead of failing.
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string page = dir_.File("disk/r.html");
  const Result r = RunTool(With(Args("out"), {"--report", page, "--report-json",
                                              dir_.File("r.json"), "--masters", dir_.File("m")}));
  EXPECT_EQ(r.status, kExitFailure);
  // The bare "Disk full." would not say which of several outputs ran out of room, so the message
  // carries the role and the path.
  EXPECT_EQ(r.LastErrLine(), "No se puede escribir el informe HTML " + page + ": Disk full.");
  EXPECT_EQ(r.err.find("Proceso finalizado"), std::string::npos);
  // A page cut short must not be left where a complete one is expected.
  EXPECT_FALSE(fs::exists(page));
  EXPECT_TRUE(FileNames(dir_.path() / "m").empty());  // the set is named whole or not at all
  // The JSON report that could be written tells the failure.
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  EXPECT_EQ(json["outcome"], r.LastErrLine());
  EXPECT_EQ(FileNames(dir_.path() / "out").size(), 3u);  // the dark series was done
}

// The lock is held by another FolderLock in this same process, so it has to exclude a second
// holder even within one process. It must stay in scope until the run has returned.
TEST_F(CliReport, ASecondRunIntoAFolderInUseIsRefused) {
  Frames(10);
  fs::create_directories(dir_.path() / "out");
  FolderLock other;
  ASSERT_TRUE(other.TryLock(dir_.File("out")));
  const Result r = RunTool(Args("out"));
  EXPECT_EQ(r.status, kExitFailure);
  EXPECT_EQ(r.LastErrLine(), "Otra ejecución de Calibrella está escribiendo en el directorio " +
                                 dir_.File("out") + "/: espera a que termine.");
  // Nothing but the other run's lock (a hidden file on Windows).
  for (const std::string& name : FileNames(dir_.path() / "out")) EXPECT_EQ(name, ".~cal-lock");
}

// Real darks of other exposures: 8 x 6 frames whose dark signal is 1 ADU/s over the bias
// frames, the hot pixel 2000 ADU per minute.
void WriteRealDark(const std::string& path, int t, const std::string& temp = "-10") {
  std::vector<uint16_t> pixels(48);
  for (int p = 0; p < 48; ++p)
    pixels[size_t(p)] = uint16_t(1002 + t + (p * 5) % 5 + (p == 10 ? 2000 * t / 60 : 0));
  test::WriteFrame(path, 8, 6, pixels, std::to_string(t), temp);
}

TEST_F(CliReport, CheckDarksAddsItsTableListAndSectionAndLeavesTheRestAsItWas) {
  Frames(10);
  fs::create_directories(dir_.path() / "real");
  WriteRealDark(dir_.File("real/r300.fit"), 300);
  WriteRealDark(dir_.File("real/r030.fit"), 30);
  WriteRealDark(dir_.File("real/warm.fit"), 30, "-7");
  const Result plain = RunTool(Args("plain"));
  const Result checked =
      RunTool(With(Args("checked"),
                   {"--check-darks", dir_.File("real"), "--check-darks-list", dir_.File("ns.lst"),
                    "--report-json", dir_.File("r.json"), "--report", dir_.File("r.html")}));
  ASSERT_EQ(checked.status, kExitFinished) << checked.err;
  // The dark files as they were; the error report's lines first on standard output, then
  // the table.
  for (const std::string& name : FileNames(dir_.path() / "plain"))
    EXPECT_EQ(ReadBytes(dir_.File("checked/" + name)), ReadBytes(dir_.File("plain/" + name)))
        << name;
  ASSERT_TRUE(checked.out.starts_with(plain.out));
  const std::string table = checked.out.substr(plain.out.size());
  EXPECT_TRUE(
      table.starts_with("Darks reales frente a los sintéticos (master de 60.00 s a "
                        "-10.00 °C)\n"))
      << table;
  EXPECT_NE(table.find("30 s: dentro del ruido"), std::string::npos) << table;
  EXPECT_NE(table.find("Sin comparar: " + dir_.File("real/warm.fit") + ": a -7.00 °C"),
            std::string::npos)
      << table;
  EXPECT_EQ(ErrLines(checked).back(), kFinishedText);
  EXPECT_NE(checked.err.find("Comparando con el dark real 3/3: " + dir_.File("real/warm.fit")),
            std::string::npos);
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  const auto& check = json["dark_check"];
  ASSERT_EQ(check["darks"].size(), 2u);
  EXPECT_EQ(check["darks"][0]["file"], dir_.File("real/r030.fit"));
  EXPECT_EQ(check["darks"][1]["exposure"].get<double>(), 300.0);
  EXPECT_EQ(check["skipped"].size(), 1u);
  EXPECT_EQ(check["non_scaling_file"], dir_.File("ns.lst"));
  EXPECT_EQ(json["run"]["check_darks"].size(), 3u);
  EXPECT_NE(json["notes"].dump().find("Dark real sin comparar"), std::string::npos);
  const std::string html = ReadBytes(dir_.File("r.html"));
  for (const char* text : {"Darks reales frente a los sintéticos", "Nivel de oscuridad medido",
                           "Sin comparar", "(--check-darks)"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  EXPECT_TRUE(ReadBytes(dir_.File("ns.lst"))
                  .starts_with("# Calibrella " CALIBRELLA_VERSION
                               ": pixels that do not scale with the exposure, |real dark - "
                               "synthetic dark| > 5.0 sigma in a real dark of 30.0, 300.0 s\n"));
  EXPECT_TRUE(fs::exists(dir_.path() / "ns_mask.fit"));

  // With a doubling temperature, the warm dark is predicted at its temperature instead.
  const Result warm =
      RunTool(With(Args("warm"), {"--check-darks", dir_.File("real"), "--doubling-temperature", "6",
                                  "--report-json", dir_.File("warm.json")}));
  ASSERT_EQ(warm.status, kExitFinished) << warm.err;
  EXPECT_EQ(warm.out.find("Sin comparar"), std::string::npos) << warm.out;
  EXPECT_NE(warm.out.find("\nA otra temperatura, la corriente de oscuridad se duplica cada "
                          "6.00 °C (dado con --doubling-temperature)\n"),
            std::string::npos)
      << warm.out;
  EXPECT_NE(warm.out.find("predicho a -7.00 °C, 3.00 °C más caliente que el stack: la corriente "
                          "de oscuridad × 1.414"),
            std::string::npos)
      << warm.out;
  const auto warm_json = nlohmann::json::parse(ReadBytes(dir_.File("warm.json")));
  EXPECT_EQ(warm_json["dark_check"]["darks"].size(), 3u);
  EXPECT_FALSE(check.contains("temperature_basis"));
  EXPECT_FALSE(check["darks"][0].contains("temperature_factor"));

  // Without the option, neither the table nor the JSON's keys.
  const Result report_only =
      RunTool(With(Args("again"), {"--report-json", dir_.File("plain.json")}));
  EXPECT_EQ(report_only.out, plain.out);
  const auto plain_json = nlohmann::json::parse(ReadBytes(dir_.File("plain.json")));
  EXPECT_FALSE(plain_json.contains("dark_check"));
  EXPECT_FALSE(plain_json["run"].contains("check_darks"));
}

// The comparison needs masters, and a run stopped by the verification has none. The section is
// left out and a note in the report says why, so that its absence is not taken for a clean result.
TEST_F(CliReport, CheckDarksAfterFindingsComparesNothing) {
  Frames(9);  // one short of the minimum: the verification stops the run
  WriteRealDark(dir_.File("r300.fit"), 300);
  const Result r = RunTool(With(
      Args("out"), {"--check-darks", dir_.File("r300.fit"), "--report-json", dir_.File("r.json")}));
  EXPECT_EQ(r.status, kExitFindings);
  EXPECT_EQ(r.out.find("Darks reales"), std::string::npos);
  const auto json = nlohmann::json::parse(ReadBytes(dir_.File("r.json")));
  EXPECT_FALSE(json.contains("dark_check"));
  EXPECT_NE(json["notes"].dump().find("Los darks reales no se comparan"), std::string::npos);
}

TEST(ParseReportOptions, ValuesAndMistakes) {
  const Words base = {"--bias", "b", "--dark", "d", "--name", "dk"};
  auto parse = [&](const Words& more) {
    Words args = base;
    args.insert(args.end(), more.begin(), more.end());
    return ParseCliArgs(args);
  };
  CliParse p =
      parse({"--report", "r.html", "--report-json", "r.json", "--masters", "m", "--hot-pixels",
             "h.lst", "--hot-sigma", "7.5", "--provenance", "--reject-outliers"});
  ASSERT_EQ(p.action, CliAction::kRun) << p.error;
  EXPECT_EQ(p.options.report_html, "r.html");
  EXPECT_EQ(p.options.report_json, "r.json");
  EXPECT_EQ(p.options.masters_dir, "m");
  EXPECT_EQ(p.options.hot_pixels, "h.lst");
  EXPECT_EQ(p.options.hot_sigma, 7.5);
  EXPECT_TRUE(p.options.provenance);
  EXPECT_TRUE(p.options.reject_outliers);
  // The list's default threshold: a dark current of 1 ADU/s.
  EXPECT_EQ(parse({"--hot-pixels", "h.lst"}).options.hot_sigma, 0.0);
  EXPECT_EQ(parse({"--hot-pixels", "h.lst"}).options.hot_rate, 1.0);
  EXPECT_EQ(parse({"--hot-pixels", "h.lst", "--hot-rate", "0.25"}).options.hot_rate, 0.25);
  EXPECT_FALSE(parse({}).options.provenance);
  EXPECT_FALSE(parse({}).options.reject_outliers);
  // --check-darks takes every word up to the next option, and may be repeated.
  p = parse({"--check-darks", "a.fit", "dir", "--provenance", "--check-darks", "b.fit",
             "--check-darks-list", "n.lst"});
  ASSERT_EQ(p.action, CliAction::kRun) << p.error;
  EXPECT_EQ(p.options.check_darks, (Words{"a.fit", "dir", "b.fit"}));
  EXPECT_EQ(p.options.check_darks_list, "n.lst");
  EXPECT_FALSE(p.options.doubling_temperature);
  // With it, the doubling temperature the check predicts darks at another temperature with.
  p = parse({"--check-darks", "a.fit", "--doubling-temperature", "5.5"});
  ASSERT_EQ(p.action, CliAction::kRun) << p.error;
  EXPECT_FALSE(p.options.model_run);
  EXPECT_EQ(p.options.doubling_temperature, 5.5);
  // Or a camera model's term.
  p = parse({"--check-darks", "a.fit", "--model", "m.fits"});
  ASSERT_EQ(p.action, CliAction::kRun) << p.error;
  EXPECT_FALSE(p.options.model_run);
  EXPECT_EQ(p.options.model_file, "m.fits");

  struct Case {
    Words more;
    const char* error;
  } cases[] = {
      {{"--hot-sigma", "3"}, "--hot-sigma necesita --hot-pixels"},
      {{"--hot-pixels", "h.lst", "--hot-sigma", "0"},
       "--hot-sigma necesita un número mayor que 0: 0"},
      {{"--hot-pixels", "h.lst", "--hot-sigma", "x"},
       "--hot-sigma necesita un número mayor que 0: x"},
      {{"--hot-rate", "2"}, "--hot-rate necesita --hot-pixels"},
      {{"--hot-pixels", "h.lst", "--hot-rate", "-1"},
       "--hot-rate necesita un número mayor que 0: -1"},
      {{"--hot-pixels", "h.lst", "--hot-rate", "inf"},
       "--hot-rate necesita un número mayor que 0: inf"},
      {{"--hot-pixels", "h.lst", "--hot-rate", "1", "--hot-sigma", "5"},
       "--hot-rate y --hot-sigma no pueden ir juntas"},
      // Siril loads only lists named *.lst.
      {{"--hot-pixels", "hot.txt"},
       "--hot-pixels necesita un nombre terminado en .lst (Siril solo carga listas .lst): hot.txt"},
      {{"--hot-pixels", "hot.LST"},
       "--hot-pixels necesita un nombre terminado en .lst (Siril solo carga listas .lst): hot.LST"},
      {{"--check-darks-list", "n.lst"}, "--check-darks-list necesita --check-darks"},
      {{"--check-darks", "r.fit", "--check-darks-list", "n.txt"},
       "--check-darks-list necesita un nombre terminado en .lst (Siril solo carga listas .lst): "
       "n.txt"},
      {{"--check-darks", "--provenance"},
       "--check-darks necesita al menos un fichero o directorio"},
      {{"--doubling-temperature", "6"},
       "--doubling-temperature necesita --frames o --model (o --check-darks)"},
      {{"--check-darks", "r.fit", "--doubling-temperature", "0"},
       "--doubling-temperature necesita un número de grados mayor que 0: 0"},
      {{"--check-darks", "r.fit", "--model", "m.fits", "--doubling-temperature", "5"},
       "--doubling-temperature y --model no pueden ir juntas"},
      {{"--check-darks", "r.fit", "--model", "m.fits", "--dark-at", "60@-10"},
       "--dark-at no va con --bias"},
      {{"--model", "m.fits"}, "--bias no va con --model"},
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
