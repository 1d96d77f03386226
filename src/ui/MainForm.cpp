#include "ui/MainForm.h"

#include <clocale>
#include <cmath>
#include <new>
#include <optional>

#include "calib/TimesText.h"
#include "platform/Cp1252.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "ui/FormMenu.h"
#include "ui/LastRun.h"
#include "ui/ProgressGauge.h"
#include "ui/WindowHints.h"
#include "ui/WindowRules.h"

namespace calibrella {

namespace {

// The settings file's bytes as the box holds them: each line break a "\n".
std::string MemoTextOf(const std::string& file_bytes) {
  const std::string crlf = NormalizeLineBreaks(file_bytes);
  std::string text;
  text.reserve(crlf.size());
  for (size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    text += crlf[i];
  }
  return Cp1252ToUtf8(text);
}

std::string DefaultMemoText() {
  std::string text;
  for (const std::string& line : DefaultTimes()) text += line + "\n";
  return text;
}

}  // namespace

// The status line: each text replaces Label1's; the window handles what is waiting as the
// pacer says (every few dozen milliseconds, after the last text of each stage, and at the
// end of the command), so thousands of texts do not cost thousands of passes of the
// event loop. While a command's work is measured, the view also hears how far it has come,
// in steps of a thousandth.
class MainForm::StatusSink : public ProgressSink {
 public:
  static constexpr double kProgressSteps = 1000;

  explicit StatusSink(MainFormView& view) : view_(view) {}
  void Status(const StatusEvent& event) override {
    if (pacer_.RunBefore(event.kind)) RunEvents();
    view_.SetStatusText(event.text);
    if (const std::optional<double> done = gauge_ ? gauge_->Advance(event) : std::nullopt) {
      const double steps = std::floor(*done * kProgressSteps);
      if (steps != shown_steps_) {
        shown_steps_ = steps;
        view_.SetProgress(steps / kProgressSteps);
      }
    }
    if (pacer_.Shown(event.kind, EventPacer::Clock::now())) RunEvents();
  }
  // Measures the progress of the command's work from now on; none: no longer.
  void Measure(std::optional<ProgressGauge> gauge) {
    gauge_ = std::move(gauge);
    shown_steps_ = -1;
  }
  // The end of a command, or the report window about to cover the main window: the last
  // text is seen before anything else happens.
  void Finish() {
    if (pacer_.Pending()) RunEvents();
  }

 private:
  void RunEvents() {
    view_.ProcessEvents();
    pacer_.Ran(EventPacer::Clock::now());
  }

  MainFormView& view_;
  EventPacer pacer_;
  std::optional<ProgressGauge> gauge_;
  double shown_steps_ = -1;
};

// Keeps the user from changing the inputs or starting another command while one runs;
// everything comes back, with the keyboard focus, however the command ends.
class MainForm::RunLock {
 public:
  explicit RunLock(MainForm& form) : form_(form) {
    form_.running_ = true;
    form_.view_.LockInputs(true);
  }
  ~RunLock() {
    form_.status_->Measure(std::nullopt);
    form_.view_.LockInputs(false);
    form_.running_ = false;
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  MainForm& form_;
};

MainForm::MainForm(Calibration& engine, MainFormView& view, std::string program_dir,
                   const std::string& executable_path)
    : engine_(engine),
      view_(view),
      program_dir_(std::move(program_dir)),
      caption_(ApplicationTitle(executable_path)),
      status_(std::make_unique<StatusSink>(view)) {}

MainForm::~MainForm() = default;

std::string MainForm::FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return MessageText(EOutOfMemory().what());
  } catch (const std::exception& e) {
    return MessageText(e.what());
  } catch (...) {
    return "Unknown exception";
  }
}

ProgressSink& MainForm::StatusLine() { return *status_; }

void MainForm::OnCreate() {
  view_.SetMemoText(DefaultMemoText());
  Guarded([this] { FormCreate(); });
  // The menu's options, from a file of their own: the start-up steps above stay as they are.
  Guarded([this] { options_ = ReadOptionsFile(program_dir_ + kOptionsFile); });
}

void MainForm::FormCreate() {
  std::setlocale(LC_NUMERIC, "C");  // "." as the decimal point; our own conversions need no locale
  engine_.State.ProgramDir = program_dir_;
  const std::string settings = program_dir_ + kSettingsFile;
  if (FileExists(settings)) view_.SetMemoText(MemoTextOf(ReadSettingsFile(settings)));
  if (FileExists(program_dir_ + kMarkerFile)) view_.ShowExpertControls();
}

void MainForm::MakeFilesFolder() const {
  // A folder that cannot be made shows in the write itself, with the file's own text.
  MakeDirectories(program_dir_);
}

void MainForm::FormClose() {
  MakeFilesFolder();
  WriteSettingsFile(program_dir_ + kSettingsFile,
                    Utf8ToCp1252(NormalizeLineBreaks(view_.MemoText())));
}

bool MainForm::OnCloseRequest() {
  if (!settings_written_) {
    if (!Guarded([this] { FormClose(); })) {
      // The window stays open and the next close tries again, unless the user chooses to
      // leave without the list: with a settings file that cannot be written, the window
      // could otherwise never be closed.
      if (!view_.AskQuitWithoutSettings(caption_, kQuitWithoutSettingsText)) return false;
    }
    settings_written_ = true;
  }
  if (running_) return false;  // the command goes on to its end, then RunCommand closes
  settings_written_ = false;
  return true;
}

CalibrationInputs MainForm::Inputs() const {
  CalibrationInputs in;
  in.bias = view_.ListItems(FormList::kBias);
  in.darks = view_.ListItems(FormList::kDarks);
  in.times = SplitTimesText(view_.MemoText());
  in.base_name = view_.EditText();
  in.minimum_count = view_.CheckBoxChecked();
  return in;
}

template <class Command>
void MainForm::RunCommand(Command&& command) {
  if (running_) return;  // the command buttons are disabled while a command runs
  Guarded([&] {
    RunLock lock(*this);
    try {
      command();
    } catch (...) {
      status_->Finish();
      throw;
    }
    status_->Finish();
  });
  if (settings_written_) view_.CloseWindow();  // the window was closed while the command ran
}

void MainForm::PickFiles(FormList list) {
  Guarded([&] {
    const std::vector<std::string> names = view_.ChooseFiles();
    if (names.empty()) return;  // cancelled: the list stays as it was
    view_.SetListItems(list, names);
  });
}

CalibrationInputs MainForm::MeasuredInputs(std::initializer_list<Stage> stages) {
  CalibrationInputs in = Inputs();
  if (running_) status_->Measure(ProgressGauge(stages, in));
  return in;
}

void MainForm::ShowReport() {
  status_->Finish();  // the last text is on screen before the report covers the window
  view_.ShowReport(engine_.Report.Lines());
}

void MainForm::DropOnList(FormList list, const std::vector<std::string>& paths) {
  if (running_) return;  // the lists take no drop while a command reads them
  Guarded([&] {
    const std::vector<std::string> frames = DroppedFrames(paths);
    if (frames.empty()) return;  // nothing to take: the list stays as it was
    view_.SetListItems(list, frames);
  });
}

void MainForm::Button1Click() { PickFiles(FormList::kBias); }
void MainForm::Button3Click() { PickFiles(FormList::kDarks); }
void MainForm::Button4Click() {
  Guarded([this] { view_.SetMemoText(std::string()); });
}

void MainForm::Button2Click() {
  RunCommand([this] {
    MakeFilesFolder();
    masters_ready_ = false;
    const CalibrationInputs in = MeasuredInputs(
        {Stage::kVerifica, Stage::kMasterBias, Stage::kMasterTermico, Stage::kHaceDarks});
    Calibration::Outcome outcome;
    if (options_.AnyRunOption()) {
      outcome = ProcesoWithOptions(in);
    } else {
      // As it always ran: the lists and the texts are remembered, nothing else is gathered.
      const std::string started = LastRun::Now();
      try {
        outcome = engine_.Proceso(in, *status_, [this] { ShowReport(); });
      } catch (...) {
        last_run_ =
            LastRun::Plain(in, program_dir_, started, FailureText(std::current_exception()));
        throw;
      }
      last_run_ = LastRun::Plain(in, program_dir_, started, LastRun::OutcomeText(outcome));
    }
    masters_ready_ = outcome == Calibration::Outcome::kFinished;
    if (masters_ready_) view_.SetStatusTip(DarksFolderTip(DarkFolder()));
  });
}

void MainForm::Button5Click() {
  RunCommand([this] {
    engine_.VerificaCommand(MeasuredInputs({Stage::kVerifica}), *status_, [this] { ShowReport(); });
  });
}

void MainForm::Button6Click() {
  RunCommand([this] {
    masters_ready_ = false;  // the master bias changes under the thermal one
    MasterBias();
  });
}
void MainForm::Button7Click() {
  RunCommand([this] {
    masters_ready_ = false;
    const std::string started = LastRun::Now();
    MasterTermico();
    last_run_ = LastRun::Plain(Inputs(), program_dir_, started, StageName(Stage::kMasterTermico));
    masters_ready_ = true;
  });
}
void MainForm::Button8Click() {
  RunCommand([this] {
    MakeFilesFolder();
    const std::string base = view_.EditText();
    HaceDarks();
    const std::string folder = DirectoryOf(program_dir_ + base);
    view_.SetStatusTip(DarksFolderTip(folder.empty() ? program_dir_ : folder));
  });
}

void MainForm::Verifica() { engine_.Verifica(MeasuredInputs({Stage::kVerifica}), *status_); }
void MainForm::MasterBias() { engine_.MasterBias(MeasuredInputs({Stage::kMasterBias}), *status_); }
void MainForm::MasterTermico() {
  engine_.MasterTermico(MeasuredInputs({Stage::kMasterTermico}), *status_);
}
void MainForm::HaceDarks() { engine_.HaceDarks(MeasuredInputs({Stage::kHaceDarks}), *status_); }

bool MainForm::MenuEnabled(const menu::Item& item) const {
  if (running_ || item.kind == menu::Kind::kSeparator) return false;
  return item.enabled == nullptr || (this->*item.enabled)();
}

bool MainForm::MenuChecked(const menu::Item& item) const {
  return item.kind == menu::Kind::kCheck && options_.*item.option;
}

void MainForm::MenuChoose(const menu::Item& item) {
  if (!MenuEnabled(item)) return;  // as a disabled button: a choice that slipped through
  if (item.kind == menu::Kind::kCommand) {
    RunCommand([&] { (this->*item.command)(); });
    return;
  }
  // A check item: the option turns over once the file holds it.
  RunCommand([&] {
    WindowOptions next = options_;
    next.*item.option = !(options_.*item.option);
    MakeFilesFolder();
    WriteOptionsFile(program_dir_ + kOptionsFile, next);
    options_ = next;
  });
}

}  // namespace calibrella
