// The typed archive functions against the loopback server's archive of
// point 1 (tests/server/typed_fixture.json), on a new server and on the
// emulating generations.
#include "api/functions/vqarx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/functions/xtest.h"

namespace {

using xtest::Generation;
using xtest::Typed;
// Reads point 1's archive one value at a time and as lists, checking values, statuses, times and
// how many requests reach the server. The archive holds 10, 20, 40, a gap with status -248, 80 and
// 100 at 100-second steps from A0, and the expected results derive from these. Parameterized cases
// run once per server generation and must give the same answers on each. The plain Typed cases
// connect to one chosen server themselves, because they count its requests. Lists are mostly
// driven through List::walk, which starts a list and continues it until a nonzero result.
struct ArchiveX : xtest::TypedBoth {};

constexpr int32_t A0 = 899990000;  // first archive event of point 1

VQtimestruct at(int32_t vqtime) {
  VQtimestruct ts{};
  vqtm_setvqtime(&ts, vqtime, 0.0);
  return ts;
}

// The starting values differ from the expected results, so an output the call leaves untouched
// fails the check.
struct One {
  double d = -7;
  int32_t i = -7, status = -7;
  int16_t flags = -7;
  uint32_t count = 9;
};

// At A0 + 150, between 20 and 40, mode 1 gives the earlier value, mode 2 the later one, and mode 3
// interpolates: 20 + (40 - 20) * 50 / 100 = 30.
TEST_P(ArchiveX, GetArcvaluexReadsOneValueByRetrievalMode) {
  struct Case {
    int32_t mode, time, result, status;
    double d;
    int32_t valuetime;
  } cases[] = {
      {1, A0 + 150, 0, 0, 20.0, A0 + 100},   {2, A0 + 150, 0, 0, 40.0, A0 + 200}, {3, A0 + 150, 0, 0, 30.0, A0 + 150},
      {1, A0 + 350, 0, -248, 0.0, A0 + 300}, {1, A0 - 10000, -103, 0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "@" + std::to_string(c.time));
    One o;
    // The record goes in as the requested time and comes back as the time of the value: mode 1 at
    // A0 + 150 returns A0 + 100.
    VQtimestruct ts = at(c.time);
    EXPECT_EQ(vqar_getarcvaluex(1, c.mode, &o.d, &o.i, nullptr, &o.count, &o.status, &o.flags, &ts), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(xtest::utcof(ts), c.valuetime);
    EXPECT_EQ(o.flags, 0);
    // A value with an error status still succeeds as a call, so only its status, time and flags
    // are compared.
    if (c.status == 0) {
      EXPECT_EQ(o.d, c.d);
      EXPECT_EQ(o.i, static_cast<int32_t>(c.d));
      EXPECT_EQ(o.count, 0u);
    }
  }
  // Without a time: the value now, the last one archived.
  One o;
  VQtimestruct out{};
  EXPECT_EQ(vqar_getarcvaluex(1, 1, &o.d, &o.i, nullptr, nullptr, &o.status, &o.flags, nullptr), 0);
  EXPECT_EQ(o.d, 100.0);
  VQtimestruct ts = at(A0);
  EXPECT_EQ(vqar_getarcvaluex(99, 1, &o.d, &o.i, nullptr, nullptr, &o.status, &o.flags, &ts), -1);
  (void)out;
}

// Holds the variables a list call reads and writes. They must outlive the first call, since each
// continuation gets the same addresses.
struct List {
  int32_t count = 0;
  double d = 0;
  int32_t i = 0, status = 0;
  int16_t flags = 0;
  VQtimestruct start{}, end{};
  std::vector<VQtimestruct> times;
  struct Item {
    int32_t time, status;
    double d;
    bool operator==(const Item& o) const { return time == o.time && status == o.status && d == o.d; }
  };
  // Walks the list; the items, and the last result in *last.
  std::vector<Item> walk(int32_t mode, int32_t n, const char* filter, int* last, int32_t* total = nullptr) {
    // With VQAR_XTIMED the start argument points to an array of times, so times must hold at least
    // n entries. The total is saved right after the first call. Each item's time arrives in end,
    // which overwrites the range; set it again before reusing the List. A nonzero status stores
    // 0.0 as the value to keep comparisons exact.
    std::vector<Item> out;
    count = n;
    VQtimestruct* first = (mode & VQAR_XTIMED) ? times.data() : &start;
    int r =
        vqar_getarcvaluesfilterx(1, mode, &count, &d, &i, nullptr, nullptr, &status, &flags, first, &end, filter, 0);
    if (total) *total = count;
    // The cap of 100 items stops a list that never ends; *last is then 0 instead of the end code
    // 100.
    while (r == 0 && out.size() < 100) {
      out.push_back({static_cast<int32_t>(xtest::utcof(end)), status, status == 0 ? d : 0.0});
      r = vqar_getarcvaluesfilterx(1, mode, &count, &d, &i, nullptr, nullptr, &status, &flags, first, &end, filter, 1);
    }
    *last = r;
    return out;
  }
};

using Items = std::vector<List::Item>;

// Interpolation spreads count points over the range, both ends included: 5 points over 200 seconds
// lie 50 apart. For compressed lists count is a maximum, so asking for 10 yields the 6 archived
// entries. With VQAR_XMARK a removed run leaves one -255 entry at its first time: 10 and 20 both
// fail "> 30" and become a single mark at A0.
TEST_P(ArchiveX, GetArcvaluesfilterxGivesTheSameListsOnBothGenerations) {
  struct Case {
    const char* what;
    int32_t mode, count, start, end;
    const char* filter;
    Items want;
  } cases[] = {
      {"interpolated",
       VQAR_XINTERP,
       5,
       A0,
       A0 + 200,
       nullptr,
       {{A0, 0, 10}, {A0 + 50, 0, 15}, {A0 + 100, 0, 20}, {A0 + 150, 0, 30}, {A0 + 200, 0, 40}}},
      {"interpolated, end before start",
       VQAR_XINTERP,
       5,
       A0 + 200,
       A0,
       nullptr,
       {{A0 + 200, 0, 40}, {A0 + 150, 0, 30}, {A0 + 100, 0, 20}, {A0 + 50, 0, 15}, {A0, 0, 10}}},
      {"compressed",
       VQAR_XCOMP,
       10,
       A0,
       A0 + 500,
       nullptr,
       {{A0, 0, 10}, {A0 + 100, 0, 20}, {A0 + 200, 0, 40}, {A0 + 300, -248, 0}, {A0 + 400, 0, 80}, {A0 + 500, 0, 100}}},
      {"compressed, newest first",
       VQAR_XCOMP,
       3,
       A0 + 500,
       A0,
       nullptr,
       {{A0 + 500, 0, 100}, {A0 + 400, 0, 80}, {A0 + 300, -248, 0}}},
      {"compressed through a filter",
       VQAR_XCOMP,
       10,
       A0,
       A0 + 500,
       "> 30",
       {{A0 + 200, 0, 40}, {A0 + 400, 0, 80}, {A0 + 500, 0, 100}}},
      {"compressed, removed runs marked",
       VQAR_XCOMP | VQAR_XMARK,
       10,
       A0,
       A0 + 500,
       "> 30",
       {{A0, -255, 0}, {A0 + 200, 0, 40}, {A0 + 300, -255, 0}, {A0 + 400, 0, 80}, {A0 + 500, 0, 100}}},
      {"an empty filter is no filter", VQAR_XCOMP | VQAR_XMARK, 2, A0, A0 + 500, "", {{A0, 0, 10}, {A0 + 100, 0, 20}}},
      {"no data in the range", VQAR_XCOMP, 10, A0 - 1000, A0 - 500, nullptr, {{A0 - 1000, -248, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List l;
    l.start = at(c.start);
    l.end = at(c.end);
    int last = 0;
    int32_t total = 0;
    EXPECT_EQ(l.walk(c.mode, c.count, c.filter, &last, &total), c.want);
    EXPECT_EQ(total, static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(last, 100);
  }

  // Values at the caller's times.
  List l;
  // A0 + 250 lies before the gap at A0 + 300, so the result stays at 40 rather than being
  // interpolated.
  for (int32_t t : {A0 + 50, A0 + 250, A0 + 500}) l.times.push_back(at(t));
  int last = 0;
  EXPECT_EQ(l.walk(VQAR_XTIMED, 3, nullptr, &last), (Items{{A0 + 50, 0, 15}, {A0 + 250, 0, 40}, {A0 + 500, 0, 100}}));
  EXPECT_EQ(last, 100);
  // None of the list modes.
  l.start = at(A0);
  l.end = at(A0 + 100);
  EXPECT_TRUE(l.walk(0, 3, nullptr, &last).empty());
  EXPECT_EQ(last, -983);
}

TEST_P(ArchiveX, GetArcvaluesfilterxIteratesAndRefusesBadArguments) {
  List l;
  l.start = at(A0);
  l.end = at(A0 + 500);
  l.count = 3;
  auto call = [&](int32_t code, int32_t* count = nullptr, void* buf = nullptr, uint32_t* size = nullptr) {
    return vqar_getarcvaluesx(1, VQAR_XCOMP, count ? count : &l.count, &l.d, &l.i, buf, size, &l.status, &l.flags,
                              &l.start, &l.end, code);
  };
  // Called directly because the lambda replaces a null count with &l.count.
  EXPECT_EQ(vqar_getarcvaluesx(1, VQAR_XCOMP, nullptr, &l.d, &l.i, nullptr, nullptr, &l.status, &l.flags, &l.start,
                               &l.end, 0),
            -993);
  l.count = -1;
  EXPECT_EQ(call(0), -993);
  l.count = 3;
  char buf[4];
  EXPECT_EQ(call(0, nullptr, buf, nullptr), -992);
  // Both request kinds are checked, as the suite also runs on emulating servers.
  EXPECT_EQ(extendedrequests(), 0u);
  EXPECT_TRUE(server.received(15).empty());

  l.count = 3;
  ASSERT_EQ(call(0), 0);
  EXPECT_EQ(l.d, 10.0);
  EXPECT_EQ(l.i, 10);
  // Cleared to prove that code 2 delivers the 10 again; code 1 then moves on to 20.
  l.d = 0;
  ASSERT_EQ(call(2), 0);
  EXPECT_EQ(l.d, 10.0);
  ASSERT_EQ(call(1), 0);
  EXPECT_EQ(l.d, 20.0);
  EXPECT_EQ(l.count, 3);
  // An unknown code also ends the list: the third item was never delivered, yet codes 1 and 2 now
  // return 100.
  EXPECT_EQ(call(7), -982);
  EXPECT_EQ(call(1), 100);
  EXPECT_EQ(call(2), 100);
}

// The emulation's own rules: a single entry is both start and end; a first
// call with a count of 0 has nothing to deliver.
TEST_F(Typed, EmulatedListOfOneEntryTakesTheEndAsItsTime) {
  connect(xtest::oldserver);
  List l;
  l.start = at(A0);
  l.end = at(A0 + 150);
  int last = 0;
  EXPECT_EQ(l.walk(VQAR_XINTERP, 1, nullptr, &last), (Items{{A0 + 150, 0, 30}}));
  EXPECT_EQ(last, 100);
  EXPECT_TRUE(l.walk(VQAR_XINTERP, 0, nullptr, &last).empty());
  EXPECT_EQ(last, 100);
  // One request covers both walks, so the count of 0 sent nothing.
  EXPECT_TRUE(server.received(15).size() == 1);
}

// A major-3 server of build "352" serves a filter or the caller's times only
// by emulation; other lists go over the extended protocol.
TEST_F(Typed, Build352EmulatesFiltersAndTimedLists) {
  connect(xtest::build352);
  List l;
  l.start = at(A0);
  l.end = at(A0 + 500);
  int last = 0;
  EXPECT_EQ(l.walk(VQAR_XCOMP, 10, "> 90", &last), (Items{{A0 + 500, 0, 100}}));
  EXPECT_EQ(server.received(15).size(), 1u);
  EXPECT_EQ(extendedrequests(), 0u);
  l.times = {at(A0 + 100)};
  EXPECT_EQ(l.walk(VQAR_XTIMED, 1, nullptr, &last), (Items{{A0 + 100, 0, 20}}));
  EXPECT_EQ(extendedrequests(), 0u);
  // Earlier walks have overwritten l.end, but start is still A0 and a count of 1 asks for the
  // first entry alone.
  EXPECT_EQ(l.walk(VQAR_XCOMP, 1, nullptr, &last), (Items{{A0, 0, 10}}));
  EXPECT_EQ(server.received(25).size(), 1u);
}

// A time record that cannot be converted is refused before anything is sent.
TEST_F(Typed, ABadTimeRecordIsRefusedBeforeSending) {
  connect(xtest::newserver);
  One o;
  VQtimestruct bad{};
  bad.year = 2000;
  bad.month = 14;
  bad.day = 40;
  bad.zone = vqtm_setdst(nullptr, 0);
  // Only failure is required here, not a particular code.
  EXPECT_NE(vqar_getarcvaluex(1, 1, &o.d, &o.i, nullptr, nullptr, &o.status, &o.flags, &bad), 0);
  List l;
  l.start = bad;
  l.end = at(A0);
  int last = 0;
  EXPECT_TRUE(l.walk(VQAR_XINTERP, 3, nullptr, &last).empty());
  EXPECT_NE(last, 0);
  EXPECT_EQ(extendedrequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, ArchiveX, ::testing::Values(xtest::newserver, xtest::oldserver, xtest::build352),
                         [](const ::testing::TestParamInfo<Generation>& i) {
                           return std::string(xtest::name(i.param));
                         });

}  // namespace
