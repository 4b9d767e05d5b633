// Threads of one process calling the library at once get what callers
// taking turns get: each exported call holds the library's turn for its
// whole length, and a thread waiting in a delay holds nobody up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "include/vqapi32.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

struct Snapshot {
  int32_t result = 99;
  float value = -1;
  int32_t status = 99;
  int32_t time = 0;
  bool operator==(const Snapshot& o) const {
    return result == o.result && value == o.value && status == o.status && time == o.time;
  }
};

Snapshot read(int32_t point) {
  Snapshot s;
  s.result = vqsn_getsnapshot(point, &s.value, &s.status, &s.time);
  return s;
}

struct Concurrent : ::testing::Test {
  Testserver server;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqut_connect("concurrent"), 0);
  }
};

}  // namespace

// Four threads reading their own point 300 times each: every answer is the
// one that point gives a caller alone.
TEST_F(Concurrent, FourThreadsReadingAtOnceEachGetTheirOwnPointsSnapshot) {
  const int32_t points[] = {1, 2, 3, 4};
  Snapshot alone[4];
  for (int k = 0; k < 4; ++k) {
    alone[k] = read(points[k]);
    ASSERT_EQ(alone[k].result, 0) << points[k];
  }
  ASSERT_FALSE(alone[0] == alone[1]);
  server.clear();
  const int calls = 300;
  std::atomic<int> ready{0};
  std::atomic<int> wrong[4] = {};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      for (int i = 0; i < calls; ++i)
        if (!(read(points[k]) == alone[k])) ++wrong[k];
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(wrong[k].load(), 0) << "point " << points[k];
  EXPECT_EQ(server.received(8).size(), size_t(4 * calls));
}

// A thread that waits for a slow reply keeps its turn: the other thread's
// call waits for it instead of sending on the same connection, and both get
// their own point's snapshot.
TEST_F(Concurrent, AThreadWaitingForItsReplyKeepsItsTurnWhileAnotherWaits) {
  const Snapshot one = read(1), two = read(2);
  server.clear();
  server.fault(R"({"kind":"delay","seconds":2,"codes":[8],"count":1})");
  Snapshot first, second;
  std::thread slow([&] { first = read(1); });
  while (server.received(8).empty()) std::this_thread::yield();
  std::thread waiting([&] { second = read(2); });
  slow.join();
  waiting.join();
  EXPECT_TRUE(first == one);
  EXPECT_TRUE(second == two);
  const auto requests = server.received(8);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].conn, requests[1].conn);  // the one connection, in turn
  EXPECT_EQ(vqtest::getle32(requests[0].payload, 4), 1);
  EXPECT_EQ(vqtest::getle32(requests[1].payload, 4), 2);
}

// A delay touches no state of the process and takes no turn: while one
// thread sleeps, another makes its calls and is done long before.
TEST_F(Concurrent, AThreadInADelayHoldsNobodyUp) {
  const Snapshot one = read(1);
  std::atomic<bool> slept{false}, donefirst{false};
  std::thread sleeper([&] {
    vqtm_delay(5000);
    slept = true;
  });
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(read(1) == one);
  donefirst = !slept.load();
  sleeper.join();
  EXPECT_TRUE(donefirst.load());
}
