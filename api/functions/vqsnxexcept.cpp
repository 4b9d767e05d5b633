// The client-side exception test of the typed functions: vqsn_sendexceptionsx
// and its one-point forms vqsn_sendexceptionqx and vqsn_sendexceptqx
// (VARIANT values), and the queued typed snapshot puts vqsn_putsnapshotqx and
// vqsn_flushputsnapqx.
//
// The extended snapshot queue is process-wide: 192 events, flushed at the
// limit (192 on servers of major version 3 and above, 36 below) or once
// the estimated sizes of its events reach 4052 bytes. It remembers the
// node it was filled for: after a change of node its events are given back
// as failed pairs with -80 instead of being sent with another server's point
// numbers. One call at a time per process.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/base/apicodes.h"
#include "api/functions/vqsnx.h"
#include "api/functions/vqtminternal.h"
#include "api/functions/vqut.h"
#include "api/functions/vqxsend.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netresult.h"
#include "classes/vqcodes.h"
#include "classes/vqstring.h"
#include "platform/apiturn.h"

namespace {

constexpr int32_t kSlots = 192;
constexpr int32_t kOldLimit = 36;
constexpr int32_t kSizeLimit = 4052;

bool isfailure(int32_t code) { return code != 0 && code > vqcode::warning; }

bool isinteger(int32_t type) { return (type >= 1 && type <= 3) || (type >= 5 && type <= 8); }

bool isreal(int32_t type) { return type == VQ_FLOAT16 || type == VQ_FLOAT32 || type == VQ_FLOAT64; }

struct Queue {
  std::vector<VQptevent> slots = std::vector<VQptevent>(kSlots);
  int32_t count = 0;
  int32_t size = 0;
  bool queuemode = false;
  int32_t status = 0;
  int32_t failed = 0;
  int32_t* pairs = nullptr;
  std::string node;  // the node the queued events are for
};

Queue& queue() {
  static Queue* q = new Queue;
  return *q;
}

std::string nodename() {
  const VQnode* n = currentnode();
  return n != nullptr ? n->name : std::string();
}

int32_t queuelimit() { return vqx::servergate().extended() ? kSlots : kOldLimit; }

// The estimated size of a queued event.
int32_t xeventsize(const VQvalue& v) {
  const int32_t t = v.type();
  if (t == VQ_INT16) return 23;
  if (t == VQ_DIGITAL) return 17;
  if (t == VQ_BLOB || t == VQ_TIMESTAMP || t == VQ_STRING) return static_cast<int32_t>(v.streamsize());
  if (isinteger(t) || t == VQ_FLOAT16 || t == VQ_FLOAT32) return 21;
  return 25;
}

int32_t flush(int32_t* failed, int32_t* pairs) {
  Queue& q = queue();
  q.status = 0;
  q.failed = 0;
  int32_t* out = pairs != nullptr ? pairs : q.pairs;
  if (out == nullptr) return vqcode::badpointer;
  if (q.count > 0) {
    int32_t statuses[kSlots];
    if (q.node != nodename()) {
      for (int32_t k = 0; k < q.count; ++k) statuses[k] = vqapicode::serverchanged;
      q.status = vqcode::warning;
    } else {
      q.status = vqut_sendevents(q.count, 2, q.slots.data(), statuses);
    }
    if (q.status == 0 || q.status == vqcode::warning) {
      for (int32_t k = q.count - 1; k >= 0; --k) {
        if (statuses[k] == 0) continue;
        out[2 * q.failed] = q.slots[static_cast<size_t>(k)].point;
        out[2 * q.failed + 1] = statuses[k];
        ++q.failed;
      }
    }
    q.count = 0;
    q.size = 0;
  }
  if (failed != nullptr) *failed = q.failed;
  return q.status;
}

// A queue at (or, after the limit dropped, above) its limit is flushed
// before a new event goes in; a queue that cannot be flushed takes none.
int32_t makeroom(int32_t* failed, int32_t* pairs) {
  Queue& q = queue();
  if (q.count < queuelimit() && q.count < kSlots) return 0;
  const int32_t r = flush(failed, pairs);
  return r == vqcode::badpointer ? r : 0;
}

void enqueue(const VQptevent& e) {
  Queue& q = queue();
  if (q.count == 0) q.node = nodename();
  q.slots[static_cast<size_t>(q.count)] = e;
  ++q.count;
  q.size += xeventsize(e.value);
}

bool queuefull() {
  const Queue& q = queue();
  return q.count >= queuelimit() || q.size >= kSizeLimit;
}

// ---- building and comparing events ----------------------------------------------

uint32_t absolute(int32_t s) { return static_cast<uint32_t>(std::llabs(static_cast<int64_t>(s))); }

// Code and set of a classic status: bits 0-13 and 16-29 of its magnitude.
VQvaluestatus statusof(int32_t classic, int16_t flags) {
  const uint32_t a = absolute(classic);
  VQvaluestatus st(a % 16384, (a >> 16) & 0x3FFF);
  st.setflags((flags & vqx::kflagannotated) != 0, (flags & vqx::kflagquestionable) != 0,
              (flags & vqx::kflagsubstituted) != 0);
  return st;
}

// The record's C string, never read past its byte count.
VQstring textof(const VQxvaluerec& rec) {
  const char* b = static_cast<const char*>(rec.bvalue);
  return VQstring(b, static_cast<uint32_t>(strnlen(b, rec.bsize)));
}

int32_t recordtoevent(VQxvaluerec& rec, const VQtimestamp& time, int32_t point, VQptevent& e) {
  e.time = time;
  e.point = point;
  const VQvaluestatus st = statusof(rec.status, rec.flags);
  const int32_t t = rec.valuetype;
  const bool buffer = rec.bvalue != nullptr;
  VQvalue& v = e.value;
  if (rec.status < 0) {
    v = VQvalue(st);
    return 0;
  }
  if (t == VQ_DIGITAL) {
    if (rec.status != 0) {
      v = VQvalue(0.0f, st);
      return v.setvq2(0.0f, rec.status);
    }
    if (buffer && rec.bsize > 0) return v.settypestring(VQ_STRING, textof(rec), st);
    v = VQvalue(0.0f, st);
    return v.setvq2(0.0f, 0);
  }
  if (isinteger(t)) {
    if (!buffer) return v.settypeint(t, rec.ivalue, st);
    const VQstring text = textof(rec);
    int n = 0;
    if (text.tobool(n) == 0) {
      rec.ivalue = n;
      return v.settypeint(t, n, st);
    }
    double x = 0;
    int fits = 0;
    if (text.todouble(x, fits) == 0) {
      rec.dvalue = x;
      return v.settypedouble(t, x, st);
    }
    return v.settypestring(t, text, st);
  }
  if (isreal(t) || t == VQ_TIMESTAMP) {
    if (buffer) return v.settypestring(t, textof(rec), st);
    return v.settypedouble(t, rec.dvalue, st);
  }
  if (t == VQ_VQ2) {
    if (!buffer) {
      v = VQvalue(0.0f, st);
      return v.setvq2(static_cast<float>(rec.dvalue), rec.status);
    }
    double x = 0;
    int fits = 0;
    const int32_t r = textof(rec).todouble(x, fits);
    v = VQvalue(0.0f, st);
    return r == 0 ? v.setvq2(static_cast<float>(x), 0) : v.setvq2(0.0f, r);
  }
  if (t == VQ_BLOB || t == VQ_STRING) {
    if (!buffer) return v.settypestatus(t, st);
    const VQstring text = textof(rec);
    return v.settypebytes(t, text.text(), text.length(), st);
  }
  return vqcode::typenotallowed;
}

// Code and set of a value for the test: a VQ2's pair status stands for them.
VQvaluestatus teststatus(const VQvalue& v) {
  VQvaluestatus st = v.status();
  if (v.type() == VQ_VQ2) {
    float f = 0;
    int32_t s = 0;
    (void)v.getvq2(f, s);  // a VQ2 value: its read cannot fail
    const uint32_t a = absolute(s);
    (void)st.setstatus(a % 16384, (a >> 16) & 0x3FFF);  // both 14 bits: in range
  }
  return st;
}

bool xexceptiontest(const VQptevent& now, const VQptevent& last, double dt, double mintime, double maxtime,
                    double deviation) {
  const VQvaluestatus a = teststatus(now.value), b = teststatus(last.value);
  if (dt >= maxtime) return true;
  if (a.code() != b.code() || a.set() != b.set() || a.q() != b.q()) return true;
  if (dt < mintime) return false;
  if (a.code() != 0 && a.set() == 0) return false;
  const int32_t t = now.value.type();
  VQvaluestatus scratch;
  if (isinteger(t)) {
    int32_t x = 0, y = 0;
    // Integer types are read as they are: no conversion that could fail.
    (void)now.value.getint32(x, scratch);
    (void)last.value.getint32(y, scratch);
    const int64_t d = static_cast<int64_t>(x) - y;
    return static_cast<double>(d < 0 ? -d : d) > std::trunc(deviation);
  }
  if (isreal(t) || t == VQ_TIMESTAMP) {
    double x = 0, y = 0;
    // Real types and times are read as they are: no conversion that could fail.
    (void)now.value.getdouble(x, scratch);
    (void)last.value.getdouble(y, scratch);
    return std::fabs(x - y) > deviation;
  }
  if (t == VQ_VQ2) {
    float x = 0, y = 0;
    int32_t s = 0;
    (void)now.value.getvq2(x, s);  // VQ2 values: their reads cannot fail
    (void)last.value.getvq2(y, s);
    return std::fabs(static_cast<double>(x) - y) > deviation;
  }
  if (t == VQ_BLOB || t == VQ_STRING) return now.value.compare(last.value) != 0;
  return false;
}

double utcof(const VQtimestamp& t) {
  double s = 0;
  (void)t.getutc(s);  // a time always has its UTC seconds
  return s;
}

// A history record the caller did not have: value 0, no buffer, type 0,
// time 0. The caller frees it (with free).
VQxvaluerec* newrecord() { return static_cast<VQxvaluerec*>(std::calloc(1, sizeof(VQxvaluerec))); }

// Takes the event's value into the record; a record with a byte buffer
// keeps its size as its byte count.
int32_t takevalue(const VQptevent& e, VQxvaluerec* rec) {
  const uint32_t size = rec->bsize;
  const int32_t r = vqx::capturevalue(e, rec, true);
  if (rec->bvalue != nullptr) rec->bsize = size;
  return r;
}

// The new value's time: the record's, or the current time when that is not
// after 1970-01-01 00:00:00 or cannot be set.
VQtimestamp newtime(const VQxvaluerec& now) {
  VQtimestamp t;
  const int32_t r = fromtimestruct(t, now.timestamp);
  // The time is set; only the zone year refresh may fail.
  if (isfailure(r) || utcof(t) <= 0) (void)t.setcurrent(false);
  return t;
}

// The exception test of the new event against the last reported record: a
// record never reported is an empty event of time 0, and one that does not
// build is reported over. trep gets the last reported time.
bool reportable(const VQxexcrec& x, int32_t point, const VQptevent& e1, const VQtimestamp& tnew, VQtimestamp& trep) {
  VQxvaluerec& rep = *x.lastreported;
  VQptevent e3;
  if (rep.valuetype != 0) {
    (void)fromtimestruct(trep, rep.timestamp);  // a time that cannot be set stays 0: reported long ago
    if (isfailure(recordtoevent(rep, trep, point, e3))) return true;
  }
  return xexceptiontest(e1, e3, utcof(tnew) - utcof(trep), x.mintime, x.maxtime, x.deviation);
}

// One call of vqsn_sendexceptionsx: the events it sends go into the queue
// (queue mode) or are collected for one send after the last point; the
// result and the points' errors so far.
class VQexceptionsend {
 public:
  explicit VQexceptionsend(int32_t* errors) : queued_(queue().queuemode), errors_(errors) {}

  // Room for the events of count points when they are collected: false
  // when memory runs out.
  bool reserve(int32_t count) {
    if (queued_) return true;
    try {
      events_.reserve(2 * static_cast<size_t>(count));
      owner_.reserve(2 * static_cast<size_t>(count));
      isnew_.reserve(2 * static_cast<size_t>(count));
      pending_.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // One point: its new event built and sent when it is older than the last
  // seen one, else tested and reported, and the last seen record brought up
  // to date. vqcode::newfailed when a history record cannot be allocated
  // (the call ends there), else 0.
  int32_t point(int32_t i, int32_t number, VQxexcrec* x) {
    errors_[i] = 0;
    if (x == nullptr || x->newvalue == nullptr) {
      pointerror(i, vqcode::badpointer);
      return 0;
    }
    const VQtimestamp tnew = newtime(*x->newvalue);
    VQptevent e1;
    const int32_t r = recordtoevent(*x->newvalue, tnew, number, e1);
    if (isfailure(r)) {
      pointerror(i, r);
      return 0;
    }
    if (x->lastseen == nullptr && (x->lastseen = newrecord()) == nullptr) return vqcode::newfailed;
    VQtimestamp tseen;
    (void)fromtimestruct(tseen, x->lastseen->timestamp);  // a time that cannot be set stays 0, before any new one
    if (utcof(tnew) < utcof(tseen)) {
      send(e1, i, true);
      return 0;
    }
    if (x->lastreported == nullptr && (x->lastreported = newrecord()) == nullptr) return vqcode::newfailed;
    VQtimestamp trep;
    if (reportable(*x, number, e1, tnew, trep)) report(i, number, *x, e1, tseen, trep);
    const int32_t cr = takevalue(e1, x->lastseen);
    if (cr != 0) pointerror(i, cr);
    return 0;
  }

  // After the last point: in queue mode (or with nothing collected) the
  // events queued and the result, which a failed flush replaces; else the
  // collected events sent.
  int32_t finish(int32_t count, VQxexcrec** records, int32_t* nevents) {
    if (!queued_ && !events_.empty()) return sendcollected(count, records, nevents);
    *nevents = sent_;
    if (flushfailure_ != 0) result_ = flushfailure_;
    return result_;
  }

 private:
  // A point's failure: its error when it has none yet, and the result when
  // it is still 0.
  void pointerror(int32_t i, int32_t code) {
    if (errors_[i] == 0) errors_[i] = code;
    if (result_ == 0) result_ = code;
  }

  // The new event reported: the last seen one first, when it is newer than
  // the last reported one and builds. The last reported record takes the
  // new value at once in queue mode, else once the server took it.
  void report(int32_t i, int32_t number, VQxexcrec& x, const VQptevent& e1, const VQtimestamp& tseen,
              const VQtimestamp& trep) {
    VQxvaluerec& seen = *x.lastseen;
    if (utcof(tseen) > utcof(trep) && seen.valuetype != 0) {
      VQptevent e2;
      if (!isfailure(recordtoevent(seen, tseen, number, e2))) send(e2, i, false);
    }
    send(e1, i, true);
    if (!queued_) {
      pending_.emplace_back(i, e1);
      return;
    }
    const int32_t r = takevalue(e1, x.lastreported);
    if (r != 0) pointerror(i, r);
  }

  // An event of point i sent: queued (flushed at the queue's limit, or for
  // a new event at the size limit), or collected.
  void send(const VQptevent& e, int32_t i, bool first) {
    ++sent_;
    if (!queued_) {
      events_.push_back(e);
      owner_.push_back(i);
      isnew_.push_back(first);
      return;
    }
    Queue& q = queue();
    int32_t r = makeroom(nullptr, nullptr);
    if (r == 0) {
      enqueue(e);
      if (q.count >= queuelimit() || (first && q.size >= kSizeLimit)) r = flush(nullptr, nullptr);
    } else {
      --sent_;
    }
    if (r != 0 && r != vqcode::warning) flushfailure_ = r;
  }

  // The collected events in one send; each refused event's status becomes
  // its point's error (and the result -30000), and a point whose new event
  // the server took has that value as its last reported one.
  int32_t sendcollected(int32_t count, VQxexcrec** records, int32_t* nevents) {
    std::vector<int32_t> statuses;
    try {
      statuses.assign(events_.size(), 0);
    } catch (const std::bad_alloc&) {
      return vqcode::newfailed;
    }
    const int32_t r = vqut_sendevents(static_cast<int32_t>(events_.size()), 2, events_.data(), statuses.data());
    if (r != 0 && r != vqcode::warning) return r;
    *nevents = static_cast<int32_t>(events_.size());
    std::vector<bool> accepted(static_cast<size_t>(count), false);
    for (size_t k = 0; k < events_.size(); ++k) {
      const int32_t i = owner_[k];
      if (statuses[k] != 0) {
        if (errors_[i] == 0) errors_[i] = statuses[k];
        result_ = vqcode::warning;
      } else if (isnew_[k]) {
        accepted[static_cast<size_t>(i)] = true;
      }
    }
    for (const auto& p : pending_) {
      if (!accepted[static_cast<size_t>(p.first)]) continue;
      const int32_t cr = takevalue(p.second, records[p.first]->lastreported);
      if (cr != 0) pointerror(p.first, cr);
    }
    return result_;
  }

  const bool queued_;
  int32_t* const errors_;
  int32_t result_ = 0, sent_ = 0, flushfailure_ = 0;
  // Without queue mode: the events collected, each with the index of the
  // point it was collected for and whether it is that point's new event.
  std::vector<VQptevent> events_;
  std::vector<int32_t> owner_;
  std::vector<bool> isnew_;
  // The points whose new event waits for the server's answer, with it.
  std::vector<std::pair<int32_t, VQptevent>> pending_;
};

}  // namespace

VQ_EXPORT int32_t vqsn_flushputsnapqx(int32_t* failed, int32_t* pairs) {
  const vqplat::apiturn turn;
  return flush(failed, pairs);
}

VQ_EXPORT int32_t vqsn_sendexceptionsx(int32_t count, const int32_t* points, VQxexcrec** records, int32_t* errors,
                                       int32_t* nevents) {
  const vqplat::apiturn turn;
  if (points == nullptr) return vqapicode::badpoint;
  if (nevents == nullptr) return vqnet::badcount;
  *nevents = 0;
  if (count <= 0) return vqnet::badcount;
  if (records == nullptr || errors == nullptr) return vqcode::badpointer;
  VQexceptionsend call(errors);
  if (!call.reserve(count)) return vqcode::newfailed;
  for (int32_t i = 0; i < count; ++i)
    if (call.point(i, points[i], records[i]) != 0) return vqcode::newfailed;
  return call.finish(count, records, nevents);
}

namespace {

// One point through vqsn_sendexceptionsx, with the queue's outputs; the
// history records allocated for NULL ones are freed again (NULL means no
// history).
int32_t sendonepoint(int32_t point, VQxvaluerec* lastreported, VQxvaluerec* lastseen, VQxvaluerec* newvalue,
                     double deviation, double mintime, double maxtime, int32_t* nevents, uint8_t queueflag,
                     int32_t* failed, int32_t* pairs) {
  Queue& q = queue();
  q.pairs = pairs;
  q.status = 0;
  q.failed = 0;
  if (queueflag) q.queuemode = true;
  VQxexcrec rec{newvalue, lastseen, lastreported, deviation, mintime, maxtime};
  VQxexcrec* records[1] = {&rec};
  int32_t error = 0;
  q.status = vqsn_sendexceptionsx(1, &point, records, &error, nevents);
  if (lastseen == nullptr) std::free(rec.lastseen);
  if (lastreported == nullptr) std::free(rec.lastreported);
  if (queueflag) q.queuemode = false;
  q.pairs = nullptr;
  if (q.status == vqcode::warning) q.status = error;
  if (failed != nullptr) *failed = q.failed;
  return q.status;
}

}  // namespace

VQ_EXPORT int32_t vqsn_sendexceptionqx(int32_t point, VQxvaluerec* lastreported, VQxvaluerec* lastseen,
                                       VQxvaluerec newvalue, double deviation, double mintime, double maxtime,
                                       int32_t* nevents, uint8_t queueflag, int32_t* failed, int32_t* pairs) {
  const vqplat::apiturn turn;
  return sendonepoint(point, lastreported, lastseen, &newvalue, deviation, mintime, maxtime, nevents, queueflag, failed,
                      pairs);
}

VQ_EXPORT int32_t vqsn_putsnapshotqx(int32_t point, const double* dvalue, const int32_t* ivalue, const char* bytes,
                                     const uint32_t* bsize, const int32_t* status, const int16_t* flags,
                                     const VQtimestruct* time, uint8_t queueflag, int32_t* failed, int32_t* pairs) {
  const vqplat::apiturn turn;
  const bool statusonly = status != nullptr && dvalue == nullptr && ivalue == nullptr && bytes == nullptr;
  VQptevent e;
  e.point = point;
  int32_t r = vqx::itemvalue(e.value, statusonly, dvalue, ivalue, bytes, bsize, status, flags);
  if (r == vqcode::nothingfound || isfailure(r)) return r;
  if (time != nullptr) {
    r = fromtimestruct(e.time, *time);
    if (isfailure(r)) return r;
  } else {
    (void)e.time.setcurrent(false);  // the time is set; only the zone year refresh may fail
  }
  if (queueflag) {
    r = makeroom(failed, pairs);
    if (r != 0) return r;
    enqueue(e);
    if (queuefull()) return flush(failed, pairs);
    if (failed != nullptr) *failed = 0;
    return 0;
  }
  int32_t st = 0;
  r = vqut_sendevents(1, 2, &e, &st);
  if ((r == 0 && st != 0) || r == vqcode::warning) r = st;
  if (failed != nullptr) *failed = 0;
  return r;
}

namespace {

// The bytes of a BSTR: the low 8 bits of each unit.
void narrow(BSTR s, char* out, uint32_t size) {
  const uint32_t n = SysStringLen(s);
  for (uint32_t k = 0; k < n && k + 1 < size; ++k) out[k] = static_cast<char>(s[k] & 0xFF);
}

struct Variantrecords {
  VQxvaluerec rec[3]{};
  std::vector<char> buffers[3];
  VARIANT local[3];
  Variantrecords() {
    for (VARIANT& v : local) VariantInit(&v);
  }
  ~Variantrecords() {
    for (VARIANT& v : local) VariantClear(&v);
  }
};

// The caller's VARIANT of one record into that record by the value type.
// The conversion's result; the new value's failure stops the call.
HRESULT fromvariant(VQxvaluerec& rec, VARIANT* in, VARIANT& local) {
  const int32_t t = rec.valuetype;
  if (in == nullptr) return S_OK;
  if (isinteger(t)) {
    const HRESULT h = VariantChangeType(&local, in, 0, VT_I4);
    if (h == S_OK) rec.ivalue = local.lVal;
    return h;
  }
  if (isreal(t) || t == VQ_TIMESTAMP) {
    const HRESULT h = VariantChangeType(&local, in, 0, VT_R8);
    if (h == S_OK) rec.dvalue = local.dblVal;
    return h;
  }
  if (t == VQ_BLOB || t == VQ_STRING) {
    if (in->vt == VT_EMPTY || in->vt == VT_NULL) return S_OK;
    return VariantChangeType(&local, in, 0, VT_BSTR);
  }
  return S_OK;
}

void writeback(const VQxvaluerec& rec, VARIANT* value, int32_t* status, int16_t* flags, VQtimestruct* time,
               HRESULT& ole) {
  if (value != nullptr) {
    const HRESULT h = vqx::valuetovariant(rec, value);
    if (ole == S_OK) ole = h;
  }
  if (status != nullptr) *status = rec.status;
  if (flags != nullptr) *flags = rec.flags;
  vqx::settimestruct(time, rec.timestamp);
}

}  // namespace

VQ_EXPORT int32_t vqsn_sendexceptqx(int32_t point, int32_t valuetype, VARIANT* repvalue, int32_t* repstatus,
                                    int16_t* repflags, VQtimestruct* reptime, VARIANT* seenvalue, int32_t* seenstatus,
                                    int16_t* seenflags, VQtimestruct* seentime, VARIANT* newvalue, int32_t* newstatus,
                                    int16_t* newflags, VQtimestruct* newtime, double deviation, double mintime,
                                    double maxtime, int32_t* nevents, uint8_t queueflag, int32_t* failed,
                                    int32_t* pairs) {
  const vqplat::apiturn turn;
  Variantrecords w;
  VARIANT* values[3] = {repvalue, seenvalue, newvalue};
  int32_t* statuses[3] = {repstatus, seenstatus, newstatus};
  int16_t* flags[3] = {repflags, seenflags, newflags};
  VQtimestruct* times[3] = {reptime, seentime, newtime};
  HRESULT ole = S_OK;
  for (int k = 0; k < 3; ++k) {
    VQxvaluerec& rec = w.rec[k];
    rec.valuetype = valuetype;
    rec.status = statuses[k] != nullptr ? *statuses[k] : 0;
    rec.flags = flags[k] != nullptr ? *flags[k] : 0;
    if (times[k] != nullptr) rec.timestamp = *times[k];
    const HRESULT h = fromvariant(rec, values[k], w.local[k]);
    // A value the caller never gave is never sent: the new value's
    // failure, and any text's, ends the call.
    if (h != S_OK && (k == 2 || valuetype == VQ_BLOB || valuetype == VQ_STRING)) return h;
    if (values[k] != nullptr) ole = h;
  }
  if (valuetype == VQ_BLOB || valuetype == VQ_STRING) {
    uint32_t longest = 0;
    for (const VARIANT& v : w.local)
      if (v.vt == VT_BSTR && SysStringLen(v.bstrVal) > longest) longest = SysStringLen(v.bstrVal);
    for (int k = 0; k < 3; ++k) {
      try {
        w.buffers[k].assign(static_cast<size_t>(longest) + 1, '\0');
      } catch (const std::bad_alloc&) {
        return vqcode::newfailed;
      }
      if (w.local[k].vt == VT_BSTR) narrow(w.local[k].bstrVal, w.buffers[k].data(), longest + 1);
      w.rec[k].bvalue = w.buffers[k].data();
      w.rec[k].bsize = longest + 1;
    }
  }
  int32_t events = 0;
  const int32_t r = sendonepoint(point, &w.rec[0], &w.rec[1], &w.rec[2], deviation, mintime, maxtime, &events,
                                 queueflag, failed, pairs);
  if (nevents != nullptr) *nevents = events;
  if (events > 0) writeback(w.rec[0], repvalue, repstatus, repflags, reptime, ole);
  writeback(w.rec[1], seenvalue, seenstatus, seenflags, seentime, ole);
  for (VARIANT& v : w.local) {
    const HRESULT h = VariantClear(&v);
    if (ole == S_OK) ole = h;
  }
  return r != 0 ? r : ole;
}
