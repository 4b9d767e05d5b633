// The event-log functions against the loopback server's event log: the
// record they send, what they copy back, and the lengths they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/runtime/apicomm.h"
#include "include/vqapi32.h"
#include "tests/server/testserver.h"

namespace {

using vqtest::Testserver;

std::string fixture() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/tests/")) + "/tests/server/batch_fixture.json";
}

using vqtest::getle32;

struct Eventlog : ::testing::Test {
  Testserver server{fixture()};
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqconnect("eltest"), 0);
    server.clear();
  }
  std::string lastsent() {
    auto r = server.received(21);
    return r.empty() ? std::string() : r.back().payload;
  }
};

TEST_F(Eventlog, AddSendsTheRecordAndCopiesTheNumbersBack) {
  int32_t number = 2, second = -1;
  ASSERT_EQ(vqel_addevnt(&number, &second, 30, 40, "pump started", 60), 0);
  EXPECT_EQ(number, 1);
  EXPECT_GT(second, 0);
  const std::string sent = lastsent();
  ASSERT_EQ(sent.size(), 32u + 12u);
  const int32_t head[8] = {1, 2, 0, 30, 40, 0, 60, 12};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(getle32(sent, 4 * i), head[i]) << i;
  EXPECT_EQ(sent.substr(32), "pump started");

  // A refusal in a 4-byte reply is the result; the record stays as sent.
  number = 9;
  second = -1;
  EXPECT_EQ(vqel_addevnt(&number, &second, 0, 0, nullptr, 0), -3);
  EXPECT_EQ(number, 9);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(lastsent().size(), 32u);

  // A lost connection: 2, and the numbers as they were sent.
  server.fault(R"({"kind":"closemid","codes":[21],"count":1,"after":0})");
  number = 1;
  EXPECT_EQ(vqel_addevnt(&number, &second, 0, 0, "x", 0), 2);
  EXPECT_EQ(number, 1);
}

TEST_F(Eventlog, TextLengthsAtTheRecordsLimit) {
  // 4060 characters fill the record to its end, without a NUL.
  const std::string full(4060, 'f');
  int32_t number = 1, second = 0;
  ASSERT_EQ(vqel_addevnt(&number, &second, 0, 0, full.c_str(), 0), 0);
  EXPECT_EQ(lastsent().size(), 4092u);
  const int32_t entry = number;

  std::string back(4061, '#');
  int32_t n1 = entry, n2 = 0, n3 = 0, n4 = 0;
  ASSERT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 4060, &back[0], 1, 0), 0);
  EXPECT_EQ(back.substr(0, 4060), full);
  EXPECT_EQ(back[4060], '\0');

  // Beyond it, or a negative room: -4 and nothing sent.
  server.clear();
  const std::string over(4061, 'o');
  EXPECT_EQ(vqel_addevnt(&number, &second, 0, 0, over.c_str(), 0), -4);
  std::string text = over;
  EXPECT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 0, &text[0], 6, 0), -4);
  char small[8];
  EXPECT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 4061, small, 1, 0), -4);
  EXPECT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, -1, small, 1, 0), -4);
  EXPECT_TRUE(server.received(21).empty());
}

TEST_F(Eventlog, ActionsReadAndReplaceEntries) {
  int32_t number = 1, second = 0;
  ASSERT_EQ(vqel_addevnt(&number, &second, 7, 0, "first entry", 0), 0);
  number = 2;
  ASSERT_EQ(vqel_addevnt(&number, &second, 8, 0, "second entry", 0), 0);
  ASSERT_EQ(number, 2);

  // Read the entry after 0 in group 2: the numbers come back, the text is
  // cut to the room asked for with a NUL behind it.
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  int32_t n1 = 0, n2 = 2, n3 = 0, n4 = 0;
  ASSERT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 6, buf, 2, 0), 0);
  EXPECT_EQ(n1, 2);
  EXPECT_EQ(n2, 2);
  EXPECT_EQ(n3, second);
  EXPECT_EQ(n4, 8);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(buf[7], '#');
  const std::string sent = lastsent();
  ASSERT_EQ(sent.size(), 32u + 6u);
  EXPECT_EQ(getle32(sent, 0), 0);
  EXPECT_EQ(getle32(sent, 20), 2);
  EXPECT_EQ(getle32(sent, 28), 6);

  // Action 6 sends the text with its length.
  char text[] = "renamed";
  n1 = 1;
  ASSERT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 0, text, 6, 0), 0);
  EXPECT_EQ(lastsent().substr(28), std::string("\x07\0\0\0renamed", 11));
  n1 = 1;
  ASSERT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 15, buf, 1, 0), 0);
  EXPECT_STREQ(buf, "renamed");

  // No such entry: the server's code, the numbers as sent, an empty text.
  n1 = 99;
  std::strcpy(buf, "stale");
  EXPECT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 15, buf, 1, 0), -20);
  EXPECT_EQ(n1, 99);
  EXPECT_STREQ(buf, "");
}

TEST_F(Eventlog, ReturnedTextLengthIsBoundedByTheRoom) {
  // A reply whose text length claims more than was asked, then one that is
  // negative: at most len characters, never below none.
  for (const char* length : {"ff0f0000", "f6ffffff"}) {
    std::string payload =
        "00000000"
        "05000000"
        "06000000"
        "07000000"
        "08000000"
        "01000000"
        "00000000";
    payload += length;
    payload += std::string(4060 * 2, '4');  // 'D' bytes
    server.fault(std::string(R"({"kind":"reply","codes":[21],"count":1,"status":0,"payload":")") + payload + "\"}");
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    ASSERT_EQ(vqel_evntactn(&n1, &n2, &n3, &n4, 4, buf, 1, 0), 0);
    EXPECT_EQ(n1, 5);
    EXPECT_EQ(n4, 8);
    EXPECT_STREQ(buf, std::string(length) == "ff0f0000" ? "DDDD" : "");
    EXPECT_EQ(buf[5], '#');
  }
}

}  // namespace
