#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Clock, FollowsTheSystemClockUntilFixed) {
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  int64_t s = vqplat::clockseconds();
  int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(before, s);
  // time() may read a coarser clock that lags the real-time clock by a tick.
  EXPECT_LE(s, after + 1);
  int64_t sec = 0;
  int32_t ms = -1;
  vqplat::clocknow(sec, ms);
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 999);
}

TEST(Clock, FixedClockStandsStillAndReleases) {
  vqplat::clockfix(1000000000, 250);
  int64_t sec = 0;
  int32_t ms = 0;
  vqplat::clocknow(sec, ms);
  EXPECT_EQ(sec, 1000000000);
  EXPECT_EQ(ms, 250);
  EXPECT_EQ(vqplat::clockseconds(), 1000000000);
  vqplat::clockfix(5, 1999);  // milliseconds beyond a second carry into the seconds
  vqplat::clocknow(sec, ms);
  EXPECT_EQ(sec, 6);
  EXPECT_EQ(ms, 999);
  vqplat::clockfix(-1, 500);  // before 1970: seconds round down, milliseconds stay 0-999
  vqplat::clocknow(sec, ms);
  EXPECT_EQ(sec, -1);
  EXPECT_EQ(ms, 500);
  vqplat::clockrelease();
  EXPECT_GT(vqplat::clockseconds(), 1000000000);
}

// A driven clock: a sleep of an hour returns at once and has moved the fixed
// clock and the monotonic clock (in milliseconds and in coarse seconds) on
// by exactly that hour.
TEST(Clock, DrivenSleepMovesTheClocksInsteadOfWaiting) {
  vqplat::clockfix(1000000000, 0);
  vqplat::clockdrive(true);
  const int64_t monoseconds = vqplat::clockmonotonicseconds();
  const int64_t mono = vqplat::clockmonotonicms();
  vqplat::clocksleep(3600 * 1000);
  EXPECT_EQ(vqplat::clockseconds(), 1000003600);
  EXPECT_GE(vqplat::clockmonotonicms() - mono, 3600 * 1000);
  EXPECT_GE(vqplat::clockmonotonicseconds() - monoseconds, 3600);
  // The coarse seconds never run ahead of the fine clock read after them.
  const int64_t coarse = vqplat::clockmonotonicseconds();
  EXPECT_LE(coarse, vqplat::clockmonotonicms() / 1000);
  vqplat::clockdrive(false);
  EXPECT_EQ(vqplat::clockseconds(), 1000003600);  // left fixed where it got to
  vqplat::clockrelease();
}

// The C library's local conversions under TZ, both ways.
TEST(Clock, LocalTimeAndMktimeFollowTheZone) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  std::tm t{};
  ASSERT_TRUE(vqplat::clocklocaltime(1000000000, t));  // 2001-09-09 01:46:40 UTC
  EXPECT_EQ(t.tm_hour, 21);
  EXPECT_EQ(t.tm_isdst, 1);
  EXPECT_EQ(vqplat::clockmktime(t), 1000000000);
  t.tm_isdst = 0;  // the same wall time read as standard time is an hour later
  EXPECT_EQ(vqplat::clockmktime(t), 1000003600);
}
