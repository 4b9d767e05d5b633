// Stream form of VQstring against a plain copy of the same bytes, and
// name-table lookups by name and by code as the table grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

#include "classes/vqnttmpl.h"
#include "classes/vqstring.h"

namespace {

// A stream buffer over one fixed block, rewound for every round, so that
// the figure is the stream form and not the growth of a std::string.
class FixedBuf : public std::streambuf {
 public:
  explicit FixedBuf(size_t size) : block_(size) {}
  void rewind() {
    setp(block_.data(), block_.data() + block_.size());
    setg(block_.data(), block_.data(), block_.data() + block_.size());
  }

 private:
  std::vector<char> block_;
};

void BM_VQstringStream(benchmark::State& state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  VQstring s('x', n);
  VQstring back;
  FixedBuf buf(n + 16);
  std::ostream os(&buf);
  std::istream is(&buf);
  for (auto _ : state) {
    buf.rewind();
    os.clear();
    is.clear();
    if (s.passivate(os) != 0 || back.activate(is) != 0) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(back.text());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VQstringStream)->Arg(12)->Arg(16384);

void BM_Memcpy(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> from(n, 'x');
  std::vector<char> to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy)->Arg(12)->Arg(16384);

// A table of n entries and its names in a scattered order.
struct Table {
  VQnt nt;
  std::vector<VQstring> names;
  std::vector<int32_t> codes;
  explicit Table(uint32_t n) : nt(n, 0) {
    for (uint32_t i = 0; i < n; ++i) {
      char name[24];
      // Names are added out of alphabetical order.
      std::snprintf(name, sizeof name, "Tag%08u", (i * 2654435761u) % 100000000u);
      VQstring s(name);
      int32_t code = 0;
      if (nt.addname(s, code) != 0) continue;
      names.push_back(s);
      codes.push_back(code);
    }
    // Visit entries in a stride that jumps across the table.
    std::vector<VQstring> scattered;
    std::vector<int32_t> scatteredcodes;
    for (size_t k = 0, i = 0; k < names.size(); ++k, i = (i + 7919) % names.size()) {
      scattered.push_back(names[i]);
      scatteredcodes.push_back(codes[i]);
    }
    names.swap(scattered);
    codes.swap(scatteredcodes);
  }
};

void BM_VQntByName(benchmark::State& state) {
  Table t(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    int32_t code = 0;
    if (t.nt.codeof(t.names[i], code) != 0) state.SkipWithError("name not found");
    benchmark::DoNotOptimize(code);
    if (++i == t.names.size()) i = 0;
  }
}
BENCHMARK(BM_VQntByName)->Arg(10)->Arg(1000)->Arg(100000);

// The same lookups in alphabetical order: each search walks much of the path
// of the one before, so the figure shows the steps of the search rather than
// the cache misses of a table larger than the cache.
void BM_VQntByNameInOrder(benchmark::State& state) {
  Table t(static_cast<uint32_t>(state.range(0)));
  std::vector<VQstring> sorted;
  for (uint32_t k = 0; k < t.nt.count(); ++k) {
    VQstring name;
    t.nt.nameat(static_cast<uint32_t>(t.nt.entryat(k, true)), name);
    sorted.push_back(name);
  }
  size_t i = 0;
  for (auto _ : state) {
    int32_t code = 0;
    if (t.nt.codeof(sorted[i], code) != 0) state.SkipWithError("name not found");
    benchmark::DoNotOptimize(code);
    if (++i == sorted.size()) i = 0;
  }
}
BENCHMARK(BM_VQntByNameInOrder)->Arg(10)->Arg(1000)->Arg(100000);

void BM_VQntByCode(benchmark::State& state) {
  Table t(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  VQstring name;
  for (auto _ : state) {
    if (t.nt.nameof(t.codes[i], name) != 0) state.SkipWithError("code not found");
    benchmark::DoNotOptimize(name.text());
    if (++i == t.codes.size()) i = 0;
  }
}
BENCHMARK(BM_VQntByCode)->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace
