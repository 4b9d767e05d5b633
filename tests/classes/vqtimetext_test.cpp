/*
 * Checks how VQtimestamp turns an instant into local text and reads text back into an instant.
 * Most tests first choose a zone, then fix the clock, because a text such as "10:30" or "T" takes
 * its missing parts from the clock and would otherwise have no fixed answer. The parse tests feed
 * tables of texts to checkparse, and the format tests go through formatted. Expected instants are
 * built with utcof from UTC fields, so the zone's offset shows as the gap between the hour in the
 * text and the hour in the expected value.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "classes/vqnttmpl.h"
#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"
#include "tests/classes/vqtimetest.h"

using namespace vqtimetest;

namespace {

// US Eastern time with the clock on Wednesday 2004-07-14 at 11:00 EDT.
const int64_t wednesday = utcof(2004, 7, 14, 15);

// The clock decides more than the day: it also says whether daylight time is in force, which
// settles a local time that occurs twice. A test that needs winter or a day near a change passes
// its own instant.
void eastern(int64_t now = wednesday) {
  usezone(useast);
  vqplat::clockfix(now);
}

// expect is in UTC seconds since 1970, with the fraction. A negative mark cannot clash with a real
// result here, as texts that lead to a time before 1970 are expected to fail.
struct ParseCase {
  const char* text;
  double expect;  // -1: the parse fails
};

// Runs each text on a new timestamp, so that one case cannot affect the next. The comparisons of
// seconds are exact, which works because the fractions in the tables (0.25 and 0.5) are exact in
// binary.
void checkparse(const ParseCase* cases, size_t n, const VQtimestamp& base, bool usebase) {
  for (size_t i = 0; i < n; ++i) {
    // The start value is neither 0 nor an expected result: a failed parse must set the time to 0,
    // and one that merely left the old value would show up as 123.
    VQtimestamp t(123.0);
    VQstatus st = t.parse(VQstring(cases[i].text), base, usebase);
    if (cases[i].expect < 0) {
      EXPECT_EQ(st.code(), -1) << cases[i].text;
      EXPECT_EQ(utcseconds(t), 0) << cases[i].text;
    } else {
      EXPECT_EQ(st.code(), 0) << cases[i].text;
      EXPECT_EQ(utcseconds(t), cases[i].expect) << cases[i].text;
    }
  }
}

// Expects format to succeed, so a test of a failing format has to call format itself.
std::string formatted(double utc, bool fourdigits = false) {
  VQstring s;
  EXPECT_EQ(VQtimestamp(utc).format(s, fourdigits).code(), 0);
  return s.c_str();
}

}  // namespace

// Lookup ignores case and codes count from 1 within each table. The same letter can mean different
// things in different tables, so the caller has to pick the table first.
TEST(VQtimeText, NameTables) {
  struct Case {
    VQtimenameindex table;
    const char* name;
    int32_t code;
  } cases[] = {
      {vqshortdaynames, "sun", 1}, {vqshortdaynames, "SAT", 7},  {vqlongdaynames, "Wednesday", 4},
      {vqmonthnames, "dec", 12},   {vqmonthnames, "Jan", 1},     {vqunitnames, "m", 3},
      {vqunitnames, "S", 4},       {vqrelativedaynames, "T", 1}, {vqrelativedaynames, "yesterday", 4},
  };
  for (const Case& c : cases) {
    // No case expects 0, so a lookup that reports success without storing a code is caught.
    int32_t code = 0;
    EXPECT_EQ(vqtimenames(c.table).codeof(VQstring(c.name), code).code(), 0) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  int32_t code;
  // The month table matches the short form alone. The parse test below refuses the text "January"
  // in the same way.
  EXPECT_NE(vqtimenames(vqmonthnames).codeof(VQstring("January"), code).code(), 0);
  VQstring name;
  ASSERT_EQ(vqtimenames(vqmonthnames).nameof(3, name).code(), 0);
  EXPECT_STREQ(name.c_str(), "Mar");
}

// Winter texts are five hours behind UTC and summer ones four: 10:06:07 UTC in March reads
// 05:06:07, and 16:00 UTC in July reads 12:00. A whole second prints no fraction, any other prints
// five digits.
TEST(VQtimeText, FormatsLocalTime) {
  usezone(useast);
  EXPECT_EQ(formatted(static_cast<double>(utcof(2005, 3, 4, 10, 6, 7))), "4-Mar-05 05:06:07");
  EXPECT_EQ(formatted(static_cast<double>(utcof(2005, 3, 4, 10, 6, 7)), true), "4-Mar-2005 05:06:07");
  EXPECT_EQ(formatted(static_cast<double>(utcof(1997, 1, 12, 15, 30, 5)) + 0.5), "12-Jan-97 10:30:05.50000");
  EXPECT_EQ(formatted(static_cast<double>(utcof(2000, 1, 1, 5))), "1-Jan-00 00:00:00");
  // The smallest step tested, 1/65536, is 0.0000153 and rounds up to .00002. The largest,
  // 65535/65536, is 0.9999847 and rounds to .99998, so the text stays within its second.
  EXPECT_EQ(formatted(static_cast<double>(utcof(2004, 7, 4, 16)) + 1 / 65536.0), "4-Jul-04 12:00:00.00002");
  EXPECT_EQ(formatted(static_cast<double>(utcof(2004, 7, 4, 16, 0, 59)) + 65535 / 65536.0), "4-Jul-04 12:00:59.99998");
  EXPECT_STREQ(VQtimestamp(static_cast<double>(utcof(1998, 12, 31, 5))).totext().c_str(), "31-Dec-98 00:00:00");
}

// The text of the minute formatted last is kept: a time's text is the same
// whether it follows the times before it or stands alone (after a time of
// another year), through the changes to and from daylight time, across
// minutes and a year's end, with fractions and four-digit years, forward and
// back. Then the texts on either side of each change.
void checksequence(const int64_t (&changes)[2], const char* const (&texts)[4]) {
  // Each window runs from 70 seconds before its instant to 69 after, so it holds a full minute on
  // both sides. Every third second gets a quarter second added and every seventh asks for
  // four-digit years, which mixes the forms within one minute. The third instant is New Year's
  // midnight in US Eastern time.
  std::vector<std::pair<double, bool>> times;
  for (int64_t change : {changes[0], changes[1], utcof(2008, 1, 1, 5)})
    for (int64_t t = change - 70; t < change + 70; ++t)
      times.emplace_back(static_cast<double>(t) + (t % 3 == 0 ? 0.25 : 0.0), t % 7 == 0);
  times.emplace_back(static_cast<double>(changes[0] - 1), false);  // back into a minute left
  times.emplace_back(static_cast<double>(changes[0] - 50), false);
  const double elsewhere = static_cast<double>(utcof(1990, 6, 1));
  std::vector<std::string> alone;
  for (const auto& [t, fourdigits] : times) {
    // Formatting a 1990 time first pushes out the kept minute, so the next text is built from
    // nothing. The later loop formats the same times one after another and must give the same
    // strings.
    formatted(elsewhere);
    alone.push_back(formatted(t, fourdigits));
  }
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(formatted(times[i].first, times[i].second), alone[i]) << i;
  // texts holds pairs: the last second before a change, then the change itself, for spring and
  // then for autumn.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(formatted(static_cast<double>(changes[i] - 1)), texts[2 * i]);
    EXPECT_EQ(formatted(static_cast<double>(changes[i])), texts[2 * i + 1]);
  }
}

TEST(VQtimeText, TimesInSequenceFormatAsTheyDoAlone) {
  // In spring 07:00 UTC would be 02:00 EST, and the clock jumps to 03:00. In autumn 06:00 UTC
  // would be 02:00 EDT, and the clock falls back to 01:00.
  usezone(useast);
  checksequence({utcof(2007, 3, 11, 7), utcof(2007, 11, 4, 6)},
                {"11-Mar-07 01:59:59", "11-Mar-07 03:00:00", "4-Nov-07 01:59:59", "4-Nov-07 01:00:00"});
}

// A zone half a minute off UTC changes its clock in the middle of a local
// minute.
TEST(VQtimeText, TimesInSequenceFormatAsTheyDoAloneWhenTheClockChangesInAMinute) {
  // The local clock goes from 02:00:29 straight to 03:00:30, so a kept minute text goes stale at
  // second 30 and not at the minute's end. Keeping the text by minute number alone would print the
  // wrong hour for the rest of that minute.
  usezone("SEC-0:00:30DST,M3.2.0,M11.1.0");
  checksequence({utcof(2007, 3, 11, 2), utcof(2007, 11, 4, 1)},
                {"11-Mar-07 02:00:29", "11-Mar-07 03:00:30", "4-Nov-07 02:00:29", "4-Nov-07 01:00:30"});
}

TEST(VQtimeText, FormatIgnoresTheProcessLocale) {
  usezone(utc);
  // LC_NUMERIC sets the decimal point of the C library's number routines. Under a comma locale,
  // output that followed it would read "40,50000", and a reader that followed it would stop at the
  // dot and lose the half second.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
  }
  EXPECT_EQ(formatted(1000000000.5), "9-Sep-01 01:46:40.50000");
  VQtimestamp t;
  ASSERT_EQ(t.parse(VQstring("9-Sep-01 01:46:40.5"), vqtimezero, false).code(), 0);
  EXPECT_EQ(utcseconds(t), 1000000000.5);
  std::setlocale(LC_NUMERIC, "C");
}

// 3600 seconds is 01:00 UTC on 1 January 1970, which in US Eastern time is still 20:00 on 31
// December 1969. format refuses it and leaves the caller's string alone, while totext, having no
// status to return, gives the status text instead.
TEST(VQtimeText, FailedFormatGivesTheStatusText) {
  usezone(useast);
  VQstring s("untouched");
  EXPECT_EQ(VQtimestamp(3600.0).format(s, false).code(), -1);
  EXPECT_STREQ(s.c_str(), "untouched");
  EXPECT_STREQ(VQtimestamp(3600.0).totext().c_str(), VQstatus::text(-1).c_str());
}

// Two-digit years 70 and up fall in the 1900s and those up to 37 in the 2000s; 38 to 69 are
// refused, as the accepted years run from 1970 to 2037. A day past the month's end runs on: 1997
// had 28 days in February, so 31-Feb is 3 March.
TEST(VQtimeText, ParsesAbsoluteTexts) {
  eastern();
  // Missing parts are filled in by kind. A time alone is taken on the clock's day, a day alone in
  // its month, and a month alone on its day number, so "Jan-97" is 14 January 1997. A date without
  // a time means local midnight. An empty field between colons counts as 0: "::30" loses its first
  // colon, then has an empty hour and minute 30, giving 00:30 EDT or 04:30 UTC.
  const ParseCase cases[] = {
      {"12-Jan-97", static_cast<double>(utcof(1997, 1, 12, 5))},
      {"12-jan-97 10:30", static_cast<double>(utcof(1997, 1, 12, 15, 30))},
      {"1-JAN-2000 0:0:0", static_cast<double>(utcof(2000, 1, 1, 5))},
      {"  12-Jan-97  ", static_cast<double>(utcof(1997, 1, 12, 5))},
      {"12-Jan-37", static_cast<double>(utcof(2037, 1, 12, 5))},
      {"12-Jan-70", static_cast<double>(utcof(1970, 1, 12, 5))},
      {"12-Jan-69", -1},
      {"12-Jan-38", -1},
      {"12-Jan-2038", -1},
      {"12-Jan-1969", -1},
      {"12-Jan-197", -1},
      {"10:30", static_cast<double>(utcof(2004, 7, 14, 14, 30))},
      {"9:05:30.25", static_cast<double>(utcof(2004, 7, 14, 13, 5, 30)) + 0.25},
      // One separator before the time is skipped, a leading ":" included.
      {":5", static_cast<double>(utcof(2004, 7, 14, 9))},
      {"::30", static_cast<double>(utcof(2004, 7, 14, 4, 30))},
      {"12", static_cast<double>(utcof(2004, 7, 12, 4))},
      {"12 10:30", static_cast<double>(utcof(2004, 7, 12, 14, 30))},
      {"Jan-97", static_cast<double>(utcof(1997, 1, 14, 5))},
      {"Jan", static_cast<double>(utcof(2004, 1, 14, 5))},
      // A '-' with no year after it keeps this year.
      {"12-Jan-", static_cast<double>(utcof(2004, 1, 12, 5))},
      {"12-Jan- 10:30", static_cast<double>(utcof(2004, 1, 12, 15, 30))},
      {"12-Jan-97/10:30", static_cast<double>(utcof(1997, 1, 12, 15, 30))},
      {"12-Jan-97 10:30:15:junk", static_cast<double>(utcof(1997, 1, 12, 15, 30, 15))},
      {"12-Jan-97 10:30:15.5.5", static_cast<double>(utcof(1997, 1, 12, 15, 30, 15)) + 0.5},
      {"31-Feb-97", static_cast<double>(utcof(1997, 3, 3, 5))},
      {"24:00:00", -1},
      {"10:60", -1},
      {"10:00:60", -1},
      {"10::30", static_cast<double>(utcof(2004, 7, 14, 14, 0, 30))},
      {"10:.5", -1},
      {"10:30x", -1},
      {"123:00", -1},
      {"12x", -1},
      {"12-Foo-97", -1},
      {"12-Ja", -1},
      {"12-Jan+97", -1},
      {"January", -1},
  };
  checkparse(cases, sizeof cases / sizeof cases[0], vqtimezero, false);
}

// A zone word overrides what the calendar says: 10:00 in January with D is read four hours behind
// UTC, giving 14:00, although January is in standard time. The zone's rule ends daylight time on
// the first Sunday of November, here 7 November 2004, so 01:30 that day occurs at both 05:30 and
// 06:30 UTC.
TEST(VQtimeText, ZoneWordsSettleTheDaylightState) {
  eastern();
  const ParseCase cases[] = {
      {"12-Jan-97 10:00:00 D", static_cast<double>(utcof(1997, 1, 12, 14))},
      {"12-Jan-97 10:00:00 S", static_cast<double>(utcof(1997, 1, 12, 15))},
      {"12-Jan-97 10:00:00 edt", static_cast<double>(utcof(1997, 1, 12, 14))},
      {"12-Jan-97 10:00:00 EST", static_cast<double>(utcof(1997, 1, 12, 15))},
      {"12-Jan-97 10:00 s", static_cast<double>(utcof(1997, 1, 12, 15))},
      {"12-Jan-97 D", static_cast<double>(utcof(1997, 1, 12, 4))},
      {"12-Jan-97 10:00:00 XYZ", -1},
      {"7-Nov-04 01:30", static_cast<double>(utcof(2004, 11, 7, 5, 30))},  // the clock is in daylight time
      {"7-Nov-04 01:30 S", static_cast<double>(utcof(2004, 11, 7, 6, 30))},
      {"7-Nov-04 01:30 D", static_cast<double>(utcof(2004, 11, 7, 5, 30))},
  };
  checkparse(cases, sizeof cases / sizeof cases[0], vqtimezero, false);
}

// The same text gave 05:30 UTC in the test above, where the clock stood in July. With the clock in
// December the later pass is chosen, so the reading of a repeated hour depends on when it is
// parsed.
TEST(VQtimeText, RepeatedHourInWinterReadsAsStandardTime) {
  eastern(utcof(2004, 12, 1, 12));
  VQtimestamp t;
  ASSERT_EQ(t.parse(VQstring("7-Nov-04 01:30"), vqtimezero, false).code(), 0);
  EXPECT_EQ(utcseconds(t), utcof(2004, 11, 7, 6, 30));
}

// Unit letters match in either case and m is minutes, so "+30M" adds 1800 seconds. Letters after
// the first may follow, as in "+2hours", but an exponent or a missing unit is refused. "+1.5.5m"
// is read as 1.5 minutes, 90 seconds.
TEST(VQtimeText, ParsesNowAndOffsets) {
  eastern();
  VQtimestamp base(1000000000.0);
  const double now = static_cast<double>(wednesday);
  const ParseCase cases[] = {
      {"*", now},
      {"*-1h", now - 3600},
      {"*  +1.5m", now + 90},
      {"* anything", now},
      {"+30M", 1000001800},
      {"+ 5 s", 1000000005},
      {"-  2 d", 1000000000 - 172800},
      {"+2hours", 1000007200},
      {"+.5h", 1000001800},
      {"+1.5.5m", 1000000090},
      {"+5x", -1},
      {"+1e3s", -1},
      {"+5", -1},
      {"+h", -1},
      {"+ h5", -1},
      {"-2000000000s", -1},  // before 1970
  };
  // The base is given but not put to use as the working time: a bare offset still counts from it,
  // while the star stays on the clock.
  checkparse(cases, sizeof cases / sizeof cases[0], base, false);
  // With a base of time 0 the offset counts from the working time.
  VQtimestamp t;
  ASSERT_EQ(t.parse(VQstring("+30M"), vqtimezero, false).code(), 0);
  EXPECT_EQ(utcseconds(t), now + 1800);
  // Now the working time is the base itself, which is 0, so the result is 1800 and not the clock
  // plus 1800.
  ASSERT_EQ(t.parse(VQstring("+30M"), vqtimezero, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 1800);
  // With use base the star is the base.
  ASSERT_EQ(t.parse(VQstring("*+1s"), base, true).code(), 0);
  EXPECT_EQ(utcseconds(t), 1000000001);
}

// A day name means its latest occurrence, today included: on this Wednesday "wed" is today and
// "Thursday" is six days back, 8 July. The result is local midnight, 04:00 UTC, to which an offset
// may be added; a time of day after the word is refused.
TEST(VQtimeText, ParsesDayWords) {
  eastern();
  const ParseCase cases[] = {
      {"T", static_cast<double>(utcof(2004, 7, 14, 4))},
      {"today", static_cast<double>(utcof(2004, 7, 14, 4))},
      {"Y", static_cast<double>(utcof(2004, 7, 13, 4))},
      {"YESTERDAY +1h", static_cast<double>(utcof(2004, 7, 13, 5))},
      {"Wednesday", static_cast<double>(utcof(2004, 7, 14, 4))},
      {"wed", static_cast<double>(utcof(2004, 7, 14, 4))},
      {"Thursday", static_cast<double>(utcof(2004, 7, 8, 4))},
      {"Mon +8h", static_cast<double>(utcof(2004, 7, 12, 12))},
      {"Sun-1d", static_cast<double>(utcof(2004, 7, 10, 4))},
      {"Monday 10:00", -1},
      {"T x", -1},
      {"Mon +8", -1},
  };
  checkparse(cases, sizeof cases / sizeof cases[0], vqtimezero, false);
  // T and Y count from the base when it is used; day names from the clock.
  VQtimestamp base(static_cast<double>(utcof(2001, 1, 10, 12)));
  const ParseCase based[] = {
      {"T", static_cast<double>(utcof(2001, 1, 10, 5))},
      {"Y", static_cast<double>(utcof(2001, 1, 9, 5))},
      {"Mon", static_cast<double>(utcof(2004, 7, 12, 4))},
  };
  checkparse(based, sizeof based / sizeof based[0], base, true);
}

// Going back by 86400 seconds would miss midnight. Today's midnight is 05:00 UTC on 8 November; 24
// hours earlier is 01:00 EDT on the 7th, while the right answer is 04:00 UTC. The days have to be
// counted on the local calendar.
TEST(VQtimeText, DayWordsAcrossADaylightChangeGiveLocalMidnight) {
  // Monday after the autumn change: Sunday had 25 hours.
  eastern(utcof(2004, 11, 8, 12));
  const ParseCase autumn[] = {
      {"Sun", static_cast<double>(utcof(2004, 11, 7, 4))},
      {"Y", static_cast<double>(utcof(2004, 11, 7, 4))},
      {"Sat", static_cast<double>(utcof(2004, 11, 6, 4))},
      {"T", static_cast<double>(utcof(2004, 11, 8, 5))},
  };
  checkparse(autumn, sizeof autumn / sizeof autumn[0], vqtimezero, false);
  // Monday after the spring change: Sunday had 23 hours.
  vqplat::clockfix(utcof(2004, 3, 15, 12));
  const ParseCase spring[] = {
      {"Sunday", static_cast<double>(utcof(2004, 3, 14, 5))},
      {"Y", static_cast<double>(utcof(2004, 3, 14, 5))},
      {"Monday", static_cast<double>(utcof(2004, 3, 15, 4))},
  };
  checkparse(spring, sizeof spring / sizeof spring[0], vqtimezero, false);
}

TEST(VQtimeText, TextsThatDoNotParseGiveTimeZero) {
  eastern();
  const ParseCase cases[] = {
      {"", -1}, {"   ", -1}, {"#12", -1}, {"?", -1}, {"Jax-97", -1}, {"\t\n", -1},
  };
  checkparse(cases, sizeof cases / sizeof cases[0], vqtimezero, false);
  // The constructor from text has no status to hand back, so an unreadable text can be told from a
  // real one only by its time of 0.
  EXPECT_EQ(utcseconds(VQtimestamp(VQstring("nonsense"))), 0);
  EXPECT_EQ(utcseconds(VQtimestamp(VQstring("12-Jan-97"))), utcof(1997, 1, 12, 5));
  // Yesterday of the first local day has no local midnight.
  VQtimestamp first(static_cast<double>(utcof(1970, 1, 1, 12)));
  VQtimestamp t;
  EXPECT_EQ(t.parse(VQstring("Y"), first, true).code(), -1);
  // This base is still 31 December 1969 in local time, so even its own day has no midnight that
  // can be stored.
  EXPECT_EQ(t.parse(VQstring("T"), VQtimestamp(3600.0), true).code(), -1);
}

// The start of the text sets the kind: 0 for the star, 1 for a bare offset, 2 for a date or time,
// 3 for a day word. An offset after a star or day word does not change it.
TEST(VQtimeText, ParseReportsTheKindOfText) {
  eastern();
  struct Case {
    const char* text;
    int32_t kind;
  } cases[] = {{"*", 0},     {"*+1h", 0},   {"-1h", 1}, {"12-Jan-97", 2},
               {"10:30", 2}, {"Jan-97", 2}, {"T", 3},   {"Mon +8h", 3}};
  for (const Case& c : cases) {
    VQtimestamp t;
    int32_t kind = -1;
    ASSERT_EQ(t.parse(VQstring(c.text), VQtimestamp(1000000000.0), false, kind).code(), 0) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
  }
}

// The step of 37 days, one hour and seven seconds moves the time of day on each round, so the walk
// meets many hours and seconds in both halves of the year. Four-digit years keep the century out
// of doubt, and the quarter second survives exactly in five digits.
TEST(VQtimeText, FormatAndParseRoundTrip) {
  usezone(sydney);
  vqplat::clockfix(utcof(2004, 1, 15));
  for (int64_t t = utcof(1990, 1, 1); t < utcof(2030, 1, 1); t += 86400 * 37 + 3607) {
    VQtimestamp a(static_cast<double>(t) + 0.25);
    VQstring text;
    ASSERT_EQ(a.format(text, true).code(), 0);
    VQtimestamp b;
    ASSERT_EQ(b.parse(text, vqtimezero, false).code(), 0) << text.c_str();
    // Only the repeated autumn hour may read as its other pass.
    double d = utcseconds(b) - utcseconds(a);
    // When the two differ by an hour, the earlier one plus 3600 is the later pass, and that is the
    // instant asked about. An hour's error anywhere else in the year still fails.
    EXPECT_TRUE(d == 0 || (std::fabs(d) == 3600 && vqtzinfoinstance().inrepeatedhourutc(static_cast<int32_t>(
                                                       std::min(utcseconds(a), utcseconds(b)) + 3600))))
        << text.c_str();
  }
}
