// MasterBias and MasterTermico: the twin stacking stages.
#include "calib/Stacking.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/FrameErrors.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Parallel.h"
#include "platform/Simd.h"

namespace calibrella {

void StackWorkspace::Resize(size_t w, size_t h) {
  block.Resize(w * h * 3);
  base = reinterpret_cast<unsigned char*>(block.data());
  width = w;
  height = h;
}

void StackWorkspace::ReleaseStatistics() {
  block.Release();
  base = nullptr;
  width = height = 0;
}

uint64_t StackWorkspace::HeldBytes() const { return uint64_t(block.size()) * sizeof(uint32_t); }

StackColumn StackWorkspace::Column(size_t x) const {
  unsigned char* c = base + 12 * height * x;
  auto u16 = [&](size_t k) { return reinterpret_cast<uint16_t*>(c + 4 * height + 2 * height * k); };
  return {reinterpret_cast<uint32_t*>(c), u16(0), u16(1), u16(2), u16(3)};
}

void StackWorkspace::First(size_t x, const uint16_t* values) const {
  const StackColumn c = Column(x);
  for (size_t i = 0; i < height; ++i) {
    c.sum[i] = values[i];
    c.low1[i] = values[i];
    c.low2[i] = UINT16_MAX;  // stand-ins that the second frame replaces
    c.high1[i] = values[i];
    c.high2[i] = 0;
  }
}

// A pixel's sum without its two lowest and two highest values.
inline uint32_t TrimmedSum(uint32_t s, uint16_t l1, uint16_t l2, uint16_t h1, uint16_t h2) {
  return s - l1 - l2 - h1 - h2;
}

// One more value v of a pixel into its running statistics, branch-free.
inline void AddValue(uint32_t& s, uint16_t& l1, uint16_t& l2, uint16_t& h1, uint16_t& h2,
                     uint16_t v) {
  const uint16_t a = l1;
  const uint16_t b = h1;
  const uint16_t c = l2;
  const uint16_t d = h2;
  const uint16_t low_max = a > v ? a : v;
  const uint16_t high_min = b < v ? b : v;
  s += v;
  l1 = a < v ? a : v;
  l2 = c < low_max ? c : low_max;
  h1 = b > v ? b : v;
  h2 = d > high_min ? d : high_min;
}

// The hot loop of the stacking: one pass per frame, vectorised across pixels.
CALIBRELLA_CLONES_AVX2 void AddColumn(uint32_t* __restrict s, uint16_t* __restrict l1,
                                      uint16_t* __restrict l2, uint16_t* __restrict h1,
                                      uint16_t* __restrict h2, const uint16_t* __restrict values,
                                      size_t n) {
  for (size_t i = 0; i < n; ++i) AddValue(s[i], l1[i], l2[i], h1[i], h2[i], values[i]);
}

void StackWorkspace::Add(size_t x, const uint16_t* values) const {
  const StackColumn c = Column(x);
  AddColumn(c.sum, c.low1, c.low2, c.high1, c.high2, values, height);
}

void StackWorkspace::TrimmedSums(size_t x, uint32_t* out) const {
  const StackColumn c = Column(x);
  for (size_t i = 0; i < height; ++i)
    out[i] = TrimmedSum(c.sum[i], c.low1[i], c.low2[i], c.high1[i], c.high2[i]);
}

uint64_t FrameMemory(uint64_t width, uint64_t height) {
  constexpr uint64_t kReadRows = 64;
  constexpr uint64_t kReadBufferMin = uint64_t{1} << 20;
  if (width == 0 || height == 0) return 0;
  return width * height * sizeof(uint16_t) +
         std::max(kReadBufferMin, kReadRows * width * sizeof(uint16_t));
}

namespace {

struct StageTexts {
  const char* list;  // for the failures: "bias", "darks"
  FrameList frames;
};

// One stacking stage's job: the frames it reads and how, where it keeps its statistics,
// the master it makes (the mean of its frames, less the base's values when it has one) and
// the one it keeps beside it, and whom it tells.
struct StackJob {
  const std::vector<std::string>& files;
  StageTexts texts;
  int32_t last_x;
  int32_t last_y;
  StackWorkspace& ws;
  TPlaca* const* readers;  // two frame objects, one reads ahead
  MasterGrid& master;
  const MasterGrid& other;         // the other master, kept beside the stage
  const MasterGrid* base;          // may be null
  const VerifiedFrames* verified;  // within "Proceso": the files its verification read
  ProgressSink& progress;
  RunObserver* observer;  // may be null

  size_t Width() const { return static_cast<size_t>(last_x) + 1; }
  size_t Height() const { return static_cast<size_t>(last_y) + 1; }
};

// Frames stacked in one pass over the statistics: small frames go several at a time, so
// the statistics stream through memory once per batch instead of once per frame; the
// readers of two batches (one stacked, one read) stay within kBatchBytes beyond the two
// readers a stage has anyway. The extra readers are fresh memory of their own, worth it
// only for a long list: a batch takes at most one sixteenth of the frames.
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
constexpr size_t kMaxBatch = 4;
constexpr size_t kFramesPerBatchFrame = 16;

size_t BatchSize(uint64_t width, uint64_t height, size_t count) {
  const uint64_t frame = FrameMemory(width, height);
  const uint64_t fits = frame == 0 ? kMaxBatch : (kBatchBytes / frame + 2) / 2;
  const uint64_t worth = count / kFramesPerBatchFrame;
  return static_cast<size_t>(std::clamp<uint64_t>(std::min(fits, worth), 1, kMaxBatch));
}

// Reads a stage's files a batch at a time on helper threads, one batch ahead of the one
// being stacked, into two sets of frame readers. Batch 0 is the first frame alone, so the
// files after it are read only once the stage has shown its first status text; batch
// b > 0 holds the frames [1 + (b - 1) batch, 1 + b batch). A batch of more than one frame
// is read on two threads (one takes the even places, the other the odd ones). Each
// frame's outcome (LoadFits' result, or its failure) is kept for its turn, and a failure
// ends the reading of its thread. The threads are waited for before the readers go, also
// when a failure unwinds the stage.
class BatchReadAhead {
 public:
  BatchReadAhead(const std::vector<std::string>& files, size_t batch, TPlaca* const* readers)
      : files_(files), batch_(batch) {
    pool_.push_back(readers[0]);
    for (size_t k = 1; k < 2 * batch; ++k) {
      if (k == batch) {
        pool_.push_back(readers[1]);
      } else {
        extra_.push_back(std::make_unique<TPlaca>(nullptr));
        pool_.push_back(extra_.back().get());
      }
    }
  }
  BatchReadAhead(const BatchReadAhead&) = delete;
  BatchReadAhead& operator=(const BatchReadAhead&) = delete;
  ~BatchReadAhead() {
    for (auto* reading : {&reading_, &next_reading_})
      for (auto& r : *reading)
        if (r.valid()) r.wait();
  }

  size_t Batches() const {
    return files_.empty() ? 0 : 1 + (files_.size() - 1 + batch_ - 1) / batch_;
  }
  size_t First(size_t b) const { return b == 0 ? 0 : 1 + (b - 1) * batch_; }
  size_t Size(size_t b) const { return std::min(b == 0 ? 1 : batch_, files_.size() - First(b)); }
  // The readers of batch b.
  TPlaca* const* Slots(size_t b) const { return &pool_[(b % 2) * batch_]; }

  // Starts reading batch b; the batch before it must have been finished.
  void Start(size_t b) {
    std::vector<std::future<bool>>& outcome = b == current_ ? outcome_ : next_outcome_;
    Reading& reading = b == current_ ? reading_ : next_reading_;
    const size_t first = First(b);
    const size_t n = Size(b);
    auto promises = std::make_shared<std::vector<std::promise<bool>>>(n);
    outcome.clear();
    for (auto& p : *promises) outcome.push_back(p.get_future());
    TPlaca* const* slots = Slots(b);
    auto places = [promises, slots, first, n, this](size_t from) {
      for (size_t k = from; k < n; k += 2) {
        try {
          const bool loaded = slots[k]->LoadFits(files_[first + k]);
          (*promises)[k].set_value(loaded);
          if (!loaded) return;
        } catch (...) {
          (*promises)[k].set_exception(std::current_exception());
          return;
        }
      }
    };
    // Without a thread, the batch is read here and now: its results are waited for through
    // the promises, which a deferred reading would never keep.
    for (size_t from = 0; from < std::min<size_t>(n, 2); ++from) {
      try {
        reading[from] = StartThread(places, from);
      } catch (const std::system_error&) {
        places(from);
      }
    }
  }
  // Waits for frame k of the current batch: LoadFits' result, or its failure raised.
  bool Wait(size_t k) { return outcome_[k].get(); }
  // Waits for the threads of the current batch, starts reading the next one and makes it
  // current.
  void Advance() {
    for (auto& r : reading_)
      if (r.valid()) r.get();
    if (current_ + 1 < Batches()) Start(current_ + 1);
    reading_ = std::move(next_reading_);
    std::swap(outcome_, next_outcome_);
    ++current_;
  }

 private:
  using Reading = std::array<std::future<void>, 2>;
  const std::vector<std::string>& files_;
  const size_t batch_;
  std::vector<std::unique_ptr<TPlaca>> extra_;
  std::vector<TPlaca*> pool_;
  size_t current_ = 0;
  std::vector<std::future<bool>> outcome_, next_outcome_;
  Reading reading_, next_reading_;
};

// Stacks the listed frames into workspace statistics and gives the number of frames.
//
// While the frames of one batch go into the statistics, helper threads read the next
// batch's files, so reading and stacking overlap. The status texts, the order of the frames
// and every failure stay those of one reader on this thread: each frame is waited for after
// its status text and checked in its turn, and a failure of a read ahead is raised when its
// frame's turn comes. A frame is stacked only with its whole batch, after every frame of the
// batch was checked.
size_t ReadFrames(const StackJob& job) {
  const std::vector<std::string>& files = job.files;
  const StageTexts& texts = job.texts;
  StackWorkspace& ws = job.ws;
  RunObserver* observer = job.observer;
  const size_t count = files.size();
  if (count > kMaxStackFrames)
    throw Exception(std::string("Demasiados fotogramas en la lista de ") + texts.list + ": " +
                    std::to_string(count) + "; el máximo es " + std::to_string(kMaxStackFrames));
  const size_t width = job.Width();
  const size_t height = job.Height();
  ws.Resize(width, height);
  BatchReadAhead ahead(files, BatchSize(width, height, count), job.readers);
  if (count > 0) ahead.Start(0);
  for (size_t b = 0; b < ahead.Batches(); ++b) {
    const size_t first = ahead.First(b);
    const size_t n = ahead.Size(b);
    TPlaca* const* slots = ahead.Slots(b);
    for (size_t k = 0; k < n; ++k) {
      const size_t i = first + k;
      const std::string& name = files[i];
      job.progress.Status(StatusEvent::Reading(texts.frames == FrameList::kBias, name, i, count));
      const bool loaded = ahead.Wait(k);
      TPlaca* frame = slots[k];
      // A frame that cannot be read, or is smaller than the master, is never stacked as
      // zeros or as the previous frame's pixels.
      if (!loaded) throw UnreadableFrame(name, *frame);
      if (frame->Width() < width || frame->Height() < height)
        throw WrongFrameSize(name, *frame, width, height);
      // Within "Proceso", the very file the verification accepted, not one put in its place.
      if (job.verified != nullptr) job.verified->Check(texts.frames, i, name, *frame);
    }
    ahead.Advance();
    // The observer looks at the batch beside its stacking (both only read the frames).
    std::future<void> observing;
    if (observer != nullptr) {
      observing = StartOrDefer([&, slots, first, n] {
        for (size_t k = 0; k < n; ++k)
          observer->FrameStacked(texts.frames == FrameList::kBias, files[first + k], *slots[k]);
      });
    }
    // Column by column, every frame of the batch in turn: the column's statistics stay in
    // the cache meanwhile.
    auto columns = [&ws, slots, first, n](size_t begin, size_t end) {
      for (size_t x = begin; x < end; ++x) {
        for (size_t k = 0; k < n; ++k) {
          const uint16_t* column = slots[k]->Image.Column(static_cast<uint16_t>(x));
          first + k == 0 ? ws.First(x, column) : ws.Add(x, column);
        }
      }
    };
    OnWorkers(width, height, columns);
    if (observing.valid()) observing.get();
  }
  return count;
}

// The computing phase: one status text per column; fewer than five frames leave no value
// after the trimming, the platform's 0 / 0. The trimmed sums go into the master a block of
// columns at a time, split over the workers, when the block's first column is reached.
void ComputeColumns(const StackJob& job, size_t count) {
  constexpr size_t kBlock = 64;  // columns
  const StackWorkspace& ws = job.ws;
  const size_t width = job.Width();
  for (size_t x = 0; x < width; ++x) {
    job.progress.Status(
        StatusEvent::Computing(job.texts.frames == FrameList::kBias, int32_t(x), job.last_x));
    if (count < 5) throw EInvalidOp();
    if (x == 0) job.master.ResetSums(job.last_x + 1, job.last_y + 1, uint32_t(count - 4), job.base);
    const size_t block = x / kBlock * kBlock;
    if (x == block) {
      const size_t n = std::min(kBlock, width - block);
      OnWorkers(n, job.Height(), [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
          ws.TrimmedSums(block + k, job.master.SumColumn(int32_t(block + k)));
      });
    }
  }
}

void CheckFrameSize(int32_t last_x, int32_t last_y) {
  if (last_x < 0 || last_y < 0 || last_x > UINT16_MAX || last_y > UINT16_MAX)
    throw Exception("No hay un tamaño de fotograma válido: ejecuta Verifica primero");
}

// The memory a stacking stage holds at once: the running statistics, the two frame
// readers (one reads ahead) with their read buffers, its own master (new: the one it
// replaces may stay as the other's base), and the other master, kept. Asked for before anything is
// allocated, so that a frame size the machine cannot hold fails at once instead of thrashing or
// being killed.
void CheckStackMemory(const StackJob& job) {
  constexpr uint64_t kStatisticsBytes = sizeof(uint32_t) + 4 * sizeof(uint16_t);  // per pixel
  const uint64_t pixels = uint64_t(job.Width()) * uint64_t(job.Height());
  MemoryNeed need;
  need.Add(pixels * kStatisticsBytes, uint64_t(job.ws.block.size()) * sizeof(uint32_t));
  const uint64_t frame = FrameMemory(job.Width(), job.Height());
  for (int i = 0; i < 2; ++i)
    need.Add(frame, FrameMemory(job.readers[i]->Width(), job.readers[i]->Height()));
  need.Add(frame * (2 * BatchSize(job.Width(), job.Height(), job.files.size()) - 2));
  need.Add(pixels * sizeof(uint32_t));
  need.Add(job.other.HeldBytes(), job.other.HeldBytes());
  CheckMemory(need);
}

// ---- Frames read as streams of row bands ----
//
// A stage whose frames all fit side by side as open files reads them as streams. The
// frame's rows are cut into bands, and each worker takes the next band: it reads that
// band's rows of every file, a group of frames at a time, and stacks them at once into the
// band's statistics, straight from the bytes the file holds (decoded on the way), so the
// rows are stacked from the processor's cache instead of passing through memory. When the
// band is done its trimmed sums go into the master. Nothing of a frame is held beyond a
// group's band, whatever the frame size or the number of frames. The sums and extremes are
// those of the frame-at-a-time path, so the means are the same bits.

constexpr size_t kTileRows = 8;
// 256 columns keep a tile's statistics (12 bytes a pixel, 24 KiB) and the file bytes of
// the frames stacked in one pass within the first-level cache.
constexpr size_t kTileColumns = 256;
constexpr size_t kTilePixels = kTileRows * kTileColumns;

std::atomic<size_t> stream_files_limit{SIZE_MAX};
std::atomic<uint64_t> band_bytes{kBandBytes};  // a worker's band

// A pixel's physical value from the two bytes the file holds: big-endian stored value
// plus BZERO, modulo 65536.
inline uint16_t Physical(const unsigned char* p, uint16_t offset) {
  uint16_t w;
  __builtin_memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<uint16_t>(w + offset);
#else
  return static_cast<uint16_t>(static_cast<uint16_t>((w << 8) | (w >> 8)) + offset);
#endif
}

// The two lowest (lo1 <= lo2) and the two highest (hi1 >= hi2) of some of a pixel's
// values. Fewer than two values are made up to two with stand-ins that any real value
// replaces: 65535 among the lowest, 0 among the highest.
struct Ends {
  uint16_t lo1, lo2, hi1, hi2;
};

inline uint16_t Min(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline uint16_t Max(uint16_t a, uint16_t b) { return a > b ? a : b; }

// The ends of two sets of values together: the second lowest of both is the lower of the
// larger first and the smaller second, and the same for the highest.
inline Ends Join(const Ends& a, const Ends& b) {
  return {Min(a.lo1, b.lo1), Min(Max(a.lo1, b.lo1), Min(a.lo2, b.lo2)), Max(a.hi1, b.hi1),
          Max(Min(a.hi1, b.hi1), Max(a.hi2, b.hi2))};
}

// The ends of kFrames values (a power of two), branch-free.
template <size_t kFrames>
inline Ends EndsOf(const uint16_t* v) {
  if constexpr (kFrames == 1) {
    return {v[0], UINT16_MAX, v[0], 0};
  } else if constexpr (kFrames == 2) {
    const uint16_t lo = Min(v[0], v[1]);
    const uint16_t hi = Max(v[0], v[1]);
    return {lo, hi, hi, lo};
  } else {
    return Join(EndsOf<kFrames / 2>(v), EndsOf<kFrames / 2>(v + kFrames / 2));
  }
}

// kFrames frames' values of n pixels into the running statistics, decoded from the files'
// bytes on the way: a pass loads and stores the statistics once for all of them. With
// kFirst the statistics start from these frames, otherwise the frames join them. The sums
// and ends are exact, so any grouping of the frames gives the same statistics.
template <size_t kFrames, bool kFirst>
__attribute__((always_inline)) inline void AddFramesBody(
    uint32_t* __restrict s, uint16_t* __restrict l1, uint16_t* __restrict l2,
    uint16_t* __restrict h1, uint16_t* __restrict h2, const unsigned char* __restrict raw0,
    const unsigned char* __restrict raw1, const unsigned char* __restrict raw2,
    const unsigned char* __restrict raw3, const uint16_t* offsets, size_t n) {
  const unsigned char* const raw[4] = {raw0, raw1, raw2, raw3};
  uint16_t offset[kFrames];
  for (size_t k = 0; k < kFrames; ++k) offset[k] = offsets[k];
  for (size_t i = 0; i < n; ++i) {
    uint16_t v[kFrames];
    uint32_t sum = 0;
    for (size_t k = 0; k < kFrames; ++k) {
      v[k] = Physical(raw[k] + 2 * i, offset[k]);
      sum += v[k];
    }
    Ends e = EndsOf<kFrames>(v);
    if constexpr (kFirst) {
      s[i] = sum;
    } else {
      s[i] += sum;
      e = Join({l1[i], l2[i], h1[i], h2[i]}, e);
    }
    l1[i] = e.lo1;
    l2[i] = e.lo2;
    h1[i] = e.hi1;
    h2[i] = e.hi2;
  }
}

#define CALIBRELLA_ADD_FRAMES(name, frames, first)                                            \
  CALIBRELLA_CLONES_AVX2 void name(                                                           \
      uint32_t* __restrict s, uint16_t* __restrict l1, uint16_t* __restrict l2,               \
      uint16_t* __restrict h1, uint16_t* __restrict h2, const unsigned char* __restrict raw0, \
      const unsigned char* __restrict raw1, const unsigned char* __restrict raw2,             \
      const unsigned char* __restrict raw3, const uint16_t* offsets, size_t n) {              \
    AddFramesBody<frames, first>(s, l1, l2, h1, h2, raw0, raw1, raw2, raw3, offsets, n);      \
  }
CALIBRELLA_ADD_FRAMES(FirstRaw1, 1, true)
CALIBRELLA_ADD_FRAMES(FirstRaw2, 2, true)
CALIBRELLA_ADD_FRAMES(FirstRaw4, 4, true)
CALIBRELLA_ADD_FRAMES(AddRaw1, 1, false)
CALIBRELLA_ADD_FRAMES(AddRaw2, 2, false)
CALIBRELLA_ADD_FRAMES(AddRaw4, 4, false)
#undef CALIBRELLA_ADD_FRAMES
using AddFrames = void (*)(uint32_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*,
                           const unsigned char*, const unsigned char*, const unsigned char*,
                           const unsigned char*, const uint16_t*, size_t);

// A worker's statistics of one tile, row after row.
struct Tile {
  uint32_t sum[kTilePixels];
  uint16_t low1[kTilePixels];
  uint16_t low2[kTilePixels];
  uint16_t high1[kTilePixels];
  uint16_t high2[kTilePixels];
};

// Frames stacked in one pass over a band's statistics.
constexpr size_t kGroupFrames = 4;

// The stacking kernel for a group of frames, the band's first group or a later one.
AddFrames KernelFor(size_t frames, bool first) {
  if (first) return frames == 4 ? FirstRaw4 : frames == 2 ? FirstRaw2 : FirstRaw1;
  return frames == 4 ? AddRaw4 : frames == 2 ? AddRaw2 : AddRaw1;
}

// How a stage's rows are cut into bands. Each band is read and stacked by one worker: the
// band's statistics and the rows of one group of frames take about band_bytes together
// (sized to the processor's caches), so that the rows a worker reads are stacked before
// they leave the cache and the statistics stay there from one group to the next.
struct BandPlan {
  uint32_t rows = 0;  // rows of a band, whole tiles (the last band may hold fewer)
  size_t bands = 0;
  size_t tiles_across = 0;  // tiles of a band's row of tiles
  size_t stride = 0;        // bytes of the longest row among the files

  size_t RowTiles(uint32_t band_rows) const { return (band_rows + kTileRows - 1) / kTileRows; }
  // What one worker holds: the statistics of a band and the rows of a group.
  uint64_t WorkerBytes() const {
    return uint64_t(RowTiles(rows)) * tiles_across * sizeof(Tile) +
           uint64_t(kGroupFrames) * rows * stride;
  }
};

// The plan for frames of width x height whose longest row takes `stride` bytes.
BandPlan PlanBands(size_t stride, size_t width, size_t height) {
  BandPlan plan;
  plan.stride = stride;
  plan.tiles_across = (width + kTileColumns - 1) / kTileColumns;
  const uint64_t per_tile_row =
      uint64_t(plan.tiles_across) * sizeof(Tile) + uint64_t(kGroupFrames) * kTileRows * plan.stride;
  const uint64_t tile_rows = std::max<uint64_t>(1, band_bytes.load() / per_tile_row);
  plan.rows = static_cast<uint32_t>(std::min<uint64_t>(tile_rows * kTileRows, height));
  plan.bands = (height + plan.rows - 1) / plan.rows;
  return plan;
}

// A worker's memory: the statistics of its band's tiles and the rows of a group of frames,
// each frame's rows at its own place.
struct BandSpace {
  std::vector<Tile> tiles;
  LargeBuffer<unsigned char> rows;
  size_t group_place = 0;  // bytes between two frames' rows

  explicit BandSpace(const BandPlan& plan)
      : tiles(plan.RowTiles(plan.rows) * plan.tiles_across),
        group_place(size_t{plan.rows} * plan.stride) {
    rows.Resize(kGroupFrames * group_place);
  }
  unsigned char* Rows(size_t j) { return rows.data() + j * group_place; }
};

// Reads band b (rows [b x plan.rows, ...)) of every file, a group of frames at a time, and
// stacks it into the master's trimmed sums. A read that fails is raised after `failed` was
// set to the index of its file.
void StackBand(const StackJob& job, const std::vector<FrameStream>& files, const BandPlan& plan,
               size_t b, BandSpace& space, size_t& failed, RunObserver* rows_to, size_t worker) {
  const size_t count = files.size();
  const size_t width = job.Width();
  const uint32_t y0 = static_cast<uint32_t>(b * plan.rows);
  const uint32_t rows = std::min<uint32_t>(plan.rows, static_cast<uint32_t>(job.Height() - y0));
  const size_t row_tiles = plan.RowTiles(rows);
  for (size_t k = 0; k < count;) {
    const size_t frames = count - k >= 4 ? 4 : count - k >= 2 ? 2 : 1;
    for (size_t j = 0; j < frames; ++j) {
      failed = k + j;
      files[k + j].ReadRowsAt(y0, rows, space.Rows(j));
    }
    failed = SIZE_MAX;
    const AddFrames add = KernelFor(frames, k == 0);
    const unsigned char* raw[4];
    size_t stride[4];
    uint16_t offsets[4];
    for (size_t j = 0; j < 4; ++j) {
      const size_t f = std::min(j, frames - 1);
      raw[j] = space.Rows(f);
      stride[j] = size_t{files[k + f].Width()} * 2;
      offsets[j] = files[k + f].Offset();
    }
    if (rows_to != nullptr) rows_to->RowsRead(worker, k, frames, y0, rows, raw, offsets);
    for (size_t tr = 0; tr < row_tiles; ++tr) {
      const uint32_t t0 = static_cast<uint32_t>(tr * kTileRows);
      const uint32_t tile_rows = std::min<uint32_t>(kTileRows, rows - t0);
      for (size_t tc = 0; tc < plan.tiles_across; ++tc) {
        Tile& tile = space.tiles[tr * plan.tiles_across + tc];
        const size_t c0 = tc * kTileColumns;
        const size_t n = std::min(kTileColumns, width - c0);
        for (uint32_t r = 0; r < tile_rows; ++r) {
          const size_t i = size_t{r} * kTileColumns;
          const size_t y = size_t{t0} + r;
          add(tile.sum + i, tile.low1 + i, tile.low2 + i, tile.high1 + i, tile.high2 + i,
              raw[0] + y * stride[0] + 2 * c0, raw[1] + y * stride[1] + 2 * c0,
              raw[2] + y * stride[2] + 2 * c0, raw[3] + y * stride[3] + 2 * c0, offsets, n);
        }
      }
    }
    k += frames;
  }
  for (size_t tr = 0; tr < row_tiles; ++tr) {
    const uint32_t t0 = static_cast<uint32_t>(tr * kTileRows);
    const uint32_t tile_rows = std::min<uint32_t>(kTileRows, rows - t0);
    for (size_t tc = 0; tc < plan.tiles_across; ++tc) {
      const Tile& tile = space.tiles[tr * plan.tiles_across + tc];
      const size_t c0 = tc * kTileColumns;
      const size_t n = std::min(kTileColumns, width - c0);
      for (size_t c = 0; c < n; ++c) {
        uint32_t* column = job.master.SumColumn(static_cast<int32_t>(c0 + c)) + y0 + t0;
        for (uint32_t r = 0; r < tile_rows; ++r) {
          const size_t i = size_t{r} * kTileColumns + c;
          column[r] =
              TrimmedSum(tile.sum[i], tile.low1[i], tile.low2[i], tile.high1[i], tile.high2[i]);
        }
      }
    }
  }
}

// The bands of a stage, handed out to its workers in order. The stage's own thread waits
// meanwhile and shows the column texts as the bands from the first on are done.
class BandQueue {
 public:
  explicit BandQueue(size_t bands) : done_(bands, 0) {}

  // The next band to stack; false once all are taken or one has failed.
  bool Take(size_t& band) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (next_ >= done_.size() || failure_ || stop_) return false;
    band = next_++;
    return true;
  }
  void Done(size_t band) {
    const std::lock_guard<std::mutex> hold(lock_);
    done_[band] = 1;
    while (prefix_ < done_.size() && done_[prefix_]) ++prefix_;
    changed_.notify_all();
  }
  // Keeps the failure of the lowest band: the one a single reader going through the bands
  // in order would meet first (every band below it was taken before it, and finishes).
  void Failed(size_t band, size_t file, std::exception_ptr failure) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!failure_ || band < failed_band_) {
      failure_ = std::move(failure);
      failed_band_ = band;
      failed_file_ = file;
    }
    changed_.notify_all();
  }
  void WorkerEnded() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++ended_;
    changed_.notify_all();
  }
  // No band is handed out after this.
  void Stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  // Waits until more bands from the first on are done than `seen`, or every one of
  // `workers` has ended; gives the bands done from the first on.
  size_t WaitPast(size_t seen, size_t workers) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return prefix_ > seen || ended_ == workers; });
    return prefix_;
  }
  bool HasFailed(std::exception_ptr& failure, size_t& file) {
    const std::lock_guard<std::mutex> hold(lock_);
    failure = failure_;
    file = failed_file_;
    return failure_ != nullptr;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<char> done_;
  size_t next_ = 0;
  size_t prefix_ = 0;
  size_t ended_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  size_t failed_band_ = SIZE_MAX;
  size_t failed_file_ = SIZE_MAX;
};

// Whether the stage hands its listener the rows of its frames: a listener that wants pixels
// and takes them so, within "Proceso", where every frame is of the run's size.
bool TakesRows(const StackJob& job) {
  return job.observer != nullptr && job.observer->WantsPixels() && job.observer->TakesRows() &&
         job.verified != nullptr;
}

// Whether the stage reads its frames as streams: when every file may stay open beside the
// others and nobody asks to see whole frames.
bool CanStream(const StackJob& job) {
  const size_t count = job.files.size();
  if (count > stream_files_limit.load() || count > kMaxStackFrames) return false;
  if (job.observer != nullptr && job.observer->WantsPixels() && !TakesRows(job)) return false;
  return count <= OpenFileRoom();
}

// The memory of a stage that reads streams: its master, the other master (kept) and the
// workers' bands (for frames of the run's width; a wider frame's rows take a little more).
void CheckStreamMemory(const StackJob& job) {
  const uint64_t pixels = uint64_t(job.Width()) * uint64_t(job.Height());
  const BandPlan plan = PlanBands(job.Width() * 2, job.Width(), job.Height());
  MemoryNeed need;
  need.Add(plan.WorkerBytes() * std::min(Workers(), plan.bands));
  need.Add(pixels * sizeof(uint32_t));
  need.Add(job.other.HeldBytes(), job.other.HeldBytes());
  CheckMemory(need);
}

// A stacking stage over streams. The status texts, their order and every failure are
// those of the frame-at-a-time stage: each file's "LEYENDO" text comes in list order as
// it is opened, and its header, its size and (within "Proceso") its identity are checked
// then, before any of its pixels is used. The column texts follow the bands as they are
// done, from the first on. A read that fails is raised once the workers have stopped, the
// status line naming its file again first; of several, the one of the lowest band. Within
// "Proceso" each file is looked at again once read whole, so a frame rewritten while it
// was read stops the stage too.
void StackStreams(const StackJob& job) {
  MasterGrid& master = job.master;
  const std::vector<std::string>& names = job.files;
  const bool is_bias = job.texts.frames == FrameList::kBias;
  const size_t count = names.size();
  const size_t width = job.Width();
  const size_t height = job.Height();
  CheckStreamMemory(job);
  // The statistics of a frame-at-a-time stage are not needed.
  job.ws.block.Release();
  master.Clear();
  std::vector<FrameStream> files(count);
  std::vector<FileId> ids(count);
  std::vector<char> known(count, 0);
  // Every frame is of the run's size when the listener takes rows.
  const BandPlan run_plan = PlanBands(width * 2, width, height);
  size_t workers = std::min(Workers(), run_plan.bands);
  RunObserver* const rows_to = TakesRows(job) ? job.observer : nullptr;
  // The listener hears how the rows ended, also when a failure unwinds the stage.
  struct RowsEnding {
    RunObserver* to;
    void Finish() {
      if (to != nullptr) std::exchange(to, nullptr)->RowsEnd(true);
    }
    ~RowsEnding() {
      try {
        if (to != nullptr) to->RowsEnd(false);
      } catch (...) {
        // The stage's own failure is the one raised.
      }
    }
  } rows_ending{rows_to};
  if (rows_to != nullptr) {
    workers = std::clamp<size_t>(
        rows_to->RowsBegin(is_bias, count, workers, uint16_t(width), uint16_t(height)), 1, workers);
  }
  TPlaca header(nullptr);
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    job.progress.Status(StatusEvent::Reading(is_bias, name, i, count));
    if (!header.OpenFits(name, files[i])) throw UnreadableFrame(name, header);
    if (header.Width() < width || header.Height() < height)
      throw WrongFrameSize(name, header, width, height);
    if (job.verified != nullptr) job.verified->Check(job.texts.frames, i, name, header);
    known[i] = header.SourceFileId(ids[i]) ? 1 : 0;
    if (job.observer != nullptr) job.observer->FrameStacked(is_bias, name, header);
  }
  size_t shown = 0;  // column texts shown
  auto show_columns = [&](size_t upto) {
    for (; shown < upto; ++shown)
      job.progress.Status(StatusEvent::Computing(is_bias, int32_t(shown), job.last_x));
  };
  if (count < 5) {
    show_columns(1);
    throw EInvalidOp();
  }
  master.ResetSums(job.last_x + 1, job.last_y + 1, uint32_t(count - 4), job.base);
  try {
    size_t stride = 0;  // the longest row among the files
    for (const FrameStream& f : files) stride = std::max(stride, size_t{f.Width()} * 2);
    const BandPlan plan = PlanBands(stride, width, height);
    BandQueue queue(plan.bands);
    workers = std::min(workers, plan.bands);
    auto work = [&](size_t worker) {
      try {
        BandSpace space(plan);
        size_t b = 0;
        while (queue.Take(b)) {
          size_t failed = SIZE_MAX;
          try {
            StackBand(job, files, plan, b, space, failed, rows_to, worker);
          } catch (...) {
            queue.Failed(b, failed, std::current_exception());
            break;
          }
          queue.Done(b);
        }
      } catch (...) {
        queue.Failed(SIZE_MAX, SIZE_MAX, std::current_exception());
      }
      queue.WorkerEnded();
    };
    std::vector<std::future<void>> running;
    // Waited for before the streams go, also when a status text raises.
    struct Join {
      BandQueue& queue;
      std::vector<std::future<void>>& running;
      ~Join() {
        queue.Stop();
        for (auto& r : running)
          if (r.valid()) r.wait();
      }
    } join{queue, running};
    // As many workers as the system starts; when it starts none, this thread stacks every
    // band itself before it shows the columns' texts.
    for (size_t w = 0; w < workers; ++w) {
      try {
        running.push_back(StartThread(work, w));
      } catch (const std::system_error&) {
        workers = std::max<size_t>(w, 1);
        if (w == 0) work(0);
      }
    }
    for (size_t done = 0;;) {
      const size_t now = queue.WaitPast(done, workers);
      std::exception_ptr failure;
      size_t file = SIZE_MAX;
      if (queue.HasFailed(failure, file)) {
        queue.Stop();
        for (auto& r : running) r.wait();
        // The status line names the file that could not be read.
        if (file < count)
          job.progress.Status(StatusEvent::Reading(is_bias, names[file], file, count));
        std::rethrow_exception(failure);
      }
      // The last band's texts come once the files have been looked at again.
      if (now > done) show_columns(width * std::min(now, plan.bands - 1) / plan.bands);
      if (now == plan.bands) break;
      done = now;
    }
    for (auto& r : running) r.get();
    if (job.verified != nullptr) {
      for (size_t i = 0; i < count; ++i) {
        FileId now;
        const bool same = known[i] && files[i].Identity(now) && now == ids[i];
        job.verified->Check(job.texts.frames, i, names[i], same, ids[i]);
      }
    }
    rows_ending.Finish();
    show_columns(width);
  } catch (...) {
    master.Clear();
    throw;
  }
}

// One stacking stage: the frames into the statistics, then the trimmed sums column by
// column into the master. Until every element is computed the master is not one: it stays
// empty while the frames are read, and a failure leaves it empty.
void Stack(const StackJob& job) {
  if (CanStream(job)) return StackStreams(job);
  MasterGrid& master = job.master;
  CheckStackMemory(job);
  master.Clear();
  const size_t count = ReadFrames(job);
  try {
    ComputeColumns(job, count);
  } catch (...) {
    master.Clear();
    throw;
  }
}

}  // namespace

void LimitStreaming(size_t files, uint64_t band) {
  stream_files_limit.store(files);
  band_bytes.store(band);
}

void Calibration::MasterBias(const CalibrationInputs& in, ProgressSink& progress) {
  CommandScope command(*this);
  static constexpr StageTexts kTexts{"bias", FrameList::kBias};
  const int32_t last_x = State.LastX;
  const int32_t last_y = State.LastY;
  CheckFrameSize(last_x, last_y);
  TPlaca* const readers[2] = {&Frame(0), &Frame(1)};
  const StackJob job{in.bias,     kTexts,    last_x,           last_y,
                     *workspace_, readers,   State.BiasMaster, State.ThermalMaster,
                     nullptr,     verified_, progress,         Observer};
  Stack(job);
}

void Calibration::MasterTermico(const CalibrationInputs& in, ProgressSink& progress) {
  CommandScope command(*this);
  static constexpr StageTexts kTexts{"darks", FrameList::kDarks};
  const int32_t last_x = State.LastX;
  const int32_t last_y = State.LastY;
  CheckFrameSize(last_x, last_y);
  const MasterGrid& bias = State.BiasMaster;
  if (bias.Width() != last_x + 1 || bias.Height() != last_y + 1)
    throw Exception("No hay Master Bias del tamaño actual: ejecuta Master Bias primero");
  TPlaca* const readers[2] = {&Frame(0), &Frame(1)};
  // The thermal master is the darks' mean less the bias master as it is now.
  const StackJob job{
      in.darks, kTexts, last_x,    last_y,   *workspace_, readers, State.ThermalMaster,
      bias,     &bias,  verified_, progress, Observer};
  Stack(job);
}

}  // namespace calibrella
