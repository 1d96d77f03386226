// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand), rounded half to even and held to
// 0..65535. The first dark frame is the template: its header, with EXPOSURE and EXPTIME
// set to t, goes into every file.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/DarkKernel.h"
#include "calib/Extended.h"
#include "calib/FrameErrors.h"
#include "calib/Stacking.h"
#include "platform/Errors.h"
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
        if (std::filesystem::equivalent(path, input, ec)) {
          throw Exception("El fichero de salida " + path +
                          " es uno de los fotogramas de entrada: no se sobrescribe");
        }
      }
    }
  }
}

// One worker's room in the dark series: a band of the frame's rows as pixels [x][y], the
// same rows as file bytes, and a piece of column of both masters' values.
struct DarkBand {
  FITSImageArea pixels;
  LargeBuffer<unsigned char> bytes;
  double* values = nullptr;  // at the start of a page
  std::vector<double> room;

  // Room for n values from the start of a page, whatever the program did before: where
  // they lie within a page then never changes, nor whether the band's stores alias them.
  void Lay(size_t n) {
    constexpr size_t kPage = 4096;
    room.resize(n + kPage / sizeof(double));
    const auto at = reinterpret_cast<uintptr_t>(room.data());
    values = reinterpret_cast<double*>((at + kPage - 1) / kPage * kPage);
  }
};

// Rows of a band: about kDarkBandBytes of pixels, whole groups of eight rows. Large enough
// that the masters' values are formed in long pieces of column, small enough to stay in
// the processor's caches between the arithmetic, the encoding and the write.
constexpr uint64_t kDarkBandBytes = uint64_t{1} << 20;
constexpr size_t kFetchAhead = 8;  // columns
std::atomic<uint64_t> dark_band_bytes{kDarkBandBytes};

uint32_t DarkBandRows(size_t width, size_t height) {
  uint64_t rows = dark_band_bytes.load() / (uint64_t(width) * 2);
  rows = std::max<uint64_t>(8, rows / 8 * 8);
  return static_cast<uint32_t>(std::min<uint64_t>(rows, height));
}

// Writes the pixels of one dark frame into `out` a band of rows at a time, the bands
// shared out among the workers (one room each): the pixels do not depend on who works out
// which band. Gives the pixels held at the limits. After a failure the other workers take
// no more bands.
DarkClamps WriteDarkPixels(const MasterGrid& thermal, const MasterGrid& bias, double r,
                           size_t width, size_t height, std::vector<DarkBand>& rooms,
                           FrameWriter& out) {
  const uint32_t band_rows = rooms.front().pixels.Height();
  const size_t bands = (height + band_rows - 1) / band_rows;
  const bool shared = thermal.BasedOn(bias);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> low{0};
  std::atomic<uint64_t> high{0};
  OnThreads(std::min(rooms.size(), bands), [&](size_t k) {
    DarkBand& room = rooms[k];
    double* b = room.values;
    double* t = b + band_rows;
    // The column's pixels are made next to the values they come from, then moved into the
    // band: stores into the band, whose columns pass every offset within a page, would
    // otherwise now and then alias the loads of the values (the same address bits within a
    // page), which some processors make wait for every load.
    auto* piece = reinterpret_cast<uint16_t*>(t + band_rows);
    DarkClamps clamped;
    try {
      for (size_t band; !failed && (band = next++) < bands;) {
        const uint32_t y0 = static_cast<uint32_t>(band * band_rows);
        const uint32_t rows = std::min<uint32_t>(band_rows, static_cast<uint32_t>(height - y0));
        for (size_t x = 0; x < width; ++x) {
          // The band goes across the masters' columns: a few columns ahead are fetched.
          if (x + kFetchAhead < width) {
            bias.Prefetch(int32_t(x + kFetchAhead), int32_t(y0), rows);
            thermal.Prefetch(int32_t(x + kFetchAhead), int32_t(y0), rows);
          }
          bias.Values(int32_t(x), int32_t(y0), rows, b);
          thermal.Values(int32_t(x), int32_t(y0), rows, t, shared ? b : nullptr);
          DarkColumn(t, b, r, rows, piece, clamped);
          std::memcpy(room.pixels.Column(static_cast<uint16_t>(x)), piece, rows * sizeof(uint16_t));
        }
        out.WriteRows(room.pixels, y0, rows, room.bytes.data());
      }
    } catch (...) {
      failed = true;
      throw;
    }
    low += clamped.low;
    high += clamped.high;
  });
  return {low.load(), high.load()};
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

// The pixels of the next line's file, written ahead of its turn under the header size of
// the file before it (the same cards, so the same size but for a listener's new ones).
struct Ahead {
  std::unique_ptr<FrameWriter> file;
  size_t line = 0;
  std::string path;
  double scale = 0;
  DarkClamps clamped;
};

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
  need.Add(workers * (uint64_t(width) * band_rows * 4 + uint64_t(band_rows) * 16));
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
  std::vector<DarkBand> rooms(workers);
  for (DarkBand& room : rooms) {
    room.pixels.Reset(static_cast<uint16_t>(width), static_cast<uint16_t>(band_rows));
    room.bytes.Resize(width * band_rows * 2);
    room.Lay(2 * size_t{band_rows} + (size_t{band_rows} + 3) / 4);
  }
  const double exposure = State.DarkExposure;
  auto path_of = [&](int32_t t) {
    return State.ProgramDir + in.base_name + FormatTimeSuffix(t) + ".fit";
  };
  Committing committing;
  Ahead ahead;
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
    std::unique_ptr<FrameWriter> file;
    DarkClamps clamped;
    // Bit for bit the same double as r whenever it was worked out ahead: the same division.
    if (ahead.file && ahead.line == i && ahead.path == path && ahead.scale == r &&
        ahead.file->WriteHeader(frame.Header)) {
      file = std::move(ahead.file);
      clamped = ahead.clamped;
    }
    ahead.file.reset();
    if (!file) {
      file = std::make_unique<FrameWriter>(path, frame.Width(), frame.Height(),
                                           FrameWriter::HeaderBytes(frame.Header));
      file->WriteHeader(frame.Header);
      clamped = WriteDarkPixels(thermal, bias, r, width, height, rooms, *file);
    }
    committing.file = std::move(file);
    committing.path = path;
    committing.t = t;
    committing.scale = r;
    committing.clamped = clamped;
    committing.done =
        std::async(std::launch::async, [writer = committing.file.get()] { writer->Commit(); });

    // The next line's pixels, while this file is put in place. Only a line that will read
    // and give a finite scale is worked out ahead; any other raises in its turn.
    int32_t next = 0;
    if (i + 1 < in.times.size() && TryIntegerText(in.times[i + 1], next) && exposure != 0.0) {
      const double next_r = ExtendedDivide(static_cast<double>(next), exposure);
      try {
        const std::string next_path = path_of(next);
        if (std::isfinite(next_r) && next_path != path && !IsReadOnly(next_path)) {
          auto writer = std::make_unique<FrameWriter>(next_path, frame.Width(), frame.Height(),
                                                      FrameWriter::HeaderBytes(frame.Header));
          if (!writer->RewritesInPlace()) {
            ahead.clamped = WriteDarkPixels(thermal, bias, next_r, width, height, rooms, *writer);
            ahead.file = std::move(writer);
            ahead.line = i + 1;
            ahead.path = next_path;
            ahead.scale = next_r;
          }
        }
      } catch (...) {
        // Written again in its turn, where the failure is raised if it stays.
        ahead.file.reset();
      }
    }
  }
  finish_committing();
}

}  // namespace calibrella
