// The client-side exception test per value: vqsn_sendexceptionqx of Float64
// values that all stay within the deviation of the last reported value (so
// nothing is sent and no connection is needed), against a plain comparison
// of the same values with the same last reported value and deviation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "api/functions/vqsnx.h"

namespace {

constexpr int values = 1000;
constexpr double reported = 50.0;
constexpr double deviation = 10.0;
constexpr double t0 = 946684800;

// Values that wander within the deviation around the reported one.
std::vector<double> valuelist() {
  std::vector<double> v(values);
  for (int i = 0; i < values; ++i) v[size_t(i)] = reported + 9.0 * std::sin(0.01 * i);
  return v;
}

VQxvaluerec real(double v) {
  VQxvaluerec r{};
  r.valuetype = VQ_FLOAT64;
  r.dvalue = v;
  r.timestamp.second = t0;
  return r;
}

void BM_ExceptionTestPerValue(benchmark::State& state) {
  const std::vector<double> list = valuelist();
  VQxvaluerec rep = real(reported), seen = real(reported);
  // Every value has the time of the last reported and last seen ones: not
  // older than the last seen, no minimum time to wait, far from the maximum.
  const double mintime = 0, maxtime = 1e9;
  for (auto _ : state) {
    for (double v : list) {
      int32_t n = -1, failed = 0;
      if (vqsn_sendexceptionqx(1, &rep, &seen, real(v), deviation, mintime, maxtime, &n, 0, &failed, nullptr) != 0 ||
          n != 0) {
        state.SkipWithError("vqsn_sendexceptionqx failed or sent");
        return;
      }
    }
    benchmark::DoNotOptimize(seen.dvalue);
  }
  state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_ExceptionTestPerValue);

void BM_PlainComparePerValue(benchmark::State& state) {
  const std::vector<double> list = valuelist();
  double last = reported;
  benchmark::DoNotOptimize(last);
  for (auto _ : state) {
    int sends = 0;
    for (double v : list) {
      benchmark::DoNotOptimize(v);
      sends += std::fabs(v - last) > deviation;
    }
    benchmark::DoNotOptimize(sends);
  }
  state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_PlainComparePerValue);

}  // namespace
