/*
 * Makes the darks that a group of light frames needs and writes them together with a JSON and a
 * CSV table of the decisions. Prepare reads the headers, sorts the camera's frames into sets,
 * pairs dark sets with bias sets, lets Decide plan the darks and checks every output path; it must
 * run before Write or Add, which use the source, decision and checks it leaves. Write makes all
 * the planned darks, while Add takes one later light and makes just the darks it adds to the plan.
 * Both go through WriteSet, which commits the darks and tables as one set.
 */
#include "outputs/LightsRun.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "UTPlaca.h"
#include "analysis/Texts.h"
#include "calib/Calibration.h"
#include "calib/DarkKernel.h"
#include "calib/Extended.h"
#include "outputs/OutputSet.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace calibrella::lights {
namespace {

const char kComment[] = "Actualizado por Calibrella";

// The degree sign is written as its two UTF-8 bytes. The literal is split before the C because C
// is a hex digit and would be read as part of the \xB0 escape.
std::string Celsius(double t) {
  return report::FixedText(t, 1) +
         " \xC2\xB0"
         "C";
}

// An empty list gives 0 instead of dividing by zero.
double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / double(values.size());
}

}  // namespace

// Sorts the frames by exposure and then temperature, and cuts the sorted list into sets. One frame
// that is unreadable or lacks an exposure or a temperature stops the whole grouping with an
// exception, since leaving it out would silently change a set.
std::vector<FrameSet> GroupFrames(const std::vector<LightHeader>& frames) {
  struct Frame {
    double exposure;
    double temperature;
    size_t index;
  };
  std::vector<Frame> sorted;
  for (size_t i = 0; i < frames.size(); ++i) {
    const LightHeader& f = frames[i];
    if (!f.unreadable.empty())
      throw Exception("No se puede leer el fotograma " + f.path + ": " + f.unreadable);
    if (!f.exposure)
      throw Exception("El fotograma " + f.path +
                      " no tiene exposici\xC3\xB3n (EXPTIME ni EXPOSURE)");
    if (!f.temperature)
      throw Exception("El fotograma " + f.path + " no tiene temperatura (TEMPERAT ni CCD-TEMP)");
    sorted.push_back({*f.exposure, *f.temperature, i});
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Frame& a, const Frame& b) {
    return a.exposure != b.exposure ? a.exposure < b.exposure : a.temperature < b.temperature;
  });
  std::vector<FrameSet> sets;
  std::vector<std::vector<size_t>> members;
  for (size_t k = 0; k < sorted.size();) {
    size_t end = k;
    // Exposures must be equal, and the tolerance is measured from the set's coldest frame, not
    // from its neighbour, so a slow drift can't stretch a set. At one exposure, -10.0, -9.5 and
    // -9.0 make a set with mean -9.5, and -8.8 starts the next, being 1.2 above -10.0.
    while (end < sorted.size() && sorted[end].exposure == sorted[k].exposure &&
           sorted[end].temperature - sorted[k].temperature <= kRealTolerance)
      ++end;
    std::vector<size_t> indexes;
    for (size_t j = k; j < end; ++j) indexes.push_back(sorted[j].index);
    std::sort(indexes.begin(), indexes.end());  // the order given
    FrameSet set;
    // A frame is a bias by its exposure of exactly 0, whatever else its header says.
    set.bias = sorted[k].exposure == 0;
    set.exposure = sorted[k].exposure;
    std::vector<double> temperatures;
    for (size_t i : indexes) {
      set.files.push_back(frames[i].path);
      temperatures.push_back(*frames[i].temperature);
    }
    set.temperature = Mean(temperatures);
    sets.push_back(std::move(set));
    k = end;
  }
  return sets;
}

// Pairs every dark set of at least kRealSetFrames frames with the bias set nearest in temperature;
// a dark set without one within kRealTolerance gives no real dark. The pairs hold pointers into
// sets_, so sets_ must not be changed afterwards. model_file_ tests the member model_, because the
// parameter has been moved from, and so model_ must be declared before it.
CameraDarks::CameraDarks(const std::vector<LightHeader>& frames, std::vector<FrameSet> sets,
                         std::unique_ptr<SyntheticDarks> model)
    : sets_(std::move(sets)),
      camera_(CameraOfFrames(frames)),
      model_(std::move(model)),
      model_file_(frames.empty() && model_ != nullptr) {
  for (const FrameSet& darks : sets_) {
    if (darks.bias || darks.files.size() < kRealSetFrames) continue;
    const FrameSet* bias = nullptr;
    for (const FrameSet& b : sets_) {
      if (!b.bias || b.files.size() < kRealSetFrames) continue;
      const double diff = std::fabs(b.temperature - darks.temperature);
      if (diff > kRealTolerance) continue;
      // With darks at -10.0 and bias sets at -10.4 and -9.8, the second wins, 0.2 away against
      // 0.4. On a tie the earlier set stays.
      if (bias == nullptr || diff < std::fabs(bias->temperature - darks.temperature)) bias = &b;
    }
    if (bias != nullptr) real_.push_back({&darks, bias});
  }
  // Without frames there are no headers to take the camera from, so the model's own is used; when
  // there are frames, theirs stands.
  if (frames.empty() && model_) camera_ = model_->Camera();
}

CameraDarks::~CameraDarks() = default;

CameraIdentity CameraDarks::Camera() const { return camera_; }

// Keeps the order of real_, because DarkPlan::real_set is an index into this list and Make looks
// it up in real_.
std::vector<RealDarkSet> CameraDarks::RealSets() const {
  std::vector<RealDarkSet> out;
  for (const Real& r : real_) {
    RealDarkSet s;
    s.exposure = r.darks->exposure;
    s.temperature = r.darks->temperature;
    s.frames = r.darks->files.size();
    s.bias_note = std::to_string(r.bias->files.size()) + " bias a " + Celsius(r.bias->temperature);
    out.push_back(std::move(s));
  }
  return out;
}

TemperatureRange CameraDarks::FittedTemperatures() const {
  if (model_) return model_->FittedTemperatures();
  // Without a model nothing is synthesized; the range of the frames stands for it.
  TemperatureRange range;
  bool first = true;
  for (const FrameSet& s : sets_) {
    // Bias sets are left out, so the range spans the dark sets' mean temperatures; with no dark
    // set it stays 0 to 0.
    if (s.bias) continue;
    range.low = first ? s.temperature : std::min(range.low, s.temperature);
    range.high = first ? s.temperature : std::max(range.high, s.temperature);
    first = false;
  }
  return range;
}

std::string CameraDarks::SyntheticRefusal(double t, double temperature) const {
  if (!model_) return "no hay modelo de la c\xC3\xA1mara con que hacer un dark sint\xC3\xA9tico";
  return model_->Refusal(t, temperature);
}

std::string CameraDarks::SyntheticNote(double t, double temperature) const {
  return model_ ? model_->Note(t, temperature) : std::string();
}

// The 0 given without a model is no estimate: SyntheticRefusal returns a reason in that case, and
// the error counts only where it returns none.
double CameraDarks::ExpectedError(double t, double temperature) const {
  return model_ ? model_->ExpectedError(t, temperature) : 0;
}

// A real dark is made from its pair of sets and needs no model; a synthetic one comes from the
// model at the plan's condition.
void CameraDarks::Make(const DarkPlan& plan, TPlaca& frame, ProgressSink& progress) {
  if (plan.how == How::kReal) {
    const Real& r = real_.at(plan.real_set);
    MakeRealDark(*r.bias, *r.darks, frame, progress);
    return;
  }
  if (!model_) throw Exception("No hay modelo de la c\xC3\xA1mara");
  model_->Make(plan.exposure, plan.temperature, frame);
}

// Builds both masters from the sets' files, then adds them column by column into a frame that
// starts from the first dark's header. Each set must have at least one file, as front() is taken
// without a check.
void MakeRealDark(const FrameSet& bias, const FrameSet& darks, TPlaca& frame,
                  ProgressSink& progress) {
  TPlaca first(nullptr);
  if (!first.LoadFitsHeader(bias.files.front()))
    throw Exception("No se puede leer el fotograma " + bias.files.front() + ": " + first.LastError);
  Calibration c;
  // The state holds last indexes, not sizes: a frame 100 pixels wide gives 99, and 1 is added back
  // below.
  c.State.LastX = int32_t{first.Width()} - 1;
  c.State.LastY = int32_t{first.Height()} - 1;
  // The scale r divides the set's exposure by this one, so 300 s over 300 s gives 1 and the
  // thermal master goes in unscaled.
  c.State.DarkExposure = darks.exposure;
  CalibrationInputs in;
  in.bias = bias.files;
  in.darks = darks.files;
  c.MasterBias(in, progress);
  c.MasterTermico(in, progress);
  // The dark series' dark of the darks' own exposure: the same scale, the same arithmetic.
  const double r = ExtendedDivide(darks.exposure, c.State.DarkExposure);
  if (!frame.LoadFitsHeader(darks.files.front()))
    throw Exception("No se puede leer el fotograma " + darks.files.front() + ": " +
                    frame.LastError);
  const int32_t width = c.State.LastX + 1;
  const int32_t height = c.State.LastY + 1;
  if (frame.Width() != width || frame.Height() != height)
    throw Exception("El fotograma " + darks.files.front() +
                    " no tiene el tama\xC3\xB1o de los bias");
  // Only the header was loaded, so the image is given its size here before its columns are filled.
  frame.Image.Reset(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  std::vector<double> b(static_cast<size_t>(height)), t(static_cast<size_t>(height));
  DarkClamps clamped;
  for (int32_t x = 0; x < width; ++x) {
    c.State.BiasMaster.Values(x, 0, b.size(), b.data());
    c.State.ThermalMaster.Values(x, 0, t.size(), t.data());
    DarkColumn(t.data(), b.data(), r, b.size(), frame.Image.Column(static_cast<uint16_t>(x)),
               clamped);
  }
  // The exposure as the dark series writes it: two decimals.
  const std::string value = report::FixedText(darks.exposure, 2);
  // Both keywords are set, so a program that reads either one finds the same exposure; 0.5 s is
  // written as 0.50.
  frame.SetKey("EXPOSURE", value, kComment);
  frame.SetKey("EXPTIME", value, kComment);
}

LightsRun::LightsRun(LightsRequest request) : request_(std::move(request)) {}
LightsRun::~LightsRun() = default;

// The files that no output may replace. Add appends each light it keeps to the request, so later
// checks cover it too.
std::vector<std::string> LightsRun::Inputs() const {
  std::vector<std::string> inputs = request_.lights;
  inputs.insert(inputs.end(), request_.frames.begin(), request_.frames.end());
  if (request_.model) inputs.push_back(*request_.model);
  return inputs;
}

void LightsRun::Prepare(ProgressSink& progress) {
  // The tables' names are known before anything is read; the darks' once the headers say
  // which darks there are, still before any pixel is read.
  const report::PlannedFile json{JsonPath(), "la tabla JSON de los darks para los lights"};
  const report::PlannedFile csv{CsvPath(), "la tabla CSV de los darks para los lights"};
  // A table whose path clashes with an input fails here, before the work of reading headers and
  // getting the model.
  report::CheckOutputPaths(Inputs(), {}, {json, csv});
  std::vector<LightHeader> frames;
  for (const std::string& f : request_.frames) frames.push_back(ReadLightHeader(f));
  // The model's sets where it sorted the frames, else the same rule here.
  std::vector<FrameSet> sets;
  std::unique_ptr<SyntheticDarks> model = CameraModel(request_, frames, progress, &sets);
  if (sets.empty()) sets = GroupFrames(frames);
  source_ = std::make_unique<CameraDarks>(frames, std::move(sets), std::move(model));
  std::vector<LightHeader> lights;
  for (const std::string& l : request_.lights) lights.push_back(ReadLightHeader(l));
  decision_ = Decide(lights, *source_, request_.decision);
  // Every output against every input and every other output, before a pixel is read.
  std::vector<report::PlannedFile> outputs;
  for (const DarkPlan& d : decision_.darks)
    outputs.push_back({request_.out_dir + d.file, "el dark para los lights"});
  outputs.push_back(json);
  outputs.push_back(csv);
  // Reached only once the headers are read and the darks decided, so a frame that GroupFrames
  // rejects ends the run before this step.
  if (!MakeDirectories(request_.out_dir))
    throw Exception("No se puede crear el directorio " + request_.out_dir);
  // The folder held by this run to its end, and every output held to where it led now: a
  // link put under an output's name meanwhile is refused, never written through.
  checks_ = report::HoldOutputs(Inputs(), {}, outputs, locks_);
}

// Makes the darks from first_dark on, one frame in memory at a time, then writes both tables for
// the whole decision, not just the new part. Nothing takes its final place until CommitAll, so an
// exception on the way leaves the earlier files as they were. written_darks_ changes only after
// the commit.
void LightsRun::WriteSet(size_t first_dark, ProgressSink& progress) {
  report::OutputSet set;
  set.Guard(checks_);
  for (size_t i = first_dark; i < decision_.darks.size(); ++i) {
    const DarkPlan& plan = decision_.darks[i];
    TPlaca frame(nullptr);
    source_->Make(plan, frame, progress);
    progress.Status(StatusEvent::Writing(plan.file, i, decision_.darks.size()));
    const std::string path = request_.out_dir + plan.file;
    report::ClearReadOnlyOutput(path, *checks_);
    frame.WriteFits(set.Open(path));
  }
  const std::string json = DecisionsJson(decision_);
  const std::string csv = DecisionsCsv(decision_);
  set.Open(JsonPath()).Write(json.data(), json.size());
  set.Open(CsvPath()).Write(csv.data(), csv.size());
  set.CommitAll();
  written_darks_ = decision_.darks.size();
}

void LightsRun::Write(ProgressSink& progress) { WriteSet(0, progress); }

// Decides a light that arrives after Prepare, sharing a dark already planned where it can. If
// three darks are planned and the light needs a fourth, only index 3 is made; if it shares one or
// is refused, just the tables are rewritten. The reference returned points into decision_ and
// lasts until the next Add.
const LightDecision& LightsRun::Add(const std::string& light, ProgressSink& progress) {
  const std::vector<LightHeader> one{ReadLightHeader(light)};
  DarksDecision next = Decide(one, *source_, request_.decision, &decision_);
  // A new dark is checked as the first ones were: never an input, never another output.
  std::vector<report::PlannedFile> outputs;
  for (size_t i = decision_.darks.size(); i < next.darks.size(); ++i)
    outputs.push_back({request_.out_dir + next.darks[i].file, "el dark para los lights"});
  if (!outputs.empty()) {
    std::vector<std::string> inputs = Inputs();
    // The light is not in the request yet, so Inputs() lacks it and it is added by hand.
    inputs.push_back(light);
    std::vector<report::PlannedFile> all = outputs;
    all.push_back({JsonPath(), "la tabla JSON de los darks para los lights"});
    all.push_back({CsvPath(), "la tabla CSV de los darks para los lights"});
    checks_ = report::HoldOutputs(inputs, {}, all, locks_);
  }
  const size_t first_new = decision_.darks.size();
  // The decision is replaced before writing because WriteSet takes its plans and tables from
  // decision_; the handler below undoes this if writing fails.
  decision_ = std::move(next);
  request_.lights.push_back(light);
  try {
    WriteSet(first_new, progress);
  } catch (...) {
    // Not written: the light and its new dark are forgotten, the files stay as they were.
    decision_.lights.pop_back();
    decision_.darks.resize(first_new);
    request_.lights.pop_back();
    throw;
  }
  return decision_.lights.back();
}

// Replaces each directory by the FITS files directly inside it, without going into subfolders. Any
// other name, even an empty or missing one, passes through unchanged, so its error comes up when
// it is read.
std::vector<std::string> FrameFiles(const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& name : names) {
    std::error_code ec;
    if (name.empty() || !fs::is_directory(PathFromUtf8(name), ec)) {
      files.push_back(name);
      continue;
    }
    std::vector<std::string> found;
    // The error_code forms keep the iterator from throwing. A failed step also ends the loop, so
    // ec is checked afterwards to tell a failure from the end of the directory, and a partial list
    // is never used.
    for (fs::directory_iterator it(PathFromUtf8(name), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string file = Utf8FromPath(it->path().filename());
      std::string lower = file;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const bool frame =
          lower.ends_with(".fit") || lower.ends_with(".fits") || lower.ends_with("fts");
      // Kept apart from ec, so that one entry that can't be examined is skipped instead of failing
      // the whole directory.
      std::error_code file_ec;
      if (frame && fs::is_regular_file(it->path(), file_ec)) found.push_back(file);
    }
    if (ec) throw Exception("No se puede leer el directorio " + name);
    // Directory order is unspecified; sorting by name gives the same list on each run.
    std::sort(found.begin(), found.end());
    const std::string prefix = IsPathSeparator(name.back()) ? name : name + "/";
    for (const std::string& f : found) files.push_back(prefix + f);
  }
  return files;
}

// Counts lights by outcome and adds the number of darks, which can be smaller because lights share
// them: three real lights on one dark and one refused give "3 reales, 0 sintéticos, 1 rechazado (1
// dark)".
std::string DecisionsSummary(const DarksDecision& decision) {
  size_t real = 0, synthetic = 0, refused = 0;
  for (const LightDecision& d : decision.lights) {
    if (d.how == How::kReal) ++real;
    if (d.how == How::kSynthetic) ++synthetic;
    if (d.how == How::kRefused) ++refused;
  }
  auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return "Darks para los lights: " + count(real, "real", "reales") + ", " +
         count(synthetic, "sint\xC3\xA9tico", "sint\xC3\xA9ticos") + ", " +
         count(refused, "rechazado", "rechazados") + " (" + std::to_string(decision.darks.size()) +
         (decision.darks.size() == 1 ? " dark)" : " darks)");
}

}  // namespace calibrella::lights
