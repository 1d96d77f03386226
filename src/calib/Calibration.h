// The calibration stages, without any window.
//
// A user's "Proceso" travels like this: the window (or the command-line tool) gathers its
// controls into a CalibrationInputs value and calls Calibration::Proceso with a
// ProgressSink. Verifica checks the settings and every frame and fills the ErrorReport;
// when the report stays empty, MasterBias and MasterTermico stack the frames into the two
// masters held in CalibrationState, and HaceDarks writes one synthetic dark frame per
// exposure time into State.ProgramDir. Every status-line text goes through the sink,
// which also lets pending window work run (the window repaints during long stages).
//
// Failures: findings are lines of the report; everything else is raised as an exception
// of platform/Errors.h and ends the command; what was done before stays done.
// The inputs are read when a command starts and must not change while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calib/MasterGrid.h"
#include "calib/Progress.h"
#include "calib/VerifiedFrames.h"
#include "platform/Buffer.h"

namespace calibrella {

// What the stages read from the main window.
struct CalibrationInputs {
  std::vector<std::string> bias;   // bias frame paths, in list order
  std::vector<std::string> darks;  // dark frame paths, in list order
  std::vector<std::string> times;  // exposure-time entries, one per line, exactly as typed
  std::string base_name;           // base name of the synthetic dark files
  bool minimum_count = true;       // each list must hold at least 10 names
};

// The 14 exposure times the program starts with.
const std::vector<std::string>& DefaultTimes();

// An ordered list of text lines; an empty line counts as a line.
class ErrorReport {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  bool Empty() const { return lines_.empty(); }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class TPlaca;

// Optional listener for tools that describe a run (reports, master files, provenance).
// Every call has an empty default; the stages call it only when one is attached, and a
// listener never changes what the stages compute or write unless it edits the frame it
// is handed before saving.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A frame of a stacking stage, read, decoded and accepted (bias when is_bias, else
  // dark), in list order, just before it goes into the statistics; frames read in one
  // batch are told once all of them were accepted.
  virtual void FrameStacked(bool is_bias, const std::string& path, const TPlaca& frame) {
    (void)is_bias, (void)path, (void)frame;
  }
  // Whether FrameStacked looks at the frame's pixels. A listener that needs only the
  // header and the size lets the stages read the frames as a stream, without ever
  // holding a whole frame: it is then handed the frame's header with its size, and no
  // pixels, once the file is open and accepted.
  virtual bool WantsPixels() const { return true; }
  // Whether a listener that wants pixels takes them as rows of frames read as streams
  // (RowsBegin, RowsRead, RowsEnd) in place of whole frames: the stages of "Proceso", whose
  // frames are all of the run's size, then read them as streams all the same, and
  // FrameStacked is handed headers without pixels.
  virtual bool TakesRows() const { return false; }
  // A stage that reads streams for such a listener is about to open its `frames` files of
  // width x height; `workers` threads will hand it their rows. It answers how many of them
  // it takes (at least 1), for the memory each costs it.
  virtual size_t RowsBegin(bool is_bias, size_t frames, size_t workers, uint16_t width,
                           uint16_t height) {
    (void)is_bias, (void)frames, (void)width, (void)height;
    return workers;
  }
  // Rows [y0, y0 + rows) of the frames [first, first + count) of the stage's list (count
  // of 1, 2 or 4, first a multiple of count), as the files hold them: bytes[j] the stored
  // values of frame first + j, big-endian, x fastest, to which offsets[j] (BZERO modulo
  // 65536) is added. Every row of every frame comes once, in no set order, on the thread
  // of worker `worker` (below the number RowsBegin answered), never at once for one worker.
  virtual void RowsRead(size_t worker, size_t first, size_t count, uint32_t y0, uint32_t rows,
                        const unsigned char* const* bytes, const uint16_t* offsets) {
    (void)worker, (void)first, (void)count, (void)y0, (void)rows, (void)bytes, (void)offsets;
  }
  // Every row of the stage's frames was handed over (ok), or the stage stopped before
  // (not ok); on the stage's thread.
  virtual void RowsEnd(bool ok) { (void)ok; }
  // Whether the listener reads the masters' values many times (a report's statistics): the
  // dark series then holds the thermal master's values as doubles, formed once, instead of
  // as the sums they come from (twice its memory).
  virtual bool ReadsMastersOften() const { return false; }
  // The dark series is about to save the frame for time t (scale r = t / DarkExposure):
  // `frame` holds the file's header, with EXPOSURE and EXPTIME already set, and its size,
  // without pixels (they go to the file a band at a time). The listener may add header
  // cards.
  virtual void BeforeDarkSaved(TPlaca& frame, int32_t t, double scale) {
    (void)frame, (void)t, (void)scale;
  }
  // A dark file was written: pixels whose value fell below 0 or above 65535 and were held
  // at those limits.
  virtual void DarkSaved(const std::string& path, int32_t t, double scale, uint64_t clamped_low,
                         uint64_t clamped_high) {
    (void)path, (void)t, (void)scale, (void)clamped_low, (void)clamped_high;
  }
  // "Proceso" has done what it does (every stage, or the verification whose findings stop
  // it: finished false) and is about to set its last status text. A failure raised here
  // ends the command as a stage's would, before that text: the run's other outputs are
  // written here, so that the last status text comes after the last file.
  virtual void RunEnding(bool finished) { (void)finished; }
};

// What the stages hand on to each other, for the whole run of the program.
struct CalibrationState {
  std::string ProgramDir;  // where the dark files go; ends with "/"
  MasterGrid BiasMaster;
  MasterGrid ThermalMaster;
  int32_t LastX = 0;
  int32_t LastY = 0;
  double DarkExposure = 0;
};

// The dark files' names of a run in `dir` (for the times that give one), each with the
// name it leads to then: its links followed, as a writer follows them.
using DarkNames = std::vector<std::pair<std::string, std::string>>;
DarkNames DarkNamesOf(const CalibrationInputs& in, const std::string& dir);

// Running statistics of the stacking stages, kept for reuse between stages.
struct StackWorkspace;

class Calibration {
 public:
  Calibration();
  ~Calibration();
  Calibration(const Calibration&) = delete;
  Calibration& operator=(const Calibration&) = delete;

  CalibrationState State;
  ErrorReport Report;
  RunObserver* Observer = nullptr;  // not owned; may stay null

  void Verifica(const CalibrationInputs& in, ProgressSink& progress);
  void MasterBias(const CalibrationInputs& in, ProgressSink& progress);
  void MasterTermico(const CalibrationInputs& in, ProgressSink& progress);
  void HaceDarks(const CalibrationInputs& in, ProgressSink& progress);

  enum class Outcome { kFinished, kFindings };
  // The whole run: Verifica; with findings, show_report() is called and the status line
  // reads "Proceso no terminado por errores"; otherwise the three stages run and it reads
  // "Proceso finalizado".
  Outcome Proceso(const CalibrationInputs& in, ProgressSink& progress,
                  const std::function<void()>& show_report);
  // The expert "Verifica" command: shows the report only when it holds a line.
  void VerificaCommand(const CalibrationInputs& in, ProgressSink& progress,
                       const std::function<void()>& show_report);

  // Memory the commands hold for their own work beyond the masters (frame readers, the
  // stacking's statistics), in bytes: none once a command has ended.
  uint64_t WorkingMemoryBytes() const;

 private:
  // Held by every command while it runs: when the outermost one ends, on every path, the
  // frame objects and the stacking's statistics it used are released, as frame objects are
  // when a command ends; only the masters stay. Stages within one "Proceso" share them.
  class CommandScope {
   public:
    explicit CommandScope(Calibration& c) : c_(c) { ++c_.command_depth_; }
    ~CommandScope() {
      if (--c_.command_depth_ == 0) c_.ReleaseWorkingMemory();
    }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

   private:
    Calibration& c_;
  };
  void ReleaseWorkingMemory();
  int command_depth_ = 0;

  // Within "Proceso" only: raises a failure naming path unless frame was just read from
  // the file the verification read at that position of its list, unchanged. Outside a
  // run, nothing.
  void CheckVerified(FrameList list, size_t index, const std::string& path,
                     const TPlaca& frame) const;

  // The two frame objects the stages share, kept with their memory from one stage to the
  // next: the readers of the stacking stages (one reads ahead) and the template of the
  // dark series with its second frame (one is written while the other is worked out).
  TPlaca& Frame(int i);

  std::unique_ptr<StackWorkspace> workspace_;
  std::unique_ptr<TPlaca> frames_[2];
  VerifiedFrames* verified_ = nullptr;     // the running "Proceso"'s, while it runs
  const DarkNames* dark_names_ = nullptr;  // where they led when that "Proceso" began
};

}  // namespace calibrella
