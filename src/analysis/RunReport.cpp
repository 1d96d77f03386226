#include "analysis/RunReport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "UTPlaca.h"
#include "analysis/StackNoise.h"
#include "analysis/Texts.h"
#include "platform/Files.h"
#include "platform/NumText.h"
#include "platform/Simd.h"

namespace calibrella::report {
namespace {

constexpr size_t kNoiseSample = size_t{1} << 20;
constexpr size_t kDiffBins = 131071;  // a - b + 65535 for 16-bit a and b

// A number for people to read; what is not finite shows as a dash.
std::string Num(double v, int decimals) {
  return std::isfinite(v) ? FixedText(v, decimals) : std::string("—");
}

}  // namespace

ReportCollector::ReportCollector() : diff_counts_(kDiffBins, 0) {}
ReportCollector::~ReportCollector() = default;

void ReportCollector::EnableProvenance(const CalibrationState* state, size_t bias_frames,
                                       size_t dark_frames) {
  state_ = state;
  provenance_.bias_frames = bias_frames;
  provenance_.dark_frames = dark_frames;
  provenance_.version = CALIBRELLA_VERSION;
  provenance_on_ = true;
}

void ReportCollector::FrameStacked(bool is_bias, const std::string& path, const TPlaca& frame) {
  Record(is_bias, path, frame);
  if (!is_bias && bias_ready_) std::exchange(bias_ready_, nullptr)();
}

bool ReportCollector::WantsPixels() const { return statistics_ || samples_on_ || digests_on_; }

namespace {

// The holder width a stack of `frames` frames needs: its numbers 0 .. frames - 1 below the
// width's largest number, which stands for none.
size_t HolderBytesFor(size_t frames) { return frames < 255 ? 1 : frames < 65535 ? 2 : 4; }

uint32_t NoHolder(size_t bytes) {
  return bytes == 1 ? UINT8_MAX : bytes == 2 ? UINT16_MAX : UINT32_MAX;
}

template <typename H>
void FillHolders(LargeBuffer<unsigned char>& h, size_t n) {
  h.Resize(n * sizeof(H));
  const H none = std::numeric_limits<H>::max();
  H* p = reinterpret_cast<H*>(h.data());
  std::fill(p, p + n, none);
}

void FillHolders(LargeBuffer<unsigned char>& h, size_t n, size_t bytes) {
  if (bytes == 1) return FillHolders<uint8_t>(h, n);
  if (bytes == 2) return FillHolders<uint16_t>(h, n);
  FillHolders<uint32_t>(h, n);
}

}  // namespace

void StackPeaks::Reset(size_t n, uint32_t first_place, size_t most) {
  pixels = n;
  frames = 0;
  base = first_place;
  first.Resize(n);
  second.Resize(n);
  std::fill(first.data(), first.data() + n, uint16_t{0});
  std::fill(second.data(), second.data() + n, uint16_t{0});
  holder_bytes = HolderBytesFor(most);
  FillHolders(holder1, n, holder_bytes);
  FillHolders(holder2, n, holder_bytes);
}

uint32_t StackPeaks::HolderAt(const LargeBuffer<unsigned char>& h, size_t at) const {
  uint32_t local = 0;
  if (holder_bytes == 1) {
    local = h[at];
  } else if (holder_bytes == 2) {
    uint16_t v;
    std::memcpy(&v, h.data() + 2 * at, sizeof v);
    local = v;
  } else {
    std::memcpy(&local, h.data() + 4 * at, sizeof local);
  }
  return local == NoHolder(holder_bytes) ? UINT32_MAX : base + local;
}

void StackPeaks::Widen(size_t bytes) {
  for (LargeBuffer<unsigned char>* h : {&holder1, &holder2}) {
    LargeBuffer<unsigned char> wide;
    FillHolders(wide, pixels, bytes);
    const uint32_t none = NoHolder(holder_bytes);
    for (size_t i = 0; i < pixels; ++i) {
      uint32_t local = 0;
      std::memcpy(&local, h->data() + i * holder_bytes, holder_bytes);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      local >>= 8 * (4 - holder_bytes);
#endif
      if (local == none) continue;
      if (bytes == 2) {
        const uint16_t v = uint16_t(local);
        std::memcpy(wide.data() + 2 * i, &v, sizeof v);
      } else {
        std::memcpy(wide.data() + 4 * i, &local, sizeof local);
      }
    }
    *h = std::move(wide);
  }
  holder_bytes = bytes;
}

namespace {

typedef uint16_t Values16 __attribute__((vector_size(32)));
typedef int16_t Mask16 __attribute__((vector_size(32)));

// Sixteen holders of a width, and the lane masks of their comparisons.
template <typename H>
struct HolderLanes;
template <>
struct HolderLanes<uint8_t> {
  typedef uint8_t Holders __attribute__((vector_size(16)));
  typedef int8_t Mask __attribute__((vector_size(16)));
};
template <>
struct HolderLanes<uint16_t> {
  typedef uint16_t Holders __attribute__((vector_size(32)));
  typedef int16_t Mask __attribute__((vector_size(32)));
};
template <>
struct HolderLanes<uint32_t> {
  typedef uint32_t Holders __attribute__((vector_size(64)));
  typedef int32_t Mask __attribute__((vector_size(64)));
};

// StackPeaks::Add for holders of type H, sixteen places at a time and then one by one, lane
// by lane the same choices. Equal values go by the frame's number, so that the order they
// come in does not matter (no holder yet is the largest number).
template <typename H>
__attribute__((always_inline)) inline void AddPeaksBody(const uint16_t* __restrict values, size_t n,
                                                        uint16_t* __restrict a,
                                                        uint16_t* __restrict b, H* __restrict h1,
                                                        H* __restrict h2, H frame) {
  using Holders = typename HolderLanes<H>::Holders;
  using Mask = typename HolderLanes<H>::Mask;
  const Holders place = Holders{} + frame;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Values16 v, va, vb;
    Holders g1, g2;
    std::memcpy(&v, values + i, sizeof v);
    std::memcpy(&va, a + i, sizeof va);
    std::memcpy(&vb, b + i, sizeof vb);
    std::memcpy(&g1, h1 + i, sizeof g1);
    std::memcpy(&g2, h2 + i, sizeof g2);
    const Mask16 before1 = __builtin_convertvector(Mask(place < g1), Mask16);
    const Mask16 before2 = __builtin_convertvector(Mask(place < g2), Mask16);
    const Mask16 over_a = Mask16(v > va) | (Mask16(v == va) & before1);
    const Mask16 over_b = Mask16(v > vb) | (Mask16(v == vb) & before2);
    const Mask wide_a = __builtin_convertvector(over_a, Mask);
    const Mask wide_b = __builtin_convertvector(over_b, Mask);
    const Holders n2 = wide_a ? g1 : (wide_b ? place : g2);
    const Holders n1 = wide_a ? place : g1;
    const Values16 nb = over_a ? va : (over_b ? v : vb);
    const Values16 na = over_a ? v : va;
    std::memcpy(h2 + i, &n2, sizeof n2);
    std::memcpy(h1 + i, &n1, sizeof n1);
    std::memcpy(b + i, &nb, sizeof nb);
    std::memcpy(a + i, &na, sizeof na);
  }
  for (; i < n; ++i) {
    const uint16_t v = values[i];
    const bool over_a = v > a[i] || (v == a[i] && frame < h1[i]);
    const bool over_b = v > b[i] || (v == b[i] && frame < h2[i]);
    h2[i] = over_a ? h1[i] : over_b ? frame : h2[i];
    h1[i] = over_a ? frame : h1[i];
    b[i] = over_a ? a[i] : over_b ? v : b[i];
    a[i] = over_a ? v : a[i];
  }
}

#define CALIBRELLA_ADD_PEAKS(name, H)                                              \
  CALIBRELLA_CLONES_AVX2 void name(const uint16_t* __restrict values, size_t n,    \
                                   uint16_t* __restrict a, uint16_t* __restrict b, \
                                   H* __restrict h1, H* __restrict h2, H frame) {  \
    AddPeaksBody<H>(values, n, a, b, h1, h2, frame);                               \
  }
CALIBRELLA_ADD_PEAKS(AddPeaks8, uint8_t)
CALIBRELLA_ADD_PEAKS(AddPeaks16, uint16_t)
CALIBRELLA_ADD_PEAKS(AddPeaks32, uint32_t)
#undef CALIBRELLA_ADD_PEAKS

}  // namespace

void StackPeaks::Add(const uint16_t* values, size_t n, size_t at, uint32_t frame) {
  const uint32_t local = frame - base;
  if (local >= NoHolder(holder_bytes)) Widen(HolderBytesFor(size_t{local} + 1));
  uint16_t* a = first.data() + at;
  uint16_t* b = second.data() + at;
  unsigned char* h1 = holder1.data() + at * holder_bytes;
  unsigned char* h2 = holder2.data() + at * holder_bytes;
  if (holder_bytes == 1) {
    AddPeaks8(values, n, a, b, h1, h2, uint8_t(local));
  } else if (holder_bytes == 2) {
    AddPeaks16(values, n, a, b, reinterpret_cast<uint16_t*>(h1), reinterpret_cast<uint16_t*>(h2),
               uint16_t(local));
  } else {
    AddPeaks32(values, n, a, b, reinterpret_cast<uint32_t*>(h1), reinterpret_cast<uint32_t*>(h2),
               local);
  }
}

void ReportCollector::Record(bool is_bias, const std::string& path, const TPlaca& frame) {
  FrameRecord r;
  r.file = path;
  r.is_bias = is_bias;
  r.read = true;
  // Frames read as streams come with their header alone: their statistics come from their
  // rows (RowsEnd).
  const bool pixels = rows_ == nullptr;
  if (statistics_ && pixels) {
    histogram_.Clear();
    histogram_.Add(frame.Image.Data(), frame.Image.Count());
    r.stats = histogram_.Stats();
  }
  ReadHeaderPair(frame, kExposureKeys, r.exposure, r.exposure_keyword);
  ReadHeaderPair(frame, kTemperatureKeys, r.temperature, r.temperature_keyword);
  double set_temp = 0;
  if (TryStrToFloat(ValueText(frame, "SET-TEMP"), set_temp)) r.set_temperature = set_temp;
  for (const char* key : kCarriedKeywords) r.carried.push_back(frame.GetKey(key));
  frames_.push_back(std::move(r));
  std::vector<uint16_t> sample;
  if (samples_on_ && pixels) {
    const uint16_t* pixels = frame.Image.Data();
    const size_t count = frame.Image.Count();
    const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
    sample.resize((count + stride - 1) / stride);
    for (size_t i = 0, k = 0; i < count; i += stride, ++k) sample[k] = pixels[i];
  }
  samples_.push_back(std::move(sample));
  if (is_bias && statistics_ && pixels) PairSample(frame.Image.Data(), frame.Image.Count());
  if (!statistics_ && digests_on_ && pixels) frames_.back().pixel_digest = PixelDigestOf(frame);
  if (statistics_ && pixels) {
    // Whole frames go into the peaks of their kind a row at a time, in FITS order.
    std::unique_ptr<StackPeaks>& peaks = peaks_[is_bias ? 0 : 1];
    const size_t width = frame.Width(), height = frame.Height();
    if (!peaks || peaks->pixels != width * height || peaks->width != width) {
      peaks = std::make_unique<StackPeaks>();
      peaks->Reset(width * height, uint32_t(frames_.size() - 1));
      peaks->width = width;
    }
    // Eight rows are gathered at once, so that each column is read a run of eight values
    // at a time rather than one value a column for every row.
    constexpr size_t kRows = 8;
    std::vector<uint16_t> rows(kRows * width);
    const uint16_t* data = frame.Image.Data();
    uint64_t digest = 0;
    for (size_t y0 = 0; y0 < height; y0 += kRows) {
      const size_t n = std::min(kRows, height - y0);
      for (size_t x = 0; x < width; ++x) {
        const uint16_t* column = data + x * height + y0;
        if (n == kRows) {
          for (size_t r = 0; r < kRows; ++r) rows[r * width + x] = column[r];
        } else {
          for (size_t r = 0; r < n; ++r) rows[r * width + x] = column[r];
        }
      }
      for (size_t r = 0; r < n; ++r) {
        peaks->Add(rows.data() + r * width, width, (y0 + r) * width, uint32_t(frames_.size() - 1));
        if (digests_on_) digest += RowDigest(rows.data() + r * width, width, y0 + r);
      }
    }
    ++peaks->frames;
    if (digests_on_) frames_.back().pixel_digest = digest;
  }
}

// ---- Statistics from the rows of frames read as streams ----
//
// Each worker keeps, for every frame, the counts of the values of the rows it was handed,
// and, for each pair of bias frames, the counts of the differences at the places the read
// noise samples; the rows go into the stack's peaks (StackPeaks). Once every row was
// handed over, the counts of all workers give each frame's statistics exactly as a whole
// frame's do.

struct ReportCollector::RowsState {
  struct Worker {
    std::vector<uint32_t> counts;       // frames x 65536
    std::vector<uint32_t> differences;  // pairs x kDiffBins
    std::vector<uint16_t> values;       // the decoded rows of a group, 4 x rows x width
  };
  bool is_bias = true;
  size_t first_record = 0;  // where the stage's frames start in frames_
  size_t frames = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  size_t pair_stride = 1;    // the read noise samples every pair_stride-th pixel
  size_t sample_stride = 0;  // the masters' places (KeepSamples), every sample_stride-th pixel
  std::vector<std::vector<uint16_t>> samples;  // each frame's, written by every worker
  // Each frame's pixel digest, the rows' parts added by the workers that read them.
  std::unique_ptr<std::atomic<uint64_t>[]> digests;
  // Frames smaller than their counts would be (compact): every frame's values kept
  // instead, frame after frame in FITS order, each band written by the worker that reads
  // it, and counted when the stage ends. Memory then goes with the frames' size.
  bool compact = false;
  std::vector<uint16_t> pixels;
  std::vector<Worker> workers;
  // The stack's peaks, in FITS order (y * width + x). A band's frames may come from several
  // workers: each band of rows (by its first row) has a lock of its own.
  // Made when the first rows come, so that the peaks of the stage before may go first.
  StackPeaks peaks;
  bool peaks_made = false;
  std::mutex peak_lock;
  std::map<uint32_t, std::unique_ptr<std::mutex>> band_locks;
};

namespace {

// A worker's memory for the frames of a stage (the stack's peaks, 12 bytes a pixel, aside).
constexpr uint64_t kRowsWorkerRoom = uint64_t{256} << 20;  // all workers together

// KeepFramesBelow's limit; SIZE_MAX: frames are kept while that takes less memory.
std::atomic<size_t> kept_frames_below{SIZE_MAX};

uint64_t WorkerBytes(bool is_bias, size_t frames) {
  return uint64_t(frames) * 65536 * 4 + (is_bias ? uint64_t(frames / 2) * kDiffBins * 4 : 0);
}

// Calls at(x) for every x < width of row y whose place x * height + y is a multiple of
// stride: a regular run of columns, found by stepping from one column to the next.
template <typename At>
void EachSampled(size_t width, size_t height, size_t stride, size_t y, const At& at) {
  if (stride == 1) {
    for (size_t x = 0; x < width; ++x) at(x);
    return;
  }
  const size_t step = height % stride;  // from one column to the next
  size_t place = y % stride;
  size_t first = 0;
  while (place != 0 && first < width && first < stride) {
    place += step;
    if (place >= stride) place -= stride;
    ++first;
  }
  if (place != 0 || first >= width) return;
  // Back at a multiple after stride / gcd(step, stride) columns (every column for step 0).
  size_t a = step, b = stride;
  while (b != 0) {
    const size_t t = a % b;
    a = b;
    b = t;
  }
  const size_t period = step == 0 ? 1 : stride / a;
  for (size_t x = first; x < width; x += period) at(x);
}

// n stored values, big-endian, plus BZERO modulo 65536: the frame's values.
CALIBRELLA_CLONES_AVX2 void DecodeStored(const unsigned char* __restrict in, uint16_t offset,
                                         size_t n, uint16_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t stored;
    std::memcpy(&stored, in + 2 * i, sizeof stored);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    stored = static_cast<uint16_t>((stored << 8) | (stored >> 8));
#endif
    out[i] = static_cast<uint16_t>(stored + offset);
  }
}

// Each of n values counted in its bin, eight a step.
void CountValues(const uint16_t* __restrict values, size_t n, uint32_t* __restrict counts) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) ++counts[values[i + k]];
  for (; i < n; ++i) ++counts[values[i]];
}

}  // namespace

void KeepFramesBelow(size_t pixels) { kept_frames_below.store(pixels); }

void ReportCollector::MakePeaks(RowsState& st) {
  if (st.peaks_made) return;
  st.peaks.Reset(size_t{st.width} * st.height, uint32_t(st.first_record), st.frames);
  st.peaks_made = true;
}

size_t ReportCollector::RowsBegin(bool is_bias, size_t frames, size_t workers, uint16_t width,
                                  uint16_t height) {
  rows_ = std::make_unique<RowsState>();
  RowsState& st = *rows_;
  st.is_bias = is_bias;
  st.first_record = frames_.size();
  st.frames = frames;
  st.width = width;
  st.height = height;
  const size_t count = size_t{width} * height;
  st.digests = std::make_unique<std::atomic<uint64_t>[]>(frames);
  for (size_t f = 0; f < frames; ++f) st.digests[f].store(0);
  if (!statistics_) {
    // The digests alone: nothing else is kept of the rows.
    st.workers.resize(std::max<size_t>(1, workers));
    return st.workers.size();
  }
  st.pair_stride = std::max<size_t>(1, (count + kNoiseSample - 1) / kNoiseSample);
  if (samples_on_) {
    st.sample_stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
    st.samples.assign(frames,
                      std::vector<uint16_t>((count + st.sample_stride - 1) / st.sample_stride));
  }
  // Counting a frame's values takes 256 KB (and a bias pair's differences 512 KB) a worker,
  // whatever the frame's size: smaller frames are kept as they are instead.
  const size_t kept_below = kept_frames_below.load();
  st.compact = kept_below == SIZE_MAX ? uint64_t(count) * 2 < WorkerBytes(is_bias, 2) / 2
                                      : count < kept_below;
  if (st.compact) {
    st.pixels.assign(frames * count, 0);
    st.workers.resize(std::max<size_t>(1, workers));
    return st.workers.size();
  }
  const uint64_t each = std::max<uint64_t>(1, WorkerBytes(is_bias, frames));
  const size_t taken = std::clamp<size_t>(size_t(kRowsWorkerRoom / each), 1, workers);
  st.workers.resize(taken);
  for (RowsState::Worker& w : st.workers) {
    w.counts.assign(frames * 65536, 0);
    if (is_bias) w.differences.assign(frames / 2 * kDiffBins, 0);
  }
  return taken;
}

void ReportCollector::RowsRead(size_t worker, size_t first, size_t count, uint32_t y0,
                               uint32_t rows, const unsigned char* const* bytes,
                               const uint16_t* offsets) {
  RowsState& st = *rows_;
  RowsState::Worker& w = st.workers[worker];
  const size_t width = st.width;
  const size_t height = st.height;
  const size_t band = size_t{rows} * width;
  w.values.resize(4 * band);
  for (size_t j = 0; j < count; ++j) {
    const size_t f = first + j;
    uint16_t* values = w.values.data() + j * band;
    uint32_t* counts = st.compact || !statistics_ ? nullptr : w.counts.data() + f * 65536;
    DecodeStored(bytes[j], offsets[j], band, values);
    if (digests_on_) {
      uint64_t digest = 0;
      for (size_t r = 0; r < rows; ++r) digest += RowDigest(values + r * width, width, y0 + r);
      st.digests[f].fetch_add(digest, std::memory_order_relaxed);
    }
    if (!statistics_) continue;
    if (st.compact) {
      std::memcpy(st.pixels.data() + f * width * height + size_t{y0} * width, values,
                  band * sizeof(uint16_t));
    } else {
      CountValues(values, band, counts);
    }
    if (st.sample_stride != 0) {
      // The masters' places: x * height + y a multiple of the stride.
      const size_t stride = st.sample_stride;
      uint16_t* sample = st.samples[f].data();
      for (size_t r = 0; r < rows; ++r) {
        const size_t y = y0 + r;
        const uint16_t* row = values + r * width;
        EachSampled(width, height, stride, y,
                    [&](size_t x) { sample[(x * height + y) / stride] = row[x]; });
      }
    }
  }
  if (!statistics_) return;
  AddPeaks(first, count, y0, rows, w.values.data());
  if (!st.is_bias || st.compact) return;  // compact: the pairs are differenced at the end
  // Read noise: pairs of bias frames 1-2, 3-4, ... differ at every pair_stride-th pixel
  // (x * height + y).
  for (size_t j = 0; j + 1 < count; j += 2) {
    const size_t pair = (first + j) / 2;
    uint32_t* diffs = w.differences.data() + pair * kDiffBins;
    for (size_t r = 0; r < rows; ++r) {
      const uint16_t* a = w.values.data() + j * band + r * width;
      const uint16_t* b = a + band;
      EachSampled(width, height, st.pair_stride, y0 + r,
                  [&](size_t x) { ++diffs[size_t(int32_t(a[x]) - int32_t(b[x]) + 65535)]; });
    }
  }
}

void ReportCollector::AddPeaks(size_t first, size_t count, uint32_t y0, uint32_t rows,
                               const uint16_t* values) {
  RowsState& st = *rows_;
  const size_t band = size_t{rows} * st.width;
  std::mutex* lock = nullptr;
  {
    const std::lock_guard<std::mutex> hold(st.peak_lock);
    MakePeaks(st);
    std::unique_ptr<std::mutex>& slot = st.band_locks[y0];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  const std::lock_guard<std::mutex> hold(*lock);
  for (size_t j = 0; j < count; ++j)
    st.peaks.Add(values + j * band, band, size_t{y0} * st.width,
                 uint32_t(st.first_record + first + j));
}

void ReportCollector::RowsEnd(bool ok) {
  std::unique_ptr<RowsState> ended = std::move(rows_);
  if (!ended) return;
  RowsState& st = *ended;
  if (!ok) {
    // The stage stopped: its frames are read again whole for the report (ReadMissingFrames).
    frames_.resize(std::min(frames_.size(), st.first_record));
    samples_.resize(std::min(samples_.size(), st.first_record));
    peaks_[st.is_bias ? 0 : 1].reset();
    return;
  }
  if (!statistics_) {
    for (size_t f = 0; f < st.frames && st.first_record + f < frames_.size(); ++f)
      frames_[st.first_record + f].pixel_digest = st.digests[f].load();
    return;
  }
  MakePeaks(st);
  st.peaks.frames = st.frames;
  st.peaks.width = st.width;
  peaks_[st.is_bias ? 0 : 1] = std::make_unique<StackPeaks>(std::move(st.peaks));
  std::vector<uint64_t> bins(65536);
  const size_t count = size_t{st.width} * st.height;
  for (size_t f = 0; f < st.frames && st.first_record + f < frames_.size(); ++f) {
    std::fill(bins.begin(), bins.end(), 0);
    if (st.compact) {
      const uint16_t* values = st.pixels.data() + f * count;
      for (size_t i = 0; i < count; ++i) ++bins[values[i]];
    }
    for (const RowsState::Worker& w : st.workers)
      if (!st.compact)
        for (size_t v = 0; v < 65536; ++v) bins[v] += w.counts[f * 65536 + v];
    FrameRecord& record = frames_[st.first_record + f];
    record.stats = StatsOfBins(bins);
    if (digests_on_) record.pixel_digest = st.digests[f].load();
    if (st.sample_stride != 0) samples_[st.first_record + f] = std::move(st.samples[f]);
  }
  if (st.is_bias) {
    std::vector<uint64_t> diffs(kDiffBins);
    for (size_t pair = 0; pair < st.frames / 2; ++pair) {
      std::fill(diffs.begin(), diffs.end(), 0);
      if (st.compact) {
        // The same places as the workers take them from their bands.
        const uint16_t* a = st.pixels.data() + 2 * pair * count;
        const uint16_t* b = a + count;
        for (size_t y = 0; y < st.height; ++y)
          EachSampled(st.width, st.height, st.pair_stride, y, [&](size_t x) {
            const size_t i = y * st.width + x;
            ++diffs[size_t(int32_t(a[i]) - int32_t(b[i]) + 65535)];
          });
      }
      for (const RowsState::Worker& w : st.workers)
        if (!st.compact)
          for (size_t d = 0; d < kDiffBins; ++d) diffs[d] += w.differences[pair * kDiffBins + d];
      pair_noise_.push_back(ClippedSigma(diffs.data(), kDiffBins) / std::sqrt(2.0));
    }
  }
}

// Read noise from pairs of bias frames (1-2, 3-4, ...): the difference of two frames
// takes away the fixed pattern (bias structure, hot pixels) and leaves the random part
// twice over, so its spread over sqrt(2) is one frame's read noise. Each pair is measured
// around its own median, so frames at slightly different levels still agree, as the clipped
// standard deviation of the whole-number differences (ClippedSigma): a cosmic-ray hit does
// not move it, and identical frames give 0, not the half unit an interpolated MAD gives.
void ReportCollector::PairSample(const uint16_t* pixels, size_t count) {
  const size_t stride = std::max<size_t>(1, (count + kNoiseSample - 1) / kNoiseSample);
  if (pending_.empty()) {
    for (size_t i = 0; i < count; i += stride) pending_.push_back(pixels[i]);
    return;
  }
  std::fill(diff_counts_.begin(), diff_counts_.end(), 0);
  size_t k = 0;
  for (size_t i = 0; i < count && k < pending_.size(); i += stride, ++k)
    ++diff_counts_[size_t(int32_t(pending_[k]) - int32_t(pixels[i]) + 65535)];
  pending_.clear();
  pair_noise_.push_back(ClippedSigma(diff_counts_.data(), kDiffBins) / std::sqrt(2.0));
}

void ReportCollector::ReadFrame(bool is_bias, const std::string& path) {
  auto frame = std::make_unique<TPlaca>(nullptr);
  bool loaded = false;
  try {
    loaded = frame->LoadFits(path);
  } catch (const std::exception&) {
    loaded = false;
  }
  if (loaded) {
    Record(is_bias, path, *frame);
    return;
  }
  FrameRecord r;
  r.file = path;
  r.is_bias = is_bias;
  r.read = false;
  r.outlier = true;
  r.outlier_reason = "no se puede leer" + (frame->LastError.empty() ? "" : ": " + frame->LastError);
  frames_.push_back(std::move(r));
  samples_.emplace_back();
}

void ReportCollector::MarkRejected() {
  MarkOutliers(frames_);
  for (FrameRecord& f : frames_) f.rejected = f.read && f.outlier;
}

void ReportCollector::ReadMissingFrames(const std::vector<std::string>& bias,
                                        const std::vector<std::string>& darks) {
  // The stages hand frames over in list order, bias frames first.
  size_t have_bias = 0, have_darks = 0;
  for (const FrameRecord& f : frames_) (f.is_bias ? have_bias : have_darks)++;
  for (size_t i = have_bias; i < bias.size(); ++i) ReadFrame(true, bias[i]);
  for (size_t i = have_darks; i < darks.size(); ++i) ReadFrame(false, darks[i]);
}

void ReportCollector::BeforeDarkSaved(TPlaca& frame, int32_t t, double scale) {
  if (masters_ready_) std::exchange(masters_ready_, nullptr)();
  if (!provenance_on_) return;
  if (state_ != nullptr) provenance_.dark_exposure = state_->DarkExposure;
  ApplyProvenance(frame, provenance_, t, scale);
}

void ReportCollector::DarkSaved(const std::string& path, int32_t t, double scale,
                                uint64_t clamped_low, uint64_t clamped_high) {
  DarkRecord d;
  d.file = path;
  d.time = t;
  d.scale = scale;
  d.clamped_low = clamped_low;
  d.clamped_high = clamped_high;
  d.extrapolated = scale > 1.0;
  darks_.push_back(std::move(d));
}

// A frame stands out when its median or its sigma lies far from those of the other frames
// of its kind. "Far" is five times the frames' own spread of that figure, but never less
// than a floor tied to the noise: a quarter of the typical sigma for the median (a dark
// among bias frames shows a few ADU of dark current; a light leak much more), a tenth of
// it for the sigma. Sigmas are compared as interpolated (FrameStats::smooth_sigma): the
// exact MAD of whole numbers steps in halves, a third of the sigma of a small or quiet
// frame. Fewer than three frames of a kind give nothing to compare.
void MarkOutliers(std::vector<FrameRecord>& frames) {
  for (bool bias : {true, false}) {
    std::vector<FrameRecord*> group;
    for (FrameRecord& f : frames)
      if (f.is_bias == bias && f.read) group.push_back(&f);
    if (group.size() < 3) continue;
    std::vector<double> medians, sigmas;
    for (const FrameRecord* f : group) {
      medians.push_back(f->stats.median);
      sigmas.push_back(f->stats.smooth_sigma);
    }
    const RobustCenter m = RobustOfValues(medians);
    const RobustCenter s = RobustOfValues(sigmas);
    const double median_limit = std::max({5 * kMadToSigma * m.mad, 0.25 * s.median, 1.0});
    const double sigma_limit = std::max({5 * kMadToSigma * s.mad, 0.1 * s.median, 0.5});
    for (FrameRecord* f : group) {
      const double dm = f->stats.median - m.median;
      const double ds = f->stats.smooth_sigma - s.median;
      std::string reason;
      if (dm > median_limit) {
        reason = "mediana " + Num(f->stats.median, 1) + " sobre " + Num(m.median, 1) +
                 " del resto" +
                 (bias ? ": ¿un dark o una toma con luz entre los bias?"
                       : ": ¿entrada de luz o una toma con luz entre los darks?");
      } else if (dm < -median_limit) {
        reason = "mediana " + Num(f->stats.median, 1) + " bajo " + Num(m.median, 1) + " del resto" +
                 (bias ? "" : ": ¿un bias entre los darks?");
      }
      if (std::fabs(ds) > sigma_limit) {
        if (!reason.empty()) reason += "; ";
        reason += "sigma " + Num(f->stats.smooth_sigma, 2) + " frente a " + Num(s.median, 2) +
                  " del resto";
      }
      if (!reason.empty()) {
        f->outlier = true;
        f->outlier_reason = std::move(reason);
      }
    }
  }
}

namespace {

// Trimmed means (the two lowest and the two highest values dropped) at every sampled place
// over the chosen frames' samples, as the stacking forms them; empty when fewer than
// kMinimumStack frames are chosen or their samples differ in size (frames of other sizes).
std::vector<double> TrimmedMeans(const std::vector<const std::vector<uint16_t>*>& chosen) {
  if (chosen.size() < kMinimumStack) return {};
  const size_t n = chosen.front()->size();
  for (const auto* s : chosen)
    if (s->size() != n || n == 0) return {};
  std::vector<double> means(n);
  const double kept = double(chosen.size() - 4);
  for (size_t k = 0; k < n; ++k) {
    uint64_t sum = 0;
    uint16_t lo1 = UINT16_MAX, lo2 = UINT16_MAX, hi1 = 0, hi2 = 0;
    for (const auto* s : chosen) {
      const uint16_t v = (*s)[k];
      sum += v;
      if (v < lo1) {
        lo2 = lo1;
        lo1 = v;
      } else if (v < lo2) {
        lo2 = v;
      }
      if (v > hi1) {
        hi2 = hi1;
        hi1 = v;
      } else if (v > hi2) {
        hi2 = v;
      }
    }
    means[k] = double(sum - lo1 - lo2 - hi1 - hi2) / kept;
  }
  return means;
}

std::optional<double> MedianOf(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  return RobustOfValues(values).median;
}

std::optional<double> ThermalMedian(const std::vector<double>& darks,
                                    const std::vector<double>& bias) {
  if (darks.empty() || darks.size() != bias.size()) return std::nullopt;
  std::vector<double> thermal(darks.size());
  for (size_t k = 0; k < darks.size(); ++k) thermal[k] = darks[k] - bias[k];
  return MedianOf(std::move(thermal));
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// "3 darks", "1 bias y 3 darks".
std::string KindCounts(const OutlierEffect& e) {
  std::string text;
  if (!e.bias_files.empty()) text = std::to_string(e.bias_files.size()) + " bias";
  if (!e.dark_files.empty())
    text += (text.empty() ? "" : " y ") + std::to_string(e.dark_files.size()) + " darks";
  return text;
}

// "mediana del master térmico 54.62 ADU con ellos, 3.90 ADU sin ellos", for each master the
// frames change.
std::string MedianChanges(const OutlierEffect& e) {
  auto change = [](const char* master, const std::optional<double>& with,
                   const std::optional<double>& without, const char* kind) {
    std::string text = std::string("mediana del master ") + master + " " +
                       (with ? Num(*with, 2) + " ADU" : std::string("—")) + " con ellos, ";
    text += without ? Num(*without, 2) + " ADU sin ellos"
                    : std::string("sin ellos quedarían menos de ") + std::to_string(kMinimumStack) +
                          " " + kind;
    return text;
  };
  std::string text;
  if (!e.bias_files.empty()) text = change("bias", e.bias_with, e.bias_without, "bias") + "; ";
  const bool dark_short = !e.dark_files.empty() && !e.thermal_without;
  return text + change("térmico", e.thermal_with, e.thermal_without,
                       dark_short || e.bias_files.empty() ? "darks" : "bias");
}

}  // namespace

std::string CarriedValue(const FrameRecord& frame, std::string_view key) {
  const size_t k = CarriedIndex(key);
  return k < frame.carried.size() ? frame.carried[k] : std::string();
}

std::optional<double> FitsDateSeconds(std::string_view text) {
  // Fixed fields: digits where the format has them, separators where it has them.
  auto digits = [&](size_t at, size_t n, int& value) {
    if (at + n > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(5, 2, month) ||
      text[7] != '-' || !digits(8, 2, day))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  if (!date.ok()) return std::nullopt;
  double fraction = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' || !digits(11, 2, hour) || text.size() < 19 || text[13] != ':' ||
        !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second) || hour > 23 ||
        minute > 59 || second > 60)
      return std::nullopt;
    if (text.size() > 19) {
      if (text[19] != '.' || text.size() == 20) return std::nullopt;
      double scale = 0.1;
      for (size_t i = 20; i < text.size(); ++i, scale /= 10) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        fraction += (text[i] - '0') * scale;
      }
    }
  }
  const double days = double(std::chrono::sys_days(date).time_since_epoch().count());
  return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second + fraction;
}

std::optional<double> FrameStart(const FrameRecord& frame) {
  return FitsDateSeconds(CarriedValue(frame, "DATE-OBS"));
}

std::optional<double> GainFromFrames(const std::vector<FrameRecord>& frames, std::string& keyword) {
  constexpr double kLargestGain = 100;  // e-/ADU; a GAIN above it is a setting
  for (const char* key : kGainKeywords) {
    const size_t k = CarriedIndex(key);
    const bool setting_possible = std::string_view(key) == "GAIN";
    std::optional<double> gain;
    bool agree = true;
    for (const FrameRecord& f : frames) {
      if (k >= f.carried.size() || f.carried[k].empty()) continue;
      const std::string& text = f.carried[k];
      double v = 0;
      if (!TryStrToFloat(text, v) || !std::isfinite(v) || !(v > 0) ||
          (setting_possible &&
           (text.find_first_of(".eE") == std::string::npos ||
            text.find_first_of("$xX") != std::string::npos || v >= kLargestGain)) ||
          (gain && *gain != v)) {
        agree = false;
        break;
      }
      gain = v;
    }
    if (gain && agree) {
      keyword = key;
      return gain;
    }
  }
  keyword.clear();
  return std::nullopt;
}

namespace {

// The groups of touching hits (their places x * height + y, ascending) of a frame: how many,
// and the longest side of the longest thin one (a trail), 0 when none is.
void GroupHits(const std::vector<uint32_t>& hits, size_t height, uint64_t& events,
               uint32_t& trail) {
  std::unordered_map<uint32_t, size_t> at;
  for (size_t k = 0; k < hits.size(); ++k) at.emplace(hits[k], k);
  std::vector<size_t> parent(hits.size());
  for (size_t k = 0; k < parent.size(); ++k) parent[k] = k;
  auto root = [&](size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  const int64_t h = int64_t(height);
  for (size_t k = 0; k < hits.size(); ++k) {
    const int64_t x = hits[k] / h, y = hits[k] % h;
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        if ((dx == 0 && dy == 0) || x + dx < 0 || y + dy < 0 || y + dy >= h) continue;
        const auto n = at.find(uint32_t((x + dx) * h + y + dy));
        if (n != at.end()) parent[root(n->second)] = root(k);
      }
    }
  }
  struct Box {
    int64_t x0 = INT64_MAX, x1 = -1, y0 = INT64_MAX, y1 = -1;
    uint64_t pixels = 0;
  };
  std::unordered_map<size_t, Box> boxes;
  for (size_t k = 0; k < hits.size(); ++k) {
    Box& b = boxes[root(k)];
    const int64_t x = hits[k] / h, y = hits[k] % h;
    b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
    b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
    ++b.pixels;
  }
  events = boxes.size();
  trail = 0;
  for (const auto& [k, b] : boxes) {
    const auto length = uint32_t(std::max(b.x1 - b.x0, b.y1 - b.y0) + 1);
    if (length >= kTrailLength && double(b.pixels) <= kTrailWidth * length)
      trail = std::max(trail, length);
  }
}

}  // namespace

namespace {

// over[i]: whether values[i] stands more than `least` above levels[i] (or either is not a
// number), for i < n; whether any does.
CALIBRELLA_CLONES_AVX2 bool MarkAbove(const uint16_t* __restrict values,
                                      const double* __restrict levels, size_t n, double least,
                                      unsigned char* __restrict over) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) {
    over[i] = !(double(values[i]) - levels[i] <= least);
    any |= over[i];
  }
  return any != 0;
}

}  // namespace

void CountCosmicHits(std::vector<FrameRecord>& frames, const StackPeaks* const peaks[2],
                     const std::vector<size_t>& frame_of, const CalibrationState& state,
                     double gain, std::optional<double> read_noise, std::optional<bool> only_kind) {
  const MasterGrid& bias = state.BiasMaster;
  const MasterGrid& thermal = state.ThermalMaster;
  const int32_t width = state.LastX + 1, height = state.LastY + 1;
  if (bias.Width() != width || bias.Height() != height || bias.Empty()) return;
  const bool have_thermal =
      only_kind != true && thermal.Width() == width && thermal.Height() == height;
  const auto judges = [&](bool is_bias) { return !only_kind || *only_kind == is_bias; };
  const size_t count = size_t(width) * size_t(height);

  // Which frames are judged, their offset from the stack and their read noise.
  struct Judged {
    bool on = false;
    double offset = 0, read2 = 0;
    // kCosmicSigmas read noise sigmas: no pixel's own sigma is smaller, so a value no higher
    // above the master than that is no hit.
    double least = 0;
    std::vector<uint32_t> hits;  // x * height + y, ascending
  };
  std::vector<Judged> judged(frames.size());
  bool any = false;
  for (size_t f = 0; f < frames.size(); ++f) {
    FrameRecord& frame = frames[f];
    if (!judges(frame.is_bias)) continue;
    frame.cosmic_pixels.reset();
    frame.cosmic_events.reset();
    frame.trail_length = 0;
    frame.cosmic_storm = false;
    const StackPeaks* p = peaks[frame.is_bias ? 0 : 1];
    if (!frame.read || p == nullptr || p->pixels != count || p->frames < kMinimumStack) continue;
    if (frame.stats.pixels != count || (!frame.is_bias && !have_thermal)) continue;
    judged[f].on = any = true;
  }
  if (!any) return;

  std::vector<double> b(static_cast<size_t>(height)), t(static_cast<size_t>(height));
  // The stack's median levels, from the masters' sample places.
  const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
  std::vector<double> bias_sample, dark_sample;
  // The thermal master formed on the bias master's values takes them as they are.
  const bool shared = have_thermal && thermal.BasedOn(bias);
  for (int32_t x = 0; x < width; ++x) {
    bias.Values(x, 0, b.size(), b.data());
    if (have_thermal) thermal.Values(x, 0, t.size(), t.data(), shared ? b.data() : nullptr);
    const size_t start = size_t(x) * size_t(height);
    for (size_t i = (start + stride - 1) / stride * stride; i < start + size_t(height);
         i += stride) {
      bias_sample.push_back(b[i - start]);
      if (have_thermal) dark_sample.push_back(b[i - start] + t[i - start]);
    }
  }
  const double bias_median = RobustOfValues(bias_sample).median;
  const double dark_median = have_thermal ? RobustOfValues(dark_sample).median : 0;
  const double electrons = gain > 0 ? gain : 1.0;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (!judged[f].on) continue;
    const FrameRecord& frame = frames[f];
    Judged& j = judged[f];
    j.offset = frame.stats.median - (frame.is_bias ? bias_median : dark_median);
    const double read = std::max(read_noise.value_or(frame.stats.smooth_sigma), 0.5);
    j.read2 = read * read;
    j.least = kCosmicSigmas * std::sqrt(j.read2);
  }
  // For each place the peaks name, the frame judged there in the stack of each kind, or
  // SIZE_MAX. Below: no value of the stack that stands no more than this above the master is
  // any judged frame's hit (one unit below the least height a frame's hit needs, for the
  // rounding of the heights); none when no frame of the kind is judged.
  std::vector<size_t> judged_at[2];
  std::optional<double> below[2];
  for (int kind : {0, 1}) {
    judged_at[kind].assign(frame_of.size(), SIZE_MAX);
    for (size_t holder = 0; holder < frame_of.size(); ++holder) {
      const size_t f = frame_of[holder];
      if (f < frames.size() && judged[f].on && frames[f].is_bias == (kind == 0)) {
        judged_at[kind][holder] = f;
        const double least = judged[f].least + judged[f].offset - 1;
        below[kind] = std::min(below[kind].value_or(least), least);
      }
    }
  }
  // A few columns of the masters at a time, so that the peaks (in FITS order) are read a
  // run of the block's columns at a time, row after row; each frame's hits are put in order
  // afterwards.
  constexpr int32_t kBlock = 32;
  std::vector<double> bb(size_t(kBlock) * size_t(height)), tb(have_thermal ? bb.size() : 0);
  // The same levels row after row (the bias frames', the darks'), for the test that passes
  // over most pixels.
  std::vector<double> rows[2] = {std::vector<double>(bb.size()), std::vector<double>(tb.size())};
  unsigned char over[kBlock];
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    const int32_t columns = std::min(kBlock, width - x0);
    for (int32_t c = 0; c < columns; ++c) {
      double* column = bb.data() + size_t(c) * size_t(height);
      bias.Values(x0 + c, 0, size_t(height), column);
      if (have_thermal)
        thermal.Values(x0 + c, 0, size_t(height), tb.data() + size_t(c) * size_t(height),
                       shared ? column : nullptr);
      for (size_t y = 0; y < size_t(height); ++y) {
        rows[0][y * kBlock + size_t(c)] = column[y];
        if (have_thermal)
          rows[1][y * kBlock + size_t(c)] = column[y] + tb[size_t(c) * size_t(height) + y];
      }
    }
    for (const bool is_bias : {true, false}) {
      const StackPeaks* p = peaks[is_bias ? 0 : 1];
      if (p == nullptr || p->pixels != count || (!is_bias && !have_thermal) || !judges(is_bias))
        continue;
      const std::vector<size_t>& at_holder = judged_at[is_bias ? 0 : 1];
      if (!below[is_bias ? 0 : 1]) continue;
      const double least = *below[is_bias ? 0 : 1];
      for (int32_t y = 0; y < height; ++y) {
        // The second largest value is no higher than the largest.
        if (!MarkAbove(p->first.data() + size_t(y) * size_t(width) + size_t(x0),
                       rows[is_bias ? 0 : 1].data() + size_t(y) * kBlock, size_t(columns), least,
                       over))
          continue;
        for (int32_t c = 0; c < columns; ++c) {
          if (!over[c]) continue;
          const size_t x = size_t(x0 + c);
          const size_t at = size_t(y) * size_t(width) + x;
          const size_t in = size_t(c) * size_t(height) + size_t(y);
          const double dark = is_bias ? 0 : tb[in];
          const double level = bb[in] + dark;
          for (const auto& [holder, value] :
               {std::pair{p->Holder1(at), p->first[at]}, {p->Holder2(at), p->second[at]}}) {
            if (holder >= at_holder.size() || at_holder[holder] == SIZE_MAX) continue;
            Judged& j = judged[at_holder[holder]];
            const double above = double(value) - level - j.offset;
            if (above <= j.least) continue;
            if (above > kCosmicSigmas * std::sqrt(j.read2 + std::max(0.0, dark) / electrons))
              j.hits.push_back(uint32_t(x * size_t(height) + size_t(y)));
          }
        }
      }
    }
  }
  for (Judged& j : judged) std::sort(j.hits.begin(), j.hits.end());
  for (size_t f = 0; f < frames.size(); ++f) {
    if (!judged[f].on) continue;
    frames[f].cosmic_pixels = judged[f].hits.size();
    uint64_t events = 0;
    GroupHits(judged[f].hits, size_t(height), events, frames[f].trail_length);
    frames[f].cosmic_events = events;
  }
  // Storms: far more hits than the other frames of the kind have.
  for (bool kind : {true, false}) {
    if (!judges(kind)) continue;
    std::vector<double> counts;
    for (const FrameRecord& f : frames)
      if (f.is_bias == kind && f.cosmic_events) counts.push_back(double(*f.cosmic_events));
    if (counts.size() < 3) continue;
    const double typical = RobustOfValues(counts).median;
    for (FrameRecord& f : frames)
      if (f.is_bias == kind && f.cosmic_events)
        f.cosmic_storm =
            *f.cosmic_events > kStormHits && double(*f.cosmic_events) > kStormFactor * typical;
  }
}

void MediansWithout(const std::vector<FrameRecord>& frames,
                    const std::vector<const std::vector<uint16_t>*>& samples,
                    const std::vector<bool>& leave_out, OutlierEffect& effect) {
  std::vector<double> with[2], without[2];  // [0] bias, [1] darks
  for (int kind : {0, 1}) {
    std::vector<const std::vector<uint16_t>*> all, kept;
    for (size_t i = 0; i < frames.size() && i < samples.size(); ++i) {
      if (frames[i].is_bias != (kind == 0) || samples[i] == nullptr || samples[i]->empty())
        continue;
      all.push_back(samples[i]);
      if (i >= leave_out.size() || !leave_out[i]) kept.push_back(samples[i]);
    }
    with[kind] = TrimmedMeans(all);
    without[kind] = TrimmedMeans(kept);
  }
  effect.bias_with = MedianOf(with[0]);
  effect.bias_without = MedianOf(without[0]);
  effect.thermal_with = ThermalMedian(with[1], with[0]);
  effect.thermal_without = ThermalMedian(without[1], without[0]);
}

namespace {

// What the outliers change in the masters, or changed when they were left out (rejected):
// an alert or an action of the report, and the effect.
void AddOutlierEffect(RunReport& r, const std::vector<const std::vector<uint16_t>*>& samples,
                      bool rejected) {
  OutlierEffect effect;
  effect.rejected = rejected;
  std::vector<bool> leave_out;
  for (const FrameRecord& f : r.frames) {
    const bool out = f.read && f.outlier && (!rejected || f.rejected);
    leave_out.push_back(out);
    if (out) (f.is_bias ? effect.bias_files : effect.dark_files).push_back(f.file);
  }
  if (!effect.bias_files.empty() || !effect.dark_files.empty()) {
    MediansWithout(r.frames, samples, leave_out, effect);
    std::vector<std::string> names = effect.bias_files;
    names.insert(names.end(), effect.dark_files.begin(), effect.dark_files.end());
    if (effect.rejected) {
      r.actions.push_back("Se dejaron fuera de los masters " + KindCounts(effect) +
                          " marcados como atípicos (--reject-outliers): " + JoinNames(names) +
                          "; " + MedianChanges(effect) + ".");
    } else {
      r.alerts.push_back("Se han apilado " + KindCounts(effect) + " marcados como atípicos (" +
                         JoinNames(names) + "): " + MedianChanges(effect) +
                         ". --reject-outliers los deja fuera.");
    }
    r.outlier_effect = std::move(effect);
  }
}

// The spread of the frames' temperatures, and what it does to the dark current.
void AddTemperatureSpread(SetSummary& set, const std::vector<FrameRecord>& frames) {
  for (const FrameRecord& f : frames) {
    if (!f.temperature) continue;
    set.temperature_min = std::min(set.temperature_min.value_or(*f.temperature), *f.temperature);
    set.temperature_max = std::max(set.temperature_max.value_or(*f.temperature), *f.temperature);
  }
  if (set.temperature_min) {
    set.dark_current_factor =
        std::exp2((*set.temperature_max - *set.temperature_min) / kDoublingDegrees);
  }
}

}  // namespace

PixelDigests DigestsOf(const std::vector<FrameRecord>& frames) {
  PixelDigests known;
  for (const FrameRecord& f : frames)
    if (f.read && f.pixel_digest) known.emplace(f.file, *f.pixel_digest);
  return known;
}

namespace {

// Frames given twice, named in the report and in their records; the bias frames' ones are
// returned.
std::vector<Duplicate> MarkDuplicates(RunReport& r) {
  std::vector<std::string> kind_paths[2];
  std::vector<FrameRecord*> kind_frames[2];
  for (FrameRecord& f : r.frames) {
    kind_paths[f.is_bias ? 0 : 1].push_back(f.file);
    kind_frames[f.is_bias ? 0 : 1].push_back(&f);
  }
  std::vector<Duplicate> found[2];
  const PixelDigests known = DigestsOf(r.frames);
  for (int kind : {0, 1}) {
    found[kind] = FindDuplicates(kind_paths[kind], &known);
    for (const Duplicate& d : found[kind]) {
      kind_frames[kind][d.index]->duplicate_of = kind_paths[kind][d.same_as];
      kind_frames[kind][d.index]->same_file = d.same_file;
      r.duplicates.push_back(DuplicateText(d, kind_paths[kind]));
    }
  }
  return found[0];
}

// The read noise from the collector's pairs of stacked bias frames (2k and 2k + 1, in the
// order the stage took them), leaving out the pairs with a frame given twice.
void MeasureReadNoise(const std::vector<FrameRecord>& stacked, const std::vector<double>& pairs,
                      bool all_frames, const std::vector<Duplicate>& bias_duplicates,
                      SetSummary& set) {
  std::vector<std::string> stacked_bias;
  for (const FrameRecord& f : stacked)
    if (f.is_bias) stacked_bias.push_back(f.file);
  std::vector<bool> repeated(stacked_bias.size(), false);
  const PixelDigests known = DigestsOf(stacked);
  for (const Duplicate& d : !all_frames ? bias_duplicates : FindDuplicates(stacked_bias, &known))
    if (d.index < repeated.size()) repeated[d.index] = true;
  std::vector<double> noise;
  for (size_t k = 0; k < pairs.size(); ++k) {
    const size_t a = 2 * k, b = 2 * k + 1;
    if (b < repeated.size() && (repeated[a] || repeated[b])) continue;
    noise.push_back(pairs[k]);
  }
  set.read_noise_pairs = noise.size();
  if (!noise.empty()) set.read_noise = RobustOfValues(noise).median;
}

// The masters' summaries and the figures that follow from them and from the headers (gain,
// figures in electrons), and the frames' cosmic-ray hits against the masters.
void AddMasterFigures(RunReport& r, MasterSummaries masters, const ReportCollector& source,
                      const std::vector<size_t>& frame_of, const CalibrationState& state) {
  SetSummary& set = r.set;
  const bool masters_made = masters.bias || masters.thermal;
  r.bias = std::move(masters.bias);
  r.thermal = std::move(masters.thermal);
  if (r.bias) set.bias_level = r.bias->median;
  if (r.thermal) {
    const MasterSummary& t = *r.thermal;
    set.thermal_median = t.median;
    if (state.DarkExposure != 0) set.thermal_rate = t.median / state.DarkExposure;
    const double pixels = double(t.width) * double(t.height);
    set.negative_share = double(t.negatives) / pixels;
    set.hot5 = t.above5;
    set.hot10 = t.above10;
  }
  set.gain = GainFromFrames(r.frames, set.gain_keyword);
  if (masters_made) {
    const StackPeaks* const peaks[2] = {source.Peaks(true), source.Peaks(false)};
    CountCosmicHits(r.frames, peaks, frame_of, state, set.gain.value_or(1.0), set.read_noise);
    source.TakeEarlyHits(r.frames, frame_of);
  }
  if (set.gain) {
    if (set.read_noise) set.read_noise_e = *set.read_noise * *set.gain;
    if (set.thermal_rate) set.thermal_rate_e = *set.thermal_rate * *set.gain;
  }
}

// Notes: what a reader should not miss.
void AddNotes(RunReport& r) {
  const SetSummary& set = r.set;
  for (const FrameRecord& f : r.frames) {
    if (f.trail_length > 0)
      r.notes.push_back(f.file + ": una traza de " + std::to_string(f.trail_length) +
                        " píxeles (satélite o avión)");
    if (f.cosmic_storm)
      r.notes.push_back(f.file + ": una lluvia de " + std::to_string(*f.cosmic_events) +
                        " impactos de rayos cósmicos, muchos más que en los demás");
  }
  for (const std::string& d : r.duplicates)
    r.notes.push_back("Repetido: " + d +
                      "; se apila como se dio y queda fuera de las cifras de ruido");
  size_t outliers = 0;
  for (const FrameRecord& f : r.frames) outliers += f.outlier;
  if (outliers > 0)
    r.notes.push_back(std::to_string(outliers) + " fotograma(s) se salen del resto: ver la tabla");
  if (set.temperature_min && *set.temperature_max - *set.temperature_min > 0.5) {
    r.notes.push_back("Las temperaturas van de " + Num(*set.temperature_min, 1) + " a " +
                      Num(*set.temperature_max, 1) + " °C: la corriente de oscuridad cambia x" +
                      Num(*set.dark_current_factor, 2) + " (si se duplica cada " +
                      Num(kDoublingDegrees, 0) + " °C)");
  }
  uint64_t clamped = 0;
  size_t extrapolated = 0;
  for (const DarkRecord& d : r.darks) {
    clamped += d.clamped_low + d.clamped_high;
    extrapolated += d.extrapolated;
  }
  if (extrapolated > 0)
    r.notes.push_back(std::to_string(extrapolated) +
                      " tiempo(s) más largos que los darks: el térmico se extrapola");
  if (clamped > 0)
    r.notes.push_back(std::to_string(clamped) +
                      " píxeles recortados a 0 o a 65535 en los darks sintéticos");
}

}  // namespace

void ReportCollector::CountHitsEarly(bool is_bias, std::vector<FrameRecord> frames,
                                     const CalibrationState& state) {
  std::unique_ptr<StackPeaks>& held = peaks_[is_bias ? 0 : 1];
  if (!held) return;
  std::vector<std::pair<size_t, FrameRecord>> kept;
  try {
    // The read noise, and the gain, as BuildReport finds them: the bias frames given twice
    // (MarkDuplicates) left out of the pairs.
    std::vector<std::string> bias_paths;
    for (const FrameRecord& f : frames)
      if (f.is_bias) bias_paths.push_back(f.file);
    const PixelDigests known = DigestsOf(frames);
    SetSummary set;
    MeasureReadNoise(frames, pair_noise_, false, FindDuplicates(bias_paths, &known), set);
    // A bias frame's hits do not depend on the gain (no dark signal).
    std::string keyword;
    const double gain = is_bias ? 1.0 : GainFromFrames(frames, keyword).value_or(1.0);
    std::vector<size_t> frame_of(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) frame_of[i] = i;
    const StackPeaks* const peaks[2] = {is_bias ? held.get() : nullptr,
                                        is_bias ? nullptr : held.get()};
    CountCosmicHits(frames, peaks, frame_of, state, gain, set.read_noise, is_bias);
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].is_bias == is_bias) kept.emplace_back(i, std::move(frames[i]));
  } catch (const std::exception&) {
    // The peaks stay, and BuildReport counts the hits itself, meeting the failure where it
    // always did.
    return;
  }
  early_hits_[is_bias ? 0 : 1] = std::move(kept);
  held.reset();
}

void ReportCollector::TakeEarlyHits(std::vector<FrameRecord>& frames,
                                    const std::vector<size_t>& frame_of) const {
  for (const auto& kind : early_hits_) {
    for (const auto& [place, early] : kind) {
      if (place >= frame_of.size() || frame_of[place] >= frames.size()) continue;
      FrameRecord& f = frames[frame_of[place]];
      f.cosmic_pixels = early.cosmic_pixels;
      f.cosmic_events = early.cosmic_events;
      f.trail_length = early.trail_length;
      f.cosmic_storm = early.cosmic_storm;
    }
  }
}

RunReport BuildReport(const ReportCollector& collector, const Calibration& calibration,
                      MasterSummaries masters, const std::string& outcome,
                      const ReportCollector* all_frames, const std::vector<DarkRecord>* darks) {
  RunReport r;
  r.version = CALIBRELLA_VERSION;
  r.outcome = outcome;
  r.findings = calibration.Report.Lines();
  // Bias frames first, then darks, each in the order read.
  const ReportCollector& source = all_frames != nullptr ? *all_frames : collector;
  std::vector<const std::vector<uint16_t>*> samples;
  // The places in r.frames of the source's frames, for the peaks that name them.
  std::vector<size_t> frame_of(source.Frames().size(), SIZE_MAX);
  for (bool bias : {true, false}) {
    for (size_t i = 0; i < source.Frames().size(); ++i) {
      if (source.Frames()[i].is_bias != bias) continue;
      r.frames.push_back(source.Frames()[i]);
      samples.push_back(i < source.Samples().size() ? &source.Samples()[i] : nullptr);
      frame_of[i] = r.frames.size() - 1;
    }
  }
  MarkOutliers(r.frames);
  r.darks = darks != nullptr ? *darks : collector.Darks();
  for (const FrameRecord& f : r.frames) {
    std::vector<std::string>& folders = f.is_bias ? r.bias_folders : r.dark_folders;
    const std::string folder = DirectoryOf(f.file);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }

  // Outliers in a run that stacked: what they change in the masters, or changed when they
  // were left out.
  if (masters.bias || masters.thermal || all_frames != nullptr)
    AddOutlierEffect(r, samples, all_frames != nullptr);
  AddTemperatureSpread(r.set, r.frames);
  const std::vector<Duplicate> bias_duplicates = MarkDuplicates(r);
  MeasureReadNoise(collector.Frames(), collector.PairNoise(), all_frames != nullptr,
                   bias_duplicates, r.set);
  r.set.dark_exposure = calibration.State.DarkExposure;
  AddMasterFigures(r, std::move(masters), source, frame_of, calibration.State);
  AddNotes(r);
  return r;
}

}  // namespace calibrella::report
