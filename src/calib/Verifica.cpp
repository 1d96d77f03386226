// Verifica: decides whether the chosen frames and settings form a usable set.
//
// Three phases. The settings (list sizes, exposure times, base name) come first; then the
// reference values from the first bias frame (size) and the first dark frame (exposure,
// temperature); then every frame is loaded and checked against them. Each problem becomes
// a block of report lines; the set is accepted when the report stays empty.
//
// The checks read only cards and sizes, so frames are loaded without their pixel values;
// the loader still refuses a file whose data is cut short, so every accepted frame can be
// stacked whole.
#include <cmath>
#include <memory>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/CompressedFrames.h"
#include "calib/Extended.h"
#include "calib/HeaderFacts.h"
#include "platform/Errors.h"
#include "platform/NumText.h"

namespace calibrella {
namespace {

constexpr size_t kMinimumCount = 10;
constexpr double kTemperatureTolerance = 1.0;

void AddBlock(ErrorReport& report, const std::string& name, const std::string& message) {
  report.Add(name);
  report.Add(message);
  report.Add("");
}

// The size a frame's NAXISn card declares, read as the loader reads it (integer text,
// modulo 65536); 0 when the card is absent or not integer text.
uint16_t DeclaredSize(const TPlaca& frame, const char* key) {
  int32_t value = 0;
  if (!TryIntegerText(frame.GetKey(key), value)) return 0;
  return static_cast<uint16_t>(value);
}

// What is said of a listed frame the loader did not read: a compressed frame as such, with
// what decompresses it; any other, the loader's own message.
std::string RefusalText(const std::string& name, const TPlaca& frame) {
  const Compression compression = CompressionOf(name);
  return "   " +
         (compression != Compression::kNone ? CompressedFrameText(compression) : frame.LastError);
}

// When a first frame that cannot be read ends the verification: every other compressed
// frame of both lists named too, so that all of them are decompressed at once.
void NameCompressedFrames(ErrorReport& report, const CalibrationInputs& in,
                          const std::string& named) {
  for (const std::vector<std::string>* list : {&in.bias, &in.darks}) {
    for (const std::string& name : *list) {
      if (name == named) continue;
      const Compression compression = CompressionOf(name);
      if (compression != Compression::kNone)
        AddBlock(report, name, "   " + CompressedFrameText(compression));
    }
  }
}

const std::string& First(const std::vector<std::string>& list) {
  if (list.empty()) throw EListError(0);
  return list.front();
}

// Phase 1: the settings. Their findings go to the report; true when there are none.
bool CheckSettings(const CalibrationInputs& in, ErrorReport& report) {
  if (in.minimum_count && in.bias.size() < kMinimumCount) {
    report.Add("Son necesarios 10 Bias o más");
    report.Add("");
  }
  if (in.minimum_count && in.darks.size() < kMinimumCount) {
    report.Add("Son necesarios 10 Darks o más");
    report.Add("");
  }
  if (in.times.empty()) {
    report.Add("No se han seleccionado tiempos para Darks");
    report.Add("");
  }
  bool times_ok = true;
  for (const std::string& line : in.times) {
    int32_t t = 0;
    times_ok = TryIntegerText(line, t) && times_ok;
  }
  if (!times_ok) {
    report.Add("Error en formato de tiempos para Darks");
    report.Add("Por favor, revisa la lista");
    report.Add("");
  }
  if (in.base_name.empty()) {
    report.Add("No se ha seleccionado nombre para Darks");
    report.Add("");
  }
  return report.Empty();
}

// Phase 2: the reference values, the size from the first bias frame, the exposure and the
// temperature from the first dark frame. A first frame that is not read at all is named in
// the report and ends the verification: its size or cards would be nobody's. A first frame
// refused only for its BITPIX still holds its cards, so the verification goes on and the
// frame gets its BITPIX finding in phase 3 like any other. False when the verification ends
// here.
bool ReadReference(const CalibrationInputs& in, TPlaca& frame, CalibrationState& state,
                   double& reference_temperature, ErrorReport& report) {
  const std::string& first_bias = First(in.bias);
  if (frame.LoadFitsHeader(first_bias)) {
    state.LastX = int32_t{frame.Width()} - 1;
    state.LastY = int32_t{frame.Height()} - 1;
  } else if (frame.Refusal == LoadRefusal::kNot16Bit) {
    // The refused frame's grid was never made, so the size is the one its cards declare;
    // taking the empty grid's size instead would report every frame of the set as of the
    // wrong size.
    state.LastX = int32_t{DeclaredSize(frame, "NAXIS1")} - 1;
    state.LastY = int32_t{DeclaredSize(frame, "NAXIS2")} - 1;
  } else {
    AddBlock(report, first_bias, RefusalText(first_bias, frame));
    NameCompressedFrames(report, in, first_bias);
    return false;
  }

  const std::string& first_dark = First(in.darks);
  if (!frame.LoadFitsHeader(first_dark) && frame.Refusal != LoadRefusal::kNot16Bit) {
    AddBlock(report, first_dark, RefusalText(first_dark, frame));
    NameCompressedFrames(report, in, first_dark);
    return false;
  }
  double exposure = 0;
  bool exposure_ok = TryStrToFloat(ExposureText(frame), exposure);
  if (exposure_ok) state.DarkExposure = exposure;
  bool temperature_ok = TryStrToFloat(TemperatureText(frame), reference_temperature);
  if (!exposure_ok) report.Add("Error en formato de cabecera: Exposición");
  if (!temperature_ok) report.Add("Error en formato de cabecera: Temperatura");
  if (!exposure_ok || !temperature_ok) {
    report.Add("Por favor, contacta con el responsable de esto");
    return false;
  }
  return true;
}

// Phase 3, one frame whose cards were read: its format, size, exposure and temperature
// against the reference values. A frame refused for its BITPIX has no grid of its own: its
// size is the one its cards declare, not that of whichever frame was read before it.
void CheckFrame(const std::string& name, bool bias, bool refused, const TPlaca& frame,
                const CalibrationState& state, double reference_temperature, ErrorReport& report) {
  if (ValueText(frame, "BITPIX") != "16") {
    AddBlock(report, name, "   Formato (BITPIX) no soportado");
  }
  const int32_t width = refused ? DeclaredSize(frame, "NAXIS1") : frame.Width();
  const int32_t height = refused ? DeclaredSize(frame, "NAXIS2") : frame.Height();
  if (width - 1 != state.LastX || height - 1 != state.LastY) {
    AddBlock(report, name, "   Dimensiones incorrectas");
  }
  double frame_exposure = StrToFloat(ExposureText(frame));
  if (bias && frame_exposure != 0.0) {
    AddBlock(report, name, "   Bias: Exposición<>0");
  } else if (!bias && frame_exposure != state.DarkExposure) {
    AddBlock(report, name, "   Dark: Exposición incorrecta");
  }
  double temperature = StrToFloat(TemperatureText(frame));
  // The difference is formed at extended precision, as every system must agree on it.
  if (ExtendedDifferenceExceeds(temperature, reference_temperature, kTemperatureTolerance)) {
    AddBlock(report, name,
             bias ? "   Bias: Temperatura incorrecta" : "   Dark: Temperatura incorrecta");
  }
}

}  // namespace

void Calibration::Verifica(const CalibrationInputs& in, ProgressSink& progress) {
  ErrorReport& report = Report;
  report.Clear();
  if (!CheckSettings(in, report)) return;

  auto frame = std::make_unique<TPlaca>(nullptr);
  double reference_temperature = 0;
  if (!ReadReference(in, *frame, State, reference_temperature, report)) return;

  // Phase 3: every frame, bias list first.
  for (bool bias_pass : {true, false}) {
    const std::vector<std::string>& list = bias_pass ? in.bias : in.darks;
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
      const std::string& name = list[i];
      progress.Status(StatusEvent::Verifying(name, bias_pass ? i : in.bias.size() + i,
                                             in.bias.size() + in.darks.size()));
      const bool read = frame->LoadFitsHeader(name);
      // The file just read, as the open file tells: a name that leads elsewhere meanwhile
      // does not change what was looked at.
      if (verified_) verified_->Record(bias_pass ? FrameList::kBias : FrameList::kDarks, i, *frame);
      if (!read && frame->Refusal != LoadRefusal::kNot16Bit) {
        // Not read at all: the frame's own problem is the only thing to say about it.
        AddBlock(report, name, RefusalText(name, *frame));
        continue;
      }
      CheckFrame(name, bias_pass, !read, *frame, State, reference_temperature, report);
    }
  }
}

}  // namespace calibrella
