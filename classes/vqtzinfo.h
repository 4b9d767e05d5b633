// The process's time-zone table: the zone's names and offsets and, for every
// year from 1970 to 2038, its two daylight transitions. Every conversion
// between UTC and the local calendar in the class library goes through it.
//
// The table is built once per process from the C library's rules for TZ (or,
// with TZ unset, the C library's system zone; Linux has no Windows zone
// source) and is never rebuilt: a change of TZ while the process runs is not
// seen. After construction it is read without locks; only the cached year
// index is written, under the table's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <mutex>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"
#include "classes/vqtime.h"

// A small lock base: one mutex, taken by lock and released by unlock.
class VQlockable {
 public:
  VQlockable() = default;
  // A copy gets a lock of its own.
  VQlockable(const VQlockable&) {}
  VQlockable& operator=(const VQlockable&) { return *this; }
  virtual ~VQlockable() = default;
  virtual void lock() { lock_.lock(); }
  virtual void unlock() { lock_.unlock(); }

 private:
  std::mutex lock_;
};

// A date and time in the day-of-week-in-month form of a Windows zone rule
// (wDay is the week, 1-5 where 5 means the last) or a plain calendar date.
struct VQsystemtime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The Windows time-zone information record: biases in minutes, names in
// wide characters.
struct VQzoneinformation {
  int32_t Bias;
  char16_t StandardName[32];
  VQsystemtime StandardDate;
  int32_t StandardBias;
  char16_t DaylightName[32];
  VQsystemtime DaylightDate;
  int32_t DaylightBias;
};

// Results of a Windows zone source.
constexpr int32_t VQ_TIME_ZONE_ID_INVALID = -1;
constexpr int32_t VQ_TIME_ZONE_ID_UNKNOWN = 0;
constexpr int32_t VQ_TIME_ZONE_ID_STANDARD = 1;
constexpr int32_t VQ_TIME_ZONE_ID_DAYLIGHT = 2;

// A Windows zone source fills the record and returns one of the ids above.
// Linux has none: the default source reports VQ_TIME_ZONE_ID_INVALID (no
// zone information). vqsetzonesource installs another one for tests, before
// the process's table is first used; nullptr restores the default.
using VQzonesource = int32_t (*)(VQzoneinformation* info);
void vqsetzonesource(VQzonesource source);

// One year of the table.
struct VQtzyear {
  VQcalendar Spring;  // first-half transition, local, in the clock time before it
  VQcalendar Fall;    // second-half transition, likewise
  int32_t SpringUTC;  // -1 when there is none
  int32_t FallUTC;
  int32_t StartOfYear;  // UTC of local 1 January 00:00:00
};

class VQtzinfo : public VQlockable {
 public:
  static constexpr int32_t firstyear = 1970;
  static constexpr int32_t lastyear = 2038;
  static constexpr int32_t years = lastyear - firstyear + 1;

  VQtzinfo();
  VQtzinfo(const VQtzinfo& other);
  VQtzinfo& operator=(const VQtzinfo& other);
  ~VQtzinfo() override;

  // Clears every flag, bias and name; dates zero, UTC values -1.
  void reset();

  // Builds the table as the process's instance is built: TZ set gives the
  // run-time rules, otherwise the Windows zone source decides; then the
  // current year is cached.
  VQstatus build();
  // The run-time rules: the C library's zone, transitions found by search.
  VQstatus initfromcrt();
  // The Windows rules of a zone information record.
  VQstatus initfromwindows(const VQzoneinformation& info);

  VQstatus utctolocal(int32_t utc, struct tm& out) const;
  VQstatus utctocalendar(int32_t utc, VQcalendar& out, int32_t& dst) const;
  // 1 daylight, 0 standard time, -1 unknown (a time before the table, a
  // year outside it), as tm_isdst has it.
  int32_t isdstutc(int32_t utc) const;
  int32_t isdstlocal(const VQcalendar& local) const;
  bool inrepeatedhour(const VQcalendar& local) const;
  bool inrepeatedhourutc(int32_t utc) const;
  VQstatus setcurrentyear(int32_t utc);
  // The index of the time's year in the table, -1 when it has none.
  int32_t yearindex(int32_t utc) const;
  static int32_t yearindexof(const VQcalendar& local);

  int32_t dststart(int32_t year) const;
  int32_t dstend(int32_t year) const;
  int32_t springutc(int32_t year) const;
  int32_t fallutc(int32_t year) const;
  int32_t currentyear() const { return curyear_.load(std::memory_order_relaxed) + firstyear; }
  const VQtzyear& yearentry(int32_t index) const { return years_[index]; }

  const VQstring& standardname(bool longname) const { return longname ? _standardname : _standardshortname; }
  const VQstring& daylightname(bool longname) const { return longname ? _daylightname : _daylightshortname; }

  bool operator==(const VQtzinfo& other) const;
  bool isconsistent() const;

  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;
  void dumpcsv(std::ostream& os) const;

  // Read directly by the zone word of the typed functions.
  uint8_t _dstsummer;
  uint8_t _dstobserved;
  int32_t _bias;
  int32_t _standardbias;
  int32_t _daylightbias;

 private:
  void copyfrom(const VQtzinfo& other);
  // Notes whether the starts of years ascend, so that the year search may
  // bisect; a table read from a stream need not.
  void noteorder();

  std::atomic<int32_t> curyear_;
  VQstring _zonename;
  VQstring _standardname;
  VQstring _standardshortname;
  VQstring _daylightname;
  VQstring _daylightshortname;
  VQtzyear years_[years];
  bool ascending_;
};

// The process's table, built on first use under vqtimelock.
VQtzinfo& vqtzinfoinstance();

// The transition of a half year (first month 1 or 6) under the C library's
// rules: its local date in the clock time before it and its UTC time, or a
// zeroed date and -1 when there is none.
void vqfindtransition(int32_t year, int32_t firstmonth, VQcalendar& date, int32_t& utc);

// The local date of a Windows zone rule in a year; 0, or the platform error
// (87, invalid parameter) for a rule that names no date.
VQstatus vqruledate(int32_t year, const VQsystemtime& rule, VQcalendar& date);

// The initials of a wide name: "Pacific Standard Time" gives "PST".
VQstring vqinitials(const char16_t* name);

// The current Windows rule of daylight (flag set) or standard time as text,
// "2nd Sunday in March"; -10008 and an empty text when there is no zone
// information.
VQstatus vqzoneruletext(int32_t daylight, VQstring& text);

// mktime of the C library with the 32-bit range of the table: a result
// outside 0..2147483647 gives -1.
int64_t vqcrtmktime(struct tm& t);
// The same for a local calendar record read with the given daylight flag
// (1 daylight, 0 standard time).
int32_t vqcrtmktime(const VQcalendar& c, int isdst);
