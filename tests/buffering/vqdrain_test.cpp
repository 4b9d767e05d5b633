#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqdrain.h"
#include "buffering/vqsendblock.h"
#include "platform/clock.h"
#include "tests/buffering/bufsupport.h"
#include "tests/classes/vqtimetest.h"

namespace {

// What the fake server took, call by call.
struct fakeserver {
  int32_t major = 2;
  std::vector<std::vector<int32_t>> snapcalls;  // points per putsnapshots call
  std::vector<int32_t> arcpoints;
  std::vector<std::pair<int32_t, std::vector<int32_t>>> eventcalls;  // type, points
  int32_t failsnapat = -1;                                           // item index answered with a system error (> 0)
  int32_t snapresult = 0;                                            // result of the whole call
  int32_t arcfailpoint = -1;                                         // point whose archive put loses the connection
  int32_t disconnects = 0;
};
fakeserver fake;

int32_t putsnapshots(const int32_t* points, const float*, const int32_t*, int32_t*, int32_t* errors, int32_t count) {
  fake.snapcalls.emplace_back(points, points + count);
  if (fake.snapresult != 0) return fake.snapresult;  // entries left as they were
  for (int32_t i = 0; i < count; ++i) errors[i] = i == fake.failsnapat ? 10054 : 0;
  return 0;
}
int32_t putvalue(int32_t point, float, int32_t, int32_t, int32_t) {
  if (point == fake.arcfailpoint) return 2;
  fake.arcpoints.push_back(point);
  return 0;
}
int32_t sendevents(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses) {
  std::vector<int32_t> pts;
  for (int32_t i = 0; i < count; ++i) {
    pts.push_back(events[i].point);
    statuses[i] = 0;
  }
  fake.eventcalls.emplace_back(type, pts);
  return 0;
}
int32_t serverversion() { return fake.major; }
int32_t disconnect() {
  ++fake.disconnects;
  return 0;
}

void install() {
  VQdeliveryapi api;
  api.putsnapshots = putsnapshots;
  api.putvalue = putvalue;
  api.sendevents = sendevents;
  api.serverversion = serverversion;
  api.disconnect = disconnect;
  setdeliveryapi(api);
}

VQsrcptevent vq2event(int32_t point, int16_t source) {
  VQvalue v;
  EXPECT_EQ(v.setvq2(static_cast<float>(point), 0), 0);
  return VQsrcptevent(v, VQtimestamp(1.0e9), point, source);
}

void fill(VQsendblock& b, const std::vector<std::pair<int32_t, int16_t>>& events) {
  for (size_t i = 0; i < events.size(); ++i)
    ASSERT_EQ(b.add(vq2event(events[i].first, events[i].second), static_cast<int32_t>(i)), 0);
}

std::vector<int32_t> blockpoints(const VQsendblock& b) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < b.count(); ++i) out.push_back(b.at(i)->point);
  return out;
}

TEST(VQdrainSend, NewServerSendsSnapshotsAsOneEventCallOfType0) {
  install();
  fake.major = 3;
  VQdrain b(getapibuffer());
  for (int32_t i = 0; i < VQsendblock::capacity; ++i) ASSERT_EQ(b.block().add(vq2event(i + 1, 0), i), 0);
  EXPECT_EQ(b.sendblock(), 0);
  ASSERT_EQ(fake.eventcalls.size(), 1u);
  EXPECT_EQ(fake.eventcalls[0].first, 0);
  EXPECT_EQ(fake.eventcalls[0].second.size(), 160u);
  EXPECT_TRUE(fake.snapcalls.empty());
}

TEST(VQdrainSend, OldServerArchiveFirstThenSnapshotsThenEventsByType) {
  install();
  VQdrain b(getapibuffer());
  fill(b.block(), {{1, 1}, {2, 0}, {3, 5}, {4, 1}, {5, 0}});
  EXPECT_EQ(b.sendblock(), 0);
  EXPECT_EQ(fake.arcpoints, (std::vector<int32_t>{1, 4}));
  ASSERT_EQ(fake.snapcalls.size(), 1u);
  EXPECT_EQ(fake.snapcalls[0], (std::vector<int32_t>{2, 5}));
  ASSERT_EQ(fake.eventcalls.size(), 1u);
  EXPECT_EQ(fake.eventcalls[0].first, 5);
}

// A system error for the 40th snapshot: the 39 delivered before it and the
// archive write already made leave the block; the failed one and the events
// not yet sent stay, in order, for the resend after the reconnection.
TEST(VQdrainSend, SystemErrorOfOneItemKeepsExactlyTheUndelivered) {
  install();
  fake.failsnapat = 39;
  VQdrain b(getapibuffer());
  std::vector<std::pair<int32_t, int16_t>> events{{1000, 1}};
  for (int32_t i = 0; i < 60; ++i) events.push_back({i + 1, 0});
  events.push_back({2000, 5});
  fill(b.block(), events);
  EXPECT_EQ(b.sendblock(), -166);
  EXPECT_EQ(fake.disconnects, 1);
  EXPECT_EQ(blockpoints(b.block()), (std::vector<int32_t>{40, 2000}));
}

// An archive put that loses the connection keeps it and everything after.
TEST(VQdrainSend, LostConnectionOnAnArchivePutKeepsTheRest) {
  install();
  fake.arcfailpoint = 3;
  VQdrain b(getapibuffer());
  fill(b.block(), {{1, 1}, {2, 0}, {3, 1}, {4, 1}});
  EXPECT_EQ(b.sendblock(), -166);
  EXPECT_EQ(fake.arcpoints, (std::vector<int32_t>{1}));
  EXPECT_EQ(blockpoints(b.block()), (std::vector<int32_t>{2, 3, 4}));
}

// A call refused with a code of the events' own (not a system error) is
// logged per point and not retried: nothing is left to block the drain.
TEST(VQdrainSend, RefusedCallIsNotRetriedForEver) {
  install();
  fake.snapresult = -983;
  VQdrain b(getapibuffer());
  fill(b.block(), {{1, 0}, {2, 0}});
  EXPECT_NE(b.sendblock(), -166);
  for (int32_t i = 0; i < b.block().count(); ++i) EXPECT_TRUE(b.block().delivered(i));
}

TEST(VQdrainSend, ThrottleLogsAHundredThenEveryThousandth) {
  VQdrain b(getapibuffer());
  int disconnect = 0;
  for (int i = 0; i < 1000; ++i) disconnect += b.throttle(-10401, "x", true) ? 1 : 0;
  EXPECT_EQ(disconnect, 900);  // past the 100th, -10401 asks for a disconnect
  EXPECT_FALSE(b.throttle(-5, "y", true));
  EXPECT_FALSE(b.throttle(-5, "y", false));
}

// What one delivery call of the scripted server answers: the call's result
// and its one item's entry (unfilled: left as the drain set it).
struct answer {
  int32_t result;
  int32_t item;
};
constexpr int32_t unfilledentry = 1 << 30;
std::deque<answer> script;

answer nextanswer() {
  const answer a = script.empty() ? answer{0, 0} : script.front();
  if (!script.empty()) script.pop_front();
  return a;
}
int32_t scriptedsnapshots(const int32_t*, const float*, const int32_t*, int32_t*, int32_t* errors, int32_t n) {
  const answer a = nextanswer();
  for (int32_t i = 0; i < n && a.item != unfilledentry; ++i) errors[i] = a.item;
  return a.result;
}
int32_t scriptedevents(int32_t n, int32_t, const VQptevent*, int32_t* errors) {
  const answer a = nextanswer();
  for (int32_t i = 0; i < n && a.item != unfilledentry; ++i) errors[i] = a.item;
  return a.result;
}
int32_t scriptedvalue(int32_t, float, int32_t, int32_t, int32_t) { return nextanswer().result; }

// The drain's lines in the message log, from the first "APIBUFFER:" of each.
std::vector<std::string> drainlines() {
  std::vector<std::string> out;
  std::istringstream in(buftest::messagelog());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t at = line.find("APIBUFFER:");
    if (at != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

// Each form of delivery logs its own words: a point's failure and its
// clearing, a whole call's system failure and its clearing, and a point's
// system failure that drops the connection. One event of point 7 per block.
TEST(VQdrainSend, EachFormLogsItsOwnWords) {
  (void)buftest::makehome();
  const VQtimestamp at(1.0e9);
  const std::string t = std::to_string(at.getvqtime(nullptr, false));
  const std::string own = VQbufbase::codetext(-5);
  const struct {
    const char* form;
    int32_t major;
    int16_t source;
    std::vector<answer> answers;
    std::vector<std::string> lines;
  } forms[] = {
      {"snapshots",
       2,
       0,
       {{-5, -5}, {0, 0}, {10054, unfilledentry}, {0, 0}, {0, 10054}},
       {"APIBUFFER: putsnapshots (point 7, t=" + t + ", stat=0) " + own,
        "APIBUFFER: putsnapshots error cleared for point number 7", "APIBUFFER: putsnapshots system error 10054",
        "APIBUFFER: putsnapshots system error cleared.",
        "APIBUFFER: putsnapshots system error 10054 for point number 7.  Explicitly disconnecting."}},
      {"events",
       3,
       5,
       {{-5, -5}, {0, 0}, {10054, unfilledentry}, {0, 0}, {0, 10054}},
       {"APIBUFFER: putevents (point 7, stat=0, t=1000000000.000) " + own,
        "APIBUFFER: putevent error cleared for point number 7", "APIBUFFER: putevents system error 10054",
        "APIBUFFER: putevent system error cleared.",
        "APIBUFFER: putevent system error 10054 for point number 7.  Explicitly disconnecting."}},
      {"archive",
       2,
       1,
       {{-5, 0}, {0, 0}, {2, 0}, {0, 0}},
       {"APIBUFFER: putvalue (point 7, t=" + t + ", stat=0) " + VQbufbase::codetext(-5, "vqar_putval"),
        "APIBUFFER: putvalue error cleared for point number 7", "APIBUFFER: putvalue system error 2"}},
  };
  for (const auto& f : forms) {
    fake.major = f.major;
    install();
    VQdeliveryapi api = deliveryapi();
    api.putsnapshots = scriptedsnapshots;
    api.sendevents = scriptedevents;
    api.putvalue = scriptedvalue;
    setdeliveryapi(api);
    const size_t before = drainlines().size();
    VQdrain d(getapibuffer());
    ASSERT_TRUE(d.makepointerrors(101));
    script.assign(f.answers.begin(), f.answers.end());
    while (!script.empty()) {
      VQvalue v;
      ASSERT_EQ(v.setvq2(7.0f, 0), 0);
      d.block().clear();
      ASSERT_EQ(d.block().add(VQsrcptevent(v, at, 7, f.source), 0), 0);
      (void)d.sendblock();
    }
    const std::vector<std::string> all = drainlines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), f.lines)
        << f.form;
  }
}

// An event call whose points fail with -10401 past the 100th repeat stops
// logging them and drops the connection.
TEST(VQdrainSend, EventCallGivesUpPastAHundredRepeatedFailures) {
  (void)buftest::makehome();
  install();
  fake.major = 3;
  VQdeliveryapi api = deliveryapi();
  api.sendevents = [](int32_t n, int32_t, const VQptevent*, int32_t* errors) -> int32_t {
    for (int32_t i = 0; i < n; ++i) errors[i] = -10401;
    return -10401;
  };
  setdeliveryapi(api);
  VQdrain d(getapibuffer());
  ASSERT_TRUE(d.makepointerrors(101));
  for (int32_t i = 0; i < 120; ++i) ASSERT_EQ(d.block().add(vq2event(i + 1, 5), i), 0);
  EXPECT_EQ(d.sendblock(), -166);
  EXPECT_EQ(fake.disconnects, 1);
  const std::vector<std::string> lines = drainlines();
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[100], "APIBUFFER: Last message occured 100 times.  Every 1000th will be printed");
  EXPECT_EQ(lines[101], "APIBUFFER: putevent system error for over 100 points.  Explicitly disconnecting.");
  // Each point's own failure settles its event: none is sent again.
  EXPECT_EQ(d.block().count(), 0);
}

// An event that cannot be sent is logged and settled on its own, and the
// events beside it are delivered: a source no call carries, and a value an
// archive write cannot carry.
TEST(VQdrainSend, EventsThatCannotBeSentAreLoggedAndSettled) {
  (void)buftest::makehome();
  install();
  VQdrain d(getapibuffer());
  const VQvalue float32(2.5f, VQvaluestatus());
  ASSERT_EQ(d.block().add(VQsrcptevent(float32, VQtimestamp(1.0e9), 1, 1), 0), 0);
  ASSERT_EQ(d.block().add(vq2event(2, 9), 1), 0);
  ASSERT_EQ(d.block().add(vq2event(3, 1), 2), 0);
  (void)d.sendblock();
  EXPECT_EQ(fake.arcpoints, (std::vector<int32_t>{3}));
  EXPECT_EQ(drainlines(), (std::vector<std::string>{
                              "APIBUFFER: Event type " + std::to_string(float32.type()) + " not supported",
                              "APIBUFFER: Event source 9 not supported.",
                          }));
  for (int32_t i = 0; i < d.block().count(); ++i) EXPECT_TRUE(d.block().delivered(i));
}

// An outage that began in one daylight state and ends in the other moves
// the buffered times by the hour between the two; within one state, by
// nothing. The end of the outage is the clock's now.
TEST(VQdrainSend, DstChangeOfAnOutageIsTheHourBetweenItsEnds) {
  using vqtimetest::utcof;
  vqtimetest::usezone(vqtimetest::useast);
  const struct {
    int64_t lost;
    int64_t now;
    int32_t change;
  } cases[] = {
      {utcof(2026, 7, 1, 12), utcof(2026, 12, 1, 12), -3600},  // daylight, then standard
      {utcof(2026, 12, 1, 12), utcof(2027, 7, 1, 12), 3600},   // standard, then daylight
      {utcof(2026, 7, 1, 12), utcof(2026, 7, 2, 12), 0},
      {utcof(2026, 12, 1, 12), utcof(2026, 12, 3, 12), 0},
      {utcof(2026, 11, 1, 5, 30), utcof(2026, 11, 1, 6, 30), -3600},  // across the change itself
      {0, utcof(2027, 7, 1, 12), 0},                                  // no outage start recorded: no shift
  };
  VQdrain b(getapibuffer());
  for (const auto& c : cases) {
    vqplat::clockfix(c.now);
    EXPECT_EQ(b.dstchange(static_cast<int32_t>(c.lost)), c.change) << c.lost << " to " << c.now;
  }
  vqplat::clockrelease();
}

TEST(VQdrainSend, DstAdjustMovesOnlyTimesOfTheOtherState) {
  VQtimestamp t(1.0e9);
  const int32_t vq = t.getvqtime(nullptr, false);
  EXPECT_EQ(VQdrain::dstadjust(t, 0), vq);
  const bool dst = t.isdst() > 0;
  EXPECT_EQ(VQdrain::dstadjust(t, 3600), dst ? vq : vq - 3600);
  EXPECT_EQ(VQdrain::dstadjust(t, -3600), dst ? vq + 3600 : vq);
}

// A store of one ring for the drain: what it takes comes out of events, and
// the lines the drain logs are kept.
class ringstore : public VQbufstore {
 public:
  std::deque<VQsrcptevent> events;
  VQbufinisettings settings;
  int32_t inblock = 0;
  int connectedbit = 0;
  std::vector<std::string> lines;

  VQbufinisettings& buffersettings() override { return settings; }
  void logline(const char* text) override { lines.emplace_back(text); }
  const char* bufferfilepath() override { return ""; }
  VQstatus lock() override { return 0; }
  void unlock() override {}
  void holdall() override {}
  void releaseall() override {}
  VQstatus words(VQbufwords& out) override {
    out.count = static_cast<int32_t>(events.size());
    out.inblock = inblock;
    return 0;
  }
  VQstatus take(VQsrcptevent& event) override {
    if (events.empty()) return -169;
    event = events.front();
    events.pop_front();
    return 0;
  }
  void delivered(int32_t) override {}
  void publishinblock(int32_t count) override { inblock = count; }
  int32_t secondarycount() override { return 0; }
  void setmode(int32_t) override {}
  void setconnected(int flag) override { connectedbit = flag; }
  bool isfilefull() override { return false; }
  void requestshutdown() override {}
  void clearshutdown() override {}
  VQstatus refill() override { return 0; }
  VQstatus moveblocktofile() override { return 0; }
  bool mergetofile(const std::vector<VQsrcptevent>&) override { return false; }
  bool keepprimary(const std::vector<VQsrcptevent>&) override { return false; }
  void keeprings() override {}
};

// The home server of the outage: up or away, and the times it was given.
struct outageserver {
  bool up = true;
  int32_t connects = 0;
  std::vector<std::pair<int32_t, int32_t>> delivered;  // point, VQ time
};
outageserver away;

int32_t outageconnect(const char*) {
  ++away.connects;
  return away.up ? 0 : -10401;
}
int32_t outageputsnapshots(const int32_t* points, const float*, const int32_t*, int32_t* times, int32_t* errors,
                           int32_t count) {
  if (!away.up) return 10054;  // the connection is gone: no entry filled
  for (int32_t i = 0; i < count; ++i) {
    away.delivered.emplace_back(points[i], times[i]);
    errors[i] = 0;
  }
  return 0;
}
int32_t outagegetsnapshot(int32_t, float*, int32_t*, int32_t*) { return away.up ? 0 : 10054; }

VQsrcptevent snapshotat(int32_t point, int64_t utc) {
  VQvalue v;
  EXPECT_EQ(v.setvq2(1.0f, 0), 0);
  return VQsrcptevent(v, VQtimestamp(static_cast<double>(utc)), point, 0);
}

int32_t vqtimeof(int64_t utc) { return VQtimestamp(static_cast<double>(utc)).getvqtime(nullptr, false); }

// An outage that begins in standard time and ends in daylight time: the
// event buffered in standard time is delivered an hour earlier, the one
// buffered in daylight time as it is; once nothing is pending the shift is
// over. Reconnecting waits RETRYRATE seconds of the clock, which the test
// drives.
TEST(VQdrainSend, OutageAcrossADaylightChangeShiftsTheStandardTimes) {
  using vqtimetest::utcof;
  vqtimetest::usezone(vqtimetest::useast);
  VQdeliveryapi api;
  api.connect = outageconnect;
  api.putsnapshots = outageputsnapshots;
  api.getsnapshot = outagegetsnapshot;
  api.serverversion = serverversion;
  setdeliveryapi(api);
  ringstore store;
  store.settings.retryrate = 30;
  store.settings.pauserate = 0;
  VQdrain d(store);

  const int64_t winter = utcof(2026, 12, 1, 12);
  const int64_t summer = utcof(2027, 7, 1, 12);
  vqplat::clockfix(winter);
  vqplat::clockdrive(true);
  ASSERT_EQ(d.connect(VQdrain::reason::start), 0);
  EXPECT_EQ(store.connectedbit, 1);

  away.up = false;
  store.events.push_back(snapshotat(1, winter - 60));
  EXPECT_EQ(d.sendcycle(), 0);  // the server is gone: the outage begins now
  EXPECT_FALSE(d.connected());
  EXPECT_EQ(store.connectedbit, 0);
  EXPECT_EQ(store.inblock, 1);
  const int32_t tries = away.connects;
  EXPECT_EQ(d.sendcycle(), -166);  // too soon to try again
  EXPECT_EQ(away.connects, tries);
  vqplat::clocksleep(30 * 1000);
  EXPECT_EQ(d.sendcycle(), -166);  // tried, still away
  EXPECT_EQ(away.connects, tries + 1);

  vqplat::clockfix(summer);
  away.up = true;
  store.events.push_back(snapshotat(2, summer - 60));
  EXPECT_EQ(d.sendcycle(), 0);  // the block first, shifted
  EXPECT_EQ(d.sendcycle(), 0);  // then the primary
  EXPECT_EQ(store.inblock, 0);
  d.idle();
  store.events.push_back(snapshotat(3, winter - 120));
  EXPECT_EQ(d.sendcycle(), 0);
  vqplat::clockdrive(false);
  vqplat::clockrelease();

  const std::vector<std::pair<int32_t, int32_t>> expected{
      {1, vqtimeof(winter - 60) - 3600}, {2, vqtimeof(summer - 60)}, {3, vqtimeof(winter - 120)}};
  EXPECT_EQ(away.delivered, expected);
}

// The drain logs through the store it is given, formatted lines and plain
// ones alike, and nothing of its own reaches the process's message log.
TEST(VQdrainSend, TheDrainLogsThroughItsStore) {
  (void)buftest::makehome();
  VQdeliveryapi api;
  api.connect = [](const char*) -> int32_t { return 0; };
  api.serverversion = []() -> int32_t { return 2; };
  setdeliveryapi(api);  // no snapshot call bound: the call cannot be made
  ringstore store;
  VQdrain d(store);
  ASSERT_EQ(d.connect(VQdrain::reason::start), 0);
  store.events.push_back(vq2event(1, 9));
  store.events.push_back(vq2event(2, 0));
  EXPECT_EQ(d.sendcycle(), 0);
  EXPECT_EQ(store.lines, (std::vector<std::string>{"APIBUFFER: Event source 9 not supported.",
                                                   "APIBUFFER: putsnapshots system error -166"}));
  EXPECT_TRUE(drainlines().empty());
}

std::vector<VQptevent> sentevents;
int32_t keepevents(int32_t count, int32_t, const VQptevent* events, int32_t* statuses) {
  for (int32_t i = 0; i < count; ++i) {
    sentevents.push_back(events[i]);
    statuses[i] = 0;
  }
  return 0;
}

// Blocks reuse the events of the blocks before them: each still delivers
// exactly what was taken for it, whatever the slots held before (long
// strings, then numbers, then short strings).
TEST(VQdrainSend, EveryBlockDeliversExactlyTheEventsTakenForIt) {
  VQdeliveryapi api;
  api.connect = [](const char*) -> int32_t { return 0; };
  api.sendevents = keepevents;
  api.serverversion = []() -> int32_t { return 3; };
  setdeliveryapi(api);
  ringstore store;
  VQdrain d(store);
  ASSERT_EQ(d.connect(VQdrain::reason::start), 0);
  std::vector<VQsrcptevent> put;
  for (int32_t i = 0; i < 3 * VQsendblock::capacity; ++i) {
    const int32_t block = i / VQsendblock::capacity;
    VQvalue v = block == 1
                    ? VQvalue(static_cast<float>(i), VQvaluestatus())
                    : VQvalue(VQstring(std::string(block == 0 ? 200 : 3, 'a' + i % 26).c_str()), VQvaluestatus());
    put.emplace_back(v, VQtimestamp(1.0e9 + i), i + 1, 2);
  }
  for (const VQsrcptevent& e : put) store.events.push_back(e);
  while (!store.events.empty()) ASSERT_EQ(d.sendcycle(), 0);
  ASSERT_EQ(sentevents.size(), put.size());
  for (size_t i = 0; i < put.size(); ++i) {
    EXPECT_EQ(sentevents[i].point, put[i].point);
    EXPECT_TRUE(sentevents[i] == put[i]) << "event " << i;
  }
}

}  // namespace
