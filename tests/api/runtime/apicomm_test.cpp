// Connecting, the handshake and the transport against the loopback server.
#include "api/runtime/apicomm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/runtime/connclock.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

bool logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

[[maybe_unused]] int countlogged(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

struct Link : ::testing::Test {
  Testserver server;
  std::vector<std::string> log;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    netlog_capturefortest(&log);
  }
  void TearDown() override { netlog_capturefortest(nullptr); }
};

TEST_F(Link, ConnectSendsHandshakeTimeAndVersionInOrder) {
  ASSERT_EQ(vqconnect("myprogram"), 0);
  auto r = server.received();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].code, 6);
  EXPECT_EQ(r[0].payload, std::string("mypr") + "E   " + "00010008");
  EXPECT_EQ(r[1].code, 19);
  EXPECT_EQ(r[1].payload, "");
  EXPECT_EQ(r[2].code, 24);
  EXPECT_EQ(r[2].payload.substr(0, 4), le32(22));
  EXPECT_STREQ(processname(), "myprogram");
  VQnode* n = currentnode();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->name, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_STREQ(n->protocolvers, "00011008");
  EXPECT_EQ(n->major, 3);
  EXPECT_EQ(n->minor, 4);
  EXPECT_STREQ(n->build, "353");
  EXPECT_EQ(n->home, 1);
  EXPECT_TRUE(logged(log, " Initial connection to [127.0.0.1:" + std::to_string(server.port()) + "][1]"));
  // Connected already: nothing more is sent.
  EXPECT_EQ(vqconnect("myprogram"), 0);
  EXPECT_EQ(server.received().size(), 3u);
}

}  // namespace
