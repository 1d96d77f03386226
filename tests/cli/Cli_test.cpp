// calibrella-cli and framegen run as the user runs them: separate processes, with their
// standard output, standard error and exit status looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "TestFiles.h"
#include "UTPlaca.h"
#include "calib/Progress.h"
#include "cli/CliRun.h"

namespace calibrella {
namespace {

using test::ReadBytes;
using test::ScratchDir;
using Words = std::vector<std::string>;

// Wraps a word in single quotes for the shell. An apostrophe cannot stand inside them, so it
// closes the quotes, adds an escaped one and opens them again: it's becomes 'it'\''s'. An empty
// word becomes '', so it still reaches the program as an argument, which the tests passing an
// empty --name rely on.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What a finished process left behind. The status stays -1 unless the shell reported a normal
// exit, so it cannot be mistaken for one of the exit statuses the tests expect.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string LastErrLine() const {
    std::string text = err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Without a line end rfind gives npos, and npos + 1 wraps to 0, so a text of one line comes
    // back whole and an empty text stays empty.
    return text.substr(text.rfind('\n') + 1);
  }
};

// Runs program with args in the directory cwd.
Result RunProgram(const std::string& program, const Words& args, const std::string& cwd) {
  // The captured streams go to a directory of their own, so that tests which count the files in
  // cwd do not find them there.
  ScratchDir streams;
  // With && the program is not started when the directory cannot be entered; the failed cd then
  // gives the status.
  std::string command = "cd " + Quote(cwd) + " && ";
  // Cross builds run the program under the emulator the tests run under.
  if (*CALIBRELLA_TEST_EMULATOR != '\0') command += CALIBRELLA_TEST_EMULATOR " ";
  command += Quote(program);
  for (const auto& a : args) command += " " + Quote(a);
  // These redirections belong to the program alone: a complaint of cd goes to the test's own
  // standard error.
  command += " >" + Quote(streams.File("out")) + " 2>" + Quote(streams.File("err"));
  int raw = std::system(command.c_str());
  Result r;
  // system() returns a wait status, which has an exit code in it after a normal exit. When a
  // signal kills the program the shell commonly reports 128 plus its number, which the tests do
  // not expect either.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadBytes(streams.File("out"));
  r.err = ReadBytes(streams.File("err"));
  return r;
}

// A set, because a directory is iterated in no particular order. Subdirectories are listed by name
// too but not entered, and a directory that does not exist throws, which fails the test.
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
      // Pads to two digits: 1 gives 01.fit and 10 gives 10.fit.
      std::string n = (i < 10 ? "0" : "") + std::to_string(i) + ".fit";
      // Ten bias frames are just enough: the run asks for 10 or more, so a test that takes one
      // away gets the finding about it.
      test::WriteFrame(work_.File("bias/b" + n), 4, 3, Pixels(1000), "0.0", "-10");
      test::WriteFrame(work_.File("darks/d" + n), 4, 3, Pixels(1060), "60", "-10");
    }
  }
  // Twelve values for the 4 x 3 frames; another frame size needs another count here.
  static std::vector<uint16_t> Pixels(uint16_t v) { return std::vector<uint16_t>(12, v); }

  // Runs in the scratch directory, so the relative names in args, and those in the messages, start
  // from there.
  Result Cli(const Words& args) { return RunProgram(CALIBRELLA_CLI_PATH, args, work_.path()); }

  // Reads the far corner of a 4 x 3 frame, counted from 0. A failed load is recorded with EXPECT,
  // since ASSERT cannot be used in a function that returns a value.
  uint16_t PixelOf(const std::string& file) {
    TPlaca frame(nullptr);
    EXPECT_TRUE(frame.LoadFits(work_.File(file))) << frame.LastError;
    return frame.GetPixel(3, 2);
  }

  ScratchDir work_;
};

// One directory is given without a slash and one with it; both must show up in the messages with a
// single slash before the file name.
TEST_F(CliRun, FinishedRunWritesTheDarksIntoOut) {
  Result r = Cli(
      {"--bias", "bias", "--dark", "darks/", "--times", "5,60", "--name", "dk", "--out", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.LastErrLine(), kFinishedText);
  // Files named as given: the directory word and the file name.
  EXPECT_NE(r.err.find("VERIFICANDO: bias/b01.fit\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("LEYENDO DARK: darks/d10.fit\n"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(work_.File("out")), (std::set<std::string>{"dk_005.fit", "dk_060.fit"}));
  // The thermal signal is 1060 - 1000 = 60 counts in 60 s, so 5 s adds 60 * 5 / 60 = 5 to the bias
  // of 1000.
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
  // The exact total also shows that the run leaves no temporary or extra file in its output
  // directory.
  EXPECT_EQ(files.size(), 14u + 2u);  // and bias/, darks/
  // The longest default time: 1000 + 60 * 300 / 60 = 1300.
  EXPECT_EQ(PixelOf("dk_300.fit"), 1300);
}

TEST_F(CliRun, FindingsGoToStandardOutputAndNothingIsWritten) {
  // Nine bias frames remain, one too few. With the time x and the empty name the run has three
  // findings, and it must report them together rather than stop at the first.
  std::filesystem::remove(work_.File("bias/b10.fit"));
  Result r =
      Cli({"--bias", "bias", "--dark", "darks", "--times", "5,x", "--name", "", "--out", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Son necesarios 10 Bias o más\n\n"
            "Error en formato de tiempos para Darks\nPor favor, revisa la lista\n\n"
            "No se ha seleccionado nombre para Darks\n\n");
  EXPECT_EQ(r.LastErrLine(), kStoppedByFindingsText);
  // Iterating a missing directory would throw, so this also requires that out/ was made, although
  // the findings stopped the run before any dark was written.
  EXPECT_TRUE(FilesIn(work_.File("out")).empty());
}

TEST_F(CliRun, FailuresEndWithTheMessageBoxText) {
  // Failures give status 2 and leave standard output empty, unlike findings, which give 1 and
  // print there. Leaving out --name is a failure of the command line, whereas an empty name is a
  // finding. The case of three bias frames needs --no-limit to get past the minimum of ten.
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
      {{"--bias", "bias", "--dark", "darks"}, "calibrella-cli: falta --name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.LastErrLine(), c.last_line);
  }
}

// calibrella-cli in work/ with standard output sent to out_path (a device such as /dev/full)
// and standard error kept.
Result CliWithOutput(const std::string& work, const Words& args, const std::string& out_path) {
  ScratchDir streams;
  std::string command = "cd " + Quote(work) + " && ";
#ifdef CALIBRELLA_TEST_EMULATOR
  if (*CALIBRELLA_TEST_EMULATOR != '\0') command += CALIBRELLA_TEST_EMULATOR " ";
#endif
  command += Quote(CALIBRELLA_CLI_PATH);
  for (const auto& a : args) command += " " + Quote(a);
  command += " >" + Quote(out_path) + " 2>" + Quote(streams.File("err"));
  int raw = std::system(command.c_str());
  // The member out stays empty here, because a device such as /dev/full has nothing to read back.
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = ReadBytes(streams.File("err"));
  return r;
}

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines are kept as empty strings: "a\n\nb" gives "a", "" and "b".
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // A last line without a line end counts too, while a text that ends in one adds no empty line:
  // "a\n" is one line, and an empty text is none.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST_F(CliRun, ReportLinesFoundBeforeAFailureStillGoToStandardOutput) {
  // b03 is no bias (1 s), so the verification has a block for it when d05, whose exposure
  // is no number, ends the run.
  test::WriteFrame(work_.File("bias/b03.fit"), 4, 3, Pixels(1000), "1", "-10");
  test::WriteFrame(work_.File("darks/d05.fit"), 4, 3, Pixels(1060), "abc", "-10");
  Result r = Cli({"--bias", "bias", "--dark", "darks", "--name", "dk", "--out", "out"});
  // The failure decides the status: 2, not the 1 that the finding about b03 would give by itself.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "bias/b03.fit\n   Bias: Exposición<>0\n\n");
  std::vector<std::string> err = LinesOf(r.err);
  // ASSERT, because with fewer lines the index size() - 3 would wrap round to a huge number.
  ASSERT_GE(err.size(), 3u);
  EXPECT_EQ(err[err.size() - 3], "VERIFICANDO: darks/d05.fit");
  EXPECT_EQ(err[err.size() - 2], "calibrella-cli: error en Verifica, fichero darks/d05.fit");
  EXPECT_EQ(err.back(), "'abc' is not a valid floating point value.");
  EXPECT_FALSE(std::filesystem::exists(work_.File("out/dk_005.fit")));
}

TEST_F(CliRun, StandardErrorTellsTheStageAndFileAboveTheFailure) {
  std::filesystem::create_directories(work_.File("empty"));
  // A directory already holding the name of the second dark makes its writing fail, while the dark
  // of 5 s has a free name. The failure must therefore name dk_007.fit.
  std::filesystem::create_directories(work_.File("out/dk_007.fit"));  // no file can go there
  std::filesystem::create_directories(work_.File("zero"));
  // Ten darks with an exposure of 0 s: enough frames to pass the count, but scaling to 5 s then
  // divides by zero.
  for (int i = 1; i <= 10; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i) + ".fit";
    test::WriteFrame(work_.File("zero/z" + n), 4, 3, Pixels(1000), "0", "-10");
  }
  struct Case {
    const char* what;
    Words args;
    const char* where;  // the line above the failure's text
    const char* last;   // the failure's text; "" to leave it unchecked
  } cases[] = {
      {"a list with no frame: the verification's first frame",
       {"--bias", "empty", "--dark", "darks", "--name", "dk", "--no-limit"},
       "calibrella-cli: error en Verifica",
       "List index out of bounds (0)"},
      {"three bias frames: the trimmed mean of none",
       {"--bias", "bias/b01.fit", "bias/b02.fit", "bias/b03.fit", "--dark", "darks", "--name", "dk",
        "--no-limit"},
       "calibrella-cli: error en Master Bias",
       "Invalid floating point operation."},
      {"darks of 0 s: the scale of the first time",
       {"--bias", "bias", "--dark", "zero", "--name", "dk", "--times", "5", "--out", "out"},
       "calibrella-cli: error en Hace Darks, fichero out/dk_005.fit",
       "Floating point division by zero."},
      {"a dark file that cannot be written",
       {"--bias", "bias", "--dark", "darks", "--name", "dk", "--times", "5,7", "--out", "out"},
       "calibrella-cli: error en Hace Darks, fichero out/dk_007.fit",
       ""},
  };
  // The line above the failure names the stage, and the file where there is one. It stands second
  // from the end, just before the failure's own text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = LinesOf(r.err);
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[err.size() - 2], c.where) << r.err;
    if (*c.last != '\0') {
      EXPECT_EQ(err.back(), c.last);
    }
  }
}

TEST_F(CliRun, OnATerminalTheLastStatusStaysWholeAboveTheFailure) {
  // The run in this process, its standard error a terminal 20 columns wide.
  std::string bias = work_.File("bias") + "/", darks = work_.File("darks") + "/";
  // The bad exposure is in the last dark, so the progress line has been redrawn for the earlier
  // frames before the run fails.
  test::WriteFrame(darks + "d10.fit", 4, 3, Pixels(1060), "abc", "-10");
  test::StreamFile out, err;
  // Called directly rather than as a process, so that the width of 20 can be passed in. The status
  // with its full path is longer than that, and must still be left uncut when the run fails.
  const int status =
      cli::RunCli({"--bias", bias, "--dark", darks, "--name", "dk", "--out", work_.File("out")},
                  out.get(), err.get(), 20);
  const std::string err_text = err.Text();
  EXPECT_EQ(status, cli::kExitFailure);
  // The carriage return goes back to the start of the line, the status is written whole, the
  // escape erases what was left to its right, and the line end keeps it above the two failure
  // lines.
  const std::string tail = "\rVERIFICANDO: " + darks + "d10.fit\x1b[K\n" +
                           "calibrella-cli: error en Verifica, fichero " + darks + "d10.fit\n" +
                           "'abc' is not a valid floating point value.\n";
  // Guards the subtraction below, which would wrap round if the output were shorter than the
  // expected tail.
  ASSERT_GE(err_text.size(), tail.size());
  EXPECT_EQ(err_text.substr(err_text.size() - tail.size()), tail);
}

TEST_F(CliRun, StandardErrorHasALinePerStageAndFileOrAsMuchAsAskedFor) {
  const Words run = {"--bias", "bias", "--dark", "darks", "--times", "5,7", "--name", "dk"};
  // The extra words follow the common ones. In the last case "--" lets --missing.fit be read as a
  // file name despite its dashes, and that absent frame gives the finding that stops the run. The
  // columns of a 4 pixel wide frame run from 0 to 3, hence texts such as 0-3 and 3-3.
  struct Case {
    const char* what;
    Words more;
    int status;
    std::vector<const char*> lines;    // lines standard error holds
    std::vector<const char*> missing;  // lines it does not
    const char* last;                  // its last line; "" when it is empty
  } cases[] = {
      {"a file or a pipe: the first column of each master only",
       {},
       0,
       {"VERIFICANDO: bias/b01.fit", "LEYENDO DARK: darks/d10.fit", "CALCULANDO BIAS: 0-3",
        "CALCULANDO TÉRMICO: 0-3", "GRABANDO: dk_005.fit"},
       {"CALCULANDO BIAS: 1-3", "CALCULANDO TÉRMICO: 3-3"},
       kFinishedText},
      {"--verbose: every text",
       {"--verbose"},
       0,
       {"CALCULANDO BIAS: 0-3", "CALCULANDO BIAS: 1-3", "CALCULANDO TÉRMICO: 3-3"},
       {},
       kFinishedText},
      {"--quiet: nothing when the run ends well", {"--quiet"}, 0, {}, {}, ""},
      {"--quiet: the end of a run its findings stopped",
       {"--quiet", "--bias", "--", "--missing.fit"},
       1,
       {},
       {"VERIFICANDO: bias/b01.fit"},
       kStoppedByFindingsText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words args = run;
    args.insert(args.end(), c.more.begin(), c.more.end());
    Result r = Cli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = LinesOf(r.err);
    // A set answers whether a line is there, not how often; the count of lines at the end of the
    // test covers repetition.
    const std::set<std::string> set(lines.begin(), lines.end());
    for (const char* line : c.lines) EXPECT_EQ(set.count(line), 1u) << line;
    for (const char* line : c.missing) EXPECT_EQ(set.count(line), 0u) << line;
    if (*c.last == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.LastErrLine(), c.last);
    }
  }
  // The log of a whole run: its frames, one line per master's columns, its darks, its end.
  Result r = Cli(run);
  // In order: 10 bias and 10 darks verified, 10 bias read, one line for the bias columns, 10 darks
  // read, one for the thermal columns, two darks written and the final text, 45 lines in all.
  EXPECT_EQ(LinesOf(r.err).size(), 20u + 10u + 1u + 10u + 1u + 2u + 1u) << r.err;
}

// calibrella-cli in work/ with standard error (and output) on a pseudo-terminal `columns`
// wide whose TERM is term: everything the terminal was sent.
std::string CliOnTerminal(const std::string& work, const Words& args, const char* term,
                          unsigned short columns) {
  // With exec the program takes the place of the shell, so the process waited for below is the
  // program itself.
  std::string command = "cd " + Quote(work) + " && exec ";
  if (*CALIBRELLA_TEST_EMULATOR != '\0') command += CALIBRELLA_TEST_EMULATOR " ";
  command += Quote(CALIBRELLA_CLI_PATH);
  for (const auto& a : args) command += " " + Quote(a);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int terminal = -1;
  // The size is handed over with the fork, so the program finds the right width from its start. In
  // the child the terminal is standard input, output and error.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    ::setenv("TERM", term, 1);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Read until the terminal is closed at the other end, which Linux reports as an error rather
  // than as an end of file. This has to come before waitpid: a program that filled the terminal's
  // buffer would wait for a reader and never end.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  ::close(terminal);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return shown;
}

TEST_F(CliRun, OnATerminalTheRunIsOneProgressLineAndItsEnd) {
  const Words args = {"--bias", "bias", "--dark", "darks", "--times", "5,7", "--name", "dk"};
  // A dumb terminal cannot be relied on for escapes, so there the leftovers of the progress line
  // must be overwritten with blanks.
  struct Case {
    const char* term;
    bool escapes;
  } cases[] = {{"xterm", true}, {"dumb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    const std::string shown = CliOnTerminal(work_.path(), args, c.term, 60);
    // The terminal ends lines with CR LF: the run ends with its final text on its own line,
    // what the progress line showed beyond it erased.
    ASSERT_TRUE(shown.ends_with("\r\n")) << shown;
    // The first CR LF is also the closing one, so nothing before it moved to a new line.
    EXPECT_EQ(shown.find("\r\n"), shown.size() - 2) << "one line only: " << shown;
    // Looks for the last carriage return before the closing pair, starting at the character just
    // ahead of it; what follows is the final redraw of the line.
    const size_t last = shown.rfind('\r', shown.size() - 3) + 1;
    std::string end = shown.substr(last, shown.size() - 2 - last);
    ASSERT_TRUE(end.starts_with(kFinishedText)) << shown;
    end.erase(0, std::string(kFinishedText).size());
    // On the dumb terminal this compares with as many blanks as are left, so an empty rest would
    // pass; the next check rules that out.
    EXPECT_EQ(end, c.escapes ? "\x1b[K" : std::string(end.size(), ' ')) << shown;
    EXPECT_FALSE(end.empty());
    // A bar with its share, drawn over and over at the line's start.
    EXPECT_NE(shown.find("\r[...."), std::string::npos) << shown;
    EXPECT_NE(shown.find("%  0:0"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\x1b[K") != std::string::npos, c.escapes) << shown;
  }
}

TEST_F(CliRun, AnOutputDirectoryThatCannotBeMadeEndsWithItsFailureText) {
  // A plain file stands where the directory should go, first as the directory itself and then as
  // its parent.
  test::WriteBytes(work_.File("taken"), "a file");
  for (const char* out : {"taken", "taken/sub"}) {
    SCOPED_TRACE(out);
    Result r = Cli({"--bias", "bias", "--dark", "darks", "--name", "dk", "--out", out});
    EXPECT_EQ(r.status, 2);
    // The whole of standard error is compared, so the run must fail before it reports the first
    // frame.
    EXPECT_EQ(r.err, std::string("No se puede crear el directorio ") + out + ".\n");
  }
}

TEST_F(CliRun, ADirectoryEntryThatCannotBeLookedAtIsNamed) {
  // A link to nothing is no frame and is left out, as a file that is not there; a link
  // loop cannot be looked at, and the run stops naming it.
  struct Case {
    const char* link;
    const char* target;
    const char* last;  // "" when the run goes on without it
  } cases[] = {
      {"bias/loop.fit", "loop.fit", "No se puede leer el fichero bias/loop.fit."},
      {"bias/through.fit", "b01.fit/x", ""},
      {"bias/nowhere.fit", "gone.fit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // A relative target is resolved from the link's own directory, so loop.fit points to itself.
    // The target b01.fit/x goes through a plain file as if it were a directory, and counts as not
    // being there.
    std::filesystem::create_symlink(c.target, work_.File(c.link));
    Result r = Cli({"--bias", "bias", "--dark", "darks", "--name", "dk", "--times", "5"});
    // Removed before the checks, so that the next case starts again from the ten bias frames.
    std::filesystem::remove(work_.File(c.link));
    EXPECT_EQ(r.out, "");
    if (*c.last != '\0') {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string(c.last) + "\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find(c.link), std::string::npos) << r.err;
    }
  }
}

TEST_F(CliRun, StandardOutputThatCannotBeWrittenIsAFailure) {
  // Writes to this Linux device fail as if the disk were full; systems without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  struct Case {
    const char* what;
    Words args;
  } cases[] = {
      {"the report", {"--bias", "bias", "--dark", "darks", "--name", ""}},
      {"the help", {"--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = CliWithOutput(work_.path(), c.args, "/dev/full");
    // The empty name would give status 1 as a finding, but a report that could not be delivered
    // turns it into a failure.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(LinesOf(r.err).back(), "No se puede escribir en la salida estándar: Disk full.");
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, which reserves far more address space than the limit set here.
TEST_F(CliRun, ATimesFileBeyondTheAddressSpaceLimitFailsBeforeItsListIsMade) {
#ifdef CALIBRELLA_TEST_EMULATOR
  if (*CALIBRELLA_TEST_EMULATOR != '\0') GTEST_SKIP() << "the emulator maps memory of its own";
#endif
  // 16 million empty lines: 16 MB of text, but a list of 512 MB and more.
  test::WriteBytes(work_.File("times.ini"), std::string(size_t{16} << 20, '\n'));
  ScratchDir streams;
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    // 512 MiB of address space, which the list alone would use up. The limit is set in the child,
    // so the test process keeps its own, and it stays in force across exec.
    limit.rlim_cur = limit.rlim_max = rlim_t{512} << 20;
    // The codes 120 to 123 tell which step of the child failed and differ from the expected 2.
    // _exit skips the exit handlers and stream buffers copied from the test process.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(120);
    // Reopening the stream puts the file on the descriptor of standard error, which the program
    // then inherits.
    if (!std::freopen(streams.File("err").c_str(), "w", stderr)) ::_exit(121);
    if (::chdir(work_.path().c_str()) != 0) ::_exit(122);
    ::execl(CALIBRELLA_CLI_PATH, "calibrella-cli", "--bias", "bias", "--dark", "darks", "--name",
            "dk", "--times-file", "times.ini", static_cast<char*>(nullptr));
    ::_exit(123);
  }
  int raw = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also gives the resource use of this one child.
  ASSERT_EQ(::wait4(pid, &raw, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_EQ(ReadBytes(streams.File("err")), "Out of memory.\n");
  // Failed before the list was made: the text was read, and little more was touched.
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident KiB";
}
#endif

// --watch through a night: Ctrl-C (SIGINT) ends it with the tables whole and the light it
// served in them, exit status 0.
TEST_F(CliRun, WatchEndsOnCtrlCWithTheTablesWhole) {
  if (*CALIBRELLA_TEST_EMULATOR != '\0') GTEST_SKIP() << "the signal goes to the program itself";
  std::filesystem::create_directories(work_.File("night"));
  // A light of 60 s at -10.2 degrees, close to the -10 of the darks with the same exposure, so it
  // is served by a real dark and not a synthetic one.
  test::WriteFrame(work_.File("night/a.fit"), 4, 3, Pixels(3000), "60", "-10.2");
  const std::string out = work_.File("stdout"), err = work_.File("stderr");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(work_.path().c_str()) != 0) ::_exit(126);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execl(CALIBRELLA_CLI_PATH, "calibrella-cli", "--watch", "night", "--frames", "bias", "darks",
            "--out", "out", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits for the light to be served, however long the machine takes: nothing is timed.
  const std::string csv = work_.File("out/darks_for_lights.csv");
  // Two line ends mean that a row for the light follows the heading. The error code keeps exists
  // from throwing while the program is still making its files.
  auto served = [&] {
    std::error_code ec;
    if (!std::filesystem::exists(csv, ec)) return false;
    const std::string text = ReadBytes(csv);
    return std::count(text.begin(), text.end(), '\n') >= 2;
  };
  // Looks every 10 ms and gives up after 6000 tries, about a minute of sleeping, so a program that
  // never serves the light cannot hang the test.
  for (int i = 0; i < 6000 && !served(); ++i) ::usleep(10000);
  // EXPECT and not ASSERT: the test must go on to interrupt the child and wait for it even when
  // the light was not served.
  EXPECT_TRUE(served());
  ::kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  // The default action of SIGINT would end the process by signal, so a normal exit shows that the
  // program handles it.
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(raw), 0) << ReadBytes(err);
  EXPECT_NE(ReadBytes(err).find("Darks para los lights: 1 real, 0 sint\xC3\xA9ticos"),
            std::string::npos)
      << ReadBytes(err);
  EXPECT_NE(ReadBytes(work_.File("out/darks_for_lights.json")).find("night/a.fit"),
            std::string::npos);
  EXPECT_NE(ReadBytes(out).find("  real  dark_60s_-10.0C.fit  -\n"), std::string::npos)
      << ReadBytes(out);
}

TEST(Framegen, SameSeedSameFilesAndTheSetPassesTheRun) {
  ScratchDir dir;
  Words options = {"--count", "10", "--width", "16", "--height", "8", "--seed", "7"};
  // The extra words come after the common options, so for directory c --seed 8 follows --seed 7.
  // Its files must differ from those of a, which requires the later value to win.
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
  // Compared byte for byte, so header text that changed from one run to the next, such as the time
  // of writing, would fail here too.
  EXPECT_EQ(ReadBytes(dir.File("a/dark_003.fit")), ReadBytes(dir.File("b/dark_003.fit")));
  EXPECT_NE(ReadBytes(dir.File("a/dark_003.fit")), ReadBytes(dir.File("c/dark_003.fit")));

  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(dir.File("a/bias_010.fit"))) << frame.LastError;
  // The header values are compared as text, so their format with one decimal is checked along with
  // the number.
  EXPECT_EQ(frame.GetKey("EXPTIME"), "0.0");
  EXPECT_EQ(frame.GetKey("CCD-TEMP"), "-10.0");
  ASSERT_TRUE(frame.LoadFits(dir.File("a/dark_001.fit"))) << frame.LastError;
  EXPECT_EQ(frame.GetKey("EXPTIME"), "60.0");

  Words bias = {"--bias"}, dark = {"--dark"};
  for (int i = 1; i <= 10; ++i) {
    // Builds the three-digit names framegen gives: 1 becomes _001.fit and 10 becomes _010.fit.
    std::string n = (i < 10 ? "_00" : "_0") + std::to_string(i) + ".fit";
    bias.push_back("a/bias" + n);
    dark.push_back("a/dark" + n);
  }
  // The frames are named one by one instead of by directory, since a/ holds bias and darks
  // together. The words after --bias belong to it until the next option.
  Words args = bias;
  args.insert(args.end(), dark.begin(), dark.end());
  args.insert(args.end(), {"--name", "dk", "--times", "30", "--out", "out"});
  Result r = RunProgram(CALIBRELLA_CLI_PATH, args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("out/dk_030.fit")));
}

}  // namespace
}  // namespace calibrella
