#include "platform/apiturn.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// The lock word: 0 free, 1 held, 2 held with a thread that may be waiting.
// Constant-initialised, so that calls made while libraries are loaded and
// from exit handlers find it ready; never destroyed. An uncontended turn
// costs one exchange to take and one to give back, without the type and
// owner checks of a general mutex.
std::atomic<int> turnlock{0};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic's int");

// How many turns this thread holds. The lock is taken by the outermost
// only: a call from inside a call counts here and touches the lock no more.
thread_local unsigned turns = 0;

int* futexword() { return reinterpret_cast<int*>(&turnlock); }

void take() {
  int c = 0;
  if (turnlock.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
  // Held: mark it as waited for, and sleep until the holder gives it back.
  if (c != 2) c = turnlock.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    syscall(SYS_futex, futexword(), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    c = turnlock.exchange(2, std::memory_order_acquire);
  }
}

void giveback() {
  if (turnlock.exchange(0, std::memory_order_release) == 2)
    syscall(SYS_futex, futexword(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

vqplat::apiturn::apiturn() {
  if (turns++ == 0) take();
}

vqplat::apiturn::~apiturn() {
  if (--turns == 0) giveback();
}
