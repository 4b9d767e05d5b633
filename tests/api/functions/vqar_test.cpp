// The archive functions against the loopback test server, whose archive and
// computations are described in tests/server/README.md.
#include "api/functions/vqar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/runtime/apicomm.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

// The expected numbers below rest on five events of this point, 100 s apart from T0: 10, 20, 30, a
// state (value 0, status -3) and 50.
constexpr int32_t T0 = 900001000;  // first event of SINUSOID (point 1)
// OTHER reads as 1 over the times used here, and LONGSERIES has an event each minute from
// 900000000 with 0.25 times its index as value.
constexpr int32_t SINUSOID = 1, OTHER = 2, EMPTY = 3, LONGSERIES = 4;

// Builds the path from __FILE__, cutting at the last "/tests/", so the test needs the source tree
// in the place where it was compiled.
std::string fixture() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/tests/")) + "/tests/server/archive_fixture.json";
}

using vqtest::getle32;

// Each test gets a fixture, and so a server object, of its own. The client configuration is
// written after the start check because it needs the server's port.
struct Archive : ::testing::Test {
  Testserver server{fixture()};
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
  }
  // The data area of every code-15 request and its continuations, joined.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : server.received()) {
      if (r.code == 15) out.push_back(r.payload);
      // A continuation belongs to the request before it, so one element stands for one whole call
      // however many messages it took. A continuation with no request before it is ignored.
      if (r.code == 16 && !out.empty()) out.back() += r.payload;
    }
    return out;
  }
};

// The arrays of one read. n must be at least 1; with n = 1 both ends fall on the same element and
// the end time stays. Statuses start at 99 and values at -1, so elements a reply did not fill can
// be told apart.
struct Range {
  int32_t count;
  std::vector<int32_t> times, statuses;
  std::vector<float> values;
  Range(int32_t n, int32_t start, int32_t end) : count(n), times(n, 0), statuses(n, 99), values(n, -1.0f) {
    times[0] = start;
    times[n - 1] = end;
  }
  // Every time filled, evenly from the first to the last.
  Range& even() {
    // Range(3, T0, T0 + 200) becomes T0, T0 + 100, T0 + 200. The product is taken in 64 bits so
    // that wide ranges do not overflow, and a count of 1 is handled apart to avoid dividing by
    // zero.
    for (int32_t i = 0; i < count; ++i)
      times[i] = count == 1 ? times[0]
                            : times[0] + static_cast<int32_t>((int64_t(times[count - 1]) - times[0]) * i / (count - 1));
    return *this;
  }
};

TEST_F(Archive, ChecksRefuseBeforeAnyRequestInTheirOrder) {
  int32_t times[2] = {T0, T0 + 400}, statuses[2];
  float values[2], v2;
  int32_t count = 2, zero = 0, t = T0, end = T0 + 400;
  // Used together with a count of 0 below: getting -105 and not -121 shows that the start time is
  // checked before the count.
  int32_t early[2] = {0, T0};
  struct row {
    const char* what;
    int32_t result;
    int32_t expect;
  };
  // The calls run while this table is being built, and the loop after it only compares. zero
  // serves as a count in some rows and as a time in others, so the refused calls must leave it as
  // it is.
  const row rows[] = {
      {"compvalues count 0", vqar_compvalues(SINUSOID, &zero, times, values, statuses, 0), -121},
      {"compvalues start 0 before count", vqar_compvalues(SINUSOID, &zero, early, values, statuses, 0), -105},
      {"compvalues point 0", vqar_compvalues(0, &count, times, values, statuses, 0), -1},
      {"compvalues NULL count", vqar_compvalues(SINUSOID, nullptr, times, values, statuses, 0), -10007},
      {"compvaluesfil start 0", vqar_compvaluesfil(SINUSOID, &count, early, values, statuses, "> 1", 0, 1), -105},
      {"interpvalues count 0", vqar_interpvalues(SINUSOID, &zero, times, values, statuses), -121},
      {"interpvaluesfil start 0", vqar_interpvaluesfil(SINUSOID, &count, early, values, statuses, "> 1"), -105},
      {"timedvalues point -3", vqar_timedvalues(-3, &count, times, values, statuses, 0), -1},
      {"timedvaluesfil count 0", vqar_timedvaluesfil(SINUSOID, &zero, times, values, statuses, "> 1"), -121},
      {"plotvalues count 0", vqar_plotvalues(SINUSOID, 4, &zero, times, values, statuses), -121},
      {"panvalues time 0", vqar_panvalues(SINUSOID, &count, &zero), -105},
      {"panvalues point 0", vqar_panvalues(0, &count, &t), -1},
      {"value time 0", vqar_value(SINUSOID, &zero, 1, values, statuses), -105},
      {"value point 0", vqar_value(0, &t, 1, values, statuses), -1},
      {"summary code 7", vqar_summary(SINUSOID, &t, &end, values, &v2, 7), -120},
      {"summary code -1", vqar_summary(SINUSOID, &t, &end, values, &v2, -1), -120},
      {"summary point 0", vqar_summary(0, &t, &end, values, &v2, 1), -1},
      {"calculation count 0", vqar_calculation(&zero, times, values, statuses, "1"), -121},
      {"calculation start 0", vqar_calculation(&count, early, values, statuses, "1"), -105},
      {"calculation NULL expression", vqar_calculation(&count, times, values, statuses, nullptr), -10007},
      {"put point 0", vqar_putvalue(0, 1.0f, 0, T0, 0), -1},
  };
  for (const row& r : rows) EXPECT_EQ(r.result, r.expect) << r.what;
  // The expected codes alone would not show who refused; that the server received no read (15) and
  // no write (20) shows that the client did.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(server.received(20).empty());
}

TEST_F(Archive, ChecksThatThePartLeavesOutLetTheRequestGo) {
  // No time check in the interpolated and plot reads, no count check in pan:
  // the server answers these itself.
  Range r(3, 0, T0 + 400);
  EXPECT_EQ(vqar_interpvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data()), -105);
  int32_t zero = 0, t = T0 + 150;
  // A pan by 0 events succeeds and leaves the time alone, even though T0 + 150 lies between two
  // events.
  EXPECT_EQ(vqar_panvalues(SINUSOID, &zero, &t), 0);
  EXPECT_EQ(t, T0 + 150);
  int32_t res = 0, res2 = 0;
  EXPECT_EQ(vqar_timefilter(0, T0, "'SINUSOID' > 1", &res, &res2), -105);
  // All three calls reached the server, so the two -105 results above are its answers and not a
  // check in the client.
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(Archive, CompressedValuesOldestOrNewestFirst) {
  // Room for ten where the range holds five events: the count goes in as the room and comes back
  // as the number filled.
  Range r(10, T0, T0 + 400);
  ASSERT_EQ(vqar_compvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0), 0);
  ASSERT_EQ(r.count, 5);
  const int32_t times[5] = {T0, T0 + 100, T0 + 200, T0 + 300, T0 + 400};
  const float values[5] = {10.0f, 20.0f, 30.0f, 0.0f, 50.0f};
  const int32_t statuses[5] = {0, 0, 0, -3, 0};
  // The fourth event is a state: its value reads 0 and its status carries the -3.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.times[i], times[i]);
    EXPECT_EQ(r.values[i], values[i]);
    EXPECT_EQ(r.statuses[i], statuses[i]);
  }

  // With the last argument 1 and room for three, the newest three come back, from T0 + 400 down to
  // T0 + 200; the older two are left off.
  Range rev(3, T0, T0 + 400);
  ASSERT_EQ(vqar_compvalues(SINUSOID, &rev.count, rev.times.data(), rev.values.data(), rev.statuses.data(), 1), 0);
  ASSERT_EQ(rev.count, 3);
  EXPECT_EQ(rev.times[0], T0 + 400);
  EXPECT_EQ(rev.values[0], 50.0f);
  EXPECT_EQ(rev.times[2], T0 + 200);

  // This range lies strictly between the first two events, so there is nothing to return: -103,
  // and the count is set to 0.
  Range none(4, T0 + 1, T0 + 50);
  EXPECT_EQ(vqar_compvalues(SINUSOID, &none.count, none.times.data(), none.values.data(), none.statuses.data(), 0),
            -103);
  EXPECT_EQ(none.count, 0);

  // Request layout used from here on: type at 0, number of areas at 4, data length at 8, ten flag
  // bytes from 12, ten 4-byte offsets from 22, and the data from 62.
  auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(getle32(c[0], 0), 1);  // type
  // The direction travels as the request type and not as an argument: 1 for oldest first, 2 for
  // newest first.
  EXPECT_EQ(getle32(c[1], 0), 2);
  EXPECT_EQ(getle32(c[0], 4), 6);  // five arguments and the status
  // Point 4, count 4, three arrays of ten 4-byte items at 40 each, and the status 4: 132 bytes.
  EXPECT_EQ(getle32(c[0], 8), 4 + 4 + 3 * 40 + 4);
  const uint8_t flags[6] = {2, 1, 1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<uint8_t>(c[0][12 + i]), flags[i]) << i;
}

TEST_F(Archive, TimeRangeServerGetsTheShortFormAndAnswersTheSame) {
  // Set before the first call, because that call makes the connection from which the client learns
  // the version.
  server.set(R"({"version": "00010100"})");
  Range r(10, T0, T0 + 400);
  ASSERT_EQ(vqar_compvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0), 0);
  // Asked only after a read, when the connection exists and the server's version is known.
  ASSERT_TRUE(isarcrangeserver());
  ASSERT_EQ(r.count, 5);
  EXPECT_EQ(r.values[4], 50.0f);
  EXPECT_EQ(r.statuses[3], -3);

  // Count 1: the one time is its own range, and nothing past it is read.
  Range one(1, T0 + 100, T0 + 100);
  ASSERT_EQ(vqar_interpvalues(SINUSOID, &one.count, one.times.data(), one.values.data(), one.statuses.data()), 0);
  EXPECT_EQ(one.values[0], 20.0f);

  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  // The two ends of the range replace the three whole arrays, so the request has 20 data bytes
  // where the classic form above has 132.
  EXPECT_EQ(getle32(c[0], 8), 20);  // point, count, 8 bytes of range, status
  // The range follows the point and the count, hence 8 bytes into the data; its end comes 4 bytes
  // later.
  EXPECT_EQ(getle32(c[0], 62 + 8), T0);
  EXPECT_EQ(getle32(c[0], 62 + 12), T0 + 400);
  EXPECT_EQ(getle32(c[1], 62 + 8), T0 + 100);
  EXPECT_EQ(getle32(c[1], 62 + 12), T0 + 100);
}

TEST_F(Archive, LongReadsGoAndComeBackInSeveralMessages) {
  const int32_t n = 2500;  // 30,012 data bytes each way
  // Ends on event 2499, so the range holds exactly as many events as the arrays have room for.
  Range r(n, 900000000, 900000000 + 60 * (n - 1));
  ASSERT_EQ(vqar_compvalues(LONGSERIES, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0), 0);
  ASSERT_EQ(r.count, n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(r.times[i], 900000000 + 60 * i) << i;
    // Exact comparison is sound here: multiples of 0.25 up to 624.75 have exact float values.
    ASSERT_EQ(r.values[i], 0.25f * i) << i;
    ASSERT_EQ(r.statuses[i], 0) << i;
  }
  auto rec = server.received();
  size_t continuations = 0;
  for (const auto& m : rec) continuations += m.code == 16;
  // The header takes 62 of a message's 4092 bytes, leaving 4030 in the first. The other 25,982
  // need 6.35 further messages, so seven.
  EXPECT_EQ(continuations, 7u);  // 4030 + 7 x 4092 >= 30012

  // The same with the reply arriving in small pieces.
  server.fault(R"({"kind": "pieces", "codes": [16], "size": 1000, "gap": 0})");
  // Every time asked for lies half a minute after an event. With the step flag 1 the answer is the
  // event before it, so the values are again 0.25 times the index.
  Range p(n, 900000000 + 30, 900000000 + 30 + 60 * (n - 1));
  // A timed read asks for each time in the array, so all of them must be filled; the range reads
  // need just the two ends.
  p.even();
  ASSERT_EQ(vqar_timedvalues(LONGSERIES, &p.count, p.times.data(), p.values.data(), p.statuses.data(), 1), 0);
  for (int i = 0; i < n; ++i) ASSERT_EQ(p.values[i], 0.25f * i) << i;
}

TEST_F(Archive, EveryArrayReadComesBackOverSeveralMessages) {
  // 2500 items of LONGSERIES (one event a minute, value 0.25 x its index):
  // 30,000 bytes of reply, in eight messages, for each kind of array read,
  // from a classic server and from a time-range server.
  const int32_t n = 2500, start = 900000000;
  // A plain function pointer is enough for read because the lambdas capture nothing; the arrays
  // come in through the Range argument.
  struct row {
    const char* what;
    int32_t (*read)(Range&);
    float scale;  // of the series in the values read
  };
  const row rows[] = {
      {"compvaluesfil",
       [](Range& r) {
         return vqar_compvaluesfil(LONGSERIES, &r.count, r.times.data(), r.values.data(), r.statuses.data(), ">= 0", 0,
                                   1);
       },
       1.0f},
      {"interpvalues",
       [](Range& r) {
         return vqar_interpvalues(LONGSERIES, &r.count, r.times.data(), r.values.data(), r.statuses.data());
       },
       1.0f},
      {"interpvaluesfil",
       [](Range& r) {
         return vqar_interpvaluesfil(LONGSERIES, &r.count, r.times.data(), r.values.data(), r.statuses.data(), ">= 0");
       },
       1.0f},
      {"timedvaluesfil",
       [](Range& r) {
         return vqar_timedvaluesfil(LONGSERIES, &r.count, r.times.data(), r.values.data(), r.statuses.data(), ">= 0");
       },
       1.0f},
      {"plotvalues",
       [](Range& r) {
         return vqar_plotvalues(LONGSERIES, 1000, &r.count, r.times.data(), r.values.data(), r.statuses.data());
       },
       1.0f},
      {"calculation",
       [](Range& r) {
         return vqar_calculation(&r.count, r.times.data(), r.values.data(), r.statuses.data(), "'LONGSERIES' * 2");
       },
       2.0f},
  };
  for (const char* version : {"00011008", "00010100"}) {
    // The client keeps what it learned about the server for the length of a connection, so it must
    // connect again to see the new version.
    ASSERT_EQ(disconnectall(), 0);
    server.set(std::string(R"({"version": ")") + version + "\"}");
    for (const row& w : rows) {
      // Built anew for each read, as the one before has overwritten the count and the arrays.
      Range r(n, start, start + 60 * (n - 1));
      r.even();
      ASSERT_EQ(w.read(r), 0) << w.what << " " << version;
      // One item takes 12 bytes over the three arrays, so the first message holds at most 335. A
      // larger count proves that the reply went on into further messages.
      ASSERT_GT(r.count, 4030 / 12) << w.what << " " << version;
      for (int32_t i = 0; i < r.count; ++i) {
        // The index is worked out from the returned time, not from i, because a read may return
        // fewer items than asked. A time of start + 120 is event 2: 0.5, or 1.0 for the doubled
        // calculation.
        const int32_t t = r.times[i];
        ASSERT_EQ((t - start) % 60, 0) << w.what << " " << version << " " << i;
        ASSERT_EQ(r.values[i], w.scale * 0.25f * float((t - start) / 60)) << w.what << " " << version << " " << i;
        ASSERT_EQ(r.statuses[i], 0) << w.what << " " << version << " " << i;
      }
    }
    EXPECT_EQ(isarcrangeserver() != 0, std::string(version) == "00010100");
  }
}

TEST_F(Archive, InterpolatedTimedAndStepValues) {
  Range r(5, T0 + 50, T0 + 450);
  ASSERT_EQ(vqar_interpvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data()), 0);
  const int32_t times[5] = {T0 + 50, T0 + 150, T0 + 250, T0 + 350, T0 + 450};
  // Halfway between 10 and 20 gives 15, and between 20 and 30 gives 25. At T0 + 250 the next event
  // is a state, so 30 is held instead of sloping; T0 + 350 falls in the state, and T0 + 450 holds
  // the last value.
  const float values[5] = {15.0f, 25.0f, 30.0f, 0.0f, 50.0f};
  const int32_t statuses[5] = {0, 0, 0, -3, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.times[i], times[i]) << i;
    EXPECT_EQ(r.values[i], values[i]) << i;
    EXPECT_EQ(r.statuses[i], statuses[i]) << i;
  }

  int32_t count = 3;
  int32_t ts[3] = {T0 - 10, T0 + 50, T0 + 175};
  float vs[3];
  int32_t ss[3];
  // The call as a whole succeeds although one of its times has no value; that shows only in the
  // status of its item.
  ASSERT_EQ(vqar_timedvalues(SINUSOID, &count, ts, vs, ss, 0), 0);
  EXPECT_EQ(ss[0], -248);  // before the first event
  EXPECT_EQ(vs[1], 15.0f);
  // T0 + 175 is three quarters of the way from 20 to 30: 20 + 0.75 x 10 = 27.5.
  EXPECT_EQ(vs[2], 27.5f);
  ASSERT_EQ(vqar_timedvalues(SINUSOID, &count, ts, vs, ss, 1), 0);
  // The step read takes the event at or before the time, so T0 + 50 gives 10 and T0 + 175 gives
  // 20, without a slope.
  EXPECT_EQ(vs[1], 10.0f);  // the step value
  EXPECT_EQ(vs[2], 20.0f);
  auto c = calls();
  // The last argument of vqar_timedvalues selects the request type: 4 for sloped values, 5 for
  // steps.
  EXPECT_EQ(getle32(c[1], 0), 4);
  EXPECT_EQ(getle32(c[2], 0), 5);
}

TEST_F(Archive, FilteredReadsDropOrMarkWhatTheFilterRemoves) {
  Range dropped(10, T0, T0 + 400);
  ASSERT_EQ(vqar_compvaluesfil(SINUSOID, &dropped.count, dropped.times.data(), dropped.values.data(),
                               dropped.statuses.data(), "> 15", 0, 1),
            0);
  // 20, 30 and 50 pass the filter. The 10 fails it and the state does not pass either, so both are
  // missing from the result.
  ASSERT_EQ(dropped.count, 3);
  EXPECT_EQ(dropped.values[0], 20.0f);
  EXPECT_EQ(dropped.values[2], 50.0f);

  Range marked(10, T0, T0 + 400);
  ASSERT_EQ(vqar_compvaluesfil(SINUSOID, &marked.count, marked.times.data(), marked.values.data(),
                               marked.statuses.data(), "> 15", 1, 0),
            0);
  ASSERT_EQ(marked.count, 5);  // newest first, the state and the 10.0 marked
  // Newest first puts the state of T0 + 300 at index 1 and the 10 of T0 at index 4. Both keep
  // their places and times and get status -255.
  EXPECT_EQ(marked.statuses[1], -255);
  EXPECT_EQ(marked.times[4], T0);
  EXPECT_EQ(marked.statuses[4], -255);

  Range interp(3, T0, T0 + 200);
  ASSERT_EQ(vqar_interpvaluesfil(SINUSOID, &interp.count, interp.times.data(), interp.values.data(),
                                 interp.statuses.data(), "'OTHER' = 1 * value / 20"),
            0);
  // The three values give 0.5, 1 and 1.5 when divided by 20; OTHER is 1, so only the middle item
  // passes.
  EXPECT_EQ(interp.statuses[0], -255);
  EXPECT_EQ(interp.values[1], 20.0f);
  EXPECT_EQ(interp.statuses[2], -255);

  Range bad(3, T0, T0 + 200);
  bad.even();
  EXPECT_EQ(vqar_timedvaluesfil(SINUSOID, &bad.count, bad.times.data(), bad.values.data(), bad.statuses.data(),
                                "'NOSUCH' > 1"),
            -5);

  auto c = calls();
  // The read with the unknown point name counts here too: its -5 came from the server.
  ASSERT_EQ(c.size(), 4u);
  const int32_t types[4] = {7, 10, 11, 12};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(getle32(c[i], 0), types[i]) << i;
  // The expression goes without its NUL, as the last area but the status.
  const int32_t off5 = getle32(c[0], 22 + 4 * 5), off6 = getle32(c[0], 22 + 4 * 6);
  // The offsets of neighbouring areas differ by the length of the first, so 4 is exactly the
  // length of "> 15" with no terminator.
  EXPECT_EQ(off6 - off5, 4);
  EXPECT_EQ(c[0].substr(62 + off5, 4), "> 15");
}

TEST_F(Archive, SingleValuesPanAndPlot) {
  int32_t t = T0 + 150, status = 7;
  float v = 0;
  // Mode 1 finds the event at or before the time, mode 2 the one after it. The found event's time
  // is written into t, which is why t is set again before each call.
  ASSERT_EQ(vqar_value(SINUSOID, &t, 1, &v, &status), 0);
  EXPECT_EQ(t, T0 + 100);
  EXPECT_EQ(v, 20.0f);
  EXPECT_EQ(status, 0);
  t = T0 + 150;
  ASSERT_EQ(vqar_value(SINUSOID, &t, 2, &v, &status), 0);
  EXPECT_EQ(t, T0 + 200);
  // One second before the first event there is nothing at or before the time, so mode 1 gives
  // -103. The empty point gives the same code.
  t = T0 - 1;
  EXPECT_EQ(vqar_value(SINUSOID, &t, 1, &v, &status), -103);
  t = T0;
  EXPECT_EQ(vqar_value(EMPTY, &t, 2, &v, &status), -103);
  EXPECT_EQ(vqar_value(99, &t, 2, &v, &status), -1);

  // A negative count moves back in time: from T0 + 250 two events back are T0 + 200 and then T0 +
  // 100.
  int32_t count = -2;
  t = T0 + 250;
  ASSERT_EQ(vqar_panvalues(SINUSOID, &count, &t), 0);
  EXPECT_EQ(count, -2);
  EXPECT_EQ(t, T0 + 100);
  // Starts from the T0 + 100 the last call left in t. Only three events follow, so the count comes
  // back as 3 and the time stops at the last event.
  count = 9;
  ASSERT_EQ(vqar_panvalues(SINUSOID, &count, &t), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(t, T0 + 400);

  Range plot(10, T0, T0 + 400);
  ASSERT_EQ(vqar_plotvalues(SINUSOID, 2, &plot.count, plot.times.data(), plot.values.data(), plot.statuses.data()), 0);
  ASSERT_EQ(plot.count, 4);
  // Two intervals bring back four of the five events; the state at T0 + 300 is not among them.
  const int32_t times[4] = {T0, T0 + 100, T0 + 200, T0 + 400};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plot.times[i], times[i]) << i;
  EXPECT_EQ(vqar_plotvalues(SINUSOID, 0, &plot.count, plot.times.data(), plot.values.data(), plot.statuses.data()),
            -11048);
}

TEST_F(Archive, SummariesByCode) {
  // Worked from 400 s of values: the total is (10 + 20 + 30 + 50) x 100 / 86400, the mean 110 / 4
  // = 27.5, and the range 50 - 10 = 40. The deviation is the root of (306.25 + 56.25 + 6.25 +
  // 506.25) / 4 = 218.75, so 14.790. The state's 100 s are unknown, which leaves 80 percent.
  struct row {
    int32_t code;
    // Not simply the code plus 16: codes 5 and 6 go out as 22 and 23, so 21 is skipped.
    int32_t type;
    float value, value2;
  };
  // [T0, T0 + 500): 10, 20, 30 for 100 s each, a state, then 50 for 100 s.
  const row rows[] = {
      {0, 16, 11000.0f / 86400.0f, 80.0f},
      {1, 17, 10.0f, 80.0f},
      {2, 18, 50.0f, 80.0f},
      {3, 19, 14.7902f, 27.5f},
      {4, 20, 40.0f, 80.0f},
      {5, 22, 27.5f, 80.0f},
      {6, 23, 27.5f, 4.0f},
  };
  for (const row& r : rows) {
    // Set anew in each round because the call can write to both times.
    int32_t start = T0, end = T0 + 500;
    float v = 0, v2 = 0;
    ASSERT_EQ(vqar_summary(SINUSOID, &start, &end, &v, &v2, r.code), 0) << r.code;
    EXPECT_NEAR(v, r.value, 1e-3) << r.code;
    EXPECT_NEAR(v2, r.value2, 1e-3) << r.code;
    EXPECT_EQ(getle32(calls().back(), 0), r.type) << r.code;
  }
  int32_t start = T0, end = T0 + 500;
  float v, v2;
  // A point without events has no mean to give: the summary fails with -11057.
  EXPECT_EQ(vqar_summary(EMPTY, &start, &end, &v, &v2, 5), -11057);
}

// Summary code 6 by the server's protocol version. The fifth character is
// also the server's time mode; it does not count towards the minor number.
struct SummarySix : ::testing::TestWithParam<std::pair<const char*, int32_t>> {};

TEST_P(SummarySix, NeedsProtocolOneSeven) {
  const auto [version, expect] = GetParam();
  // This suite does not build on the Archive fixture, so it starts a server itself and can set the
  // version before any connection is made.
  Testserver s{fixture()};
  ASSERT_TRUE(s.started());
  s.set(std::string(R"({"version": ")") + version + "\"}");
  vqtest::writeclientconfig(s.port(), 5, 3);
  int32_t start = T0, end = T0 + 500;
  float v, v2;
  // The first request of the process: the version is known only after the
  // connection that this call makes itself.
  EXPECT_EQ(vqar_summary(SINUSOID, &start, &end, &v, &v2, 6), expect);
  // A refusal must come from the client: the connection is made, but no archive request follows
  // it.
  EXPECT_EQ(s.received(15).size(), expect == 0 ? 1u : 0u);
}

// "00010006" and "00011006" differ only in the fifth character and are both refused, while 7 and 8
// at the end pass with either. This shows that the fifth character plays no part in the
// comparison.
INSTANTIATE_TEST_SUITE_P(Versions, SummarySix,
                         ::testing::Values(std::make_pair("00010006", -120), std::make_pair("00011006", -120),
                                           std::make_pair("00010007", 0), std::make_pair("00011008", 0),
                                           std::make_pair("00011007", 0)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, int>>& i) {
                           // A generated test name may hold only letters, digits and underscores,
                           // so the version digits are simply put after a word.
                           return std::string("Protocol") + i.param.first;
                         });

TEST_F(Archive, CalculationAndTimeFilter) {
  Range r(3, T0, T0 + 200);
  ASSERT_EQ(vqar_calculation(&r.count, r.times.data(), r.values.data(), r.statuses.data(), "'SINUSOID' * 2 + 'OTHER'"),
            0);
  // Twice the value plus OTHER's 1: 10, 20 and 30 give 21, 41 and 61.
  EXPECT_EQ(r.values[0], 21.0f);
  EXPECT_EQ(r.values[1], 41.0f);
  EXPECT_EQ(r.values[2], 61.0f);

  int32_t on = 0, known = -1;
  ASSERT_EQ(vqar_timefilter(T0, T0 + 500, "'SINUSOID' > 15", &on, &known), 0);
  // The condition holds during 20, 30 and 50, for 100 s each. The second result leaves out the
  // state, where it can be neither true nor false: 400 of the 500 s.
  EXPECT_EQ(on, 300);
  EXPECT_EQ(known, 400);
  // The open parenthesis makes the expression invalid, and the result is the server's -817.
  EXPECT_EQ(vqar_timefilter(T0, T0 + 500, "'SINUSOID' > (", &on, &known), -817);

  auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(getle32(c[1], 0), 15);
  const std::string text = "'SINUSOID' > 15";
  // Two times of 4 bytes, the 15 characters of the text, and 12 bytes for two results and the
  // status: 35.
  EXPECT_EQ(getle32(c[1], 8), static_cast<int32_t>(4 + 4 + text.size() + 12));
  EXPECT_EQ(c[1].substr(62 + 8, text.size() + 1), text + std::string(1, '\0'));  // then the results, 0
  // The offset of position 3, the first result, is 8 + 15 = 23. It starts right behind the text,
  // with no byte for a terminator.
  EXPECT_EQ(getle32(c[1], 22 + 12), static_cast<int32_t>(8 + text.size()));
}

TEST_F(Archive, PutReplaceAndDeleteGoToTheServer) {
  // Later than every event of the point, so the first put meets no existing value.
  const int32_t t = T0 + 600;
  // The bytes checked below follow from the VAX format: exponent 128 + 6 = 134 and fraction bits
  // 0x76 make the word 0x4376, which goes out low byte first as 76 43.
  EXPECT_EQ(vqar_putvalue(SINUSOID, 61.5f, 0, t, 0), 0);
  EXPECT_EQ(vqar_putvalue(SINUSOID, 62.5f, 0, t, 0), -109);  // a value exists there
  EXPECT_EQ(vqar_putvalue(SINUSOID, 63.5f, 0, t, 1), 0);     // the flagged put replaces it
  int32_t at = t, status;
  float v;
  ASSERT_EQ(vqar_value(SINUSOID, &at, 1, &v, &status), 0);
  EXPECT_EQ(v, 63.5f);

  EXPECT_EQ(vqar_replacevalue(SINUSOID, t, 64.5f, -2), 0);
  at = t;
  ASSERT_EQ(vqar_value(SINUSOID, &at, 1, &v, &status), 0);
  EXPECT_EQ(status, -2);
  // One second past the event nothing is stored, and a replace does not create a value: -11075.
  EXPECT_EQ(vqar_replacevalue(SINUSOID, t + 1, 1.0f, 0), -11075);

  EXPECT_EQ(vqar_deletevalue(SINUSOID, t), 0);
  // The first delete has removed the event, so the second finds none.
  EXPECT_EQ(vqar_deletevalue(SINUSOID, t), -11073);
  // With the event gone, the read at the same time falls back to the last one before it, T0 + 400,
  // which confirms the delete.
  at = t;
  ASSERT_EQ(vqar_value(SINUSOID, &at, 1, &v, &status), 0);
  EXPECT_EQ(at, T0 + 400);

  // Seven writes for seven calls: the refused put, replace and delete were also sent, so their
  // errors are the server's.
  auto puts = server.received(20);
  ASSERT_EQ(puts.size(), 7u);
  // Operation by call: 0 for a put, 3 for a put with the replace flag, 1 for a replace, 2 for a
  // delete.
  const int32_t ops[7] = {0, 0, 3, 1, 1, 2, 2};
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(puts[i].payload.size(), 20u);
    EXPECT_EQ(getle32(puts[i].payload, 0), ops[i]) << i;
    EXPECT_EQ(getle32(puts[i].payload, 4), SINUSOID);
  }
  // The value travels as VAX: 61.5 = 0.9609375 x 2^6.
  EXPECT_EQ(vqtest::hex(puts[0].payload.substr(8, 4)),
            "7643"
            "0000");
  EXPECT_EQ(getle32(puts[5].payload, 8), 0);  // delete: no value
  EXPECT_EQ(getle32(puts[5].payload, 12), 0);
}

TEST_F(Archive, RepliesThatOverreachTheCallersAreasAreCutOrRefused) {
  // A reply claiming far more data for the times area than the caller has,
  // and a count of 98 for arrays of 2: only the caller's 8 bytes are
  // written, and the count given back is what the reply filled in every
  // array: none, as it left the values and statuses out.
  std::string head(62, '\0');
  auto put = [&](size_t at, int32_t v) { std::memcpy(&head[at], &v, 4); };
  std::string data;
  // Each 4-byte word holds its own index, so an offset tells what will be read there: 392 / 4 = 98
  // and 396 / 4 = 99.
  for (int32_t i = 0; i < 100; ++i) data += std::string(reinterpret_cast<const char*>(&i), 4);
  put(0, 1);
  put(4, 6);
  put(8, static_cast<int32_t>(data.size()));
  head[12 + 1] = 1;  // count at offset 392: 98
  put(22 + 4 * 1, 392);
  head[12 + 2] = 1;  // times at offset 0: 400 bytes offered
  head[12 + 5] = 1;  // status at offset 396
  put(22 + 4 * 5, 396);
  std::string reply = head + data;
  std::string frame(4, '\0');
  int16_t code = 0, len = static_cast<int16_t>(reply.size());
  std::memcpy(&frame[0], &code, 2);
  std::memcpy(&frame[2], &len, 2);
  server.fault(std::string(R"({"kind": "reply", "codes": [15], "count": 1, "raw": ")") + vqtest::hex(frame + reply) +
               "\"}");
  // guard lies directly behind the two times, so a third item written by the client would change
  // it.
  struct {
    int32_t times[2];
    int32_t guard;
  } out = {{T0, T0 + 400}, 0x5A5A5A5A};
  int32_t count = 2, statuses[2];
  float values[2];
  // 99 is the word at the status offset 396, handed back as the call's result.
  EXPECT_EQ(vqar_compvalues(SINUSOID, &count, out.times, values, statuses, 0), 99);
  EXPECT_EQ(out.times[0], 0);
  EXPECT_EQ(out.times[1], 1);
  EXPECT_EQ(out.guard, 0x5A5A5A5A);
  EXPECT_EQ(count, 0);
  // The call before set the count to 0, which would be refused before any request was sent.
  count = 2;

  // Offsets outside the reply's data are refused.
  out.times[0] = T0;
  // The data is only 400 bytes long, so offset 4000 points outside it. The patch changes no
  // length, and the frame built above can be used again.
  put(22 + 4 * 5, 4000);
  reply = head + data;
  server.fault(std::string(R"({"kind": "reply", "codes": [15], "count": 1, "raw": ")") + vqtest::hex(frame + reply) +
               "\"}");
  EXPECT_EQ(vqar_compvalues(SINUSOID, &count, out.times, values, statuses, 0), -10732);
  EXPECT_EQ(out.guard, 0x5A5A5A5A);
}

// A reply message of code 0 with this payload, as the raw bytes of a fault.
std::string rawreply(const std::string& payload) {
  std::string frame(4, '\0');
  // The length counts the payload without the 4 bytes of the frame; as a signed 16-bit number it
  // limits a payload to 32,767 bytes.
  const int16_t length = static_cast<int16_t>(payload.size());
  std::memcpy(&frame[2], &length, 2);
  return std::string(R"({"kind": "reply", "codes": [15], "count": 1, "raw": ")") + vqtest::hex(frame + payload) + "\"}";
}

TEST_F(Archive, RepliesThatFillLessThanAskedAreNoSuccess) {
  // The header alone (total 0, no area marked): no status, no values.
  const std::string empty(62, '\0');
  int32_t t = T0, status = 7, start = T0, end = T0 + 400, r1 = 5, r2 = 6;
  float v = -1.0f, v2 = -1.0f;
  // read gets a place for the count and returns the call's result. std::function is needed because
  // some of the lambdas capture the variables above.
  struct Case {
    const char* what;
    bool array;  // an array read, which gives back a count
    std::function<int32_t(int32_t*)> read;
  } cases[] = {
      {"compvalues", true,
       [](int32_t* n) {
         Range r(10, T0, T0 + 400);
         int32_t x = vqar_compvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0);
         *n = r.count;
         return x;
       }},
      {"interpvaluesfil", true,
       [](int32_t* n) {
         Range r(10, T0, T0 + 400);
         int32_t x = vqar_interpvaluesfil(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), "1");
         *n = r.count;
         return x;
       }},
      {"plotvalues", true,
       [](int32_t* n) {
         Range r(10, T0, T0 + 400);
         int32_t x = vqar_plotvalues(SINUSOID, 2, &r.count, r.times.data(), r.values.data(), r.statuses.data());
         *n = r.count;
         return x;
       }},
      {"calculation", true,
       [](int32_t* n) {
         Range r(10, T0, T0 + 400);
         int32_t x = vqar_calculation(&r.count, r.times.data(), r.values.data(), r.statuses.data(), "1");
         *n = r.count;
         return x;
       }},
      {"value", false, [&](int32_t*) { return vqar_value(SINUSOID, &t, 1, &v, &status); }},
      {"panvalues", false,
       [&](int32_t* n) {
         *n = 4;
         return vqar_panvalues(SINUSOID, n, &t);
       }},
      {"summary", false, [&](int32_t*) { return vqar_summary(SINUSOID, &start, &end, &v, &v2, 0); }},
      {"timefilter", false, [&](int32_t*) { return vqar_timefilter(T0, T0 + 400, "1", &r1, &r2); }},
  };
  for (const Case& c : cases) {
    // The fault applies to one reply only, so it is set again for each case.
    server.fault(rawreply(empty));
    int32_t n = 0;
    EXPECT_EQ(c.read(&n), -10732) << c.what;
    // An array read gives back the count of values the reply filled.
    if (c.array) {
      EXPECT_EQ(n, 0) << c.what;
    }
  }

  // A status of 0 and a count of 5, but the reply carries no values.
  std::string head(62, '\0');
  auto put = [&](size_t at, int32_t x) { std::memcpy(&head[at], &x, 4); };
  // Eight data bytes in all: the count 5 at offset 0 and the status 0 at offset 4. The times,
  // values and statuses are not flagged.
  put(8, 8);
  head[12 + 1] = 1;  // count at offset 0
  put(22 + 4 * 1, 0);
  head[12 + 5] = 1;  // status at offset 4
  put(22 + 4 * 5, 4);
  std::string data(8, '\0');
  const int32_t five = 5;
  std::memcpy(&data[0], &five, 4);
  server.fault(rawreply(head + data));
  Range r(10, T0, T0 + 400);
  EXPECT_EQ(vqar_compvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0), -10732);
  // The reply's own 5 must not be given back, because no array was filled to match it.
  EXPECT_EQ(r.count, 0);
  // A sound reply after these is read as before.
  Range ok(10, T0, T0 + 400);
  // Also shows that the refused replies left the client able to go on with its next request.
  EXPECT_EQ(vqar_compvalues(SINUSOID, &ok.count, ok.times.data(), ok.values.data(), ok.statuses.data(), 0), 0);
  EXPECT_EQ(ok.count, 5);
}

TEST_F(Archive, RefusalsAndLostConnections) {
  server.fault(R"({"kind": "reply", "codes": [15], "count": 1, "status": -994})");
  // Serves both refusals in turn; each checks that the error comes back unchanged as the result.
  Range r(4, T0, T0 + 400);
  EXPECT_EQ(vqar_compvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0), -994);
  // Reply code -1: the error is the int32 the reply carries.
  const int16_t code = -1, length = 4;
  const int32_t error = -11049;
  std::string minusone(8, '\0');
  std::memcpy(&minusone[0], &code, 2);
  std::memcpy(&minusone[2], &length, 2);
  std::memcpy(&minusone[4], &error, 4);
  server.fault(std::string(R"({"kind": "reply", "codes": [15], "count": 1, "raw": ")") + vqtest::hex(minusone) + "\"}");
  EXPECT_EQ(vqar_compvalues(SINUSOID, &r.count, r.times.data(), r.values.data(), r.statuses.data(), 0), -11049);

  server.fault(R"({"kind": "closemid", "codes": [16], "count": 1, "after": 100})");
  // 2000 items make 24,000 bytes, far more than the first message holds, so continuations with
  // code 16 are needed and the fault can strike.
  Range big(2000, 900000000, 900000000 + 60 * 1999);
  // A broken connection gives the positive result 2, not a negative error code, and the client
  // counts as disconnected afterwards.
  EXPECT_EQ(vqar_compvalues(LONGSERIES, &big.count, big.times.data(), big.values.data(), big.statuses.data(), 0), 2);
  EXPECT_FALSE(isconnected());
}

}  // namespace

namespace {

// The unflag fault of the test server: the next archive reply gives these
// positions flag byte 0 though it carries their data.
std::string unflag(const char* positions) {
  return std::string(R"({"kind": "unflag", "codes": [15], "count": 1, "positions": [)") + positions + "]}";
}

TEST_F(Archive, RepliesThatLeaveInOutAreasUntouchedAreSuccesses) {
  // Each reader once with the whole reply, then with a reply that flags
  // only its pure outputs: the outputs arrive as before, the in/out areas
  // keep what the caller gave. Then a reply that flags none of the pure
  // outputs: no success.
  struct Read {
    int32_t in[2];  // the in/out areas as the caller gives them
    // Start values that a good reply does not produce here, so an output left unwritten shows up
    // in the comparison.
    float value = -1.0f, value2 = -1.0f;
    int32_t status = 99, r1 = -7, r2 = -7;
  };
  // Positions count the areas of a request from 0, as in the flag bytes; they are written as text
  // because they go straight into the fault's list.
  struct Case {
    const char* what;
    const char* inouts;   // positions of the in/out areas
    const char* outputs;  // positions of the pure outputs
    Read given;
    std::function<int32_t(Read&)> read;
  } cases[] = {
      {"value",
       "1",
       "3,4",
       {{T0 + 150, 0}},
       [](Read& r) { return vqar_value(SINUSOID, &r.in[0], 1, &r.value, &r.status); }},
      {"panvalues", "1,2", "", {{2, T0}}, [](Read& r) { return vqar_panvalues(SINUSOID, &r.in[0], &r.in[1]); }},
      {"summary",
       "1,2",
       "3,4",
       {{T0, T0 + 400}},
       [](Read& r) { return vqar_summary(SINUSOID, &r.in[0], &r.in[1], &r.value, &r.value2, 2); }},
      {"timefilter",
       "",
       "3,4",
       {{0, 0}},
       [](Read& r) { return vqar_timefilter(T0, T0 + 400, "'SINUSOID' > 15", &r.r1, &r.r2); }},
  };
  for (Case& c : cases) {
    // Works on a copy of given, so that each of the three rounds starts from the same input.
    Read whole = c.given;
    ASSERT_EQ(c.read(whole), 0) << c.what;
    server.fault(unflag(c.inouts));
    Read outs = c.given;
    ASSERT_EQ(c.read(outs), 0) << c.what;
    EXPECT_EQ(outs.in[0], c.given.in[0]) << c.what;
    EXPECT_EQ(outs.in[1], c.given.in[1]) << c.what;
    // The same comparisons serve all four readers: a field that a reader does not use keeps its
    // start value in both copies.
    EXPECT_EQ(outs.value, whole.value) << c.what;
    EXPECT_EQ(outs.value2, whole.value2) << c.what;
    EXPECT_EQ(outs.status, whole.status) << c.what;
    EXPECT_EQ(outs.r1, whole.r1) << c.what;
    EXPECT_EQ(outs.r2, whole.r2) << c.what;
    // The pan has in/out areas only, so there is no pure output whose loss could be tested.
    if (*c.outputs != '\0') {
      server.fault(unflag(c.outputs));
      Read none = c.given;
      EXPECT_EQ(c.read(none), -10732) << c.what;
    }
  }
  // The whole replies did move the in/out areas: the value's time is the
  // event's, the pan's count and time are the server's.
  Read r;
  r.in[0] = T0 + 150;
  ASSERT_EQ(vqar_value(SINUSOID, &r.in[0], 1, &r.value, &r.status), 0);
  EXPECT_EQ(r.in[0], T0 + 100);
  EXPECT_EQ(r.value, 20.0f);
  // Two events forward from T0 lead to T0 + 200, so the time does change when the reply flags it.
  int32_t count = 2, t = T0;
  ASSERT_EQ(vqar_panvalues(SINUSOID, &count, &t), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(t, T0 + 200);
}

}  // namespace
