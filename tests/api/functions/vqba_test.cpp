// The batch functions against the loopback server's batch fixture
// (tests/server/batch_fixture.json): units, aliases, the point of an alias,
// the search over batches, their caches and what they send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/runtime/apicomm.h"
#include "include/vqapi32.h"
#include "platform/clock.h"
#include "tests/server/testserver.h"

namespace {

using vqtest::Testserver;

std::string fixture() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/tests/")) + "/tests/server/batch_fixture.json";
}

std::string be32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
  return std::string(b, 4);
}

// The stream form of one unnamed column's header.
std::string colhead(int32_t type, int32_t size, int32_t rows) {
  return std::string(1, '\0') + be32(type) + be32(size) + be32(rows);
}

std::string cell(const std::string& text, size_t size) { return text + std::string(size - text.size(), '\0'); }

// A buffer with guard bytes behind its len bytes.
struct Guarded {
  char bytes[96];
  explicit Guarded() { std::memset(bytes, '#', sizeof bytes); }
  bool intact(int32_t len) const {
    for (size_t i = static_cast<size_t>(len); i < sizeof bytes; ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
};

// The unit-list requests (code 24, type 13) a server received.
size_t unitrequests(Testserver& s) {
  size_t n = 0;
  for (const auto& r : s.received(24))
    if (r.payload.compare(0, 4, std::string("\x0d\0\0\0", 4)) == 0) ++n;
  return n;
}

struct Batch : ::testing::Test {
  Testserver server{fixture()};
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqconnect("batest"), 0);
    server.clear();
  }
  // The grid data of every code-25 request (first messages only: the
  // batch grids are small).
  std::vector<std::string> sentgrids() {
    std::vector<std::string> out;
    for (const auto& r : server.received(25)) out.push_back(r.payload.substr(16));
    return out;
  }
  std::string home() { return "127.0.0.1:" + std::to_string(server.port()); }
};

TEST_F(Batch, AliasPointTrimsWhatItSendsAndEmptiesItsOutputs) {
  int32_t pt = -1;
  char tag[32];
  ASSERT_EQ(vqba_findaliaspoint("  temp ", "\treactor1", &pt, tag, sizeof tag), 0);
  EXPECT_EQ(pt, 11);
  EXPECT_STREQ(tag, "R1:TEMP");
  auto r = server.received(25);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload.substr(0, 4), std::string("\x0b\0\0\0", 4));
  // Version 0, one string column of 80 bytes, alias and unit as rows.
  EXPECT_EQ(sentgrids()[0],
            std::string(1, '\0') + be32(1) + colhead(1, 80, 2) + cell("temp", 80) + cell("reactor1", 80));

  // The server's refusals come back with the outputs emptied.
  pt = 99;
  std::strcpy(tag, "stale");
  EXPECT_EQ(vqba_findaliaspoint("TEMP", "NOSUCHUNIT", &pt, tag, sizeof tag), -3);
  EXPECT_EQ(pt, 0);
  EXPECT_STREQ(tag, "");
  EXPECT_EQ(vqba_findaliaspoint("FLOW", "REACTOR1", &pt, tag, sizeof tag), -4);

  // A tag longer than the buffer is cut, never written past it.
  Guarded g;
  ASSERT_EQ(vqba_findaliaspoint("FLOW", "DRYER", &pt, g.bytes, 10), 0);
  EXPECT_EQ(pt, 31);
  EXPECT_STREQ(g.bytes, "DR:FLOW:L");
  EXPECT_TRUE(g.intact(10));
  Guarded none;
  EXPECT_EQ(vqba_findaliaspoint("FLOW", "DRYER", &pt, none.bytes, 0), 0);
  EXPECT_TRUE(none.intact(0));
}

TEST_F(Batch, AliasPointWithoutPointColumn) {
  // Version 0, one string column of 4 bytes holding "ABCD".
  server.fault(R"({"kind":"reply","codes":[25],"count":1,"status":0,)"
               R"("payload":"160000000000000000000000010000000001000000040000000141424344"})");
  int32_t pt = 5;
  char tag[16];
  EXPECT_EQ(vqba_findaliaspoint("TEMP", "REACTOR1", &pt, tag, sizeof tag), -281);
  EXPECT_EQ(pt, 0);
  EXPECT_STREQ(tag, "ABCD");
}

TEST_F(Batch, UnitListIsFetchedOncePerServer) {
  char buf[32];
  int32_t count = -1;
  ASSERT_EQ(vqba_getunit(buf, sizeof buf, 0, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(buf, "REACTOR1");
  ASSERT_EQ(vqba_getunit(buf, sizeof buf, 2, &count), 0);
  EXPECT_STREQ(buf, "DRYER");
  EXPECT_EQ(vqba_getunit(buf, sizeof buf, 3, &count), -5);
  EXPECT_EQ(vqba_getunit(buf, sizeof buf, -1, &count), -5);
  Guarded g;
  ASSERT_EQ(vqba_getunit(g.bytes, 4, 1, &count), 0);
  EXPECT_STREQ(g.bytes, "REA");
  EXPECT_TRUE(g.intact(4));
  Guarded one;
  ASSERT_EQ(vqba_getunit(one.bytes, 1, 1, &count), 0);
  EXPECT_EQ(one.bytes[0], '\0');
  EXPECT_TRUE(one.intact(1));
  Guarded none;
  ASSERT_EQ(vqba_getunit(none.bytes, -3, 1, &count), 0);
  EXPECT_TRUE(none.intact(0));
  EXPECT_EQ(unitrequests(server), 1u);

  // Another server: the list is fetched again, from it.
  Testserver other{fixture()};
  ASSERT_TRUE(other.started());
  other.set(R"({"batch": {"units": []}})");
  ASSERT_EQ(vqut_setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  EXPECT_EQ(vqba_getunit(buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(count, 0);
  other.set(R"({"batch": {"units": ["OTHERUNIT"]}})");
  EXPECT_EQ(vqba_getunit(buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(unitrequests(other), 1u);

  // Back home, the fetch fails: within the hour the list stays empty
  // rather than answering with the other server's units.
  server.clear();
  server.fault(R"({"kind":"reply","codes":[24],"count":1,"status":-1000,"payload":""})");
  ASSERT_EQ(vqut_setservernode(home().c_str()), 0);
  EXPECT_EQ(vqba_getunit(buf, sizeof buf, 0, &count), -1000);
  count = 7;
  EXPECT_EQ(vqba_getunit(buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(unitrequests(server), 1u);
}

TEST_F(Batch, AUnitListFromAClockSetBackCountsAsExpired) {
  // Filled at noon; the wall clock is then set back two hours, which puts
  // the fill time in the future: the next call fetches again. Moved ahead
  // within the hour, the list answers.
  const int64_t noon = 900000000 - 900000000 % 86400 + 43200;
  struct Case {
    int64_t at;
    size_t requests;
  } cases[] = {{noon, 1}, {noon - 7200, 2}, {noon - 7200 + 3000, 2}};
  char buf[32];
  int32_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    vqplat::clockfix(c.at);
    ASSERT_EQ(vqba_getunit(buf, sizeof buf, 0, &count), 0);
    EXPECT_EQ(unitrequests(server), c.requests);
  }
  vqplat::clockrelease();
}

TEST_F(Batch, UnitsWithAliasAreCachedPerAliasWithoutCase) {
  char buf[32];
  int32_t count = -1;
  ASSERT_EQ(vqba_getunitswalias(" TEMP ", buf, sizeof buf, 1, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(buf, "REACTOR2");
  ASSERT_EQ(vqba_getunitswalias("temp", buf, sizeof buf, 0, &count), 0);
  EXPECT_STREQ(buf, "REACTOR1");
  EXPECT_EQ(vqba_getunitswalias("temp", buf, sizeof buf, 2, &count), -5);
  EXPECT_EQ(server.received(25).size(), 1u);

  // No alias: -1 and nothing sent; a blank one is sent empty.
  EXPECT_EQ(vqba_getunitswalias(nullptr, buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(vqba_getunitswalias("", buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(vqba_getunitswalias("   ", buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(server.received(25).size(), 2u);
  EXPECT_EQ(sentgrids()[1], std::string(1, '\0') + be32(1) + colhead(1, 80, 1) + cell("", 80));

  // A failed request for a new alias leaves no other alias's units.
  ASSERT_EQ(vqba_getunitswalias("PRESS", buf, sizeof buf, 0, &count), 0);
  EXPECT_EQ(count, 1);
  server.fault(R"({"kind":"closemid","codes":[25],"count":1,"after":0})");
  EXPECT_EQ(vqba_getunitswalias("FLOW", buf, sizeof buf, 0, &count), 2);
  EXPECT_EQ(vqba_getunitswalias("FLOW", buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(count, 0);
}

TEST_F(Batch, AliasesOfUnitFollowTheServer) {
  char buf[32];
  int32_t count = -1;
  ASSERT_EQ(vqba_getaliaswunit("reactor1", buf, sizeof buf, 1, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(buf, "PRESS");
  ASSERT_EQ(vqba_getaliaswunit("REACTOR1", buf, sizeof buf, 0, &count), 0);
  EXPECT_STREQ(buf, "TEMP");
  EXPECT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(vqba_getaliaswunit("NOSUCHUNIT", buf, sizeof buf, 0, &count), -1);
  EXPECT_EQ(vqba_getaliaswunit(nullptr, buf, sizeof buf, 0, &count), -1);

  // The same unit on another server is asked again.
  ASSERT_EQ(vqba_getaliaswunit("REACTOR2", buf, sizeof buf, 0, &count), 0);
  Testserver other{fixture()};
  ASSERT_TRUE(other.started());
  other.set(R"({"batch": {"aliases": {"REACTOR2": {"LEVEL": {"tag": "X", "point": 1}}}}})");
  ASSERT_EQ(vqut_setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  ASSERT_EQ(vqba_getaliaswunit("REACTOR2", buf, sizeof buf, 0, &count), 0);
  EXPECT_STREQ(buf, "LEVEL");
  EXPECT_EQ(count, 1);
}

// Calls a continuation into fresh buffers; the texts and times come back
// through the out-parameters.
struct Found {
  char unit[32], batch[16], product[32];
  int32_t start = 0, end = 0;
  int32_t next(int32_t flag = 1) {
    return vqba_search(unit, sizeof unit, batch, sizeof batch, product, sizeof product, &start, &end, flag, 0);
  }
};

TEST_F(Batch, SearchHandsOutOneBatchPerCallAndAsksAgainAfterTwenty) {
  Found f;
  EXPECT_EQ(f.next(), -2);
  EXPECT_TRUE(server.received(25).empty());

  char unit[12] = " REACTOR1 ", batch[16] = "B*", product[8] = "";
  int32_t t1 = 900000000, t2 = 0;
  ASSERT_EQ(vqba_search(unit, sizeof unit, batch, sizeof batch, product, sizeof product, &t1, &t2, 0, 0), 0);
  EXPECT_STREQ(unit, "REACTOR1");
  EXPECT_STREQ(batch, "B0001");
  EXPECT_STREQ(product, "PVC");
  EXPECT_EQ(t1, 900000000);
  EXPECT_EQ(t2, 900003000);
  // Three string columns of the callers' lengths (masks trimmed), three
  // int32 time columns: the two times and the value.
  EXPECT_EQ(sentgrids()[0], std::string(1, '\0') + be32(6) + colhead(1, 12, 1) + cell("REACTOR1", 12) +
                                colhead(1, 16, 1) + cell("B*", 16) + colhead(1, 8, 1) + cell("", 8) + colhead(4, 4, 1) +
                                be32(900000000) + colhead(4, 4, 1) + be32(0) + colhead(4, 4, 1) + be32(0));

  for (int i = 2; i <= 25; ++i) {
    ASSERT_EQ(f.next(), 0) << i;
    EXPECT_EQ(std::string(f.batch), "B" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
    EXPECT_EQ(f.start, 900000000 + (i - 1) * 3600);
    EXPECT_EQ(server.received(25).size(), i <= 20 ? 1u : 2u) << i;
  }
  EXPECT_EQ(f.next(), -1);
  EXPECT_EQ(f.next(), -1);
  // The continuation is a grid without columns.
  EXPECT_EQ(sentgrids()[1], std::string(1, '\0') + be32(0));
}

TEST_F(Batch, SearchEdges) {
  // A last page of exactly 20: the 21st call asks again and finds nothing.
  Found f;
  char unit[12] = "REACTOR1", batch[16] = "", product[8] = "";
  int32_t t1 = 0, t2 = 0;
  ASSERT_EQ(vqba_search(unit, sizeof unit, batch, sizeof batch, product, sizeof product, &t1, &t2, 0, 20), 0);
  for (int i = 2; i <= 20; ++i) ASSERT_EQ(f.next(), 0) << i;
  EXPECT_EQ(f.next(), 1);
  EXPECT_EQ(server.received(25).size(), 2u);
  EXPECT_EQ(f.next(), -2);

  // Nothing found; masks longer than their length are cut at it.
  batch[0] = product[0] = '\0';
  t1 = t2 = 0;
  char none[12] = "NOSUCH";
  ASSERT_EQ(vqba_search(none, sizeof none, batch, sizeof batch, product, sizeof product, &t1, &t2, 0, 0), 1);
  char dryer[6] = {'D', 'R', 'Y', 'E', 'R', 'X'};
  ASSERT_EQ(vqba_search(dryer, 5, batch, sizeof batch, product, sizeof product, &t1, &t2, 0, 0), 0);
  EXPECT_STREQ(dryer, "DRYE");
  EXPECT_STREQ(batch, "D0001");

  // A batch text longer than the caller's buffer is cut.
  Guarded g;
  int32_t s = 0, e = 0;
  char u2[12] = "", p2[12] = "";
  ASSERT_EQ(vqba_search(u2, sizeof u2, g.bytes, 16, p2, sizeof p2, &s, &e, 1, 0), 0);
  EXPECT_STREQ(g.bytes, "D0002-XXXXXXXXX");
  EXPECT_TRUE(g.intact(16));
  EXPECT_EQ(s, 900200000);

  // A mask length below 1 is refused before anything is sent.
  server.clear();
  EXPECT_EQ(vqba_search(unit, 0, batch, sizeof batch, product, sizeof product, &t1, &t2, 0, 0), -285);
  EXPECT_EQ(vqba_search(unit, sizeof unit, batch, -1, product, sizeof product, &t1, &t2, 0, 0), -285);
  EXPECT_TRUE(server.received(25).empty());
}

TEST_F(Batch, SearchContinuationOnAnotherServerIsRefused) {
  Found f;
  char unit[12] = "REACTOR1", batch[16] = "", product[8] = "";
  int32_t t1 = 0, t2 = 0;
  ASSERT_EQ(vqba_search(unit, sizeof unit, batch, sizeof batch, product, sizeof product, &t1, &t2, 0, 0), 0);
  Testserver other{fixture()};
  ASSERT_TRUE(other.started());
  ASSERT_EQ(vqut_setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  EXPECT_EQ(f.next(), -3);
  EXPECT_TRUE(other.received(25).empty());
  ASSERT_EQ(vqut_setservernode(home().c_str()), 0);
  ASSERT_EQ(f.next(), 0);
  EXPECT_STREQ(f.batch, "B0002");
}

}  // namespace
