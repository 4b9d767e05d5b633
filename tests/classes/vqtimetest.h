// Helpers of the time-class tests. Every test runs in its own process, and
// the process's time-zone table is built once, from TZ, on first use: a test
// chooses its zone before it touches any time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "classes/vqtime.h"
#include "platform/clock.h"
#include "tests/support/vqtest.h"

namespace vqtimetest {

// POSIX zones with explicit rules, so that no zone file brings in history.
constexpr const char* utc = "UTC0";
constexpr const char* japan = "JST-9";
constexpr const char* useast = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* sydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
constexpr const char* adelaide = "ACST-9:30ACDT,M10.1.0,M4.1.0/3";

inline void usezone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

using vqtest::utcof;

// The C library's local calendar of an instant.
inline struct tm crtlocal(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm out;
  localtime_r(&tt, &out);
  return out;
}

inline VQcalendar calendar(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
  VQcalendar c{};
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return c;
}

inline double utcseconds(const VQtimestamp& t) {
  double d;
  EXPECT_EQ(t.getutc(d), 0);
  return d;
}

}  // namespace vqtimetest
