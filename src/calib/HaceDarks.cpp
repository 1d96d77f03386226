// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand), rounded half to even and held to
// 0..65535. The first dark frame is the template: its header, with EXPOSURE and EXPTIME
// set to t, goes into every file.
#include <algorithm>
#include <atomic>
#include <cmath>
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

// The pixels of one dark frame, split over the workers for a large frame: the pixels do
// not depend on the split, and each piece counts its own clamped pixels. The masters'
// values are formed a piece of column at a time, where the arithmetic uses them.
DarkClamps DarkPixels(const MasterGrid& thermal, const MasterGrid& bias, double r, int32_t last_x,
                      size_t height, TPlaca& frame) {
  constexpr size_t kPiece = 1024;
  std::atomic<uint64_t> low{0};
  std::atomic<uint64_t> high{0};
  const bool shared = thermal.BasedOn(bias);
  OnWorkers(size_t(last_x) + 1, height, [&](size_t begin, size_t end) {
    DarkClamps clamped;
    std::vector<double> values(2 * kPiece);
    double* b = values.data();
    double* t = b + kPiece;
    for (size_t x = begin; x < end; ++x) {
      uint16_t* out = frame.Image.Column(static_cast<uint16_t>(x));
      for (size_t y = 0; y < height; y += kPiece) {
        const size_t n = std::min(kPiece, height - y);
        bias.Values(int32_t(x), int32_t(y), n, b);
        thermal.Values(int32_t(x), int32_t(y), n, t, shared ? b : nullptr);
        DarkColumn(t, b, r, n, out + y, clamped);
      }
    }
    low += clamped.low;
    high += clamped.high;
  });
  return {low.load(), high.load()};
}

// The pixels of the time on one line, worked out ahead of its turn: the frame they are in
// and the scale they were made with.
struct Ahead {
  bool ready = false;
  double scale = 0;
  DarkClamps clamped;
};

// A dark file being written by the writer thread.
struct Writing {
  std::future<void> done;  // raises what SaveFits raised
  std::string path;
  int32_t t = 0;
  double scale = 0;
  DarkClamps clamped;
};

}  // namespace

// The series runs as a pipeline of two frames: while the writer thread encodes, writes and
// flushes the file of one time, this thread works out the pixels of the next line into the
// other frame. Everything seen from outside keeps its order: the next line is read, its
// status text set and its header made only once the file before it is in place, so a
// failure shows the same status text, raises the same error and leaves the same files as
// a series that does one time after the other; pixels worked out ahead for a time that
// never comes are dropped.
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
  // The running statistics of the stacking stages are not needed again in this run; the
  // bands they were read in become the series' two frames where they are large enough.
  TPlaca* frames[2] = {&Frame(0), &Frame(1)};
  const size_t frame_pixels = (size_t(last_x) + 1) * (size_t(last_y) + 1);
  for (int i = 0; i < 2; ++i) {
    LargeBuffer<uint16_t>& band = workspace_->bands[i];
    if (band.size() >= frame_pixels && frames[i]->Image.Count() < frame_pixels)
      frames[i]->Image.Adopt(std::move(band));
  }
  workspace_->ReleaseStatistics();
  const bool as_values = Observer != nullptr && Observer->ReadsMastersOften();
  MemoryNeed need;
  for (TPlaca* f : frames)
    need.Add(FrameMemory(uint64_t(last_x) + 1, uint64_t(last_y) + 1),
             FrameMemory(f->Width(), f->Height()));
  const uint64_t masters = bias.HeldBytes() + thermal.HeldBytes(&bias);
  need.Add(masters, masters);
  if (as_values) need.Add(uint64_t(bias.Width()) * uint64_t(bias.Height()) * sizeof(double));
  CheckMemory(need);
  // Only the thermal master: the bias master may be read by the listener's own work while
  // the series runs, and must not change under it.
  if (as_values) State.ThermalMaster.HoldAsValues();
  const std::string& template_name = in.darks.front();
  // The template gives its header and its size; its pixels are never used.
  TPlaca templ(nullptr);
  if (!templ.LoadFitsHeader(template_name)) throw UnreadableFrame(template_name, templ);
  if (int32_t{templ.Width()} != last_x + 1 || int32_t{templ.Height()} != last_y + 1)
    throw WrongFrameSize(template_name, templ, size_t(last_x) + 1, size_t(last_y) + 1);
  CheckVerified(FrameList::kDarks, 0, template_name, templ);
  RefuseToOverwriteInputs(in, State.ProgramDir);
  for (TPlaca* f : frames) f->Image.Reset(templ.Width(), templ.Height());
  // The header that goes on to the next file: each file's changes carry to the next.
  std::vector<Card> header = templ.Header;

  const size_t height = static_cast<size_t>(last_y) + 1;
  const double exposure = State.DarkExposure;
  Ahead ahead[2];
  // Waited for before the frames it writes are touched again, also when a failure
  // unwinds the stage.
  Writing writing;
  struct Join {
    Writing& w;
    ~Join() {
      if (w.done.valid()) w.done.wait();
    }
  } join{writing};
  auto finish_writing = [&] {
    if (!writing.done.valid()) return;
    writing.done.get();
    if (Observer)
      Observer->DarkSaved(writing.path, writing.t, writing.scale, writing.clamped.low,
                          writing.clamped.high);
  };

  for (size_t i = 0; i < in.times.size(); ++i) {
    finish_writing();
    TPlaca& frame = *frames[i % 2];
    Ahead& mine = ahead[i % 2];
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
    // Bit for bit the same double as r whenever it was worked out ahead: the same division.
    if (!mine.ready || mine.scale != r) {
      mine.clamped = DarkPixels(thermal, bias, r, last_x, height, frame);
    }
    mine.ready = false;
    const std::string value = FormatTwoDecimals(t);
    frame.Header = header;
    frame.SetKey("EXPOSURE", value, kComment);
    frame.SetKey("EXPTIME", value, kComment);
    if (Observer) Observer->BeforeDarkSaved(frame, t, r);
    header = frame.Header;

    writing.path = State.ProgramDir + file_name;
    writing.t = t;
    writing.scale = r;
    writing.clamped = mine.clamped;
    writing.done =
        std::async(std::launch::async, [&frame, path = writing.path] { frame.SaveFits(path); });

    // The next line's pixels, while this file is written. Only a line that will read and
    // give a finite scale is worked out ahead; any other raises in its turn.
    if (i + 1 < in.times.size()) {
      int32_t next = 0;
      Ahead& other = ahead[(i + 1) % 2];
      if (TryIntegerText(in.times[i + 1], next) && exposure != 0.0) {
        const double next_r = ExtendedDivide(static_cast<double>(next), exposure);
        if (std::isfinite(next_r)) {
          other.clamped = DarkPixels(thermal, bias, next_r, last_x, height, *frames[(i + 1) % 2]);
          other.scale = next_r;
          other.ready = true;
        }
      }
    }
  }
  finish_writing();
}

}  // namespace calibrella
