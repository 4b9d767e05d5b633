// Configuration lookup, ports and the server time estimate.
#include "api/runtime/vqconfig.h"

#include <gtest/gtest.h>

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
  writevqpc();
  writelogin(
      "[DEFAULTS]\r\nVQSERVER=main\r\n[VQNodeIdentifiers]\r\nVQ1=other,1,700\r\nVQ3=HOST,2,5460\r\n"
      "VQ4=main,3,6000\r\n");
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
