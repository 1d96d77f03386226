#include "cli/CliRun.h"

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <optional>

#include "calib/Calibration.h"
#include "cli/CliArgs.h"
#include "cli/LightsCli.h"
#include "cli/StatusPrinter.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "outputs/OutputPlan.h"
#endif

namespace calibrella::cli {
namespace {

// The usage first, then what was wrong: the last line of standard error says it.
int UsageError(std::FILE* err, const std::string& what) {
  std::fprintf(err, "%s\ncalibrella-cli: %s\n", UsageLine(), what.c_str());
  return kExitFailure;
}

// Raises a failure when what was written to standard output did not all reach it (a full
// disk, a closed pipe): a report that is not there must not pass for an empty one.
void CheckWritten(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  const int err = errno;
  throw Exception("No se puede escribir en la salida estándar" +
                  (err != 0 ? ": " + EInOutError::TextFor(IoCodeFromErrno(err)) : std::string()));
}

void PrintReport(const ErrorReport& report, std::FILE* out) {
  for (const std::string& line : report.Lines()) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
  }
  CheckWritten(out);
}

// The line of standard error just above a failure's text: the stage of "Proceso" it came
// from and, when the stage was at one, the file: the frame being verified or read, or the
// dark file being written (in out_dir).
void TellWhere(const StatusPrinter& status, const CalibrationInputs& in, const std::string& out_dir,
               std::FILE* err) {
  if (!status.CurrentStage()) return;
  const Stage stage = *status.CurrentStage();
  const std::optional<StatusEvent>& last = status.LastEvent();
  std::string file;
  if (last && !last->file.empty())
    file = last->kind == StatusKind::kWriting ? out_dir + last->file : last->file;
  // The dark series reads the first dark frame as its template before its first text.
  if (!last && stage == Stage::kHaceDarks && !in.darks.empty()) file = in.darks.front();
  std::string line = std::string("calibrella-cli: error en ") + StageName(stage);
  if (!file.empty()) line += ", fichero " + file;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), err);
}

#ifndef CALIBRELLA_WITH_REPORTS
// The output directory is made when it is missing, so that a run is one command.
void MakeOutputDir(const std::string& out) {
  if (out.empty()) return;
  if (!MakeDirectories(out)) throw Exception("No se puede crear el directorio " + out);
}
#else
// The outputs as the plan takes them: --check-darks's directories stand for their frames.
report::OutputOptions OutputOptionsOf(const CliOptions& o) {
  report::OutputOptions outputs = o;
  outputs.check_darks = ExpandFrameArgs(o.check_darks);
  return outputs;
}
#endif

int Run(const CliOptions& options, std::FILE* out, std::FILE* err, StatusPrinter& status) {
  CalibrationInputs inputs = ResolveInputs(options);
  Calibration calibration;
  calibration.State.ProgramDir = OutputDir(options.out);
#ifdef CALIBRELLA_WITH_REPORTS
  // Every output checked, its folder made and held, before anything is read.
  const report::OutputOptions output_options = OutputOptionsOf(options);
  report::RunOutputs outputs(output_options, inputs, calibration);
  std::vector<std::string> extra_inputs;
  if (options.times_file) extra_inputs.push_back(*options.times_file);
  outputs.Prepare(options.out, extra_inputs);
  outputs.OnNote([&status](const std::string& text) { status.Note(text); });
  outputs.OnCheckProgress([&status](size_t index, size_t count, const std::string& file) {
    status.Note(report::DarkCheckProgressText(index, count, file));
  });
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
  bool report_shown = false;
  Calibration::Outcome outcome;
  try {
    outcome = calibration.Proceso(stacked, status, [&] {
      report_shown = true;
      PrintReport(calibration.Report, out);
    });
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
      if (!told) TellWhere(status, stacked, calibration.State.ProgramDir, err);
    }
    throw;
  }
  status.Finish();
#ifdef CALIBRELLA_WITH_REPORTS
  // The real darks' table after the run's own lines (none without --check-darks).
  if (outputs.DarkCheckResult()) {
    const std::string table = report::DarkCheckTable(*outputs.DarkCheckResult());
    std::fwrite(table.data(), 1, table.size(), out);
    CheckWritten(out);
  }
#endif
  return outcome == Calibration::Outcome::kFinished ? kExitFinished : kExitFindings;
}

int Failure(StatusPrinter& status, std::FILE* err, const std::string& what) {
  status.Finish();
  std::fprintf(err, "%s\n", MessageText(what).c_str());
  return kExitFailure;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, int err_columns) {
  StatusPrinter status(err, err_columns > 0, err_columns);
  try {
    CliParse parse = ParseCliArgs(args);
    // The darks for lights read their own options; --help and --version win over them.
    if (parse.action != CliAction::kHelp && parse.action != CliAction::kVersion &&
        IsLightsCommand(args))
      return RunLights(args, out, err, status);
    switch (parse.action) {
      case CliAction::kHelp:
        std::fputs(HelpText().c_str(), out);
        std::fputs(LightsHelpText().c_str(), out);
        CheckWritten(out);
        return kExitFinished;
      case CliAction::kVersion:
        std::fprintf(out, "calibrella-cli %s\n", CALIBRELLA_VERSION);
        CheckWritten(out);
        return kExitFinished;
      case CliAction::kUsageError:
        return UsageError(err, parse.error);
      case CliAction::kRun:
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
