// The shared ring buffer: putevent plus getevent of a Float32 point event
// under its named mutex, against the physical floor (the same record copied
// in and out under an uncontended process-shared mutex, locked once for each
// copy as the put and the get are), and the per-event time of one reader
// while two writer processes put as fast as they can.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "buffering/vqmembuf.h"
#include "platform/shm.h"

namespace {

VQsrcptevent floatevent() { return VQsrcptevent(VQvalue(1.25f, VQvaluestatus()), VQtimestamp(1.0e9), 1234, 0); }

void BM_RingPutGetFloat32(benchmark::State& state) {
  VQmembuf b;
  if (b.create(32768, "BENCHBUF1", "BENCHBUF1MUTEX") != 0) {
    state.SkipWithError("cannot create the ring buffer");
    return;
  }
  VQsrcptevent in = floatevent(), out;
  for (auto _ : state) {
    b.lock();
    b.putevent(in);
    b.unlock();
    b.getevent(out);
    benchmark::DoNotOptimize(out.point);
  }
}
BENCHMARK(BM_RingPutGetFloat32);

void BM_MutexMemcpyFloor(benchmark::State& state) {
  vqplat::sharedsegment seg;
  vqplat::namedmutex m;
  if (seg.create("BENCHFLOOR", 32768) != 0 || m.create("BENCHFLOORMUTEX") != 0) {
    state.SkipWithError("cannot create the floor's segment");
    return;
  }
  unsigned char record[32];
  const size_t n = recordlength(floatevent());
  std::memset(record, 7, sizeof record);
  unsigned char* ring = static_cast<unsigned char*>(seg.address()) + 36;
  for (auto _ : state) {
    m.lock();
    std::memcpy(ring, record, n);
    m.unlock();
    m.lock();
    std::memcpy(record, ring, n);
    m.unlock();
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexMemcpyFloor);

// One iteration is one event read while two writer processes keep the
// buffer fed; the primary header's shutdown field tells them to stop.
void BM_TwoWritersOneReader(benchmark::State& state) {
  VQmembuf b;
  if (b.create(32768, "BENCHBUF2", "BENCHBUF2MUTEX") != 0) {
    state.SkipWithError("cannot create the ring buffer");
    return;
  }
  pid_t kids[2];
  for (pid_t& k : kids) {
    k = fork();
    if (k == 0) {
      VQmembuf w;
      if (w.open(32768, "BENCHBUF2", "BENCHBUF2MUTEX") != 0) _exit(1);
      VQsrcptevent e = floatevent();
      for (;;) {
        w.lock();
        bool stop = w.header()->shutdown != 0;
        bool full = !stop && w.putevent(e) != 0;
        w.unlock();
        if (stop) _exit(0);
        // A full buffer: let the reader in rather than spin on the mutex.
        if (full) std::this_thread::yield();
      }
    }
  }
  VQsrcptevent out;
  for (auto _ : state) {
    while (b.getevent(out) != 0) {
    }
    benchmark::DoNotOptimize(out.point);
  }
  b.lock();
  b.header()->shutdown = 1;
  b.unlock();
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoWritersOneReader)->UseRealTime();

}  // namespace
