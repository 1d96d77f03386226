// Frame file speed: LoadFits and SaveFits of a 26-megapixel frame (6248 x 4176, a common
// CMOS sensor) with the page cache warm, beside the floor the machine sets for the same
// bytes: reading the whole file into memory, and writing as many bytes to a new file.
// Goals: LoadFits within 1.5x of the read floor into a reused buffer, SaveFits within 1.1x
// of the durable write floor (BM_WriteFloor_Durable: flushed and renamed as SaveFits
// writes); bench/compare.sh prints both ratios from interleaved repetitions. One frame object
// serves every iteration, as in the stages, which load frame after frame into the same object.
// BM_LoadFits_Workers and BM_SaveFits_Workers show the same on a given number of threads.
//
// Each benchmark also reports user_ms and sys_ms per iteration (getrusage of the thread):
// on the virtual machines we run on, page faults on fresh memory show up as system time.
//
// Files go to a fresh directory under $TMPDIR (or /tmp), removed at exit. A failure (a full
// disk, a failed read or write, a raised failure of LoadFits or SaveFits) ends that benchmark
// with its error in the output and the others still run: nothing is thrown out of a
// benchmark, which would end the whole program with an abort and keep its files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "UTPlaca.h"
#include "platform/Buffer.h"
#include "platform/Parallel.h"

namespace calibrella {
namespace {

constexpr uint16_t kWidth = 6248;
constexpr uint16_t kHeight = 4176;

std::string Card(const std::string& key, const std::string& value) {
  std::string card = key;
  card.resize(8, ' ');
  card += "= ";
  card += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
  card.resize(kCardSize, ' ');
  return card;
}

// A camera-like dark frame: a header of one block, then noisy values near 1000 counts.
std::string FrameBytes() {
  std::string bytes;
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"SIMPLE", "T"},
                                   {"BITPIX", "16"},
                                   {"NAXIS", "2"},
                                   {"NAXIS1", std::to_string(kWidth)},
                                   {"NAXIS2", std::to_string(kHeight)},
                                   {"BZERO", "32768"},
                                   {"EXPTIME", "60.00"},
                                   {"CCD-TEMP", "-10.00"}}) {
    bytes += Card(key, value);
  }
  bytes += "END";
  bytes.resize(kBlockSize, ' ');
  uint32_t state = 12345;
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    state = state * 1664525u + 1013904223u;
    auto stored = static_cast<uint16_t>(1000 + (state >> 24) - 32768);
    bytes += static_cast<char>(stored >> 8);
    bytes += static_cast<char>(stored & 0xFF);
  }
  bytes.resize((bytes.size() + kBlockSize - 1) / kBlockSize * kBlockSize, '\0');
  return bytes;
}

// The text of errno after `what` failed.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes or reads all n bytes, going on after an interrupted call; false (errno set) when the
// system refuses, or when a read meets the end of the file.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, data, n);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The scratch directory with the input frame, made once and removed at exit; `error` says
// why it could not be made (every benchmark then ends with that error).
struct Workspace {
  std::filesystem::path dir;
  std::string frame;       // the input frame
  std::string saved;       // SaveFits' output, replaced each iteration
  std::string floor_file;  // the write floor's output
  size_t file_bytes = 0;
  std::string error;

  Workspace() {
    std::error_code ec;
    std::string templ = (std::filesystem::temp_directory_path(ec) / "calibrella-bench-XXXXXX");
    if (::mkdtemp(templ.data()) == nullptr) {
      error = ErrnoText("mkdtemp " + templ);
      return;
    }
    dir = templ;
    frame = (dir / "frame.fit").string();
    saved = (dir / "saved.fit").string();
    floor_file = (dir / "floor.bin").string();
    const std::string bytes = FrameBytes();
    file_bytes = bytes.size();
    const int fd = ::open(frame.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteAll(fd, bytes.data(), bytes.size()))
      error = ErrnoText("cannot write " + frame);
    if (fd >= 0 && ::close(fd) != 0 && error.empty()) error = ErrnoText("close " + frame);
  }
  ~Workspace() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Workspace& Files() {
  static Workspace workspace;
  return workspace;
}

// The frame object every benchmark shares, loaded once; null (with the reason in `why`)
// when the frame cannot be made or loaded.
TPlaca* Frame(std::string& why) {
  static TPlaca frame(nullptr);
  static const std::string error = [] {
    if (!Files().error.empty()) return Files().error;
    try {
      return frame.LoadFits(Files().frame) ? std::string() : frame.LastError;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }();
  why = error;
  return error.empty() ? &frame : nullptr;
}

// Ends the benchmark with the workspace's error; true when there is one.
bool NoWorkspace(benchmark::State& state) {
  if (Files().error.empty()) return false;
  state.SkipWithError(Files().error.c_str());
  return true;
}

// User and system time of this thread over the timed loop, per iteration.
class ThreadTimes {
 public:
  ThreadTimes() { ::getrusage(RUSAGE_THREAD, &start_); }
  void Report(benchmark::State& state) const {
    rusage end{};
    ::getrusage(RUSAGE_THREAD, &end);
    auto ms = [](const timeval& a, const timeval& b) {
      return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3;
    };
    state.counters["user_ms"] =
        benchmark::Counter(ms(start_.ru_utime, end.ru_utime), benchmark::Counter::kAvgIterations);
    state.counters["sys_ms"] =
        benchmark::Counter(ms(start_.ru_stime, end.ru_stime), benchmark::Counter::kAvgIterations);
  }

 private:
  rusage start_{};
};

void Finish(benchmark::State& state, const ThreadTimes& times) {
  times.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().file_bytes));
}

// Runs a benchmark's body; a failure raised in it ends that benchmark with its text.
template <typename Body>
void Guarded(benchmark::State& state, const Body& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// LoadFits of the frame file, again and again, once warm (page cache, grid and chunk buffer).
void LoadLoop(benchmark::State& state, TPlaca& frame) {
  frame.LoadFits(Files().frame);
  ThreadTimes times;
  for (auto _ : state) {
    if (!frame.LoadFits(Files().frame)) {
      state.SkipWithError(frame.LastError.c_str());
      break;
    }
    benchmark::DoNotOptimize(frame.Image.Data());
    benchmark::ClobberMemory();
  }
  Finish(state, times);
}

void BM_LoadFits(benchmark::State& state) {
  std::string why;
  TPlaca* frame = Frame(why);
  if (frame == nullptr) return state.SkipWithError(why.c_str());
  Guarded(state, [&] { LoadLoop(state, *frame); });
}

void BM_SaveFits(benchmark::State& state) {
  std::string why;
  TPlaca* frame = Frame(why);
  if (frame == nullptr) return state.SkipWithError(why.c_str());
  Guarded(state, [&] {
    frame->SaveFits(Files().saved);  // warm: the chunk buffer, and a file to replace
    ThreadTimes times;
    for (auto _ : state) frame->SaveFits(Files().saved);
    Finish(state, times);
  });
}

// The same into a name that does not exist yet (the old file removed first, inside the
// timing): compare with BM_WriteFloor. Replacing an existing file costs more on ext4,
// which starts writing the new file's data to disk when it is renamed over an old one.
void BM_SaveFits_NewFile(benchmark::State& state) {
  std::string why;
  TPlaca* frame = Frame(why);
  if (frame == nullptr) return state.SkipWithError(why.c_str());
  Guarded(state, [&] {
    const std::string fresh = Files().saved + ".new";
    frame->SaveFits(fresh);
    ThreadTimes times;
    for (auto _ : state) {
      ::unlink(fresh.c_str());
      frame->SaveFits(fresh);
    }
    Finish(state, times);
  });
}

// LoadFits and SaveFits on a given number of threads (SetWorkers), to show how they scale.
void BM_LoadFits_Workers(benchmark::State& state) {
  std::string why;
  TPlaca* frame = Frame(why);
  if (frame == nullptr) return state.SkipWithError(why.c_str());
  SetWorkers(static_cast<size_t>(state.range(0)));
  Guarded(state, [&] { LoadLoop(state, *frame); });
  SetWorkers(0);
}

void BM_SaveFits_Workers(benchmark::State& state) {
  std::string why;
  TPlaca* frame = Frame(why);
  if (frame == nullptr) return state.SkipWithError(why.c_str());
  SetWorkers(static_cast<size_t>(state.range(0)));
  Guarded(state, [&] {
    frame->SaveFits(Files().saved);
    ThreadTimes times;
    for (auto _ : state) frame->SaveFits(Files().saved);
    Finish(state, times);
  });
  SetWorkers(0);
}

// Reads the frame's file whole into `buffer`; false (the benchmark ended with the reason)
// when that fails.
bool ReadFrame(benchmark::State& state, char* buffer) {
  const Workspace& files = Files();
  const int fd = ::open(files.frame.c_str(), O_RDONLY);
  const bool read = fd >= 0 && ReadAll(fd, buffer, files.file_bytes);
  if (!read) state.SkipWithError(ErrnoText("read " + files.frame).c_str());
  if (fd >= 0) ::close(fd);
  return read;
}

// Floor: the file's bytes into memory with one read, into a buffer kept between loads.
void BM_ReadFloor_ReusedBuffer(benchmark::State& state) {
  if (NoWorkspace(state)) return;
  std::vector<char> buffer(Files().file_bytes, 1);  // touched once, before timing
  ThreadTimes times;
  for (auto _ : state) {
    if (!ReadFrame(state, buffer.data())) break;
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  Finish(state, times);
}

// The same into memory taken anew for each load: what a reader pays that allocates its
// grid per frame (first touch of every page).
void BM_ReadFloor_FreshBuffer(benchmark::State& state) {
  if (NoWorkspace(state)) return;
  ThreadTimes times;
  for (auto _ : state) {
    std::unique_ptr<char[]> buffer(new char[Files().file_bytes]);
    if (!ReadFrame(state, buffer.get())) break;
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  Finish(state, times);
}

// As above with the memory asked for in transparent huge pages (platform/Buffer.h).
void BM_ReadFloor_FreshHugePages(benchmark::State& state) {
  if (NoWorkspace(state)) return;
  ThreadTimes times;
  for (auto _ : state) {
    LargeBuffer<char> buffer;
    buffer.Resize(Files().file_bytes);
    if (!ReadFrame(state, buffer.data())) break;
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  Finish(state, times);
}

// Writes `bytes` into a new file `name` in chunks of `chunk` bytes, its data flushed to the
// disk when `durable`; false (the benchmark ended with the reason) when that fails.
bool WriteFile(benchmark::State& state, const std::string& name, const std::vector<char>& bytes,
               size_t chunk, bool durable) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  bool written = fd >= 0;
  for (size_t at = 0; written && at < bytes.size(); at += chunk)
    written = WriteAll(fd, bytes.data() + at, std::min(chunk, bytes.size() - at));
  if (written && durable) written = ::fdatasync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) state.SkipWithError(ErrnoText("write " + name).c_str());
  return written;
}

// Floor: as many bytes as SaveFits writes, with one write, into a new file that replaces
// the one of the previous iteration (removed first).
void BM_WriteFloor(benchmark::State& state) {
  if (NoWorkspace(state)) return;
  const Workspace& files = Files();
  std::vector<char> bytes(files.file_bytes, 1);
  ThreadTimes times;
  for (auto _ : state) {
    ::unlink(files.floor_file.c_str());
    if (!WriteFile(state, files.floor_file, bytes, bytes.size(), false)) break;
  }
  Finish(state, times);
}

// The write floor done as SaveFits does it: a temporary name, renamed over the old file.
void BM_WriteFloor_RenameOver(benchmark::State& state) {
  if (NoWorkspace(state)) return;
  const Workspace& files = Files();
  std::vector<char> bytes(files.file_bytes, 1);
  const std::string temp = files.floor_file + ".tmp";
  ThreadTimes times;
  for (auto _ : state) {
    if (!WriteFile(state, temp, bytes, bytes.size(), false)) break;
    ::rename(temp.c_str(), files.floor_file.c_str());
  }
  Finish(state, times);
}

// The write floor of SaveFits as it writes: the bytes in chunks of a megabyte into a new
// file, its data flushed to the disk, renamed over the old file, and the folder flushed.
// SaveFits is measured against this one.
void BM_WriteFloor_Durable(benchmark::State& state) {
  if (NoWorkspace(state)) return;
  const Workspace& files = Files();
  std::vector<char> bytes(files.file_bytes, 1);
  const std::string temp = files.floor_file + ".tmp";
  constexpr size_t kChunk = size_t{1} << 20;
  ThreadTimes times;
  for (auto _ : state) {
    if (!WriteFile(state, temp, bytes, kChunk, true)) {
      ::unlink(temp.c_str());
      break;
    }
    ::rename(temp.c_str(), files.floor_file.c_str());
    const int dir = ::open(files.dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
  Finish(state, times);
}

#define FRAME_BENCHMARK(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()

FRAME_BENCHMARK(BM_ReadFloor_ReusedBuffer);
FRAME_BENCHMARK(BM_ReadFloor_FreshBuffer);
FRAME_BENCHMARK(BM_ReadFloor_FreshHugePages);
FRAME_BENCHMARK(BM_LoadFits);
FRAME_BENCHMARK(BM_WriteFloor);
FRAME_BENCHMARK(BM_WriteFloor_RenameOver);
FRAME_BENCHMARK(BM_WriteFloor_Durable);
FRAME_BENCHMARK(BM_SaveFits);
FRAME_BENCHMARK(BM_SaveFits_NewFile);
FRAME_BENCHMARK(BM_LoadFits_Workers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15);
FRAME_BENCHMARK(BM_SaveFits_Workers)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

}  // namespace
}  // namespace calibrella

BENCHMARK_MAIN();
