// The vqtm_ family: VQ time, calendar fields, the caller's time record,
// text, the current time, the wait and the server-time requests.
//
// The conversions and texts themselves are in api/base/timecore.h. The
// process-wide state kept here (the zone-word base, the scratch timestamp)
// has no lock, like the connections: one request at a time per process.
#include "api/functions/vqtm.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "api/base/apicodes.h"
#include "api/functions/vqtminternal.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/vqconfig.h"
#include "classes/vqcodes.h"
#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"
#include "platform/apiturn.h"
#include "platform/clock.h"

namespace {

int64_t nowutc() { return vqplat::clockseconds(); }

bool isblank(char c) { return c == ' '; }

const int32_t unitseconds[] = {1, 60, 3600, 86400};

// ---- the parser of vqtm_parsetime -----------------------------------------

struct Parser {
  const char* p;
  bool failed = false;

  void skipblanks() {
    while (isblank(*p)) ++p;
  }
};

// An offset from its sign on: the number (digits and at most one point, in
// the C locale) times the unit of the first letter after the sign, rounded
// half away from zero. False for a missing or unknown unit, no number, or a
// product outside int32.
bool parseoffset(const char* s, int64_t* out) {
  const bool negative = *s == '-';
  const char* q = s + 1;
  while (isblank(*q)) ++q;
  if (!std::isdigit(static_cast<unsigned char>(*q)) && *q != '.') return false;
  double number = 0;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*q))) {
    number = number * 10 + (*q++ - '0');
    digits = true;
  }
  if (*q == '.') {
    ++q;
    double scale = 0.1;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
      number += (*q++ - '0') * scale;
      scale /= 10;
      digits = true;
    }
  }
  if (!digits) return false;
  const char* u = s + 1;
  while (*u != '\0' && !std::isalpha(static_cast<unsigned char>(*u))) ++u;
  if (*u == '\0') return false;
  const int32_t unit = lookupnametable(vqtm_timeunits, u, 1);
  if (unit < 0) return false;
  double product = number * unitseconds[unit];
  if (negative) product = -product;
  if (!(product >= -2147483648.0 && product <= 2147483647.0)) return false;
  *out = static_cast<int64_t>(product < 0 ? std::ceil(product - 0.5) : std::floor(product + 0.5));
  return true;
}

// One or two digits; -1 when there is none.
int32_t digits2(const char*& p) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
  int32_t v = *p++ - '0';
  if (std::isdigit(static_cast<unsigned char>(*p))) v = v * 10 + (*p++ - '0');
  return v;
}

bool isdigitc(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// An absolute time text: an optional date part, a separator, a clock part.
bool parseabsolute(const char* p, int32_t* result) {
  const int64_t now = nowutc();
  const int32_t nowu = static_cast<int32_t>(now);
  const struct tm* lt = localtimetz(&nowu);
  if (lt == nullptr) return false;
  int32_t fields[6] = {lt->tm_mon + 1, lt->tm_mday, lt->tm_year + 1900, 0, 0, 0};

  const bool clockalone =
      p[0] == ':' || (p[0] != '\0' && p[1] == ':') || (p[0] != '\0' && isdigitc(p[1]) && p[2] == ':');
  if (!clockalone) {
    bool dayonly = false;
    bool needmonth = false;
    if (isdigitc(*p)) {
      fields[1] = digits2(p);
      if (*p == '\0' || isblank(*p)) {
        dayonly = true;
      } else if (*p == '-') {
        ++p;
        needmonth = true;
      } else {
        return false;
      }
    }
    if (!dayonly) {
      bool hasmonth = false;
      if (!needmonth && *p == '-' && std::isalpha(static_cast<unsigned char>(p[1]))) ++p;
      if (needmonth || std::isalpha(static_cast<unsigned char>(*p))) {
        if (std::strlen(p) < 3) return false;
        const int32_t m = lookupnametable(vqtm_months, p, 3);
        if (m < 1) return false;
        p += 3;
        if (*p != '\0' && !isblank(*p) && *p != '-') return false;
        fields[0] = m;
        hasmonth = true;
      }
      if (hasmonth) {
        // A year of exactly two digits after '-', or after blanks
        // when no ':' follows its digits (else they begin the clock).
        const char* q = p;
        bool candidate = false;
        if (*q == '-') {
          ++q;
          candidate = isdigitc(*q);
          p = q;
        } else if (isblank(*q)) {
          while (isblank(*q)) ++q;
          candidate = isdigitc(q[0]) && isdigitc(q[1]) && q[2] != ':';
        }
        if (candidate) {
          if (!isdigitc(q[0]) || !isdigitc(q[1]) || isdigitc(q[2])) return false;
          int32_t y = (q[0] - '0') * 10 + (q[1] - '0');
          y += y < 70 ? 2000 : 1900;
          if (y > 2037) return false;
          fields[2] = y;
          p = q + 2;
        }
      }
    }
    if (*p != '\0' && std::strchr(",-/:|", *p) != nullptr) ++p;
  }

  // The clock: up to three fields of one or two digits separated by ':'.
  while (isblank(*p)) ++p;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t v = digits2(p);
    if (v >= 0) fields[3 + i] = v;
    if (*p == ':' && i < 2) {
      ++p;
      continue;
    }
    break;
  }
  if (*p != '\0' && !isblank(*p)) return false;
  if (fields[3] > 23 || fields[4] >= 60 || fields[5] >= 60) return false;

  int32_t vq = 0;
  if (vqtm_intsec(&vq, fields) == 0) return false;
  *result = vq;
  return true;
}

bool addoffset(int64_t base, const char* sign, int32_t* result) {
  int64_t offset = 0;
  if (!parseoffset(sign, &offset)) return false;
  const int64_t sum = base + offset;
  if (sum < INT32_MIN || sum > INT32_MAX) return false;
  *result = static_cast<int32_t>(sum);
  return true;
}

// The scratch timestamp of the record functions; built on first use and
// never destroyed, so exit handlers may still convert times.
VQtimestamp& scratch() {
  alignas(VQtimestamp) static unsigned char storage[sizeof(VQtimestamp)];
  static VQtimestamp* s = new (storage) VQtimestamp();
  return *s;
}

}  // namespace

// ---- internal operations --------------------------------------------------

int32_t filltimestruct(VQtimestruct* ts, const VQtimestamp& stamp) {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, dst = -1;
  double second = 0;
  const int32_t status = stamp.getlocalfields(year, month, day, hour, minute, second, dst);
  if (status == 0) {
    ts->year = year;
    ts->month = month;
    ts->day = day;
    ts->hour = hour;
    ts->minute = minute;
    ts->second = second;
  }
  ts->zone = makezoneword(dst);
  return status;
}

// ---- operations on the time record ----------------------------------------

int32_t fromtimestruct(VQtimestamp& stamp, const VQtimestruct& ts) {
  if (ts.month != 0 || ts.year != 0 || ts.day != 0 || ts.hour != 0 || ts.minute != 0) {
    VQtimestruct copy = ts;
    return stamp.setlocalfields(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, vqtm_isdst(&copy));
  }
  return stamp.setutc(ts.second);
}

int32_t bitcount16(uint32_t bits) {
  int32_t n = 0;
  for (bits &= 0xFFFF; bits != 0; bits &= bits - 1) ++n;
  return n;
}

int32_t makezoneword(int32_t daylightstate) {
  static int32_t base = -1;
  if (base < 0) {
    const VQtzinfo& tz = vqtzinfoinstance();
    const int32_t offset = tz._bias + tz._standardbias;
    const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    base = ((minutes & 0x7FF) << 2) | (offset < 0 ? 1 << 13 : 0) | (tz._dstobserved ? 1 << 14 : 0) | (1 << 15);
  }
  const int32_t state = daylightstate == 0 ? 0 : (daylightstate == 1 ? 1 : 2);
  const uint32_t low = static_cast<uint32_t>(base | state);
  return static_cast<int32_t>(low | (static_cast<uint32_t>(bitcount16(low)) << 16));
}

// ---- exports --------------------------------------------------------------

VQ_EXPORT int32_t vqtm_systime(void) {
  const vqplat::apiturn turn;
  return localvqtime();
}

VQ_EXPORT int32_t vqtm_intsec(int32_t* vqtime, int32_t fields[6]) {
  const vqplat::apiturn turn;
  if (vqtime == nullptr || fields == nullptr) return 0;
  return fieldstovqtime(vqtime, fields);
}

VQ_EXPORT void vqtm_secint(int32_t vqtime, int32_t fields[6]) {
  const vqplat::apiturn turn;
  if (fields == nullptr) return;
  vqtimetofields(vqtime, fields);
}

VQ_EXPORT int32_t vqtm_formtime(int32_t vqtime, char* text, int32_t len) {
  const vqplat::apiturn turn;
  formatvqtime(vqtime, text, len);
  return 0;
}

VQ_EXPORT int32_t vqtm_parsetime(const char* text, int32_t reltime, int32_t* vqtime) {
  const vqplat::apiturn turn;
  if (text == nullptr || vqtime == nullptr) return vqapicode::invalidtime;
  if (std::strlen(text) > 99) return vqapicode::invalidtime;
  char copy[100];
  std::strcpy(copy, text);
  const char* p = copy;
  while (isblank(*p)) ++p;

  int32_t result = 0;
  bool ok = false;
  if (*p == '+' || *p == '-') {
    ok = addoffset(reltime, p, &result);
  } else if (*p == '*') {
    const int32_t now = vqtm_systime();
    ++p;
    while (isblank(*p)) ++p;
    if (*p == '+' || *p == '-') {
      ok = addoffset(now, p, &result);
    } else {
      result = now;
      ok = true;
    }
  } else if (isdigitc(*p) || *p == ':') {
    ok = parseabsolute(p, &result);
  } else if (std::isalpha(static_cast<unsigned char>(*p))) {
    int32_t run = 0;
    while (std::isalpha(static_cast<unsigned char>(p[run]))) ++run;
    const int32_t now = vqtm_systime();
    const int32_t today = now - now % 86400;
    int32_t dayword = 0;
    bool isdayword = true;
    const int32_t rel = lookupnametable(vqtm_reldays, p, run);
    if (rel == 0) {
      dayword = today;
    } else if (rel == 1) {
      dayword = today - 86400;
    } else {
      const int32_t k = lookupnametable(vqtm_longdays, p, run);
      if (k >= 0) {
        const int32_t d = (now / 86400 + 4) % 7;
        dayword = (now / 86400 + k - d - (k > d ? 7 : 0)) * 86400;
      } else {
        isdayword = false;
      }
    }
    if (isdayword) {
      p += run;
      while (isblank(*p)) ++p;
      if (*p == '\0') {
        result = dayword;
        ok = true;
      } else if (*p == '+' || *p == '-') {
        ok = addoffset(dayword, p, &result);
      }
    } else {
      ok = parseabsolute(p, &result);
    }
  }
  if (!ok) return vqapicode::invalidtime;
  *vqtime = result;
  return result > 0 ? 0 : vqapicode::invalidtime;
}

VQ_EXPORT int32_t vqtm_getvqtime(VQtimestruct* ts, double* fraction) {
  const vqplat::apiturn turn;
  if (ts == nullptr) return vqapicode::invalidtime;
  VQtimestamp& stamp = scratch();
  const int32_t status = fromtimestruct(stamp, *ts);
  if (vqcode::isfailure(status)) return vqapicode::invalidtime;
  double f = 0;
  const int32_t vq = stamp.getvqtime(&f, true);
  if (fraction != nullptr) *fraction = f;
  return vq;
}

VQ_EXPORT double vqtm_getutctime(VQtimestruct* ts) {
  const vqplat::apiturn turn;
  if (ts == nullptr) return 0.0;
  VQtimestamp& stamp = scratch();
  if (fromtimestruct(stamp, *ts) != 0) return 0.0;
  double utc = 0;
  (void)stamp.getutc(utc);  // reading a timestamp cannot fail
  return utc;
}

VQ_EXPORT int32_t vqtm_setcurtime(VQtimestruct* ts, int32_t withms) {
  const vqplat::apiturn turn;
  if (ts == nullptr) return makezoneword(-1);
  VQtimestamp& stamp = scratch();
  (void)stamp.setcurrent(withms != 0);  // the clock gives a valid time
  (void)filltimestruct(ts, stamp);      // without a calendar the zone word tells an unknown state
  return ts->zone;
}

VQ_EXPORT int32_t vqtm_settime(VQtimestruct* ts, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                               double second) {
  const vqplat::apiturn turn;
  if (ts == nullptr) return vqcode::badpointer;
  ts->year = year;
  ts->month = month;
  ts->day = day;
  ts->hour = hour;
  ts->minute = minute;
  ts->second = second;
  ts->zone = -1;
  VQtimestamp& stamp = scratch();
  const int32_t status = fromtimestruct(stamp, *ts);
  if (status == 0) (void)filltimestruct(ts, stamp);  // the result is the conversion's status
  return status;
}

VQ_EXPORT int32_t vqtm_setvqtime(VQtimestruct* ts, int32_t vqtime, double fraction) {
  const vqplat::apiturn turn;
  if (ts == nullptr) return vqcode::badpointer;
  if (!(fraction >= 0 && fraction < 1)) return vqapicode::invalidtime;
  VQtimestamp& stamp = scratch();
  const int32_t status = stamp.setvqtime(vqtime, fraction, true);
  if (status == 0) (void)filltimestruct(ts, stamp);  // the result is the set's status
  return status;
}

// A daylight state rather than a code: 1, 0, or -1 for unknown as tm_isdst
// has it, so that fromtimestruct can hand it on as the hint of the zone table.
VQ_EXPORT int32_t vqtm_isdst(VQtimestruct* ts) {
  const vqplat::apiturn turn;
  if (ts == nullptr || ts->zone <= 0) return -1;
  const uint32_t z = static_cast<uint32_t>(ts->zone);
  if (static_cast<int32_t>(z >> 16) != bitcount16(z)) return -1;
  switch (z & 3) {
    case 0: return 0;
    case 1: return 1;
    default: return -1;
  }
}

VQ_EXPORT int32_t vqtm_setdst(VQtimestruct* ts, int32_t dst) {
  const vqplat::apiturn turn;
  const int32_t zone = makezoneword(dst);
  if (ts != nullptr) ts->zone = zone;
  return zone;
}

VQ_EXPORT int32_t vqtm_delay(int32_t milliseconds) {
  // A thread timer never fires sooner than 10 ms; 0 or less is that short
  // wait rather than an endless one.
  const int32_t ms = milliseconds < 10 ? 10 : milliseconds;
  vqplat::clocksleep(ms);
  return 0;
}

VQ_EXPORT int32_t vqtm_servertime(int32_t* servertime) {
  const vqplat::apiturn turn;
  return netservertime(servertime);
}

VQ_EXPORT int32_t vqtm_syncwithservertime(void) {
  const vqplat::apiturn turn;
  const int32_t r = netsyncservertime();
  return r == vqnet::transferred ? 0 : r;
}

VQ_EXPORT int32_t vqtm_fastservertime(void) {
  const vqplat::apiturn turn;
  return fastservertime();
}
