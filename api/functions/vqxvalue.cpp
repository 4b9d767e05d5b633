// The conversions of the typed functions: value flags, classic statuses and
// the typed outputs of values and classic values.
#include "api/functions/vqxvalue.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "api/functions/vqtminternal.h"
#include "api/functions/vqut.h"
#include "classes/vqcodes.h"
#include "classes/vqstatus.h"
#include "platform/charset.h"

namespace vqx {

namespace {

// Type 4 lies between the two ranges and is not taken as an integer.
bool isinteger(int32_t type) { return (type >= 1 && type <= 3) || (type >= 5 && type <= 8); }

// The calendar record of an item's time. Items of one reply often share
// their time, and the zone table is fixed for the process: the last
// conversion is kept and reused for the same time.
void itemtime(VQtimestruct* to, const VQtimestamp& stamp) {
  // Each thread keeps its own last conversion, so the cache needs no lock.
  thread_local double lasttime = 0;
  thread_local VQtimestruct last{};
  thread_local bool valid = false;
  double utc = 0;
  (void)stamp.getutc(utc);  // reading a timestamp cannot fail
  if (!valid || utc != lasttime) {
    // The conversion runs on a copy of the caller's record, so one that fails without writing
    // hands back what the caller had.
    VQtimestruct fresh = *to;
    // A failed conversion leaves valid false, and the next call converts again even for the same
    // time.
    valid = filltimestruct(&fresh, stamp) == 0;
    lasttime = utc;
    last = fresh;
    *to = fresh;
    return;
  }
  *to = last;
}

}  // namespace

// The bits are independent and add up: a value both questionable and substituted gives 2 + 4 = 6.
int16_t valueflags(const VQvaluestatus& status) {
  int16_t f = 0;
  if (status.a()) f |= kflagannotated;
  if (status.q()) f |= kflagquestionable;
  if (status.s()) f |= kflagsubstituted;
  return f;
}

int32_t classicstatus(const VQvaluestatus& status) {
  // The unsigned factor makes the sum unsigned, so it is cast before the negation. Code 5 in set 1
  // gives -(5 + 65536) = -65541.
  return -static_cast<int32_t>(status.code() + 65536u * status.set());
}

void settimestruct(VQtimestruct* to, const VQtimestruct& from) {
  if (to != nullptr) *to = from;
}

// The status goes out first, then the value by its type, then flags and time from the same status
// word. Conversion failures do not return early, so the later outputs are still written.
int32_t xresult(const VQevent& event, double* dvalue, int32_t* ivalue, void* bytes, uint32_t* count, int32_t* status,
                int16_t* flags, VQtimestruct* time) {
  const VQvalue& v = event.value;
  VQvaluestatus st;
  const int32_t got = v.getstatus(st);
  if (status != nullptr) *status = classicstatus(st);
  int32_t first = 0, second = 0;
  if (v.isgood()) {
    switch (v.type()) {
      case VQ_INT16:
      case VQ_INT32:
      case VQ_FLOAT16:
      case VQ_FLOAT32:
      case VQ_FLOAT64: {
        int32_t n = 0;
        double x = 0;
        // The conversions report into a scratch status, so st still holds what getstatus read when
        // the flags are taken from it at the end.
        VQvaluestatus scratch;
        first = v.getint32(n, scratch);
        second = v.getdouble(x, scratch);
        if (ivalue != nullptr) *ivalue = n;
        if (dvalue != nullptr) *dvalue = x;
        if (count != nullptr) *count = 0;
        break;
      }
      case VQ_VQ2: {
        float f = 0;
        int32_t state = 0;
        first = v.getvq2(f, state);
        if (dvalue != nullptr) *dvalue = f;
        // Replaces the classic status written above with the state stored in the VQ2 itself.
        if (status != nullptr) *status = state;
        if (ivalue != nullptr) *ivalue = 0;
        if (count != nullptr) *count = 0;
        break;
      }
      case VQ_TIMESTAMP: {
        double x = 0;
        int32_t n = 0;
        VQvaluestatus scratch;
        first = v.getdouble(x, scratch);
        if (dvalue != nullptr) *dvalue = x;
        if (count != nullptr && *count > 0) {
          // The text travels without a NUL; a cut leaves the
          // caller's count as it was.
          const VQstring text = v.totext(0);
          const uint32_t len = text.length();
          // A text of exactly *count bytes still fits. With 20 bytes of text and a count of 12, 12
          // bytes are copied, the count stays 12 and the result is toobig, unless getdouble had
          // already given a code.
          if (len > *count) {
            if (bytes != nullptr) std::memcpy(bytes, text.text(), *count);
            if (first == 0) first = vqcode::toobig;
          } else {
            if (bytes != nullptr && len > 0) std::memcpy(bytes, text.text(), len);
            *count = len;
          }
        }
        second = v.getint32(n, scratch);
        if (ivalue != nullptr) *ivalue = n;
        break;
      }
      default: {
        // Digital, Blob, String.
        if (dvalue != nullptr) *dvalue = 0.0;
        if (ivalue != nullptr) *ivalue = 0;
        if (count != nullptr) {
          VQvaluestatus scratch;
          // Without a buffer only the length is reported.
          uint32_t n = bytes != nullptr ? *count : 0;
          // n goes in as the room in the buffer and comes back as the count to report.
          first = v.getbytes(bytes, n, scratch);
          // A value without bytes is no error here: its zero numbers and its status are the
          // answer.
          if (first == vqcode::notblob) first = 0;
          *count = n;
        }
        break;
      }
    }
  } else if (got != 0) {
    // 0 here means only that the status could be read, so a caller has to look at the status to
    // see that no value was delivered.
    first = got;
  }
  if (flags != nullptr) *flags = valueflags(st);
  if (time != nullptr) itemtime(time, event.time);
  // A failed integer conversion outranks the first code, even toobig; a second code that is no
  // failure is dropped.
  return vqcode::isfailure(second) ? second : first;
}

// The sign of classic picks the case: 0 means value counts, a positive classic is itself the
// value, a negative one is a status. So 7 gives 7.0, 7 and status 0, while -7 gives 0.0, 0 and
// status -7.
void classictoxresult(float value, int32_t classic, int32_t vqtime, double* dvalue, int32_t* ivalue, int32_t* status,
                      VQtimestruct* time) {
  double d = 0.0;
  int32_t n = 0, s = 0;
  if (classic == 0) {
    // The integer is cut toward zero, 3.9 giving 3. Outside the range below it stays 0 while the
    // double keeps the value, as with 3e9.
    d = value;
    // NaN fails both comparisons; 2147483648.0 itself does not fit.
    if (d >= -2147450880.0 && d < 2147483648.0) n = static_cast<int32_t>(d);
  } else if (classic > 0) {
    d = classic;
    n = classic;
  } else {
    s = classic;
  }
  if (dvalue != nullptr) *dvalue = d;
  if (ivalue != nullptr) *ivalue = n;
  if (status != nullptr) *status = s;
  if (time != nullptr) {
    VQtimestamp stamp;
    (void)stamp.setvqtime(vqtime, 0.0, true);  // a time out of range is left 0
    (void)filltimestruct(time, stamp);         // the record is left as it was
  }
}

int32_t Outputs::deliver(const VQevent& e) const {
  return xresult(e, dvalue, ivalue, bvalue, bsize, status, flags, time);
}

void Outputs::deliverclassic(float value, int32_t classic, int32_t vqtime) const {
  classictoxresult(value, classic, vqtime, dvalue, ivalue, status, time);
  if (bsize != nullptr) *bsize = 0;
  if (flags != nullptr) *flags = 0;
}

// The caller sets bvalue and bsize beforehand. Only the value field belonging to the type is
// written and the others keep old contents, so readers must choose by valuetype, as valuetovariant
// does.
int32_t capturevalue(const VQptevent& event, VQxvaluerec* rec, bool rawtime) {
  const VQvalue& v = event.value;
  const int32_t type = v.type();
  rec->valuetype = type;
  rec->flags = 0;
  rec->status = 0;
  if (rawtime) {
    double utc = 0;
    (void)event.time.getutc(utc);  // reading a timestamp cannot fail
    rec->timestamp.month = rec->timestamp.year = rec->timestamp.day = 0;
    rec->timestamp.hour = rec->timestamp.minute = 0;
    rec->timestamp.second = utc;
  } else {
    itemtime(&rec->timestamp, event.time);
  }
  // The first byte of the caller's buffer, when there is room for it.
  auto clearbuffer = [rec] {
    // bsize is not changed here, so it still holds the buffer's room and not a length.
    if (rec->bvalue != nullptr && rec->bsize > 0) static_cast<char*>(rec->bvalue)[0] = '\0';
  };
  VQvaluestatus st;
  int32_t result = 0;
  const bool good = v.isgood();
  if (isinteger(type)) {
    if (good) {
      result = v.getint32(rec->ivalue, st);
    } else {
      result = v.getstatus(st);
      rec->ivalue = 0;
      rec->status = classicstatus(st);
    }
  } else if ((type >= 11 && type <= 13) || type == VQ_TIMESTAMP) {
    if (good) {
      result = v.getdouble(rec->dvalue, st);
    } else {
      result = v.getstatus(st);
      rec->dvalue = 0.0;
      rec->status = classicstatus(st);
    }
  } else if (type == VQ_VQ2) {
    float f = 0;
    int32_t state = 0;
    (void)v.getvq2(f, state);  // a value of another type gives 0 and state 0
    rec->dvalue = f;
    rec->status = state;
    clearbuffer();
    // Read for the flags and the result only; rec->status keeps the state of the VQ2.
    result = v.getstatus(st);
  } else if (type == VQ_DIGITAL) {
    result = v.getstatus(st);
    // Set for good values too, since a digital value has no other field in the record.
    rec->status = classicstatus(st);
    clearbuffer();
  } else if (type == VQ_BLOB || type == VQ_STRING) {
    if (good) {
      // The room is kept apart because bsize is overwritten with the length, and the test for the
      // closing NUL needs both.
      const uint32_t size = rec->bvalue != nullptr ? rec->bsize : 0;
      uint32_t n = size;
      result = v.getbytes(rec->bvalue, n, st);
      rec->bsize = n;
      // Four bytes in a buffer of ten get a NUL at index 4; ten bytes fill it and get none, so
      // readers must go by bsize.
      if (rec->bvalue != nullptr && size > n) static_cast<char*>(rec->bvalue)[n] = '\0';
    } else {
      result = v.getstatus(st);
      rec->status = classicstatus(st);
      clearbuffer();
    }
  } else {
    return vqcode::typenotallowed;
  }
  rec->flags = valueflags(st);
  return result;
}

HRESULT valuetovariant(const VQxvaluerec& rec, VARIANT* out) {
  // The result is built locally first, so the early error returns leave out untouched.
  VARIANT v;
  VariantInit(&v);
  const int32_t type = rec.valuetype;
  if (isinteger(type)) {
    v.vt = VT_I4;
    v.lVal = rec.ivalue;
  } else if (type == VQ_FLOAT16 || type == VQ_FLOAT32 || type == VQ_VQ2) {
    v.vt = VT_R4;
    v.fltVal = static_cast<float>(rec.dvalue);
  } else if (type == VQ_FLOAT64 || type == VQ_TIMESTAMP) {
    v.vt = VT_R8;
    v.dblVal = rec.dvalue;
  } else if ((type == VQ_BLOB || type == VQ_STRING) && rec.bvalue != nullptr) {
    // One unit per byte, so a text of n bytes needs n units.
    const char* bytes = static_cast<const char*>(rec.bvalue);
    // Bounded by bsize because a full buffer carries no NUL.
    const size_t n = strnlen(bytes, rec.bsize);
    // Keeps n + 1, the size of the wide buffer, within the int32 passed to the conversion.
    if (n >= static_cast<size_t>(INT32_MAX)) return E_INVALIDARG;
    if (n > 0) {
      std::vector<char16_t> wide;
      try {
        wide.resize(n + 1);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      const int32_t units =
          vqplat::ansitowide(bytes, static_cast<int32_t>(n), wide.data(), static_cast<int32_t>(wide.size()));
      if (units > 0) {
        v.bstrVal = SysAllocStringLen(wide.data(), static_cast<uint32_t>(units));
        if (v.bstrVal == nullptr) return E_OUTOFMEMORY;
        // Set only once the string exists, so VariantClear never sees a BSTR type without its
        // string.
        v.vt = VT_BSTR;
      }
    }
  }
  HRESULT r = VariantClear(out);
  if (r == S_OK) r = VariantCopy(out, &v);
  // VariantCopy gave out a string of its own, so the local one has to be freed here.
  const HRESULT cleared = VariantClear(&v);
  return r != S_OK ? r : cleared;
}

// An empty build text also compares as below "353".
bool Servergate::buildbelow353() const { return std::strcmp(build, "353") < 0; }

Servergate servergate() {
  Servergate g;
  g.major = vqut_fastserverversion(nullptr, g.build, sizeof g.build);
  // Ends the text even if all 20 bytes were filled, as buildbelow353 relies on a NUL.
  g.build[sizeof g.build - 1] = '\0';
  return g;
}

}  // namespace vqx
