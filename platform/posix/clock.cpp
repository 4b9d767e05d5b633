/*
 * Supplies the wall clock, a monotonic clock, sleeping and local-time conversion, with a wall
 * clock that can be fixed or driven. Wall time comes through nowms(), which prefers the fixed
 * instant; the monotonic readings ignore that instant and add what driven sleeps have accumulated.
 */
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
// A driven clock: sleeps move the clock instead of waiting; drivenms is
// what they have added to the monotonic clock.
std::atomic<bool> driven{false};
std::atomic<int64_t> drivenms{0};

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
  // C++ division rounds towards zero, so an inexact negative quotient is lowered by one: -1 ms
  // gives second -1, and clocknow() then reports 999 milliseconds.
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
  // INT64_MIN marks a clock that is not fixed, so that one value is moved up by a millisecond.
  if (ms == INT64_MIN) ms++;
  fixedms.store(ms, std::memory_order_release);
}

void vqplat::clockrelease() { fixedms.store(INT64_MIN, std::memory_order_release); }

int64_t vqplat::clockmonotonicms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + drivenms.load(std::memory_order_acquire);
}

int64_t vqplat::clockmonotonicseconds() {
  struct timespec ts;
  // The coarse clock is cheaper to read but advances in ticks, which is enough for whole seconds.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return (static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + drivenms.load(std::memory_order_acquire)) /
         1000;
}

void vqplat::clocksleep(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  if (driven.load(std::memory_order_acquire)) {
    drivenms.fetch_add(milliseconds, std::memory_order_acq_rel);
    fixedms.fetch_add(milliseconds, std::memory_order_acq_rel);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void vqplat::clockdrive(bool on) {
  // A driven sleep adds to fixedms, so a real instant must stand there first. Turning driving off
  // leaves the clock fixed and the added milliseconds in place.
  if (on && fixedms.load(std::memory_order_acquire) == INT64_MIN) {
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    clocknow(seconds, milliseconds);
    clockfix(seconds, milliseconds);
  }
  driven.store(on, std::memory_order_release);
}

bool vqplat::clocklocaltime(int64_t utc, std::tm& out) {
  const time_t t = static_cast<time_t>(utc);
  return localtime_r(&t, &out) != nullptr;
}

int64_t vqplat::clockmktime(std::tm& local) {
  // mktime also normalises the fields of local in place.
  const time_t r = mktime(&local);
  return r == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(r);
}
