// Local-time conversions through the time-zone table against the C library
// on the same times, in a zone with daylight time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"

namespace {

// The zone is chosen before any benchmark builds the process's table.
const bool zone = [] {
  // The final 1 replaces a TZ already set, so the results don't depend on the machine's zone.
  // tzset must come after it to make the C library take up the new value.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  return true;
}();

// 4096 instants spread over 1971 to 2037, odd seconds included.
std::vector<int32_t> instants() {
  std::vector<int32_t> v;
  // The step is just under six days, and the last instant is 31536000 + 4095 * 516113 =
  // 2145018735, still below the int32_t limit of 2147483647.
  for (int64_t t = 31536000; v.size() < 4096; t += 516113) v.push_back(static_cast<int32_t>(t));
  return v;
}

std::vector<struct tm> localcalendars() {
  std::vector<struct tm> v;
  for (int32_t t : instants()) {
    time_t tt = t;
    struct tm m;
    localtime_r(&tt, &m);
    v.push_back(m);
  }
  return v;
}

void BM_VQtzinfoUtcToLocal(benchmark::State& state) {
  (void)zone;
  const VQtzinfo& tz = vqtzinfoinstance();
  std::vector<int32_t> v = instants();
  size_t i = 0;
  for (auto _ : state) {
    struct tm out;
    // The mask wraps the index without a division: 4096 & 4095 is 0. It relies on instants()
    // giving exactly 4096 entries.
    benchmark::DoNotOptimize(tz.utctolocal(v[i++ & 4095], out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_VQtzinfoUtcToLocal);

void BM_CrtLocaltime(benchmark::State& state) {
  (void)zone;
  std::vector<int32_t> v = instants();
  size_t i = 0;
  for (auto _ : state) {
    time_t t = v[i++ & 4095];
    struct tm out;
    localtime_r(&t, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CrtLocaltime);

void BM_VQtimestampSetLocal(benchmark::State& state) {
  (void)zone;
  std::vector<VQcalendar> v;
  for (const struct tm& m : localcalendars()) {
    VQcalendar c{};
    // struct tm counts years from 1900 and months from 0, so January 1971 is held as 71 and 0.
    c.year = m.tm_year + 1900;
    c.month = m.tm_mon + 1;
    c.day = m.tm_mday;
    c.hour = m.tm_hour;
    c.minute = m.tm_min;
    c.second = m.tm_sec;
    v.push_back(c);
  }
  VQtimestamp t;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.setlocal(v[i++ & 4095], -1));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_VQtimestampSetLocal);

void BM_CrtMktime(benchmark::State& state) {
  (void)zone;
  std::vector<struct tm> v = localcalendars();
  size_t i = 0;
  for (auto _ : state) {
    // mktime writes normalized fields back, so it gets a copy. The -1 makes it work out daylight
    // time itself instead of using the flag localtime_r stored.
    struct tm m = v[i++ & 4095];
    m.tm_isdst = -1;
    benchmark::DoNotOptimize(mktime(&m));
  }
}
BENCHMARK(BM_CrtMktime);

}  // namespace
