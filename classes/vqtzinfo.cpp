/*
 * Keeps a table of daylight saving changes, one entry per year, and uses it to turn UTC seconds
 * into local time and to tell whether a time lies in daylight time. build fills the table from the
 * C library or from Windows zone rules, and activate fills it from a stream. Lookups by instant go
 * through yearindex, which first tries the year remembered in curyear_. Local dates pick their
 * year directly. A shared table is built on first use under vqtimelock, so a zone source must be
 * set before that to affect it.
 */
#include "classes/vqtzinfo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "classes/vqcivil.h"
#include "classes/vqcodes.h"
#include "classes/vqobject.h"
#include "classes/vqstream.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/hostinfo.h"

namespace {

constexpr int32_t errorinvalidparameter = 87;  // the Windows error of a date that does not exist

// The default source reports no zone, so build falls back to the C library and vqzoneruletext
// answers unsupported.
int32_t nozoneinformation(VQzoneinformation*) { return VQ_TIME_ZONE_ID_INVALID; }

std::atomic<VQzonesource> zonesource{nozoneinformation};

// Null until the shared table is completely built; after that the pointer stays the same.
std::atomic<VQtzinfo*> instance{nullptr};

// Minutes into the month of a local record, as the transition tests count them.
int32_t monthminutes(const VQcalendar& c) { return c.day * 1440 + c.hour * 60 + c.minute - 1440; }

void zerodate(VQcalendar& c) { c = VQcalendar{}; }

struct tm localmidnight(int32_t year, int32_t month, int32_t day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  // With -1 the C library decides whether daylight time applies, and callers read its answer back
  // from this field after vqcrtmktime.
  t.tm_isdst = -1;
  return t;
}

// The C library's local time of an instant; false when it has none.
bool crtlocaltime(int64_t t, struct tm& out) { return vqplat::clocklocaltime(t, out); }

// Sets the year, month and day of a record to the calendar day before it.
void previousday(VQcalendar& c) {
  // Going through the day number carries across month and year borders: 1 March 2023 becomes 28
  // February, 1 January becomes 31 December. Hour and minute stay as they are.
  int64_t days = vqdaysfromcivil(c.year, c.month, c.day) - 1;
  struct tm t;
  vqcivilfromseconds(days * 86400, t);
  c.year = t.tm_year + 1900;
  c.month = t.tm_mon + 1;
  c.day = t.tm_mday;
  c.dayofyear = t.tm_yday + 1;
  c.dayofweek = t.tm_wday + 1;
}

// A wide zone name in the ANSI code page.
VQstring narrow(const char16_t* name, size_t max) {
  // A name that fills its whole array has no terminator, so max must stop the count.
  int32_t n = 0;
  while (static_cast<size_t>(n) < max && name[n] != 0) ++n;
  char out[64];
  int32_t len = n == 0 ? 0 : vqplat::widetoansi(name, n, out, sizeof out);
  return VQstring(out, static_cast<uint32_t>(len));
}

const char* const monthnames3[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const monthnamesfull[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
const char* const daynamesfull[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A real as an IEEE double, high word first.
void putreal(std::ostream& os, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  vqputuint32(os, static_cast<uint32_t>(u >> 32));
  vqputuint32(os, static_cast<uint32_t>(u));
}
bool getreal(std::istream& is, double& d) {
  uint32_t hi, lo;
  if (!vqgetuint32(is, hi) || !vqgetuint32(is, lo)) return false;
  uint64_t u = (static_cast<uint64_t>(hi) << 32) | lo;
  std::memcpy(&d, &u, 8);
  return true;
}

// The order and width of these fields are the stream format. getdate reads them in the same order,
// so the two must change together.
void putdate(std::ostream& os, const VQcalendar& c) {
  vqputint32(os, c.year);
  vqputint32(os, c.month);
  vqputint32(os, c.day);
  vqputint32(os, c.hour);
  vqputint32(os, c.minute);
  putreal(os, c.second);
  vqputint32(os, c.dayofweek);
  vqputint32(os, c.dayofyear);
}
bool getdate(std::istream& is, VQcalendar& c) {
  // Reading stops at the first field that fails, which leaves the record partly filled; activate
  // therefore reads into a table it can throw away.
  return vqgetint32(is, c.year) && vqgetint32(is, c.month) && vqgetint32(is, c.day) && vqgetint32(is, c.hour) &&
         vqgetint32(is, c.minute) && getreal(is, c.second) && vqgetint32(is, c.dayofweek) &&
         vqgetint32(is, c.dayofyear);
}

// Day of week and day of year are not compared, so tables that differ just there are equal to
// operator==.
bool samedate(const VQcalendar& a, const VQcalendar& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

}  // namespace

// Null brings back the default, so build and vqzoneruletext can call the stored pointer without
// testing it.
void vqsetzonesource(VQzonesource source) { zonesource.store(source ? source : nozoneinformation); }

// Results are limited to 0 through INT32_MAX, so callers can narrow them to int32_t without loss.
// Instants before 1970 or after 19 January 2038 03:14:07 UTC give -1, the same value as a failed
// conversion.
int64_t vqcrtmktime(struct tm& t) {
  const int64_t r = vqplat::clockmktime(t);
  if (r < 0 || r > INT32_MAX) return -1;
  return r;
}

// ---------------------------------------------------------------- the table

VQtzinfo::VQtzinfo() : curyear_(0) { reset(); }

// curyear_ is atomic and has no copy constructor, so it starts at 0 and copyfrom then loads and
// stores its value.
VQtzinfo::VQtzinfo(const VQtzinfo& other) : VQlockable(other), curyear_(0) { copyfrom(other); }

VQtzinfo& VQtzinfo::operator=(const VQtzinfo& other) {
  if (this != &other) copyfrom(other);
  return *this;
}

VQtzinfo::~VQtzinfo() {}

// Takes no lock itself. Relaxed order is enough for curyear_ because yearindex checks the value
// against the table before using it.
void VQtzinfo::copyfrom(const VQtzinfo& o) {
  curyear_.store(o.curyear_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  _zonename = o._zonename;
  _standardname = o._standardname;
  _standardshortname = o._standardshortname;
  _daylightname = o._daylightname;
  _daylightshortname = o._daylightshortname;
  _dstsummer = o._dstsummer;
  _dstobserved = o._dstobserved;
  _bias = o._bias;
  _standardbias = o._standardbias;
  _daylightbias = o._daylightbias;
  for (int32_t i = 0; i < years; ++i) years_[i] = o.years_[i];
  ascending_ = o.ascending_;
}

// Must run after any change to StartOfYear, because yearindex searches by halves only while
// ascending_ is true. Equal neighbours count as ordered. A year start that does not fit 32 bits is
// stored as -1, and following a positive start it clears the flag.
void VQtzinfo::noteorder() {
  ascending_ = true;
  for (int32_t i = 1; i < years; ++i) {
    if (years_[i].StartOfYear < years_[i - 1].StartOfYear) ascending_ = false;
  }
}

// The cleared table stands for UTC without daylight time. Month 0 marks a missing date and -1 a
// missing instant, and the lookups test for exactly these. All starts are equal here, so the order
// flag can be true. curyear_ keeps its value.
void VQtzinfo::reset() {
  _zonename = VQstring();
  _standardname = VQstring();
  _standardshortname = VQstring();
  _daylightname = VQstring();
  _daylightshortname = VQstring();
  _dstsummer = 0;
  _dstobserved = 0;
  _bias = 0;
  _standardbias = 0;
  _daylightbias = 0;
  for (VQtzyear& y : years_) {
    zerodate(y.Spring);
    zerodate(y.Fall);
    y.SpringUTC = -1;
    y.FallUTC = -1;
    y.StartOfYear = -1;
  }
  ascending_ = true;
}

VQstatus VQtzinfo::build() {
  VQstatus result(0);
  std::string tz;
  // A TZ variable takes precedence: the zone source is not even asked when it is set.
  if (vqplat::envvalue("TZ", tz)) {
    result = initfromcrt();
  } else {
    // The platform version: "Windows NT" is the environment's OS word.
    bool nt = vqplat::windowsnt();
    VQzoneinformation info{};
    int32_t id = zonesource.load()(&info);
    // Windows reports the unknown id for a zone that does not use daylight time. Its biases and
    // names are still good, but they are used only when the platform is NT; otherwise the C
    // library supplies the zone.
    if (id == VQ_TIME_ZONE_ID_STANDARD || id == VQ_TIME_ZONE_ID_DAYLIGHT || (id == VQ_TIME_ZONE_ID_UNKNOWN && nt)) {
      result = initfromwindows(info);
      // The id has the last word over the flag that initfromwindows took from the C library. A
      // standard id outside NT leaves that flag alone.
      if (id == VQ_TIME_ZONE_ID_DAYLIGHT || (id == VQ_TIME_ZONE_ID_STANDARD && nt)) {
        _dstobserved = 1;
      } else if (id == VQ_TIME_ZONE_ID_UNKNOWN) {
        _dstobserved = 0;
      }
    } else {
      result = initfromcrt();
    }
  }
  // The table keeps its rules on refusal
  (void)setcurrentyear(
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(vqplat::clockseconds(), 0), INT32_MAX)));
  return result;
}

// Looks for one change of tm_isdst between the 2nd of firstmonth and the 1st of the month six
// later: 2 January to 1 July, or 2 June to 1 December. Only the two ends are compared at first, so
// a window in which the flag changes and changes back counts as having no change. Without a
// change, date keeps month 0 and utc stays -1.
void vqfindtransition(int32_t year, int32_t firstmonth, VQcalendar& date, int32_t& utc) {
  zerodate(date);
  utc = -1;
  struct tm a = localmidnight(year, firstmonth, 2);
  int64_t t1 = vqcrtmktime(a);
  int s1 = a.tm_isdst;
  struct tm b = localmidnight(year, firstmonth + 6, 1);
  int64_t t2 = vqcrtmktime(b);
  int s2 = b.tm_isdst;
  // A window that reaches beyond the 32-bit range has no transition.
  if (t1 < 0 || t2 < 0 || s2 < 0 || s1 < 0 || s2 == s1) return;
  int64_t lo = t1 / 60;
  int64_t hi = t2 / 60;
  // Halves the window, counted in minutes: lo is always in the first state, hi never known to be.
  // About 18 steps reduce half a year to neighbouring minutes, and hi is then the first minute of
  // the new state. A minute without a local time moves hi down.
  while (lo + 1 < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    struct tm m;
    if (crtlocaltime(mid * 60, m) && m.tm_isdst == s1) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  int64_t at = hi * 60;
  struct tm t;
  if (at > INT32_MAX || !crtlocaltime(at, t)) return;
  vqcalendarfromtm(t, date);
  // t shows the clock after the change, while the table holds the clock in force before it. A
  // change back at 02:00 daylight time reads 01:00, so an hour is added; a change forward at 02:00
  // standard time reads 03:00, so an hour is taken off.
  if (s1 > 0) {
    // Daylight time ends: the instant in the daylight clock (hour 24 stays).
    date.hour += 1;
  } else if (date.hour == 0) {
    // Daylight time starts at midnight: 23:00 of the day before in standard time.
    date.hour = 23;
    previousday(date);
  } else {
    date.hour -= 1;
  }
  utc = static_cast<int32_t>(at);
}

VQstatus VQtzinfo::initfromcrt() {
  reset();
  // tzset must come first: it sets daylight, timezone and tzname from the environment.
  tzset();
  _dstobserved = daylight ? 1 : 0;
  // timezone counts seconds west of UTC, so a zone one hour east gives -3600. This is the sign
  // that utctolocal subtracts and that Windows uses for its bias.
  _bias = static_cast<int32_t>(timezone);
  _standardbias = 0;
  _daylightbias = -3600;
  _standardname = VQstring(tzname[0]);
  _standardshortname = VQstring(tzname[0]);
  _daylightname = VQstring(tzname[1]);
  _daylightshortname = VQstring(tzname[1]);
  // The years stay as reset left them; isdstutc answers 0 before it looks at any of them.
  if (!_dstobserved) {
    _daylightbias = 0;
    return VQstatus(0);
  }
  bool found = false;
  for (int32_t i = 0; i < years; ++i) {
    int32_t year = firstyear + i;
    VQtzyear& y = years_[i];
    vqfindtransition(year, 6, y.Fall, y.FallUTC);
    // The first year with a change in its second half settles _dstsummer for the whole table: 1
    // when 2 June is in daylight time, 0 when daylight time spans the turn of the year.
    if (!found && y.FallUTC > 0) {
      found = true;
      struct tm june = localmidnight(year, 6, 2);
      vqcrtmktime(june);
      _dstsummer = june.tm_isdst > 0 ? 1 : 0;
    }
    vqfindtransition(year, 1, y.Spring, y.SpringUTC);
    struct tm jan = localmidnight(year, 1, 1);
    y.StartOfYear = static_cast<int32_t>(vqcrtmktime(jan));
  }
  noteorder();
  // The library claims daylight time but no year showed a change in its second half. Names and
  // biases remain usable, and the cleared flag makes lookups answer standard time.
  if (!found) {
    _dstobserved = 0;
    return VQstatus(vqcode::genericerror);
  }
  return VQstatus(0);
}

// Turns a rule such as "second Sunday in March" into the date for one year. wDay is the
// occurrence, with 5 meaning the last one, and wDayOfWeek counts from Sunday as 0. A refused rule,
// including one with month 0, leaves date unwritten.
VQstatus vqruledate(int32_t year, const VQsystemtime& rule, VQcalendar& date) {
  static const int32_t lastday[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t month = rule.wMonth;
  if (month < 1 || month > 12 || rule.wDayOfWeek > 6 || rule.wDay < 1 || rule.wDay > 5 || rule.wHour > 23 ||
      rule.wMinute > 59 || rule.wSecond > 59 || year < 1601 || year > 30827) {
    return VQstatus(errorinvalidparameter);
  }
  int32_t day = rule.wDay == 5 ? lastday[month - 1] : 1;
  // The weekday of that day; 29 February of a common year does not exist,
  // and the last day of such a February is the 28th.
  if (month == 2 && day == 29 && !vqisleap(year)) day = 28;
  int64_t days = vqdaysfromcivil(year, month, day);
  // Day 0, 1 January 1970, was a Thursday, hence the 4. Days before it are negative and % keeps
  // their sign, so 7 is added before the second remainder.
  int32_t w = static_cast<int32_t>(((days + 4) % 7 + 7) % 7);
  int32_t k = rule.wDayOfWeek;
  // Last Sunday of October 2024: the 31st is a Thursday, so w is 4, k is 0 and the day is 31 - 4 =
  // 27. Second Sunday of March 2024: the 1st is a Friday, so 1 - 5 = -4, plus 7 is 3, plus 7 for
  // the second week is 10.
  if (rule.wDay == 5) {
    day = day + (k - w);
    if (k > w) day -= 7;
  } else {
    day = 1 + (k - w);
    if (k < w) day += 7;
    day += 7 * (rule.wDay - 1);
  }
  zerodate(date);
  date.year = year;
  date.month = month;
  date.day = day;
  date.hour = rule.wHour;
  date.minute = rule.wMinute;
  date.second = rule.wSecond;
  int64_t d = vqdaysfromcivil(year, month, day);
  // Records count weekdays from 1 for Sunday, one more than the rule's own numbering.
  date.dayofweek = static_cast<int32_t>(((d + 4) % 7 + 7) % 7) + 1;
  date.dayofyear = static_cast<int32_t>(d - vqdaysfromcivil(year, 1, 1)) + 1;
  return VQstatus(0);
}

// Takes the first character and each one after a blank: "Eastern Standard Time" gives EST. The
// limit of 32 covers a name without a terminator.
VQstring vqinitials(const char16_t* name) {
  std::u16string out;
  for (size_t i = 0; i < 32 && name[i] != 0; ++i) {
    if (i == 0 || name[i - 1] == u' ') out += name[i];
  }
  return narrow(out.c_str(), out.size());
}

// isdst says which clock the hour is given in, which matters near a change where the same reading
// can mean two instants. The narrowing keeps the value because the other overload limits its
// range.
int32_t vqcrtmktime(const VQcalendar& c, int isdst) {
  struct tm t {};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = static_cast<int>(c.second);
  t.tm_isdst = isdst;
  return static_cast<int32_t>(vqcrtmktime(t));
}

VQstatus VQtzinfo::initfromwindows(const VQzoneinformation& info) {
  reset();
  tzset();
  // The C library's flag decides whether the yearly rules are worked out at all; build may set the
  // flag anew afterwards.
  _dstobserved = daylight ? 1 : 0;
  // Windows gives minutes and the table holds seconds: a bias of 300 becomes 18000.
  _bias = info.Bias * 60;
  _standardbias = info.StandardBias * 60;
  _daylightbias = info.DaylightBias * 60;
  _standardname = narrow(info.StandardName, 32);
  _daylightname = narrow(info.DaylightName, 32);
  _standardshortname = vqinitials(info.StandardName);
  _daylightshortname = vqinitials(info.DaylightName);
  if (!_dstobserved) return VQstatus(0);
  // Rules for March and November give 1. Rules for October and April give 0: daylight time then
  // runs over New Year.
  _dstsummer = info.DaylightDate.wMonth < info.StandardDate.wMonth ? 1 : 0;
  for (int32_t i = 0; i < years; ++i) {
    int32_t year = firstyear + i;
    VQtzyear& y = years_[i];
    VQcalendar d, s;
    VQstatus sd = vqruledate(year, info.DaylightDate, d);
    VQstatus ss = vqruledate(year, info.StandardDate, s);
    // One bad rule ends the work. Years already filled stay in place, but the cleared flag keeps
    // isdstutc and isdstlocal from using them. The order is noted because the starts may now be a
    // mix of real values and -1.
    if (sd.code() != 0 || ss.code() != 0) {
      _dstobserved = 0;
      noteorder();
      return sd.code() != 0 ? sd : ss;
    }
    // The daylight rule is given in standard time, the standard rule in daylight time.
    int32_t du = vqcrtmktime(d, 0);
    int32_t su = vqcrtmktime(s, 1);
    // Spring and Fall mean the earlier and the later change of the calendar year, not its
    // direction. With _dstsummer at 0, Spring therefore holds the end of daylight time and Fall
    // its start.
    if (_dstsummer) {
      y.Spring = d;
      y.SpringUTC = du;
      y.Fall = s;
      y.FallUTC = su;
    } else {
      y.Fall = d;
      y.FallUTC = du;
      y.Spring = s;
      y.SpringUTC = su;
    }
    struct tm jan = localmidnight(year, 1, 1);
    // 1 January lies in standard time when daylight time is in the middle of the year, and in
    // daylight time otherwise. The rules decide this here, in place of the library's guess that
    // localmidnight asks for.
    jan.tm_isdst = _dstsummer ? 0 : 1;
    y.StartOfYear = static_cast<int32_t>(vqcrtmktime(jan));
  }
  noteorder();
  return VQstatus(0);
}

// ---------------------------------------------------------------- lookups

int32_t VQtzinfo::yearindexof(const VQcalendar& local) {
  return (local.year >= firstyear && local.year <= lastyear) ? local.year - firstyear : -1;
}

int32_t VQtzinfo::yearindex(int32_t t) const {
  // The index past the end starts at INT64_MAX, so the last year has no upper limit and takes
  // every later instant.
  auto start = [this](int32_t i) -> int64_t { return i < years ? years_[i].StartOfYear : INT64_MAX; };
  int32_t c = curyear_.load(std::memory_order_relaxed);
  // Most calls fall in the remembered year. Trying the next one as well covers the turn of the
  // year before setcurrentyear has moved the hint.
  if (c >= 0 && c < years) {
    if (start(c) <= t && t < start(c + 1)) return c;
    if (c + 1 < years && start(c + 1) <= t && t < start(c + 2)) return c + 1;
  }
  if (ascending_) {
    // The highest index whose start is at or before t.
    int32_t lo = 0, hi = years;
    while (lo < hi) {
      int32_t mid = (lo + hi) / 2;
      if (years_[mid].StartOfYear <= t) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // lo is the first year that starts after t, so this gives -1 when t lies before the first
    // year.
    return lo - 1;
  }
  for (int32_t i = years - 1; i >= 0; --i) {
    if (years_[i].StartOfYear <= t) return i;
  }
  return -1;
}

// Gives 1 for daylight time, 0 for standard time and -1 for an instant before the table. A year
// that lacks either change counts as standard time throughout.
int32_t VQtzinfo::isdstutc(int32_t t) const {
  if (!_dstobserved) return 0;
  int32_t i = yearindex(t);
  if (i < 0) return -1;
  const VQtzyear& y = years_[i];
  if (y.SpringUTC < 0 || y.FallUTC < 0) return 0;
  // Each change belongs to the new state: t equal to SpringUTC is already inside the middle part,
  // t equal to FallUTC is already outside it.
  if (t < y.SpringUTC || t >= y.FallUTC) return _dstsummer ? 0 : 1;
  return _dstsummer ? 1 : 0;
}

VQstatus VQtzinfo::utctolocal(int32_t t, struct tm& out) const {
  int32_t s = isdstutc(t);
  if (s < 0) s = 0;  // outside the table: standard time
  // Biases are subtracted: with _bias 18000 and _daylightbias -3600 the local clock is t + 3600 -
  // 18000, four hours behind UTC. The sum is made in 64 bits so that it cannot overflow near
  // either end of the range.
  int64_t shifted = static_cast<int64_t>(t) - (s ? _daylightbias : _standardbias) - _bias;
  // A local time before 1970 is refused: t = 3600 with a bias of 18000 and no standard bias would
  // be -14400. The cleared record carries tm_isdst -1.
  if (shifted < 0) {
    out = tm{};
    out.tm_isdst = -1;
    return VQstatus(vqcode::outofbounds);
  }
  vqcivilfromseconds(shifted, out);
  out.tm_isdst = s;
  return VQstatus(0);
}

VQstatus VQtzinfo::utctocalendar(int32_t t, VQcalendar& out, int32_t& dst) const {
  struct tm x;
  VQstatus st = utctolocal(t, x);
  if (st.code() != 0) {
    zerodate(out);
    dst = -1;
    return st;
  }
  vqcalendarfromtm(x, out);
  dst = x.tm_isdst;
  return st;
}

// When daylight time ends the clock goes back, and the hour before the change is read twice. This
// tells whether a local reading falls in that hour.
bool VQtzinfo::inrepeatedhour(const VQcalendar& local) const {
  int32_t i = yearindexof(local);
  if (!_dstobserved || i < 0) return false;
  const VQcalendar& end = _dstsummer ? years_[i].Fall : years_[i].Spring;
  if (end.month == 0 || local.month != end.month) return false;
  int32_t e = monthminutes(end);
  int32_t m = monthminutes(local);
  // For an end on the 3rd at 02:00, e is 3000; 01:30 that day is 2970 and lies in 2940 to 2999.
  // The first test requires the whole hour to lie in the same month, because minutes are counted
  // from its start.
  return e >= 60 && e - 60 <= m && m < e;
}

int32_t VQtzinfo::isdstlocal(const VQcalendar& local) const {
  if (!_dstobserved) return 0;
  int32_t i = yearindexof(local);
  if (i < 0) return -1;
  const VQtzyear& y = years_[i];
  if (y.Spring.month == 0 || y.Fall.month == 0) return 0;
  int32_t summer = _dstsummer ? 1 : 0;
  // Months without a change need no minute count: those outside the two changes have one state,
  // those between them the other.
  if (local.month < y.Spring.month || local.month > y.Fall.month) return 1 - summer;
  if (local.month > y.Spring.month && local.month < y.Fall.month) return summer;
  // The reading alone cannot tell which pass of the hour is meant, so the state at the present
  // moment gives the answer. This must come before the minute tests below, which would always
  // choose the first pass.
  if (inrepeatedhour(local)) {
    int64_t now = vqplat::clockseconds();
    return isdstutc(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(now, 0), INT32_MAX)));
  }
  int32_t m = monthminutes(local);
  // A reading equal to the change counts as after it. In a spring change at 02:00 the skipped
  // reading 02:30 therefore gets the state that follows.
  if (local.month == y.Fall.month) return m >= monthminutes(y.Fall) ? 1 - summer : summer;
  return m < monthminutes(y.Spring) ? 1 - summer : summer;
}

bool VQtzinfo::inrepeatedhourutc(int32_t t) const {
  int32_t i = yearindex(t);
  if (i < 0) return false;
  int32_t end = dstend(firstyear + i);
  // Covers the 3600 seconds before the change, the first pass of the repeated hour. The second
  // pass starts at end and is not included. A year without an end gives -1 and so false.
  return end >= 0 && static_cast<int64_t>(end) - 3600 <= t && t < end;
}

// Moves the year hint only. An outdated hint costs yearindex a search but does not change its
// result. Instants before the table are refused.
VQstatus VQtzinfo::setcurrentyear(int32_t t) {
  int32_t i = yearindex(t);
  if (i < 0) return VQstatus(vqcode::genericerror);
  if (i != curyear_.load(std::memory_order_relaxed)) {
    std::lock_guard<VQlockable> guard(*this);
    // The index is worked out again because another thread may have changed things before the lock
    // was taken.
    curyear_.store(yearindex(t), std::memory_order_relaxed);
  }
  return VQstatus(0);
}

// A year outside the table gives -1, the same answer as a year without this change.
int32_t VQtzinfo::springutc(int32_t year) const {
  return (year >= firstyear && year <= lastyear) ? years_[year - firstyear].SpringUTC : -1;
}

int32_t VQtzinfo::fallutc(int32_t year) const {
  return (year >= firstyear && year <= lastyear) ? years_[year - firstyear].FallUTC : -1;
}

// With _dstsummer at 0 the start comes from Fall and the end from Spring, so within one calendar
// year the end precedes the start.
int32_t VQtzinfo::dststart(int32_t year) const { return _dstsummer ? springutc(year) : fallutc(year); }

int32_t VQtzinfo::dstend(int32_t year) const { return _dstsummer ? fallutc(year) : springutc(year); }

// curyear_ and ascending_ are not compared: one is a search hint, the other follows from the
// starts.
bool VQtzinfo::operator==(const VQtzinfo& o) const {
  if (vqstringcompare(_zonename, o._zonename) != 0 || vqstringcompare(_standardname, o._standardname) != 0 ||
      vqstringcompare(_standardshortname, o._standardshortname) != 0 ||
      vqstringcompare(_daylightname, o._daylightname) != 0 ||
      vqstringcompare(_daylightshortname, o._daylightshortname) != 0) {
    return false;
  }
  if (_dstsummer != o._dstsummer || _dstobserved != o._dstobserved || _bias != o._bias ||
      _standardbias != o._standardbias || _daylightbias != o._daylightbias) {
    return false;
  }
  for (int32_t i = 0; i < years; ++i) {
    const VQtzyear& a = years_[i];
    const VQtzyear& b = o.years_[i];
    if (a.SpringUTC != b.SpringUTC || a.FallUTC != b.FallUTC || a.StartOfYear != b.StartOfYear ||
        !samedate(a.Spring, b.Spring) || !samedate(a.Fall, b.Fall)) {
      return false;
    }
  }
  return true;
}

// Compares the table with the C library's daylight flag, which tzset refreshes first. If just one
// of them knows daylight time the answer is false. If both do, all four names must be filled and
// 2004, taken as a sample year, must have both changes.
bool VQtzinfo::isconsistent() const {
  tzset();
  if (daylight && _dstobserved) {
    const VQtzyear& y = years_[2004 - firstyear];
    return _standardname.length() > 0 && _standardshortname.length() > 0 && _daylightname.length() > 0 &&
           _daylightshortname.length() > 0 && y.Spring.month != 0 && y.Fall.month != 0;
  }
  return !daylight && !_dstobserved;
}

VQtzinfo& vqtzinfoinstance() {
  VQtzinfo* p = instance.load(std::memory_order_acquire);
  if (p != nullptr) return *p;
  std::lock_guard<std::recursive_mutex> guard(vqtimelock());
  // Another thread may have built the table while this one waited for the lock. Without the second
  // look it would be built twice.
  p = instance.load(std::memory_order_acquire);
  if (p == nullptr) {
    // Built once and kept for the life of the process.
    p = new VQtzinfo();
    (void)p->build();  // a table that cannot be built holds no zone: UTC
    // Stored only after build: readers that skip the lock must never see a half-filled table.
    instance.store(p, std::memory_order_release);
  }
  return *p;
}

// ---------------------------------------------------------------- rule text

VQstatus vqzoneruletext(int32_t dst, VQstring& text) {
  // Asks the zone source afresh and does not use the table, so the text follows the source even
  // after the shared table was built.
  VQzoneinformation info{};
  int32_t id = zonesource.load()(&info);
  text = VQstring();
  if (id != VQ_TIME_ZONE_ID_STANDARD && id != VQ_TIME_ZONE_ID_DAYLIGHT) return VQstatus(vqcode::unsupported);
  const VQsystemtime& r = dst ? info.DaylightDate : info.StandardDate;
  static const char* const ordinals[5] = {"1st", "2nd", "3rd", "4th", "Last"};
  // These tests also keep the three name lookups below within their arrays. wDay 2, wDayOfWeek 0
  // and wMonth 3 give "2nd Sunday in March".
  if (r.wDay < 1 || r.wDay > 5 || r.wDayOfWeek > 6 || r.wMonth < 1 || r.wMonth > 12)
    return VQstatus(vqcode::unsupported);
  std::string s =
      std::string(ordinals[r.wDay - 1]) + " " + daynamesfull[r.wDayOfWeek] + " in " + monthnamesfull[r.wMonth - 1];
  text = VQstring(s.c_str());
  return VQstatus(0);
}

// ---------------------------------------------------------------- streams and dumps

VQstatus VQtzinfo::passivate(std::ostream& os) const {
  // A format byte of 0 and the year range come first, so that activate can refuse a foreign table
  // before reading its contents. The year hint is not written.
  vqputuint8(os, 0);
  vqputuint16(os, firstyear);
  vqputuint16(os, lastyear);
  vqputuint8(os, _dstobserved);
  vqputuint8(os, _dstsummer);
  vqputint32(os, _bias);
  vqputint32(os, _standardbias);
  vqputint32(os, _daylightbias);
  for (const VQtzyear& y : years_) {
    putdate(os, y.Spring);
    putdate(os, y.Fall);
    vqputint32(os, y.SpringUTC);
    vqputint32(os, y.FallUTC);
    vqputint32(os, y.StartOfYear);
  }
  if (!os) return VQstatus(vqcode::writefailed);
  VQstatus st(0);
  for (const VQstring* s : {&_zonename, &_standardname, &_standardshortname, &_daylightname, &_daylightshortname}) {
    st = s->passivate(os);
  }
  return st;
}

VQstatus VQtzinfo::activate(std::istream& is) {
  // Read into a copy, so that a refused or broken stream leaves the table as it was.
  VQtzinfo in;
  uint8_t format;
  uint16_t first, last;
  if (!vqgetuint8(is, format) || !vqgetuint16(is, first) || !vqgetuint16(is, last)) return VQstatus(vqcode::readfailed);
  // The number of years is fixed in the type, so a stream with another range cannot be mapped onto
  // it.
  if (format != 0 || first != firstyear || last != lastyear) return VQstatus(vqcode::noactivate);
  bool ok = vqgetuint8(is, in._dstobserved) && vqgetuint8(is, in._dstsummer) && vqgetint32(is, in._bias) &&
            vqgetint32(is, in._standardbias) && vqgetint32(is, in._daylightbias);
  for (VQtzyear& y : in.years_) {
    ok = ok && getdate(is, y.Spring) && getdate(is, y.Fall) && vqgetint32(is, y.SpringUTC) &&
         vqgetint32(is, y.FallUTC) && vqgetint32(is, y.StartOfYear);
  }
  if (!ok) return VQstatus(vqcode::readfailed);
  for (VQstring* s :
       {&in._zonename, &in._standardname, &in._standardshortname, &in._daylightname, &in._daylightshortname}) {
    VQstatus st = s->activate(is);
    if (st.code() != 0) return st;
  }
  in.curyear_.store(curyear_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // The order is not part of the stream. Without this call the flag would stay true from reset and
  // yearindex could search unordered starts by halves.
  in.noteorder();
  copyfrom(in);
  return VQstatus(0);
}

namespace {

// yy-mm-dd hh:mm of a transition date.
std::string shortdate(const VQcalendar& c) {
  // Values read from a stream can be of any size; five numbers of up to 11 characters with their
  // separators still fit.
  char b[64];
  std::snprintf(b, sizeof b, "%02d-%02d-%02d %02d:%02d", c.year % 100, c.month, c.day, c.hour, c.minute);
  return b;
}

// dd-Mmm-yyyy hh:mm:ss of a transition date, N/A when there is none.
std::string csvdate(const VQcalendar& c) {
  if (c.month == 0) return "N/A";
  char b[80];
  // A month from a stream may lie outside 1 to 12 and must not reach the name array.
  const char* mon = (c.month >= 1 && c.month <= 12) ? monthnames3[c.month - 1] : "???";
  std::snprintf(b, sizeof b, "%02d-%s-%d %02d:%02d:%02d", c.day, mon, c.year, c.hour, c.minute,
                static_cast<int>(c.second));
  return b;
}

}  // namespace

void VQtzinfo::dump(std::ostream& os, int& depth) const {
  VQobject::dumpintro(os, "VQtzinfo [$Workfile: vqtzinfo $ $Revision: 10 $]", depth);
  auto line = [&](const char* label) -> std::ostream& {
    VQobject::dumpindent(os, depth);
    return os << label;
  };
  line("_dstobserved      : ") << static_cast<int>(_dstobserved) << '\n';
  line("_dstsummer        : ") << static_cast<int>(_dstsummer) << '\n';
  line("_zonename         : ") << _zonename << '\n';
  line("_standardname     : ") << _standardname << '\n';
  line("_standardshortname: ") << _standardshortname << '\n';
  line("_daylightname     : ") << _daylightname << '\n';
  line("_daylightshortname: ") << _daylightshortname << '\n';
  line("_bias             : ") << _bias << '\n';
  line("_standardbias     : ") << _standardbias << '\n';
  line("_daylightbias     : ") << _daylightbias << '\n';
  for (int32_t i = 0; i < years; ++i) {
    const VQtzyear& y = years_[i];
    VQobject::dumpindent(os, depth);
    os << (firstyear + i) << ": " << y.StartOfYear << " Spring: " << y.SpringUTC << ' ' << shortdate(y.Spring)
       << " Fall: " << y.FallUTC << ' ' << shortdate(y.Fall) << '\n';
  }
  VQobject::dumpend(os, depth);
}

void VQtzinfo::dumpcsv(std::ostream& os) const {
  // The column order here must match the order of the fields written for each year below.
  os << "Year,Spring,Fall,StartOfYear,SpringUTC,FallUTC\n";
  for (int32_t i = 0; i < years; ++i) {
    const VQtzyear& y = years_[i];
    os << (firstyear + i) << ",\"" << csvdate(y.Spring) << "\",\"" << csvdate(y.Fall) << "\"," << y.StartOfYear << ','
       << y.SpringUTC << ',' << y.FallUTC << '\n';
  }
}
