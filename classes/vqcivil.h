// Calendar arithmetic of the time classes: day numbers and the UTC calendar
// of whole seconds, exact for every day the classes can meet.
#pragma once

#include <cstdint>
#include <ctime>

#include "classes/vqtime.h"

// The day number of a date in the four-year cycle (valid 1901-2099):
// 1970-01-01 gives 719606. -1 for a month outside 1-12 or a day outside 1-31.
inline int32_t vqdaynumber(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  int64_t y = year;
  if (month > 2) return static_cast<int32_t>((1461 * y) / 4 + (153 * (month + 1)) / 5 + day);
  return static_cast<int32_t>((1461 * y - 1461) / 4 + (153 * (month + 13)) / 5 + day);
}
constexpr int32_t vqdaynumber1970 = 719606;

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
inline int64_t vqdaysfromcivil(int64_t y, int32_t m, int32_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

inline bool vqisleap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The UTC calendar of non-negative seconds since 1970, as gmtime fills it
// (tm_isdst 0).
inline void vqcivilfromseconds(int64_t seconds, struct tm& out) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  static const int16_t before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  out = tm{};
  out.tm_sec = static_cast<int>(rest % 60);
  out.tm_min = static_cast<int>((rest / 60) % 60);
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_mday = static_cast<int>(d);
  out.tm_mon = static_cast<int>(m - 1);
  out.tm_year = static_cast<int>(y - 1900);
  out.tm_wday = static_cast<int>((days + 4) % 7);
  out.tm_yday = before[m - 1] + static_cast<int>(d) - 1 + ((m > 2 && vqisleap(y)) ? 1 : 0);
  out.tm_isdst = 0;
}

// The calendar record of a C library time record: every field, the second
// whole (a caller with a fraction adds it).
inline void vqcalendarfromtm(const struct tm& t, VQcalendar& c) {
  c.month = t.tm_mon + 1;
  c.year = t.tm_year + 1900;
  c.day = t.tm_mday;
  c.hour = t.tm_hour;
  c.minute = t.tm_min;
  c.dayofyear = t.tm_yday + 1;
  c.dayofweek = t.tm_wday + 1;
  c.second = t.tm_sec;
}
