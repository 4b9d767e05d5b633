// Configuration lookup, ports and the server time estimate.
#include "api/runtime/vqconfig.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/base/connclock.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netlog.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::rootpath;
using vqtest::writefile;

void writevqpc(const std::string& extra = "") {
  writefile(rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=C:\\VQPC\r\n" + extra);
}

void writelogin(const std::string& body) { writefile(rootpath("drive_c/VQPC/dat/vqlogin.ini"), body); }

// VQPC.INI and a vqlogin.ini whose default server is "main", with these
// [VQNodeIdentifiers] entries (and any sections before them).
void writenodes(const std::string& entries, const std::string& before = "") {
  writevqpc();
  writelogin("[DEFAULTS]\r\nVQSERVER=main\r\n" + before + "[VQNodeIdentifiers]\r\n" + entries);
}

std::string addported(const char* name) {
  char out[VQNAMEWITHPORT];
  addport(name, out);
  return out;
}

std::string defaultserver() {
  char out[VQNAMEWITHPORT];
  defaultservername(out);
  return out;
}

TEST(Config, PortsComeFromTheNodeIdentifiersIgnoringCase) {
  writenodes("VQ1=other,1,700\r\nVQ3=HOST,2,5460\r\nVQ4=main,3,6000\r\n");
  EXPECT_EQ(addported("host"), "host:5460");
  EXPECT_EQ(addported("Host:99"), "Host:99");
  // Unknown hosts take the default server's port.
  EXPECT_EQ(addported("nowhere"), "nowhere:6000");
  EXPECT_EQ(nodeport("OTHER", vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini").c_str()), 700);
  EXPECT_EQ(defaultserver(), "main:6000");
  // Names are cut to 63 characters before a port is added.
  const std::string longname(80, 'x');
  EXPECT_EQ(addported(longname.c_str()), std::string(63, 'x') + ":6000");
}

// A listening socket on 127.0.0.1 that nobody accepts from while the library
// runs: the connections it made wait in the backlog and are counted after.
struct Listener {
  int fd = -1;
  int port = 0;
  // port 0: any free port. False when the port cannot be had.
  bool listen(int want) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(want));
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(fd);
      fd = -1;
      return false;
    }
    port = ntohs(a.sin_port);
    return true;
  }
  // The connections that reached the socket so far.
  int connections() {
    int count = 0;
    if (fd < 0) return 0;
    for (int c = accept(fd, nullptr, nullptr); c >= 0; c = accept(fd, nullptr, nullptr)) {
      close(c);
      ++count;
    }
    return count;
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

int countprefixed(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
}

// A server entry's port field, and the port a cast to 16 bits made of it.
struct PortCase {
  const char* name;
  const char* field;
  bool valid;
  int wrapped;  // the 16-bit port the field turns into when cast; 0: none
};

class EntryPort : public ::testing::TestWithParam<PortCase> {};

// The entry for 127.0.0.1 carries the port field; the default server "main"
// listens on a port of its own, which a host that no entry gives a port
// falls back to. A valid field is connected on exactly that port; any other
// is logged once with the entry and never connected: not on the default
// server's port, not on 545, not on what 16 bits make of it.
TEST_P(EntryPort, IsTheOneWrittenOrNone) {
  const PortCase& c = GetParam();
  Listener fallback, written;
  ASSERT_TRUE(fallback.listen(0));
  const int watched = c.valid ? std::atoi(c.field) : c.wrapped;
  if (watched != 0 && !written.listen(watched) && c.valid) GTEST_SKIP() << "port " << watched << " is taken";
  std::vector<std::string> log;
  netlog_capturefortest(&log);
  writenodes("VQ1=127.0.0.1,1," + std::string(c.field) + "\r\nVQ2=main,2," + std::to_string(fallback.port) + "\r\n",
             "[NETWORK]\r\nTIMEOUT=1\r\n");
  const int rc = setservernode("127.0.0.1");
  const std::string entry = std::string("Server entry VQ1=127.0.0.1,1,") + c.field + " of ";
  VQnode* n = currentnode();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(fallback.connections(), 0);
  if (c.valid) {
    EXPECT_EQ(n->name, std::string("127.0.0.1:") + c.field);
    EXPECT_EQ(written.connections(), 1);
    EXPECT_EQ(countprefixed(log, "Server entry "), 0);
    netlog_capturefortest(nullptr);
    return;
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(n->name, "127.0.0.1:0");
  EXPECT_EQ(written.connections(), 0);
  // No address was ever set up for the node, so nothing was connected.
  EXPECT_EQ(n->ipaddr.family, 0);
  EXPECT_EQ(n->socket, -1);
  // Named as the entry wrote it: port 0 is nobody's.
  EXPECT_EQ(countprefixed(log, " Server 127.0.0.1 has no port from 1 to 65535: not connected"), 1);
  EXPECT_EQ(countprefixed(log, " Server 127.0.0.1:"), 0);
  // Every later look-up of the host meets the entry again; it is logged once.
  EXPECT_EQ(addported("127.0.0.1"), "127.0.0.1:0");
  EXPECT_EQ(addported("127.0.0.1"), "127.0.0.1:0");
  EXPECT_EQ(countprefixed(log, entry), 1);
  ASSERT_FALSE(log.empty());
  const auto line = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(entry) == 0; });
  ASSERT_NE(line, log.end());
  EXPECT_NE(line->find("vqlogin.ini has no port from 1 to 65535: the entry is refused"), std::string::npos) << *line;
  netlog_capturefortest(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Config, EntryPort,
                         ::testing::Values(PortCase{"Zero", "0", false, 0}, PortCase{"Highest", "65535", true, 0},
                                           PortCase{"AboveHighest", "65536", false, 0},
                                           PortCase{"FarAbove", "99999", false, 99999 & 0xFFFF},
                                           PortCase{"Negative", "-1", false, 65535},
                                           PortCase{"NotANumber", "abc", false, 0}, PortCase{"Empty", "", false, 0}),
                         [](const ::testing::TestParamInfo<PortCase>& i) { return std::string(i.param.name); });

TEST(Config, ARefusedEntryIsPassedOverForALaterOneAndRefusesTheDefaultsFallback) {
  writenodes("VQ1=host,1,99999\r\nVQ2=host,1,5460\r\nVQ3=main,3,70000\r\n");
  // A later entry that gives the host a port is a port written for it.
  EXPECT_EQ(addported("host"), "host:5460");
  // A host without an entry would take the default server's port, which is
  // refused: no port, rather than 545.
  EXPECT_EQ(addported("nowhere"), "nowhere:0");
  EXPECT_EQ(defaultserver(), "main:0");
}

TEST(Config, ANamesOwnPortOutsideTheRangeIsNotConnected) {
  Listener wrapped;
  const bool watching = wrapped.listen(99999 & 0xFFFF);
  std::vector<std::string> log;
  netlog_capturefortest(&log);
  writevqpc();
  writelogin("[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n");
  EXPECT_EQ(setservernode("127.0.0.1:99999"), -1);
  if (watching) {
    EXPECT_EQ(wrapped.connections(), 0);
  }
  EXPECT_EQ(currentnode()->ipaddr.family, 0);
  EXPECT_EQ(countprefixed(log, " Server 127.0.0.1:99999 has no port from 1 to 65535: not connected"), 1);
  netlog_capturefortest(nullptr);
}

TEST(Config, WithoutIniFilesThereIsNoServerAndPort545) {
  EXPECT_EQ(defaultserver(), "NONAME");
  EXPECT_EQ(addported("host"), "host:545");
  char path[VQPATHMAX], server[VQNAMEWITHPORT];
  EXPECT_EQ(findvqloginini(path, server), 0);
  EXPECT_STREQ(server, "NONAME");
  EXPECT_STREQ(path, "C:\\VQPC\\dat\\vqlogin.ini");  // the last place tried
  EXPECT_EQ(findvqclientini(path, server), 0);
  EXPECT_STREQ(path, "C:\\VQPC\\dat\\vqclient.ini");
}

TEST(Config, LoginIniSearchOrderAndTheServersPort) {
  writevqpc("VQPCSHARE=D:\\share\r\n");
  writelogin("[DEFAULTS]\r\nVQSERVER=fromhome\r\n");
  writefile(rootpath("drive_d/share/dat/vqlogin.ini"), "[Defaults]\r\nVQserver=host:5450\r\n");
  char path[VQPATHMAX], server[VQNAMEWITHPORT];
  EXPECT_EQ(findvqloginini(path, server), 1);
  EXPECT_STREQ(path, "D:\\share\\dat\\vqlogin.ini");
  EXPECT_STREQ(server, "host:5450");
  // A server of vqlogin.ini always gets a port appended.
  EXPECT_EQ(defaultserver(), "host:5450:545");
}

TEST(Config, HomeNodeOfClientIniGetsPort545) {
  writevqpc();
  writefile(rootpath("drive_c/VQPC/dat/vqclient.ini"), "[VQSERVER]\r\nVQHOMENODE=homehost\r\n");
  // vqlogin.ini names no server, but lists the host with a port: not used.
  writelogin("[VQNodeIdentifiers]\r\nVQ1=homehost,1,7000\r\n");
  EXPECT_EQ(defaultserver(), "homehost:545");
  writefile(rootpath("drive_c/VQPC/dat/vqclient.ini"), "[VQSERVER]\r\nVQHOMENODE=homehost:600\r\n");
  EXPECT_EQ(defaultserver(), "homehost:600");
}

TEST(Config, InstallDirIsTwoLevelsAboveTheModule) {
  char dir[VQPATHMAX];
  installdir(dir, sizeof dir);
  // The test binary lives in <build>/tests/.
  const std::string d = dir;
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.find("/tests"), std::string::npos);
  EXPECT_EQ(d[0], '/');
}

struct Clock : ::testing::Test {
  vqtest::Testserver server;
  std::vector<std::string> log;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    netlog_capturefortest(&log);
  }
  void TearDown() override { netlog_capturefortest(nullptr); }
  void configure(int dst) {
    writevqpc();
    writelogin("[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\nDSTMISMATCH1=" + std::to_string(dst) +
               "\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1," + std::to_string(server.port()) + "\r\n");
  }
  // Moves the client clock by 601 s (past the estimate's window) and sets
  // the server's clock `offset` seconds ahead of where it started.
  int shift = 0;
  void step(int offset) {
    shift += 601;
    connclock_advancefortest(601);
    server.set("{\"timeskew\":" + std::to_string(shift + offset) + "}");
  }
  size_t timerequests() { return server.received(19).size(); }
  int countlogged() {
    int c = 0;
    for (const auto& l : log)
      if (l.find("WARNING: Step change in server(") == 0) ++c;
    return c;
  }
};

TEST_F(Clock, NoRequestWithin600Seconds) {
  configure(0);
  ASSERT_EQ(vqconnect("t"), 0);
  VQnode* n = currentnode();
  EXPECT_EQ(n->dstmismatch, 0);
  const size_t before = timerequests();
  connclock_advancefortest(500);
  const int est = fastservertime();
  EXPECT_EQ(timerequests(), before);
  EXPECT_EQ(est, connclock_vqtime() + n->timeoffset);
}

TEST_F(Clock, StepsBeyondTheDaylightToleranceAreRefusedOnce) {
  configure(3600);
  ASSERT_EQ(vqconnect("t"), 0);
  VQnode* n = currentnode();
  EXPECT_EQ(n->dstmismatch, 3600);
  const int32_t offset0 = n->timeoffset;
  step(3700);
  fastservertime();
  EXPECT_NEAR(n->timeoffset - offset0, 3700, 2);
  const int32_t offset1 = n->timeoffset;
  step(3700 + 5500);  // 5500 beyond the accepted offset
  const int est = fastservertime();
  EXPECT_EQ(n->timeoffset, offset1);
  EXPECT_EQ(est, n->lastservertime);
  step(3700 + 5500);
  fastservertime();
  EXPECT_EQ(countlogged(), 1);
  // Back within the tolerance: accepted, and the refusal is cleared.
  step(3700);
  fastservertime();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("Cleared error in setting server(127.0.0.1:") == 0;
  }));
}

TEST_F(Clock, WithoutToleranceEveryLargeStepIsRefused) {
  configure(0);
  ASSERT_EQ(vqconnect("t"), 0);
  VQnode* n = currentnode();
  const int32_t offset0 = n->timeoffset;
  step(1900);
  fastservertime();
  EXPECT_EQ(n->timeoffset, offset0);
  step(100);
  fastservertime();
  EXPECT_NEAR(n->timeoffset - offset0, 100, 2);
}

TEST_F(Clock, DstMismatchMatchesTheHostWithItsCase) {
  writevqpc();
  writelogin("[DEFAULTS]\r\nVQSERVER=LOCALHOST\r\nDSTMISMATCH1=1200\r\n[VQNodeIdentifiers]\r\nVQ1=LOCALHOST,1," +
             std::to_string(server.port()) + "\r\n");
  writefile(rootpath("drive_c/VQPC/dat/vqclient.ini"), "[VQSERVER]\r\nDSTMISMATCH=900\r\n");
  ASSERT_EQ(setservernode(("localhost:" + std::to_string(server.port())).c_str()), 0);
  // The port came from VQ1 without regard to case; the tolerance did not.
  EXPECT_EQ(currentnode()->dstmismatch, 0);
  EXPECT_TRUE(isdefaultnode());
  ASSERT_EQ(setservernode(("LOCALHOST:" + std::to_string(server.port())).c_str()), 0);
  EXPECT_EQ(dstmismatch(), 0);  // same node: the first name it was given
}

}  // namespace
