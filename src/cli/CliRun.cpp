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
#include "calib/TimesText.h"
#include "platform/DirAccess.h"
#include "platform/FileId.h"
#include "platform/Files.h"
#include "platform/NumText.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "report/OutputSet.h"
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
  if (!MakeDirectories(out)) throw Exception("No se puede crear el directorio " + out);
}

// The folders a run writes into are held for it alone while it runs: a second run into
// one of them is refused rather than interleaved.
class OutputLocks {
 public:
  void Lock(const std::string& dir) {
    const std::string folder = dir.empty() ? std::string("./") : dir;
    // A folder is locked once, whatever name leads to it (a second lock of our own would
    // be refused as another run's).
    FileId id;
    if (GetFileId(folder, id)) {
      for (const FileId& held : held_)
        if (held.device == id.device && held.index == id.index) return;
      held_.push_back(id);
    }
    auto lock = std::make_unique<FolderLock>();
    if (!lock->TryLock(folder))
      throw Exception("Otra ejecución de Calibrella está escribiendo en el directorio " + folder +
                      ": espera a que termine");
    locks_.push_back(std::move(lock));
  }

 private:
  std::vector<FileId> held_;
  std::vector<std::unique_ptr<FolderLock>> locks_;
};

#ifdef CALIBRELLA_WITH_REPORTS
bool WantsCollector(const CliOptions& o) {
  return o.report_html || o.report_json || o.masters_dir || o.hot_pixels || o.provenance;
}

bool WantsReport(const CliOptions& o) { return o.report_html || o.report_json; }

bool WantsSummaries(const CliOptions& o) { return WantsReport(o) || o.hot_pixels; }

// The files a run writes besides the dark files, in the order they are named at its end.
struct PlannedOutputs {
  std::optional<report::PlannedFile> bias_master, thermal_master, hot_list, hot_mask, json, html;

  explicit PlannedOutputs(const CliOptions& o) {
    if (o.masters_dir) {
      const std::string dir = OutputDir(*o.masters_dir);
      bias_master = {dir + report::kBiasMasterName, "el master bias"};
      thermal_master = {dir + report::kThermalMasterName, "el master térmico"};
    }
    if (o.hot_pixels) {
      hot_list = {*o.hot_pixels, "la lista de píxeles calientes"};
      hot_mask = {report::MaskPathFor(*o.hot_pixels), "la máscara de píxeles calientes"};
    }
    if (o.report_json) json = {*o.report_json, "el informe JSON"};
    if (o.report_html) html = {*o.report_html, "el informe HTML"};
  }

  std::vector<report::PlannedFile> All() const {
    std::vector<report::PlannedFile> files;
    for (const auto* f : {&bias_master, &thermal_master, &hot_list, &hot_mask, &json, &html})
      if (*f) files.push_back(**f);
    return files;
  }
};

// The dark files the times give (entries that do not read are left to the series).
std::vector<report::PlannedFile> PlannedDarks(const CalibrationInputs& in, const std::string& dir) {
  std::vector<report::PlannedFile> darks;
  for (const std::string& line : in.times) {
    int32_t t = 0;
    if (TryIntegerText(line, t))
      darks.push_back({dir + in.base_name + FormatTimeSuffix(t) + ".fit", "un dark sintético"});
  }
  return darks;
}

// Runs a writer of one planned file; its failure is told with the file's name.
template <typename Write>
void Produce(const report::PlannedFile& file, Write write) {
  try {
    write();
  } catch (const std::bad_alloc&) {
    throw Exception(report::OutputFailureText(file, EOutOfMemory().what()));
  } catch (const std::exception& e) {
    throw Exception(report::OutputFailureText(file, e.what()));
  }
}

using BiasSummary = std::optional<report::MasterSummary>;

// The run's outputs besides the dark files. Every file goes into one set, named together
// when the run ends, so that a failed or killed run leaves none of them (and no new master
// beside an old one).
class RunOutputs {
 public:
  RunOutputs(const CliOptions& options, const CalibrationInputs& inputs, Calibration& calibration)
      : options_(options), inputs_(inputs), calibration_(calibration), plan_(options) {}

  // Waited for before the collector goes, the master bias's last.
  ~RunOutputs() {
    if (master_work_.valid()) master_work_.wait();
    if (bias_work_.valid()) bias_work_.wait();
  }

  const PlannedOutputs& Plan() const { return plan_; }

  // Attaches the collector to the calibration when an output needs one.
  void Attach() {
    if (!WantsCollector(options_)) return;
    collector_ = std::make_unique<report::ReportCollector>();
    // The frames' statistics serve only the report; the masters' files and the
    // provenance cards need just the names and the header values.
    if (!WantsReport(options_)) collector_->HeadersOnly();
    if (options_.provenance)
      collector_->EnableProvenance(&calibration_.State, inputs_.bias.size(), inputs_.darks.size());
    calibration_.Observer = collector_.get();
    if (options_.masters_dir || WantsSummaries(options_)) {
      // The master bias is final once the first dark frame is stacked: its file and its
      // summary are made beside the master thermal stage.
      collector_->OnBiasMasterReady([this] {
        bias_work_ = std::async(std::launch::async,
                                [this, frames = collector_->Frames()] { return BiasWork(frames); });
      });
    }
    // Both masters are final once the dark series begins: the thermal master's work goes
    // on beside the series.
    collector_->OnMastersReady(
        [this] { master_work_ = std::async(std::launch::async, [this] { return MasterWork(); }); });
    collector_->OnRunEnding([this](bool finished) { Finish(finished); });
  }

  // True while the outputs are being written at the end of the run: a failure then names
  // its own file.
  bool Writing() const { return writing_; }

  // After a failure of the run: the report, when one was asked for, with the failure in
  // its findings. What cannot be written is left; the failure being told matters more.
  void WriteFailureReport(const std::string& failure) noexcept {
    if (!collector_ || !WantsReport(options_)) return;
    try {
      if (master_work_.valid()) master_work_.wait();
      if (bias_work_.valid()) bias_work_.wait();
      collector_->ReadMissingFrames(inputs_.bias, inputs_.darks);
      report::RunReport run = report::BuildReport(*collector_, calibration_, {}, failure);
      run.findings.push_back(failure);
      if (plan_.json) report::WriteTextFile(plan_.json->path, report::ReportJson(run));
      if (plan_.html) report::WriteTextFile(plan_.html->path, report::ReportHtml(run));
    } catch (...) {
    }
  }

 private:
  BiasSummary BiasWork(const std::vector<report::FrameRecord>& frames) {
    if (plan_.bias_master)
      Produce(*plan_.bias_master, [&] {
        report::WriteMaster(*options_.masters_dir, calibration_, frames, true, &set_);
      });
    const CalibrationState& state = calibration_.State;
    const MasterGrid& grid = state.BiasMaster;
    if (!WantsSummaries(options_) || grid.Empty() || grid.Width() != state.LastX + 1 ||
        grid.Height() != state.LastY + 1)
      return std::nullopt;
    return report::SummarizeMaster(grid, 0);
  }

  report::MasterSummaries MasterWork() {
    report::MasterSummaries masters;
    masters.bias = bias_work_.valid() ? bias_work_.get() : BiasWork(collector_->Frames());
    if (plan_.thermal_master)
      Produce(*plan_.thermal_master, [&] {
        report::WriteMaster(*options_.masters_dir, calibration_, collector_->Frames(), false,
                            &set_);
      });
    if (!WantsSummaries(options_)) return {};
    masters.thermal =
        report::SummarizeMasters(calibration_.State, options_.hot_pixels ? options_.hot_sigma : 0,
                                 /*bias=*/false)
            .thermal;
    return masters;
  }

  // Everything the run writes besides the dark files, named together before its last
  // status text. A run stopped by its findings still gets its report: no stage decoded
  // the frames then, so they are read here, once.
  void Finish(bool finished) {
    writing_ = true;
    report::MasterSummaries masters;
    if (finished) masters = master_work_.valid() ? master_work_.get() : MasterWork();
    if (!finished && WantsReport(options_))
      collector_->ReadMissingFrames(inputs_.bias, inputs_.darks);
    const bool hot = finished && plan_.hot_list && masters.thermal;
    if (WantsReport(options_) || hot) {
      report::RunReport run =
          report::BuildReport(*collector_, calibration_, std::move(masters),
                              finished ? "Proceso finalizado" : "Proceso no terminado por errores");
      if (hot) {
        Produce(*plan_.hot_list,
                [&] { report::WriteHotPixels(plan_.hot_list->path, *run.thermal, &set_); });
        run.hot_pixel_file = plan_.hot_list->path;
      }
      if (finished && options_.masters_dir) run.masters_dir = *options_.masters_dir;
      if (plan_.json)
        Produce(*plan_.json,
                [&] { report::WriteTextFile(plan_.json->path, report::ReportJson(run), &set_); });
      if (plan_.html)
        Produce(*plan_.html,
                [&] { report::WriteTextFile(plan_.html->path, report::ReportHtml(run), &set_); });
    }
    set_.CommitAll();
    writing_ = false;
  }

  const CliOptions& options_;
  const CalibrationInputs& inputs_;
  Calibration& calibration_;
  PlannedOutputs plan_;
  report::OutputSet set_;
  bool writing_ = false;
  std::unique_ptr<report::ReportCollector> collector_;
  std::future<BiasSummary> bias_work_;
  std::future<report::MasterSummaries> master_work_;
};

// Before anything is read: no output may be an input or another output, every output
// folder is made and held for this run, and every file besides the dark files is found
// writable where it goes.
void PrepareOutputs(const CliOptions& options, const CalibrationInputs& inputs,
                    const PlannedOutputs& plan, OutputLocks& locks) {
  std::vector<std::string> input_files = inputs.bias;
  input_files.insert(input_files.end(), inputs.darks.begin(), inputs.darks.end());
  if (options.times_file) input_files.push_back(*options.times_file);
  const std::vector<report::PlannedFile> others = plan.All();
  report::CheckOutputPaths(input_files, PlannedDarks(inputs, OutputDir(options.out)), others);
  MakeOutputDir(options.out);
  locks.Lock(OutputDir(options.out));
  for (const report::PlannedFile& file : others) {
    report::PrepareOutput(file);
    locks.Lock(DirectoryOf(file.path));
  }
}
#endif

int Run(const CliOptions& options, std::FILE* out, std::FILE* err, StatusPrinter& status) {
  CalibrationInputs inputs = ResolveInputs(options);
  Calibration calibration;
  calibration.State.ProgramDir = OutputDir(options.out);
  OutputLocks locks;
#ifdef CALIBRELLA_WITH_REPORTS
  RunOutputs outputs(options, inputs, calibration);
  PrepareOutputs(options, inputs, outputs.Plan(), locks);
  outputs.Attach();
#else
  MakeOutputDir(options.out);
  locks.Lock(OutputDir(options.out));
#endif
  bool report_shown = false;
  Calibration::Outcome outcome;
  try {
    outcome = calibration.Proceso(inputs, status, [&] {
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
      if (!told) TellWhere(status, inputs, calibration.State.ProgramDir, err);
    }
    throw;
  }
  status.Finish();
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
