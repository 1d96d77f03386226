#include "calib/MasterGrid.h"

#include <algorithm>
#include <vector>

#include "calib/Extended.h"
#include "platform/Simd.h"

namespace calibrella {

// The mean is formed at extended precision and then held as a double, which rounds twice.
// That can differ from the double quotient only where the exact quotient lies within 2^-12
// of a unit in the last place from the middle between two doubles: its binary fraction
// then has a run of ten equal bits, and a fraction j / k (k odd) with such a run needs
// k > 2^10. For the counts of ordinary lists the double quotient is the value; longer
// ones are checked pixel by pixel (calib/Extended.h).
bool MeansNeedChecking(uint32_t kept) { return kept != 0 && (kept >> __builtin_ctz(kept)) > 1024; }

namespace {

CALIBRELLA_CLONES_AVX2 void PlainMeans(const uint32_t* __restrict sums, size_t n, double divisor,
                                       double* __restrict out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(sums[i]) / divisor;
}

CALIBRELLA_CLONES_AVX2 void ScaledMeans(const uint32_t* __restrict sums, size_t n, double factor,
                                        double* __restrict out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(sums[i]) * factor;
}

void Means(const uint32_t* sums, size_t n, uint32_t kept, double* out) {
  // A power of two divides exactly as its reciprocal multiplies, and faster.
  if ((kept & (kept - 1)) == 0) return ScaledMeans(sums, n, 1.0 / static_cast<double>(kept), out);
  if (!MeansNeedChecking(kept)) return PlainMeans(sums, n, static_cast<double>(kept), out);
  for (size_t i = 0; i < n; ++i) out[i] = ExtendedMean(sums[i], kept);
}

// Whether any of the differences a[i] - b[i] would be rounded (Knuth's two-sum error is
// not zero), branch-free and without a store, so that a[i] stays as it is meanwhile.
CALIBRELLA_CLONES_AVX2 bool AnyInexactDifference(const double* __restrict a,
                                                 const double* __restrict b, size_t n) {
  int64_t inexact = 0;  // an integer mask, which the compiler vectorises (a bool it does not)
  for (size_t i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    const double bb = d - a[i];
    const double error = (a[i] - (d - bb)) + (-b[i] - bb);
    inexact |= error != 0 ? -1 : 0;
  }
  return inexact != 0;
}

CALIBRELLA_CLONES_AVX2 void PlainDifferences(double* __restrict a, const double* __restrict b,
                                             size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] -= b[i];
}

// The differences at extended precision, then held as doubles, into values: the double
// difference wherever it is exact (values of like size); a piece with another is done
// value by value. The test comes first, so nothing is copied aside: a copy of its own
// would be a string move, and a buffer on the stack beside the values can alias their
// addresses within a page, which some processors make wait.
void Differences(double* values, const double* base, size_t n) {
  constexpr size_t kPiece = 256;
  for (size_t i = 0; i < n; i += kPiece) {
    const size_t m = std::min(kPiece, n - i);
    if (AnyInexactDifference(values + i, base + i, m)) {
      for (size_t k = 0; k < m; ++k) values[i + k] = ExtendedDifference(values[i + k], base[i + k]);
    } else {
      PlainDifferences(values + i, base + i, m);
    }
  }
}

}  // namespace

MasterGrid::Cells& MasterGrid::Fresh(int32_t width, int32_t height) {
  if (!cells_ || cells_.use_count() > 1) cells_ = std::make_shared<Cells>();
  cells_->base.reset();
  width_ = width;
  height_ = height;
  return *cells_;
}

void MasterGrid::Reset(int32_t width, int32_t height) {
  Cells& c = Fresh(width, height);
  c.sums.Release();
  c.kept = 0;
  c.values.Resize(size_t(width) * size_t(height));
}

double* MasterGrid::Column(int32_t x) {
  return cells_->values.data() + size_t(x) * size_t(height_);
}

void MasterGrid::ResetSums(int32_t width, int32_t height, uint32_t kept, const MasterGrid* base) {
  // The base's cells are taken before this grid's own may be dropped (base may be this).
  std::shared_ptr<const Cells> base_cells = base != nullptr ? base->cells_ : nullptr;
  Cells& c = Fresh(width, height);
  c.values.Release();
  c.kept = kept;
  c.base = std::move(base_cells);
  c.sums.Resize(size_t(width) * size_t(height));
}

void MasterGrid::HoldAsValues() {
  if (Empty() || HeldAsValues()) return;
  auto cells = std::make_shared<Cells>();
  cells->values.Resize(size_t(width_) * size_t(height_));
  for (int32_t x = 0; x < width_; ++x)
    Values(x, 0, size_t(height_), cells->values.data() + size_t(x) * size_t(height_));
  cells_ = std::move(cells);
}

uint32_t* MasterGrid::SumColumn(int32_t x) {
  return cells_->sums.data() + size_t(x) * size_t(height_);
}

void MasterGrid::Release() {
  cells_.reset();
  width_ = height_ = 0;
}

void MasterGrid::CellValues(const Cells& c, size_t at, size_t n, double* out,
                            const double* base_values) {
  if (c.kept == 0) {
    std::copy(c.values.data() + at, c.values.data() + at + n, out);
    return;
  }
  Means(c.sums.data() + at, n, c.kept, out);
  if (!c.base) return;
  constexpr size_t kPiece = 512;
  double base[kPiece];
  for (size_t i = 0; i < n; i += kPiece) {
    const size_t m = std::min(kPiece, n - i);
    const double* b = base_values != nullptr ? base_values + i : base;
    if (base_values == nullptr) CellValues(*c.base, at + i, m, base, nullptr);
    Differences(out + i, b, m);
  }
}

namespace {

// The means of a band's columns: `rows` sums at each column's place, `height` apart.
template <typename Mean>
void BandMeans(const uint32_t* sums, size_t width, size_t height, size_t rows, double* out,
               Mean mean) {
  for (size_t x = 0; x < width; ++x) {
    const uint32_t* column = sums + x * height;
    double* to = out + x * rows;
    for (size_t r = 0; r < rows; ++r) to[r] = mean(column[r]);
  }
}

typedef int32_t Sums4 __attribute__((vector_size(16)));
typedef double Means4 __attribute__((vector_size(32)));
typedef int64_t Inexact4 __attribute__((vector_size(32)));

// The same four rows at a time, for sums below 2^31 (as signed integers they convert in
// one step) and bands of whole groups of four rows: each value is double(sum) times or
// divided by `by`, as the doubles do it one by one. With a base, the base's band is taken
// from each value in the same pass, as Differences does it: the double difference where
// it is exact, else the extended one, formed again from the mean.
// (Inlined into each of its callers, so that it is built for each of their processors.)
template <bool kDivide>
__attribute__((always_inline)) inline void BandMeans4(const uint32_t* __restrict sums, size_t width,
                                                      size_t height, size_t rows, double by,
                                                      const double* __restrict base,
                                                      double* __restrict out) {
  const Means4 factor = Means4{} + by;
  auto mean = [by](uint32_t s) { return kDivide ? double(s) / by : double(s) * by; };
  for (size_t x = 0; x < width; ++x) {
    const uint32_t* column = sums + x * height;
    double* to = out + x * rows;
    const double* from = base != nullptr ? base + x * rows : nullptr;
    Inexact4 inexact = {};
    for (size_t r = 0; r < rows; r += 4) {
      Sums4 s;
      __builtin_memcpy(&s, column + r, sizeof s);
      Means4 m = __builtin_convertvector(s, Means4);
      if constexpr (kDivide) {
        m /= factor;
      } else {
        m *= factor;
      }
      if (from != nullptr) {
        Means4 b;
        __builtin_memcpy(&b, from + r, sizeof b);
        // Knuth's two-sum of m and -b: its error is zero when the difference is exact.
        const Means4 d = m - b;
        const Means4 bb = d - m;
        const Means4 error = (m - (d - bb)) + (-b - bb);
        inexact |= error != Means4{};
        m = d;
      }
      __builtin_memcpy(to + r, &m, sizeof m);
    }
    if (__builtin_expect((inexact[0] | inexact[1] | inexact[2] | inexact[3]) != 0, 0)) {
      for (size_t r = 0; r < rows; ++r) to[r] = ExtendedDifference(mean(column[r]), from[r]);
    }
  }
}

CALIBRELLA_CLONES_AVX2 void ScaledBand(const uint32_t* __restrict sums, size_t width, size_t height,
                                       size_t rows, double factor, const double* __restrict base,
                                       double* __restrict out) {
  if (base != nullptr) return BandMeans4<false>(sums, width, height, rows, factor, base, out);
  BandMeans4<false>(sums, width, height, rows, factor, nullptr, out);
}

CALIBRELLA_CLONES_AVX2 void PlainBand(const uint32_t* __restrict sums, size_t width, size_t height,
                                      size_t rows, double divisor, const double* __restrict base,
                                      double* __restrict out) {
  if (base != nullptr) return BandMeans4<true>(sums, width, height, rows, divisor, base, out);
  BandMeans4<true>(sums, width, height, rows, divisor, nullptr, out);
}

}  // namespace

void MasterGrid::CellBand(const Cells& c, size_t width, size_t height, size_t y0, size_t rows,
                          double* out, const double* base_values) {
  if (c.kept == 0) {
    for (size_t x = 0; x < width; ++x)
      std::copy_n(c.values.data() + x * height + y0, rows, out + x * rows);
    return;
  }
  const uint32_t* sums = c.sums.data() + y0;
  const uint32_t kept = c.kept;
  std::vector<double> own;
  if (c.base && base_values == nullptr) {
    own.resize(width * rows);
    CellBand(*c.base, width, height, y0, rows, own.data(), nullptr);
    base_values = own.data();
  }
  const double* base = c.base ? base_values : nullptr;
  // Sums of fewer than 2^15 values of 16 bits lie below 2^31.
  const bool quick = rows % 4 == 0 && kept < (uint32_t{1} << 15);
  const double by = (kept & (kept - 1)) == 0 ? 1.0 / static_cast<double>(kept) : double(kept);
  if (quick && (kept & (kept - 1)) == 0)
    return ScaledBand(sums, width, height, rows, by, base, out);
  if (quick && !MeansNeedChecking(kept)) return PlainBand(sums, width, height, rows, by, base, out);
  // As Means forms them, column by column.
  if ((kept & (kept - 1)) == 0) {
    BandMeans(sums, width, height, rows, out, [by](uint32_t s) { return double(s) * by; });
  } else if (!MeansNeedChecking(kept)) {
    BandMeans(sums, width, height, rows, out, [by](uint32_t s) { return double(s) / by; });
  } else {
    BandMeans(sums, width, height, rows, out, [kept](uint32_t s) { return ExtendedMean(s, kept); });
  }
  // The band's values and the base's lie alike, one after the other.
  if (base != nullptr) Differences(out, base, width * rows);
}

void MasterGrid::BandValues(int32_t y0, size_t rows, double* out, const double* base_values) const {
  CellBand(*cells_, size_t(width_), size_t(height_), size_t(y0), rows, out, base_values);
}

double MasterGrid::At(int32_t x, int32_t y) const {
  double v;
  Values(x, y, 1, &v);
  return v;
}

void MasterGrid::Values(int32_t x, int32_t y0, size_t n, double* out,
                        const double* base_values) const {
  CellValues(*cells_, size_t(x) * size_t(height_) + size_t(y0), n, out, base_values);
}

void MasterGrid::Prefetch(int32_t x, int32_t y0, size_t n) const {
  constexpr size_t kLine = 64;
  const size_t at = size_t(x) * size_t(height_) + size_t(y0);
  auto fetch = [n, at](const void* cells, size_t size) {
    const auto* from = static_cast<const unsigned char*>(cells) + at * size;
    for (size_t b = 0; b < n * size; b += kLine) __builtin_prefetch(from + b);
    __builtin_prefetch(from + n * size - 1);
  };
  for (const Cells* c = cells_.get(); c != nullptr && n > 0; c = c->base.get()) {
    if (c->kept == 0) {
      fetch(c->values.data(), sizeof(double));
    } else {
      fetch(c->sums.data(), sizeof(uint32_t));
    }
  }
}

bool MasterGrid::BasedOn(const MasterGrid& other) const {
  return cells_ && cells_->base && cells_->base == other.cells_;
}

uint64_t MasterGrid::HeldBytes(const MasterGrid* other) const {
  if (!cells_) return 0;
  uint64_t bytes = cells_->Bytes();
  if (cells_->base && (other == nullptr || other->cells_ != cells_->base))
    bytes += cells_->base->Bytes();
  return bytes;
}

}  // namespace calibrella
