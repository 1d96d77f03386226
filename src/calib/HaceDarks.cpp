// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand), rounded half to even and held to
// 0..65535. The first dark frame is the template: its header, with EXPOSURE and EXPTIME
// set to t, goes into every file.
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/FrameErrors.h"
#include "platform/Errors.h"
#include "platform/Extended.h"
#include "platform/NumText.h"
#include "platform/Simd.h"

namespace calibrella {
namespace {

const char kComment[] = "Actualizado por Calibrella";

// One column of a dark frame, four pixels at a time in doubles, then exactly where the
// doubles cannot decide.
//
// Only the rounding to an integer can tell the double sum from the extended one, and only
// for a pixel within a hair of a half (x.5): everywhere else both, within 1e-10 of the
// true value for every sum in the pixel range, round to the same integer and meet the
// same limits. Near a half the double sum still decides when it is exact: when neither
// thermal x scale nor the sum with the bias had to be rounded (their rounding errors,
// found exactly by Dekker's product and Knuth's sum, are zero), the double is the true
// value and so also the extended one. With masters of a few frames a pixel often lies
// exactly on a half, and this test keeps those out of the slow path. The remaining pixels
// are done again by ExtendedDarkPixel, from integers.
//
// The file is built with contraction of a * b + c off: a fused multiply-add would change
// the double sums and break the error terms.
constexpr double kNearHalf = 1e-6;

typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Mask __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(16)));

struct Clamped {
  uint64_t low = 0;   // results below 0, held at 0
  uint64_t high = 0;  // results above 65535, held at 65535
};

CALIBRELLA_CLONES_AVX2 void DarkColumn(const double* __restrict thermal,
                                       const double* __restrict bias, double scale, size_t n,
                                       uint16_t* __restrict out, Clamped& clamped) {
  constexpr double kShift = 0x1.8p52;     // rounds doubles below 2^51, halves to even
  constexpr double kSplit = 134217729.0;  // 2^27 + 1, Veltkamp's splitter for doubles
  const double scale_c = kSplit * scale;
  const double scale_high_1 = scale_c - (scale_c - scale);
  const Doubles zero = {};  // a scalar beside a vector stands for it in every lane
  const Doubles scale_high = zero + scale_high_1;
  const Doubles scale_low = zero + (scale - scale_high_1);
  const Doubles low = zero - 1.0, high = zero + 65536.0, top = zero + 65535.0;
  const Doubles half = zero + 0.5, near = zero + kNearHalf, shift = zero + kShift;
  const Doubles split = zero + kSplit;
  Mask below = {0, 0, 0, 0}, above = {0, 0, 0, 0};
  size_t y = 0;
  for (; y + 4 <= n; y += 4) {
    Doubles t, b;
    __builtin_memcpy(&t, thermal + y, sizeof t);
    __builtin_memcpy(&b, bias + y, sizeof b);
    const Doubles p = t * scale;
    const Doubles s = p + b;
    Doubles v = s < low ? low : s;
    v = v > high ? high : v;
    const Doubles rounded = (v + shift) - shift;
    const Doubles distance = v - rounded;
    const Doubles from_half = half - (distance < zero ? -distance : distance);
    below -= rounded < zero;  // a true comparison is -1 in each lane
    above -= rounded > top;
    Doubles held = rounded < zero ? zero : rounded;
    held = held > top ? top : held;
    const Ints pixels = __builtin_convertvector(held, Ints);
    for (int k = 0; k < 4; ++k) out[y + k] = static_cast<uint16_t>(pixels[k]);
    // NaN distances count as near, so they go to the exact path as well.
    const Mask close = ~(from_half >= near);
    if (close[0] | close[1] | close[2] | close[3]) {
      const Doubles tc = split * t;
      const Doubles t_high = tc - (tc - t);
      const Doubles t_low = t - t_high;
      const Doubles product_error =
          ((t_high * scale_high - p) + t_high * scale_low + t_low * scale_high) + t_low * scale_low;
      const Doubles bv = s - p;
      const Doubles sum_error = (p - (s - bv)) + (b - bv);
      const Mask exact = (product_error == zero) & (sum_error == zero);
      const Mask redo = close & ~exact;
      if (redo[0] | redo[1] | redo[2] | redo[3]) {
        for (int k = 0; k < 4; ++k) {
          if (!redo[k]) continue;
          out[y + k] = ExtendedDarkPixel(thermal[y + k], scale, bias[y + k]);
        }
      }
    }
  }
  clamped.low += uint64_t(below[0] + below[1] + below[2] + below[3]);
  clamped.high += uint64_t(above[0] + above[1] + above[2] + above[3]);
  for (; y < n; ++y) {
    const double v = thermal[y] * scale + bias[y];
    clamped.low += v < -0.5;
    clamped.high += v > 65535.5;
    out[y] = ExtendedDarkPixel(thermal[y], scale, bias[y]);
  }
}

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
    Clamped clamped;
    for (int32_t x = 0; x <= last_x; ++x) {
      DarkColumn(thermal.Column(x), bias.Column(x), r, height,
                 frame->Image.Column(static_cast<uint16_t>(x)), clamped);
    }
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
