#include "outputs/StackOnce.h"

#include <algorithm>

namespace calibrella::report {

void FramesTee::FrameStacked(bool is_bias, const std::string& path, const TPlaca& frame) {
  if (first_ != nullptr) first_->FrameStacked(is_bias, path, frame);
  second_->FrameStacked(is_bias, path, frame);
}

bool FramesTee::WantsPixels() const {
  return (first_ != nullptr && first_->WantsPixels()) || second_->WantsPixels();
}

// The stages read streams for a listener that takes rows; a listener that wants whole
// frames would be handed headers alone, so both must take rows when either wants pixels.
bool FramesTee::TakesRows() const {
  const auto takes = [](const RunObserver* o) {
    return o == nullptr || !o->WantsPixels() || o->TakesRows();
  };
  return takes(first_) && takes(second_) && WantsPixels();
}

size_t FramesTee::RowsBegin(bool is_bias, size_t frames, size_t workers, uint16_t width,
                            uint16_t height) {
  first_rows_ = Rows(first_);
  second_rows_ = Rows(second_);
  size_t taken = workers;
  if (first_rows_)
    taken = std::min(taken, first_->RowsBegin(is_bias, frames, workers, width, height));
  if (second_rows_)
    taken = std::min(taken, second_->RowsBegin(is_bias, frames, workers, width, height));
  return std::max<size_t>(1, taken);
}

void FramesTee::RowsRead(size_t worker, size_t first, size_t count, uint32_t y0, uint32_t rows,
                         const unsigned char* const* bytes, const uint16_t* offsets) {
  if (first_rows_) first_->RowsRead(worker, first, count, y0, rows, bytes, offsets);
  if (second_rows_) second_->RowsRead(worker, first, count, y0, rows, bytes, offsets);
}

void FramesTee::RowsEnd(bool ok) {
  if (first_rows_) first_->RowsEnd(ok);
  if (second_rows_) second_->RowsEnd(ok);
  first_rows_ = second_rows_ = false;
}

bool FramesTee::ReadsMastersOften() const {
  return first_ != nullptr && first_->ReadsMastersOften();
}

void FramesTee::BeforeDarkSaved(TPlaca& frame, int32_t t, double scale) {
  if (first_ != nullptr) first_->BeforeDarkSaved(frame, t, scale);
}

void FramesTee::DarkSaved(const std::string& path, int32_t t, double scale, uint64_t clamped_low,
                          uint64_t clamped_high) {
  if (first_ != nullptr) first_->DarkSaved(path, t, scale, clamped_low, clamped_high);
}

void FramesTee::RunEnding(bool finished) {
  if (first_ != nullptr) first_->RunEnding(finished);
}

void HeldProgress::Status(const StatusEvent& event) {
  if (hold_ && !judged_) {
    held_.push_back({false, Stage::kVerifica, event});
    return;
  }
  to_.Status(event);
}

void HeldProgress::StageStarted(Stage stage) {
  if (!judged_ && stage == Stage::kHaceDarks) {
    judge_();
    judged_ = true;
    for (const Held& h : held_) {
      if (h.is_stage) {
        to_.StageStarted(h.stage);
      } else {
        to_.Status(h.event);
      }
    }
    held_.clear();
  }
  if (hold_ && !judged_) {
    held_.push_back({true, stage, {}});
    return;
  }
  to_.StageStarted(stage);
}

}  // namespace calibrella::report
