// The camera model behind the darks for lights (outputs/LightsRun.h): fitted from the
// request's frames, or read from its model file, seen through SyntheticDarks.
#include <cmath>

#include "UTPlaca.h"
#include "analysis/Texts.h"
#include "outputs/LightsRun.h"
#include "outputs/OutputSet.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/NumText.h"
#if CALIBRELLA_WITH_MODEL
#include "model/CameraModel.h"
#endif

namespace calibrella::lights {

#if CALIBRELLA_WITH_MODEL

namespace {

// Turns a header value kept as text into a number. Empty text, text that does not parse, and an
// infinity or NaN all give nullopt, so an absent value is not mistaken for a real 0.
std::optional<double> Number(const std::string& text) {
  double v = 0;
  if (!text.empty() && TryStrToFloat(text, v) && std::isfinite(v)) return v;
  return std::nullopt;
}

// Empty text becomes nullopt, so an absent value stays distinct from a present one, as Number does
// for the numeric fields.
std::optional<std::string> Text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A reason as a phrase of the decision's sentence: without its own closing point.
std::string Phrase(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

// Owns its model by value. Each question about a dark goes through Request(), so the refusal, the
// note, the expected error and the dark itself are all asked with the same exposure, temperature
// and text.
class ModelDarks : public SyntheticDarks {
 public:
  explicit ModelDarks(model::CameraModel model) : model_(std::move(model)) {}

  CameraIdentity Camera() const override {
    const model::CameraIdentity& m = model_.Camera();
    CameraIdentity c;
    c.width = m.width;
    c.height = m.height;
    c.xbinning = Number(m.xbinning);
    c.ybinning = Number(m.ybinning);
    c.gain = Number(m.gain);
    c.offset = Number(m.offset);
    c.readout_mode = Text(m.readout_mode);
    c.instrument = Text(m.instrument);
    return c;
  }
  TemperatureRange FittedTemperatures() const override {
    return {model_.MinTemperature(), model_.MaxTemperature()};
  }
  std::string Refusal(double t, double temperature) const override {
    // The model gives no value when it can make the dark; that becomes the empty string by which
    // SyntheticDarks says yes.
    const std::optional<std::string> why = model_.Refusal(Request(t, temperature));
    return why ? Phrase(*why) : std::string();
  }
  std::string Note(double t, double temperature) const override {
    if (!model_.WithoutTemperatureTerm(Request(t, temperature))) return {};
    return "sin t\xC3\xA9rmino de temperatura, como a la de los darks reales: no se sabe la "
           "temperatura de duplicaci\xC3\xB3n";
  }
  double ExpectedError(double t, double temperature) const override {
    return model_.Expected(Request(t, temperature)).sigma_adu;
  }
  void Make(double t, double temperature, TPlaca& frame) override {
    model_.MakeDark(Request(t, temperature), frame);
  }

 private:
  // The request as --dark-at writes it: "300@-10.2".
  static model::DarkRequest Request(double t, double temperature) {
    model::DarkRequest r;
    r.exposure = t;
    r.temperature = temperature;
    // Only the text is rounded: at 300 s and -10.24 °C it reads "300@-10.2", while r.temperature
    // keeps -10.24 for the calculation.
    r.text = report::ShortestText(t) + "@" + report::FixedText(temperature, 1);
    return r;
  }

  model::CameraModel model_;
};

}  // namespace

std::unique_ptr<SyntheticDarks> CameraModel(const LightsRequest& request,
                                            const std::vector<LightHeader>& frames,
                                            ProgressSink& progress, std::vector<FrameSet>* sets) {
  // A model file wins over frames. This path returns before the survey, so `sets` keeps what the
  // caller put in it.
  if (request.model) return std::make_unique<ModelDarks>(model::LoadCameraModel(*request.model));
  if (frames.empty()) return nullptr;
  // The survey takes the paths in request.frames; the headers in `frames` serve here only to tell
  // whether there are frames at all.
  const model::FrameSurvey survey = model::SurveyFrames(request.frames, progress);
  if (!survey.findings.Empty()) {
    std::string text = "Los fotogramas no se pueden usar:";
    for (const std::string& line : survey.findings.Lines())
      if (!line.empty()) text += " " + TrimCard(line);
    // The findings are joined into one line, blank ones dropped, because a failure carries a
    // single text. `sets` has not been touched yet at this point.
    throw Exception(text);
  }
  // The real darks' sets are the model's own.
  if (sets != nullptr) {
    // Old contents go first, so the result holds the model's groups alone. The braces below fill
    // FrameSet by position: bias, exposure, temperature, files.
    sets->clear();
    for (const model::FrameGroup& g : survey.groups)
      sets->push_back({g.bias, g.exposure, g.temperature, g.files});
  }
  model::FitOptions options;
  // Left empty when the request gives none; the fit then has only the darks to take it from.
  options.doubling_temperature = request.doubling_temperature;
  // Checked as the model run checks it, so that its expected errors are those of the
  // same model saved by --save-model, or of its --dark-at darks.
  model::LeaveOut check;
  return std::make_unique<ModelDarks>(model::FitCameraModel(survey, options, progress, &check));
}

namespace {

std::string DoublingText(const model::Doubling& d) {
  // The literal is split before the C because C is a hexadecimal digit and would be read as part
  // of the \xB0 escape. With td 6.1, uncertainty 0.25 and 1200 pixels the result is "6.10 °C ±
  // 0.25 (1200 píxeles)".
  std::string text = report::FixedText(d.td, 2) +
                     " \xC2\xB0"
                     "C";
  if (d.uncertainty) text += " \xC2\xB1 " + report::FixedText(*d.uncertainty, 2);
  return text + " (" + std::to_string(d.pixels) + " p\xC3\xADxeles)";
}

}  // namespace

ErrorReport WriteCameraModel(const std::vector<std::string>& frames, const std::string& model_file,
                             const std::string& report_file, ProgressSink& progress) {
  const std::vector<report::PlannedFile> outputs = {{model_file, "el modelo de la c\xC3\xA1mara"},
                                                    {report_file, "el informe del modelo"}};
  // Declared before the output set, so it is destroyed after it and the folders stay held until
  // the files are done with.
  FolderLocks locks;
  const auto checks = report::HoldOutputs(frames, {}, outputs, locks);
  const model::FrameSurvey survey = model::SurveyFrames(frames, progress);
  // Returning here, before the output set exists, is what leaves both files unwritten; an empty
  // report at the end means success.
  if (!survey.findings.Empty()) return survey.findings;
  const model::FitOptions options;
  model::LeaveOut check;
  const model::CameraModel m = model::FitCameraModel(survey, options, progress, &check);
  std::string text = "Modelo de la c\xC3\xA1mara: " + model_file + "\n\nGrupos de fotogramas:\n";
  // ShownOrder gives indices into survey.groups, not the groups themselves.
  for (size_t g : model::ShownOrder(survey.groups))
    text += "  " + model::GroupLine(survey.groups[g]) + "\n";
  text += "\nTemperaturas de los darks: " + report::FixedText(m.MinTemperature(), 2) + " a " +
          report::FixedText(m.MaxTemperature(), 2) +
          " \xC2\xB0"
          "C\n";
  text += "Temperatura de duplicaci\xC3\xB3n: " + DoublingText(m.BulkDoubling()) +
          "; p\xC3\xADxeles calientes: " + DoublingText(m.HotDoubling()) + "\n\n";
  text += model::LeaveOutTable(check);
  // Both named together, each held to where its name led before the frames were read.
  report::OutputSet set;
  set.Guard(checks);
  for (const std::string& path : {model_file, report_file})
    report::ClearReadOnlyOutput(path, *checks);
  // The report text is complete by now, so a failure while fitting or composing it comes before
  // either output is opened.
  model::WriteModelFile(m, set.Open(model_file));
  set.Open(report_file).Write(text.data(), text.size());
  // Neither file takes its name until this call, so a failure in either write above leaves no new
  // model without its report.
  set.CommitAll();
  return {};
}

#else

ErrorReport WriteCameraModel(const std::vector<std::string>&, const std::string&,
                             const std::string&, ProgressSink&) {
  throw Exception("Esta versi\xC3\xB3n de Calibrella no tiene el modelo de la c\xC3\xA1mara");
}

// Without the model, frames alone give null and leave `sets` untouched, so the real dark sets can
// still serve. A model file has no such fallback, so asking for one fails, naming it.
std::unique_ptr<SyntheticDarks> CameraModel(const LightsRequest& request,
                                            const std::vector<LightHeader>& frames,
                                            ProgressSink& progress, std::vector<FrameSet>* sets) {
  (void)frames, (void)progress, (void)sets;
  if (request.model)
    throw Exception("Esta versi\xC3\xB3n de Calibrella no lee modelos de la c\xC3\xA1mara: " +
                    *request.model);
  return nullptr;
}

#endif

}  // namespace calibrella::lights
