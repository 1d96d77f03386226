// The camera's dark model: the dark of any exposure t at any sensor temperature T, fitted
// pixel by pixel from every bias and dark frame a user has.
//
//   dark(t, T) = bias(T) + offset + rate(T0) x t x 2^((T - T0) / Td)
//
// - bias(T): a bias master for each temperature where bias frames exist; linear in T
//   between two of them, the nearest one outside (said in the dark's warnings);
// - offset: the signal at t = 0 above the bias (glow at readout, a bias that moves with
//   exposure), fitted with the rate where darks of three or more exposures exist at one
//   temperature; 0 otherwise;
// - rate(T0): the dark signal per second at the reference temperature T0, held as the
//   signal over the reference exposure (`thermal`, ADU in `reference_exposure` seconds), so
//   that the dark is made by the very arithmetic of the dark series (calib/DarkKernel.h);
// - Td, the doubling temperature: fitted for the bulk of the pixels and for the hot pixels
//   apart, and per pixel where darks of three or more temperatures make that stable; from
//   darks of one temperature it is unknown and must be given (FitOptions), never assumed.
//
// From one bias set and one dark set at one temperature (what "Proceso" stacks), the model
// holds the masters of the stacking stages themselves, offset 0, and a dark asked for at the
// set's temperature is, pixel for pixel, the dark series' dark of that exposure.
//
// A user's run travels like this: SurveyFrames reads the headers of the frames given,
// verifies them and sorts them into groups (kind, exposure, temperature); when it found
// nothing, FitCameraModel reads every frame once, as the stacking stages read them, and
// fits the model; MakeDark / WriteDark make the dark of a request; SaveCameraModel and
// LoadCameraModel keep the model in a FITS file; with a LeaveOut, the fit predicts each real dark
// from the others. Nothing here touches a window; failures are raised as the stages' are
// (platform/Errors.h), refusals are reasons in Spanish.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/Progress.h"
#include "platform/Buffer.h"

namespace calibrella::model {

// ---------------------------------------------------------------------------------------
// The camera a frame comes from, for matching frames, models and lights.

struct CameraIdentity {
  uint16_t width = 0;
  uint16_t height = 0;
  // Header value texts as GetKey gives them (trimmed; empty when absent): XBINNING and
  // YBINNING, GAIN, OFFSET, READOUTM, INSTRUME.
  std::string xbinning, ybinning, gain, offset, readout_mode, instrument;

  static CameraIdentity Of(const TPlaca& frame);
  // Empty when a frame of `other` is of this camera; otherwise one Spanish sentence that
  // says what differs ("el tamaño no coincide: 800 x 600 frente a 400 x 300"). A value
  // one side lacks counts as differing only when the other side has it.
  std::optional<std::string> Mismatch(const CameraIdentity& other) const;
};

// ---------------------------------------------------------------------------------------
// The frames given, read by their headers and sorted.

// Frames whose temperatures differ by at most this much, of one exposure, are one set.
inline constexpr double kGroupTemperatureTolerance = 1.0;
// A set of this many frames or more is stacked with the stacking stages' trimmed mean;
// the frames of a smaller set enter one by one, each with its own weight.
inline constexpr size_t kStackedSetFrames = 5;

struct FrameGroup {
  bool bias = false;               // exposure 0
  double exposure = 0;             // seconds, as the first frame's header gives it
  double temperature = 0;          // °C: the mean of its frames', to 0.01 (the set's temperature)
  std::vector<std::string> files;  // as given, in the order given
  bool Stacked() const { return files.size() >= kStackedSetFrames; }
};

// What the headers say. Groups are listed bias first, then darks, each by temperature and
// exposure; a group that is not stacked holds one frame.
struct FrameSurvey {
  CameraIdentity camera;  // the first frame's
  std::vector<FrameGroup> groups;
  // The verification's findings, as blocks of the error report (file, message, empty
  // line): a frame that cannot be read as a 16-bit frame, of another size or camera, whose
  // exposure or temperature is missing or does not read as a number. Nothing is fitted or
  // written while one stands.
  ErrorReport findings;
};

// Reads every frame's header (each one reported through progress with "VERIFICANDO: ").
// Raises a failure for an empty list.
FrameSurvey SurveyFrames(const std::vector<std::string>& frames, ProgressSink& progress);

// One line per group, for the command line and the report: "dark  60 s  -10.00 °C  10".
std::string GroupLine(const FrameGroup& group);
// The order the groups list shows them in: the bias sets, then the darks, each by
// temperature with the sets within the grouping tolerance of a temperature's first counting
// as one, and within one temperature by exposure. Indices into `groups` (which stay sorted
// by exact temperature for the fit).
std::vector<size_t> ShownOrder(const std::vector<FrameGroup>& groups);

// ---------------------------------------------------------------------------------------
// The model.

// A real dark set of the frames the model was fitted on: what "a dark from real darks"
// can be made of.
struct RealDarkSet {
  double exposure = 0;
  double temperature = 0;
  size_t count = 0;
};

// The doubling temperature of a population of pixels, and its standard uncertainty
// (none when it was given, not fitted).
struct Doubling {
  double td = 0;
  std::optional<double> uncertainty;
  uint64_t pixels = 0;
};

// Per-pixel flags of the model (the FLAGS plane).
enum PixelFlag : uint8_t {
  kFlagHot = 1,       // the hot population (rate well above the frame's)
  kFlagBends = 2,     // its dark does not grow linearly with exposure
  kFlagOwnTd = 4,     // its own doubling temperature, fitted from three temperatures or more
  kFlagNoOffset = 8,  // no exposures enough at any temperature for an offset
};

// The model's temperature term alone: the factor 2^(delta / td) on a dark signal taken
// `delta` degrees warmer (colder when negative), with a doubling temperature td, the same
// bits on every system (no libm). For a check of darks at another temperature.
double DoublingFactor(double delta, double td);

struct FitOptions {
  // --doubling-temperature: the Td used for every pixel when the darks do not give it
  // (darks of one temperature), or for all of them when set.
  std::optional<double> doubling_temperature;
};

// A request: a dark of `exposure` seconds at `temperature` °C.
struct DarkRequest {
  double exposure = 0;
  double temperature = 0;
  std::string text;  // as written, for messages ("300@-10.2")
};
// Reads "SECONDS@CELSIUS[,...]". Raises a failure naming the first item that does not read.
std::vector<DarkRequest> ParseDarkRequests(const std::string& text);
// The name of a request's dark file, so that a person sees exposure and temperature:
// "dark_300s_-10.2C.fit" for the base "dark" (numbers to 0.01, without trailing zeros).
std::string DarkFileName(const std::string& base, const DarkRequest& request);

// How good a dark made by the model is expected to be, from the leave-out check (or, before
// one ran, from the fit's own noise): the typical difference between a real dark of that
// exposure and temperature and the model's, in ADU (a robust sigma, read noise included).
struct ExpectedError {
  double sigma_adu = 0;
  double mean_adu = 0;  // mean offset of the nearest left-out prediction
  std::string basis;    // one Spanish sentence saying what it rests on
};

struct LeaveOut;

class CameraModel {
 public:
  CameraModel();
  ~CameraModel();
  CameraModel(CameraModel&&) noexcept;
  CameraModel& operator=(CameraModel&&) noexcept;

  const CameraIdentity& Camera() const { return camera_; }
  const std::vector<RealDarkSet>& DarkSets() const { return dark_sets_; }
  // The temperatures of the darks fitted on; a dark asked for outside them is extrapolated.
  double MinTemperature() const { return min_temperature_; }
  double MaxTemperature() const { return max_temperature_; }
  double ReferenceTemperature() const { return reference_temperature_; }
  double ReferenceExposure() const { return reference_exposure_; }
  // The bias temperatures and the dark exposures fitted on, in increasing order.
  const std::vector<double>& BiasTemperatures() const { return bias_temperatures_; }
  std::vector<double> Exposures() const;
  // Bulk and hot pixels; equal, with no uncertainty, when Td was given.
  const Doubling& BulkDoubling() const { return bulk_; }
  const Doubling& HotDoubling() const { return hot_; }
  bool DoublingGiven() const { return td_given_; }
  uint64_t BendingPixels() const { return bending_pixels_; }
  uint64_t OwnTdPixels() const { return own_td_pixels_; }

  // Why no dark can be made for the request: none when one can. Without a known Td, a
  // temperature more than the grouping tolerance from the reference one; an exposure below
  // 0; a temperature or exposure that is not finite.
  std::optional<std::string> Refusal(const DarkRequest& request) const;
  // What the dark of a request rests on that the user should know (a temperature outside
  // the fitted ones, a bias taken from the nearest bias temperature): Spanish sentences.
  std::vector<std::string> Warnings(const DarkRequest& request) const;
  ExpectedError Expected(const DarkRequest& request) const;
  // Every dark fitted on within the grouping tolerance of the reference temperature: the
  // darks tell nothing of how the dark current grows with the temperature.
  bool OneTemperature() const;
  // Without a known Td, a request within the grouping tolerance of the reference
  // temperature (not at it): its dark is made with no temperature term.
  bool WithoutTemperatureTerm(const DarkRequest& request) const;

  // The dark of the request as WriteDark writes it, into `frame` (header and pixels):
  // the header of the real dark set nearest in temperature, then exposure, with EXPTIME and
  // EXPOSURE set to the exposure, CCD-TEMP (and TEMPERAT when the template has it) to the
  // temperature, and cards naming the model and the expected error; pixels as the dark
  // series makes them (extended precision, halves to even, held to 0..65535). Raises a
  // failure with the refusal's text when Refusal() gives one. Returns the pixels held at 0
  // or 65535.
  uint64_t MakeDark(const DarkRequest& request, TPlaca& frame) const;
  // What the darks at one temperature share: each pixel's thermal signal and bias taken to
  // it. Kept by a caller that makes several darks, it is made with the first dark at a
  // temperature and read by the next ones at the same temperature in place of the model's
  // planes, with the same bytes.
  class AtTemperature {
   public:
    AtTemperature() = default;

   private:
    friend class CameraModel;
    uint64_t model_ = 0;  // the serial of the model whose planes these are, 0 none
    bool made_ = false;
    double temperature_ = 0;
    // Left uninitialised when made: the workers that fill them touch their memory first.
    std::unique_ptr<double[]> thermal_, bias_;
    size_t count_ = 0;
  };
  uint64_t MakeDark(const DarkRequest& request, TPlaca& frame, AtTemperature& shared) const;
  // The same into a file, whole or not at all (platform/Files.h), as SaveFits writes frames.
  void WriteDark(const DarkRequest& request, const std::string& path) const;

  // The temperature term alone, for column x: the factor on each pixel's dark signal taken
  // `delta` degrees warmer (colder when negative), factors[y] for y below the height, by
  // each pixel's own doubling temperature (its population's, or its own).
  void TemperatureFactors(double delta, int32_t x, double* factors) const;
  // What the bias of column x's pixels moves by from one temperature to another (ADU,
  // shifts[y]), as the model's bias goes: 0 with one bias temperature, none beyond the
  // outermost ones.
  void BiasShifts(double from, double to, int32_t x, double* shifts) const;
  // Its own check's figures, one per real dark set left out: exposure, temperature, mean
  // real - predicted and the model's share of the spread (ADU); none without a check.
  struct LeftOutFigures {
    double exposure = 0, temperature = 0, mean = 0, sigma = 0;
  };
  std::vector<LeftOutFigures> LeftOutSets() const;
  // The temperature term in one phrase: "sigue el modelo de la cámara (se duplica cada
  // 5.00 ± 0.01 °C en los píxeles normales y 8.00 ± 0.01 °C en los calientes)".
  std::string TemperatureText() const;

  // The expected value (ADU, before rounding) of pixel (x, y) of the request's dark.
  double Predict(const DarkRequest& request, int32_t x, int32_t y) const;

  // Internals shared by the fit, the file and the check (model/ModelPlanes.h).
  struct Planes;
  const Planes& Data() const { return *planes_; }
  Planes& MutableData() { return *planes_; }

 private:
  friend CameraModel FitCameraModel(const FrameSurvey&, const FitOptions&, ProgressSink&,
                                    LeaveOut*);
  friend CameraModel LoadCameraModel(const std::string&);
  friend class Fitter;

  uint64_t MakeDarkWith(const DarkRequest& request, TPlaca& frame, AtTemperature* shared) const;

  CameraIdentity camera_;
  std::vector<RealDarkSet> dark_sets_;
  std::vector<double> bias_temperatures_;
  double min_temperature_ = 0;
  double max_temperature_ = 0;
  double reference_temperature_ = 0;
  double reference_exposure_ = 0;
  Doubling bulk_, hot_;
  bool td_given_ = false;
  uint64_t bending_pixels_ = 0;
  uint64_t own_td_pixels_ = 0;
  std::unique_ptr<Planes> planes_;
  uint64_t serial_ = 0;  // unique to the model made (from 1), never given again in the run
};

// Reads every frame of the survey once (the stacked sets as the stacking stages read
// them) and fits the model. The survey must hold no findings. Raises a failure when
// there is no bias set or no dark. With `check`, the model then checks itself (below):
// each dark set's frames are read once more, and the expected errors of the darks the
// model makes come from that check.
CameraModel FitCameraModel(const FrameSurvey& survey, const FitOptions& options,
                           ProgressSink& progress, LeaveOut* check = nullptr);

// The model file: a FITS file whose primary image is the bias at the reference
// temperature, and whose image extensions are the other planes (EXTNAME BIAS_n, THERMAL,
// OFFSET, TD, FLAGS, TEMPLATE_n), with cards naming the camera, the reference temperature
// and exposure, and the exposures and temperatures fitted on. Written whole or not at all.
void SaveCameraModel(const CameraModel& model, const std::string& path);
// The same file's bytes into `out`, which the caller names (alone, or with a set of files).
void WriteModelFile(const CameraModel& model, AtomicOutFile& out);
// Raises a failure naming the file when it is not a model file of this program.
CameraModel LoadCameraModel(const std::string& path);

// ---------------------------------------------------------------------------------------
// The model checks itself: each real dark (a stacked set, or a single frame) is left out
// in turn, the model fitted again without it, and its pixels predicted: real - predicted
// against what noise alone gives (the frames' own noise and the fit's). A dark alone at its
// temperature is predicted through the doubling temperature the others give, which checks
// the temperature term on real frames.

struct LeaveOutRow {
  std::string what;  // "dark 60 s -10.00 °C (10)" or the single frame's file
  double exposure = 0;
  double temperature = 0;
  size_t frames = 0;
  bool other_temperature = false;  // its temperature is fitted on by no other dark
  double mean_offset = 0;          // real - predicted, ADU, over the pixels that follow
  double sigma = 0;                // robust sigma of real - predicted
  double predicted_sigma = 0;      // what noise alone gives
  uint64_t not_following = 0;      // pixels beyond kNotFollowingSigmas
  // Dark level above the bias, medians over the frame: measured, and predicted without it.
  double measured_level = 0;
  double predicted_level = 0;
  bool within_noise = false;
  std::optional<std::string> refused;  // why it could not be predicted
  std::string verdict;                 // one sentence
};

inline constexpr double kNotFollowingSigmas = 5;

struct ModelPixel {
  int32_t x;
  int32_t y;
};

struct LeaveOut {
  std::vector<LeaveOutRow> rows;
  std::vector<ModelPixel> not_following;  // in FITS order (rows, then columns)
};

// The command line's table of the check. Every line ends with "\n".
std::string LeaveOutTable(const LeaveOut& check);

}  // namespace calibrella::model
