// The paged reply cursor against the loopback server: pages of one, two and
// many messages, statuses, and the damaged pages it must refuse.
#include "api/runtime/vqxreply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/vqvalue.h"
#include "tests/api/runtime/xprototest.h"

namespace {

using vqtest::Testserver;
using xprototest::le32;
using xprototest::Xproto;

// An xlists entry of n items for the test server.
std::string items(int n, const char* kind = "i32", int from = 0) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    const int k = from + i;
    std::string v =
        std::string(kind) == "str" ? "\"" + std::string(600 + k, 'a' + k % 26) + "\"" : std::to_string(k * 10);
    s += "[" + std::to_string(100 + k) + ", " + std::to_string(1000000000 + k) + ".5, \"" + kind + "\", " + v + "]";
  }
  return s + "]";
}

void setlist(Testserver& server, int type, const std::string& body) {
  server.set("{\"xlists\": {\"" + std::to_string(type) + "\": {" + body + "}}}");
}

int32_t intof(const VQptevent& e) {
  int32_t n = -1;
  VQvaluestatus st;
  EXPECT_EQ(e.value.getint32(n, st), 0);
  return n;
}

struct Cursor : Xproto {
  // Walks a cursor to its end; the items' int values, or the failure.
  int walk(VQxreply& x, int32_t* total, std::vector<int32_t>* values, std::vector<int32_t>* points,
           int32_t* statuses = nullptr, int32_t capacity = 0) {
    VQptevent item;
    int r = x.request(1, "q", 1, total, &item, statuses, capacity);
    while (r == 0) {
      values->push_back(intof(item));
      points->push_back(item.point);
      r = x.next(&item);
    }
    return r;
  }
};

TEST_F(Cursor, PagesOfOneTwoAndManyMessages) {
  struct Case {
    int type, count, pagesize;
    const char* kind;
  } cases[] = {
      {20, 0, 5, "i32"}, {20, 1, 5, "i32"},  {21, 7, 7, "i32"},
      {25, 8, 3, "i32"}, {20, 60, 4, "i32"}, {21, 30, 10, "str"},  // pages of several messages
      {29, 9, 2, "i32"},
  };
  for (const Case& c : cases) {
    setlist(server, c.type, "\"items\": " + items(c.count, c.kind) + ", \"pagesize\": " + std::to_string(c.pagesize));
    server.clear();
    VQxreply x(c.type);
    int32_t total = -1;
    std::vector<int32_t> values, points;
    VQptevent item;
    int r = x.request(1, "q", 1, &total, &item, nullptr, 0);
    while (r == 0) {
      points.push_back(item.point);
      if (std::string(c.kind) == "i32") {
        values.push_back(intof(item));
      } else {
        VQstring s;
        VQvaluestatus st;
        ASSERT_EQ(item.value.getstring(&s, st), 0);
        values.push_back(static_cast<int32_t>(s.length()));
      }
      double t = 0;
      ASSERT_EQ(item.time.getutc(t), 0);
      EXPECT_DOUBLE_EQ(t, 1000000000 + static_cast<double>(values.size() - 1) + 0.5);
      r = x.next(&item);
    }
    ASSERT_EQ(r, 100) << c.type << " " << c.count;
    EXPECT_EQ(total, c.count);
    ASSERT_EQ(static_cast<int>(values.size()), c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(values[i], std::string(c.kind) == "i32" ? i * 10 : 600 + i);
      // Point numbers come only with the point events of type 29.
      EXPECT_EQ(points[i], c.type == 29 ? 100 + i : 0);
    }
    // The first request and one code-24 page request per further page.
    const int pages = c.count == 0 ? 1 : (c.count + c.pagesize - 1) / c.pagesize;
    auto r24 = server.received(24);
    EXPECT_EQ(static_cast<int>(r24.size()), pages - 1 + (c.type == 29 ? 1 : 0)) << c.type << " " << c.count;
    for (int p = 1; p < pages; ++p) {
      const auto& req = r24[static_cast<size_t>(p - (c.type == 29 ? 0 : 1))];
      EXPECT_EQ(req.payload, le32(c.type) + le32(0) + le32(p));
    }
    // After the 100 the cursor stays empty.
    EXPECT_EQ(x.next(&item), 100);
  }
}

TEST_F(Cursor, StatusesOfANegativeTotal) {
  setlist(server, 20, "\"items\": " + items(3) + ", \"statuses\": [0, -11, 7]");
  VQxreply x(20);
  int32_t total = 0;
  std::vector<int32_t> values, points;
  int32_t statuses[3] = {99, 99, 99};
  ASSERT_EQ(walk(x, &total, &values, &points, statuses, 3), 100);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(values, (std::vector<int32_t>{0, 10, 20}));
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], -11);
  EXPECT_EQ(statuses[2], 7);

  // A smaller array takes what fits; the surplus is read and dropped.
  int32_t two[3] = {99, 99, 99};
  values.clear();
  ASSERT_EQ(walk(x, &total, &values, &points, two, 2), 100);
  EXPECT_EQ(values, (std::vector<int32_t>{0, 10, 20}));
  EXPECT_EQ(two[1], -11);
  EXPECT_EQ(two[2], 99);
  // No array at all.
  values.clear();
  ASSERT_EQ(walk(x, &total, &values, &points), 100);
  EXPECT_EQ(values.size(), 3u);
}

TEST_F(Cursor, DamagedPagesEndTheCursor) {
  std::vector<int32_t> values, points;
  int32_t total = 0;
  // A page count above the items sent: the read past the page's bytes fails.
  setlist(server, 20, "\"items\": " + items(3) + ", \"statuses\": [0, 0, 0, 0, 0], \"pagecount\": 5");
  {
    VQxreply x(20);
    EXPECT_EQ(walk(x, &total, &values, &points), -15000);
    EXPECT_EQ(values.size(), 3u);
    VQptevent item;
    EXPECT_EQ(x.next(&item), 100);  // reset after the failure
  }
  // An item of an unknown value type gives its read's status, not 0.
  values.clear();
  setlist(server, 21, R"("items": [[1, 5, "i32", 1], [2, 6, "badtype", 0], [3, 7, "i32", 3]])");
  {
    VQxreply x(21);
    EXPECT_EQ(walk(x, &total, &values, &points), -15017);
    EXPECT_EQ(values, (std::vector<int32_t>{1}));
  }
  // A continuation of another code in a long page.
  values.clear();
  setlist(server, 21, "\"items\": " + items(20, "str") + ", \"midcode\": 0");
  {
    VQxreply x(21);
    EXPECT_EQ(walk(x, &total, &values, &points), -995);
    EXPECT_TRUE(values.empty());
  }
  // A negative total the int32 cannot negate, and more statuses than bytes.
  server.fault(
      R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "08000000000000008000000000000000"})");
  {
    VQxreply x(20);
    VQptevent item;
    EXPECT_EQ(x.request(0, "q", 1, &total, &item, nullptr, 0), -995);
  }
  server.fault(
      R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "0c00000000000000fffffff00000000000000000"})");
  {
    VQxreply x(20);
    VQptevent item;
    EXPECT_EQ(x.request(0, "q", 1, &total, &item, nullptr, 0), -995);
  }
  // A total out is required.
  VQxreply x(20);
  VQptevent item;
  EXPECT_EQ(x.request(0, "q", 1, nullptr, &item, nullptr, 0), -993);
}

TEST_F(Cursor, APageWithoutItemsWhileItemsRemainIsRefused) {
  // The server claims 10 items but its second page has none.
  setlist(server, 20, "\"items\": " + items(3) + ", \"pagesize\": 3, \"statuses\": [0,0,0,0,0,0,0,0,0,0]");
  VQxreply x(20);
  int32_t total = 0;
  std::vector<int32_t> values, points;
  EXPECT_EQ(walk(x, &total, &values, &points), -995);
  EXPECT_EQ(total, 10);
  EXPECT_EQ(values.size(), 3u);
}

}  // namespace
