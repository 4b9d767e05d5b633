// The typed archive functions: extended requests of types 21 (one value) and
// 20 (value lists) through the paged reply cursor, and their emulation with
// the classic archive functions; and the typed archive puts (the engine of
// vqxsend.h).
//
// The list iteration is one per process; its path (extended or emulated) is
// chosen at code 0 and kept with it. The state is built on first use and
// never destroyed.
#include "api/functions/vqarx.h"

#include <algorithm>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "api/base/apicodes.h"
#include "api/functions/vqar.h"
#include "api/functions/vqtminternal.h"
#include "api/functions/vqxsend.h"
#include "api/functions/vqxvalue.h"
#include "api/runtime/netresult.h"
#include "api/runtime/vqxreply.h"
#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "classes/vqstring.h"
#include "platform/apiturn.h"

namespace {

using vqx::Outputs;

constexpr int32_t kTypeValues = 20;
constexpr int32_t kTypeValue = 21;

// Nonzero codes up to vqcode::warning do not count as failures, so a time conversion that only
// warns still lets the request go out.
bool isfailure(int32_t code) { return code != 0 && code > vqcode::warning; }

// NULL and "" both mean no filter. The mode bits, the choice of path and the choice of classic
// function all rest on this one test.
bool nonempty(const char* filter) { return filter != nullptr && filter[0] != '\0'; }

// The 8-byte stream form of a caller's time record; the conversion's
// failure before anything is sent.
int32_t timeform(std::ostream& os, const VQtimestruct& ts) {
  VQtimestamp stamp;
  const int32_t r = fromtimestruct(stamp, ts);
  if (isfailure(r)) return r;
  return stamp.passivate(os);
}

std::vector<char> bytesof(const std::ostringstream& os) {
  const std::string s = os.str();
  return std::vector<char>(s.begin(), s.end());
}

// ---- the list iteration ---------------------------------------------------------

struct Values {
  // State of the one list. Codes 1 and 2 answer only while open is set, and follow extended, the
  // path chosen at code 0, without asking the gate again.
  bool open = false;
  bool extended = false;
  int32_t total = 0;
  // Index of the current entry on the emulated path only; on the extended path the cursor keeps
  // its own place.
  int32_t position = 0;
  VQxreply cursor{kTypeValues};
  // The item the cursor read last, kept so that code 2 can deliver it again without another read.
  VQptevent item;
  std::vector<float> values;
  std::vector<int32_t> statuses, times;

  // Swapping with empty vectors gives the memory back, which clear() would not do; a long list
  // would otherwise hold its arrays until the next start.
  void close() {
    open = false;
    total = position = 0;
    cursor.reset();
    std::vector<float>().swap(values);
    std::vector<int32_t>().swap(statuses);
    std::vector<int32_t>().swap(times);
  }
};

Values& values() {
  static Values* v = new Values;
  return *v;
}

// The request of a list: count, the mode word with the filter bits set for
// the filter given, 0, then the times (the caller's array with bit 4, else
// start and end), then the filter.
int32_t listrequest(int32_t mode, int32_t count, const VQtimestruct* start, const VQtimestruct* end, const char* filter,
                    std::vector<char>& data) {
  // A timed list brings one time for each entry in start, so end may be NULL there; the other
  // modes need both.
  const bool timed = (mode & VQAR_XTIMED) != 0;
  if (start == nullptr || (!timed && end == nullptr)) return vqcode::badpointer;
  VQstring text;
  // Three int32 words take 12 bytes and each time 8: start and end make 12 + 16 = 28, a timed list
  // of 5 makes 12 + 40 = 52. The sum is 64-bit because a count of 300000000 gives 2400000012,
  // which int32 cannot hold; the limit test below then refuses it.
  int64_t size = timed ? 12 + 8 * static_cast<int64_t>(count) : 28;
  if (nonempty(filter)) {
    text.settext(filter);
    // Exactly one of the two bits goes out with a filter: VQAR_XMARK wins when the caller set
    // both, and VQAR_XNOMARK is the default when neither is set.
    mode = (mode & VQAR_XMARK) ? (mode & ~VQAR_XNOMARK) : (mode | VQAR_XNOMARK);
    size += text.streamsize();
  } else {
    mode &= ~(VQAR_XMARK | VQAR_XNOMARK);
  }
  if (size > std::numeric_limits<int32_t>::max()) return vqnet::badcount;
  try {
    std::ostringstream os;
    vqputint32(os, count);
    vqputint32(os, mode);
    vqputint32(os, 0);
    if (timed) {
      for (int32_t k = 0; k < count; ++k)
        if (int32_t r = timeform(os, start[k])) return r;
    } else {
      if (int32_t r = timeform(os, *start)) return r;
      if (int32_t r = timeform(os, *end)) return r;
    }
    if (nonempty(filter))
      if (int32_t r = text.passivate(os)) return r;
    if (os.fail()) return vqcode::writefailed;
    data = bytesof(os);
  } catch (const std::bad_alloc&) {
    return vqnet::nomemory;
  }
  // The bytes written must match the size worked out beforehand; a mismatch ends here, before
  // anything is sent.
  if (static_cast<int64_t>(data.size()) != size) return vqcode::writefailed;
  return 0;
}

// Sends the list request and delivers the first item from the cursor. o.time is the caller's end
// record, so the request has to be built from it before deliver is handed the same record.
int32_t extendedstart(Values& v, int32_t point, int32_t mode, int32_t* count, const Outputs& o,
                      const VQtimestruct* start, const char* filter) {
  std::vector<char> data;
  if (int32_t r = listrequest(mode, *count, start, o.time, filter, data)) return r;
  if (o.ivalue != nullptr) *o.ivalue = 0;
  int32_t total = 0;
  const int r = v.cursor.request(point, data.data(), static_cast<int32_t>(data.size()), &total, &v.item, nullptr, 0);
  if (r != 0) {
    v.close();
    return r;
  }
  // The list is marked open before the delivery, so if deliver fails the caller can still go on
  // with code 1 or 2.
  v.open = true;
  v.extended = true;
  v.total = total;
  *count = total;
  return o.deliver(v.item);
}

// Fetches the whole list in one classic call into the arrays of v and hands out the first entry;
// later calls only step through those arrays. *count is written only on success, so after a
// failure or an empty list it still holds what the caller asked for.
int32_t emulatedstart(Values& v, int32_t point, int32_t mode, int32_t* count, const Outputs& o, VQtimestruct* start,
                      VQtimestruct* end, const char* filter) {
  const int32_t n = *count;
  // An empty list gives 100, the same code as the end of a list, even before the time pointers are
  // checked.
  if (n == 0) return 100;
  if (start == nullptr || (!(mode & VQAR_XTIMED) && end == nullptr)) return vqcode::badpointer;
  try {
    v.values.assign(static_cast<size_t>(n), 0.0f);
    v.statuses.assign(static_cast<size_t>(n), 0);
    v.times.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    v.close();
    return vqnet::nomemory;
  }
  int32_t* times = v.times.data();
  bool reversed = false;
  if (mode & VQAR_XTIMED) {
    for (int32_t k = 0; k < n; ++k) times[k] = vqtm_getvqtime(&start[k], nullptr);
  } else {
    // With one entry the end overwrites the start: it is both.
    times[0] = vqtm_getvqtime(start, nullptr);
    times[n - 1] = vqtm_getvqtime(end, nullptr);
    // Start 1000 and end 400 make a reversed range. A single entry never does, since start and end
    // share one slot.
    reversed = n > 1 && times[n - 1] < times[0];
  }
  // Saved now because the swap below and the classic call both overwrite times, and the no-data
  // item needs the caller's own start.
  const int32_t starttime = times[0];
  const bool fil = nonempty(filter);
  // Goes in as the room in the arrays and comes back as the number of entries filled.
  int32_t got = n;
  int32_t r;
  // The order of the tests decides when several mode bits are set: timed before interpolated
  // before compressed.
  if (mode & VQAR_XTIMED) {
    r = fil ? vqar_timedvaluesfil(point, &got, times, v.values.data(), v.statuses.data(), filter)
            : vqar_timedvalues(point, &got, times, v.values.data(), v.statuses.data(), 0);
  } else if (mode & VQAR_XINTERP) {
    // The classic interpolated reads take no reverse argument, so the range is asked for in
    // ascending order and the result turned round afterwards.
    if (reversed) std::swap(times[0], times[n - 1]);
    r = fil ? vqar_interpvaluesfil(point, &got, times, v.values.data(), v.statuses.data(), filter)
            : vqar_interpvalues(point, &got, times, v.values.data(), v.statuses.data());
    if (r == 0 && reversed) {
      // What the call returned, from the caller's start to its end.
      const int32_t m = std::clamp(got, 0, n);
      // Only the m entries filled are turned. With n = 5 and 3 returned, reversing all five would
      // bring the two unfilled ones to the front.
      std::reverse(v.values.begin(), v.values.begin() + m);
      std::reverse(v.statuses.begin(), v.statuses.begin() + m);
      std::reverse(v.times.begin(), v.times.begin() + m);
    }
  } else if (mode & VQAR_XCOMP) {
    // The filter flag is 0 only with VQAR_XMARK and 1 otherwise, the same default that listrequest
    // takes.
    r = fil ? vqar_compvaluesfil(point, &got, times, v.values.data(), v.statuses.data(), filter, reversed ? 1 : 0,
                                 (mode & VQAR_XMARK) ? 0 : 1)
            : vqar_compvalues(point, &got, times, v.values.data(), v.statuses.data(), reversed ? 1 : 0);
  } else {
    v.close();
    return vqapicode::badmode;
  }
  if (r == vqapicode::nodata) {
    // No data at that time: one item of state 248 at the start.
    r = 0;
    // Index 0 exists here, since n is at least 1 after the checks at the start.
    got = 1;
    v.values[0] = 0.0f;
    v.statuses[0] = -248;
    v.times[0] = starttime;
  }
  if (r != 0) {
    v.close();
    return r;
  }
  v.open = true;
  v.extended = false;
  v.total = std::clamp(got, 0, n);
  v.position = 0;
  if (v.total == 0) {
    v.close();
    return 100;
  }
  *count = v.total;
  o.deliverclassic(v.values[0], v.statuses[0], v.times[0]);
  return 0;
}

}  // namespace

VQ_EXPORT int32_t vqar_getarcvaluex(int32_t point, int32_t mode, double* dvalue, int32_t* ivalue, void* bvalue,
                                    uint32_t* bsize, int32_t* status, int16_t* flags, VQtimestruct* time) {
  const vqplat::apiturn turn;
  const Outputs o{dvalue, ivalue, bvalue, bsize, status, flags, time};
  if (!vqx::servergate().extended()) {
    int32_t t = time != nullptr ? vqtm_getvqtime(time, nullptr) : vqtm_systime();
    float v = 0;
    int32_t s = 0;
    // vqar_value takes an apiturn of its own while this function holds one, so apiturn has to
    // allow nesting. It may also replace t with the time in the reply, which is why t is delivered
    // and not the time asked for.
    const int32_t r = vqar_value(point, &t, mode, &v, &s);
    if (r == 0) o.deliverclassic(v, s, t);
    return r;
  }
  if (bvalue != nullptr && bsize == nullptr) return vqnet::badlength;
  VQtimestamp stamp;
  if (time != nullptr) {
    const int32_t r = fromtimestruct(stamp, *time);
    if (isfailure(r)) return r;
  } else {
    (void)stamp.setcurrent(true);  // the time is set; only the zone year refresh may fail
  }
  std::vector<char> data;
  try {
    std::ostringstream os;
    vqputint32(os, mode);
    if (int32_t r = stamp.passivate(os)) return r;
    data = bytesof(os);
  } catch (const std::bad_alloc&) {
    return vqnet::nomemory;
  }
  // 4 bytes of mode and 8 of time stamp; the request below passes this fixed length.
  if (data.size() != 12) return vqcode::writefailed;
  // A cursor of its own, so a single read leaves an open list iteration and its current item
  // alone.
  VQxreply cursor(kTypeValue);
  VQptevent item;
  int32_t total = 0;
  const int r = cursor.request(point, data.data(), 12, &total, &item, nullptr, 0);
  if (r != 0) return r;
  return o.deliver(item);
}

// Code 0 starts a list and gives its first entry, code 1 moves on and gives the next, code 2 gives
// the current one again. Codes 1 and 2 do not look at point, mode, start or filter; those were
// settled at code 0.
VQ_EXPORT int32_t vqar_getarcvaluesfilterx(int32_t point, int32_t mode, int32_t* count, double* dvalue, int32_t* ivalue,
                                           void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags,
                                           VQtimestruct* start, VQtimestruct* end, const char* filter, int32_t code) {
  const vqplat::apiturn turn;
  if (count == nullptr) return vqnet::badcount;
  if (bvalue != nullptr && bsize == nullptr) return vqnet::badlength;
  Values& v = values();
  const Outputs o{dvalue, ivalue, bvalue, bsize, status, flags, end};
  if (code == 0) {
    // Any earlier list is dropped first, so even a start that fails leaves none open.
    v.close();
    if (*count < 0) return vqnet::badcount;
    const vqx::Servergate gate = vqx::servergate();
    // An extended server below build 353 still gets the emulated path when a filter or a timed
    // list is asked for; its plain lists go the extended way.
    const bool old = !gate.extended() || ((nonempty(filter) || (mode & VQAR_XTIMED) != 0) && gate.buildbelow353());
    return old ? emulatedstart(v, point, mode, count, o, start, end, filter)
               : extendedstart(v, point, mode, count, o, start, filter);
  }
  if (code != 1 && code != 2) {
    v.close();
    return vqapicode::badtablecode;
  }
  if (!v.open) return 100;
  if (!v.extended) {
    // With a total of 3, the start gives entry 0 and two calls with code 1 give entries 1 and 2;
    // the third reaches position 3, closes the list and returns 100.
    if (code == 1) ++v.position;
    if (v.position >= v.total) {
      v.close();
      return 100;
    }
    const size_t p = static_cast<size_t>(v.position);
    *count = v.total;
    o.deliverclassic(v.values[p], v.statuses[p], v.times[p]);
    return 0;
  }
  if (code == 1) {
    // Every nonzero result closes the list, so later calls with code 1 or 2 return 100 until a new
    // start.
    const int r = v.cursor.next(&v.item);
    if (r != 0) {
      v.close();
      return r;
    }
  }
  *count = v.total;
  return o.deliver(v.item);
}

VQ_EXPORT int32_t vqar_getarcvaluesx(int32_t point, int32_t mode, int32_t* count, double* dvalue, int32_t* ivalue,
                                     void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags,
                                     VQtimestruct* start, VQtimestruct* end, int32_t code) {
  const vqplat::apiturn turn;
  return vqar_getarcvaluesfilterx(point, mode, count, dvalue, ivalue, bvalue, bsize, status, flags, start, end, nullptr,
                                  code);
}

// ---- writing ------------------------------------------------------------------

VQ_EXPORT int32_t vqar_putarcvaluesx(int32_t count, int32_t mode, const int32_t* points, const double* dvalues,
                                     const int32_t* ivalues, char* const* bvalues, const uint32_t* bsizes,
                                     const int32_t* statuses, const int16_t* flags, const VQtimestruct* times,
                                     int32_t* errors) {
  const vqplat::apiturn turn;
  if (mode < 3 || mode > 8) return vqapicode::badmode;
  return vqx::putvalues(count, mode, points, dvalues, ivalues, bvalues, bsizes, statuses, flags, times, errors);
}

// Puts one value as a list of one: the addresses of the single arguments serve as arrays of length
// 1.
VQ_EXPORT int32_t vqar_putarcvaluex(int32_t point, int32_t mode, const double* dvalue, const int32_t* ivalue,
                                    char* bvalue, const uint32_t* bsize, const int32_t* status, const int16_t* flags,
                                    const VQtimestruct* time) {
  const vqplat::apiturn turn;
  if (mode < 3 || mode > 8) return vqapicode::badmode;
  int32_t error = 0;
  // putvalues expects an array of buffers. A NULL bvalue is passed on as no array at all, not as
  // an array holding a NULL.
  char* const bytes[1] = {bvalue};
  const int32_t r = vqx::putvalues(1, mode, &point, dvalue, ivalue, bvalue != nullptr ? bytes : nullptr, bsize, status,
                                   flags, time, &error);
  return vqx::oneitem(r, error);
}
