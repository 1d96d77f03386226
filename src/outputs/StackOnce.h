// What lets a run that rejects outliers read its frames once: the stacking's own reading
// gives every frame's figures, the outliers are judged once both kinds were read, and the
// masters are stacked again only when a frame is left out (RunOutputs::Proceso).
//
// Three pieces ride along "Proceso" for that:
// - FramesTee hands every frame the stages read to two listeners: the run's own collector
//   (the masters' files, provenance, the report) and the reader of every frame given;
// - FrameFigures is that reader when only the outliers' figures are wanted (with a report,
//   a ReportCollector is);
// - HeldProgress passes the status texts on to the front end, holding those of the
//   verification and the stacking, when asked, until the outliers are judged: what the
//   rejection tells comes first, as it does when the frames are read before the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/RunReport.h"
#include "calib/Calibration.h"
#include "calib/Progress.h"

namespace calibrella::report {

// Every call of the stages to both listeners (first may be null). The frames' pixels go to
// both; what is told of the dark series and of the run's end goes to first alone.
class FramesTee : public RunObserver {
 public:
  FramesTee(RunObserver* first, RunObserver* second) : first_(first), second_(second) {}

  void FrameStacked(bool is_bias, const std::string& path, const TPlaca& frame) override;
  bool WantsPixels() const override;
  bool TakesRows() const override;
  size_t RowsBegin(bool is_bias, size_t frames, size_t workers, uint16_t width,
                   uint16_t height) override;
  void RowsRead(size_t worker, size_t first, size_t count, uint32_t y0, uint32_t rows,
                const unsigned char* const* bytes, const uint16_t* offsets) override;
  void RowsEnd(bool ok) override;
  bool ReadsMastersOften() const override;
  void BeforeDarkSaved(TPlaca& frame, int32_t t, double scale) override;
  void DarkSaved(const std::string& path, int32_t t, double scale, uint64_t clamped_low,
                 uint64_t clamped_high) override;
  void RunEnding(bool finished) override;

 private:
  // Whether a listener takes the rows of frames read as streams.
  static bool Rows(const RunObserver* o) {
    return o != nullptr && o->WantsPixels() && o->TakesRows();
  }

  RunObserver* first_;
  RunObserver* second_;
  bool first_rows_ = false;  // for the stage reading now
  bool second_rows_ = false;
};

// The figures the outliers are judged by (FrameStats) of every frame the stages read as
// streams, and nothing else: each frame's stored values are counted as the file holds
// them, and the counts are turned into values (byte order, BZERO) once per frame, so the
// figures are those of the frame's decoded values. Records() holds one record a frame
// (file, kind, figures), in the order the stages hand them over.
class FrameFigures : public RunObserver {
 public:
  FrameFigures();
  ~FrameFigures() override;

  void FrameStacked(bool is_bias, const std::string& path, const TPlaca& frame) override;
  bool WantsPixels() const override { return true; }
  bool TakesRows() const override { return true; }
  size_t RowsBegin(bool is_bias, size_t frames, size_t workers, uint16_t width,
                   uint16_t height) override;
  void RowsRead(size_t worker, size_t first, size_t count, uint32_t y0, uint32_t rows,
                const unsigned char* const* bytes, const uint16_t* offsets) override;
  void RowsEnd(bool ok) override;

  std::vector<FrameRecord>& Records() { return records_; }

 private:
  struct Stage;
  std::unique_ptr<Stage> stage_;
  std::vector<std::vector<uint32_t>> counts_;   // a worker's: frames x 2 tables x 65536
  std::vector<std::vector<uint16_t>> offsets_;  // a worker's: each frame's BZERO
  size_t workers_ = 0;                          // of the stage reading now
  std::vector<FrameRecord> records_;
};

// Passes status texts and stages on to `to`. Before the dark series starts, judge() is
// called once; until then, with hold, nothing is passed on, and what was held goes on
// after judge() returns. A failure judge() raises leaves what was held unsaid.
class HeldProgress : public ProgressSink {
 public:
  HeldProgress(ProgressSink& to, bool hold, std::function<void()> judge)
      : to_(to), hold_(hold), judge_(std::move(judge)) {}

  void Status(const StatusEvent& event) override;
  void StageStarted(Stage stage) override;
  // judge() was called and returned.
  bool Judged() const { return judged_; }

 private:
  struct Held {
    bool is_stage;
    Stage stage;
    StatusEvent event;
  };
  ProgressSink& to_;
  bool hold_;
  std::function<void()> judge_;
  bool judged_ = false;
  std::vector<Held> held_;
};

}  // namespace calibrella::report
