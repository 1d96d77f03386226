#include "analysis/StackNoise.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <numbers>
#include <optional>

#include "UTPlaca.h"
#include "analysis/FrameStats.h"
#include "analysis/MasterStats.h"
#include "analysis/RunReport.h"
#include "platform/FileId.h"
#include "platform/NumText.h"

namespace calibrella::report {
namespace {

constexpr int32_t kDiffOffset = 65535;  // a - b + 65535 for 16-bit a and b
constexpr size_t kDiffBins = 2 * 65535 + 1;
constexpr double kClipSigmas = 5;
// Ordinary pixels lie within this many robust sigmas of the thermal master's median.
constexpr double kOrdinarySigmas = 3;

// What a frame's header tells, read without its pixels.
struct HeaderInfo {
  bool read = false;
  FileId id;
  bool id_known = false;
  std::vector<Card> cards;
  uint16_t width = 0, height = 0;
  FrameRecord record;  // temperature and carried values
};

HeaderInfo ReadHeader(const std::string& path) {
  HeaderInfo info;
  TPlaca frame(nullptr);
  try {
    if (!frame.LoadFitsHeader(path)) return info;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return info;
  }
  info.read = true;
  info.id_known = frame.SourceFileId(info.id);
  info.cards = frame.Header;
  info.width = frame.Width();
  info.height = frame.Height();
  info.record.file = path;
  info.record.read = true;
  ReadHeaderPair(frame, kTemperatureKeys, info.record.temperature, info.record.temperature_keyword);
  for (const char* key : kCarriedKeywords) info.record.carried.push_back(frame.GetKey(key));
  return info;
}

bool SameFile(const FileId& a, const FileId& b) {
  return a.device == b.device && a.index == b.index;
}

bool SamePixels(const std::string& a, const std::string& b) {
  auto first = std::make_unique<TPlaca>(nullptr);
  auto second = std::make_unique<TPlaca>(nullptr);
  try {
    if (!first->LoadFits(a) || !second->LoadFits(b)) return false;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
  if (first->Image.Count() != second->Image.Count()) return false;
  return std::equal(first->Image.Data(), first->Image.Data() + first->Image.Count(),
                    second->Image.Data());
}

// A digest of a frame's pixels (RowDigest over its rows), so that each frame is read once
// however many others share its header; none when the frame cannot be read.
std::optional<uint64_t> PixelDigest(const std::string& path) {
  auto frame = std::make_unique<TPlaca>(nullptr);
  try {
    if (!frame->LoadFits(path)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return PixelDigestOf(*frame);
}

std::vector<Duplicate> DuplicatesOf(const std::vector<std::string>& paths,
                                    const std::vector<HeaderInfo>& headers,
                                    const PixelDigests* known) {
  std::vector<Duplicate> found;
  std::vector<bool> repeated(paths.size(), false);
  // Digests are taken only of frames whose header another frame shares, each once.
  std::vector<std::optional<std::optional<uint64_t>>> digests(paths.size());
  const auto digest = [&](size_t k) -> const std::optional<uint64_t>& {
    if (!digests[k]) {
      const auto at = known != nullptr ? known->find(paths[k]) : PixelDigests::const_iterator{};
      digests[k] = known != nullptr && at != known->end() ? std::optional<uint64_t>(at->second)
                                                          : PixelDigest(paths[k]);
    }
    return *digests[k];
  };
  // A digest of each header, so that most pairs are told apart by one comparison.
  std::vector<uint64_t> header_digests(paths.size(), 0);
  for (size_t k = 0; k < paths.size(); ++k) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
    for (const Card& card : headers[k].cards)
      for (const char c : card) mix(static_cast<unsigned char>(c));
    for (const uint16_t v : {headers[k].width, headers[k].height}) {
      mix(static_cast<unsigned char>(v & 0xFF));
      mix(static_cast<unsigned char>(v >> 8));
    }
    header_digests[k] = h;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!headers[i].read) continue;
    for (size_t j = 0; j < i; ++j) {
      if (repeated[j] || !headers[j].read) continue;
      const HeaderInfo& a = headers[j];
      const HeaderInfo& b = headers[i];
      const bool same_file =
          (a.id_known && b.id_known && SameFile(a.id, b.id)) || paths[i] == paths[j];
      if (!same_file && (header_digests[i] != header_digests[j] || a.cards != b.cards ||
                         a.width != b.width || a.height != b.height))
        continue;
      if (!same_file) {
        const std::optional<uint64_t>& dj = digest(j);
        const std::optional<uint64_t>& di = digest(i);
        if (!dj || !di || *dj != *di) continue;
      }
      if (same_file || SamePixels(paths[j], paths[i])) {
        found.push_back({i, j, same_file});
        repeated[i] = true;
        break;
      }
    }
  }
  return found;
}

// Values all alike spread over nothing: the clipped deviation of counts around the window
// [median - w, median + w].
double SigmaWithin(const uint64_t* counts, size_t bins, double median, double window) {
  const double lo = std::ceil(median - window), hi = std::floor(median + window);
  double n = 0, sum = 0;
  const size_t first = size_t(std::max(0.0, lo));
  const size_t last = size_t(std::min(double(bins - 1), std::max(0.0, hi)));
  if (hi < 0 || lo > double(bins - 1)) return 0;
  for (size_t i = first; i <= last; ++i) {
    n += double(counts[i]);
    sum += double(counts[i]) * double(i);
  }
  if (n < 2) return 0;
  const double mean = sum / n;
  double squares = 0;
  for (size_t i = first; i <= last; ++i) {
    const double d = double(i) - mean;
    squares += double(counts[i]) * d * d;
  }
  return std::sqrt(squares / n);
}

}  // namespace

double ClippedSigma(const uint64_t* counts, size_t bins) {
  const RobustCenter center = RobustFromCounts(counts, bins, 0.0);
  const double start = kMadToSigma * InterpolatedMad(counts, bins);
  if (!(start > 0)) return 0;
  double sigma = SigmaWithin(counts, bins, center.median, kClipSigmas * start);
  if (sigma > 0) sigma = SigmaWithin(counts, bins, center.median, kClipSigmas * sigma);
  return sigma;
}

double TrimmedMeanVariance(size_t n) {
  if (n < kMinimumStack) return 1.0;
  // The trimmed mean's asymptotic variance with a share alpha = 2 / n cut at each end:
  // ((1 - 2 alpha) - 2 z phi(z) + 2 alpha z^2) / (1 - 2 alpha)^2 / n, z the normal
  // distribution's (1 - alpha) quantile.
  const double alpha = 2.0 / double(n);
  double lo = 0, hi = 10;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > alpha ? lo : hi) = mid;
  }
  const double z = (lo + hi) / 2;
  const double phi = std::exp(-z * z / 2) / std::sqrt(2 * std::numbers::pi);
  const double kept = 1 - 2 * alpha;
  return ((kept - 2 * z * phi + 2 * alpha * z * z) / (kept * kept)) / double(n);
}

uint64_t RowDigest(const uint16_t* row, size_t width, size_t y) {
  // Four FNV-1a chains over four values at a time, then the values left and the row's place.
  constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t h[4] = {1469598103934665603ull, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                   0x165667b19e3779f9ull};
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    for (size_t k = 0; k < 4; ++k) {
      const uint16_t* v = row + x + 4 * k;
      const uint64_t word =
          uint64_t{v[0]} | uint64_t{v[1]} << 16 | uint64_t{v[2]} << 32 | uint64_t{v[3]} << 48;
      h[k] = (h[k] ^ word) * kPrime;
    }
  }
  for (; x < width; ++x) h[0] = (h[0] ^ row[x]) * kPrime;
  uint64_t d = (h[0] ^ (h[1] * 31) ^ (h[2] * 961) ^ (h[3] * 29791) ^ uint64_t(y)) * kPrime;
  d ^= d >> 29;
  d *= 0xbf58476d1ce4e5b9ull;
  d ^= d >> 32;
  return d;
}

uint64_t PixelDigestOf(const TPlaca& frame) {
  // The frame holds its pixels column by column (x * height + y).
  // Eight rows are gathered at once, each column read a run of eight values at a time.
  constexpr size_t kRows = 8;
  const size_t width = frame.Width(), height = frame.Height();
  const uint16_t* p = frame.Image.Data();
  std::vector<uint16_t> rows(kRows * width);
  uint64_t h = 0;
  for (size_t y0 = 0; y0 < height; y0 += kRows) {
    const size_t n = std::min(kRows, height - y0);
    for (size_t x = 0; x < width; ++x) {
      const uint16_t* column = p + x * height + y0;
      for (size_t r = 0; r < n; ++r) rows[r * width + x] = column[r];
    }
    for (size_t r = 0; r < n; ++r) h += RowDigest(rows.data() + r * width, width, y0 + r);
  }
  return h;
}

std::vector<Duplicate> FindDuplicates(const std::vector<std::string>& paths,
                                      const PixelDigests* known) {
  std::vector<HeaderInfo> headers;
  headers.reserve(paths.size());
  for (const std::string& path : paths) headers.push_back(ReadHeader(path));
  return DuplicatesOf(paths, headers, known);
}

std::string DuplicateText(const Duplicate& d, const std::vector<std::string>& paths) {
  return paths[d.index] +
         (d.same_file ? " es el mismo fichero que " : " tiene los mismos píxeles que ") +
         paths[d.same_as];
}

double StackNoise::FrameVariance(double r) const {
  if (!Known()) return 0;
  const double b = *bias_noise * *bias_noise, d = *dark_noise * *dark_noise;
  return b + std::max(0.0, d - b) * r;
}

double StackNoise::SyntheticVariance(double r) const {
  if (!Known()) return 0;
  const double b = *bias_noise * *bias_noise, d = *dark_noise * *dark_noise;
  return (1 - r) * (1 - r) * b * bias_mean_var + r * r * d * dark_mean_var;
}

double StackNoise::ExcessVariance(double r, double excess) const {
  return std::max(0.0, excess) / used_gain * (1 + r * dark_mean_var);
}

namespace {

// The variance of a trimmed mean over a list in which only `distinct` of the n frames
// differ: that of n distinct frames, or, with copies among them, no less than the plain
// mean of the distinct ones (one frame's, for copies of one frame).
double MeanVariance(size_t n, size_t distinct) {
  if (distinct >= n) return TrimmedMeanVariance(n);
  return std::max(TrimmedMeanVariance(n), 1.0 / double(std::max<size_t>(distinct, 1)));
}

// One frame's variance from up to kNoisePairs pairs of the distinct frames `use`, over the
// pixels marked ordinary; pixels: the values it rests on.
std::optional<double> PairVariance(const std::vector<std::string>& use,
                                   const std::vector<uint8_t>& ordinary, int32_t width,
                                   int32_t height, size_t& pairs, double& pixels) {
  // One bin more, past the differences, where the pixels that are not ordinary go.
  std::vector<uint64_t> counts(kDiffBins + 1);
  auto a = std::make_unique<TPlaca>(nullptr);
  auto b = std::make_unique<TPlaca>(nullptr);
  double sum = 0;
  pairs = 0;
  pixels = 0;
  for (size_t k = 0; k + 1 < use.size() && pairs < kNoisePairs; k += 2) {
    try {
      if (!a->LoadFits(use[k]) || !b->LoadFits(use[k + 1])) continue;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      continue;
    }
    if (int32_t{a->Width()} != width || int32_t{a->Height()} != height ||
        int32_t{b->Width()} != width || int32_t{b->Height()} != height)
      continue;
    std::fill(counts.begin(), counts.end(), 0);
    const uint16_t* p = a->Image.Data();
    const uint16_t* q = b->Image.Data();
    const size_t count = a->Image.Count();
    for (size_t i = 0; i < count; ++i)
      ++counts[ordinary[i] ? size_t(int32_t(p[i]) - int32_t(q[i]) + kDiffOffset) : kDiffBins];
    const uint64_t n = uint64_t(count) - counts[kDiffBins];
    const double sigma = ClippedSigma(counts.data(), kDiffBins);
    sum += sigma * sigma / 2;
    pixels += double(n);
    ++pairs;
  }
  if (pairs == 0) return std::nullopt;
  return sum / double(pairs);
}

}  // namespace

StackNoise MeasureStackNoise(const CalibrationState& state, const CalibrationInputs& stack,
                             const PixelDigests* known) {
  StackNoise noise;
  const int32_t width = state.LastX + 1, height = state.LastY + 1;
  noise.bias_frames = stack.bias.size();
  noise.dark_frames = stack.darks.size();

  std::vector<HeaderInfo> bias_headers, dark_headers;
  for (const std::string& path : stack.bias) bias_headers.push_back(ReadHeader(path));
  for (const std::string& path : stack.darks) dark_headers.push_back(ReadHeader(path));
  noise.bias_duplicates = DuplicatesOf(stack.bias, bias_headers, known);
  noise.dark_duplicates = DuplicatesOf(stack.darks, dark_headers, known);
  noise.bias_distinct = noise.bias_frames - noise.bias_duplicates.size();
  noise.dark_distinct = noise.dark_frames - noise.dark_duplicates.size();

  double temperature_sum = 0;
  size_t temperatures = 0;
  std::vector<FrameRecord> records;
  for (const std::vector<HeaderInfo>* kind : {&bias_headers, &dark_headers}) {
    for (const HeaderInfo& h : *kind) {
      if (!h.read) continue;
      records.push_back(h.record);
      if (kind == &dark_headers && h.record.temperature) {
        temperature_sum += *h.record.temperature;
        ++temperatures;
      }
    }
  }
  if (temperatures > 0) noise.dark_temperature = temperature_sum / double(temperatures);
  noise.header_gain = GainFromFrames(records, noise.header_gain_keyword);

  const MasterGrid& thermal = state.ThermalMaster;
  if (width <= 0 || height <= 0 || thermal.Width() != width || thermal.Height() != height)
    return noise;

  // The ordinary pixels: the thermal master's bulk.
  const size_t count = size_t(width) * size_t(height);
  std::vector<double> column(static_cast<size_t>(height));
  std::vector<double> sample;
  const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
  for (int32_t x = 0; x < width; ++x) {
    thermal.Values(x, 0, column.size(), column.data());
    const size_t start = size_t(x) * size_t(height);
    for (size_t i = (start + stride - 1) / stride * stride; i < start + size_t(height); i += stride)
      sample.push_back(column[i - start]);
  }
  const RobustCenter center = RobustOfValues(sample);
  const double window = std::max(kOrdinarySigmas * kMadToSigma * center.mad, 0.5);
  noise.ordinary_center = center.median;
  noise.ordinary_window = window;
  // In the grid's order (x * height + y), as frames hold their pixels.
  std::vector<uint8_t> ordinary(count, 0);
  double signal_sum = 0, signal_n = 0;
  for (int32_t x = 0; x < width; ++x) {
    thermal.Values(x, 0, column.size(), column.data());
    for (int32_t y = 0; y < height; ++y) {
      const double v = column[size_t(y)];
      if (std::fabs(v - center.median) > window) continue;
      ordinary[size_t(x) * size_t(height) + size_t(y)] = 1;
      signal_sum += v;
      signal_n += 1;
    }
  }
  if (signal_n > 0) noise.signal = signal_sum / signal_n;

  auto distinct = [](const std::vector<std::string>& paths, const std::vector<Duplicate>& dups) {
    std::vector<std::string> use;
    for (size_t i = 0; i < paths.size(); ++i)
      if (std::none_of(dups.begin(), dups.end(), [&](const Duplicate& d) { return d.index == i; }))
        use.push_back(paths[i]);
    return use;
  };
  double bias_pixels = 0, dark_pixels = 0;
  const std::optional<double> bias_var =
      PairVariance(distinct(stack.bias, noise.bias_duplicates), ordinary, width, height,
                   noise.bias_pairs, bias_pixels);
  const std::optional<double> dark_var =
      PairVariance(distinct(stack.darks, noise.dark_duplicates), ordinary, width, height,
                   noise.dark_pairs, dark_pixels);
  noise.bias_mean_var = MeanVariance(noise.bias_frames, noise.bias_distinct);
  noise.dark_mean_var = MeanVariance(noise.dark_frames, noise.dark_distinct);
  if (!dark_var) return noise;
  noise.dark_noise = std::sqrt(*dark_var);

  if (bias_var) {
    noise.bias_noise = std::sqrt(*bias_var);
    const double shot = *dark_var - *bias_var;
    if (shot > 0 && noise.signal >= 1) {
      // Each variance from n values has a variance of about 2 var^2 / n.
      const double error = std::sqrt(2 * *dark_var * *dark_var / dark_pixels +
                                     2 * *bias_var * *bias_var / bias_pixels) /
                           shot;
      noise.gain_error = error;
      if (error <= kGainError) noise.gain = noise.signal / shot;
    }
  } else if (noise.header_gain) {
    // No two distinct bias frames: the read noise is what the darks' noise leaves once their
    // signal's shot noise, at the headers' gain, is taken away.
    const double read = *dark_var - noise.signal / *noise.header_gain;
    if (read >= 0) {
      noise.bias_noise = std::sqrt(read);
      noise.bias_noise_from_gain = true;
    }
  }
  if (noise.gain) {
    noise.used_gain = *noise.gain;
    noise.used_gain_source = "transferencia de fotones";
  } else if (noise.header_gain) {
    noise.used_gain = *noise.header_gain;
    noise.used_gain_source = noise.header_gain_keyword;
  }
  return noise;
}

}  // namespace calibrella::report
