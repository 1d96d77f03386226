// MasterBias and MasterTermico: the twin stacking stages.
#include "calib/Stacking.h"

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <vector>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/Extended.h"
#include "calib/FrameErrors.h"
#include "calib/Parallel.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Simd.h"

namespace calibrella {

void StackWorkspace::Resize(size_t w, size_t h) {
  block.Resize((w * h * 12 + sizeof(double) - 1) / sizeof(double));
  base = reinterpret_cast<unsigned char*>(block.data());
  width = w;
  height = h;
}

void StackWorkspace::ReleaseStatistics() {
  block.Release();
  base = nullptr;
  width = height = 0;
}

LargeBuffer<double> StackWorkspace::TakeBlock() {
  LargeBuffer<double> taken = std::move(block);
  block = LargeBuffer<double>();
  return taken;
}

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

// The hot loop of the stacking: one pass per frame, branch-free, vectorised across pixels.
CALIBRELLA_CLONES_AVX2 void AddColumn(uint32_t* __restrict s, uint16_t* __restrict l1,
                                      uint16_t* __restrict l2, uint16_t* __restrict h1,
                                      uint16_t* __restrict h2, const uint16_t* __restrict values,
                                      size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = values[i];
    const uint16_t a = l1[i];
    const uint16_t b = h1[i];
    const uint16_t c = l2[i];
    const uint16_t d = h2[i];
    const uint16_t low_max = a > v ? a : v;
    const uint16_t high_min = b < v ? b : v;
    s[i] += v;
    l1[i] = a < v ? a : v;
    l2[i] = c < low_max ? c : low_max;
    h1[i] = b > v ? b : v;
    h2[i] = d > high_min ? d : high_min;
  }
}

void StackWorkspace::Add(size_t x, const uint16_t* values) const {
  const StackColumn c = Column(x);
  AddColumn(c.sum, c.low1, c.low2, c.high1, c.high2, values, height);
}

// The mean is formed at extended precision and then held as a double, which rounds twice.
// That can differ from the double quotient only where the exact quotient lies within 2^-12
// of a unit in the last place from the middle between two doubles: its binary fraction
// then has a run of ten equal bits, and a fraction j / k (k odd) with such a run needs
// k > 2^10. For the counts of ordinary lists the double quotient is the value; longer
// ones are checked pixel by pixel (calib/Extended.h).
bool MeansNeedChecking(uint32_t kept) { return kept != 0 && (kept >> __builtin_ctz(kept)) > 1024; }

void StackWorkspace::Means(size_t x, size_t count, double* out) const {
  const StackColumn c = Column(x);
  const auto kept = static_cast<uint32_t>(count - 4);
  if (MeansNeedChecking(kept)) {
    for (size_t i = 0; i < height; ++i) {
      const uint32_t middle = c.sum[i] - c.low1[i] - c.low2[i] - c.high1[i] - c.high2[i];
      out[i] = ExtendedMean(middle, kept);
    }
    return;
  }
  const double divisor = static_cast<double>(kept);
  for (size_t i = 0; i < height; ++i) {
    const uint32_t middle = c.sum[i] - c.low1[i] - c.low2[i] - c.high1[i] - c.high2[i];
    out[i] = static_cast<double>(middle) / divisor;
  }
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
// the master it makes and the one it keeps beside it, and whom it tells.
struct StackJob {
  const std::vector<std::string>& files;
  StageTexts texts;
  int32_t last_x;
  int32_t last_y;
  StackWorkspace& ws;
  TPlaca* const* readers;  // two frame objects, one reads ahead
  MasterGrid& master;
  const MasterGrid& other;  // the other master, kept beside the stage
  // The master gives its memory up when the stage starts and takes over the block of the
  // statistics once the frames are read, so the stage touches no fresh memory for it.
  bool in_place;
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

// Stacks the listed frames into workspace statistics and gives the number of frames.
//
// Two sets of frame readers: while the frames of one batch go into the statistics, helper
// threads read the next batch's files, so reading and stacking overlap. The status texts, the order
// of the frames and every failure stay those of one reader on this thread: each frame is waited for
// after its status text and checked in its turn, and a failure of a read ahead is raised when its
// frame's turn comes. A frame is stacked only with its whole batch, after every frame of the batch
// was checked.
size_t ReadFrames(const StackJob& job) {
  const std::vector<std::string>& files = job.files;
  const StageTexts& texts = job.texts;
  StackWorkspace& ws = job.ws;
  TPlaca* const* readers = job.readers;
  const VerifiedFrames* verified = job.verified;
  ProgressSink& progress = job.progress;
  RunObserver* observer = job.observer;
  const size_t count = files.size();
  if (count > kMaxStackFrames)
    throw Exception(std::string("Demasiados fotogramas en la lista de ") + texts.list + ": " +
                    std::to_string(count) + "; el máximo es " + std::to_string(kMaxStackFrames));
  const size_t width = job.Width();
  const size_t height = job.Height();
  ws.Resize(width, height);
  const size_t batch = BatchSize(width, height, count);
  std::vector<std::unique_ptr<TPlaca>> extra;
  std::vector<TPlaca*> pool = {readers[0]};
  for (size_t k = 1; k < 2 * batch; ++k) {
    if (k == batch) {
      pool.push_back(readers[1]);
    } else {
      extra.push_back(std::make_unique<TPlaca>(nullptr));
      pool.push_back(extra.back().get());
    }
  }
  // The first batch is the first frame alone, so the files after it are read only once the
  // stage has shown its first status text; batch b > 0 holds the frames
  // [1 + (b - 1) batch, 1 + b batch).
  auto first_of = [batch](size_t b) { return b == 0 ? 0 : 1 + (b - 1) * batch; };
  auto size_of = [&](size_t b) { return std::min(b == 0 ? 1 : batch, count - first_of(b)); };
  // Reads the files of batch b into its readers, on two threads when it holds more than
  // one (one takes the even places, the other the odd ones); each frame's outcome
  // (LoadFits' result or its failure) goes to its own future, and a failure ends the
  // reading of that thread.
  using Reading = std::array<std::future<void>, 2>;
  auto read = [&](size_t b, std::vector<std::future<bool>>& outcome) {
    const size_t first = first_of(b);
    const size_t n = size_of(b);
    auto promises = std::make_shared<std::vector<std::promise<bool>>>(n);
    outcome.clear();
    for (auto& p : *promises) outcome.push_back(p.get_future());
    TPlaca* const* slots = &pool[(b % 2) * batch];
    auto places = [promises, slots, first, n, &files](size_t from) {
      for (size_t k = from; k < n; k += 2) {
        try {
          const bool loaded = slots[k]->LoadFits(files[first + k]);
          (*promises)[k].set_value(loaded);
          if (!loaded) return;
        } catch (...) {
          (*promises)[k].set_exception(std::current_exception());
          return;
        }
      }
    };
    Reading reading;
    reading[0] = std::async(std::launch::async, places, size_t{0});
    if (n > 1) reading[1] = std::async(std::launch::async, places, size_t{1});
    return reading;
  };
  std::vector<std::future<bool>> outcome, next_outcome;
  // Waited for before the readers go, also when a failure unwinds the stage.
  Reading reading, next_reading;
  if (count > 0) reading = read(0, outcome);
  const size_t batches = count == 0 ? 0 : 1 + (count - 1 + batch - 1) / batch;
  for (size_t b = 0; b < batches; ++b) {
    const size_t first = first_of(b);
    const size_t n = size_of(b);
    TPlaca* const* slots = &pool[(b % 2) * batch];
    for (size_t k = 0; k < n; ++k) {
      const size_t i = first + k;
      const std::string& name = files[i];
      progress.Status(StatusEvent::Reading(texts.frames == FrameList::kBias, name, i, count));
      const bool loaded = outcome[k].get();
      TPlaca* frame = slots[k];
      // A frame that cannot be read, or is smaller than the master, is never stacked as
      // zeros or as the previous frame's pixels.
      if (!loaded) throw UnreadableFrame(name, *frame);
      if (frame->Width() < width || frame->Height() < height)
        throw WrongFrameSize(name, *frame, width, height);
      // Within "Proceso", the very file the verification accepted, not one put in its place.
      if (verified != nullptr) verified->Check(texts.frames, i, name, *frame);
    }
    for (auto& r : reading)
      if (r.valid()) r.get();
    if (b + 1 < batches) next_reading = read(b + 1, next_outcome);
    // The observer looks at the batch beside its stacking (both only read the frames).
    std::future<void> observing;
    if (observer != nullptr) {
      observing = std::async(std::launch::async, [&, slots, first, n] {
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
    OnTwoThreads(width, height, columns);
    if (observing.valid()) observing.get();
    reading = std::move(next_reading);
    std::swap(outcome, next_outcome);
  }
  return count;
}

// The computing phase: one status text per column; fewer than five frames leave no value
// after the trimming, the platform's 0 / 0. The means are taken a block of columns at a
// time, on two threads, when the block's first column is reached, and stored column by
// column in order: into the block of the statistics themselves, for a master that took it
// over, every column they overwrite has been read by then.
template <typename Store>
void ComputeColumns(const StackJob& job, size_t count, Store store) {
  constexpr size_t kBlock = 64;  // columns
  const StackWorkspace& ws = job.ws;
  const size_t width = job.Width();
  const size_t height = job.Height();
  std::vector<double> means(std::min(width, kBlock) * height);
  for (size_t x = 0; x < width; ++x) {
    job.progress.Status(
        StatusEvent::Computing(job.texts.frames == FrameList::kBias, int32_t(x), job.last_x));
    if (count < 5) throw EInvalidOp();
    const size_t block = x / kBlock * kBlock;
    if (x == block) {
      const size_t n = std::min(kBlock, width - block);
      OnTwoThreads(n, height, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) ws.Means(block + k, count, &means[k * height]);
      });
    }
    store(static_cast<int32_t>(x), &means[(x - block) * height]);
  }
}

void CheckFrameSize(int32_t last_x, int32_t last_y) {
  if (last_x < 0 || last_y < 0 || last_x > UINT16_MAX || last_y > UINT16_MAX)
    throw Exception("No hay un tamaño de fotograma válido: ejecuta Verifica primero");
}

uint64_t GridBytes(const MasterGrid& grid) {
  return uint64_t(grid.Width()) * uint64_t(grid.Height()) * sizeof(double);
}

// The memory a stacking stage holds at once: the running statistics, the two frame
// readers (one reads ahead) with their read buffers, its own master, and the other master,
// kept. Asked for before anything is allocated, so that a frame size the machine cannot
// hold fails at once instead of thrashing or being killed.
void CheckStackMemory(const StackJob& job) {
  constexpr uint64_t kStatisticsBytes = sizeof(uint32_t) + 4 * sizeof(uint16_t);  // per pixel
  const uint64_t pixels = uint64_t(job.Width()) * uint64_t(job.Height());
  MemoryNeed need;
  need.Add(pixels * kStatisticsBytes, uint64_t(job.ws.block.size()) * sizeof(double));
  const uint64_t frame = FrameMemory(job.Width(), job.Height());
  for (int i = 0; i < 2; ++i)
    need.Add(frame, FrameMemory(job.readers[i]->Width(), job.readers[i]->Height()));
  need.Add(frame * (2 * BatchSize(job.Width(), job.Height(), job.files.size()) - 2));
  if (!job.in_place) need.Add(pixels * sizeof(double), GridBytes(job.master));
  need.Add(GridBytes(job.other), GridBytes(job.other));
  CheckMemory(need);
}

// One stacking stage: the frames into the statistics, then the means column by column,
// each handed to store(x, means, master column). Until every element is computed the master
// is not one: it stays empty while the frames are read, and a failure leaves it empty.
// in_place: the master gives its memory up when the stage starts and takes over the
// block of the statistics once the frames are read, so the stage touches no fresh memory
// for it; the part of the block it does not use afterwards is handed back to the system.
template <typename Store>
void Stack(const StackJob& job, Store store) {
  MasterGrid& master = job.master;
  CheckStackMemory(job);
  if (job.in_place) {
    master.Release();
  } else {
    master.Reset(0, 0);
  }
  const size_t count = ReadFrames(job);
  if (job.in_place) {
    master.Adopt(job.ws.TakeBlock(), job.last_x + 1, job.last_y + 1);
  } else {
    master.Reset(job.last_x + 1, job.last_y + 1);
  }
  try {
    ComputeColumns(job, count,
                   [&](int32_t x, const double* means) { store(x, means, master.Column(x)); });
  } catch (...) {
    master.Reset(0, 0);
    throw;
  }
  if (job.in_place) master.DiscardUnused();
}

}  // namespace

void Calibration::MasterBias(const CalibrationInputs& in, ProgressSink& progress) {
  CommandScope command(*this);
  static constexpr StageTexts kTexts{"bias", FrameList::kBias};
  const int32_t last_x = State.LastX;
  const int32_t last_y = State.LastY;
  CheckFrameSize(last_x, last_y);
  TPlaca* const readers[2] = {&Frame(0), &Frame(1)};
  const StackJob job{in.bias,     kTexts,    last_x,           last_y,
                     *workspace_, readers,   State.BiasMaster, State.ThermalMaster,
                     false,       verified_, progress,         Observer};
  Stack(job, [&](int32_t, const double* means, double* column) {
    std::copy(means, means + last_y + 1, column);
  });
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
  const StackJob job{
      in.darks, kTexts, last_x,    last_y,   *workspace_, readers, State.ThermalMaster,
      bias,     true,   verified_, progress, Observer};
  Stack(job, [&](int32_t x, const double* means, double* column) {
    const double* b = bias.Column(x);
    // The difference at extended precision, then held as a double: the double
    // difference wherever it is exact (values of like size), which a branch-free pass
    // finds; a column with another is done again value by value.
    bool inexact = false;
    for (int32_t y = 0; y <= last_y; ++y) {
      const double d = means[y] - b[y];
      const double bb = d - means[y];
      inexact |= ((means[y] - (d - bb)) + (-b[y] - bb)) != 0;  // the two-sum error
      column[y] = d;
    }
    if (inexact)
      for (int32_t y = 0; y <= last_y; ++y) column[y] = ExtendedDifference(means[y], b[y]);
  });
}

}  // namespace calibrella
