// Point events through their stream form (the form of every buffered record)
// against copying the same bytes: passivate into a memory block and activate
// back, against memcpy into the block and back out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "classes/vqevent.h"

namespace {

// A stream buffer over a fixed block, rewound for every round, as the
// buffers stream records over their shared memory.
class blockbuf : public std::streambuf {
 public:
  blockbuf(char* p, size_t n) : p_(p), n_(n) { rewind(); }
  void rewind() {
    setp(p_, p_ + n_);
    setg(p_, p_, p_ + n_);
  }

 private:
  char* p_;
  size_t n_;
};

VQptevent float32event() { return VQptevent(VQvalue(12.5f, vqgoodstatus), VQtimestamp(1.7e9 + 0.5), 4711); }

VQptevent string64event() {
  std::string text(64, 'q');
  return VQptevent(VQvalue(VQstring(text.c_str()), vqgoodstatus), VQtimestamp(1.7e9 + 0.5), 4711);
}

void roundtrip(benchmark::State& state, const VQptevent& e) {
  char block[256];
  blockbuf buf(block, sizeof block);
  std::ostream os(&buf);
  std::istream is(&buf);
  VQptevent back;
  int failures = 0;
  for (auto _ : state) {
    buf.rewind();
    failures += e.passivate(os) != 0;
    failures += back.activate(is) != 0;
    benchmark::DoNotOptimize(back.point);
    benchmark::ClobberMemory();
  }
  if (failures != 0 || !(back == e)) state.SkipWithError("round trip changed the event");
}

void copy(benchmark::State& state, size_t n) {
  char src[256], block[256], dst[256];
  std::memset(src, 1, sizeof src);
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    std::memcpy(block, src, n);
    benchmark::ClobberMemory();
    std::memcpy(dst, block, n);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
}

void BM_PteventFloat32RoundTrip(benchmark::State& state) { roundtrip(state, float32event()); }
void BM_PteventFloat32Memcpy(benchmark::State& state) { copy(state, float32event().streamsize()); }
void BM_PteventString64RoundTrip(benchmark::State& state) { roundtrip(state, string64event()); }
void BM_PteventString64Memcpy(benchmark::State& state) { copy(state, string64event().streamsize()); }

}  // namespace

BENCHMARK(BM_PteventFloat32RoundTrip);
BENCHMARK(BM_PteventFloat32Memcpy);
BENCHMARK(BM_PteventString64RoundTrip);
BENCHMARK(BM_PteventString64Memcpy);
