// The server-time exports against the loopback server.
#include <gtest/gtest.h>

#include "api/functions/vqtm.h"
#include "api/runtime/apicomm.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

struct ServerTime : ::testing::Test {
  Testserver server;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqconnect("tmtest"), 0);
    // Drops the messages of the connect, so received() holds just what the test itself sends.
    server.clear();
  }
};

// Success is 1 here, whereas vqtm_syncwithservertime returns 0 for it.
TEST_F(ServerTime, ServertimeReturnsOneAsItComes) {
  int32_t t = -77;
  EXPECT_EQ(vqtm_servertime(&t), 1);
  EXPECT_NE(t, -77);
  auto r = server.received(19);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, "");
}

TEST_F(ServerTime, AReplyOfTheWrongLengthIsAFailureAndLeavesTheOutput) {
  // The status is 0, so only the length of the payload makes the call fail.
  server.fault(R"({"kind": "reply", "codes": [19], "count": 1, "status": 0, "payload": "01020304"})");
  int32_t t = -77;
  EXPECT_EQ(vqtm_servertime(&t), 2);
  EXPECT_EQ(t, -77);
}

TEST_F(ServerTime, LoginRequired) {
  server.set(R"({"loginrequired": true})");
  int32_t t = -77;
  EXPECT_EQ(vqtm_servertime(&t), -999);
  EXPECT_EQ(t, -77);
  EXPECT_EQ(vqtm_syncwithservertime(), -999);
}

TEST_F(ServerTime, SyncAndEstimate) {
  EXPECT_EQ(vqtm_syncwithservertime(), 0);
  EXPECT_NE(vqtm_fastservertime(), 0);
  server.command("closeall");
  // closeall drops the open connection and refuse keeps a new one from being made, so a reconnect
  // cannot hide the loss.
  server.command("refuse");
  // A lost connection is 2.
  int32_t t = -77;
  EXPECT_EQ(vqtm_servertime(&t), 2);
  EXPECT_EQ(t, -77);
}

}  // namespace
