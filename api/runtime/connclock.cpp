/*
 * Adds one shared shift to wall-clock and steady-clock readings, so both move together.
 */
#include "api/runtime/connclock.h"

#include <chrono>

#include "api/functions/vqtm.h"

namespace {

int64_t testshift = 0;

}  // namespace

int32_t connclock_vqtime() { return static_cast<int32_t>(vqtm_systime() + testshift); }

int64_t connclock_monotonic() {
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(d).count() + testshift;
}

int64_t connclock_monotonicms() {
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  // The shift is in seconds: 2 adds 2000 here.
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() + testshift * 1000;
}

// Calls accumulate: 5 then 10 adds 15 seconds.
void connclock_advancefortest(int64_t seconds) { testshift += seconds; }
