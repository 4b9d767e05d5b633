// The typed snapshot and event-manager functions: extended requests of
// types 25 (snapshots) and 29 (exceptions) through the paged reply cursor,
// and their emulation with the classic functions on servers below major
// version 3 (and, for the exceptions, servers whose build text compares
// below "353"); and the typed snapshot puts (the engine of vqxsend.h).
//
// Each iterating function keeps one iteration per process. The path (extended
// or emulated) is chosen at code 0 and kept with the iteration: a later
// answer of the version gate (another node, an outage) must not switch an
// open iteration to the other path's empty state. Nothing ties an iteration
// to the node it began on, and one extended exchange runs at a time per
// process. The state objects are built on first use and never destroyed.
#include "api/functions/vqsnx.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "api/base/apicodes.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqtminternal.h"
#include "api/functions/vqxsend.h"
#include "api/runtime/netresult.h"
#include "api/runtime/vqxreply.h"
#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
#include "platform/apiturn.h"

namespace {

using vqx::Outputs;

constexpr int32_t kTypeSnapshots = 25;
constexpr int32_t kTypeExceptions = 29;

// The request data of point numbers: big-endian int32 each. False when the
// count does not fit an int32 length or memory fails.
bool pointdata(const int32_t* points, int32_t count, std::vector<char>& data) {
  const int64_t size = 4 * static_cast<int64_t>(count);
  if (size > std::numeric_limits<int32_t>::max()) return false;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i)
    vqputbe32(data.data() + 4 * static_cast<size_t>(i), static_cast<uint32_t>(points[i]));
  return true;
}

template <typename T>
bool allocate(std::vector<T>& v, int32_t count) {
  try {
    v.assign(static_cast<size_t>(count), T());
  } catch (const std::bad_alloc&) {
    v.clear();
    v.shrink_to_fit();
    return false;
  }
  return true;
}

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// ---- vqsn_getsnapshotsx ------------------------------------------------------

struct Snapshots {
  bool open = false;
  bool extended = false;
  int32_t position = 0;
  // Extended path: the cursor and its current item.
  VQxreply cursor{kTypeSnapshots};
  VQptevent item;
  std::vector<int32_t> points, errors;
  // Emulated path.
  std::vector<float> values;
  std::vector<int32_t> statuses, times;

  void close() {
    open = false;
    position = 0;
    cursor.reset();
    release(points);
    release(errors);
    release(values);
    release(statuses);
    release(times);
  }
};

Snapshots& snapshots() {
  static Snapshots* s = new Snapshots;
  return *s;
}

int32_t snapshotsstart(Snapshots& s, const int32_t* points, int32_t count, const Outputs& o, int32_t* countout,
                       int32_t* error) {
  s.close();
  if (count == 0) return 100;
  if (points == nullptr) return vqcode::badpointer;
  s.extended = vqx::servergate().extended();
  if (!s.extended) {
    if (!allocate(s.points, count) || !allocate(s.errors, count) || !allocate(s.values, count) ||
        !allocate(s.statuses, count) || !allocate(s.times, count)) {
      s.close();
      return vqnet::nomemory;
    }
    std::memcpy(s.points.data(), points, 4 * static_cast<size_t>(count));
    const int32_t r =
        vqsn_getsnapshots(s.points.data(), s.values.data(), s.statuses.data(), s.times.data(), s.errors.data(), count);
    if (r != 0) {
      s.close();
      return r;
    }
    s.open = true;
    *countout = s.points[0];
    if (error != nullptr) *error = s.errors[0];
    o.deliverclassic(s.values[0], s.statuses[0], s.times[0]);
    return 0;
  }
  std::vector<char> data;
  if (!allocate(s.points, count) || !allocate(s.errors, count) || !pointdata(points, count, data)) {
    s.close();
    return vqnet::nomemory;
  }
  std::memcpy(s.points.data(), points, 4 * static_cast<size_t>(count));
  int32_t total = 0;
  // The statuses come only with a negative total: the errors start at 0.
  const int r =
      s.cursor.request(count, data.data(), static_cast<int32_t>(data.size()), &total, &s.item, s.errors.data(), count);
  if (r != 0) {
    s.close();
    return r;
  }
  // Items index the point and error arrays: a reply with more of them
  // than points asked is refused.
  if (total > count) {
    s.close();
    return vqnet::badsequence;
  }
  s.open = true;
  *countout = s.points[0];
  if (error != nullptr) *error = s.errors[0];
  return o.deliver(s.item);
}

}  // namespace

// ---- reading ------------------------------------------------------------------

VQ_EXPORT int32_t vqsn_getsnapshotx(int32_t point, double* dvalue, int32_t* ivalue, void* bvalue, uint32_t* bsize,
                                    int32_t* status, int16_t* flags, VQtimestruct* time) {
  const vqplat::apiturn turn;
  const Outputs o{dvalue, ivalue, bvalue, bsize, status, flags, time};
  if (!vqx::servergate().extended()) {
    float v = 0;
    int32_t s = 0, t = 0;
    const int32_t r = vqsn_getsnapshot(point, &v, &s, &t);
    if (r == 0) o.deliverclassic(v, s, t);
    return r;
  }
  if (bvalue != nullptr && bsize == nullptr) return vqnet::badlength;
  char data[4];
  vqputbe32(data, static_cast<uint32_t>(point));
  VQxreply cursor(kTypeSnapshots);
  VQptevent item;
  int32_t total = 0, itemstatus = 0;
  const int r = cursor.request(1, data, 4, &total, &item, &itemstatus, 1);
  if (r != 0) return r;
  if (total > 1) return vqnet::badsequence;
  if (itemstatus != 0) return itemstatus;
  return o.deliver(item);
}

VQ_EXPORT int32_t vqsn_getsnapshotsx(const int32_t* points, int32_t* count, double* dvalue, int32_t* ivalue,
                                     void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags, VQtimestruct* time,
                                     int32_t* error, int32_t code) {
  const vqplat::apiturn turn;
  if (count == nullptr || *count < 0) return vqnet::badcount;
  if (bvalue != nullptr && bsize == nullptr) return vqnet::badlength;
  Snapshots& s = snapshots();
  const Outputs o{dvalue, ivalue, bvalue, bsize, status, flags, time};
  if (code == 0) return snapshotsstart(s, points, *count, o, count, error);
  if (code != 1 && code != 2) {
    s.close();
    return vqapicode::badtablecode;
  }
  // After the end or a failure there is no current item.
  if (!s.open) return 100;
  if (!s.extended) {
    if (code == 1) ++s.position;
    if (s.position < 0 || static_cast<size_t>(s.position) >= s.points.size()) {
      s.close();
      return 100;
    }
    const size_t p = static_cast<size_t>(s.position);
    *count = s.points[p];
    if (error != nullptr) *error = s.errors[p];
    o.deliverclassic(s.values[p], s.statuses[p], s.times[p]);
    return 0;
  }
  if (code == 1) {
    const int r = s.cursor.next(&s.item);
    if (r != 0) {
      s.close();
      return r;
    }
    ++s.position;
  }
  const size_t p = static_cast<size_t>(s.position);
  if (p < s.points.size()) {
    *count = s.points[p];
    if (error != nullptr) *error = s.errors[p];
  }
  return o.deliver(s.item);
}

// ---- event-manager exceptions ---------------------------------------------------

namespace {

struct Exceptions {
  bool open = false;
  bool extended = false;
  bool classicvalues = false;  // emulated on a server below major version 3
  int32_t position = -1;
  VQxreply cursor{kTypeExceptions};
  VQptevent item;
  std::vector<int32_t> points, statuses, times;
  std::vector<float> values;

  void close() {
    open = false;
    position = -1;
    cursor.reset();
    release(points);
    release(statuses);
    release(times);
    release(values);
  }
};

Exceptions& exceptions() {
  static Exceptions* e = new Exceptions;
  return *e;
}

// One exception handed out by the classic call, as a typed record.
int32_t deliverexception(const Exceptions& e, size_t i, int32_t* point, VQxvaluerec* rec) {
  *point = e.points[i];
  VQtimestamp stamp;
  // A time without a local calendar leaves the record as it was.
  if (stamp.setvqtime(e.times[i], 0.0, true) == 0) (void)filltimestruct(&rec->timestamp, stamp);
  const float v = e.values[i];
  const int32_t s = e.statuses[i];
  if (e.classicvalues) {
    rec->valuetype = VQ_VQ2;
    rec->dvalue = v;
    rec->status = s;
    rec->ivalue = 0;
    rec->bsize = 0;
    rec->flags = 0;
    return 0;
  }
  rec->flags = 0;
  if (s == vqcode::typenotallowed) {
    // A value the classic call cannot carry: a string, read from the
    // snapshot with the caller's buffer and size (and so with the
    // snapshot's time).
    rec->valuetype = VQ_STRING;
    if (rec->bvalue == nullptr) {
      rec->bsize = 0;
      rec->status = vqcode::typenotallowed;
      return 0;
    }
    const int32_t r = vqsn_getsnapshotx(*point, &rec->dvalue, &rec->ivalue, rec->bvalue, &rec->bsize, &rec->status,
                                        &rec->flags, &rec->timestamp);
    if (r != 0) rec->status = r;
    // A cut string is reported like a cut capture, so that a caller
    // can ask again with a buffer of the full length.
    return r == vqcode::toobig ? vqcode::toobig : 0;
  }
  rec->bsize = 0;
  if (s < 0) {
    rec->valuetype = VQ_DIGITAL;
    rec->status = s;
  } else if (s > 0) {
    rec->valuetype = VQ_INT32;
    rec->ivalue = s;
    rec->dvalue = 0.0;
    rec->status = 0;
  } else {
    rec->valuetype = VQ_FLOAT32;
    rec->dvalue = v;
    rec->ivalue = 0;
    rec->status = 0;
  }
  return 0;
}

int32_t exceptionsstart(Exceptions& e, int32_t* count, int32_t* point, VQxvaluerec* rec) {
  e.close();
  const vqx::Servergate gate = vqx::servergate();
  e.extended = gate.extended() && !gate.buildbelow353();
  e.classicvalues = !gate.extended();
  if (e.extended) {
    int32_t total = 0;
    const int r = e.cursor.request(*count, nullptr, 0, &total, &e.item, nullptr, 0);
    *count = total;
    if (r != 0) {
      e.close();
      return r;
    }
    e.open = true;
    e.position = 0;
    *point = e.item.point;
    return vqx::capturevalue(e.item, rec, false);
  }
  const int32_t n = *count;
  if (!allocate(e.points, n) || !allocate(e.values, n) || !allocate(e.statuses, n) || !allocate(e.times, n)) {
    e.close();
    return vqnet::nomemory;
  }
  int32_t handed = n;
  int32_t r = vqsn_evmexceptions(&handed, e.points.data(), e.values.data(), e.statuses.data(), e.times.data());
  if (handed < 0 || handed > n) handed = 0;
  *count = handed;
  // An overflowed server queue still hands out what it kept.
  if (r == vqapicode::overflowed) r = 0;
  if (r != 0) {
    e.close();
    return r;
  }
  if (handed == 0) {
    e.close();
    return 100;
  }
  e.points.resize(static_cast<size_t>(handed));
  e.open = true;
  e.position = 0;
  return deliverexception(e, 0, point, rec);
}

}  // namespace

VQ_EXPORT int32_t vqsn_evmexceptionsx(int32_t* count, int32_t* point, VQxvaluerec* value, int32_t code) {
  const vqplat::apiturn turn;
  if (count == nullptr || (code == 0 && *count < 1)) return vqnet::badcount;
  if (value == nullptr || point == nullptr) return vqcode::badpointer;
  Exceptions& e = exceptions();
  if (code == 0) return exceptionsstart(e, count, point, value);
  if (code != 1 && code != 2) {
    // Without an open iteration there is nothing to end.
    if (e.position < 0) return 100;
    e.close();
    return vqapicode::badtablecode;
  }
  if (!e.open || e.position < 0) return 100;
  if (!e.extended) {
    if (code == 1) ++e.position;
    if (static_cast<size_t>(e.position) >= e.points.size()) {
      e.close();
      return 100;
    }
    return deliverexception(e, static_cast<size_t>(e.position), point, value);
  }
  if (code == 1) {
    const int r = e.cursor.next(&e.item);
    if (r != 0) {
      e.close();
      return r;
    }
    ++e.position;
  }
  *point = e.item.point;
  const int32_t r = vqx::capturevalue(e.item, value, false);
  if (r != 0) e.position = 0;
  return r;
}

VQ_EXPORT int32_t vqsn_evmexceptx(int32_t* count, int32_t* point, int32_t* valuetype, VARIANT* value, int32_t* status,
                                  int16_t* flags, VQtimestruct* time, int32_t code) {
  const vqplat::apiturn turn;
  char local[80];
  VQxvaluerec rec{};
  rec.bvalue = local;
  rec.bsize = sizeof local;
  int32_t r = vqsn_evmexceptionsx(count, point, &rec, code);
  std::vector<char> grown;
  if (r == vqcode::toobig) {
    // The current item again, into a buffer of its full length; code 2
    // sends nothing on the extended path.
    const uint64_t size = static_cast<uint64_t>(rec.bsize) + 1;
    if (size > std::numeric_limits<uint32_t>::max()) return vqnet::nomemory;
    try {
      grown.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return vqnet::nomemory;
    }
    rec.bvalue = grown.data();
    rec.bsize = static_cast<uint32_t>(size);
    r = vqsn_evmexceptionsx(count, point, &rec, 2);
  }
  if (r != 0) return r;
  if (valuetype != nullptr) *valuetype = rec.valuetype;
  if (status != nullptr) *status = rec.status;
  if (flags != nullptr) *flags = rec.flags;
  vqx::settimestruct(time, rec.timestamp);
  if (value != nullptr) r = vqx::valuetovariant(rec, value);
  return r;
}

// ---- writing ------------------------------------------------------------------

VQ_EXPORT int32_t vqsn_putsnapshotsx(int32_t count, const int32_t* points, const double* dvalues,
                                     const int32_t* ivalues, char* const* bvalues, const uint32_t* bsizes,
                                     const int32_t* statuses, const int16_t* flags, const VQtimestruct* times,
                                     int32_t* errors) {
  const vqplat::apiturn turn;
  return vqx::putvalues(count, -1, points, dvalues, ivalues, bvalues, bsizes, statuses, flags, times, errors);
}

VQ_EXPORT int32_t vqsn_putsnapshotx(int32_t point, const double* dvalue, const int32_t* ivalue, char* bvalue,
                                    const uint32_t* bsize, const int32_t* status, const int16_t* flags,
                                    const VQtimestruct* time) {
  const vqplat::apiturn turn;
  int32_t error = 0;
  char* const bytes[1] = {bvalue};
  const int32_t r = vqx::putvalues(1, -1, &point, dvalue, ivalue, bvalue != nullptr ? bytes : nullptr, bsize, status,
                                   flags, time, &error);
  return vqx::oneitem(r, error);
}
