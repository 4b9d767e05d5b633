// Connecting, the handshake and the transport against the loopback server.
#include "api/runtime/apicomm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "api/base/connclock.h"
#include "api/base/timecore.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

using vqtest::le32;

// Does the same as Link::request, for the plain TEST that runs without the fixture and so without
// a server.
int request_without_node() {
  int32_t t = 0;
  return netservertime(&t);
}

// Matches a fragment anywhere in a line, so an expectation can leave out whatever stands before or
// after it.
bool logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Counts lines, not occurrences: a line that holds the fragment twice counts once.
[[maybe_unused]] int countlogged(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// Each test gets its own loopback server and log. The client configuration is written before the
// first connect, because it has to name the port this server listens on.
struct Link : ::testing::Test {
  Testserver server;
  std::vector<std::string> log;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    configure(5, 3);
    netlog_capturefortest(&log);
  }
  // The capture holds the address of the member log, so it is taken back before the fixture is
  // destroyed.
  void TearDown() override { netlog_capturefortest(nullptr); }
  // Tests that need other time-outs call this again before vqconnect.
  void configure(int timeout, int writetimeout) { vqtest::writeclientconfig(server.port(), timeout, writetimeout); }
  std::string nodename() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // The count includes closed connections, so an unchanged count shows that a call opened no new
  // one.
  int connections() { return std::stoi(server.command("connections")); }
  // A request with a reply: the server time.
  int request() {
    // The time itself is dropped; the tests look at the result, 1 for a reply and 2 for a
    // transport failure.
    int32_t t = 0;
    return netservertime(&t);
  }
  // The message codes of one connection in the order they arrived. Connections count from 1, so
  // codes(2) is what the first reconnection sent.
  std::vector<int> codes(int conn) {
    std::vector<int> out;
    for (const auto& r : server.received())
      if (r.conn == conn) out.push_back(r.code);
    return out;
  }
};

TEST_F(Link, ConnectSendsHandshakeTimeAndVersionInOrder) {
  ASSERT_EQ(vqconnect("myprogram"), 0);
  auto r = server.received();
  ASSERT_EQ(r.size(), 3u);
  // The order is part of the protocol under test: handshake (6), server time (19), then the
  // version request (24).
  EXPECT_EQ(r[0].code, 6);
  // Only the first four characters of the process name travel, though processname() keeps all nine
  // of "myprogram".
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
  // The count stays at 3 because the second vqconnect finds the node connected and returns 0
  // without a message.
  EXPECT_EQ(server.received().size(), 3u);
}

TEST_F(Link, DefaultProcessNameIsTheProgramName) {
  // processname() is read before the connect, so the name passed in is the one it already held.
  ASSERT_EQ(vqconnect(processname()), 0);
  // The test binary's name, cut to 9 characters; the handshake sends 4.
  EXPECT_STREQ(processname(), "test_api_");
  EXPECT_EQ(server.received(6)[0].payload.substr(0, 4), "test");
}

TEST_F(Link, ShortProcessNameIsPaddedWithNuls) {
  ASSERT_EQ(vqconnect("ab"), 0);
  // The length 8 is given because the literal contains NULs; without it the string would end after
  // "ab".
  EXPECT_EQ(server.received(6)[0].payload.substr(0, 8), std::string("ab\0\0E   ", 8));
}

TEST_F(Link, HandshakeVersionFixesTheCapabilities) {
  // The first four digits of a version are the major part and the last four the minor. The client
  // is 0001 and 0008, so 0004 warns (4 < 8), while 0100, 1008 and 2004 do not. "0001" has no minor
  // part, which counts as 0 and warns too.
  struct Case {
    const char* version;
    int timemode, old, taglength, grid, arcrange;
    bool warning;
  } cases[] = {
      {"00011008", 1, 0, 81, 1, 0, false}, {"00010100", 0, 1, 81, 1, 1, false}, {"00010004", 0, 1, 13, 0, 0, true},
      {"00012004", 0, 0, 13, 0, 0, false}, {"0001", 0, 1, 13, 0, 0, true},
  };
  for (const Case& c : cases) {
    // Emptied for each case, or the warning of an earlier version would be found in a case that
    // expects none.
    log.clear();
    server.set(std::string(R"({"version":")") + c.version + "\"}");
    ASSERT_EQ(vqconnect("t"), 0) << c.version;
    EXPECT_STREQ(currentnode()->protocolvers, c.version);
    EXPECT_EQ(servertimemode(), c.timemode) << c.version;
    EXPECT_EQ(oldstatusformat(), c.old != 0) << c.version;
    EXPECT_EQ(gettaglength(), c.taglength) << c.version;
    EXPECT_EQ(currentnode()->taglength, c.taglength) << c.version;
    EXPECT_EQ(isgridserver(), c.grid) << c.version;
    EXPECT_EQ(isarcrangeserver(), c.arcrange) << c.version;
    EXPECT_EQ(logged(log, "Warning: Server Minor Protocol Vers"), c.warning) << c.version;
    // A connected node would skip the handshake, and the next version would not be read.
    ASSERT_EQ(disconnectall(), 0);
  }
  // The log holds only the last case here, "0001", hence the minor version 0 in the text.
  EXPECT_TRUE(logged(log, "Warning: Server Minor Protocol Vers 0 < Client Vers 8:Major version OK"));
}

TEST_F(Link, OtherMajorVersionIsRefusedAndHeld) {
  server.set(R"({"version":"00021008"})");
  // The node is kept with its socket closed, which lets the following calls meet the hold instead
  // of a missing node.
  EXPECT_EQ(vqconnect("t"), -994);
  EXPECT_EQ(currentnode()->socket, -1);
  EXPECT_EQ(servertimemode(), 1);
  // Within the hold nothing reaches the network.
  const int before = connections();
  // The held node gives -1, not -994 again, and neterrno is 0 because no socket call was made.
  EXPECT_EQ(vqconnect("t"), -1);
  EXPECT_EQ(neterrno, 0);
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(connections(), before);
  // The accepted version must be back before the clock moves on, since request() then reconnects
  // by itself.
  server.set(R"({"version":"00011008"})");
  connclock_advancefortest(61);
  EXPECT_EQ(request(), 1);
}

// Without the fixture no configuration is written, so vqconnect has no server name: it gives -1001
// and creates no node. A request then fails like a lost transport, with 2.
TEST(LinkConfig, NoServerConfiguredGivesMinus1001) {
  EXPECT_EQ(vqconnect("t"), -1001);
  EXPECT_EQ(currentnode(), nullptr);
  EXPECT_EQ(request_without_node(), 2);
}

}  // namespace

namespace {

TEST_F(Link, RefusedConnectFailsWithMinus1AndHoldsTheNode) {
  configure(5, 1);
  server.command("refuse");
  EXPECT_EQ(vqconnect("t"), -1);
  EXPECT_TRUE(logged(log, "connect() timeout. Server " + nodename() + " not responding."));
  // A request during the hold fails at once as a transport failure, logged once.
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(request(), 2);
  // Two held requests leave one line between them.
  EXPECT_EQ(countlogged(log, " vqnetwrite> vqconnect returned -1 errno = 0"), 1);
  // The server accepts again, yet the next request still fails: the hold ends by the clock, not by
  // the server's state.
  server.command("refuse off");
  EXPECT_EQ(request(), 2);
  connclock_advancefortest(61);
  EXPECT_EQ(request(), 1);
  // The refused attempt is not in the count; only the connection made after the hold is.
  EXPECT_EQ(connections(), 1);
}

TEST_F(Link, ReplyTimeOutClosesHoldsAndIsLoggedEachTime) {
  configure(1, 3);
  ASSERT_EQ(vqconnect("t"), 0);
  // Set after vqconnect, because connecting sends a code 19 of its own. It has no count, so it
  // still applies at the reconnection.
  server.fault(R"({"kind":"noanswer","codes":[19]})");
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(currentnode()->socket, -1);
  EXPECT_TRUE(logged(log, " vqnetread> select timeout, host " + nodename() + " not responding"));
  const int before = connections();
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(connections(), before);
  connclock_advancefortest(61);
  // The reconnection's own time request is not answered either: its
  // time-out is logged again.
  EXPECT_EQ(request(), 2);
  // Three requests failed but only two waited for a reply; the one during the hold sent nothing
  // and logged no time-out.
  EXPECT_EQ(countlogged(log, " vqnetread> select timeout"), 2);
}

TEST_F(Link, ReconnectionRunsTheConnectSequenceAndLogsInAgain) {
  ASSERT_EQ(vqconnect("t"), 0);
  int32_t flags = 0;
  ASSERT_EQ(netlogin("operator", "opsecret", &flags), 0);
  // Keeps the name and password that a reconnection logs in with; netlogin has already logged in
  // the present connection.
  setloginuser("operator", "opsecret");
  server.command("closeall");
  // The loss is seen by the next request, which fails; the one after it
  // reconnects.
  EXPECT_EQ(request(), 2);
  EXPECT_TRUE(logged(log, " recv: "));
  EXPECT_EQ(request(), 1);
  // 6, 19 and 24 are the connect sequence, 22 is the repeated login, and the last 19 is the
  // request that caused it all.
  EXPECT_EQ(codes(2), (std::vector<int>{6, 19, 24, 22, 19}));
  auto logins = server.received(22);
  ASSERT_EQ(logins.size(), 2u);
  // Both strings travel with their NUL: 8 + 1 + 8 + 1 = 18 bytes.
  EXPECT_EQ(logins[1].payload, std::string("operator\0opsecret\0", 18));
  EXPECT_TRUE(logged(log, " Successful reconnection to [" + nodename() + "][1]"));
  EXPECT_EQ(countlogged(log, " Initial connection"), 1);
}

TEST_F(Link, FailedReloginIsLoggedAndTheConnectSucceeds) {
  ASSERT_EQ(vqconnect("t"), 0);
  // No netlogin comes first: the stored name and password alone make the reconnection log in. The
  // server rejects them with -10401, but the request behind it still succeeds.
  setloginuser("operator", "wrong");
  server.command("closeall");
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(request(), 1);
  EXPECT_TRUE(logged(log, "Error logging in as user operator [-10401] "));
  EXPECT_TRUE(isconnected());
}

TEST_F(Link, ReceiveFailuresAreLoggedOnceUntilAReadSucceeds) {
  // Every new connection is closed before its handshake is answered.
  server.fault(R"({"kind":"closemid","codes":[6],"after":0})");
  for (int i = 0; i < 3; ++i) {
    // Past the hold each time, or the later rounds would give -1 without opening a connection.
    connclock_advancefortest(61);
    // The result is 2 and not -1, since the connection is made and then lost during the handshake.
    EXPECT_EQ(vqconnect("t"), 2);
  }
  EXPECT_EQ(countlogged(log, " recv: "), 1);
  EXPECT_EQ(countlogged(log, " vqnetread> recv returned 0 errno = 0 for " + nodename()), 1);
  server.command("nofaults");
  connclock_advancefortest(61);
  // The replies read while connecting allow the next receive failure to be logged again, which
  // makes the count 2 below.
  ASSERT_EQ(vqconnect("t"), 0);
  server.fault(R"({"kind":"closemid","codes":[19],"after":2,"count":1})");
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(countlogged(log, " recv: "), 2);
}

TEST_F(Link, RepliesInPiecesAndWithExtraBytesAreAssembled) {
  ASSERT_EQ(vqconnect("t"), 0);
  server.fault(R"({"kind":"pieces","codes":[19],"size":1,"count":1})");
  int32_t t = 0;
  EXPECT_EQ(netservertime(&t), 1);
  EXPECT_EQ(netmsgbuf.received, 12);
  EXPECT_GT(t, 0);
  // Five bytes follow the 12 of the reply, so one receive can report 17.
  server.fault(R"({"kind":"extra","codes":[19],"bytes":"0102030405","count":1})");
  setnetmsg(19, 0);
  ASSERT_EQ(vqnetwrite(), 1);
  EXPECT_EQ(vqnetread(), 1);
  // One receive took the reply and what followed it.
  EXPECT_EQ(netmsgbuf.received, 17);
}

TEST_F(Link, BytesLeftOnAClosedConnectionNeverReachTheNext) {
  ASSERT_EQ(vqconnect("t"), 0);
  // Far more bytes after the reply than one receive takes with it: the
  // rest waits for the next read on the connection.
  server.fault(R"({"kind":"extra","codes":[19],"bytes":")" + std::string(2 * 6000, 'a') + R"(","count":1})");
  setnetmsg(19, 0);
  ASSERT_EQ(vqnetwrite(), 1);
  EXPECT_EQ(vqnetread(), 1);
  // The receive stops at the full buffer; what did not fit is still waiting on the socket.
  EXPECT_EQ(netmsgbuf.received, VQNETMSGSIZE);
  // With the connection gone, so are they: the next connection's
  // handshake and request read their own replies.
  ASSERT_EQ(closenode(nodename().c_str()), 0);
  EXPECT_EQ(request(), 1);
  // Exactly the 12 bytes of a time reply, so nothing of the old stream was taken for the new one.
  EXPECT_EQ(netmsgbuf.received, 12);
  EXPECT_EQ(connections(), 2);
}

TEST_F(Link, AReplyTrickledPastTimeoutFailsAndClosesTheNode) {
  // Every byte comes well within TIMEOUT of the one before, but the whole
  // reply takes twice TIMEOUT: the bound is on the whole message.
  configure(1, 3);
  ASSERT_EQ(vqconnect("t"), 0);
  server.fault(R"({"kind":"pieces","codes":[19],"size":1,"gap":0.2,"count":1})");
  // Twelve bytes at 0.2 seconds apart need over two seconds, against a TIMEOUT of one.
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(currentnode()->socket, -1);
  EXPECT_TRUE(logged(log, " vqnetread> select returned "));
  // A reply in pieces at a normal pace still arrives, on a new connection.
  server.fault(R"({"kind":"pieces","codes":[19],"size":1,"gap":0.01,"count":1})");
  // The clock was not moved: this failure closes the node without a hold, unlike a reply that does
  // not come at all.
  EXPECT_EQ(request(), 1);
  EXPECT_EQ(netmsgbuf.received, 12);
}

TEST_F(Link, SendAfterWinSockCleanupRestartsItOnce) {
  ASSERT_EQ(vqconnect("t"), 0);
  // Shuts the socket library down behind the client's back. The next send has to start it again
  // and still succeed within the same request.
  ASSERT_EQ(vqplat::sockcleanup(), 0);
  EXPECT_EQ(request(), 1);
  EXPECT_TRUE(vqplat::sockstarted());
}

TEST_F(Link, SameHostWithOtherPortOrCaseIsTheSameNode) {
  ASSERT_EQ(vqconnect("t"), 0);
  VQnode* n = currentnode();
  // Nothing listens for this test on port 600, and nothing needs to: the host alone identifies the
  // node, so the connected one is selected as it is.
  EXPECT_EQ(setservernode("127.0.0.1:600"), 0);
  EXPECT_EQ(currentnode(), n);
  VQnode* found = nullptr;
  EXPECT_EQ(findnode("127.0.0.1:1", &found), 1);
  EXPECT_EQ(found, n);
  EXPECT_EQ(connections(), 1);
}

TEST_F(Link, BlankNameSelectsTheDefaultNodeWithItsCapabilities) {
  ASSERT_EQ(vqconnect("t"), 0);
  VQnode* def = currentnode();
  // A second node on the same server under another name, with other
  // capabilities.
  server.set(R"({"version":"00010004"})");
  ASSERT_EQ(setservernode(("localhost:" + std::to_string(server.port())).c_str()), 0);
  ASSERT_NE(currentnode(), def);
  EXPECT_EQ(gettaglength(), 13);
  const int before = connections();
  EXPECT_EQ(setservernode(" "), 0);
  EXPECT_EQ(currentnode(), def);
  // Back to 81 from 13: the tag length follows the current node, without a new handshake.
  EXPECT_EQ(gettaglength(), 81);
  EXPECT_EQ(servertimemode(), 1);
  EXPECT_EQ(setservernode(""), 0);
  EXPECT_EQ(currentnode(), def);
  EXPECT_EQ(connections(), before);
}

TEST_F(Link, BlankNameOnTheFirstCallTakesTheConfiguredServer) {
  EXPECT_EQ(setservernode(" "), 0);
  ASSERT_NE(firstnode(), nullptr);
  EXPECT_EQ(firstnode()->name, nodename());
  // The blank name took the configured server's name and left no blank node beside it.
  EXPECT_EQ(firstnode()->next, nullptr);
}

TEST_F(Link, DefaultServerIsWrittenButNeverBlank) {
  // Both files must follow a change of default, so this one starts with another home node to make
  // the update visible.
  vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqclient.ini"), "[VQSERVER]\r\nVQHOMENODE=oldhome\r\n");
  ASSERT_EQ(vqconnect("t"), 0);
  const std::string other = "localhost:" + std::to_string(server.port());
  EXPECT_EQ(setdefaultservernode(other.c_str()), 0);
  EXPECT_EQ(defaultnode(), currentnode());
  EXPECT_NE(vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini")).find("VQSERVER=" + other),
            std::string::npos);
  EXPECT_NE(vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqclient.ini")).find("VQHOMENODE=" + other),
            std::string::npos);
  // A blank name is accepted with 0 but leaves the stored default as it was.
  EXPECT_EQ(setdefaultservernode(" "), 0);
  EXPECT_NE(vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini")).find("VQSERVER=" + other),
            std::string::npos);
}

TEST_F(Link, ConnectionLostDuringConnectStaysOnItsNode) {
  ASSERT_EQ(vqconnect("t"), 0);
  VQnode* first = currentnode();
  // The second node's version request loses its connection.
  server.fault(R"({"kind":"closemid","codes":[24],"after":2,"count":1})");
  const std::string other = "localhost:" + std::to_string(server.port());
  EXPECT_EQ(setservernode(other.c_str()), 2);
  // The failed node stays current, so the caller's next request goes to it and not silently to the
  // first server.
  EXPECT_NE(currentnode(), first);
  EXPECT_EQ(currentnode()->name, other);
  // The first node's connection was not touched.
  EXPECT_GE(first->socket, 0);
}

TEST_F(Link, DisconnectNoticeThenCloseAndFreshStart) {
  ASSERT_EQ(vqconnect("t"), 0);
  // The notice has to go out before disconnectall, which closes the sockets it travels on.
  EXPECT_EQ(netdisconnectall(), 1);
  // The notice has no reply: wait until the server has seen it.
  auto notices = server.received(9);
  for (int i = 0; i < 200 && notices.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    notices = server.received(9);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload, le32(1));
  EXPECT_EQ(disconnectall(), 0);
  EXPECT_FALSE(vqplat::sockstarted());
  EXPECT_EQ(firstnode()->socket, -1);
  // A deliberate close sets no hold, so the request reconnects at once.
  EXPECT_EQ(request(), 1);
  // No 22 here, because no login user was stored.
  EXPECT_EQ(codes(2), (std::vector<int>{6, 19, 24, 19}));
  // The name without its port still finds the node; an unknown name gives 0.
  EXPECT_EQ(netdisconnectnode("127.0.0.1"), 1);
  EXPECT_EQ(netdisconnectnode("elsewhere"), 0);
}

TEST_F(Link, ConnectFailuresOfOneKindAreLoggedAtTheFirstAnd602nd) {
  // DECnet mode: names keep no port and every look-up fails at once (kind 1).
  vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini"),
                    "[DEFAULTS]\r\nVQSERVER=decnode\r\n[WINSOCK]\r\nAF=decnet\r\n");
  ASSERT_EQ(vqconnect("t"), -1);
  EXPECT_TRUE(decnetmode());
  EXPECT_EQ(currentnode()->name, "decnode");
  for (int i = 2; i <= 1203; ++i) {
    // Keeps every round a real look-up; within the hold no look-up would fail and nothing would be
    // counted.
    connclock_advancefortest(61);
    ASSERT_EQ(vqconnect("t"), -1);
  }
  // Failures 1, 602 and 1203 are logged, 601 apart. The last of them starts the count again, which
  // leaves suppression at 1.
  EXPECT_EQ(countlogged(log, " gethostbyname(decnode) [11001] Host not found"), 3);
  EXPECT_EQ(currentnode()->suppression, 1);
}

}  // namespace
