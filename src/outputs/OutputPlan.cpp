#include "outputs/OutputPlan.h"

#include <algorithm>
#include <new>

#include "model/CameraModel.h"
#include "outputs/FitsOut.h"
#include "outputs/Outputs.h"
#include "outputs/StackOnce.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/FolderNames.h"
#include "platform/NumText.h"
#include "platform/Parallel.h"
#include "report/ReportWriters.h"

namespace calibrella::report {
namespace {

// What a run that rejects outliers tells when none stands out.
constexpr char kNothingLeftOutText[] =
    "--reject-outliers: ningún fotograma se sale del resto; se apilan todos";

// Files a run keeps open besides its outputs' (a frame being read, the folders' locks).
constexpr uint64_t kSpareFiles = 8;

// A folder name as the writers take it: ending with a separator.
std::string FolderName(const std::string& dir) { return WithSeparator(dir); }

// Runs a writer of one planned file; its failure is told with the file's name.
template <typename Write>
void Produce(const PlannedFile& file, Write write) {
  try {
    write();
  } catch (const OutputRefused&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Exception(OutputFailureText(file, EOutOfMemory().what()));
  } catch (const std::exception& e) {
    throw Exception(OutputFailureText(file, e.what()));
  }
}

// The name of a file without its folder, as the status line shows the files written.
std::string NameOf(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  return path.substr(i);
}

// The status text of a file written after a run, by its name.
void TellWriting(ProgressSink& progress, const PlannedFile& file) {
  progress.Status(StatusEvent::Writing(NameOf(file.path), 0, 1));
}

// The report's pages: where each goes in the plan, and what makes its text.
struct ReportPage {
  std::optional<PlannedFile> OutputPlan::*file;
  std::string (*make)(const RunReport&);
};
constexpr ReportPage kReportPages[] = {{&OutputPlan::json, &ReportJson},
                                       {&OutputPlan::html, &ReportHtml}};

// The summary of the master bias as a run makes it (analysis/MasterStats.h), for `frames`
// bias frames stacked.
MasterSummary BiasSummaryOf(const MasterGrid& grid, size_t frames) {
  MasterSummary summary = SummarizeMaster(grid, HotRule{}, TrimmedMeanStep(frames));
  AddProfiles(grid, summary);
  return summary;
}

// The hot-pixel rule of the options (none without a hot list).
HotRule HotRuleOf(const OutputOptions& o, const CalibrationState& state) {
  HotRule hot;
  if (o.hot_pixels) {
    hot.sigma = o.hot_sigma;
    hot.rate = o.hot_sigma > 0 ? 0 : o.hot_rate;
    hot.exposure = state.DarkExposure;
  }
  return hot;
}

// Whether a collector holds one record for each frame of the lists, in their order.
bool Covers(const ReportCollector& collector, const CalibrationInputs& lists) {
  std::vector<std::string> bias, darks;
  for (const FrameRecord& f : collector.Frames()) (f.is_bias ? bias : darks).push_back(f.file);
  return bias == lists.bias && darks == lists.darks;
}

// What the dark series needs of its folder, found before anything is read rather than at
// the series: room for a new file when a dark file is new (not a folder that takes none,
// not a system folder), and names its file system takes.
void CheckDarkFolder(const std::vector<PlannedFile>& darks, const std::string& dir) {
  const size_t longest = NameMaxOf(dir);
  const PlannedFile* fresh = nullptr;
  for (const PlannedFile& dark : darks) {
    if (dark.path.size() - dir.size() > longest)
      throw Exception(OutputFailureText(dark, EInOutError(io_code::kInvalidFilename).what()));
    if (fresh == nullptr && !FileExists(dark.path)) fresh = &dark;
  }
  if (fresh == nullptr) return;  // every file there already, rewritten where it is
  try {
    AtomicOutFile probe(TemporaryNameIn(dir), WriteErrors::kInOut);  // dropped: leaves nothing
  } catch (const std::exception& e) {
    throw Exception(OutputFailureText(*fresh, e.what()));
  }
}

}  // namespace

std::optional<TemperatureTerm> CheckTemperatureTerm(
    const OutputOptions& o, const CalibrationState& state,
    const std::function<void(const std::string&)>& note) {
  if (o.check_doubling_temperature) {
    const double td = *o.check_doubling_temperature;
    return TemperatureTerm{
        [td](double delta) { return model::DoublingFactor(delta, td); },
        "se duplica cada " + FixedText(td, 2) + " °C (dado con --doubling-temperature)",
        {},
        std::nullopt};
  }
  if (!o.check_model) return std::nullopt;
  auto camera = std::make_shared<const model::CameraModel>(model::LoadCameraModel(*o.check_model));
  if (int32_t(camera->Camera().width) != state.LastX + 1 ||
      int32_t(camera->Camera().height) != state.LastY + 1) {
    if (note)
      note("Aviso: el modelo de la cámara " + *o.check_model + " mide " +
           std::to_string(int32_t(camera->Camera().width)) + " × " +
           std::to_string(int32_t(camera->Camera().height)) + " píxeles; los masters, " +
           std::to_string(state.LastX + 1) + " × " + std::to_string(state.LastY + 1) +
           ": los darks reales a otra temperatura quedan sin "
           "comparar");
    return std::nullopt;
  }
  CheckModelSummary summary;
  summary.file = *o.check_model;
  summary.reference_temperature = camera->ReferenceTemperature();
  summary.bias_temperatures = camera->BiasTemperatures();
  for (const model::RealDarkSet& set : camera->DarkSets())
    summary.dark_sets.push_back({set.exposure, set.temperature, set.count});
  summary.given = camera->DoublingGiven();
  summary.bulk_td = camera->BulkDoubling().td;
  summary.hot_td = camera->HotDoubling().td;
  summary.bulk_uncertainty = camera->BulkDoubling().uncertainty;
  summary.hot_uncertainty = camera->HotDoubling().uncertainty;
  summary.bulk_pixels = camera->BulkDoubling().pixels;
  summary.hot_pixels = camera->HotDoubling().pixels;
  summary.own_td_pixels = camera->OwnTdPixels();
  for (const model::CameraModel::LeftOutFigures& f : camera->LeftOutSets())
    summary.left_out.push_back({f.exposure, f.temperature, f.mean, f.sigma});
  const double bulk = summary.bulk_td;
  return TemperatureTerm{[bulk](double delta) { return model::DoublingFactor(delta, bulk); },
                         camera->TemperatureText(),
                         [camera](double stack, double temperature, int32_t x, size_t,
                                  double* factors, double* shifts) {
                           camera->TemperatureFactors(temperature - stack, x, factors);
                           camera->BiasShifts(stack, temperature, x, shifts);
                         },
                         std::move(summary)};
}

bool HasMasters(const CalibrationState& state) {
  for (const MasterGrid* grid : {&state.BiasMaster, &state.ThermalMaster})
    if (grid->Empty() || grid->Width() != state.LastX + 1 || grid->Height() != state.LastY + 1)
      return false;
  return true;
}

OutputPlan::OutputPlan(const OutputOptions& o) {
  if (o.masters_dir) {
    const std::string dir = FolderName(*o.masters_dir);
    bias_master = {dir + kBiasMasterName, "el master bias"};
    thermal_master = {dir + kThermalMasterName, "el master térmico"};
  }
  if (o.hot_pixels) {
    hot_list = {*o.hot_pixels, "la lista de píxeles calientes"};
    hot_mask = {MaskPathFor(*o.hot_pixels), "la máscara de píxeles calientes"};
  }
  if (o.check_darks_list && !o.check_darks.empty()) {
    non_scaling_list = {*o.check_darks_list, "la lista de píxeles que no escalan"};
    non_scaling_mask = {MaskPathFor(*o.check_darks_list), "la máscara de píxeles que no escalan"};
  }
  if (o.report_json) json = {*o.report_json, "el informe JSON"};
  if (o.report_html) html = {*o.report_html, "el informe HTML"};
}

std::vector<PlannedFile> OutputPlan::Files() const {
  std::vector<PlannedFile> files;
  for (const auto* f : {&bias_master, &thermal_master, &hot_list, &hot_mask, &non_scaling_list,
                        &non_scaling_mask, &json, &html})
    if (*f) files.push_back(**f);
  return files;
}

std::vector<PlannedFile> PlannedDarks(const CalibrationInputs& in, const std::string& dir) {
  std::vector<PlannedFile> darks;
  for (const std::string& line : in.times) {
    int32_t t = 0;
    if (TryIntegerText(line, t))
      darks.push_back({dir + in.base_name + FormatTimeSuffix(t) + ".fit", "un dark sintético"});
  }
  return darks;
}

RunOutputs::RunOutputs(const OutputOptions& options, const CalibrationInputs& inputs,
                       Calibration& calibration)
    : options_(options),
      inputs_(inputs),
      calibration_(calibration),
      plan_(options),
      stack_(inputs),
      started_(UtcNowText()) {
  set_.ToStandardOutput(options.standard_output);
}

RunContext RunOutputs::Context() const {
  RunContext c;
  c.date = started_;
  c.times = inputs_.times;
  c.base_name = inputs_.base_name;
  c.dark_dir = dark_dir_;
  c.minimum_count = inputs_.minimum_count;
  c.outputs = options_;
  return c;
}

RunOutputs::~RunOutputs() {
  // The master bias's work is waited for by the thermal master's, and goes last.
  if (master_work_.valid()) master_work_.wait();
  if (bias_work_.valid()) bias_work_.wait();
  if (calibration_.Observer == collector_.get()) calibration_.Observer = nullptr;
}

void RunOutputs::Prepare(const std::string& dark_dir,
                         const std::vector<std::string>& extra_inputs) {
  std::vector<std::string> inputs = inputs_.bias;
  inputs.insert(inputs.end(), inputs_.darks.begin(), inputs_.darks.end());
  inputs.insert(inputs.end(), extra_inputs.begin(), extra_inputs.end());
  inputs.insert(inputs.end(), options_.check_darks.begin(), options_.check_darks.end());
  if (options_.check_model && !options_.check_darks.empty())
    inputs.push_back(*options_.check_model);
  // Standard output is no file: nothing to check, make or hold for it.
  std::vector<PlannedFile> others;
  for (PlannedFile& file : plan_.Files())
    if (!ToStandardOutput(file.path)) others.push_back(std::move(file));
  dark_dir_ = dark_dir;
  auto checks =
      std::make_shared<OutputChecks>(inputs, PlannedDarks(inputs_, FolderName(dark_dir)), others);
  if (!dark_dir.empty() && !MakeDirectories(dark_dir))
    throw Exception("No se puede crear el directorio " + dark_dir);
  locks_.Lock(FolderName(dark_dir));
  RecoverFolder(FolderName(dark_dir), locks_);
  CheckDarkFolder(PlannedDarks(inputs_, FolderName(dark_dir)), FolderName(dark_dir));
  for (const PlannedFile& file : others) {
    const std::string dir = DirectoryOf(file.path);
    if (!dir.empty() && !MakeDirectories(dir))
      throw Exception("No se puede crear el directorio " + dir);
    locks_.Lock(dir);
    // Before the check below opens a file there (which sweeps the folder's temporaries).
    RecoverFolder(dir, locks_);
    PrepareOutput(file);
  }
  KeepFromSweeps(inputs);
  // The set's files are held open together at the end of the run, beside the frames: room
  // for them under the limit of open files, or the run would fail when it names them.
  if (!others.empty() && OpenFileRoom() < others.size() + kSpareFiles)
    throw Exception(
        OutputFailureText(others.front(), EInOutError(io_code::kTooManyOpenFiles).what()));
  // Where each output leads once its folder exists: every file is held to it up to the
  // moment it is named.
  checks->Settle();
  checks_ = std::move(checks);
  set_.Guard(checks_);
}

// Whether the outliers are looked for. The lists must still give the verification's minimum
// (10 of each kind, unless lifted) as the user gave them, and pass it: lists too short as
// given, or with findings, are left whole, and the verification stops the run with its own
// findings and nothing is stacked.
bool RunOutputs::RejectionApplies() const {
  constexpr size_t kMinimumCount = 10;  // the verification's, when it applies
  if (inputs_.minimum_count &&
      (inputs_.bias.size() < kMinimumCount || inputs_.darks.size() < kMinimumCount))
    return false;
  return PassesVerification();
}

// Reads every frame given, marks the outliers and leaves them out of the lists to stack.
// The trimmed mean needs its five frames of each kind once the outliers are gone.
void RunOutputs::SelectFrames() {
  if (!RejectionApplies()) return;
  all_frames_ = std::make_unique<ReportCollector>();
  all_frames_->KeepSamples();
  if (options_.Report()) all_frames_->KeepDigests();
  for (const std::string& path : inputs_.bias) all_frames_->ReadFrame(true, path);
  for (const std::string& path : inputs_.darks) all_frames_->ReadFrame(false, path);
  all_frames_->MarkRejected();
  LeaveOutMarked(all_frames_->Frames());
}

void RunOutputs::LeaveOutMarked(const std::vector<FrameRecord>& frames) {
  stack_.bias.clear();
  stack_.darks.clear();
  std::vector<std::string> left_bias, left_darks;
  for (const FrameRecord& f : frames) {
    if (f.rejected) {
      (f.is_bias ? left_bias : left_darks).push_back(f.file);
    } else {
      (f.is_bias ? stack_.bias : stack_.darks).push_back(f.file);
    }
  }
  // The minimum of the lists was met as given; the stacks' own minimum is checked here.
  stack_.minimum_count = false;
  if (left_bias.empty() && left_darks.empty()) {
    Note(kNothingLeftOutText);
    return;
  }
  for (const auto* left : {&left_bias, &left_darks}) {
    if (left->empty()) continue;
    const bool bias = left == &left_bias;
    const size_t remain = (bias ? stack_.bias : stack_.darks).size();
    std::string names;
    for (const std::string& name : *left) names += (names.empty() ? "" : ", ") + name;
    const std::string kind = bias ? " bias" : " darks";
    Note("--reject-outliers: se dejan fuera " + std::to_string(left->size()) + kind +
         " atípicos: " + names);
    if (remain < kMinimumStack) {
      throw Exception("Quedan " + std::to_string(remain) + kind +
                      " tras dejar fuera los atípicos (--reject-outliers): hacen falta al menos " +
                      std::to_string(kMinimumStack) + " de cada tipo");
    }
  }
}

// Whether the verification accepts the lists as given. The outliers are looked for only
// among frames it accepts: with findings (a dark out of the temperature or exposure rule)
// nothing is left out, and the run stops on them as it does without outlier rejection. A
// failure of the check is left to the run's own verification, which meets it again.
bool RunOutputs::PassesVerification() const {
  struct Silent : ProgressSink {
    void Status(const StatusEvent&) override {}
  } silent;
  try {
    Calibration check;
    check.State.ProgramDir = calibration_.State.ProgramDir;
    check.Verifica(inputs_, silent);
    return check.Report.Empty();
  } catch (const std::exception&) {
    return false;
  }
}

void RunOutputs::Attach() {
  if (!options_.Any()) return;
  // Made first, so that a report of a failure of the rejection has a collector to start from.
  collector_ = std::make_unique<ReportCollector>();
  if (options_.reject_outliers) {
    // A calibration that holds masters already (a window's earlier run) keeps them until
    // this run makes its own: its frames are read beforehand.
    judge_in_run_ = outliers_in_run_ && calibration_.State.BiasMaster.Empty() &&
                    calibration_.State.ThermalMaster.Empty() && RejectionApplies();
    if (judge_in_run_) {
      stack_.minimum_count = false;  // as LeaveOutMarked() leaves it
    } else {
      SelectFrames();
    }
  }
  AttachCollector(!judge_in_run_);
}

void RunOutputs::AttachCollector(bool early_bias) {
  collector_ = std::make_unique<ReportCollector>();
  // The frames' statistics serve only the report; the masters' files and the provenance
  // cards need just the names and the header values.
  if (!options_.Report()) collector_->HeadersOnly();
  // Frames given twice are found from the digests the stacking takes of them.
  if (options_.Report() || !options_.check_darks.empty()) collector_->KeepDigests();
  // The frames' samples tell what outliers change in the masters; a run that read every
  // frame beforehand has them already.
  if (options_.Report() && !all_frames_ && !judge_in_run_) collector_->KeepSamples();
  if (options_.provenance)
    collector_->EnableProvenance(&calibration_.State, stack_.bias.size(), stack_.darks.size());
  calibration_.Observer = collector_.get();
  if (early_bias && (options_.masters_dir || options_.Summaries())) {
    // The master bias is final once the first dark frame is stacked: its file and its
    // summary are made beside the master thermal stage.
    collector_->OnBiasMasterReady([this] {
      // The bias frames' peaks go before the darks' are made.
      if (options_.Summaries() && !all_frames_)
        collector_->CountHitsEarly(true, collector_->Frames(), calibration_.State);
      bias_work_ = StartOrDefer([this, frames = collector_->Frames()] { return BiasWork(frames); });
    });
  }
  // Both masters are final once the dark series begins: the thermal master's work goes on
  // beside the series.
  collector_->OnMastersReady(
      [this] { master_work_ = StartOrDefer([this] { return MasterWork(); }); });
  collector_->OnRunEnding([this](bool finished) { Finish(finished); });
}

namespace {

// The run found the lists' outliers and leaves some out: it starts again without them.
struct StackAgain {};
// The run on the lists as given could not judge the outliers (findings, or a failure before
// the dark series): they are found as before a run that reads every frame first.
struct JudgeBefore {};

}  // namespace

Calibration::Outcome RunOutputs::Proceso(ProgressSink& progress,
                                         const std::function<void()>& show_report) {
  if (!judge_in_run_) return calibration_.Proceso(stack_, progress, show_report);
  judge_in_run_ = false;
  // Every frame given, read by the stacking: the same figures as frames read whole. The
  // report (and the hot list's alerts, and a report asked for after the run) takes their
  // samples and peaks too; without them, the figures the outliers are judged by are all
  // that is taken.
  FrameFigures figures;
  RunObserver* every_frame = &figures;
  if (options_.Summaries() || keep_frames_) {
    all_frames_ = std::make_unique<ReportCollector>();
    all_frames_->KeepSamples();
    if (options_.Report()) all_frames_->KeepDigests();
    every_frame = all_frames_.get();
  }
  FramesTee tee(collector_.get(), every_frame);
  struct Restore {
    Calibration& c;
    RunObserver* o;
    ~Restore() { c.Observer = o; }
  } restore{calibration_, collector_.get()};
  calibration_.Observer = &tee;
  // The frames' records, the outliers flagged as rejected.
  const auto judged = [&]() -> const std::vector<FrameRecord>& {
    if (all_frames_) {
      all_frames_->MarkRejected();
      return all_frames_->Frames();
    }
    std::vector<FrameRecord>& frames = figures.Records();
    MarkOutliers(frames);
    for (FrameRecord& f : frames) f.rejected = f.read && f.outlier;
    return frames;
  };
  HeldProgress held(progress, hold_status_, [&] {
    for (const FrameRecord& f : judged())
      if (f.rejected) throw StackAgain{};
    Note(kNothingLeftOutText);  // the lists stay as they are
  });
  // What the first run leaves before the dark series is undone when it starts again, so
  // that a failure (too few frames left) is told and reported as before any run.
  const CalibrationState before = calibration_.State;
  const auto undo = [&] {
    calibration_.Observer = nullptr;
    restore.o = nullptr;
    calibration_.State = before;
    collector_ = std::make_unique<ReportCollector>();
  };
  try {
    return calibration_.Proceso(stack_, held, [&] {
      if (!held.Judged()) throw JudgeBefore{};
      show_report();
    });
  } catch (const StackAgain&) {
    undo();
    LeaveOutMarked(all_frames_ ? all_frames_->Frames() : figures.Records());
  } catch (...) {
    if (held.Judged()) throw;
    // Findings or a failure of the lists as given, which the reading before the run meets
    // as it would have: every frame is read first, and the run goes on the lists left.
    undo();
    all_frames_.reset();
    stack_ = inputs_;
    SelectFrames();
  }
  AttachCollector(true);
  restore.o = collector_.get();
  return calibration_.Proceso(stack_, progress, show_report);
}

RunOutputs::BiasSummary RunOutputs::BiasWork(const std::vector<FrameRecord>& frames) {
  if (plan_.bias_master)
    Produce(*plan_.bias_master,
            [&] { WriteMaster(*options_.masters_dir, calibration_, frames, true, &set_); });
  const CalibrationState& state = calibration_.State;
  const MasterGrid& grid = state.BiasMaster;
  if (!options_.Summaries() || grid.Empty() || grid.Width() != state.LastX + 1 ||
      grid.Height() != state.LastY + 1)
    return std::nullopt;
  // The bias frames' cosmic-ray hits, unless counted already when the master became final.
  if (!all_frames_) collector_->CountHitsEarly(true, frames, state);
  size_t stacked = 0;
  for (const FrameRecord& f : frames) stacked += f.is_bias;
  return BiasSummaryOf(grid, stacked);
}

MasterSummaries RunOutputs::MasterWork() {
  MasterSummaries masters;
  masters.bias = bias_work_.valid() ? bias_work_.get() : BiasWork(collector_->Frames());
  if (plan_.thermal_master)
    Produce(*plan_.thermal_master, [&] {
      WriteMaster(*options_.masters_dir, calibration_, collector_->Frames(), false, &set_);
    });
  if (!options_.Summaries()) return {};
  const HotRule hot = HotRuleOf(options_, calibration_.State);
  size_t n_bias = 0, n_dark = 0;
  for (const FrameRecord& f : collector_->Frames()) (f.is_bias ? n_bias : n_dark) += 1;
  masters.thermal =
      SummarizeMasters(calibration_.State, hot, /*bias=*/false, ThermalStep(n_bias, n_dark))
          .thermal;
  if (!all_frames_) collector_->CountHitsEarly(false, collector_->Frames(), calibration_.State);
  return masters;
}

// The real darks' comparison in a report: the comparison, the darks it left out and the
// list of the pixels that do not scale.
void RunOutputs::AddDarkCheck(RunReport& run) const {
  for (const std::string& skipped : dark_check_->skipped)
    run.notes.push_back("Dark real sin comparar: " + skipped);
  run.dark_check = dark_check_;
  if (plan_.non_scaling_list) run.non_scaling_file = plan_.non_scaling_list->path;
}

// Everything the run writes besides the dark files, named together before its last status
// text. A run stopped by its findings still gets its report: no stage decoded the frames
// then, so they are read here, once.
void RunOutputs::Finish(bool finished) {
  writing_ = true;
  MasterSummaries masters;
  if (finished) masters = master_work_.valid() ? master_work_.get() : MasterWork();
  if (!finished && options_.Report() && !all_frames_)
    collector_->ReadMissingFrames(inputs_.bias, inputs_.darks);
  // The real darks against the synthetic darks of their exposures, on the masters as they
  // are now: the run's last step before its files are named.
  if (finished && !options_.check_darks.empty()) {
    const std::optional<TemperatureTerm> term =
        CheckTemperatureTerm(options_, calibration_.State, note_);
    const PixelDigests known = DigestsOf(collector_->Frames());
    dark_check_ = CheckRealDarks(calibration_.State, stack_, options_.check_darks, check_progress_,
                                 term ? &*term : nullptr, &known);
    if (plan_.non_scaling_list)
      Produce(*plan_.non_scaling_list,
              [&] { WriteNonScalingPixels(plan_.non_scaling_list->path, *dark_check_, &set_); });
  }
  const bool hot = finished && plan_.hot_list && masters.thermal;
  if (dark_check_ && !(options_.Report() || hot))
    for (const std::string& d : dark_check_->duplicates)
      Note("Aviso: " + d + " (fuera de las cifras de ruido)");
  if (options_.Report() || hot) {
    RunReport run =
        BuildReport(*collector_, calibration_, std::move(masters),
                    finished ? kFinishedText : kStoppedByFindingsText, all_frames_.get());
    run.context = Context();
    if (finished)
      for (const std::string& alert : run.alerts) Note("Aviso: " + alert);
    for (const std::string& d : run.duplicates)
      Note("Aviso: " + d + " (fuera de las cifras de ruido)");
    if (hot) {
      Produce(*plan_.hot_list, [&] { WriteHotPixels(plan_.hot_list->path, *run.thermal, &set_); });
      run.hot_pixel_file = plan_.hot_list->path;
    }
    if (finished && options_.masters_dir) run.masters_dir = *options_.masters_dir;
    if (dark_check_) {
      AddDarkCheck(run);
    } else if (!options_.check_darks.empty()) {
      run.notes.push_back(
          "Los darks reales no se comparan: el proceso no llegó a hacer los masters");
    }
    WriteReportPages(run, nullptr);
  }
  set_.CommitAll();
  writing_ = false;
}

void RunOutputs::WriteReportPages(const RunReport& run, ProgressSink* progress) {
  for (const ReportPage& page : kReportPages) {
    const std::optional<PlannedFile>& file = plan_.*page.file;
    if (!file) continue;
    if (progress != nullptr) TellWriting(*progress, *file);
    Produce(*file, [&] { WriteTextFile(file->path, page.make(run), &set_); });
  }
}

void RunOutputs::WriteFailureReport(const std::string& failure) noexcept {
  // Folders that changed under the run (an output refused at its naming) get nothing more.
  if (!collector_ || !options_.Report() || set_.Refused()) return;
  try {
    if (master_work_.valid()) master_work_.wait();
    if (bias_work_.valid()) bias_work_.wait();
    // Whatever the failed run had opened of its set stays unnamed.
    set_.Drop();
    if (!all_frames_) collector_->ReadMissingFrames(inputs_.bias, inputs_.darks);
    RunReport run = BuildReport(*collector_, calibration_, {}, failure, all_frames_.get());
    run.context = Context();
    run.findings.push_back(failure);
    // Each page on its own, checked as the run's set is: what can be written is.
    const auto write = [this](const PlannedFile& file, const std::string& text) {
      try {
        OutputSet one;
        one.Guard(checks_);
        one.ToStandardOutput(options_.standard_output);
        WriteTextFile(file.path, text, &one);
        one.CommitAll();
      } catch (...) {
      }
    };
    for (const ReportPage& page : kReportPages)
      if (plan_.*page.file) write(*(plan_.*page.file), page.make(run));
  } catch (...) {
  }
}

RunMemory RunOutputs::Remember(const std::string& outcome) {
  // The work on the masters reads the collector: it ends first.
  if (master_work_.valid()) master_work_.wait();
  if (bias_work_.valid()) bias_work_.wait();
  if (collector_ && calibration_.Observer == collector_.get()) calibration_.Observer = nullptr;
  RunMemory memory;
  memory.started = started_;
  memory.outcome = outcome;
  memory.given = inputs_;
  memory.stacked = stack_;
  memory.dark_dir = dark_dir_;
  memory.provenance = options_.provenance;
  memory.reject_outliers = options_.reject_outliers;
  memory.stacked_frames = std::move(collector_);
  memory.all_frames = std::move(all_frames_);
  return memory;
}

namespace {

// Frames read again, each with the status text of a stacking stage's reading.
void ReadAgain(ReportCollector& into, const CalibrationInputs& lists, ProgressSink& progress) {
  for (const bool bias : {true, false}) {
    const std::vector<std::string>& list = bias ? lists.bias : lists.darks;
    for (size_t i = 0; i < list.size(); ++i) {
      progress.Status(StatusEvent::Reading(bias, list[i], i, list.size()));
      into.ReadFrame(bias, list[i]);
    }
  }
}

}  // namespace

std::vector<FrameRecord> RunOutputs::StackedFramesAfter(const RunMemory& last,
                                                        ProgressSink& progress) const {
  if (last.stacked_frames && Covers(*last.stacked_frames, last.stacked))
    return last.stacked_frames->Frames();
  ReportCollector headers;
  headers.HeadersOnly();
  ReadAgain(headers, last.stacked, progress);
  return headers.Frames();
}

RunReport RunOutputs::ReportAfter(const RunMemory& last, MasterSummaries summaries,
                                  ProgressSink& progress) {
  // The statistics the run kept of these very lists, or the frames read now.
  const ReportCollector* kept = nullptr;
  if (last.all_frames && last.given.bias == inputs_.bias && last.given.darks == inputs_.darks)
    kept = last.all_frames.get();
  collector_ = std::make_unique<ReportCollector>();
  if (kept == nullptr) {
    collector_->KeepSamples();
    collector_->KeepDigests();
    ReadAgain(*collector_, inputs_, progress);
  }
  const std::vector<DarkRecord> darks =
      last.stacked_frames ? last.stacked_frames->Darks() : std::vector<DarkRecord>();
  RunReport run = BuildReport(kept != nullptr ? *kept : *collector_, calibration_,
                              std::move(summaries), last.outcome, kept, &darks);
  RunContext context = Context();
  if (!last.started.empty()) {
    context.date = last.started;
    context.times = last.given.times;
    context.base_name = last.given.base_name;
    context.minimum_count = last.given.minimum_count;
    context.dark_dir = last.dark_dir;
    context.outputs.provenance = last.provenance;
    context.outputs.reject_outliers = last.reject_outliers;
  }
  run.context = std::move(context);
  if (plan_.hot_list && run.thermal) run.hot_pixel_file = plan_.hot_list->path;
  if (options_.masters_dir) run.masters_dir = *options_.masters_dir;
  if (dark_check_) AddDarkCheck(run);
  return run;
}

void RunOutputs::WriteAfter(const RunMemory& last, ProgressSink& progress) {
  const CalibrationState& state = calibration_.State;
  const bool masters = HasMasters(state);
  if ((plan_.bias_master || plan_.hot_list) && !masters)
    throw Exception("No hay masters que guardar: el último «Proceso» no los ha hecho");

  // The masters' files name the frames they were stacked from, and carry their headers.
  std::vector<FrameRecord> stacked;
  if (plan_.bias_master) stacked = StackedFramesAfter(last, progress);
  MasterSummaries summaries;
  if (masters && options_.Summaries()) {
    summaries.bias = BiasSummaryOf(state.BiasMaster, last.stacked.bias.size());
    summaries.thermal =
        SummarizeMasters(state, HotRuleOf(options_, state), /*bias=*/false,
                         ThermalStep(last.stacked.bias.size(), last.stacked.darks.size()))
            .thermal;
  }

  // Real darks against the synthetic darks of the last run's masters, as a finished run
  // with --check-darks compares them.
  if (!options_.check_darks.empty()) {
    if (!masters)
      throw Exception("No hay masters con que comparar: el último «Proceso» no los ha hecho");
    const std::optional<TemperatureTerm> term = CheckTemperatureTerm(options_, state, note_);
    dark_check_ = CheckRealDarks(
        state, last.stacked, options_.check_darks,
        [&progress](size_t i, size_t n, const std::string& file) {
          progress.Status(
              {StatusKind::kReadingDark, DarkCheckProgressText(i, n, file), file, i, n});
        },
        term ? &*term : nullptr);
  }

  writing_ = true;
  if (plan_.non_scaling_list && dark_check_) {
    TellWriting(progress, *plan_.non_scaling_list);
    Produce(*plan_.non_scaling_list,
            [&] { WriteNonScalingPixels(plan_.non_scaling_list->path, *dark_check_, &set_); });
  }
  if (plan_.bias_master) {
    TellWriting(progress, *plan_.bias_master);
    Produce(*plan_.bias_master,
            [&] { WriteMaster(*options_.masters_dir, calibration_, stacked, true, &set_); });
    TellWriting(progress, *plan_.thermal_master);
    Produce(*plan_.thermal_master,
            [&] { WriteMaster(*options_.masters_dir, calibration_, stacked, false, &set_); });
  }
  if (plan_.hot_list) {
    TellWriting(progress, *plan_.hot_list);
    Produce(*plan_.hot_list,
            [&] { WriteHotPixels(plan_.hot_list->path, *summaries.thermal, &set_); });
  }
  if (options_.Report()) {
    WriteReportPages(ReportAfter(last, std::move(summaries), progress), &progress);
  }
  set_.CommitAll();
  writing_ = false;
}

}  // namespace calibrella::report
