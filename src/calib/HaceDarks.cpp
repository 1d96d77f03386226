// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand, as the x87 long double of g++ on
// x86-64), rounded half to even and held to 0..65535. The first dark frame is the template:
// its header, with EXPOSURE and EXPTIME set to t, goes into every file.
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/FrameErrors.h"
#include "platform/Errors.h"
#include "platform/NumText.h"

namespace calibrella {
namespace {

static_assert(std::numeric_limits<long double>::digits == 64,
              "dark pixels are formed with a 64-bit significand");

const char kComment[] = "Actualizado por Calibrella";

// Round to nearest, halves to even, of a value below 2^62 in magnitude: adding and taking
// away 1.5 * 2^63 leaves an integer in the 64-bit significand, rounded by the FPU's
// default mode (nearest, ties to even). Much cheaper than a library call per pixel.
inline long double RoundToInteger(long double v) {
  constexpr long double kShift = 0x1.8p63L;
  return (v + kShift) - kShift;  // not an identity in IEEE arithmetic: never folded
}

// The pixel exactly as defined: product and sum at extended precision, rounded half to
// even, negative sums 0, sums above the 16-bit range saturated.
inline uint16_t ExactPixel(double thermal, long double scale, double bias) {
  const long double v = static_cast<long double>(thermal) * scale + static_cast<long double>(bias);
  if (!(v > 0.0L)) return 0;
  if (v >= 65535.0L) return UINT16_MAX;
  return static_cast<uint16_t>(RoundToInteger(v));
}

// One column of a dark frame, four pixels at a time in doubles. A pixel's value only
// matters to the rounding where it lies near a half (x.5); anywhere else the double and
// the extended sums, both within 1e-10 of the true value for every sum in the pixel range
// (|bias| <= 65535, so |thermal x scale| <= 131071 there), round to the same integer and
// meet the same limits. Pixels within kNearHalf of a half are done again exactly.
constexpr double kNearHalf = 1e-6;

typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Mask __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(16)));

__attribute__((target_clones("avx2", "default"))) void DarkColumn(
    const double* __restrict thermal, const double* __restrict bias, double scale, size_t n,
    uint16_t* __restrict out) {
  constexpr double kShift = 0x1.8p52;  // rounds doubles below 2^51, halves to even
  const long double wide_scale = scale;
  const Doubles low = {-1.0, -1.0, -1.0, -1.0};
  const Doubles high = {65536.0, 65536.0, 65536.0, 65536.0};
  const Doubles zero = {0.0, 0.0, 0.0, 0.0};
  const Doubles top = {65535.0, 65535.0, 65535.0, 65535.0};
  const Doubles half = {0.5, 0.5, 0.5, 0.5};
  const Doubles near = {kNearHalf, kNearHalf, kNearHalf, kNearHalf};
  const Doubles shift = {kShift, kShift, kShift, kShift};
  size_t y = 0;
  for (; y + 4 <= n; y += 4) {
    Doubles t, b;
    __builtin_memcpy(&t, thermal + y, sizeof t);
    __builtin_memcpy(&b, bias + y, sizeof b);
    Doubles v = t * scale + b;
    v = v < low ? low : v;
    v = v > high ? high : v;
    const Doubles rounded = (v + shift) - shift;
    const Doubles distance = v - rounded;
    const Doubles from_half = half - (distance < zero ? -distance : distance);
    Doubles clamped = rounded < zero ? zero : rounded;
    clamped = clamped > top ? top : clamped;
    const Ints pixels = __builtin_convertvector(clamped, Ints);
    for (int k = 0; k < 4; ++k) out[y + k] = static_cast<uint16_t>(pixels[k]);
    const Mask close = from_half < near;
    if (close[0] | close[1] | close[2] | close[3]) {
      for (int k = 0; k < 4; ++k)
        if (close[k]) out[y + k] = ExactPixel(thermal[y + k], wide_scale, bias[y + k]);
    }
  }
  for (; y < n; ++y) out[y] = ExactPixel(thermal[y], wide_scale, bias[y]);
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
    for (int32_t x = 0; x <= last_x; ++x) {
      DarkColumn(thermal.Column(x), bias.Column(x), r, height,
                 frame->Image.Column(static_cast<uint16_t>(x)));
    }
    const std::string value = FormatTwoDecimals(t);
    frame->SetKey("EXPOSURE", value, kComment);
    frame->SetKey("EXPTIME", value, kComment);
    frame->SaveFits(State.ProgramDir + file_name);
  }
}

}  // namespace calibrella
