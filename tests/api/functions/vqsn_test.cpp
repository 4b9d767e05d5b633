// Snapshot and event-manager functions against the loopback server.
#include "api/functions/vqsn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::getle32;
using vqtest::le16;
using vqtest::le32;
using vqtest::Testserver;

// VAX F-floating bytes of a few exact values, as the wire carries them.
std::string vax(float v) {
  if (v == 1.0f) return std::string("\x80\x40\x00\x00", 4);
  if (v == 2.5f) return std::string("\x20\x41\x00\x00", 4);
  if (v == 42.5f) return std::string("\x2a\x43\x00\x00", 4);
  ADD_FAILURE() << "no VAX bytes for " << v;
  return "";
}

struct Snapshots : ::testing::Test {
  Testserver server;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
  }
  // Connects first, so that the requests recorded afterwards are the
  // function's own; the connect's three replies come first on the connection.
  void connect(const char* version = nullptr) {
    if (version) server.set(std::string(R"({"version":")") + version + "\"}");
    ASSERT_EQ(vqut_connect("snaptest"), 0);
    server.clear();
  }
  // The connection closes in the middle of the reply to the request of
  // that code after skip others were answered.
  void loseconnection(int code, int skip) {
    server.fault(R"({"kind":"closemid","count":1,"after":2,"codes":[)" + std::to_string(code) +
                 "],\"skip\":" + std::to_string(skip) + "}");
  }
};

TEST_F(Snapshots, GetSnapshotSendsOnePointAndReturnsThePointsError) {
  connect();
  float v = 0;
  int32_t s = 99, t = 0;
  ASSERT_EQ(vqsn_getsnapshot(1, &v, &s, &t), 0);
  EXPECT_EQ(v, 42.5f);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(t, 900000000);
  auto r = server.received(8);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, le32(1) + le32(1));
  // An unknown point: the reply's error, a read all the same.
  EXPECT_EQ(vqsn_getsnapshot(99, &v, &s, &t), -1);
}

TEST_F(Snapshots, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  float v = 0, vs[2] = {};
  int32_t s = 0, t = 0, ss[2] = {}, ts[2] = {}, es[2] = {}, pts[2] = {1, 2}, n = 5;
  EXPECT_EQ(vqsn_getsnapshot(1, nullptr, &s, &t), -10007);
  EXPECT_EQ(vqsn_getsnapshot(1, &v, &s, nullptr), -10007);
  EXPECT_EQ(vqsn_getsnapshots(pts, vs, ss, ts, nullptr, 2), -10007);
  EXPECT_EQ(vqsn_getsnapshots(pts, vs, ss, ts, es, 0), 0);
  EXPECT_EQ(vqsn_getsnapshots(pts, vs, ss, ts, es, -3), 0);
  EXPECT_EQ(vqsn_putsnapshots(nullptr, vs, ss, ts, es, 2), -10007);
  EXPECT_EQ(vqsn_putsnapshots(pts, vs, ss, ts, es, -1), 0);
  EXPECT_EQ(vqsn_evmestablish(nullptr, pts), -10007);
  EXPECT_EQ(vqsn_evmexceptions(&n, nullptr, vs, ss, ts), -10007);
  EXPECT_EQ(vqsn_sendexcepstruc(1, 'R', nullptr, &n), -10007);
  EXPECT_EQ(
      vqsn_sendexceptions(1, 'R', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f, 0, 0, 0.5f, 0, 600, &n),
      -10007);
  EXPECT_EQ(server.command("connections"), "0");
}

// 29 points: requests of 28 and 1 at their positions; a chunk that fails puts
// its code into its own error entries only.
TEST_F(Snapshots, GetSnapshotsChunksOf28AndMarksTheFailedChunk) {
  connect();
  std::vector<int32_t> pts(29, 1), ss(29), ts(29), es(29, 77);
  std::vector<float> vs(29);
  pts[3] = 99;
  pts[28] = 2;
  ASSERT_EQ(vqsn_getsnapshots(pts.data(), vs.data(), ss.data(), ts.data(), es.data(), 29), 0);
  auto r = server.received(8);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(getle32(r[0].payload, 0), 28);
  EXPECT_EQ(r[1].payload, le32(1) + le32(2));
  EXPECT_EQ(es[3], -1);
  EXPECT_EQ(es[0], 0);
  EXPECT_EQ(vs[0], 42.5f);
  EXPECT_EQ(ts[28], 900000100);

  loseconnection(8, 1);  // the first chunk is answered, the second is lost
  std::fill(es.begin(), es.end(), 77);
  EXPECT_EQ(vqsn_getsnapshots(pts.data(), vs.data(), ss.data(), ts.data(), es.data(), 29), 2);
  EXPECT_EQ(es[0], 0);
  EXPECT_EQ(es[27], 0);
  EXPECT_EQ(es[28], 2);
}

TEST_F(Snapshots, PutSnapshotSendsOneRecordAndMapsTheReply) {
  connect();
  EXPECT_EQ(vqsn_putsnapshot(1, 2.5f, 0, 900001000), 0);
  EXPECT_EQ(vqsn_putsnapshot(99, 1.0f, 5, 900001000), -1);  // the point's error
  auto r = server.received(5);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].payload, le32(1) + le32(1) + vax(2.5f) + le32(0) + le32(900001000));
  float v = 0;
  int32_t s = 0, t = 0;
  ASSERT_EQ(vqsn_getsnapshot(1, &v, &s, &t), 0);
  EXPECT_EQ(v, 2.5f);
  EXPECT_EQ(t, 900001000);
  // A refusal of the whole message is passed through.
  server.fault(R"({"kind":"reply","codes":[5],"status":-5,"count":1})");
  EXPECT_EQ(vqsn_putsnapshot(1, 1.0f, 0, 900001001), -5);
}

// Old-format servers take 16-bit statuses: one put of a wider status is
// refused with -9 unsent, while many-item puts send it as -32768.
TEST_F(Snapshots, OldFormatServerGetsSixteenBitStatuses) {
  connect("00010008");
  EXPECT_EQ(vqsn_putsnapshot(2, 1.0f, 40000, 900002000), -9);
  EXPECT_TRUE(server.received(5).empty());
  EXPECT_EQ(vqsn_putsnapshot(2, 1.0f, -300, 900002000), 0);
  int32_t pts[2] = {2, 2}, ss[2] = {40000, 70000}, ts[2] = {900002001, 900002002}, es[2] = {9, 9};
  float vs[2] = {1.0f, 1.0f};
  EXPECT_EQ(vqsn_putsnapshots(pts, vs, ss, ts, es, 2), 0);
  auto r = server.received(5);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].payload, le32(1) + le32(2) + vax(1.0f) + le16(-300) + le32(900002000));
  EXPECT_EQ(r[1].payload, le32(2) + le32(2) + vax(1.0f) + le16(-32768) + le32(900002001) + le32(2) + vax(1.0f) +
                              le16(-32768) + le32(900002002));
  EXPECT_EQ(es[0], 0);
  EXPECT_EQ(es[1], 0);
}

TEST_F(Snapshots, PutSnapshotsChunksByServerFormat) {
  struct Case {
    const char* version;
    std::vector<int32_t> chunks;
  } cases[] = {{"00011008", {255, 45}}, {"00010008", {36, 36, 36, 36, 36, 36, 36, 36, 12}}};
  for (const Case& c : cases) {
    vqut_disconnect();
    connect(c.version);
    std::vector<int32_t> pts(300, 1), ss(300, 0), ts(300, 900003000), es(300, 5);
    std::vector<float> vs(300, 1.0f);
    pts[299] = 99;
    ASSERT_EQ(vqsn_putsnapshots(pts.data(), vs.data(), ss.data(), ts.data(), es.data(), 300), 0);
    auto r = server.received(5);
    ASSERT_EQ(r.size(), c.chunks.size()) << c.version;
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(getle32(r[i].payload, 0), c.chunks[i]);
    EXPECT_EQ(es[0], 0);
    EXPECT_EQ(es[299], -1);
  }
}

// A chunk refused with a positive code gets it in every entry; a negative
// code leaves the chunk's entries as they were. The result is the code of
// the last chunk that failed.
TEST_F(Snapshots, PutSnapshotsFailedChunksAndTheirErrorEntries) {
  connect();
  std::vector<int32_t> pts(300, 1), ss(300, 0), ts(300, 900004000), es(300, 5);
  std::vector<float> vs(300, 1.0f);
  server.fault(R"({"kind":"reply","codes":[5],"status":-7,"count":1})");
  EXPECT_EQ(vqsn_putsnapshots(pts.data(), vs.data(), ss.data(), ts.data(), es.data(), 300), -7);
  EXPECT_EQ(es[0], 5);
  EXPECT_EQ(es[254], 5);
  EXPECT_EQ(es[255], 0);
  std::fill(es.begin(), es.end(), 5);
  loseconnection(5, 1);
  EXPECT_EQ(vqsn_putsnapshots(pts.data(), vs.data(), ss.data(), ts.data(), es.data(), 300), 2);
  EXPECT_EQ(es[254], 0);
  EXPECT_EQ(es[255], 2);
  EXPECT_EQ(es[299], 2);
}

TEST_F(Snapshots, QueueSendsAtTheLimitAndListsFailuresLastFirst) {
  connect();
  for (int i = 0; i < 254; ++i) {
    int32_t point = i == 10 ? 98 : i == 20 ? 99 : 1;
    VQqueueresult* q = vqsn_putsnapshotq(point, 1.0f, 0, 900005000 + i);
    ASSERT_EQ(q->status, 0);
    ASSERT_EQ(q->count, 0);
  }
  EXPECT_TRUE(server.received(5).empty());
  VQqueueresult* q = vqsn_putsnapshotq(1, 1.0f, 0, 900005254);
  auto r = server.received(5);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(getle32(r[0].payload, 0), 255);
  EXPECT_EQ(q->status, 0);
  ASSERT_EQ(q->count, 2);
  EXPECT_EQ(q->pairs[0].point, 99);
  EXPECT_EQ(q->pairs[0].error, -1);
  EXPECT_EQ(q->pairs[1].point, 98);
  // Empty now: a flush sends nothing.
  EXPECT_EQ(vqsn_flushputsnapq()->status, 0);
  EXPECT_EQ(server.received(5).size(), 1u);
}

TEST_F(Snapshots, FailedFlushReturnsItsCodeAndEmptiesTheQueue) {
  connect();
  vqsn_putsnapshotq(99, 1.0f, 0, 900006000);
  vqsn_putsnapshotq(1, 1.0f, 0, 900006001);
  server.command("closeall");
  VQqueueresult* q = vqsn_flushputsnapq();
  EXPECT_EQ(q->status, 2);
  EXPECT_EQ(q->count, 0);
  server.clear();
  EXPECT_EQ(vqsn_flushputsnapq()->status, 0);
  EXPECT_TRUE(server.received(5).empty());
}

// Values queued for one server are not sent to another after a switch: they
// come back failed with -80.
TEST_F(Snapshots, QueueIsNotFlushedToAnotherServer) {
  Testserver other;
  ASSERT_TRUE(other.started());
  connect();
  vqsn_putsnapshotq(1, 1.0f, 0, 900007000);
  vqsn_putsnapshotq(2, 2.5f, 0, 900007001);
  ASSERT_EQ(vqut_setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  VQqueueresult* q = vqsn_flushputsnapq();
  EXPECT_EQ(q->status, -80);
  ASSERT_EQ(q->count, 2);
  EXPECT_EQ(q->pairs[0].point, 2);
  EXPECT_EQ(q->pairs[0].error, -80);
  EXPECT_EQ(q->pairs[1].point, 1);
  EXPECT_TRUE(other.received(5).empty());
  EXPECT_TRUE(server.received(5).empty());
  // A put after the switch starts a queue for the new server.
  q = vqsn_putsnapshotq(1, 1.0f, 0, 900007002);
  EXPECT_EQ(q->status, 0);
  EXPECT_EQ(vqsn_flushputsnapq()->status, 0);
  EXPECT_EQ(other.received(5).size(), 1u);
}

TEST_F(Snapshots, EventManagerListsAndExceptionsInCachedReplies) {
  connect();
  int32_t n = 2, pts[2] = {1, 2};
  ASSERT_EQ(vqsn_evmestablish(&n, pts), 0);
  auto r = server.received(12);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, le32(2) + le32(1) + le32(2));
  // 80 changes queue 80 exceptions on the server.
  std::vector<int32_t> p(80, 1), s(80, 0), t(80), e(80);
  std::vector<float> v(80, 1.0f);
  for (int i = 0; i < 80; ++i) t[i] = 900008000 + i;
  ASSERT_EQ(vqsn_putsnapshots(p.data(), v.data(), s.data(), t.data(), e.data(), 80), 0);
  std::vector<int32_t> xp(50), xs(50), xt(50);
  std::vector<float> xv(50);
  n = 50;
  ASSERT_EQ(vqsn_evmexceptions(&n, xp.data(), xv.data(), xs.data(), xt.data()), 0);
  EXPECT_EQ(n, 50);
  EXPECT_EQ(server.received(14).size(), 2u);
  EXPECT_EQ(xt[0], 900008000);
  EXPECT_EQ(xt[49], 900008049);
  n = 30;
  ASSERT_EQ(vqsn_evmexceptions(&n, xp.data(), xv.data(), xs.data(), xt.data()), 0);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(server.received(14).size(), 3u);  // 22 from the cache, then 8
  EXPECT_EQ(xt[0], 900008050);
  EXPECT_EQ(xt[29], 900008079);
  n = 0;
  EXPECT_EQ(vqsn_evmexceptions(&n, xp.data(), xv.data(), xs.data(), xt.data()), -70);
  // Removing a point that is not listed: -76 and the number removed.
  n = 2;
  int32_t gone[2] = {2, 3};
  EXPECT_EQ(vqsn_evmdisestablish(&n, gone), -76);
  EXPECT_EQ(n, 1);
}

TEST_F(Snapshots, ServerChangeDropsCachedExceptions) {
  Testserver other;
  ASSERT_TRUE(other.started());
  connect();
  int32_t n = 1, pts[1] = {1};
  ASSERT_EQ(vqsn_evmestablish(&n, pts), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(vqsn_putsnapshot(1, 1.0f, 0, 900009000 + i), 0);
  int32_t xp[3], xs[3], xt[3];
  float xv[3];
  n = 1;
  ASSERT_EQ(vqsn_evmexceptions(&n, xp, xv, xs, xt), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(vqut_setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  n = 3;
  EXPECT_EQ(vqsn_evmexceptions(&n, xp, xv, xs, xt), -80);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(other.received(14).empty());
  n = 3;
  EXPECT_EQ(vqsn_evmexceptions(&n, xp, xv, xs, xt), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(other.received(14).size(), 1u);
}

// A refill that fails ends the walk: what was handed out before is counted,
// nothing of an earlier reply is handed out again, and -77 (the server's
// queue overflowed) is returned like any failure.
TEST_F(Snapshots, FailedRefillEndsTheWalkWithTheCacheEmpty) {
  connect();
  int32_t n = 1, pts[1] = {1};
  ASSERT_EQ(vqsn_evmestablish(&n, pts), 0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(vqsn_putsnapshot(1, 1.0f, 0, 900010000 + i), 0);
  loseconnection(14, 1);
  std::vector<int32_t> xp(40), xs(40), xt(40);
  std::vector<float> xv(40);
  n = 40;
  EXPECT_EQ(vqsn_evmexceptions(&n, xp.data(), xv.data(), xs.data(), xt.data()), 2);
  EXPECT_EQ(n, 36);
  EXPECT_EQ(xt[35], 900010035);
  n = 40;
  EXPECT_EQ(vqsn_evmexceptions(&n, xp.data(), xv.data(), xs.data(), xt.data()), 0);
  EXPECT_EQ(n, 0);  // a new connection has no list and no exceptions
  server.fault(R"({"kind":"reply","codes":[14],"status":-77,"count":1})");
  n = 40;
  EXPECT_EQ(vqsn_evmexceptions(&n, xp.data(), xv.data(), xs.data(), xt.data()), -77);
  EXPECT_EQ(n, 0);
}

// ---- exception reporting ----------------------------------------------------

VQexcstruc excrecord(float bv, int32_t bs, int32_t bt, float dev, int32_t mn, int32_t mx) {
  VQexcstruc x{};
  x.reportedvalue = x.seenvalue = bv;
  x.reportedstatus = x.seenstatus = bs;
  x.reportedtime = x.seentime = bt;
  x.excdeviation = dev;
  x.excmintime = mn;
  x.excmaxtime = mx;
  return x;
}

// The times of the values put to a 32-bit server, in order.
std::vector<int32_t> puttimes(Testserver& server) {
  std::vector<int32_t> out;
  for (const auto& r : server.received(5))
    for (int32_t i = 0; i < getle32(r.payload, 0); ++i) out.push_back(getle32(r.payload, 4 + 16 * i + 12));
  return out;
}

TEST_F(Snapshots, ExceptionTestDecidesByTypeDeviationAndTimes) {
  connect();
  const int32_t t0 = 900020000;
  struct Case {
    const char* what;
    char type;
    int32_t bstatus;
    float avalue;
    int32_t astatus;
    int32_t dt;
    bool report;
  } cases[] = {
      {"real within deviation", 'R', 0, 10.4f, 0, 20, false},
      {"real beyond deviation", 'R', 0, 10.6f, 0, 20, true},
      {"real to a state within the minimum time", 'R', 0, 10.4f, -1, 5, true},
      {"real change within the minimum time", 'R', 0, 11.0f, 0, 5, false},
      {"real same state", 'R', -3, 10.0f, -3, 20, false},
      {"real maximum time reached", 'R', 0, 10.0f, 0, 100, true},
      {"digital changed state within the minimum time", 'D', -2, 0.0f, -3, 1, true},
      {"digital same state before the maximum time", 'D', -2, 0.0f, -2, 99, false},
      {"digital same state at the maximum time", 'D', -2, 0.0f, -2, 100, true},
      {"integer change beyond the truncated deviation", 'I', 5, 0.0f, 6, 20, true},
      {"integer change within the truncated deviation", 'I', 5, 0.0f, 6, 20, false},
      {"lower-case type takes the integer rule", 'r', 5, 0.0f, 5, 20, false},
  };
  for (const Case& c : cases) {
    float dev = std::string(c.what).find("within the truncated") != std::string::npos ? 1.9f : 0.5f;
    VQexcstruc x = excrecord(10.0f, c.bstatus, t0, dev, 10, 100);
    x.newvalue = c.avalue;
    x.newstatus = c.astatus;
    x.newtime = t0 + c.dt;
    int32_t puts = -1;
    server.clear();
    ASSERT_EQ(vqsn_sendexcepstruc(1, c.type, &x, &puts), 0) << c.what;
    EXPECT_EQ(puts, c.report ? 1 : 0) << c.what;
    EXPECT_EQ(server.received(5).size(), c.report ? 1u : 0u) << c.what;
    EXPECT_EQ(x.reportedtime, c.report ? t0 + c.dt : t0) << c.what;
    EXPECT_EQ(x.seentime, t0 + c.dt) << c.what;
    EXPECT_EQ(x.seenstatus, c.astatus) << c.what;
  }
}

TEST_F(Snapshots, ExceptionPutsTheLastSeenValueFirstAndOlderValuesAtOnce) {
  connect();
  const int32_t t0 = 900030000;
  VQexcstruc x = excrecord(10.0f, 0, t0, 0.5f, 0, 600);
  x.seentime = t0 + 10;  // seen after the last report
  x.seenvalue = 10.1f;
  x.newvalue = 12.0f;
  x.newtime = t0 + 20;
  int32_t puts = 0;
  ASSERT_EQ(vqsn_sendexcepstruc(1, 'R', &x, &puts), 0);
  EXPECT_EQ(puts, 2);
  EXPECT_EQ(puttimes(server), (std::vector<int32_t>{t0 + 10, t0 + 20}));
  EXPECT_EQ(x.reportedvalue, 12.0f);
  EXPECT_EQ(x.reportedtime, t0 + 20);

  // Older than the last value seen: put at once, the record unchanged.
  server.clear();
  VQexcstruc before = x;
  x.newvalue = 99.0f;
  x.newtime = t0 + 15;
  ASSERT_EQ(vqsn_sendexcepstruc(1, 'R', &x, &puts), 0);
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(puttimes(server), (std::vector<int32_t>{t0 + 15}));
  EXPECT_EQ(x.reportedtime, before.reportedtime);
  EXPECT_EQ(x.seentime, before.seentime);
}

// A value whose put failed is not taken as reported: it goes out again at
// the next call.
TEST_F(Snapshots, FailedPutLeavesTheRecordUnreported) {
  connect();
  const int32_t t0 = 900040000;
  VQexcstruc x = excrecord(10.0f, 0, t0, 0.5f, 0, 600);
  x.newvalue = 12.0f;
  x.newtime = t0 + 20;
  int32_t puts = 0;
  server.fault(R"({"kind":"reply","codes":[5],"status":-5,"count":1})");
  EXPECT_EQ(vqsn_sendexcepstruc(1, 'R', &x, &puts), -5);
  EXPECT_EQ(puts, 0);
  EXPECT_EQ(x.reportedtime, t0);
  EXPECT_EQ(x.reportedvalue, 10.0f);
  EXPECT_EQ(x.seentime, t0);
  server.clear();
  x.newtime = t0 + 21;
  ASSERT_EQ(vqsn_sendexcepstruc(1, 'R', &x, &puts), 0);
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(x.reportedtime, t0 + 21);
}

// A new time of 0 takes the server's time, for the put and the record.
TEST_F(Snapshots, ZeroTimeTakesTheServerTime) {
  connect();
  VQexcstruc x = excrecord(10.0f, 0, 900050000, 0.5f, 0, 600);
  x.newvalue = 20.0f;
  x.newtime = 0;
  int32_t puts = 0;
  ASSERT_EQ(vqsn_sendexcepstruc(1, 'R', &x, &puts), 0);
  EXPECT_EQ(puts, 1);
  EXPECT_GT(x.reportedtime, 900050000);
  EXPECT_EQ(x.seentime, x.reportedtime);
  EXPECT_EQ(puttimes(server), (std::vector<int32_t>{x.reportedtime}));
}

TEST_F(Snapshots, StructureFormsRefuseWideStatusesOnOldServers) {
  connect("00010008");
  VQexcstruc x = excrecord(10.0f, 0, 900060000, 0.5f, 0, 600);
  x.seenstatus = 40000;
  x.newtime = 900060010;
  int32_t puts = 7;
  EXPECT_EQ(vqsn_sendexcepstruc(2, 'I', &x, &puts), -9);
  EXPECT_EQ(vqsn_sendexcepstrucq(2, 'I', &x, &puts, 1, nullptr, nullptr), -9);
  EXPECT_TRUE(server.received(5).empty());
}

// The flat forms: 16-bit statuses in and out, two puts counted.
TEST_F(Snapshots, FlatFormsCountTheirPuts) {
  connect();
  const int32_t t0 = 900070000;
  float bv = 10.0f, cv = 10.1f;
  int16_t bs = 0, cs = 0;
  int32_t bt = t0, ct = t0 + 10, puts = 0;
  ASSERT_EQ(vqsn_sendexceptions(1, 'R', &bv, &bs, &bt, &cv, &cs, &ct, 0.0f, -1, t0 + 20, 0.5f, 0, 600, &puts), 0);
  EXPECT_EQ(puts, 2);
  EXPECT_EQ(bs, -1);
  EXPECT_EQ(bt, t0 + 20);
  EXPECT_EQ(ct, t0 + 20);
  EXPECT_EQ(puttimes(server), (std::vector<int32_t>{t0 + 10, t0 + 20}));

  // Queued: nothing is sent until the queue is flushed.
  server.clear();
  cv = 5.0f;
  ct = t0 + 30;
  VQqueueresult* q = vqsn_sendexceptionq(1, 'R', &bv, &bs, &bt, &cv, &cs, &ct, 7.0f, 0, t0 + 40, 0.5f, 0, 600, &puts);
  EXPECT_EQ(q->status, 0);
  EXPECT_EQ(puts, 2);
  EXPECT_TRUE(server.received(5).empty());
  EXPECT_EQ(vqsn_flushputsnapq()->status, 0);
  EXPECT_EQ(puttimes(server), (std::vector<int32_t>{t0 + 30, t0 + 40}));
}

// The queued structure form takes the failures of the queue send that its
// put caused.
TEST_F(Snapshots, QueuedStructureFormReportsTheQueueFailures) {
  connect();
  for (int i = 0; i < 254; ++i) vqsn_putsnapshotq(i == 7 ? 99 : 1, 1.0f, 0, 900080000 + i);
  VQexcstruc x = excrecord(10.0f, 0, 900080000, 0.5f, 0, 600);
  x.newvalue = 20.0f;
  x.newtime = 900080300;
  int32_t puts = 0, failed = 0;
  VQqueuepair pairs[255];
  ASSERT_EQ(vqsn_sendexcepstrucq(1, 'R', &x, &puts, 1, &failed, pairs), 0);
  EXPECT_EQ(puts, 1);
  ASSERT_EQ(failed, 1);
  EXPECT_EQ(pairs[0].point, 99);
  EXPECT_EQ(pairs[0].error, -1);
  EXPECT_EQ(server.received(5).size(), 1u);
  // Unqueued, it puts at once.
  x.newvalue = 30.0f;
  x.newtime = 900080400;
  ASSERT_EQ(vqsn_sendexcepstrucq(1, 'R', &x, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(server.received(5).size(), 2u);
}

}  // namespace
