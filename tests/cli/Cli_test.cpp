// calibrella-cli and framegen run as the user runs them: separate processes, with their
// standard output, standard error and exit status looked at.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "TestFiles.h"
#include "UTPlaca.h"

namespace calibrella {
namespace {

using test::ReadBytes;
using test::ScratchDir;
using Words = std::vector<std::string>;

std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string LastErrLine() const {
    std::string text = err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }
};

// Runs program with args in the directory cwd.
Result RunProgram(const std::string& program, const Words& args, const std::string& cwd) {
  ScratchDir streams;
  std::string command = "cd " + Quote(cwd) + " && " + Quote(program);
  for (const auto& a : args) command += " " + Quote(a);
  command += " >" + Quote(streams.File("out")) + " 2>" + Quote(streams.File("err"));
  int raw = std::system(command.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadBytes(streams.File("out"));
  r.err = ReadBytes(streams.File("err"));
  return r;
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A small consistent night in work/: bias/b01.fit.. at 1000 counts and dark frames of
// 60 s at 1060 counts, 4 x 3 pixels, all at -10 degrees. A dark of t seconds made from
// them is 1000 + t everywhere.
class CliRun : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work_.File("bias"));
    std::filesystem::create_directories(work_.File("darks"));
    for (int i = 1; i <= 10; ++i) {
      std::string n = (i < 10 ? "0" : "") + std::to_string(i) + ".fit";
      test::WriteFrame(work_.File("bias/b" + n), 4, 3, Pixels(1000), "0.0", "-10");
      test::WriteFrame(work_.File("darks/d" + n), 4, 3, Pixels(1060), "60", "-10");
    }
  }
  static std::vector<uint16_t> Pixels(uint16_t v) { return std::vector<uint16_t>(12, v); }

  Result Cli(const Words& args) { return RunProgram(CALIBRELLA_CLI_PATH, args, work_.path()); }

  uint16_t PixelOf(const std::string& file) {
    TPlaca frame(nullptr);
    EXPECT_TRUE(frame.LoadFits(work_.File(file))) << frame.LastError;
    return frame.GetPixel(3, 2);
  }

  ScratchDir work_;
};

TEST_F(CliRun, FinishedRunWritesTheDarksIntoOut) {
  Result r = Cli(
      {"--bias", "bias", "--dark", "darks/", "--times", "5,60", "--name", "dk", "--out", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.LastErrLine(), "Proceso finalizado");
  // Files named as given: the directory word and the file name.
  EXPECT_NE(r.err.find("VERIFICANDO: bias/b01.fit\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("LEYENDO DARK: darks/d10.fit\n"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(work_.File("out")), (std::set<std::string>{"dk_005.fit", "dk_060.fit"}));
  EXPECT_EQ(PixelOf("out/dk_005.fit"), 1005);
  EXPECT_EQ(PixelOf("out/dk_060.fit"), 1060);
}

TEST_F(CliRun, DefaultsAreTheCurrentDirectoryAndTheFourteenTimes) {
  Result r = Cli({"--bias", "bias", "--dark", "darks", "--name", "dk"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> files = FilesIn(work_.path());
  for (const char* t : {"005", "007", "010", "015", "022", "030", "045", "060", "090", "120", "150",
                        "180", "240", "300"}) {
    EXPECT_EQ(files.count(std::string("dk_") + t + ".fit"), 1u) << t;
  }
  EXPECT_EQ(files.size(), 14u + 2u);  // and bias/, darks/
  EXPECT_EQ(PixelOf("dk_300.fit"), 1300);
}

TEST_F(CliRun, FindingsGoToStandardOutputAndNothingIsWritten) {
  std::filesystem::remove(work_.File("bias/b10.fit"));
  Result r =
      Cli({"--bias", "bias", "--dark", "darks", "--times", "5,x", "--name", "", "--out", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Son necesarios 10 Bias o más\n\n"
            "Error en formato de tiempos para Darks\nPor favor, revisa la lista\n\n"
            "No se ha seleccionado nombre para Darks\n\n");
  EXPECT_EQ(r.LastErrLine(), "Proceso no terminado por errores");
  EXPECT_TRUE(FilesIn(work_.File("out")).empty());
}

TEST_F(CliRun, FailuresEndWithTheMessageBoxText) {
  struct Case {
    Words args;
    const char* last_line;
  } cases[] = {
      // Three frames leave nothing after the trimming: zero divided by zero.
      {{"--bias", "bias/b01.fit", "bias/b02.fit", "bias/b03.fit", "--dark", "darks", "--name", "dk",
        "--no-limit"},
       "Invalid floating point operation."},
      {{"--bias", "bias", "--dark", "darks", "--name", "dk", "--times-file", "none.ini"},
       "Cannot open file none.ini."},
      {{"--bias", "bias", "--dark", "darks"},
       "uso: calibrella-cli --bias FICHERO... --dark "
       "FICHERO... [--times 5,7,10 | --times-file "
       "FICHERO] --name BASE [--out DIR] [--no-limit]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.LastErrLine(), c.last_line);
  }
}

TEST(Framegen, SameSeedSameFilesAndTheSetPassesTheRun) {
  ScratchDir dir;
  Words options = {"--count", "10", "--width", "16", "--height", "8", "--seed", "7"};
  auto with_out = [&](const std::string& out, const Words& more = {}) {
    Words args = {"--out", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  ASSERT_EQ(RunProgram(CALIBRELLA_FRAMEGEN_PATH, with_out("a"), dir.path()).status, 0);
  ASSERT_EQ(RunProgram(CALIBRELLA_FRAMEGEN_PATH, with_out("b"), dir.path()).status, 0);
  ASSERT_EQ(RunProgram(CALIBRELLA_FRAMEGEN_PATH, with_out("c", {"--seed", "8"}), dir.path()).status,
            0);
  EXPECT_EQ(ReadBytes(dir.File("a/dark_003.fit")), ReadBytes(dir.File("b/dark_003.fit")));
  EXPECT_NE(ReadBytes(dir.File("a/dark_003.fit")), ReadBytes(dir.File("c/dark_003.fit")));

  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(dir.File("a/bias_010.fit"))) << frame.LastError;
  EXPECT_EQ(frame.GetKey("EXPTIME"), "0.0");
  EXPECT_EQ(frame.GetKey("CCD-TEMP"), "-10.0");
  ASSERT_TRUE(frame.LoadFits(dir.File("a/dark_001.fit"))) << frame.LastError;
  EXPECT_EQ(frame.GetKey("EXPTIME"), "60.0");

  Words bias = {"--bias"}, dark = {"--dark"};
  for (int i = 1; i <= 10; ++i) {
    std::string n = (i < 10 ? "_00" : "_0") + std::to_string(i) + ".fit";
    bias.push_back("a/bias" + n);
    dark.push_back("a/dark" + n);
  }
  Words args = bias;
  args.insert(args.end(), dark.begin(), dark.end());
  args.insert(args.end(), {"--name", "dk", "--times", "30", "--out", "out"});
  Result r = RunProgram(CALIBRELLA_CLI_PATH, args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("out/dk_030.fit")));
}

}  // namespace
}  // namespace calibrella
