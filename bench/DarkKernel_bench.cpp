// Dark series pixel speed: one synthetic dark frame of 6248 x 4176 per default exposure
// time, from masters shaped as 12-frame stacks make them (multiples of 1/8, so an eighth
// of the sums land exactly on a half), reported as ns per pixel for each time.
//
// BM_DarkPixels is the program's kernel; BM_DarkPixelsX87 (x86 only) is the kernel the
// program had before, which formed each sum near a half in x87 long double: kept here as
// the point of comparison. Both fill the same output buffer; nothing is written to disk.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "calib/DarkKernel.h"
#include "platform/NumText.h"

namespace calibrella {
namespace {

constexpr size_t kWidth = 6248;
constexpr size_t kHeight = 4176;
const int kTimes[] = {5, 7, 10, 15, 20, 30, 45, 60, 90, 120, 150, 180, 240, 300};
constexpr double kDarkExposure = 60;

struct Masters {
  std::vector<double> bias, thermal;
  std::vector<uint16_t> out;
  Masters() : bias(kWidth * kHeight), thermal(kWidth * kHeight), out(kWidth * kHeight) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0, 8 * 8);
    for (size_t i = 0; i < bias.size(); ++i) {
      const double b = std::round(1000 * 8 + noise(rng)) / 8;
      const double current = rng() % 1000 == 0 ? 20000 : 3 * 8 + noise(rng) / 4;  // hot pixels
      const double d = std::round(b * 8 + current) / 8;
      bias[i] = b;
      thermal[i] = d - b;
    }
  }
};

Masters& Shared() {
  static Masters m;
  return m;
}

template <typename Kernel>
void Run(benchmark::State& state, Kernel kernel) {
  Masters& m = Shared();
  const int t = kTimes[state.range(0)];
  const double r = t / kDarkExposure;
  for (auto _ : state) {
    for (size_t x = 0; x < kWidth; ++x) {
      kernel(m.thermal.data() + x * kHeight, m.bias.data() + x * kHeight, r, kHeight,
             m.out.data() + x * kHeight);
    }
    benchmark::DoNotOptimize(m.out.data());
  }
  state.SetLabel("t=" + std::to_string(t));
  state.counters["ns_per_pixel"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DarkPixels(benchmark::State& state) {
  DarkClamps clamps;
  Run(state, [&](const double* th, const double* b, double r, size_t n, uint16_t* out) {
    DarkColumn(th, b, r, n, out, clamps);
  });
}
BENCHMARK(BM_DarkPixels)->DenseRange(0, 13)->Unit(benchmark::kMillisecond);

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// The former kernel: doubles, and x87 long double for every pixel within 1e-6 of a half.
uint16_t X87Pixel(double thermal, long double scale, double bias) {
  const long double v = static_cast<long double>(thermal) * scale + static_cast<long double>(bias);
  if (!(v > 0.0L)) return 0;
  if (v >= 65535.0L) return UINT16_MAX;
  constexpr long double kShift = 0x1.8p63L;
  return static_cast<uint16_t>((v + kShift) - kShift);
}

typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Mask __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(16)));

__attribute__((target_clones("avx2", "default"))) void X87Column(const double* __restrict thermal,
                                                                 const double* __restrict bias,
                                                                 double scale, size_t n,
                                                                 uint16_t* __restrict out) {
  const long double wide_scale = scale;
  const Doubles zero = {};
  const Doubles low = zero - 1.0, high = zero + 65536.0, top = zero + 65535.0;
  const Doubles half = zero + 0.5, near = zero + 1e-6, shift = zero + 0x1.8p52;
  size_t y = 0;
  for (; y + 4 <= n; y += 4) {
    Doubles t, b;
    __builtin_memcpy(&t, thermal + y, sizeof t);
    __builtin_memcpy(&b, bias + y, sizeof b);
    Doubles v = t * scale + b;
    v = v < low ? low : v;
    v = v > high ? high : v;
    const Doubles rounded = (v + shift) - shift;
    const Doubles distance = v - rounded;
    const Doubles from_half = half - (distance < zero ? -distance : distance);
    Doubles held = rounded < zero ? zero : rounded;
    held = held > top ? top : held;
    const Ints pixels = __builtin_convertvector(held, Ints);
    for (int k = 0; k < 4; ++k) out[y + k] = static_cast<uint16_t>(pixels[k]);
    const Mask close = from_half < near;
    if (close[0] | close[1] | close[2] | close[3]) {
      for (int k = 0; k < 4; ++k)
        if (close[k]) out[y + k] = X87Pixel(thermal[y + k], wide_scale, bias[y + k]);
    }
  }
  for (; y < n; ++y) out[y] = X87Pixel(thermal[y], wide_scale, bias[y]);
}

void BM_DarkPixelsX87(benchmark::State& state) { Run(state, X87Column); }
BENCHMARK(BM_DarkPixelsX87)->DenseRange(0, 13)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace calibrella

BENCHMARK_MAIN();
