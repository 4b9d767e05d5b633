#include "classes/vqtime.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <ctime>
#include <istream>
#include <ostream>

#include "classes/vqcivil.h"
#include "classes/vqcodes.h"
#include "classes/vqobject.h"
#include "classes/vqstream.h"
#include "classes/vqtzinfo.h"
#include "platform/clock.h"

namespace {

constexpr double two32 = 4294967296.0;

// Rounds a 32-bit fraction up to the 1/65536 s grid; false when that carries
// into the next second.
bool roundupfraction(uint64_t f, uint64_t& up) {
  up = (f + 0xFFFFu) & ~static_cast<uint64_t>(0xFFFFu);
  return up <= 0xFFFF0000u;
}

// w + F / 2^32 with F rounded up to the grid.
double ongrid(int64_t w, uint64_t f) {
  if (f == 0) return static_cast<double>(w);
  uint64_t up;
  if (!roundupfraction(f, up)) return static_cast<double>(w + 1);
  return static_cast<double>(w) + static_cast<double>(up) / two32;
}

int32_t clampseconds(int64_t t) {
  if (t < 0) return 0;
  if (t > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(t);
}

// The local-offset cache. The offset and the daylight flag share one word so
// that a reader never pairs one hour's offset with another's flag; the
// boundary is published after them, so that a reader who sees a filled
// cache sees its values.
std::atomic<uint64_t> offsetword{0};
std::atomic<int64_t> offsetboundary{0};

std::once_flag hookonce;
std::atomic<bool> hookdone{false};

// Every constructor runs this: the first one in the process sets up the C
// library's zone and builds the name tables. Timestamps are built and
// copied for every buffered record, so once that is done only a flag is
// looked at.
void constructionhook() {
  if (hookdone.load(std::memory_order_acquire)) return;
  std::call_once(hookonce, [] {
    tzset();
    std::lock_guard<std::recursive_mutex> guard(vqtimelock());
    vqbuildtimenames();
  });
  hookdone.store(true, std::memory_order_release);
}

// n (0-4) big-endian bytes; false when the stream could not deliver them.
bool getbytes(std::istream& is, int n, uint32_t& v) {
  unsigned char b[4] = {};
  v = 0;
  if (n > 0 && !is.read(reinterpret_cast<char*>(b), n)) return false;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return true;
}

}  // namespace

std::recursive_mutex& vqtimelock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

// Built on first use and never destroyed, so that a time formats also while
// other units' static objects are built or destroyed.
const VQstring& vqdateseparatortext() {
  static const VQstring* text = new VQstring("-");
  return *text;
}

const VQstring& vqtimeseparatortext() {
  static const VQstring* text = new VQstring(":");
  return *text;
}

const VQstring& vqdateseparator = vqdateseparatortext();
const VQstring& vqtimeseparator = vqtimeseparatortext();
const VQtimestamp vqtimezero(0.0);
const VQtimestamp vqtimemax(2147483647.0);

// ---------------------------------------------------------------- construction

VQtimestamp::VQtimestamp(bool now, bool withms) : time_(0) {
  constructionhook();
  if (now) (void)setcurrent(withms);  // the clock gives a valid time
}

VQtimestamp::VQtimestamp(const VQtimestamp& other) : time_(other.time_) { constructionhook(); }

VQtimestamp::VQtimestamp(double utc) : time_(0) {
  constructionhook();
  (void)setutc(utc);  // a constructor leaves time 0 on refusal
}

VQtimestamp::VQtimestamp(const VQstring& text) : time_(0) {
  constructionhook();
  (void)parse(text, vqtimezero, false);  // a constructor leaves time 0 on refusal
}

VQstatus VQtimestamp::assign(const VQtimestamp& other) {
  time_ = other.time_;
  return VQstatus(0);
}

VQtimestamp& VQtimestamp::operator=(const VQtimestamp& other) {
  time_ = other.time_;
  return *this;
}

VQtimestamp VQtimestamp::fromsplit(int32_t seconds, uint32_t fraction) {
  VQtimestamp t;
  (void)t.setutc(static_cast<double>(seconds) + fraction / two32);  // any stored time is valid
  return t;
}

// ---------------------------------------------------------------- UTC

VQstatus VQtimestamp::roundfraction() {
  // The rounding rule covers the usable range; other values stay as they
  // are, and NaN is no time.
  if (!(time_ == time_)) {
    time_ = 0;
  } else if (time_ >= 0 && time_ < 2147483648.0) {
    int64_t w = static_cast<int64_t>(time_);
    time_ = ongrid(w, static_cast<uint64_t>((time_ - static_cast<double>(w)) * two32));
  }
  return VQstatus(0);
}

VQstatus VQtimestamp::setutc(double utc) {
  time_ = utc;
  return roundfraction();
}

VQstatus VQtimestamp::getutc(double& utc) const {
  utc = time_;
  return VQstatus(0);
}

VQstatus VQtimestamp::getseconds(int32_t& seconds) const {
  seconds = vqtimeseconds(time_);
  return VQstatus(0);
}

VQtimestamp VQtimestamp::operator+=(double seconds) {
  time_ += seconds;
  return *this;
}

VQtimestamp VQtimestamp::operator-=(double seconds) {
  time_ -= seconds;
  return *this;
}

VQstatus VQtimestamp::setcurrent(bool withms) {
  int64_t s;
  int32_t ms;
  vqplat::clocknow(s, ms);
  double t = static_cast<double>(s);
  if (withms && ms != 0) {
    uint64_t f = static_cast<uint64_t>(ms * two32 * 0.001);
    uint64_t up;
    t += roundupfraction(f, up) ? static_cast<double>(up) / two32 : 1.0;
  }
  time_ = t;
  return vqtzinfoinstance().setcurrentyear(clampseconds(s));
}

// ---------------------------------------------------------------- VQ time

namespace {

// Fills the local-offset cache when it is empty or its hour has passed.
// Apart from the fast path, so that a VQ time's conversion with the cache
// filled is a few loads.
void refreshoffset(int64_t boundary) {
  int64_t t = vqplat::clockseconds();
  if (boundary != 0 && t < boundary) return;
  std::lock_guard<std::recursive_mutex> guard(vqtimelock());
  boundary = offsetboundary.load(std::memory_order_relaxed);
  if (boundary != 0 && t < boundary) return;
  VQtzinfo& tz = vqtzinfoinstance();
  int32_t now = clampseconds(t);
  struct tm lt;
  int32_t offset, flag;
  if (tz.utctolocal(now, lt).code() == 0) {
    int64_t days = static_cast<int64_t>(vqdaynumber(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday)) - vqdaynumber1970;
    int64_t local = days * 86400 + lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    offset = static_cast<int32_t>(now - local);
    flag = lt.tm_isdst;
  } else {
    // Only the first hours of 1970 west of Greenwich have no local time: standard time.
    offset = tz._bias + tz._standardbias;
    flag = 0;
  }
  offsetword.store((static_cast<uint64_t>(static_cast<uint32_t>(offset)) << 32) | static_cast<uint32_t>(flag),
                   std::memory_order_relaxed);
  offsetboundary.store(t - t % 3600 + 3600, std::memory_order_release);
  (void)tz.setcurrentyear(now);  // the table keeps last year's rules on refusal
}

}  // namespace

int32_t VQtimestamp::localoffset(int32_t* dst, bool recheck) {
  const int64_t boundary = offsetboundary.load(std::memory_order_acquire);
  if (boundary == 0 || recheck) refreshoffset(boundary);
  uint64_t word = offsetword.load(std::memory_order_acquire);
  if (dst != nullptr) *dst = static_cast<int32_t>(static_cast<uint32_t>(word));
  return static_cast<int32_t>(static_cast<uint32_t>(word >> 32));
}

VQstatus VQtimestamp::setvqtime(int32_t vqtime, double fraction, bool recheck) {
  if (!(fraction >= 0 && fraction < 1)) return VQstatus(vqcode::genericerror);
  // In 64 bits: a VQ time near the top plus a western offset leaves int32.
  const int64_t whole = static_cast<int64_t>(vqtime) + localoffset(nullptr, recheck);
  if (fraction == 0) {
    // Whole seconds (every buffered put's case) are clamped as integers and
    // lie on the grid already.
    time_ = static_cast<double>(whole < 0 ? 0 : whole > INT32_MAX ? INT32_MAX : whole);
    return VQstatus(0);
  }
  double t = static_cast<double>(whole) + fraction;
  if (t < 0) t = 0;
  if (t > 2147483647.0) t = 2147483647.0;
  time_ = t;
  return roundfraction();
}

int32_t VQtimestamp::getvqtime(double* fraction, bool recheck) const {
  int32_t offset = localoffset(nullptr, recheck);
  if (fraction != nullptr) {
    double whole;
    *fraction = std::modf(time_, &whole);
  }
  return vqtimeseconds(time_ - offset);
}

// ---------------------------------------------------------------- local calendar

VQstatus VQtimestamp::setlocal(const VQcalendar& c, int32_t dsthint) {
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
      c.minute > 59 || !(c.second >= 0 && c.second < 60) || c.year < 1970 || c.year > 2038) {
    return VQstatus(vqcode::genericerror);
  }
  struct tm t {};
  t.tm_sec = static_cast<int>(c.second);
  t.tm_min = c.minute;
  t.tm_hour = c.hour;
  t.tm_mday = c.day;
  t.tm_mon = c.month - 1;
  t.tm_year = c.year - 1900;
  t.tm_isdst = dsthint >= 0 ? dsthint : vqtzinfoinstance().isdstlocal(c);
  // A local time the 32-bit range cannot hold (before 1970 UTC, after
  // 2038-01-19) is refused.
  int64_t u = vqcrtmktime(t);
  if (u < 0) return VQstatus(vqcode::genericerror);
  time_ = static_cast<double>(u) + (c.second - std::trunc(c.second));
  return roundfraction();
}

VQstatus VQtimestamp::setlocalfields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                     double second, int32_t dsthint) {
  VQcalendar c{};
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return setlocal(c, dsthint);
}

VQstatus VQtimestamp::getlocal(VQcalendar& c, int32_t* dst) const {
  struct tm t;
  VQstatus st = vqtzinfoinstance().utctolocal(vqtimeseconds(time_), t);
  if (st.code() != 0) return st;
  vqcalendarfromtm(t, c);
  c.second += time_ - std::trunc(time_);
  if (dst != nullptr) *dst = t.tm_isdst;
  return st;
}

VQstatus VQtimestamp::getlocalfields(int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                                     double& second, int32_t& dst) const {
  VQcalendar c;
  int32_t flag;
  VQstatus st = getlocal(c, &flag);
  if (st.code() != 0) return st;
  year = c.year;
  month = c.month;
  day = c.day;
  hour = c.hour;
  minute = c.minute;
  second = c.second;
  dst = flag;
  return st;
}

int32_t VQtimestamp::isdst() const { return vqtzinfoinstance().isdstutc(vqtimeseconds(time_)); }

VQstatus VQtimestamp::startofday() {
  VQcalendar c;
  VQstatus st = getlocal(c, nullptr);
  if (st.code() != 0) return st;  // no local day: the time stays as it is
  c.hour = 0;
  c.minute = 0;
  c.second = 0;
  return setlocal(c, -1);
}

VQstatus VQtimestamp::weekday(int32_t& day) const {
  VQcalendar c;
  if (time_ == 0 || getlocal(c, nullptr).code() != 0) {
    day = -1;
    return VQstatus(vqcode::genericerror);
  }
  day = c.dayofweek;
  return VQstatus(0);
}

VQstatus VQtimestamp::truncateday() {
  int32_t w = vqtimeseconds(time_);
  time_ = static_cast<double>(w - w % 86400);
  return VQstatus(0);
}

// ---------------------------------------------------------------- streams

VQstatus VQtimestamp::passivate(std::ostream& os) const {
  vqputint32(os, vqtimeseconds(time_));
  vqputuint32(os, vqtimefraction(time_));
  return VQstatus(os.fail() ? vqcode::writefailed : 0);
}

VQstatus VQtimestamp::activate(std::istream& is) {
  int32_t w;
  uint32_t f;
  if (!vqgetint32(is, w) || !vqgetuint32(is, f)) return VQstatus(vqcode::readfailed);
  setsplit(w, f);
  return VQstatus(0);
}

void VQtimestamp::dump(std::ostream& os, int& depth) const {
  VQobject::dumpintro(os, "VQtimestamp [$Workfile: vqtime $ $Revision: 1.87 $]", depth);
  VQobject::dumpindent(os, depth);
  os << totext() << '\n';
  VQobject::dumpindent(os, depth);
  os << vqtimeseconds(time_) << " seconds ";
  uint32_t f = vqtimefraction(time_);
  if (f != 0) os << static_cast<uint32_t>(f / two32 * 1000000.0) << " microseconds ";
  os << '\n';
  VQobject::dumpend(os, depth);
}

// ---------------------------------------------------------------- compact form

namespace {

int bytesofseconds(uint32_t w) {
  if (w == 0) return 0;
  if (w < 256) return 1;
  if (w < 65536) return 2;
  if (w < 16777216) return 3;
  return 4;
}

int bytesoffraction(uint32_t f) {
  if (f == 0) return 0;
  if ((f & 0xFFFF) == 0) return 2;
  if ((f & 0xFF) == 0) return 3;
  return 4;
}

}  // namespace

VQstatus VQtimestamp::difference(const VQtimestamp& base, int32_t& seconds, uint32_t& fraction) const {
  double d = time_ - base.time_;
  if (!(d >= 0)) return VQstatus(vqcode::genericerror);
  seconds = vqtimeseconds(d);
  fraction = vqtimefraction(d);
  return VQstatus(0);
}

uint32_t VQtimestamp::compactsize(const VQtimestamp& base) const {
  int32_t w;
  uint32_t f;
  if (difference(base, w, f).code() != 0) return 0;
  if (f == 0 && w < 128) return 1;
  return 1 + bytesofseconds(static_cast<uint32_t>(w)) + bytesoffraction(f);
}

VQstatus VQtimestamp::passivatecompact(std::ostream& os, const VQtimestamp& base) const {
  int32_t w;
  uint32_t f;
  VQstatus st = difference(base, w, f);
  if (st.code() != 0) return st;
  if (f == 0 && w < 128) {
    vqputuint8(os, static_cast<uint8_t>(w));
  } else {
    uint32_t uw = static_cast<uint32_t>(w);
    int n = bytesofseconds(uw);
    int m = bytesoffraction(f);
    vqputuint8(os, static_cast<uint8_t>(0x80 + 5 * n + m));
    for (int i = n - 1; i >= 0; --i) vqputuint8(os, static_cast<uint8_t>(uw >> (8 * i)));
    for (int i = 0; i < m; ++i) vqputuint8(os, static_cast<uint8_t>(f >> (24 - 8 * i)));
  }
  return VQstatus(os.fail() ? vqcode::writefailed : 0);
}

VQstatus VQtimestamp::activatecompact(std::istream& is, const VQtimestamp& base) {
  uint8_t h;
  if (!vqgetuint8(is, h)) return VQstatus(vqcode::readfailed);
  uint32_t w = 0;
  uint32_t f = 0;
  if (h < 0x80) {
    w = static_cast<uint32_t>(h);
  } else {
    int n = (h & 0x1F) / 5;
    int m = (h & 0x1F) % 5;
    // A header of more than four bytes of seconds is no compact time.
    if (n > 4) return VQstatus(vqcode::noactivate);
    uint32_t raw;
    if (!getbytes(is, n, w) || !getbytes(is, m, raw)) return VQstatus(vqcode::readfailed);
    f = m == 0 ? 0 : raw << (8 * (4 - m));
  }
  return setutc(base.time_ + w + f / two32);
}
