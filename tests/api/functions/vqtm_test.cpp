// The time functions in both server time modes, against the C library.
//
// Every test sets TZ and fixes the clock before its first time call: the
// zone-word base and the zone table are built once per process.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "api/functions/vqtm.h"
#include "api/functions/vqtminternal.h"
#include "api/runtime/apicomm.h"
#include "platform/clock.h"
#include "tests/support/vqtest.h"

namespace {

// 2005-07-13 15:20:00 UTC, a Wednesday.
constexpr int64_t kSummerNow = 1121268000;
// 2005-01-19 15:20:00 UTC, a Wednesday.
constexpr int64_t kWinterNow = 1106148000;

// tzset makes the C library read the new TZ, so crtoffset and the code under test work from the
// same zone. Nothing is put back: zone, clock and mode stay in force until the next call.
void setup(const char* tz, int64_t now, int32_t mode) {
  setenv("TZ", tz, 1);
  tzset();
  vqplat::clockfix(now);
  setservertimemode(mode);
}

using vqtest::localof;
using vqtest::utcof;

// The C library's local offset (UTC minus local wall clock) at a UTC time.
int64_t crtoffset(int64_t utc) {
  const time_t t = utc;
  struct tm lt;
  localtime_r(&t, &lt);
  // The local fields are counted as if they were UTC, so the difference is positive west of
  // Greenwich and negative east. At 15:20 UTC in EDT the clock shows 11:20, which gives 14400;
  // AEST gives -36000.
  return utc - utcof(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

std::string formtime(int32_t vq) {
  char text[32];
  vqtm_formtime(vq, text, sizeof text);
  return text;
}

TEST(VqtmMode0, IntsecChecksTheDateAndCountsCalendarSeconds) {
  setup("EST5EDT,M4.1.0,M10.5.0", kSummerNow, 0);
  struct Case {
    // Month, day, year, hour, minute, second: the order vqtm_intsec reads and vqtm_secint writes.
    int32_t f[6];
    int64_t want;  // -1: refused
  } cases[] = {
      {{1, 1, 1970, 0, 0, 0}, 0},
      {{2, 29, 2000, 12, 0, 0}, utcof(2000, 2, 29, 12, 0, 0)},
      {{2, 29, 1900, 0, 0, 0}, -1},  // the year range refuses it
      {{2, 29, 2001, 0, 0, 0}, -1},
      {{4, 31, 2001, 0, 0, 0}, -1},
      {{13, 1, 2001, 0, 0, 0}, -1},
      {{12, 0, 2001, 0, 0, 0}, -1},
      {{1, 1, 2071, 0, 0, 0}, -1},
      {{1, 1, 1969, 23, 0, 0}, -1},
      {{1, 1, 2147483647, 0, 0, 0}, -1},
      {{1, 1, -2147483647 - 1, 0, 0, 0}, -1},
      {{12, 31, 2037, 23, 59, 59}, utcof(2037, 12, 31, 23, 59, 59)},
      // Hour, minute and second are not checked in this mode.
      {{1, 1, 2000, 25, 61, 70}, utcof(2000, 1, 1, 0, 0, 0) + 25 * 3600 + 61 * 60 + 70},
  };
  for (const Case& c : cases) {
    int32_t f[6];
    std::memcpy(f, c.f, sizeof f);
    // A start value that no case expects, so a refusal must be seen to write 0. The return value
    // repeats the output, and 1 January 1970 therefore looks the same as a refusal: both give 0.
    int32_t vq = 12345;
    const int32_t r = vqtm_intsec(&vq, f);
    if (c.want < 0) {
      EXPECT_EQ(r, 0) << c.f[0] << "/" << c.f[1] << "/" << c.f[2];
      EXPECT_EQ(vq, 0);
    } else {
      EXPECT_EQ(vq, static_cast<int32_t>(c.want)) << c.f[0] << "/" << c.f[1] << "/" << c.f[2];
      EXPECT_EQ(r, vq);
    }
  }
  // After 2038 the int32 wraps, explicitly.
  int32_t f[6] = {1, 1, 2070, 0, 0, 0};
  // 1 January 2070 is day 36525, or 3155760000 seconds. That is above 2147483647, so the stored
  // value is 3155760000 - 4294967296 = -1139207296.
  int32_t vq = 0;
  vqtm_intsec(&vq, f);
  EXPECT_EQ(vq, static_cast<int32_t>(static_cast<uint32_t>(utcof(2070, 1, 1, 0, 0, 0))));
}

TEST(VqtmMode0, SecintAndFormtimeRoundTripEveryDay) {
  setup("CET-1CEST,M3.5.0,M10.5.0/3", kWinterNow, 0);
  int32_t f[6];
  vqtm_secint(86399, f);
  const int32_t want[6] = {1, 1, 1970, 23, 59, 59};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i], want[i]);
  EXPECT_EQ(formtime(0), "01-Jan-70 00:00:00");
  EXPECT_EQ(formtime(852451440), "05-Jan-97 08:04:00");

  // Mode-0 VQ time is calendar arithmetic: the C library's gmtime.
  for (int64_t t = 0; t < 2147483647LL - 86400 * 7; t += 86400 * 3 + 3671) {
    // The loop stops seven days short of 2^31 - 1, so the cast loses nothing. Its step of three
    // days plus 3671 seconds moves the time of day on by 1:01:11 each round, which varies all six
    // fields.
    const int32_t vq = static_cast<int32_t>(t);
    vqtm_secint(vq, f);
    const time_t tt = t;
    struct tm g;
    gmtime_r(&tt, &g);
    ASSERT_EQ(f[0], g.tm_mon + 1) << t;
    ASSERT_EQ(f[1], g.tm_mday) << t;
    ASSERT_EQ(f[2], g.tm_year + 1900) << t;
    ASSERT_EQ(f[3], g.tm_hour) << t;
    ASSERT_EQ(f[4], g.tm_min) << t;
    ASSERT_EQ(f[5], g.tm_sec) << t;
    int32_t back = 0;
    if (f[2] <= 2070) {
      vqtm_intsec(&back, f);
      ASSERT_EQ(back, vq) << t;
    }
  }
}

// The size counts the terminator: 5 gives four characters, 1 gives an empty text, and 0 or less
// must not write even the terminator.
TEST(VqtmMode0, FormtimeCutsAndWritesNothingForNoRoom) {
  setup("UTC0", kSummerNow, 0);
  char text[8];
  std::memset(text, '#', sizeof text);
  vqtm_formtime(0, text, 5);
  EXPECT_STREQ(text, "01-J");
  std::memset(text, '#', sizeof text);
  vqtm_formtime(0, text + 1, 0);
  vqtm_formtime(0, text + 1, -3);
  for (char c : text) EXPECT_EQ(c, '#');
  vqtm_formtime(0, text, 1);
  EXPECT_STREQ(text, "");
}

// Mode 1: VQ time is UTC minus the local offset of now, in zones of both
// hemispheres, with and without daylight time, at a winter and a summer
// "now". The zone table is built once per process: one zone per test.
class VqtmMode1Zone : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Zones, VqtmMode1Zone,
                         ::testing::Values("EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
                                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "UTC0", "<+0530>-5:30"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           // The zone's names and offsets, signs spelled out: "CETminus1CEST".
                           std::string name;
                           // googletest takes only letters, digits and underscores in these names,
                           // and each must be unique. The rule part after the comma is dropped,
                           // and "<+0530>-5:30" becomes "plus0530minus530".
                           for (const char* c = i.param; *c != '\0' && *c != ','; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               name += *c;
                             else if (*c == '-')
                               name += "minus";
                             else if (*c == '+')
                               name += "plus";
                           }
                           return name;
                         });

// Every few hours through the years, transitions included.
TEST_P(VqtmMode1Zone, SecintFollowsTheLocalTimeOfUtcMinusTheCurrentOffset) {
  const char* zone = GetParam();
  // The clock only moves forward: the hourly offset cache refreshes.
  for (int64_t now : {kWinterNow, kSummerNow}) {
    setup(zone, now, 1);
    // Taken at now, not at the time being converted. In EST5EDT it is 18000 for the January clock
    // and 14400 for the July one, so one VQ time stands for two instants an hour apart.
    const int64_t offset = crtoffset(now);
    for (int64_t vq = 400000000; vq < 1900000000; vq += 3 * 3600 + 1234) {
      int32_t f[6];
      vqtm_secint(static_cast<int32_t>(vq), f);
      const time_t u = vq + offset;
      struct tm lt;
      localtime_r(&u, &lt);
      ASSERT_EQ(f[0], lt.tm_mon + 1) << vq;
      ASSERT_EQ(f[1], lt.tm_mday) << vq;
      ASSERT_EQ(f[2], lt.tm_year + 1900) << vq;
      ASSERT_EQ(f[3], lt.tm_hour) << vq;
      ASSERT_EQ(f[4], lt.tm_min) << vq;
      ASSERT_EQ(f[5], lt.tm_sec) << vq;
    }
  }
}

// Noon of every 5th day, far from the night-time transitions; the round
// trip through vqtm_secint gives the fields back.
TEST_P(VqtmMode1Zone, IntsecIsUtcOfTheLocalFieldsMinusTheCurrentOffset) {
  const char* zone = GetParam();
  for (int64_t now : {kWinterNow, kSummerNow}) {
    setup(zone, now, 1);
    const int64_t offset = crtoffset(now);
    for (int64_t day = utcof(1971, 1, 1, 12, 0, 0); day < utcof(2037, 12, 1, 0, 0, 0); day += 5 * 86400) {
      const time_t d = day;
      struct tm g;
      gmtime_r(&d, &g);
      int32_t f[6] = {g.tm_mon + 1, g.tm_mday, g.tm_year + 1900, 12, 34, 56};
      int32_t vq = 0;
      vqtm_intsec(&vq, f);
      // The daylight state of the fields decides their UTC time, that of now the offset. With the
      // January clock in EST5EDT, 12:34:56 on 1 July is 16:34:56 UTC; less 18000 seconds the VQ
      // time reads 11:34:56.
      const int64_t want = localof(f[2], f[0], f[1], 12, 34, 56) - offset;
      ASSERT_EQ(vq, want) << f[2] << "-" << f[0] << "-" << f[1];
      int32_t back[6];
      vqtm_secint(vq, back);
      for (int i = 0; i < 6; ++i) ASSERT_EQ(back[i], f[i]);
    }
  }
}

// The hours around the transitions of 2005. vqtm_intsec takes the daylight
// state of its fields from an estimate one hour off when the state differs
// from now's, so the round trip holds for instants with no transition within
// an hour; nearer to one, the result is still within an hour.
TEST_P(VqtmMode1Zone, RoundTripAcrossTheTransitions) {
  setup(GetParam(), kSummerNow, 1);
  const int64_t offset = crtoffset(kSummerNow);
  for (int64_t u = utcof(2005, 1, 1, 0, 0, 0); u < utcof(2006, 1, 1, 0, 0, 0); u += 900) {
    // Keeps just the instants within about four hours of an offset change. In the zones without
    // daylight time every instant is skipped.
    if (crtoffset(u) == crtoffset(u + 4 * 3600) && crtoffset(u) == crtoffset(u - 4 * 3600)) continue;
    const int32_t vq = static_cast<int32_t>(u - offset);
    int32_t f[6];
    vqtm_secint(vq, f);
    int32_t back = 0;
    vqtm_intsec(&back, f);
    // In autumn an hour of local time comes twice and the fields cannot say which one they mean,
    // so near a transition only a result within 3600 seconds can be asked for.
    if (crtoffset(u - 3600) == crtoffset(u) && crtoffset(u + 3600) == crtoffset(u))
      ASSERT_EQ(back, vq) << u;
    else
      ASSERT_LE(std::abs(back - vq), 3600) << u;
  }
}

TEST(VqtmMode1, RangesAndWrap) {
  setup("UTC0", kSummerNow, 1);
  int32_t vq = 7;
  // One field out of range in each row. Unlike mode 0, this mode also checks hour, minute and
  // second.
  int32_t bad[][6] = {{1, 1, 2171, 0, 0, 0},
                      {1, 1, 2000, 24, 0, 0},
                      {1, 1, 2000, 0, 60, 0},
                      {1, 1, 2000, 0, 0, 60},
                      {1, 1, 1969, 0, 0, 0}};
  for (auto& f : bad) {
    EXPECT_EQ(vqtm_intsec(&vq, f), 0);
    EXPECT_EQ(vq, 0);
  }
  // Accepted up to 2170, formed in wrapping 32-bit arithmetic.
  int32_t late[6] = {1, 1, 2071, 0, 0, 0};
  vqtm_intsec(&vq, late);
  EXPECT_EQ(vq, static_cast<int32_t>(static_cast<uint32_t>(utcof(2071, 1, 1, 0, 0, 0))));
}

TEST(VqtmClock, SystimeIsTheLocalWallClock) {
  setup("AEST-10AEDT,M10.1.0,M4.1.0/3", kSummerNow, 0);
  EXPECT_EQ(vqtm_systime(), kSummerNow - crtoffset(kSummerNow));
  // The clock goes back from July, with the zone 36000 seconds ahead of UTC, to January, with
  // 39600; the second result must use the new offset.
  vqplat::clockfix(kWinterNow);
  EXPECT_EQ(vqtm_systime(), kWinterNow - crtoffset(kWinterNow));
}

// ---- the parser ------------------------------------------------------------

class VqtmParse : public ::testing::Test {
 protected:
  void SetUp() override {
    setup("EST5EDT,M4.1.0,M10.5.0", kSummerNow, 0);
    now = static_cast<int32_t>(kSummerNow - crtoffset(kSummerNow));  // 2005-07-13 11:20 EDT
    // now already counts local wall-clock seconds, so the remainder is the local time of day.
    // 11:20 is 40800 seconds, and taking it off gives local midnight.
    today = now - now % 86400;
  }
  int32_t now = 0;
  int32_t today = 0;
};

// Texts that begin with a sign count from the reference r, those with * from the current local
// time. A clock time alone means today, a day number alone the current month, and a month alone
// the current day number: "mar" gives 13 March 2005. Offsets round to whole seconds, halves away
// from zero: -1.5s takes off 2.
TEST_F(VqtmParse, Texts) {
  // Near enough to the int32 limit for a sum to overflow: 1000000000 + 1147483648 = 2147483648,
  // one above the largest value.
  const int32_t r = 1000000000;
  // A weekday name means its latest occurrence up to and including today. From Wednesday the 13th,
  // "wed" is today, "tu" one day back and "th" six. A lone "t" is today and a lone "s" Sunday.
  const int32_t wed = today;  // the fixed day is a Wednesday
  // Years have two digits, and those below 70 belong to the next century: 37 is 2037 and taken,
  // while 40 and 69 lie beyond the limit. 70 is 1970, whose first second is VQ time 0 and so
  // refused too.
  struct Case {
    const char* text;
    int64_t want;  // -1: refused
  } cases[] = {
      {"*", now},
      {"  * ", now},
      {"*-1d", now - 86400},
      {"* + 2h", now + 7200},
      {"*junk", now},
      {"-1h", r - 3600},
      {"+1.5m", r + 90},
      {"+.5h", r + 1800},
      {"- 5 s", r - 5},
      {"+1.5s", r + 2},
      {"-1.5s", r - 2},
      {"+2.49s", r + 2},
      {"+1H", r + 3600},
      {"+1d", r + 86400},
      {"+1", -1},
      {"+1x", -1},
      {"+h", -1},
      {"+inf s", -1},
      {"+1e3s", -1},  // 'e' is the first letter: no such unit
      {"-0x10s", -1},
      {"+2147483648s", -1},
      {"+1147483648s", -1},  // the sum leaves int32
      {"t", today},
      {"today", today},
      {"T+1h", today + 3600},
      {"y", today - 86400},
      {"Yesterday", today - 86400},
      {"wed", wed},
      {"w", wed},
      {"mon+8h", wed - 2 * 86400 + 8 * 3600},
      {"TU", wed - 86400},
      {"th", wed - 6 * 86400},
      {"S", wed - 3 * 86400},
      {"sat -1h", wed - 4 * 86400 - 3600},
      {"monday 8:00", -1},
      {"tomorrow", -1},
      {"12-jan-98 10:30", utcof(1998, 1, 12, 10, 30, 0)},
      {"12-JAN-98 10:30:15", utcof(1998, 1, 12, 10, 30, 15)},
      {"12-jan-1998", -1},
      {"12-jan 98", utcof(1998, 1, 12, 0, 0, 0)},
      {"12-jan 10:30", utcof(2005, 1, 12, 10, 30, 0)},
      {"12-jan-98,10:30", utcof(1998, 1, 12, 10, 30, 0)},
      {"12-jan-98:10", utcof(1998, 1, 12, 10, 0, 0)},
      {"1-mar-05", utcof(2005, 3, 1, 0, 0, 0)},
      {"1-jan-69", -1},  // 2069 is beyond 2037
      {"1-jan-40", -1},
      {"1-jan-37", utcof(2037, 1, 1, 0, 0, 0)},
      {"1-jan-70", -1},  // VQ time 0 is not above 0
      {"31-feb-05", -1},
      {"12-foo-98", -1},
      {"12-", -1},
      {"123", -1},
      {"10:30", today + 10 * 3600 + 30 * 60},
      {"9:05:07", today + 9 * 3600 + 5 * 60 + 7},
      {":30", today + 30 * 60},
      {"10::07", today + 10 * 3600 + 7},
      {"10:30 trailing words", today + 10 * 3600 + 30 * 60},
      {"25:00", -1},
      {"10:60", -1},
      {"10:30:60", -1},
      {"10:30x", -1},
      {"12", utcof(2005, 7, 12, 0, 0, 0)},
      {"12 10:30", utcof(2005, 7, 12, 10, 30, 0)},
      {"mar", utcof(2005, 3, 13, 0, 0, 0)},
      {"Mar-98 8:00", utcof(1998, 3, 13, 8, 0, 0)},
      {"?", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    int32_t vq = 424242;
    const int32_t result = vqtm_parsetime(c.text, r, &vq);
    if (c.want < 0) {
      EXPECT_EQ(result, -1) << c.text;
      // A refusal before a time is formed leaves the start value; one that comes from the computed
      // time being 0 or less, as for "1-jan-70", may have written it.
      EXPECT_TRUE(vq == 424242 || vq <= 0) << c.text << " wrote " << vq;
    } else {
      EXPECT_EQ(result, 0) << c.text;
      EXPECT_EQ(vq, c.want) << c.text;
    }
  }
}

TEST_F(VqtmParse, RefusesLongTextsAndLeavesTheOutputOnErrors) {
  // 99 blanks and a star make 100 characters, one too many. Skipping the first blank leaves 99,
  // which pass.
  std::string hundred(100, ' ');
  hundred[99] = '*';
  int32_t vq = 5;
  EXPECT_EQ(vqtm_parsetime(hundred.c_str(), 0, &vq), -1);
  EXPECT_EQ(vq, 5);
  EXPECT_EQ(vqtm_parsetime(hundred.c_str() + 1, 0, &vq), 0);
  EXPECT_EQ(vq, now);
  vq = 5;
  EXPECT_EQ(vqtm_parsetime("25:00", 0, &vq), -1);
  EXPECT_EQ(vq, 5);
  // A parsed time of 0 or below is written but refused.
  EXPECT_EQ(vqtm_parsetime("-10s", 3, &vq), -1);
  // 3 - 10 = -7 reaches the output although the call fails, so a caller must go by the return
  // value and not by vq.
  EXPECT_EQ(vq, -7);
}

// ---- the caller's record ---------------------------------------------------

uint32_t popcount16(uint32_t v) {
  uint32_t n = 0;
  for (int i = 0; i < 16; ++i) n += (v >> i) & 1;
  return n;
}

// Bits 0 and 1 hold the daylight state, the minutes start at bit 2, and the upper half holds the
// number of bits set in the lower half as a check. For 60 minutes east with daylight time in
// force: 0xF0 | 0x2000 | 0x4000 | 0x8000 | 1 = 0xE0F1, which has 8 bits set, so the word is
// 0x8E0F1.
uint32_t zoneword(int minutes, bool east, bool observed, int state) {
  const uint32_t low = (static_cast<uint32_t>(minutes) << 2) | (east ? 0x2000u : 0) | (observed ? 0x4000u : 0) |
                       0x8000u | static_cast<uint32_t>(state);
  return low | (popcount16(low) << 16);
}

TEST(VqtmRecord, ZoneWords) {
  setup("CET-1CEST,M3.5.0,M10.5.0/3", kSummerNow, 1);
  VQtimestruct ts = {};
  // The clock is in July, when this zone is 120 minutes ahead, yet the word holds 60: it carries
  // the standard offset, and the state bits tell the rest.
  EXPECT_EQ(static_cast<uint32_t>(vqtm_setdst(&ts, 0)), zoneword(60, true, true, 0));
  EXPECT_EQ(static_cast<uint32_t>(ts.zone), zoneword(60, true, true, 0));
  EXPECT_EQ(vqtm_isdst(&ts), 0);
  EXPECT_EQ(static_cast<uint32_t>(vqtm_setdst(&ts, 1)), zoneword(60, true, true, 1));
  EXPECT_EQ(vqtm_isdst(&ts), 1);
  // A state of 7 is stored as 2, which vqtm_isdst reports as -1.
  EXPECT_EQ(static_cast<uint32_t>(vqtm_setdst(&ts, 7)), zoneword(60, true, true, 2));
  EXPECT_EQ(vqtm_isdst(&ts), -1);
  vqtm_setdst(&ts, 1);
  ts.zone ^= 1 << 16;  // a wrong check count
  EXPECT_EQ(vqtm_isdst(&ts), -1);
  ts.zone = 0;
  EXPECT_EQ(vqtm_isdst(&ts), -1);
  ts.zone = -5;
  EXPECT_EQ(vqtm_isdst(&ts), -1);
}

TEST(VqtmRecord, ZoneWordWestOfGreenwichWithoutDaylightTime) {
  setup("<-0330>3:30", kSummerNow, 0);
  VQtimestruct ts = {};
  EXPECT_EQ(static_cast<uint32_t>(vqtm_setdst(&ts, 0)), zoneword(210, false, false, 0));
}

TEST(VqtmRecord, SetAndGetThroughTheTimeClasses) {
  setup("EST5EDT,M4.1.0,M10.5.0", kSummerNow, 1);
  VQtimestruct ts = {};
  ASSERT_EQ(vqtm_settime(&ts, 2005, 1, 31, 12, 30, 15.5), 0);
  EXPECT_EQ(ts.year, 2005);
  EXPECT_EQ(ts.month, 1);
  EXPECT_EQ(ts.day, 31);
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(ts.minute, 30);
  EXPECT_DOUBLE_EQ(ts.second, 15.5);
  EXPECT_EQ(vqtm_isdst(&ts), 0);
  EXPECT_DOUBLE_EQ(vqtm_getutctime(&ts), static_cast<double>(utcof(2005, 1, 31, 17, 30, 15)) + 0.5);
  double fraction = -1;
  // The offset is that of the July clock, 14400, though the record holds a January time; the VQ
  // time thus reads 13:30:15, with the half second handed out apart.
  EXPECT_EQ(vqtm_getvqtime(&ts, &fraction), utcof(2005, 1, 31, 17, 30, 15) - crtoffset(kSummerNow));
  EXPECT_DOUBLE_EQ(fraction, 0.5);

  // A summer time, and the daylight state in the zone word.
  ASSERT_EQ(vqtm_settime(&ts, 2005, 7, 4, 9, 0, 0), 0);
  EXPECT_EQ(vqtm_isdst(&ts), 1);
  EXPECT_DOUBLE_EQ(vqtm_getutctime(&ts), static_cast<double>(utcof(2005, 7, 4, 13, 0, 0)));

  // Out-of-range fields are refused and keep zone word -1.
  EXPECT_NE(vqtm_settime(&ts, 2005, 13, 4, 9, 0, 0), 0);
  EXPECT_EQ(ts.zone, -1);
  EXPECT_EQ(vqtm_getvqtime(&ts, nullptr), -1);
  EXPECT_EQ(vqtm_getutctime(&ts), 0.0);

  // A record of zeros holds UTC seconds.
  VQtimestruct utc = {};
  // With no date and no zone word, second is read as a whole UTC time and not as 0 to 59.
  // vqtm_getvqtime leaves out the quarter second, and a null pointer asks for no fraction.
  utc.second = 1121268000.25;
  EXPECT_DOUBLE_EQ(vqtm_getutctime(&utc), 1121268000.25);
  EXPECT_EQ(vqtm_getvqtime(&utc, nullptr), 1121268000 - crtoffset(kSummerNow));
}

TEST(VqtmRecord, SetvqtimeRoundTripsAndRefusesBadFractions) {
  setup("AEST-10AEDT,M10.1.0,M4.1.0/3", kWinterNow, 1);
  VQtimestruct ts = {};
  const int32_t vq = static_cast<int32_t>(utcof(2004, 12, 25, 6, 0, 0) - crtoffset(kWinterNow));
  ASSERT_EQ(vqtm_setvqtime(&ts, vq, 0.25), 0);
  EXPECT_EQ(ts.year, 2004);
  EXPECT_EQ(ts.month, 12);
  EXPECT_EQ(ts.day, 25);
  EXPECT_EQ(ts.hour, 17);  // AEDT, UTC+11
  EXPECT_EQ(vqtm_isdst(&ts), 1);
  double f = 0;
  EXPECT_EQ(vqtm_getvqtime(&ts, &f), vq);
  EXPECT_DOUBLE_EQ(f, 0.25);

  const VQtimestruct before = ts;
  // A fraction must be at least 0 and below 1. NaN needs its own case, since a test for f < 0 or f
  // >= 1 is false for it and would let it pass.
  for (double bad : {1.0, -0.5, std::nan("")}) {
    EXPECT_EQ(vqtm_setvqtime(&ts, vq, bad), -1);
    EXPECT_EQ(std::memcmp(&ts, &before, sizeof ts), 0);
  }
}

TEST(VqtmRecord, SetcurtimeGivesTheLocalTimeOfNow) {
  setup("CET-1CEST,M3.5.0,M10.5.0/3", kSummerNow, 1);
  VQtimestruct ts = {};
  const int32_t zone = vqtm_setcurtime(&ts, 0);
  EXPECT_EQ(zone, ts.zone);
  EXPECT_EQ(vqtm_isdst(&ts), 1);
  EXPECT_EQ(ts.year, 2005);
  EXPECT_EQ(ts.month, 7);
  EXPECT_EQ(ts.day, 13);
  EXPECT_EQ(ts.hour, 17);
  EXPECT_EQ(ts.minute, 20);
  EXPECT_DOUBLE_EQ(ts.second, 0.0);
}

// ---- the rest --------------------------------------------------------------

TEST(VqtmPattern, FieldsNamesAndCuts) {
  setup("UTC0", kSummerNow, 0);
  const int32_t vq = static_cast<int32_t>(utcof(1998, 1, 5, 8, 4, 9));  // a Monday
  // M stands for the month or the minute by its place: 01 in "MM/DD" but 4 in "H:M:S". One Y gives
  // two digits, and a fifth adds nothing. Field letters count in either case, even inside words,
  // so "Day" turns into 5, a, 98; a backslash keeps a letter as text.
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"DD-MMM-YY HH:MM:SS", "05-Jan-98 08:04:09"},
      {"dddd d mmmm yyyy", "Monday 5 Janary 1998"},
      {"ddd YYY Y", "Mon 998 98"},
      {"H:M:S", "8:4:9"},
      {"MM/DD/YYYYY", "01/05/1998"},
      {"\\D\\M D", "DM 5"},
      {"Day: D.", "5a98: 5."},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(formattimepattern(vq, c.pattern, out, sizeof out), 0) << c.pattern;
    EXPECT_STREQ(out, c.want) << c.pattern;
  }
  char small[6];
  EXPECT_EQ(formattimepattern(vq, "DD-MMM-YY", small, sizeof small), -1);
  EXPECT_STREQ(small, "05-Ja");
}

// The first entry that starts with the text wins, in either case: "S" gives Sunday at 0, not
// Saturday. Months count from 1, so "dec" is 12, while days start at 0.
TEST(VqtmLookup, PrefixMatchInIndexOrder) {
  setup("UTC0", kSummerNow, 0);
  EXPECT_EQ(lookupnametable(vqtm_reldays, "T"), 0);
  EXPECT_EQ(lookupnametable(vqtm_longdays, "S"), 0);
  EXPECT_EQ(lookupnametable(vqtm_longdays, "M"), 1);
  EXPECT_EQ(lookupnametable(vqtm_longdays, "tHu"), 4);
  EXPECT_EQ(lookupnametable(vqtm_longdays, "MAR"), -1);
  EXPECT_EQ(lookupnametable(vqtm_months, "dec"), 12);
  EXPECT_EQ(lookupnametable(vqtm_longmonths, "Janary"), 1);
  EXPECT_EQ(lookupnametable(vqtm_longmonths, "January"), -1);
  EXPECT_EQ(lookupnametable(vqtm_timeunits, "H"), 2);
}

TEST(VqtmDelay, ZeroAndNegativeWaitsAreShort) {
  EXPECT_EQ(vqtm_delay(0), 0);
  EXPECT_EQ(vqtm_delay(-2000000000), 0);
  EXPECT_EQ(vqtm_delay(1), 0);
}

}  // namespace

namespace {

// West of Greenwich a VQ time near 0 falls in 1969, which reads as 2069.
TEST(VqtmMode1, EarlyTimesWestOfGreenwichReadAsTheNextCentury) {
  // The July offset of 14400 puts VQ time 0 at 04:00 UTC on 1 January 1970. EST is five hours
  // behind, so the local time is 23:00 on 31 December 1969.
  setup("EST5EDT,M4.1.0,M10.5.0", kSummerNow, 1);
  int32_t f[6];
  vqtm_secint(0, f);
  EXPECT_EQ(f[2], 2069);
  EXPECT_EQ(f[0], 12);
  EXPECT_EQ(f[1], 31);
  EXPECT_EQ(f[3], 23);
  // A negative VQ time counts as 0.
  int32_t g[6];
  vqtm_secint(-5000, g);
  EXPECT_EQ(std::memcmp(f, g, sizeof f), 0);
}

}  // namespace
