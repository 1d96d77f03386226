// calibrella-cli --lights: the words read, a night's lights given their darks, and --watch
// serving lights that appear while it runs; in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestFiles.h"
#include "UTPlaca.h"
#include "cli/CliArgs.h"
#include "cli/CliRun.h"
#include "cli/LightsCli.h"
#include "platform/Console.h"
#include "platform/Files.h"

namespace calibrella::cli {
namespace {

using test::RawCard;
using test::ReadBytes;
using test::ScratchDir;
using test::StreamFile;

// The status starts at -1, which no test here expects, so an Outcome that no run has filled can't
// pass for a finished one.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program's entry point in this process, with two stream files standing in for standard
// output and standard error. Their text is read once RunCli has returned, so a --watch run gives
// nothing here until it has been stopped.
Outcome Cli(const std::vector<std::string>& args) {
  StreamFile out, err;
  Outcome r;
  r.status = RunCli(args, out.get(), err.get(), 0);
  r.out = out.Text();
  r.err = err.Text();
  return r;
}

TEST(LightsArgs, ReadTheWordsAndRefuseWhatIsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An empty error means the words are accepted; otherwise the whole message must match, not a
  // part of it.
  const Case cases[] = {
      {{"--lights", "l", "--frames", "f", "--out", "o"}, ""},
      {{"--watch", "w", "--model", "m.fits", "--out", "o", "--use-set-point", "--extrapolate"}, ""},
      {{"--lights", "l", "--out", "o"}, "falta --frames o --model"},
      {{"--lights", "l", "--frames", "f", "--model", "m", "--out", "o"},
       "--frames y --model no pueden ir juntas"},
      {{"--lights", "l", "--frames", "f"}, ""},  // into the current folder, as "Proceso"
      {{"--lights", "--frames", "f", "--out", "o"},
       "--lights necesita al menos un fichero o directorio"},
      {{"--lights", "l", "--frames", "f", "--out", "o", "--times", "5"},
       "opci\xC3\xB3n desconocida con --lights: --times"},
      {{"--lights", "l", "--frames", "f", "--out", "o", "--doubling-temperature", "x"},
       "--doubling-temperature necesita un n\xC3\xBAmero mayor que 0: x"},
      {{"--quiet", "--lights", "l", "--frames", "f"}, ""},
      {{"--watch", "w", "--model", "m.fits", "--verbose"}, ""},
      {{"--lights", "l", "--frames", "f", "--quiet", "--verbose"},
       "--quiet y --verbose no pueden ir juntas"},
  };
  // The return value of ParseLightsArgs is left aside: the error string alone decides. It is
  // declared anew for each case, so a message from one case can't pass into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.error);
    std::string error;
    ParseLightsArgs(c.args, error);
    EXPECT_EQ(error, c.error);
  }
  // The option counts with its value joined by "=" as well as with the value as the next word.
  EXPECT_TRUE(IsLightsCommand({"--watch=d"}));
  // Their words are not the run's.
  EXPECT_EQ(ParseCliArgs({"--bias", "b", "--dark", "d", "--name", "x", "--extrapolate"}).error,
            "--extrapolate solo va con --lights o --watch");
  // The usage and --help of both come from the one table of options.
  EXPECT_EQ(std::string(LightsUsageLine()),
            "uso: calibrella-cli [--out DIR] --lights FICHERO|DIR... (--frames FICHERO|DIR... | "
            "--model FICHERO.fits)\n"
            "                    [--doubling-temperature C]\n"
            "                    [--use-set-point] [--extrapolate] [--watch DIR]\n"
            "                    [--quiet | --verbose]");
  EXPECT_NE(LightsHelpText().find("  --watch DIR          espera lights nuevos"), std::string::npos)
      << LightsHelpText();
  // --help shows the darks for lights as the program's third form.
  EXPECT_NE(HelpText().find("\n     calibrella-cli [--out DIR] --lights FICHERO|DIR..."),
            std::string::npos)
      << HelpText();
  EXPECT_FALSE(IsLightsCommand({"--bias", "b", "--dark", "d", "--name", "x"}));
}

// Holds a folder of calibration frames and an empty one for the night's lights. The frames are all
// at -10 and 8 x 6 pixels, the size Light gives its frames too.
class CliLightsTest : public ::testing::Test {
 protected:
  static constexpr int kW = 8, kH = 6;
  void SetUp() override {
    std::filesystem::create_directories(test::PathOf(dir_.File("frames")));
    std::filesystem::create_directories(test::PathOf(dir_.File("night")));
    // Each frame is uniform: the bias levels run from 1000 to 1004 at 0 s, the darks from 1100 to
    // 1104 at 120 s. The mean levels, 1002 and 1102, are thus 100 apart. As 120 s is the sole dark
    // exposure, a light of another exposure has no real dark of its own.
    for (int i = 0; i < 5; ++i) {
      test::WriteFrame(dir_.File("frames/bias_" + std::to_string(i) + ".fit"), kW, kH,
                       std::vector<uint16_t>(kW * kH, uint16_t(1000 + i)), "0", "-10");
      test::WriteFrame(dir_.File("frames/dark_" + std::to_string(i) + ".fit"), kW, kH,
                       std::vector<uint16_t>(kW * kH, uint16_t(1100 + i)), "120", "-10");
    }
  }
  // The name is relative to the scratch folder, not to night, so a test can write a light where
  // the run doesn't look. An empty temp makes a light without a measured temperature; extra adds
  // header cards such as GAIN or SET-TEMP.
  void Light(const std::string& name, const std::string& t, const std::string& temp,
             const std::vector<std::string>& extra = {}) {
    test::WriteFrame(dir_.File(name), kW, kH, std::vector<uint16_t>(kW * kH, 3000), t, temp, extra);
  }
  ScratchDir dir_;
};

// The four lights differ from the darks in one thing each: a and b are 0.4 degrees to either side
// of -10, c has a GAIN card the frames lack, and d has a set point but no measured temperature.
// All four are served by the same file, hence "4 reales" and "(1 dark)".
TEST_F(CliLightsTest, ANightsLightsGetTheirDarksAndTheTable) {
  Light("night/a.fit", "120", "-10.4");
  Light("night/b.fit", "120", "-9.6");
  Light("night/c.fit", "120", "-10", {RawCard("GAIN", "139")});
  Light("night/d.fit", "120", "", {RawCard("SET-TEMP", "-10")});
  const Outcome r = Cli({"--lights", dir_.File("night"), "--frames", dir_.File("frames"), "--out",
                         dir_.File("out"), "--use-set-point"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("night/a.fit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dark_120s_-10.0C.fit"), std::string::npos);
  EXPECT_NE(
      r.err.find("Darks para los lights: 4 reales, 0 sint\xC3\xA9ticos, 0 rechazados (1 dark)"),
      std::string::npos)
      << r.err;
  const auto j = nlohmann::json::parse(ReadBytes(dir_.File("out/darks_for_lights.json")));
  ASSERT_EQ(j["lights"].size(), 4u);
  // Index 3 is d.fit: the table keeps the lights in the order of their names.
  EXPECT_EQ(j["lights"][3]["how"], "real");  // SET-TEMP taken, as asked
  EXPECT_NE(j["lights"][3]["reason"].get<std::string>().find("--use-set-point"), std::string::npos);

  // Without the set point, d is refused: exit status 1, the set written all the same.
  const Outcome plain = Cli({"--lights", dir_.File("night"), "--frames", dir_.File("frames"),
                             "--out", dir_.File("out2")});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("d.fit: Rechazado: el light no tiene temperatura medida"),
            std::string::npos)
      << plain.out;
  EXPECT_TRUE(
      std::filesystem::is_regular_file(test::PathOf(dir_.File("out2/darks_for_lights.csv"))));

  // --quiet: the table on standard output as ever, nothing on standard error.
  const Outcome quiet = Cli({"--quiet", "--lights", dir_.File("night"), "--frames",
                             dir_.File("frames"), "--out", dir_.File("out3"), "--use-set-point"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // The two runs write to different folders, so the equality also requires that the table doesn't
  // name the output folder.
  EXPECT_EQ(quiet.out, r.out);
  EXPECT_EQ(quiet.err, "");
}

// At 60 s the light matches no dark set, so its dark has to be calculated. The same dark is then
// asked for with --dark-at and the two are compared by pixels, not by file bytes, so their headers
// may differ.
TEST_F(CliLightsTest, ASyntheticDarkIsTheDarkOfDarkAtForItsLight) {
  Light("night/a.fit", "60", "-10.0");
  const Outcome lights = Cli({"--lights", dir_.File("night/a.fit"), "--frames", dir_.File("frames"),
                              "--out", dir_.File("out")});
  ASSERT_EQ(lights.status, 0) << lights.err;
  const Outcome dark_at = Cli(
      {"--frames", dir_.File("frames"), "--dark-at", "60@-10.0", "--out", dir_.File("dark_at")});
  ASSERT_EQ(dark_at.status, 0) << dark_at.err;
  // The file is looked up by extension, so the test doesn't depend on how --dark-at names it. The
  // size check must come before written[0] is used.
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(test::PathOf(dir_.File("dark_at"))))
    if (e.path().extension() == ".fit") written.push_back(e.path().string());
  ASSERT_EQ(written.size(), 1u);
  // The pixels are copied into a vector because f, which holds the image, is gone when the lambda
  // returns.
  auto pixels = [](const std::string& path) {
    TPlaca f(nullptr);
    EXPECT_TRUE(f.LoadFits(path)) << path;
    return std::vector<uint16_t>(f.Image.Data(), f.Image.Data() + f.Image.Count());
  };
  EXPECT_EQ(pixels(dir_.File("out/dark_60s_-10.0C.fit")), pixels(written[0]));
}

#if !defined(_WIN32)
// A link put under the table's name once the outputs are checked (as the dark is opened) is
// refused when the set is named: the user's file is kept and no file of the set appears.
TEST_F(CliLightsTest, ALinkPlantedDuringTheRunIsRefusedAndTheUsersFileKept) {
  Light("night/a.fit", "120", "-10");
  const std::string csv = dir_.File("out/darks_for_lights.csv");
  const std::string mine = dir_.File("mine.txt");
  test::WriteBytes(mine, "notas\n");
  bool planted = false;
  int opened = 0;  // the first opening is the dark's trial before the run
  // The order of the conditions matters: opened goes up just for openings of a path with "dark_"
  // in it. The first finds 0, counts and returns; the second finds 1 and plants the link. The
  // table's own name, darks_for_lights, doesn't match, as an "s" follows "dark".
  fault::OnOutputStep([&](fault::OutputStep step, const std::string& path) {
    if (planted || step != fault::OutputStep::kOpening || path.find("dark_") == std::string::npos ||
        opened++ < 1)
      return;
    planted = true;
    std::filesystem::create_symlink(test::PathOf(mine), test::PathOf(csv));
  });
  const Outcome r = Cli(
      {"--lights", dir_.File("night"), "--frames", dir_.File("frames"), "--out", dir_.File("out")});
  // The hook refers to this test's local variables, so it is taken off before the first ASSERT
  // that could leave the test.
  fault::OnOutputStep(nullptr);
  // If the link was never planted, the checks below would say nothing about the refusal.
  ASSERT_TRUE(planted);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("lleva ahora a otro fichero que antes del proceso: no se sobrescribe"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes(mine), "notas\n");
  EXPECT_FALSE(std::filesystem::exists(test::PathOf(dir_.File("out/darks_for_lights.json"))));
}
#endif

TEST_F(CliLightsTest, WatchServesEachLightThatAppearsAndEndsWithTheTablesWhole) {
  SetWatchTimes(50, 10);
  Light("night/a.fit", "120", "-10");
  // The watch thread writes r, so the test must not read it before the join.
  Outcome r;
  std::thread watch([&] {
    r = Cli({"--watch", dir_.File("night"), "--frames", dir_.File("frames"), "--out",
             dir_.File("out")});
  });
  const std::string csv = dir_.File("out/darks_for_lights.csv");
  // Counts the table's line ends, 0 while there is no file. With its heading line the table has 2
  // lines after the first light and 3 after the second.
  auto lines = [&] {
    std::error_code ec;
    if (!std::filesystem::exists(test::PathOf(csv), ec)) return 0;
    const std::string text = ReadBytes(csv);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  // Waits for a state, however long the machine takes: this measures nothing.
  auto wait_for = [&](int n) {
    // Gives up after 6000 pauses of 10 ms, at least a minute, so that a watch that serves nothing
    // fails the test instead of hanging it.
    for (int i = 0; i < 6000 && lines() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lines() >= n;
  };
  // EXPECT rather than ASSERT while the thread runs: leaving the test here would destroy a thread
  // not yet joined, which ends the whole process.
  EXPECT_TRUE(wait_for(2));  // the light already there
  // A light written in two goes, as a camera program writes it: taken once it is whole.
  const std::string whole = [&] {
    // Written outside night, so the watch doesn't meet the complete file before its partial copy.
    Light("b.tmp", "120", "-9.9");
    return ReadBytes(dir_.File("b.tmp"));
  }();
  // A whole FITS file is a multiple of 2880 bytes; this one stops 10 bytes into its second block,
  // so it is plainly cut short.
  test::WriteBytes(dir_.File("night/b.fit"), whole.substr(0, 2880 + 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(lines(), 2);  // still being written
  test::WriteBytes(dir_.File("night/b.fit"), whole);
  EXPECT_TRUE(wait_for(3));
  // The watch has no end of its own here: without this call the join would wait for ever.
  StopWatch();
  watch.join();
  // The times outlive the run, so the short ones set above must not stay for later tests in this
  // process.
  SetWatchTimes(1000, 250);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(ReadBytes(dir_.File("out/darks_for_lights.json")));
  ASSERT_EQ(j["lights"].size(), 2u);
  EXPECT_EQ(j["lights"][1]["light"], dir_.File("night/b.fit"));
  EXPECT_EQ(j["lights"][1]["dark"], "dark_120s_-10.0C.fit");
  // Its line in the table's columns: light, t, T, how, dark, error.
  const size_t at = r.out.find("night/b.fit  ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find("  120  "), std::string::npos) << line;
  EXPECT_NE(line.find("  -9.9  "), std::string::npos) << line;
  EXPECT_NE(line.find("  real  dark_120s_-10.0C.fit  -"), std::string::npos) << line;
}

}  // namespace
}  // namespace calibrella::cli
