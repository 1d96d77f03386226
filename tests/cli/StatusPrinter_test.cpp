// The status output's texts that do not depend on time: the progress line of a terminal and
// a terminal's lines erased with blanks where it takes no escapes.
#include "cli/StatusPrinter.h"

#include <gtest/gtest.h>

#include <regex>

#include "TestFiles.h"
#include "platform/Console.h"

namespace calibrella::cli {
namespace {

using std::chrono::seconds;

TEST(ProgressLine, BarShareTimesAndTextCutToTheWidth) {
  struct Case {
    double share;
    long elapsed;
    long left;  // -1: not known yet
    size_t columns;
    const char* line;
  } cases[] = {
      {0, 0, -1, 79, "[....................]   0%  0:00  VERIFICANDO: b.fit"},
      {0.426, 12, 17, 79, "[########............]  42%  0:12, quedan 0:17  VERIFICANDO: b.fit"},
      {0.999, 3725, 4, 79, "[###################.]  99%  1:02:05, quedan 0:04  VERIFICANDO: b.fit"},
      {1, 61, 0, 79, "[####################] 100%  1:01, quedan 0:00  VERIFICANDO: b.fit"},
      {0.5, 1, 1, 40, "[##########..........]  50%  0:01, queda"},
      // A share the gauge never gives is held to the bar.
      {-1, 0, -1, 30, "[....................]   0%  0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<seconds> left;
    if (c.left >= 0) left = seconds(c.left);
    EXPECT_EQ(ProgressLine(c.share, seconds(c.elapsed), left, "VERIFICANDO: b.fit", c.columns),
              c.line);
  }
}

TEST(StatusPrinter, ATerminalWithoutEscapesIsErasedWithBlanks) {
  test::StreamFile err;
  StatusPrinter status(err.get(), ErrorStream{true, 40, false});
  CalibrationInputs in{{"b.fit"}, {"d.fit"}, {"5"}, "dk", false};
  status.Begin(in);
  status.Status(StatusEvent::Verifying("b.fit", 0, 2));
  status.Status(StatusEvent::Finished());
  status.Finish();
  const std::string text = err.Text();
  // The progress line, cut to 39 characters, then the final text over it and blanks over
  // the rest of it.
  ASSERT_TRUE(text.starts_with("\r[....................]   0%  ")) << text;
  const size_t end = text.find("\rProceso finalizado");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_EQ(end, 1u + 39u) << text;
  EXPECT_EQ(text.substr(end), "\rProceso finalizado" + std::string(39 - 18, ' ') + "\n");
}

// A note on a terminal (a refusal, a warning) is a line of its own, whole however narrow the
// terminal: cut to the width it would lose its reason. The progress line comes back below it.
TEST(StatusPrinter, ANoteOnANarrowTerminalIsWrittenWhole) {
  for (const bool erases : {true, false}) {
    SCOPED_TRACE(erases ? "escapes" : "blanks");
    test::StreamFile err;
    StatusPrinter status(err.get(), ErrorStream{true, 40, erases});
    CalibrationInputs in{{"b.fit"}, {"d.fit"}, {"5"}, "dk", false};
    status.Begin(in);
    status.Status(StatusEvent::Verifying("b.fit", 0, 2));
    const std::string note =
        "No se puede hacer el dark 300@-5: da la temperatura de duplicaci\xC3\xB3n";
    status.Note(note);
    const std::string text = err.Text();
    const size_t at = text.find("\r" + note);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << text;
    // Only the erasing of the progress line's rest may follow the note on its line.
    const std::string rest = text.substr(at + 1 + note.size(), end - at - 1 - note.size());
    EXPECT_EQ(rest.find_first_not_of(erases ? "\x1b[K" : " "), std::string::npos) << rest;
    EXPECT_TRUE(text.substr(end + 1).starts_with("\r[")) << text;  // the progress again
  }
}

// Texts held back while the frames are judged: on a terminal a bar with no text shows the
// run is working and is written over by what comes next (a note, or the end); into a file,
// a pipe, --verbose or --quiet nothing at all is written for them.
TEST(StatusPrinter, HeldTextsMoveOnlyATerminalsBarWithoutText) {
  struct Case {
    bool terminal;
    bool erases;
    Verbosity verbosity;
    bool note;  // else the run ends without a status text (a failure)
    const char* text;
  } cases[] = {
      {true, true, Verbosity::kNormal, true,
       "\r[....................]   0%  T  \x1b[K\rNota\x1b[K\n"},
      {true, false, Verbosity::kNormal, false,
       "\r[....................]   0%  T  \r                                   \r"},
      {true, true, Verbosity::kVerbose, true, "Nota\n"},
      {true, true, Verbosity::kQuiet, true, ""},
      {false, true, Verbosity::kNormal, true, "Nota\n"},
      {false, true, Verbosity::kNormal, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.terminal << c.erases << int(c.verbosity) << c.note);
    test::StreamFile err;
    StatusPrinter status(err.get(), ErrorStream{c.terminal, 80, c.erases});
    status.SetVerbosity(c.verbosity);
    CalibrationInputs in{{"b.fit"}, {"d.fit"}, {"5"}, "dk", false};
    status.Begin(in);
    status.Held(StatusEvent::Verifying("b.fit", 0, 2));
    if (c.note) {
      status.Note("Nota");
    } else {
      status.FinishFailed();
    }
    // The time taken, whatever it is, read as T.
    EXPECT_EQ(std::regex_replace(err.Text(), std::regex("[0-9]+:[0-9]{2}"), "T"), c.text);
  }
}

TEST(MatchesWildcard, StarsQuestionMarksAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.fit", "b01.FIT", true},
      {"*.fit", "b01.fits", false},
      {"b??.fit", "b01.fit", true},
      {"b??.fit", "b1.fit", false},
      {"*", "", true},
      {"*a*b", "xaybzb", true},
      {"?.fit", "\xC3\xA9.fit", true},  // one character, two bytes
      {"dark_*_*.fit", "dark_60_3.fit", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace calibrella::cli
