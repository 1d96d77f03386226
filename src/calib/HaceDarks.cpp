// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand), rounded half to even and held to
// 0..65535. The first dark frame is the template: its header, with EXPOSURE and EXPTIME
// set to t, goes into every file.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/DarkKernel.h"
#include "calib/Extended.h"
#include "calib/FrameErrors.h"
#include "calib/Stacking.h"
#include "platform/Errors.h"
#include "platform/FileId.h"
#include "platform/Memory.h"
#include "platform/NumText.h"
#include "platform/Parallel.h"

namespace calibrella {
namespace {

const char kComment[] = "Actualizado por Calibrella";

// A dark file is replaced without a question, but never when it is one of the frames the
// run reads: a base name and a time that give the name of a listed frame in the program
// directory would otherwise destroy the user's frame. Checked for every time before any
// file is written.
void RefuseToOverwriteInputs(const CalibrationInputs& in, const std::string& dir) {
  for (const std::string& line : in.times) {
    int32_t t = 0;
    if (!TryIntegerText(line, t)) continue;  // the loop raises for it in its turn
    const std::string path = dir + in.base_name + FormatTimeSuffix(t) + ".fit";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    for (const auto* list : {&in.bias, &in.darks}) {
      for (const std::string& input : *list) {
        if (std::filesystem::equivalent(path, input, ec))
          throw DarkFileRefused(path, " es uno de los fotogramas de entrada: no se sobrescribe");
      }
    }
  }
}

}  // namespace

DarkNames DarkNamesOf(const CalibrationInputs& in, const std::string& dir) {
  DarkNames names;
  for (const std::string& line : in.times) {
    int32_t t = 0;
    if (!TryIntegerText(line, t)) continue;
    const std::string path = dir + in.base_name + FormatTimeSuffix(t) + ".fit";
    names.emplace_back(path, ResolvedName(path));
  }
  return names;
}

namespace {

// The identities of the frames the run reads, for the check of each dark file as it is
// opened: whoever changes the folder after the check above (a link put under a dark
// file's name, leading to a frame) still cannot make the series write over a frame.
std::vector<FileId> InputIds(const CalibrationInputs& in) {
  std::vector<FileId> ids;
  for (const auto* list : {&in.bias, &in.darks}) {
    for (const std::string& input : *list) {
      FileId id;
      if (GetFileId(input, id)) ids.push_back(id);
    }
  }
  return ids;
}

// Raises the refusal of a dark file when `file` (the name, or the file it is being
// written into) is one of the frames the run reads.
void RefuseInput(const std::string& file, const std::string& path, const std::vector<FileId>& ids) {
  FileId id;
  if (!GetFileId(file, id)) return;
  for (const FileId& input : ids)
    if (input.device == id.device && input.index == id.index)
      throw DarkFileRefused(path, " es uno de los fotogramas de entrada: no se sobrescribe");
}

// Raises the refusal of a dark file whose name now leads elsewhere than when the run began
// (a link put under it meanwhile, or one changed): a link that was there is written
// through, as the frames' file rule has it, but none that came during the run.
void RefuseMoved(const std::string& path, const DarkNames& before) {
  for (const auto& [name, led] : before) {
    if (name != path) continue;
    if (ResolvedName(path) != led)
      throw DarkFileRefused(path,
                            " lleva ahora a otro fichero que antes del proceso: no se sobrescribe");
    return;
  }
}

// A dark file's writer, checked against the frames and against where its name led when
// the run began, before its name is touched and again once the writer has followed the
// name to the file it writes.
std::unique_ptr<FrameWriter> OpenDark(const std::string& path, const TPlaca& frame,
                                      const std::vector<FileId>& ids, const DarkNames& before) {
  RefuseInput(path, path, ids);
  RefuseMoved(path, before);
  auto writer = std::make_unique<FrameWriter>(path, frame.Width(), frame.Height(),
                                              FrameWriter::HeaderBytes(frame.Header));
  RefuseInput(writer->Target(), path, ids);
  RefuseMoved(path, before);
  return writer;
}

// One worker's room in the dark series: the values of both masters for a band of the
// frame's rows ([x][y], as the masters hold them, a column of the band after the other),
// the pixels of one file for that band beside them, laid out alike, and the file bytes of
// a run of bands for each file of a pass.
struct DarkBand {
  uint32_t rows = 0;  // of a band
  LargeBuffer<unsigned char> bytes;
  double* bias = nullptr;  // each at the start of a page
  double* thermal = nullptr;
  uint16_t* piece = nullptr;
  std::vector<double> room;

  // Room for n values of each master and n pixels, each from the start of a page, whatever
  // the program did before: where they lie within a page then never changes, nor whether
  // the stores of the pixels alias the loads of the values (the same address bits within
  // a page, which some processors make wait for every load).
  void Lay(size_t n) {
    constexpr size_t kPage = 4096, kPageValues = kPage / sizeof(double);
    const size_t values = (n + kPageValues - 1) / kPageValues * kPageValues;
    room.resize(2 * values + (n * sizeof(uint16_t) + kPage - 1) / kPage * kPageValues +
                kPageValues);
    const auto at = reinterpret_cast<uintptr_t>(room.data());
    bias = reinterpret_cast<double*>((at + kPage - 1) / kPage * kPage);
    thermal = bias + values;
    piece = reinterpret_cast<uint16_t*>(thermal + values);
  }
};

// Rows of a band: whole groups of eight rows, as many as fit about kDarkBandBytes of room
// (16 bytes a pixel of the masters' values, 2 of one file's pixels): small enough
// to stay in the processor's caches while every file of the pass is made from them.
constexpr uint64_t kDarkBandBytes = uint64_t{1} << 20;
constexpr uint64_t kBandBytesPerPixel = 2 * sizeof(double) + sizeof(uint16_t);
std::atomic<uint64_t> dark_band_bytes{kDarkBandBytes};

// Bands of a run, whose bytes go to each file in one write of about kDarkWriteBytes: a
// write of a few bands' bytes costs the system far less a byte than one of a band.
constexpr uint64_t kDarkWriteBytes = uint64_t{1} << 19;

size_t DarkRunBands(size_t width, uint32_t band_rows) {
  return std::max<size_t>(1, kDarkWriteBytes / (uint64_t(width) * band_rows * 2));
}

uint32_t DarkBandRows(size_t width, size_t height) {
  uint64_t rows = dark_band_bytes.load() / (uint64_t(width) * kBandBytesPerPixel);
  rows = std::max<uint64_t>(8, rows / 8 * 8);
  return static_cast<uint32_t>(std::min<uint64_t>(rows, height));
}

// Files made in one pass over the masters.
constexpr size_t kMaxPassFiles = 4;

// One file of a pass: its writer and scale, and the pixels it held at the limits. A file
// that must be written raises its failure; one written ahead is dropped on a failure.
struct DarkTarget {
  FrameWriter* out = nullptr;
  double scale = 0;
  bool required = false;
  DarkClamps clamped;
  std::atomic<bool> failed{false};
};

// Writes the pixels of every target's dark frame a band of rows at a time, runs of bands
// shared out among the workers (one room each): the masters' values of a band are formed
// once, and every file's pixels of the band made from them; each file's bytes of a run go
// in one write. The pixels do not depend on who works out which band. After the failure
// of a required target, or once `stop` is set, the workers take no more runs.
void WriteDarkPixels(const MasterGrid& thermal, const MasterGrid& bias, size_t width, size_t height,
                     std::vector<DarkBand>& rooms,
                     std::vector<std::unique_ptr<DarkTarget>>& targets,
                     const std::atomic<bool>& stop) {
  const uint32_t band_rows = rooms.front().rows;
  const size_t bands = (height + band_rows - 1) / band_rows;
  const size_t run_bands = DarkRunBands(width, band_rows);
  const size_t runs = (bands + run_bands - 1) / run_bands;
  const size_t run_bytes = run_bands * band_rows * width * 2;
  const bool shared = thermal.BasedOn(bias);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex counted;
  OnThreads(std::min(rooms.size(), runs), [&](size_t k) {
    DarkBand& room = rooms[k];
    if (room.bytes.size() < targets.size() * run_bytes)
      room.bytes.Resize(targets.size() * run_bytes);
    std::vector<DarkClamps> clamped(targets.size());
    try {
      for (size_t run; !failed && !stop && (run = next++) < runs;) {
        const uint32_t first = static_cast<uint32_t>(run * run_bands * band_rows);
        const uint32_t end =
            static_cast<uint32_t>(std::min<size_t>(height, first + run_bands * band_rows));
        for (uint32_t y0 = first; y0 < end; y0 += band_rows) {
          const uint32_t rows = std::min<uint32_t>(band_rows, end - y0);
          bias.BandValues(int32_t(y0), rows, room.bias);
          thermal.BandValues(int32_t(y0), rows, room.thermal, shared ? room.bias : nullptr);
          for (size_t j = 0; j < targets.size() && !failed; ++j) {
            DarkTarget& target = *targets[j];
            if (target.failed) continue;
            // A band of whole groups of four rows is one column to the kernel, which then
            // works and counts as it does column by column.
            if (rows % 4 == 0) {
              DarkColumn(room.thermal, room.bias, target.scale, width * rows, room.piece,
                         clamped[j]);
            } else {
              for (size_t x = 0; x < width; ++x) {
                DarkColumn(room.thermal + x * rows, room.bias + x * rows, target.scale, rows,
                           room.piece + x * rows, clamped[j]);
              }
            }
            target.out->EncodeRows(room.piece, rows, rows,
                                   room.bytes.data() + j * run_bytes + (y0 - first) * width * 2);
          }
        }
        for (size_t j = 0; j < targets.size() && !failed; ++j) {
          DarkTarget& target = *targets[j];
          if (target.failed) continue;
          try {
            target.out->WriteEncodedRows(first, end - first, room.bytes.data() + j * run_bytes);
          } catch (...) {
            target.failed = true;
            if (target.required) throw;
          }
        }
      }
    } catch (...) {
      failed = true;
      throw;
    }
    std::lock_guard<std::mutex> lock(counted);
    for (size_t j = 0; j < targets.size(); ++j) {
      targets[j]->clamped.low += clamped[j].low;
      targets[j]->clamped.high += clamped[j].high;
    }
  });
}

// A dark file written whole and being flushed and put in place by a helper thread.
struct Committing {
  std::future<void> done;  // raises what the commit raised
  std::unique_ptr<FrameWriter> file;
  std::string path;
  int32_t t = 0;
  double scale = 0;
  DarkClamps clamped;
};

// The files of a run of lines, written on a helper thread in passes of a few files each,
// in line order, while the files before them are put in place: each waits, unnamed, for its
// line's turn. The first file is its line's own, whose failure is raised when its turn
// takes it; a later one that fails is dropped, and written again in its turn. Made with the
// header size of the first line's file (the same cards, so the same size but for a
// listener's new ones).
class SeriesAhead {
 public:
  struct Line {
    size_t line = 0;
    std::string path;
    double scale = 0;
    std::unique_ptr<FrameWriter> file;
  };

  SeriesAhead(const MasterGrid& thermal, const MasterGrid& bias, size_t width, size_t height,
              std::vector<DarkBand>& rooms, std::vector<Line> lines)
      : lines_(std::move(lines)) {
    for (const Line& l : lines_) {
      targets_.push_back(std::make_unique<DarkTarget>());
      targets_.back()->out = l.file.get();
      targets_.back()->scale = l.scale;
    }
    targets_.front()->required = true;
    // Passes of up to four files, each at most half of those left: the files of a pass are
    // put in place while the next, not much smaller, pass is written (putting a file in
    // place takes less time than making it), and one is left to be put in place after the
    // last pass. Each pass forms the masters' values again.
    for (size_t begin = 0; begin < lines_.size();) {
      const size_t left = lines_.size() - begin;
      const size_t size = std::min(kMaxPassFiles, (left + 1) / 2);
      passes_.push_back({begin, begin + size});
      begin += size;
    }
    auto write_passes = [this, &thermal, &bias, width, height, &rooms] {
      for (size_t k = 0; k < passes_.size() && !stop_; ++k) {
        std::vector<std::unique_ptr<DarkTarget>> pass;
        for (size_t j = passes_[k].begin; j < passes_[k].end; ++j)
          pass.push_back(std::move(targets_[j]));
        std::exception_ptr failure;
        try {
          WriteDarkPixels(thermal, bias, width, height, rooms, pass, stop_);
        } catch (...) {
          failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t j = passes_[k].begin; j < passes_[k].end; ++j) {
          targets_[j] = std::move(pass[j - passes_[k].begin]);
          if (failure) targets_[j]->failed = true;
        }
        if (failure && passes_[k].begin == 0) failure_ = failure;
        done_ = passes_[k].end;
        written_.notify_all();
      }
    };
    // A system out of threads: the passes are written here, before the first is taken.
    try {
      worker_ = StartThread(write_passes);
    } catch (const std::system_error&) {
      write_passes();
    }
  }
  ~SeriesAhead() {
    stop_ = true;
    if (worker_.valid()) worker_.wait();
  }
  SeriesAhead(const SeriesAhead&) = delete;
  SeriesAhead& operator=(const SeriesAhead&) = delete;

  // Whether the run holds a file for this line, still to be taken.
  bool Holds(size_t line) const { return next_ < lines_.size() && lines_[next_].line == line; }
  // The line's file once written, when it can be taken with this path, scale and header;
  // null when it cannot (every later file is then dropped). Raises the failure of the first
  // file.
  std::unique_ptr<FrameWriter> Take(size_t line, const std::string& path, double scale,
                                    const std::vector<Card>& header, DarkClamps& clamped) {
    if (!Holds(line)) return nullptr;
    const size_t k = next_++;
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return done_ > k; });
    if (k == 0 && failure_) std::rethrow_exception(failure_);
    Line& l = lines_[k];
    // The first file's header was written before its pixels.
    if (targets_[k]->failed || l.path != path || l.scale != scale ||
        (k > 0 && !l.file->WriteHeader(header))) {
      next_ = lines_.size();
      return nullptr;
    }
    clamped = targets_[k]->clamped;
    return std::move(l.file);
  }

 private:
  struct Pass {
    size_t begin, end;
  };
  std::vector<Line> lines_;
  std::vector<std::unique_ptr<DarkTarget>> targets_;
  std::vector<Pass> passes_;
  size_t next_ = 0;  // the next line to be taken
  std::mutex mutex_;
  std::condition_variable written_;
  size_t done_ = 0;  // the lines written (or dropped), under mutex_
  std::exception_ptr failure_;
  std::atomic<bool> stop_{false};
  std::future<void> worker_;
};

// Lines written ahead in one run: a file descriptor each until its turn.
constexpr size_t kLinesAhead = 32;

}  // namespace

void LimitDarkBands(uint64_t band_bytes) {
  dark_band_bytes.store(band_bytes == 0 ? kDarkBandBytes : band_bytes);
}

// Each time's file is written a band of rows at a time by the workers, straight from the
// masters, without a whole frame in memory. While a file is flushed and put in place on a
// helper thread, the pixels of the next line's file are written ahead under its unfinished
// name. Everything seen from outside keeps the order of a series that does one time after
// the other: the next line is read, its status text set and its header made only once the
// file before it is in place, so a failure shows the same status text, raises the same
// error and leaves the same files. A file written ahead that its turn cannot take (a
// failure while writing it, another scale, or a header of another size) is dropped, and
// the file is written again in its turn; nothing is written ahead into a file that would
// be rewritten in place, nor into a read-only one, whose attribute is cleared only in its
// turn.
void Calibration::HaceDarks(const CalibrationInputs& in, ProgressSink& progress) {
  CommandScope command(*this);
  if (in.darks.empty()) throw EListError(0);
  const int32_t last_x = State.LastX;
  const int32_t last_y = State.LastY;
  const MasterGrid& bias = State.BiasMaster;
  const MasterGrid& thermal = State.ThermalMaster;
  if (last_x < 0 || last_y < 0 || bias.Width() != last_x + 1 || bias.Height() != last_y + 1 ||
      thermal.Width() != last_x + 1 || thermal.Height() != last_y + 1) {
    throw Exception(
        "Faltan el Master Bias o el Master Térmico del tamaño actual: ejecuta Master Bias y "
        "Master Térmico primero");
  }
  // The running statistics of the stacking stages are not needed again in this run.
  workspace_->ReleaseStatistics();
  const size_t width = static_cast<size_t>(last_x) + 1;
  const size_t height = static_cast<size_t>(last_y) + 1;
  const uint32_t band_rows = DarkBandRows(width, height);
  const size_t workers = std::min(Workers(), (height + band_rows - 1) / band_rows);
  const bool as_values = Observer != nullptr && Observer->ReadsMastersOften();
  MemoryNeed need;
  // The room of a worker, with the bytes of a run of bands for each file of a pass.
  need.Add(workers * (uint64_t(width) * band_rows * kBandBytesPerPixel + 4 * 4096 +
                      kMaxPassFiles * DarkRunBands(width, band_rows) * band_rows * width * 2));
  const uint64_t masters = bias.HeldBytes() + thermal.HeldBytes(&bias);
  need.Add(masters, masters);
  if (as_values) need.Add(uint64_t(bias.Width()) * uint64_t(bias.Height()) * sizeof(double));
  CheckMemory(need);
  // Only the thermal master: the bias master may be read by the listener's own work while
  // the series runs, and must not change under it.
  if (as_values) State.ThermalMaster.HoldAsValues();
  const std::string& template_name = in.darks.front();
  // The template gives its header and its size; its pixels are never used. Its cards are
  // each file's, and each file's changes carry to the next; the listener is handed it,
  // with the file's header and size and without pixels.
  TPlaca frame(nullptr);
  if (!frame.LoadFitsHeader(template_name)) throw UnreadableFrame(template_name, frame);
  if (int32_t{frame.Width()} != last_x + 1 || int32_t{frame.Height()} != last_y + 1)
    throw WrongFrameSize(template_name, frame, width, height);
  CheckVerified(FrameList::kDarks, 0, template_name, frame);
  RefuseToOverwriteInputs(in, State.ProgramDir);
  const std::vector<FileId> input_ids = InputIds(in);
  // Where the dark files' names led when the run began ("Proceso"), or now (this stage
  // alone).
  const DarkNames names_now = dark_names_ ? DarkNames() : DarkNamesOf(in, State.ProgramDir);
  const DarkNames& before = dark_names_ ? *dark_names_ : names_now;
  std::vector<DarkBand> rooms(workers);
  for (DarkBand& room : rooms) {
    room.rows = band_rows;
    room.Lay(width * band_rows);
  }
  const double exposure = State.DarkExposure;
  auto path_of = [&](int32_t t) {
    return State.ProgramDir + in.base_name + FormatTimeSuffix(t) + ".fit";
  };
  Committing committing;
  // Waited for before the series' memory goes, also when a failure unwinds the stage.
  struct Join {
    Committing& c;
    ~Join() {
      if (c.done.valid()) c.done.wait();
    }
  } join{committing};
  auto finish_committing = [&] {
    if (!committing.done.valid()) return;
    committing.done.get();
    committing.file.reset();
    if (Observer)
      Observer->DarkSaved(committing.path, committing.t, committing.scale, committing.clamped.low,
                          committing.clamped.high);
  };
  std::unique_ptr<SeriesAhead> ahead;  // stopped before the rooms go

  for (size_t i = 0; i < in.times.size(); ++i) {
    finish_committing();
    const int32_t t = StrToInt(in.times[i]);
    const std::string file_name = in.base_name + FormatTimeSuffix(t) + ".fit";
    progress.Status(StatusEvent::Writing(file_name, i, in.times.size()));
    if (exposure == 0.0) {
      if (t == 0) throw EInvalidOp();
      throw EZeroDivide();
    }
    // The scale at extended precision, then held as a double.
    const double r = ExtendedDivide(static_cast<double>(t), exposure);
    if (!std::isfinite(r)) throw EOverflow();
    const std::string value = FormatTwoDecimals(t);
    frame.SetKey("EXPOSURE", value, kComment);
    frame.SetKey("EXPTIME", value, kComment);
    if (Observer) Observer->BeforeDarkSaved(frame, t, r);

    const std::string path = State.ProgramDir + file_name;
    DarkClamps clamped;
    // Bit for bit the same double as r whenever it was worked out ahead: the same division.
    std::unique_ptr<FrameWriter> file;
    if (ahead && ahead->Holds(i)) file = ahead->Take(i, path, r, frame.Header, clamped);
    if (!file) {
      // This line's file first, then the later lines' files, each name once. Only a line
      // that will read and give a finite scale is written ahead; any other raises, or is
      // written, in its turn. Nothing is written ahead into a file that would be rewritten
      // in place, nor into a read-only one, whose attribute is cleared only in its turn.
      ahead.reset();
      std::vector<SeriesAhead::Line> lines(1);
      lines[0].line = i;
      lines[0].path = path;
      lines[0].scale = r;
      lines[0].file = OpenDark(path, frame, input_ids, before);
      lines[0].file->WriteHeader(frame.Header);
      const bool alone = lines[0].file->RewritesInPlace();
      std::vector<std::string> paths{path};
      for (size_t j = i + 1; !alone && j < in.times.size() && lines.size() < kLinesAhead; ++j) {
        int32_t later = 0;
        if (!TryIntegerText(in.times[j], later)) break;
        const double later_r = ExtendedDivide(static_cast<double>(later), exposure);
        if (!std::isfinite(later_r)) break;
        const std::string later_path = path_of(later);
        // A name met again is written in its turn, after the file before it is in place.
        if (std::find(paths.begin(), paths.end(), later_path) != paths.end()) break;
        paths.push_back(later_path);
        if (IsReadOnly(later_path)) break;
        try {
          auto writer = OpenDark(later_path, frame, input_ids, before);
          if (writer->RewritesInPlace()) break;
          lines.push_back({j, later_path, later_r, std::move(writer)});
        } catch (...) {
          break;  // written in its turn, where the failure is raised if it stays
        }
      }
      ahead = std::make_unique<SeriesAhead>(thermal, bias, width, height, rooms, std::move(lines));
      file = ahead->Take(i, path, r, frame.Header, clamped);
    }
    committing.file = std::move(file);
    committing.path = path;
    committing.t = t;
    committing.scale = r;
    committing.clamped = clamped;
    committing.done = StartOrDefer([writer = committing.file.get()] { writer->Commit(); });
  }
  finish_committing();
}

}  // namespace calibrella
