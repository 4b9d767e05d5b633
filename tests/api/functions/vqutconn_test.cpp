// Connection utility functions against the loopback server.
#include "api/functions/vqut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "api/functions/vqlg.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netlog.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

// The server runs but SetUp makes no connection; tests connect by themselves, and some first look
// at the state before it. Log lines go into the log vector, so TearDown detaches it before the
// fixture is destroyed.
struct ConnectionFunctions : ::testing::Test {
  Testserver server;
  std::vector<std::string> log;
  std::string self;  // the server's name as the client keeps it
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    self = "127.0.0.1:" + std::to_string(server.port());
    netlog_capturefortest(&log);
  }
  void TearDown() override { netlog_capturefortest(nullptr); }
};

TEST_F(ConnectionFunctions, ProcessNameIsEightCharactersAndTheHandshakeSendsFour) {
  struct Case {
    const char* name;
    const char* kept;
  } cases[] = {{"ab", "ab      "}, {"abcdefghij", "abcdefgh"}, {nullptr, "        "}};
  // vqut_setprocname pads with blanks or cuts to eight characters, and null gives eight blanks.
  // The handshake, message 6, starts with the first four, so "ab" travels as two letters and two
  // blanks.
  for (const Case& c : cases) {
    EXPECT_EQ(vqut_setprocname(c.name), 8);
    EXPECT_STREQ(processname(), c.kept);
  }
  vqut_setprocname("ab");
  ASSERT_EQ(vqut_connect(nullptr), 0);  // NULL keeps the name
  EXPECT_STREQ(processname(), "ab      ");
  auto r = server.received(6);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload.substr(0, 4), "ab  ");
}

TEST_F(ConnectionFunctions, ConnectWhileConnectedKeepsTheProcessName) {
  ASSERT_EQ(vqut_connect("first"), 0);
  // vqut_connect keeps the name unpadded, unlike vqut_setprocname. The second call succeeds
  // without another handshake and leaves the name alone.
  EXPECT_STREQ(processname(), "first");
  EXPECT_EQ(vqut_connect("second"), 0);
  EXPECT_STREQ(processname(), "first");
  EXPECT_EQ(server.received(6).size(), 1u);
}

TEST_F(ConnectionFunctions, ApiAndProtocolVersionsAreCutToTheCallersSize) {
  char text[16];
  std::strcpy(text, "unchanged");
  // Nine bytes are the least it takes, though the text needs six; size 8 fails without a write,
  // and a null buffer fails too.
  EXPECT_EQ(vqut_getapiversion(text, 8), -1);
  EXPECT_STREQ(text, "unchanged");
  EXPECT_EQ(vqut_getapiversion(text, 9), 0);
  EXPECT_STREQ(text, "1.3.4");
  EXPECT_EQ(vqut_getapiversion(nullptr, 9), -1);

  // Zeros stand until a connection has brought the server's version. The size counts the
  // terminator, so 5 gives four digits, and 0 writes nothing but still returns the buffer.
  EXPECT_STREQ(vqut_getprotocolvers(text, sizeof text), "00000000");  // no server yet
  ASSERT_EQ(vqut_connect("vers"), 0);
  EXPECT_STREQ(vqut_getprotocolvers(text, sizeof text), "00011008");
  EXPECT_STREQ(vqut_getprotocolvers(text, 5), "0001");
  EXPECT_STREQ(vqut_getprotocolvers(text, 1), "");
  std::strcpy(text, "kept");
  EXPECT_EQ(vqut_getprotocolvers(text, 0), text);
  EXPECT_STREQ(text, "kept");
}

// Access flags to access levels; 0, 1 and 2 stand as they are.
TEST_F(ConnectionFunctions, LoginDerivesTheAccessLevelFromTheFlags) {
  ASSERT_EQ(vqut_connect("login"), 0);
  // Flags 8 and 16 count only together with a lower bit: 16 gives 0 but 17 gives 2, 8 gives 0 but
  // 9 gives 1. Negative flags give 0 although their upper bits are set.
  struct Case {
    int flags;
    int level;
  } cases[] = {{5, 2}, {17, 2}, {9, 1}, {10, 1}, {8, 0}, {16, 0}, {1, 1}, {2, 2}, {0, 0}, {-1, 0}, {-4, 0}};
  for (const Case& c : cases) {
    server.set(R"({"users":{"u":{"password":"p","flags":)" + std::to_string(c.flags) + "}}}");
    int32_t level = 99;
    ASSERT_EQ(vqut_login("u", "p", &level), 0) << c.flags;
    EXPECT_EQ(level, c.level) << c.flags;
  }
  EXPECT_STREQ(vqut_getloginuser(), "u");
}

TEST_F(ConnectionFunctions, LoginFailureIsLoggedAndKeepsTheUser) {
  ASSERT_EQ(vqut_connect("login"), 0);
  int32_t level = 0;
  ASSERT_EQ(vqut_login("operator", "opsecret", &level), 0);
  EXPECT_EQ(level, 2);
  int32_t r = vqut_login("operator", "wrong", &level);
  EXPECT_EQ(r, -10401);
  EXPECT_STREQ(vqut_getloginuser(), "operator");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("vqut_login error [-10401]", 0), 0u) << log.back();
  EXPECT_LE(log.back().size(), 143u);
  EXPECT_EQ(log.back().find("wrong"), std::string::npos);  // no password in the log
  // Null for the level is refused with -10007 even with the right password.
  EXPECT_EQ(vqut_login("operator", "opsecret", nullptr), -10007);
}

TEST_F(ConnectionFunctions, ServerWithoutLoginsGrantsLevelOne) {
  server.set(R"({"nologin":true})");
  ASSERT_EQ(vqut_connect("login"), 0);
  int32_t level = 0;
  // Null user and password are accepted here; the request, message 22, still goes out once, and
  // the user text is empty.
  EXPECT_EQ(vqut_login(nullptr, nullptr, &level), 0);
  EXPECT_EQ(level, 1);
  EXPECT_STREQ(vqut_getloginuser(), "");
  auto r = server.received(22);
  ASSERT_EQ(r.size(), 1u);
}

// The user text stays readable after the node that held it is freed.
TEST_F(ConnectionFunctions, LoginUserTextOutlivesADisconnect) {
  Testserver other;
  ASSERT_TRUE(other.started());
  ASSERT_EQ(vqut_connect("user"), 0);
  // The login must sit on a second node: vqut_disconnect does not free the first, so a login there
  // would not show that the text outlives its node.
  std::string name = "localhost:" + std::to_string(other.port());
  ASSERT_EQ(vqut_setservernode(name.c_str()), 0);
  int32_t level = 0;
  ASSERT_EQ(vqut_login("viewer", "look", &level), 0);
  const char* user = vqut_getloginuser();
  EXPECT_STREQ(user, "viewer");
  EXPECT_EQ(vqut_disconnect(), 0);  // frees every node but the first
  EXPECT_STREQ(user, "viewer");
  EXPECT_STREQ(vqut_getloginuser(), "");
}

TEST_F(ConnectionFunctions, ServerAndNodeInformation) {
  char name[80], addr[20];
  int32_t connected = 9;
  EXPECT_EQ(vqut_netserverinfo(name, sizeof name, addr, sizeof addr, &connected), 0);
  EXPECT_STREQ(name, "127.0.0.1");
  EXPECT_STREQ(addr, "127.0.0.1");
  EXPECT_EQ(connected, 0);
  ASSERT_EQ(vqut_connect("info"), 0);
  EXPECT_EQ(vqut_netserverinfo(name, 4, addr, 6, &connected), 0);
  EXPECT_STREQ(name, "127");
  EXPECT_STREQ(addr, "127.0");
  EXPECT_EQ(connected, 1);

  EXPECT_EQ(vqut_netnodeinfo(self.c_str(), 0, addr, sizeof addr, &connected), 0);
  EXPECT_STREQ(addr, "127.0.0.1");
  EXPECT_EQ(connected, 1);
  // An unknown node is no error: the call returns 0 and reports it as not connected. Names under
  // .invalid are reserved never to resolve, so the last lookup has to fail.
  EXPECT_EQ(vqut_netnodeinfo("nosuchnode:545", 0, nullptr, 0, &connected), 0);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(vqut_netnodeinfo("no.such.host.invalid", 0, addr, sizeof addr, nullptr), 0);
  EXPECT_STREQ(addr, "?unknown?");
}

TEST_F(ConnectionFunctions, WithoutAConfiguredServerTheNameIsNoname) {
  // Must go before the first call, as SetUp has just written a configuration with a server in it.
  std::remove(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini").c_str());
  char name[80], addr[20];
  int32_t connected = 9;
  EXPECT_EQ(vqut_netserverinfo(name, sizeof name, addr, sizeof addr, &connected), 0);
  EXPECT_STREQ(name, "NONAME");
  EXPECT_EQ(connected, 0);
}

// Host and network texts are cut and terminated; the address is whatever
// the host resolves to, or "?unknown?".
TEST_F(ConnectionFunctions, NetInfoCutsItsTexts) {
  char host[4], addr[20], net[8];
  // Filled so that no stray zero byte can pass for the terminator vqut_netinfo has to write.
  std::memset(host, 'x', sizeof host);
  ASSERT_EQ(vqut_netinfo(host, sizeof host, addr, sizeof addr, net, sizeof net), 0);
  EXPECT_LE(std::strlen(host), 3u);
  EXPECT_LT(std::strlen(addr), sizeof addr);
  EXPECT_STREQ(net, "WinSock");
  char big[256];
  ASSERT_EQ(vqut_netinfo(big, sizeof big, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(std::string(big).substr(0, std::strlen(host)), host);
}

TEST_F(ConnectionFunctions, DisconnectNodeSendsTheNoticeAndCloses) {
  ASSERT_EQ(vqut_connect("disc"), 0);
  EXPECT_EQ(server.command("open"), "1");
  EXPECT_EQ(vqut_disconnectnode(self.c_str()), 0);
  // The server reads the notice and then the close a moment later.
  for (int i = 0; i < 500 && server.command("open") != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop before this waits at most 500 times 10 ms, about five seconds, and ends early once
  // the count is 0.
  EXPECT_EQ(server.command("open"), "0");
  EXPECT_EQ(server.received(9).size(), 1u);
  EXPECT_EQ(vqut_ishome(), 0);
}

TEST_F(ConnectionFunctions, HomeLogGoesToTheServer) {
  ASSERT_EQ(vqut_connect("home"), 0);
  EXPECT_EQ(vqlg_puthomelog("to the server's own log"), 0);
  EXPECT_NE(server.command("homelog").find("to the server's own log"), std::string::npos);
  // The connection breaks in the middle of the exchange, and the loss must come back as -1.
  server.fault(R"({"kind":"closemid","codes":[0],"after":2})");
  EXPECT_EQ(vqlg_puthomelog("lost"), -1);
}

// Only the blank character is trimmed, so a tab ends the cut and the blanks before it stay. A text
// of blanks alone becomes empty, and null comes back as null.
TEST(TrimTrailing, RemovesTrailingBlanksOnly) {
  char a[] = "text ", b[] = " lead  \t  ", c[] = "   ";
  EXPECT_STREQ(trimtrailing(a), "text");
  EXPECT_STREQ(trimtrailing(b), " lead  \t");
  EXPECT_STREQ(trimtrailing(c), "");
  EXPECT_EQ(trimtrailing(nullptr), nullptr);
}

}  // namespace
