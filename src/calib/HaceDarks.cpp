// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand), rounded half to even and held to
// 0..65535. The first dark frame is the template: its header, with EXPOSURE and EXPTIME
// set to t, goes into every file.
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/DarkKernel.h"
#include "calib/FrameErrors.h"
#include "platform/Errors.h"
#include "platform/NumText.h"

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

// The pixels of one dark frame. A large frame is split in two runs of columns, the second
// done by a helper thread, so both cores compute: the pixels do not depend on the split.
DarkClamps DarkPixels(const MasterGrid& thermal, const MasterGrid& bias, double r, int32_t last_x,
                      size_t height, TPlaca& frame) {
  auto columns = [&](int32_t begin, int32_t end) {
    DarkClamps clamped;
    for (int32_t x = begin; x < end; ++x) {
      DarkColumn(thermal.Column(x), bias.Column(x), r, height,
                 frame.Image.Column(static_cast<uint16_t>(x)), clamped);
    }
    return clamped;
  };
  constexpr size_t kSplitFrom = size_t(1) << 18;  // pixels; smaller frames stay on one thread
  const int32_t width = last_x + 1;
  if (size_t(width) * height < kSplitFrom || width < 2) return columns(0, width);
  const int32_t middle = width / 2;
  auto second = std::async(std::launch::async, columns, middle, width);
  DarkClamps clamped = columns(0, middle);
  const DarkClamps other = second.get();
  clamped.low += other.low;
  clamped.high += other.high;
  return clamped;
}

}  // namespace

void Calibration::HaceDarks(const CalibrationInputs& in, ProgressSink& progress) {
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
  auto frame = std::make_unique<TPlaca>(nullptr);
  const std::string& template_name = in.darks.front();
  if (!frame->LoadFits(template_name)) throw UnreadableFrame(template_name, *frame);
  if (int32_t{frame->Width()} != last_x + 1 || int32_t{frame->Height()} != last_y + 1)
    throw WrongFrameSize(template_name, *frame, size_t(last_x) + 1, size_t(last_y) + 1);
  CheckVerified(FrameList::kDarks, 0, template_name);
  RefuseToOverwriteInputs(in, State.ProgramDir);

  const size_t height = static_cast<size_t>(last_y) + 1;
  for (const std::string& line : in.times) {
    const int32_t t = StrToInt(line);
    const std::string file_name = in.base_name + FormatTimeSuffix(t) + ".fit";
    progress.Status("GRABANDO: " + file_name);

    if (State.DarkExposure == 0.0) {
      if (t == 0) throw EInvalidOp();
      throw EZeroDivide();
    }
    const double r = static_cast<double>(t) / State.DarkExposure;
    if (!std::isfinite(r)) throw EOverflow();
    const DarkClamps clamped = DarkPixels(thermal, bias, r, last_x, height, *frame);
    const std::string value = FormatTwoDecimals(t);
    frame->SetKey("EXPOSURE", value, kComment);
    frame->SetKey("EXPTIME", value, kComment);
    if (Observer) Observer->BeforeDarkSaved(*frame, t, r);
    frame->SaveFits(State.ProgramDir + file_name);
    if (Observer)
      Observer->DarkSaved(State.ProgramDir + file_name, t, r, clamped.low, clamped.high);
  }
}

}  // namespace calibrella
