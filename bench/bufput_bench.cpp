// A buffered vqsn_putsnapshot of one Float32 value against an unbuffered one
// to the minimal loopback responder, against the ring buffer's floor (the
// same record put into a ring of the same size under its named mutex), and
// against an in-memory producer queue's enqueue of the same record (alone,
// and with the queue's consumer running beside it).
// And the writes of an outage: 100,000 buffered puts with the buffer server
// disconnected, through the primary, the secondary and APIBUF.DAT, against
// as many puts into the primary alone.
//
// The buffered put runs with buffering on for the process, the shared
// buffers made under the default names and sizes as the buffer server makes
// them, and the buffer server reporting its connection, so every put lands
// in the primary. The primary, and the floor's ring, are emptied outside the
// timing every `drainevery` puts: neither ever fills (a full primary would
// switch the buffers to dual mode and measure another path).
//
// The puts run in a process of their own. Buffering is decided at a
// process's first connection, and the first server a process connects to
// stays its home node for life, so they cannot share a process with
// benchmarks that connect to servers of their own: the runner runs them
// apart from the others (the floors with them, so that the figures compared
// come from one run), in a machine root of their own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "bench/runner.h"
#include "bench/netresponder.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqfilebuf.h"
#include "buffering/vqmembuf.h"
#include "platform/shm.h"

namespace {

constexpr int drainevery = 500;  // puts of one Float32 record fit a 32 KB ring twice over
constexpr int32_t point = 1234;
constexpr int32_t vqtime = 900000000;  // not 0: no server time estimate is asked

// Changes a ring's header under its lock: false when the lock cannot be had.
template <class F>
bool underlock(VQmembuf& ring, F change) {
  if (ring.lock() != 0) return false;
  change(*ring.header());
  (void)ring.unlock();  // ours: the release cannot fail
  return true;
}

// The buffer server's side of the session: the three shared objects, made
// before the process's first connection, and the responder as home server.
struct Session {
  vqbench::Responder responder;
  VQbufinisettings settings;  // the defaults: the names and sizes a buffer server uses
  VQmembuf primary, secondary;
  VQfilebuf file;
  const char* error = nullptr;

  Session() {
    vqbench::writeclientconfig(responder.port());
    const char* root = std::getenv("VQ_SYSROOT");
    std::ofstream(std::string(root ? root : "/tmp/vqbench") + "/drive_c/VQPC/dat/vqclient.ini")
        << "[APIBUFFER]\r\nBUFFERING=1\r\n";
    file.setname("APIBUF.DAT");
    if (primary.create(settings.buf1size, settings.buf1name, settings.buf1mutexname) != 0 ||
        secondary.create(settings.buf2size, settings.buf2name, settings.buf2mutexname) != 0 ||
        file.create(VQFILEBUFHEADER, settings.filebufname, settings.filemutexname) != 0) {
      error = "cannot create the shared buffers";
      return;
    }
    // The buffer server is connected.
    if (!underlock(primary, [](VQmembufheader& h) { h.flags |= 2; })) {
      error = "cannot lock the primary";
    } else if (vqut_connect("bench") != 0) {
      error = "vqut_connect failed";
    } else if (!bufferingactive()) {
      error = "buffering is off: another benchmark made this process's first connection";
    }
  }
};

Session& session() {
  static Session* s = new Session;  // lives to the end: the client keeps the buffers mapped
  return *s;
}

// Empties the primary outside the timing every drainevery iterations.
void drainsometimes(benchmark::State& state, int& n, VQmembuf& ring) {
  if (++n < drainevery) return;
  n = 0;
  state.PauseTiming();
  if (ring.reset() != 0) state.SkipWithError("cannot empty the ring");
  state.ResumeTiming();
}

void bufferedput(benchmark::State& state) {
  Session& s = session();
  if (s.error) {
    state.SkipWithError(s.error);
    return;
  }
  vqut_setbuffering(1);
  if (s.primary.reset() != 0) {
    state.SkipWithError("cannot empty the primary");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    if (vqsn_putsnapshot(point, 1.25f, 0, vqtime) != 0) {
      state.SkipWithError("buffered vqsn_putsnapshot failed");
      break;
    }
    drainsometimes(state, n, s.primary);
  }
  // Nothing may have gone past the primary, nor to the server.
  if (s.primary.header()->mode != 0 || s.secondary.header()->count != 0) state.SkipWithError("a put left the primary");
}

void unbufferedput(benchmark::State& state) {
  Session& s = session();
  if (s.error) {
    state.SkipWithError(s.error);
    return;
  }
  vqut_setbuffering(0);
  const int32_t before = s.primary.header()->count;
  for (auto _ : state) {
    if (vqsn_putsnapshot(point, 1.25f, 0, vqtime) != 0) {
      state.SkipWithError("vqsn_putsnapshot to the responder failed");
      break;
    }
  }
  if (s.primary.header()->count != before) state.SkipWithError("an unbuffered put was buffered");
}

// The record the buffered put stores: a VQ2 value, status 0, the VQ time
// with fraction 0.
VQsrcptevent floorrecord() {
  VQvalue v;
  VQtimestamp t;
  // Both are constants in range: neither can fail.
  (void)v.setvq2(1.25f, 0);
  (void)t.setvqtime(vqtime, 0.0, false);
  return VQsrcptevent(v, t, point, 0);
}

// The floor: that record put into a ring of the primary's size under its
// named mutex.
void ringput(benchmark::State& state) {
  VQbufinisettings settings;
  VQmembuf ring;
  if (ring.create(settings.buf1size, "BENCHPUTFLOOR", "BENCHPUTFLOORMUTEX") != 0) {
    state.SkipWithError("cannot create the ring buffer");
    return;
  }
  const VQsrcptevent event = floorrecord();
  int n = 0;
  for (auto _ : state) {
    const VQstatus l = ring.lock();
    VQstatus r = ring.putevent(event);
    const VQstatus u = ring.unlock();
    if (l != 0 || r != 0 || u != 0) {
      state.SkipWithError("the ring filled");
      break;
    }
    drainsometimes(state, n, ring);
  }
}

// ---- the in-memory producer queue ---------------------------------------------

// The usual store-and-forward queue of an application that keeps what it has
// not sent in memory, and loses all of it when it dies: each put allocates a
// message holding a copy of the record, appends it to the queue under a
// mutex and signals the consumer through a condition variable; the consumer
// takes everything queued at once.
class Memqueue {
 public:
  struct message {
    VQsrcptevent record;
  };

  void put(const VQsrcptevent& record) {
    auto m = std::make_unique<message>(message{record});
    {
      const std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(m));
    }
    ready_.notify_one();
  }

  // The consumer's side: waits for messages and takes them all.
  std::deque<std::unique_ptr<message>> take() {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return !queue_.empty(); });
    std::deque<std::unique_ptr<message>> out;
    out.swap(queue_);
    return out;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<message>> queue_;
};

// The second floor: the same record put into the in-memory queue. The
// consumer's work (taking the messages and freeing them) is done outside the
// timing every drainevery puts, as the primary is emptied for the buffered
// put: the figure is the producer's enqueue alone, with no consumer asleep
// to wake and none taking the lock.
void memqueueput(benchmark::State& state) {
  const VQsrcptevent event = floorrecord();
  Memqueue queue;
  int n = 0;
  for (auto _ : state) {
    queue.put(event);
    if (++n < drainevery) continue;
    n = 0;
    state.PauseTiming();
    if (queue.take().size() != static_cast<size_t>(drainevery)) state.SkipWithError("the queue lost a message");
    state.ResumeTiming();
  }
}

// The same queue in use: its consumer thread runs beside the producer,
// taking and freeing what is queued as it comes, so puts meet the consumer
// asleep (to be woken) or holding the lock.
void memqueueconsumedput(benchmark::State& state) {
  const VQsrcptevent event = floorrecord();
  Memqueue queue;
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (!stop.load()) (void)queue.take();
  });
  for (auto _ : state) queue.put(event);
  stop.store(true);
  queue.put(event);  // wakes the consumer for its last look
  consumer.join();
}

// ---- the writes of an outage -------------------------------------------------

constexpr int32_t outagewrites = 100000;

// Empties the rings and the buffer file and sets the mode back to 0, as the
// buffer server would once it had delivered everything.
bool emptyall(Session& s) {
  if (s.primary.reset() != 0 || s.secondary.reset() != 0 || s.file.resetfile() != 0) return false;
  auto single = [](VQmembufheader& h) { h.mode = 0; };
  return underlock(s.primary, single) && underlock(s.secondary, single);
}

// 100,000 buffered puts with the buffer server disconnected and nothing
// drained: the first ones fill the primary, the next the secondary, and every
// time the secondary is full it is moved into APIBUF.DAT. One iteration is
// all of them, from empty buffers.
void outageputs(benchmark::State& state) {
  Session& s = session();
  if (s.error) {
    state.SkipWithError(s.error);
    return;
  }
  vqut_setbuffering(1);
  // The buffer server lost its connection.
  if (!underlock(s.primary, [](VQmembufheader& h) { h.flags &= ~2; })) {
    state.SkipWithError("cannot lock the primary");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!emptyall(s)) {
      state.SkipWithError("cannot empty the buffers");
      break;
    }
    state.ResumeTiming();
    for (int32_t i = 0; i < outagewrites; ++i) {
      if (vqsn_putsnapshot(point, 1.25f, 0, vqtime + i) != 0) {
        state.SkipWithError("buffered vqsn_putsnapshot failed");
        break;
      }
    }
    state.PauseTiming();
    if (s.file.loadheader() != 0) state.SkipWithError("cannot load the file header");
    const int32_t held = s.primary.header()->count + s.secondary.header()->count + s.file.header()->count;
    if (s.primary.header()->mode != 2 || held != outagewrites)
      state.SkipWithError("the writes did not all reach the file path");
    state.ResumeTiming();
  }
  if (!emptyall(s) || !underlock(s.primary, [](VQmembufheader& h) { h.flags |= 2; }))
    state.SkipWithError("cannot reset the buffers");
}

// The floor: as many buffered puts into the primary alone (the primary
// emptied outside the timing every drainevery puts).
void primaryputs(benchmark::State& state) {
  Session& s = session();
  if (s.error) {
    state.SkipWithError(s.error);
    return;
  }
  vqut_setbuffering(1);
  if (!emptyall(s)) {
    state.SkipWithError("cannot empty the buffers");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < outagewrites; ++i) {
      if (vqsn_putsnapshot(point, 1.25f, 0, vqtime + i) != 0) {
        state.SkipWithError("buffered vqsn_putsnapshot failed");
        break;
      }
      drainsometimes(state, n, s.primary);
    }
  }
  if (s.primary.header()->mode != 0 || s.secondary.header()->count != 0) state.SkipWithError("a put left the primary");
}

// ---- the run in a process of their own --------------------------------------

constexpr const char* buffered = "BM_BufferedPutSnapshotFloat32";
constexpr const char* unbuffered = "BM_UnbufferedPutSnapshotFloat32";
constexpr const char* ringfloor = "BM_RingPutFloat32";
constexpr const char* memqueuefloor = "BM_MemqueuePutFloat32";
constexpr const char* memqueueconsumed = "BM_MemqueueConsumedPutFloat32";
constexpr const char* outage = "BM_OutagePutSnapshots100000";
constexpr const char* primaryonly = "BM_PrimaryPutSnapshots100000";

const bool registered = vqbench::ownprocess("bufput", {{buffered, bufferedput},
                                                       {unbuffered, unbufferedput},
                                                       {ringfloor, ringput},
                                                       {memqueuefloor, memqueueput},
                                                       {memqueueconsumed, memqueueconsumedput},
                                                       {outage, outageputs},
                                                       {primaryonly, primaryputs}});

}  // namespace
