// The command line of calibrella-cli, read into the calibration inputs and the outputs
// asked for. Its options, their words, values and help texts are the option table's
// (outputs/OptionTable.h):
//
//   calibrella-cli --bias FILE... --dark FILE... [--times 5,7,10 | --times-file FILE]
//                  --name BASE [--out DIR] [--no-limit] [output options]
//                  [--quiet | --verbose]
//   calibrella-cli --frames FILE... | --model FILE.fits [--dark-at T@C,...] [--name BASE]
//                  [--out DIR] [--doubling-temperature C] [--save-model FILE.fits]
//                  [--report FILE.html] [--report-json FILE.json] [--check-darks-list FILE.lst]
//   calibrella-cli -h | --help | -V | --version
//
// Reading happens in two steps so that each can be tested alone: ParseCliArgs only looks
// at the words (no file system), ResolveInputs then expands directories and reads the
// times file. Names are kept exactly as given; a directory stands for its frame files.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/OutputOptions.h"
#include "calib/Calibration.h"
#include "outputs/OptionTable.h"

namespace calibrella::cli {

// The outputs asked for (the option table's fields, outputs/OptionTable.h; --check-darks
// holds its words as given: files and directories, in order), and the run's inputs. Without
// any output a run writes exactly the dark series.
struct CliOptions : report::OutputOptions {
  std::vector<std::string> bias;          // as given: files and directories, in order
  std::vector<std::string> darks;         // the same for the darks
  std::optional<std::string> times;       // --times: comma-separated entries
  std::optional<std::string> times_file;  // --times-file: a file in the settings format
  std::string name;                       // --name (required, may be empty)
  std::string out;                        // --out; empty for the current directory
  bool no_limit = false;                  // --no-limit
  // What standard error shows of the run: failures only, or every status text.
  bool quiet = false;    // --quiet
  bool verbose = false;  // --verbose
  // The camera model's run (--frames or --model instead of --bias and --dark): its frames,
  // or the model file; the darks asked for; the doubling temperature given; the model file
  // to write. name is then the darks' base ("dark" unless given).
  bool model_run = false;
  std::vector<std::string> frames;
  std::optional<std::string> model_file;
  std::optional<std::string> dark_at;
  std::optional<double> doubling_temperature;
  std::optional<std::string> save_model;
};

enum class CliAction { kRun, kHelp, kVersion, kUsageError };

struct CliParse {
  CliAction action = CliAction::kUsageError;
  CliOptions options;
  std::string error;  // for kUsageError: what is wrong, one line, without the usage line
};

// Reads the words after the program name. "--bias", "--dark" and "--check-darks" take every
// following word up to the next word that starts with "--" (at least one); they may be
// repeated and then add to their list. The other options take exactly the next word, which
// must not start with "--" unless it follows "--" or is joined by "=", and may be given
// once. --help and --version (-h, -V) before "--" win over everything else.
CliParse ParseCliArgs(const std::vector<std::string>& args);

// A usage mistake found while resolving the inputs (an unreadable directory).
class CliUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The frame list of a list of words: a file name stays as given; a directory gives its
// files whose names end in ".fit", ".fits" or "fts" (without regard to case), in byte
// order of their names, each named as the directory word, "/" when it lacks one, and the
// file name. Raises CliUsageError when a directory cannot be read, or gives no frame but
// holds compressed frames (calib/CompressedFrames.h: "x.fits.fz", "x.fit.gz"), naming what
// decompresses them, and a failure naming the entry when a frame name in it cannot be
// looked at (a symbolic-link loop); a link to nothing is left out. The compressed frames of
// a directory that also gives frames are left out, and named in left_out when it is given.
std::vector<std::string> ExpandFrameArgs(const std::vector<std::string>& words,
                                         std::vector<std::string>* left_out = nullptr);

// True for the file names a directory contributes (the file dialog's "*.fit;*.fits;*fts").
bool IsFrameFileName(const std::string& name);

// The entries of --times: empty text gives none; otherwise every comma-separated item is
// one entry, exactly as written (so "5,,7" holds an empty entry).
std::vector<std::string> SplitTimesOption(const std::string& text);

// The entries of a times file in the settings-file format (calib/TimesText.h). Raises
// EFOpenError ("Cannot open file %s") when it is not a readable file, and EOutOfMemory,
// before the text or the list is allocated, when the system cannot give what they take.
std::vector<std::string> ReadTimesFile(const std::string& path);

// The output directory as the stages want it: ending with "/"; "./" for an empty one.
std::string OutputDir(const std::string& out);

// The calibration inputs for the options: directories expanded, times read or defaulted.
// Each compressed frame a directory of the lists held beside its frames is a sentence of
// notes, when given ("Aviso: bias/b.fits.fz no se usa: fotograma comprimido con fpack:
// descomprímelo con funpack").
CalibrationInputs ResolveInputs(const CliOptions& options,
                                std::vector<std::string>* notes = nullptr);

// The usage of one command of the table (report::Command): "uso: calibrella-cli" and the
// usage parts of its options, in table order; no trailing newline.
std::string CommandUsage(unsigned command);
// The same without "uso: calibrella-cli": each part after a blank, a part that starts a line
// of the usage under the program's name.
std::string CommandUsageParts(unsigned command);
// An option's lines in --help: "  --opt VALUE" and its text, each further line under it.
std::string HelpLine(const report::Option& option);

// The short usage line (no trailing newline) and the --help text.
const char* UsageLine();
std::string HelpText();

}  // namespace calibrella::cli
