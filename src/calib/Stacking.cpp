// MasterBias and MasterTermico: the twin stacking stages.
#include "calib/Stacking.h"

#include <algorithm>
#include <future>
#include <memory>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/FrameErrors.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Simd.h"

namespace calibrella {

void StackWorkspace::Resize(size_t pixels) {
  sum.Resize(pixels);
  low1.Resize(pixels);
  low2.Resize(pixels);
  high1.Resize(pixels);
  high2.Resize(pixels);
}

uint64_t FrameMemory(uint64_t width, uint64_t height) {
  constexpr uint64_t kReadRows = 64;
  constexpr uint64_t kReadBufferMin = uint64_t{1} << 20;
  if (width == 0 || height == 0) return 0;
  return width * height * sizeof(uint16_t) +
         std::max(kReadBufferMin, kReadRows * width * sizeof(uint16_t));
}

void StackWorkspace::ReleaseStatistics() {
  sum.Release();
  low1.Release();
  low2.Release();
  high1.Release();
  high2.Release();
}

void StackWorkspace::First(size_t begin, const uint16_t* values, size_t n) {
  uint32_t* s = sum.data() + begin;
  uint16_t* l1 = low1.data() + begin;
  uint16_t* l2 = low2.data() + begin;
  uint16_t* h1 = high1.data() + begin;
  uint16_t* h2 = high2.data() + begin;
  for (size_t i = 0; i < n; ++i) {
    s[i] = values[i];
    l1[i] = values[i];
    l2[i] = UINT16_MAX;  // stand-ins that the second frame replaces
    h1[i] = values[i];
    h2[i] = 0;
  }
}

// The hot loop of the stacking: one pass per frame, branch-free, vectorised across pixels.
CALIBRELLA_CLONES_AVX2 void StackWorkspace::Add(size_t begin, const uint16_t* __restrict values,
                                                size_t n) {
  uint32_t* __restrict s = sum.data() + begin;
  uint16_t* __restrict l1 = low1.data() + begin;
  uint16_t* __restrict l2 = low2.data() + begin;
  uint16_t* __restrict h1 = high1.data() + begin;
  uint16_t* __restrict h2 = high2.data() + begin;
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

void StackWorkspace::Means(size_t begin, size_t n, size_t count, double* out) const {
  const uint32_t* s = sum.data() + begin;
  const uint16_t* l1 = low1.data() + begin;
  const uint16_t* l2 = low2.data() + begin;
  const uint16_t* h1 = high1.data() + begin;
  const uint16_t* h2 = high2.data() + begin;
  const double kept = static_cast<double>(count - 4);
  for (size_t i = 0; i < n; ++i) {
    uint32_t middle = s[i] - l1[i] - l2[i] - h1[i] - h2[i];
    out[i] = static_cast<double>(middle) / kept;
  }
}

namespace {

struct StageTexts {
  const char* list;
  const char* reading;
  const char* computing;
  FrameList frames;
};

// Stacks the listed frames into workspace statistics and gives the number of frames.
size_t ReadFrames(const std::vector<std::string>& files, const StageTexts& texts, int32_t last_x,
                  int32_t last_y, StackWorkspace& ws, TPlaca* const readers[2],
                  const VerifiedFrames* verified, ProgressSink& progress, RunObserver* observer) {
  const size_t count = files.size();
  if (count > kMaxStackFrames)
    throw Exception(std::string("Demasiados fotogramas en la lista de ") + texts.list + ": " +
                    std::to_string(count) + "; el máximo es " + std::to_string(kMaxStackFrames));
  const auto width = static_cast<size_t>(last_x) + 1;
  const auto height = static_cast<size_t>(last_y) + 1;
  ws.Resize(width * height);
  // Two frame readers: while one frame's pixels go into the statistics, the next file is
  // read by a helper thread, so reading and stacking overlap on two cores. The status
  // texts, the order of the frames and every failure stay those of one reader on this
  // thread; a failure of a read ahead is raised when its frame's turn comes.
  auto read = [&files](TPlaca* reader, size_t i) {
    return std::async(std::launch::async,
                      [reader, &name = files[i]] { return reader->LoadFits(name); });
  };
  std::future<bool> next;  // waited for before the stage ends, also when a failure unwinds it
  if (count > 0) next = read(readers[0], 0);
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = files[i];
    progress.Status(texts.reading + name);
    const bool loaded = next.get();
    TPlaca* frame = readers[i % 2];
    if (i + 1 < count) next = read(readers[(i + 1) % 2], i + 1);
    // A frame that cannot be read, or is smaller than the master, is never stacked as
    // zeros or as the previous frame's pixels.
    if (!loaded) throw UnreadableFrame(name, *frame);
    if (frame->Width() < width || frame->Height() < height)
      throw WrongFrameSize(name, *frame, width, height);
    // Within "Proceso", the very file the verification accepted, not one put in its place.
    if (verified != nullptr) verified->Check(texts.frames, i, name);
    if (observer != nullptr) observer->FrameStacked(texts.frames == FrameList::kBias, name, *frame);
    const bool contiguous = frame->Height() == height;
    for (size_t x = 0; x < width; x += contiguous ? width : 1) {
      const size_t n = contiguous ? width * height : height;
      const uint16_t* column = frame->Image.Column(static_cast<uint16_t>(x));
      if (i == 0) {
        ws.First(x * height, column, n);
      } else {
        ws.Add(x * height, column, n);
      }
    }
  }
  return count;
}

// The computing phase: one status text per column; fewer than five frames leave no value
// after the trimming, the platform's 0 / 0.
template <typename Store>
void ComputeColumns(const StageTexts& texts, int32_t last_x, int32_t last_y, size_t count,
                    const StackWorkspace& ws, Store store, ProgressSink& progress) {
  const auto height = static_cast<size_t>(last_y) + 1;
  std::vector<double> means(height);
  for (int32_t x = 0; x <= last_x; ++x) {
    progress.Status(texts.computing + std::to_string(x) + "-" + std::to_string(last_x));
    if (count < 5) throw EInvalidOp();
    ws.Means(size_t(x) * height, height, count, means.data());
    store(x, means.data());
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
void CheckStackMemory(int32_t last_x, int32_t last_y, const StackWorkspace& ws,
                      TPlaca* const readers[2], const MasterGrid& master, const MasterGrid& other) {
  constexpr uint64_t kStatisticsBytes = sizeof(uint32_t) + 4 * sizeof(uint16_t);  // per pixel
  const uint64_t pixels = (uint64_t(last_x) + 1) * (uint64_t(last_y) + 1);
  MemoryNeed need;
  need.Add(pixels * kStatisticsBytes, uint64_t(ws.sum.size()) * kStatisticsBytes);
  for (int i = 0; i < 2; ++i)
    need.Add(FrameMemory(uint64_t(last_x) + 1, uint64_t(last_y) + 1),
             FrameMemory(readers[i]->Width(), readers[i]->Height()));
  need.Add(pixels * sizeof(double), GridBytes(master));
  need.Add(GridBytes(other), GridBytes(other));
  CheckMemory(need);
}

// One stacking stage: the frames into the statistics, then the means column by column,
// each handed to store(x, means, master column). Until every element is computed the master
// is not one: it stays empty while the frames are read, and a failure leaves it empty.
template <typename Store>
void Stack(const std::vector<std::string>& files, const StageTexts& texts, int32_t last_x,
           int32_t last_y, StackWorkspace& ws, TPlaca* const readers[2], MasterGrid& master,
           const MasterGrid& other, const VerifiedFrames* verified, ProgressSink& progress,
           Store store, RunObserver* observer) {
  CheckStackMemory(last_x, last_y, ws, readers, master, other);
  master.Reset(0, 0);
  const size_t count =
      ReadFrames(files, texts, last_x, last_y, ws, readers, verified, progress, observer);
  master.Reset(last_x + 1, last_y + 1);
  try {
    ComputeColumns(
        texts, last_x, last_y, count, ws,
        [&](int32_t x, const double* means) { store(x, means, master.Column(x)); }, progress);
  } catch (...) {
    master.Reset(0, 0);
    throw;
  }
}

}  // namespace

void Calibration::MasterBias(const CalibrationInputs& in, ProgressSink& progress) {
  static constexpr StageTexts kTexts{"bias",
                                     "LEYENDO BIAS: ", "CALCULANDO BIAS: ", FrameList::kBias};
  const int32_t last_x = State.LastX;
  const int32_t last_y = State.LastY;
  CheckFrameSize(last_x, last_y);
  TPlaca* const readers[2] = {&Frame(0), &Frame(1)};
  Stack(
      in.bias, kTexts, last_x, last_y, *workspace_, readers, State.BiasMaster, State.ThermalMaster,
      verified_, progress,
      [&](int32_t, const double* means, double* column) {
        std::copy(means, means + last_y + 1, column);
      },
      Observer);
}

void Calibration::MasterTermico(const CalibrationInputs& in, ProgressSink& progress) {
  static constexpr StageTexts kTexts{"darks",
                                     "LEYENDO DARK: ", "CALCULANDO TÉRMICO: ", FrameList::kDarks};
  const int32_t last_x = State.LastX;
  const int32_t last_y = State.LastY;
  CheckFrameSize(last_x, last_y);
  const MasterGrid& bias = State.BiasMaster;
  if (bias.Width() != last_x + 1 || bias.Height() != last_y + 1)
    throw Exception("No hay Master Bias del tamaño actual: ejecuta Master Bias primero");
  TPlaca* const readers[2] = {&Frame(0), &Frame(1)};
  Stack(
      in.darks, kTexts, last_x, last_y, *workspace_, readers, State.ThermalMaster, bias, verified_,
      progress,
      [&](int32_t x, const double* means, double* column) {
        const double* b = bias.Column(x);
        for (int32_t y = 0; y <= last_y; ++y) column[y] = means[y] - b[y];
      },
      Observer);
}

}  // namespace calibrella
