// The server utilities against the loopback server: server version, password
// change, server commands and sending files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/serverversion.h"
#include "platform/file.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

using vqtest::le32;

struct Utilities : ::testing::Test {
  Testserver server;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqconnect("uttest"), 0);
    server.clear();
  }
  // The data of the extended request that the server last received with a
  // code (continuations appended).
  std::string lastdata(int code) {
    std::string data;
    bool in = false;
    for (const auto& r : server.received()) {
      if (r.code == code) {
        data = r.payload.substr(16);
        in = true;
      } else if (r.code == 28 && in) {
        data += r.payload;
      } else {
        in = false;
      }
    }
    return data;
  }
};

TEST_F(Utilities, ServerVersionTextsAndId) {
  int32_t id = 0;
  char name[32], version[32], build[32];
  ASSERT_EQ(vqut_getserverversion(&id, name, sizeof name, version, sizeof version, build, sizeof build), 0);
  EXPECT_EQ(id, 7);
  EXPECT_STREQ(name, "testsrv");
  EXPECT_STREQ(version, "V3.4.1");
  EXPECT_STREQ(build, "353");
  auto r = server.received(24);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, le32(22) + le32(0) + le32(0));

  // Cut texts give -411; a buffer of length 0 or below is not wanted.
  std::memset(name, '#', sizeof name);
  std::memset(build, '#', sizeof build);
  EXPECT_EQ(vqut_getserverversion(nullptr, name, 0, version, 4, build, -5), -411);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(build[0], '#');
  EXPECT_STREQ(version, "V3.");
  EXPECT_EQ(vqut_getserverversion(nullptr, nullptr, 10, nullptr, 10, nullptr, 10), 0);
}

TEST_F(Utilities, ServerVersionFailures) {
  // The reply announces data that never comes.
  server.fault(R"({"kind": "reply", "codes": [24], "count": 1, "status": 0, "payload": "0a00000000000000"})");
  char version[32];
  EXPECT_EQ(vqut_getserverversion(nullptr, nullptr, 0, version, sizeof version, nullptr, 0), 2);
  // A text that cannot be read is returned as it came.
  server.fault(R"({"kind": "reply", "codes": [24], "count": 1, "status": 0, "payload": "05000000000000000000000741"})");
  EXPECT_EQ(vqut_getserverversion(nullptr, nullptr, 0, version, sizeof version, nullptr, 0), -15000);
}

TEST_F(Utilities, VersionParse) {
  struct Case {
    const char* text;
    int32_t major, minor;
  } cases[] = {
      {"V3.4.1", 3, 4}, {"V3.3", 3, 3}, {"PI 12.07 build", 12, 7},
      {"V12", 12, 0},   {"3.3", 3, 0},  // the first character is not scanned
      {"none", -1, -1},
  };
  for (const Case& c : cases) {
    server.set(std::string(R"({"serverversion": {"id": 1, "name": "n", "version": ")") + c.text +
               R"(", "build": "999"}})");
    int32_t major = 0, minor = 0;
    char build[8];
    ASSERT_EQ(parseserverversion(&major, &minor, build, sizeof build), 0) << c.text;
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
    EXPECT_STREQ(build, "999");
  }
  // A server that does not know the request.
  server.set(R"({"serverversion": null})");
  int32_t major = 0, minor = 0;
  char build[8] = "x";
  EXPECT_EQ(parseserverversion(&major, &minor, build, sizeof build), -1000);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 1);
  EXPECT_STREQ(build, "1.00");
  // Other failures leave the outputs alone.
  server.fault(R"({"kind": "reply", "codes": [24], "count": 1, "status": -994, "payload": ""})");
  major = minor = 42;
  EXPECT_EQ(parseserverversion(&major, &minor, build, sizeof build), -994);
  EXPECT_EQ(major, 42);
}

TEST_F(Utilities, PasswordChangeTravelsScrambledAndIsNotKept) {
  ASSERT_EQ(vqut_setpassword("operator", "opsecret", "n3wsecret"), 0);
  const std::string data = lastdata(27);
  EXPECT_EQ(data.substr(0, 9), std::string("\x08operator", 9));
  EXPECT_EQ(data.find("opsecret"), std::string::npos);
  EXPECT_EQ(data.find("n3wsecret"), std::string::npos);
  EXPECT_EQ(data.find("terces"), std::string::npos);
  auto r = server.received(27);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload.substr(0, 4), le32(23));
  // The server took the new password: the old one no longer works.
  EXPECT_EQ(vqut_setpassword("operator", "opsecret", "other"), -10401);
  EXPECT_EQ(vqut_setpassword("operator", "n3wsecret", "opsecret"), 0);
  EXPECT_EQ(vqut_setpassword("nobody", "x", "y"), -10401);
  // Nothing of the request stays in the message area.
  for (int i = 0; i < VQNETMAXPAYLOAD; ++i) ASSERT_EQ(netpayload()[i], 0) << i;
}

TEST_F(Utilities, SysCommandWritesTheOutputByteForByte) {
  server.set(R"({"commands": {"dir": {"status": 3, "output": "a.txt\r\nb.txt\r\n\u001a"}}})");
  const std::string out = vqtest::rootpath("out.txt");
  ASSERT_TRUE(vqtest::writefile(out, "old contents that must go"));
  int32_t status = 0;
  ASSERT_EQ(vqut_syscommand("dir", out.c_str(), &status), 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(vqtest::readfile(out), "a.txt\r\nb.txt\r\n\x1a");
  EXPECT_EQ(lastdata(25), std::string("\x03"
                                      "dir",
                                      4));
  EXPECT_EQ(server.received(25)[0].payload.substr(0, 4), le32(26));

  // A long output comes in many messages.
  const std::string big(20000, 'x');
  server.set(std::string(R"({"commands": {"big": {"status": 0, "output": ")") + big + "\"}}}");
  ASSERT_EQ(vqut_syscommand("big", out.c_str(), &status), 0);
  EXPECT_EQ(vqtest::readfile(out), big);
}

TEST_F(Utilities, SysCommandFailures) {
  const std::string out = vqtest::rootpath("out.txt");
  int32_t status = 55;
  // NULL arguments: nothing is touched.
  EXPECT_EQ(vqut_syscommand(nullptr, out.c_str(), &status), -10007);
  EXPECT_EQ(vqut_syscommand("dir", nullptr, &status), -10007);
  EXPECT_EQ(vqut_syscommand("dir", out.c_str(), nullptr), -10007);
  EXPECT_FALSE(vqplat::pathexists(out));
  EXPECT_TRUE(server.received().empty());
  // An output file that cannot be created.
  EXPECT_EQ(vqut_syscommand("dir", vqtest::rootpath("no/such/dir/out.txt").c_str(), &status), -10450);
  EXPECT_TRUE(server.received().empty());
  // A refused request leaves the file created and empty.
  ASSERT_TRUE(vqtest::writefile(out, "old"));
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": -10401, "payload": ""})");
  EXPECT_EQ(vqut_syscommand("dir", out.c_str(), &status), -10401);
  EXPECT_TRUE(vqplat::pathexists(out));
  EXPECT_EQ(vqtest::readfile(out), "");
  // A write that fails is reported.
  server.set(R"({"commands": {"dir": {"status": 0, "output": "text"}}})");
  vqplat::filefaults faults;
  faults.match = "out.txt";
  faults.write = {0};
  vqplat::setfilefaults(faults);
  EXPECT_EQ(vqut_syscommand("dir", out.c_str(), &status), -10462);
  vqplat::clearfilefaults();
}

TEST_F(Utilities, PutFileSendsTheWholeFile) {
  const std::string path = vqtest::rootpath("in.txt");
  const std::string text = "line 1\r\nline 2\n\x1a tail";
  ASSERT_TRUE(vqtest::writefile(path, text));
  char reply[64];
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, sizeof reply), 0);
  EXPECT_STREQ(reply, ("received " + std::to_string(text.size()) + " bytes").c_str());
  EXPECT_EQ(lastdata(25), std::string(1, static_cast<char>(text.size())) + text);
  EXPECT_EQ(server.received(25)[0].payload.substr(0, 4), le32(27));

  // The reply is cut to the caller's length; a length below 1 writes nothing.
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, 5), 0);
  EXPECT_STREQ(reply, "rece");
  std::memset(reply, '#', sizeof reply);
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, 0), 0);
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, -7), 0);
  EXPECT_EQ(reply[0], '#');
  server.set(R"({"putfileanswer": ""})");
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "");
}

TEST_F(Utilities, PutFileSplitsAtTheRequestLimit) {
  // A text of 4074 bytes streams as 4076 bytes: one message.
  const std::string path = vqtest::rootpath("in.txt");
  ASSERT_TRUE(vqtest::writefile(path, std::string(4074, 'q')));
  char reply[64];
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, sizeof reply), 0);
  auto r = server.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload.size(), 4092u);
  server.clear();
  ASSERT_TRUE(vqtest::writefile(path, std::string(4075, 'q')));
  ASSERT_EQ(vqut_putfile(path.c_str(), reply, sizeof reply), 0);
  r = server.received();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].code, 28);
  EXPECT_EQ(r[1].payload, "q");
  EXPECT_STREQ(reply, "received 4075 bytes");
}

TEST_F(Utilities, PutFileFailures) {
  char reply[16] = "unchanged";
  EXPECT_EQ(vqut_putfile(vqtest::rootpath("missing.txt").c_str(), reply, sizeof reply), -10451);
  EXPECT_EQ(vqut_putfile(nullptr, reply, sizeof reply), -10451);
  // Longer than a string can hold: refused, never cut to its tail.
  const std::string path = vqtest::rootpath("big.txt");
  ASSERT_TRUE(vqtest::writefile(path, std::string(5000001, 'z')));
  EXPECT_EQ(vqut_putfile(path.c_str(), reply, sizeof reply), -15026);
  EXPECT_STREQ(reply, "unchanged");
  EXPECT_TRUE(server.received().empty());
  // A reply that cannot be read is the result.
  ASSERT_TRUE(vqtest::writefile(path, "small"));
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "010000000000000041"})");
  EXPECT_EQ(vqut_putfile(path.c_str(), reply, sizeof reply), -15000);
}

}  // namespace
