/*
 * Pins down how the command line becomes the inputs of a calibration, down to the exact Spanish
 * error texts. ParseCliArgs turns the words into an action plus either options or an error,
 * without throwing for a usage mistake. ResolveInputs then takes those options and settles the
 * times and the frame lists, for which SplitTimesOption, ReadTimesFile and ExpandFrameArgs are
 * also tested alone. The helpers that touch the disk report failure by exception, so their tests
 * work on real files in a ScratchDir of their own.
 */
#include "cli/CliArgs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestFiles.h"
#include "platform/Errors.h"

namespace calibrella::cli {
namespace {

using Words = std::vector<std::string>;
using test::ScratchDir;
using test::WriteBytes;

// Missing options are reported one at a time, in the order --bias, --dark, --name, so an empty
// command line names --bias only. A word with a single dash that is no known option counts as a
// plain word: "-q" is refused as an unexpected argument because the value of --name has closed the
// list before it, not as an unknown option.
TEST(ParseCliArgs, UsageMistakesNameWhatIsWrong) {
  struct Case {
    Words args;
    const char* error;
  } cases[] = {
      {{}, "falta --bias"},
      {{"--bias", "b", "--name", "dk"}, "falta --dark"},
      {{"--bias", "b", "--dark", "d"}, "falta --name"},
      {{"--bias", "--dark", "d", "--name", "dk"},
       "--bias necesita al menos un fichero o directorio"},
      {{"--bias", "b", "--dark", "d", "--name"}, "falta el valor de --name"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--name", "b"}, "--name dada más de una vez"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--limit"}, "opción desconocida: --limit"},
      {{"x.fit", "--bias", "b", "--dark", "d", "--name", "a"}, "argumento inesperado: x.fit"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--times", "5", "--times-file", "t.ini"},
       "--times y --times-file no pueden ir juntas"},
      // A value that looks like an option is the next option, not a value.
      {{"--bias", "b", "--dark", "d", "--name", "a", "--report", "--provenance"},
       "falta el valor de --report (para un valor que empieza por \"--\", escribe "
       "--report=--provenance)"},
      {{"--bias", "b", "--dark", "d", "--name", "--out", "o"},
       "falta el valor de --name (para un valor que empieza por \"--\", escribe --name=--out)"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--no-limit=1"},
       "opción desconocida: --no-limit=1"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--quiet", "--verbose"},
       "--quiet y --verbose no pueden ir juntas"},
      {{"--bias", "b", "--dark", "d", "--name", "a", "--report", "-", "--report-json", "-"},
       "solo un informe puede ir a la salida estándar (-)"},
      // After "--" nothing is an option; with no list before it a word has no place.
      {{"--name", "a", "--", "--bias", "b"}, "argumento inesperado: --bias"},
      {{"--bias", "b", "--dark", "d", "--name", "--"}, "falta el valor de --name"},
      {{"--bias=", "--dark", "d", "--name", "a", "-q"}, "argumento inesperado: -q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    CliParse parse = ParseCliArgs(c.args);
    EXPECT_EQ(parse.action, CliAction::kUsageError);
    EXPECT_EQ(parse.error, c.error);
  }
}

// A repeated list option appends, while a repeated --name is an error. "-b1" lands in the bias
// list because only a leading "--" makes an unknown word an option.
TEST(ParseCliArgs, KeepsFilesInOrderAndValuesAsGiven) {
  CliParse parse = ParseCliArgs({"--dark", "d2", "d1", "--bias", "b2", "-b1", "--name", "",
                                 "--bias", "b0", "--out", "o", "--no-limit"});
  ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
  EXPECT_EQ(parse.options.bias, (Words{"b2", "-b1", "b0"}));  // repeated --bias adds
  EXPECT_EQ(parse.options.darks, (Words{"d2", "d1"}));
  EXPECT_EQ(parse.options.name, "");  // an empty base name is a name
  EXPECT_EQ(parse.options.out, "o");
  EXPECT_TRUE(parse.options.no_limit);
  EXPECT_FALSE(parse.options.times);
  EXPECT_FALSE(parse.options.times_file);
}

// The "=" form is the way to give a value that starts with "--" or is empty. The first call
// differs from the second only by --name-x, which shows that an option must match in full: a known
// name as its prefix is not enough.
TEST(ParseCliArgs, AValueJoinedByEqualsIsTakenAsWritten) {
  CliParse parse = ParseCliArgs(
      {"--bias", "b", "--dark", "d", "--name=--dk", "--out=", "--times=5,7", "--name-x"});
  EXPECT_EQ(parse.action, CliAction::kUsageError);
  EXPECT_EQ(parse.error, "opción desconocida: --name-x");
  parse = ParseCliArgs({"--bias", "b", "--dark", "d", "--name=--dk", "--out=", "--times=5,7"});
  ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
  EXPECT_EQ(parse.options.name, "--dk");
  EXPECT_EQ(parse.options.out, "");
  EXPECT_EQ(parse.options.times, "5,7");
}

// Help or version is chosen whether the unknown option comes before or after it, so asking for
// help works on an otherwise wrong command line. In the last case both words join the bias list,
// and what remains is a command line without --dark.
TEST(ParseCliArgs, HelpAndVersionWin) {
  struct Case {
    Words args;
    CliAction action;
  } cases[] = {
      {{"--bogus", "--help"}, CliAction::kHelp},
      {{"--version"}, CliAction::kVersion},
      {{"--bias", "b", "-h"}, CliAction::kHelp},
      {{"-V", "--bogus"}, CliAction::kVersion},
      // After "--" they are file names.
      {{"--bias", "b", "--", "-h", "--help"}, CliAction::kUsageError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(ParseCliArgs(c.args).action, c.action);
  }
}

// "--" ends the options but not what was open before it: an open list goes on taking words, and a
// --name still waiting for its value takes the next one, so "--name -- --dk" gives "--dk".
TEST(ParseCliArgs, ListsTakeJoinedValuesAndEverythingAfterTheEndOfOptions) {
  struct Case {
    Words args;
    Words bias, darks, check;
    const char* name;
  } cases[] = {
      {{"--bias=b1", "b2", "--dark=d", "--name=dk"}, {"b1", "b2"}, {"d"}, {}, "dk"},
      {{"--dark", "d", "--name", "dk", "--bias", "b", "--", "--b.fit", "-h"},
       {"b", "--b.fit", "-h"},
       {"d"},
       {},
       "dk"},
      {{"--bias", "--", "--b", "--dark", "d"}, {"--b", "--dark", "d"}, {}, {}, nullptr},
#ifdef CALIBRELLA_WITH_REPORTS  // a build without reports has no check against real darks
      {{"--bias", "b", "--dark", "d", "--check-darks=c", "--name", "--", "--dk"},
       {"b"},
       {"d"},
       {"c"},
       "--dk"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CliParse parse = ParseCliArgs(c.args);
    // A null name marks the case that must fail: after "--" the words "--dark" and "d" are bias
    // files, so no dark list was ever given.
    if (c.name == nullptr) {
      EXPECT_EQ(parse.error, "falta --dark");
      continue;
    }
    ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
    EXPECT_EQ(parse.options.bias, c.bias);
    EXPECT_EQ(parse.options.darks, c.darks);
    EXPECT_EQ(parse.options.check_darks, c.check);
    EXPECT_EQ(parse.options.name, c.name);
  }
}

TEST(ParseCliArgs, QuietOrVerbose) {
  CliParse parse = ParseCliArgs({"--bias", "b", "--dark", "d", "--name", "dk", "--quiet"});
  ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
  EXPECT_TRUE(parse.options.quiet);
  EXPECT_FALSE(parse.options.verbose);
  parse = ParseCliArgs({"--verbose", "--bias", "b", "--dark", "d", "--name", "dk"});
  ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
  EXPECT_TRUE(parse.options.verbose);
}

// Without either times option the default times apply, and the minimum frame count is required
// unless no_limit is set.
TEST(ResolveInputs, TimesFromOptionFileOrDefault) {
  ScratchDir dir;
  WriteBytes(dir.File("t.ini"), "10\n20");
  CliOptions options;
  options.name = "dk";
  CalibrationInputs in = ResolveInputs(options);
  EXPECT_EQ(in.times, DefaultTimes());
  EXPECT_TRUE(in.minimum_count);

  options.times_file = dir.File("t.ini");
  options.no_limit = true;
  in = ResolveInputs(options);
  EXPECT_EQ(in.times, (Words{"10", "20"}));
  EXPECT_FALSE(in.minimum_count);
  EXPECT_EQ(in.base_name, "dk");

  // The file is cleared first so that the text is the only source of times. A times option that is
  // present but empty means no times at all; it does not fall back to the defaults.
  options.times_file.reset();
  options.times = "";
  EXPECT_TRUE(ResolveInputs(options).times.empty());
}

// Items are neither trimmed nor checked here, so " 5" and "$A" pass through unchanged. Empty text
// gives no entry, yet a trailing comma gives an empty last one: "5," is "5" and "".
TEST(SplitTimesOption, EachCommaItemIsOneEntryAsWritten) {
  struct Case {
    const char* text;
    Words entries;
  } cases[] = {
      {"", {}},
      {"5,7,10", {"5", "7", "10"}},
      {" 5,+5,$A", {" 5", "+5", "$A"}},
      {"5,,7", {"5", "", "7"}},
      {"5,", {"5", ""}},
      {"7.5", {"7.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitTimesOption(c.text), c.entries);
  }
}

// A break closes an entry instead of separating two, so "5\n7\n" has two entries and not three,
// unlike the trailing comma of SplitTimesOption. CR LF counts as one break; in "30\r\n\n45" the
// second LF therefore closes an empty entry.
TEST(ReadTimesFile, AnyLineBreakEndsAnEntry) {
  struct Case {
    const char* bytes;
    Words entries;
  } cases[] = {
      {"5\r\n7\r\n", {"5", "7"}},
      {"5\n7\n", {"5", "7"}},
      {"5\r7\r", {"5", "7"}},
      {"10\n20", {"10", "20"}},
      {"5\r\n\r\n", {"5", ""}},
      {"30\r\n\n45", {"30", "", "45"}},
      {"", {}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    WriteBytes(dir.File("tiempos.ini"), c.bytes);
    EXPECT_EQ(ReadTimesFile(dir.File("tiempos.ini")), c.entries);
  }
}

// A directory must fail with the same exception and text as a missing file, not read as an empty
// list of times.
TEST(ReadTimesFile, MissingFileOrDirectoryCannotBeOpened) {
  ScratchDir dir;
  for (const std::string& path : {dir.File("none.ini"), dir.path().string()}) {
    SCOPED_TRACE(path);
    try {
      ReadTimesFile(path);
      ADD_FAILURE() << "no failure raised";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
    }
  }
}

// Byte order puts "Z" (0x5A) before "a" (0x61) and the UTF-8 "é" (0xC3 first) after "z" (0x7A),
// independent of locale. Endings match in any case, and "xfts" shows that no dot is needed before
// the letters. Words that are not directories keep their place in the result, even when no such
// file exists.
TEST(ExpandFrameArgs, DirectoryGivesItsFrameFilesInByteOrder) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("set"));
  for (const char* name : {"b.FIT", "a.fits", "c.fts", "xfts", "Z.Fts", "\xC3\xA9.fit", "z.fit",
                           "notes.txt", "d.fit.bak", "e.fitx"}) {
    WriteBytes(dir.File("set/") + name, "");
  }
  std::filesystem::create_directory(dir.File("set/sub.fit"));  // a directory is no frame

  const std::string set = dir.File("set");
  EXPECT_EQ(ExpandFrameArgs({"first.fit", set, "missing.fit"}),
            (Words{"first.fit", set + "/Z.Fts", set + "/a.fits", set + "/b.FIT", set + "/c.fts",
                   set + "/xfts", set + "/z.fit", set + "/\xC3\xA9.fit", "missing.fit"}));
  // A directory given with its "/" is not given a second one.
  EXPECT_EQ(ExpandFrameArgs({set + "/"})[0], set + "/Z.Fts");
  std::filesystem::create_directory(dir.File("empty"));
  // An empty directory yields no files and no error, in contrast to one that holds only compressed
  // frames.
  EXPECT_TRUE(ExpandFrameArgs({dir.File("empty")}).empty());
}

// The message counts the compressed files, names the first in byte order (b1, though b2 is written
// first) and lists only the tools their endings call for: funpack for .fz, gunzip for .gz.
TEST(ExpandFrameArgs, AFolderOfCompressedFramesOnlySaysSo) {
  ScratchDir dir;
  struct Case {
    const char* folder;
    Words files;
    const char* error;  // "" when the folder gives its frames
  } cases[] = {
      {"fz",
       {"b2.fits.fz", "b1.fits.fz"},
       " solo tiene fotogramas comprimidos (2, como "
       "{}/b1.fits.fz): descomprímelos con funpack"},
      {"both",
       {"b.FIT.GZ", "c.fts.fz"},
       " solo tiene fotogramas comprimidos (2, como "
       "{}/b.FIT.GZ): descomprímelos con funpack o gunzip"},
      {"mixed", {"a.fit", "b.fits.fz"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir.File(c.folder);
    std::filesystem::create_directory(folder);
    for (const std::string& file : c.files) WriteBytes(folder + "/" + file, "");
    // The cases with an empty error must leave the loop in this branch: their text has no "{}", so
    // the replace further down would throw std::out_of_range.
    if (*c.error == '\0') {
      // The compressed frames beside the folder's frames are left out, and said so.
      Words left_out;
      EXPECT_EQ(ExpandFrameArgs({folder}, &left_out), (Words{folder + "/a.fit"}));
      EXPECT_EQ(left_out, (Words{folder + "/b.fits.fz"}));
      CliOptions options;
      options.bias = {folder};
      Words notes;
      ResolveInputs(options, &notes);
      EXPECT_EQ(notes, (Words{"Aviso: " + folder +
                              "/b.fits.fz no se usa: fotograma comprimido con fpack: "
                              "descomprímelo con funpack"}));
      continue;
    }
    // The scratch folder's path is known only at run time, so the table holds "{}" where the
    // message repeats it.
    std::string error = std::string("el directorio ") + folder + c.error;
    error.replace(error.find("{}"), 2, folder);
    try {
      ExpandFrameArgs({folder});
      ADD_FAILURE() << "no failure raised";
    } catch (const CliUsageError& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
}

// The result can be joined directly to a file name: an empty option becomes the current directory,
// and a slash already there is not doubled.
TEST(OutputDir, EndsWithSlash) {
  EXPECT_EQ(OutputDir(""), "./");
  EXPECT_EQ(OutputDir("out"), "out/");
  EXPECT_EQ(OutputDir("/tmp/out/"), "/tmp/out/");
}

}  // namespace
}  // namespace calibrella::cli
