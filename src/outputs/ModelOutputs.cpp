#include "outputs/ModelOutputs.h"

#include "analysis/StackNoise.h"
#include "analysis/Texts.h"
#include "outputs/FitsOut.h"
#include "outputs/OutputSet.h"
#include "outputs/Outputs.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "report/ModelReport.h"

namespace calibrella::report {
namespace {

std::string FitSummary(const model::CameraModel& m) {
  std::string s = "Modelo: T0 " + FixedText(m.ReferenceTemperature(), 2) + " °C, darks de " +
                  FixedText(m.MinTemperature(), 2) + " a " + FixedText(m.MaxTemperature(), 2) +
                  " °C\n";
  const auto td = [](const model::Doubling& d) {
    std::string t = FixedText(d.td, 2) + " °C";
    if (d.uncertainty) t += " ± " + FixedText(*d.uncertainty, 2);
    return t + " (" + std::to_string(d.pixels) + " píxeles)";
  };
  if (m.BulkDoubling().td > 0) {
    s += std::string(m.DoublingGiven() ? "Temperatura de duplicación dada: "
                                       : "Temperatura de duplicación: ") +
         "normales " + td(m.BulkDoubling()) + ", calientes " + td(m.HotDoubling()) + "\n";
  } else {
    s += "Temperatura de duplicación: no se conoce (darks de una sola temperatura)\n";
  }
  s += "Píxeles con su propia temperatura de duplicación: " + std::to_string(m.OwnTdPixels()) +
       "; píxeles cuyo dark se curva: " + std::to_string(m.BendingPixels()) + "\n";
  return s;
}

// A dark is in place as soon as it is written, alone in a set of its own.
void WriteDark(const std::string& path, TPlaca& frame,
               const std::shared_ptr<const OutputChecks>& checks) {
  ClearReadOnlyOutput(path, *checks);
  OutputSet one;
  one.Guard(checks);
  frame.WriteFits(one.Open(path));
  one.CommitAll();
}

}  // namespace

ModelOutcome RunCameraModel(const ModelRunOptions& o, ProgressSink& progress,
                            const std::function<void(const std::string&)>& print,
                            const std::function<void(const std::string&)>& note,
                            std::vector<std::string>& refusals) {
  // Every output checked before anything is read.
  std::vector<std::string> inputs = o.frames;
  if (o.model_file) inputs.push_back(*o.model_file);
  std::vector<PlannedFile> darks, others;
  for (const model::DarkRequest& r : o.requests)
    darks.push_back({o.dark_dir + model::DarkFileName(o.base, r), "el dark " + r.text});
  if (o.save_model) others.push_back({*o.save_model, "el modelo"});
  if (o.list) {
    others.push_back({*o.list, "la lista de píxeles que no siguen el modelo"});
    others.push_back({MaskPathFor(*o.list), "la máscara de píxeles que no siguen el modelo"});
  }
  if (o.report_html) others.push_back({*o.report_html, "el informe HTML"});
  if (o.report_json) others.push_back({*o.report_json, "el informe JSON"});
  // Each folder held by this run to its end, and every output held to where it led before
  // the run: a link put under an output's name meanwhile is refused, never written through.
  FolderLocks locks;
  const std::shared_ptr<const OutputChecks> checks = HoldOutputs(inputs, darks, others, locks);

  ModelReportData data;
  data.started = UtcNowText();
  model::CameraModel fitted;
  if (o.model_file) {
    fitted = model::LoadCameraModel(*o.model_file);
  } else {
    // A frame given twice (the same file, or a copy of its pixels) tells nothing more and
    // would count twice in the fit and in the check's noise: it is left out, and said.
    std::vector<std::string> frames;
    const std::vector<Duplicate> duplicates = FindDuplicates(o.frames);
    std::vector<bool> repeated(o.frames.size(), false);
    for (const Duplicate& d : duplicates) {
      note("Se deja fuera: " + DuplicateText(d, o.frames));
      repeated[d.index] = true;
    }
    for (size_t k = 0; k < o.frames.size(); ++k)
      if (!repeated[k]) frames.push_back(o.frames[k]);
    const model::FrameSurvey survey = model::SurveyFrames(frames, progress);
    if (!survey.findings.Empty()) {
      std::string text;
      for (const std::string& line : survey.findings.Lines()) text += line + "\n";
      print(text);
      return ModelOutcome::kFindings;
    }
    std::string groups = "Grupos de fotogramas:\n";
    for (size_t g : model::ShownOrder(survey.groups))
      groups += "  " + model::GroupLine(survey.groups[g]) + "\n";
    print(groups);
    fitted = model::FitCameraModel(survey, o.fit, progress, &data.check);
    data.groups = survey.groups;
    print(FitSummary(fitted));
    print(model::LeaveOutTable(data.check));
  }
  data.model = &fitted;
  if (o.model_file) print(FitSummary(fitted));

  // Every request judged before any dark is made.
  for (const model::DarkRequest& r : o.requests)
    if (const auto why = fitted.Refusal(r)) data.refusals.push_back(*why);
  if (!data.refusals.empty()) {
    refusals = data.refusals;
    return ModelOutcome::kRefused;
  }
  TPlaca frame(nullptr);                     // one frame for every dark: its memory is reused
  model::CameraModel::AtTemperature shared;  // what the darks at one temperature share
  for (size_t k = 0; k < o.requests.size(); ++k) {
    const model::DarkRequest& r = o.requests[k];
    const std::string name = model::DarkFileName(o.base, r);
    ModelReportData::Made made;
    made.file = name;
    made.request = r;
    made.warnings = fitted.Warnings(r);
    // What a dark rests on is told before its file is written: the run ends with its status.
    for (const std::string& w : made.warnings) note(w);
    progress.Status(StatusEvent::Writing(name, k, o.requests.size()));
    made.clamped = fitted.MakeDark(r, frame, shared);
    made.expected = fitted.Expected(r);
    WriteDark(darks[k].path, frame, checks);
    print(name + ": error esperado " + FixedText(made.expected.sigma_adu, 2) + " ADU (" +
          made.expected.basis + ")\n");
    data.darks.push_back(std::move(made));
  }
  // The model, the list and the reports are named together, once all are written.
  OutputSet set;
  set.Guard(checks);
  if (o.save_model) {
    ClearReadOnlyOutput(*o.save_model, *checks);
    model::WriteModelFile(fitted, set.Open(*o.save_model));
  }
  if (o.list) {
    DarkCheck check;
    check.width = fitted.Camera().width;
    check.height = fitted.Camera().height;
    for (const model::ModelPixel& p : data.check.not_following)
      check.non_scaling.push_back({p.x, p.y});
    WriteNotFollowingPixels(*o.list, check, &set);
  }
  if (o.report_json) WriteTextFile(*o.report_json, ModelReportJson(data), &set);
  if (o.report_html) WriteTextFile(*o.report_html, ModelReportHtml(data), &set);
  set.CommitAll();
  return ModelOutcome::kFinished;
}

}  // namespace calibrella::report
