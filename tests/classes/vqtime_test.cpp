/*
 * Checks VQtimestamp: seconds since 1970 in UTC with a fraction, its two stream forms, and its
 * conversion to local calendar fields and to VQ time. Tests that depend on zone or clock set them
 * first through usezone and vqplat::clockfix, because the local offset and the current time come
 * from there. Expected UTC values are built with utcof or written as plain seconds. Refused input
 * is checked twice, once for the status and once for the time that must have stayed.
 */
#include "classes/vqtime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/vqtzinfo.h"
#include "tests/classes/vqtimetest.h"

using namespace vqtimetest;

namespace {

std::string streamform(const VQtimestamp& t) {
  std::ostringstream os;
  EXPECT_EQ(t.passivate(os).code(), 0);
  return os.str();
}

// Starts from time 0 and expects success, so it suits complete input; failing reads are tested on
// a timestamp with a known value.
VQtimestamp fromstream(const std::string& bytes) {
  VQtimestamp t;
  std::istringstream is(bytes);
  EXPECT_EQ(t.activate(is).code(), 0);
  return t;
}

// Also holds compactsize to the number of bytes really written, so each use of this helper checks
// both.
std::string compactform(const VQtimestamp& t, const VQtimestamp& base) {
  std::ostringstream os;
  EXPECT_EQ(t.passivatecompact(os, base).code(), 0);
  EXPECT_EQ(os.str().size(), t.compactsize(base));
  return os.str();
}

}  // namespace

// The grid step is 1/65536 of a second and rounding goes up: 0.001 is 65.536 steps and becomes 66.
// A NaN becomes time 0.
TEST(VQtimestamp, FractionsRoundUpToTheGrid) {
  struct Case {
    double in, out;
  } cases[] = {
      {0, 0},
      {1.5, 1.5},
      {1.00001, 1 + 1 / 65536.0},
      {0.001, 66 / 65536.0},
      {7 + 65535 / 65536.0, 7 + 65535 / 65536.0},
      {7 + 65535.5 / 65536.0, 8},  // above the last grid step: the next second
      {2147483647.25, 2147483647.25},
  };
  for (const Case& c : cases) {
    VQtimestamp t(c.in);
    EXPECT_EQ(utcseconds(t), c.out) << c.in;
  }
  EXPECT_EQ(utcseconds(VQtimestamp(std::nan(""))), 0);
  // += and -= add exactly, without the grid.
  VQtimestamp t(10.0);
  t += 0.1;
  EXPECT_EQ(utcseconds(t), 10.1);
  t -= 0.1;
  // 0.1 has no exact binary form, so adding and subtracting it may miss 10.0 by a last digit;
  // hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(utcseconds(t), 10.0);
  EXPECT_TRUE(VQtimestamp(2.0) > VQtimestamp(1.0));
  EXPECT_TRUE(VQtimestamp(1.0) <= VQtimestamp(1.0));
  EXPECT_FALSE(VQtimestamp(1.0) < VQtimestamp(1.0));
}

// The split fraction counts in units of 2 to the power -32, so 0x80000000 is one half. A fraction
// of 1 lies far below a grid step and rounds up to a whole one.
TEST(VQtimestamp, SplitForms) {
  VQtimestamp t = VQtimestamp::fromsplit(100, 0x80000000u);
  EXPECT_EQ(utcseconds(t), 100.5);
  t = VQtimestamp::fromsplit(100, 1);
  EXPECT_EQ(utcseconds(t), 100 + 1 / 65536.0);
  int32_t s;
  uint32_t f;
  VQtimestamp(3.25).split(s, f);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(f, 0x40000000u);
  ASSERT_EQ(VQtimestamp(9.75).getseconds(s), 0);
  EXPECT_EQ(s, 9);
}

TEST(VQtimestamp, StreamFormIsBigEndianSecondsAndFraction) {
  EXPECT_EQ(streamform(VQtimestamp(1.5)), std::string("\x00\x00\x00\x01\x80\x00\x00\x00", 8));
  EXPECT_EQ(streamform(VQtimestamp(2147483647.0)), std::string("\x7F\xFF\xFF\xFF\x00\x00\x00\x00", 8));
  // These values lie on the grid, so the way through the stream has to return them exactly.
  for (double v : {0.0, 1.0, 1.5, 1e9 + 1 / 65536.0, 1234567890 + 65535 / 65536.0, 2147483647.0}) {
    EXPECT_EQ(utcseconds(fromstream(streamform(VQtimestamp(v)))), v) << v;
  }
  // The reader rounds up to the grid, and a fraction above the last step is the next second.
  EXPECT_EQ(utcseconds(fromstream(std::string("\x00\x00\x00\x05\xFF\xFF\x00\x01", 8))), 6);
  EXPECT_EQ(utcseconds(fromstream(std::string("\x00\x00\x00\x05\xFF\xFF\x00\x00", 8))), 5 + 65535 / 65536.0);
  EXPECT_EQ(utcseconds(fromstream(std::string("\x00\x00\x00\x05\x00\x00\x00\x01", 8))), 5 + 1 / 65536.0);
  // Whole seconds are signed.
  EXPECT_EQ(utcseconds(fromstream(std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8))), -1);
}

TEST(VQtimestamp, StreamFailuresLeaveTheTime) {
  VQtimestamp t(42.0);
  // One byte short of the eight: the seconds are complete, yet they must not be taken over alone.
  std::istringstream cut(std::string("\x00\x00\x00\x01\x80\x00\x00", 7));
  EXPECT_EQ(t.activate(cut).code(), -15000);
  EXPECT_EQ(utcseconds(t), 42);
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_EQ(t.passivate(failed).code(), -15001);
  // Times outside the usable range stream their clamped whole seconds.
  VQtimestamp big(1e12);
  EXPECT_EQ(streamform(big), std::string("\x7F\xFF\xFF\xFF\x00\x00\x00\x00", 8));
}

TEST(VQtimestamp, CompactFormRelativeToABase) {
  VQtimestamp base(1000000000.0);
  VQtimestamp t(1000000100.0);
  // A whole difference of 100 seconds fits in a single byte, 0x64, without a header.
  EXPECT_EQ(compactform(t, base), std::string("\x64"));
  VQtimestamp u(1000000300.5);
  // The difference is 300.5: after the header come 300 as 01 2C and the fraction as 80 00, half of
  // 65536.
  EXPECT_EQ(compactform(u, base), std::string("\x8C\x01\x2C\x80\x00", 5));
  // The values sit at the edges where the form grows: 127 and 128, then 255 and the first numbers
  // that need three and four bytes. The fractional ones go down to a single grid step.
  for (double d : {0.0, 127.0, 128.0, 255.0, 65536.0, 16777216.0, 2000000000.0, 0.5, 1 / 65536.0, 3 + 0.25}) {
    VQtimestamp v(1000000000.0 + d);
    VQtimestamp back;
    std::istringstream is(compactform(v, base));
    ASSERT_EQ(back.activatecompact(is, base).code(), 0) << d;
    EXPECT_EQ(utcseconds(back), utcseconds(v)) << d;
  }
  std::ostringstream os;
  // The form holds no negative difference: a time before its base is refused and the stream stays
  // empty.
  EXPECT_EQ(VQtimestamp(5.0).passivatecompact(os, base).code(), -1);
  EXPECT_EQ(os.str().size(), 0u);
  int32_t w;
  uint32_t f;
  EXPECT_EQ(VQtimestamp(5.0).difference(base, w, f).code(), -1);
  // A header with more than four bytes of seconds, and a short stream, are refused.
  VQtimestamp keep(7.0);
  std::istringstream bad(std::string("\x9E\x01\x02\x03\x04\x05\x06", 7));
  EXPECT_EQ(keep.activatecompact(bad, base).code(), -10002);
  std::istringstream cut(std::string("\x8C\x01", 2));
  EXPECT_EQ(keep.activatecompact(cut, base).code(), -15000);
  EXPECT_EQ(utcseconds(keep), 7);
}

TEST(VQtimestamp, CurrentTimeComesFromTheClock) {
  usezone(useast);
  vqplat::clockfix(1000000000, 999);
  VQtimestamp withms(true, true);
  // 0.999 seconds is 65470.46 grid steps, rounded up to 65471. The second constructor argument
  // decides whether the milliseconds are kept.
  EXPECT_EQ(utcseconds(withms), 1000000000 + 65471 / 65536.0);
  VQtimestamp whole(true, false);
  EXPECT_EQ(utcseconds(whole), 1000000000);
  vqplat::clockfix(1000000000, 1);
  EXPECT_EQ(withms.setcurrent(true).code(), 0);
  EXPECT_EQ(utcseconds(withms), 1000000000 + 66 / 65536.0);
  EXPECT_EQ(vqtzinfoinstance().currentyear(), 2001);
  EXPECT_EQ(utcseconds(VQtimestamp()), 0);
}

// The offset is UTC minus local time, so Japan, nine hours ahead, has -32400. VQ time is UTC minus
// that offset: 1000000000 becomes 1000032400.
TEST(VQtimestamp, VqTimeAppliesTheLocalOffsetOfNow) {
  usezone(japan);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  int32_t dst = 7;
  EXPECT_EQ(VQtimestamp::localoffset(&dst, true), -32400);
  EXPECT_EQ(dst, 0);
  VQtimestamp t;
  ASSERT_EQ(t.setvqtime(1000032400, 0.5, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 1000000000.5);
  double fraction = 0;
  EXPECT_EQ(t.getvqtime(&fraction, true), 1000032400);
  EXPECT_EQ(fraction, 0.5);
  // Refused fractions leave the time.
  for (double f : {1.0, -0.5, std::nan("")}) {
    EXPECT_EQ(t.setvqtime(5, f, true).code(), -1);
    EXPECT_EQ(utcseconds(t), 1000000000.5);
  }
  // A VQ time before 1970 UTC gives time 0.
  ASSERT_EQ(t.setvqtime(100, 0, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 0);
  // East of Greenwich the top time has a VQ time beyond int32: clamped.
  EXPECT_EQ(vqtimemax.getvqtime(nullptr, true), INT32_MAX);
}

// The offset of 18000 is added on the way to UTC. INT32_MAX - 18000 lands exactly on the last
// second, where the half second no longer fits and is dropped; one second earlier it is kept.
TEST(VQtimestamp, VqTimeNearTheTopWestOfGreenwichIsClamped) {
  usezone("EST5");
  EXPECT_EQ(VQtimestamp::localoffset(nullptr, true), 18000);
  VQtimestamp t;
  ASSERT_EQ(t.setvqtime(INT32_MAX, 0.5, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 2147483647.0);
  ASSERT_EQ(t.setvqtime(INT32_MAX - 18000, 0.5, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 2147483647.0);
  ASSERT_EQ(t.setvqtime(INT32_MAX - 18001, 0.5, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 2147483646.5);
  ASSERT_EQ(t.setvqtime(INT32_MIN, 0, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 0);
}

// The offset belongs to the current moment, not to the timestamp: 14400 in July and 18000 in
// December. Without recheck the cached value is returned even though the clock has moved on by
// months.
TEST(VQtimestamp, LocalOffsetFollowsDaylightTimeOfNow) {
  usezone(useast);
  vqplat::clockfix(utcof(2004, 7, 1, 12));
  int32_t dst = 0;
  EXPECT_EQ(VQtimestamp::localoffset(&dst, true), 14400);
  EXPECT_EQ(dst, 1);
  // Within the hour, and without recheck, the cache answers.
  vqplat::clockfix(utcof(2004, 12, 1, 12));
  EXPECT_EQ(VQtimestamp::localoffset(&dst, false), 14400);
  // At the next recheck past the hour the winter offset is found.
  EXPECT_EQ(VQtimestamp::localoffset(&dst, true), 18000);
  EXPECT_EQ(dst, 0);
}

TEST(VQtimestamp, FirstFillOfTheOffsetCacheIsSeenWhole) {
  // Threads that meet the empty cache all get the zone's offset, never the
  // empty cache's 0.
  usezone(japan);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the elements are read after the joins, so no lock
  // is needed.
  std::vector<int32_t> seen(8, 0);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      for (int k = 0; k < 1000; ++k) {
        // Even rounds ask for a recheck and odd rounds accept the cached value, so both paths run
        // against each other.
        int32_t o = VQtimestamp::localoffset(nullptr, k % 2 == 0);
        if (o != -32400) seen[i] = o;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t s : seen) EXPECT_EQ(s, 0);
}

// A hint of -1 leaves the choice of daylight time to the zone's rules: 12:30 on 4 July is 16:30
// UTC, four hours behind. Days of the week and of the year count from 1, so a Sunday is 1 and 4
// July of a leap year is 186.
TEST(VQtimestamp, LocalCalendarBothWays) {
  usezone(useast);
  VQtimestamp t;
  ASSERT_EQ(t.setlocalfields(2004, 7, 4, 12, 30, 15.5, -1).code(), 0);
  EXPECT_EQ(utcseconds(t), utcof(2004, 7, 4, 16, 30, 15) + 0.5);
  EXPECT_EQ(t.isdst(), 1);
  int32_t y, mo, d, h, mi, dst;
  double s;
  ASSERT_EQ(t.getlocalfields(y, mo, d, h, mi, s, dst).code(), 0);
  EXPECT_EQ(y, 2004);
  EXPECT_EQ(mo, 7);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(mi, 30);
  EXPECT_EQ(s, 15.5);
  EXPECT_EQ(dst, 1);
  VQcalendar c;
  ASSERT_EQ(t.getlocal(c, nullptr).code(), 0);
  EXPECT_EQ(c.dayofweek, 1);  // a Sunday
  EXPECT_EQ(c.dayofyear, 186);
  int32_t wd;
  EXPECT_EQ(t.weekday(wd).code(), 0);
  EXPECT_EQ(wd, 1);
  // The hint settles the repeated hour.
  ASSERT_EQ(t.setlocalfields(2004, 11, 7, 1, 30, 0, 1).code(), 0);
  EXPECT_EQ(utcseconds(t), utcof(2004, 11, 7, 5, 30));
  ASSERT_EQ(t.setlocalfields(2004, 11, 7, 1, 30, 0, 0).code(), 0);
  EXPECT_EQ(utcseconds(t), utcof(2004, 11, 7, 6, 30));
  // The day began in daylight time, so local midnight is 04:00 UTC even though the time itself is
  // in standard time.
  ASSERT_EQ(t.startofday().code(), 0);
  EXPECT_EQ(utcseconds(t), utcof(2004, 11, 7, 4));
  ASSERT_EQ(t.setutc(utcof(2004, 11, 7, 6, 30) + 0.5), 0);
  // truncateday cuts at UTC midnight, in contrast to the local midnight of startofday.
  ASSERT_EQ(t.truncateday().code(), 0);
  EXPECT_EQ(utcseconds(t), utcof(2004, 11, 7));
}

// Seconds may come close to 60 but not reach it. In the UTC zone local fields map straight to the
// time, so the last accepted moment is 2038-01-19 03:14:07, second 2147483647.
TEST(VQtimestamp, SetLocalRefusesFieldsOutOfRange) {
  usezone(utc);
  VQtimestamp t(77.0);
  VQcalendar bad[] = {
      calendar(2004, 13, 1),
      calendar(2004, 0, 1),
      calendar(2004, 1, 0),
      calendar(2004, 1, 32),
      calendar(2004, 1, 1, 24),
      calendar(2004, 1, 1, -1),
      calendar(2004, 1, 1, 0, 60),
      calendar(2004, 1, 1, 0, 0, 60.0),
      calendar(2004, 1, 1, 0, 0, -0.5),
      calendar(1969, 12, 31, 23),
      calendar(2039, 1, 1),
      calendar(2038, 6, 1),  // within the year range, but beyond 2038-01-19
  };
  for (const VQcalendar& c : bad) {
    EXPECT_EQ(t.setlocal(c, -1).code(), -1) << c.year << "-" << c.month << "-" << c.day << " " << c.hour;
    EXPECT_EQ(utcseconds(t), 77);
  }
  ASSERT_EQ(t.setlocal(calendar(2038, 1, 19, 3, 14, 7.0), -1).code(), 0);
  EXPECT_EQ(utcseconds(t), 2147483647.0);
  ASSERT_EQ(t.setlocal(calendar(1970, 1, 1), -1).code(), 0);
  EXPECT_EQ(utcseconds(t), 0);
}

// 01:00 UTC on the first day is still 20:00 on 31 December 1969 in this zone, before the range of
// the local calendar. getlocal then leaves its output alone, while weekday does overwrite its
// output with -1.
TEST(VQtimestamp, TimesWithoutALocalCalendarFailAndStay) {
  usezone(useast);
  VQtimestamp t(3600.0);
  VQcalendar c = calendar(1999, 9, 9);
  EXPECT_EQ(t.getlocal(c, nullptr).code(), -15002);
  EXPECT_EQ(c.year, 1999);
  EXPECT_EQ(c.month, 9);
  // Local midnight of a time that has no local day: the failure, and the time stays.
  EXPECT_EQ(t.startofday().code(), -15002);
  EXPECT_EQ(utcseconds(t), 3600);
  int32_t wd = 0;
  EXPECT_EQ(t.weekday(wd).code(), -1);
  EXPECT_EQ(wd, -1);
  EXPECT_EQ(VQtimestamp().weekday(wd).code(), -1);
}

// 03:00 in Japan is 18:00 UTC of the day before, a negative time. 09:00 is the first hour that
// works, and it gives exactly 0.
TEST(VQtimestamp, FirstLocalHoursOf1970EastOfGreenwichAreRefused) {
  usezone(japan);
  VQtimestamp t(5.0);
  EXPECT_EQ(t.setlocal(calendar(1970, 1, 1, 3), -1).code(), -1);
  EXPECT_EQ(utcseconds(t), 5);
  ASSERT_EQ(t.setlocal(calendar(1970, 1, 1, 9), -1).code(), 0);
  EXPECT_EQ(utcseconds(t), 0);
}

TEST(VQtimestamp, DumpShowsTextSecondsAndMicroseconds) {
  usezone(utc);
  std::ostringstream os;
  int depth = 0;
  VQtimestamp(1000000000.5).dump(os, depth);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(os.str(),
            "VQtimestamp [$Workfile: vqtime $ $Revision: 1.87 $]:\n"
            "  9-Sep-01 01:46:40.50000\n"
            "  1000000000 seconds 500000 microseconds \n"
            "End of Dump\n\n");
  // Without a fraction the microseconds part is left out of the line.
  std::ostringstream whole;
  VQtimestamp(86400.0).dump(whole, depth);
  EXPECT_NE(whole.str().find("  86400 seconds \n"), std::string::npos);
}
