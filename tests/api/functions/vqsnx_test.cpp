// The typed snapshot and event-manager functions against the loopback
// server, announcing a new server (extended protocol), an old one and a
// major-3 server of build "352" (both emulated with classic requests).
#include "api/functions/vqsnx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqsn.h"
#include "classes/vqtime.h"
#include "tests/api/functions/xtest.h"

namespace {

using xtest::Generation;
using xtest::Typed;
struct SnapshotX : xtest::TypedBoth {};

constexpr int32_t UNKNOWN = 99;
const std::string kText = "hello, typed world";

struct Snap {
  double d = -7.0;
  int32_t i = -7, status = -7;
  int16_t flags = -7;
  uint32_t count = 0;
  VQtimestruct ts{};
  int32_t read(int32_t point, void* buffer = nullptr, uint32_t* size = nullptr) {
    return vqsn_getsnapshotx(point, &d, &i, buffer, size, &status, &flags, &ts);
  }
};

// The same results from both generations: a good real (as float), an
// integer point, a digital state, a bad state, an unknown point.
TEST_P(SnapshotX, GetSnapshotxGivesTheSameValuesOnBothGenerations) {
  struct Case {
    int32_t point, result, status;
    double d;
    int32_t i;
    bool valuewritten;
    int32_t time;
  } cases[] = {
      {1, 0, 0, double(12.7f), 12, true, 900000000}, {2, 0, 0, 5.0, 5, true, 900000100},
      {3, 0, -65538, 0.0, 0, true, 900000200},       {4, 0, -248, 0.0, 0, false, 900000300},
      {UNKNOWN, -1, -7, -7.0, -7, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    Snap s;
    uint32_t count = 33;
    EXPECT_EQ(vqsn_getsnapshotx(c.point, &s.d, &s.i, nullptr, &count, &s.status, &s.flags, &s.ts), c.result);
    if (c.result != 0) {
      EXPECT_EQ(s.status, -7);
      continue;
    }
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.flags, 0);
    if (c.valuewritten) {
      EXPECT_EQ(s.d, c.d);
      EXPECT_EQ(s.i, c.i);
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(xtest::utcof(s.ts), c.time);
    EXPECT_EQ(s.ts.year, 1998);
    EXPECT_EQ(s.ts.zone, vqtm_setdst(nullptr, 0));
  }
  EXPECT_EQ(extendedrequests() > 0, GetParam() != xtest::oldserver);
}

// The server keeps one snapshot per point, whichever request wrote it: a
// classic put after a typed one is what the typed read gives, and a typed
// put after a classic one is what the classic read gives. A point whose
// snapshot held a text takes the classic value in its place.
TEST_F(Typed, ClassicAndTypedWritesAndReadsShareOneSnapshot) {
  connect(xtest::newserver);
  const int32_t t = 1000000000;
  const struct {
    int32_t point;
    bool typedfirst;
  } cases[] = {{1, true}, {1, false}, {5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    const double first = 60.25, second = 50.5;
    VQtimestruct at = {0, 0, 0, 0, 0, 0, double(t)};
    if (c.typedfirst) {
      ASSERT_EQ(vqsn_putsnapshotx(c.point, &first, nullptr, nullptr, nullptr, nullptr, nullptr, &at), 0);
      ASSERT_EQ(vqsn_putsnapshot(c.point, float(second), 0, t + 30), 0);
    } else {
      ASSERT_EQ(vqsn_putsnapshot(c.point, float(first), 0, t), 0);
      at.second = t + 30;
      ASSERT_EQ(vqsn_putsnapshotx(c.point, &second, nullptr, nullptr, nullptr, nullptr, nullptr, &at), 0);
    }
    Snap s;
    ASSERT_EQ(s.read(c.point), 0);
    EXPECT_EQ(s.d, second);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(xtest::utcof(s.ts), t + 30);
    float value = 0;
    int32_t status = -7, time = 0;
    ASSERT_EQ(vqsn_getsnapshot(c.point, &value, &status, &time), 0);
    EXPECT_EQ(value, float(second));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(time, t + 30);
  }
}

// The value types of a new server, with byte buffers one smaller than,
// equal to and larger than the value (each a heap block of its size).
TEST_F(Typed, GetSnapshotxDeliversEveryValueTypeAndNeverOverrunsABuffer) {
  connect(xtest::newserver);
  struct Case {
    int32_t point;
    uint32_t size;  // 0: no buffer
    int32_t result;
    uint32_t count;
    std::string bytes;
  } cases[] = {
      {5, 17, -15010, 18, kText.substr(0, 17)},
      {5, 18, 0, 18, kText},
      {5, 19, 0, 18, kText},
      {8, 5, -15010, 6, std::string("\x00\x01\x02\x03\xff", 5)},
      {8, 6, 0, 6, std::string("\x00\x01\x02\x03\xff\xfe", 6)},
      {8, 7, 0, 6, std::string("\x00\x01\x02\x03\xff\xfe", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.point) + "/" + std::to_string(c.size));
    std::vector<char> buf(c.size, '#');
    uint32_t count = c.size;
    Snap s;
    EXPECT_EQ(s.read(c.point, buf.data(), &count), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::string(buf.data(), std::min<size_t>(c.size, c.bytes.size())), c.bytes);
    // Nothing follows the value in a larger buffer.
    if (c.size > c.bytes.size()) {
      EXPECT_EQ(buf[c.bytes.size()], '#');
    }
    EXPECT_EQ(s.d, 0.0);
    EXPECT_EQ(s.i, 0);
    EXPECT_EQ(s.status, 0);
  }

  // A count without a buffer reports the length; a buffer without a
  // count is refused.
  Snap s;
  uint32_t count = 4;
  EXPECT_EQ(s.read(5, nullptr, &count), 0);
  EXPECT_EQ(count, 18u);
  char small[4];
  EXPECT_EQ(s.read(5, small, nullptr), -992);

  // A Float64 beyond the integer: the double is right, the integer 0.
  EXPECT_EQ(s.read(6), -15010);
  EXPECT_EQ(s.d, 1e12);
  EXPECT_EQ(s.i, 0);

  // A TimeStamp as its number and its text (without a NUL; a cut leaves
  // the count as it was).
  const VQstring text = VQtimestamp(946782245.5).totext();
  std::vector<char> tb(text.length() + 1, '#');
  count = static_cast<uint32_t>(tb.size());
  EXPECT_EQ(s.read(7, tb.data(), &count), 0);
  EXPECT_EQ(s.d, 946782245.5);
  EXPECT_EQ(s.i, 946782245);
  EXPECT_EQ(count, text.length());
  EXPECT_EQ(std::string(tb.data(), count), text.text());
  EXPECT_EQ(tb[count], '#');
  std::vector<char> cut(3);
  count = 3;
  EXPECT_EQ(s.read(7, cut.data(), &count), -15010);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(cut.data(), 3), std::string(text.text(), 3));

  // A VQ2 pair in a state: its state as the status, no number.
  EXPECT_EQ(s.read(9), 0);
  EXPECT_EQ(s.d, 0.0);
  EXPECT_EQ(s.status, 17);
  EXPECT_EQ(s.i, 0);

  // Flags: annotated and substituted; questionable on an Int16.
  EXPECT_EQ(s.read(10), 0);
  EXPECT_EQ(s.d, 3.25);
  EXPECT_EQ(s.flags, 1 | 4);
  EXPECT_EQ(s.read(11), 0);
  EXPECT_EQ(s.i, -42);
  EXPECT_EQ(s.d, -42.0);
  EXPECT_EQ(s.flags, 2);
}

struct Many {
  double d = 0;
  int32_t i = 0, status = 0, error = 0, count = 0;
  int16_t flags = 0;
  VQtimestruct ts{};
  int32_t call(const std::vector<int32_t>& points, int32_t code) {
    return vqsn_getsnapshotsx(points.data(), &count, &d, &i, nullptr, nullptr, &status, &flags, &ts, &error, code);
  }
};

TEST_P(SnapshotX, GetSnapshotsxIteratesThePointsAndEndsWith100) {
  const std::vector<int32_t> points = {1, 2, UNKNOWN, 3};
  Many m;
  m.count = 4;
  ASSERT_EQ(m.call(points, 0), 0);
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(m.d, double(12.7f));
  // Code 2 gives the current point again.
  m.d = 0;
  ASSERT_EQ(m.call(points, 2), 0);
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(m.d, double(12.7f));
  ASSERT_EQ(m.call(points, 1), 0);
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(m.i, 5);
  EXPECT_EQ(m.error, 0);
  ASSERT_EQ(m.call(points, 1), 0);
  EXPECT_EQ(m.count, UNKNOWN);
  EXPECT_EQ(m.error, -1);
  ASSERT_EQ(m.call(points, 1), 0);
  EXPECT_EQ(m.count, 3);
  EXPECT_EQ(m.status, -65538);
  EXPECT_EQ(m.error, 0);
  EXPECT_EQ(m.call(points, 1), 100);
  EXPECT_EQ(m.call(points, 1), 100);
  EXPECT_EQ(m.call(points, 2), 100);
}

TEST_P(SnapshotX, GetSnapshotsxRefusesBadArgumentsBeforeSending) {
  const std::vector<int32_t> points = {1, 2};
  Many m;
  EXPECT_EQ(
      vqsn_getsnapshotsx(points.data(), nullptr, &m.d, &m.i, nullptr, nullptr, &m.status, &m.flags, &m.ts, &m.error, 0),
      -993);
  m.count = -1;
  EXPECT_EQ(m.call(points, 0), -993);
  m.count = 0;
  EXPECT_EQ(m.call(points, 0), 100);
  m.count = 2;
  EXPECT_EQ(
      vqsn_getsnapshotsx(nullptr, &m.count, &m.d, &m.i, nullptr, nullptr, &m.status, &m.flags, &m.ts, &m.error, 0),
      -10007);
  char buf[8];
  EXPECT_EQ(
      vqsn_getsnapshotsx(points.data(), &m.count, &m.d, &m.i, buf, nullptr, &m.status, &m.flags, &m.ts, &m.error, 0),
      -992);
  EXPECT_EQ(extendedrequests(), 0u);
  EXPECT_TRUE(server.received(8).empty());
  // A bad code ends an open iteration.
  m.count = 2;
  ASSERT_EQ(m.call(points, 0), 0);
  EXPECT_EQ(m.call(points, 3), -982);
  EXPECT_EQ(m.call(points, 1), 100);
}

// Hundreds of points over pages of seven items, each page several messages
// when the items are long.
TEST_F(Typed, GetSnapshotsxPagesThroughManyMessages) {
  connect(xtest::newserver);
  server.set(R"({"xpagesize": 7})");
  std::vector<int32_t> points;
  for (int k = 0; k < 600; ++k) points.push_back(1 + k % 12);
  Many m;
  m.count = static_cast<int32_t>(points.size());
  std::vector<char> buf(256);
  uint32_t size = 256;
  int r = vqsn_getsnapshotsx(points.data(), &m.count, &m.d, &m.i, buf.data(), &size, &m.status, &m.flags, &m.ts,
                             &m.error, 0);
  size_t n = 0;
  while (r == 0 || r == -15010) {
    ASSERT_LT(n, points.size());
    EXPECT_EQ(m.count, points[n]);
    if (points[n] == 5) {
      EXPECT_EQ(std::string(buf.data(), size), kText);
    }
    if (points[n] == 1) {
      EXPECT_EQ(m.d, double(12.7f));
    }
    ++n;
    m.count = 0;
    size = 256;
    r = vqsn_getsnapshotsx(points.data(), &m.count, &m.d, &m.i, buf.data(), &size, &m.status, &m.flags, &m.ts, &m.error,
                           1);
  }
  EXPECT_EQ(r, 100);
  EXPECT_EQ(n, points.size());
  EXPECT_EQ(server.received(24).size(), (points.size() + 6) / 7 - 1);
}

void setlist(vqtest::Testserver& server, const std::string& body) {
  server.set(R"({"xlists": {"25": {)" + body + "}}}");
}

std::string stritems(int n, size_t length) {
  std::string s = "[";
  for (int k = 0; k < n; ++k) {
    if (k) s += ",";
    s += "[0, 900000000, \"str\", \"" + std::string(length, char('a' + k)) + "\"]";
  }
  return s + "]";
}

// Damaged and unusual replies: items cut across messages, statuses, more
// items than points asked, a reply that ends early.
TEST_F(Typed, GetSnapshotsxChecksTheReplyAgainstThePointsAsked) {
  connect(xtest::newserver);
  const std::vector<int32_t> points = {1, 2, 3};
  Many m;
  std::vector<char> buf(5000);
  uint32_t size = 0;
  auto call = [&](int32_t code) {
    size = static_cast<uint32_t>(buf.size());
    return vqsn_getsnapshotsx(points.data(), &m.count, &m.d, &m.i, buf.data(), &size, &m.status, &m.flags, &m.ts,
                              &m.error, code);
  };

  // Items of 3000 bytes: the first message ends inside the second item.
  setlist(server, "\"items\": " + stritems(3, 3000) + R"(, "statuses": [0, -5, 0])");
  m.count = 3;
  std::vector<int32_t> errors;
  for (int r = call(0), k = 0; r != 100; r = call(1), ++k) {
    ASSERT_EQ(r, 0);
    EXPECT_EQ(std::string(buf.data(), size), std::string(3000, char('a' + k)));
    errors.push_back(m.error);
  }
  EXPECT_EQ(errors, (std::vector<int32_t>{0, -5, 0}));

  // More items than points: refused before anything is delivered.
  setlist(server, "\"items\": " + stritems(5, 10));
  m.count = 3;
  EXPECT_EQ(call(0), -995);
  EXPECT_EQ(call(1), 100);
  setlist(server, "\"items\": " + stritems(4, 10) + R"(, "statuses": [0, 0, 0, 0])");
  m.count = 3;
  EXPECT_EQ(call(0), -995);

  // Three statuses announced, two items sent: the third is missing.
  setlist(server, "\"items\": " + stritems(2, 10) + R"(, "statuses": [0, 0, 0], "pagecount": 3)");
  m.count = 3;
  ASSERT_EQ(call(0), 0);
  ASSERT_EQ(call(1), 0);
  EXPECT_EQ(call(1), -15000);
  EXPECT_EQ(call(2), 100);
}

// ---- event-manager exceptions ----------------------------------------------------

struct Exc {
  int32_t count = 0, point = 0;
  VQxvaluerec rec{};
  std::vector<char> buf;
  explicit Exc(uint32_t size) : buf(size, '#') {
    rec.bvalue = size ? buf.data() : nullptr;
    rec.bsize = size;
  }
  int32_t call(int32_t code) {
    rec.bsize = static_cast<uint32_t>(buf.size());
    return vqsn_evmexceptionsx(&count, &point, &rec, code);
  }
};

// The server keeps one snapshot per point: after the classic put that
// queued a text point's exception, its snapshot is made the text again, at
// the time of that put.
void snapshotastext(vqtest::Testserver& server, int32_t point, int32_t time, const std::string& text) {
  server.command("setpoint {\"number\": " + std::to_string(point) + ", \"snapshot\": {\"value\": 0.0, " +
                 "\"status\": -15017, \"time\": " + std::to_string(time) + "}, \"typed\": {\"kind\": \"str\", " +
                 "\"value\": \"" + text + "\"}}");
}

// Queues an exception for each of four points, point 5's a text.
void putexceptions(vqtest::Testserver& server) {
  const int32_t points[] = {1, 2, 3, 5};
  int32_t n = 4;
  ASSERT_EQ(vqsn_evmestablish(&n, points), 0);
  ASSERT_EQ(vqsn_putsnapshot(1, 1.5f, 0, 900100000), 0);
  ASSERT_EQ(vqsn_putsnapshot(2, 0.0f, 7, 900100001), 0);
  ASSERT_EQ(vqsn_putsnapshot(3, 0.0f, -65538, 900100002), 0);
  ASSERT_EQ(vqsn_putsnapshot(5, 0.0f, -15017, 900100003), 0);
  snapshotastext(server, 5, 900100003, kText);
}

TEST_P(SnapshotX, EvmexceptionsxDeliversEachExceptionAsATypedValue) {
  putexceptions(server);
  Exc e(64);
  e.count = 10;
  struct Want {
    int32_t point, type, status, ivalue;
    double dvalue;
  };
  const bool old = GetParam() == xtest::oldserver;
  const std::vector<Want> want =
      old ? std::vector<Want>{{1, 14, 0, 0, 1.5}, {2, 14, 7, 0, 0.0}, {3, 14, -65538, 0, 0.0}, {5, 14, -15017, 0, 0.0}}
          : std::vector<Want>{{1, 12, 0, 0, 1.5}, {2, 8, 0, 7, 0.0}, {3, 101, -65538, 0, 0.0}, {5, 105, 0, 0, 0.0}};
  std::vector<Want> got;
  int r = e.call(0);
  EXPECT_EQ(e.count, 4);
  for (; r == 0; r = e.call(1)) {
    got.push_back({e.point, e.rec.valuetype, e.rec.status, e.rec.ivalue, e.rec.dvalue});
    EXPECT_EQ(e.rec.flags, 0);
    if (e.point == 5 && !old) {
      EXPECT_EQ(e.rec.bsize, kText.size());
      EXPECT_EQ(std::string(e.buf.data(), e.rec.bsize), kText);
    } else {
      // The extended capture leaves the count of a value without bytes.
      EXPECT_EQ(e.rec.bsize, GetParam() == xtest::newserver ? 64u : 0u);
    }
    if (e.point == 1) {
      EXPECT_EQ(xtest::utcof(e.rec.timestamp), 900100000);
    }
  }
  EXPECT_EQ(r, 100);
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].point, want[k].point);
    EXPECT_EQ(got[k].type, want[k].type);
    EXPECT_EQ(got[k].status, want[k].status);
    // The record's type says which field holds the value.
    if (got[k].type == 8) {
      EXPECT_EQ(got[k].ivalue, want[k].ivalue);
    }
    if (got[k].type == 12 || got[k].type == 14) {
      EXPECT_EQ(got[k].dvalue, want[k].dvalue);
    }
  }
  EXPECT_EQ(e.call(1), 100);
  EXPECT_EQ(e.call(2), 100);
  // Nothing queued: 100 with a count of 0.
  e.count = 10;
  EXPECT_EQ(e.call(0), 100);
  EXPECT_EQ(e.count, 0);
  // The extended path only for a new server of build 353 or later.
  EXPECT_EQ(server.received(24).size() > 0, GetParam() == xtest::newserver);
}

// A string longer than the record's buffer reports its length, and code 2
// delivers it whole into a buffer of that length (both the extended and
// the emulated path of a major-3 server).
TEST_P(SnapshotX, EvmexceptionsxReportsACutStringAndDeliversItAgainWithCode2) {
  if (GetParam() == xtest::oldserver) GTEST_SKIP() << "an old server carries no strings";
  putexceptions(server);
  Exc e(8);
  e.count = 10;
  int r = e.call(0);
  while (r == 0 && e.point != 5) r = e.call(1);
  ASSERT_EQ(r, -15010);
  EXPECT_EQ(e.point, 5);
  ASSERT_EQ(e.rec.bsize, kText.size());
  EXPECT_EQ(std::string(e.buf.data(), 8), kText.substr(0, 8));
  e.buf.assign(kText.size() + 1, '#');
  e.rec.bvalue = e.buf.data();
  ASSERT_EQ(e.call(2), 0);
  EXPECT_EQ(e.point, 5);
  EXPECT_EQ(e.rec.bsize, kText.size());
  EXPECT_EQ(std::string(e.buf.data(), kText.size()), kText);
}

TEST_P(SnapshotX, EvmexceptionsxRefusesBadArguments) {
  Exc e(0);
  EXPECT_EQ(vqsn_evmexceptionsx(nullptr, &e.point, &e.rec, 0), -993);
  e.count = 0;
  EXPECT_EQ(e.call(0), -993);
  e.count = 5;
  EXPECT_EQ(vqsn_evmexceptionsx(&e.count, &e.point, nullptr, 0), -10007);
  EXPECT_EQ(vqsn_evmexceptionsx(&e.count, nullptr, &e.rec, 0), -10007);
  // Without an open iteration there is nothing to end.
  EXPECT_EQ(e.call(9), 100);
  EXPECT_EQ(extendedrequests(), 0u);
  EXPECT_TRUE(server.received(14).empty());
  putexceptions(server);
  e.count = 5;
  ASSERT_EQ(e.call(0), 0);
  EXPECT_EQ(e.call(9), -982);
  EXPECT_EQ(e.call(1), 100);
}

// A string exception without a buffer in the record on an emulating server.
TEST_F(Typed, EvmexceptionsxWithoutABufferGivesTheStringItsStatus) {
  connect(xtest::build352);
  putexceptions(server);
  Exc e(0);
  e.count = 10;
  int r = e.call(0);
  while (r == 0 && e.point != 5) r = e.call(1);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(e.rec.valuetype, 105);
  EXPECT_EQ(e.rec.status, -15017);
  EXPECT_EQ(e.rec.bsize, 0u);
}

// The VARIANT form: a 200-character string exception comes whole as a BSTR
// (fetched again past the 80-byte buffer), numbers as VT_R4 and VT_I4; an
// old server gives every value as a VQ2, a VT_R4.
TEST_P(SnapshotX, EvmexceptxDeliversVariants) {
  const int32_t points[] = {1, 2, 12};
  int32_t n = 3;
  ASSERT_EQ(vqsn_evmestablish(&n, points), 0);
  ASSERT_EQ(vqsn_putsnapshot(1, 1.5f, 0, 900100000), 0);
  ASSERT_EQ(vqsn_putsnapshot(2, 0.0f, 7, 900100001), 0);
  ASSERT_EQ(vqsn_putsnapshot(12, 0.0f, -15017, 900100002), 0);
  std::string longtext;
  for (int k = 0; k < 10; ++k) longtext += "0123456789abcdefghij";
  snapshotastext(server, 12, 900100002, longtext);
  const bool old = GetParam() == xtest::oldserver;
  VARIANT v;
  VariantInit(&v);
  int32_t count = 10, point = 0, type = 0, status = 0;
  int16_t flags = -1;
  VQtimestruct ts{};
  std::vector<int32_t> types;
  int r = vqsn_evmexceptx(&count, &point, &type, &v, &status, &flags, &ts, 0);
  EXPECT_EQ(count, 3);
  for (; r == 0; r = vqsn_evmexceptx(&count, &point, &type, &v, &status, &flags, &ts, 1)) {
    types.push_back(type);
    EXPECT_EQ(flags, 0);
    if (point == 1) {
      EXPECT_EQ(v.vt, VT_R4);
      EXPECT_EQ(v.fltVal, 1.5f);
      EXPECT_EQ(xtest::utcof(ts), 900100000);
    } else if (point == 2 && !old) {
      EXPECT_EQ(v.vt, VT_I4);
      EXPECT_EQ(v.lVal, 7);
    } else if (point == 12 && !old) {
      ASSERT_EQ(v.vt, VT_BSTR);
      const std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
      ASSERT_EQ(text.size(), 200u);
      EXPECT_EQ(text.substr(0, 12), u"0123456789ab");
    }
  }
  EXPECT_EQ(r, 100);
  EXPECT_EQ(types, old ? (std::vector<int32_t>{14, 14, 14}) : (std::vector<int32_t>{12, 8, 105}));
  EXPECT_EQ(VariantClear(&v), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Generations, SnapshotX, ::testing::Values(xtest::newserver, xtest::oldserver, xtest::build352),
                         [](const ::testing::TestParamInfo<Generation>& i) {
                           return std::string(xtest::name(i.param));
                         });

}  // namespace
