#include "platform/apiturn.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

// A child forked while its thread holds the turn keeps holding it: a thread
// of the child's own gets a turn only once that one is given back.
TEST(PlatformApiTurn, AChildForkedInsideATurnKeepsItUntilItIsGivenBack) {
  std::atomic<int> step{0}, seen{-1};
  std::thread other;
  pid_t child;
  {
    const vqplat::apiturn outer;
    child = fork();
    if (child == 0) {
      alarm(10);  // a turn never given back ends the child here
      other = std::thread([&] {
        const vqplat::apiturn turn;
        seen = step.load();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      step = 1;
    }
  }
  if (child == 0) {
    other.join();
    _exit(seen.load() == 1 ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
