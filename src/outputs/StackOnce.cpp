#include "outputs/StackOnce.h"

#include <algorithm>
#include <cstring>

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

// ---- FrameFigures ----

namespace {

constexpr size_t kBins = 65536;
// The workers' counts of a stage together, at most: 256 KB a frame and a worker.
constexpr uint64_t kFiguresRoom = uint64_t{256} << 20;

// One table of counts: 65536 bins, and a pad so that the next table's bins do not share
// their place in the cache (and in its 4 KB pages) with this one's.
constexpr size_t kTable = kBins + 32;

// A stored value as the file holds it (big-endian), before BZERO.
inline uint16_t Stored(const unsigned char* at) {
  uint16_t v;
  std::memcpy(&v, at, sizeof v);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
  v = __builtin_bswap16(v);
#endif
  return v;
}

// Counts the stored values of n pixels into two tables taken in turn (which may be one),
// so that runs of equal values do not wait on each other's counts.
void CountStored(const unsigned char* bytes, size_t n, uint32_t* a, uint32_t* b) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++a[Stored(bytes + 2 * i)];
    ++b[Stored(bytes + 2 * i + 2)];
    ++a[Stored(bytes + 2 * i + 4)];
    ++b[Stored(bytes + 2 * i + 6)];
  }
  for (; i < n; ++i) ++a[Stored(bytes + 2 * i)];
}

}  // namespace

struct FrameFigures::Stage {
  size_t first_record = 0;
  size_t frames = 0;
  size_t width = 0;
  size_t pixels = 0;  // of each frame
  size_t tables = 2;  // of counts a frame and a worker: 1 when memory would not take 2
  // Frames smaller than their counts would be: every frame's values kept instead, each
  // band written by the worker that reads it, and counted when the stage ends, so that the
  // memory goes with the frames' size.
  bool compact = false;
  std::vector<uint16_t> values;
};

FrameFigures::FrameFigures() = default;
FrameFigures::~FrameFigures() = default;

void FrameFigures::FrameStacked(bool is_bias, const std::string& path, const TPlaca&) {
  FrameRecord r;
  r.file = path;
  r.is_bias = is_bias;
  r.read = true;
  records_.push_back(std::move(r));
}

size_t FrameFigures::RowsBegin(bool, size_t frames, size_t workers, uint16_t width,
                               uint16_t height) {
  stage_ = std::make_unique<Stage>();
  Stage& st = *stage_;
  st.first_record = records_.size();
  st.frames = frames;
  st.width = width;
  st.pixels = size_t{width} * height;
  workers = std::max<size_t>(1, workers);
  const uint64_t table = kTable * sizeof(uint32_t);
  st.compact = uint64_t(st.pixels) * sizeof(uint16_t) < table;
  if (st.compact) {
    st.values.assign(frames * st.pixels, 0);
    workers_ = 0;
    return workers;
  }
  if (uint64_t(frames) * 2 * table * workers > kFiguresRoom) st.tables = 1;
  const uint64_t each = std::max<uint64_t>(1, uint64_t(frames) * st.tables * table);
  const size_t taken = std::clamp<size_t>(size_t(kFiguresRoom / each), 1, workers);
  // The counts' memory is kept from one stage to the next: fresh memory costs more to touch.
  counts_.resize(std::max(counts_.size(), taken));
  offsets_.resize(std::max(offsets_.size(), taken));
  for (size_t w = 0; w < taken; ++w) {
    counts_[w].assign(frames * st.tables * kTable, 0);
    offsets_[w].assign(frames, 0);
  }
  workers_ = taken;
  return taken;
}

void FrameFigures::RowsRead(size_t worker, size_t first, size_t count, uint32_t y0, uint32_t rows,
                            const unsigned char* const* bytes, const uint16_t* offsets) {
  Stage& st = *stage_;
  const size_t n = size_t{rows} * st.width;
  for (size_t j = 0; j < count; ++j) {
    if (st.compact) {
      uint16_t* to = st.values.data() + (first + j) * st.pixels + size_t{y0} * st.width;
      for (size_t i = 0; i < n; ++i) to[i] = uint16_t(Stored(bytes[j] + 2 * i) + offsets[j]);
      continue;
    }
    uint32_t* a = counts_[worker].data() + (first + j) * st.tables * kTable;
    CountStored(bytes[j], n, a, a + (st.tables - 1) * kTable);
    offsets_[worker][first + j] = offsets[j];  // the same for every row of a frame
  }
}

void FrameFigures::RowsEnd(bool ok) {
  std::unique_ptr<Stage> ended = std::move(stage_);
  if (!ended) return;
  const Stage& st = *ended;
  if (!ok) {
    records_.resize(std::min(records_.size(), st.first_record));
    return;
  }
  std::vector<uint64_t> bins(kBins);
  for (size_t f = 0; f < st.frames && st.first_record + f < records_.size(); ++f) {
    std::fill(bins.begin(), bins.end(), 0);
    if (st.compact) {
      const uint16_t* v = st.values.data() + f * st.pixels;
      for (size_t i = 0; i < st.pixels; ++i) ++bins[v[i]];
    }
    for (size_t w = 0; w < workers_; ++w) {
      const uint32_t* a = counts_[w].data() + f * st.tables * kTable;
      // The value a stored value stands for: plus BZERO, modulo 65536.
      for (size_t t = 0; t < st.tables; ++t, a += kTable)
        for (size_t stored = 0; stored < kBins; ++stored)
          bins[uint16_t(stored + offsets_[w][f])] += a[stored];
    }
    records_[st.first_record + f].stats = StatsOfBins(bins);
  }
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
