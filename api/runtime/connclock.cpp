#include "api/runtime/connclock.h"

#include <chrono>
#include <ctime>

namespace {

int64_t testshift = 0;

}  // namespace

int32_t connclock_vqtime() {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(testshift);
  std::tm tm;
  if (localtime_r(&t, &tm) == nullptr) return static_cast<int32_t>(t);
  // Local wall-clock seconds since 1970: UTC plus the zone's current offset.
  return static_cast<int32_t>(t + tm.tm_gmtoff);
}

int64_t connclock_monotonic() {
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(d).count() + testshift;
}

void connclock_advancefortest(int64_t seconds) { testshift += seconds; }
