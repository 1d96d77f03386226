#include "cli/CliRun.h"

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <optional>

#include "calib/Calibration.h"
#include "cli/CliArgs.h"
#include "cli/StatusPrinter.h"
#include "platform/Errors.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "report/Outputs.h"
#include "report/ReportWriters.h"
#include "report/RunReport.h"
#endif
#include "platform/Files.h"

namespace calibrella::cli {
namespace {

int UsageError(std::FILE* err, const std::string& what) {
  std::fprintf(err, "calibrella-cli: %s\n%s\n", what.c_str(), UsageLine());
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

// The file a status text names: the frame being verified or read, or the dark file being
// written (in out_dir); empty for the other texts.
std::string FileOfStatus(const std::string& text, const std::string& out_dir) {
  for (const char* prefix : {"VERIFICANDO: ", "LEYENDO BIAS: ", "LEYENDO DARK: "}) {
    if (text.starts_with(prefix)) return text.substr(std::char_traits<char>::length(prefix));
  }
  const std::string writing = "GRABANDO: ";
  if (text.starts_with(writing)) return out_dir + text.substr(writing.size());
  return std::string();
}

// The line of standard error just above a failure's text: the stage of "Proceso" it came
// from and, when the stage was at one, the file.
void TellWhere(const StatusPrinter& status, const CalibrationInputs& in, const std::string& out_dir,
               std::FILE* err) {
  if (status.Stage().empty()) return;
  std::string file = FileOfStatus(status.LastText(), out_dir);
  // The dark series reads the first dark frame as its template before its first text.
  if (file.empty() && status.Stage() == "Hace Darks" && status.LastText().empty() &&
      !in.darks.empty())
    file = in.darks.front();
  std::string line = "calibrella-cli: error en " + status.Stage();
  if (!file.empty()) line += ", fichero " + file;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), err);
}

// The output directory is made when it is missing, so that a run is one command.
void MakeOutputDir(const std::string& out) {
  if (out.empty()) return;
  std::error_code ec;
  const std::filesystem::path dir = PathFromUtf8(out);
  if (std::filesystem::is_directory(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    throw Exception("No se puede crear el directorio " + out);
  }
}

#ifdef CALIBRELLA_WITH_REPORTS
bool WantsCollector(const CliOptions& o) {
  return o.report_html || o.report_json || o.masters_dir || o.hot_pixels || o.provenance;
}

bool WantsSummaries(const CliOptions& o) { return o.report_html || o.report_json || o.hot_pixels; }

using BiasSummary = std::optional<report::MasterSummary>;

// The master bias's file, and its summary for the report. It starts on a helper thread
// once the first dark frame is stacked (the master bias is final then; its file is
// written beside the master thermal stage), or with the thermal master's work.
BiasSummary BiasWork(const CliOptions& options, const Calibration& calibration,
                     const std::vector<report::FrameRecord>& frames) {
  if (options.masters_dir) {
    MakeOutputDir(*options.masters_dir);
    report::WriteMaster(OutputDir(*options.masters_dir), calibration, frames, true);
  }
  const CalibrationState& state = calibration.State;
  const MasterGrid& grid = state.BiasMaster;
  if (!WantsSummaries(options) || grid.Empty() || grid.Width() != state.LastX + 1 ||
      grid.Height() != state.LastY + 1)
    return std::nullopt;
  return report::SummarizeMaster(grid, 0);
}

// The work on the finished masters: their files, and their summaries for the report and
// the hot-pixel list. The thermal master's starts on a helper thread when the dark series
// begins (the masters are final then, and the series keeps one core busy), or after a run
// whose series wrote nothing; the master bias's may have started before.
report::MasterSummaries MasterWork(const CliOptions& options, const Calibration& calibration,
                                   const report::ReportCollector& collector,
                                   std::future<BiasSummary>& bias_work) {
  report::MasterSummaries masters;
  masters.bias =
      bias_work.valid() ? bias_work.get() : BiasWork(options, calibration, collector.Frames());
  if (options.masters_dir) {
    MakeOutputDir(*options.masters_dir);
    report::WriteMaster(OutputDir(*options.masters_dir), calibration, collector.Frames(), false);
  }
  if (!WantsSummaries(options)) return {};
  masters.thermal =
      report::SummarizeMasters(calibration.State, options.hot_pixels ? options.hot_sigma : 0,
                               /*bias=*/false)
          .thermal;
  return masters;
}

// The outputs for other tools, once the run has ended. A run stopped by its findings still
// gets its report: no stage decoded the frames then, so they are read here, once.
void WriteRunOutputs(const CliOptions& options, const CalibrationInputs& inputs,
                     const Calibration& calibration, report::ReportCollector& collector,
                     std::future<report::MasterSummaries>& master_work,
                     std::future<BiasSummary>& bias_work, Calibration::Outcome outcome) {
  const bool finished = outcome == Calibration::Outcome::kFinished;
  report::MasterSummaries masters;
  if (finished)
    masters = master_work.valid() ? master_work.get()
                                  : MasterWork(options, calibration, collector, bias_work);
  if (!finished && (options.report_html || options.report_json)) {
    for (const std::string& path : inputs.bias) collector.ReadFrame(true, path);
    for (const std::string& path : inputs.darks) collector.ReadFrame(false, path);
  }
  const bool hot = finished && options.hot_pixels && masters.thermal;
  if (!options.report_html && !options.report_json && !hot) return;
  report::RunReport run =
      report::BuildReport(collector, calibration, std::move(masters),
                          finished ? "Proceso finalizado" : "Proceso no terminado por errores");
  if (hot) {
    report::WriteHotPixels(*options.hot_pixels, *run.thermal);
    run.hot_pixel_file = *options.hot_pixels;
  }
  if (finished && options.masters_dir) run.masters_dir = *options.masters_dir;
  if (options.report_json) report::WriteTextFile(*options.report_json, report::ReportJson(run));
  if (options.report_html) report::WriteTextFile(*options.report_html, report::ReportHtml(run));
}
#endif

int Run(const CliOptions& options, std::FILE* out, std::FILE* err, StatusPrinter& status) {
  CalibrationInputs inputs = ResolveInputs(options);
  MakeOutputDir(options.out);
  Calibration calibration;
  calibration.State.ProgramDir = OutputDir(options.out);
#ifdef CALIBRELLA_WITH_REPORTS
  std::unique_ptr<report::ReportCollector> collector;
  // Both waited for before the collector goes, the master bias's last.
  std::future<BiasSummary> bias_work;
  std::future<report::MasterSummaries> master_work;
  if (WantsCollector(options)) {
    collector = std::make_unique<report::ReportCollector>();
    // The frames' statistics serve only the report; the masters' files and the
    // provenance cards need just the names and the header values.
    if (!options.report_html && !options.report_json) collector->HeadersOnly();
    if (options.provenance)
      collector->EnableProvenance(&calibration.State, inputs.bias.size(), inputs.darks.size());
    calibration.Observer = collector.get();
    if (options.masters_dir || WantsSummaries(options)) {
      collector->OnBiasMasterReady([&] {
        bias_work = std::async(std::launch::async, [&, frames = collector->Frames()] {
          return BiasWork(options, calibration, frames);
        });
      });
    }
    collector->OnMastersReady([&] {
      master_work = std::async(std::launch::async, [&] {
        return MasterWork(options, calibration, *collector, bias_work);
      });
    });
  }
#endif
  bool report_shown = false;
  Calibration::Outcome outcome;
  try {
    outcome = calibration.Proceso(inputs, status, [&] {
      report_shown = true;
      PrintReport(calibration.Report, out);
    });
  } catch (...) {
    // The report lines the verification gathered before the failure still go to standard
    // output; standard error tells where the failure came from, above its text.
    status.FinishFailed();
    if (!report_shown) {
      try {
        PrintReport(calibration.Report, out);
      } catch (const Exception&) {
        // The failure being told matters more than the report that could not follow it.
      }
      TellWhere(status, inputs, calibration.State.ProgramDir, err);
    }
    throw;
  }
  status.Finish();
#ifdef CALIBRELLA_WITH_REPORTS
  if (collector)
    WriteRunOutputs(options, inputs, calibration, *collector, master_work, bias_work, outcome);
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
    switch (parse.action) {
      case CliAction::kHelp:
        std::fputs(HelpText().c_str(), out);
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
