// What a run writes besides the dark files, decided once from the options a front end
// gives (the command line, or a window's menu), and the work that writes it.
//
// A front end fills OutputOptions (analysis/OutputOptions.h, from the option table
// outputs/OptionTable.h) and makes a RunOutputs beside its Calibration:
// Prepare() checks every output path before anything is read (outputs/OutputSet.h), makes
// the folders and holds them for this run; Attach() puts the collector on the calibration
// so that the statistics ride along the stages; when "Proceso" reaches its end the files
// are written and named together, before its last status text. After a failure of the
// run, WriteFailureReport() still writes a requested report, with the failure in it.
//
// With reject_outliers, the outliers are left out of the lists the run stacks: the front
// end runs "Proceso" through Proceso(), on StackInputs(), not on its own inputs. With
// FindOutliersInRun() the frames are judged from the stacking's own reading, once both
// kinds were read, and stacked again only when a frame is left out; else Attach() reads
// every frame before the run. What the user should read on the way (frames left out;
// outliers that were stacked, and what they changed) goes to the OnNote() callback, one
// sentence a call, before the run's last status text.
//
// A window asks for some outputs after its run, from its menu: the run leaves a RunMemory
// (Remember(), or a plain one made by the window for a run without outputs), and a later
// RunOutputs with the outputs asked for writes them from the masters the calibration
// holds (WriteAfter()), through the same plan, checks and named-together set.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/DarkCheck.h"
#include "analysis/MasterStats.h"
#include "analysis/OutputOptions.h"
#include "analysis/RunReport.h"
#include "calib/Calibration.h"
#include "outputs/OutputSet.h"
#include "platform/DirAccess.h"

namespace calibrella::report {

// The files of the outputs, in the order they are named at the end of a run.
struct OutputPlan {
  std::optional<PlannedFile> bias_master, thermal_master, hot_list, hot_mask, json, html;
  std::optional<PlannedFile> non_scaling_list, non_scaling_mask;

  explicit OutputPlan(const OutputOptions& options);
  std::vector<PlannedFile> Files() const;
};

// The temperature term the real darks' check predicts the darks at another temperature
// with: the doubling temperature given (check_doubling_temperature), else the camera model
// file's (check_model: its populations' and pixels' own doubling temperatures) when it is of
// the masters' size; none without either, or for a model of another size (then said in
// note). Raises a failure when the model file does not read as one.
std::optional<TemperatureTerm> CheckTemperatureTerm(
    const OutputOptions& options, const CalibrationState& state,
    const std::function<void(const std::string&)>& note = {});

// What a run leaves for the outputs a front end asks for after it (a window's menu): how
// it was asked for, how it ended, and the frames' records it gathered, if any. A run
// without outputs gathers nothing: its memory holds the lists and the texts alone.
struct RunMemory {
  std::string started;        // UTC, when the run began (UtcNowText)
  std::string outcome;        // its last status text, or the text of its failure
  CalibrationInputs given;    // the lists as given
  CalibrationInputs stacked;  // the lists the masters were stacked from
  std::string dark_dir;       // where the dark files went
  bool provenance = false;
  bool reject_outliers = false;
  // The frames stacked (their headers at least) and the dark files written, when the run
  // had a collector.
  std::shared_ptr<const ReportCollector> stacked_frames;
  // Every frame given, with statistics and samples: a run that rejected outliers.
  std::shared_ptr<const ReportCollector> all_frames;
};

// Both masters are there at the frame size the verification recorded.
bool HasMasters(const CalibrationState& state);

class RunOutputs {
 public:
  RunOutputs(const OutputOptions& options, const CalibrationInputs& inputs,
             Calibration& calibration);
  // Waits for the work on the masters before anything it uses goes.
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  const OutputPlan& Plan() const { return plan_; }
  // The sentences a front end shows beside its status texts (a window may leave them to
  // the report). Set before Attach().
  void OnNote(std::function<void(const std::string&)> note) { note_ = std::move(note); }
  // Told before each real dark of check_darks is read (a long step at the end of the run).
  void OnCheckProgress(DarkCheckProgress progress) { check_progress_ = std::move(progress); }
  // After a run that finished with check_darks: the comparison (none before, or when the
  // run stopped by its findings).
  const std::optional<DarkCheck>& DarkCheckResult() const { return dark_check_; }
  // The inputs "Proceso" runs on: the front end's, less the frames left out as outliers.
  const CalibrationInputs& StackInputs() const { return stack_; }

  // Before anything is read: no output (the dark files in dark_dir included) may be an
  // input (the frames and extra_inputs, such as a times file) or another output; the
  // folders are made (dark_dir's too) and held for this run, and every file besides the
  // dark files is found writable where it goes. Raises a failure naming the file.
  void Prepare(const std::string& dark_dir, const std::vector<std::string>& extra_inputs);
  // Puts the collector on the calibration when an output needs one. With reject_outliers
  // and without FindOutliersInRun(), reads every frame first and leaves the outliers out of
  // StackInputs(); raises a failure when fewer than kMinimumStack frames of a kind would
  // remain (the report, when asked for, can still be written by WriteFailureReport).
  void Attach();
  // Set before Attach(): with reject_outliers, the outliers are found in the run's own
  // reading of the frames rather than by reading every frame before it, when the front end
  // runs "Proceso" through Proceso() below. hold_status: the status texts of the
  // verification and the stacking reach `progress` once the outliers are judged, after what
  // the rejection tells (OnNote), as they come when the frames are read beforehand.
  // keep_frames: the run's memory (Remember()) keeps every frame's statistics and samples,
  // for a report asked for after the run; else only a report or a hot list of this run has
  // them gathered.
  void FindOutliersInRun(bool hold_status, bool keep_frames) {
    outliers_in_run_ = true;
    hold_status_ = hold_status;
    keep_frames_ = keep_frames;
  }
  // "Proceso" on StackInputs(), after Attach(). With FindOutliersInRun and outliers to
  // judge, the frames' figures come from the stacking's own reading; when a frame is left
  // out, the run starts again on the frames left (the frames are read once more then) and
  // StackInputs() changes; the failure Attach() raises for too few frames left is raised
  // here, before anything is written.
  Calibration::Outcome Proceso(ProgressSink& progress, const std::function<void()>& show_report);
  // True while the files are being written at the end of the run: a failure then names
  // its own file, not a stage's.
  bool Writing() const { return writing_; }
  // After a failure of the run: the report, when one was asked for, with the failure in
  // its findings. What cannot be written is left; the failure being told matters more.
  void WriteFailureReport(const std::string& failure) noexcept;

  // After the run (finished, stopped by its findings, or failed with `outcome` as its
  // text): what it leaves for outputs asked for later. The collector leaves the
  // calibration.
  RunMemory Remember(const std::string& outcome);

  // Instead of a run, for outputs asked for after one (a window's menu): writes the
  // planned files, named together, from the masters the calibration holds and what
  // `last` remembers of the run that made them. The report lists the inputs' frames, read
  // again (each with its "LEYENDO" status text) unless `last` kept their statistics; the
  // masters' files take their frames' headers from `last`, or read them again. Call
  // Prepare() first. Raises a failure when the masters' files or the hot list are asked
  // for and the calibration holds no masters.
  void WriteAfter(const RunMemory& last, ProgressSink& progress);

 private:
  using BiasSummary = std::optional<MasterSummary>;
  BiasSummary BiasWork(const std::vector<FrameRecord>& frames);
  MasterSummaries MasterWork();
  void Finish(bool finished);
  void AddDarkCheck(RunReport& run) const;
  RunContext Context() const;
  // WriteAfter's steps: the records of the frames the masters came from, and the report.
  std::vector<FrameRecord> StackedFramesAfter(const RunMemory& last, ProgressSink& progress) const;
  RunReport ReportAfter(const RunMemory& last, MasterSummaries summaries, ProgressSink& progress);
  // The report's pages, with the rest of the set; progress, when given, is told each one.
  void WriteReportPages(const RunReport& run, ProgressSink* progress);
  void SelectFrames();
  // Whether the outliers are looked for at all (SelectFrames).
  bool RejectionApplies() const;
  // The lists to stack from the frames' records (every frame given, the outliers flagged
  // as rejected), and what the user is told of them; raises the failure for too few frames
  // left.
  void LeaveOutMarked(const std::vector<FrameRecord>& frames);
  // The run's collector, put on the calibration (Attach()); early_bias: the master bias's
  // work starts once the first dark frame is stacked.
  void AttachCollector(bool early_bias);
  bool PassesVerification() const;
  // A planned file named "-" where the front end takes standard output.
  bool ToStandardOutput(const std::string& path) const {
    return options_.standard_output && IsStandardOutput(path);
  }
  void Note(const std::string& text) {
    if (note_) note_(text);
  }

  const OutputOptions& options_;
  const CalibrationInputs& inputs_;
  Calibration& calibration_;
  OutputPlan plan_;
  OutputSet set_;
  std::shared_ptr<const OutputChecks> checks_;  // from Prepare()
  FolderLocks locks_;
  bool writing_ = false;
  CalibrationInputs stack_;
  std::string dark_dir_;
  std::string started_;  // UTC
  std::function<void(const std::string&)> note_;
  DarkCheckProgress check_progress_;
  std::optional<DarkCheck> dark_check_;
  std::unique_ptr<ReportCollector> collector_;
  // Every frame given, read before a run that rejects outliers.
  std::unique_ptr<ReportCollector> all_frames_;
  bool outliers_in_run_ = false;  // FindOutliersInRun
  bool hold_status_ = false;
  bool keep_frames_ = false;
  bool judge_in_run_ = false;  // Attach() left the outliers to Proceso()
  std::future<BiasSummary> bias_work_;
  std::future<MasterSummaries> master_work_;
};

// The dark files the times give (entries that do not read are left to the series).
std::vector<PlannedFile> PlannedDarks(const CalibrationInputs& in, const std::string& dir);

}  // namespace calibrella::report
