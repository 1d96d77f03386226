// The main window's behaviour, apart from drawing: one class that every window of the
// program (the Qt window on Linux, the native window on Windows) puts behind its controls.
//
// A click on "Proceso" travels like this: the toolkit's button calls Button2Click();
// RunCommand() takes the run lock (the view disables the inputs and the command buttons),
// Inputs() reads the two lists, the times, the name and the check box through the view,
// and Calibration::Proceso runs the stages with the status line as its ProgressSink: each
// text goes to the view's Label1, and the view's pending events run as EventPacer says, so
// the window repaints. With findings the view shows the error report window modally. A
// raised failure ends the command in the general error handler: the view's stop-icon
// message box with the failure's text and the application title.
//
// The menu (ui/FormMenu.h) goes the same way: the view draws the items, asks MenuEnabled()
// and MenuChecked() as it opens, and hands the chosen item to MenuChoose(), which runs its
// command under the run lock through the general error handler, with the status line as
// its progress. The commands that write files beside the dark series go through the output
// plan of the command line (outputs/OutputPlan.h); the check items' options stay in the
// options file (ui/WindowOptions.h) and make "Proceso" ask the plan for them. Without them
// "Proceso" runs exactly as before: nothing is gathered that was not asked for.
//
// Start and end: when the view has made its controls it calls OnCreate(), which runs
// FormCreate (decimal point, ProgramDir, the times from "tiempos.ini", the expert controls
// when "encasa.txt" exists) through the general error handler. The user's close request
// goes to OnCloseRequest(), which writes the settings file once (FormClose); a close
// during a command waits for its end, and then MainForm asks the view to close.
//
// The view is not owned and must outlive the MainForm; so must the engine. Everything runs
// on the window's one thread.
#pragma once

#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "calib/Calibration.h"
#include "ui/WindowOptions.h"

namespace calibrella {

namespace report {
struct OutputOptions;
}  // namespace report

namespace menu {
struct Item;
}
class LastRun;

// The two file lists of the main window.
enum class FormList {
  kBias,   // ListBox1, filled by "Bias..."
  kDarks,  // ListBox2, filled by "Dark..."
};

// Texts of the question asked when the settings file could not be written at close.
inline constexpr char kQuitWithoutSettingsText[] =
    "No se ha podido guardar la lista de tiempos.\n"
    "\xC2\xBF"
    "Cerrar de todos modos? Los tiempos no se guardar\xC3\xA1n.";
inline constexpr char kQuitButton[] = "Cerrar";  // closes without the settings
inline constexpr char kStayButton[] = "Volver";  // keeps the window open; the default button

// What a window toolkit provides to MainForm. Texts and paths are UTF-8. Only
// ChooseFiles() and SetMemoText() may raise; the general error handler shows the failure.
class MainFormView {
 public:
  virtual ~MainFormView() = default;

  // The items of ListBox1 (kBias) or ListBox2 (kDarks): full path names, in list order.
  virtual std::vector<std::string> ListItems(FormList list) const = 0;
  // Replaces the whole list.
  virtual void SetListItems(FormList list, const std::vector<std::string>& items) = 0;
  // Memo1's text with each line break a "\n" (a line separator typed into the box counts
  // as one); SetMemoText takes the same form. A box that cannot hold the text raises
  // EMemoCapacity ("Text exceeds memo capacity", platform/Errors.h) and keeps its text.
  virtual std::string MemoText() const = 0;
  virtual void SetMemoText(const std::string& text) = 0;
  // Edit1's text, exactly as typed.
  virtual std::string EditText() const = 0;
  // Whether CheckBox1 is checked.
  virtual bool CheckBoxChecked() const = 0;
  // Shows CheckBox1 and Button5..Button8 for the rest of the run.
  virtual void ShowExpertControls() = 0;
  // Replaces Label1's text. The view may put off sizing the label to its text until the
  // next ProcessEvents(): the window only looks at it then.
  virtual void SetStatusText(const std::string& text) = 0;
  // Label1's tooltip (ui/WindowHints.h): until a command has written dark files it is the
  // menu's hint, which the window sets on its background and labels as it makes them.
  virtual void SetStatusTip(const std::string& tip) { (void)tip; }
  // How far the running command has come, from 0 to 1 (ProgressGauge), given with the
  // status texts whenever the share has grown by a thousandth, and only while the inputs are
  // locked: LockInputs(false) ends the command's progress. The window itself shows nothing
  // of it; the Windows window puts it on its taskbar button. By default it is not shown.
  virtual void SetProgress(double done) { (void)done; }
  // Handles every pending window event (repaints, clicks, keys) and returns when none is
  // left; Label1 shows its latest text afterwards.
  virtual void ProcessEvents() = 0;
  // locked: disables ListBox1, ListBox2, Memo1, Edit1, CheckBox1 and every command button
  // (Button1..Button8), remembering which control had the keyboard focus. !locked: enables
  // them again and gives the focus back to that control when it can take it.
  virtual void LockInputs(bool locked) = 0;
  // Opens the multi-select file-open dialog modally. The chosen full path names in the
  // dialog's order; empty when the user cancelled.
  virtual std::vector<std::string> ChooseFiles() = 0;
  // Shows the error report window modally with these lines (empty lines included);
  // returns when the user has closed it.
  virtual void ShowReport(const std::vector<std::string>& lines) = 0;
  // The general error handler's box: modal, stop icon, one OK button, `caption` as title.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  // Asks kQuitWithoutSettingsText with the buttons kQuitButton and kStayButton (the
  // default, also taken by Escape); true when the user chose kQuitButton.
  virtual bool AskQuitWithoutSettings(const std::string& caption, const std::string& text) = 0;
  // The folder chooser: modal, with `title`, opening in the folder `start`. The chosen
  // folder's full path; empty when the user cancelled.
  virtual std::string ChooseFolder(const std::string& title, const std::string& start) = 0;
  // Opens `path` as the desktop does on a double click: a folder in the file manager, an
  // HTML page in the default browser. Raises a failure when the system cannot.
  virtual void OpenInSystem(const std::string& path) = 0;
  // Closes the window as a user's close would, at the end of a command during which the
  // user asked to close. The view may call OnCloseRequest() again, which then agrees
  // without writing the settings a second time, or close the window straight away.
  virtual void CloseWindow() = 0;
};

class MainForm {
 public:
  // `program_dir` is the folder of the program's files, ending with a separator (the
  // executable's own folder, or the user's data folder: FilesFolder in ui/WindowRules.h);
  // it is made when a file is first written into it. `executable_path` gives the
  // application title of the message boxes (ApplicationTitle in ui/WindowRules.h).
  MainForm(Calibration& engine, MainFormView& view, std::string program_dir,
           const std::string& executable_path);
  ~MainForm();
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  // The window has made its controls: puts the 14 default times into Memo1, then runs
  // FormCreate through the general error handler. A failure ends the start-up steps but
  // not the start.
  void OnCreate();
  // The user asks to close the window. True: close it now. False: keep it open, because
  // the settings file could not be written and the user chose to stay (the next request
  // tries again), or because a command runs (the settings are written at once and the
  // window closes through the view's CloseWindow() when the command ends).
  bool OnCloseRequest();

  // The start-up steps, raising their failures: "." as the decimal point, ProgramDir, the
  // times from "tiempos.ini" when it exists as a file (Windows-1252; CR LF, CR and LF are
  // each a line break), then the expert controls when "encasa.txt" exists as a file.
  void FormCreate();
  // Writes Memo1's text to "tiempos.ini" (Windows-1252, CR LF), replacing the file whole,
  // making the files folder first when it is missing. Raises "Cannot create file %s" or
  // "Stream write error", leaving the old file as it was.
  void FormClose();

  // The click handlers; none raises.
  void Button1Click();  // "Bias...": picks the bias list
  void Button2Click();  // "Proceso": the calibration run
  void Button3Click();  // "Dark...": picks the dark list
  void Button4Click();  // "Borrar": empties the exposure-time list
  void Button5Click();  // "Verifica" (expert)
  void Button6Click();  // "Master Bias" (expert)
  void Button7Click();  // "Master Térmico" (expert)
  void Button8Click();  // "Hace Darks" (expert)

  // Files and folders dropped on ListBox1 (kBias) or ListBox2 (kDarks), full paths: the
  // list becomes what they give (DroppedFrames in ui/WindowHints.h), replaced whole as a
  // new choice in the dialog replaces it. A drop that gives no name, or one while a command
  // runs, changes nothing. Raises nothing.
  void DropOnList(FormList list, const std::vector<std::string>& paths);

  // The menu (ui/FormMenu.h): whether an item can be chosen now (never while a command
  // runs), whether a check item is checked, and choosing it: its command, or its option
  // turned over and kept in the options file. MenuChoose raises nothing.
  bool MenuEnabled(const menu::Item& item) const;
  bool MenuChecked(const menu::Item& item) const;
  void MenuChoose(const menu::Item& item);

  // The menu's commands, raising their failures (MenuChoose runs them under the run lock
  // through the general error handler).
  // "Abrir la carpeta de los darks": DarkFolder() in the file manager, made first when it
  // is the files folder and missing.
  void OpenDarkFolder();
  // "Informe de calidad…": the HTML report of the lists as they stand and of the masters
  // of the last run, written to ReportFile() and opened in the browser.
  void QualityReport();
  // "Guardar masters y píxeles calientes…": a folder chooser, then the masters and the
  // hot-pixel list with its mask (kHotPixelsFile) into the chosen folder, as --masters and
  // --hot-pixels write them.
  void SaveMasters();
  // "Comprobar con darks reales…": the file dialog of the lists, then the chosen real darks
  // against the synthetic darks of their exposures made from the last run's masters, as
  // --check-darks compares them: the report with that comparison written to
  // CheckReportFile() and opened, the pixels that do not scale listed beside it
  // (kNonScalingSuffix, with its mask).
  void CheckRealDarks();
  // The rules that enable them: a frame in either list; masters of the last run.
  bool HasFrames() const;
  bool HasMasters() const;
  // The folder the last run wrote its dark files into, or the next run would when none has
  // run: the files folder with the base name's own folder, ending with a separator.
  std::string DarkFolder() const;
  // The quality report's file, beside those dark files: the base name and "_informe.html"
  // (dk_informe.html), "informe.html" for an empty name.
  std::string ReportFile() const;
  // The same with "_comprobacion.html" (dk_comprobacion.html), and the list of the pixels
  // that do not scale with "_no_escalan.lst".
  std::string CheckReportFile() const;
  std::string NonScalingFile() const;
  // The options of the menu's check items as they stand.
  const WindowOptions& Options() const { return options_; }

  // The stages on the window's current inputs, raising their failures.
  void Verifica();
  void MasterBias();
  void MasterTermico();
  void HaceDarks();

  // The calibration inputs as the controls hold them now.
  CalibrationInputs Inputs() const;
  // True while a command runs.
  bool Running() const { return running_; }
  const std::string& ProgramDir() const { return program_dir_; }
  // The caption of the program's message boxes.
  const std::string& Caption() const { return caption_; }
  // The status line as the stages see it (paced pending-event processing included).
  ProgressSink& StatusLine();

  // Runs `command` through the general error handler: a raised failure is shown in the
  // view's error box and ends it. True when it ran to its end.
  template <class Command>
  bool Guarded(Command&& command) {
    std::string text;
    try {
      command();
      return true;
    } catch (...) {
      text = FailureText(std::current_exception());
    }
    view_.ShowError(caption_, text);
    return false;
  }

  // The message text of a raised failure: its what() (the platform's text, "Out of
  // memory" for an exhausted heap) with the closing "." rule of MessageText();
  // "Unknown exception" for anything that is not a std::exception.
  static std::string FailureText(std::exception_ptr failure);

  // The settings file and the marker file, in ProgramDir.
  static constexpr char kSettingsFile[] = "tiempos.ini";
  static constexpr char kMarkerFile[] = "encasa.txt";
  // The hot-pixel list that "Guardar masters y píxeles calientes…" writes (its mask beside
  // it, hot_pixels_mask.fit).
  static constexpr char kHotPixelsFile[] = "hot_pixels.lst";
  static constexpr char kReportSuffix[] = "_informe.html";
  static constexpr char kCheckReportSuffix[] = "_comprobacion.html";
  static constexpr char kNonScalingSuffix[] = "_no_escalan.lst";

 private:
  // The file of the given suffix beside the dark files of the last run (of the window's
  // base name and the program's folder before any).
  std::string BesideLastDarks(const char* suffix) const;
  class StatusSink;
  class RunLock;

  // Writes the outputs of `options` from the last run's masters, as a later part of it.
  void WriteAfterLastRun(const report::OutputOptions& options);

  // Runs a command with the run lock held, through the general error handler; finishes
  // a close that came during the command. Does nothing while another command runs.
  template <class Command>
  void RunCommand(Command&& command);
  void PickFiles(FormList list);
  // The inputs as the controls hold them now, with the status line measuring the progress
  // of a command that runs `stages` on them (until the run lock is let go).
  CalibrationInputs MeasuredInputs(std::initializer_list<Stage> stages);
  void ShowReport();
  void MakeFilesFolder() const;
  // "Proceso" with the options' outputs (outputs/OutputPlan.h); raises its failures.
  Calibration::Outcome ProcesoWithOptions(const CalibrationInputs& in);
  // What a command that stacks or writes darks leaves for the menu's commands.
  void RememberRun(const CalibrationInputs& in, const std::string& outcome);

  Calibration& engine_;
  MainFormView& view_;
  const std::string program_dir_;
  const std::string caption_;
  std::unique_ptr<StatusSink> status_;
  bool running_ = false;
  bool settings_written_ = false;  // by a close that waits for the running command
  WindowOptions options_;
  std::unique_ptr<LastRun> last_run_;  // null until a command stacks or writes darks
  bool masters_ready_ = false;         // the masters of last_run_'s lists are complete
  std::string masters_folder_;         // the last folder chosen for the masters
};

}  // namespace calibrella
