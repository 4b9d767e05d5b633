#include "classes/vqtzinfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>

#include "tests/classes/vqtimetest.h"

using namespace vqtimetest;

namespace {

// Compares the table's UTC-to-local conversion with the C library's
// localtime_r for every hour from 1970 to the end of the 32-bit range and
// for the seconds around every transition, and the way back through
// setlocal with the C library's mktime. The differences that the table
// calls for are expected explicitly:
// - the first hours of 1970 west of Greenwich have no local time (-15002);
// - 2038's transitions lie beyond the 32-bit range, so the table holds none
//   for that year and every time of it is standard time;
// - the repeated autumn hour reads as the daylight state of the current
//   time (the clock is fixed in daylight time here).
void checkagainstcrt(const char* zone, bool observes) {
  usezone(zone);
  const VQtzinfo& tz = vqtzinfoinstance();
  ASSERT_EQ(tz._dstobserved, observes ? 1 : 0);
  int64_t start2038 = tz.yearentry(68).StartOfYear;
  int failures = 0;
  auto checkutc = [&](int64_t t) {
    struct tm ours;
    VQstatus st = tz.utctolocal(static_cast<int32_t>(t), ours);
    struct tm crt = crtlocal(t);
    if (start2038 > 0 && t >= start2038 && crt.tm_isdst > 0) {
      crt = crtlocal(t - 3600);  // the table keeps standard time in 2038
      crt.tm_isdst = 0;
    }
    if (crt.tm_year < 70) {
      if (st.code() != -15002 && failures++ < 10) ADD_FAILURE() << zone << " t=" << t << " should fail";
      return;
    }
    bool same = st.code() == 0 && ours.tm_sec == crt.tm_sec && ours.tm_min == crt.tm_min &&
                ours.tm_hour == crt.tm_hour && ours.tm_mday == crt.tm_mday && ours.tm_mon == crt.tm_mon &&
                ours.tm_year == crt.tm_year && ours.tm_wday == crt.tm_wday && ours.tm_yday == crt.tm_yday &&
                ours.tm_isdst == crt.tm_isdst;
    if (!same && failures++ < 10) {
      ADD_FAILURE() << zone << " t=" << t << " ours " << ours.tm_year + 1900 << "-" << ours.tm_mon + 1 << "-"
                    << ours.tm_mday << " " << ours.tm_hour << ":" << ours.tm_min << " dst " << ours.tm_isdst << " crt "
                    << crt.tm_year + 1900 << "-" << crt.tm_mon + 1 << "-" << crt.tm_mday << " " << crt.tm_hour << ":"
                    << crt.tm_min << " dst " << crt.tm_isdst;
    }
  };
  auto checklocal = [&](int64_t t) {
    struct tm crt = crtlocal(t);
    if (crt.tm_year < 70 || crt.tm_year > 138) return;
    VQtimestamp ts;
    VQstatus st =
        ts.setlocal(calendar(crt.tm_year + 1900, crt.tm_mon + 1, crt.tm_mday, crt.tm_hour, crt.tm_min, crt.tm_sec), -1);
    int64_t expect = t;
    VQcalendar c = calendar(crt.tm_year + 1900, crt.tm_mon + 1, crt.tm_mday, crt.tm_hour, crt.tm_min);
    if (tz.inrepeatedhour(c) && crt.tm_isdst == 0) expect = t - 3600;  // read as the daylight first pass
    if (crt.tm_year == 138 && crt.tm_isdst > 0) expect = t + 3600;     // 2038: read as standard time
    if (expect < 0 || expect > INT32_MAX) {
      if (st.code() != -1 && failures++ < 10) ADD_FAILURE() << zone << " local of " << t << " should fail";
      return;
    }
    if ((st.code() != 0 || utcseconds(ts) != static_cast<double>(expect)) && failures++ < 10) {
      ADD_FAILURE() << zone << " local of t=" << t << " gives " << utcseconds(ts) << " status " << st.code();
    }
  };
  for (int64_t t = 0; t <= INT32_MAX; t += 3600) {
    checkutc(t);
    checklocal(t);
  }
  int transitions = 0;
  for (int32_t i = 0; i < VQtzinfo::years; ++i) {
    for (int32_t at : {tz.yearentry(i).SpringUTC, tz.yearentry(i).FallUTC}) {
      if (at < 0) continue;
      ++transitions;
      // A transition is the first second of the new state.
      EXPECT_NE(crtlocal(at - 1).tm_isdst, crtlocal(at).tm_isdst) << zone << " " << at;
      for (int64_t d : {-3601, -3600, -1801, -61, -60, -1, 0, 1, 59, 60, 1800, 3599, 3600, 3601, 7200}) {
        if (at + d >= 0 && at + d <= INT32_MAX) {
          checkutc(at + d);
          checklocal(at + d);
        }
      }
    }
  }
  // The rules name both transitions of every year from 1970 to 2037.
  EXPECT_EQ(transitions, observes ? 2 * 68 : 0) << zone;
  EXPECT_EQ(failures, 0);
}

// The clock fixed in the zone's daylight time, so that the repeated hour
// reads as daylight time.
void fixclockindaylight(bool north) { vqplat::clockfix(utcof(2004, north ? 7 : 1, 15, 12)); }

}  // namespace

TEST(VQtzinfoOracle, UtcMatchesTheCLibrary) { checkagainstcrt(utc, false); }
TEST(VQtzinfoOracle, JapanMatchesTheCLibrary) { checkagainstcrt(japan, false); }
TEST(VQtzinfoOracle, UsEasternMatchesTheCLibrary) {
  fixclockindaylight(true);
  checkagainstcrt(useast, true);
}
TEST(VQtzinfoOracle, SydneyMatchesTheCLibrary) {
  fixclockindaylight(false);
  checkagainstcrt(sydney, true);
}
TEST(VQtzinfoOracle, HalfHourZoneMatchesTheCLibrary) {
  fixclockindaylight(false);
  checkagainstcrt(adelaide, true);
}

TEST(VQtzinfo, ZoneWithoutDaylightTimeIsAlwaysStandard) {
  usezone(japan);
  const VQtzinfo& tz = vqtzinfoinstance();
  EXPECT_EQ(tz._dstobserved, 0);
  EXPECT_EQ(tz._daylightbias, 0);
  EXPECT_EQ(tz._bias, -32400);
  EXPECT_STREQ(tz.standardname(true).text(), "JST");
  for (int64_t t : {int64_t{0}, utcof(2004, 7, 1), utcof(2037, 12, 31), int64_t{INT32_MAX}}) {
    EXPECT_EQ(tz.isdstutc(static_cast<int32_t>(t)), 0);
  }
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 7, 1, 12)), 0);
  EXPECT_FALSE(tz.inrepeatedhour(calendar(2004, 11, 7, 1, 30)));
}

TEST(VQtzinfo, NorthernTransitionsAreExactAndInTheClockBeforeThem) {
  usezone(useast);
  const VQtzinfo& tz = vqtzinfoinstance();
  EXPECT_EQ(tz._dstsummer, 1);
  EXPECT_EQ(tz._bias, 18000);
  EXPECT_EQ(tz._daylightbias, -3600);
  int32_t spring = tz.springutc(2004);
  int32_t fall = tz.fallutc(2004);
  EXPECT_EQ(spring, utcof(2004, 3, 14, 7));  // 02:00 EST
  EXPECT_EQ(fall, utcof(2004, 11, 7, 6));    // 02:00 EDT
  EXPECT_EQ(tz.isdstutc(spring - 1), 0);
  EXPECT_EQ(tz.isdstutc(spring), 1);
  EXPECT_EQ(tz.isdstutc(fall - 1), 1);
  EXPECT_EQ(tz.isdstutc(fall), 0);
  EXPECT_EQ(tz.dststart(2004), spring);
  EXPECT_EQ(tz.dstend(2004), fall);
  const VQtzyear& y = tz.yearentry(2004 - 1970);
  EXPECT_EQ(y.Spring.month, 3);
  EXPECT_EQ(y.Spring.day, 14);
  EXPECT_EQ(y.Spring.hour, 2);
  EXPECT_EQ(y.Fall.month, 11);
  EXPECT_EQ(y.Fall.day, 7);
  EXPECT_EQ(y.Fall.hour, 2);
  EXPECT_EQ(y.StartOfYear, utcof(2004, 1, 1, 5));
  EXPECT_TRUE(tz.inrepeatedhourutc(fall - 3600));
  EXPECT_FALSE(tz.inrepeatedhourutc(fall));
  EXPECT_EQ(tz.dststart(1969), -1);
  EXPECT_EQ(tz.dstend(2039), -1);
  EXPECT_TRUE(tz.isconsistent());
}

TEST(VQtzinfo, SouthernZoneHasDaylightTimeAroundTheTurnOfTheYear) {
  usezone(sydney);
  const VQtzinfo& tz = vqtzinfoinstance();
  EXPECT_EQ(tz._dstsummer, 0);
  EXPECT_EQ(tz.isdstutc(static_cast<int32_t>(utcof(2004, 1, 15))), 1);
  EXPECT_EQ(tz.isdstutc(static_cast<int32_t>(utcof(2004, 7, 15))), 0);
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 1, 15, 12)), 1);
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 7, 15, 12)), 0);
  // Daylight time ends in the first half of the year: 03:00 daylight time.
  const VQtzyear& y = tz.yearentry(2004 - 1970);
  EXPECT_EQ(y.Spring.month, 4);
  EXPECT_EQ(y.Spring.hour, 3);
  EXPECT_EQ(tz.dstend(2004), y.SpringUTC);
  EXPECT_TRUE(tz.inrepeatedhour(calendar(2004, 4, 4, 2, 30)));
  EXPECT_FALSE(tz.inrepeatedhour(calendar(2004, 4, 4, 3, 0)));
}

TEST(VQtzinfo, RepeatedHourTakesTheDaylightStateOfNow) {
  usezone(useast);
  const VQtzinfo& tz = vqtzinfoinstance();
  VQcalendar repeated = calendar(2004, 11, 7, 1, 30);
  EXPECT_TRUE(tz.inrepeatedhour(repeated));
  EXPECT_FALSE(tz.inrepeatedhour(calendar(2004, 11, 7, 0, 59)));
  EXPECT_FALSE(tz.inrepeatedhour(calendar(2004, 11, 7, 2, 0)));
  vqplat::clockfix(utcof(2010, 7, 1));
  EXPECT_EQ(tz.isdstlocal(repeated), 1);
  vqplat::clockfix(utcof(2010, 1, 1));
  EXPECT_EQ(tz.isdstlocal(repeated), 0);
  // Around it the state follows the rule.
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 11, 7, 0, 59)), 1);
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 11, 7, 2, 0)), 0);
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 3, 14, 1, 59)), 0);
  EXPECT_EQ(tz.isdstlocal(calendar(2004, 3, 14, 2, 0)), 1);
  EXPECT_EQ(tz.isdstlocal(calendar(1969, 7, 1)), -1);
  EXPECT_EQ(tz.isdstlocal(calendar(2039, 7, 1)), -1);
}

TEST(VQtzinfo, DaylightStartAtMidnightIsDatedTheEveningBefore) {
  // The last Sunday of February 2021 is the 28th: at 23:00 standard time the
  // clock jumps to 00:00 of 1 March, and the date in the clock before it is
  // 28 February 23:00.
  usezone("XST3XDT,M2.5.0/23,M11.1.0");
  VQtzinfo tz;
  ASSERT_EQ(tz.initfromcrt().code(), 0);
  const VQcalendar& s = tz.yearentry(2021 - 1970).Spring;
  EXPECT_EQ(s.year, 2021);
  EXPECT_EQ(s.month, 2);
  EXPECT_EQ(s.day, 28);
  EXPECT_EQ(s.hour, 23);
  EXPECT_EQ(s.dayofweek, 1);
  EXPECT_EQ(s.dayofyear, 59);
  EXPECT_EQ(tz.yearentry(2021 - 1970).SpringUTC, utcof(2021, 3, 1, 2));
}

TEST(VQtzinfo, WestOfGreenwichUtcZeroHasNoLocalTime) {
  usezone(useast);
  const VQtzinfo& tz = vqtzinfoinstance();
  struct tm t;
  std::memset(&t, 0x55, sizeof t);
  EXPECT_EQ(tz.utctolocal(0, t).code(), -15002);
  EXPECT_EQ(t.tm_year, 0);
  EXPECT_EQ(t.tm_isdst, -1);
  EXPECT_EQ(tz.utctolocal(-5, t).code(), -15002);
  EXPECT_EQ(tz.utctolocal(18000, t).code(), 0);
  EXPECT_EQ(t.tm_year, 70);
  EXPECT_EQ(t.tm_hour, 0);
  VQcalendar c;
  int32_t dst = 5;
  EXPECT_EQ(tz.utctocalendar(0, c, dst).code(), -15002);
  EXPECT_EQ(c.month, 0);
  EXPECT_EQ(dst, -1);
  EXPECT_EQ(tz.isdstutc(0), -1);  // before the local start of 1970
}

TEST(VQtzinfo, YearIndexNeverLeavesTheTable) {
  // A zone without daylight time has no start-of-year dates, and with the
  // cached year at 2038 every lookup stays at the last entry.
  usezone(utc);
  VQtzinfo& tz = vqtzinfoinstance();
  EXPECT_EQ(tz.setcurrentyear(INT32_MAX).code(), 0);
  EXPECT_EQ(tz.yearindex(INT32_MAX), 68);
  EXPECT_EQ(tz.yearindex(0), 68);
  EXPECT_EQ(tz.setcurrentyear(-1).code(), 0);  // no table dates: nothing lies before them
  EXPECT_EQ(tz.isdstutc(INT32_MAX), 0);
}

TEST(VQtzinfo, YearIndexFollowsTheStartsOfYears) {
  usezone(useast);
  VQtzinfo& tz = vqtzinfoinstance();
  EXPECT_EQ(tz.setcurrentyear(-1).code(), -1);
  EXPECT_EQ(tz.setcurrentyear(static_cast<int32_t>(utcof(2038, 1, 10))).code(), 0);
  EXPECT_EQ(tz.currentyear(), 2038);
  EXPECT_EQ(tz.yearindex(INT32_MAX), 68);
  EXPECT_EQ(tz.yearindex(static_cast<int32_t>(utcof(2004, 6, 1))), 34);
  // Local new year, not UTC new year, starts a year.
  EXPECT_EQ(tz.yearindex(static_cast<int32_t>(utcof(2005, 1, 1, 4, 59))), 34);
  EXPECT_EQ(tz.yearindex(static_cast<int32_t>(utcof(2005, 1, 1, 5))), 35);
  EXPECT_EQ(tz.setcurrentyear(static_cast<int32_t>(utcof(2004, 6, 1))).code(), 0);
  EXPECT_EQ(tz.yearindex(static_cast<int32_t>(utcof(2005, 6, 1))), 35);
  EXPECT_EQ(tz.yearindex(17999), -1);
}

TEST(VQtzinfo, StreamRoundTripAndRefusals) {
  usezone(useast);
  VQtzinfo tz;
  ASSERT_EQ(tz.initfromcrt().code(), 0);
  std::stringstream ss;
  ASSERT_EQ(tz.passivate(ss).code(), 0);
  std::string bytes = ss.str();
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0);
  EXPECT_EQ(bytes.substr(1, 4), std::string("\x07\xB2\x07\xF6", 4));
  EXPECT_GE(bytes.size(), 19u + 69u * 84u);
  VQtzinfo back;
  std::istringstream in(bytes);
  ASSERT_EQ(back.activate(in).code(), 0);
  EXPECT_TRUE(back == tz);
  VQtzinfo copy(tz);
  EXPECT_TRUE(copy == tz);
  VQtzinfo other;
  EXPECT_FALSE(other == tz);
  other = tz;
  EXPECT_TRUE(other == tz);

  for (size_t at : {size_t{0}, size_t{2}, size_t{4}}) {
    std::string bad = bytes;
    bad[at] = 1;
    std::istringstream b(bad);
    VQtzinfo t;
    EXPECT_EQ(t.activate(b).code(), -10002) << at;
  }
  // A short stream leaves the table as it was.
  std::istringstream cut(bytes.substr(0, 1000));
  EXPECT_EQ(other.activate(cut).code(), -15000);
  EXPECT_TRUE(other == tz);
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_NE(tz.passivate(failed).code(), 0);
}

TEST(VQtzinfo, YearSearchOfAStreamedTableIsTheHighestStartAtOrBefore) {
  usezone(useast);
  VQtzinfo tz;
  ASSERT_EQ(tz.initfromcrt().code(), 0);
  std::stringstream ss;
  ASSERT_EQ(tz.passivate(ss).code(), 0);
  std::string bytes = ss.str();
  // StartOfYear of 2030 (entry 60) set to 0: the starts no longer ascend.
  size_t at = 19 + 60 * 84 + 80;
  bytes.replace(at, 4, std::string(4, '\0'));
  std::istringstream in(bytes);
  ASSERT_EQ(tz.activate(in).code(), 0);
  EXPECT_EQ(tz.yearentry(60).StartOfYear, 0);
  EXPECT_EQ(tz.yearindex(static_cast<int32_t>(utcof(2004, 6, 1))), 60);
  EXPECT_EQ(tz.yearindex(static_cast<int32_t>(utcof(2035, 6, 1))), 65);
}

TEST(VQtzinfo, DumpsNameEveryField) {
  usezone(useast);
  VQtzinfo tz;
  ASSERT_EQ(tz.initfromcrt().code(), 0);
  std::ostringstream os;
  int depth = 0;
  tz.dump(os, depth);
  EXPECT_EQ(depth, 0);
  std::string d = os.str();
  EXPECT_EQ(d.rfind("VQtzinfo [$Workfile: vqtzinfo $ $Revision: 10 $]:\n", 0), 0u) << d.substr(0, 80);
  EXPECT_NE(d.find("  _standardname     : EST\n"), std::string::npos);
  EXPECT_NE(d.find("  _daylightbias     : -3600\n"), std::string::npos);
  EXPECT_NE(d.find("  2004: 1072933200 Spring: 1079247600 04-03-14 02:00 Fall: 1099807200 04-11-07 02:00\n"),
            std::string::npos);
  EXPECT_NE(d.find("End of Dump\n\n"), std::string::npos);
  std::ostringstream csv;
  tz.dumpcsv(csv);
  std::string c = csv.str();
  EXPECT_EQ(c.rfind("Year,Spring,Fall,StartOfYear,SpringUTC,FallUTC\n", 0), 0u);
  EXPECT_NE(c.find("\n2004,\"14-Mar-2004 02:00:00\",\"07-Nov-2004 02:00:00\",1072933200,1079247600,1099807200\n"),
            std::string::npos);
  VQtzinfo empty;
  std::ostringstream e;
  empty.dumpcsv(e);
  EXPECT_NE(e.str().find("\n1970,\"N/A\",\"N/A\",-1,-1,-1\n"), std::string::npos);
}

// ---------------------------------------------------------------- Windows rules

namespace {

void setname(char16_t* out, const char* in) {
  size_t i = 0;
  for (; in[i] != 0 && i < 31; ++i) out[i] = static_cast<char16_t>(in[i]);
  out[i] = 0;
}

VQsystemtime rule(int month, int week, int weekday, int hour) {
  VQsystemtime r{};
  r.wMonth = static_cast<uint16_t>(month);
  r.wDay = static_cast<uint16_t>(week);
  r.wDayOfWeek = static_cast<uint16_t>(weekday);
  r.wHour = static_cast<uint16_t>(hour);
  return r;
}

VQzoneinformation useastrecord() {
  VQzoneinformation z{};
  z.Bias = 300;
  setname(z.StandardName, "Eastern Standard Time");
  setname(z.DaylightName, "Eastern Daylight Time");
  z.StandardDate = rule(11, 1, 0, 2);
  z.DaylightDate = rule(3, 2, 0, 2);
  z.DaylightBias = -60;
  return z;
}

int32_t standardsource(VQzoneinformation* z) {
  *z = useastrecord();
  return VQ_TIME_ZONE_ID_STANDARD;
}

}  // namespace

TEST(VQtzinfoWindows, RuleDatesOfTheDayOfWeekInMonthForm) {
  struct Case {
    int year, month, week, weekday, day;
  } cases[] = {
      {2003, 2, 5, 0, 23},  // last Sunday of a common-year February: counted from the 28th
      {2004, 2, 5, 0, 29},  // 29 February 2004 is itself a Sunday
      {2004, 4, 1, 0, 4},  {2007, 3, 2, 0, 11}, {2004, 10, 5, 0, 31}, {2004, 11, 1, 1, 1},
      {2009, 3, 5, 6, 28}, {2010, 2, 5, 1, 22}, {2004, 1, 4, 3, 28},
  };
  for (const Case& c : cases) {
    VQcalendar d;
    ASSERT_EQ(vqruledate(c.year, rule(c.month, c.week, c.weekday, 2), d).code(), 0);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day) << c.year << "-" << c.month << " week " << c.week;
    EXPECT_EQ(d.dayofweek, c.weekday + 1);
    EXPECT_EQ(d.hour, 2);
  }
  VQcalendar d;
  EXPECT_EQ(vqruledate(2004, rule(13, 1, 0, 2), d).code(), 87);
  EXPECT_EQ(vqruledate(2004, rule(3, 6, 0, 2), d).code(), 87);
  EXPECT_EQ(vqruledate(2004, rule(3, 1, 7, 2), d).code(), 87);
}

TEST(VQtzinfoWindows, InitialsOfZoneNames) {
  char16_t n[32];
  setname(n, "Pacific Standard Time");
  EXPECT_STREQ(vqinitials(n).text(), "PST");
  setname(n, "UTC");
  EXPECT_STREQ(vqinitials(n).text(), "U");
}

TEST(VQtzinfoWindows, RulesGiveTheSameTransitionsAsTheCLibrary) {
  usezone(useast);
  VQtzinfo crt;
  ASSERT_EQ(crt.initfromcrt().code(), 0);
  VQtzinfo win;
  ASSERT_EQ(win.initfromwindows(useastrecord()).code(), 0);
  EXPECT_EQ(win._bias, 18000);
  EXPECT_EQ(win._daylightbias, -3600);
  EXPECT_EQ(win._dstsummer, 1);
  EXPECT_STREQ(win.standardname(false).text(), "EST");
  EXPECT_STREQ(win.daylightname(true).text(), "Eastern Daylight Time");
  for (int32_t i = 0; i < 68; ++i) {
    EXPECT_EQ(win.yearentry(i).SpringUTC, crt.yearentry(i).SpringUTC) << 1970 + i;
    EXPECT_EQ(win.yearentry(i).FallUTC, crt.yearentry(i).FallUTC) << 1970 + i;
    EXPECT_EQ(win.yearentry(i).StartOfYear, crt.yearentry(i).StartOfYear) << 1970 + i;
  }
  // A rule that names no date switches daylight time off.
  VQzoneinformation bad = useastrecord();
  bad.StandardDate.wMonth = 13;
  EXPECT_EQ(win.initfromwindows(bad).code(), 87);
  EXPECT_EQ(win._dstobserved, 0);
}

TEST(VQtzinfoWindows, LinuxHasNoZoneSource) {
  unsetenv("TZ");
  tzset();
  VQstring text("old");
  EXPECT_EQ(vqzoneruletext(1, text).code(), -10008);
  EXPECT_EQ(text.length(), 0u);
  // Without zone information the table follows the C library's own zone.
  VQtzinfo tz;
  ASSERT_EQ(tz.build(), 0);
  EXPECT_STREQ(tz.standardname(true).text(), tzname[0]);
}

TEST(VQtzinfoWindows, AnInstalledZoneSourceDecidesWithoutTz) {
  unsetenv("TZ");
  setenv("OS", "Windows_NT", 1);
  vqsetzonesource(standardsource);
  VQstring text;
  ASSERT_EQ(vqzoneruletext(1, text).code(), 0);
  EXPECT_STREQ(text.text(), "2nd Sunday in March");
  ASSERT_EQ(vqzoneruletext(0, text).code(), 0);
  EXPECT_STREQ(text.text(), "1st Sunday in November");
  VQtzinfo tz;
  ASSERT_EQ(tz.build().code(), 0);
  EXPECT_EQ(tz._dstobserved, 1);
  EXPECT_EQ(tz._bias, 18000);
  EXPECT_STREQ(tz.standardname(true).text(), "Eastern Standard Time");
  // TZ set: the C library's rules, whatever the source says.
  usezone(japan);
  VQtzinfo jst;
  ASSERT_EQ(jst.build(), 0);
  EXPECT_EQ(jst._bias, -32400);
  vqsetzonesource(nullptr);
  EXPECT_EQ(vqzoneruletext(0, text).code(), -10008);
}
