// Event sending and the typed puts against the loopback server: the
// extended request of a new server (stored by event type), the classic
// emulation of an old server and of a build-352 server, and the buffered
// path while buffering is active for the home node.
#include "api/functions/vqxsend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "api/functions/vqar.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "api/runtime/bufferhooks.h"
#include "buffering/vqfilebuf.h"
#include "buffering/vqmembuf.h"
#include "classes/vqtime.h"
#include "tests/api/functions/xtest.h"
#include "tests/support/vqtest.h"

namespace {

using xtest::Typed;

constexpr int32_t T0 = 946684800;  // 2000-01-01 00:00:00 UTC

VQtimestruct utcrecord(double seconds) {
  VQtimestruct ts{};
  ts.second = seconds;
  return ts;
}

VQptevent event(int32_t point, const VQvalue& v, double seconds = T0) {
  return VQptevent(v, VQtimestamp(seconds), point);
}

VQvalue real64(double x) { return VQvalue(x, vqgoodstatus); }

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The JSON list of one kind of stored event (the text between its key and
// the closing bracket).
std::string stored(vqtest::Testserver& server, const std::string& kind) {
  const std::string all = server.command("events");
  const size_t at = all.find("\"" + kind + "\": [");
  if (at == std::string::npos) return "";
  return all.substr(at, all.find("}]", at) - at);
}

TEST_F(Typed, SendeventsStoresEveryEventTypeByItsModeOnANewServer) {
  connect(xtest::newserver);
  struct Case {
    int32_t type;
    const char* kind;
  } cases[] = {{-2, "snapshot"}, {-1, "snapshot"}, {0, "snapshot"}, {1, "snapshot"}, {2, "snapshot"}, {3, "noreplace"},
               {4, "append"},    {5, "replace"},   {6, "replacex"}, {7, "remove"},   {8, "appendx"},  {9, "noreplace"}};
  double value = 1.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    value += 1.0;
    VQptevent e[2] = {event(1, real64(value)), event(99, real64(value))};
    int32_t statuses[2] = {7, 7};
    EXPECT_EQ(vqut_sendevents(2, c.type, e, statuses), 0);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], -1);  // an unknown point
    EXPECT_TRUE(has(stored(server, c.kind), "\"kind\": \"f64\", \"value\": " + std::to_string(value).substr(0, 3)))
        << server.command("events");
  }
  // Each request carried the event count and, for the put modes, the code.
  const auto requests = server.received(25);
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].payload.substr(0, 8), std::string("\x18\0\0\0\x02\0\0\0", 8));
  EXPECT_EQ(requests[5].payload.substr(0, 8), std::string("\x1c\0\0\0\x02\0\0\0", 8));
  EXPECT_EQ(requests[5].payload.substr(requests[5].payload.size() - 2), std::string("\0\0", 2));
  EXPECT_EQ(requests[10].payload.substr(requests[10].payload.size() - 2), std::string("\0\x05", 2));
  // A snapshot event is the point's snapshot afterwards.
  double d = 0;
  EXPECT_EQ(vqsn_getsnapshotx(1, &d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(d, 6.5);
}

TEST_F(Typed, SendeventsChecksItsArgumentsAndNeverReadsPastAShortReply) {
  connect(xtest::newserver);
  VQptevent e[3] = {event(1, real64(1.0)), event(2, real64(2.0)), event(6, real64(3.0))};
  int32_t statuses[3] = {7, 7, 7};
  EXPECT_EQ(vqut_sendevents(-1, 0, e, statuses), -993);
  EXPECT_EQ(vqut_sendevents(1, 0, nullptr, statuses), -10007);
  EXPECT_EQ(vqut_sendevents(1, 0, e, nullptr), -10007);
  EXPECT_EQ(server.received(25).size(), 0u);
  // A reply with one status for three events; a refusal of point 1.
  server.set(R"({"eventstatuses": 1, "eventrefusals": {"1": -11}})");
  EXPECT_EQ(vqut_sendevents(3, 0, e, statuses), 0);
  EXPECT_EQ(statuses[0], -11);
  EXPECT_EQ(statuses[1], -995);
  EXPECT_EQ(statuses[2], -995);
}

TEST_F(Typed, PutsnapshotsxBuildsEachItemFromTheFirstArrayThatHoldsItsValue) {
  connect(xtest::newserver);
  const int32_t points[3] = {1, 2, 99};
  const double doubles[3] = {1.25, 2.25, 3.25};
  const int32_t statuses[3] = {0, -248, 0};
  const int16_t flags[3] = {2, 0, 0};
  const VQtimestruct times[3] = {utcrecord(T0), utcrecord(T0), utcrecord(T0 + 5)};
  int32_t errors[3] = {7, 7, 7};
  EXPECT_EQ(vqsn_putsnapshotsx(3, points, doubles, nullptr, nullptr, nullptr, statuses, flags, times, errors), -30000);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(errors[1], 0);
  EXPECT_EQ(errors[2], -1);
  const std::string s = stored(server, "snapshot");
  EXPECT_TRUE(has(s,
                  "{\"point\": 1, \"time\": 946684800, \"kind\": \"f64\", \"value\": 1.25, \"status\": "
                  "{\"code\": 0, \"set\": 0, \"a\": false, \"q\": true"))
      << s;
  EXPECT_TRUE(has(s, "{\"point\": 2, \"time\": 946684800, \"kind\": \"vq2\", \"value\": [0.0, -248]")) << s;

  // Only statuses: every item a VQ2 of 0.0 with its status; strings of
  // their byte count or their length; integers.
  const int32_t only[2] = {0, 5};
  EXPECT_EQ(vqsn_putsnapshotsx(2, points, nullptr, nullptr, nullptr, nullptr, only, nullptr, times, nullptr), 0);
  char a[] = "abcdef", b[] = "xyz";
  char* const texts[2] = {a, b};
  const uint32_t counts[2] = {3, 0};
  EXPECT_EQ(vqsn_putsnapshotsx(2, points, nullptr, nullptr, texts, counts, nullptr, nullptr, times, nullptr), 0);
  const int32_t ints[2] = {-4, 9};
  EXPECT_EQ(vqsn_putsnapshotx(2, nullptr, &ints[0], nullptr, nullptr, nullptr, nullptr, &times[0]), 0);
  const std::string all = stored(server, "snapshot");
  EXPECT_TRUE(has(all, "\"point\": 1, \"time\": 946684800, \"kind\": \"vq2\", \"value\": [0.0, 0]")) << all;
  EXPECT_TRUE(has(all, "\"point\": 2, \"time\": 946684800, \"kind\": \"vq2\", \"value\": [0.0, 5]")) << all;
  EXPECT_TRUE(has(all, "\"kind\": \"str\", \"value\": \"abc\"")) << all;
  EXPECT_TRUE(has(all, "\"kind\": \"str\", \"value\": \"xyz\"")) << all;
  EXPECT_TRUE(has(all, "\"kind\": \"i32\", \"value\": -4")) << all;

  // The one-item form gives the item's own error; bad arguments.
  EXPECT_EQ(vqsn_putsnapshotx(99, &doubles[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(vqsn_putsnapshotsx(0, points, doubles, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            -993);
  EXPECT_EQ(vqsn_putsnapshotx(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -30200);
  EXPECT_EQ(vqar_putarcvaluex(1, 9, &doubles[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -983);
  EXPECT_EQ(vqar_putarcvaluesx(1, 2, points, doubles, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            -983);
  EXPECT_EQ(vqar_putarcvaluex(1, 6, &doubles[0], nullptr, nullptr, nullptr, nullptr, nullptr, &times[0]), 0);
  EXPECT_TRUE(has(stored(server, "replacex"), "\"point\": 1, \"time\": 946684800, \"kind\": \"f64\""));
}

TEST_F(Typed, RecordsOfTheRepeatedHourKeepTheirOwnTimes) {
  connect(xtest::newserver);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 2026-10-25 02:30 local happens twice: daylight time first.
  VQtimestruct t[2];
  for (VQtimestruct& r : t) {
    ASSERT_EQ(vqtm_settime(&r, 2026, 10, 25, 2, 30, 0.0), 0);
  }
  vqtm_setdst(&t[0], 1);
  vqtm_setdst(&t[1], 0);
  const int32_t points[2] = {1, 1};
  const double doubles[2] = {1.0, 2.0};
  ASSERT_EQ(vqsn_putsnapshotsx(2, points, doubles, nullptr, nullptr, nullptr, nullptr, nullptr, t, nullptr), 0);
  // Standard 02:30 comes an hour after daylight 02:30.
  const std::string s = stored(server, "snapshot");
  auto timeof = [&s](const std::string& value) {
    const size_t at = s.find("\"kind\": \"f64\", \"value\": " + value);
    const size_t t = s.rfind("\"time\": ", at);
    return at == std::string::npos || t == std::string::npos ? 0L : std::atol(s.c_str() + t + 8);
  };
  EXPECT_NE(timeof("1.0"), 0L) << s;
  EXPECT_EQ(timeof("2.0") - timeof("1.0"), 3600L) << s;
}

TEST_F(Typed, ABuild352ServerTakesArchiveModesClassicallyAndSnapshotsExtended) {
  connect(xtest::build352);
  const int32_t points[2] = {1, 1};
  const double doubles[2] = {4.0, 5.0};
  const VQtimestruct times[2] = {utcrecord(899990100), utcrecord(899990200)};
  int32_t errors[2] = {7, 7};
  EXPECT_EQ(vqar_putarcvaluesx(2, 6, points, doubles, nullptr, nullptr, nullptr, nullptr, nullptr, times, errors), 0);
  EXPECT_EQ(server.received(20).size(), 2u);
  EXPECT_EQ(server.received(25).size(), 0u);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(vqsn_putsnapshotsx(2, points, doubles, nullptr, nullptr, nullptr, nullptr, nullptr, times, errors), 0);
  EXPECT_EQ(server.received(25).size(), 1u);
}

// The classic emulation of an old server: what each event type and value
// becomes in the classic snapshot put.
TEST_F(Typed, AnOldServerGetsEachValueAsItsClassicFloatAndStatus) {
  connect(xtest::oldserver);
  struct Case {
    VQvalue value;
    int32_t status;  // the event's status afterwards
    float classicvalue;
    int32_t classicstatus;
  } cases[] = {
      {VQvalue(VQstring("ON"), vqgoodstatus), 0, 0.0f, 1},
      {VQvalue(VQstring("12.5"), vqgoodstatus), 0, 12.5f, 0},
      {VQvalue(VQstring("0x10"), vqgoodstatus), 0, 0.0f, 16},
      {VQvalue(VQstring("CLOSED"), vqgoodstatus), 0, 0.0f, -2},
      {VQvalue(int32_t(7), vqgoodstatus), 0, 0.0f, 7},
      // A negative integer travels as its float under -251, not as a state.
      {VQvalue(int32_t(-7), vqgoodstatus), 0, -7.0f, -251},
      {VQvalue(2.5f, VQvaluestatus(248)), 0, 0.0f, -248},
      {real64(3.5), 0, 3.5f, 0},
  };
  std::vector<VQptevent> events;
  for (const Case& c : cases) events.push_back(event(2, c.value, 899990000.0 + double(events.size())));
  std::vector<int32_t> statuses(events.size(), 7);
  EXPECT_EQ(vqut_sendevents(int32_t(events.size()), 0, events.data(), statuses.data()), 0);
  const auto puts = server.received(5);
  ASSERT_EQ(puts.size(), 1u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], cases[i].status);
    const std::string item = puts[0].payload.substr(4 + 16 * i, 16);
    int32_t st = 0;
    std::memcpy(&st, item.data() + 8, 4);
    EXPECT_EQ(st, cases[i].classicstatus);
  }
  // A word that is no state, and a value the classic put cannot carry:
  // not written, each with its own error.
  server.clear();
  VQptevent failing[3] = {event(2, VQvalue(VQstring("BOGUS"), vqgoodstatus)), event(2, VQvalue()),
                          event(2, real64(1.0))};
  int32_t st3[3] = {7, 7, 7};
  EXPECT_EQ(vqut_sendevents(3, 0, failing, st3), -30000);
  EXPECT_NE(st3[0], 0);
  EXPECT_EQ(st3[1], -15017);
  EXPECT_EQ(st3[2], 0);
  // Type 8 and types above it are refused, and a count of 0 fails.
  EXPECT_EQ(vqut_sendevents(1, 8, failing + 2, st3), -983);
  EXPECT_EQ(vqut_sendevents(1, 9, failing + 2, st3), -983);
  EXPECT_EQ(vqut_sendevents(0, 0, failing, st3), -30000);
  // Archive modes one by one: replace and remove.
  server.clear();
  VQptevent arc[2] = {event(1, real64(9.0), 899990100), event(1, real64(0.0), 899990200)};
  int32_t st2[2] = {7, 7};
  EXPECT_EQ(vqut_sendevents(1, 6, arc, st2), 0);
  EXPECT_EQ(vqut_sendevents(1, 7, arc + 1, st2 + 1), 0);
  EXPECT_EQ(server.received(20).size(), 2u);
  EXPECT_EQ(st2[0], 0);
  EXPECT_EQ(st2[1], 0);
}

// The buffer server's part: the shared buffers, connected to the home server.
struct Buffers {
  VQmembuf primary, secondary;
  VQfilebuf file;
  bool ok = false;
  Buffers() {
    (void)file.create(VQFILEBUFHEADER, "VQAPIFILEBUF", "VQAPINODEFILEMUTEX");  // the name comes next
    ok = primary.create(32768, "VQAPINODEBUFFER1MEM", "VQAPINODEBUF1MUTEX") == 0 &&
         secondary.create(32768, "VQAPINODEBUFFER2MEM", "VQAPINODEBUF2MUTEX") == 0 && file.isopen() &&
         file.setfilename("APIBUF.DAT") == 0;
  }
  std::vector<VQsrcptevent> taken() {
    std::vector<VQsrcptevent> out;
    VQsrcptevent e;
    while (primary.getevent(e) == 0) out.push_back(e);
    return out;
  }
};

// Buffered with the buffer server cut off from the home server: the
// version request cannot be answered, yet every type is buffered by its
// source, and the typed puts too.
TEST(SendeventsBuffered, EventsAreBufferedWithTheSourceOfTheirType) {
  xtest::useutc();
  vqtest::Testserver home(xtest::fixture());
  ASSERT_TRUE(home.started());
  vqtest::writeclientconfig(home.port(), 5, 3);
  vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqclient.ini"), "[APIBUFFER]\r\nBUFFERING=1\r\n");
  Buffers buffers;
  ASSERT_TRUE(buffers.ok);
  struct Case {
    int32_t type, source;
  } cases[] = {{-1, 2}, {0, 2}, {1, 5}, {2, 2}, {3, 3}, {5, 5}, {7, 7}, {8, 8}};
  for (const Case& c : cases) {
    VQptevent e = event(1, VQvalue(1.5f, vqgoodstatus));
    int32_t status = 7;
    EXPECT_EQ(vqut_sendevents(1, c.type, &e, &status), 0) << c.type;
    EXPECT_EQ(status, 0);
  }
  VQptevent e = event(1, VQvalue(1.5f, vqgoodstatus));
  int32_t status = 7;
  EXPECT_EQ(vqut_sendevents(1, 9, &e, &status), -983);
  EXPECT_EQ(vqut_sendevents(1, -2, &e, &status), -983);
  const double d = 2.5;
  EXPECT_EQ(vqar_putarcvaluex(4, 4, &d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(home.command("connections"), "0");
  const auto got = buffers.taken();
  ASSERT_EQ(got.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i].source, cases[i].source) << cases[i].type;
  EXPECT_EQ(got.back().source, 4);
  EXPECT_EQ(got.back().point, 4);
  EXPECT_EQ(got.back().value.type(), VQ_FLOAT64);
}

}  // namespace
