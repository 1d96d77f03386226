// A dark for every light frame: which one, and why.
//
// Each light frame's header alone is read (ReadLightHeader: any FITS image, its pixels
// never touched). Decide() then gives every light one decision against a DarkSource (the
// camera's frames, or a model made from them):
//   - "real" when the source holds a set of real darks of exactly the light's exposure
//     within kRealTolerance °C of its temperature: the dark is that set's, made as the dark
//     series makes its darks (master bias + master thermal, scale 1);
//   - "synthetic" otherwise: the source's dark at the light's exposure and temperature
//     (rounded to a tenth of a degree, as the file name shows it), with its expected error;
//   - "refused", with the reason, for a light of another camera (CameraMismatch), without
//     an exposure or a temperature (SET-TEMP only with use_set_point), more than
//     kRangeMargin °C outside the temperatures the source was fitted on (unless
//     extrapolate), or one the source itself cannot make.
// Lights that come to the same dark share it (one DarkPlan each). Every reason is one
// Spanish sentence. Nothing here writes a file (outputs/LightsRun.h does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calibrella::lights {

// What tells one camera and its settings from another in a frame's header. A keyword that
// is absent is unknown (nullopt), not a value.
struct CameraIdentity {
  int32_t width = 0;                                       // NAXIS1
  int32_t height = 0;                                      // NAXIS2
  std::optional<double> xbinning, ybinning, gain, offset;  // XBINNING, YBINNING, GAIN, OFFSET
  std::optional<std::string> readout_mode;                 // READOUTM
  std::optional<std::string> instrument;                   // INSTRUME
};

// What differs between the camera of the frames (or of the model) and a light's, as a
// Spanish phrase ("la ganancia (GAIN 120 en el light, 100 en los fotogramas)", "... en el
// modelo)" for a model file); empty when nothing does. A keyword is compared only where both
// give it.
std::string CameraMismatch(const CameraIdentity& frames, const CameraIdentity& light,
                           bool model_file = false);

// One light frame's header, as far as the decision needs it.
struct LightHeader {
  std::string path;        // as given
  std::string unreadable;  // why it is no FITS image that can be read; empty when it is
  CameraIdentity camera;
  std::optional<double> exposure;  // EXPTIME, else EXPOSURE
  std::string exposure_keyword;
  std::optional<double> temperature;  // TEMPERAT, else CCD-TEMP: measured
  std::string temperature_keyword;
  std::optional<double> set_temperature;  // SET-TEMP: the set point asked for
  std::string date_obs;                   // DATE-OBS, as written
  // Where the image's data ends in the file (header and every pixel): a file shorter than
  // this is still being written.
  uint64_t data_end = 0;
};

// Reads the primary header of a FITS image (any BITPIX, two axes, or three with one plane)
// without its data. A file that cannot be read or is no such image gives `unreadable`;
// nothing is raised for it.
LightHeader ReadLightHeader(const std::string& path);

// The camera of the frames' headers: the first frame's, with each keyword it lacks taken
// from the first frame that has it. (Frames of two settings are the frames' verification's
// to find.)
CameraIdentity CameraOfFrames(const std::vector<LightHeader>& frames);

// Room around the fitted temperatures within which a dark is made without --extrapolate.
inline constexpr double kRangeMargin = 5.0;
// The real darks' temperature tolerance: the verification's.
inline constexpr double kRealTolerance = 1.0;

// A set of real darks the source holds: one exposure, temperatures within 1 °C.
struct RealDarkSet {
  double exposure = 0;
  double temperature = 0;  // the mean of its frames'
  size_t frames = 0;
  std::string bias_note;  // the bias that goes with it, as a phrase ("10 bias a -10.0 °C")
};

// The temperatures a model was fitted on.
struct TemperatureRange {
  double low = 0;
  double high = 0;
};

// What the darks for lights are chosen and made from: the camera's frames or its model.
// Decide() asks only the first four; the writer (outputs/LightsRun.h) makes the darks.
class DarkSource {
 public:
  virtual ~DarkSource() = default;
  virtual CameraIdentity Camera() const = 0;
  // The sets that can give a real dark (with a bias set to go with them); none for a model
  // read from its file.
  virtual std::vector<RealDarkSet> RealSets() const = 0;
  virtual TemperatureRange FittedTemperatures() const = 0;
  // Why no dark can be made at t seconds and T °C (one Spanish phrase, lower case), or
  // empty when one can; then its expected error in ADU.
  virtual std::string SyntheticRefusal(double t, double temperature) const = 0;
  virtual double ExpectedError(double t, double temperature) const = 0;
  // What the dark at t and T rests on that the light's reason should say (one Spanish
  // phrase, lower case), or empty.
  virtual std::string SyntheticNote(double, double) const { return {}; }
  // Whether the camera is a model file's (no frames), as a mismatch names it.
  virtual bool FromModelFile() const { return false; }
};

struct DecisionOptions {
  bool use_set_point = false;  // a light with SET-TEMP alone takes it as its temperature
  bool extrapolate = false;    // temperatures beyond kRangeMargin of the fitted ones
};

enum class How { kReal, kSynthetic, kRefused };
// "real", "synthetic", "refused": the words of the JSON and the CSV, for scripts.
const char* HowWord(How how);
// "real", "sintético", "rechazado": the words of the table on standard output, for people.
const char* HowText(How how);

// A dark to write: a real set's, or the source's at a condition.
struct DarkPlan {
  How how = How::kSynthetic;  // kReal or kSynthetic
  size_t real_set = 0;        // kReal: the index in RealSets()
  double exposure = 0;        // seconds
  double temperature = 0;     // °C: the set's mean (kReal), the condition's (kSynthetic)
  std::string file;           // DarkFileName, made unique among the plans
  std::optional<double> expected_error;  // kSynthetic: ADU
};

struct LightDecision {
  std::string light;  // the path as given
  How how = How::kRefused;
  std::optional<size_t> dark;            // index into DarksDecision::darks; none when refused
  std::string reason;                    // one Spanish sentence
  std::optional<double> expected_error;  // ADU, synthetic only
  // The condition the light asked for, for the table; nullopt where unknown.
  std::optional<double> exposure, temperature;
};

struct DarksDecision {
  std::vector<LightDecision> lights;  // in the order given
  std::vector<DarkPlan> darks;        // in the order first needed
};

// The decision for every light. `previous` (for lights that come later, one by one) holds
// the darks already planned: a light that comes to one of them shares it.
DarksDecision Decide(const std::vector<LightHeader>& lights, const DarkSource& source,
                     const DecisionOptions& options, const DarksDecision* previous = nullptr);

// A temperature as a condition of synthesis: rounded to a tenth of a degree, halves away
// from zero (-10.25 gives -10.3), no negative zero.
double ConditionTemperature(double celsius);
// The name of a dark file that shows its exposure and temperature: "dark_300s_-10.2C.fit",
// "dark_0.5s_5.0C.fit" (the exposure in its shortest text, the temperature to one decimal).
std::string DarkFileName(double exposure, double temperature);

// The table of the decisions: as JSON (an object whose "lights" holds one entry per
// light: "light", "dark", "how", "reason", "expected_error_adu"), as CSV (a heading line
// and one line per light, the same five columns, CR LF) and as the short table of
// standard output.
std::string DecisionsJson(const DarksDecision& decision);
std::string DecisionsCsv(const DarksDecision& decision);
std::string DecisionsTable(const DarksDecision& decision);
// One light's line, as a light that comes later is told: its row of the table (the columns
// as wide as the whole decision's), and a refused light's reason under it.
std::string DecisionLine(const DarksDecision& decision, const LightDecision& light);

}  // namespace calibrella::lights
