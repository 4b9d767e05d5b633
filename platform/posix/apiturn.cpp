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
//
// In a child of fork only the forking thread lives on, under the same
// thread id: a turn it held at the fork it still holds and gives back as
// usual; a turn another thread held stays held, as a mutex of a vanished
// thread does.
std::atomic<int> word{0};
// The futex call takes the word as a 32-bit int in place.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && sizeof(int) == 4 && std::atomic<int>::is_always_lock_free,
              "the lock word must be a plain 32-bit futex word");
// Only the holder writes the holder's id and the depth, and it clears the
// id before it gives the lock back, so a thread finds its own id there only
// while it holds the turn (a relaxed read suffices; the lock orders the
// rest), and only the holder touches the depth. No holder is the id of no
// thread: the zero value, never compared but through pthread_equal.
std::atomic<pthread_t> holder{};
int depth = 0;

long futex(std::atomic<int>& w, int op, int value) {
  return ::syscall(SYS_futex, reinterpret_cast<int*>(&w), op, value, nullptr, nullptr, 0);
}

}  // namespace

vqplat::apiturn::apiturn() {
  const pthread_t self = pthread_self();
  if (pthread_equal(holder.load(std::memory_order_relaxed), self)) {
    ++depth;
    return;
  }
  int c = 0;
  if (!word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    // Held: mark it as waited for, and sleep until it is free.
    c = word.exchange(2, std::memory_order_acquire);
    while (c != 0) {
      (void)futex(word, FUTEX_WAIT_PRIVATE, 2);
      c = word.exchange(2, std::memory_order_acquire);
    }
  }
  holder.store(self, std::memory_order_relaxed);
  depth = 1;
}

vqplat::apiturn::~apiturn() {
  if (--depth > 0) return;
  holder.store(pthread_t{}, std::memory_order_relaxed);
  if (word.exchange(0, std::memory_order_release) != 1) (void)futex(word, FUTEX_WAKE_PRIVATE, 1);
}
