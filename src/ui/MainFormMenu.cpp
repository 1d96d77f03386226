// The menu's commands of MainForm (ui/FormMenu.h) and "Proceso" with the options' outputs:
// everything here goes through the output plan of the command line (outputs/OutputPlan.h).
#include <filesystem>
#include <system_error>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/FolderNames.h"
#include "ui/FormMenu.h"
#include "ui/LastRun.h"
#include "ui/MainForm.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "analysis/Texts.h"
#include "outputs/LightsRun.h"
#include "outputs/OutputPlan.h"
#endif

namespace calibrella {

namespace menu {

const Item* Find(std::string_view name) {
  for (const Item& item : MainMenu())
    if (item.name == name) return &item;
  return nullptr;
}

}  // namespace menu

namespace {

// The texts of the status line at the end of the menu's commands.
constexpr char kDarkFolderText[] = "Carpeta de los darks: ";
constexpr char kReportDoneText[] = "Informe de calidad: ";
constexpr char kMastersDoneText[] = "Masters y p\xC3\xADxeles calientes guardados en ";
constexpr char kCheckDoneText[] = "Comprobaci\xC3\xB3n con darks reales: ";
constexpr char kNoMastersText[] =
    "No hay masters que guardar: el \xC3\xBAltimo \xC2\xAB"
    "Proceso\xC2\xBB no los ha hecho";
constexpr char kNoMastersToCheckText[] =
    "No hay masters con que comparar: el \xC3\xBAltimo \xC2\xAB"
    "Proceso\xC2\xBB no los ha hecho";
constexpr char kModelDoneText[] = "Modelo de la c\xC3\xA1mara: ";
constexpr char kModelFindingsText[] = "Modelo de la c\xC3\xA1mara no hecho por errores";
constexpr char kNoModelNorFramesText[] =
    "No hay modelo de la c\xC3\xA1mara ni fotogramas en las listas con que hacer los darks";
constexpr char kChooseMastersTitle[] = "Guardar masters y p\xC3\xADxeles calientes";
// The outcome a report made before any run shows.
constexpr char kNoRunText[] =
    "Sin \xC2\xAB"
    "Proceso\xC2\xBB en esta sesi\xC3\xB3n";

// The status line's last text of a menu command.
StatusEvent Done(const std::string& text) { return {StatusKind::kFinished, text, {}}; }

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(PathFromUtf8(path), ec);
}

#ifndef CALIBRELLA_WITH_REPORTS
[[noreturn]] void NoReports() {
  throw Exception("Esta versi\xC3\xB3n de Calibrella no tiene los informes");
}
#endif

}  // namespace

std::string LastRun::OutcomeText(Calibration::Outcome outcome) {
  return outcome == Calibration::Outcome::kFinished ? kFinishedText : kStoppedByFindingsText;
}

#ifdef CALIBRELLA_WITH_REPORTS
std::string LastRun::Now() { return report::UtcNowText(); }

std::unique_ptr<LastRun> LastRun::Plain(const CalibrationInputs& in, const std::string& dark_dir,
                                        const std::string& started, const std::string& outcome) {
  report::RunMemory memory;
  memory.started = started;
  memory.outcome = outcome;
  memory.given = in;
  memory.stacked = in;
  memory.dark_dir = dark_dir;
  return std::make_unique<LastRun>(std::move(memory));
}

const CalibrationInputs& LastRun::Given() const { return memory_.given; }
const std::string& LastRun::DarkDir() const { return memory_.dark_dir; }
#else
std::string LastRun::Now() { return std::string(); }

std::unique_ptr<LastRun> LastRun::Plain(const CalibrationInputs& in, const std::string& dark_dir,
                                        const std::string&, const std::string&) {
  return std::make_unique<LastRun>(in, dark_dir);
}

const CalibrationInputs& LastRun::Given() const { return given_; }
const std::string& LastRun::DarkDir() const { return dark_dir_; }
#endif

bool MainForm::HasFrames() const {
  return !view_.ListItems(FormList::kBias).empty() || !view_.ListItems(FormList::kDarks).empty();
}

bool MainForm::HasMasters() const {
#ifdef CALIBRELLA_WITH_REPORTS
  return masters_ready_ && last_run_ && report::HasMasters(engine_.State);
#else
  return false;
#endif
}

std::string MainForm::DarkFolder() const {
  const std::string dir = last_run_ ? last_run_->DarkDir() : program_dir_;
  const std::string base = last_run_ ? last_run_->Given().base_name : view_.EditText();
  const std::string folder = DirectoryOf(dir + base);
  return folder.empty() ? dir : folder;
}

namespace {

// A file beside the dark files: the base name and the suffix, the suffix without its "_"
// for an empty name.
std::string BesideDarks(const std::string& dir, const std::string& base, const char* suffix) {
  const std::string path = dir + base;
  const std::string folder = DirectoryOf(path);
  if (path.size() == folder.size()) return folder + (suffix + 1);  // no name of its own
  return path + suffix;
}

}  // namespace

std::string MainForm::BesideLastDarks(const char* suffix) const {
  return BesideDarks(last_run_ ? last_run_->DarkDir() : program_dir_,
                     last_run_ ? last_run_->Given().base_name : view_.EditText(), suffix);
}

std::string MainForm::ReportFile() const { return BesideLastDarks(kReportSuffix); }
std::string MainForm::CheckReportFile() const { return BesideLastDarks(kCheckReportSuffix); }
std::string MainForm::NonScalingFile() const { return BesideLastDarks(kNonScalingSuffix); }
std::string MainForm::ModelFile() const { return BesideLastDarks(kModelSuffix); }
std::string MainForm::ModelReportFile() const { return BesideLastDarks(kModelReportSuffix); }

bool MainForm::HasModelOrFrames() const { return !model_file_.empty() || HasFrames(); }

void MainForm::OpenDarkFolder() {
  const std::string folder = DarkFolder();
  if (folder == program_dir_) MakeFilesFolder();
  if (!IsFolder(folder)) throw Exception("No existe la carpeta " + folder);
  StatusLine().Status(Done(kDarkFolderText + folder));
  view_.OpenInSystem(folder);
}

#ifdef CALIBRELLA_WITH_REPORTS

namespace {

// The memory of a session without a run yet: the report still lists the frames.
report::RunMemory NoRun() {
  report::RunMemory memory;
  memory.outcome = kNoRunText;
  return memory;
}

}  // namespace

Calibration::Outcome MainForm::ProcesoWithOptions(const CalibrationInputs& in) {
  // The menu's check items turn the run's options on, as the command line's switches do.
  report::OutputOptions options;
  for (const menu::Item& item : menu::MainMenu())
    if (item.asks != nullptr) options.*item.asks->flag = options_.*item.option;
  report::RunOutputs outputs(options, in, engine_);
  Calibration::Outcome outcome;
  try {
    outputs.Prepare(program_dir_, {});
    // What the command line tells on its way (frames left out) is left to the report. The
    // outliers are judged from the run's own reading; the status line shows the run's texts
    // once they are, so that it never names a frame left out nor a stage of a run that
    // starts again without them.
    outputs.FindOutliersInRun(/*hold_status=*/true, /*keep_frames=*/true);
    outputs.Attach();
    outcome = outputs.Proceso(StatusLine(), [this] { ShowReport(); });
  } catch (...) {
    last_run_ = std::make_unique<LastRun>(outputs.Remember(FailureText(std::current_exception())));
    throw;
  }
  last_run_ = std::make_unique<LastRun>(outputs.Remember(LastRun::OutcomeText(outcome)));
  return outcome;
}

void MainForm::QualityReport() {
  const CalibrationInputs in = Inputs();
  report::OutputOptions options;
  options.report_html = ReportFile();
  report::RunOutputs outputs(options, in, engine_);
  const report::RunMemory last = last_run_ ? last_run_->Memory() : NoRun();
  outputs.Prepare(last_run_ ? last.dark_dir : program_dir_, {});
  outputs.WriteAfter(last, StatusLine());
  StatusLine().Status(Done(kReportDoneText + *options.report_html));
  view_.OpenInSystem(*options.report_html);
}

// Writes the outputs of `options` from the last run's masters, through the output plan; the
// frames the masters came from are inputs too, so none of them is overwritten.
void MainForm::WriteAfterLastRun(const report::OutputOptions& options) {
  const CalibrationInputs in = Inputs();
  report::RunOutputs outputs(options, in, engine_);
  const report::RunMemory& last = last_run_->Memory();
  std::vector<std::string> stacked = last.stacked.bias;
  stacked.insert(stacked.end(), last.stacked.darks.begin(), last.stacked.darks.end());
  outputs.Prepare(last.dark_dir, stacked);
  outputs.WriteAfter(last, StatusLine());
}

void MainForm::SaveMasters() {
  if (!HasMasters()) throw Exception(kNoMastersText);
  const std::string start = masters_folder_.empty() ? DarkFolder() : masters_folder_;
  const std::string chosen = view_.ChooseFolder(kChooseMastersTitle, start);
  if (chosen.empty()) return;  // cancelled: nothing is written
  // The folder as the writers take it, ending with a separator as the system writes it.
  const std::string folder = WithSeparator(chosen, SystemSeparator());
  masters_folder_ = folder;
  report::OutputOptions options;
  options.masters_dir = folder;
  options.hot_pixels = folder + kHotPixelsFile;
  WriteAfterLastRun(options);
  StatusLine().Status(Done(kMastersDoneText + folder));
}

void MainForm::CheckRealDarks() {
  if (!HasMasters()) throw Exception(kNoMastersToCheckText);
  const std::vector<std::string> files = view_.ChooseFiles();
  if (files.empty()) return;  // cancelled: nothing is read or written
  report::OutputOptions options;
  options.report_html = CheckReportFile();
  options.check_darks = files;
  options.check_darks_list = NonScalingFile();
  // The camera model made in this session predicts the real darks at another temperature.
  if (!model_file_.empty()) options.check_model = model_file_;
  WriteAfterLastRun(options);
  StatusLine().Status(Done(kCheckDoneText + *options.report_html));
  view_.OpenInSystem(*options.report_html);
}

void MainForm::MakeCameraModel() {
  const std::vector<std::string> files = view_.ChooseFiles();
  if (files.empty()) return;  // cancelled: nothing is read or written
  const std::string folder = DarkFolder();
  if (folder == program_dir_) MakeFilesFolder();
  const std::string model = ModelFile();
  const ErrorReport findings =
      lights::WriteCameraModel(lights::FrameFiles(files), model, ModelReportFile(), StatusLine());
  if (!findings.Empty()) {
    ShowReport(findings.Lines());
    StatusLine().Status(Done(kModelFindingsText));
    return;
  }
  model_file_ = model;
  StatusLine().Status(Done(kModelDoneText + model));
}

void MainForm::DarksForLights() {
  const std::vector<std::string> chosen = view_.ChooseFiles();
  if (chosen.empty()) return;  // cancelled: nothing is read or written
  lights::LightsRequest request;
  request.lights = lights::FrameFiles(chosen);
  if (!model_file_.empty()) {
    request.model = model_file_;
  } else {
    const CalibrationInputs in = Inputs();
    request.frames = in.bias;
    request.frames.insert(request.frames.end(), in.darks.begin(), in.darks.end());
    if (request.frames.empty()) throw Exception(kNoModelNorFramesText);
  }
  const std::string folder = DarkFolder();
  if (folder == program_dir_) MakeFilesFolder();
  request.out_dir = folder;
  lights::LightsRun run(request);
  run.Prepare(StatusLine());
  run.Write(StatusLine());
  StatusLine().Status(Done(lights::DecisionsSummary(run.Decision()) + " en " + folder));
}

#else

void MainForm::MakeCameraModel() { NoReports(); }
void MainForm::DarksForLights() { NoReports(); }
Calibration::Outcome MainForm::ProcesoWithOptions(const CalibrationInputs&) { NoReports(); }
void MainForm::CheckRealDarks() { NoReports(); }
void MainForm::QualityReport() { NoReports(); }
void MainForm::SaveMasters() { NoReports(); }

#endif

}  // namespace calibrella
