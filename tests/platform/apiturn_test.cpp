#include "platform/apiturn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// The turn is recursive for its thread; another thread gets it only once
// the holder's outermost turn has ended.
TEST(PlatformApiTurn, RecursiveForItsThreadAnotherWaitsForTheOutermost) {
  std::atomic<int> step{0}, seen{-1};
  std::thread other;
  {
    const vqplat::apiturn outer;
    {
      const vqplat::apiturn inner;  // the holder's own call into another export
      other = std::thread([&] {
        const vqplat::apiturn turn;
        seen = step.load();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      step = 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    step = 2;
  }
  other.join();
  EXPECT_EQ(seen.load(), 2);
}

// Threads that take the turn at once (nested, as exported calls that call
// each other) each get it alone: no increment made under it is lost, and
// every waiter is woken.
TEST(PlatformApiTurn, ThreadsCallingAtOnceTakeTurns) {
  constexpr int threads = 4, calls = 20000;
  long counter = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < calls; ++i) {
        const vqplat::apiturn outer;
        const long before = counter;
        {
          const vqplat::apiturn inner;
          counter = before + 1;
        }
      }
    });
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(counter, long{threads} * calls);
}
