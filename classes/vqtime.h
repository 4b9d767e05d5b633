// Timestamps: the one representation of a point in time in the class library.
//
// A VQtimestamp holds UTC seconds since 1970 as a double whose fraction is a
// whole multiple of 1/65536 s (every setter and the stream reader round it
// upward to that grid), so that it converts exactly to the 32-bit fraction of
// the stream form. Time 0 stands for "no time". The usable range is 0 to
// 2147483647 s; the local calendar covers 1970 to 2038, the years of the
// time-zone table (classes/vqtzinfo.h). Text forms: classes/vqtimetext.cpp.
#pragma once

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"

// The local calendar record of setlocal and getlocal.
struct VQcalendar {
  int32_t month;  // 1-12
  int32_t year;   // four digits
  int32_t day;    // 1-31
  int32_t hour;
  int32_t minute;
  int32_t dayofyear;  // 1-366; written by getlocal, ignored by setlocal
  int32_t dayofweek;  // 1 = Sunday to 7 = Saturday; likewise
  double second;      // 0 <= second < 60, with the fraction
};

class VQtimestamp {
 public:
  // Kinds of time text that parse reports.
  enum { kindnow = 0, kindrelative = 1, kindabsolute = 2, kinddayword = 3 };

  explicit VQtimestamp(bool now = false, bool withms = false);
  VQtimestamp(const VQtimestamp& other);
  explicit VQtimestamp(double utc);
  explicit VQtimestamp(const VQstring& text);
  ~VQtimestamp() {}

  VQstatus assign(const VQtimestamp& other);
  VQtimestamp& operator=(const VQtimestamp& other);
  static VQtimestamp fromsplit(int32_t seconds, uint32_t fraction);
  // The stream form's two words: whole seconds (truncated) and the fraction
  // x 2^32 (truncated).
  inline void split(int32_t& seconds, uint32_t& fraction) const;
  // The time those two words read as: a fraction of 0 gives the whole
  // seconds; any other is rounded up to a multiple of 65536, and one above
  // 0xFFFF0000 gives the next whole second. The sum is exact in a double
  // and already on the grid, so it is stored as it is.
  void setsplit(int32_t seconds, uint32_t fraction) {
    const uint64_t up = (uint64_t{fraction} + 0xFFFF) & ~uint64_t{0xFFFF};
    time_ = up > 0xFFFFFFFFu ? double(int64_t{seconds} + 1) : double(seconds) + double(up) * 0x1p-32;
  }

  VQstatus setutc(double utc);
  VQstatus setutcseconds(double utc) { return setutc(utc); }
  VQstatus getutc(double& utc) const;
  VQstatus getseconds(int32_t& seconds) const;
  VQtimestamp operator+=(double seconds);
  VQtimestamp operator-=(double seconds);
  bool operator>(const VQtimestamp& o) const { return time_ > o.time_; }
  bool operator<(const VQtimestamp& o) const { return time_ < o.time_; }
  bool operator>=(const VQtimestamp& o) const { return time_ >= o.time_; }
  bool operator<=(const VQtimestamp& o) const { return time_ <= o.time_; }

  VQstatus setcurrent(bool withms);

  // VQ time: UTC minus the local offset of now (cached per clock hour).
  static int32_t localoffset(int32_t* dst, bool recheck);
  VQstatus setvqtime(int32_t vqtime, double fraction, bool recheck);
  int32_t getvqtime(double* fraction, bool recheck) const;

  VQstatus setlocal(const VQcalendar& local, int32_t dsthint);
  VQstatus setlocalfields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, double second,
                          int32_t dsthint);
  VQstatus getlocal(VQcalendar& local, int32_t* dst) const;
  VQstatus getlocalfields(int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute, double& second,
                          int32_t& dst) const;
  int32_t isdst() const;
  VQstatus startofday();
  VQstatus weekday(int32_t& day) const;
  VQstatus truncateday();

  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

  // The compact form relative to a base time.
  VQstatus difference(const VQtimestamp& base, int32_t& seconds, uint32_t& fraction) const;
  uint32_t compactsize(const VQtimestamp& base) const;
  VQstatus passivatecompact(std::ostream& os, const VQtimestamp& base) const;
  VQstatus activatecompact(std::istream& is, const VQtimestamp& base);

  // Text forms.
  VQstatus format(VQstring& out, bool fourdigityear) const;
  // The same text appended to out, without a string of its own: what was
  // appended before a failure stays.
  VQstatus format(std::string& out, bool fourdigityear) const;
  VQstring totext() const;
  // totext appended to out.
  void totext(std::string& out) const;
  VQstatus parse(const VQstring& text, const VQtimestamp& base, bool usebase);
  VQstatus parse(const VQstring& text, const VQtimestamp& base, bool usebase, int32_t& kind);

  VQstatus roundfraction();

 private:
  double time_;
};

// Process-wide objects of the time classes. The separators are never
// destroyed, so that formatting stays possible while the process exits.
extern const VQstring& vqdateseparator;
extern const VQstring& vqtimeseparator;
// The same separators, safe to use before this unit's static objects exist.
const VQstring& vqdateseparatortext();
const VQstring& vqtimeseparatortext();
extern const VQtimestamp vqtimezero;
extern const VQtimestamp vqtimemax;

// The process-wide time lock: guards the building of the name tables, the
// refill of the local-offset cache and the creation of the time-zone table.
// Recursive, because a refill builds the table on first use; never destroyed.
std::recursive_mutex& vqtimelock();

// The five name tables of the time texts.
class VQnt;
enum VQtimenameindex { vqshortdaynames = 0, vqlongdaynames, vqmonthnames, vqunitnames, vqrelativedaynames };
// Fixed once built: the time texts rely on them not changing.
const VQnt& vqtimenames(VQtimenameindex which);
// Builds the name tables; run once, under vqtimelock, by the first
// timestamp constructed in the process.
void vqbuildtimenames();

// Whole seconds of a time, truncated toward zero and kept within int32
// (NaN gives 0).
inline int32_t vqtimeseconds(double utc) {
  if (!(utc == utc)) return 0;
  if (utc <= -2147483648.0) return INT32_MIN;
  if (utc >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(utc);
}

// The fraction of a time in the usable range as 32 bits, truncated; 0 for
// times outside it, whose fraction has no 32-bit form.
inline uint32_t vqtimefraction(double utc) {
  if (!(utc >= 0 && utc < 2147483648.0)) return 0;
  // Within the range the integer conversion truncates as std::trunc does,
  // without a call into the maths library.
  const double f = utc - static_cast<double>(static_cast<int64_t>(utc));
  return static_cast<uint32_t>(f * 4294967296.0);
}

void VQtimestamp::split(int32_t& seconds, uint32_t& fraction) const {
  seconds = vqtimeseconds(time_);
  fraction = vqtimefraction(time_);
}
