#include "analysis/FrameStats.h"

#include <algorithm>
#include <cmath>

namespace calibrella::report {
namespace {

constexpr size_t kValues = 65536;
constexpr size_t kParts = 4;

// Index of the value at rank k (0-based) of the counted values; k < total.
size_t IndexAtRank(const uint64_t* counts, size_t bins, uint64_t k) {
  uint64_t seen = 0;
  for (size_t i = 0; i < bins; ++i) {
    seen += counts[i];
    if (seen > k) return i;
  }
  return bins - 1;
}

}  // namespace

Histogram16::Histogram16() : parts_(kValues * kParts, 0), merged_(kValues, 0) {}

void Histogram16::Clear() {
  std::fill(parts_.begin(), parts_.end(), 0u);
  dirty_ = true;
}

void Histogram16::Add(const uint16_t* values, size_t n) {
  uint32_t* p0 = parts_.data();
  uint32_t* p1 = p0 + kValues;
  uint32_t* p2 = p1 + kValues;
  uint32_t* p3 = p2 + kValues;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++p0[values[i]];
    ++p1[values[i + 1]];
    ++p2[values[i + 2]];
    ++p3[values[i + 3]];
  }
  for (; i < n; ++i) ++p0[values[i]];
  dirty_ = true;
}

const std::vector<uint64_t>& Histogram16::Bins() const {
  if (dirty_) {
    for (size_t v = 0; v < kValues; ++v) {
      merged_[v] = uint64_t{parts_[v]} + parts_[v + kValues] + parts_[v + 2 * kValues] +
                   parts_[v + 3 * kValues];
    }
    dirty_ = false;
  }
  return merged_;
}

FrameStats Histogram16::Stats() const { return StatsOfBins(Bins()); }

FrameStats StatsOfBins(const std::vector<uint64_t>& bins) {
  FrameStats s;
  for (uint64_t c : bins) s.pixels += c;
  if (s.pixels == 0) return s;
  size_t lo = 0;
  while (bins[lo] == 0) ++lo;
  size_t hi = kValues - 1;
  while (bins[hi] == 0) --hi;
  s.min = static_cast<uint16_t>(lo);
  s.max = static_cast<uint16_t>(hi);
  s.zeros = bins[0];
  s.saturated = bins[kValues - 1];
  // The sum of the values is exact in 64 bits (at most 65535 x 2^32) and in a double (below
  // 2^53), so the mean is the correctly rounded one; the squares are summed per value.
  uint64_t sum = 0;
  for (size_t v = lo; v <= hi; ++v) sum += bins[v] * v;
  s.mean = double(sum) / double(s.pixels);
  double squares = 0;
  for (size_t v = lo; v <= hi; ++v) {
    if (bins[v] == 0) continue;
    const double d = double(v) - s.mean;
    squares += double(bins[v]) * d * d;
  }
  s.stddev = std::sqrt(squares / double(s.pixels));
  const RobustCenter c = RobustFromCounts(bins.data(), kValues, 0.0);
  s.median = c.median;
  s.sigma = kMadToSigma * c.mad;
  s.smooth_sigma = kMadToSigma * InterpolatedMad(bins.data(), kValues);
  return s;
}

RobustCenter RobustFromCounts(const uint64_t* counts, size_t bins, double offset) {
  uint64_t total = 0;
  for (size_t i = 0; i < bins; ++i) total += counts[i];
  RobustCenter r;
  if (total == 0) return r;
  const uint64_t k1 = (total - 1) / 2;
  const uint64_t k2 = total / 2;
  const size_t i1 = IndexAtRank(counts, bins, k1);
  const size_t i2 = IndexAtRank(counts, bins, k2);
  r.median = offset + (static_cast<double>(i1) + static_cast<double>(i2)) / 2.0;

  // The deviations |i - median| in ascending order come from walking outward from the
  // median on both sides; in doubled units they are whole numbers.
  const int64_t m2 = static_cast<int64_t>(i1) + static_cast<int64_t>(i2);
  int64_t left = m2 / 2;
  int64_t right = left + 1;
  uint64_t seen = 0;
  int64_t d1 = -1;
  int64_t d2 = -1;
  while (d2 < 0) {
    const bool has_left = left >= 0;
    const bool has_right = right < static_cast<int64_t>(bins);
    if (!has_left && !has_right) break;
    const int64_t dl = has_left ? m2 - 2 * left : INT64_MAX;
    const int64_t dr = has_right ? 2 * right - m2 : INT64_MAX;
    int64_t d;
    uint64_t c;
    if (dl <= dr) {
      d = dl;
      c = counts[left--];
    } else {
      d = dr;
      c = counts[right++];
    }
    if (c == 0) continue;
    seen += c;
    if (d1 < 0 && seen > k1) d1 = d;
    if (seen > k2) d2 = d;
  }
  r.mad = (static_cast<double>(d1) + static_cast<double>(d2)) / 4.0;
  return r;
}

double InterpolatedMad(const uint64_t* counts, size_t bins) {
  uint64_t total = 0;
  for (size_t i = 0; i < bins; ++i) total += counts[i];
  if (total == 0) return 0;
  // The median as a continuous value: the interval [i - 0.5, i + 0.5) of the value whose
  // counts reach half of the total, interpolated.
  const double half = double(total) / 2.0;
  double seen = 0;
  double median = 0;
  for (size_t i = 0; i < bins; ++i) {
    if (counts[i] == 0) continue;
    if (seen + double(counts[i]) >= half) {
      median = double(i) - 0.5 + (half - seen) / double(counts[i]);
      break;
    }
    seen += double(counts[i]);
  }
  // Each value's mass spread over its unit interval; the share of it within distance d of
  // the median grows piecewise linearly with d, so the half-way d is found by bisection.
  auto within = [&](double d) {
    double mass = 0;
    const double lo = median - d;
    const double hi = median + d;
    const size_t first = size_t(std::max(0.0, std::floor(lo - 0.5)));
    const size_t last = std::min(bins - 1, size_t(std::max(0.0, std::ceil(hi + 0.5))));
    for (size_t i = first; i <= last; ++i) {
      const double a = std::max(lo, double(i) - 0.5);
      const double b = std::min(hi, double(i) + 0.5);
      if (b > a) mass += double(counts[i]) * (b - a);
    }
    return mass;
  };
  // The continuous MAD lies within a unit or so of the exact one; the bracket is widened
  // until it holds the half-way point.
  const double exact = RobustFromCounts(counts, bins, 0.0).mad;
  double lo = std::max(0.0, exact - 2.0);
  double hi = exact + 2.0;
  while (lo > 0 && within(lo) >= half) lo = std::max(0.0, lo - 2.0);
  while (within(hi) < half && hi < double(bins)) hi += 2.0;
  for (int step = 0; step < 40; ++step) {
    const double mid = (lo + hi) / 2;
    (within(mid) >= half ? hi : lo) = mid;
  }
  return hi;
}

RobustCenter RobustOfValues(std::vector<double>& values) {
  return RobustOfValues(values.data(), values.size());
}

RobustCenter RobustOfValues(double* values, size_t n) {
  RobustCenter r;
  if (n == 0) return r;
  auto median_of = [values, n]() {
    double* mid = values + n / 2;
    std::nth_element(values, mid, values + n);
    double m = *mid;
    if (n % 2 == 0) m = (m + *std::max_element(values, mid)) / 2.0;
    return m;
  };
  r.median = median_of();
  for (size_t i = 0; i < n; ++i) values[i] = std::fabs(values[i] - r.median);
  r.mad = median_of();
  return r;
}

}  // namespace calibrella::report
