// Snapshot and event-manager functions: argument checks, chunking, the
// snapshot queue, the event-manager cache and the classic exception test over
// the classic requests of codes 5, 8, 12, 13 and 14.
//
// Inside the protocol layer 1 means success and 2 a lost connection; these
// functions return 0 for success and pass every other code through. All state
// is process-wide and unguarded: one request at a time per process.
#include "api/functions/vqsn.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/base/apicodes.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/vqconfig.h"
#include "classes/vqcodes.h"
#include "platform/apiturn.h"

namespace {

constexpr int32_t queueslots = netsnapshotsperput;  // the queue fills one code-5 request
constexpr int32_t nodenamelen = 64;                 // currentnodename's limit

int32_t transferresult(int32_t r) { return r == vqnet::transferred ? 0 : r; }

bool fits16(int32_t status) { return std::abs(static_cast<int64_t>(status)) <= 32767; }

// ---- snapshot queue -------------------------------------------------------

struct SnapQueue {
  int32_t points[queueslots];
  float values[queueslots];
  int32_t statuses[queueslots];
  int32_t times[queueslots];
  int32_t top = 0;
  // The server the queued values were meant for.
  char node[nodenamelen + 1] = {};
  VQqueuepair pairs[queueslots];
  VQqueueresult result{0, 0, pairs};
};

SnapQueue& snapqueue() {
  static SnapQueue* q = new SnapQueue;
  return *q;
}

bool nodechanged(const char* node) {
  char now[nodenamelen + 1];
  currentnodename(now);
  return strcmpnocase(now, node) != 0;
}

// The queue's values were meant for another server: none of them is sent
// there. Each comes back failed with -80, last queued first.
VQqueueresult* dropqueue(SnapQueue& q) {
  q.result.status = vqapicode::serverchanged;
  q.result.count = 0;
  for (int32_t i = q.top - 1; i >= 0; --i) q.pairs[q.result.count++] = {q.points[i], vqapicode::serverchanged};
  q.top = 0;
  return &q.result;
}

// ---- event-manager cache --------------------------------------------------

struct EvmCache {
  int32_t points[netexceptionsperreply];
  float values[netexceptionsperreply];
  int32_t statuses[netexceptionsperreply];
  int32_t times[netexceptionsperreply];
  int32_t count = 0;  // exceptions still kept
  int32_t pos = 0;    // next slot to hand out
  char node[nodenamelen + 1] = {};
};

EvmCache& evmcache() {
  static EvmCache* c = new EvmCache;
  return *c;
}

// ---- exception reporting --------------------------------------------------

// A value with its status and VQ time.
struct Reading {
  float value;
  int32_t status;
  int32_t time;
};

// The classic exception test of a new value a against the last reported b.
// Decides only: the caller takes a into b once a's puts have succeeded.
bool exceptionreport(char type, const Reading& b, const Reading& a, float deviation, int32_t mintime, int32_t maxtime) {
  int64_t dt = int64_t(a.time) - b.time;
  if (dt >= maxtime) return true;
  if (type == 'D') return a.status != b.status;
  if ((b.status < 0) != (a.status < 0)) return true;
  if (dt < mintime) return false;
  if (type == 'R') {
    if (a.status != b.status) return true;
    if (a.status != 0) return false;
    return std::abs(a.value - b.value) > deviation;
  }
  if (b.status < 0 && b.status != a.status) return true;
  return double(std::abs(int64_t(a.status) - b.status)) > std::trunc(double(deviation));
}

// How the exception functions put their values: directly, or through the
// snapshot queue, keeping the failures of the first queue send.
struct Putter {
  bool queued = false;
  int32_t* failed = nullptr;
  VQqueuepair* pairs = nullptr;

  int32_t put(int32_t point, const Reading& r) {
    if (!queued) return vqsn_putsnapshot(point, r.value, r.status, r.time);
    VQqueueresult* q = vqsn_putsnapshotq(point, r.value, r.status, r.time);
    if (q->status != 0) return q->status;
    if (*failed == 0) {
      *failed = q->count;
      if (pairs && q->count > 0) std::memcpy(pairs, q->pairs, sizeof(VQqueuepair) * size_t(q->count));
    }
    return 0;
  }
};

// The exception steps for one point: b last reported, c last seen, a new.
// puts counts the values put.
int32_t sendexception(int32_t point, char type, Reading& b, Reading& c, Reading a, float deviation, int32_t mintime,
                      int32_t maxtime, int32_t* puts, Putter& putter) {
  *puts = 0;
  if (a.time == 0) a.time = fastservertime();
  if (a.time < c.time) {
    // Older than the last value seen: put at once, remember nothing.
    int32_t r = putter.put(point, a);
    if (r == 0) *puts = 1;
    return r;
  }
  int32_t reportedtime = b.time;
  if (exceptionreport(type, b, a, deviation, mintime, maxtime)) {
    if (c.time > reportedtime) {
      if (int32_t r = putter.put(point, c)) return r;
      *puts = 1;
    }
    if (int32_t r = putter.put(point, a)) return r;
    ++*puts;
    b = a;
  }
  c = a;
  return 0;
}

Reading excnew(const VQexcstruc& x) { return {x.newvalue, x.newstatus, x.newtime}; }
Reading excreported(const VQexcstruc& x) { return {x.reportedvalue, x.reportedstatus, x.reportedtime}; }
Reading excseen(const VQexcstruc& x) { return {x.seenvalue, x.seenstatus, x.seentime}; }

int32_t sendexcstruc(int32_t point, char type, VQexcstruc* x, int32_t* puts, Putter& putter) {
  if (x == nullptr) return vqcode::badpointer;
  if (oldstatusformat() && !(fits16(x->newstatus) && fits16(x->reportedstatus) && fits16(x->seenstatus)))
    return vqapicode::statustoowide;
  Reading b = excreported(*x), c = excseen(*x);
  int32_t r = sendexception(point, type, b, c, excnew(*x), x->excdeviation, x->excmintime, x->excmaxtime, puts, putter);
  x->reportedvalue = b.value;
  x->reportedstatus = b.status;
  x->reportedtime = b.time;
  x->seenvalue = c.value;
  x->seenstatus = c.status;
  x->seentime = c.time;
  return r;
}

// The flat forms: 16-bit statuses widened with their sign for the test and
// written back as 16 bits.
int32_t sendflat(int32_t point, char type, float* bv, int16_t* bs, int32_t* bt, float* cv, int16_t* cs, int32_t* ct,
                 float av, int16_t as, int32_t at, float deviation, int16_t mintime, int16_t maxtime, int32_t* puts,
                 Putter& putter) {
  if (!bv || !bs || !bt || !cv || !cs || !ct || !puts) return vqcode::badpointer;
  Reading b{*bv, *bs, *bt}, c{*cv, *cs, *ct};
  int32_t r = sendexception(point, type, b, c, {av, as, at}, deviation, mintime, maxtime, puts, putter);
  *bv = b.value;
  *bs = static_cast<int16_t>(b.status);
  *bt = b.time;
  *cv = c.value;
  *cs = static_cast<int16_t>(c.status);
  *ct = c.time;
  return r;
}

}  // namespace

// ---- reading ----------------------------------------------------------------

VQ_EXPORT int32_t vqsn_getsnapshot(int32_t point, float* value, int32_t* status, int32_t* time) {
  const vqplat::apiturn turn;
  if (!value || !status || !time) return vqcode::badpointer;
  float v = 0;
  int32_t s = 0, t = 0, error = 0;
  int32_t r = netgetsnapshot(point, &v, &s, &t, &error);
  if (r != vqnet::transferred) return r;
  *value = v;
  *status = s;
  *time = t;
  return error;
}

VQ_EXPORT int32_t vqsn_getsnapshots(const int32_t* points, float* values, int32_t* statuses, int32_t* times,
                                    int32_t* errors, int32_t count) {
  const vqplat::apiturn turn;
  if (count <= 0) return 0;
  if (!points || !values || !statuses || !times || !errors) return vqcode::badpointer;
  int32_t result = 0;
  for (int32_t i = 0; i < count; i += netsnapshotsperget) {
    int32_t n = std::min(netsnapshotsperget, count - i);
    int32_t r = netgetsnapshots(points + i, values + i, statuses + i, times + i, errors + i, n);
    if (r != vqnet::transferred) {
      std::fill(errors + i, errors + i + n, r);
      result = r;
    }
  }
  return result;
}

// ---- writing ----------------------------------------------------------------

VQ_EXPORT int32_t vqsn_putsnapshot(int32_t point, float value, int32_t status, int32_t time) {
  const vqplat::apiturn turn;
  // The first connection before putsbuffered(); a failed one reads as an
  // old-format server, as oldstatusformat() takes it.
  bool old = firstconnection() != 0 || oldstatusformat();
  if (old && !fits16(status)) return vqapicode::statustoowide;
  if (putsbuffered()) return bufputvalue(point, value, status, time, 0);
  VQsnaprec rec{point, value, status, time};
  int32_t r = old ? netputsnapshots(1, &rec) : netputsnapshots32(1, &rec);
  if (r == vqnet::done) return rec.point;
  return transferresult(r);
}

VQ_EXPORT int32_t vqsn_putsnapshots(const int32_t* points, const float* values, const int32_t* statuses, int32_t* times,
                                    int32_t* errors, int32_t count) {
  const vqplat::apiturn turn;
  if (count <= 0) return 0;
  if (!points || !values || !statuses || !times || !errors) return vqcode::badpointer;
  int32_t result = 0;
  VQsnaprec recs[netsnapshotsperput];
  for (int32_t i = 0; i < count;) {
    bool old = firstconnection() != 0 || oldstatusformat();  // as in vqsn_putsnapshot
    int32_t n = std::min(count - i, old ? netsnapshotsperputold : netsnapshotsperput);
    if (putsbuffered()) {
      // Everything left goes to the buffer in one call, which gives the
      // caller's times of 0 the server-time estimate. The buffer marks the
      // items it could not store.
      int32_t r = bufputsnapshots(points + i, values + i, statuses + i, times + i, 0, count - i, errors + i);
      return r != 0 ? r : result;
    }
    for (int32_t k = 0; k < n; ++k) {
      int32_t s = statuses[i + k];
      if (old) s = fits16(s) ? static_cast<int16_t>(s) : -32768;
      recs[k] = {points[i + k], values[i + k], s, times[i + k]};
    }
    int32_t r = old ? netputsnapshots(n, recs) : netputsnapshots32(n, recs);
    if (r == vqnet::done) {
      for (int32_t k = 0; k < n; ++k) errors[i + k] = recs[k].point;
    } else {
      result = r;
      if (r > 0) std::fill(errors + i, errors + i + n, r);
    }
    i += n;
  }
  return result;
}

// ---- snapshot queue -----------------------------------------------------------

VQ_EXPORT VQqueueresult* vqsn_putsnapshotq(int32_t point, float value, int32_t status, int32_t time) {
  const vqplat::apiturn turn;
  SnapQueue& q = snapqueue();
  q.result.status = 0;
  q.result.count = 0;
  if (q.top > 0 && nodechanged(q.node)) dropqueue(q);
  q.points[q.top] = point;
  q.values[q.top] = value;
  q.statuses[q.top] = status;
  q.times[q.top] = time;
  ++q.top;
  // The limit is tested after the append, so a queue filled for a 32-bit
  // server flushes at the next put once the server turns 16-bit.
  int32_t limit = oldstatusformat() ? netsnapshotsperputold : netsnapshotsperput;
  if (q.top == 1) currentnodename(q.node);
  if (q.top >= limit) return vqsn_flushputsnapq();
  return &q.result;
}

VQ_EXPORT VQqueueresult* vqsn_flushputsnapq() {
  const vqplat::apiturn turn;
  SnapQueue& q = snapqueue();
  q.result.status = 0;
  q.result.count = 0;
  if (q.top == 0) return &q.result;
  if (nodechanged(q.node)) return dropqueue(q);
  int32_t errors[queueslots];
  int32_t r = vqsn_putsnapshots(q.points, q.values, q.statuses, q.times, errors, q.top);
  q.result.status = r;
  if (r == 0) {
    for (int32_t i = q.top - 1; i >= 0; --i)
      if (errors[i] != 0) q.pairs[q.result.count++] = {q.points[i], errors[i]};
  }
  q.top = 0;
  return &q.result;
}

// ---- event manager ------------------------------------------------------------

VQ_EXPORT int32_t vqsn_evmestablish(const int32_t* count, const int32_t* points) {
  const vqplat::apiturn turn;
  if (!count || (*count > 0 && !points)) return vqcode::badpointer;
  return transferresult(netevmestablish(*count, points));
}

VQ_EXPORT int32_t vqsn_evmdisestablish(int32_t* count, const int32_t* points) {
  const vqplat::apiturn turn;
  if (!count || (*count > 0 && !points)) return vqcode::badpointer;
  return transferresult(netevmdisestablish(count, points));
}

VQ_EXPORT int32_t vqsn_evmexceptions(int32_t* count, int32_t* points, float* values, int32_t* statuses,
                                     int32_t* times) {
  const vqplat::apiturn turn;
  if (!count) return vqcode::badpointer;
  EvmCache& c = evmcache();
  if (c.count > 0 && nodechanged(c.node)) {
    c.count = 0;
    *count = 0;
    return vqapicode::serverchanged;
  }
  if (*count < 1) return vqapicode::countbelowone;
  if (!points || !values || !statuses || !times) return vqcode::badpointer;
  int32_t result = 0, handed = 0;
  bool last = false;
  while (!last) {
    if (c.count == 0) {
      int32_t n = 0;
      int32_t r = netevmexceptions(&n, c.points, c.values, c.statuses, c.times);
      result = transferresult(r);
      c.pos = 0;
      // A failed refill gives no exceptions: nothing of an earlier reply is
      // handed out again.
      c.count = r == vqnet::transferred ? std::clamp(n, 0, netexceptionsperreply) : 0;
      currentnodename(c.node);
      // A short reply, or a failure (-77 the server's queue overflowed
      // among them), is the last pass.
      if (c.count < netexceptionsperreply || r != vqnet::transferred) last = true;
    }
    while (handed < *count && c.count > 0) {
      points[handed] = c.points[c.pos];
      values[handed] = c.values[c.pos];
      statuses[handed] = c.statuses[c.pos];
      times[handed] = c.times[c.pos];
      ++handed;
      ++c.pos;
      --c.count;
    }
    if (handed == *count) last = true;
  }
  *count = handed;
  return result;
}

// ---- exception reporting --------------------------------------------------------

VQ_EXPORT int32_t vqsn_sendexcepstruc(int32_t point, char type, VQexcstruc* exc, int32_t* puts) {
  const vqplat::apiturn turn;
  if (!puts) return vqcode::badpointer;
  Putter putter;
  return sendexcstruc(point, type, exc, puts, putter);
}

VQ_EXPORT int32_t vqsn_sendexcepstrucq(int32_t point, char type, VQexcstruc* exc, int32_t* puts, uint8_t queued,
                                       int32_t* failed, VQqueuepair* pairs) {
  const vqplat::apiturn turn;
  int32_t localputs = 0, localfailed = 0;
  if (!puts) puts = &localputs;
  if (!failed) failed = &localfailed;
  *puts = 0;
  *failed = 0;
  Putter putter;
  putter.queued = queued != 0;
  putter.failed = failed;
  putter.pairs = pairs;
  return sendexcstruc(point, type, exc, puts, putter);
}

VQ_EXPORT int32_t vqsn_sendexceptions(int32_t point, char type, float* reportedvalue, int16_t* reportedstatus,
                                      int32_t* reportedtime, float* seenvalue, int16_t* seenstatus, int32_t* seentime,
                                      float newvalue, int16_t newstatus, int32_t newtime, float deviation,
                                      int16_t mintime, int16_t maxtime, int32_t* puts) {
  const vqplat::apiturn turn;
  Putter putter;
  return sendflat(point, type, reportedvalue, reportedstatus, reportedtime, seenvalue, seenstatus, seentime, newvalue,
                  newstatus, newtime, deviation, mintime, maxtime, puts, putter);
}

VQ_EXPORT VQqueueresult* vqsn_sendexceptionq(int32_t point, char type, float* reportedvalue, int16_t* reportedstatus,
                                             int32_t* reportedtime, float* seenvalue, int16_t* seenstatus,
                                             int32_t* seentime, float newvalue, int16_t newstatus, int32_t newtime,
                                             float deviation, int16_t mintime, int16_t maxtime, int32_t* puts) {
  const vqplat::apiturn turn;
  SnapQueue& q = snapqueue();
  q.result.status = 0;
  q.result.count = 0;
  int32_t failed = 0;
  Putter putter;
  putter.queued = true;
  putter.failed = &failed;
  int32_t r = sendflat(point, type, reportedvalue, reportedstatus, reportedtime, seenvalue, seenstatus, seentime,
                       newvalue, newstatus, newtime, deviation, mintime, maxtime, puts, putter);
  if (r == vqcode::badpointer) q.result.status = r;
  return &q.result;
}
