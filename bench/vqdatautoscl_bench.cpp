// VQDatAutoScl per call against the C library's part of its work: the power
// of ten below the raw step (log10, pow) and the two snaps (floor, ceil of
// the quotients), on the same ranges.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "include/vqapi32.h"

namespace {

struct Range {
  float min, max;
};

// 256 ranges over many magnitudes, some crossing zero.
std::vector<Range> ranges() {
  std::vector<Range> v;
  for (int i = 0; i < 256; ++i) {
    const float scale = std::pow(10.0f, static_cast<float>(i % 40 - 20));
    const float lo = (static_cast<float>(i % 7) - 3.0f) * scale;
    v.push_back({lo, lo + (1.0f + static_cast<float>(i % 13)) * scale});
  }
  return v;
}

void BM_VQDatAutoScl(benchmark::State& state) {
  const std::vector<Range> v = ranges();
  const int32_t intervals = 5;
  size_t i = 0;
  for (auto _ : state) {
    const Range& r = v[i & 255];
    const int32_t mode = static_cast<int32_t>(i++ & 3) + 1;
    float low, high;
    int32_t count;
    benchmark::DoNotOptimize(VQDatAutoScl(&r.min, &r.max, &mode, &intervals, &low, &high, &count));
    benchmark::DoNotOptimize(low);
    benchmark::DoNotOptimize(high);
  }
}
BENCHMARK(BM_VQDatAutoScl);

void BM_LibmStepAndSnap(benchmark::State& state) {
  const std::vector<Range> v = ranges();
  size_t i = 0;
  for (auto _ : state) {
    const Range& r = v[i++ & 255];
    const double lo = r.min, hi = r.max;
    const double step = std::pow(10.0, std::floor(std::log10((hi - lo) / 5)));
    double kl = std::floor(lo / step), kh = std::ceil(hi / step);
    benchmark::DoNotOptimize(kl);
    benchmark::DoNotOptimize(kh);
  }
}
BENCHMARK(BM_LibmStepAndSnap);

}  // namespace
