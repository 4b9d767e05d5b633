// The classic requests against the loopback server: request bytes, reply
// mapping, and replies that do not hold what they claim.
#include "api/runtime/netclassic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/base/connclock.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netlog.h"
#include "api/runtime/vaxfloat.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::getle32;
using vqtest::hex;
using vqtest::le16;
using vqtest::le32;

// Expected payloads use the library's own putvax, so they check where a float lands in a request,
// not how it is encoded. NaN and infinity are spelled out as bytes in the tests instead.
std::string vax(float f) {
  unsigned char b[4];
  putvax(b, f);
  return std::string(reinterpret_cast<const char*>(b), 4);
}
// Copies the bytes because records are plain unsigned char buffers; reading them through a float
// pointer would break the aliasing rules. The value is taken in host form, so it fits unpacked
// records, not wire payloads.
float f32(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Gives each test its own loopback server, a client configuration pointing at that server's port,
// and a capture of the log lines. A test first calls connect(), scripts faults with reply(), makes
// the call, then compares sent() or the server's request list with the expected bytes.
struct Classic : ::testing::Test {
  vqtest::Testserver server;
  std::vector<std::string> log;
  // The server has to be up before the configuration is written, since its port goes into it. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    netlog_capturefortest(&log);
  }
  // The capture points at a member of this fixture, so it is switched off before that member is
  // destroyed.
  void TearDown() override { netlog_capturefortest(nullptr); }
  // Connects to a server announcing version (reconnecting when needed).
  void connect(const char* version = "00011008") {
    // The version is set before the connection is made, and old connections are dropped so that a
    // new one picks it up. The final clear() discards what connecting itself sent, so tests count
    // only their own requests. A failed ASSERT leaves this helper, not the test that called it.
    server.set(std::string("{\"version\":\"") + version + "\"}");
    ASSERT_EQ(disconnectall(), 0);
    ASSERT_EQ(vqconnect("t"), 0);
    server.clear();
  }
  // The payload of the only request of a code since the last clear.
  std::string sent(int code) {
    // Zero or several requests yield a text such as "<2 requests>", which fails the comparison and
    // shows the count. A test that repeats a code must therefore clear first or look at received()
    // itself.
    auto r = server.received(code);
    return r.size() == 1 ? r[0].payload : "<" + std::to_string(r.size()) + " requests>";
  }
  // Scripts the next reply to a code (payload as hex).
  void reply(int code, int status, const std::string& payload) {
    // The count of 1 uses the script up on one reply; the next request of that code gets the
    // server's ordinary answer. The payload travels as hex because it may hold zero bytes and
    // others that JSON text cannot carry.
    server.fault("{\"kind\":\"reply\",\"codes\":[" + std::to_string(code) +
                 "],\"count\":1,\"status\":" + std::to_string(status) + ",\"payload\":\"" + hex(payload) + "\"}");
  }
};

TEST_F(Classic, HomeLogSignupAndUpdates) {
  connect();
  EXPECT_EQ(netputhomelog("hello"), 1);
  EXPECT_EQ(sent(0), std::string("hello") + std::string(73, '\0'));
  EXPECT_EQ(server.command("homelog"), "[\"hello\"]");
  // Without a filter, updates are refused with -62 and the sign-up resent.
  int32_t count = -1;
  unsigned char recs[25 * 20];
  // The refusal does not reach the caller: the result is 1 with a count of 0, as if there were
  // simply no updates.
  EXPECT_EQ(netupdates(&count, recs), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(server.received(1).size(), 1u);
  EXPECT_EQ(sent(1), "");
  server.clear();
  const char source = 'R';
  const int32_t value = 7, second = 0x12345;
  EXPECT_EQ(netsignupupdates(&source, &value, &second), 1);
  // Only the low 16 bits of the third value are sent: 0x12345 becomes 45 23 and the leading 1 is
  // lost. With the closing zero byte the payload is 4 + 1 + 2 + 1 = 8 bytes.
  EXPECT_EQ(sent(1), le32(7) + "R" + "\x45\x23" + std::string(1, '\0'));
  // An old-format server gets the empty form.
  connect("00010008");
  EXPECT_EQ(netsignupupdates(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(sent(1), "");
}

TEST_F(Classic, UpdatesRefuseCountsTheReplyCannotHold) {
  connect();
  int32_t count = -1;
  unsigned char recs[25 * 20];
  // The buffer holds 25 records of 20 bytes, so 26 is the first count that would overrun it. The
  // count must come back as 0, not as the -1 it started with.
  reply(2, 0, le32(26));
  EXPECT_EQ(netupdates(&count, recs), -993);
  EXPECT_EQ(count, 0);
  reply(2, 0, le32(2) + std::string(20, 'a'));  // one record short
  EXPECT_EQ(netupdates(&count, recs), -993);
  // One record is 4 + 12 + 4 = 20 bytes, so this reply holds exactly what it claims.
  reply(2, 0, le32(1) + le32(3) + "VALVE       " + le32(2));
  EXPECT_EQ(netupdates(&count, recs), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(getle32(recs), 3);
  // On a refusal the result is the number in the payload, -77, and not the reply's status of -1.
  reply(2, -1, le32(-77));
  EXPECT_EQ(netupdates(&count, recs), -77);
}

TEST_F(Classic, PointRecordIsUnpackedToItsAlignedPlaces) {
  connect();
  unsigned char rec[VQPOINTRECSIZE];
  // A non-zero fill makes any byte that unpacking leaves unwritten show up in the checks for holes
  // below.
  std::memset(rec, 0xAA, sizeof rec);
  ASSERT_EQ(netgetpointrec(1, rec), 1);
  EXPECT_EQ(sent(3), le32(1));
  EXPECT_EQ(getle32(rec + 4), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 26), "Test sine wave");
  EXPECT_EQ(f32(rec + 132), 50.0f);
  EXPECT_EQ(f32(rec + 140), 0.0f);
  EXPECT_EQ(f32(rec + 144), 100.0f);
  EXPECT_EQ(rec[152], 'R');
  EXPECT_EQ(getle32(rec + 156), 1);
  EXPECT_EQ(getle32(rec + 172), 5);
  EXPECT_EQ(f32(rec + 208), 3.0f);
  EXPECT_EQ(getle32(rec + 216), 800000000);
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 248), "FIC-101");
  int16_t digits;
  std::memcpy(&digits, rec + 280, 2);
  EXPECT_EQ(digits, -5);
  EXPECT_EQ(f32(rec + 292), -2.5f);
  EXPECT_EQ(f32(rec + 296), 1e10f);
  // All 80 bytes are compared, so the zero fill behind the text is checked along with the text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 332), 80), "SINUSOID" + std::string(72, '\0'));
  EXPECT_EQ(rec[412], 'F');
  EXPECT_EQ(f32(rec + 416), 0.5f);
  EXPECT_EQ(f32(rec + 420), 1.25f);
  EXPECT_EQ(getle32(rec + 424), 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 486), 4), "DEGC");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 498), 8), "SINUSOID");
  // The holes between fields are zero, never stale bytes.
  for (int hole : {138, 139, 154, 155, 206, 207, 282, 283, 314, 315, 413}) EXPECT_EQ(rec[hole], 0) << hole;
  // These 58 bytes lie between the last number, which ends at 428, and the units text at 486.
  // ASSERT stops at the first stale byte instead of reporting each one.
  for (int i = 428; i < 486; ++i) ASSERT_EQ(rec[i], 0) << i;
}

TEST_F(Classic, PointRecordCacheServesOnePointOfOneNode) {
  connect();
  unsigned char rec[VQPOINTRECSIZE];
  ASSERT_EQ(netgetpointrec(1, rec), 1);
  ASSERT_EQ(netgetpointrec(1, rec), 1);
  // Two calls but one request: the second was answered from the cache. The later counts of 2 and 3
  // are running totals, as nothing is cleared in between.
  EXPECT_EQ(server.received(3).size(), 1u);
  // Another node of the same point number asks again.
  ASSERT_EQ(setservernode(("localhost:" + std::to_string(server.port())).c_str()), 0);
  // The node name now spells out host and port but leads to the same server, so the cache has to
  // tell nodes apart by more than the point number.
  ASSERT_EQ(netgetpointrec(1, rec), 1);
  EXPECT_EQ(server.received(3).size(), 2u);
  // Updates empty the cache.
  int32_t count;
  unsigned char recs[25 * 20];
  ASSERT_EQ(netupdates(&count, recs), 1);
  ASSERT_EQ(netgetpointrec(1, rec), 1);
  EXPECT_EQ(server.received(3).size(), 3u);
  EXPECT_EQ(netgetpointrec(0, rec), -1);
  EXPECT_EQ(netgetpointrec(99, rec), -5);
}

TEST_F(Classic, ShortPointRecordsAreRefusedOrZeroFilled) {
  connect();
  unsigned char rec[VQPOINTRECSIZE];
  // The marker shows whether a refused reply touched the caller's record: rec[0] must still be
  // 0x55 afterwards.
  std::memset(rec, 0x55, sizeof rec);
  reply(3, 0, std::string(509, 'x'));  // 513 bytes received
  EXPECT_EQ(netgetpointrec(2, rec), 0);
  EXPECT_EQ(rec[0], 0x55);
  // The cache stays empty: the next call asks the server.
  ASSERT_EQ(netgetpointrec(2, rec), 1);
  EXPECT_EQ(server.received(3).size(), 2u);
  // A reply that stops inside the units text: what did not arrive is zero.
  std::string wire(514, '\0');
  wire.replace(4, 4, le32(3));
  // The units text starts at byte 510 of the payload and at 486 of the unpacked record. The
  // payload ends at 514, so 4 of its 12 bytes arrive. The record still holds an earlier point, so
  // the rest must be zeroed actively.
  wire.replace(510, 4, "UNIT");
  reply(3, 0, wire);
  ASSERT_EQ(netgetpointrec(3, rec), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 486), 12), "UNIT" + std::string(8, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 498), 12), std::string(12, '\0'));
  // Next point of a source: a short reply is 2, a refusal passes unchanged.
  reply(4, 0, std::string(100, 'x'));
  EXPECT_EQ(netnextptwsource(0, 'R', rec), 2);
  // Here the status -1 is the result and the -5 in the payload is ignored, unlike netupdates,
  // which returns the payload's number.
  reply(4, -1, le32(-5));
  EXPECT_EQ(netnextptwsource(0, 'R', rec), -1);
  ASSERT_EQ(netnextptwsource(1, 'R', rec), 1);
  EXPECT_EQ(server.received(4).back().payload, le32(1) + "R" + std::string(3, '\0'));
  EXPECT_EQ(getle32(rec + 4), 4);
  server.clear();
  // Both calls share one cache, so the point found by the search needs no request of its own.
  ASSERT_EQ(netgetpointrec(4, rec), 1);
  EXPECT_EQ(server.received(3).size(), 0u);  // cached by the source search
}

TEST_F(Classic, SnapshotPutsInBothLayouts) {
  connect();
  // The second record pairs an unknown point with NaN, to show that one bad record does not fail
  // the call and that NaN has a fixed wire form, FF 7F FF FF.
  VQsnaprec recs[2] = {{1, 12.5f, 3, 900001000}, {99, NAN, -1, 900001001}};
  ASSERT_EQ(netputsnapshots32(2, recs), 0);
  EXPECT_EQ(sent(5), le32(2) + le32(1) + vax(12.5f) + le32(3) + le32(900001000) + le32(99) + "\xFF\x7F\xFF\xFF" +
                         le32(-1) + le32(900001001));
  // The results overwrite the point numbers: 0 for the accepted record, -1 for the refused one. A
  // caller that wants to send the same records again must fill in the points anew.
  EXPECT_EQ(recs[0].point, 0);
  EXPECT_EQ(recs[1].point, -1);
  std::vector<VQsnaprec> many(37, VQsnaprec{1, 1.0f, 0, 0});
  EXPECT_EQ(netputsnapshots32(37, many.data()), 1 - 1);
  // The vector holds only 37 records, so the count has to be refused before any record is read.
  EXPECT_EQ(netputsnapshots32(256, many.data()), -993);
  connect("00010008");
  EXPECT_EQ(netputsnapshots32(37, many.data()), -993);
  VQsnaprec old[1] = {{2, -INFINITY, 5, 42}};
  ASSERT_EQ(netputsnapshots(1, old), 0);
  // The old layout carries the status in 16 bits, making a record 14 bytes instead of 16. Negative
  // infinity goes out as four FF bytes.
  EXPECT_EQ(sent(5), le32(1) + le32(2) + "\xFF\xFF\xFF\xFF" + le16(5) + le32(42));
  EXPECT_EQ(netputsnapshots(0, old), -993);
  reply(5, -7, "");
  EXPECT_EQ(netputsnapshots(1, old), -7);
}

TEST_F(Classic, FindPointPadsTheTagToTheServersLength) {
  connect();
  int32_t point = 0;
  EXPECT_EQ(netfindpoint("sinusoid", &point), 1);
  EXPECT_EQ(point, 1);
  // The tag is sent in the case it was given, padded with blanks to 80 bytes: 8 + 72.
  EXPECT_EQ(sent(7), "sinusoid" + std::string(72, ' '));
  connect("00010004");
  server.clear();
  EXPECT_EQ(netfindpoint("COUNTER", &point), 1);
  EXPECT_EQ(point, 2);
  EXPECT_EQ(sent(7), "COUNTER     ");
  server.clear();
  // Thirteen characters cannot fit this server's 12-byte tag, so the answer is given without a
  // request: the call succeeds and the point number carries the -5. The single request counted
  // below belongs to the twelve-character tag.
  EXPECT_EQ(netfindpoint("THIRTEEN_CHAR", &point), 1);
  EXPECT_EQ(point, -5);
  EXPECT_EQ(netfindpoint("TWELVE_CHARS   ", &point), 1);  // trailing blanks do not count
  EXPECT_EQ(server.received(7).size(), 1u);
  // A reply of another length carries no point number: a failed request,
  // the point number as it was.
  point = 77;
  reply(7, 0, le32(3) + le32(0));
  EXPECT_EQ(netfindpoint("VALVE", &point), -992);
  EXPECT_EQ(point, 77);
}

TEST_F(Classic, SnapshotsOfOneAndManyPoints) {
  for (const char* version : {"00011008", "00010008"}) {
    connect(version);
    float v = 0;
    int32_t st = 9, t = 0, err = 9;
    ASSERT_EQ(netgetsnapshot(3, &v, &st, &t, &err), 1) << version;
    EXPECT_EQ(sent(8), le32(1) + le32(3));
    // A negative status checks that the sign survives in both status formats.
    EXPECT_EQ(st, -2);
    EXPECT_EQ(t, 900000200);
    EXPECT_EQ(err, 0);
    int32_t pts[3] = {1, 99, 4};
    float vals[3];
    int32_t sts[3], ts[3], errs[3];
    // The call gives 1 although point 99 is unknown; callers must look at errs for each point
    // before using its value.
    ASSERT_EQ(netgetsnapshots(pts, vals, sts, ts, errs, 3), 1);
    EXPECT_EQ(vals[0], 42.5f);
    EXPECT_EQ(errs[1], -1);
    EXPECT_EQ(vals[2], -1.5f);
    EXPECT_EQ(ts[2], 900000300);
  }
  int32_t pts[29] = {};
  float vals[29];
  int32_t sts[29], ts[29], errs[29];
  EXPECT_EQ(netgetsnapshots(pts, vals, sts, ts, errs, 29), -993);
  EXPECT_EQ(netgetsnapshots(pts, vals, sts, ts, errs, 0), -993);
}

TEST_F(Classic, SnapshotReplyWithAnotherCountIsAWrongLength) {
  connect();
  int32_t pts[2] = {1, 2};
  float vals[2] = {};
  int32_t sts[2], ts[2], errs[2];
  // Three records where two were asked: never unpacked past the arrays.
  reply(8, 0, le32(3) + std::string(60, 'x'));
  EXPECT_EQ(netgetsnapshots(pts, vals, sts, ts, errs, 2), 2);
  // Right length but another count.
  connclock_advancefortest(61);
  // Two records of 20 bytes make the length right, so only the count of 1 gives this reply away.
  // The clock is moved on first because a builder on hold also returns 2, without asking, and the
  // scripted reply would go unused.
  reply(8, 0, le32(1) + std::string(40, 'x'));
  EXPECT_EQ(netgetsnapshots(pts, vals, sts, ts, errs, 2), 2);
  EXPECT_EQ(vals[0], 0.0f);
  // A reply of the wrong shape leaves the connection open, whereas the transport failure in the
  // next test needs a reconnect.
  EXPECT_TRUE(isconnected());
}

TEST_F(Classic, TransportFailureHoldsOnlyThatSnapshotBuilder) {
  connect();
  float v;
  int32_t st, t, err;
  server.fault(R"({"kind":"closemid","codes":[8],"after":3,"count":1})");
  EXPECT_EQ(netgetsnapshot(1, &v, &st, &t, &err), 2);
  ASSERT_EQ(vqconnect("t"), 0);
  server.clear();
  // The result 2 looks the same for a failed request and for a held one; the empty request list is
  // what proves that nothing was sent, even though the connection is back.
  EXPECT_EQ(netgetsnapshot(1, &v, &st, &t, &err), 2);
  EXPECT_EQ(server.received(8).size(), 0u);
  int32_t pts[1] = {1};
  EXPECT_EQ(netgetsnapshots(pts, &v, &st, &t, &err, 1), 1);
  connclock_advancefortest(61);
  EXPECT_EQ(netgetsnapshot(1, &v, &st, &t, &err), 1);
  EXPECT_EQ(v, 42.5f);
}

TEST_F(Classic, EventManagerListsGoInMessagesOf126AndAreUndone) {
  connect();
  std::vector<int32_t> pts(300);
  // The points cycle through 1 to 4, so repeated points in a list are accepted. The 300 entries go
  // out as 126 + 126 + 48.
  for (int i = 0; i < 300; ++i) pts[i] = 1 + i % 4;
  EXPECT_EQ(netevmestablish(300, pts.data()), 1);
  auto r = server.received(12);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].payload.size(), 4u + 126 * 4);
  EXPECT_EQ(r[2].payload.substr(0, 4), le32(48));
  server.clear();
  // Index 299 falls in the third message, which covers 252 to 299, so two messages have already
  // been accepted and must be taken back. They start with different points, pts[0] = 1 and
  // pts[126] = 3, which lets the checks tell their order.
  pts[299] = 99;  // the third message is refused
  EXPECT_EQ(netevmestablish(300, pts.data()), -1);
  auto undo = server.received(13);
  ASSERT_EQ(undo.size(), 2u);
  EXPECT_EQ(undo[0].payload.substr(4, 4), le32(pts[126]));  // second message first
  EXPECT_EQ(undo[1].payload.substr(4, 4), le32(pts[0]));
  EXPECT_EQ(netevmestablish(-1, pts.data()), -70);
  EXPECT_EQ(netevmestablish(0, pts.data()), 0);
  int32_t n = 0;
  EXPECT_EQ(netevmdisestablish(&n, pts.data()), 0);
  n = -2;
  EXPECT_EQ(netevmdisestablish(&n, pts.data()), -70);
  // Partly removed: -76 with the server's count.
  int32_t two[2] = {1, 3};
  ASSERT_EQ(netevmestablish(1, two), 1);
  // Point 1 is listed and point 3 is not. The count is passed by pointer and overwritten, here
  // from 2 to 1, so a caller that still needs the length of its list must keep a copy.
  n = 2;
  EXPECT_EQ(netevmdisestablish(&n, two), -76);
  EXPECT_EQ(n, 1);
}

TEST_F(Classic, ExceptionsArriveForListedPoints) {
  for (const char* version : {"00011008", "00010008"}) {
    connect(version);
    int32_t one[1] = {2};
    // The point is listed before its value is put, so that the put produces an exception to fetch.
    ASSERT_EQ(netevmestablish(1, one), 1);
    VQsnaprec put[1] = {{2, 8.0f, -3, 900002000}};
    ASSERT_EQ(oldstatusformat() ? netputsnapshots(1, put) : netputsnapshots32(1, put), 0);
    int32_t count = 0, pts[36], sts[36], ts[36];
    float vals[36];
    ASSERT_EQ(netevmexceptions(&count, pts, vals, sts, ts), 1) << version;
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pts[0], 2);
    EXPECT_EQ(vals[0], 8.0f);
    EXPECT_EQ(sts[0], -3);
    EXPECT_EQ(ts[0], 900002000);
  }
  int32_t count = 5, pts[36], sts[36], ts[36];
  float vals[36];
  // The arrays have room for 36, so 37 is refused before anything is unpacked, the count goes from
  // 5 to 0 and the log names the number.
  reply(14, 0, le32(37));
  EXPECT_EQ(netevmexceptions(&count, pts, vals, sts, ts), -10732);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "ERROR: ingetexceptions32> count out of range 37; returned by vqnetread()");
  reply(14, 0, le32(2) + std::string(14, 'x'));  // announces more than it holds
  EXPECT_EQ(netevmexceptions(&count, pts, vals, sts, ts), -10732);
}

TEST_F(Classic, DigitalStatesAndUnitTexts) {
  connect();
  unsigned char recs[2 * 84] = {};
  std::memcpy(recs + 4, "closed", 6);
  std::memcpy(recs + 84 + 4, "OPEN", 4);
  // With texts filled in and numbers zero, the call fills in the numbers, and "closed" is found
  // whatever its case. The later call with 0, 0 works the other way, from number 2 to its text. A
  // record is a 4-byte number and 80 bytes of text.
  EXPECT_EQ(netdigstates(2, 1, 1, recs), 1);
  EXPECT_EQ(sent(17).substr(0, 12), le32(2) + le32(1) + le32(1));
  EXPECT_EQ(getle32(recs), 2);
  EXPECT_EQ(getle32(recs + 84), 1);
  unsigned char one[84] = {};
  netputint32(one, 2);
  EXPECT_EQ(netdigstates(1, 0, 0, one), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(one + 4), "COUNTS");
  // The server never writes more records than were asked.
  reply(17, 0, le32(5) + std::string(8 + 5 * 84, 'z'));
  // The second record is a guard: one was asked for and five arrive, so the surplus is dropped
  // without failing the call and byte 84 stays zero.
  unsigned char guard[2 * 84] = {};
  EXPECT_EQ(netdigstates(1, 0, 0, guard), 1);
  EXPECT_EQ(guard[84], 0);
  EXPECT_EQ(netdigstates(49, 0, 0, guard), -993);
}

TEST_F(Classic, WildcardSearchInBothLayouts) {
  connect();
  unsigned char rec[176] = {};
  std::memcpy(rec, "*O*", 3);
  ASSERT_EQ(netwildcardsearch(rec), 1);
  EXPECT_EQ(sent(18).size(), 176u);
  EXPECT_EQ(getle32(rec + 84), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 88), "SINUSOID");
  EXPECT_EQ(getle32(rec + 168), 1);
  EXPECT_EQ(getle32(rec + 172), 3);
  connect("00010004");
  std::memset(rec, 0, sizeof rec);
  std::memcpy(rec, "V*", 2);
  netputint32(rec + 172, 9);
  ASSERT_EQ(netwildcardsearch(rec), 1);
  // The old request is 12 + 4 + 20 + 4 = 40 bytes instead of the whole 176-byte record. The 9
  // placed at offset 172 travels as its last field and is then overwritten by the answer.
  EXPECT_EQ(sent(18), "V*" + std::string(10, ' ') + le32(0) + std::string(20, '\0') + le32(9));
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 88), "VALVE");
  EXPECT_EQ(getle32(rec + 168), 3);
  EXPECT_EQ(getle32(rec + 172), 1);
  server.clear();
  std::memcpy(rec, "THIRTEENCHARS", 13);
  // A pattern longer than 12 characters cannot match here, so no request is made. The call still
  // gives 1, and the number at 168 is reset from 3 to 0.
  EXPECT_EQ(netwildcardsearch(rec), 1);
  EXPECT_EQ(getle32(rec + 168), 0);
  EXPECT_EQ(server.received(18).size(), 0u);
}

TEST_F(Classic, ServerTimeNeedsItsFullReply) {
  connect();
  int32_t t = 123;
  reply(19, 0, le32(5));
  EXPECT_EQ(netservertime(&t), 2);
  EXPECT_EQ(t, 123);
  reply(19, -999, le32(0) + le32(0));
  EXPECT_EQ(netservertime(&t), -999);
  EXPECT_EQ(netservertime(&t), 1);
  EXPECT_NE(t, 123);
  EXPECT_EQ(netsyncservertime(), 1);
  server.set(R"({"timeskew":100})");
  log.clear();
  EXPECT_EQ(netsyncservertime(), 1);
  ASSERT_EQ(log.size(), 1u);
  // Only the start of the line is compared, because what follows depends on the clock.
  EXPECT_EQ(log[0].rfind("System time changed to ", 0), 0u);
}

TEST_F(Classic, WrongLengthTimeAtConnectLeavesNoOffset) {
  // Connecting asks for the server time itself, so the reply is scripted before vqconnect. The
  // connection must succeed without a usable time.
  reply(19, 0, le32(5));
  ASSERT_EQ(vqconnect("t"), 0);
  EXPECT_EQ(currentnode()->lastservertime, -1);
  EXPECT_EQ(currentnode()->timeoffset, 0);
}

TEST_F(Classic, ArchiveValueEventAndLogin) {
  connect();
  unsigned char arc[20];
  netputint32(arc, 0);
  netputint32(arc + 4, 2);
  const float v = 6.5f;
  std::memcpy(arc + 8, &v, 4);
  netputint32(arc + 12, 0);
  netputint32(arc + 16, 900003000);
  // Success is 0 here, while many of the other requests give 1. The float is in host form in the
  // record and is converted for the wire.
  EXPECT_EQ(netputarcvalue(arc), 0);
  EXPECT_EQ(sent(20), le32(0) + le32(2) + vax(6.5f) + le32(0) + le32(900003000));
  netputint32(arc + 4, 0);
  EXPECT_EQ(netputarcvalue(arc), -1);

  std::vector<unsigned char> ev(4092, 0);
  netputint32(ev.data() + 28, 5);
  std::memcpy(ev.data() + 32, "hello", 5);
  EXPECT_EQ(netaddevent(ev.data()), 1);
  EXPECT_EQ(sent(21).size(), 37u);
  // The text starts at 32 in a buffer of 4092, so 4060 bytes is the most that fits and 4061 is
  // refused. With a length of 5 the request above was 32 + 5 = 37 bytes.
  netputint32(ev.data() + 28, 4061);
  EXPECT_EQ(netaddevent(ev.data()), -4);
  netputint32(ev.data() + 28, -1);
  EXPECT_EQ(netaddevent(ev.data()), -4);

  int32_t flags = 0;
  EXPECT_EQ(netlogin("operator", "opsecret", &flags), 0);
  EXPECT_EQ(flags, 5);
  // The length is given explicitly because the payload contains zero bytes: each string is sent
  // with its terminator, 9 + 9 = 18.
  EXPECT_EQ(sent(22), std::string("operator\0opsecret\0", 18));
  EXPECT_EQ(netlogin("operator", "bad", &flags), -10401);
  server.clear();
  const std::string big(3000, 'p');
  // Two strings of 3000 characters are refused before anything is sent, as the empty request list
  // confirms.
  EXPECT_EQ(netlogin(big.c_str(), big.c_str(), &flags), -993);
  EXPECT_EQ(server.received(22).size(), 0u);
  int32_t out = 0;
  EXPECT_EQ(netrequest23("a", "b", "c", &out), 0);
  EXPECT_EQ(sent(23), std::string("a\0b\0c\0", 6));
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(netrequest11("x", &a, &b, &c), 1);
  EXPECT_EQ(c, 3);
}

}  // namespace
