// VQ time below the connection layer: the time mode, the local offset
// cache, calendar arithmetic, the field conversions and the time texts.
#include "api/base/timecore.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/base/apicodes.h"
#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"
#include "platform/clock.h"

namespace {

// Mode 1 makes both field conversions go through the local zone and the offset cache; any other
// value selects plain calendar arithmetic without a zone.
int32_t timemode = 0;

// offset is UTC minus local wall clock, so adding it to a VQ time gives UTC: 18000 for a zone five
// hours behind UTC. daylight is 1, 0 or, when unknown, -1. boundary is the UTC second from which
// the next refresh recomputes; its 0 makes the first call fill the cache.
struct OffsetCache {
  int32_t offset = 0;
  int32_t daylight = 0;
  int64_t boundary = 0;
};
OffsetCache offsetcache;

int64_t nowutc() { return vqplat::clockseconds(); }

// Local wall-clock seconds of a UTC second count, by calendar arithmetic
// over the local broken-down time; -1 when it cannot be had.
int64_t wallclock(int64_t utc) {
  const int32_t u = static_cast<int32_t>(utc);
  const struct tm* t = localtimetz(&u);
  if (t == nullptr) return -1;
  const int32_t dn = daynumber(t->tm_mon + 1, t->tm_mday, t->tm_year + 1900);
  if (dn < 0) return -1;
  // 719606 is what daynumber gives for 1 January 1970, so that day counts as day 0.
  return (static_cast<int64_t>(dn) - 719606) * 86400 + t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec;
}

// The int32 that a two's-complement machine keeps of a wider result.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The word tables. Index 0 of the month tables is a single blank.
const char* const months[] = {" ", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const longmonths[] = {" ",    "Janary", "February",  "March",   "April",    "May",     "June",
                                  "July", "August", "September", "October", "November", "December"};
const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const longdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const reldays[] = {"Today", "Yesterday"};
const char* const timeunits[] = {"s", "m", "h", "d"};

// The index of the first entry that begins with the text, without regard to
// case; -1 when none does.
template <size_t N>
int32_t lookupin(const char* const (&table)[N], const char* text, int32_t len) {
  // Without this test an empty text would match the first entry.
  if (len <= 0) return -1;
  for (size_t i = 0; i < N; ++i) {
    const char* entry = table[i];
    int32_t k = 0;
    while (k < len && entry[k] != '\0' &&
           std::toupper(static_cast<unsigned char>(entry[k])) == std::toupper(static_cast<unsigned char>(text[k])))
      ++k;
    // The whole text must match, but the entry may be longer: "Ju" finds "Jun" at index 6, before
    // "Jul", while "June" does not match "Jun".
    if (k == len) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

void setservertimemode(int32_t mode) { timemode = mode; }
int32_t servertimemode() { return timemode; }

// Recomputes the offset and daylight flag at most once per UTC hour, so a zone change is picked up
// at the first refresh in a later hour.
void refreshlocaloffset() {
  const int64_t t = nowutc();
  if (t < offsetcache.boundary) return;
  // The start of the next full hour: 7300 gives 7300 - 100 + 3600 = 10800.
  offsetcache.boundary = t - (t % 3600) + 3600;
  const int64_t wall = wallclock(t);
  // If the local time cannot be had, the offset falls back to 0 and VQ times are then taken as
  // UTC.
  offsetcache.offset = wall < 0 ? 0 : static_cast<int32_t>(t - wall);
  const int32_t u = static_cast<int32_t>(t);
  const struct tm* lt = localtimetz(&u);
  offsetcache.daylight = lt == nullptr ? -1 : (lt->tm_isdst > 0 ? 1 : (lt->tm_isdst == 0 ? 0 : -1));
}

// The getters do not refresh: refreshlocaloffset has to run first, or they give the initial 0 or
// an older hour's value.
int32_t cachedlocaloffset() { return offsetcache.offset; }
int32_t cacheddaylightflag() { return offsetcache.daylight; }

// The result points to one static record that the next call overwrites, so a caller reads or
// copies its fields before converting again. A null argument converts second 0; null comes back
// only when both the zone table and the platform clock fail.
struct tm* localtimetz(const int32_t* utcseconds) {
  // The time classes are set up before the zone table is first used; the
  // timestamp is never destroyed, so exit handlers may still convert.
  alignas(VQtimestamp) static unsigned char storage[sizeof(VQtimestamp)];
  static VQtimestamp* initialised = new (storage) VQtimestamp();
  (void)initialised;
  static struct tm record;
  const int32_t u = utcseconds != nullptr ? *utcseconds : 0;
  if (vqtzinfoinstance().utctolocal(u, record) == 0) return &record;
  struct tm fallback;
  if (!vqplat::clocklocaltime(u, fallback)) return nullptr;
  record = fallback;
  return &record;
}

// Counts days in years that begin in March, which puts the leap day at the year's end; January and
// February belong to the year before. 29 February 1972 gives 720395 and 1 March 720396. Each
// fourth year counts as leap, with no century rule. Day 31 passes for any month, so callers check
// the month's length themselves.
int32_t daynumber(int32_t month, int32_t day, int32_t year) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  // In 64 bits: a year from a caller can be any int32.
  int64_t y = year, m = month + 1;
  if (month <= 2) {
    y = static_cast<int64_t>(year) - 1;
    m = month + 13;
  }
  return wrap32(day + 1461 * y / 4 + 153 * m / 5);
}

bool isleapyear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t monthlength(int32_t month, int32_t year) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return isleapyear(year) ? 29 : 28;
    default: return month >= 1 && month <= 12 ? 31 : 0;
  }
}

// out needs room for four bytes.
void monthabbrev(int32_t month, char* out) { std::strcpy(out, month >= 1 && month <= 12 ? months[month] : "***"); }

// A negative len means the text is measured here. Month tables answer 1 to 12, but a single blank
// matches their entry 0; day tables count from Sunday as 0.
int32_t lookupnametable(vqtmtable table, const char* text, int32_t len) {
  if (text == nullptr) return -1;
  if (len < 0) len = static_cast<int32_t>(std::strlen(text));
  switch (table) {
    case vqtm_months: return lookupin(months, text, len);
    case vqtm_longmonths: return lookupin(longmonths, text, len);
    case vqtm_days: return lookupin(days, text, len);
    case vqtm_longdays: return lookupin(longdays, text, len);
    case vqtm_reldays: return lookupin(reldays, text, len);
    case vqtm_timeunits: return lookupin(timeunits, text, len);
  }
  return -1;
}

// Replaces runs of M, D, Y, H and S in either case and copies the rest. Without a zone, time 0
// with "DD-MMM-YY HH:MM:SS" gives "01-Jan-70 00:00:00". Text that does not fit is dropped and -1
// returned, with out still terminated.
int32_t formattimepattern(int32_t vqtime, const char* pattern, char* out, int32_t outlen) {
  if (out == nullptr || outlen < 1) return -1;
  int32_t fields[6];
  vqtimetofields(vqtime, fields);
  const int32_t room = outlen - 1;
  int32_t n = 0;
  bool dropped = false;
  auto put = [&](const char* s) {
    for (; *s != '\0'; ++s) {
      if (n < room)
        out[n++] = *s;
      else
        dropped = true;
    }
  };
  // M means the month until an H has been met and minutes from then on, so the order of the
  // pattern decides.
  bool hourseen = false;
  const char* p = pattern != nullptr ? pattern : "";
  while (*p != '\0') {
    // A backslash copies the next character literally; one at the very end gives nothing.
    if (*p == '\\') {
      ++p;
      if (*p != '\0') {
        const char one[2] = {*p++, '\0'};
        put(one);
      }
      continue;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (std::strchr("MDYHS", letter) == nullptr) {
      const char one[2] = {*p++, '\0'};
      put(one);
      continue;
    }
    int32_t run = 0;
    while (std::toupper(static_cast<unsigned char>(*p)) == letter) {
      ++p;
      ++run;
    }
    int32_t value = 0;
    switch (letter) {
      case 'M':
        if (!hourseen && (run == 3 || run == 4)) {
          // Month 0, which vqtimetofields leaves when the local time fails, picks the tables'
          // blank entry.
          put(run == 3 ? months[fields[0]] : longmonths[fields[0]]);
          continue;
        }
        value = hourseen ? fields[4] : fields[0];
        break;
      case 'D':
        if (run == 3 || run == 4) {
          // Day 0 was a Thursday, index 4, so 86400 gives (1 + 4) % 7 = 5, Friday. Adding 7 keeps
          // the index from going negative.
          const int32_t wd = ((vqtime / 86400 + 4) % 7 + 7) % 7;
          put(run == 3 ? days[wd] : longdays[wd]);
          continue;
        }
        value = fields[1];
        break;
      case 'Y': value = fields[2]; break;
      case 'H':
        hourseen = true;
        value = fields[3];
        break;
      default: value = fields[5]; break;
    }
    char four[16];
    std::snprintf(four, sizeof four, "%04d", static_cast<int>(value % 10000));
    if (run >= 4) {
      put(four);
    } else if (run == 3) {
      put(four + 1);
    } else if (run == 2) {
      put(four + 2);
    } else {
      // A single letter drops a leading zero: 7 gives "7" and 12 gives "12". Longer runs keep that
      // many last digits, up to four.
      put(four[2] != '0' ? four + 2 : four + 3);
    }
  }
  out[n] = '\0';
  return dropped ? -1 : 0;
}

int32_t localvqtime() {
  const int64_t wall = wallclock(nowutc());
  return wall < 0 ? vqapicode::invalidtime : wrap32(wall);
}

// Fields are month, day, year, hour, minute, second. Refused fields give 0 in both the result and
// *vqtime, the same value as midnight of 1 January 1970.
int32_t fieldstovqtime(int32_t* vqtime, const int32_t fields[6]) {
  if (vqtime == nullptr || fields == nullptr) return 0;
  *vqtime = 0;
  const int32_t month = fields[0], day = fields[1], year = fields[2];
  const int32_t hour = fields[3], minute = fields[4], second = fields[5];
  if (month < 1 || month > 12 || day < 1) return 0;
  int32_t maxday = 31;
  if (month == 4 || month == 6 || month == 9 || month == 11) maxday = 30;
  // Matches the leap rule of daynumber.
  if (month == 2) maxday = year % 4 == 0 ? 29 : 28;
  if (day > maxday) return 0;

  if (servertimemode() == 1) {
    if (year < 1970 || year > 2170 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
      return 0;
    // Held in 64 bits so that the multiplication to seconds cannot overflow before the wrap.
    const int64_t dn = daynumber(month, day, year);
    // Dates after 2038 wrap in 32 bits, as the interface's int32 does.
    int32_t w = wrap32(((dn * 24 + hour) * 60 + minute) * 60 + second - 719606LL * 86400);
    refreshlocaloffset();
    int64_t u = static_cast<int64_t>(w) + offsetcache.offset;
    if (u < 0) u = 0;
    const int32_t u32 = wrap32(u);
    const struct tm* lt = localtimetz(&u32);
    if (lt != nullptr && offsetcache.daylight != -1) {
      const int32_t thatflag = lt->tm_isdst > 0 ? 1 : 0;
      // The cached offset is today's, so a date in the other season is moved by an hour to let
      // vqtimetofields give back the same fields. With standard time now and a summer date at
      // 12:00, (0 - 1) * 3600 stores 11:00, and the zone's summer hour restores 12:00 on reading.
      if (thatflag != offsetcache.daylight)
        w = wrap32(static_cast<int64_t>(w) + (offsetcache.daylight - thatflag) * 3600);
    }
    *vqtime = w;
    return w;
  }
  // This mode does not check hour, minute and second: hour 24 simply runs into the next day.
  if (year < 1970 || year > 2070) return 0;
  const int64_t dn = daynumber(month, day, year);
  const int32_t w =
      wrap32((dn - 719606) * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second);
  *vqtime = w;
  return w;
}

void vqtimetofields(int32_t vqtime, int32_t fields[6]) {
  if (fields == nullptr) return;
  // Negative times are shown as time 0.
  if (vqtime < 0) vqtime = 0;
  if (servertimemode() == 1) {
    refreshlocaloffset();
    int64_t u = static_cast<int64_t>(vqtime) + offsetcache.offset;
    if (u < 0) u = 0;
    const int32_t u32 = wrap32(u);
    const struct tm* lt = localtimetz(&u32);
    if (lt == nullptr) {
      std::memset(fields, 0, 6 * sizeof(int32_t));
      return;
    }
    int32_t year = lt->tm_year + 1900;
    if (year < 1970) year += 100;
    fields[0] = lt->tm_mon + 1;
    fields[1] = lt->tm_mday;
    fields[2] = year;
    fields[3] = lt->tm_hour;
    fields[4] = lt->tm_min;
    fields[5] = lt->tm_sec;
    return;
  }
  // Whole years, then whole months, are taken off the day count. Day 60 less 31 and 28 leaves 1 in
  // month 3, which is 2 March 1970.
  int32_t days = vqtime / 86400;
  const int32_t rest = vqtime % 86400;
  int32_t year = 1970;
  while (days - (isleapyear(year) ? 366 : 365) >= 0) days -= isleapyear(year++) ? 366 : 365;
  int32_t month = 1;
  while (month < 12 && days - monthlength(month, year) >= 0) days -= monthlength(month++, year);
  fields[0] = month;
  fields[1] = days + 1;
  fields[2] = year;
  fields[3] = rest / 3600;
  fields[4] = (rest % 3600) / 60;
  fields[5] = rest % 60;
}

// The full text has 18 characters, so len must be at least 19 to hold it uncut.
void formatvqtime(int32_t vqtime, char* text, int32_t len) {
  if (text == nullptr || len < 1) return;
  int32_t f[6];
  vqtimetofields(vqtime, f);
  char month[4];
  monthabbrev(f[0], month);
  char year[16];
  std::snprintf(year, sizeof year, "%4d", static_cast<int>(f[2]));
  const size_t yl = std::strlen(year);
  char full[64];
  // Only the last two characters of the year are printed. When the local time failed and all
  // fields are 0, the text is "00-***- 0 00:00:00".
  std::snprintf(full, sizeof full, "%2.2d-%-3s-%2.2s %2.2d:%2.2d:%2.2d", static_cast<int>(f[1]), month,
                year + (yl > 2 ? yl - 2 : 0), static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]));
  // strncpy adds no terminator when it cuts, hence the next line; for a shorter text it fills the
  // rest with zeros, so len must not exceed the real buffer.
  std::strncpy(text, full, static_cast<size_t>(len - 1));
  text[len - 1] = '\0';
}
