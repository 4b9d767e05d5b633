// The grid's stream form against memcpy of the same bytes, and sorting a
// grid by a column against std::sort of the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "classes/vqgrid.h"

namespace {

constexpr int32_t kRows = 10000;

// A stream buffer over one fixed block, rewound for every round.
class GridBuf : public std::streambuf {
 public:
  explicit GridBuf(size_t size) : block_(size) {}
  // Both areas must go back together: the put area so that the next round writes from the first
  // byte, the get area so that it reads from there. The get area spans the whole block, so a round
  // has to write before it reads.
  void rewind() {
    setp(block_.data(), block_.data() + block_.size());
    setg(block_.data(), block_.data(), block_.data() + block_.size());
  }

 private:
  std::vector<char> block_;
};

// Five columns: int32, double, a 16-byte string, int16 and float. False
// when a cell cannot be set.
[[nodiscard]] bool fill(VQgrid& g) {
  // The fixed seed gives the same cells on each call, so the grid sort and std::sort work on the
  // same keys although each benchmark fills its own grid.
  std::mt19937 rng(7);
  // Each non-zero return adds one and the filling goes on, so a single failed cell among the
  // 50,000 is enough for false.
  int failures = 0;
  failures += g.setcolinfo(0, "id", 2, 4) != 0;
  failures += g.setcolinfo(1, "value", 3, 8) != 0;
  failures += g.setcolinfo(2, "name", 1, 16) != 0;
  failures += g.setcolinfo(3, "state", 2, 2) != 0;
  failures += g.setcolinfo(4, "level", 3, 4) != 0;
  failures += g.setnumrows(kRows) != 0;
  for (int32_t r = 0; r < kRows; ++r) {
    // Values of rng() above 2147483647 turn negative in the cast, so the keys have both signs.
    failures += g.putint(r, 0, static_cast<int32_t>(rng())) != 0;
    failures += g.putdouble(r, 1, r * 0.25) != 0;
    failures += g.putstring(r, 2, ("tag" + std::to_string(r)).c_str(), 0) != 0;
    failures += g.putint16(r, 3, static_cast<int16_t>(r % 300)) != 0;
    failures += g.putfloat(r, 4, r * 0.5f) != 0;
  }
  return failures == 0;
}

void BM_VQgridStream(benchmark::State& state) {
  VQgrid g;
  if (!fill(g)) {
    state.SkipWithError("cannot fill the grid");
    return;
  }
  VQgrid back;
  // The block never grows, and a write past its end fails the stream. It is therefore sized with
  // the same 0xFFFFFFFF argument that passivate gets, plus 16 spare bytes.
  GridBuf buf(static_cast<size_t>(g.streamsize(0xFFFFFFFFu)) + 16);
  std::ostream os(&buf);
  std::istream is(&buf);
  for (auto _ : state) {
    buf.rewind();
    // An end or error state left on either stream would make the next round's transfers fail at
    // once, so both are cleared with the rewind.
    os.clear();
    is.clear();
    if (g.passivate(os, 0, 0xFFFFFFFFu) != 0 || back.activate(is, nullptr) != 0) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(back.cellptr(0, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VQgridStream);

// Both directions of a copy of the stream form's bytes.
void BM_VQgridMemcpy(benchmark::State& state) {
  VQgrid g;
  if (!fill(g)) {
    state.SkipWithError("cannot fill the grid");
    return;
  }
  size_t n = static_cast<size_t>(g.streamsize(0xFFFFFFFFu));
  std::vector<char> a(n, 'x'), b(n), c(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    std::memcpy(c.data(), b.data(), n);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VQgridMemcpy);

void BM_VQgridSortByColumn(benchmark::State& state) {
  VQgrid original;
  if (!fill(original)) {
    state.SkipWithError("cannot fill the grid");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    VQgrid g;
    // The sort works in place, so each round needs an unsorted copy, made while the timer is
    // paused. The assignment returns a status, not a reference, hence the comparison with 0.
    if ((g = original) != 0) state.SkipWithError("cannot copy the grid");
    state.ResumeTiming();
    benchmark::DoNotOptimize(g.sortbycolumn(0, false));
  }
}
BENCHMARK(BM_VQgridSortByColumn)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StdSortKeys(benchmark::State& state) {
  VQgrid original;
  if (!fill(original)) {
    state.SkipWithError("cannot fill the grid");
    return;
  }
  std::vector<int32_t> keys(kRows);
  int32_t count = kRows;
  if (original.getcells(0, keys.data(), count, 0) != 0) {
    state.SkipWithError("cannot read the keys");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A copy per round, because sorting keys itself would hand later rounds a sorted vector.
    std::vector<int32_t> k = keys;
    state.ResumeTiming();
    std::sort(k.begin(), k.end());
    benchmark::DoNotOptimize(k.data());
  }
}
BENCHMARK(BM_StdSortKeys)->Unit(benchmark::kMillisecond);

}  // namespace
