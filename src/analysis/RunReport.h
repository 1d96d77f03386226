// What a run tells about its frames: the collector that rides along the stages, and the
// report it becomes.
//
// The collector is a RunObserver: the stacking stages hand it every frame they decode
// (one histogram pass per frame: median, robust sigma, extremes, pixels at the limits,
// and a sample for the read noise), and the dark series tells it what it saved (clamped
// pixels per time) and lets it add provenance cards. Nothing is read twice. After the run,
// BuildReport adds the masters' statistics and the judgements (outliers, the set's
// temperature spread, read noise) and gives one RunReport, which the JSON and HTML
// writers only format.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/DarkCheck.h"
#include "analysis/FrameStats.h"
#include "analysis/MasterStats.h"
#include "analysis/OutputOptions.h"
#include "analysis/Provenance.h"
#include "analysis/StackNoise.h"
#include "calib/Calibration.h"
#include "calib/HeaderFacts.h"
#include "platform/Buffer.h"

namespace calibrella::report {

struct FrameRecord {
  std::string file;
  bool is_bias = true;
  bool read = false;  // false: the frame could not be read; no statistics
  FrameStats stats;
  std::optional<double> exposure;
  std::string exposure_keyword;  // the keyword the value came from; empty when none
  std::optional<double> temperature;
  std::string temperature_keyword;
  std::optional<double> set_temperature;  // SET-TEMP, when the header has it
  // The value texts of kCarriedKeywords, in that order, as the header gives them (empty
  // when it lacks one).
  std::vector<std::string> carried;
  bool outlier = false;
  std::string outlier_reason;
  bool rejected = false;  // an outlier left out of the stacks (--reject-outliers)
  // Pixels hit by cosmic rays (CountCosmicHits); none before the masters exist, or when
  // the stack has fewer than kMinimumStack frames of its kind.
  std::optional<uint64_t> cosmic_pixels;
  // Of those, the groups of touching pixels (hits); the longest group's length when it is a
  // thin line (a satellite or an aircraft trail), and a storm: far more hits than the other
  // frames of its kind have.
  std::optional<uint64_t> cosmic_events;
  uint32_t trail_length = 0;  // pixels along its longer side; 0: no trail
  bool cosmic_storm = false;
  // The earlier frame of its kind this one repeats (the same file, or the same pixels); empty
  // when none. A repeated frame is stacked as given and left out of the noise figures.
  std::string duplicate_of;
  bool same_file = false;
  // The digest of its pixels as the stacking decoded them (RowDigest), for finding frames
  // given twice without reading them again; none when no stage saw its pixels.
  std::optional<uint64_t> pixel_digest;
};

// Cosmic-ray hits stand more than this many of their pixel's noise sigmas above the master.
inline constexpr double kCosmicSigmas = 8;

// The stack's two largest values at every pixel, and which frames hold them: where a frame's
// cosmic-ray hits are, since a hit makes its pixel the largest of the stack there (the second
// largest too, so that one bright frame hides none). Gathered from the rows the stacking
// reads, in one step per value, and judged against the masters once they exist
// (CountCosmicHits).
//
// A holder is kept as the frame's number within the stack (its place in the collector's
// Frames() less `base`), in as few bytes as the stack's frames need: one byte up to 255
// frames, two up to 65535, four beyond; the largest number of that width stands for no
// holder yet. A stack that grows past its width is widened (Add).
struct StackPeaks {
  size_t pixels = 0;  // of each frame, in FITS order: y * width + x
  size_t width = 0;
  size_t frames = 0;
  uint32_t base = 0;  // the place in Frames() of the stack's frame 0
  // In large buffers (huge pages): fresh memory of this size costs more to touch than to
  // fill.
  LargeBuffer<uint16_t> first, second;
  size_t holder_bytes = 1;                      // 1, 2 or 4
  LargeBuffer<unsigned char> holder1, holder2;  // pixels x holder_bytes each
  // For a stack of up to `most` frames (more are taken too, at a cost).
  void Reset(size_t n, uint32_t first_place = 0, size_t most = 1);
  // n values of one frame (its place in Frames()) at places [at, at + n). Frames given to
  // one stack concurrently must not need a wider holder than Reset gave.
  void Add(const uint16_t* values, size_t n, size_t at, uint32_t frame);
  // The place in Frames() of the frame holding the largest (second largest) value at a
  // pixel; UINT32_MAX when none.
  uint32_t Holder1(size_t at) const { return HolderAt(holder1, at); }
  uint32_t Holder2(size_t at) const { return HolderAt(holder2, at); }

 private:
  uint32_t HolderAt(const LargeBuffer<unsigned char>& h, size_t at) const;
  void Widen(size_t bytes);
};

// Groups of touching hits longer than this, and no wider than kTrailWidth on average, are
// trails; a frame with more than kStormFactor x the median count of hits of the others of its
// kind, and more than kStormHits, is in a storm.
inline constexpr uint32_t kTrailLength = 20;
inline constexpr double kTrailWidth = 3;
inline constexpr double kStormFactor = 10;
inline constexpr uint64_t kStormHits = 100;

struct DarkRecord {
  std::string file;
  int32_t time = 0;
  double scale = 0;
  uint64_t clamped_low = 0;
  uint64_t clamped_high = 0;
  bool extrapolated = false;  // t longer than the darks' exposure
};

struct SetSummary {
  std::optional<double> temperature_min;
  std::optional<double> temperature_max;
  // Dark current change over the temperature spread, assuming it doubles every
  // kDoublingDegrees: 2^(spread / kDoublingDegrees).
  std::optional<double> dark_current_factor;
  std::optional<double> bias_level;  // median of the master bias (ADU)
  std::optional<double> read_noise;  // ADU, from differences of bias frame pairs
  size_t read_noise_pairs = 0;
  double dark_exposure = 0;              // seconds
  std::optional<double> thermal_median;  // ADU over the darks' exposure
  std::optional<double> thermal_rate;    // ADU/s
  std::optional<double> negative_share;  // of thermal pixels, 0..1
  std::optional<uint64_t> hot5;          // thermal pixels above median + 5 sigma
  std::optional<uint64_t> hot10;
  // Electrons per ADU from the headers (GainFromFrames), and the figures above in electrons.
  std::optional<double> gain;
  std::string gain_keyword;
  std::optional<double> read_noise_e;    // e-
  std::optional<double> thermal_rate_e;  // e-/s
};

inline constexpr double kDoublingDegrees = 6.0;

// The masters' medians with the frames marked as outliers and without them, worked out from
// the frames' samples (below): each a trimmed mean per sampled pixel, as the stacking forms
// it, the thermal one less the bias one. "Without" is what a run that leaves them out
// (--reject-outliers) stacks; none where fewer than kMinimumStack frames of a kind remain.
struct OutlierEffect {
  bool rejected = false;  // the frames were left out of this run's stacks
  std::vector<std::string> bias_files;
  std::vector<std::string> dark_files;
  std::optional<double> bias_with, bias_without;
  std::optional<double> thermal_with, thermal_without;
};

// The fewest frames of a kind the trimmed mean takes: four are dropped at every pixel.
inline constexpr size_t kMinimumStack = 5;

// How the run was asked for: what the report shows at its top, so that a page read later
// says what made it.
struct RunContext {
  std::string date;  // UTC, when the run began (UtcNowText)
  std::vector<std::string> times;
  std::string base_name;
  std::string dark_dir;  // where the dark files went; empty for the current directory
  bool minimum_count = true;
  OutputOptions outputs;  // what the run was asked to write besides the dark files
};

struct RunReport {
  std::string version;
  std::optional<RunContext> context;
  // The folders the frames came from, each once, in list order ("" for the current one).
  std::vector<std::string> bias_folders, dark_folders;
  std::string outcome;                // the run's last status text
  std::vector<std::string> findings;  // the error report's lines
  std::vector<std::string> notes;     // what the report itself noticed, one sentence each
  // What the report found that changes the result (outliers that were stacked), one
  // sentence each: shown in red, and told on the command line.
  std::vector<std::string> alerts;
  // What the run did beyond the usual at the user's request (frames left out), one
  // sentence each.
  std::vector<std::string> actions;
  // Frames given twice (DuplicateText), one sentence each: told on the command line too.
  std::vector<std::string> duplicates;
  std::optional<OutlierEffect> outlier_effect;
  std::vector<FrameRecord> frames;  // bias frames first, then darks, in list order
  SetSummary set;
  std::optional<MasterSummary> bias;
  std::optional<MasterSummary> thermal;
  std::vector<DarkRecord> darks;
  std::string hot_pixel_file;  // when a hot-pixel list was written
  std::string masters_dir;     // when master files were written
  // Real darks against the synthetic darks of their exposures, when asked for, and the
  // list of the pixels that do not scale when one was written.
  std::optional<DarkCheck> dark_check;
  std::string non_scaling_file;
};

class ReportCollector : public RunObserver {
 public:
  ReportCollector();
  ~ReportCollector() override;

  // Only the frames' names and header values are kept, without their pixel statistics:
  // for runs that want the masters' files or the provenance cards but no report.
  void HeadersOnly() { statistics_ = false; }
  // Each frame recorded also keeps its pixel digest (FrameRecord::pixel_digest), with its
  // statistics or its headers only: for the report and the real darks' check, which look for
  // frames given twice.
  void KeepDigests() { digests_on_ = true; }
  // Each frame recorded also keeps a regular sample of its pixels, at the places the
  // masters' summaries sample (analysis/MasterStats.h): at most kMasterSample values, so that
  // what outliers change in the masters can be worked out without reading them again.
  void KeepSamples() { samples_on_ = true; }

  // Provenance cards go into every dark when this is set (counts and exposure as given;
  // the exposure read from state when the dark series runs).
  void EnableProvenance(const CalibrationState* state, size_t bias_frames, size_t dark_frames);

  void FrameStacked(bool is_bias, const std::string& path, const TPlaca& frame) override;
  bool WantsPixels() const override;
  // The statistics (and samples) are taken from the rows of frames read as streams.
  bool TakesRows() const override { return statistics_ || digests_on_; }
  size_t RowsBegin(bool is_bias, size_t frames, size_t workers, uint16_t width,
                   uint16_t height) override;
  void RowsRead(size_t worker, size_t first, size_t count, uint32_t y0, uint32_t rows,
                const unsigned char* const* bytes, const uint16_t* offsets) override;
  void RowsEnd(bool ok) override;
  void BeforeDarkSaved(TPlaca& frame, int32_t t, double scale) override;
  void DarkSaved(const std::string& path, int32_t t, double scale, uint64_t clamped_low,
                 uint64_t clamped_high) override;

  // Called once, on the stacking's thread, when the first dark frame has been stacked:
  // the master bias is final from then on. Frames() may be read (and copied) during the
  // call, not after it while the stages go on.
  void OnBiasMasterReady(std::function<void()> ready) { bias_ready_ = std::move(ready); }
  // Called once, when the dark series is about to save its first file: both masters are
  // final from then on, so work on them can go on beside the series.
  void OnMastersReady(std::function<void()> ready) { masters_ready_ = std::move(ready); }
  // Called when "Proceso" is about to set its last status text (RunObserver::RunEnding).
  void OnRunEnding(std::function<void(bool)> ending) { run_ending_ = std::move(ending); }
  void RunEnding(bool finished) override {
    if (run_ending_) run_ending_(finished);
  }

  // A frame that no stage decoded (a run stopped by its findings): read here, or recorded
  // as unreadable.
  void ReadFrame(bool is_bias, const std::string& path);
  // Reads the frames of the lists that no stage has handed over yet (a run stopped by its
  // findings or by a failure), so that the report lists every frame.
  void ReadMissingFrames(const std::vector<std::string>& bias,
                         const std::vector<std::string>& darks);

  const std::vector<FrameRecord>& Frames() const { return frames_; }
  // The samples of the frames, in the order of Frames(); empty for a frame not read or
  // recorded without KeepSamples().
  const std::vector<std::vector<uint16_t>>& Samples() const { return samples_; }
  // The peaks of the bias frames' stack and of the darks' (none without statistics): the
  // stage's last reading of that kind.
  const StackPeaks* Peaks(bool is_bias) const { return peaks_[is_bias ? 0 : 1].get(); }
  // Marks the frames that stand out (MarkOutliers) and flags those read as left out of the
  // stacks: for the reading done before a run that rejects outliers.
  void MarkRejected();
  const std::vector<DarkRecord>& Darks() const { return darks_; }

  // Counts the cosmic-ray hits of the frames of one kind (CountCosmicHits) against the masters
  // as they are now, as BuildReport would count them, keeps them for it and frees that kind's
  // peaks: for the master bias as soon as it is final (before the darks' rows come, so that
  // both kinds' peaks are never held at once), and for the darks beside the dark series. frames:
  // the collector's Frames() as they are now, or a copy taken on the stacking's thread. Not for a
  // report made from another collector's frames (BuildReport's all_frames). A failure on the way is
  // not raised: the peaks then stay for BuildReport.
  void CountHitsEarly(bool is_bias, std::vector<FrameRecord> frames, const CalibrationState& state);
  // The hits counted early, into the report's frames (frame_of as CountCosmicHits takes it).
  void TakeEarlyHits(std::vector<FrameRecord>& frames, const std::vector<size_t>& frame_of) const;
  // The per-pair read noise estimates (ADU) so far.
  const std::vector<double>& PairNoise() const { return pair_noise_; }

 private:
  void Record(bool is_bias, const std::string& path, const TPlaca& frame);
  void PairSample(const uint16_t* pixels, size_t count);
  // The decoded rows [y0, y0 + rows) of frames [first, first + count), one after the other,
  // into the stage's peaks.
  void AddPeaks(size_t first, size_t count, uint32_t y0, uint32_t rows, const uint16_t* values);

  // What the workers of a stage that reads streams gather from its frames' rows.
  struct RowsState;
  std::unique_ptr<RowsState> rows_;
  // The stage's peaks, made once (under the state's peak lock while workers run).
  static void MakePeaks(RowsState& st);

  Histogram16 histogram_;
  std::vector<FrameRecord> frames_;
  std::vector<std::vector<uint16_t>> samples_;
  // [0] the bias frames', [1] the darks'.
  std::unique_ptr<StackPeaks> peaks_[2];
  // Hits counted early (CountHitsEarly), by kind: the frame's place in Frames() and its
  // record with the figures.
  std::vector<std::pair<size_t, FrameRecord>> early_hits_[2];
  std::vector<DarkRecord> darks_;
  // Read noise: a regular sample of each even bias frame waits for the next one.
  std::vector<uint16_t> pending_;
  std::vector<uint64_t> diff_counts_;
  std::vector<double> pair_noise_;
  const CalibrationState* state_ = nullptr;
  ProvenanceInfo provenance_;
  bool provenance_on_ = false;
  bool statistics_ = true;
  bool digests_on_ = false;
  bool samples_on_ = false;
  std::function<void()> masters_ready_;
  std::function<void()> bias_ready_;
  std::function<void(bool)> run_ending_;
};

// While a stage streams its frames, a frame smaller than its counts would be is kept whole
// and its values counted when the stage ends, so that a run's memory goes with its frames'
// size; a larger frame is counted as its rows come. For tests: frames of fewer than
// `pixels` pixels are kept (0: none; SIZE_MAX: the usual choice). The figures are the same.
void KeepFramesBelow(size_t pixels);

// The report of a run; masters: the summaries of the masters the run built (none for a
// run stopped by its findings). all_frames: for a run that rejected outliers, the reading
// of every frame given made before it (ReportCollector::MarkRejected); the report then
// lists those records, rejected frames included, and what leaving them out changed.
// darks: the dark files written, when they are not the collector's (a report made after
// the run from frames read again).
RunReport BuildReport(const ReportCollector& collector, const Calibration& calibration,
                      MasterSummaries masters, const std::string& outcome,
                      const ReportCollector* all_frames = nullptr,
                      const std::vector<DarkRecord>* darks = nullptr);

// The masters' medians with and without the frames flagged in leave_out (parallel to
// frames and samples); frames without a sample count for neither.
void MediansWithout(const std::vector<FrameRecord>& frames,
                    const std::vector<const std::vector<uint16_t>*>& samples,
                    const std::vector<bool>& leave_out, OutlierEffect& effect);

// The sensor's electrons per ADU as the frames' headers give it: EGAIN when every frame
// that has it gives one positive value; else GAIN, when every frame that has it gives one
// value written with a decimal point or an exponent below 100 (capture programs write the
// camera's gain setting, a whole number such as 120, under GAIN too). keyword names the one
// taken.
std::optional<double> GainFromFrames(const std::vector<FrameRecord>& frames, std::string& keyword);

// Cosmic-ray hits of each frame, against the stack's own value at each pixel: the master bias
// for a bias frame, master bias + thermal master for a dark. frame_of maps the places the
// peaks name to places in frames (SIZE_MAX: none). A largest or second largest value is a hit
// when, the frame's own offset from the stack taken away (medians), it stands
// more than kCosmicSigmas noise sigmas of that pixel above the master: sqrt(r^2 + d / gain),
// r one frame's read noise (read_noise; the frame's robust sigma when none, and never below
// half a unit), d the pixel's dark signal in the master (its own shot noise: hot pixels do
// not count), gain in e-/ADU (1 when the headers give none). Hits are grouped into events,
// trails and storms (FrameRecord).
// only_kind: the frames of that kind alone are judged, and the others' figures left as they
// are (the thermal master is not read for bias frames alone).
void CountCosmicHits(std::vector<FrameRecord>& frames, const StackPeaks* const peaks[2],
                     const std::vector<size_t>& frame_of, const CalibrationState& state,
                     double gain, std::optional<double> read_noise,
                     std::optional<bool> only_kind = std::nullopt);

// The pixel digests of the frames read, by file name (FindDuplicates).
PixelDigests DigestsOf(const std::vector<FrameRecord>& frames);

// A carried header value of a frame ("" when it has none).
std::string CarriedValue(const FrameRecord& frame, std::string_view key);

// Seconds since 1970-01-01T00:00:00 of a FITS date, "YYYY-MM-DD" with optionally
// "Thh:mm:ss" and a fraction of a second; none for any other text.
std::optional<double> FitsDateSeconds(std::string_view text);
// The start of a frame from its DATE-OBS.
std::optional<double> FrameStart(const FrameRecord& frame);

// Flags the frames whose median or sigma stand far from the others of their kind.
void MarkOutliers(std::vector<FrameRecord>& frames);

}  // namespace calibrella::report
