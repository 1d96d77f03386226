#include "cli/CliRun.h"

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <optional>

#include "calib/Calibration.h"
#include "calib/FrameErrors.h"
#include "cli/CliArgs.h"
#include "cli/LightsCli.h"
#include "cli/StatusPrinter.h"
#include "platform/Console.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "model/CameraModel.h"
#include "outputs/ModelOutputs.h"
#include "outputs/OutputPlan.h"
#endif

namespace calibrella::cli {
namespace {

// The usage first, then what was wrong: the last line of standard error says it.
int UsageError(std::FILE* err, const std::string& what) {
  WriteText(err, std::string(UsageLine()) + "\ncalibrella-cli: " + what + "\n");
  return kExitFailure;
}

// Raises a failure when what was written to standard output did not all reach it (a full
// disk, a closed pipe): a report that is not there must not pass for an empty one.
void CheckWritten(std::FILE* out) {
  // A write that already failed (a text longer than the stream's buffer is written through
  // at once) left its error in errno beside the stream's error flag; the flush then finds
  // nothing more to say.
  const int earlier = std::ferror(out) ? errno : 0;
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  const int err = errno != 0 ? errno : earlier;
  throw Exception("No se puede escribir en la salida estándar" +
                  (err != 0 ? ": " + EInOutError::TextFor(IoCodeFromErrno(err)) : std::string()));
}

void PrintReport(const ErrorReport& report, std::FILE* out) {
  for (const std::string& line : report.Lines()) {
    WriteText(out, line + "\n");
  }
  CheckWritten(out);
}

// The line of standard error just above a failure's text: the stage of "Proceso" it came
// from and, when the stage was at one, the file: the frame being verified or read, or the
// dark file being written (in out_dir).
// A failure of the process itself (memory, open files) names the stage alone: the file the
// stage was at did not cause it.
// A dark file the series refused is the file named, whatever the stage was at.
void TellWhere(const StatusPrinter& status, const CalibrationInputs& in, const std::string& out_dir,
               bool of_the_process, const std::string& refused, std::FILE* err) {
  if (!status.CurrentStage()) return;
  const Stage stage = *status.CurrentStage();
  const std::optional<StatusEvent>& last = status.LastEvent();
  std::string file;
  if (of_the_process) {
    // no file
  } else if (!refused.empty()) {
    file = refused;
  } else if (last && !last->file.empty()) {
    file = last->kind == StatusKind::kWriting ? out_dir + last->file : last->file;
  } else if (!last && stage == Stage::kHaceDarks && !in.darks.empty()) {
    // The dark series reads the first dark frame as its template before its first text.
    file = in.darks.front();
  }
  std::string line = std::string("calibrella-cli: error en ") + StageName(stage);
  if (!file.empty()) line += ", fichero " + file;
  line += "\n";
  WriteText(err, line);
}

#ifndef CALIBRELLA_WITH_REPORTS
// The output directory is made when it is missing, so that a run is one command.
void MakeOutputDir(const std::string& out) {
  if (out.empty()) return;
  if (!MakeDirectories(out)) throw Exception("No se puede crear el directorio " + out);
}
#else
// The outputs as the plan takes them: --check-darks's directories stand for their frames; a
// report named "-" comes out on standard output, after the error report's lines.
report::OutputOptions OutputOptionsOf(const CliOptions& o, std::FILE* out) {
  report::OutputOptions outputs = o;
  outputs.standard_output = [out](const std::string& text) {
    WriteText(out, text);
    CheckWritten(out);
  };
  outputs.check_darks = ExpandFrameArgs(o.check_darks);
  if (!o.model_run) {
    outputs.check_doubling_temperature = o.doubling_temperature;
    outputs.check_model = o.model_file;
  }
  return outputs;
}
#endif

int Run(const CliOptions& options, std::FILE* out, std::FILE* err, StatusPrinter& status) {
  status.SetVerbosity(options.quiet     ? Verbosity::kQuiet
                      : options.verbose ? Verbosity::kVerbose
                                        : Verbosity::kNormal);
  std::vector<std::string> notes;
  CalibrationInputs inputs = ResolveInputs(options, &notes);
  for (const std::string& note : notes) status.Note(note);
  Calibration calibration;
  calibration.State.ProgramDir = OutputDir(options.out);
#ifdef CALIBRELLA_WITH_REPORTS
  // Every output checked, its folder made and held, before anything is read.
  const report::OutputOptions output_options = OutputOptionsOf(options, out);
  report::RunOutputs outputs(output_options, inputs, calibration);
  std::vector<std::string> extra_inputs;
  if (options.times_file) extra_inputs.push_back(*options.times_file);
  outputs.Prepare(options.out, extra_inputs);
  outputs.OnNote([&status](const std::string& text) { status.Note(text); });
  outputs.OnCheckProgress([&status](size_t index, size_t count, const std::string& file) {
    status.Note(report::DarkCheckProgressText(index, count, file));
  });
  // The outliers are found in the stacking's own reading; the status texts wait for them.
  outputs.FindOutliersInRun(/*hold_status=*/true, /*keep_frames=*/false);
  try {
    outputs.Attach();
  } catch (const std::exception& e) {
    outputs.WriteFailureReport(
        MessageText(dynamic_cast<const std::bad_alloc*>(&e) ? EOutOfMemory().what() : e.what()));
    throw;
  }
  // Without --reject-outliers, the inputs as given.
  const CalibrationInputs& stacked = outputs.StackInputs();
#else
  const CalibrationInputs& stacked = inputs;
  FolderLocks locks;
  MakeOutputDir(options.out);
  locks.Lock(OutputDir(options.out));
#endif
  status.Begin(stacked);
  bool report_shown = false;
  Calibration::Outcome outcome;
  try {
    const auto show_report = [&] {
      report_shown = true;
      PrintReport(calibration.Report, out);
    };
#ifdef CALIBRELLA_WITH_REPORTS
    outcome = outputs.Proceso(status, show_report);
#else
    outcome = calibration.Proceso(stacked, status, show_report);
#endif
  } catch (const std::exception& e) {
    // The report lines the verification gathered before the failure still go to standard
    // output; standard error tells where the failure came from, above its text.
    status.FinishFailed();
    bool told = false;
#ifdef CALIBRELLA_WITH_REPORTS
    told = outputs.Writing();  // the failure's text names its file
    outputs.WriteFailureReport(
        MessageText(dynamic_cast<const std::bad_alloc*>(&e) ? EOutOfMemory().what() : e.what()));
#endif
    if (!report_shown) {
      try {
        PrintReport(calibration.Report, out);
      } catch (const Exception&) {
        // The failure being told matters more than the report that could not follow it.
      }
      const auto* io = dynamic_cast<const EInOutError*>(&e);
      const bool of_the_process = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                                  dynamic_cast<const EOutOfMemory*>(&e) != nullptr ||
                                  (io != nullptr && io->code() == io_code::kTooManyOpenFiles);
      const auto* refused = dynamic_cast<const DarkFileRefused*>(&e);
      if (!told)
        TellWhere(status, stacked, calibration.State.ProgramDir, of_the_process,
                  refused != nullptr ? refused->file() : std::string(), err);
    }
    throw;
  }
  status.Finish();
#ifdef CALIBRELLA_WITH_REPORTS
  // The real darks' table after the run's own lines (none without --check-darks).
  if (outputs.DarkCheckResult()) {
    const std::string table = report::DarkCheckTable(*outputs.DarkCheckResult());
    WriteText(out, table);
    CheckWritten(out);
  }
#endif
  return outcome == Calibration::Outcome::kFinished ? kExitFinished : kExitFindings;
}

#ifdef CALIBRELLA_WITH_REPORTS
// The camera model's run: the groups, the fit and its check, and the darks asked for.
int RunModel(const CliOptions& options, std::FILE* out, std::FILE* err, StatusPrinter& status) {
  status.SetVerbosity(options.quiet     ? Verbosity::kQuiet
                      : options.verbose ? Verbosity::kVerbose
                                        : Verbosity::kNormal);
  report::ModelRunOptions o;
  o.frames = ExpandFrameArgs(options.frames);
  o.model_file = options.model_file;
  if (options.dark_at) {
    try {
      o.requests = model::ParseDarkRequests(*options.dark_at);
    } catch (const Exception& e) {
      throw CliUsageError(std::string("--dark-at: ") + e.what());
    }
  }
  o.base = options.name;
  o.dark_dir = OutputDir(options.out);
  o.fit.doubling_temperature = options.doubling_temperature;
  o.save_model = options.save_model;
  o.list = options.check_darks_list;
  o.report_html = options.report_html;
  o.report_json = options.report_json;
  const auto print = [out](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    CheckWritten(out);
  };
  const auto note = [&status](const std::string& text) { status.Note(text); };
  std::vector<std::string> refusals;
  const report::ModelOutcome outcome = report::RunCameraModel(o, status, print, note, refusals);
  // The status lines first: the refusals are the run's failure, its last lines.
  status.Finish();
  for (const std::string& r : refusals) WriteText(err, r + "\n");
  if (outcome == report::ModelOutcome::kFindings) return kExitFindings;
  return outcome == report::ModelOutcome::kRefused ? kExitFailure : kExitFinished;
}
#endif

int Failure(StatusPrinter& status, std::FILE* err, const std::string& what) {
  status.Finish();
  WriteText(err, MessageText(what) + "\n");
  return kExitFailure;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, int err_columns) {
  return RunCli(args, out, err, ErrorStream{err_columns > 0, err_columns, true});
}

int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
           const ErrorStream& err_stream) {
  StatusPrinter status(err, err_stream);
  try {
    CliParse parse = ParseCliArgs(args);
    // The darks for lights read their own options; --help and --version win over them.
    if (parse.action != CliAction::kHelp && parse.action != CliAction::kVersion &&
        IsLightsCommand(args))
      return RunLights(args, out, err, status);
    switch (parse.action) {
      case CliAction::kHelp:
        WriteText(out, HelpText() + LightsHelpText());
        CheckWritten(out);
        return kExitFinished;
      case CliAction::kVersion:
        WriteText(out, std::string("calibrella-cli ") + CALIBRELLA_VERSION + "\n");
        CheckWritten(out);
        return kExitFinished;
      case CliAction::kUsageError:
        return UsageError(err, parse.error);
      case CliAction::kRun:
#ifdef CALIBRELLA_WITH_REPORTS
        if (parse.options.model_run) return RunModel(parse.options, out, err, status);
#endif
        return Run(parse.options, out, err, status);
    }
    return kExitFailure;
  } catch (const CliUsageError& e) {
    status.Finish();
    return UsageError(err, e.what());
  } catch (const std::bad_alloc&) {
    return Failure(status, err, EOutOfMemory().what());
  } catch (const std::exception& e) {
    return Failure(status, err, e.what());
  }
}

}  // namespace calibrella::cli
