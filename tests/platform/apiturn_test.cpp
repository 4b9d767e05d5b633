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

// Threads that take turns over and over each see the state as the last
// holder left it: no two are ever inside at once, and none waits forever.
TEST(PlatformApiTurn, ThreadsTakingTurnsNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kTurns = 20000;
  int64_t counter = 0;  // written only inside a turn
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTurns; ++i) {
        const vqplat::apiturn turn;
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        const int64_t seen = counter;
        if (i % 1000 == 0) std::this_thread::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, int64_t{kThreads} * kTurns);
}
