// The sending engine of vqut_sendevents (vqut.cpp) and of the typed puts
// (vqsn_putsnapshotsx and vqsn_putsnapshotx in vqsnx.cpp, vqar_putarcvaluesx
// and vqar_putarcvaluex in vqarx.cpp).
//
// Extended request (code 25, reply with data): type 24 for the snapshot
// event types, 28 for the put modes; argument the event count, extra 0. The
// data is every event's VQptevent stream form in order and, for type 28, the
// 2-byte put code big-endian. The reply's data is one big-endian int32
// status per event.
#include "api/functions/vqxsend.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

#include "api/base/apicodes.h"
#include "api/functions/vqar.h"
#include "api/functions/vqarx.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqsnx.h"
#include "api/functions/vqtminternal.h"
#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/netresult.h"
#include "api/runtime/vqmemstream.h"
#include "api/runtime/vqxproto.h"
#include "classes/vqbytes.h"
#include "classes/vqcodes.h"

namespace {

constexpr int32_t kTypeSnapshotEvents = 24;
constexpr int32_t kTypePutEvents = 28;

bool isfailure(int32_t code) { return code != 0 && code > vqcode::warning; }

// The put code of types 4 to 8 (1 to 5); every other type puts as 0.
int16_t xeventtypecode(int32_t type) { return type >= 4 && type <= 8 ? static_cast<int16_t>(type - 3) : 0; }

template <typename T>
bool allocate(std::vector<T>& v, size_t count) {
  try {
    v.assign(count, T());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Room for every form at its largest: its longest head and its bytes.
constexpr int64_t kLargestHead = 4 + 8 + VQvalue::headmax;

int32_t xsendevents(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses) {
  const bool putmodes = type >= 3;
  // The forms are written in one pass into room for each at its largest;
  // the data is what they took. Only a request whose largest forms would
  // not fit in one call's length is sized exactly first.
  int64_t room = putmodes ? 2 : 0;
  for (int32_t i = 0; i < count; ++i) room += kLargestHead + events[i].value.length();
  if (room > std::numeric_limits<int32_t>::max()) {
    int64_t size = putmodes ? 2 : 0;
    for (int32_t i = 0; i < count; ++i) size += static_cast<int64_t>(events[i].streamsize());
    if (size > std::numeric_limits<int32_t>::max()) return vqnet::nomemory;
    room = size;
  }
  // Every byte sent is written below, so the block is not cleared first.
  const std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[static_cast<size_t>(room)]);
  if (data == nullptr) return vqnet::nomemory;
  size_t size = 0;
  {
    // Each event's stream form in place, then the put mode's code.
    char* const start = reinterpret_cast<char*>(data.get());
    char* out = start;
    size_t left = static_cast<size_t>(room);
    for (int32_t i = 0; i < count; ++i) {
      const size_t n = events[i].passivateinto(out, left);
      if (n == 0) return vqcode::writefailed;
      out += n;
      left -= n;
    }
    if (putmodes) {
      if (left < 2) return vqcode::writefailed;
      vqputbe16(out, static_cast<uint16_t>(xeventtypecode(type)));
      out += 2;
    }
    size = static_cast<size_t>(out - start);
  }
  int32_t r = sendxrequest(vqx::kCodeTransact, putmodes ? kTypePutEvents : kTypeSnapshotEvents, count, 0, data.get(),
                           static_cast<int32_t>(size));
  if (r != vqnet::done) return r;
  vqx::Block block;
  int32_t total = 0;
  r = receivexreply(nullptr, &block, &total);
  if (r != vqnet::done) return r;
  // Statuses the reply does not carry count as failed; surplus ones are
  // not read.
  const size_t got = block ? block->size() / 4 : 0;
  for (int32_t i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(i);
    statuses[i] = k < got ? static_cast<int32_t>(vqgetbe32(reinterpret_cast<const char*>(block->data()) + 4 * k))
                          : vqnet::badsequence;
  }
  return 0;
}

// The classic (float, status) of a text: a number or boolean word as the
// status, a real as the value (*conversion: the float's failure), else a
// digital state of the point or of any set as minus its code. Returns the
// look-up's code when none of them fits.
int32_t classicoftext(const VQstring& text, int32_t point, float* value, int32_t* status, int32_t* conversion) {
  int n = 0;
  if (text.tobool(n) == 0) {
    *status = n;
    return 0;
  }
  double x = 0;
  int fits = 0;
  if (text.todouble(x, fits) == 0) {
    const VQvalue v(x, vqgoodstatus);
    VQvaluestatus st;
    *conversion = v.getfloat(*value, st);
    if (*conversion != 0) *value = 0.0f;
    return 0;
  }
  // The look-ups may change the text they are given: each gets its own
  // copy (room for the longest state text).
  std::vector<char> copy(static_cast<size_t>(text.length()) + 82, '\0');
  std::memcpy(copy.data(), text.text(), text.length());
  int32_t code = 0;
  int32_t r = vqpt_digcodefortag(point, &code, copy.data());
  if (r != 0) {
    std::fill(copy.begin(), copy.end(), '\0');
    std::memcpy(copy.data(), text.text(), text.length());
    r = vqpt_digcode(&code, copy.data());
  }
  if (r != 0) return r;
  *status = -code;
  return 0;
}

int32_t sendeventsclassic(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses) {
  if (type == 8) return vqapicode::badmode;
  const size_t n = static_cast<size_t>(count);
  std::vector<int32_t> points, classic, times, lookup;
  std::vector<float> values;
  if (!allocate(points, n) || !allocate(classic, n) || !allocate(times, n) || !allocate(lookup, n) ||
      !allocate(values, n))
    return vqnet::nomemory;
  for (size_t i = 0; i < n; ++i) {
    const VQptevent& e = events[i];
    const VQvalue& v = e.value;
    points[i] = e.point;
    times[i] = e.time.getvqtime(nullptr, false);
    statuses[i] = 0;
    if (type == 7) continue;
    VQvaluestatus st;
    const bool good = v.isgood();
    const int32_t vt = v.type();
    const int32_t bad = -static_cast<int32_t>(v.status().code() + 65536u * v.status().set());
    if (vt == VQ_INT16 || vt == VQ_INT32) {
      // A negative number travels as the float under -251, so that
      // no reader takes it for a state.
      if (good) {
        const int32_t r = v.getapivalue(classic[i], values[i]);
        if (r != 0) statuses[i] = r;
      } else {
        classic[i] = bad;
      }
    } else if (vt == VQ_FLOAT16 || vt == VQ_FLOAT32 || vt == VQ_FLOAT64 || vt == VQ_TIMESTAMP) {
      if (good) {
        const int32_t r = v.getfloat(values[i], st);
        if (r != 0) {
          values[i] = 0.0f;
          statuses[i] = r;
        }
      } else {
        classic[i] = bad;
      }
    } else if (vt == VQ_VQ2) {
      const int32_t r = v.getvq2(values[i], classic[i]);
      if (r != 0) statuses[i] = r;
    } else if (vt == VQ_DIGITAL) {
      classic[i] = bad;
    } else if (vt == VQ_BLOB || vt == VQ_STRING) {
      const int32_t r = classicoftext(v.totext(0), e.point, &values[i], &classic[i], &statuses[i]);
      if (r != 0) {
        lookup[i] = r;
        classic[i] = -247;
        points[i] = 0;
      }
    } else {
      // A value the classic requests cannot carry is not written.
      lookup[i] = vqcode::typenotallowed;
      points[i] = 0;
    }
  }
  bool someok = false;
  for (size_t i = 0; i < n; ++i) someok = someok || lookup[i] == 0;
  if (!someok) {
    for (size_t i = 0; i < n; ++i) statuses[i] = lookup[i];
    return vqcode::warning;
  }
  int32_t result = 0;
  if (type < 5) {
    result = vqsn_putsnapshots(points.data(), values.data(), classic.data(), times.data(), statuses, count);
  } else if (type <= 7) {
    for (size_t i = 0; i < n; ++i) {
      if (lookup[i] != 0) continue;
      if (type == 5)
        statuses[i] = vqar_putvalue(points[i], values[i], classic[i], times[i], 1);
      else if (type == 6)
        statuses[i] = vqar_replacevalue(points[i], times[i], values[i], classic[i]);
      else
        statuses[i] = vqar_deletevalue(points[i], times[i]);
    }
  } else {
    result = vqapicode::badmode;
  }
  for (size_t i = 0; i < n; ++i) {
    if (lookup[i] != 0) statuses[i] = lookup[i];
    if (result == 0 && statuses[i] != 0) result = vqcode::warning;
  }
  return result;
}

}  // namespace

namespace vqx {

int32_t sendevents(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses, bool extended) {
  // The buffer is tested before the server's version matters: a process
  // whose buffer server is cut off from the home server still buffers.
  if (putsbuffered()) {
    const int32_t source = vqx::bufferedsource(type);
    if (source < 0) return source;
    for (int32_t i = 0; i < count; ++i) statuses[i] = 0;
    return bufsendevents(events, static_cast<int16_t>(source), count);
  }
  return extended ? xsendevents(count, type, events, statuses) : sendeventsclassic(count, type, events, statuses);
}

int32_t oneitem(int32_t r, int32_t error) { return r == 0 || r == vqcode::warning ? error : r; }

}  // namespace vqx

namespace {

// The zone word counts: of two records of the repeated autumn hour only
// the zone word tells them apart.
bool sametime(const VQtimestruct& a, const VQtimestruct& b) {
  return a.minute == b.minute && a.second == b.second && a.hour == b.hour && a.day == b.day && a.month == b.month &&
         a.year == b.year && a.zone == b.zone;
}

}  // namespace

namespace vqx {

int32_t bufferedsource(int32_t type) {
  if (type == -1 || type == 0 || type == 2) return 2;
  if (type == 1) return 5;
  if (type >= 3 && type <= 8) return type;
  return vqapicode::badmode;
}

int32_t itemvalue(VQvalue& v, bool statusonly, const double* dvalue, const int32_t* ivalue, const char* bytes,
                  const uint32_t* bsize, const int32_t* status, const int16_t* flags) {
  VQvaluestatus st;
  if (flags != nullptr)
    st.setflags((*flags & kflagannotated) != 0, (*flags & kflagquestionable) != 0, (*flags & kflagsubstituted) != 0);
  if ((status != nullptr && *status != 0) || statusonly) {
    // A Float32 carries the status word into the VQ2.
    v = VQvalue(0.0f, st);
    return v.setvq2(0.0f, status != nullptr ? *status : 0);
  }
  if (bytes != nullptr) {
    const uint32_t len = bsize != nullptr && *bsize != 0 ? *bsize : static_cast<uint32_t>(std::strlen(bytes));
    return v.settypebytes(VQ_STRING, bytes, len, st);
  }
  if (dvalue != nullptr) return v.settypedouble(VQ_FLOAT64, *dvalue, st);
  if (ivalue != nullptr) return v.settypeint(VQ_INT32, *ivalue, st);
  return vqcode::nothingfound;
}

int32_t putvalues(int32_t count, int32_t type, const int32_t* points, const double* dvalues, const int32_t* ivalues,
                  char* const* bvalues, const uint32_t* bsizes, const int32_t* statuses, const int16_t* flags,
                  const VQtimestruct* times, int32_t* errors) {
  if (count <= 0) return vqnet::badcount;
  if (points == nullptr) return vqcode::badpointer;
  const size_t n = static_cast<size_t>(count);
  std::vector<VQptevent> events;
  try {
    events.resize(n);
  } catch (const std::bad_alloc&) {
    return vqnet::nomemory;
  }
  VQtimestamp now;
  if (times == nullptr) (void)now.setcurrent(false);  // the time is set; only the zone year refresh may fail
  const bool statusonly =
      statuses != nullptr && dvalues == nullptr && ivalues == nullptr && (bvalues == nullptr || bvalues[0] == nullptr);
  for (size_t i = 0; i < n; ++i) {
    VQptevent& e = events[i];
    int32_t r = 0;
    // A removal carries no value.
    if (type != 7) {
      r = itemvalue(e.value, statusonly, dvalues != nullptr ? &dvalues[i] : nullptr,
                    ivalues != nullptr ? &ivalues[i] : nullptr, bvalues != nullptr ? bvalues[i] : nullptr,
                    bsizes != nullptr ? &bsizes[i] : nullptr, statuses != nullptr ? &statuses[i] : nullptr,
                    flags != nullptr ? &flags[i] : nullptr);
      if (r == vqcode::nothingfound || isfailure(r)) return r;
    }
    e.point = points[i];
    if (times == nullptr) {
      e.time = now;
    } else if (i > 0 && sametime(times[i], times[i - 1])) {
      // The same record as the item before: the same time.
      e.time = events[i - 1].time;
    } else {
      r = fromtimestruct(e.time, times[i]);
      if (isfailure(r)) return r;
    }
  }
  std::vector<int32_t> ownerrors;
  if (errors == nullptr) {
    if (!allocate(ownerrors, n)) return vqnet::nomemory;
    errors = ownerrors.data();
  }
  // The first connection before putsbuffered(); after a failed one the
  // server reads as one without the extended protocol, as servergate() takes it.
  const Servergate gate = firstconnection() == 0 ? servergate() : Servergate{};
  const bool extended = gate.extended() && !(type > 0 && gate.buildbelow353());
  int32_t r = sendevents(count, type, events.data(), errors, extended);
  if (r == 0) {
    for (size_t i = 0; i < n; ++i)
      if (errors[i] != 0) r = vqcode::warning;
  }
  return r;
}

}  // namespace vqx
