// Text forms of timestamps: the formatter (12-Jan-97 10:30:00) and the parser
// of the time texts users type (*, -2h, TODAY, Monday +8h, 12-Jan-97 10:30 D),
// and the name tables both use.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "classes/vqcivil.h"
#include "classes/vqcodes.h"
#include "classes/vqnttmpl.h"
#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"

namespace {

VQnt* tables[5];

const char* const shortdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const longdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const units[] = {"D", "H", "M", "S"};
const int32_t unitseconds[] = {86400, 3600, 60, 1};
const char* const relativedays[] = {"T", "TODAY", "Y", "YESTERDAY"};

VQnt* maketable(const char* const* names, uint32_t count) {
  // Exactly as many slots as names, never extended, names without case.
  VQnt* t = new VQnt(count, 0, false);
  for (uint32_t i = 0; i < count; ++i) {
    VQstring name(names[i]);
    int32_t code = 0;
    (void)t->addname(name, code);  // the fixed names are distinct and fit
  }
  return t;
}

// Looks a word up; the code, or 0 when the table does not hold it.
int32_t codeof(VQtimenameindex which, const std::string& word) {
  int32_t code = 0;
  if (vqtimenames(which).codeof(VQstring(word.c_str()), code).code() != 0) return 0;
  return code;
}

bool isblankchar(char c) { return c != 0 && vqisblank(c); }
bool isdigitchar(char c) { return c >= '0' && c <= '9'; }
bool isletterchar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The parser's own copy of a text; reading past its end gives NUL.
class Cursor {
 public:
  explicit Cursor(std::string s) : s_(std::move(s)) {}
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  size_t size() const { return s_.size(); }
  std::string rest(size_t i) const { return i < s_.size() ? s_.substr(i) : std::string(); }
  const char* from(size_t i) const { return s_.c_str() + (i < s_.size() ? i : s_.size()); }

 private:
  std::string s_;
};

// A decimal number of digits with at most one point, in the C locale
// whatever the process's locale; the index after it.
bool readdecimal(const Cursor& c, size_t i, double& value, size_t& end) {
  size_t j = i;
  bool point = false;
  while (isdigitchar(c.at(j)) || (c.at(j) == '.' && !point)) {
    if (c.at(j) == '.') point = true;
    ++j;
  }
  if (j == i) return false;
  std::string digits = c.rest(i).substr(0, j - i);
  if (digits == ".") {
    value = 0;
  } else if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
    return false;
  }
  end = j;
  return true;
}

// An offset at the sign at index i: "+2h", "- 1.5 M". The unit is the first
// letter anywhere after the sign; the number follows the sign and its blanks.
bool readoffset(const Cursor& c, size_t i, double& offset) {
  char sign = c.at(i);
  size_t u = i + 1;
  while (u < c.size() && !isletterchar(c.at(u))) ++u;
  if (u >= c.size()) return false;
  int32_t code = codeof(vqunitnames, std::string(1, c.at(u)));
  if (code < 1 || code > 4) return false;
  size_t j = i + 1;
  while (isblankchar(c.at(j))) ++j;
  if (!isdigitchar(c.at(j)) && c.at(j) != '.') return false;
  double number;
  size_t end;
  if (!readdecimal(c, j, number, end)) return false;
  offset = (sign == '-' ? -number : number) * unitseconds[code - 1];
  return true;
}

// Local midnight of the day `back` days before the local day of a time,
// found through the calendar so that a daylight change in between does not
// shift it by an hour.
bool localmidnightbefore(const VQtimestamp& t, int32_t back, VQtimestamp& out) {
  VQcalendar c;
  if (t.getlocal(c, nullptr).code() != 0) return false;
  struct tm d;
  vqcivilfromseconds((vqdaysfromcivil(c.year, c.month, c.day) - back) * 86400, d);
  c.year = d.tm_year + 1900;
  c.month = d.tm_mon + 1;
  c.day = d.tm_mday;
  c.hour = 0;
  c.minute = 0;
  c.second = 0;
  return out.setlocal(c, -1).code() == 0;
}

bool zoneword(std::string word, int32_t& hint) {
  VQstring w(word.c_str());
  w.trim();
  if (w.length() == 0) {
    hint = -1;
    return true;
  }
  const VQtzinfo& tz = vqtzinfoinstance();
  auto is = [&](const VQstring& name) { return name.length() > 0 && vqstricmp(w.text(), name.text()) == 0; };
  if (vqstricmp(w.text(), "S") == 0 || is(tz.standardname(true)) || is(tz.standardname(false))) {
    hint = 0;
    return true;
  }
  if (vqstricmp(w.text(), "D") == 0 || is(tz.daylightname(true)) || is(tz.daylightname(false))) {
    hint = 1;
    return true;
  }
  return false;
}

// ---- absolute times -------------------------------------------------------------

// The last year a time text may name.
constexpr int32_t lastyear = 2037;
// A two-digit year whose first digit is at most this one is in the 2000s,
// else in the 1900s.
constexpr char lastcenturydigit = '6';
// The most an hour and a minute may be.
constexpr int32_t clockfieldmax[2] = {23, 59};
// The one separator skipped between the date and the time.
const char* const dateseparators = ",-/:|";

// Where a date field ends: at the text's end or a blank the date is done,
// at '-' it goes on, and anything else refuses the text.
enum class VQfieldend { done, more, refused };

VQfieldend fieldend(char n) {
  if (n == '\0' || isblankchar(n)) return VQfieldend::done;
  return n == '-' ? VQfieldend::more : VQfieldend::refused;
}

// A number of one or two digits at i (a digit is there); i moves past it.
int32_t readtwodigits(const Cursor& c, size_t& i) {
  int32_t v = c.at(i++) - '0';
  if (isdigitchar(c.at(i))) v = v * 10 + (c.at(i++) - '0');
  return v;
}

// Local midnight of today in calendar fields: what a text does not give.
bool todayfields(VQcalendar& cal) {
  VQtimestamp today(true, false);
  if (today.startofday().code() != 0 || today.getlocal(cal, nullptr).code() != 0) return false;
  cal.hour = 0;
  cal.minute = 0;
  cal.second = 0;
  return true;
}

// A year of two digits (00 to 69 in the 2000s, the rest in the 1900s) or
// four, at most 2037.
bool readyear(const Cursor& c, size_t& i, VQcalendar& cal) {
  size_t j = i;
  while (isdigitchar(c.at(j))) ++j;
  int32_t year;
  if (j - i == 2) {
    int32_t yy = (c.at(i) - '0') * 10 + (c.at(i + 1) - '0');
    year = (c.at(i) <= lastcenturydigit ? 2000 : 1900) + yy;
  } else if (j - i == 4) {
    year = std::atoi(c.rest(i).substr(0, 4).c_str());
  } else {
    return false;
  }
  if (year > lastyear) return false;
  cal.year = year;
  i = j;
  return true;
}

// The date: a day of one or two digits, a month's first three letters and
// a year, each after a '-' ("12-Jan-97", "12", "Jan-97", "Jan"); a month
// follows a day's '-', and the fields not given stay today's.
bool readdate(const Cursor& c, size_t& i, VQcalendar& cal) {
  bool day = false;
  if (isdigitchar(c.at(i))) {
    cal.day = readtwodigits(c, i);
    day = true;
    const VQfieldend e = fieldend(c.at(i));
    if (e != VQfieldend::more) return e == VQfieldend::done;
  }
  if (c.at(i) == '-') ++i;
  if (day || isletterchar(c.at(i))) {
    if (i + 3 > c.size()) return false;
    int32_t month = codeof(vqmonthnames, c.rest(i).substr(0, 3));
    if (month == 0) return false;
    cal.month = month;
    i += 3;
    const VQfieldend e = fieldend(c.at(i));
    if (e != VQfieldend::more) return e == VQfieldend::done;
  }
  if (c.at(i) == '-') ++i;
  if (c.at(i) == '\0' || isblankchar(c.at(i))) return true;
  return readyear(c, i, cal);
}

// One field of the time of day at i, f its place (0 the hour, 1 the minute,
// 2 the seconds with a fraction); an empty field keeps 0. When the time
// ends here instead, zone gets where the zone word starts.
bool readclockfield(const Cursor& c, size_t& i, int f, int32_t (&fields)[2], double& second, size_t& zone) {
  char ch = c.at(i);
  if (ch == ':') return true;  // an empty field keeps 0
  if (ch == '\0' || isblankchar(ch)) {
    zone = i;
    return true;
  }
  if (!isdigitchar(ch)) return false;
  if (f < 2) {
    int32_t v = readtwodigits(c, i);
    if (v > clockfieldmax[f]) return false;
    fields[f] = v;
    return true;
  }
  size_t end;
  if (!readdecimal(c, i, second, end) || second >= 60) return false;
  i = end;
  while (isdigitchar(c.at(i)) || c.at(i) == '.') ++i;
  return true;
}

// What follows a field of the time: the end or a blank ends the time (the
// zone word starts there), ':' leads to the next field, and after the
// seconds a ':' ends the time with the rest ignored.
bool readclockseparator(const Cursor& c, size_t& i, int f, size_t& zone) {
  char ch = c.at(i);
  if (ch == '\0' || isblankchar(ch)) {
    zone = i;
    return true;
  }
  if (ch != ':') return false;
  ++i;
  if (f == 2) zone = c.size();
  return true;
}

// The time of day at i ("10:30", "::30", "9:05:30.25"); none when the text
// ends or a letter comes. zone gets where the zone word starts.
bool readtimeofday(const Cursor& c, size_t i, VQcalendar& cal, size_t& zone) {
  zone = std::string::npos;
  if (c.at(i) == '\0' || isletterchar(c.at(i))) {
    zone = i;
    return true;
  }
  int32_t fields[2] = {0, 0};
  double second = 0;
  for (int f = 0; f < 3 && zone == std::string::npos; ++f) {
    if (!readclockfield(c, i, f, fields, second, zone)) return false;
    if (zone != std::string::npos) break;
    if (!readclockseparator(c, i, f, zone)) return false;
  }
  cal.hour = fields[0];
  cal.minute = fields[1];
  cal.second = second;
  if (zone == std::string::npos) zone = c.size();
  return true;
}

// An absolute local date and time: "12-Jan-97 10:30:00 D", "Jan-97", "10:30".
// The date (unless the text starts with a time), one separator and blanks,
// the time of day, and a zone word that settles the daylight state.
bool readabsolute(const Cursor& c, VQtimestamp& out) {
  VQcalendar cal;
  if (!todayfields(cal)) return false;
  size_t i = 0;
  // A ':' among the first three characters: the text starts with the time.
  bool timeonly = c.at(0) == ':' || c.at(1) == ':' || (isdigitchar(c.at(1)) && c.at(2) == ':');
  if (!timeonly && !readdate(c, i, cal)) return false;
  if (std::strchr(dateseparators, c.at(i)) != nullptr && c.at(i) != '\0') ++i;
  while (isblankchar(c.at(i))) ++i;
  size_t zone;
  if (!readtimeofday(c, i, cal, zone)) return false;
  int32_t hint;
  if (!zoneword(c.rest(zone), hint)) return false;
  return out.setlocal(cal, hint).code() == 0;
}

}  // namespace

void vqbuildtimenames() {
  if (tables[0] != nullptr) return;
  tables[vqshortdaynames] = maketable(shortdays, 7);
  tables[vqlongdaynames] = maketable(longdays, 7);
  tables[vqmonthnames] = maketable(months, 12);
  tables[vqunitnames] = maketable(units, 4);
  tables[vqrelativedaynames] = maketable(relativedays, 4);
}

const VQnt& vqtimenames(VQtimenameindex which) {
  VQtimestamp hook;  // the first construction builds the tables
  return *tables[which];
}

namespace {

// A field of at least two digits, as "%02d" writes it (the fields are never
// negative); room for eleven characters.
char* puttwodigits(char* p, int v) {
  if (v >= 0 && v < 100) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  }
  return std::to_chars(p, p + 11, v).ptr;
}

char* puttext(char* p, const char* text, size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

}  // namespace

namespace {

// The text of the last local minute formatted on this thread, up to its
// seconds: times in sequence (a buffer file's records, the events of an
// archive) mostly fall into the minute of the time before them. It stays
// right because the zone table, the month names and the separators never
// change once made. Trivially destructible, so that a time formats also
// while the thread's objects are destroyed.
struct Minutetext {
  int32_t from = 0;  // UTC of the minute's first second
  int32_t to = 0;    // UTC of the next minute's; from == to: nothing kept
  bool fourdigityear = false;
  uint8_t length = 0;
  char text[64];
};
thread_local Minutetext lastminute;

// The daylight state that decides a time's local offset, as utctolocal
// takes it (standard time outside the table).
int32_t dstflag(const VQtzinfo& tz, int32_t utc) { return tz.isdstutc(utc) > 0 ? 1 : 0; }

}  // namespace

VQstatus VQtimestamp::format(std::string& out, bool fourdigityear) const {
  const int32_t utc = vqtimeseconds(time_);
  Minutetext& minute = lastminute;
  int second;
  if (utc >= minute.from && utc < minute.to && fourdigityear == minute.fourdigityear) {
    out.append(minute.text, minute.length);
    second = utc - minute.from;
  } else {
    const VQtzinfo& tz = vqtzinfoinstance();
    struct tm t;
    if (tz.utctolocal(utc, t).code() != 0) return VQstatus(vqcode::genericerror);
    char day[12];
    const size_t daylength = static_cast<size_t>(std::to_chars(day, day + sizeof day, t.tm_mday).ptr - day);
    const VQstring* month = vqtimenames(vqmonthnames).namefor(t.tm_mon + 1);
    if (month == nullptr) {
      out.append(day, daylength);
      out += '-';
      return VQstatus(vqcode::ntnocode);
    }
    // The texts as far as a zero byte, as a C string gives them.
    const char* monthtext = month->c_str();
    const char* datesep = vqdateseparatortext().c_str();
    const char* timesep = vqtimeseparatortext().c_str();
    const size_t monthlength = std::strlen(monthtext), datelength = std::strlen(datesep),
                 timelength = std::strlen(timesep);
    // Written in place: the numbers need at most 11 characters each.
    const size_t start = out.size();
    out.resize(start + daylength + 1 + monthlength + datelength + 2 * timelength + 3 * 11 + 1);
    char* const begin = out.data() + start;
    char* p = puttext(begin, day, daylength);
    *p++ = '-';
    p = puttext(p, monthtext, monthlength);
    p = puttext(p, datesep, datelength);
    const int year = t.tm_year + 1900;
    p = puttwodigits(p, fourdigityear ? year : year % 100);
    *p++ = ' ';
    p = puttwodigits(p, t.tm_hour);
    p = puttext(p, timesep, timelength);
    p = puttwodigits(p, t.tm_min);
    p = puttext(p, timesep, timelength);
    const size_t length = static_cast<size_t>(p - begin);
    out.resize(start + length);
    second = t.tm_sec;
    // Kept when the whole minute has the offset of this time.
    const int64_t from = static_cast<int64_t>(utc) - second;
    minute.from = minute.to = 0;
    if (length <= sizeof minute.text && from >= 0 && from + 60 <= INT32_MAX &&
        dstflag(tz, static_cast<int32_t>(from)) == dstflag(tz, utc) &&
        dstflag(tz, static_cast<int32_t>(from + 59)) == dstflag(tz, utc)) {
      std::memcpy(minute.text, out.data() + start, length);
      minute.length = static_cast<uint8_t>(length);
      minute.fourdigityear = fourdigityear;
      minute.from = static_cast<int32_t>(from);
      minute.to = static_cast<int32_t>(from + 60);
    }
  }
  char b[40];
  char* p = b;
  double fraction = time_ - std::trunc(time_);
  if (fraction > 0) {
    // "%08.5f" in the C locale, whatever the process's locale says.
    char num[32];
    auto r = std::to_chars(num, num + sizeof num, second + fraction, std::chars_format::fixed, 5);
    const size_t length = static_cast<size_t>(r.ptr - num);
    for (size_t i = length; i < 8; ++i) *p++ = '0';
    p = puttext(p, num, length);
  } else {
    p = puttwodigits(p, second);
  }
  out.append(b, static_cast<size_t>(p - b));
  return VQstatus(0);
}

VQstatus VQtimestamp::format(VQstring& out, bool fourdigityear) const {
  std::string s;
  VQstatus st = format(s, fourdigityear);
  // A failure after the day keeps what was made so far; one before it
  // leaves out as it was.
  if (st.code() == 0 || !s.empty()) out = VQstring(s.c_str());
  return st;
}

void VQtimestamp::totext(std::string& out) const {
  const size_t start = out.size();
  VQstatus st = format(out, false);
  if (st.code() != 0) {
    out.resize(start);
    out += VQstatus::text(st.code()).c_str();
  }
}

VQstring VQtimestamp::totext() const {
  std::string s;
  totext(s);
  return VQstring(s.c_str());
}

VQstatus VQtimestamp::parse(const VQstring& text, const VQtimestamp& base, bool usebase) {
  int32_t kind;
  return parse(text, base, usebase, kind);
}

VQstatus VQtimestamp::parse(const VQstring& text, const VQtimestamp& base, bool usebase, int32_t& kind) {
  kind = kindabsolute;
  time_ = 0;
  if (text.length() == 0 || text.text() == nullptr) return VQstatus(vqcode::genericerror);
  VQtimestamp w;
  if (usebase) {
    w = base;
  } else {
    (void)w.setcurrent(false);  // the clock gives a valid time
  }
  VQstring copy(text);
  copy.trim();
  Cursor c(copy.length() == 0 ? std::string(" ") : std::string(copy.text()));
  double result = 0;
  char first = c.at(0);
  if (first == '+' || first == '-') {
    kind = kindrelative;
    double offset;
    if (!readoffset(c, 0, offset)) return VQstatus(vqcode::genericerror);
    result = (base.time_ != 0 ? base.time_ : w.time_) + offset;
  } else if (first == '*') {
    kind = kindnow;
    size_t i = 1;
    while (isblankchar(c.at(i))) ++i;
    result = w.time_;
    if (c.at(i) == '+' || c.at(i) == '-') {
      double offset;
      if (!readoffset(c, i, offset)) return VQstatus(vqcode::genericerror);
      result += offset;
    }
  } else if (isdigitchar(first) || first == ':') {
    kind = kindabsolute;
    VQtimestamp t;
    if (!readabsolute(c, t)) return VQstatus(vqcode::genericerror);
    result = t.time_;
  } else if (isletterchar(first)) {
    size_t i = 0;
    while (isletterchar(c.at(i))) ++i;
    std::string word = c.rest(0).substr(0, i);
    int32_t weekday = codeof(vqlongdaynames, word);
    if (weekday == 0) weekday = codeof(vqshortdaynames, word);
    int32_t relative = weekday == 0 ? codeof(vqrelativedaynames, word) : 0;
    if (weekday == 0 && relative == 0) {
      kind = kindabsolute;
      VQtimestamp t;
      if (!readabsolute(c, t)) return VQstatus(vqcode::genericerror);
      result = t.time_;
    } else {
      kind = kinddayword;
      while (isblankchar(c.at(i))) ++i;
      bool withoffset = c.at(i) == '+' || c.at(i) == '-';
      if (c.at(i) != '\0' && !withoffset) return VQstatus(vqcode::genericerror);
      VQtimestamp day;
      if (relative == 1 || relative == 2) {
        day = w;
        if (day.startofday().code() != 0) return VQstatus(vqcode::genericerror);
      } else if (relative == 3 || relative == 4) {
        if (!localmidnightbefore(w, 1, day)) return VQstatus(vqcode::genericerror);
      } else {
        // The most recent such weekday, today included, by the real clock.
        VQtimestamp now(true, false);
        VQcalendar today;
        if (now.getlocal(today, nullptr).code() != 0) return VQstatus(vqcode::genericerror);
        int32_t back = ((today.dayofweek - weekday) % 7 + 7) % 7;
        if (!localmidnightbefore(now, back, day)) return VQstatus(vqcode::genericerror);
      }
      result = day.time_;
      if (withoffset) {
        double offset;
        if (!readoffset(c, i, offset)) return VQstatus(vqcode::genericerror);
        result += offset;
      }
    }
  } else {
    return VQstatus(vqcode::genericerror);
  }
  // A result outside the usable range is no time.
  if (!(result >= 0 && result <= 2147483647.0)) return VQstatus(vqcode::genericerror);
  return setutc(result);
}
