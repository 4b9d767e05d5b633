#include "platform/apiturn.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// The turn is a futex lock with its holder and depth beside it: a call made
// inside another (the exported calls a put makes on its way) only counts,
// and the outermost call alone takes and gives back the lock, one atomic
// operation each way while nobody waits. The word is 0 free, 1 held, 2 held
// with a thread that may sleep on it. Statically initialised, so that calls
// made while libraries are loaded and from exit handlers find it ready;
// never destroyed.
std::atomic<int> word{0};
// Only the holder writes the holder's id and the depth, and it clears the
// id before it gives the lock back, so a thread finds its own id there only
// while it holds the turn (a relaxed read suffices; the lock orders the
// rest), and only the holder touches the depth.
std::atomic<pthread_t> holder{};
int depth = 0;

int* futexword() { return reinterpret_cast<int*>(&word); }

// The lock was held: mark it as waited for, and sleep until it is free.
void waitforturn() {
  int c = word.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    (void)::syscall(SYS_futex, futexword(), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    c = word.exchange(2, std::memory_order_acquire);
  }
}

}  // namespace

vqplat::apiturn::apiturn() {
  const pthread_t self = pthread_self();
  if (pthread_equal(holder.load(std::memory_order_relaxed), self)) {
    ++depth;
    return;
  }
  int c = 0;
  if (!word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) waitforturn();
  holder.store(self, std::memory_order_relaxed);
  depth = 1;
}

vqplat::apiturn::~apiturn() {
  if (--depth > 0) return;
  holder.store(pthread_t{}, std::memory_order_relaxed);
  if (word.exchange(0, std::memory_order_release) != 1)
    (void)::syscall(SYS_futex, futexword(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
