#include "platform/apiturn.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace {

// The turn is a futex lock with its holder and depth beside it: a call made
// inside another (the exported calls a put makes on its way) only counts,
// and the outermost call takes and gives back the lock. Most processes call
// from one thread only, so the lock is biased to the first thread that takes
// it: that thread enters with plain stores and loads, no atomic
// read-modify-write, until another thread wants a turn. That thread takes
// the lock, takes the bias away for good (every call of the process then
// goes through the lock), and waits until the bias owner is out.
//
// The bias owner enters by marking itself in (biasedin = 1) and then reading
// the bias again; the thread taking it away clears the bias and then reads
// the mark. Either side's store may still be on its way when it reads, so
// the one that takes the bias away makes every thread of the process pass a
// full memory barrier (membarrier) between its store and its read: then
// either it sees the owner's mark and waits for it to go, or the owner sees
// the bias gone and takes the lock instead.
//
// All of it is statically initialised, so that calls made while libraries
// are loaded and from exit handlers find it ready; never destroyed.

// The lock word: 0 free, 1 held, 2 held with a thread that may sleep on it.
std::atomic<int> word{0};
// Only the holder writes the holder's id, the depth and how it entered, and
// it clears the id before it lets the turn go, so a thread finds its own id
// there only while it holds the turn (a relaxed read suffices; the lock or
// the bias orders the rest), and only the holder touches the other two.
std::atomic<pthread_t> holder{};
int depth = 0;
bool enteredbiased = false;
// The thread the turn is biased to (none once it was taken away); set and
// cleared only by a thread that holds the lock word.
std::atomic<pthread_t> bias{};
// 1 while the bias owner is inside, or on its way in, without the lock word.
std::atomic<int> biasedin{0};
// Under the lock word: true once the bias was taken away or cannot be given.
bool biasoff = false;
bool registered = false;

long futex(std::atomic<int>& w, int op, int value) {
  return ::syscall(SYS_futex, reinterpret_cast<int*>(&w), op, value, nullptr, nullptr, 0);
}

long membarrier(int command) { return ::syscall(SYS_membarrier, command, 0, 0); }

void lockword() {
  int c = 0;
  if (word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  // Held: mark it as waited for, and sleep until it is free.
  c = word.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    (void)futex(word, FUTEX_WAIT_PRIVATE, 2);
    c = word.exchange(2, std::memory_order_acquire);
  }
}

void unlockword() {
  if (word.exchange(0, std::memory_order_release) != 1) (void)futex(word, FUTEX_WAKE_PRIVATE, 1);
}

// The bias owner leaves (or backs out of an entry); a thread taking the bias
// away may be asleep waiting for that.
void leavebias(pthread_t self) {
  biasedin.store(0, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!pthread_equal(bias.load(std::memory_order_relaxed), self))
    (void)futex(biasedin, FUTEX_WAKE_PRIVATE, INT_MAX);
}

// In a child of fork only the forking thread lives on. The bias is not
// given again there. A turn held on the bias at the fork becomes a hold of
// the lock word: the forking thread's, which it gives back as usual, or a
// vanished thread's, which stays held as a mutex of a vanished thread does.
void forkedchild() {
  biasoff = true;
  if (biasedin.load(std::memory_order_relaxed) != 0) {
    word.store(1, std::memory_order_relaxed);
    enteredbiased = false;
  }
  biasedin.store(0, std::memory_order_relaxed);
  bias.store(pthread_t{}, std::memory_order_relaxed);
}

// Under the lock word, with no bias given yet.
void givebias(pthread_t self) {
  if (!registered) {
    registered = true;
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ||
        membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0 ||
        pthread_atfork(nullptr, nullptr, forkedchild) != 0) {
      biasoff = true;
      return;
    }
  }
  bias.store(self, std::memory_order_relaxed);
}

// Under the lock word, with the bias given to another thread.
void takebiasaway() {
  bias.store(pthread_t{}, std::memory_order_relaxed);
  biasoff = true;
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
    // Registered, so this does not fail; should it all the same, a pause
    // far longer than any store takes to be seen stands in for it.
    const struct timespec pause {0, 10 * 1000 * 1000};
    (void)nanosleep(&pause, nullptr);
  }
  while (biasedin.load(std::memory_order_acquire) != 0) (void)futex(biasedin, FUTEX_WAIT_PRIVATE, 1);
}

}  // namespace

vqplat::apiturn::apiturn() {
  const pthread_t self = pthread_self();
  if (pthread_equal(holder.load(std::memory_order_relaxed), self)) {
    ++depth;
    return;
  }
  if (pthread_equal(bias.load(std::memory_order_relaxed), self)) {
    biasedin.store(1, std::memory_order_relaxed);
    // Only the compiler is held back here; the other half of the barrier is
    // the membarrier of the thread that takes the bias away.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pthread_equal(bias.load(std::memory_order_relaxed), self)) {
      holder.store(self, std::memory_order_relaxed);
      depth = 1;
      enteredbiased = true;
      return;
    }
    leavebias(self);
  }
  lockword();
  // The holder's fields are the bias owner's until it is out.
  if (bias.load(std::memory_order_relaxed) != pthread_t{})
    takebiasaway();
  else if (!biasoff)
    givebias(self);
  holder.store(self, std::memory_order_relaxed);
  depth = 1;
  enteredbiased = false;
}

vqplat::apiturn::~apiturn() {
  if (--depth > 0) return;
  const pthread_t self = holder.load(std::memory_order_relaxed);
  holder.store(pthread_t{}, std::memory_order_relaxed);
  if (enteredbiased)
    leavebias(self);
  else
    unlockword();
}
