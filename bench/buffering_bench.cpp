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
  int failures = 0;
  for (auto _ : state) {
    failures += b.lock() != 0;
    failures += b.putevent(in) != 0;
    failures += b.unlock() != 0;
    failures += b.getevent(out) != 0;
    benchmark::DoNotOptimize(out.point);
  }
  if (failures != 0) state.SkipWithError("a ring call failed");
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
  int failures = 0;
  for (auto _ : state) {
    failures += m.lock() == vqplat::mutexwait::failed;
    std::memcpy(ring, record, n);
    failures += m.unlock() != 0;
    failures += m.lock() == vqplat::mutexwait::failed;
    std::memcpy(record, ring, n);
    failures += m.unlock() != 0;
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
  if (failures != 0) state.SkipWithError("a mutex call failed");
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
        if (w.lock() != 0) _exit(1);
        bool stop = w.header()->shutdown != 0;
        bool full = !stop && w.putevent(e) != 0;
        if (w.unlock() != 0) _exit(1);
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
  // The writers stop at the word; without the lock they see it all the same.
  const bool locked = b.lock() == 0;
  b.header()->shutdown = 1;
  if (locked) (void)b.unlock();  // ours: the release cannot fail
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoWritersOneReader)->UseRealTime();

}  // namespace
