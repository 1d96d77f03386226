// HaceDarks: writes one synthetic dark frame per exposure time.
//
// Each pixel is the master bias plus the master thermal frame scaled by t / DarkExposure,
// formed in extended precision (64-bit significand, as the x87 long double of g++ on
// x86-64), rounded half to even and held to 0..65535. The first dark frame is the template:
// its header, with EXPOSURE and EXPTIME set to t, goes into every file.
#include <cmath>
#include <limits>
#include <memory>

#include "UTPlaca.h"
#include "calib/Calibration.h"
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

inline uint16_t ToPixel(long double v) {
  if (!(v > 0.0L)) return 0;  // negative sums become 0
  if (v >= 65535.0L) return UINT16_MAX;  // saturate rather than wrap
  return static_cast<uint16_t>(RoundToInteger(v));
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
  if (!frame->LoadFits(template_name))
    throw Exception("No se puede leer el fichero " + template_name + ": " + frame->LastError);
  if (int32_t{frame->Width()} != last_x + 1 || int32_t{frame->Height()} != last_y + 1)
    throw Exception("Dimensiones incorrectas en " + template_name + ": " +
                    std::to_string(frame->Width()) + " x " + std::to_string(frame->Height()) +
                    " en lugar de " + std::to_string(last_x + 1) + " x " +
                    std::to_string(last_y + 1));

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
    const long double scale = r;

    for (int32_t x = 0; x <= last_x; ++x) {
      const double* th = thermal.Column(x);
      const double* b = bias.Column(x);
      uint16_t* out = frame->Image.Column(static_cast<uint16_t>(x));
      for (size_t y = 0; y < height; ++y) {
        out[y] = ToPixel(static_cast<long double>(th[y]) * scale + static_cast<long double>(b[y]));
      }
    }
    const std::string value = FormatTwoDecimals(t);
    frame->SetKey("EXPOSURE", value, kComment);
    frame->SetKey("EXPTIME", value, kComment);
    frame->SaveFits(State.ProgramDir + file_name);
  }
}

}  // namespace calibrella
