#include "platform/apiturn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
