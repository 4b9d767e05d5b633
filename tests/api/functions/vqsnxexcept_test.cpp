// The typed exception test and the snapshot queue against the loopback
// server: what is sent and what is held back for a sequence of values, the
// records brought up to date, refusals per point, the queue's limits and
// flushes, and the VARIANT form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/base/apicodes.h"
#include "api/functions/vqsnx.h"
#include "api/functions/vqut.h"
#include "api/runtime/netresult.h"
#include "classes/vqcodes.h"
#include "tests/api/functions/xtest.h"

namespace {

using xtest::Typed;

constexpr double T0 = 946684800;

// The test server's status for a point it does not know
// (tests/server/handlers/events.py), and the code it is set to refuse
// point 2's events with.
constexpr int32_t unknownpoint = -1;
constexpr int32_t refusal = -11;

VQtimestruct at(double seconds) {
  VQtimestruct ts{};
  ts.second = seconds;
  return ts;
}

VQxvaluerec real(double v, double seconds, int16_t flags = 0) {
  VQxvaluerec r{};
  r.valuetype = VQ_FLOAT64;
  r.dvalue = v;
  r.flags = flags;
  r.timestamp = at(seconds);
  return r;
}

using vqtest::occurrences;

// Snapshot events the server stored for point 1.
size_t stored(vqtest::Testserver& server) { return occurrences(server.command("events"), "{\"point\": 1,"); }

TEST_F(Typed, TheExceptionTestSendsWhatDiffersEnoughAndHoldsBackTheRest) {
  connect(xtest::newserver);
  VQxvaluerec now{};
  VQxexcrec rec{&now, nullptr, nullptr, 1.0, 5.0, 1000.0};
  VQxexcrec* records[1] = {&rec};
  const int32_t point = 1;
  struct Step {
    double t, value;
    int16_t flags;
    int32_t events;   // sent in this call
    double reported;  // the last reported value afterwards
    double seen;      // the last seen value afterwards
  } steps[] = {
      {T0, 10.0, 0, 1, 10.0, 10.0},         // first value: reported
      {T0 + 10, 10.5, 0, 0, 10.0, 10.5},    // within the deviation
      {T0 + 20, 12.0, 0, 2, 12.0, 12.0},    // reported, with the last seen one first
      {T0 + 22, 12.0, 2, 1, 12.0, 12.0},    // questionable: within the minimum time too
      {T0 + 24, 20.0, 2, 0, 12.0, 20.0},    // a change within the minimum time
      {T0 + 3, 99.0, 0, 1, 12.0, 20.0},     // older than the last seen one: sent, no record changes
      {T0 + 2000, 20.0, 2, 2, 20.0, 20.0},  // the maximum time
  };
  size_t total = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t - T0);
    now = real(s.value, s.t, s.flags);
    int32_t error = 7, n = -1;
    EXPECT_EQ(vqsn_sendexceptionsx(1, &point, records, &error, &n), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(n, s.events);
    total += size_t(s.events);
    EXPECT_EQ(stored(server), total);
    ASSERT_NE(rec.lastseen, nullptr);
    ASSERT_NE(rec.lastreported, nullptr);
    EXPECT_EQ(rec.lastreported->dvalue, s.reported);
    EXPECT_EQ(rec.lastseen->dvalue, s.seen);
  }
  // The records hold UTC seconds.
  EXPECT_EQ(rec.lastseen->timestamp.year, 0);
  EXPECT_EQ(rec.lastseen->timestamp.second, T0 + 2000);
  std::free(rec.lastseen);
  std::free(rec.lastreported);
}

TEST_F(Typed, ARefusedValueIsReportedPerPointAndStaysToBeSentAgain) {
  connect(xtest::newserver);
  server.set(R"({"eventrefusals": {"2": )" + std::to_string(refusal) + "}}");
  VQxvaluerec new1 = real(1.0, T0), new2 = real(2.0, T0), new3 = real(3.0, T0);
  VQxvaluerec seen1{}, rep1{}, seen2{}, rep2{}, seen3{}, rep3{};
  VQxexcrec a{&new1, &seen1, &rep1, 0.5, 0.0, 1000.0}, b{&new2, &seen2, &rep2, 0.5, 0.0, 1000.0},
      c{&new3, &seen3, &rep3, 0.5, 0.0, 1000.0};
  int32_t errors[3] = {7, 7, 7}, n = 0;
  // A point without records fails alone, before anything is sent.
  VQxexcrec* none[1] = {nullptr};
  EXPECT_EQ(vqsn_sendexceptionsx(1, &new1.ivalue, none, errors, &n), vqcode::badpointer);
  EXPECT_EQ(errors[0], vqcode::badpointer);
  EXPECT_EQ(server.received(25).size(), 0u);
  // Point 1 twice with records of its own: errors stay with their entries.
  VQxexcrec* records[3] = {&a, &b, &c};
  const int32_t points[3] = {1, 2, 1};
  EXPECT_EQ(vqsn_sendexceptionsx(3, points, records, errors, &n), vqcode::warning);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(errors[1], refusal);
  EXPECT_EQ(errors[2], 0);
  // The refused value was not taken as reported: the same value goes again.
  EXPECT_EQ(rep1.valuetype, VQ_FLOAT64);
  EXPECT_EQ(rep3.dvalue, 3.0);
  EXPECT_EQ(rep2.valuetype, 0);
  EXPECT_EQ(seen2.dvalue, 2.0);
  server.set(R"({"eventrefusals": {}})");
  const int32_t one = 2;
  VQxexcrec* only[1] = {&b};
  EXPECT_EQ(vqsn_sendexceptionsx(1, &one, only, errors, &n), 0);
  EXPECT_EQ(n, 2);  // the last seen value again, then the new one
  EXPECT_EQ(rep2.dvalue, 2.0);
  // Arguments.
  EXPECT_EQ(vqsn_sendexceptionsx(1, nullptr, only, errors, &n), vqapicode::badpoint);
  EXPECT_EQ(vqsn_sendexceptionsx(1, &one, only, errors, nullptr), vqapicode::badcount);
  EXPECT_EQ(vqsn_sendexceptionsx(0, &one, only, errors, &n), vqapicode::badcount);
  EXPECT_EQ(vqsn_sendexceptionsx(1, &one, nullptr, errors, &n), vqcode::badpointer);
}

TEST_F(Typed, OnePointFormsKeepNoHistoryOfTheirOwnAndGiveThePointsError) {
  connect(xtest::newserver);
  int32_t n = 0, failed = 7;
  // NULL history: every value is reported (nothing is kept between calls).
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(vqsn_sendexceptionqx(1, nullptr, nullptr, real(5.0, T0 + k), 1.0, 0.0, 1000.0, &n, 0, &failed, nullptr),
              0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(failed, 0);
  }
  EXPECT_EQ(vqsn_sendexceptionqx(99, nullptr, nullptr, real(5.0, T0), 1.0, 0.0, 1000.0, &n, 0, nullptr, nullptr),
            unknownpoint);
  // The caller's records are brought up to date.
  VQxvaluerec seen{}, rep{};
  EXPECT_EQ(vqsn_sendexceptionqx(1, &rep, &seen, real(6.0, T0 + 5), 1.0, 0.0, 1000.0, &n, 0, nullptr, nullptr), 0);
  EXPECT_EQ(rep.dvalue, 6.0);
  EXPECT_EQ(seen.dvalue, 6.0);
}

TEST_F(Typed, PutsnapshotqxSendsAtOnceOrQueuesUpToTheLimit) {
  connect(xtest::newserver);
  const int32_t status = -248;
  int32_t failed = 7;
  std::vector<int32_t> pairs(2 * 192, 0);
  // Only a status: a VQ2 of 0.0 with it.
  EXPECT_EQ(
      vqsn_putsnapshotqx(1, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, 0, &failed, pairs.data()),
      0);
  EXPECT_EQ(occurrences(server.command("events"), "\"kind\": \"vq2\", \"value\": [0.0, -248]"), 1u);
  EXPECT_EQ(vqsn_putsnapshotqx(99, nullptr, nullptr, "x", nullptr, nullptr, nullptr, nullptr, 0, &failed, pairs.data()),
            unknownpoint);
  server.clear();
  // Queued: 191 wait, the 192nd flushes; unknown points come back as
  // pairs, last queued first.
  for (int32_t k = 1; k <= 192; ++k) {
    const int32_t v = k;
    const int32_t point = k % 50 == 0 ? 90 + k / 50 : 1;
    const int32_t r =
        vqsn_putsnapshotqx(point, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, pairs.data());
    if (k < 192) {
      ASSERT_EQ(r, 0) << k;
      ASSERT_EQ(server.received(25).size(), 0u);
    } else {
      EXPECT_EQ(r, 0);  // the send's result; the refusals are in the pairs
    }
  }
  EXPECT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(std::vector<int32_t>(pairs.begin(), pairs.begin() + 6),
            (std::vector<int32_t>{93, unknownpoint, 92, unknownpoint, 91, unknownpoint}));
  // The size limit: three strings of 2000 bytes reach 4052 bytes.
  const std::string text(2000, 'a');
  EXPECT_EQ(vqsn_putsnapshotqx(1, nullptr, nullptr, text.c_str(), nullptr, nullptr, nullptr, nullptr, 1, &failed,
                               pairs.data()),
            0);
  EXPECT_EQ(vqsn_putsnapshotqx(1, nullptr, nullptr, text.c_str(), nullptr, nullptr, nullptr, nullptr, 1, &failed,
                               pairs.data()),
            0);
  EXPECT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(vqsn_putsnapshotqx(1, nullptr, nullptr, text.c_str(), nullptr, nullptr, nullptr, nullptr, 1, &failed,
                               pairs.data()),
            0);
  EXPECT_EQ(server.received(25).size(), 2u);
  EXPECT_EQ(failed, 0);
}

TEST_F(Typed, AQueueWithoutPairsNeverFillsPastItsSlotsAndAFailedFlushEmptiesIt) {
  connect(xtest::newserver);
  const int32_t v = 1;  // 21 bytes each: 192 stay below the size limit
  int32_t failed = 7;
  for (int k = 1; k < 192; ++k)
    ASSERT_EQ(vqsn_putsnapshotqx(1, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, nullptr), 0);
  // The 192nd goes in but cannot be flushed; the 193rd is refused.
  EXPECT_EQ(vqsn_putsnapshotqx(1, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, nullptr),
            vqcode::badpointer);
  EXPECT_EQ(vqsn_putsnapshotqx(1, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, nullptr),
            vqcode::badpointer);
  EXPECT_EQ(vqsn_flushputsnapqx(&failed, nullptr), vqcode::badpointer);
  EXPECT_EQ(server.received(25).size(), 0u);
  std::vector<int32_t> pairs(2 * 192, 0);
  EXPECT_EQ(vqsn_flushputsnapqx(&failed, pairs.data()), 0);
  ASSERT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(server.received(25)[0].payload.substr(4, 4), std::string("\xc0\0\0\0", 4));  // 192 events
  // A flush whose send fails gives the failure, no pairs, and an empty queue.
  EXPECT_EQ(vqsn_putsnapshotqx(1, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, nullptr), 0);
  server.fault(R"({"kind": "closemid", "after": 0, "codes": [25], "count": 1})");
  EXPECT_EQ(vqsn_flushputsnapqx(&failed, pairs.data()), vqnet::linkfailed);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(vqsn_flushputsnapqx(&failed, pairs.data()), 0);
  EXPECT_EQ(server.received(25).size(), 2u);
}

TEST_F(Typed, QueuedEventsOfAnotherServerAreNotSentToTheNewOne) {
  connect(xtest::newserver);
  vqtest::Testserver other(xtest::fixture());
  ASSERT_TRUE(other.started());
  const double v = 1.0;
  int32_t failed = 0;
  std::vector<int32_t> pairs(2 * 192, 0);
  ASSERT_EQ(vqsn_putsnapshotqx(1, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, nullptr), 0);
  ASSERT_EQ(vqut_setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  EXPECT_EQ(vqsn_flushputsnapqx(&failed, pairs.data()), vqcode::warning);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(pairs[0], 1);
  EXPECT_EQ(pairs[1], vqapicode::serverchanged);
  EXPECT_EQ(other.received(25).size(), 0u);
  EXPECT_EQ(server.received(25).size(), 0u);
}

TEST_F(Typed, SendexceptqxConvertsVariantsAndWritesTheRecordsBack) {
  connect(xtest::newserver);
  VARIANT rep, seen, now;
  VariantInit(&rep);
  VariantInit(&seen);
  VariantInit(&now);
  now.vt = VT_BSTR;
  const char16_t text[] = u"caf\u00e9 \u20ac";
  now.bstrVal = SysAllocString(text);
  VQtimestruct tnow = at(T0), tseen{}, trep{};
  int32_t n = 0, failed = 0, st = 0;
  EXPECT_EQ(vqsn_sendexceptqx(1, VQ_STRING, &rep, &st, nullptr, &trep, &seen, nullptr, nullptr, &tseen, &now, nullptr,
                              nullptr, &tnow, 0.0, 0.0, 1000.0, &n, 0, &failed, nullptr),
            0);
  EXPECT_EQ(n, 1);
  // The low 8 bits of each unit: U+20AC becomes 0xAC.
  EXPECT_EQ(occurrences(server.command("events"), "\"kind\": \"str\", \"value\": \"caf\\u00e9 \\u00ac\""), 1u)
      << server.command("events");
  ASSERT_EQ(seen.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(seen.bstrVal), 6u);
  ASSERT_EQ(rep.vt, VT_BSTR);
  EXPECT_EQ(tseen.second, T0);
  // An integer that does not convert is never sent as 0.
  server.clear();
  VariantClear(&now);
  now.vt = VT_NULL;
  EXPECT_EQ(vqsn_sendexceptqx(2, VQ_INT32, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &now,
                              nullptr, nullptr, &tnow, 0.0, 0.0, 1000.0, &n, 0, &failed, nullptr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(server.received(25).size(), 0u);
  // A real rounds half to even into an integer point's value.
  now.vt = VT_R8;
  now.dblVal = 2.5;
  EXPECT_EQ(vqsn_sendexceptqx(2, VQ_INT32, nullptr, nullptr, nullptr, nullptr, &seen, nullptr, nullptr, nullptr, &now,
                              nullptr, nullptr, &tnow, 0.0, 0.0, 1000.0, &n, 0, &failed, nullptr),
            0);
  EXPECT_EQ(occurrences(server.command("events"), "\"kind\": \"i32\", \"value\": 2,"), 1u) << server.command("events");
  ASSERT_EQ(seen.vt, VT_I4);
  EXPECT_EQ(seen.lVal, 2);
  VariantClear(&rep);
  VariantClear(&seen);
}

VQxvaluerec integer(int32_t v, double seconds) {
  VQxvaluerec r{};
  r.valuetype = VQ_INT32;
  r.ivalue = v;
  r.timestamp = at(seconds);
  return r;
}

// A history record of a String point with the caller's buffer.
VQxvaluerec history(std::vector<char>& buffer) {
  VQxvaluerec r{};
  r.valuetype = VQ_STRING;
  r.bvalue = buffer.data();
  r.bsize = static_cast<uint32_t>(buffer.size());
  return r;
}

VQxvaluerec text(char c, size_t size, double seconds, std::string& bytes) {
  bytes.assign(size, c);
  VQxvaluerec r{};
  r.valuetype = VQ_STRING;
  r.bvalue = &bytes[0];
  r.bsize = static_cast<uint32_t>(size + 1);
  r.timestamp = at(seconds);
  return r;
}

// The number of events in the n-th snapshot request the server received.
uint32_t eventsin(vqtest::Testserver& server, size_t n) {
  const std::string payload = server.received(25).at(n).payload;
  uint32_t count = 0;
  std::memcpy(&count, payload.data() + 4, 4);
  return count;
}

// In queue mode a reported value goes into the queue and is taken as
// reported at once; the queue is flushed when it reaches its limit, and
// its pairs go to the one-point call's array.
TEST_F(Typed, QueuedExceptionsAreTakenAsReportedAndFlushedAtTheQueuesLimit) {
  connect(xtest::newserver);
  std::vector<int32_t> pairs(2 * 192, 0);
  VQxvaluerec seen{}, rep{};
  int32_t n = -1, failed = 7;
  // Int32 values: 21 bytes each, 192 stay below the size limit.
  for (int32_t k = 1; k < 192; ++k) {
    ASSERT_EQ(
        vqsn_sendexceptionqx(1, &rep, &seen, integer(10 * k, T0 + k), 1.0, 0.0, 1000.0, &n, 1, &failed, pairs.data()),
        0)
        << k;
    ASSERT_EQ(n, 1) << k;
    ASSERT_EQ(rep.ivalue, 10 * k) << k;
  }
  EXPECT_EQ(server.received(25).size(), 0u);
  // The 192nd event, of a point the server does not know, fills the queue.
  VQxvaluerec seen99{}, rep99{};
  EXPECT_EQ(vqsn_sendexceptionqx(99, &rep99, &seen99, integer(1, T0), 1.0, 0.0, 1000.0, &n, 1, &failed, pairs.data()),
            0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(eventsin(server, 0), 192u);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(pairs[0], 99);
  EXPECT_EQ(pairs[1], unknownpoint);
}

// Strings of 2030 bytes: two reach the size limit of 4052 bytes, and the
// new value that brings the sizes there flushes the queue; the last seen
// string sent before it does not flush by itself.
TEST_F(Typed, QueuedExceptionsAreFlushedWhenANewValueReachesTheSizeLimit) {
  connect(xtest::newserver);
  std::vector<int32_t> pairs(2 * 192, 0);
  int32_t n = -1, failed = 7;
  std::string a, b, c;
  std::vector<char> seenbytes(2031), repbytes(2031);
  VQxvaluerec sseen = history(seenbytes), srep = history(repbytes);
  EXPECT_EQ(
      vqsn_sendexceptionqx(5, &srep, &sseen, text('a', 2030, T0, a), 0.0, 5.0, 1000.0, &n, 1, &failed, pairs.data()),
      0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(vqsn_sendexceptionqx(5, &srep, &sseen, text('b', 2030, T0 + 1, b), 0.0, 5.0, 1000.0, &n, 1, &failed,
                                 pairs.data()),
            0);
  EXPECT_EQ(n, 0);  // within the minimum time
  EXPECT_EQ(server.received(25).size(), 0u);
  EXPECT_EQ(vqsn_sendexceptionqx(5, &srep, &sseen, text('c', 2030, T0 + 10, c), 0.0, 5.0, 1000.0, &n, 1, &failed,
                                 pairs.data()),
            0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(eventsin(server, 0), 3u);
  EXPECT_EQ(failed, 0);
}

// A last reported record too small for the new value: the point's error,
// the event queued all the same.
TEST_F(Typed, AQueuedExceptionWhoseLastReportedRecordIsTooSmallIsThePointsErrorAndStillQueued) {
  connect(xtest::newserver);
  std::vector<int32_t> pairs(2 * 192, 0);
  int32_t n = -1, failed = 7;
  std::vector<char> seenbytes(2031, 'c');
  seenbytes.back() = '\0';
  VQxvaluerec sseen = history(seenbytes);
  sseen.timestamp = at(T0 + 10);
  std::vector<char> small(2);
  VQxvaluerec tiny = history(small);
  tiny.timestamp = at(T0 + 10);  // as recent as the last seen one: that is not sent again
  std::string d;
  EXPECT_EQ(vqsn_sendexceptionqx(5, &tiny, &sseen, text('d', 2030, T0 + 20, d), 0.0, 5.0, 1000.0, &n, 1, &failed,
                                 pairs.data()),
            vqcode::toobig);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(server.received(25).size(), 0u);
  EXPECT_EQ(vqsn_flushputsnapqx(&failed, pairs.data()), 0);
  ASSERT_EQ(server.received(25).size(), 1u);
  EXPECT_EQ(eventsin(server, 0), 1u);
}

// A flush that fails: the queue filled to one below its limit, then an
// exception's event and a send the server cuts off give the send's failure.
TEST_F(Typed, AQueuedExceptionWhoseFlushFailsGivesTheFailure) {
  connect(xtest::newserver);
  std::vector<int32_t> pairs(2 * 192, 0);
  VQxvaluerec seen{}, rep{};
  int32_t n = -1, failed = 7;
  const int32_t v = 1;
  for (int k = 1; k < 192; ++k)
    ASSERT_EQ(vqsn_putsnapshotqx(1, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &failed, nullptr), 0);
  server.fault(R"({"kind": "closemid", "after": 0, "codes": [25], "count": 1})");
  EXPECT_EQ(
      vqsn_sendexceptionqx(1, &rep, &seen, integer(5000, T0 + 500), 1.0, 0.0, 1000.0, &n, 1, &failed, pairs.data()),
      vqnet::linkfailed);
  EXPECT_EQ(n, 1);
}

// Without queue mode: a new value without a time takes the current one; a
// new value that does not build is that point's error alone; a last
// reported value that does not build is reported over; a send that fails
// gives its failure and leaves the last reported record as it was.
TEST_F(Typed, UnqueuedExceptionsOfMissingTimesBadValuesAndAFailedSend) {
  connect(xtest::newserver);
  VQxvaluerec new1 = real(1.0, 0), new2 = real(2.0, T0), new3 = real(3.0, T0);
  new2.valuetype = 99;
  VQxvaluerec seen1{}, rep1{}, seen2{}, rep2{}, seen3{}, rep3 = real(3.0, T0 - 1);
  rep3.valuetype = 99;  // within the deviation, were it a real
  VQxexcrec a{&new1, &seen1, &rep1, 0.5, 0.0, 1000.0}, b{&new2, &seen2, &rep2, 0.5, 0.0, 1000.0},
      c{&new3, &seen3, &rep3, 0.5, 0.0, 1000.0};
  VQxexcrec* records[3] = {&a, &b, &c};
  const int32_t points[3] = {1, 2, 1};
  int32_t errors[3] = {7, 7, 7}, n = 0;
  EXPECT_EQ(vqsn_sendexceptionsx(3, points, records, errors, &n), vqcode::typenotallowed);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(errors[1], vqcode::typenotallowed);
  EXPECT_EQ(errors[2], 0);
  EXPECT_GT(rep1.timestamp.second, T0);  // now, not 1970
  EXPECT_EQ(rep1.dvalue, 1.0);
  EXPECT_EQ(seen2.valuetype, 0);
  EXPECT_EQ(rep3.valuetype, VQ_FLOAT64);
  EXPECT_EQ(rep3.dvalue, 3.0);
  EXPECT_EQ(stored(server), 2u);
  // A last seen record too small for the new value: the point's error.
  std::string bytes;
  std::vector<char> small(2), big(8);
  VQxvaluerec word = text('w', 5, T0, bytes), seen5 = history(small), rep5 = history(big);
  VQxexcrec d{&word, &seen5, &rep5, 0.0, 0.0, 1000.0};
  VQxexcrec* one[1] = {&d};
  const int32_t five = 5;
  EXPECT_EQ(vqsn_sendexceptionsx(1, &five, one, errors, &n), vqcode::toobig);
  EXPECT_EQ(errors[0], vqcode::toobig);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(std::string(big.data()), "wwwww");
  // The send cut off: its failure, no events, the last reported value kept.
  server.fault(R"({"kind": "closemid", "after": 0, "codes": [25], "count": 1})");
  new3 = real(9.0, T0 + 1);
  VQxexcrec* only[1] = {&c};
  EXPECT_EQ(vqsn_sendexceptionsx(1, points, only, errors, &n), vqnet::linkfailed);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(rep3.dvalue, 3.0);
}

// A history record whose buffer is full (no NUL after the bytes) is read
// only up to its byte count.
TEST_F(Typed, AFullHistoryBufferIsNeverReadPastItsCount) {
  connect(xtest::newserver);
  std::vector<char> seenbytes(3, 'z'), repbytes(3, 'y');
  VQxvaluerec seen{}, rep{};
  seen.valuetype = rep.valuetype = VQ_STRING;
  seen.bvalue = seenbytes.data();
  seen.bsize = 3;
  seen.timestamp = at(T0 + 5);
  rep.bvalue = repbytes.data();
  rep.bsize = 3;
  rep.timestamp = at(T0);
  char newbytes[] = "abc";
  VQxvaluerec now{};
  now.valuetype = VQ_STRING;
  now.bvalue = newbytes;
  now.bsize = sizeof newbytes;
  now.timestamp = at(T0 + 10);
  VQxexcrec rec{&now, &seen, &rep, 0.0, 0.0, 1000.0};
  VQxexcrec* records[1] = {&rec};
  const int32_t point = 1;
  int32_t error = 0, n = 0;
  EXPECT_EQ(vqsn_sendexceptionsx(1, &point, records, &error, &n), 0);
  EXPECT_EQ(n, 2);
  const std::string events = server.command("events");
  EXPECT_EQ(occurrences(events, "\"value\": \"zzz\""), 1u) << events;
  EXPECT_EQ(occurrences(events, "\"value\": \"abc\""), 1u) << events;
  // The captured value fills the buffer to its size.
  EXPECT_EQ(std::string(seenbytes.data(), 3), "abc");
  EXPECT_EQ(seen.bsize, 3u);
}

}  // namespace
