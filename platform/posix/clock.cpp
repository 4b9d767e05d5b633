#include "platform/clock.h"

#include <atomic>
#include <climits>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

// The fixed instant in milliseconds since 1970, or INT64_MIN while the clock
// follows the system clock.
std::atomic<int64_t> fixedms{INT64_MIN};

int64_t nowms() {
  int64_t f = fixedms.load(std::memory_order_acquire);
  if (f != INT64_MIN) return f;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Floor division, so that instants before 1970 keep 0-999 milliseconds.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int64_t vqplat::clockseconds() { return floordiv(nowms(), 1000); }

void vqplat::clocknow(int64_t& seconds, int32_t& milliseconds) {
  int64_t ms = nowms();
  seconds = floordiv(ms, 1000);
  milliseconds = static_cast<int32_t>(ms - seconds * 1000);
}

void vqplat::clockfix(int64_t seconds, int32_t milliseconds) {
  int64_t ms = seconds * 1000 + milliseconds;
  if (ms == INT64_MIN) ms++;
  fixedms.store(ms, std::memory_order_release);
}

void vqplat::clockrelease() { fixedms.store(INT64_MIN, std::memory_order_release); }

int64_t vqplat::clockmonotonicms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void vqplat::clocksleep(int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
